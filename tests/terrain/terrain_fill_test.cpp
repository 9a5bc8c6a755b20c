// Heights of new patches, the diagonal rule, the ghost border and the update after an edit.
#include <climits>
#include <vector>

#include "tests/terrain/terrain_check.h"

namespace {

std::vector<int> Row(const Patch* p, int r) {
  return {p->height[r * 5], p->height[r * 5 + 1], p->height[r * 5 + 2], p->height[r * 5 + 3],
          p->height[r * 5 + 4]};
}

// The terrain starts as one patch at (0, 0) of height 100. The new patch takes column 0 from it
// and the requested 0 in column 4. Rows 0 and 4 fall evenly, but the inner rows hold 63 and 37
// where the border holds 75 and 25, so interior samples do not simply repeat the border's
// interpolation.
TEST(TerrainFill, WorkedExampleSlopeTowardsNewPatch) {
  Terrain* t = CreateTerrain(100);
  Patch* old = GetTerrainPatch(t, 0, 0);
  Patch* p = AddTerrainPatch(t, 1, 0, 0);
  const std::vector<int> edge = {100, 75, 50, 25, 0}, inner = {100, 63, 50, 37, 0};
  EXPECT_EQ(Row(p, 0), edge);
  for (int r = 1; r <= 3; r++) EXPECT_EQ(Row(p, r), inner) << "row " << r;
  EXPECT_EQ(Row(p, 4), edge);
  EXPECT_EQ(p->lo, 0);
  EXPECT_EQ(p->hi, 100);
  // Bit 7 stands for the neighbour at x - 1 and bit 3 for the one at x + 1, so this one add sets a
  // bit in both patches.
  EXPECT_EQ(p->neighbors, 0x80);
  // Bit 4 * row + column belongs to one cell. Set here are rows 0 and 1 in columns 0 and 1, and
  // rows 2 and 3 in columns 2 and 3.
  EXPECT_EQ(p->diag, (1 << 0 | 1 << 1 | 1 << 4 | 1 << 5 | 1 << 10 | 1 << 11 | 1 << 14 | 1 << 15));
  EXPECT_EQ(old->neighbors, 0x08);
  // These are rows 0 and 1 of the old patch's last column, so an add also has to redo diagonals
  // next door.
  EXPECT_EQ(old->diag, (1 << 3 | 1 << 7));
  // The root node was refreshed from both patches.
  EXPECT_EQ(t->root->lo, 0);
  EXPECT_EQ(t->root->hi, 100);
  EXPECT_EQ(t->root->neighbors, 0x08 & 0x80);
  DeleteTerrain(t);
}

// Halves round up whichever way the slope runs: from 3 to 0 the exact 2.25, 1.5 and 0.75 become 2,
// 2 and 1, and from 65535 to 0 the middle 32767.5 becomes 32768.
TEST(TerrainFill, EdgeInterpolationRounding) {
  struct Case {
    int old_z, new_z;
    std::vector<int> row0;
  } cases[] = {
      {1, 0, {1, 1, 1, 0, 0}},
      {0, 1, {0, 0, 1, 1, 1}},
      {0, 2, {0, 1, 1, 2, 2}},
      {3, 0, {3, 2, 2, 1, 0}},
      {65535, 0, {65535, 49151, 32768, 16384, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old_z);
    Terrain* t = CreateTerrain(c.old_z);
    Patch* p = AddTerrainPatch(t, 1, 0, c.new_z);
    EXPECT_EQ(Row(p, 0), c.row0);
    DeleteTerrain(t);
  }
}

TEST(TerrainFill, SamplesSharedWithEveryNeighbourAreCopied) {
  // Ring of eight patches of distinct heights around an empty centre, then the centre.
  Terrain* t = CreateTerrain(-1);
  for (int i = 0; i < 8; i++) AddTerrainPatch(t, kDx[i], kDy[i], 100 * (i + 1));
  Patch* p = AddTerrainPatch(t, 0, 0, 7);
  EXPECT_EQ(p->neighbors, 0xff);
  // Every sample of the centre that stands where a neighbour's sample stands equals it.
  int shared = 0;
  for (int i = 0; i < 8; i++) {
    Patch* n = GetTerrainPatch(t, kDx[i], kDy[i]);
    for (int r = 0; r < 5; r++)
      for (int c = 0; c < 5; c++) {
        // Patches stand four cells apart and share border samples: column 4 of the centre is
        // column 0 of the neighbour at x + 1.
        int nr = r - 4 * kDy[i], nc = c - 4 * kDx[i];
        if (nr < 0 || nr > 4 || nc < 0 || nc > 4) continue;
        EXPECT_EQ(p->height[r * 5 + c], n->height[nr * 5 + nc]) << i << ": " << r << "," << c;
        shared++;
      }
  }
  // An edge neighbour shares five samples and a diagonal one shares one. Each corner is counted
  // three times, so 12 + 4 * 3 = 24.
  EXPECT_EQ(shared, 4 * 5 + 4);
  // Neither corner got the requested height.
  for (int corner : {0, 4, 20, 24}) EXPECT_NE(p->height[corner], 7);
  DeleteTerrain(t);
}

TEST(TerrainFill, PlanarNeighbourhoodGivesClearDiagonals) {
  Terrain* t = CreateTerrain(-1);
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) AddTerrainPatch(t, x, y, 0);
  // Samples of the plane z = 1000 + 3 * column + 5 * row over the whole 3 x 3 block.
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) {
      Patch* p = GetTerrainPatch(t, x, y);
      for (int r = 0; r < 5; r++)
        for (int c = 0; c < 5; c++)
          p->height[r * 5 + c] = uint16_t(1000 + 3 * (4 * x + c) + 5 * (4 * y + r));
      // With all bits set beforehand, a zero result must come from the updates.
      SetTerrainDiag(p, 0xffff);
    }
  // The updates need their own loop: mixed with the filling above, the early ones would work on a
  // half-built plane.
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) UpdateTerrainHeightMap(GetTerrainPatch(t, x, y));
  EXPECT_EQ(GetTerrainPatch(t, 0, 0)->diag, 0);
  DeleteTerrain(t);
}

