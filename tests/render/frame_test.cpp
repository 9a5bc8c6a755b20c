// Frame set-up: buffer and snap rules, water quantum, stored view, shadow, clip planes and
// the frame as a whole.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "render/render.h"
#include "terrain/terrain.h"
#include "tests/render/render_fixture.h"
#include "world/matrix.h"

namespace {

const float WQ55 = (float)(8 * (16 / (3.0 * 0.8660254037844387)));  // quantised 55

TEST(RenderFrame, FirstFrameAllocatesAndLaterFramesReuse) {
  Renderer r = {};
  float pos[3] = {1, 2, 3};
  ASSERT_TRUE(r.BeginFrame(1, 45, pos, TERM_LIGHT, 55, 10, 6));
  EXPECT_TRUE(r.snap);
  EXPECT_EQ(r.w2, 24);
  EXPECT_EQ(r.h2, 16);
  const int32_t uv[8] = {0, 2, 2, 4, 4, 6, 6, 8};
  EXPECT_EQ(memcmp(r.uvtab, uv, sizeof(uv)), 0);
  Sample* first = r.buf;
  // Scribble on the working grid: the next frame starts from the clear template again.
  r.buf[5].depth = 7;
  r.buf[5].visual = 1;
  ASSERT_TRUE(r.BeginFrame(1, 45, pos, TERM_LIGHT, 55, 10, 6));
  EXPECT_EQ(r.buf, first);
  for (int i = 0; i < r.w2 * r.h2; i++) {
    ASSERT_EQ(r.buf[i].visual, 0x6D8C);
    ASSERT_EQ(r.buf[i].diffuse, 255);
    ASSERT_EQ(r.buf[i].flags, SAMPLE_RGB);
    ASSERT_EQ(r.buf[i].depth, -1000000.0f);
  }
  // A new size reallocates and sets snap again.
  r.snap = false;
  ASSERT_TRUE(r.BeginFrame(1, 45, pos, TERM_LIGHT, 55, 11, 6));
  EXPECT_TRUE(r.snap);
  EXPECT_EQ(r.w2, 26);
}

// A buffer that cannot be had leaves no frame to draw into; the next frame tries again.
TEST(RenderFrame, FailedAllocationIsRetried) {
  Renderer r = {};
  float pos[3] = {0, 0, 0};
  ASSERT_TRUE(r.BeginFrame(1, 0, pos, TERM_LIGHT, 55, 6, 4));
  EXPECT_FALSE(r.BeginFrame(1, 0, pos, TERM_LIGHT, 55, 1 << 24, 1 << 24));
  EXPECT_EQ(r.buf, nullptr);
  EXPECT_FALSE(r.BeginFrame(1, 0, pos, TERM_LIGHT, 55, -1, 4));
  ASSERT_TRUE(r.BeginFrame(1, 0, pos, TERM_LIGHT, 55, 6, 4));
  EXPECT_NE(r.buf, nullptr);
  EXPECT_TRUE(r.snap);
  EXPECT_EQ(r.w2, 16);
}

TEST(RenderFrame, SnapFollowsMovesAndTurns) {
  const float nan = NAN;
  struct Case {
    const char* what;
    bool before;
    float dx, yaw;
    bool after;
  } cases[] = {
      {"standing still keeps snap set", true, 0, 45, true},
      {"standing still keeps snap clear", false, 0, 45, false},
      {"a move sets snap", false, 0.25f, 45, true},
      {"a turn clears snap", true, 0, 46, false},
      {"a move and a turn clear snap", true, 0.25f, 46, false},
      {"a NaN position counts as a move", false, nan, 45, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Renderer r = {};
    float pos[3] = {1, 2, 3};
    ASSERT_TRUE(r.BeginFrame(1, 45, pos, TERM_LIGHT, 55, 8, 8));
    r.snap = c.before;
    pos[0] += c.dx;
    ASSERT_TRUE(r.BeginFrame(1, c.yaw, pos, TERM_LIGHT, 55, 8, 8));
    EXPECT_EQ(r.snap, c.after);
    EXPECT_EQ(r.yaw, c.yaw);
  }
}

TEST(RenderFrame, WaterIsQuantisedToWholeRowSteps) {
  Renderer r = {};
  float pos[3] = {0, 0, 0};
  ASSERT_TRUE(r.BeginFrame(1, 0, pos, TERM_LIGHT, 55, 4, 4));
  EXPECT_NEAR(r.water, 49.267, 0.0005);
  EXPECT_EQ(r.water, WQ55);

  double step = 16 / (3.0 * 0.8660254037844387);
  for (float w : {-20.0f, -0.5f, 0.0f, 6.0f, 6.2f, 55.0f, 1000.5f}) {
    SCOPED_TRACE(w);
    ASSERT_TRUE(r.BeginFrame(1, 0, pos, TERM_LIGHT, w, 4, 4));
    EXPECT_LE(r.water, w);
    EXPECT_GT(r.water, w - step);
    double k = r.water / step;
    EXPECT_NEAR(k, floor(k + 0.5), 1e-4);
  }
}

TEST(RenderFrame, SnappedViewOffsetsAreEven) {
  struct Case {
    double v12, v13;
    bool snap;
    double view6, view7;
  } cases[] = {
      {41.4, 41.4, true, 40, 42},      {-2.6, -2.6, true, -4, -2},      {40.6, 40.6, true, 40, 40},
      {41.4, 41.4, false, 41.4, 41.9}, {-2.6, -2.6, false, -2.6, -2.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v12);
    Renderer r = {};
    r.snap = c.snap;
    double V[16] = {0.75, 0.1, 0, 0, 0.2, 0.3, 0, 0, 0, 0.16, 1, 0, c.v12, c.v13, 0, 1};
    r.SetView(V);
    EXPECT_EQ(r.view[6], c.view6);
    EXPECT_DOUBLE_EQ(r.view[7], c.view7);
    EXPECT_EQ(r.view[0], 0.75);
    EXPECT_EQ(r.view[1], 0.1);
    EXPECT_EQ(r.view[2], 0.2);
    EXPECT_EQ(r.view[3], 0.3);
    EXPECT_EQ(r.view[5], 0.16);
  }
}

// A renderer whose view puts world (x, y) at sample (4x + ox, 4y + oy) and the player at
// (x, y, 100), every sample holding ground of material 1 at depth 100.
struct ShadowScene {
  Renderer r = {};
  double V[16] = {0};
  double inv[16];
  float pos[3];
  ShadowScene(int width, int height, float px, float py, double ox, double oy) {
    pos[0] = px, pos[1] = py, pos[2] = 100;
    r.BeginFrame(1, 0, pos, TERM_LIGHT, 55, width, height);
    V[0] = 1, V[5] = 1, V[10] = 1, V[15] = 1, V[12] = ox, V[13] = oy;
    Invert(V, inv);
    for (int i = 0; i < r.w2 * r.h2; i++) {
      Sample& s = r.buf[i];
      s.visual = 1 | 3 << 8;
      s.diffuse = 200;
      s.flags = SAMPLE_EVEN | SAMPLE_LINE;
      s.depth = 100;
    }
  }
  // Whether the sample at (col, row) lies within sqrt(2) world units of the player.
  bool Near(int col, int row) const {
    double x = (col + 0.5 - V[12]) / 4, y = (row + 0.5 - V[13]) / 4;
    return (x - pos[0]) * (x - pos[0]) + (y - pos[1]) * (y - pos[1]) <= 2;
  }
};

TEST(RenderFrame, ShadowDarkensGroundAroundTheFeet) {
  ResetMaterials();
  ShadowScene sc(20, 10, 0, 0, 22, 12);
  Renderer& r = sc.r;
  At(&r, 22, 12).depth = 164;  // 64 above the feet: still shadowed
  At(&r, 21, 12).depth = 165;  // beyond
  At(&r, 23, 12).depth = 35;   // 65 below: beyond
  At(&r, 22, 13).flags = SAMPLE_EVEN | SAMPLE_RGB;
  At(&r, 22, 13).diffuse = 255;
  At(&r, 23, 13).visual = 1 | 16 << 8;  // names no shade cell
  r.RenderShadow(sc.inv, test_mat, 20);

  int shadowed = 0;
  for (int row = 0; row < r.h2; row++) {
    for (int col = 0; col < r.w2; col++) {
      SCOPED_TRACE(testing::Message() << col << "," << row);
      const Sample& s = At(&r, col, row);
      bool exempt = (col == 21 && row == 12) || (col == 23 && row == 12) ||
                    (col == 22 && row == 13) || (col == 23 && row == 13);
      if (!sc.Near(col, row) || exempt) {
        if (!exempt) {
          ASSERT_EQ(s.flags, SAMPLE_EVEN | SAMPLE_LINE);
          ASSERT_EQ(s.visual, 1 | 3 << 8);
        }
        continue;
      }
      shadowed++;
      // Background of shade cell 3, (255, 0, 0), in RGB555; line mark cleared, kind kept.
      ASSERT_EQ(s.visual, 0x001F);
      ASSERT_EQ(s.diffuse, 230);
      ASSERT_EQ(s.flags, SAMPLE_EVEN | SAMPLE_RGB);
    }
  }
  EXPECT_GT(shadowed, 50);
  EXPECT_EQ(At(&r, 22, 12).visual, 0x001F);
  EXPECT_EQ(At(&r, 21, 12).visual, 1 | 3 << 8);
  EXPECT_EQ(At(&r, 23, 12).visual, 1 | 3 << 8);
  EXPECT_EQ(At(&r, 22, 13).diffuse, 200);  // a mesh colour is dimmed to 200/255
  EXPECT_EQ(At(&r, 22, 13).flags, SAMPLE_EVEN | SAMPLE_RGB);
  EXPECT_EQ(At(&r, 23, 13).visual, 1 | 16 << 8);
  EXPECT_EQ(At(&r, 23, 13).flags, SAMPLE_EVEN | SAMPLE_LINE);
}

// On grids narrower than the 21-column window the shadow stays inside each row: exactly the
// samples near the player change, none of a neighbouring row through wrapping.
TEST(RenderFrame, ShadowWindowStaysInsideNarrowRows) {
  ResetMaterials();
  for (int width = 0; width <= 11; width++) {
    SCOPED_TRACE(width);
    // The player stands just right of the grid's middle column.
    ShadowScene sc(width, 2, 0, 0, width + 2, 4);
    Renderer& r = sc.r;
    r.RenderShadow(sc.inv, test_mat, width);
    int cc = (width + 3) & ~1;
    for (int row = 0; row < r.h2; row++) {
      for (int col = 0; col < r.w2; col++) {
        bool in_window = col >= cc - 10 && col <= cc + 10;
        bool expect = sc.Near(col, row) && in_window;
        ASSERT_EQ(At(&r, col, row).diffuse == 230, expect) << col << "," << row;
      }
    }
  }
}

// Cells of a frame drawn by Render.
struct Frame {
  int w, h;
  std::vector<AnsiCell> cells;
  Frame(int w_, int h_) : w(w_), h(h_), cells((size_t)w_ * h_) {}
  AnsiCell& at(int x, int y) { return cells[(size_t)y * w + x]; }
};

bool IsClearCell(const AnsiCell& c) {
  return c.bg == 104 && c.fg == 105 && c.glyph == 46;
}

TEST(RenderFrame, EmptySceneIsClearBlue) {
  ResetMaterials();
  player_sprite = nullptr;
  Frame f(17, 9);
  memset(f.cells.data(), 0x5A, f.cells.size() * sizeof(AnsiCell));
  float pos[3] = {0, 15, 0};
  float lt[4] = {TERM_LIGHT[0], TERM_LIGHT[1], TERM_LIGHT[2], TERM_LIGHT[3]};
  EXPECT_TRUE(Render(nullptr, nullptr, 55, 1, 45, pos, lt, f.w, f.h, f.cells.data(), 0, -1));
  for (const AnsiCell& c : f.cells) {
    ASSERT_TRUE(IsClearCell(c));
    ASSERT_EQ(c.spare, 255);
  }
}

TEST(RenderFrame, EmptyGridsGetNoCellWritten) {
  ResetMaterials();
  Sprite* s = MakeTestSprite(2, 2);
  player_sprite = s;
  float pos[3] = {0, 0, 100};
  float lt[4] = {0, 0, 1, 0};
  struct Case {
    int w, h;
  } cases[] = {{0, 5}, {5, 0}, {0, 0}, {-3, 4}, {4, -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    AnsiCell guard[4];
    memset(guard, 0x5A, sizeof(guard));
    Render(nullptr, nullptr, 55, 1, 0, pos, lt, c.w, c.h, guard, 0, -1);
    for (const AnsiCell& g : guard) ASSERT_EQ(g.glyph, 0x5A);
  }
  player_sprite = nullptr;
  FreeTestSprite(s);
}

// A grid wider than 2^24 cells is refused before anything is written, even into a buffer that
// could hold it.
TEST(RenderFrame, OversizedGridGetsNoCellWritten) {
  ResetMaterials();
  player_sprite = nullptr;
  float pos[3] = {0, 0, 100};
  float lt[4] = {0, 0, 1, 0};
  const int w = (1 << 24) + 1;
  std::vector<AnsiCell> grid((size_t)w);
  memset(grid.data(), 0x5A, grid.size() * sizeof(AnsiCell));
  EXPECT_FALSE(Render(nullptr, nullptr, 55, 1, 0, pos, lt, w, 1, grid.data(), 0, -1));
  for (size_t i = 0; i < grid.size(); i++) ASSERT_EQ(grid[i].glyph, 0x5A) << i;
}

// The fifth plane keeps only what reaches above wq - 1 in the normal pass: a lone flat patch
// (its box reaches down to 0 at the open edges) at height 48 lies wholly below 48.27 and is
// not drawn, one at 49 is.
TEST(RenderFrame, NormalPassSkipsGeometryBelowTheWater) {
  ResetMaterials();
  player_sprite = nullptr;
  for (int z : {48, 49}) {
    SCOPED_TRACE(z);
    Terrain* t = CreateTerrain(z);
    Frame f(20, 12);
    float pos[3] = {4, 4, (float)z};
    float lt[4] = {TERM_LIGHT[0], TERM_LIGHT[1], TERM_LIGHT[2], TERM_LIGHT[3]};
    Render(t, nullptr, 55, 1, 0, pos, lt, f.w, f.h, f.cells.data(), 0, -1);
    EXPECT_EQ(IsClearCell(f.at(10, 6)), z == 48);
    DeleteTerrain(t);
  }
}

// Render with the player on ground whose shade cell 3 is red: the ground under the feet
// turns red, the ground around keeps its material.
TEST(RenderFrame, PlayerShadowShowsInTheFrame) {
  ResetMaterials();
  player_sprite = nullptr;
  Terrain* t = CreateTerrain(100);
  uint16_t* vis = GetTerrainVisualMap(GetTerrainPatch(t, 0, 0));
  for (int i = 0; i < 64; i++) vis[i] = 1 | 3 << 8;
  Frame f(20, 12);
  float pos[3] = {4, 4, 100};
  float lt[4] = {TERM_LIGHT[0], TERM_LIGHT[1], TERM_LIGHT[2], TERM_LIGHT[3]};
  Render(t, nullptr, 55, 1, 0, pos, lt, f.w, f.h, f.cells.data(), 0, -1);
  // Under the feet: matched from (230, 0, 0) and the like, a red background.
  const AnsiCell& feet = f.at(10, 6);
  int bg = feet.bg - 16;
  EXPECT_GE(bg / 36, 4);
  EXPECT_EQ(bg / 6 % 6, 0);
  EXPECT_EQ(bg % 6, 0);
  // Two cells to the left, beyond sqrt(2) world units: green ground of material 1.
  const AnsiCell& beside = f.at(7, 6);
  EXPECT_EQ((beside.bg - 16) / 36, 0);
  EXPECT_GT((beside.bg - 16) / 6 % 6, 0);
  DeleteTerrain(t);
}

// A flat terrain of 6 x 6 patches with the player near its middle, 80 x 25 cells: frames that
// hold still, move (the view offsets snapped) and turn (the offsets keep their fractions)
// draw as much ground far from the origin, out to the tree's reach, as near it.
TEST(RenderFrame, FarTerrainDrawsWhileTurning) {
  ResetMaterials();
  player_sprite = nullptr;
  struct Step {
    const char* what;
    float dx, dyaw;
  } steps[] = {
      {"arriving, turned from the last frame", 8, 0},
      {"moved, snapped", 0, 0},
      {"holding still, snapped", 0, 0},
      {"turning", 0, 1},
      {"turning on", 0, 2},
      {"turning on again", 0, 3},
      {"moving after the turn, snapped", 8, 3},
  };
  const int reach = 1 << 24;  // patch coordinates of the tree's reach
  std::vector<int> near;
  for (int patch_x : {0, 690000, 700000, 1000000, reach - 6}) {
    Terrain* t = CreateTerrain(-1);
    for (int j = 0; j < 6; j++)
      for (int i = 0; i < 6; i++) ASSERT_NE(AddTerrainPatch(t, patch_x + i, j, 100), nullptr);
    for (float yaw : {0.0f, 200.5f}) {
      for (size_t k = 0; k < sizeof(steps) / sizeof(steps[0]); k++) {
        const Step& st = steps[k];
        SCOPED_TRACE(testing::Message()
                     << "world x " << 8.0 * patch_x << ", yaw " << yaw << ", " << st.what);
        Frame f(80, 25);
        float pos[3] = {(float)(8.0 * patch_x + 16 + st.dx), 24, 100};  // floats: steps of 8 there
        float lt[4] = {TERM_LIGHT[0], TERM_LIGHT[1], TERM_LIGHT[2], TERM_LIGHT[3]};
        Render(t, nullptr, 55, 1, yaw + st.dyaw, pos, lt, f.w, f.h, f.cells.data(), 0, -1);
        int drawn = 0;
        for (const AnsiCell& c : f.cells) drawn += !IsClearCell(c);
        if (patch_x == 0) {
          near.push_back(drawn);
          EXPECT_GT(drawn, 1500);  // ground over most of the grid
        } else {
          // The fractions the offsets keep or drop differ with the position: a cell or two of
          // ground's edge comes or goes.
          int want = near[(yaw == 0 ? 0 : 7) + k];
          EXPECT_NEAR(drawn, want, 40);
        }
      }
    }
    DeleteTerrain(t);
  }
}

// Odd arguments never make a frame read or write outside its buffers, and every cell is
// still written.
TEST(RenderFrame, OddArgumentsStillGiveAFrame) {
  ResetMaterials();
  Sprite* sp = MakeTestSprite(3, 4);
  player_sprite = sp;
  Terrain* t = CreateTerrain(100);
  for (int x = -2; x < 3; x++) AddTerrainPatch(t, x, 1, 300);
  const float inf = INFINITY, nan = NAN;
  struct Case {
    const char* what;
    float water, zoom, yaw, x, y, z, dir;
    int anim;
  } cases[] = {
      {"NaN position", 55, 1, 45, nan, nan, nan, 0, -1},
      {"far position", 55, 1, 45, 1e30f, -1e30f, 1e30f, 0, 5000},
      {"infinite height", 55, 1, 45, 4, 4, inf, 0, -1},
      {"NaN yaw and facing", 55, 1, nan, 4, 4, 100, nan, -1},
      {"NaN water", nan, 1, 10, 4, 4, 100, 0, -1},
      {"huge water", 1e30f, 1, 10, 4, 4, 100, 0, -1},
      {"tiny zoom", 55, 1e-6f, 10, 4, 4, 100, 0, -1},
      {"huge zoom", 55, 500, 10, 4, 4, 100, 0, -1},
      {"huge walk phase", 55, 1, 10, 4, 4, 100, -720, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int size = 0; size < 2; size++) {
      int w = size ? 33 : 3, h = size ? 17 : 2;
      std::vector<AnsiCell> out((size_t)w * h);
      memset(out.data(), 0, out.size() * sizeof(AnsiCell));
      float pos[3] = {c.x, c.y, c.z};
      float lt[4] = {TERM_LIGHT[0], TERM_LIGHT[1], TERM_LIGHT[2], TERM_LIGHT[3]};
      Render(t, nullptr, c.water, c.zoom, c.yaw, pos, lt, w, h, out.data(), c.dir, c.anim);
      for (const AnsiCell& cell : out) ASSERT_GE(cell.bg, 16);
    }
  }
  DeleteTerrain(t);
  player_sprite = nullptr;
  FreeTestSprite(sp);
}

}  // namespace
