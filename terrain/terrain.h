// Terrain: a quadtree of square height-mapped patches at signed integer patch coordinates.
// A Terrain owns its nodes and patches. This header is the whole interface: creation and
// editing, the height fill and diagonal rule, plane and circle queries, line hits, detach and
// attach, and the terrain section of the game file.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Reach of the tree. A patch is accepted (AddTerrainPatch, TerrainAttach, LoadTerrain) exactly
// when both its user coordinates lie in [-TERRAIN_SAFE_COORD, TERRAIN_SAFE_COORD); any other is
// refused with nothing changed, whatever the order of the adds. Within that square the growth
// never takes the tree beyond TERRAIN_MAX_LEVEL, so base, the world-unit corners (8 per patch)
// and sides (8 << level) of the walks all stay well inside the int32 range. SetTerrainBase is
// the caller's to use within the same square.
enum {
  TERRAIN_MAX_LEVEL = 27,
  TERRAIN_SAFE_COORD = 1 << 24,
};

// Bits 1, 3, 5 and 7 of a neighbour mask: the neighbours across the four edges, at user
// offsets (0, -1), (1, 0), (0, 1) and (-1, 0); the corner neighbours take the even bits. The
// only bits of a query's edge mask that count.
enum { TERRAIN_EDGE_BITS = 0xaa };

struct Node;

// Head shared by Node and Patch.
struct QuadItem {
  Node* parent;        // node whose quad holds this item; null for the root or a detached patch
  uint16_t lo;         // lowest height sample in the subtree, raw height units
  uint16_t hi;         // highest height sample in the subtree
  uint16_t neighbors;  // low 8 bits: neighbour i present (patch), AND of the children (node)
};

// Inner item; children indexed (x bit) | (y bit << 1) of the quarter, null where empty.
struct Node : QuadItem {
  QuadItem* quad[4];  // quarters (x, y): 0 (low, low), 1 (high, low), 2 (low, high), 3 (high, high)
};

// Leaf: 8 x 8 world units.
struct Patch : QuadItem {
  uint16_t visual[64];  // 8 x 8 visual cells, index row*8 + column; material in the low byte
  uint16_t height[25];  // 5 x 5 samples 2 units apart, index row*5 + column, rows along y
  uint16_t diag;        // bit row*4 + column: set splits the cell along (r, c+1)-(r+1, c)
};

struct Terrain {
  int32_t base[2];  // user to tree coordinates: tree = user + base
  int32_t level;    // the tree spans 2^level positions a side; -1 empty, 0 root is a Patch
  QuadItem* root;   // null when empty, a Patch at level 0, else a Node
  int32_t nodes;    // Node records in the tree
  int32_t patches;  // Patch records in the tree
};

// Query callback: the patch, the world position of its corner (8 * user coordinates), the
// requested edges along which it has no neighbour, and the caller's cookie.
typedef void (*PatchCallback)(Patch* patch, int x, int y, int edge_mask, void* cookie);

// The 3 x 3 block of patches around patch[4] (never null), index (dy + 1) * 3 + (dx + 1);
// missing neighbours are null. Lives for one call and owns nothing.
struct Tap3x3 {
  Patch* patch[9];  // row-major by user offset (dx, dy) in -1..1; patch[4] the centre
  // Rewrites the diag bits of the 36 cells in and touching the centre from the samples.
  void Update();
};

// Statistics of the last HitTerrain on a non-empty terrain; nothing reads them.
extern int hit_patch_tests;
extern int triangle_intersections;

// New terrain: empty when z < 0, else one patch at user (0, 0) with every sample z. Null only
// when memory runs out.
Terrain* CreateTerrain(int z);
// Frees every node and patch and the terrain; null is accepted.
void DeleteTerrain(Terrain* t);

// Copies base (user to tree offset).
void GetTerrainBase(Terrain* t, int32_t base[2]);
// Overwrites base, shifting every user coordinate (keep the patches within TERRAIN_SAFE_COORD).
void SetTerrainBase(Terrain* t, const int32_t base[2]);

// Patch at user (x, y), or null.
Patch* GetTerrainPatch(Terrain* t, int x, int y);
// User coordinates of p (a patch of t) through each out pointer that is not null.
void GetTerrainPatch(Terrain* t, Patch* p, int* x, int* y);
// Patch at user offset (dx, dy) from p, p itself for (0, 0), or null.
Patch* GetTerrainNeighbor(Patch* p, int dx, int dy);

