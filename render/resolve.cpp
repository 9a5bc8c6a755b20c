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

static inline int Abs(int v) { return v < 0 ? -v : v; }

static inline int CubeLevel(int sum) { return (sum + 102) / 204; }

// Resolves the cell whose bottom-left sample is s0 in a grid of w2 sample columns; the row
// below s0 must exist (it feeds the depth-edge test).
static AnsiCell ResolveCell(const Sample* s0, int w2, const Material* mat) {
  const Sample* s[4] = {s0, s0 + 1, s0 + w2, s0 + w2 + 1};
  const Sample* q0 = s0 - w2;
  const Sample* q1 = q0 + 1;

  int L = (s[0]->diffuse + s[1]->diffuse + s[2]->diffuse + s[3]->diffuse + 34) / 68;

  bool any_rgb = false, any_refl = false, any_near = false;
  for (int k = 0; k < 4; k++) {
    int f = s[k]->flags;
    any_rgb |= (f & SAMPLE_RGB) != 0;
    any_refl |= (f & SAMPLE_KIND) == SAMPLE_REFL;
    any_near |= (f & SAMPLE_KIND) == SAMPLE_EVEN;
  }
  bool mixed = any_rgb || (any_refl && any_near);

  int c[4][3];
  int fg[3] = {0, 0, 0};
  for (int k = 0; k < 4; k++) {
    const Sample* p = s[k];
    bool refl = (p->flags & SAMPLE_KIND) == SAMPLE_REFL;
    if (p->flags & SAMPLE_RGB) {
      int v = p->visual;
      int c5[3] = {v & 31, (v >> 5) & 31, (v >> 10) & 31};
      for (int ch = 0; ch < 3; ch++) {
        int c8 = (c5[ch] * 527 + 23) >> 6;
        c[k][ch] = refl ? c8 * p->diffuse / 400 : c8 * p->diffuse / 255;
      }
    } else {
      const MatCell& m = mat[p->visual & 0xFF].shade[L];
      for (int ch = 0; ch < 3; ch++) {
        c[k][ch] = refl ? m.bg[ch] * 255 / 400 : m.bg[ch];
        fg[ch] += refl ? m.fg[ch] * 255 / 400 : m.fg[ch];
      }
    }
  }

  int T[3], Bt[3], Tp[3], Lf[3], Rt[3];
  int e_tb = 0, e_lr = 0;
  for (int ch = 0; ch < 3; ch++) {
    T[ch] = c[0][ch] + c[1][ch] + c[2][ch] + c[3][ch];
    Bt[ch] = 2 * (c[0][ch] + c[1][ch]);
    Tp[ch] = 2 * (c[2][ch] + c[3][ch]);
    Lf[ch] = 2 * (c[0][ch] + c[2][ch]);
    Rt[ch] = 2 * (c[1][ch] + c[3][ch]);
    e_tb += Abs(Bt[ch] - 4 * c[0][ch]) + Abs(Bt[ch] - 4 * c[1][ch]) +
            Abs(Tp[ch] - 4 * c[2][ch]) + Abs(Tp[ch] - 4 * c[3][ch]);
    e_lr += Abs(Lf[ch] - 4 * c[0][ch]) + Abs(Lf[ch] - 4 * c[2][ch]) +
            Abs(Rt[ch] - 4 * c[1][ch]) + Abs(Rt[ch] - 4 * c[3][ch]);
  }

  AnsiCell out;
  out.spare = 255;
  if (mixed) {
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

  out.glyph = mat[s0->visual & 0xFF].shade[L].glyph;
  int R = CubeLevel(T[0]), G = CubeLevel(T[1]), B = CubeLevel(T[2]);
  out.bg = (uint8_t)(16 + 36 * R + 6 * G + B);
  out.fg = (uint8_t)(16 + 36 * CubeLevel(fg[0]) + 6 * CubeLevel(fg[1]) + CubeLevel(fg[2]));

  int k = 0;
  for (int n = 0; n < 4; n++) k |= (s[n]->flags & SAMPLE_LINE) ? 1 << n : 0;
  if (k) out.glyph = (uint8_t)linecase_glyph[k];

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
  for (int cy = 0; cy < height; cy++) {
    const Sample* row = buf + (size_t)(2 * cy + 2) * w2 + 2;
    AnsiCell* line = out + (size_t)cy * width;
    for (int cx = 0; cx < width; cx++) line[cx] = ResolveCell(row + 2 * cx, w2, mat);
  }
}

AnsiCell ResolveClearCell(const Material* mat) {
  Sample s[6];
  for (int k = 0; k < 6; k++) s[k] = CLEAR_SAMPLE;
  return ResolveCell(s + 2, 2, mat);
}
