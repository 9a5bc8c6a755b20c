// The signal set-up and one terminal frame end to end in-process: standard input from a
// pseudo-terminal of a chosen size, standard output into a file.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "image/image.h"
#include "physics/physics.h"
#include "shell/shell.h"
#include "terrain/terrain.h"
#include "tests/shell/fixture.h"
#include "world/world.h"

namespace {

// Every signal InstallSignals handles, and the handler it must carry.
struct Handled {
  int sig;
  void (*plain)(int);                    // the handler without SA_SIGINFO, or null
  void (*info)(int, siginfo_t*, void*);  // the handler with SA_SIGINFO, or null
};
const Handled HANDLED[] = {
    {SIGTERM, exit_handler, nullptr},   {SIGHUP, exit_handler, nullptr},
    {SIGINT, exit_handler, nullptr},    {SIGTRAP, nullptr, fault_handler},
    {SIGILL, nullptr, fault_handler},   {SIGABRT, nullptr, fault_handler},
    {SIGQUIT, exit_handler, nullptr},   {SIGPIPE, exit_handler, nullptr},
    {SIGSEGV, nullptr, fault_handler},  {SIGBUS, nullptr, fault_handler},
    {SIGFPE, nullptr, fault_handler},   {SIGTSTP, suspend_handler, nullptr},
    {SIGCONT, resume_handler, nullptr},
};
const int HANDLED_COUNT = sizeof(HANDLED) / sizeof(HANDLED[0]);

TEST(InstallSignals, HandlesTheSetAndLeavesIgnoredSignalsAlone) {
  struct sigaction saved[HANDLED_COUNT];
  for (int i = 0; i < HANDLED_COUNT; i++) sigaction(HANDLED[i].sig, nullptr, &saved[i]);
  signal(SIGHUP, SIG_IGN);  // as under a no-hang-up wrapper
  InstallSignals();
  for (const Handled& h : HANDLED) {
    SCOPED_TRACE(h.sig);
    struct sigaction now;
    sigaction(h.sig, nullptr, &now);
    if (h.sig == SIGHUP) {
      EXPECT_EQ(now.sa_handler, SIG_IGN);
      continue;
    }
    if (h.plain) {
      EXPECT_FALSE(now.sa_flags & SA_SIGINFO);
      EXPECT_EQ(now.sa_handler, h.plain);
    } else {
      EXPECT_TRUE(now.sa_flags & SA_SIGINFO);
      EXPECT_EQ(now.sa_sigaction, h.info);
    }
    EXPECT_FALSE(now.sa_flags & SA_RESTART);
  }
  running = true;
  raise(SIGTERM);
  EXPECT_FALSE(running);
  running = true;
  raise(SIGINT);
  EXPECT_FALSE(running);
  running = true;
  raise(SIGQUIT);
  EXPECT_FALSE(running);
  for (int i = 0; i < HANDLED_COUNT; i++) sigaction(HANDLED[i].sig, &saved[i], nullptr);
}

const std::string ON = "\033[?1049h\033[H\033[?7l\033[?25l\033[?1002h";
const std::string OFF = "\033[39m\033[49m\033[?1049l\033[?7h\033[?25h\033[?1002l";
const std::string KITTY_ON = "\033[?2017h", KITTY_OFF = "\033[?2017l";

// The sanitizer build, whose runtime reports SIGSEGV, SIGBUS and SIGFPE with handlers of its
// own: the game's handler must hand those faults on to it.
#if defined(__SANITIZE_ADDRESS__)
const bool SANITIZER_HANDLES_FAULTS = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool SANITIZER_HANDLES_FAULTS = true;
#else
const bool SANITIZER_HANDLES_FAULTS = false;
#endif
#else
const bool SANITIZER_HANDLES_FAULTS = false;
#endif

// How the child of RunGameModeChild ends its game mode.
enum ChildEnd {
  ABORTS,        // calls abort()
  RAISES,        // raises the signal itself
  TRAPS,         // runs a trap instruction
  SEGFAULTS,     // writes to a page that allows no access
  BUS_ERROR,     // reads a mapped page beyond the end of its file
  DIVIDES,       // divides an integer by zero
  IS_SENT,       // waits in its loop for the signal from the parent
  LOSES_OUTPUT,  // its loop writes frames into a pipe whose reader has gone
};

struct ChildResult {
  std::string out;  // what it wrote to standard output
  std::string err;  // what it wrote to standard error
  int status;       // waitpid status; -1 when it had to be killed after the time-out
  bool line_mode;   // the terminal was in line mode with echo after it ended
};

// A child process with a pseudo-terminal in line mode on standard input and a pipe on standard
// output installs the handlers and enters the game mode, as the terminal mode does, and then
// ends as told; a loop that waits runs until running is cleared and then leaves the game mode.
ChildResult RunGameModeChild(const char* term, ChildEnd end, int sig, bool ignore_sigpipe) {
  ChildResult r = {"", "", -1, false};
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_GE(slave, 0);
  struct termios line;
  EXPECT_EQ(tcgetattr(slave, &line), 0);
  line.c_lflag |= ICANON | ECHO;
  EXPECT_EQ(tcsetattr(slave, TCSANOW, &line), 0);
  int out[2], err[2], ready[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  EXPECT_EQ(pipe(ready), 0);
  if (end == LOSES_OUTPUT) close(out[0]);
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);  // the ends by signal need no core files
    dup2(slave, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    setenv("TERM", term, 1);
    if (ignore_sigpipe) signal(SIGPIPE, SIG_IGN);
    InstallSignals();
    running = true;
    SetScreen(true);
    if (end == ABORTS) abort();
    if (end == RAISES) raise(sig);
    if (end == TRAPS) __builtin_trap();
    if (end == SEGFAULTS) {
      void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (page != MAP_FAILED) *(volatile char*)page = 1;
      _exit(5);
    }
    if (end == BUS_ERROR) {
      int fd = memfd_create("quarn-bus", 0);
      if (fd < 0 || ftruncate(fd, 4096) != 0) _exit(6);
      void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
      if (page == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(6);
      (void)*(volatile char*)page;
      _exit(6);
    }
#if defined(__x86_64__) || defined(__i386__)
    if (end == DIVIDES) {
      // In assembly: the sanitizer build would stop a division by zero in C++ before it ran.
      int zero = 0, q;
      asm volatile("cltd; idivl %2" : "=a"(q) : "a"(1), "r"(zero) : "edx");
      _exit(7 + q);
    }
#endif
    if (write(ready[1], "r", 1) != 1) _exit(4);
    static const AnsiCell cell = {16, 231, 'A', 0};
    BuildGlyphStrings(glyph_utf8);
    for (int i = 0; running && i < 20000; i++) {
      if (end == LOSES_OUTPUT) Print(&cell, 1, 1, glyph_utf8);
      usleep(1000);
    }
    SetScreen(false);
    _exit(running ? 3 : 0);
  }
  EXPECT_GT(pid, 0);
  close(out[1]);
  close(err[1]);
  close(ready[1]);
  if (end == IS_SENT) {
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    kill(pid, sig);
  }
  int status = 0;
  for (int t = 0; t < 30000; t++) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      r.status = status;
      break;
    }
    usleep(1000);
  }
  if (r.status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (end != LOSES_OUTPUT) {
    char buf[4096];
    ssize_t got;
    while ((got = read(out[0], buf, sizeof(buf))) > 0) r.out.append(buf, got);
    close(out[0]);
  }
  char buf[4096];
  ssize_t got;
  while ((got = read(err[0], buf, sizeof(buf))) > 0) r.err.append(buf, got);
  close(err[0]);
  close(ready[0]);
  EXPECT_EQ(tcgetattr(slave, &line), 0);
  r.line_mode = (line.c_lflag & ICANON) && (line.c_lflag & ECHO);
  close(slave);
  close(master);
  return r;
}

// A fault the program raises itself (abort, a trap instruction, a bad memory access, a division
// by zero, raise) restores the terminal and then ends by the signal, as without a handler; in
// the sanitizer build its runtime still reports SIGSEGV, SIGBUS and SIGFPE. The same signal sent
// by another process ends the game normally, as does a write into a pipe that has no reader.
TEST(Signals, EndsRestoreTheTerminal) {
  struct {
    const char* what;
    const char* term;
    ChildEnd end;
    int sig;           // sent or raised; the end signal where one is expected
    bool by_signal;    // ends by sig rather than with status 0
    bool ignore_pipe;  // SIGPIPE ignored before the handlers are installed
  } cases[] = {
    {"abort", "xterm", ABORTS, SIGABRT, true, false},
    {"abort in a kitty terminal", "xterm-kitty", ABORTS, SIGABRT, true, false},
    {"raised SIGILL", "xterm", RAISES, SIGILL, true, false},
    {"raised SIGTRAP", "xterm", RAISES, SIGTRAP, true, false},
#if defined(__x86_64__) || defined(__i386__)
    {"illegal instruction", "xterm", TRAPS, SIGILL, true, false},
    {"division by zero", "xterm", DIVIDES, SIGFPE, true, false},
#endif
    {"bad memory access", "xterm", SEGFAULTS, SIGSEGV, true, false},
    {"bad memory access in a kitty terminal", "xterm-kitty", SEGFAULTS, SIGSEGV, true, false},
    {"bus error", "xterm", BUS_ERROR, SIGBUS, true, false},
    {"raised SIGSEGV", "xterm", RAISES, SIGSEGV, true, false},
    {"raised SIGBUS", "xterm", RAISES, SIGBUS, true, false},
    {"raised SIGFPE", "xterm", RAISES, SIGFPE, true, false},
    {"SIGSEGV from another process", "xterm", IS_SENT, SIGSEGV, false, false},
    {"SIGBUS from another process", "xterm", IS_SENT, SIGBUS, false, false},
    {"SIGFPE from another process", "xterm", IS_SENT, SIGFPE, false, false},
    {"SIGABRT from another process", "xterm", IS_SENT, SIGABRT, false, false},
    {"SIGILL from another process", "xterm", IS_SENT, SIGILL, false, false},
    {"SIGTRAP from another process", "xterm", IS_SENT, SIGTRAP, false, false},
    {"SIGQUIT from another process", "xterm", IS_SENT, SIGQUIT, false, false},
    {"SIGHUP from another process", "xterm", IS_SENT, SIGHUP, false, false},
    {"output into a closed pipe", "xterm", LOSES_OUTPUT, SIGPIPE, false, false},
    {"output into a closed pipe, SIGPIPE ignored", "xterm", LOSES_OUTPUT, SIGPIPE, false, true},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    ChildResult r = RunGameModeChild(c.term, c.end, c.sig, c.ignore_pipe);
    if (r.status == -1) {
      ADD_FAILURE() << "the child did not end";
      continue;
    }
    bool reported = SANITIZER_HANDLES_FAULTS && c.by_signal &&
                    (c.sig == SIGSEGV || c.sig == SIGBUS || c.sig == SIGFPE);
    if (reported) {
      // The runtime's report, then its own end (an exit status, or abort with abort_on_error).
      EXPECT_NE(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
      EXPECT_FALSE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
    } else if (c.by_signal) {
      EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == c.sig) << r.status << r.err;
    } else {
      EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
    }
    EXPECT_TRUE(r.line_mode);
    if (c.end == LOSES_OUTPUT) continue;
    bool kitty = strcmp(c.term, "xterm-kitty") == 0;
    EXPECT_EQ(r.out, kitty ? KITTY_ON + ON + KITTY_OFF + OFF : ON + OFF);
  }
}

// A loaded fixture world, a pseudo-terminal on standard input and a file on standard output.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeFixture(FixtureOptions());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    player_sprite = LoadPlayer("./sprites/player.xp");
    LoadGameData();
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_NE(player_sprite, nullptr);
    ASSERT_NE(terrain, nullptr);
    ASSERT_NE(world, nullptr);
    RebuildWorld(world, true);
    BuildGlyphStrings(glyph_utf8);

    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    struct termios raw;
    ASSERT_EQ(tcgetattr(slave_, &raw), 0);
    raw.c_lflag &= ~(ICANON | ECHO);  // as in the game mode: bytes arrive as typed
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &raw), 0);
    saved_in_ = dup(0);
    dup2(slave_, 0);

    memset(&loop_, 0, sizeof(loop_));
    loop_.w = loop_.h = -1;
    const float pos[3] = {0, 15, 0};
    loop_.prev = GetTime();
    loop_.physics = CreatePhysics(terrain, world, pos, 0, 45, loop_.prev);
    ASSERT_NE(loop_.physics, nullptr);
    xterm_kitty = false;
  }
  void TearDown() override {
    if (loop_.physics) DeletePhysics(loop_.physics);
    free(loop_.grid);
    if (saved_in_ >= 0) {
      dup2(saved_in_, 0);
      close(saved_in_);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    FreeSprite(player_sprite);
    DeleteTerrain(terrain);
    DeleteWorld(world);
    player_sprite = nullptr;
    terrain = nullptr;
    world = nullptr;
    RemoveFixture(dir_);
  }
  void SetSize(int cols, int rows) {
    struct winsize ws = {};
    ws.ws_col = (unsigned short)cols;
    ws.ws_row = (unsigned short)rows;
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
  }
  // Writes bytes to the terminal and waits until standard input holds all of them, so the next
  // frame reads them whatever the machine's load.
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    int pending = 0;
    for (int t = 0; t < 60000; t++) {
      if (ioctl(0, FIONREAD, &pending) == 0 && pending >= (int)bytes.size()) return;
      usleep(1000);
    }
    FAIL() << "the terminal did not deliver " << bytes.size() << " bytes";
  }
  // Runs one frame and returns what it wrote to standard output.
  std::string Frame() {
    return CaptureFd1([this] { RunTermFrame(&loop_); });
  }

  std::string dir_;
  int master_ = -1, slave_ = -1, saved_in_ = -1;
  TermLoop loop_;
};

