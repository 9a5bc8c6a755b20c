// What a pseudo-terminal's child inherits: none of the platform layer's descriptors (other
// terminals and their wake-up pipes, the display connection, the GL driver's files), only its
// own terminal and what the test process itself was started with.
#include <gtest/gtest.h>  // before the X headers, whose None macro it would meet

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "desktop/desktop.h"
#include "tests/desktop/xvfb_env.h"

namespace {

// This process's descriptors above 2 that a child would inherit (no close-on-exec).
std::set<int> InheritableDescriptors() {
  std::set<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return fds;
  int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd > 2 && fd != own && !(fcntl(fd, F_GETFD) & FD_CLOEXEC)) fds.insert(fd);
  }
  closedir(d);
  return fds;
}

// The descriptors above 2 that a shell started on a new pseudo-terminal holds.
std::set<int> ChildDescriptors(std::string* listing) {
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                  const_cast<char*>("echo fds:; ls -1 /proc/$$/fd; echo :end"), nullptr};
  ZET_PTY* pty = zetOpenPty(80, 24, "sh", argv, nullptr);
  std::set<int> fds;
  if (!pty) return fds;
  char buf[256];
  while (listing->find(":end") == std::string::npos) {
    int n = zetReadPTY(pty, buf, sizeof buf);
    if (n <= 0) break;
    listing->append(buf, static_cast<size_t>(n));
  }
  zetClosePTY(pty);
  size_t from = listing->find("fds:");
  std::istringstream lines(from == std::string::npos ? "" : listing->substr(from + 4));
  std::string word;
  while (lines >> word && word != ":end")
    if (atoi(word.c_str()) > 2) fds.insert(atoi(word.c_str()));
  return fds;
}

// What stays open in this process while the child starts; close undoes it.
struct Opened {
  ZET_PTY* pty = nullptr;
  ZET_WND* wnd = nullptr;
};

void OpenNothing(Opened*) {}

void OpenATerminal(Opened* o) {
  o->pty = zetOpenPty(80, 24, "sh", nullptr, nullptr);
  ASSERT_NE(o->pty, nullptr);
}

void OpenAWindowWithAtlases(Opened* o) {
  PlatformInterface cb = {};
  GraphicsDesc desc = {};
  o->wnd = zetOpen(&cb, &desc, nullptr);
  ASSERT_NE(o->wnd, nullptr);
  std::string dir = DataDir() + "/fonts";
  fonts_loaded = 0;
  zetListDir(dir.c_str(), MyFont::Scan, const_cast<char*>(dir.c_str()));
  ASSERT_GT(fonts_loaded, 0);
}

void CloseOpened(Opened* o) {
  if (o->pty) zetClosePTY(o->pty);
  if (o->wnd) {
    zetClose(o->wnd);
    zetLoop();  // no window left: closes the display
  }
}

TEST(PtyChild, HoldsOnlyItsOwnTerminal) {
  struct Case {
    const char* what;
    void (*open)(Opened*);
  } cases[] = {
      {"nothing else open", OpenNothing},
      {"another terminal open", OpenATerminal},
      {"a window open, its atlases loaded", OpenAWindowWithAtlases},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<int> before = InheritableDescriptors();
    Opened o;
    c.open(&o);
    std::string listing;
    std::set<int> held = ChildDescriptors(&listing);
    CloseOpened(&o);
    EXPECT_NE(listing.find(":end"), std::string::npos) << listing;
    for (int fd : held)
      EXPECT_TRUE(before.count(fd)) << "the child holds " << fd << ": " << listing;
  }
}

}  // namespace
