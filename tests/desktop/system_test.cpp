// Platform services that need no display: directory listing, working directory, clock,
// threads, mutexes and pseudo-terminals; the font lookup's choice for any window size and its
// stop on a null one; and the test server helper, which must fail a test program that has no
// Xvfb or GL driver.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace {

// mkdtemp fills in the X's inside the local array and returns a pointer to it, so the name is
// copied into the returned string before the array goes away. On failure the test is marked failed
// and the result is empty.
std::string MakeTempDir() {
  char tmpl[] = "/tmp/quarn_desktop_XXXXXX";
  char* d = mkdtemp(tmpl);
  EXPECT_NE(d, nullptr);
  return d ? d : "";
}

// ASSERT_NE leaves only this helper on failure; the calling test carries on.
void Touch(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("x", f);
  fclose(f);
}

struct Listing {
  std::vector<std::string> items;  // "d name" or "f name"
  // With -1 no entry matches, since the number of items is never negative, and the whole directory
  // is collected.
  int stop_after = -1;             // return false on this entry (0-based)
};

bool Collect(ZET_DirItem kind, const char* name, void* cookie) {
  Listing* l = static_cast<Listing*>(cookie);
  // Each earlier call added one item, so the size is the index of the current entry. With
  // stop_after = 2 the third call records "stop name" and returns false.
  if (static_cast<int>(l->items.size()) == l->stop_after) {
    l->items.push_back(std::string("stop ") + name);
    return false;
  }
  l->items.push_back(std::string(kind == ITEM_DIR ? "d " : "f ") + name);
  return true;
}

TEST(ListDir, ReportsDirectoriesAndFilesButNoLinks) {
  std::string dir = MakeTempDir();
  Touch(dir + "/a.png");
  Touch(dir + "/b.png");
  ASSERT_EQ(mkdir((dir + "/c").c_str(), 0755), 0);
  ASSERT_EQ(symlink("a.png", (dir + "/link").c_str()), 0);
  ASSERT_EQ(symlink("c", (dir + "/dirlink").c_str()), 0);

  Listing l;
  EXPECT_EQ(zetListDir(dir.c_str(), Collect, &l), 5);
  // Directory order is not specified, so the items are sorted before the comparison.
  std::sort(l.items.begin(), l.items.end());
  EXPECT_EQ(l.items, (std::vector<std::string>{"d .", "d ..", "d c", "f a.png", "f b.png"}));
  EXPECT_EQ(zetListDir(dir.c_str(), nullptr, nullptr), 5) << "without a callback: the count";

  Listing first;
  first.stop_after = 0;
  EXPECT_EQ(zetListDir(dir.c_str(), Collect, &first), 0);
  // The refused entry is recorded here but not counted in zetListDir's result: one item against 0,
  // and likewise a result of 2 when the third entry is refused.
  EXPECT_EQ(first.items.size(), 1u);
  Listing third;
  third.stop_after = 2;
  EXPECT_EQ(zetListDir(dir.c_str(), Collect, &third), 2);

  EXPECT_EQ(zetListDir((dir + "/missing").c_str(), Collect, &l), -1);
  EXPECT_EQ(zetListDir((dir + "/a.png").c_str(), Collect, &l), -1) << "a file is no directory";
  std::string cmd = "rm -rf " + dir;
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(CurDir, AppendsASlashWhenItFits) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  std::string dir = MakeTempDir();  // "/tmp/quarn_desktop_XXXXXX": 25 characters
  int len = static_cast<int>(dir.size());
  ASSERT_TRUE(zetSetCurDir(dir.c_str()));
  // With a path of 25 characters, size 27 holds path, slash and terminator, 26 holds path and
  // terminator, and 25 gives 0.
  struct Case {
    int size;
    std::string text;  // empty: result 0
  } cases[] = {
      {100, dir + "/"},
      {len + 2, dir + "/"},
      {len + 1, dir},  // the slash does not fit beside the terminator
      {len, ""},       // the path itself does not fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buf[128];
    int n = zetGetCurDir(buf, c.size);
    if (c.text.empty()) {
      EXPECT_EQ(n, 0);
    } else {
      // The result is the length of the path without the added slash, so it is the same whether or
      // not the slash fitted.
      EXPECT_EQ(n, len);
      EXPECT_EQ(std::string(buf), c.text);
    }
  }
  EXPECT_EQ(zetGetCurDir(nullptr, 100), 0);
  ASSERT_TRUE(zetSetCurDir("/"));
  char root[8];
  EXPECT_EQ(zetGetCurDir(root, sizeof root), 1);
  // The root already ends in a slash and still gets one more, while the result counts only the
  // first.
  EXPECT_STREQ(root, "//");
  EXPECT_FALSE(zetSetCurDir((dir + "/missing").c_str()));
  // The working directory belongs to the whole process, so it is put back for the tests that run
  // after this one.
  ASSERT_TRUE(zetSetCurDir(saved));
  rmdir(dir.c_str());
}