// The centre's own cells read its border from the centre, never from a neighbour's copy.
TEST(TerrainFill, CentreBorderIsReadFromTheCentre) {
  Terrain* t = CreateTerrain(-1);
  for (int i = 0; i < 8; i++) AddTerrainPatch(t, kDx[i], kDy[i], 37 * i);
  Patch* p = AddTerrainPatch(t, 0, 0, 0);
  for (int i = 0; i < 25; i++) p->height[i] = uint16_t((i * 7919) % 1000);
  UpdateTerrainHeightMap(p);
  uint16_t diag = p->diag;
  // Copies of the centre's border held by the neighbours, made to disagree.
  for (int i = 0; i < 8; i++) {
    Patch* n = GetTerrainPatch(t, kDx[i], kDy[i]);
    for (int r = 0; r < 5; r++)
      for (int c = 0; c < 5; c++) {
        int cr = r + 4 * kDy[i], cc = c + 4 * kDx[i];
        if (cr >= 0 && cr <= 4 && cc >= 0 && cc <= 4)
          n->height[r * 5 + c] = uint16_t(60000 - 100 * r - 1000 * c);
      }
  }
  UpdateTerrainHeightMap(p);
  EXPECT_EQ(p->diag, diag);
  DeleteTerrain(t);
}

// Indices 0 to 4 run along row 0, 5 to 8 down column 4, 9 to 12 back along row 4 and 13 to 15 up
// column 0. For (1, 1) only the corner at index 0 is shared, so 100 fades to 0 along both sides
// that leave it.
TEST(TerrainFill, GhostRing) {
  Terrain* t = CreateTerrain(100);
  struct Case {
    int x, y;
    std::vector<int> ring;
    bool is_patch;
  } cases[] = {
      {1, 0, {100, 75, 50, 25, 0, 0, 0, 0, 0, 25, 50, 75, 100, 100, 100, 100}, false},
      {1, 1, {100, 75, 50, 25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 25, 50, 75}, false},
      {0, 0, std::vector<int>(16, 100), true},
      {7, 7, std::vector<int>(16, 0), false},
      {INT_MAX, INT_MIN, std::vector<int>(16, 0), false},  // neighbours far outside the tree
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    uint16_t ring[16];
    Patch* p = CalcTerrainGhost(t, c.x, c.y, 0, ring);
    EXPECT_EQ(std::vector<int>(ring, ring + 16), c.ring);
    EXPECT_EQ(p, c.is_patch ? GetTerrainPatch(t, 0, 0) : nullptr);
  }
  // Asking for a ghost must not grow the tree, even at the limits of int.
  EXPECT_EQ(t->patches, 1);
  EXPECT_EQ(t->level, 0);

  // The ghost is the border the add then gives.
  uint16_t ring[16];
  CalcTerrainGhost(t, 1, 1, 30, ring);
  Patch* p = AddTerrainPatch(t, 1, 1, 30);
  uint16_t real[16];
  // The patch exists by now, so its own border comes back and the requested 0 plays no part.
  EXPECT_EQ(CalcTerrainGhost(t, 1, 1, 0, real), p);
  EXPECT_EQ(std::vector<int>(ring, ring + 16), std::vector<int>(real, real + 16));
  DeleteTerrain(t);

  Terrain* empty = CreateTerrain(-1);
  EXPECT_EQ(CalcTerrainGhost(empty, 3, 3, 9, ring), nullptr);
  EXPECT_EQ(std::vector<int>(ring, ring + 16), std::vector<int>(16, 9));
  DeleteTerrain(empty);
}

