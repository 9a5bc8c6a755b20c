// Font tool: draws a code page 437 bitmap font of this project's own design (hand-drawn bit
// rows for letters and symbols, procedural shades, blocks and box lines) in cells of 6 x 12
// and 12 x 24 pixels, writes each as a 16 x 16 glyph atlas "fonts/cp437_<w>x<h>.png" (8-bit
// grey, glyph g at column g % 16, row g / 16), and draws the window icon "icons/app.png".
// Usage: make_fonts <data dir>. The output depends on nothing but this code.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "letters.h"
#include "png_write.h"

namespace {

// One glyph cell of cw x ch pixels, row 0 at the top.
struct Cell {
  int cw, ch;
  std::vector<uint8_t> ink;
  Cell(int w, int h) : cw(w), ch(h), ink(static_cast<size_t>(w * h), 0) {}
  // Ink (v = 1) or paper (v = 0) at one pixel; pixels outside the cell are passed over.
  void Set(int x, int y, uint8_t v = 1) {
    if (x >= 0 && x < cw && y >= 0 && y < ch) ink[static_cast<size_t>(y * cw + x)] = v;
  }
  void Fill(int x0, int y0, int x1, int y1, uint8_t v = 1) {  // [x0, x1) x [y0, y1)
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) Set(x, y, v);
  }
  void Invert() {
    for (uint8_t& v : ink) v ^= 1;
  }
};

// Design grid: 5 columns of ink and one of spacing, rows -2 to 9, each s x s pixels.
void DrawRows(Cell& c, int top, const char* rows) {
  int s = c.cw / 6;
  int row = top;
  for (const char* p = rows; *p; row++) {
    for (int col = 0; *p && *p != ' '; p++, col++)
      if (*p == '#') c.Fill(col * s, (row + 2) * s, (col + 1) * s, (row + 3) * s);
    while (*p == ' ') p++;
  }
}

const Letter* FindLetter(int code) {
  if (code == DOTLESS_I) return &dotless_i;
  for (int i = 0; i < letter_count; i++)
    if (letters[i].code == code) return &letters[i];
  return nullptr;
}

void DrawComposed(Cell& c, const Composed& k) {
  const Letter* base = FindLetter(k.base);
  if (base) DrawRows(c, base->top, base->rows);
  if (k.accent == CEDILLA) {
    DrawRows(c, 7, "..#.. .##..");
    return;
  }
  bool capital = k.base >= 'A' && k.base <= 'Z';
  for (int i = 0; i < accent_count; i++)
    if (accents[i].id == k.accent)
      DrawRows(c, capital ? -2 : 0, capital ? accents[i].capital : accents[i].small);
}

// Box-drawing arms of code page 437 179..218: up, down, left, right; 1 single, 2 double.
struct Arms {
  int code, u, d, l, r;
};
const Arms box[] = {
    {179, 1, 1, 0, 0}, {180, 1, 1, 1, 0}, {181, 1, 1, 2, 0}, {182, 2, 2, 1, 0}, {183, 0, 2, 1, 0},
    {184, 0, 1, 2, 0}, {185, 2, 2, 2, 0}, {186, 2, 2, 0, 0}, {187, 0, 2, 2, 0}, {188, 2, 0, 2, 0},
    {189, 2, 0, 1, 0}, {190, 1, 0, 2, 0}, {191, 0, 1, 1, 0}, {192, 1, 0, 0, 1}, {193, 1, 0, 1, 1},
    {194, 0, 1, 1, 1}, {195, 1, 1, 0, 1}, {196, 0, 0, 1, 1}, {197, 1, 1, 1, 1}, {198, 1, 1, 0, 2},
    {199, 2, 2, 0, 1}, {200, 2, 0, 0, 2}, {201, 0, 2, 0, 2}, {202, 2, 0, 2, 2}, {203, 0, 2, 2, 2},
    {204, 2, 2, 0, 2}, {205, 0, 0, 2, 2}, {206, 2, 2, 2, 2}, {207, 1, 0, 2, 2}, {208, 2, 0, 1, 1},
    {209, 0, 1, 2, 2}, {210, 0, 2, 1, 1}, {211, 2, 0, 0, 1}, {212, 1, 0, 0, 2}, {213, 0, 1, 0, 2},
    {214, 0, 2, 0, 1}, {215, 2, 2, 1, 1}, {216, 1, 1, 2, 2}, {217, 1, 0, 1, 0}, {218, 0, 1, 0, 1},
};