TEST(Clock, IsMonotonicMicroseconds) {
  uint64_t a = zetGetTime();
  usleep(20000);
  uint64_t b = zetGetTime();
  EXPECT_GE(b - a, 20000u);
  // A nanosecond clock would advance by at least 20,000,000 over the 20 ms sleep and fail here; a
  // millisecond clock would advance by about 20 and fail the lower bound.
  EXPECT_LT(b - a, 20000000u) << "microseconds, not nanoseconds";
}

// Shared by all the threads of the test; value is a plain long, so it may be changed only with the
// mutex held.
struct Counter {
  ZET_MUTEX* mutex;
  long value;
};

void* AddMany(void* arg) {
  Counter* c = static_cast<Counter*>(arg);
  for (int i = 0; i < 100000; i++) {
    EXPECT_TRUE(zetMutexLock(c->mutex));
    c->value++;
    EXPECT_TRUE(zetMutexUnlock(c->mutex));
  }
  return arg;
}

TEST(Threads, JoinReturnsTheResultAndTheMutexSerialises) {
  Counter c = {zetCreateMutex(), 0};
  ASSERT_NE(c.mutex, nullptr);
  ZET_THREAD* t[4];
  for (ZET_THREAD*& th : t) {
    th = zetCreateThread(AddMany, &c);
    ASSERT_NE(th, nullptr);
  }
  // Joining all four threads comes before value is read and the mutex deleted. AddMany returns its
  // argument, so &c coming back shows that the result passes through the join; 4 x 100000
  // increments give 400000 if none was lost.
  for (ZET_THREAD* th : t) EXPECT_EQ(zetWaitForThread(th), &c);
  EXPECT_EQ(c.value, 400000);
  zetDeleteMutex(c.mutex);
}

