// Cell resolve: every two by two samples become one AnsiCell. Cells of one material take
// glyph and colours from its shade table, with line marks and depth edges as glyphs; cells
// holding direct colours, or reflection beside near ground, are matched through auto_mat,
// with a half block where two halves of the cell clearly differ.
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
    int v = p->visual;
    int c5[3] = {v & 31, (v >> 5) & 31, (v >> 10) & 31};
    for (int ch = 0; ch < 3; ch++) {
      int c8 = (c5[ch] * 527 + 23) >> 6;
      c[ch] = refl ? c8 * p->diffuse / 400 : c8 * p->diffuse / 255;
    }
  } else {
    const uint8_t* bg = mat[p->visual & 0xFF].shade[L].bg;
    for (int ch = 0; ch < 3; ch++) c[ch] = refl ? bg[ch] * 255 / 400 : bg[ch];
  }
}

// A cell holding direct colours, or reflection beside near ground: matched through auto_mat,
// as a half block when its halves differ clearly.
static AnsiCell ResolveMixed(const Sample* const* s, const Material* mat, int L) {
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
    e_tb += Abs(Bt[ch] - 4 * c[0][ch]) + Abs(Bt[ch] - 4 * c[1][ch]) + Abs(Tp[ch] - 4 * c[2][ch]) +
            Abs(Tp[ch] - 4 * c[3][ch]);
    e_lr += Abs(Lf[ch] - 4 * c[0][ch]) + Abs(Lf[ch] - 4 * c[2][ch]) + Abs(Rt[ch] - 4 * c[1][ch]) +
            Abs(Rt[ch] - 4 * c[3][ch]);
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

// The last lookups of one resolve: neighbouring cells mostly repeat them (open water, wide
// ground of one material), and they are pure functions of their keys.
struct ResolveMemo {
  bool rgb_valid;
  uint32_t rgb_key;  // visual, diffuse and flags of four equal direct-colour samples
  AnsiCell rgb_cell;
  bool mat_valid;
  uint64_t mat_key;   // the four materials, the light level and which samples are reflected
  AnsiCell mat_cell;  // the cell without line marks and depth edges
  uint8_t edge_fg;    // foreground of a depth edge: one cube step below the background
};

// Flag bit `bit` of each of the four samples (flag bytes packed in f, sample k in byte k) as
// bits 0-3.
static inline int FlagBits(uint32_t f, int bit) {
  uint32_t m = (f >> bit) & 0x01010101u;
  return (int)((m | m >> 7 | m >> 14 | m >> 21) & 0xF);
}

// The low word of a sample: visual, diffuse and flags as one value (the layout of Sample).
static inline uint32_t LowWord(const Sample* p) {
  return (uint32_t)p->visual | (uint32_t)p->diffuse << 16 | (uint32_t)p->flags << 24;
}

// Resolves the cell whose bottom-left sample is s0 in a grid of w2 sample columns; the row
// below s0 must exist (it feeds the depth-edge test).
// Always inlined: the call would cost as much as a cell whose memo hits.
static inline __attribute__((always_inline)) AnsiCell ResolveCell(const Sample* s0, int w2,
                                                                  const Material* mat,
                                                                  ResolveMemo* memo) {
  const Sample* s[4] = {s0, s0 + 1, s0 + w2, s0 + w2 + 1};
  uint32_t w0 = LowWord(s[0]), w1 = LowWord(s[1]), w2w = LowWord(s[2]), w3 = LowWord(s[3]);
  int L = (s[0]->diffuse + s[1]->diffuse + s[2]->diffuse + s[3]->diffuse + 34) / 68;
  // The four flag bytes packed, sample k in byte k.
  uint32_t f = w0 >> 24 | (w1 >> 24) << 8 | (w2w >> 24) << 16 | (w3 >> 24) << 24;

  if (f & 0x08080808u) {  // some sample holds a direct colour
    // Four equal direct colours (empty space, mostly) need no split; equal low words mean
    // equal visual, diffuse and flags.
    if (w0 == w1 && w0 == w2w && w0 == w3) {
      if (memo->rgb_valid && memo->rgb_key == w0) return memo->rgb_cell;
      int c[3];
      SampleColour(s[0], mat, L, c);
      int T[3] = {4 * c[0], 4 * c[1], 4 * c[2]};
      const uint8_t* e = auto_mat[ColourIndex(T)];
      AnsiCell out = {e[1], e[0], e[2], 255};
      memo->rgb_valid = true;
      memo->rgb_key = w0;
      memo->rgb_cell = out;
      return out;
    }
    return ResolveMixed(s, mat, L);
  }
  // Kind 3 has both kind bits set, kind 1 only the low one: bit 0 of byte k tells sample k.
  uint32_t refl = f & f >> 1 & 0x01010101u, near = f & ~(f >> 1) & 0x01010101u;
  if (refl && near) return ResolveMixed(s, mat, L);

  // One material look: shade colours summed over the four samples. The key is any one-to-one
  // packing of what the sums depend on.
  uint64_t key = (uint64_t)(w0 & 0xFF) | (uint64_t)(w1 & 0xFF) << 8 | (uint64_t)(w2w & 0xFF) << 16 |
                 (uint64_t)(w3 & 0xFF) << 24 | (uint64_t)L << 32 | (uint64_t)refl << 36;
  if (!memo->mat_valid || memo->mat_key != key) {
    int bg[3] = {0, 0, 0}, fg[3] = {0, 0, 0};
    for (int k = 0; k < 4; k++) {
      const MatCell& m = mat[s[k]->visual & 0xFF].shade[L];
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
    memo->mat_valid = true;
    memo->mat_key = key;
    memo->mat_cell.spare = 255;
    memo->mat_cell.glyph = mat[s0->visual & 0xFF].shade[L].glyph;
    memo->mat_cell.bg = (uint8_t)(16 + 36 * R + 6 * G + B);
    memo->mat_cell.fg =
        (uint8_t)(16 + 36 * CubeLevel(fg[0]) + 6 * CubeLevel(fg[1]) + CubeLevel(fg[2]));
    // One cube step darker than the background.
    R = R > 0 ? R - 1 : 0;
    G = G > 0 ? G - 1 : 0;
    B = B > 0 ? B - 1 : 0;
    memo->edge_fg = (uint8_t)(16 + 36 * R + 6 * G + B);
  }

  AnsiCell out = memo->mat_cell;
  if (f & 0x04040404u) out.glyph = (uint8_t)linecase_glyph[FlagBits(f, 2)];  // SAMPLE_LINE

  const Sample* q0 = s0 - w2;
  const Sample* q1 = q0 + 1;
  float a = (s[0]->depth + s[1]->depth) - (s[2]->depth + s[3]->depth);
  float b = (q0->depth + q1->depth) - (s[0]->depth + s[1]->depth);
  if (a > b) {
    if (a > 16) out.glyph = 196, out.fg = memo->edge_fg;  // horizontal line
  } else {
    if (b > 16) out.glyph = 95, out.fg = memo->edge_fg;  // "_"
  }
  return out;
}

void Renderer::Resolve(AnsiCell* out, int width, int height, const Material* mat) {
  ResolveMemo memo = {};
  for (int cy = 0; cy < height; cy++) {
    const Sample* row = buf + (size_t)(2 * cy + 2) * w2 + 2;
    AnsiCell* line = out + (size_t)cy * width;
    for (int cx = 0; cx < width; cx++) line[cx] = ResolveCell(row + 2 * cx, w2, mat, &memo);
  }
}

AnsiCell ResolveClearCell(const Material* mat) {
  Sample s[6];
  for (int k = 0; k < 6; k++) s[k] = CLEAR_SAMPLE;
  ResolveMemo memo = {};
  return ResolveCell(s + 2, 2, mat, &memo);
}
