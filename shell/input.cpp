// Terminal input: the monotonic clock, reading standard input without waiting, and decoding
// xterm escape sequences, mouse reports and kitty key reports into key and mouse state, which
// then becomes the walk, turn and jump of the player. Bytes not yet decoded stay in the
// TermInput's own 256-byte buffer.
#include <math.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "physics/physics.h"
#include "shell/shell.h"

uint64_t GetTime() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

enum { ESC = 27 };

// What a recogniser made of the bytes at p.
enum Match {
  NO_MATCH,  // not this sequence; p unchanged
  MATCHED,   // applied and consumed; p moved past it
  STOP,      // incomplete (waits for more bytes) or ends the scan; p unchanged
};

static void ReleaseKeys(TermInput* in) {
  memset(in->keys, 0, sizeof(in->keys));
}

// A discard of the buffer may drop a button's release report with the rest, so it lets go of
// the buttons as well as the keys, and of a jump press not yet taken.
void ReleaseInput(TermInput* in) {
  in->stream_bytes = 0;
  ReleaseKeys(in);
  in->buttons_down = 0;
  in->jump_pulse = false;
}

// ESC followed by the bytes of seq, with exactly strlen(seq) + 1 bytes needed.
static Match Fixed(TermInput* in, int* p, int n, const char* seq, int key) {
  const uint8_t* s = in->stream + *p;
  int len = (int)strlen(seq);
  if (n - *p < len + 1 || s[0] != ESC || memcmp(s + 1, seq, len) != 0) return NO_MATCH;
  in->keys[key] = KEY_HOLD_US;
  *p += len + 1;
  return MATCHED;
}

// The key a final byte of ESC [ 1 ; m X names, or -1.
static int ModifiedKey(uint8_t x) {
  switch (x) {
    case 'A':
      return KEY_FORWARD;
    case 'B':
      return KEY_BACK;
    case 'C':
      return KEY_RIGHT;
    case 'D':
      return KEY_LEFT;
    case 'P':
      return KEY_TURN_POS_P;
    case 'Q':
      return KEY_TURN_NEG_Q;
    case '2':
      return KEY_TURN_NEG_2;
    case '3':
      return KEY_TURN_POS_3;
    case '5':
      return KEY_TURN_POS_5;
    case '6':
      return KEY_TURN_NEG_6;
  }
  return -1;
}

// ESC [ 1 ; m X: a key with modifiers; shift and alt count as keys of their own.
static Match Modified(TermInput* in, int* p, int n) {
  const uint8_t* s = in->stream + *p;
  if (n - *p < 4 || memcmp(s, "\033[1;", 4) != 0) return NO_MATCH;
  if (n - *p < 6) return STOP;
  int k = (signed char)s[4] - '1';
  if (k & 1) in->keys[KEY_SHIFT] = KEY_HOLD_US;
  if (k & 2) in->keys[KEY_ALT] = KEY_HOLD_US;
  int key = ModifiedKey(s[5]);
  if (key >= 0) in->keys[key] = KEY_HOLD_US;
  *p += 6;
  return MATCHED;
}

// ESC [ M b x y: a button-event mouse report, each byte 32 above its value.
static Match Mouse(TermInput* in, int* p, int n) {
  const uint8_t* s = in->stream + *p;
  if (n - *p < 3 || memcmp(s, "\033[M", 3) != 0) return NO_MATCH;
  if (n - *p < 6) return STOP;
  uint8_t b = s[3];
  if ((b & 0x60) == 0x20) {
    if ((b & 3) == 3) {
      if (in->buttons_down > 0) in->buttons_down--;
    } else {
      if (in->buttons_down > 0) in->jump_pulse = true;
      in->buttons_down++;
    }
  }
  in->mx = s[4] - 33;
  in->my = s[5] - 33;
  *p += 6;
  return MATCHED;
}

// Whether a kitty one-character key code has an entry of its own.
static bool AcceptedKittyCode(uint8_t k) {
  return k >= 33 && k <= 126 && !strchr("\"',;\\_`|~", k);
}