// Reads from the pseudo-terminal until the text appears or the child's side closes.
std::string ReadUntil(ZET_PTY* pty, const std::string& want) {
  std::string got;
  char buf[256];
  // The search covers everything read so far, because the text may be split between two reads.
  // Output that arrived after it in the same read is returned too.
  while (got.find(want) == std::string::npos) {
    int n = zetReadPTY(pty, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(Pty, ShellRunsOnATerminalOfTheGivenSize) {
  ZET_PTY* pty = zetOpenPty(80, 24, "sh", nullptr, nullptr);
  ASSERT_NE(pty, nullptr);
  // The terminal can echo the typed command, so the marker is computed by the shell: "quarn-42"
  // appears only in its output, not in the command text.
  const char cmd[] = "stty size; echo quarn-$((6*7)); exit\n";
  EXPECT_EQ(zetWritePTY(pty, cmd, sizeof cmd - 1), static_cast<int>(sizeof cmd - 1));
  std::string out = ReadUntil(pty, "quarn-42");
  // stty prints rows before columns, the reverse of the argument order of zetOpenPty.
  EXPECT_NE(out.find("24 80"), std::string::npos) << out;
  EXPECT_NE(out.find("quarn-42"), std::string::npos) << out;
  zetClosePTY(pty);
}

TEST(Pty, ResizeReachesTheChildAndArgumentsPass) {
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                  const_cast<char*>("echo started; read x; stty size; echo \"$QUARN_PTY_VAR\""),
                  nullptr};
  // PATH is passed along with the variable so that the shell can find stty.
  char* envp[] = {const_cast<char*>("QUARN_PTY_VAR=from-envp"),
                  const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  ZET_PTY* pty = zetOpenPty(80, 24, "sh", argv, envp);
  ASSERT_NE(pty, nullptr);
  ReadUntil(pty, "started");  // the child sets its size once more as it starts
  // The child is held at "read x" until the line "go" arrives, so the new size is set before stty
  // runs.
  zetResizePTY(pty, 100, 30);
  zetWritePTY(pty, "go\n", 3);
  std::string out = ReadUntil(pty, "from-envp");
  EXPECT_NE(out.find("30 100"), std::string::npos) << out;
  EXPECT_NE(out.find("from-envp"), std::string::npos) << out;
  // Only the address is compared; the test never reads through it as a ZET_VT.
  int vt_object;
  EXPECT_EQ(zetGetPtyVT(pty), nullptr);
  zetSetPtyVT(pty, reinterpret_cast<ZET_VT*>(&vt_object));
  EXPECT_EQ(zetGetPtyVT(pty), reinterpret_cast<ZET_VT*>(&vt_object));
  zetClosePTY(pty);
}

TEST(Pty, AProgramThatCannotRunStillGivesAHandle) {
  ZET_PTY* pty = zetOpenPty(80, 24, "/nonexistent/program", nullptr, nullptr);
  ASSERT_NE(pty, nullptr);
  char buf[64];
  int n;
  do n = zetReadPTY(pty, buf, sizeof buf);
  while (n > 0);
  EXPECT_LE(n, 0) << "end of file or an error once the child exited";
  zetClosePTY(pty);
}

TEST(Pty, UnblockMakesEveryReadReturnAtOnce) {
  ZET_PTY* pty = zetOpenPty(80, 24, "sh", nullptr, nullptr);
  ASSERT_NE(pty, nullptr);
  zetWritePTY(pty, "echo waiting\n", 13);
  ReadUntil(pty, "waiting");
  zetUnblockPTY(pty);
  char buf[64];
  EXPECT_EQ(zetReadPTY(pty, buf, sizeof buf), -1);
  zetWritePTY(pty, "echo more\n", 10);  // output waits, the wake-up wins
  // Gives the shell time to produce output, so that the next read has both data and the wake-up to
  // choose from.
  usleep(100000);
  EXPECT_EQ(zetReadPTY(pty, buf, sizeof buf), -1);
  zetClosePTY(pty);
}

struct Reader {
  ZET_PTY* pty;
  int result;
};

void* BlockedRead(void* arg) {
  Reader* r = static_cast<Reader*>(arg);
  char buf[64];
  r->result = zetReadPTY(r->pty, buf, sizeof buf);
  return nullptr;
}

TEST(Pty, AnotherThreadWakesABlockedReader) {
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("10"), nullptr};
  ZET_PTY* pty = zetOpenPty(80, 24, "sleep", argv, nullptr);  // writes nothing
  ASSERT_NE(pty, nullptr);
  // The result starts at 0, so the -1 checked later must come from the read in the thread.
  Reader r = {pty, 0};
  ZET_THREAD* t = zetCreateThread(BlockedRead, &r);
  ASSERT_NE(t, nullptr);
  // Lets the thread get into its read first, so that the wake-up meets a reader that is already
  // blocked.
  usleep(100000);
  zetUnblockPTY(pty);
  // The join must come before result is read and before the handle the thread uses is closed.
  zetWaitForThread(t);
  EXPECT_EQ(r.result, -1);
  zetClosePTY(pty);  // the hang-up ends the sleep
}

TEST(Pty, CloseWaitsForAChildThatIgnoresTheHangup) {
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                  const_cast<char*>("trap '' HUP; echo armed; sleep 0.5; echo done > \"$0\""),
                  nullptr};
  char marker[] = "/tmp/quarn_pty_XXXXXX";
  int fd = mkstemp(marker);
  ASSERT_GE(fd, 0);
  close(fd);
  // mkstemp served to get a unique name; with the file removed, its existence later proves that
  // the child wrote it.
  unlink(marker);
  // The argument after the script of "sh -c" becomes $0, which is how the script learns the
  // marker's path.
  char* argv2[] = {argv[0], argv[1], argv[2], marker, nullptr};
  ZET_PTY* pty = zetOpenPty(80, 24, "sh", argv2, nullptr);
  ASSERT_NE(pty, nullptr);
  // "armed" is printed after the trap is set, so the hang-up from closing cannot arrive while it
  // would still end the shell.
  ReadUntil(pty, "armed");
  zetClosePTY(pty);
  EXPECT_EQ(access(marker, F_OK), 0) << "the child had finished before close returned";
  unlink(marker);
}

// Runs fn in a child process: true when it ends with status 0. A child still running after
// the limit is killed and counts as hung; the limit guards against a hang and measures nothing.
bool EndsInAChild(bool (*fn)(), int limit_s) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) _exit(fn() ? 0 : 1);
  int status = 0;
  for (int waited_ms = 0; waited_ms < limit_s * 1000; waited_ms += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

// Closing the first of two terminals: the second one's shell must not hold the first one's
// descriptors, or the first shell never sees its hang-up and the close waits for ever.
bool CloseFirstOfTwo() {
  ZET_PTY* a = zetOpenPty(80, 24, "sh", nullptr, nullptr);
  ZET_PTY* b = zetOpenPty(80, 24, "sh", nullptr, nullptr);
  if (!a || !b) return false;
  zetClosePTY(a);
  zetClosePTY(b);
  return true;
}

// More wake-ups than the pipe holds (64 KiB): none of them may wait, the reader still wakes,
// and the close (which wakes once more) returns.
bool UnblockMoreThanThePipeHolds() {
  ZET_PTY* pty = zetOpenPty(80, 24, "sh", nullptr, nullptr);
  if (!pty) return false;
  for (int i = 0; i < 70000; i++) zetUnblockPTY(pty);
  char buf[64];
  bool woken = zetReadPTY(pty, buf, sizeof buf) == -1;
  zetClosePTY(pty);
  return woken;
}

TEST(Pty, ClosesAndWakeUpsNeverHang) {
  struct Case {
    const char* what;
    bool (*run)();
  } cases[] = {
      {"two terminals open, close the first", CloseFirstOfTwo},
      {"more unblocks than the pipe holds, then close", UnblockMoreThanThePipeHolds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(EndsInAChild(c.run, 30)) << "failed or hung";
  }
}

volatile sig_atomic_t signal_seen = 0;
void NoteSignal(int) {
  signal_seen = 1;
}

struct SignalledReader {
  ZET_PTY* pty;
  pthread_t self;
  volatile bool started;
  int result;
};

void* ReadAsItself(void* arg) {
  SignalledReader* r = static_cast<SignalledReader*>(arg);
  r->self = pthread_self();
  __atomic_store_n(&r->started, true, __ATOMIC_RELEASE);
  char buf[64];
  r->result = zetReadPTY(r->pty, buf, sizeof buf);
  return nullptr;
}

// A signal that interrupts the wait is neither output nor a wake-up: the read waits on.
TEST(Pty, ASignalDuringTheWaitIsNoWakeUp) {
  struct sigaction sa = {}, old = {};
  sa.sa_handler = NoteSignal;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);  // no SA_RESTART: the wait sees EINTR
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("10"), nullptr};
  ZET_PTY* pty = zetOpenPty(80, 24, "sleep", argv, nullptr);  // writes nothing
  ASSERT_NE(pty, nullptr);
  SignalledReader r = {pty, pthread_t(), false, 0};
  ZET_THREAD* t = zetCreateThread(ReadAsItself, &r);
  ASSERT_NE(t, nullptr);
  while (!__atomic_load_n(&r.started, __ATOMIC_ACQUIRE)) usleep(1000);
  usleep(100000);  // into the wait
  signal_seen = 0;
  pthread_kill(r.self, SIGUSR1);
  while (!signal_seen) usleep(1000);
  usleep(100000);
  zetWritePTY(pty, "x", 1);  // the terminal echoes it: output for the reader
  zetWaitForThread(t);
  EXPECT_EQ(r.result, 1) << "the read returned at the signal";
  zetClosePTY(pty);
  sigaction(SIGUSR1, &old, nullptr);
}

