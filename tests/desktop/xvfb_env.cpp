// Starts Xvfb with -displayfd (the server picks a free display number and reports it), so
// that test programs can run in parallel, and points DISPLAY at it. A program whose server
// does not start, or whose GL driver gives no OpenGL 4.5 context on it, ends with a message
// and a failure status before any test runs: its tests neither skip nor pass.
#include <gtest/gtest.h>  // before the X headers, whose None macro it would meet

#include "xvfb_env.h"

#include <GL/gl.h>
#include <GL/glx.h>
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

bool gl_error_seen = false;
int CatchGLError(Display*, XErrorEvent*) {
  gl_error_seen = true;
  return 0;
}

// Whether the display gives an OpenGL 4.5 context bound to a window of the visual the
// platform layer asks for; otherwise why not.
bool HasGL45(const char* name, std::string* why) {
  Display* d = XOpenDisplay(name);
  if (!d) return *why = "the display cannot be opened", false;
  typedef GLXContext (*CreateContextAttribs)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
  CreateContextAttribs create = reinterpret_cast<CreateContextAttribs>(
      glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
  int visual_attrs[] = {GLX_RGBA, GLX_DEPTH_SIZE, 24, GLX_DOUBLEBUFFER, None};
  int eb, ev;
  XVisualInfo* vi = nullptr;
  GLXFBConfig* fb = nullptr;
  int fb_count = 0;
  Window win = 0;
  GLXContext ctx = nullptr;
  bool ok = false;
  if (!glXQueryExtension(d, &eb, &ev)) {
    *why = "the server has no GLX";
  } else if (!create) {
    *why = "no glXCreateContextAttribsARB";
  } else if (!(vi = glXChooseVisual(d, DefaultScreen(d), visual_attrs))) {
    *why = "no double-buffered RGBA visual with a depth buffer";
  } else if (!(fb = glXChooseFBConfig(d, DefaultScreen(d), nullptr, &fb_count)) || !fb_count) {
    *why = "no frame buffer configuration";
  } else {
    GLXFBConfig config = fb[0];
    for (int i = 0; i < fb_count; i++) {
      int id = 0;
      if (glXGetFBConfigAttrib(d, fb[i], GLX_VISUAL_ID, &id) == Success &&
          static_cast<VisualID>(id) == vi->visualid)
        config = fb[i];
    }
    Window root = RootWindow(d, DefaultScreen(d));
    XSetWindowAttributes swa = {};
    swa.colormap = XCreateColormap(d, root, vi->visual, AllocNone);
    win = XCreateWindow(d, root, 0, 0, 16, 16, 0, vi->depth, InputOutput, vi->visual, CWColormap,
                        &swa);
    XFreeColormap(d, swa.colormap);
    const int ctx_attrs[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 4, GLX_CONTEXT_MINOR_VERSION_ARB, 5,
                             None};
    XSync(d, False);
    gl_error_seen = false;
    int (*old_handler)(Display*, XErrorEvent*) = XSetErrorHandler(CatchGLError);
    ctx = create(d, config, nullptr, True, ctx_attrs);
    XSync(d, False);
    bool current = ctx && !gl_error_seen && glXMakeCurrent(d, win, ctx);
    XSync(d, False);
    const GLubyte* version = current && !gl_error_seen ? glGetString(GL_VERSION) : nullptr;
    ok = version != nullptr;
    if (!ok) *why = ctx ? "the OpenGL 4.5 context cannot be made current" : "no context";
    if (current) glXMakeCurrent(d, None, nullptr);
    if (ctx) glXDestroyContext(d, ctx);
    XSync(d, False);
    XSetErrorHandler(old_handler);
  }
  if (win) XDestroyWindow(d, win);
  if (fb) XFree(fb);
  if (vi) XFree(vi);
  XCloseDisplay(d);
  return ok;
}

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
    if (pipe(fds) != 0) Fail("no pipe for the server's display number");
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) Fail("the server cannot be started (fork failed)");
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
    if (n == 0) Fail("Xvfb did not start (is it installed and on PATH?)");
    display_name = std::string(":") + std::to_string(atoi(buf));
    setenv("DISPLAY", display_name.c_str(), 1);
    std::string why;
    if (!HasGL45(display_name.c_str(), &why)) {
      Fail(("no OpenGL 4.5 context from the GL driver on " + display_name + ": " + why).c_str());
    }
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
  // A fatal failure here would only mark every test skipped: end the program instead.
  [[noreturn]] void Fail(const char* why) {
    fprintf(stderr, "test server: %s; no test of this program can run\n", why);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    exit(1);
  }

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
