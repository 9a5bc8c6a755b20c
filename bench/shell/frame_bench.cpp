// The whole terminal frame (input, Animate, Render, Print) on the demo world at 160 x 90, with
// standard input a pseudo-terminal of that size and standard output a pipe that a thread
// drains; and the program's own FPS line from a run of quarn-tty in the same set-up.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "image/image.h"
#include "physics/physics.h"
#include "shell/shell.h"
#include "terrain/terrain.h"
#include "world/world.h"

namespace {

std::string DataDir() {
  const char* d = getenv("QUARN_DATA_DIR");
  return d ? d : QUARN_DEFAULT_DATA_DIR;
}

// A pseudo-terminal of cols x rows in raw input mode; returns the master, the slave in *slave.
int OpenPty(int cols, int rows, int* slave) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  *slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  struct winsize ws = {};
  ws.ws_col = (unsigned short)cols;
  ws.ws_row = (unsigned short)rows;
  ioctl(master, TIOCSWINSZ, &ws);
  struct termios t;
  tcgetattr(*slave, &t);
  t.c_lflag &= ~(ICANON | ECHO);
  tcsetattr(*slave, TCSANOW, &t);
  return master;
}

// Reads a pipe to its end in a thread, counting the bytes.
struct Drain {
  int fd;
  std::atomic<uint64_t> bytes{0};
  std::string tail;  // the last bytes read
  std::thread thread;
  explicit Drain(int read_fd) : fd(read_fd) {
    thread = std::thread([this] {
      char buf[1 << 16];
      ssize_t got;
      while ((got = read(fd, buf, sizeof(buf))) > 0) {
        bytes += (uint64_t)got;
        tail.append(buf, (size_t)got);
        if (tail.size() > 4096) tail.erase(0, tail.size() - 256);
      }
    });
  }
  void Join() { thread.join(); }
};

// Loads the demo world into the globals; false when it is missing.
bool LoadDemo() {
  std::string dir = DataDir();
  char cwd[4096];
  if (!getcwd(cwd, sizeof(cwd)) || chdir(dir.c_str()) != 0) return false;
  player_sprite = LoadPlayer("./sprites/player.xp");
  LoadGameData();
  if (chdir(cwd) != 0 || !player_sprite || !terrain || !world) return false;
  RebuildWorld(world, true);
  BuildGlyphStrings(glyph_utf8);
  return true;
}

void FreeDemo() {
  if (player_sprite) FreeSprite(player_sprite);
  DeleteTerrain(terrain);
  DeleteWorld(world);
  player_sprite = nullptr;
  terrain = nullptr;
  world = nullptr;
}

// The demo world in the globals for one benchmark, freed when it ends, on every path out.
struct DemoScene {
  bool ok = LoadDemo();
  ~DemoScene() { FreeDemo(); }
};

// Where the player stands after the loop's last frame: Animate at that frame's time runs no
// further step.
void PlayerPos(TermLoop* loop, float pos[3]) {
  PhysicsIO io;
  memset(&io, 0, sizeof(io));
  io.water = 55;
  Animate(loop->physics, loop->prev, &io);
  for (int k = 0; k < 3; k++) pos[k] = io.pos[k];
}

// Runs frames until the player, who starts 200 height units above the ground, has come to rest:
// the position unchanged for SETTLE_QUIET microseconds of frames (about 66 physics steps), or
// SETTLE_CAP at most. Returns the microseconds it took; *rested tells which of the two ended it.
const uint64_t SETTLE_QUIET = 1000000, SETTLE_CAP = 20000000;
uint64_t Settle(TermLoop* loop, bool* rested) {
  uint64_t start = GetTime(), still_since = start, now = start;
  float last[3];
  PlayerPos(loop, last);
  *rested = false;
  while (now - start < SETTLE_CAP) {
    RunTermFrame(loop);
    float pos[3];
    PlayerPos(loop, pos);
    now = loop->prev;
    if (memcmp(pos, last, sizeof(pos)) != 0) {
      memcpy(last, pos, sizeof(pos));
      still_since = now;
    } else if (now - still_since >= SETTLE_QUIET) {
      *rested = true;
      break;
    }
  }
  return now - start;
}