// Sets a kitty key entry from the event type: press 1, release 0, repeat unchanged. A press of
// a jump key also sets the pulse, so that its release within the same read does not undo it.
static void SetKittyKey(TermInput* in, int entry, uint8_t type) {
  if (type == 'p') {
    in->keys[entry] = 1;
    if (entry == KEY_JUMP || entry == KEY_ALT || entry == KEY_ALT_2) in->jump_pulse = true;
  }
  if (type == 'r') in->keys[entry] = 0;
}

// ESC _ K t m k ESC \ or ESC _ K t m B x ESC \: a kitty key report.
static Match Kitty(TermInput* in, int* p, int n) {
  const uint8_t* s = in->stream + *p;
  int avail = n - *p;
  if (avail < 3 || memcmp(s, "\033_K", 3) != 0) return NO_MATCH;
  if (avail < 8 || (avail == 8 && s[6] != ESC)) return STOP;
  uint8_t type = s[3];
  int mods = s[4] - 'A';
  if (mods < 0 || mods > 15) mods = 0;
  uint8_t k = s[5];
  bool shift = type != 'r' && (mods & 1);
  if (s[6] == ESC && s[7] == '\\') {
    if ((mods & 4) && k == 'U') {
      running = false;
      ReleaseKeys(in);
      return STOP;
    }
    in->keys[KEY_SHIFT] = shift ? 1 : 0;
    if (!AcceptedKittyCode(k)) return NO_MATCH;
    SetKittyKey(in, k, type);
    *p += 8;
    return MATCHED;
  }
  in->keys[KEY_SHIFT] = shift ? 1 : 0;
  if (avail >= 9 && s[7] == ESC && s[8] == '\\') {
    uint8_t x = s[6];
    bool named = (x >= 'A' && x <= 'Z') || (x >= 'a' && x <= 'h');
    if (k != 'B' || !named) return NO_MATCH;
    SetKittyKey(in, x + 128, type);
    *p += 9;
    return MATCHED;
  }
  return NO_MATCH;
}

// Runs the recognisers once in their order, each from where the previous one left p.
// False when the scan must end.
static bool Recognise(TermInput* in, int* p, int n) {
  int q = *p;
  static const struct {
    const char* seq;
    int key;
  } FIXED[] = {
      {"OP", KEY_TURN_POS_P},  {"OQ", KEY_TURN_NEG_Q},  {"[3~", KEY_TURN_POS_3},
      {"[2~", KEY_TURN_NEG_2}, {"[5~", KEY_TURN_POS_5}, {"[6~", KEY_TURN_NEG_6},
      {"[D", KEY_LEFT},        {"[C", KEY_RIGHT},       {"[A", KEY_FORWARD},
      {"[B", KEY_BACK},
  };
  for (const auto& f : FIXED) Fixed(in, p, n, f.seq, f.key);
  if (Modified(in, p, n) == STOP) return false;
  if (Mouse(in, p, n) == STOP) return false;
  if (Kitty(in, p, n) == STOP) return false;
  return *p != q;
}

int DecodeInput(TermInput* in, int n) {
  if (n <= 0) {
    ReleaseInput(in);
    return 0;
  }
  int p = 0;
  while (p < n) {
    uint8_t b = in->stream[p];
    if (b >= 32 && b < 128) {
      if (b == ' ') {
        in->keys[KEY_JUMP] = KEY_HOLD_US;
        in->jump_pulse = true;
      }
      p++;
      continue;
    }
    if (!Recognise(in, &p, n)) break;
  }
  if (p == 0) {
    ReleaseInput(in);
    return 0;
  }
  memmove(in->stream, in->stream + p, n - p);
  in->stream_bytes = n - p;
  return p;
}

void RunDownKeys(TermInput* in, int32_t d) {
  for (int32_t& k : in->keys) {
    int64_t left = (int64_t)k - d;
    k = left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : (int32_t)left;
  }
}

void KeysToWalk(float x, float y, bool half, bool turn_pos, bool turn_neg, PhysicsIO* io) {
  float speed = half ? 0.5f : 1.0f;
  x *= speed;
  y *= speed;
  float len = sqrtf(x * x + y * y);
  if (len > 0) {
    x *= speed / len;
    y *= speed / len;
  }
  io->x_force = x;
  io->y_force = y;
  io->torque = (float)(turn_pos ? 1 : 0) - (float)(turn_neg ? 1 : 0);
}

