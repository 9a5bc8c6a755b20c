// Sprite compositing: picture choice by angle and walk phase, anchors of both pictures, the
// water and depth tests, and the merging of cells with a transparent colour.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "render/render.h"
#include "tests/render/render_fixture.h"

namespace {

// Depth gained per step of a cell's depth byte. The tests expect z = (ref[2] + 2 * byte) * 0.5 *
// DEPTH + anchor depth, where a larger z is nearer.
const double DEPTH = 12.316805839538574;

struct Grid {
  int w, h;
  std::vector<AnsiCell> cells;
  Grid(int w_, int h_) : w(w_), h(h_), cells((size_t)w_ * h_) {
    // A known start value: a cell still holding glyph 3 was not drawn, as no picture these tests
    // draw directly on such a grid has that glyph.
    for (AnsiCell& c : cells) c = {1, 2, 3, 4};
  }
  AnsiCell& at(int x, int y) { return cells[(size_t)y * w + x]; }
};

// The picture choice through the whole frame: every picture of the test sprite is one cell
// whose glyph is its atlas index, drawn at the grid centre (normal) and below it (reflection).
TEST(RenderSprite, PictureFollowsRelativeFacingAndWalkPhase) {
  ResetMaterials();
  Sprite* s = MakeTestSprite(1, 1);
  for (int i = 0; i < 144; i++) s->atlas[i].cell[3] = 1;  // depth byte 1
  player_sprite = s;
  // The expected angle is (dir - yaw) / 45, rounded and wrapped to 0..7: (-15 - 30) / 45 = -1
  // gives 7. Picture 0 is standing (anim -1); walking gives 1 + frame. The phases fit 1024 units a
  // frame over 8 frames: 2560 / 1024 = 2.5 gives frame 2, and 9216 / 1024 = 9 wraps to frame 1.
  struct Case {
    const char* what;
    float yaw, dir;
    int anim;
    int angle, picture;
  } cases[] = {
      {"facing the view", 30, 30, -1, 0, 0},
      {"45 degrees to the right: a = -1", 30, -15, -1, 7, 0},
      {"22.4 rounds down", 0, 22.4f, -1, 0, 0},
      {"22.6 rounds up", 0, 22.6f, -1, 1, 0},
      {"half a turn", 10, 190, -1, 4, 0},
      {"walk phase 2560: frame 2", 0, 0, 2560, 0, 3},
      {"walk phase 9216: frame 1", 0, 0, 9216, 0, 2},
      {"walk phase 0: frame 0", 0, 90, 0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Grid g(40, 30);
    float pos[3] = {0, 0, 100};
    float lt[4] = {0, 0, 1, 0};
    Render(nullptr, nullptr, 55, 1, c.yaw, pos, lt, g.w, g.h, g.cells.data(), c.dir, c.anim);
    // Normal picture: anchor (20, 15), ref y 2: row 14.
    EXPECT_EQ(g.at(20, 14).glyph, 18 * c.angle + c.picture);
    EXPECT_EQ(g.at(20, 14).fg, 100 + c.picture);
    EXPECT_EQ(g.at(20, 14).spare, 1);
    // Reflection: (100 - 49.267) * 2 * dy_dz = 8.24 rows lower; ref y 0.
    EXPECT_EQ(g.at(20, 7).glyph, 18 * c.angle + 9 + c.picture);
  }
  // Cleared before the sprite is freed, so the global never points at released memory.
  player_sprite = nullptr;
  FreeTestSprite(s);
}

// A renderer over a w x h grid whose samples all hold depth d, player at (0, 0, pz).
void SpriteFrame(Renderer* r, int w, int h, float pz, float d) {
  float pos[3] = {0, 0, pz};
  r->BeginFrame(1, 0, pos, TERM_LIGHT, 55, w, h);
  // Depths are filled in after BeginFrame, which sets the grid's size. Passing -1000000, the clear
  // depth, puts every sample behind the sprite.
  for (int i = 0; i < r->w2 * r->h2; i++) r->buf[i].depth = d;
}

float CellDepth(Renderer* r, int x, int y) {
  // Cell (x, y) owns samples 2x + 2 and 2x + 3 across, likewise upwards, past a border of two. One
  // sample is enough here, since a drawn cell gives all four the same depth.
  return At(r, 2 * x + 2, 2 * y + 2).depth;
}

TEST(RenderSprite, PlayerAtTheWaterLevelMirrorsOnTheSameRow) {
  Sprite* s = MakeTestSprite(1, 1);
  for (int i = 0; i < 144; i++) s->atlas[i].cell[3] = 2;
  Renderer r = {};
  SpriteFrame(&r, 20, 10, 0, -1000000);
  r.pos[2] = r.water;  // standing exactly at the quantised level
  Grid g(20, 10);
  // About 0.0812, the factor behind the 8.24 rows of the first test: 50.733 * 2 * 0.0812. Here the
  // height above the water is 0, so the anchors coincide.
  const float dy_dz = (float)((double)(0.75f * 0.5f) * 3.464101615137755 * 0.0625);
  r.RenderPlayer(g.cells.data(), g.w, g.h, s, 0, 0, -1, dy_dz);
  // Both anchors on row 5; the 1-cell pictures sit at y0 = 5 - ref[1] / 2.
  EXPECT_EQ(g.at(10, 4).glyph, 0);
  EXPECT_EQ(g.at(10, 5).glyph, 9);
  // The anchors lie 4 above and 4 below the rounded water level. With depth byte 2 the normal cell
  // ends about 22.5 above that level and the reflected one about 71.7 below it.
  float zn = (float)((-1 + 2 * 2) * 0.5 * DEPTH + (floor(r.water + 0.5) + 4));
  float zr = (float)((-15 + 2 * 2) * 0.5 * DEPTH + (floor(r.water + 0.5) - 4));
  EXPECT_EQ(CellDepth(&r, 10, 4), zn);
  EXPECT_EQ(CellDepth(&r, 10, 5), zr);
  FreeTestSprite(s);
}

TEST(RenderSprite, DepthTestNeedsThreeOfFourSamples) {
  Sprite* s = MakeTestSprite(1, 1);
  int anchor[3] = {3, 4, 200};  // picture cell (3, 3)
  // z = (-1 + 0) * 0.5 * DEPTH + 200
  float z = (float)(-0.5 * DEPTH + 200);
  // A sample passes when its depth is at most z, so equality counts. Two equal and two nearer give
  // only 2 passes; one farther and two equal give 3, enough to draw.
  struct Case {
    const char* what;
    float d[4];
    bool drawn;
  } cases[] = {
      {"two equal, two nearer", {z, z, z + 1, z + 1}, false},
      {"three equal, one nearer", {z, z, z, z + 1}, true},
      {"all farther", {z - 5, z - 5, z - 5, z - 5}, true},
      {"all nearer", {z + 1, z + 1, z + 1, z + 1}, false},
      {"one farther, two equal, one nearer", {z - 1, z, z, z + 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Renderer r = {};
    SpriteFrame(&r, 8, 8, 0, -1000000);
    At(&r, 8, 8).depth = c.d[0];
    At(&r, 9, 8).depth = c.d[1];
    At(&r, 8, 9).depth = c.d[2];
    At(&r, 9, 9).depth = c.d[3];
    Grid g(8, 8);
    r.RenderSprite(g.cells.data(), g.w, g.h, s, false, 0, 0, 0, anchor);
    EXPECT_EQ(g.at(3, 3).glyph == 0, c.drawn);
    if (c.drawn) {
      for (int k = 0; k < 2; k++) {
        // The whole cell takes z, even a sample that was nearer and failed the test.
        EXPECT_EQ(At(&r, 8 + k, 8).depth, z);
        EXPECT_EQ(At(&r, 8 + k, 9).depth, z);
      }
    }
  }
  FreeTestSprite(s);
}

TEST(RenderSprite, WaterSplitsTheTwoPictures) {
  Sprite* s = MakeTestSprite(1, 1);
  // Water 55 is quantised to about 49.27. Normal cells must lie above it: 60 - 6.16 = 53.84 does,
  // 50 - 6.16 = 43.84 does not. Reflected cells must lie below: 140 - 92.38 = 47.62 does, 150 -
  // 92.38 = 57.62 does not.
  struct Case {
    const char* what;
    bool refl;
    int base;  // anchor depth; the cell's z is base - 0.5 * DEPTH (normal) or -7.5 * DEPTH
    bool drawn;
  } cases[] = {
      {"normal picture above the water", false, 60, true},
      {"normal picture below the water", false, 50, false},
      {"reflection below the water", true, 140, true},
      {"reflection above the water", true, 150, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Renderer r = {};
    SpriteFrame(&r, 8, 8, 0, -1000000);
    int anchor[3] = {3, 3, c.base};
    Grid g(8, 8);
    r.RenderSprite(g.cells.data(), g.w, g.h, s, c.refl, 0, 0, 0, anchor);
    // ref[1] is 2 for the normal picture, one row below the anchor, and 0 for the reflection, on
    // the anchor's row.
    int y = c.refl ? 3 : 2;
    EXPECT_EQ(g.at(3, y).glyph != 3, c.drawn);
  }
  FreeTestSprite(s);
}

TEST(RenderSprite, TransparentColoursMergeWithTheGrid) {
  // When the two glyphs are opposite halves, the grid keeps its glyph and only the colour of the
  // half the sprite covers changes. A sprite's upper half in 77 over a lower half block fills that
  // block's background, so bg becomes 77 and fg stays 1. Without such a pair the sprite's glyph
  // and its one opaque colour are taken. The spare byte changes only when both colours are opaque.
  struct Case {
    const char* what;
    int grid_glyph;
    int fg, bg, glyph;  // sprite cell; 255 is transparent
    AnsiCell want;      // grid starts as fg 1, bg 2, glyph grid_glyph, spare 4
  } cases[] = {
      {"fg only, upper over lower half", 220, 77, 255, 223, {1, 77, 220, 4}},
      {"fg only, right over left half", 221, 77, 255, 222, {1, 77, 221, 4}},
      {"fg only, lower over upper half", 223, 77, 255, 220, {1, 77, 223, 4}},
      {"fg only, left over right half", 222, 77, 255, 221, {1, 77, 222, 4}},
      {"fg only, no pair", 46, 77, 255, 223, {77, 2, 223, 4}},
      {"fg only, same half", 220, 77, 255, 220, {77, 2, 220, 4}},
      {"bg only, pair", 222, 255, 88, 221, {88, 2, 222, 4}},
      {"bg only, no pair", 46, 255, 88, 65, {1, 88, 65, 4}},
      {"both opaque: the cell and its depth byte", 220, 77, 88, 65, {77, 88, 65, 9}},
      {"both transparent: skipped", 220, 255, 255, 65, {1, 2, 220, 4}},
  };
  Sprite* s = MakeTestSprite(1, 1);
  uint8_t* cell = s->atlas[0].cell;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cell[0] = (uint8_t)c.fg, cell[1] = (uint8_t)c.bg, cell[2] = (uint8_t)c.glyph, cell[3] = 9;
    // A new renderer and grid for each case keep the depths and colours of the last one out of the
    // next.
    Renderer r = {};
    SpriteFrame(&r, 4, 4, 0, -1000000);
    Grid g(4, 4);
    g.at(2, 1).glyph = (uint8_t)c.grid_glyph;
    int anchor[3] = {2, 2, 200};
    r.RenderSprite(g.cells.data(), g.w, g.h, s, false, 0, 0, 0, anchor);
    const AnsiCell& got = g.at(2, 1);
    EXPECT_EQ(got.fg, c.want.fg);
    EXPECT_EQ(got.bg, c.want.bg);
    EXPECT_EQ(got.glyph, c.want.glyph);
    EXPECT_EQ(got.spare, c.want.spare);
  }
  FreeTestSprite(s);
}

TEST(RenderSprite, DepthByteSetsTheCellDepth) {
  Sprite* s = MakeTestSprite(2, 1);
  uint8_t* cell = s->atlas[0].cell;
  cell[3] = 255;  // no depth in the sheet: the nearest possible
  // Cells are four bytes each, so this is the depth byte of the second cell.
  cell[7] = 3;
  Renderer r = {};
  SpriteFrame(&r, 6, 4, 0, -1000000);
  Grid g(6, 4);
  int anchor[3] = {3, 2, 100};  // x0 = 3 - 1 = 2, y0 = 1
  r.RenderSprite(g.cells.data(), g.w, g.h, s, false, 0, 0, 0, anchor);
  float z255 = (float)((-1 + 510) * 0.5 * DEPTH + 100);
  float z3 = (float)((-1 + 6) * 0.5 * DEPTH + 100);
  EXPECT_EQ(CellDepth(&r, 2, 1), z255);
  EXPECT_EQ(CellDepth(&r, 3, 1), z3);
  // 252 steps are about 3103.8; the tolerance covers the rounding of both depths to float.
  EXPECT_NEAR(z255 - z3, (255 - 3) * DEPTH, 1e-3);
  EXPECT_EQ(g.at(2, 1).spare, 255);
  EXPECT_EQ(g.at(3, 1).spare, 3);
  FreeTestSprite(s);
}

TEST(RenderSprite, PicturesAreClippedToTheGrid) {
  Sprite* s = MakeTestSprite(5, 4);
  // At (2, 1) the picture spans columns 0 to 4 and rows 0 to 3, of which 4 x 3 fit. At (5, 3) it
  // starts at column 3, row 2, leaving one cell. At (-3, 2) it ends at column -1.
  struct Case {
    int ax, ay;
    int drawn;
  } cases[] = {{2, 1, 4 * 3}, {0, 0, 3 * 3}, {9, 9, 0}, {-3, 2, 0}, {5, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ax << "," << c.ay);
    Renderer r = {};
    SpriteFrame(&r, 4, 3, 0, -1000000);
    Grid g(4, 3);
    int anchor[3] = {c.ax, c.ay, 200};  // x0 = ax - 2, y0 = ay - 1
    r.RenderSprite(g.cells.data(), g.w, g.h, s, false, 0, 0, 0, anchor);
    int n = 0;
    // Every cell of picture 0 has glyph 0 and the grid starts at 3, so this counts the cells
    // drawn.
    for (const AnsiCell& cell : g.cells) n += cell.glyph == 0;
    EXPECT_EQ(n, c.drawn);
  }
  FreeTestSprite(s);
}

}  // namespace
