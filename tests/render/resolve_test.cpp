// Cell resolve: clear cells, material cells with their light level, line marks and depth
// edges, the mixed rule, half blocks and their fallback.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "render/render.h"
#include "tests/render/render_fixture.h"

namespace {

Sample Ground(int material, int diffuse, int kind, float depth = 100) {
  Sample s;
  s.visual = (uint16_t)material;
  s.diffuse = (uint8_t)diffuse;
  s.flags = (uint8_t)kind;
  s.depth = depth;
  return s;
}

Sample Colour(int r5, int g5, int b5, int diffuse, int kind, float depth = 100) {
  Sample s;
  s.visual = (uint16_t)(r5 | g5 << 5 | b5 << 10);
  s.diffuse = (uint8_t)diffuse;
  s.flags = (uint8_t)(kind | SAMPLE_RGB);
  s.depth = depth;
  return s;
}

const Sample CLEAR = {0x6D8C, 255, SAMPLE_RGB, -1000000.0f};

// Resolves cell (0, 0) of a 1 x 1 grid from its samples bottom-left, bottom-right, top-left,
// top-right, and the two samples below the bottom row.
AnsiCell ResolveOne(const Sample (&s)[4], const Sample& q0 = CLEAR, const Sample& q1 = CLEAR) {
  Renderer r = {};
  PlainFrame(&r, 1, 1);
  At(&r, 2, 2) = s[0];
  At(&r, 3, 2) = s[1];
  At(&r, 2, 3) = s[2];
  At(&r, 3, 3) = s[3];
  At(&r, 2, 1) = q0;
  At(&r, 3, 1) = q1;
  AnsiCell out;
  r.Resolve(&out, 1, 1, test_mat);
  return out;
}

TEST(RenderResolve, ClearSamplesGiveTheBlueDotCell) {
  ResetMaterials();
  Sample s[4] = {CLEAR, CLEAR, CLEAR, CLEAR};
  AnsiCell c = ResolveOne(s);
  EXPECT_EQ(c.bg, 104);
  EXPECT_EQ(c.fg, 105);
  EXPECT_EQ(c.glyph, 46);
  EXPECT_EQ(c.spare, 255);
}

TEST(RenderResolve, MaterialCellsTakeTheShadeOfTheirLightLevel) {
  ResetMaterials();
  struct Case {
    const char* what;
    int d[4];
    int level;
  } cases[] = {
      {"full light: 1054 / 68", {255, 255, 255, 255}, 15},
      {"no light", {0, 0, 0, 0}, 0},
      {"mixed light rounds to nearest", {0, 0, 0, 34}, 1},
      {"just below a level", {33, 0, 0, 0}, 0},
      {"middle", {100, 100, 100, 100}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sample s[4];
    for (int k = 0; k < 4; k++) s[k] = Ground(1, c.d[k], SAMPLE_EVEN);
    AnsiCell cell = ResolveOne(s, s[0], s[1]);
    EXPECT_EQ(cell.glyph, 'a' + c.level);
    int L = c.level;
    int g = (4 * 16 * L + 102) / 204, r = (4 * 16 * L + 102) / 204;
    EXPECT_EQ(cell.bg, 16 + 6 * g);
    EXPECT_EQ(cell.fg, 16 + 36 * r);
    EXPECT_EQ(cell.spare, 255);
  }
}

TEST(RenderResolve, ReflectionBesideNearGroundIsMixed) {
  ResetMaterials();
  Sample refl = Ground(1, 255, SAMPLE_REFL);
  struct Case {
    const char* what;
    int other_kind;
    bool mixed;
  } cases[] = {
      {"reflection beside odd-parity ground: one material", SAMPLE_ODD, false},
      {"reflection beside even-parity ground: mixed", SAMPLE_EVEN, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sample s[4] = {refl, refl, Ground(1, 255, c.other_kind), Ground(1, 255, c.other_kind)};
    AnsiCell cell = ResolveOne(s, s[0], s[1]);
    if (!c.mixed) {
      // Reflected shades count 255/400: green 240 -> 153, so 2 * 153 + 2 * 240 = 786.
      EXPECT_EQ(cell.glyph, 'a' + 15);
      EXPECT_EQ(cell.bg, 16 + 6 * 4);
      EXPECT_EQ(cell.fg, 16 + 36 * 4);
    } else {
      EXPECT_NE(cell.glyph, 'a' + 15);
      // Darker bottom, brighter top: an upper half block.
      EXPECT_EQ(cell.glyph, 223);
    }
  }
}

// The resolve reuses the lookups of the cell before: a row of cells that differ from their
// left neighbour in one thing only (which sample is reflected, a material, the light level,
// the flags or colour of an otherwise equal direct-colour cell) must each come out as that
// cell does on its own.
TEST(RenderResolve, NeighbouringCellsDoNotTakeEachOthersLook) {
  ResetMaterials();
  for (int L = 0; L < 16; L++) {
    MatCell& c = test_mat[2].shade[L];
    c.fg[2] = (uint8_t)(200 - 8 * L);
    c.glyph = (uint8_t)('A' + L);
    c.bg[0] = (uint8_t)(10 * L);
    c.bg[2] = 180;
  }
  Sample g = Ground(1, 255, SAMPLE_ODD), rf = Ground(1, 255, SAMPLE_REFL);
  Sample h = Ground(2, 255, SAMPLE_ODD), dim = Ground(1, 120, SAMPLE_ODD);
  Sample blue = Colour(3, 5, 29, 255, SAMPLE_EVEN), red = Colour(29, 5, 3, 255, SAMPLE_EVEN);
  Sample blue_dim = Colour(3, 5, 29, 200, SAMPLE_EVEN), blue_refl = Colour(3, 5, 29, 255, 3);
  const Sample cells[][4] = {
      {g, g, g, g},
      {rf, g, g, g},
      {g, rf, g, g},
      {g, g, rf, g},
      {g, g, g, rf},
      {rf, rf, rf, rf},
      {h, g, g, g},
      {g, g, g, h},
      {h, h, h, h},
      {dim, g, g, g},
      {dim, dim, dim, dim},
      {blue, blue, blue, blue},
      {red, red, red, red},
      {blue_dim, blue_dim, blue_dim, blue_dim},
      {blue, blue, blue, blue},
      {blue_refl, blue_refl, blue_refl, blue_refl},
      {g, g, g, g},
  };
  const int n = (int)(sizeof(cells) / sizeof(cells[0]));
  Renderer r = {};
  PlainFrame(&r, n, 1);
  for (int cx = 0; cx < n; cx++) {
    At(&r, 2 * cx + 2, 2) = cells[cx][0];
    At(&r, 2 * cx + 3, 2) = cells[cx][1];
    At(&r, 2 * cx + 2, 3) = cells[cx][2];
    At(&r, 2 * cx + 3, 3) = cells[cx][3];
    // The row below repeats the bottom samples: no depth edges.
    At(&r, 2 * cx + 2, 1) = cells[cx][0];
    At(&r, 2 * cx + 3, 1) = cells[cx][1];
  }
  std::vector<AnsiCell> row(n);
  r.Resolve(row.data(), n, 1, test_mat);
  for (int cx = 0; cx < n; cx++) {
    SCOPED_TRACE(cx);
    Sample s[4] = {cells[cx][0], cells[cx][1], cells[cx][2], cells[cx][3]};
    AnsiCell alone = ResolveOne(s, s[0], s[1]);
    EXPECT_EQ(memcmp(&row[cx], &alone, sizeof(AnsiCell)), 0)
        << "fg " << (int)row[cx].fg << " bg " << (int)row[cx].bg << " glyph " << (int)row[cx].glyph
        << " alone fg " << (int)alone.fg << " bg " << (int)alone.bg << " glyph "
        << (int)alone.glyph;
  }
}

TEST(RenderResolve, HalfBlocksShowTwoHalves) {
  ResetMaterials();
  std::vector<uint8_t> table(32768 * 3);
  create_auto_mat(table.data());
  Sample red = Colour(31, 0, 0, 255, SAMPLE_EVEN);

  // Clear below, a red mesh above: e_tb is 0, so an upper half block, red over blue.
  Sample s[4] = {CLEAR, CLEAR, red, red};
  AnsiCell c = ResolveOne(s);
  EXPECT_EQ(c.glyph, 223);
  EXPECT_EQ(c.bg, 104);
  EXPECT_EQ(c.fg, 196);

  // Left clear, right red: a right half block.
  Sample lr[4] = {CLEAR, red, CLEAR, red};
  c = ResolveOne(lr);
  EXPECT_EQ(c.glyph, 222);
  EXPECT_EQ(c.bg, 104);
  EXPECT_EQ(c.fg, 196);

  // Top a shade of blue too close to the clear colour: both halves match the same cube colour,
  // so the cell falls back to the uniform lookup of its total (99, 99, 904) -> (12, 12, 27).
  Sample near = Colour(12, 12, 28, 255, SAMPLE_EVEN);
  Sample tb[4] = {CLEAR, CLEAR, near, near};
  c = ResolveOne(tb);
  const uint8_t* e = &table[3 * (12 + 32 * 12 + 1024 * 27)];
  EXPECT_EQ(c.bg, e[0]);
  EXPECT_EQ(c.fg, e[1]);
  EXPECT_EQ(c.glyph, e[2]);
  EXPECT_EQ(c.spare, 255);

  // Reflected colours count diffuse / 400: a uniform red reflection is matched darker.
  Sample rr = Colour(31, 0, 0, 255, SAMPLE_REFL);
  Sample u[4] = {rr, rr, rr, rr};
  c = ResolveOne(u);
  const uint8_t* er = &table[3 * (4 * 162 / 33)];
  EXPECT_EQ(c.bg, er[0]);
  EXPECT_EQ(c.fg, er[1]);
  EXPECT_EQ(c.glyph, er[2]);
}

TEST(RenderResolve, LineMarksPickTheirGlyph) {
  ResetMaterials();
  struct Case {
    int bits;
    int glyph;
  } cases[] = {{1, 44}, {2, 44}, {3, 44}, {4, 96}, {8, 96}, {12, 96}, {5, 59}, {10, 59}, {15, 59}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Sample s[4];
    for (int k = 0; k < 4; k++) {
      s[k] = Ground(1, 255, SAMPLE_EVEN);
      if (c.bits & 1 << k) s[k].flags |= SAMPLE_LINE;
    }
    AnsiCell cell = ResolveOne(s, s[0], s[1]);
    EXPECT_EQ(cell.glyph, c.glyph);
    EXPECT_EQ(cell.bg, 16 + 6 * 5);  // the material's colours stay
  }
}

TEST(RenderResolve, DepthEdgesDrawLines) {
  ResetMaterials();
  struct Case {
    const char* what;
    float bottom, top, below;
    bool line;
    int glyph;
  } cases[] = {
      {"bottom nearer than top by 20 each: a = 40 > b", 120, 100, 120, false, 196},
      {"below nearer: b = 40 >= a", 120, 120, 140, false, 95},
      {"a = b = 20: b wins", 120, 110, 130, false, 95},
      {"a = 16 exactly: no edge", 108, 100, 108, false, 'a' + 15},
      {"an edge replaces a line mark", 120, 100, 120, true, 196},
      {"a line mark without an edge", 100, 100, 100, true, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sample s[4] = {Ground(1, 255, SAMPLE_EVEN, c.bottom), Ground(1, 255, SAMPLE_EVEN, c.bottom),
                   Ground(1, 255, SAMPLE_EVEN, c.top), Ground(1, 255, SAMPLE_EVEN, c.top)};
    if (c.line) s[0].flags |= SAMPLE_LINE;
    Sample q = Ground(1, 255, SAMPLE_EVEN, c.below);
    AnsiCell cell = ResolveOne(s, q, q);
    EXPECT_EQ(cell.glyph, c.glyph);
    EXPECT_EQ(cell.bg, 16 + 6 * 5);
    if (c.glyph == 196 || c.glyph == 95) {
      // One cube step darker than the background (0, 5, 0); the 0 levels stay 0.
      EXPECT_EQ(cell.fg, 16 + 6 * 4);
    } else {
      EXPECT_EQ(cell.fg, 16 + 36 * 5);
    }
  }
}

TEST(RenderResolve, EveryCellOfTheGridIsWritten) {
  ResetMaterials();
  Renderer r = {};
  PlainFrame(&r, 7, 3);
  for (int x = 0; x < r.w2; x++) At(&r, x, 4) = Ground(1, 255, SAMPLE_EVEN);
  std::vector<AnsiCell> out(7 * 3);
  memset(out.data(), 0, out.size() * sizeof(AnsiCell));
  r.Resolve(out.data(), 7, 3, test_mat);
  for (int y = 0; y < 3; y++) {
    for (int x = 0; x < 7; x++) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const AnsiCell& c = out[y * 7 + x];
      EXPECT_EQ(c.spare, 255);
      // Row 1 holds the ground in its bottom samples, clear above: a half block.
      if (y == 1)
        EXPECT_EQ(c.glyph, 223);
      else
        EXPECT_EQ(c.glyph, 46);
    }
  }
}

}  // namespace