// Lines of thickness t through the centre; a double line is two lines t apart. A double arm
// is drawn as a band three lines wide with its middle line cut out again, so that double
// corners and crossings close the way the lines run; a single arm meets a double line that
// crosses it without entering the gap between its two lines.
void DrawBox(Cell& c, const Arms& a) {
  int t = c.cw / 6 > 0 ? c.cw / 6 : 1;
  int x0 = (c.cw - t) / 2, y0 = (c.ch - t) / 2;
  bool vdouble = a.u == 2 || a.d == 2, hdouble = a.l == 2 || a.r == 2;
  bool vert = a.u || a.d, horiz = a.l || a.r;
  // How far a double arm reaches past the centre: into the corner square when the lines that
  // cross it are double too, up to a single line that crosses it, through when none does.
  int hreach_lo = vert && !vdouble ? x0 : x0 - t,
      hreach_hi = vert && !vdouble ? x0 + t : x0 + 2 * t;
  int vreach_lo = horiz && !hdouble ? y0 : y0 - t,
      vreach_hi = horiz && !hdouble ? y0 + t : y0 + 2 * t;
  if (a.u == 2) c.Fill(x0 - t, 0, x0 + 2 * t, vreach_hi);
  if (a.d == 2) c.Fill(x0 - t, vreach_lo, x0 + 2 * t, c.ch);
  if (a.l == 2) c.Fill(0, y0 - t, hreach_hi, y0 + 2 * t);
  if (a.r == 2) c.Fill(hreach_lo, y0 - t, c.cw, y0 + 2 * t);
  // The middle lines of the double arms, cut out again.
  if (a.u == 2) c.Fill(x0, 0, x0 + t, horiz && !hdouble ? y0 : y0 + t, 0);
  if (a.d == 2) c.Fill(x0, horiz && !hdouble ? y0 + t : y0, x0 + t, c.ch, 0);
  if (a.l == 2) c.Fill(0, y0, vert && !vdouble ? x0 : x0 + t, y0 + t, 0);
  if (a.r == 2) c.Fill(vert && !vdouble ? x0 + t : x0, y0, c.cw, y0 + t, 0);
  // Single arms: through the centre, or up to the near line of a double line across them.
  if (a.u == 1) c.Fill(x0, 0, x0 + t, hdouble ? y0 - t : y0 + t);
  if (a.d == 1) c.Fill(x0, hdouble ? y0 + 2 * t : y0, x0 + t, c.ch);
  if (a.l == 1) c.Fill(0, y0, vdouble ? x0 - t : x0 + t, y0 + t);
  if (a.r == 1) c.Fill(vdouble ? x0 + 2 * t : x0, y0, c.cw, y0 + t);
}

void DrawGlyph(Cell& c, int g) {
  int w = c.cw, h = c.ch;
  switch (g) {
    case 0:
    case ' ':
    case 255:
      return;
    case 8:  // inverse bullet
      DrawRows(c, FindLetter(7)->top, FindLetter(7)->rows);
      c.Invert();
      return;
    case 10:  // inverse circle
      DrawRows(c, FindLetter(9)->top, FindLetter(9)->rows);
      c.Invert();
      return;
    case '_':  // at the very bottom: depth edges draw it as the lower edge of a cell
      c.Fill(0, h - (h / 12 > 0 ? h / 12 : 1), w, h);
      return;
    case 176:  // light shade, one pixel in four
    case 177:  // medium shade, checkerboard
    case 178:  // dark shade, three pixels in four
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          bool light = y % 2 == 0 && x % 2 == (y / 2) % 2;
          bool on = g == 176 ? light : g == 177 ? (x + y) % 2 == 0 : !light;
          if (on) c.Set(x, y);
        }
      return;
    case 219:
      c.Fill(0, 0, w, h);
      return;
    case 220:
      c.Fill(0, h / 2, w, h);
      return;
    case 221:
      c.Fill(0, 0, w / 2, h);
      return;
    case 222:
      c.Fill(w / 2, 0, w, h);
      return;
    case 223:
      c.Fill(0, 0, w, h / 2);
      return;
    case 254:  // black square, centred
      c.Fill(w / 6, h / 2 - w / 3, w - w / 6 - (w >= 12 ? 2 : 1), h / 2 + w / 3);
      return;
  }
  for (const Arms& a : box)
    if (a.code == g) {
      DrawBox(c, a);
      return;
    }
  for (int i = 0; i < composed_count; i++)
    if (composed[i].code == g) {
      DrawComposed(c, composed[i]);
      return;
    }
  if (const Letter* l = FindLetter(g)) DrawRows(c, l->top, l->rows);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "make_fonts: cannot write %s\n", path.c_str());
    return false;
  }
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) fprintf(stderr, "make_fonts: cannot write %s\n", path.c_str());
  return ok;
}