TEST_F(FrameTest, DrawsAGridOfTheTerminalsSize) {
  SetSize(40, 12);
  std::string out = Frame();
  EXPECT_EQ(loop_.w, 40);
  EXPECT_EQ(loop_.h, 12);
  EXPECT_EQ(loop_.frames, 1u);
  ASSERT_NE(loop_.grid, nullptr);
  EXPECT_EQ(out.compare(0, 3, "\033[H"), 0);
  size_t newlines = 0;
  for (char c : out) newlines += c == '\n';
  EXPECT_EQ(newlines, 11u);

  AnsiCell* grid = loop_.grid;
  SetSize(300, 100);
  Frame();
  EXPECT_EQ(loop_.w, 208);
  EXPECT_EQ(loop_.h, 69);
  grid = loop_.grid;
  Frame();  // the same scaled size: the grid stays
  EXPECT_EQ(loop_.grid, grid);
  EXPECT_EQ(loop_.frames, 3u);
}

// A grid that shrinks would leave cells of the larger frame on the screen: the first frame at a
// new size clears the screen, and every other frame writes the picture alone.
TEST_F(FrameTest, ClearsTheScreenOnceWhenTheGridSizeChanges) {
  const std::string CLEAR = "\033[49m\033[2J";
  SetSize(300, 100);
  std::string first = Frame();
  EXPECT_EQ(loop_.w, 208);
  EXPECT_EQ(loop_.h, 69);
  EXPECT_EQ(first.compare(0, 3, "\033[H"), 0);  // the entering block left the screen empty

  SetSize(400, 200);
  std::string shrunk = Frame();
  ASSERT_EQ(loop_.w, 169);
  ASSERT_EQ(loop_.h, 85);
  ASSERT_EQ(shrunk.compare(0, CLEAR.size(), CLEAR), 0);
  std::string picture = CaptureFd1([this] { Print(loop_.grid, loop_.w, loop_.h, glyph_utf8); });
  EXPECT_TRUE(shrunk.substr(CLEAR.size()) == picture);

  std::string same = Frame();
  EXPECT_EQ(same.compare(0, 3, "\033[H"), 0);
  EXPECT_EQ(same.find("\033[2J"), std::string::npos);

  SetSize(40, 12);
  EXPECT_EQ(Frame().compare(0, CLEAR.size(), CLEAR), 0);
}

