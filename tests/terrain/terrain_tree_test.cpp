// The quadtree: creation, growth towards every side, collapse, lookups, neighbours, the reach
// bound, detach and attach.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tests/terrain/terrain_check.h"

namespace {

// Exercises the terrain's quadtree through its calls and its fields: adding and deleting patches,
// lookups, neighbour offsets, refusal of positions out of reach, and moving a patch out of a tree
// and back. A user position plus t->base is a position in the tree; growth and collapse change the
// base and level, yet user positions keep naming the same patches. The tests compare level, nodes,
// base or neighbour masks with worked-out values, and CheckTerrain compares a tree with the
// expected set of positions. TerrainDetach hands the patch to the caller, who must attach it again
// or dispose of it.
TEST(TerrainTree, EmptyTerrainThenFirstPatchSetsBase) {
  Terrain* t = CreateTerrain(-1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GetTerrainPatches(t), 0);
  EXPECT_EQ(GetTerrainBytes(t), 0);
  EXPECT_EQ(t->level, -1);
  EXPECT_EQ(GetTerrainPatch(t, 0, 0), nullptr);
  EXPECT_FALSE(DelTerrainPatch(t, 0, 0));

  Patch* p = AddTerrainPatch(t, 5, -3, 7);
  ASSERT_NE(p, nullptr);
  int32_t base[2];
  GetTerrainBase(t, base);
  // The base is the negated position, so the first patch sits at tree position (0, 0): 5 - 5 and
  // -3 + 3.
  EXPECT_EQ(base[0], -5);
  EXPECT_EQ(base[1], 3);
  EXPECT_EQ(t->level, 0);
  for (uint16_t h : p->height) EXPECT_EQ(h, 7);
  EXPECT_EQ(p->diag, 0);
  EXPECT_EQ(p->neighbors, 0);
  EXPECT_EQ(GetTerrainPatch(t, 5, -3), p);
  EXPECT_TRUE(CheckTerrain(t, {{{5, -3}, 1}}));
  DeleteTerrain(t);
}

TEST(TerrainTree, CreateFlatTerrain) {
  Terrain* t = CreateTerrain(0x12345);  // stored as its low 16 bits
  Patch* p = GetTerrainPatch(t, 0, 0);
  ASSERT_NE(p, nullptr);
  for (uint16_t h : p->height) EXPECT_EQ(h, 0x2345);
  EXPECT_EQ(p->lo, 0x2345);
  EXPECT_EQ(p->hi, 0x2345);
  EXPECT_EQ(GetTerrainBytes(t), 200);
  DeleteTerrain(t);
  DeleteTerrain(nullptr);
}

// Growth from a terrain holding only (0, 0) with base (0, 0).
TEST(TerrainTree, GrowthTowardsEachSide) {
  struct Case {
    std::vector<Pos> before;
    int x, y;
    int base0, base1, level, nodes;  // nodes -1: not checked
    // Bit 0 of the slot is the x half and bit 1 the y half. In the first row, base (0, 1) puts the
    // old patch at tree (0, 1), slot 2, and the new one at (1, 1), slot 3.
    int old_slot;                    // slot of the old root in the new root, -1 when deeper
  } cases[] = {
      {{{0, 0}}, 1, 0, 0, 1, 1, 1, 2},    // loop 3: 2ty = 0 is not above size 1
      {{{0, 0}}, -1, 0, 1, 1, 1, 1, 3},   // loop 1: 2ty = 0 < 1
      {{{0, 0}}, 0, -1, 1, 1, 1, 1, 3},   // loop 2: 2tx = 0 < 1
      {{{0, 0}}, 0, 1, 1, 0, 1, 1, 1},    // loop 4: 2tx = 0 is not above 1
      {{{0, 0}}, 5, 0, 0, 3, 3, 5, -1},   // three passes of loop 3, two nodes on the way down
      {{{0, 0}}, -1, -1, 1, 1, 1, 1, 3},  // loop 1 alone reaches it
      // The comparisons at equality, from a level-1 tree.
      {{{0, 0}, {1, 0}}, -1, 0, 2, 1, 2, -1, 1},  // loop 1: 2ty = 2 is not below 2
      {{{0, 0}, {0, 1}}, 0, -1, 1, 2, 2, -1, 2},  // loop 2: 2tx = 2 is not below 2
      {{{0, 0}, {0, 1}}, 1, 1, 1, 2, 2, -1, 2},   // loop 3: 2ty = 2 is not above 2
      {{{0, 0}, {1, 0}}, 1, 1, 2, 1, 2, -1, 1},   // loop 4: 2tx = 2 is not above 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    Terrain* t = MakeTerrain(c.before, 10);
    QuadItem* old = t->root;
    Patch* p = AddTerrainPatch(t, c.x, c.y, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(t->base[0], c.base0);
    EXPECT_EQ(t->base[1], c.base1);
    EXPECT_EQ(t->level, c.level);
    if (c.nodes >= 0) {
      EXPECT_EQ(t->nodes, c.nodes);
    }
    if (c.old_slot >= 0) {
      EXPECT_EQ(static_cast<Node*>(t->root)->quad[c.old_slot], old);
    }
    std::map<Pos, int> expect{{{c.x, c.y}, 1}};
    for (Pos q : c.before) expect[q] = 1;
    EXPECT_TRUE(CheckTerrain(t, expect));
    EXPECT_TRUE(AllRefreshed(t->root, 0, t->level));
    DeleteTerrain(t);
  }
}

TEST(TerrainTree, FarGrowthNodesCarryOldRootAndPatchesAreNotNeighbours) {
  Terrain* t = CreateTerrain(10);
  Patch* old = GetTerrainPatch(t, 0, 0);
  Patch* p = AddTerrainPatch(t, 5, 0, 0);
  // The old patch went to quad[2], quad[2], quad[0]: its chain of parents are growth nodes.
  const Node* n = old->parent;
  ASSERT_NE(n, nullptr);
  // Going up from the old patch, slots 2, 2 and 0 add 1, 2 and 0 to its y, so it ends at tree (0,
  // 3), in agreement with base (0, 3). The third pass adds nothing because 2ty = 6 is above size
  // 4.
  EXPECT_EQ(n->quad[2], old);
  EXPECT_EQ(n->parent->quad[2], n);
  EXPECT_EQ(n->parent->parent->quad[0], n->parent);
  EXPECT_EQ(old->neighbors, 0);
  EXPECT_EQ(p->neighbors, 0);
  for (uint16_t h : p->height) EXPECT_EQ(h, 0);
  DeleteTerrain(t);
}

TEST(TerrainTree, AddNextToPatchLinksAndCounts) {
  Terrain* t = CreateTerrain(10);
  Patch* old = GetTerrainPatch(t, 0, 0);
  Patch* p = AddTerrainPatch(t, 1, 0, 0);
  // The two bits name opposite sides: 0x08 is the neighbour at x + 1 and 0x80 the one at x - 1.
  EXPECT_EQ(old->neighbors, 0x08);
  EXPECT_EQ(p->neighbors, 0x80);
  // Samples are stored in rows of 5. The new patch's left column must take the old one's right
  // column, 10, although height 0 was requested.
  for (int r = 0; r < 5; r++) EXPECT_EQ(p->height[r * 5], old->height[r * 5 + 4]);
  // Two patches of 200 bytes and one node of 48.
  EXPECT_EQ(GetTerrainBytes(t), 448);
  EXPECT_EQ(GetTerrainPatches(t), 2);
  DeleteTerrain(t);
}

TEST(TerrainTree, AddAtTakenPositionChangesNothing) {
  Terrain* t = MakeTerrain({{0, 0}, {1, 0}, {3, 2}});
  Patch* p = GetTerrainPatch(t, 1, 0);
  p->height[12] = 999;
  UpdateTerrainHeightMap(p);
  Patch before = *p;
  // A shallow copy that shares the tree with t; it serves for comparison and must not be deleted.
  Terrain tb = *t;
  EXPECT_EQ(AddTerrainPatch(t, 1, 0, 500), p);
  EXPECT_EQ(memcmp(&before, p, sizeof before), 0);
  EXPECT_EQ(t->nodes, tb.nodes);
  EXPECT_EQ(t->patches, tb.patches);
  EXPECT_EQ(t->level, tb.level);
  EXPECT_EQ(t->base[0], tb.base[0]);
  EXPECT_EQ(t->base[1], tb.base[1]);
  DeleteTerrain(t);
}

TEST(TerrainTree, DeleteCollapsesAndKeepsUserCoordinates) {
  Terrain* t = MakeTerrain({{0, 0}, {1, 0}});
  Patch* keep = GetTerrainPatch(t, 1, 0);
  EXPECT_TRUE(DelTerrainPatch(t, 0, 0));
  // A root with a single child is replaced by that child, so the remaining patch becomes the root.
  // The base has to change with it, from (0, 1) to (-1, 0), or position (1, 0) would no longer
  // find the patch.
  EXPECT_EQ(t->level, 0);
  EXPECT_EQ(t->nodes, 0);
  EXPECT_EQ(t->root, keep);
  EXPECT_EQ(GetTerrainPatch(t, 1, 0), keep);
  EXPECT_EQ(keep->neighbors, 0);
  EXPECT_FALSE(DelTerrainPatch(t, 0, 0));
  EXPECT_TRUE(DelTerrainPatch(t, 1, 0));
  EXPECT_EQ(t->level, -1);
  EXPECT_EQ(t->root, nullptr);
  EXPECT_EQ(GetTerrainBytes(t), 0);
  DeleteTerrain(t);
}

TEST(TerrainTree, DeleteFarPatchGivesDepthBack) {
  Terrain* t = MakeTerrain({{0, 0}, {1, 0}, {1000, -77}});
  // Positions 0 and 1000 in one tree need a side of at least 1001, and 2^9 = 512 is too small, so
  // level 10 is the minimum.
  EXPECT_GE(t->level, 10);
  EXPECT_TRUE(DelTerrainPatch(t, 1000, -77));
  EXPECT_EQ(t->level, 1);
  EXPECT_EQ(t->nodes, 1);
  EXPECT_TRUE(CheckTerrain(t, {{{0, 0}, 1}, {{1, 0}, 1}}));
  DeleteTerrain(t);
}

TEST(TerrainTree, NeighbourByOffset) {
  Terrain* one = CreateTerrain(0);
  Patch* root = GetTerrainPatch(one, 0, 0);
  EXPECT_EQ(GetTerrainNeighbor(root, 0, 0), root);
  EXPECT_EQ(GetTerrainNeighbor(root, 1, 0), nullptr);
  DeleteTerrain(one);

  Terrain* t = MakeTerrain({{-3, -3}, {0, 0}, {4, 1}, {-3, 2}, {7, 7}});
  Patch* p = GetTerrainPatch(t, 0, 0);
  // For absent cases x and y are not used. The INT_MAX and INT_MIN offsets check that extreme
  // arithmetic ends in null and does not wrap round onto some patch.
  struct Case {
    int dx, dy, x, y;
    bool present;
  } cases[] = {{-3, -3, -3, -3, true},    {4, 1, 4, 1, true},
               {-3, 2, -3, 2, true},      {7, 7, 7, 7, true},
               {1, 1, 1, 1, false},       {100, 0, 100, 0, false},
               {INT_MAX, 0, 0, 0, false}, {INT_MIN, INT_MIN, 0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    Patch* q = GetTerrainNeighbor(p, c.dx, c.dy);
    EXPECT_EQ(q, c.present ? GetTerrainPatch(t, c.x, c.y) : nullptr);
  }
  EXPECT_EQ(GetTerrainNeighbor(GetTerrainPatch(t, 7, 7), -10, -10), GetTerrainPatch(t, -3, -3));
  DeleteTerrain(t);
}

TEST(TerrainTree, LookupsFarOutsideAreNull) {
  Terrain* t = MakeTerrain({{0, 0}, {2, 3}});
  for (Pos q : std::vector<Pos>{{INT_MAX, 0}, {INT_MIN, 0}, {0, INT_MAX}, {INT_MIN, INT_MAX}})
    EXPECT_EQ(GetTerrainPatch(t, q.first, q.second), nullptr);
  EXPECT_FALSE(DelTerrainPatch(t, INT_MIN, INT_MIN));
  DeleteTerrain(t);
}

TEST(TerrainTree, SetTerrainBaseShiftsUserCoordinates) {
  Terrain* t = MakeTerrain({{0, 0}, {1, 0}});
  Patch* p = GetTerrainPatch(t, 1, 0);
  // User position is tree position minus base: taking 10 from the x base raises user x by 10, and
  // adding 4 to the y base lowers user y by 4, so (1, 0) becomes (11, -4).
  int32_t b[2] = {t->base[0] - 10, t->base[1] + 4};
  SetTerrainBase(t, b);
  EXPECT_EQ(GetTerrainPatch(t, 11, -4), p);
  int x, y;
  GetTerrainPatch(t, p, &x, &y);
  EXPECT_EQ(x, 11);
  EXPECT_EQ(y, -4);
  GetTerrainPatch(t, p, nullptr, nullptr);
  DeleteTerrain(t);
}

TEST(TerrainTree, AccessorsGiveTheRecordFields) {
  Terrain* t = CreateTerrain(3);
  Patch* p = GetTerrainPatch(t, 0, 0);
  EXPECT_EQ(GetTerrainHeightMap(p), p->height);
  EXPECT_EQ(GetTerrainVisualMap(p), p->visual);
  SetTerrainDiag(p, 0xbeef);
  EXPECT_EQ(GetTerrainDiag(p), 0xbeef);
  uint16_t lo = 1, hi = 1;
  GetTerrainLimits(p, &lo, &hi);
  EXPECT_EQ(lo, 3);
  EXPECT_EQ(hi, 3);
  GetTerrainLimits(p, nullptr, &hi);
  GetTerrainVisualMap(p)[63] = 0x0405;
  UpdateTerrainVisualMap(p);
  EXPECT_EQ(p->visual[63], 0x0405);
  DeleteTerrain(t);
}

// Positions the 32-bit arithmetic cannot hold are refused with nothing changed.
TEST(TerrainTree, ReachBoundRefusesAndChangesNothing) {
  // A first patch may lie from -TERRAIN_SAFE_COORD to TERRAIN_SAFE_COORD - 1 on either axis; the
  // second and third cases sit one step outside that range. The last case starts from an accepted
  // patch at the limit and must refuse the position right beside it.
  struct Case {
    const char* what;
    std::vector<Pos> before;
    Pos add;
  } cases[] = {
      {"first patch at INT_MIN", {}, {INT_MIN, 0}},
      {"first patch just beyond", {}, {0, TERRAIN_SAFE_COORD}},
      {"first patch just below", {}, {-TERRAIN_SAFE_COORD - 1, 0}},
      {"far positive x", {{0, 0}}, {INT_MAX, 0}},
      {"far negative y", {{0, 0}}, {0, INT_MIN}},
      {"beside the far corner", {{TERRAIN_SAFE_COORD - 1, 0}}, {TERRAIN_SAFE_COORD, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Terrain* t = MakeTerrain(c.before);
    std::map<Pos, int> expect;
    for (Pos q : c.before) expect[q] = 1;
    ASSERT_TRUE(CheckTerrain(t, expect));
    Terrain tb = *t;
    EXPECT_EQ(AddTerrainPatch(t, c.add.first, c.add.second, 5), nullptr);
    EXPECT_EQ(t->level, tb.level);
    EXPECT_EQ(t->nodes, tb.nodes);
    EXPECT_EQ(t->base[0], tb.base[0]);
    EXPECT_EQ(t->base[1], tb.base[1]);
    EXPECT_EQ(t->root, tb.root);
    EXPECT_TRUE(CheckTerrain(t, expect));
    // The patch is zeroed and belongs to no terrain. A result of 0 means the attach was refused
    // and the caller still owns it, so the test disposes of it itself.
    Patch* loose = static_cast<Patch*>(calloc(1, sizeof(Patch)));
    EXPECT_EQ(TerrainAttach(t, loose, c.add.first, c.add.second), 0u);
    EXPECT_EQ(TerrainDispose(loose), 200u);
    DeleteTerrain(t);
  }
}

// Every order of the extreme corners of the safe square is accepted and stays walkable.
TEST(TerrainTree, SafeSquareIsAlwaysAccepted) {
  const int s = TERRAIN_SAFE_COORD;
  std::vector<Pos> corners = {{-s, -s}, {s - 1, -s}, {-s, s - 1}, {s - 1, s - 1}, {0, 0}, {-s, 0}};
  // next_permutation visits all 720 orders only when it starts from the sorted one.
  std::sort(corners.begin(), corners.end());
  do {
    Terrain* t = CreateTerrain(-1);
    std::map<Pos, int> expect;
    for (Pos q : corners) {
      ASSERT_NE(AddTerrainPatch(t, q.first, q.second, 1), nullptr);
      expect[q] = 1;
    }
    ASSERT_TRUE(CheckTerrain(t, expect));
    DeleteTerrain(t);
  } while (std::next_permutation(corners.begin(), corners.end()));
}

#ifndef NDEBUG
// Slot of item in the root node of t, or -1.
int IndexOf(const Terrain* t, const QuadItem* item) {
  // Needs a tree of level 1 or more; at level 0 the root is a patch and the cast would be wrong.
  const Node* r = static_cast<const Node*>(t->root);
  for (int k = 0; k < 4; k++)
    if (r->quad[k] == item) return k;
  return -1;
}
#endif

// The two guards of the tree's invariants, met only in a tree broken by hand.
TEST(TerrainTreeDeathTest, BrokenTreesStopAtTheirAssertions) {
#ifndef NDEBUG
  struct Case {
    const char* what;
    void (*run)(Terrain* t);
    const char* text;
  } cases[] = {
      {"patch missing from its parent while climbing",
       [](Terrain* t) {
         // The patch is looked up before its slot is cleared, as no search from the root could
         // find it afterwards. Its own parent pointer still leads to the root, so the climb meets
         // a node that does not hold it.
         Patch* p = GetTerrainPatch(t, 1, 0);
         static_cast<Node*>(t->root)->quad[IndexOf(t, p)] = nullptr;
         GetTerrainNeighbor(p, -1, 0);
       },
       "n->quad\\[0\\] == q"},
      {"root node left without children while collapsing",
       [](Terrain* t) {
         Node* r = static_cast<Node*>(t->root);
         // With this slot cleared, (1, 0) is the root's one child; deleting it leaves none to put
         // in the root's place.
         r->quad[IndexOf(t, GetTerrainPatch(t, 0, 0))] = nullptr;  // the child process dies first
         DelTerrainPatch(t, 1, 0);
       },
       "j >= 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The statement runs in a child process, so the broken terrain needs no cleanup here and
    // cannot disturb later cases.
    EXPECT_DEATH(
        {
          Terrain* t = MakeTerrain({{0, 0}, {1, 0}});
          c.run(t);
        },
        c.text);
  }
#endif
}

TEST(TerrainDetach, OnlyPatchRoundTrip) {
  Terrain* t = CreateTerrain(-1);
  Patch* p = AddTerrainPatch(t, 4, 9, 3);
  int x = 0, y = 0;
  EXPECT_EQ(TerrainDetach(t, p, &x, &y), 200u);
  EXPECT_EQ(x, 4);
  EXPECT_EQ(y, 9);
  EXPECT_EQ(t->level, -1);
  EXPECT_EQ(t->root, nullptr);
  EXPECT_EQ(p->parent, nullptr);
  // Attaching to an empty terrain sets the base as a first add does: (4, 9) gives (-4, -9).
  EXPECT_EQ(TerrainAttach(t, p, 4, 9), 200u);
  EXPECT_EQ(t->level, 0);
  EXPECT_EQ(t->base[0], -4);
  EXPECT_EQ(t->base[1], -9);
  EXPECT_EQ(GetTerrainPatch(t, 4, 9), p);
  DeleteTerrain(t);
}

TEST(TerrainDetach, NeighbourRoundTripRestoresMasksAndDiag) {
  Terrain* t = CreateTerrain(100);
  AddTerrainPatch(t, 1, 0, 0);
  AddTerrainPatch(t, 1, 1, 50);
  Patch* a = GetTerrainPatch(t, 0, 0);
  Patch* b = GetTerrainPatch(t, 1, 0);
  Patch* c = GetTerrainPatch(t, 1, 1);
  uint16_t ma = a->neighbors, mb = b->neighbors, mc = c->neighbors;
  uint16_t da = a->diag, db = b->diag, dc = c->diag;
  Patch before = *b;

  EXPECT_EQ(TerrainDetach(t, b, nullptr, nullptr), 200u);
  EXPECT_TRUE(CheckTerrain(t, {{{0, 0}, 1}, {{1, 1}, 1}}));
  EXPECT_EQ(a->diag, da);
  EXPECT_EQ(c->diag, dc);
  EXPECT_EQ(b->neighbors, mb);  // keeps what it had in the terrain

  EXPECT_EQ(TerrainAttach(t, b, 1, 0), 200u);
  EXPECT_TRUE(CheckTerrain(t, {{{0, 0}, 1}, {{1, 0}, 1}, {{1, 1}, 1}}));
  EXPECT_EQ(a->neighbors, ma);
  EXPECT_EQ(b->neighbors, mb);
  EXPECT_EQ(c->neighbors, mc);
  EXPECT_EQ(a->diag, da);
  EXPECT_EQ(b->diag, db);
  EXPECT_EQ(c->diag, dc);
  // Limited to the heights, because links such as parent need not match once the tree has been
  // rebuilt around the patch.
  EXPECT_EQ(memcmp(before.height, b->height, sizeof before.height), 0);
  DeleteTerrain(t);
}

TEST(TerrainDetach, DetachOneOfTwoCollapses) {
  Terrain* t = MakeTerrain({{0, 0}, {1, 0}});
  Patch* b = GetTerrainPatch(t, 1, 0);
  int x, y;
  TerrainDetach(t, b, &x, &y);
  EXPECT_EQ(t->level, 0);
  EXPECT_EQ(GetTerrainPatch(t, 0, 0)->neighbors, 0);
  EXPECT_EQ(TerrainAttach(t, b, x, y), 200u);
  EXPECT_EQ(t->level, 1);
  EXPECT_EQ(GetTerrainPatch(t, 0, 0)->neighbors, 0x08);
  EXPECT_EQ(b->neighbors, 0x80);
  DeleteTerrain(t);
}

TEST(TerrainDetach, AttachAtTakenPositionChangesNothing) {
  Terrain* t = MakeTerrain({{0, 0}, {1, 0}, {-5, 3}});
  Patch* loose = static_cast<Patch*>(calloc(1, sizeof(Patch)));
  Terrain tb = *t;
  for (Pos q : std::vector<Pos>{{0, 0}, {1, 0}, {-5, 3}}) {
    // Each refusal returns 0 and leaves the patch with the test, so one loose patch serves for all
    // attempts and is disposed of once at the end.
    EXPECT_EQ(TerrainAttach(t, loose, q.first, q.second), 0u);
    EXPECT_EQ(t->patches, tb.patches);
    EXPECT_EQ(t->nodes, tb.nodes);
    EXPECT_EQ(t->level, tb.level);
    EXPECT_EQ(t->base[0], tb.base[0]);
    EXPECT_EQ(t->base[1], tb.base[1]);
  }
  // A one-patch terrain has no node, so the taken position is the root itself; that case must be
  // refused too.
  Terrain* one = CreateTerrain(1);
  EXPECT_EQ(TerrainAttach(one, loose, 0, 0), 0u);
  EXPECT_EQ(TerrainDispose(loose), 200u);
  DeleteTerrain(one);
  DeleteTerrain(t);
}

TEST(TerrainDetach, MoveToAnotherTerrain) {
  Terrain* a = MakeTerrain({{0, 0}, {1, 0}}, 5);
  Terrain* b = MakeTerrain({{10, 10}}, 9);
  Patch* p = GetTerrainPatch(a, 1, 0);
  TerrainDetach(a, p, nullptr, nullptr);
  EXPECT_EQ(TerrainAttach(b, p, 11, 10), 200u);
  EXPECT_EQ(p->neighbors, 0x80);
  EXPECT_EQ(GetTerrainPatch(b, 10, 10)->neighbors, 0x08);
  for (uint16_t h : p->height) EXPECT_EQ(h, 5);  // nothing copied or interpolated
  EXPECT_TRUE(CheckTerrain(a, {{{0, 0}, 1}}));
  EXPECT_TRUE(CheckTerrain(b, {{{10, 10}, 1}, {{11, 10}, 1}}));
  // After the move p belongs to b, so deleting a must not release it; it goes when b is deleted.
  DeleteTerrain(a);
  DeleteTerrain(b);
}

}  // namespace
