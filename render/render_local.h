// What the renderer's own sources share: the pass flag, the colour table, the clear sample,
// the RGB555 conversions and the safe float-to-integer conversions the projections use.
#pragma once

#include <emmintrin.h>
#include <math.h>
#include <stdint.h>

#include "render/render.h"

// 1 while the reflection pass runs, 0 otherwise.
extern bool global_refl_mode;

// Nearest cube pair and density glyph per RGB555 colour: [0] bg, [1] fg, [2] glyph.
extern uint8_t auto_mat[32768][3];

// The dark blue of empty space and deep water, every sample's start value.
static const Sample CLEAR_SAMPLE = {0x6D8C, 255, SAMPLE_RGB, -1000000.0f};

// RGB555: red in bits 0-4, green in 5-9, blue in 10-14. A channel c of 0-255 becomes
// round(c * 31 / 255) and comes back as round(c5 * 255 / 31), both in integers: the products
// below give exactly these for every channel value.
enum { RGB5_MUL = 249, RGB5_ADD = 1014, RGB5_SHIFT = 11 };

static inline int Channel5(int c8) {
  return (c8 * RGB5_MUL + RGB5_ADD) >> RGB5_SHIFT;
}

// Channel5 of each int32 lane of c (each 0-255). c * 249 + 1014 fits the low 16 bits of each
// lane, so a 16-bit multiply gives the 32-bit product.
static inline __m128i Channel5Lanes(__m128i c) {
  __m128i p = _mm_mullo_epi16(c, _mm_set1_epi32(RGB5_MUL));
  return _mm_srli_epi32(_mm_add_epi32(p, _mm_set1_epi32(RGB5_ADD)), RGB5_SHIFT);
}

static inline int Channel8(int c5) {
  return (c5 * 527 + 23) >> 6;
}

static inline uint16_t PackRgb555(int r5, int g5, int b5) {
  return (uint16_t)(r5 | g5 << 5 | b5 << 10);
}

// The three 5-bit channels of an RGB555 value: red, green, blue.
static inline void UnpackRgb555(int v, int c5[3]) {
  c5[0] = v & 31;
  c5[1] = (v >> 5) & 31;
  c5[2] = (v >> 10) & 31;
}

// Screen coordinates are kept within this reach so the rasterizer's 64-bit edge functions
// cannot overflow; a corner beyond it (or not a number) marks its triangle as not drawable.
static const double COORD_REACH = 16777216.0;  // 2^24 samples
enum { CLIP_INVALID = 16 };

// floor(v) as an integer, or false when v is not a number or lies beyond COORD_REACH. Done by
// truncation and a correction: without SSE4.1 a call of floor would cost more than the rest of
// a vertex.
static inline bool FloorToCoord(double v, int32_t* out) {
  if (!(v > -COORD_REACH && v < COORD_REACH)) return false;
  int32_t i = (int32_t)v;
  *out = i - (v < (double)i);
  return true;
}

// floor(v) + o as an integer, for a whole o, or false when the sum is not a number or lies
// beyond COORD_REACH: only where the point lands counts, however far out v and o are. Both
// terms are whole doubles, so a sum within reach comes out exact (and one beyond it cannot
// round into it): the integer sum, without an integer type that could overflow.
static inline bool FloorPlusToCoord(double v, double o, int32_t* out) {
  double f = v;  // beyond 2^52 every double is whole; a NaN stays one
  if (v > -4611686018427387904.0 && v < 4611686018427387904.0) {  // 2^62: fits int64
    int64_t i = (int64_t)v;
    f = (double)(i - (v < (double)i));
  }
  double s = f + o;
  if (!(s > -COORD_REACH && s < COORD_REACH)) return false;
  *out = (int32_t)s;
  return true;
}

// v converted to int32 with the fraction dropped toward zero; NaN gives 0 and values beyond
// the int32 range give its ends, where a plain conversion would be undefined.
static inline int32_t TruncToInt32(double v) {
  if (!(v == v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return (int32_t)v;
}

// The cell that the resolve makes of four clear samples.
AnsiCell ResolveClearCell(const Material* mat);
