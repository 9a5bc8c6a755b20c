// Starts Xvfb with -displayfd (the server picks a free display number and reports it), so
// that test programs can run in parallel, and points DISPLAY at it.
#include <gtest/gtest.h>  // before the X headers, whose None macro it would meet

#include "xvfb_env.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The leak checker cannot run at the exit of a process that loaded the GL driver: the
// sanitizer runtime records a bogus thread-local block for the driver, and scanning it crashes
// the checker (or, with thread-local scanning off, loader memory counts as leaked). Address
// and undefined-behaviour checks stay on; the programs without a display keep leak checks.
extern "C" int __lsan_is_turned_off() {
  return 1;
}

namespace {

std::string display_name;
Display* test_dpy = nullptr;

class XvfbEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
#ifdef QUARN_TEST_NO_XKB
    // Xlib of this process then works without the keyboard extension, as against a server
    // that has none: no detectable auto-repeat.
    setenv("XKB_DISABLE", "1", 1);
#endif
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t parent = getpid();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);     // no server outlives a crashed test
      if (getppid() != parent) _exit(127);  // the test ended before the request took hold
      close(fds[0]);
      char fd_text[16];
      snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
      int null_fd = open("/dev/null", 0);
      if (null_fd >= 0) {
        dup2(null_fd, 1);
        dup2(null_fd, 2);
      }
#ifdef QUARN_TEST_TWO_MONITORS
      // Two monitors joined by Xinerama, both with their origin at (0, 0): 640 x 480 and
      // 800 x 600.
      execlp("Xvfb", "Xvfb", "-displayfd", fd_text, "+xinerama", "-screen", "0", "640x480x24",
             "-screen", "1", "800x600x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
#else
      execlp("Xvfb", "Xvfb", "-displayfd", fd_text, "-screen", "0", "1280x720x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
#endif
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {0};
    size_t n = 0;
    while (n < sizeof buf - 1) {
      ssize_t r = read(fds[0], buf + n, sizeof buf - 1 - n);
      if (r <= 0) break;
      n += static_cast<size_t>(r);
      if (buf[n - 1] == '\n') break;
    }
    close(fds[0]);
    ASSERT_GT(n, 0u) << "Xvfb did not start";
    display_name = std::string(":") + std::to_string(atoi(buf));
    setenv("DISPLAY", display_name.c_str(), 1);
  }

  void TearDown() override {
    if (test_dpy) {
      XCloseDisplay(test_dpy);
      test_dpy = nullptr;
    }
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

testing::Environment* const xvfb_env = testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace

Display* TestDisplay() {
  if (!test_dpy) test_dpy = XOpenDisplay(display_name.c_str());
  return test_dpy;
}

void SendCloseRequest(Display* d, Window w) {
  XEvent ev = {};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, w, False, 0, &ev);
}

const std::string& TestDisplayName() {
  return display_name;
}

std::string DataDir() {
  const char* env = getenv("QUARN_DATA_DIR");
  return env && *env ? env : QUARN_TEST_DATA_DIR;
}
