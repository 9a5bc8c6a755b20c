// What the terrain's own sources share: tree helpers, the height fill, the block of a patch
// and the line record of the hits. Never included from outside terrain/.
#pragma once

#include "terrain/terrain.h"

enum { PATCH_BYTES = 200, NODE_BYTES = 48 };

// User offset (dx, dy) of neighbour i, in the order of the neighbour bits.
extern const int NEIGHBOR_DX[8];
extern const int NEIGHBOR_DY[8];

// Patch at user (x, y) of t, or null; coordinates outside the int32 plane give null.
Patch* FindPatch(const Terrain* t, int64_t x, int64_t y);
// Recomputes every node from item's parent up to the root from its children.
void RefreshAncestors(QuadItem* item);

// Copies into dst the samples that neighbour i (src) shares with it.
void CopySharedSamples(uint16_t dst[25], const uint16_t src[25], int i);
// Free corners get z and free edges are interpolated, for the neighbour mask m.
void FillBorder(uint16_t h[25], unsigned m, uint16_t z);
// The nine inner samples as the weighted mean of the border.
void FillInner(uint16_t h[25]);
// lo and hi of p from its 25 samples.
void SetPatchLimits(Patch* p);
// Fills the block around p and runs the diagonal rule over it.
void UpdatePatchDiag(Patch* p);

// Line of the hits: m = p x v, then the direction and the start point.
struct Line {
  double m[3];
  double v[3];
  double p[3];
};

typedef Patch* (*HitFunc)(QuadItem* node, int x, int y, int side, const Line* line, double hit[3],
                          double nrm[3]);
Patch* HitTerrain0(QuadItem* node, int x, int y, int side, const Line* line, double hit[3],
                   double nrm[3]);
Patch* HitTerrain1(QuadItem* node, int x, int y, int side, const Line* line, double hit[3],
                   double nrm[3]);
Patch* HitTerrain2(QuadItem* node, int x, int y, int side, const Line* line, double hit[3],
                   double nrm[3]);
Patch* HitTerrain3(QuadItem* node, int x, int y, int side, const Line* line, double hit[3],
                   double nrm[3]);
// True when a triangle of the patch with corner (x, y) raised hit.
bool HitPatch(Patch* patch, int x, int y, const Line* line, double hit[3], double nrm[3]);
