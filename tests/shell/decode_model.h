// A second, deliberately plain decoder of terminal input, written straight from the rules the
// shell's decoder follows (one byte or one recogniser at a time, no shared helpers), so the
// tests and the fuzz target can compare the two on any bytes; and the pair of both that they
// feed the same reads.
#pragma once

#include <stdint.h>
#include <string.h>

#include "shell/shell.h"

namespace decode_model {

const int HOLD = 30000;

struct State {
  uint8_t stream[256];
  int stream_bytes;
  int32_t keys[256];
  bool jump_pulse;
  int buttons_down;
  int mx, my;
  bool running;
};

inline bool At(const State& st, int p, int n, const char* bytes) {
  int len = (int)strlen(bytes);
  return n - p >= len && memcmp(st.stream + p, bytes, len) == 0;
}

// One-character kitty codes with an entry of their own, as ranges.
inline bool Accepted(int k) {
  return k == '!' || (k >= '#' && k <= '&') || (k >= '(' && k <= '+') || (k >= '-' && k <= ':') ||
         (k >= '<' && k <= '[') || k == ']' || k == '^' || (k >= 'a' && k <= '{') || k == '}';
}

// Decodes stream[0..n) into the state; returns the count consumed.
inline int Decode(State& st, int n) {
  if (n <= 0) {
    st.stream_bytes = 0;
    memset(st.keys, 0, sizeof(st.keys));
    st.buttons_down = 0;
    st.jump_pulse = false;
    return 0;
  }
  const uint8_t* s = st.stream;
  int p = 0;
  bool end = false;
  while (p < n && !end) {
    if ((signed char)s[p] > 31) {
      if (s[p] == 32) {
        st.keys[65] = HOLD;
        st.jump_pulse = true;
      }
      p++;
      continue;
    }
    int q = p;
    // 1 to 10: fixed sequences.
    if (At(st, p, n, "\033OP")) st.keys[47] = HOLD, p += 3;
    if (At(st, p, n, "\033OQ")) st.keys[42] = HOLD, p += 3;
    if (At(st, p, n, "\033[3~")) st.keys[51] = HOLD, p += 4;
    if (At(st, p, n, "\033[2~")) st.keys[50] = HOLD, p += 4;
    if (At(st, p, n, "\033[5~")) st.keys[56] = HOLD, p += 4;
    if (At(st, p, n, "\033[6~")) st.keys[57] = HOLD, p += 4;
    if (At(st, p, n, "\033[D")) st.keys[53] = HOLD, p += 3;
    if (At(st, p, n, "\033[C")) st.keys[52] = HOLD, p += 3;
    if (At(st, p, n, "\033[A")) st.keys[55] = HOLD, p += 3;
    if (At(st, p, n, "\033[B")) st.keys[54] = HOLD, p += 3;
    // 11: ESC [ 1 ; m X.
    if (At(st, p, n, "\033[1;")) {
      if (n - p < 6) break;
      int k = (signed char)s[p + 4] - (signed char)'1';
      if (k & 1) st.keys[225] = HOLD;
      if (k & 2) st.keys[227] = HOLD;
      const char* finals = "ABCDPQ2356";
      const int entries[] = {55, 54, 52, 53, 47, 42, 50, 51, 56, 57};
      for (int i = 0; i < 10; i++)
        if (s[p + 5] == (uint8_t)finals[i]) st.keys[entries[i]] = HOLD;
      p += 6;
    }
    // 12: ESC [ M b x y.
    if (At(st, p, n, "\033[M")) {
      if (n - p < 6) break;
      int b = s[p + 3];
      if ((b & 0x60) == 0x20) {
        if ((b & 3) == 3) {
          if (st.buttons_down != 0) st.buttons_down -= 1;
        } else {
          if (st.buttons_down > 0) st.jump_pulse = true;
          st.buttons_down += 1;
        }
      }
      st.mx = (int)s[p + 4] - 33;
      st.my = (int)s[p + 5] - 33;
      p += 6;
    }
    // 13: ESC _ K t m k ESC \ or ESC _ K t m B x ESC \.
    if (At(st, p, n, "\033_K")) {
      if (n - p < 8 || (n - p == 8 && s[p + 6] != 27)) break;
      int t = s[p + 3];
      int mods = (int)s[p + 4] - 'A';
      if (mods < 0 || mods > 15) mods = 0;
      int k = s[p + 5];
      int shift = (t != 'r' && (mods & 1)) ? 1 : 0;
      int set = t == 'p' ? 1 : t == 'r' ? 0 : -1;  // -1: leave
      if (s[p + 6] == 27 && s[p + 7] == '\\') {
        if ((mods & 4) && k == 'U') {
          st.running = false;
          memset(st.keys, 0, sizeof(st.keys));
          end = true;
          continue;
        }
        st.keys[225] = shift;
        if (Accepted(k)) {
          if (set >= 0) st.keys[k] = set;
          if (set == 1 && k == 65) st.jump_pulse = true;  // a jump press outlives its release
          p += 8;
        }
      } else if (n - p >= 9 && s[p + 7] == 27 && s[p + 8] == '\\') {
        st.keys[225] = shift;
        int x = s[p + 6];
        if (k == 'B' && ((x >= 'A' && x <= 'Z') || (x >= 'a' && x <= 'h'))) {
          if (set >= 0) st.keys[x + 128] = set;
          if (set == 1 && (x == 'c' || x == 'g')) st.jump_pulse = true;
          p += 9;
        }
      } else {
        st.keys[225] = shift;
      }
    }
    if (p == q) break;
  }
  if (p == 0) {
    st.stream_bytes = 0;
    memset(st.keys, 0, sizeof(st.keys));
    st.buttons_down = 0;
    st.jump_pulse = false;
    return 0;
  }
  memmove(st.stream, st.stream + p, n - p);
  st.stream_bytes = n - p;
  return p;
}

// Lets the hold times run down by d microseconds (none below 0).
inline void RunDown(State& st, int32_t d) {
  for (int32_t& k : st.keys) {
    int64_t left = (int64_t)k - d;
    k = left > 0 ? (int32_t)(left > INT32_MAX ? INT32_MAX : left) : 0;
  }
}

// Whether the shell's decoder state equals the model's.
inline bool Same(const TermInput& in, const State& st, bool running_now) {
  return in.stream_bytes == st.stream_bytes &&
         memcmp(in.stream, st.stream, (size_t)st.stream_bytes) == 0 &&
         memcmp(in.keys, st.keys, sizeof(st.keys)) == 0 && in.jump_pulse == st.jump_pulse &&
         in.buttons_down == st.buttons_down && in.mx == st.mx && in.my == st.my &&
         running_now == st.running;
}

// The shell's decoder state and the model's, fed the same reads.
struct Pair {
  TermInput in;
  State model;
};

// Empties both and sets running, as at the start of a run.
inline void Start(Pair& p) {
  memset(&p.in, 0, sizeof(p.in));
  memset(&p.model, 0, sizeof(p.model));
  p.model.running = true;
  running = true;
}

// What one read gave.
struct Fed {
  int n;     // bytes in the shell's stream when it decoded: those kept and those appended
  int got;   // consumed by the shell's decoder
  int want;  // consumed by the model
};

// Appends bytes[0..len) to both streams, as much as fits the shell's buffer as the frame loop
// reads, and decodes both.
inline Fed FeedBoth(Pair& p, const uint8_t* bytes, size_t len) {
  size_t room = sizeof(p.in.stream) - p.in.stream_bytes;
  size_t take = len < room ? len : room;
  memcpy(p.in.stream + p.in.stream_bytes, bytes, take);
  memcpy(p.model.stream + p.model.stream_bytes, bytes, take);
  Fed r;
  r.n = p.in.stream_bytes + (int)take;
  r.got = DecodeInput(&p.in, r.n);
  r.want = Decode(p.model, p.model.stream_bytes + (int)take);
  return r;
}

}  // namespace decode_model
