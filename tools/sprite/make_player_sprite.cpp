// Writes the demo player sprite: a layered cell-art sheet of 144 x 64 cells (8 view angles in
// bands of 8 rows; per band the idle picture, 8 walk frames and the same nine reflected, 8
// columns each) with a key, a depth and a picture layer, as one gzip member.
// Usage: make_player_sprite OUTPUT [--preview]; --preview also prints the pictures as text.
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/sprite/gzip_writer.h"
#include "tools/sprite/player_figure.h"

namespace {

const int ANGLES = 8, PICTURES = 18, FW = FIGURE_W, FH = FIGURE_H / 2;
const int W = PICTURES * FW, H = ANGLES * FH, LAYERS = 3;
// Colour of the key layer: a picture colour equal to it is transparent. No figure colour
// comes near it (figure colours sit on the cube levels).
const uint8_t KEY[3] = {1, 2, 3};
const uint8_t LOWER_HALF = 220, UPPER_HALF = 223;

struct SheetCell {
  uint32_t glyph;
  uint8_t fg[3], bg[3];
};

struct Sheet {
  std::vector<SheetCell> layer[LAYERS];  // column-major, x * H + y, y = 0 the top row
  Sheet() {
    for (auto& l : layer) l.assign(size_t(W) * H, SheetCell{0, {0, 0, 0}, {0, 0, 0}});
  }
  SheetCell& At(int l, int x, int y) { return layer[l][size_t(x) * H + size_t(y)]; }
};

void Copy3(uint8_t* to, const uint8_t* from) {
  memcpy(to, from, 3);
}

// Depth code of a cell: its row above the ground, one more where the figure comes towards the
// viewer; a reflection counts from the water line down.
uint32_t DepthGlyph(int d) {
  if (d < 0) d = 0;
  if (d > 35) d = 35;
  return uint32_t(d < 10 ? '0' + d : 'A' + d - 10);
}

// Fills one picture of the sheet from a figure drawing; `flip` mirrors it upside down for the
// water reflection.
void PutPicture(Sheet& s, int angle, int k, FigurePixel pic[FIGURE_H][FIGURE_W], bool flip) {
  for (int j = 0; j < FH; j++)
    for (int i = 0; i < FW; i++) {
      int x = k * FW + i, y = (angle + 1) * FH - 1 - j;  // pose row j, counted from the bottom
      int src_row = flip ? FH - 1 - j : j;
      const FigurePixel* lo = &pic[2 * src_row][i];
      const FigurePixel* hi = &pic[2 * src_row + 1][i];
      if (flip) {
        const FigurePixel* t = lo;
        lo = hi;
        hi = t;
      }
      SheetCell& key = s.At(0, x, y);
      Copy3(key.bg, KEY);
      SheetCell& cell = s.At(2, x, y);
      cell = SheetCell{0, {KEY[0], KEY[1], KEY[2]}, {KEY[0], KEY[1], KEY[2]}};
      if (hi->opaque) {
        cell.glyph = UPPER_HALF;
        Copy3(cell.fg, hi->rgb);
        if (lo->opaque) Copy3(cell.bg, lo->rgb);
      } else if (lo->opaque) {
        cell.glyph = LOWER_HALF;
        Copy3(cell.fg, lo->rgb);
      }
      if (!hi->opaque && !lo->opaque) continue;  // no depth: the cell is never drawn
      float near = hi->opaque && lo->opaque ? (hi->near > lo->near ? hi->near : lo->near)
                   : hi->opaque             ? hi->near
                                            : lo->near;
      int forward = near > 1.6f ? 1 : near < -1.6f ? -1 : 0;
      int d = src_row + forward;
      s.At(1, x, y).glyph = DepthGlyph(flip ? FH - d : d);
    }
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> Serialize(Sheet& s) {
  std::vector<uint8_t> doc;
  Put32(doc, 0xFFFFFFFFu);  // version -1
  Put32(doc, LAYERS);
  for (auto& l : s.layer) {
    Put32(doc, W);
    Put32(doc, H);
    for (const SheetCell& c : l) {
      Put32(doc, c.glyph);
      doc.insert(doc.end(), c.fg, c.fg + 3);
      doc.insert(doc.end(), c.bg, c.bg + 3);
    }
  }
  return doc;
}

// One letter per figure colour for the text preview.
char PreviewChar(const FigurePixel& p) {
  static const struct {
    uint8_t r, g, b;
    char c;
  } names[] = {{255, 204, 153, 'o'}, {204, 153, 102, 'o'}, {102, 51, 0, 'h'},   {51, 0, 0, 'h'},
               {255, 51, 51, 'S'},   {153, 0, 0, 's'},     {51, 102, 204, 'T'}, {0, 51, 153, 't'},
               {51, 51, 51, 'x'},    {0, 0, 0, 'x'},       {204, 153, 0, 'P'},  {153, 102, 0, 'p'}};
  if (!p.opaque) return '.';
  for (const auto& n : names)
    if (p.rgb[0] == n.r && p.rgb[1] == n.g && p.rgb[2] == n.b) return n.c;
  return '?';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s OUTPUT [--preview]\n", argv[0]);
    return 2;
  }
  bool preview = argc > 2 && strcmp(argv[2], "--preview") == 0;
  Sheet sheet;
  static FigurePixel pic[FIGURE_H][FIGURE_W];
  for (int a = 0; a < ANGLES; a++) {
    std::vector<std::vector<char>> rows(FIGURE_H);
    for (int k = 0; k < 9; k++) {
      DrawFigure(a, k == 0 ? -1 : k - 1, pic);
      PutPicture(sheet, a, k, pic, false);
      PutPicture(sheet, a, k + 9, pic, true);
      for (int y = 0; y < FIGURE_H; y++) {
        for (int x = 0; x < FIGURE_W; x++) rows[y].push_back(PreviewChar(pic[y][x]));
        rows[y].push_back(' ');
      }
    }
    if (preview) {
      printf("angle %d\n", a);
      for (int y = FIGURE_H - 1; y >= 0; y--) printf("%.*s\n", int(rows[y].size()), rows[y].data());
    }
  }
  std::vector<uint8_t> doc = Serialize(sheet);
  // The reader checks the header in the first 16 bytes and puts the length into the first
  // word, so those stay literals and no match reaches back into the first word.
  std::vector<uint8_t> body = DeflateFixed(doc.data(), doc.size(), 16, 4);
  std::vector<uint8_t> file = GzipMember(body, doc.data(), doc.size());
  FILE* f = fopen(argv[1], "wb");
  if (!f) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