bool WriteAtlas(const std::string& dir, int cw, int ch) {
  int W = 16 * cw, H = 16 * ch;
  std::vector<uint8_t> grey(static_cast<size_t>(W * H), 0);
  for (int g = 0; g < 256; g++) {
    Cell c(cw, ch);
    DrawGlyph(c, g);
    for (int y = 0; y < ch; y++)
      for (int x = 0; x < cw; x++)
        if (c.ink[static_cast<size_t>(y * cw + x)])
          grey[static_cast<size_t>(((g / 16) * ch + y) * W + (g % 16) * cw + x)] = 255;
  }
  std::vector<uint8_t> png;
  WritePNG(png, W, H, 0, grey.data());
  char name[64];
  snprintf(name, sizeof name, "/cp437_%dx%d.png", cw, ch);
  return WriteFile(dir + name, png);
}

// A 32 x 32 picture of the game: sky, sun, a green hill and its reflection in blue water.
bool WriteIcon(const std::string& path) {
  const int N = 32;
  std::vector<uint8_t> rgba(N * N * 4);
  for (int y = 0; y < N; y++)
    for (int x = 0; x < N; x++) {
      uint8_t* p = &rgba[static_cast<size_t>((y * N + x) * 4)];
      int r, g, b;
      double hill = 17 - 7 * exp(-((x - 12) * (x - 12)) / 60.0);
      double sun = (x - 24) * (x - 24) + (y - 7) * (y - 7);
      if (y < 20) {
        r = 40 + y * 4, g = 90 + y * 5, b = 200;  // sky
        if (sun < 18) r = 255, g = 210, b = 60;
        if (y >= hill) r = 40, g = 150 - (y - 8) * 4, b = 50;  // hill
      } else {
        r = 20, g = 70, b = 160;  // water, with the hill mirrored and rippled
        double mirror = 40 - hill;
        if (y <= mirror && (y + x / 3) % 3) r = 30, g = 100, b = 80;
        if ((y * 7 + x * 3) % 11 == 0) r = 90, g = 150, b = 220;
      }
      bool edge = x == 0 || y == 0 || x == N - 1 || y == N - 1;
      bool corner = (x == 0 || x == N - 1) && (y == 0 || y == N - 1);
      p[0] = static_cast<uint8_t>(edge ? 16 : r);
      p[1] = static_cast<uint8_t>(edge ? 24 : g);
      p[2] = static_cast<uint8_t>(edge ? 40 : b);
      p[3] = corner ? 0 : 255;
    }
  std::vector<uint8_t> png;
  WritePNG(png, N, N, 6, rgba.data());
  return WriteFile(path, png);
}

bool MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  fprintf(stderr, "make_fonts: cannot create %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_fonts <data dir>\n");
    return 2;
  }
  std::string dir = argv[1];
  if (!MakeDir(dir) || !MakeDir(dir + "/fonts") || !MakeDir(dir + "/icons")) return 1;
  if (!WriteAtlas(dir + "/fonts", 6, 12) || !WriteAtlas(dir + "/fonts", 12, 24)) return 1;
  if (!WriteIcon(dir + "/icons/app.png")) return 1;
  return 0;
}
