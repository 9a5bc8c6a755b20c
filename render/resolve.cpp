// Cell resolve: every two by two samples become one AnsiCell. Cells of one material take
// glyph and colours from its shade table, with line marks and depth edges as glyphs; cells
// holding direct colours, or reflection beside near ground, are matched through auto_mat,
// with a half block where two halves of the cell clearly differ.
#include <emmintrin.h>

#include "render/render_local.h"

// Glyph by the line-mark bits of a cell: bit 0 bottom-left, 1 bottom-right, 2 top-left,
// 3 top-right. Comma for marks below, grave accent above, semicolon for both rows.
static const int32_t linecase_glyph[16] = {0,  44, 44, 44, 96, 59, 59, 59,
                                           96, 59, 59, 59, 96, 59, 59, 59};

// Index into auto_mat of a colour sum of four samples (at most 1020 per channel).
static inline int ColourIndex(const int* c) {
  return c[0] / 33 + 32 * (c[1] / 33) + 1024 * (c[2] / 33);
}

static inline int Abs(int v) {
  return v < 0 ? -v : v;
}

static inline int CubeLevel(int sum) {
  return (sum + 102) / 204;
}

// Colour of one sample at the cell's light level L, three channels of 0-255.
static inline void SampleColour(const Sample* p, const Material* mat, int L, int* c) {
  bool refl = (p->flags & SAMPLE_KIND) == SAMPLE_REFL;
  if (p->flags & SAMPLE_RGB) {
    int c5[3];
    UnpackRgb555(p->visual, c5);
    for (int ch = 0; ch < 3; ch++) {
      int c8 = Channel8(c5[ch]);
      c[ch] = refl ? c8 * p->diffuse / 400 : c8 * p->diffuse / 255;
    }
  } else {
    const uint8_t* bg = mat[p->visual & 0xFF].shade[L].bg;
    for (int ch = 0; ch < 3; ch++) c[ch] = refl ? bg[ch] * 255 / 400 : bg[ch];
  }
}

// A cell holding direct colours, or reflection beside near ground: matched through auto_mat,
// as a half block when its halves differ clearly.
static AnsiCell ResolveMixed(const Sample* s0, int w2, const Material* mat, int L) {
  const Sample* s[4] = {s0, s0 + 1, s0 + w2, s0 + w2 + 1};
  int c[4][3];
  for (int k = 0; k < 4; k++) SampleColour(s[k], mat, L, c[k]);

  int T[3], Bt[3], Tp[3], Lf[3], Rt[3];
  int e_tb = 0, e_lr = 0;
  for (int ch = 0; ch < 3; ch++) {
    T[ch] = c[0][ch] + c[1][ch] + c[2][ch] + c[3][ch];
    Bt[ch] = 2 * (c[0][ch] + c[1][ch]);
    Tp[ch] = 2 * (c[2][ch] + c[3][ch]);
    Lf[ch] = 2 * (c[0][ch] + c[2][ch]);
    Rt[ch] = 2 * (c[1][ch] + c[3][ch]);
    // |H - 4 c| over the samples of each half: with H = 2 (a + b) for the half of a and b,
    // both terms are 2 |a - b|.
    e_tb += 4 * (Abs(c[0][ch] - c[1][ch]) + Abs(c[2][ch] - c[3][ch]));
    e_lr += 4 * (Abs(c[0][ch] - c[2][ch]) + Abs(c[1][ch] - c[3][ch]));
  }

  AnsiCell out;
  out.spare = 255;
  if (e_tb * 1000 < e_lr * 999) {
    out.glyph = 223;  // upper half block
    out.bg = auto_mat[ColourIndex(Bt)][0];
    out.fg = auto_mat[ColourIndex(Tp)][0];
    if (out.fg != out.bg) return out;
  } else if (e_lr * 1000 < e_tb * 999) {
    out.glyph = 222;  // right half block
    out.bg = auto_mat[ColourIndex(Lf)][0];
    out.fg = auto_mat[ColourIndex(Rt)][0];
    if (out.fg != out.bg) return out;
  }
  const uint8_t* e = auto_mat[ColourIndex(T)];
  out.bg = e[0];
  out.fg = e[1];
  out.glyph = e[2];
  return out;
}

