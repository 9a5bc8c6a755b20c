// The game of the terminal mode: signal set-up (ending, faults, suspend and continue), loading of
// the game file and the meshes, and the frame loop between entering and leaving the game
// screen. RunTerminal owns the terrain, world, sprite, grid and physics and frees them.
#include <assert.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/regular_file.h"
#include "image/image.h"
#include "physics/physics.h"
#include "shell/shell.h"
#include "terrain/terrain.h"
#include "world/world.h"

// Set by the job-control handlers; the frame loop acts on them at the top of its next frame,
// where no output is half written and no call that a handler may not make is in progress.
static volatile sig_atomic_t suspend_asked, resume_asked;

void suspend_handler(int sig) {
  (void)sig;
  suspend_asked = 1;
}

void resume_handler(int sig) {
  (void)sig;
  resume_asked = 1;
}

// The action each fault signal had before fault_handler: the default one, or a handler that
// was there first (the sanitizer runtime's, which reports these faults).
static struct {
  int sig;
  struct sigaction act;  // all zero (SIG_DFL) until InstallSignals reads it
} fault_prior[] = {{SIGTRAP, {}}, {SIGILL, {}}, {SIGABRT, {}},
                   {SIGSEGV, {}}, {SIGBUS, {}}, {SIGFPE, {}}};

static struct sigaction* PriorAction(int sig) {
  for (auto& f : fault_prior)
    if (f.sig == sig) return &f.act;
  return nullptr;
}

