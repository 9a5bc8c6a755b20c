// Plane and circle queries against brute force over all patches, and their edge cases.
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <tuple>

#include "tests/terrain/terrain_check.h"

namespace {

struct Call {
  Patch* patch;
  int x, y, edge;
};

// The cookie must point to a vector of Call. Appending keeps the order of the reports, which
// WellFormed checks later.
void Collect(Patch* p, int x, int y, int edge, void* cookie) {
  static_cast<std::vector<Call>*>(cookie)->push_back({p, x, y, edge});
}

std::vector<Call> Planes(Terrain* t, const std::vector<std::array<double, 4>>& pl, int mask) {
  std::vector<Call> out;
  // There is room for eight planes, so pl must not be longer. A row {a, b, c, d} keeps the side
  // where a*x + b*y + c*z + d > 0.
  double rows[8][4];
  for (size_t i = 0; i < pl.size(); i++)
    for (int k = 0; k < 4; k++) rows[i][k] = pl[i][k];
  QueryTerrain(t, int(pl.size()), rows, mask, Collect, &out);
  return out;
}

std::vector<Call> Circle(Terrain* t, double x, double y, double r, int mask) {
  std::vector<Call> out;
  QueryTerrain(t, x, y, r, mask, Collect, &out);
  return out;
}

// Morton key of the tree coordinates: at each level the y bit above the x bit.
uint64_t Morton(const Terrain* t, const Call& c) {
  // The division is exact for negative corners too, because WellFormed has already checked that
  // they are multiples of 8: -24 / 8 is -3. Adding base turns user positions into tree
  // coordinates.
  uint64_t tx = uint64_t(int64_t(c.x / 8) + t->base[0]),
           ty = uint64_t(int64_t(c.y / 8) + t->base[1]);
  uint64_t key = 0;
  // Tree position (1, 0) gives key 1, (0, 1) gives 2 and (1, 1) gives 3, the same numbering as a
  // node's quad index. Thirty-two bits of each coordinate fill the 64-bit key.
  for (int b = 0; b < 32; b++) key |= ((tx >> b) & 1) << (2 * b) | ((ty >> b) & 1) << (2 * b + 1);
  return key;
}

// Every call names a patch at its corner, with its edge mask, once, in Morton order.
::testing::AssertionResult WellFormed(Terrain* t, const std::vector<Call>& calls, int mask) {
  for (size_t i = 0; i < calls.size(); i++) {
    const Call& c = calls[i];
    if (c.x % 8 || c.y % 8) return ::testing::AssertionFailure() << "corner not on the grid";
    if (GetTerrainPatch(t, c.x / 8, c.y / 8) != c.patch)
      return ::testing::AssertionFailure() << "corner does not match the patch";
    // The expected edges are those both requested and lacking a neighbor. Bits of mask outside
    // TERRAIN_EDGE_BITS must not show up.
    if (c.edge != (mask & TERRAIN_EDGE_BITS & ~c.patch->neighbors))
      return ::testing::AssertionFailure() << "edge mask " << c.edge;
    // Using >= also rejects equal keys, so a strictly rising sequence proves that no patch came
    // twice.
    if (i && Morton(t, calls[i - 1]) >= Morton(t, c))
      return ::testing::AssertionFailure() << "not in Morton order / repeated";
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::pair<Pos, Patch*>> AllPatches(Terrain* t, const std::set<Pos>& at) {
  std::vector<std::pair<Pos, Patch*>> out;
  for (Pos q : at) out.push_back({q, GetTerrainPatch(t, q.first, q.second)});
  return out;
}

// A scattered terrain with uneven samples and a few removed patches.
Terrain* RandomTerrain(std::mt19937* rng, std::set<Pos>* at) {
  Terrain* t = CreateTerrain(-1);
  for (int i = 0; i < 250; i++) {
    Pos q{int((*rng)() % 30) - 15, int((*rng)() % 30) - 15};
    // Ten of the 250 positions land up to 200 patches away, while the others crowd into -15 .. 14
    // and may repeat. The set keeps a repeated position once.
    if (i % 25 == 0) q = {int((*rng)() % 400) - 200, int((*rng)() % 400) - 200};
    AddTerrainPatch(t, q.first, q.second, int((*rng)() % 3000));
    at->insert(q);
  }
  for (Pos q : *at) {
    Patch* p = GetTerrainPatch(t, q.first, q.second);
    // The sample is written directly into the patch, so the update call must follow: the brute
    // force relies on lo and hi matching the samples.
    p->height[(*rng)() % 25] = uint16_t((*rng)() % 6000);
    UpdateTerrainHeightMap(p);
  }
  for (int i = 0; i < 40; i++) {
    auto it = std::next(at->begin(), (*rng)() % at->size());
    // The iterator is still needed for the position here, so the set entry is erased only
    // afterwards. Both steps keep the set equal to what the terrain holds.
    DelTerrainPatch(t, it->first, it->second);
    at->erase(it);
  }
  return t;
}

TEST(TerrainQuery, PlanesMatchBruteForceOverAllPatches) {
  std::mt19937 rng(11);
  std::set<Pos> at;
  Terrain* t = RandomTerrain(&rng, &at);
  auto patches = AllPatches(t, at);
  int reported = 0;
  for (int trial = 0; trial < 400; trial++) {
    int n = int(rng() % 7);  // 0 .. 6 planes
    int mask = int(rng() % 256);
    std::vector<std::array<double, 4>> pl(n);
    for (auto& p : pl) {  // small integers: every sum below is exact
      p = {double(int(rng() % 7) - 3), double(int(rng() % 7) - 3), double(int(rng() % 5) - 2), 0};
      p[3] = double(int(rng() % 8001) - 4000);
    }
    std::vector<Call> calls = Planes(t, pl, mask);
    ASSERT_TRUE(WellFormed(t, calls, mask)) << "trial " << trial;
    std::set<Patch*> got;
    for (const Call& c : calls) got.insert(c.patch);
    // A patch is reported exactly when each plane holds a corner of its own box.
    for (auto& [q, p] : patches) {
      // A box reaches down to 0 as soon as one requested edge has no neighbor, otherwise it starts
      // at the patch's lowest sample.
      double zlo = (mask & TERRAIN_EDGE_BITS & ~p->neighbors) ? 0 : p->lo;
      bool want = true;
      // Planes are tested one at a time, so different corners may satisfy different planes. A box
      // can therefore be wanted although no point of it lies inside all of them.
      for (auto& pp : pl) {
        bool any = false;
        for (int k = 0; k < 8; k++) {
          // Bits 0, 1 and 2 of k pick the far x, far y and top: k = 5 is (X + 8, Y, hi).
          double X = 8.0 * q.first + 8 * (k & 1), Y = 8.0 * q.second + 8 * (k >> 1 & 1);
          double Z = (k & 4) ? p->hi : zlo;
          any |= pp[0] * X + pp[1] * Y + pp[2] * Z + pp[3] > 0;
        }
        want &= any;
      }
      EXPECT_EQ(got.count(p) > 0, want)
          << "trial " << trial << " patch " << q.first << "," << q.second;
    }
    reported += int(calls.size());
  }
  // Guards against a run in which both sides agree only because nothing was ever reported.
  EXPECT_GT(reported, 0);
  DeleteTerrain(t);
}

TEST(TerrainQuery, NoPlanesReportsEveryPatchInMortonOrder) {
  Terrain* t = MakeTerrain({{0, 0}, {1, 0}, {-4, 7}, {30, -2}, {1, 1}});
  // The plane pointer is null here, so a count of zero or less must not lead to a read of any row.
  for (int n : {0, -3}) {
    std::vector<Call> calls;
    QueryTerrain(t, n, nullptr, TERRAIN_EDGE_BITS, Collect, &calls);
    EXPECT_EQ(calls.size(), 5u);
    EXPECT_TRUE(WellFormed(t, calls, TERRAIN_EDGE_BITS));
  }
  DeleteTerrain(t);
}

TEST(TerrainQuery, PlaneExactlyThroughFlatGroundCountsAsOutside) {
  Terrain* t = CreateTerrain(-1);
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) AddTerrainPatch(t, x, y, 50);
  // At height 50 the plane gives 50 - 50 = 0, which is not greater than 0. With -49 it gives 1,
  // and all nine patches pass.
  EXPECT_TRUE(Planes(t, {{0, 0, 1, -50}}, 0).empty());
  EXPECT_EQ(Planes(t, {{0, 0, 1, -49}}, 0).size(), 9u);
  // Below the ground: only boxes lowered by a missing requested edge reach it.
  std::vector<Call> low = Planes(t, {{0, 0, -1, 10}}, TERRAIN_EDGE_BITS);
  // The plane keeps z < 10, which flat ground at 50 meets only through a box lowered to 0. The
  // eight outer patches each miss a side neighbor; the center has them all.
  EXPECT_EQ(low.size(), 8u);
  for (const Call& c : low) EXPECT_NE(c.patch, GetTerrainPatch(t, 0, 0));
  EXPECT_TRUE(Planes(t, {{0, 0, -1, 10}}, 0).empty());
  DeleteTerrain(t);
}

TEST(TerrainQuery, MissingEdgeLowersBoxAndReportsEdge) {
  Terrain* t = MakeTerrain({{-1, 0}, {0, 0}, {1, 0}}, 50);
  // Bit 3 stands for the neighbor at x + 1, and only the last patch of the row lacks it.
  std::vector<Call> calls = Planes(t, {{0, 0, -1, 10}}, 0x08);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].patch, GetTerrainPatch(t, 1, 0));
  EXPECT_EQ(calls[0].edge, 0x08);
  // A node's mask is the AND of those below, so one patch without the neighbor clears the bit up
  // to the root. If it stayed set, the root box would start at 50 and the query could drop the
  // whole tree.
  EXPECT_EQ(t->root->neighbors & 0x08, 0);  // every ancestor box reaches 0
  // Mask 0xff acts as TERRAIN_EDGE_BITS; mask 0 never lowers a box and reports no edge.
  std::vector<Call> all = Planes(t, {{0, 0, 1, 0}}, 0xff);
  ASSERT_EQ(all.size(), 3u);
  // The first report is the patch at (-1, 0), whose only neighbor is the one at x + 1.
  EXPECT_EQ(all[0].edge, TERRAIN_EDGE_BITS & ~0x08);
  for (const Call& c : Planes(t, {{0, 0, 1, 0}}, 0)) EXPECT_EQ(c.edge, 0);
  DeleteTerrain(t);
}