// New patch at user (x, y) filled from its neighbours and z (low 16 bits); the patch already
// there, unchanged, when the position is taken; null, nothing changed, when the position is
// beyond the reach of the tree (see TERRAIN_SAFE_COORD) or memory runs out.
Patch* AddTerrainPatch(Terrain* t, int x, int y, int z);
// Removes and frees the patch at user (x, y); false when there is none.
bool DelTerrainPatch(Terrain* t, int x, int y);

// Number of patches.
int GetTerrainPatches(Terrain* t);
// Memory count: patches x 200 + nodes x 48.
int64_t GetTerrainBytes(Terrain* t);

// The 25 writable samples of p; call UpdateTerrainHeightMap after changing them.
uint16_t* GetTerrainHeightMap(Patch* p);
// The 64 writable visual cells of p; call UpdateTerrainVisualMap after changing them.
uint16_t* GetTerrainVisualMap(Patch* p);
// Writes lo and hi of p through each pointer that is not null.
void GetTerrainLimits(Patch* p, uint16_t* lo, uint16_t* hi);
// The diag bits of p.
uint16_t GetTerrainDiag(Patch* p);
// Overwrites all 16 diag bits of p.
void SetTerrainDiag(Patch* p, uint16_t diag);
// Notification after visual cells changed; does nothing.
void UpdateTerrainVisualMap(Patch* p);
// After samples of p changed: recomputes lo and hi, the diagonals of its block and its
// ancestors' bounds. Shared samples must be changed in every patch that stores them.
void UpdateTerrainHeightMap(Patch* p);
// The 16 border samples (ring order) of the patch at user (x, y), returning it; when there is
// none, the border AddTerrainPatch(t, x, y, z) would give, returning null. Changes nothing.
Patch* CalcTerrainGhost(Terrain* t, int x, int y, int z, uint16_t ring[16]);

// Writes the terrain section; false, nothing written, when t or f is null. Write errors are
// not detected.
bool SaveTerrain(const Terrain* t, FILE* f);
// Writes the records of one subtree whose corner is user (x, y) and side 2^level.
void SaveTree(FILE* f, int x, int y, int level, const QuadItem* item);
// Reads a terrain section from the current position of f; a new terrain, or null for a null
// stream, a bad header, a cut-off record, a patch beyond the reach of the tree or lack of
// memory. A valid section is consumed exactly; the caller frees the result with DeleteTerrain.
Terrain* LoadTerrain(FILE* f);

// Calls back for every patch that may lie inside all n planes (a*x + b*y + c*z + d > 0); n < 1
// reports every patch, n above 6 uses the first six. mask & TERRAIN_EDGE_BITS picks the edges whose
// missing neighbour lowers a box to height 0 and that the callback's edge mask reports.
void QueryTerrain(Terrain* t, int n, const double plane[][4], int mask, PatchCallback cb,
                  void* cookie);
// Calls back for every patch that may overlap the circle (x, y, r) in the x-y plane; r <= 0
// gives no calls.
void QueryTerrain(Terrain* t, double x, double y, double r, int mask, PatchCallback cb,
                  void* cookie);

// Highest intersection above p[2] of the line through p with direction v (v[2] < 0, asserted)
// and the terrain surface: the patch holding it, hit and, when nrm is not null, the unnormalised
// triangle normal (z = 4); null with hit = p when there is none. A null or empty terrain gives
// null and touches nothing.
Patch* HitTerrain(Terrain* t, const double p[3], const double v[3], double hit[3], double nrm[3]);
// Surface height of p at (u, v) in [0, 1]^2 across the patch; -1.0 for a null patch or a point
// outside.
double HitTerrain(Patch* p, double u, double v);

// Unlinks p from t without freeing it and gives its user coordinates through each out pointer
// that is not null; returns 200 (bytes now held by the caller).
size_t TerrainDetach(Terrain* t, Patch* p, int* x, int* y);
// Links the detached patch p into t at user (x, y) keeping its contents; 200 when attached, 0
// when the position is taken or beyond the reach of the tree (p stays with the caller).
size_t TerrainAttach(Terrain* t, Patch* p, int x, int y);
// Frees a detached patch; returns 200.
size_t TerrainDispose(Patch* p);