// Sizes beyond the 16 bits of a terminal size are refused, not cut: opening gives null, and a
// resize leaves the size as it was.
TEST(Pty, SizesBeyondSixteenBitsAreRefused) {
  struct Open {
    int w, h;
    bool ok;
  } opens[] = {
      {-1, 24, false},    {70000, 24, false}, {80, -1, false},
      {80, 70000, false}, {0, 0, true},       {65535, 65535, true},
  };
  for (const Open& c : opens) {
    SCOPED_TRACE(testing::Message() << "open " << c.w << " x " << c.h);
    ZET_PTY* pty = zetOpenPty(c.w, c.h, "true", nullptr, nullptr);
    EXPECT_EQ(pty != nullptr, c.ok);
    if (pty) zetClosePTY(pty);
  }

  ZET_PTY* pty = zetOpenPty(80, 24, "sh", nullptr, nullptr);
  ASSERT_NE(pty, nullptr);
  zetWritePTY(pty, "echo ready-$((6*7))\n", 20);
  ReadUntil(pty, "ready-42");  // the child sets its size once more as it starts
  struct Resize {
    int w, h;
    const char* size;  // what stty reports afterwards: rows, columns
  } resizes[] = {
      {-1, 30, "[24 80]"},     {70000, 30, "[24 80]"}, {100, -1, "[24 80]"},
      {100, 70000, "[24 80]"}, {100, 30, "[30 100]"},  {65535, 0, "[0 65535]"},
  };
  for (const Resize& c : resizes) {
    SCOPED_TRACE(testing::Message() << "resize " << c.w << " x " << c.h);
    zetResizePTY(pty, c.w, c.h);
    const char cmd[] = "echo \"[$(stty size)]\"\n";  // the echoed command has ]" where the
    zetWritePTY(pty, cmd, sizeof cmd - 1);           // answer has ] before its line end
    std::string out = ReadUntil(pty, "]\r\n");
    EXPECT_NE(out.find(c.size), std::string::npos) << out;
  }
  zetClosePTY(pty);
}

