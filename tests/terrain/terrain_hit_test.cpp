// Line hits against a brute force over every triangle, the height function, and the cases
// that pin the normals and the counters.
#include <cmath>
#include <random>
#include <set>

#include "tests/terrain/terrain_check.h"

namespace {

// Highest z above p[2] where the infinite line meets a triangle of p, by plane intersection
// and a barycentric test in x-y; -inf when none.
double BruteHighest(const Patch* patch, int X0, int Y0, const double p[3], const double v[3]) {
  // The line has no start and v points down, so a meeting above p[2] lies at negative t. From z =
  // -1 with v = (0, 0, -1), ground of height 100 is met at t = -101.
  double best = -INFINITY;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      double X = X0 + 2 * j, Y = Y0 + 2 * i;
      const uint16_t* h = patch->height;
      double a[3] = {X, Y, double(h[5 * i + j])}, b[3] = {X + 2, Y, double(h[5 * i + j + 1])};
      double c[3] = {X, Y + 2, double(h[5 * i + j + 5])},
             d[3] = {X + 2, Y + 2, double(h[5 * i + j + 6])};
      const double* tris[2][3];
      // A set bit splits the cell from b to c, a clear one from a to d. All four triangles wind
      // the same way, and with cells 2 units wide this makes n[2] equal to 4, the value the tests
      // below expect in nrm[2].
      if (patch->diag >> (4 * i + j) & 1) {
        tris[0][0] = a, tris[0][1] = b, tris[0][2] = c;
        tris[1][0] = b, tris[1][1] = d, tris[1][2] = c;
      } else {
        tris[0][0] = a, tris[0][1] = d, tris[0][2] = c;
        tris[1][0] = a, tris[1][1] = b, tris[1][2] = d;
      }
      for (auto& tri : tris) {
        double e1[3], e2[3], n[3];
        for (int k = 0; k < 3; k++) e1[k] = tri[1][k] - tri[0][k], e2[k] = tri[2][k] - tri[0][k];
        n[0] = e1[1] * e2[2] - e1[2] * e2[1];
        n[1] = e1[2] * e2[0] - e1[0] * e2[2];
        n[2] = e1[0] * e2[1] - e1[1] * e2[0];
        double den = n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
        if (std::fabs(den) < 1e-9) continue;
        double t =
            (n[0] * (tri[0][0] - p[0]) + n[1] * (tri[0][1] - p[1]) + n[2] * (tri[0][2] - p[2])) /
            den;
        double q[2] = {p[0] + t * v[0], p[1] + t * v[1]};
        // Barycentric coordinates in x-y.
        double x1 = tri[0][0], y1 = tri[0][1], x2 = tri[1][0], y2 = tri[1][1], x3 = tri[2][0],
               y3 = tri[2][1];
        double det = (y2 - y3) * (x1 - x3) + (x3 - x2) * (y1 - y3);
        double l1 = ((y2 - y3) * (q[0] - x3) + (x3 - x2) * (q[1] - y3)) / det;
        double l2 = ((y3 - y1) * (q[0] - x3) + (x1 - x3) * (q[1] - y3)) / det;
        double l3 = 1 - l1 - l2;
        // The slack keeps a line through a shared edge from slipping between both triangles by
        // rounding.
        const double eps = 1e-12;
        if (l1 < -eps || l2 < -eps || l3 < -eps) continue;
        double z = p[2] + t * v[2];
        if (z > p[2]) best = std::fmax(best, z);
      }
    }
  return best;
}

// Slab test of the infinite line p + s v against a box.
bool LineMeetsBox(const double p[3], const double v[3], double x0, double x1, double y0, double y1,
                  double z0, double z1) {
  // Each axis narrows the range of s in which the line is between two faces, and the box is met if
  // some range is left. It begins unbounded at both ends because the line extends both ways.
  double lo = -INFINITY, hi = INFINITY;
  const double mins[3] = {x0, y0, z0}, maxs[3] = {x1, y1, z1};
  for (int k = 0; k < 3; k++) {
    // A zero component would mean dividing by zero. Such a line keeps p[k] all along, so it is
    // between these faces for its whole length or not at all.
    if (v[k] == 0) {
      if (p[k] < mins[k] || p[k] > maxs[k]) return false;
      continue;
    }
    double a = (mins[k] - p[k]) / v[k], b = (maxs[k] - p[k]) / v[k];
    lo = std::fmax(lo, std::fmin(a, b));
    hi = std::fmin(hi, std::fmax(a, b));
  }
  return lo <= hi;
}

