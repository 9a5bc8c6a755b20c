// Triangle rasterizer and surface shading: coverage and the tie rule, culling, large
// triangles, terrain light, water thresholds, line marks, mesh colours and light, and both
// passes.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "render/render.h"
#include "terrain/terrain.h"
#include "tests/render/render_fixture.h"
#include "world/world.h"

namespace {

const float WQ55 = (float)(8 * (16 / (3.0 * 0.8660254037844387)));

typedef std::set<std::pair<int, int>> Cells;

Cells Drawn(Renderer* r) {
  Cells s;
  for (int row = 0; row < r->h2; row++)
    for (int col = 0; col < r->w2; col++)
      if (At(r, col, row).depth != -1000000.0f) s.insert({col, row});
  return s;
}

// Draws one face given in screen coordinates (x, y, depth per corner) with an identity
// instance, so mesh coordinates are sample coordinates.
void DrawScreenFace(Renderer* r, const float* xyz, const uint8_t* rgba = nullptr) {
  static double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; i++) r->inst[i] = identity[i];
  r->inst_tm = identity;
  uint8_t white[12] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  float p[9];
  for (int i = 0; i < 9; i++) p[i] = xyz[i];
  uint8_t c[12];
  for (int i = 0; i < 12; i++) c[i] = rgba ? rgba[i] : white[i];
  Renderer::RenderFace(p, c, 0, r);
}

// Samples whose centre lies inside the screen triangle, in double: strictly inside, or on an
// edge that runs towards smaller x.
Cells Inside(const float* t, int w2, int h2, bool ties = true) {
  Cells s;
  for (int row = 0; row < h2; row++) {
    for (int col = 0; col < w2; col++) {
      double px = col + 0.5, py = row + 0.5;
      bool in = true;
      for (int e = 0; e < 3; e++) {
        const float* a = t + 3 * e;
        const float* b = t + 3 * ((e + 1) % 3);
        double cr = (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0]);
        in = in && (cr > 0 || (ties && cr == 0 && b[0] < a[0]));
      }
      if (in) s.insert({col, row});
    }
  }
  return s;
}