void KeysToIO(const TermInput* in, bool kitty, int w, int h, PhysicsIO* io) {
  const int32_t* k = in->keys;
  // With xterm input the hold times' difference sets the direction of two opposite keys.
  KeysToWalk((float)(k[KEY_RIGHT] - k[KEY_LEFT]), (float)(k[KEY_FORWARD] - k[KEY_BACK]),
             k[KEY_SHIFT] || k[KEY_SHIFT_2],
             k[KEY_TURN_POS_3] || k[KEY_TURN_POS_5] || k[KEY_TURN_POS_P],
             k[KEY_TURN_NEG_2] || k[KEY_TURN_NEG_6] || k[KEY_TURN_NEG_Q], io);
  bool jump = kitty ? (k[KEY_ALT] || k[KEY_ALT_2] || k[KEY_JUMP] || in->jump_pulse)
                    : (k[KEY_JUMP] || k[KEY_ALT] || in->jump_pulse);
  io->jump = jump ? 1 : 0;
  if (in->buttons_down != 0) {
    // Steer towards the pointer; a grid of no cells gives no direction rather than a division
    // by zero.
    io->x_force = w != 0 ? (float)(2 * in->mx - w) * 2.0f / (float)w : 0.0f;
    io->y_force = h != 0 ? (float)(h - 2 * in->my) * 2.0f / (float)h : 0.0f;
  }
}

void ReadInput(TermInput* in) {
  struct pollfd pfd = {0, POLLIN, 0};
  if (poll(&pfd, 1, 0) <= 0) return;
  // A terminal that has gone reports a hang-up, and its reads then return 0 for ever: the game
  // ends as on SIGHUP, also where SIGHUP was ignored. An empty read alone means nothing: in the
  // game mode no byte may have come yet, and a file or pipe ends without a hang-up.
  if (in->tty && (pfd.revents & (POLLHUP | POLLERR))) {
    running = false;
    return;
  }
  if (!(pfd.revents & POLLIN)) return;
  ssize_t got = read(0, in->stream + in->stream_bytes, sizeof(in->stream) - in->stream_bytes);
  int n = in->stream_bytes + (got > 0 ? (int)got : 0);
  DecodeInput(in, n);
}

void FitGrid(int cols, int rows, int* w, int* h) {
  if ((int64_t)cols * rows <= TERM_MAX_CELLS) {
    *w = cols;
    *h = rows;
    return;
  }
  // For a new width v the common factor s lies in [(2v - 1) / 2W, (2v + 1) / 2W) and below 1,
  // and the new height runs over floor(H s + 1/2) on that interval. The largest v that leaves a
  // height of at least 1 within the cap, with the largest such height, is the largest grid.
  // Any fit has v * (H (v - 1/2) / W - 1/2) <= 14400 (its height is at least the low end's),
  // which bounds v from above; the search runs down from there.
  int64_t W = cols, H = rows;
  double r = (double)H / (double)W, b = 0.5 * r + 0.5;
  int64_t v = (int64_t)((b + sqrt(b * b + 4.0 * r * TERM_MAX_CELLS)) / (2.0 * r)) + 1;
  if (v > W) v = W;
  if (v > TERM_MAX_CELLS) v = TERM_MAX_CELLS;
  for (; v >= 1; v--) {
    int64_t lo = (H * (2 * v - 1) + W) / (2 * W);                  // height at the low end
    int64_t hi = (H * (2 * v + 1) + W + 2 * W - 1) / (2 * W) - 1;  // just below the top
    if (hi > H) hi = H;                                            // s stays below 1
    int64_t fit = TERM_MAX_CELLS / v;
    int64_t u = hi < fit ? hi : fit;
    if (u >= 1 && u >= lo) {
      *w = (int)v;
      *h = (int)u;
      return;
    }
  }
  // So long and thin that no single factor keeps a side of 1 within the cap.
  if (cols >= rows) {
    *h = 1;
    *w = TERM_MAX_CELLS;
  } else {
    *w = 1;
    *h = TERM_MAX_CELLS;
  }
}