TEST_F(FrameTest, EmptyTerminalPrintsTheCursorHomeAlone) {
  SetSize(0, 0);
  EXPECT_EQ(Frame(), "\033[H");
  EXPECT_EQ(loop_.w, 0);
  EXPECT_EQ(loop_.h, 0);
}

// A terminal on standard input that hangs up ends the game, also where SIGHUP was ignored;
// no key yet on a live terminal, or input that is no terminal at its end, does not.
TEST_F(FrameTest, HangUpOfTheTerminalEndsTheGame) {
  struct {
    const char* what;
    bool tty;         // standard input was a terminal when the game began
    bool hang_up;     // the terminal goes away
    bool null_input;  // standard input is /dev/null instead
    bool runs_on;
  } cases[] = {
      {"a live terminal, no key yet", true, false, false, true},
      {"the terminal has gone", true, true, false, false},
      {"input from /dev/null at its end", false, false, true, true},
  };
  SetSize(40, 12);
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    if (c.hang_up) {
      close(master_);
      master_ = -1;
    }
    if (c.null_input) {
      int null_fd = open("/dev/null", O_RDONLY);
      ASSERT_GE(null_fd, 0);
      dup2(null_fd, 0);
      close(null_fd);
    }
    loop_.in.tty = c.tty;
    running = true;
    Frame();
    Frame();
    EXPECT_EQ((bool)running, c.runs_on);
  }
  running = false;
}