// A cell as one word: fg in bits 0-7, bg in 8-15, glyph in 16-23, spare in 24-31. Words keep
// the memo and the glyph and colour overrides below in plain integer registers.
static inline uint32_t CellWord(AnsiCell c) {
  return (uint32_t)c.fg | (uint32_t)c.bg << 8 | (uint32_t)c.glyph << 16 | (uint32_t)c.spare << 24;
}
static inline AnsiCell WordCell(uint32_t w) {
  AnsiCell c = {(uint8_t)w, (uint8_t)(w >> 8), (uint8_t)(w >> 16), (uint8_t)(w >> 24)};
  return c;
}
static inline uint32_t WithGlyph(uint32_t w, int glyph) {
  return (w & ~0xFF0000u) | (uint32_t)glyph << 16;
}

// The last lookups of one resolve: neighbouring cells mostly repeat them (open water, wide
// ground of one material), and they are pure functions of their keys.
struct ResolveMemo {
  bool rgb_valid;
  uint32_t rgb_key;   // visual, diffuse and flags of four equal direct-colour samples
  uint32_t rgb_cell;  // as a cell word
  bool mat_valid;
  uint64_t mat_key;    // the four materials, the light level and which samples are reflected
  uint32_t mat_cell;   // the cell without line marks and depth edges, as a cell word
  uint32_t low_edge;   // mat_cell with the "_" of a depth edge below: foreground one cube
                       // step below the background
  uint32_t high_edge;  // the same with the horizontal line of a depth edge above
};

// Flag bit `bit` of each of the four samples (flag bytes packed in f, sample k in byte k) as
// bits 0-3.
static inline int FlagBits(uint32_t f, int bit) {
  uint32_t m = (f >> bit) & 0x01010101u;
  return (int)((m | m >> 7 | m >> 14 | m >> 21) & 0xF);
}

// The low words of the cell's samples s0, s1 (at p) and s2, s3 (at p + w2) in lanes 0 to 3:
// visual, diffuse and flags of each as one value (the layout of Sample).
static inline __m128i LowWords(const Sample* p, int w2) {
  __m128 bottom = _mm_loadu_ps((const float*)p);      // s0, s1
  __m128 top = _mm_loadu_ps((const float*)(p + w2));  // s2, s3
  return _mm_castps_si128(_mm_shuffle_ps(bottom, top, _MM_SHUFFLE(2, 0, 2, 0)));
}

// Byte `byte` of each lane of w packed into one word, lane k in byte k.
static inline uint32_t PackByte(__m128i w, int byte) {
  __m128i b = _mm_and_si128(_mm_srl_epi32(w, _mm_cvtsi32_si128(8 * byte)), _mm_set1_epi32(0xFF));
  __m128i h = _mm_packs_epi32(b, b);  // 16-bit lanes; values 0-255 pass both packs unchanged
  return (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(h, h));
}

// Sum of byte 2 (the diffuse) of the four lanes of w.
static inline int SumDiffuse(__m128i w) {
  __m128i d = _mm_sad_epu8(_mm_and_si128(w, _mm_set1_epi32(0xFF0000)), _mm_setzero_si128());
  return _mm_cvtsi128_si32(_mm_add_epi32(d, _mm_unpackhi_epi64(d, d)));
}

