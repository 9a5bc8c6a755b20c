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
  uint64_t mat_key;  // the four materials, the light level and which samples are reflected
  uint8_t glyph;     // the shade glyph of the bottom-left sample's material
  int bg[3], fg[3];  // cube levels of the summed background and foreground
};

// Resolves the cell whose bottom-left sample is s0 in a grid of w2 sample columns; the row
// below s0 must exist (it feeds the depth-edge test).
static AnsiCell ResolveCell(const Sample* s0, int w2, const Material* mat, ResolveMemo* memo) {
  const Sample* s[4] = {s0, s0 + 1, s0 + w2, s0 + w2 + 1};
  int L = (s[0]->diffuse + s[1]->diffuse + s[2]->diffuse + s[3]->diffuse + 34) / 68;

  int f0 = s[0]->flags, f1 = s[1]->flags, f2 = s[2]->flags, f3 = s[3]->flags;
  int any = f0 | f1 | f2 | f3;
  if (any & SAMPLE_RGB) {
    // Four equal direct colours (empty space, mostly) need no split.
    if (s[0]->visual == s[1]->visual && s[0]->visual == s[2]->visual &&
        s[0]->visual == s[3]->visual && s[0]->diffuse == s[1]->diffuse &&
        s[0]->diffuse == s[2]->diffuse && s[0]->diffuse == s[3]->diffuse && f0 == f1 && f0 == f2 &&
        f0 == f3) {
      uint32_t key = s[0]->visual | (uint32_t)s[0]->diffuse << 16 | (uint32_t)f0 << 24;
      if (memo->rgb_valid && memo->rgb_key == key) return memo->rgb_cell;
      int c[3];
      SampleColour(s[0], mat, L, c);
      int T[3] = {4 * c[0], 4 * c[1], 4 * c[2]};
      const uint8_t* e = auto_mat[ColourIndex(T)];
      AnsiCell out = {e[1], e[0], e[2], 255};
      memo->rgb_valid = true;
      memo->rgb_key = key;
      memo->rgb_cell = out;
      return out;
    }
    return ResolveMixed(s, mat, L);
  }
  bool any_refl = false, any_near = false;
  for (int k = 0; k < 4; k++) {
    int kind = s[k]->flags & SAMPLE_KIND;
    any_refl |= kind == SAMPLE_REFL;
    any_near |= kind == SAMPLE_EVEN;
  }
  if (any_refl && any_near) return ResolveMixed(s, mat, L);

  // One material look: shade colours summed over the four samples.
  uint64_t key = (uint64_t)(s[0]->visual & 0xFF) | (uint64_t)(s[1]->visual & 0xFF) << 8 |
                 (uint64_t)(s[2]->visual & 0xFF) << 16 | (uint64_t)(s[3]->visual & 0xFF) << 24 |
                 (uint64_t)L << 32;
  for (int k = 0; k < 4; k++)
    if ((s[k]->flags & SAMPLE_KIND) == SAMPLE_REFL) key |= (uint64_t)1 << (36 + k);
  if (!memo->mat_valid || memo->mat_key != key) {
    int bg[3] = {0, 0, 0}, fg[3] = {0, 0, 0};
    for (int k = 0; k < 4; k++) {
      const MatCell& m = mat[s[k]->visual & 0xFF].shade[L];
      if ((s[k]->flags & SAMPLE_KIND) == SAMPLE_REFL) {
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
    memo->mat_valid = true;
    memo->mat_key = key;
    memo->glyph = mat[s0->visual & 0xFF].shade[L].glyph;
    for (int ch = 0; ch < 3; ch++) {
      memo->bg[ch] = CubeLevel(bg[ch]);
      memo->fg[ch] = CubeLevel(fg[ch]);
    }
  }

  AnsiCell out;
  out.spare = 255;
  out.glyph = memo->glyph;
  int R = memo->bg[0], G = memo->bg[1], B = memo->bg[2];
  out.bg = (uint8_t)(16 + 36 * R + 6 * G + B);
  out.fg = (uint8_t)(16 + 36 * memo->fg[0] + 6 * memo->fg[1] + memo->fg[2]);

  int k = (f0 & SAMPLE_LINE ? 1 : 0) | (f1 & SAMPLE_LINE ? 2 : 0) | (f2 & SAMPLE_LINE ? 4 : 0) |
          (f3 & SAMPLE_LINE ? 8 : 0);
  if (k) out.glyph = (uint8_t)linecase_glyph[k];

  const Sample* q0 = s0 - w2;
  const Sample* q1 = q0 + 1;
  float a = (s[0]->depth + s[1]->depth) - (s[2]->depth + s[3]->depth);
  float b = (q0->depth + q1->depth) - (s[0]->depth + s[1]->depth);
  bool edge = false;
  if (a > b) {
    if (a > 16) out.glyph = 196, edge = true;  // horizontal line
  } else {
    if (b > 16) out.glyph = 95, edge = true;  // "_"
  }
  if (edge) {
    // One cube step darker than the background.
    R = R > 0 ? R - 1 : 0;
    G = G > 0 ? G - 1 : 0;
    B = B > 0 ? B - 1 : 0;
    out.fg = (uint8_t)(16 + 36 * R + 6 * G + B);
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
