// Terminal game shell: the globals of the loaded scene and the desktop start values, loading of
// the game file and the meshes, the terminal frame loop with its input decoder, and terminal
// output of the cell grid. The terminal mode (RunTerminal, shell/game.cpp) owns the terrain,
// world, sprite, cell grid and terminal physics and frees them before it returns, the desktop
// mode (shell/main.cpp) the terrain, world and sprite; the material table is a fixed array.
#pragma once

#include <signal.h>
#include <stdint.h>

#include <atomic>

#include "render/render.h"

struct Terrain;
struct World;
struct Sprite;
struct Physics;
struct PhysicsIO;

// The terminal frame loop runs while this is set; exit_handler, a kitty control-U report and a
// terminal or output that has gone (Print, ReadInput) clear it. Atomic so the signal handler may
// write it and every frame reads it anew.
extern std::atomic<bool> running;
static_assert(sizeof(std::atomic<bool>) == 1, "running is a one-byte flag");

extern Terrain* terrain;       // the loaded terrain, null when none
extern World* world;           // the loaded world, null when none
extern Sprite* player_sprite;  // the player sprite; the renderer reads it through this global
extern Material mat[256];      // material records of the game file; unread records stay zero

// Start of the scene, the same in both modes.
const float START_POS[3] = {0, 15, 0};  // player: x, y world units, z height units
const float START_DIR = 0;              // player facing, degrees
const float START_YAW = 45;             // view yaw, degrees
const int32_t WATER_Z = 55;             // water level, height units

// Start values of the desktop game windows.
extern float pos_x, pos_y, pos_z;  // player start: x, y world units, z height units
extern float rot_yaw;              // view yaw, degrees
extern int32_t probe_z;            // water level, height units
extern float global_lt[4];         // light direction x, y, z and lift w (normalised per frame)

// Sets the desktop start values: the start of the scene and the light {1, 0, 1, 0.5}.
void SetDesktopStart();

// The material table itself (256 records), not a copy.
Material* GetMaterialArr();

// Signal handler of the terminal mode: clears running, nothing else.
void exit_handler(int sig);

// Handler of SIGTRAP, SIGILL, SIGABRT, SIGSEGV, SIGBUS and SIGFPE (installed with SA_SIGINFO).
// Sent by another process, the signal only clears running. Raised by the program itself (raise,
// abort) or by a fault of an instruction, it restores the terminal with RestoreScreenFromSignal
// and hands the signal on to the action installed before: the default action ends the program
// as without a handler (status, core dump), a handler (a sanitizer's) makes its report.
void fault_handler(int sig, siginfo_t* info, void* context);

// Handlers of SIGTSTP and SIGCONT: they note the request; the next terminal frame leaves the
// game mode and stops, or enters the game mode again.
void suspend_handler(int sig);
void resume_handler(int sig);

// Installs exit_handler for SIGTERM, SIGHUP, SIGINT, fault_handler for SIGTRAP, SIGILL and
// SIGABRT, exit_handler for SIGKILL, SIGQUIT and SIGPIPE, fault_handler for SIGSEGV, SIGBUS and
// SIGFPE, and the job-control handlers for SIGTSTP and SIGCONT, in that order, leaving alone any
// signal that is ignored already. Keeps the action each fault signal had, to hand it on to.
// Failures (SIGKILL always) are ignored.
void InstallSignals();

// Reads "zet/game.zet" from the working directory into terrain, mat and world, then fills every
// mesh from "./meshes/<name>". Leaves terrain and/or world null when their section fails; a mesh
// file that is missing or bad leaves that mesh empty or partial. A game file or mesh file that is
// not a regular file (a FIFO, a device, a folder) counts as missing. Mesh names that would reach
// outside "meshes" are not opened.
void LoadGameData();

// The terminal mode after the sprite loaded: signals, game screen, game data, frame loop, end
// sequence with the "FPS: %f (%dx%d)\n" line. Frees the sprite, terrain, world, grid and
// physics. Returns the exit status, 0.
int RunTerminal();

// Microseconds of the monotonic clock.
uint64_t GetTime();

// --- Terminal output ---

// True while the game mode is on in a terminal whose TERM is exactly "xterm-kitty".
extern bool xterm_kitty;

// RGB of every palette index: the 6x6x6 cube at 16..231, black elsewhere.
extern const uint8_t (&pal_rgba)[256][3];

// Writes the UTF-8 bytes of code point N into buf (no terminator); returns their count, 1-3.
template <uint16_t N>
int UTF8(char* buf) {
  if (N < 0x80) {
    buf[0] = (char)N;
    return 1;
  }
  if (N < 0x800) {
    buf[0] = (char)(0xC0 | (N >> 6));
    buf[1] = (char)(0x80 | (N & 0x3F));
    return 2;
  }
  buf[0] = (char)(0xE0 | (N >> 12));
  buf[1] = (char)(0x80 | ((N >> 6) & 0x3F));
  buf[2] = (char)(0x80 | (N & 0x3F));
  return 3;
}

// Code page 437 byte to its UTF-8 encoder (0x00 and 0xFF give a space).
extern int (*const CP437[256])(char* buf);

// The glyph strings Print takes: glyph_utf8[i] is the NUL-terminated UTF-8 text of byte i.
extern char glyph_utf8[256][4];

// Fills glyphs from CP437.
void BuildGlyphStrings(char glyphs[256][4]);

// Enters (true) or leaves (false) the game mode of the terminal on standard input and output:
// attributes, alternate screen, cursor, line wrap, mouse tracking and, with TERM "xterm-kitty",
// the kitty keyboard mode. Leave only after entering.
void SetScreen(bool on);

