// Patch shape: the height fill of a new patch from its neighbours, the diagonal rule over the
// 3 x 3 block around a patch (Tap3x3), the ghost border of a patch not yet added and the
// update after an editor changed samples. Owns nothing.
#include <math.h>
#include <stdlib.h>

#include "terrain/terrain_local.h"

namespace {

// Samples of this patch and of neighbour i that hold the same point, five at most.
struct Shared {
  int count;
  int mine[5];
  int theirs[5];
};

const Shared SHARED[8] = {
    {1, {0}, {24}}, {5, {0, 1, 2, 3, 4}, {20, 21, 22, 23, 24}},
    {1, {4}, {20}}, {5, {4, 9, 14, 19, 24}, {0, 5, 10, 15, 20}},
    {1, {24}, {0}}, {5, {20, 21, 22, 23, 24}, {0, 1, 2, 3, 4}},
    {1, {20}, {4}}, {5, {0, 5, 10, 15, 20}, {4, 9, 14, 19, 24}},
};

// Border samples in the order the inner means add them.
const int BORDER[16] = {0, 4, 24, 20, 1, 9, 23, 15, 2, 14, 22, 10, 3, 19, 21, 5};

// Inverse-distance weights of the border for each inner sample, with their sums formed in
// the order of BORDER, so that a mean is the same as with the roots taken per patch.
struct InnerWeights {
  double w[9][16];
  double sum[9];
};

const InnerWeights& GetInnerWeights() {
  static const InnerWeights table = [] {
    InnerWeights t;
    for (int k = 0; k < 9; k++) {
      int r = 1 + k / 3, c = 1 + k % 3;
      t.sum[k] = 0;
      for (int b = 0; b < 16; b++) {
        int dr = r - BORDER[b] / 5, dc = c - BORDER[b] % 5;
        t.w[k][b] = 1.0 / sqrt((double)(dr * dr + dc * dc));
        t.sum[k] += t.w[k][b];
      }
    }
    return t;
  }();
  return table;
}

void Interpolate(uint16_t h[25], int a, int b, int i1, int i2, int i3) {
  int va = h[a], vb = h[b];
  h[i1] = (uint16_t)((3 * va + vb + 2) >> 2);
  h[i2] = (uint16_t)((2 * va + 2 * vb + 2) >> 2);
  h[i3] = (uint16_t)((va + 3 * vb + 2) >> 2);
}

int Clamp4(int v) {
  return v < 0 ? 0 : (v > 4 ? 4 : v);
}

void RingFromHeights(const uint16_t h[25], uint16_t ring[16]) {
  static const int ORDER[16] = {0, 1, 2, 3, 4, 9, 14, 19, 24, 23, 22, 21, 20, 15, 10, 5};
  for (int i = 0; i < 16; i++) ring[i] = h[ORDER[i]];
}

}  // namespace

void CopySharedSamples(uint16_t dst[25], const uint16_t src[25], int i) {
  const Shared& s = SHARED[i];
  for (int k = 0; k < s.count; k++) dst[s.mine[k]] = src[s.theirs[k]];
}

void FillBorder(uint16_t h[25], unsigned m, uint16_t z) {
  if (!(m & 0x83)) h[0] = z;
  if (!(m & 0x0e)) h[4] = z;
  if (!(m & 0x38)) h[24] = z;
  if (!(m & 0xe0)) h[20] = z;
  if (!(m & 0x02)) Interpolate(h, 0, 4, 1, 2, 3);
  if (!(m & 0x08)) Interpolate(h, 4, 24, 9, 14, 19);
  if (!(m & 0x20)) Interpolate(h, 20, 24, 21, 22, 23);
  if (!(m & 0x80)) Interpolate(h, 0, 20, 5, 10, 15);
}

void FillInner(uint16_t h[25]) {
  const InnerWeights& t = GetInnerWeights();
  for (int k = 0; k < 9; k++) {
    double num = 0;
    for (int b = 0; b < 16; b++) num += t.w[k][b] * h[BORDER[b]];
    h[(1 + k / 3) * 5 + 1 + k % 3] = (uint16_t)round(num / t.sum[k]);
  }
}

void SetPatchLimits(Patch* p) {
  uint16_t lo = p->height[0], hi = p->height[0];
  for (int i = 1; i < 25; i++) {
    if (p->height[i] < lo) lo = p->height[i];
    if (p->height[i] > hi) hi = p->height[i];
  }
  p->lo = lo;
  p->hi = hi;
}

void UpdatePatchDiag(Patch* p) {
  Tap3x3 tap;
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++)
      tap.patch[(dy + 1) * 3 + dx + 1] = GetTerrainNeighbor(p, dx, dy);
  tap.Update();
}

void Tap3x3::Update() {
  // Block grid rows and columns 2..10 are all that the 36 cells read; g[R - 2][C - 2].
  int g[9][9];
  const Patch* centre = patch[4];
  for (int R = 2; R <= 10; R++) {
    int pr = R < 4 ? 0 : (R <= 8 ? 1 : 2);
    for (int C = 2; C <= 10; C++) {
      int pc = C < 4 ? 0 : (C <= 8 ? 1 : 2);
      const Patch* q = patch[pr * 3 + pc];
      g[R - 2][C - 2] = q ? q->height[(R - 4 * pr) * 5 + C - 4 * pc]
                          : centre->height[Clamp4(R - 4) * 5 + Clamp4(C - 4)];
    }
  }
  auto G = [&](int r, int c) { return g[r - 2][c - 2]; };
  for (int r = 3; r <= 8; r++) {
    for (int c = 3; c <= 8; c++) {
      Patch* q = patch[(r / 4) * 3 + c / 4];
      if (!q) continue;
      int a = G(r, c), b = G(r, c + 1), cc = G(r + 1, c), d = G(r + 1, c + 1);
      int x = G(r - 1, c - 1) + G(r - 1, c) + G(r, c - 1) + G(r + 1, c + 2) + G(r + 2, c + 1) +
              G(r + 2, c + 2) - a - d - 2 * b - 2 * cc;
      int y = G(r - 1, c + 1) + G(r - 1, c + 2) + G(r, c + 2) + G(r + 1, c - 1) + G(r + 2, c - 1) +
              G(r + 2, c) - b - cc - 2 * a - 2 * d;
      uint16_t bit = (uint16_t)(1u << ((r % 4) * 4 + c % 4));
      if (abs(y) < abs(x))
        q->diag |= bit;
      else
        q->diag &= (uint16_t)~bit;
    }
  }
}

void UpdateTerrainHeightMap(Patch* p) {
  SetPatchLimits(p);
  UpdatePatchDiag(p);
  RefreshAncestors(p);
}

Patch* CalcTerrainGhost(Terrain* t, int x, int y, int z, uint16_t ring[16]) {
  if (Patch* p = FindPatch(t, x, y)) {
    RingFromHeights(p->height, ring);
    return p;
  }
  uint16_t h[25] = {};
  unsigned m = 0;
  for (int i = 0; i < 8; i++) {
    Patch* nb = FindPatch(t, (int64_t)x + NEIGHBOR_DX[i], (int64_t)y + NEIGHBOR_DY[i]);
    if (!nb) continue;
    CopySharedSamples(h, nb->height, i);
    m |= 1u << i;
  }
  FillBorder(h, m, (uint16_t)z);
  RingFromHeights(h, ring);
  return nullptr;
}