void BM_TerminalFrame(benchmark::State& state) {
  const int W = 160, H = 90;
  DemoScene demo;
  if (!demo.ok) {
    state.SkipWithError("no demo data (build the demo_data target)");
    return;
  }
  int slave = -1;
  int master = OpenPty(W, H, &slave);
  int out[2];
  if (master < 0 || pipe(out) != 0) {
    state.SkipWithError("no pseudo-terminal or pipe");
    return;
  }
  int saved_in = dup(0), saved_out = dup(1);
  fflush(stdout);
  dup2(slave, 0);
  dup2(out[1], 1);
  Drain drain(out[0]);

  TermLoop loop;
  memset(&loop, 0, sizeof(loop));
  loop.w = loop.h = -1;
  const float pos[3] = {0, 15, 0};
  loop.prev = GetTime();
  loop.physics = CreatePhysics(terrain, world, pos, 0, 45, loop.prev);
  bool rested = false;
  uint64_t settle = Settle(&loop, &rested);
  uint64_t before = drain.bytes;
  uint64_t frames0 = loop.frames;
  for (auto _ : state) RunTermFrame(&loop);
  uint64_t frames = loop.frames - frames0;

  dup2(saved_out, 1);
  dup2(saved_in, 0);
  close(saved_out);
  close(saved_in);
  close(out[1]);
  drain.Join();
  close(out[0]);
  close(slave);
  close(master);
  state.counters["grid"] = loop.w * loop.h;
  // Seconds the player took to come to rest before the timing, and whether it did (1) or the
  // cap ended the wait (0).
  state.counters["settle_s"] = (double)settle / 1e6;
  state.counters["rested"] = rested ? 1 : 0;
  state.counters["bytes_per_frame"] =
      frames ? (double)(drain.bytes - before) / (double)frames : 0.0;
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);

  DeletePhysics(loop.physics);
  free(loop.grid);
}
BENCHMARK(BM_TerminalFrame)->Unit(benchmark::kMicrosecond);

// Print alone: one rendered 160 x 90 frame of the demo world written into a pipe.
void BM_Print(benchmark::State& state) {
  const int W = 160, H = 90;
  DemoScene demo;
  if (!demo.ok) {
    state.SkipWithError("no demo data (build the demo_data target)");
    return;
  }
  static AnsiCell grid[W * H];
  float pos[3] = {0, 15, 120};
  float lt[4] = {0.61237246f, -0.61237246f, 0.5f, 0.5f};
  Render(terrain, world, 55.0f, 1.0f, 45.0f, pos, lt, W, H, grid, 0.0f, -1);
  int out[2];
  if (pipe(out) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  int saved_out = dup(1);
  fflush(stdout);
  dup2(out[1], 1);
  Drain drain(out[0]);
  uint64_t frames = 0;
  for (auto _ : state) {
    Print(grid, W, H, glyph_utf8);
    frames++;
  }
  dup2(saved_out, 1);
  close(saved_out);
  close(out[1]);
  drain.Join();
  close(out[0]);
  state.counters["bytes_per_frame"] = frames ? (double)drain.bytes / (double)frames : 0.0;
}
BENCHMARK(BM_Print)->Unit(benchmark::kMicrosecond);

// quarn-tty itself for three seconds in the demo data folder, input from a 160 x 90
// pseudo-terminal, output into a pipe; reports the rate of its own closing FPS line.
void BM_ProgramFpsLine(benchmark::State& state) {
  std::string dir = DataDir();
  for (auto _ : state) {
    int slave = -1;
    int master = OpenPty(160, 90, &slave);
    int out[2];
    if (master < 0 || pipe(out) != 0) {
      state.SkipWithError("no pseudo-terminal or pipe");
      return;
    }
    pid_t pid = fork();
    if (pid == 0) {
      dup2(slave, 0);
      dup2(out[1], 1);
      close(out[0]);
      if (chdir(dir.c_str()) != 0) _exit(2);
      execl(QUARN_TTY, "quarn-tty", (char*)nullptr);
      _exit(3);
    }
    close(out[1]);
    close(slave);
    Drain drain(out[0]);
    sleep(3);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    drain.Join();
    close(out[0]);
    close(master);
    double fps = 0;
    int w = 0, h = 0;
    size_t at = drain.tail.rfind("FPS: ");
    if (at == std::string::npos ||
        sscanf(drain.tail.c_str() + at, "FPS: %lf (%dx%d)", &fps, &w, &h) != 3) {
      state.SkipWithError("no FPS line (is the demo data built?)");
      return;
    }
    state.counters["program_fps"] = fps;
    state.counters["grid"] = w * h;
    state.SetLabel(drain.tail.substr(at, drain.tail.find('\n', at) - at));
  }
}
BENCHMARK(BM_ProgramFpsLine)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