// Undoes the game mode from a signal handler, with async-signal-safe calls only: the kitty mode
// switch, the saved attributes and the leaving block, as SetScreen(false) does. Does nothing
// unless the game mode is on; afterwards it counts as off.
void RestoreScreenFromSignal();

// Writes the default background and the erase of the whole screen, so that no cell of a larger
// earlier frame stays beside the next one.
void ClearScreen();

// Writes the terminal's columns and rows into wh[0], wh[1] and returns true; 80, 50 and false
// when standard input has no window size.
bool GetWH(int wh[2]);

// Writes one frame of w x h cells (row 0 at the bottom) to standard output with 24-bit colour
// sequences where the colours change and glyphs[cell.glyph] as each cell's text. An h of 0 or
// less writes the cursor home alone, a w of 0 or less it and h - 1 newlines; cells is read only
// when both are above 0. Output that can never arrive clears running, as a hang-up does: a
// reader that has gone (EPIPE), a terminal that has gone (EIO), or no output at all (EBADF).
void Print(const AnsiCell* cells, int w, int h, const char (*glyphs)[4]);

// --- Terminal input and the frame loop ---

enum { KEY_HOLD_US = 30000 };     // hold time of one xterm key event, microseconds
enum { TERM_MAX_CELLS = 14400 };  // 160 x 90: the largest terminal grid

// The key entries the loop reads: kitty key codes, "B" x at x + 128.
enum {
  KEY_TURN_NEG_Q = 42,  // "*": F2, ESC O Q
  KEY_TURN_POS_P = 47,  // "/": F1, ESC O P
  KEY_TURN_NEG_2 = 50,  // "2": Insert
  KEY_TURN_POS_3 = 51,  // "3": Delete
  KEY_RIGHT = 52,       // "4": right arrow
  KEY_LEFT = 53,        // "5": left arrow
  KEY_BACK = 54,        // "6": down arrow
  KEY_FORWARD = 55,     // "7": up arrow
  KEY_TURN_POS_5 = 56,  // "8": Page Up
  KEY_TURN_NEG_6 = 57,  // "9": Page Down
  KEY_JUMP = 65,        // "A": space
  KEY_SHIFT = 225,      // "B" "a": half speed
  KEY_ALT = 227,        // "B" "c": jump
  KEY_SHIFT_2 = 229,    // "B" "e": half speed
  KEY_ALT_2 = 231,      // "B" "g": jump
};

// Input not yet decoded and the key and mouse state it gave.
struct TermInput {
  uint8_t stream[256];  // bytes read and not yet decoded
  int stream_bytes;     // their count, 0-255 between frames
  int32_t keys[256];    // by kitty key code ("B" x at x + 128): xterm hold time in us, kitty 0/1
  bool jump_pulse;      // a space byte, a kitty jump press or a second mouse press not yet
                        // taken as a jump, so that a press released before a step counts
  int buttons_down;     // mouse presses not yet released, never below 0
  int mx, my;           // zero-based column and row of the last mouse report
  bool tty;             // standard input was a terminal when the game began: its hang-up ends
                        // the game (a hung-up terminal no longer answers as one)
};

// Decodes stream[0..n) (n counts the bytes kept from earlier frames and those just read) into
// key and mouse state, keeping an incomplete or unrecognised tail in stream. Discards the whole
// buffer and releases every key when nothing could be consumed. A kitty control-U report clears
// running. Returns the number of bytes consumed.
int DecodeInput(TermInput* in, int n);

// Empties the buffer and lets go of every key, mouse button and pending jump, as a discard does.
void ReleaseInput(TermInput* in);

// Lets the xterm hold times run down by d microseconds (none below 0).
void RunDownKeys(TermInput* in, int32_t d);

// Turns keys and mouse into walk, turn and jump of io; w, h is the previous frame's grid.
void KeysToIO(const TermInput* in, bool kitty, int w, int h, PhysicsIO* io);

// The walk and turn that keys give, in both modes: x and y are right minus left and forward
// minus back (any scale: only their direction counts), the walk is that direction at speed 0.5
// with half, else 1, or none when both are 0; torque is turn_pos minus turn_neg.
void KeysToWalk(float x, float y, bool half, bool turn_pos, bool turn_neg, PhysicsIO* io);

// Polls standard input without waiting; when it has data, appends what fits to stream and
// decodes it. A hang-up of a terminal on standard input (in->tty) clears running instead; input
// that is no terminal (a file, a pipe, a closed descriptor) never does.
void ReadInput(TermInput* in);

// The grid for a terminal of cols x rows: unchanged up to 14400 cells, else both sides scaled by
// the largest common factor below 1 (rounded to nearest) that keeps at most 14400 cells.
void FitGrid(int cols, int rows, int* w, int* h);

// The state of the terminal frame loop.
struct TermLoop {
  TermInput in;
  Physics* physics;  // owned by main
  AnsiCell* grid;    // w * h cells, owned by main; null before the first frame
  int w, h;          // grid size, -1 before the first frame
  uint64_t frames;   // frames drawn
  uint64_t prev;     // game time of the previous frame (the physics start time at first)
  uint64_t stopped;  // microseconds spent stopped, outside the game mode: game time is the
                     // monotonic clock less this
  bool left;         // the game mode is left for a stop and not yet entered again
  uint64_t left_at;  // when it was left
};

// One frame: a noted suspend or continue, input, Animate, grid size (a new size after the first
// frame clears the screen), Render and Print. A continue releases every key and button; while
// the game mode is left (ended during a stop, or continued in the background) no frame is drawn.
void RunTermFrame(TermLoop* loop);