// Positions run from -8 to 7 on both axes, and a repeated draw leaves a single entry in the set.
// The caller must delete the terrain.
Terrain* UnevenTerrain(std::mt19937* rng, std::set<Pos>* at) {
  Terrain* t = CreateTerrain(-1);
  for (int i = 0; i < 120; i++) {
    Pos q{int((*rng)() % 16) - 8, int((*rng)() % 16) - 8};
    AddTerrainPatch(t, q.first, q.second, int((*rng)() % 2000));
    at->insert(q);
  }
  for (Pos q : *at) {
    Patch* p = GetTerrainPatch(t, q.first, q.second);
    for (int k = 0; k < 3; k++) p->height[(*rng)() % 25] = uint16_t((*rng)() % 3000);
    UpdateTerrainHeightMap(p);
    // This has to follow the update, which recomputes the patch's diagonals. Random bits also
    // bring in splits that the height rule would not choose.
    if ((*rng)() % 3 == 0) SetTerrainDiag(p, uint16_t((*rng)()));
  }
  return t;
}

TEST(TerrainHit, MatchesBruteForceOverAllTriangles) {
  std::mt19937 rng(3);
  std::set<Pos> at;
  Terrain* t = UnevenTerrain(&rng, &at);
  // The z part of v is at most -0.02, so the direction falls, as HitTerrain requires, and the
  // division by v[2] below is defined. Starts reach 4000 while heights stay below 3000, so some
  // lines begin above all ground.
  std::uniform_real_distribution<double> xy(-90, 90), z(-100, 4000), dir(-1, 1), down(0.02, 1);
  int hits = 0;
  for (int trial = 0; trial < 3000; trial++) {
    double p[3] = {xy(rng), xy(rng), z(rng)};
    double v[3] = {dir(rng), dir(rng), -down(rng)};
    if (trial % 7 == 0) v[0] = 0;
    if (trial % 11 == 0) v[1] = 0;
    if (trial % 5 == 0) v[0] = v[1] = 0, v[2] = -1;
    double best = -INFINITY;
    Patch* best_patch = nullptr;
    std::map<Patch*, double> per_patch;
    for (Pos q : at) {
      Patch* patch = GetTerrainPatch(t, q.first, q.second);
      double h = BruteHighest(patch, 8 * q.first, 8 * q.second, p, v);
      per_patch[patch] = h;
      if (h > best) best = h, best_patch = patch;
    }
    if (std::isfinite(best) && best - p[2] < 1e-6) continue;  // too close to call
    // The six side tests reject exactly the boxes that the infinite line misses.
    int met = 0;
    for (Pos q : at) {
      Patch* patch = GetTerrainPatch(t, q.first, q.second);
      met += LineMeetsBox(p, v, 8.0 * q.first, 8.0 * q.first + 8, 8.0 * q.second,
                          8.0 * q.second + 8, patch->lo, patch->hi);
    }
    double hit[3], nrm[3] = {0, 0, 0};
    Patch* got = HitTerrain(t, p, v, hit, nrm);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    // The expected count takes in all boxes on the line, so the search may not stop at its first
    // hit.
    EXPECT_EQ(hit_patch_tests, met);
    if (!best_patch) {
      EXPECT_EQ(got, nullptr);
      EXPECT_EQ(hit[0], p[0]);
      EXPECT_EQ(hit[2], p[2]);
      continue;
    }
    ASSERT_NE(got, nullptr);
    hits++;
    EXPECT_NEAR(hit[2], best, 1e-6 * (1 + std::fabs(best)));
    EXPECT_NEAR(per_patch[got], best, 1e-6 * (1 + std::fabs(best)));  // ties at borders
    EXPECT_EQ(nrm[2], 4.0);
    // The hit lies on the line.
    double s = (hit[2] - p[2]) / v[2];
    EXPECT_NEAR(hit[0], p[0] + s * v[0], 1e-6 * (1 + std::fabs(s)));
    EXPECT_NEAR(hit[1], p[1] + s * v[1], 1e-6 * (1 + std::fabs(s)));
    // A patch whose box is met has all its triangles tried: 4 * 4 cells * 2 = 32.
    EXPECT_EQ(triangle_intersections, 32 * hit_patch_tests);
  }
  EXPECT_GT(hits, 500);
  DeleteTerrain(t);
}