TEST_F(FrameTest, ReadsKeysFromStandardInput) {
  SetSize(40, 12);
  Frame();
  Type("\033[A\033[1;2");
  Frame();
  EXPECT_GT(loop_.in.keys[55], 0);
  EXPECT_LE(loop_.in.keys[55], KEY_HOLD_US);
  EXPECT_EQ(loop_.in.stream_bytes, 5);  // the cut-off sequence waits for its last bytes
  Type("C");
  Frame();
  EXPECT_GT(loop_.in.keys[52], 0);
  EXPECT_GT(loop_.in.keys[225], 0);
  EXPECT_EQ(loop_.in.stream_bytes, 0);
}

// A key read in one frame holds for 30000 microseconds less the time to the next frame; with
// kitty input nothing runs down.
TEST_F(FrameTest, HoldTimesRunDownWithTheFrameClock) {
  SetSize(40, 12);
  Frame();
  Type("\033[A");
  Frame();
  EXPECT_EQ(loop_.in.keys[KEY_FORWARD], KEY_HOLD_US);  // set after this frame's run-down
  uint64_t before = loop_.prev;
  Frame();
  int64_t left = KEY_HOLD_US - (int64_t)(loop_.prev - before);
  EXPECT_EQ(loop_.in.keys[KEY_FORWARD], left > 0 ? left : 0);

  xterm_kitty = true;
  loop_.in.keys[KEY_FORWARD] = 1;
  usleep(2000);
  Frame();
  EXPECT_EQ(loop_.in.keys[KEY_FORWARD], 1);
  xterm_kitty = false;
}

