// The signal set-up and one terminal frame end to end in-process: standard input from a
// pseudo-terminal of a chosen size, standard output into a file.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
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

const int SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGTRAP, SIGILL, SIGABRT};

TEST(InstallSignals, HandlesTheSetAndLeavesIgnoredSignalsAlone) {
  struct sigaction saved[6];
  for (int i = 0; i < 6; i++) sigaction(SIGNALS[i], nullptr, &saved[i]);
  signal(SIGHUP, SIG_IGN);  // as under a no-hang-up wrapper
  InstallSignals();
  for (int sig : SIGNALS) {
    struct sigaction now;
    sigaction(sig, nullptr, &now);
    if (sig == SIGHUP) {
      EXPECT_EQ(now.sa_handler, SIG_IGN);
      continue;
    }
    EXPECT_EQ(now.sa_handler, exit_handler) << sig;
    EXPECT_FALSE(now.sa_flags & SA_RESTART) << sig;
  }
  running = true;
  raise(SIGTERM);
  EXPECT_FALSE(running);
  running = true;
  raise(SIGINT);
  EXPECT_FALSE(running);
  for (int i = 0; i < 6; i++) sigaction(SIGNALS[i], &saved[i], nullptr);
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

TEST_F(FrameTest, EmptyTerminalPrintsTheCursorHomeAlone) {
  SetSize(0, 0);
  EXPECT_EQ(Frame(), "\033[H");
  EXPECT_EQ(loop_.w, 0);
  EXPECT_EQ(loop_.h, 0);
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

}  // namespace