// Heights are unsigned, so a start at -1 is below even ground of height 0. Keeping u and w between
// 0.001 and 0.999 holds the line off patch borders, where a neighbour could take the hit.
TEST(TerrainHit, VerticalLineMeetsTheHeightFunction) {
  std::mt19937 rng(9);
  std::set<Pos> at;
  Terrain* t = UnevenTerrain(&rng, &at);
  std::uniform_real_distribution<double> unit(0.001, 0.999);
  for (int trial = 0; trial < 500; trial++) {
    auto it = std::next(at.begin(), rng() % at.size());
    Patch* patch = GetTerrainPatch(t, it->first, it->second);
    double u = unit(rng), w = unit(rng);
    double p[3] = {8 * it->first + 8 * u, 8 * it->second + 8 * w, -1};
    double v[3] = {0, 0, -1};
    double hit[3], nrm[3];
    Patch* got = HitTerrain(t, p, v, hit, nrm);
    ASSERT_NE(got, nullptr);
    EXPECT_NEAR(hit[2], HitTerrain(got, u, w), 1e-6);
    if (got == patch) {
      EXPECT_NEAR(hit[2], HitTerrain(patch, u, w), 1e-6);
    }
    EXPECT_EQ(nrm[2], 4.0);
    EXPECT_EQ(triangle_intersections, 32 * hit_patch_tests);
  }
  DeleteTerrain(t);
}

TEST(TerrainHit, NormalOfFirstTriangleOfSetCell) {
  Terrain* t = CreateTerrain(0);
  Patch* p = GetTerrainPatch(t, 0, 0);
  for (int i = 0; i < 25; i++) p->height[i] = uint16_t(100 + 7 * (i % 5) + 3 * (i / 5) * (i % 5));
  p->height[0] = 90;
  UpdateTerrainHeightMap(p);
  SetTerrainDiag(p, 0xffff);
  // The start is a quarter of the way into cell 0 on both axes, inside the triangle of samples 0,
  // 1 and 5, with heights 90, 107 and 100. The normal is then (-34, -20, 4) and the hit is at 90 +
  // 4.25 + 2.5 = 96.75.
  double start[3] = {0.5, 0.5, -1}, v[3] = {0, 0, -1}, hit[3], nrm[3];
  ASSERT_EQ(HitTerrain(t, start, v, hit, nrm), p);
  double h00 = p->height[0], h01 = p->height[1], h10 = p->height[5];
  EXPECT_EQ(nrm[0], 2 * (h00 - h01));
  EXPECT_EQ(nrm[1], 2 * (h00 - h10));
  EXPECT_EQ(nrm[2], 4);
  EXPECT_NEAR(hit[2], h00 + 0.25 * (h01 - h00) + 0.25 * (h10 - h00), 1e-9);
  DeleteTerrain(t);
}

// Two triangles at the same height: the one tested first keeps the hit.
TEST(TerrainHit, TiesKeepTheFirstTriangle) {
  Terrain* t = CreateTerrain(-1);
  Patch* a = AddTerrainPatch(t, 0, 0, 0);
  for (int i = 0; i < 25; i++) a->height[i] = uint16_t(10 * (i % 5) + (i / 5) * (i / 5));
  UpdateTerrainHeightMap(a);
  Patch* b = AddTerrainPatch(t, 1, 0, 200);  // column 0 shared with a, steeper beyond
  SetTerrainDiag(a, 0);
  SetTerrainDiag(b, 0);
  // The expected normal is the cross product of two triangle edges, not scaled to unit length,
  // with A = h00, B = h01, C = h10 and D = h11. For the hit at (8, 3), row 1, column 3 of a has
  // corners 31, 41, 34 and 44, so its second triangle gives (-20, -6, 4).
  auto normal = [](const Patch* p, int i, int j, bool first) {
    const uint16_t* h = p->height;
    double h00 = h[5 * i + j], h01 = h[5 * i + j + 1], h10 = h[5 * i + j + 5],
           h11 = h[5 * i + j + 6];
    // Clear cell: first (A, D, C), second (A, B, D).
    if (first) return std::vector<double>{-2 * (h11 - h10), -2 * (h10 - h00), 4};
    return std::vector<double>{-2 * (h01 - h00), -2 * (h11 - h01), 4};
  };
  struct Case {
    const char* what;
    double x, y;
    Patch* patch;
    int i, j;
    bool first;
  } cases[] = {
      {"patch border x = 8", 8, 3, a, 1, 3, false},  // a's second triangle comes before b's
      {"cell diagonal", 3, 3, a, 1, 1, true},        // the first triangle of the cell
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double p[3] = {c.x, c.y, -1}, v[3] = {0, 0, -1}, hit[3], nrm[3];
    EXPECT_EQ(HitTerrain(t, p, v, hit, nrm), c.patch);
    EXPECT_EQ(std::vector<double>(nrm, nrm + 3), normal(c.patch, c.i, c.j, c.first));
  }
  DeleteTerrain(t);
}