// Most frames run no physics step (they come faster than one step of 15 ms): a jump pressed and
// let go within one read stays asked for through such frames, until a step takes it, as a held
// key would. A continue lets go of it with the keys. Here the player's next step lies far ahead.
TEST_F(FrameTest, TappedJumpOutlivesFramesWithoutAStep) {
  struct {
    const char* what;
    bool kitty;
    std::string read;
  } cases[] = {
      {"kitty space tapped", true, "\033_KpAA\033\\\033_KrAA\033\\"},
      {"kitty alt tapped", true, "\033_KpABc\033\\\033_KrABc\033\\"},
      {"both buttons clicked", false,
       "\033[M\x20\x21\x21\033[M\x22\x21\x21\033[M\x23\x21\x21"
       "\033[M\x23\x21\x21"},
  };
  SetSize(40, 12);
  const float pos[3] = {0, 15, 0};
  running = true;  // so that the frame after the continue enters the game mode again
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeletePhysics(loop_.physics);
    loop_.physics = CreatePhysics(terrain, world, pos, 0, 45, GetTime() + 60000000);
    ASSERT_NE(loop_.physics, nullptr);
    xterm_kitty = c.kitty;
    Frame();
    Type(c.read);
    Frame();
    EXPECT_TRUE(loop_.in.jump_pulse);
    Frame();
    Frame();
    EXPECT_TRUE(loop_.in.jump_pulse) << "lost in a frame that ran no step";
    resume_handler(SIGCONT);
    Frame();
    EXPECT_FALSE(loop_.in.jump_pulse);
    Frame();  // back in the game mode
    ASSERT_FALSE(loop_.left);
  }
  running = false;
  xterm_kitty = false;
}