void fault_handler(int sig, siginfo_t* info, void* context) {
  (void)context;
  // kill and sigqueue from another process give a code of 0 or less and that process's id;
  // raise and abort give this process's id, an instruction's fault a code above 0.
  if (info && info->si_code <= 0 && info->si_pid != getpid()) {
    exit_handler(sig);
    return;
  }
  // The program cannot go on: async-signal-safe calls only from here.
  RestoreScreenFromSignal();
  const struct sigaction* prior = PriorAction(sig);
  struct sigaction dfl;
  memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  if (!prior) prior = &dfl;
  sigaction(sig, prior, nullptr);
  // A handler from before gets a faulting instruction with its own context: on return the
  // instruction runs again and faults into it. A trap instruction does not run again, and a
  // raised signal has no instruction: those are raised anew, as for the default action.
  bool handler = (prior->sa_flags & SA_SIGINFO) ||
                 (prior->sa_handler != SIG_DFL && prior->sa_handler != SIG_IGN);
  if (handler && info && info->si_code > 0 && sig != SIGTRAP) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void InstallSignals() {
  enum Kind { END, FAULT, SUSPEND, RESUME };
  static const struct {
    int sig;
    Kind kind;
  } SIGNALS[] = {
      {SIGTERM, END},   {SIGHUP, END},   {SIGINT, END},      {SIGTRAP, FAULT},  {SIGILL, FAULT},
      {SIGABRT, FAULT}, {SIGKILL, END},  {SIGQUIT, END},     {SIGPIPE, END},    {SIGSEGV, FAULT},
      {SIGBUS, FAULT},  {SIGFPE, FAULT}, {SIGTSTP, SUSPEND}, {SIGCONT, RESUME},
  };
  for (const auto& s : SIGNALS) {
    struct sigaction now;
    if (sigaction(s.sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
        now.sa_handler == SIG_IGN)
      continue;
    struct sigaction act;
    memset(&act, 0, sizeof(act));
    if (s.kind == FAULT) {
      // Installed a second time, the action from before is still the one kept.
      bool ours = (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == fault_handler;
      struct sigaction* prior = PriorAction(s.sig);
      assert(prior);  // each fault signal has its place in fault_prior
      if (!ours) *prior = now;
      act.sa_sigaction = fault_handler;
      // On the alternate stack where one is set up (the sanitizer runtime's), so that a stack
      // overflow still reaches the handler and the report.
      act.sa_flags = SA_SIGINFO | SA_ONSTACK;
    } else {
      act.sa_handler = s.kind == SUSPEND  ? suspend_handler
                       : s.kind == RESUME ? resume_handler
                                          : exit_handler;
      act.sa_flags = 0;  // no restart: a blocked write returns and the loop sees running
    }
    sigemptyset(&act.sa_mask);
    sigaction(s.sig, &act, nullptr);
  }
}

// Whether the game may take the terminal: it is the foreground job, or standard input is no
// terminal that has one.
static bool OwnsTerminal() {
  pid_t fg = tcgetpgrp(0);
  return fg < 0 || fg == getpgrp();
}

// Stops with the default action of sig, as without a handler, and returns once continued. The
// default stop, unlike SIGSTOP, is not taken in an orphaned process group, whose stop nobody
// could end; the call then simply returns.
static void StopBy(int sig) {
  struct sigaction dfl, handler;
  memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, &handler);
  raise(sig);
  sigaction(sig, &handler, nullptr);
}

// Leaves the game mode for a stop: with the attributes saved at entry, so that the next entry
// saves the user's own again.
static void LeaveForStop(TermLoop* loop) {
  SetScreen(false);
  loop->left = true;
  loop->left_at = GetTime();
}

// Carries out a suspend or a continue that a handler noted. A shell hands the terminal back in
// its own mode after a stop, so every continue enters the game mode anew, and the frame that
// follows draws the whole picture. The terminal reported nothing while the game was stopped (a
// release among it), so a continue also lets go of every key and button. The game mode is
// entered only by the foreground job: continued in the background, the game stops as any
// background job that wants the terminal, and a game ended meanwhile (the shell's kill sends a
// continue after the signal) does not enter it at all. The time spent outside the game mode
// is kept out of the game's clock: the player was not playing, and catching up on every missed
// physics step would hold the first frame after a long stop for seconds.
static void FollowJobControl(TermLoop* loop) {
  TermInput* in = &loop->in;
  if (resume_asked) {
    resume_asked = 0;
    ReleaseInput(in);
    if (!loop->left) LeaveForStop(loop);
  }
  if (suspend_asked) {
    suspend_asked = 0;
    if (!loop->left) LeaveForStop(loop);
    StopBy(SIGTSTP);
    ReleaseInput(in);
  }
  if (loop->left && running) {
    if (!OwnsTerminal()) StopBy(SIGTTOU);
    if (running && OwnsTerminal()) {
      resume_asked = 0;  // the continue that brought it back needs nothing more
      ReleaseInput(in);
      SetScreen(true);
      loop->left = false;
      loop->stopped += GetTime() - loop->left_at;
    }
  }
}

// Fills every mesh of the world from its file under "meshes".
static void LoadMeshes() {
  for (Mesh* m = GetFirstMesh(world); m; m = GetNextMesh(m)) {
    char name[256];
    GetMeshName(m, name, sizeof(name));
    if (!IsSafeMeshName(name)) continue;  // would open a file outside "meshes"
    char path[4096];
    snprintf(path, sizeof(path), "%smeshes/%s", "./", name);
    UpdateMesh(m, path);
  }
}

void LoadGameData() {
  // A FIFO in its place would hold the start in open() until a writer came.
  FILE* f = OpenRegularFile("zet/game.zet");
  if (!f) return;
  terrain = LoadTerrain(f);
  if (terrain) {
    // No count: the records run until 256 or a short read, then the world section follows.
    for (int i = 0; i < 256; i++)
      if (fread(&mat[i], 1, sizeof(Material), f) < sizeof(Material)) break;
    world = LoadWorld(f);
    if (world) LoadMeshes();
  }
  fclose(f);
}

// The terminal light: the unit vector (sqrt(6)/4, -sqrt(6)/4, 1/2) and a lift of 0.5.
static float term_light[4] = {0.61237246f, -0.61237246f, 0.5f, 0.5f};

static const float TERM_WATER = (float)WATER_Z;

// Makes the grid w x h cells. On a failed allocation the grid is dropped and its size reset,
// so the next frame tries again and this one draws nothing.
static void ResizeGrid(TermLoop* loop, int w, int h) {
  free(loop->grid);
  loop->grid = nullptr;
  loop->w = w;
  loop->h = h;
  size_t cells = (size_t)w * (size_t)h;
  if (cells == 0) return;
  loop->grid = (AnsiCell*)malloc(cells * sizeof(AnsiCell));
  if (!loop->grid) loop->w = loop->h = -1;
}

void RunTermFrame(TermLoop* loop) {
  TermInput* in = &loop->in;
  FollowJobControl(loop);
  if (loop->left) {
    // No picture outside the game mode (ended, or continued where it cannot stop: an orphaned
    // background job); wait a little rather than spin until the terminal is its own again.
    if (running) usleep(50000);
    return;
  }
  uint64_t now = GetTime() - loop->stopped;
  if (!xterm_kitty) RunDownKeys(in, (int32_t)(now - loop->prev));

  PhysicsIO io;
  memset(&io, 0, sizeof(io));
  io.water = TERM_WATER;
  ReadInput(in);
  KeysToIO(in, xterm_kitty, loop->w, loop->h, &io);
  Animate(loop->physics, now, &io);
  if (io.jump == 0) {
    // The jump was taken, or none asked for: a held jump key must be pressed anew. Until then
    // the pulse stays, since most frames run no physics step and a tap would seldom jump.
    in->jump_pulse = false;
    if (xterm_kitty) {
      in->keys[KEY_ALT] = 0;
      in->keys[KEY_ALT_2] = 0;
    } else {
      in->keys[KEY_JUMP] = 0;
    }
  }

  int wh[2] = {0, 0};
  bool clear = false;
  GetWH(wh);
  if (wh[0] != loop->w || wh[1] != loop->h) {
    int w, h;
    FitGrid(wh[0], wh[1], &w, &h);
    if (w != loop->w || h != loop->h) {
      ResizeGrid(loop, w, h);
      // A smaller picture would leave cells of the earlier one on the screen. The first frame
      // needs no clear: the entering block left the screen empty.
      clear = loop->frames > 0;
    }
  }

  if (loop->w >= 0 && loop->h >= 0) {
    if (loop->grid)
      Render(terrain, world, TERM_WATER, 1.0f, io.yaw, io.pos, term_light, loop->w, loop->h,
             loop->grid, io.dir, io.anim);
    if (clear) ClearScreen();
    Print(loop->grid, loop->w, loop->h, glyph_utf8);
  }
  loop->frames++;
  loop->prev = now;
}

int RunTerminal() {
  InstallSignals();
  running = true;
  SetScreen(true);
  terrain = nullptr;
  world = nullptr;
  uint64_t start = GetTime();
  LoadGameData();

  TermLoop loop;
  memset(&loop, 0, sizeof(loop));
  loop.w = -1;
  loop.h = -1;
  loop.in.tty = isatty(0);
  if (terrain && world) {
    RebuildWorld(world, true);
    BuildGlyphStrings(glyph_utf8);
    start = GetTime();
    loop.physics = CreatePhysics(terrain, world, START_POS, START_DIR, START_YAW, start);
    loop.prev = start;
    // Without a player (out of memory) no frame can run.
    if (loop.physics)
      while (running) RunTermFrame(&loop);
  }

  uint64_t end = GetTime();
  if (player_sprite) FreeSprite(player_sprite);
  if (terrain) DeleteTerrain(terrain);
  if (world) DeleteWorld(world);
  free(loop.grid);
  if (loop.physics) DeletePhysics(loop.physics);
  player_sprite = nullptr;
  terrain = nullptr;
  world = nullptr;
  if (!loop.left) SetScreen(false);
  double elapsed = (double)(end - start);
  double fps = elapsed > 0 ? (double)loop.frames * 1000000.0 / elapsed : 0.0;
  printf("FPS: %f (%dx%d)\n", fps, loop.w, loop.h);
  return 0;
}