// In the first case the ground at 100 is met below the start at 500 and does not count. In the
// last the line crosses x = 0 to 16 at z = 20 to 36, under the boxes at 100, so no patch is
// tested.
TEST(TerrainHit, MissesLeaveHitAtStart) {
  Terrain* t = MakeTerrain({{0, 0}, {1, 0}}, 100);
  struct Case {
    const char* what;
    double p[3], v[3];
    int patch_tests;  // -1: not checked
  } cases[] = {
      {"start above the ground", {4, 4, 500}, {0, 0, -1}, -1},
      {"beside the terrain", {40, 40, -1}, {0, 0, -1}, 0},
      {"slanted past the terrain", {-20, 4, 0}, {-1, 0, -1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double hit[3], nrm[3] = {7, 7, 7};
    EXPECT_EQ(HitTerrain(t, c.p, c.v, hit, nrm), nullptr);
    for (int k = 0; k < 3; k++) EXPECT_EQ(hit[k], c.p[k]);
    EXPECT_EQ(nrm[0], 7);
    if (c.patch_tests >= 0) {
      EXPECT_EQ(hit_patch_tests, c.patch_tests);
    }
  }
  // Without a terrain, or with an empty one, hit is not written and keeps its 5, unlike a miss on
  // a terrain with patches, which copies the start into it.
  double p[3] = {1, 1, -1}, v[3] = {0, 0, -1}, hit[3] = {5, 5, 5};
  EXPECT_EQ(HitTerrain(nullptr, p, v, hit, nullptr), nullptr);
  Terrain* empty = CreateTerrain(-1);
  EXPECT_EQ(HitTerrain(empty, p, v, hit, nullptr), nullptr);
  EXPECT_EQ(hit[0], 5);
  DeleteTerrain(empty);
  // A hit with nrm null still works.
  EXPECT_NE(HitTerrain(t, p, v, hit, nullptr), nullptr);
  EXPECT_EQ(hit[2], 100);
  DeleteTerrain(t);
}

// The four points fall on samples 24, 0, 4 and 12, so the split of a cell cannot change the
// result. 0x8000 flips only the last cell, the one that has to serve u = v = 1.
TEST(TerrainHit, HeightFunctionEdges) {
  Terrain* t = CreateTerrain(0);
  Patch* p = GetTerrainPatch(t, 0, 0);
  for (int i = 0; i < 25; i++) p->height[i] = uint16_t(i * i);
  for (uint16_t diag : {uint16_t(0), uint16_t(0x8000)}) {
    SetTerrainDiag(p, diag);
    EXPECT_EQ(HitTerrain(p, 1.0, 1.0), 576);
    EXPECT_EQ(HitTerrain(p, 0.0, 0.0), 0);
    EXPECT_EQ(HitTerrain(p, 1.0, 0.0), 16);
    EXPECT_EQ(HitTerrain(p, 0.5, 0.5), 144);
  }
  // Samples are unsigned, so -1 cannot be mistaken for a height. NAN fails each ordered
  // comparison, so a test for below 0 or above 1 alone would let it through.
  struct Case {
    double u, v;
  } outside[] = {{0.5, -0.01}, {1.01, 0.5}, {-0.1, 0.2}, {0.2, 1.5}, {NAN, 0.5}};
  for (const Case& c : outside) EXPECT_EQ(HitTerrain(p, c.u, c.v), -1.0);
  EXPECT_EQ(HitTerrain(static_cast<Patch*>(nullptr), 0.5, 0.5), -1.0);
  DeleteTerrain(t);
}

// Under NDEBUG assert is compiled out, so the body is empty there. The death happens in a child
// process, and the parent still has to free t.
TEST(TerrainHitDeathTest, RisingDirectionIsACallerError) {
#ifndef NDEBUG
  Terrain* t = CreateTerrain(0);
  double p[3] = {1, 1, -1}, v[3] = {0, 0, 1}, hit[3];
  EXPECT_DEATH(HitTerrain(t, p, v, hit, nullptr), "\\(sign_case & 4\\) == 0");
  DeleteTerrain(t);
#endif
}

}  // namespace