// The atlas choice reads only the table, so entries of any size stand in for loaded atlases.
// Up to 65535 x 65535 pixels a window's area overflows an int; the choice must still follow
// the true area (a wrapped, negative one would always pick the largest cells).
TEST(Font, HugeWindowsChooseByTheirTrueArea) {
  const int sizes[] = {128, 8192, 12288, 16384};  // square atlases: cells 8, 512, 768, 1024
  for (int i = 0; i < 4; i++) {
    font[i].width = font[i].height = sizes[i];
    font[i].tex = static_cast<unsigned>(100 + i);
  }
  fonts_loaded = 4;
  struct Case {
    int w, h;
    int want;  // atlas width chosen
  } cases[] = {
      {800, 600, 128},        // 7500 cells of 8 x 8
      {46340, 46341, 8192},   // the largest area an int holds: 8192 cells of 512 x 512
      {46341, 46341, 8192},   // the first that overflows it
      {65535, 65535, 12288},  // the largest the server grants: 7282 cells of 768 x 768
      {2147483647, 2147483647, 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    int wnd_wh[2] = {c.w, c.h};
    int out[2] = {0, 0};
    int tex = GetGLFont(out, wnd_wh);
    EXPECT_EQ(out[0], c.want);
    EXPECT_EQ(out[1], c.want);
    int i = 0;
    while (i < 3 && sizes[i] != c.want) i++;
    EXPECT_EQ(tex, 100 + i);
  }
  fonts_loaded = 0;
}

// A null window size is a caller's bug: every build stops with the same assertion text,
// whether or not an atlas is loaded.
TEST(FontDeathTest, NullWindowSizeStopsInEveryBuild) {
  const char* text =
      "quarn_xterm\\.cpp:430: int GetGLFont\\(int\\*, const int\\*\\): Assertion `wnd_wh' "
      "failed\\.";
  int out[2] = {0, 0};
  EXPECT_DEATH(GetGLFont(out, nullptr), text) << "no atlas";
  EXPECT_DEATH(GetGLFont(nullptr, nullptr), text) << "no atlas, no out_wh";
  EXPECT_DEATH(
      {
        font[0].width = font[0].height = 128;
        fonts_loaded = 1;
        GetGLFont(out, nullptr);
      },
      text)
      << "one atlas";
}

// Runs a program with one more environment setting; its status and what it printed.
int RunWith(const std::string& setting, const char* program, const char* args, std::string* out) {
  std::string cmd = "env " + setting + " " + program + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  return pclose(p);
}

// A window test program whose server cannot start, or whose GL driver cannot give an OpenGL
// 4.5 context, fails with a message: it never skips or passes its tests (this test passes
// without any OpenGL).
TEST(TestServer, NoXvfbOrNoGLDriverFailsTheProgram) {
  struct Case {
    const char* what;
    const char* setting;
    const char* message;
  } cases[] = {
      {"no Xvfb on the path", "PATH=/nonexistent", "Xvfb did not start"},
      {"no GL driver", "LIBGL_DRIVERS_PATH=/nonexistent", "no OpenGL 4.5 context"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    int status = RunWith(c.setting, WINDOW_TEST, "--gtest_filter=Window.KeyTablesAreInverse", &out);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
    EXPECT_EQ(out.find("[       OK ]"), std::string::npos) << out;
  }
  std::string out;
  EXPECT_EQ(
      RunWith("QUARN_UNUSED=1", WINDOW_TEST, "--gtest_filter=Window.KeyTablesAreInverse", &out), 0)
      << "the same program with its server and driver: " << out;
}

}  // namespace