// Resolves the cell whose bottom-left sample is s0 in a grid of w2 sample columns, as a cell
// word; the row below s0 must exist (it feeds the depth-edge test).
// Always inlined: the call would cost as much as a cell whose memo hits.
static inline __attribute__((always_inline)) uint32_t ResolveCell(const Sample* s0, int w2,
                                                                  const Material* mat,
                                                                  ResolveMemo* memo) {
  const Sample* s2 = s0 + w2;
  __m128i words = LowWords(s0, w2);
  uint32_t w0 = (uint32_t)_mm_cvtsi128_si32(words);
  int L = (SumDiffuse(words) + 34) / 68;
  uint32_t f = PackByte(words, 3);  // the four flag bytes, sample k in byte k

  if (f & 0x08080808u) {  // some sample holds a direct colour
    // Four equal direct colours (empty space, mostly) need no split; equal low words mean
    // equal visual, diffuse and flags.
    __m128i same = _mm_cmpeq_epi32(words, _mm_shuffle_epi32(words, _MM_SHUFFLE(0, 0, 0, 0)));
    if (_mm_movemask_epi8(same) == 0xFFFF) {
      if (memo->rgb_valid && memo->rgb_key == w0) return memo->rgb_cell;
      int c[3];
      SampleColour(s0, mat, L, c);
      int T[3] = {4 * c[0], 4 * c[1], 4 * c[2]};
      const uint8_t* e = auto_mat[ColourIndex(T)];
      AnsiCell out = {e[1], e[0], e[2], 255};
      memo->rgb_valid = true;
      memo->rgb_key = w0;
      memo->rgb_cell = CellWord(out);
      return memo->rgb_cell;
    }
    return CellWord(ResolveMixed(s0, w2, mat, L));
  }
  // Kind 3 has both kind bits set, kind 1 only the low one: bit 0 of byte k tells sample k.
  // 64 bits wide, as the memo key takes it: a spilled 32-bit value read back as 64 bits would
  // miss the store forwarding.
  uint64_t refl = f & f >> 1 & 0x01010101u;
  uint32_t near = f & ~(f >> 1) & 0x01010101u;
  if (refl && near) return CellWord(ResolveMixed(s0, w2, mat, L));

  // One material look: shade colours summed over the four samples. The key is any one-to-one
  // packing of what the sums depend on.
  uint32_t mats = PackByte(words, 0);  // the four materials, sample k in byte k
  uint64_t key = (uint64_t)mats | (uint64_t)L << 32 | (uint64_t)refl << 36;
  if (!memo->mat_valid || memo->mat_key != key) {
    int bg[3] = {0, 0, 0}, fg[3] = {0, 0, 0};
    for (int k = 0; k < 4; k++) {
      const MatCell& m = mat[mats >> 8 * k & 0xFF].shade[L];
      if (refl & 1u << 8 * k) {
        for (int ch = 0; ch < 3; ch++) {
          bg[ch] += m.bg[ch] * 255 / 400;
          fg[ch] += m.fg[ch] * 255 / 400;
        }
      } else {
        for (int ch = 0; ch < 3; ch++) {
          bg[ch] += m.bg[ch];
          fg[ch] += m.fg[ch];
        }
      }
    }
    int R = CubeLevel(bg[0]), G = CubeLevel(bg[1]), B = CubeLevel(bg[2]);
    AnsiCell cell;
    cell.spare = 255;
    cell.glyph = mat[w0 & 0xFF].shade[L].glyph;
    cell.bg = (uint8_t)(16 + 36 * R + 6 * G + B);
    cell.fg = (uint8_t)(16 + 36 * CubeLevel(fg[0]) + 6 * CubeLevel(fg[1]) + CubeLevel(fg[2]));
    // Depth edges draw one cube step darker than the background.
    R = R > 0 ? R - 1 : 0;
    G = G > 0 ? G - 1 : 0;
    B = B > 0 ? B - 1 : 0;
    uint32_t edge = (CellWord(cell) & ~0xFFu) | (uint32_t)(16 + 36 * R + 6 * G + B);
    memo->mat_valid = true;
    memo->mat_key = key;
    memo->mat_cell = CellWord(cell);
    memo->low_edge = WithGlyph(edge, 95);    // "_"
    memo->high_edge = WithGlyph(edge, 196);  // horizontal line
  }

  // A depth edge replaces a line-mark glyph, so the edges are tested first.
  const Sample* q0 = s0 - w2;
  float a = (s0[0].depth + s0[1].depth) - (s2[0].depth + s2[1].depth);
  float b = (q0[0].depth + q0[1].depth) - (s0[0].depth + s0[1].depth);
  if (a > b) {
    if (a > 16) return memo->high_edge;
  } else {
    if (b > 16) return memo->low_edge;
  }
  uint32_t out = memo->mat_cell;
  if (f & 0x04040404u) out = WithGlyph(out, linecase_glyph[FlagBits(f, 2)]);  // SAMPLE_LINE
  return out;
}

void Renderer::Resolve(AnsiCell* out, int width, int height, const Material* mat) {
  ResolveMemo memo = {};
  for (int cy = 0; cy < height; cy++) {
    const Sample* row = buf + (size_t)(2 * cy + 2) * w2 + 2;
    AnsiCell* line = out + (size_t)cy * width;
    for (int cx = 0; cx < width; cx++)
      line[cx] = WordCell(ResolveCell(row + 2 * cx, w2, mat, &memo));
  }
}

AnsiCell ResolveClearCell(const Material* mat) {
  Sample s[6];
  for (int k = 0; k < 6; k++) s[k] = CLEAR_SAMPLE;
  ResolveMemo memo = {};
  return WordCell(ResolveCell(s + 2, 2, mat, &memo));
}