TEST(TerrainQuery, SinglePatchTerrainReportsAtItsCorner) {
  Terrain* t = CreateTerrain(-1);
  AddTerrainPatch(t, -3, 5, 20);
  std::vector<Call> calls = Planes(t, {{1, 0, 0, 1000}, {0, 1, 0, 1000}}, TERRAIN_EDGE_BITS);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].x, -24);
  EXPECT_EQ(calls[0].y, 40);
  EXPECT_EQ(calls[0].edge, TERRAIN_EDGE_BITS);
  EXPECT_TRUE(Planes(t, {{1, 0, 0, 16}}, TERRAIN_EDGE_BITS).empty());  // x > -16 misses [-24, -16]
  DeleteTerrain(t);
  // Only has to return without crashing on a null terrain.
  Planes(nullptr, {{1, 0, 0, 0}}, 0);
  Terrain* empty = CreateTerrain(-1);
  EXPECT_TRUE(Planes(empty, {}, 0).empty());
  DeleteTerrain(empty);
}

TEST(TerrainQuery, MoreThanSixPlanesUsesTheFirstSix) {
  Terrain* t = MakeTerrain({{0, 0}, {5, 5}});
  std::vector<std::array<double, 4>> six(6, {1, 0, 0, 100});
  auto seven = six;
  seven.push_back({-1, 0, 0, -1000});  // would exclude everything
  EXPECT_EQ(Planes(t, seven, 0).size(), Planes(t, six, 0).size());
  DeleteTerrain(t);
}