TEST(TerrainFill, UpdateRaisesBoundsAndTouchesOnlyAdjacentDiagonals) {
  Terrain* t = CreateTerrain(-1);
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) AddTerrainPatch(t, x, y, 10 * (x + 2) + 3 * (y + 2));
  AddTerrainPatch(t, 40, 40, 0);  // a deeper tree
  Patch* p = GetTerrainPatch(t, 0, 0);
  // Index 12 is row 2, column 2, off the border, so no neighbour shares it.
  p->height[12] = 5000;

  // Cells of neighbour i that touch the centre.
  auto touching = [](int dx, int dy) -> uint16_t {
    uint16_t m = 0;
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) {
        bool row = dy == 0 || (dy == -1 && r == 3) || (dy == 1 && r == 0);
        bool col = dx == 0 || (dx == -1 && c == 3) || (dx == 1 && c == 0);
        if (row && col) m |= uint16_t(1 << (r * 4 + c));
      }
    return m;
  };
  uint16_t result[2][8];
  // The neighbours start with clear bits in run 0 and set bits in run 1. Bits outside the mask
  // must keep that start, and bits inside must agree between runs, which shows that they are
  // recomputed and not merged with old ones.
  for (int run = 0; run < 2; run++) {
    for (int i = 0; i < 8; i++)
      SetTerrainDiag(GetTerrainPatch(t, kDx[i], kDy[i]), run ? 0xffff : 0);
    UpdateTerrainHeightMap(p);
    for (int i = 0; i < 8; i++) {
      uint16_t d = GetTerrainDiag(GetTerrainPatch(t, kDx[i], kDy[i]));
      uint16_t keep = uint16_t(~touching(kDx[i], kDy[i]));
      EXPECT_EQ(d & keep, (run ? 0xffff : 0) & keep) << "neighbour " << i;
      result[run][i] = d & touching(kDx[i], kDy[i]);
    }
  }
  for (int i = 0; i < 8; i++) EXPECT_EQ(result[0][i], result[1][i]) << "neighbour " << i;
  EXPECT_EQ(p->hi, 5000);
  for (const Node* n = p->parent; n; n = n->parent) EXPECT_EQ(n->hi, 5000);
  DeleteTerrain(t);
}

}  // namespace