// While the game was stopped the terminal reported nothing: a button or a kitty key let go in
// that time sends no release. A continue therefore releases them, with any cut-off sequence.
TEST_F(FrameTest, ContinueReleasesKeysAndButtons) {
  SetSize(40, 12);
  Frame();
  xterm_kitty = true;
  Type(
      "\033[M\x20\x21\x21\033_Kp"
      "A7\033\\\033[1;2");  // a press, "7" down, a cut-off tail
  Frame();
  ASSERT_EQ(loop_.in.buttons_down, 1);
  ASSERT_EQ(loop_.in.keys[KEY_FORWARD], 1);
  ASSERT_EQ(loop_.in.stream_bytes, 5);
  resume_handler(SIGCONT);
  Frame();
  EXPECT_EQ(loop_.in.buttons_down, 0);
  EXPECT_EQ(loop_.in.keys[KEY_FORWARD], 0);
  EXPECT_EQ(loop_.in.stream_bytes, 0);
  xterm_kitty = false;
}

// Time spent stopped is not game time: the first frame after the continue moves the physics on
// by the time outside the stop alone, not by every step missed while stopped (after a long stop
// that catching up would hold the frame for seconds).
TEST_F(FrameTest, TimeSpentStoppedIsNotGameTime) {
  const uint64_t STOP_US = 300000;
  SetSize(40, 12);
  Frame();
  uint64_t before = loop_.prev;
  CaptureFd1([] { SetScreen(false); });
  loop_.left = true;  // as a stop leaves it, right after that frame
  loop_.left_at = before;
  usleep(STOP_US);
  running = true;  // only a game still running enters the game mode again
  Frame();
  running = false;
  EXPECT_FALSE(loop_.left);
  EXPECT_GE(loop_.stopped, STOP_US);
  EXPECT_GE(loop_.prev, before);
  EXPECT_LT(loop_.prev - before, STOP_US);
  EXPECT_EQ(loop_.frames, 2u);
}

}  // namespace