TEST(RenderRaster, SharedEdgeSamplesBelongToExactlyOneTriangle) {
  // The diagonal (2, 2)-(8, 20) runs through sample centres such as (2.5, 3.5).
  struct Case {
    const char* what;
    float a[9], b[9];
  } cases[] = {
      {"steep diagonal", {2, 2, 100, 8, 2, 100, 8, 20, 100}, {2, 2, 100, 8, 20, 100, 2, 20, 100}},
      {"diagonal the other way",
       {2, 20, 100, 2, 2, 100, 8, 2, 100},
       {8, 2, 100, 8, 20, 100, 2, 20, 100}},
      {"slope one", {3, 3, 100, 13, 3, 100, 13, 13, 100}, {3, 3, 100, 13, 13, 100, 3, 13, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Renderer r = {};
    PlainFrame(&r, 12, 12);
    DrawScreenFace(&r, c.a);
    Cells sa = Drawn(&r);
    PlainFrame(&r, 12, 12);
    DrawScreenFace(&r, c.b);
    Cells sb = Drawn(&r);
    for (const auto& s : sa) ASSERT_EQ(sb.count(s), 0u) << s.first << "," << s.second;
    // Together they cover the whole rectangle, nothing more.
    float x0 = fminf(c.a[0], fminf(c.a[3], c.a[6])), x1 = fmaxf(c.a[0], fmaxf(c.a[3], c.a[6]));
    float y0 = fminf(c.a[1], fminf(c.a[4], c.a[7])), y1 = fmaxf(c.a[1], fmaxf(c.a[4], c.a[7]));
    EXPECT_EQ(sa.size() + sb.size(), (size_t)((x1 - x0) * (y1 - y0)));
    EXPECT_EQ(sa, Inside(c.a, r.w2, r.h2));
    EXPECT_EQ(sb, Inside(c.b, r.w2, r.h2));
    // Some sample centres lie exactly on the diagonal, so the rule was exercised.
    EXPECT_LT(Inside(c.a, r.w2, r.h2, false).size() + Inside(c.b, r.w2, r.h2, false).size(),
              sa.size() + sb.size());
  }
}

TEST(RenderRaster, ClockwiseAndDegenerateTrianglesAreCulled) {
  struct Case {
    const char* what;
    float t[9];
    bool draws;
  } cases[] = {
      {"counter-clockwise", {2, 2, 100, 12, 2, 100, 2, 12, 100}, true},
      {"two corners swapped: clockwise", {2, 2, 100, 2, 12, 100, 12, 2, 100}, false},
      {"collinear", {2, 2, 100, 6, 6, 100, 10, 10, 100}, false},
      {"wholly left of the grid: nothing to cover", {-20, 2, 100, -5, 2, 100, -20, 12, 100}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Renderer r = {};
    PlainFrame(&r, 12, 12);
    DrawScreenFace(&r, c.t);
    EXPECT_EQ(Drawn(&r), c.draws ? Inside(c.t, r.w2, r.h2) : Cells());
  }
}

// The rasterizer and mesh shader written the plain way, for one face with an identity
// instance: every sample of the grid, edge functions evaluated from scratch in 64 bits, then
// the weights, depth and colour formulas. Draws onto ref (w2 x h2 samples).
void ReferenceFace(std::vector<Sample>* ref, int w2, int h2, const float* t, const uint8_t* rgba,
                   float water) {
  int64_t X[3], Y[3];
  float Z[3];
  for (int k = 0; k < 3; k++) {
    float c[3];
    for (int i = 0; i < 3; i++) c[i] = floorf(t[3 * k + i] + 0.5f);
    for (int i = 0; i < 3; i++)
      if (!(fabsf(c[i]) < 16777216.0f)) return;  // not drawable
    X[k] = (int64_t)c[0], Y[k] = (int64_t)c[1], Z[k] = c[2];
  }
  int64_t area = 2 * ((X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]));
  if (area <= 0) return;
  float inv = 0.9999999f / (float)area;
  for (int row = 0; row < h2; row++) {
    for (int col = 0; col < w2; col++) {
      int64_t px = 2 * col + 1, py = 2 * row + 1;
      int64_t e[3];
      bool in = true;
      for (int k = 0; k < 3; k++) {
        int a = (k + 1) % 3, b = (k + 2) % 3;  // edge k runs from corner k+1 to corner k+2
        e[k] = (py - 2 * Y[a]) * (X[b] - X[a]) - (px - 2 * X[a]) * (Y[b] - Y[a]);
        in = in && (e[k] > 0 || (e[k] == 0 && X[b] < X[a]));
      }
      if (!in) continue;
      float b0 = (float)e[0] * inv, b1 = (float)e[1] * inv, b2 = (float)e[2] * inv;
      float z = b0 * Z[0] + b1 * Z[1] + b2 * Z[2];
      Sample& s = (*ref)[(size_t)row * w2 + col];
      if (!(z > s.depth) || !(z >= water - 2)) continue;
      s.depth = z > water ? z : water;
      int c5[3];
      for (int ch = 0; ch < 3; ch++) {
        int c = (int)(b0 * rgba[ch] + b1 * rgba[4 + ch] + b2 * rgba[8 + ch]);
        c5[ch] = (c * 249 + 1014) >> 11;
      }
      s.visual = (uint16_t)(c5[2] << 10 | c5[1] << 5 | c5[0]);
      s.flags = (uint8_t)((s.flags & 0xF0) | 9);
    }
  }
}

// Sequences of faces of every shape: the drawn samples (visual, flags and depth) are those of
// the plain rasterizer, sample for sample. Distinct corner colours make the visual show each
// weight. The grid is 44 x 28 samples.
TEST(RenderRaster, FacesMatchThePlainRasterizer) {
  const uint8_t rgb[12] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
  struct Case {
    const char* what;
    std::vector<float> faces;  // 9 floats per face, drawn in order
  } cases[] = {
      {"a few samples", {3, 3, 100, 7, 4, 120, 4, 8, 90}},
      {"one row high", {1, 10, 100, 40, 10.6f, 100, 2, 11.4f, 100}},
      {"tall and thin", {20, 0, 100, 21.5f, 1, 110, 20.2f, 27, 80}},
      {"level bottom edge, upright left edge", {5, 5, 100, 30, 5, 60, 5, 20, 140}},
      {"level top edge", {5, 20, 100, 10, 2, 100, 35, 20, 100}},
      {"beyond every side of the grid", {-30, -20, 100, 90, -10, 50, 10, 70, 130}},
      {"rows ending at the last column", {30, 2, 100, 44, 5, 100, 35, 25, 100}},
      {"partly below the water", {2, 2, 20, 40, 4, 100, 6, 26, 70}},
      {"thousands of samples across", {-3000, -3000, 100, 3000, -2990, 100, 17, 3001, 100}},
      {"sliver spanning the grid", {-50000, 4, 100, 50000, 6, 100, -50000, 8, 100}},
      {"clockwise", {3, 3, 100, 4, 8, 100, 7, 4, 100}},
      {"degenerate", {1, 1, 100, 20, 10, 100, 39, 19, 100}},
      {"not a number in a depth", {3, 3, 100, 30, 4, NAN, 4, 20, 100}},
      {"two faces sharing an edge, the nearer second",
       {2, 2, 100, 30, 3, 100, 10, 25, 100, 30, 3, 120, 35, 24, 120, 10, 25, 120}},
      {"a nearer face, then a farther one over it",
       {2, 2, 150, 30, 3, 150, 10, 25, 150, 0, 0, 100, 40, 1, 100, 20, 27, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Renderer r = {};
    PlainFrame(&r, 20, 12);
    std::vector<Sample> ref(r.buf, r.buf + (size_t)r.w2 * r.h2);
    for (size_t f = 0; f + 9 <= c.faces.size(); f += 9) {
      DrawScreenFace(&r, &c.faces[f], rgb);
      ReferenceFace(&ref, r.w2, r.h2, &c.faces[f], rgb, r.water);
    }
    int differ = 0;
    for (int row = 0; row < r.h2; row++) {
      for (int col = 0; col < r.w2; col++) {
        const Sample& got = At(&r, col, row);
        const Sample& want = ref[(size_t)row * r.w2 + col];
        bool same = got.visual == want.visual && got.flags == want.flags &&
                    memcmp(&got.depth, &want.depth, sizeof(float)) == 0;
        if (!same && differ++ < 3)
          ADD_FAILURE() << "sample (" << col << ", " << row << "): visual " << got.visual << " vs "
                        << want.visual << ", depth " << got.depth << " vs " << want.depth;
      }
    }
    EXPECT_EQ(differ, 0);
  }
}

// Triangles whose area value reaches 65536 and far beyond are drawn exactly, with the same
// coverage as the double-precision oracle.
TEST(RenderRaster, LargeTrianglesAreDrawnWithoutOverflow) {
  struct Case {
    const char* what;
    float t[9];
  } cases[] = {
      {"area value just above 65536", {-60, -60, 100, 140, -60, 100, -60, 110, 100}},
      {"thousands of samples across", {-3000, -3000, 100, 3000, -2990, 100, 17, 3001, 100}},
      {"corners millions of samples away", {-4e6f, -3e6f, 100, 5e6f, -1e6f, 100, 11, 4e6f, 100}},
      {"thin sliver spanning the grid", {-50000, 4, 100, 50000, 6, 100, -50000, 8, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Renderer r = {};
    PlainFrame(&r, 20, 12);
    DrawScreenFace(&r, c.t);
    Cells want = Inside(c.t, r.w2, r.h2);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(Drawn(&r), want);
  }
  // A corner beyond the reach of the screen arithmetic draws nothing rather than wrap.
  Renderer r = {};
  PlainFrame(&r, 20, 12);
  float far[9] = {-1e9f, -1e9f, 100, 1e9f, 0, 100, 0, 1e9f, 100};
  DrawScreenFace(&r, far);
  EXPECT_TRUE(Drawn(&r).empty());
  float nan_corner[9] = {2, 2, 100, NAN, 2, 100, 2, 12, 100};
  DrawScreenFace(&r, nan_corner);
  EXPECT_TRUE(Drawn(&r).empty());
}

TEST(RenderRaster, DepthInterpolatesAndOnlyNearerSurfacesWin) {
  Renderer r = {};
  PlainFrame(&r, 12, 12);
  float low[9] = {0, 0, 100, 20, 0, 100, 0, 20, 100};
  float high[9] = {0, 0, 200, 20, 0, 200, 0, 20, 200};
  float ramp[9] = {0, 0, 100, 20, 0, 300, 0, 20, 100};
  uint8_t red[12] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  uint8_t blue[12] = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  DrawScreenFace(&r, high, red);
  DrawScreenFace(&r, low, blue);  // behind: changes nothing
  EXPECT_EQ(At(&r, 3, 3).visual, 0x001F);
  EXPECT_FLOAT_EQ(At(&r, 3, 3).depth, 200);
  PlainFrame(&r, 12, 12);
  DrawScreenFace(&r, ramp);
  // Depth grows with x: 100 + 200 * x / 20 at the sample centre, weights just under 1.
  EXPECT_NEAR(At(&r, 5, 2).depth, 100 + 10 * 5.5, 0.01);
  EXPECT_LT(At(&r, 4, 2).depth, At(&r, 5, 2).depth);
}

Terrain* PatchOf(int z, uint16_t diag, int ramp_x = 0, int ramp_y = 0) {
  Terrain* t = CreateTerrain(z);
  Patch* p = GetTerrainPatch(t, 0, 0);
  uint16_t* h = GetTerrainHeightMap(p);
  for (int j = 0; j < 5; j++)
    for (int i = 0; i < 5; i++) h[j * 5 + i] = (uint16_t)(z + ramp_x * i + ramp_y * j);
  SetTerrainDiag(p, diag);
  uint16_t* v = GetTerrainVisualMap(p);
  for (int i = 0; i < 64; i++) v[i] = (uint16_t)(i + 1);
  return t;
}

TEST(RenderRaster, PatchCoversItsSquareOnceWithItsVisualCells) {
  for (uint16_t diag : {(uint16_t)0, (uint16_t)0xFFFF, (uint16_t)0x5A5A}) {
    SCOPED_TRACE(diag);
    Terrain* t = PatchOf(100, diag);
    Patch* p = GetTerrainPatch(t, 0, 0);
    Renderer r = {};
    // Two samples per world unit: the patch covers samples 2..17 in both directions.
    PlainFrame(&r, 12, 12, 0.5, 2, 2);
    Renderer::RenderPatch(p, 0, 0, TERRAIN_EDGE_BITS, &r);
    Cells want;
    for (int y = 2; y < 18; y++)
      for (int x = 2; x < 18; x++) want.insert({x, y});
    EXPECT_EQ(Drawn(&r), want);
    for (int y = 2; y < 18; y++) {
      for (int x = 2; x < 18; x++) {
        const Sample& s = At(&r, x, y);
        ASSERT_EQ(s.visual, 1 + (x - 2) / 2 + 8 * ((y - 2) / 2)) << x << "," << y;
        ASSERT_EQ(s.flags & SAMPLE_KIND, SAMPLE_EVEN);
        ASSERT_EQ(s.flags & SAMPLE_RGB, 0);
      }
    }
    DeleteTerrain(t);
  }
}

// The float weights can carry u or v to exactly 8 at a patch's far edge (0.227272719 and
// 0.772727251 over two corners at 8 give 8.0f); the sample must still take the last cell.
TEST(RenderRaster, VisualCellStaysInsideThePatchAtItsFarEdge) {
  Terrain* t = PatchOf(100, 0xFFFF);
  Patch* p = GetTerrainPatch(t, 0, 0);
  Renderer r = {};
  float pos[3] = {0, 0, 0}, lt[4] = {0, 0, 1, 0};
  r.BeginFrame(1, 0, pos, lt, 55, 110, 110);
  const double view[9] = {4.8636317757961276,
                          1.2883227419270959,
                          -2.5766454838541919,
                          2.4318158878980638,
                          0,
                          0,
                          101,
                          118,
                          0};
  for (int i = 0; i < 9; i++) r.view[i] = view[i];
  r.snap = true;
  Renderer::RenderPatch(p, 0, 0, TERRAIN_EDGE_BITS, &r);
  EXPECT_EQ(At(&r, 206, 206).visual, 1 + 7 + 8 * 4);  // cell u 7, v 4
  DeleteTerrain(t);
}

TEST(RenderRaster, PatchParityGivesTheKind) {
  struct Case {
    int x, y, kind;
  } cases[] = {{0, 0, 1}, {8, 0, 2}, {-8, 0, 2}, {-8, -8, 1}, {-8, 8, 1}, {16, 8, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    Terrain* t = PatchOf(100, 0);
    Renderer r = {};
    PlainFrame(&r, 12, 12, 0.5, 2 - 2 * c.x, 2 - 2 * c.y);
    Renderer::RenderPatch(GetTerrainPatch(t, 0, 0), c.x, c.y, TERRAIN_EDGE_BITS, &r);
    EXPECT_EQ(At(&r, 5, 5).flags & SAMPLE_KIND, c.kind);
    DeleteTerrain(t);
  }
}

// A patch far from the origin projects to sample positions of hundreds of millions before the
// view offset brings it on screen; it must land exactly where the same patch at the origin
// does, with the offsets snapped or not. Where it lands beyond the reach of the screen
// arithmetic, or an offset is not a number, it draws nothing.
TEST(RenderRaster, PatchFarFromTheOriginDrawsWhereItLands) {
  Terrain* t = PatchOf(100, 0x5A5A, 3, 5);
  Patch* p = GetTerrainPatch(t, 0, 0);
  Renderer ref = {};
  PlainFrame(&ref, 12, 12, 0.5, 2, 2, 0.01);
  Renderer::RenderPatch(p, 0, 0, TERRAIN_EDGE_BITS, &ref);
  ASSERT_EQ(Drawn(&ref).size(), 16u * 16);
  const int reach = 8 * (1 << 24);  // world x of the first patch column beyond the tree's reach
  struct Case {
    const char* what;
    int x, y;  // world position of the patch corner
  } cases[] = {
      {"projected within 2^24 samples", 2800000, 0},
      {"projected just beyond 2^24 samples", 8388624, 0},
      {"5.6 million world units out, both axes", 5600000, 5600000},
      {"at the tree's reach", reach - 16, reach - 16},
      {"at the tree's negative reach", -reach, -reach},
  };
  for (const Case& c : cases) {
    for (bool snap : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (snap ? ", snapped" : ", turning"));
      Renderer r = {};
      // World x lands on sample 2x + ox: the offsets bring the corner to sample (2, 2).
      PlainFrame(&r, 12, 12, 0.5, 2 - 2.0 * c.x, 2 - 2.0 * c.y, 0.01);
      r.snap = snap;
      Renderer::RenderPatch(p, c.x, c.y, TERRAIN_EDGE_BITS, &r);
      ASSERT_EQ(memcmp(r.buf, ref.buf, (size_t)r.w2 * r.h2 * sizeof(Sample)), 0);
    }
  }
  struct Off {
    const char* what;
    int x;
    double ox;
  } offs[] = {
      {"landing 2^24 samples to the right", 8388608, 0},
      {"landing 2^24 samples to the left", -8388608, 0},
      {"offset not a number", 0, NAN},
      {"infinite offset", 0, INFINITY},
      {"offset beyond every int", 0, -1e300},
      {"offset beyond every int, patch far out", 8388624, -1e300},
  };
  for (const Off& o : offs) {
    for (bool snap : {true, false}) {
      SCOPED_TRACE(testing::Message() << o.what << (snap ? ", snapped" : ", turning"));
      Renderer r = {};
      PlainFrame(&r, 12, 12, 0.5, 2, 2, 0.01);
      r.view[6] = o.ox;
      r.snap = snap;
      Renderer::RenderPatch(p, o.x, 0, TERRAIN_EDGE_BITS, &r);
      EXPECT_TRUE(Drawn(&r).empty());
    }
  }
  DeleteTerrain(t);
}

TEST(RenderRaster, TerrainLightFromSlope) {
  struct Case {
    const char* what;
    int ramp_x, ramp_y;
    uint16_t diag;
    int diffuse;
  } cases[] = {
      // Flat: d = lt[2] (1 - w/2) + w/2 = 0.625.
      {"flat", 0, 0, 0, 159},
      {"flat, other diagonal", 0, 0, 0xFFFF, 159},
      // Rising with x by 16 per sample: dzx = -16, d = (8 - 9.798) / 22.627 * 0.75 + 0.25.
      {"rising along x", 16, 0, 0, 48},
      {"rising along x, other diagonal", 16, 0, 0xFFFF, 48},
      // Rising with y: dzy = -16, facing the light: (9.798 + 8) / 22.627 * 0.75 + 0.25.
      {"rising along y", 0, 16, 0, 214},
      {"rising along y, other diagonal", 0, 16, 0xFFFF, 214},
      // Steep away from the light: (8 - 244.95) / 400.32 * 0.75 + 0.25 is below 0.
      {"steep along x", 400, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Terrain* t = PatchOf(100, c.diag, c.ramp_x, c.ramp_y);
    Renderer r = {};
    PlainFrame(&r, 12, 12, 0.5, 2, 2);
    Renderer::RenderPatch(GetTerrainPatch(t, 0, 0), 0, 0, TERRAIN_EDGE_BITS, &r);
    int expect = c.diffuse;
    for (int y = 2; y < 18; y++)
      for (int x = 2; x < 18; x++) ASSERT_EQ(At(&r, x, y).diffuse, expect) << x << "," << y;
    DeleteTerrain(t);
  }
}

TEST(RenderRaster, NormalPassTerrainNearTheWater) {
  struct Case {
    const char* what;
    int z;
    bool drawn;
    float depth;
  } cases[] = {
      {"below water - 2", 47, false, 0},
      {"between water - 2 and water: raised to the water", 48, true, WQ55},
      {"just below water", 49, true, WQ55},
      {"above water", 60, true, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Terrain* t = PatchOf(c.z, 0);
    Renderer r = {};
    PlainFrame(&r, 12, 12, 0.5, 2, 2);
    Renderer::RenderPatch(GetTerrainPatch(t, 0, 0), 0, 0, TERRAIN_EDGE_BITS, &r);
    for (int y = 2; y < 18; y++) {
      for (int x = 2; x < 18; x++) {
        const Sample& s = At(&r, x, y);
        ASSERT_EQ(s.depth != -1000000.0f, c.drawn) << x << "," << y;
        if (c.drawn) {
          ASSERT_NEAR(s.depth, c.depth, 1e-4);
        }
      }
    }
    DeleteTerrain(t);
  }
}

// A reflection-pass frame: heights pull screen y down (the mirrored view), the pass flag set.
void ReflFrame(Renderer* r, double zy) {
  PlainFrame(r, 12, 12, 0.5, 2, 40, -zy);
  r->view[8] = 2 * (double)r->water;
}

TEST(RenderRaster, ReflectionPassOfFlatGroundDrawsNothing) {
  Terrain* t = PatchOf(60, 0);
  AddTerrainPatch(t, 1, 0, 60);
  Renderer r = {};
  ReflFrame(&r, 0.25);
  r.RenderPass(t, nullptr, nullptr, 0, true);
  EXPECT_TRUE(Drawn(&r).empty());
  // The same ground in the normal pass draws both patches.
  PlainFrame(&r, 20, 12, 0.5, 2, 2);
  r.RenderPass(t, nullptr, nullptr, 0, false);
  EXPECT_EQ(Drawn(&r).size(), 2u * 16 * 16);
  DeleteTerrain(t);
}

TEST(RenderRaster, ReflectionPassDrawsMirroredSlopesWithoutLineMarks) {
  // Rising 32 per sample row away from the viewer: in the mirrored view the heights pull the
  // far side below the near side, so the reversed corners face the viewer again.
  Terrain* t = PatchOf(40, 0, 0, 32);
  Renderer r = {};
  ReflFrame(&r, 0.25);
  r.RenderPass(t, nullptr, nullptr, 0, true);
  Cells d = Drawn(&r);
  ASSERT_FALSE(d.empty());
  int mirror = (int)(2 * r.water);
  for (const auto& c : d) {
    const Sample& s = At(&r, c.first, c.second);
    ASSERT_EQ(s.flags, SAMPLE_REFL);  // kind 3, no line mark, no RGB
    ASSERT_LE(s.depth, r.water);
    ASSERT_GE(s.depth, mirror - (40 + 4 * 32) - 1);
  }
  DeleteTerrain(t);
}

TEST(RenderRaster, LineMarksFollowTheMiddleRowAndColumn) {
  struct Case {
    const char* what;
    int ox;
    int row_from, row_to;  // marked columns of the middle row
  } cases[] = {
      {"patch starting on an even column", 2, 2, 17},
      {"patch starting on an odd column: pairs from the next even one", 3, 4, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Terrain* t = PatchOf(100, 0);
    Renderer r = {};
    PlainFrame(&r, 12, 12, 0.5, c.ox, 2);
    Renderer::RenderPatch(GetTerrainPatch(t, 0, 0), 0, 0, TERRAIN_EDGE_BITS, &r);
    Cells want;
    for (int x = c.row_from; x <= c.row_to; x++) want.insert({x, 10});
    for (int y = 2; y < 18; y++) want.insert({c.ox + 8, y});
    Cells got;
    for (int y = 0; y < r.h2; y++)
      for (int x = 0; x < r.w2; x++)
        if (At(&r, x, y).flags & SAMPLE_LINE) got.insert({x, y});
    EXPECT_EQ(got, want);
    // A marked sample keeps its material.
    EXPECT_EQ(At(&r, c.ox + 8, 5).visual, 1 + 4 + 8 * 1);
    DeleteTerrain(t);
  }
  // A nearer surface hides the marks.
  Terrain* t = PatchOf(100, 0);
  Renderer r = {};
  PlainFrame(&r, 12, 12, 0.5, 2, 2);
  float roof[9] = {-10, -10, 200, 60, -10, 200, -10, 60, 200};
  DrawScreenFace(&r, roof);
  Renderer::RenderPatch(GetTerrainPatch(t, 0, 0), 0, 0, TERRAIN_EDGE_BITS, &r);
  for (int i = 0; i < r.w2 * r.h2; i++) ASSERT_EQ(r.buf[i].flags & SAMPLE_LINE, 0);
  DeleteTerrain(t);
}

TEST(RenderRaster, MeshFaceColourAndLight) {
  uint8_t red[12] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  // A flat face (normal straight up) and one tilted to face +x: normal (1, 0, 1).
  float flat[9] = {2, 2, 100, 12, 2, 100, 2, 12, 100};
  float tilted[9] = {2, 2, 110, 12, 2, 100, 2, 12, 110};
  struct Case {
    const char* what;
    const float* face;
    float lt[4];
    int diffuse;
  } cases[] = {
      {"facing the light, lift 0.5", flat, {0, 0, 1, 0.5f}, 255},
      {"facing the light, no lift", flat, {0, 0, 1, 0}, 255},
      {"terminal light on flat ground", flat, {0.61237246f, -0.61237246f, 0.5f, 0.5f}, 255},
      {"light from the side: half", flat, {1, 0, 0, 0}, 127},
      {"tilted away from the light", tilted, {-1, 0, 0, 0}, 0},
      {"tilted, light partly behind", tilted, {-0.6f, 0, 0.8f, 0}, 163},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Renderer r = {};
    PlainFrame(&r, 12, 12);
    for (int k = 0; k < 4; k++) r.lt[k] = c.lt[k];
    DrawScreenFace(&r, c.face, red);
    const Sample& s = At(&r, 4, 4);
    EXPECT_EQ(s.visual, 0x001F);
    EXPECT_EQ(s.flags, SAMPLE_EVEN | SAMPLE_RGB);
    EXPECT_EQ(s.diffuse, c.diffuse);
  }
}

// A PLY file of one vertical triangle in the x-z plane with red, green and blue corners.
std::string WriteWallPly() {
  std::string path = testing::TempDir() + "render_wall_" + std::to_string(getpid()) + ".ply";
  FILE* f = fopen(path.c_str(), "w");
  fprintf(f,
          "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
          "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
          "property uchar alpha\nelement face 1\nproperty list uchar uint vertex_indices\n"
          "end_header\n0 0 100 255 0 0 255\n2.5 0 100 0 255 0 255\n0 0 140 0 0 255 255\n"
          "3 0 1 2\n");
  fclose(f);
  return path;
}

TEST(RenderRaster, MeshInstancesInBothPasses) {
  World* w = CreateWorld();
  std::string path = WriteWallPly();
  Mesh* m = LoadMesh(w, path.c_str(), "wall");
  ASSERT_NE(m, nullptr);
  double tm[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 0, 1};  // moved by (1, 2, 0)
  ASSERT_NE(CreateInst(m, 0, tm, "wall"), nullptr);

  // Normal pass: x to 4x samples, heights 0.25 rows each; the wall spans samples 4..14 in x
  // and rows 8 + 25 .. 8 + 35.
  Renderer r = {};
  PlainFrame(&r, 12, 20, 1, 0, 0, 0.25);
  r.RenderPass(nullptr, w, nullptr, 0, false);
  Cells d = Drawn(&r);
  ASSERT_FALSE(d.empty());
  for (const auto& c : d) {
    ASSERT_GE(c.first, 4);
    ASSERT_LT(c.first, 14);
    ASSERT_GE(c.second, 33);
    ASSERT_LT(c.second, 43);
    ASSERT_EQ(At(&r, c.first, c.second).flags, SAMPLE_EVEN | SAMPLE_RGB);
  }
  // Red at the bottom-left corner, blue at the top.
  EXPECT_GE(At(&r, 4, 33).visual & 31, 24);
  EXPECT_GE(At(&r, 4, 42).visual >> 10, 24);

  // Reflection pass: mirrored, the colours stay with their corners.
  PlainFrame(&r, 12, 20, 1, 0, 40, -0.25);
  r.view[8] = 2 * (double)r.water;
  r.RenderPass(nullptr, w, nullptr, 0, true);
  d = Drawn(&r);
  ASSERT_FALSE(d.empty());
  int top = 0, bottom = 1000;
  for (const auto& c : d) {
    const Sample& s = At(&r, c.first, c.second);
    ASSERT_EQ(s.flags, SAMPLE_REFL | SAMPLE_RGB);
    ASSERT_LE(s.depth, r.water);
    top = c.second > top ? c.second : top;
    bottom = c.second < bottom ? c.second : bottom;
  }
  // The corner at height 100 is now the top edge and keeps its red; the one at 140 the bottom.
  EXPECT_GE(At(&r, 4, top).visual & 31, 24);
  EXPECT_GE(At(&r, 4, bottom).visual >> 10, 24);
  EXPECT_LT(At(&r, 4, bottom).visual & 31, 8);
  DeleteWorld(w);
  remove(path.c_str());
}

// The face light uses the normal carried through the instance transform: a flat face turned
// upright by a quarter turn about x faces the viewer (-y) and is lit by light from there.
TEST(RenderRaster, MeshNormalFollowsTheInstanceTransform) {
  std::string path = testing::TempDir() + "render_flat_" + std::to_string(getpid()) + ".ply";
  FILE* f = fopen(path.c_str(), "w");
  fprintf(f,
          "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
          "property float z\nelement face 1\nproperty list uchar uint vertex_indices\n"
          "end_header\n0 0 0\n2.5 0 0\n0 40 0\n3 0 1 2\n");
  fclose(f);
  World* w = CreateWorld();
  Mesh* m = LoadMesh(w, path.c_str(), "flat");
  ASSERT_NE(m, nullptr);
  // Quarter turn about x (y -> -z, z -> y), then up by 100.
  double tm[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 100, 1};
  ASSERT_NE(CreateInst(m, 0, tm, nullptr), nullptr);
  struct Case {
    const char* what;
    float lt[4];
    int diffuse;
  } cases[] = {
      {"light from the viewer's side", {0, -1, 0, 0}, 255},
      {"light from straight above: grazing", {0, 0, 1, 0}, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Renderer r = {};
    PlainFrame(&r, 12, 20, 1, 0, 0, 0.25);
    for (int k = 0; k < 4; k++) r.lt[k] = c.lt[k];
    r.RenderPass(nullptr, w, nullptr, 0, false);
    Cells d = Drawn(&r);
    ASSERT_FALSE(d.empty());
    for (const auto& cell : d) ASSERT_EQ(At(&r, cell.first, cell.second).diffuse, c.diffuse);
  }
  DeleteWorld(w);
  remove(path.c_str());
}

// The reflection pass skips rows, triangles, patches and meshes that cannot reach a sample
// left below water + 2; the picture must come out exactly as without that skipping.
TEST(RenderRaster, ReflectionSkippingChangesNothing) {
  // Deep ground below the water in front, a raised band behind it across the whole view
  // (closing those rows to the reflection), and walls standing in the water before the band.
  Terrain* t = CreateTerrain(-1);
  for (int py = -3; py < 3; py++)
    for (int px = -4; px < 5; px++) AddTerrainPatch(t, px, py, py >= 1 ? 100 : 30);
  World* w = CreateWorld();
  std::string path = WriteWallPly();
  Mesh* m = LoadMesh(w, path.c_str(), "wall");
  ASSERT_NE(m, nullptr);
  for (int k = 0; k < 6; k++) {
    double tm[16] = {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, -20.0 + 7 * k, 4, -70, 1};
    CreateInst(m, 0, tm, nullptr);
  }

  std::vector<Sample> with, without;
  for (int skip = 0; skip < 2; skip++) {
    Renderer r = {};
    PlainFrame(&r, 30, 20, 0.375, 30, 10, 0.16);
    r.RenderPass(t, w, nullptr, 0, false);
    SetPlainView(&r, 0.375, 30, 26, -0.16);
    r.view[8] = 2 * (double)r.water;
    int32_t* spans = r.refl_span;
    if (!skip) r.refl_span = nullptr;  // no skipping at all
    r.RenderPass(t, w, nullptr, 0, true);
    r.refl_span = spans;
    if (skip) {
      // Some rows were closed to the reflection and some open, so both paths ran.
      int closed = 0, open = 0;
      for (int row = 0; row < r.h2; row++) {
        bool empty = spans[2 * row] > spans[2 * row + 1];
        closed += empty;
        open += !empty;
      }
      EXPECT_GT(closed, 5);
      EXPECT_GT(open, 5);
    }
    std::vector<Sample>& out = skip ? with : without;
    out.assign(r.buf, r.buf + r.w2 * r.h2);
  }
  int refl = 0;
  for (const Sample& s : with) refl += (s.flags & SAMPLE_KIND) == SAMPLE_REFL;
  EXPECT_GT(refl, 50);  // the reflection did draw
  ASSERT_EQ(with.size(), without.size());
  EXPECT_EQ(memcmp(with.data(), without.data(), with.size() * sizeof(Sample)), 0);
  DeleteWorld(w);
  DeleteTerrain(t);
  remove(path.c_str());
}

}  // namespace