TEST(TerrainQuery, CircleCoversBruteForce) {
  std::mt19937 rng(5);
  std::set<Pos> at;
  Terrain* t = RandomTerrain(&rng, &at);
  auto patches = AllPatches(t, at);
  std::uniform_real_distribution<double> pos(-140, 140), rad(0.01, 60);
  for (int trial = 0; trial < 500; trial++) {
    // Every tenth radius is scaled by 20, up to 1200, so that some circles reach the outlying
    // patches.
    double cx = pos(rng), cy = pos(rng), r = trial % 10 ? rad(rng) : rad(rng) * 20;
    int mask = int(rng() % 256);
    std::vector<Call> calls = Circle(t, cx, cy, r, mask);
    ASSERT_TRUE(WellFormed(t, calls, mask)) << "trial " << trial;
    std::set<Patch*> got;
    for (const Call& c : calls) got.insert(c.patch);
    for (auto& [q, p] : patches) {
      // Clamping the center to the square gives its nearest point: for cx = 20 and the patch
      // spanning 0 .. 8, nx is 8 and the distance in x is 12.
      double nx = std::fmax(8.0 * q.first, std::fmin(cx, 8.0 * q.first + 8));
      double ny = std::fmax(8.0 * q.second, std::fmin(cy, 8.0 * q.second + 8));
      // Only misses fail here. A patch reported although the circle does not touch it is accepted,
      // unlike in the plane test.
      if ((nx - cx) * (nx - cx) + (ny - cy) * (ny - cy) < r * r) {
        EXPECT_TRUE(got.count(p)) << "trial " << trial << " misses " << q.first << "," << q.second;
      }
    }
  }
  DeleteTerrain(t);
}

TEST(TerrainQuery, CircleEdgeCases) {
  // The block covers 0 .. 16 on both axes and the lone patch 48 .. 56. From (8, 8) the lone patch
  // is about 56.6 away, so radius 40 finds just the block's four.
  Terrain* t = MakeTerrain({{0, 0}, {1, 0}, {0, 1}, {1, 1}, {6, 6}});
  struct Case {
    const char* what;
    double x, y, r;
    size_t calls;
  } cases[] = {
      {"radius 0", 4, 4, 0, 0},
      {"negative radius", 4, 4, -1, 0},
      {"inside one patch, no corner", 4, 4, 1, 1},
      {"beyond a corner diagonally", 19, 19, 4, 0},  // corner (16, 16) is ~4.24 away
      {"corner at exactly r", 19, 20, 5, 0},         // (16, 16) at distance 5
      {"across an edge", 8, 4, 1, 2},
      {"whole block", 8, 8, 40, 4},
      {"everything", 30, 30, 200, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Circle(t, c.x, c.y, c.r, TERRAIN_EDGE_BITS).size(), c.calls);
  }
  EXPECT_TRUE(Circle(nullptr, 0, 0, 5, 0).empty());
  DeleteTerrain(t);
}

}  // namespace
