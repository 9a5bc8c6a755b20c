// Helpers of the terrain tests: a full check of the tree's invariants against the set of
// positions that should hold a patch, and small builders.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "terrain/terrain.h"

using Pos = std::pair<int, int>;

static const int kDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
static const int kDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

struct TreeStats {
  int nodes = 0;
  int patches = 0;
  std::vector<std::string> errors;
  std::map<Pos, const Patch*> found;  // by user coordinates worked out on the way down
};

// Walks the subtree: parent links, depth, non-empty nodes, bounds and masks; returns the
// minimum and maximum sample and the AND of the masks below through lo, hi, mask.
inline void CheckItem(const Terrain* t, const QuadItem* item, const Node* parent, int depth,
                      int64_t tx, int64_t ty, TreeStats* s, int* lo, int* hi, unsigned* mask) {
  if (item->parent != parent) s->errors.push_back("bad parent link");
  if (depth == t->level) {
    const Patch* p = static_cast<const Patch*>(item);
    s->patches++;
    int mn = 65535, mx = 0;
    for (uint16_t h : p->height) mn = std::min<int>(mn, h), mx = std::max<int>(mx, h);
    if (p->lo != mn || p->hi != mx) s->errors.push_back("patch lo/hi not its samples' range");
    if (p->neighbors & 0xff00) s->errors.push_back("patch mask has high bits");
    s->found[{int(tx - t->base[0]), int(ty - t->base[1])}] = p;
    *lo = mn;
    *hi = mx;
    *mask = p->neighbors & 0xff;
    return;
  }
  const Node* n = static_cast<const Node*>(item);
  s->nodes++;
  int children = 0, clo = 65535, chi = 0;
  unsigned cmask = 0xff;
  int64_t half = int64_t(1) << (t->level - depth - 1);
  for (int k = 0; k < 4; k++) {
    if (!n->quad[k]) continue;
    children++;
    int l, h;
    unsigned m;
    CheckItem(t, n->quad[k], n, depth + 1, tx + (k & 1) * half, ty + (k >> 1) * half, s, &l, &h,
              &m);
    clo = std::min(clo, l), chi = std::max(chi, h), cmask &= m;
  }
  if (children == 0) s->errors.push_back("node without children");
  if (n->lo > clo || n->hi < chi) s->errors.push_back("node bounds narrower than below");
  if (n->neighbors & ~cmask) s->errors.push_back("node mask has a bit some patch lacks");
  *lo = clo, *hi = chi, *mask = cmask;
}

// Checks every invariant of t, with expect the positions that should hold a patch.
inline ::testing::AssertionResult CheckTerrain(const Terrain* t, const std::map<Pos, int>& expect) {
  TreeStats s;
  if (!t->root) {
    if (t->level != -1) return ::testing::AssertionFailure() << "empty terrain with level";
    if (t->nodes || t->patches) return ::testing::AssertionFailure() << "empty terrain counts";
    if (!expect.empty()) return ::testing::AssertionFailure() << "terrain lost its patches";
    return ::testing::AssertionSuccess();
  }
  if (t->level < 0 || t->level > TERRAIN_MAX_LEVEL)
    return ::testing::AssertionFailure() << "level " << t->level;
  if (t->root->parent) return ::testing::AssertionFailure() << "root has a parent";
  if (t->level > 0) {
    const Node* r = static_cast<const Node*>(t->root);
    int c = !!r->quad[0] + !!r->quad[1] + !!r->quad[2] + !!r->quad[3];
    if (c < 2) return ::testing::AssertionFailure() << "root node with " << c << " children";
  }
  int lo, hi;
  unsigned mask;
  CheckItem(t, t->root, nullptr, 0, 0, 0, &s, &lo, &hi, &mask);
  if (!s.errors.empty()) return ::testing::AssertionFailure() << s.errors[0];
  if (s.nodes != t->nodes)
    return ::testing::AssertionFailure() << "nodes " << t->nodes << " vs " << s.nodes;
  if (s.patches != t->patches)
    return ::testing::AssertionFailure() << "patches " << t->patches << " vs " << s.patches;
  if (s.found.size() != expect.size())
    return ::testing::AssertionFailure()
           << "holds " << s.found.size() << " patches, expected " << expect.size();
  Terrain* mt = const_cast<Terrain*>(t);
  for (auto& [pos, p] : s.found) {
    if (!expect.count(pos))
      return ::testing::AssertionFailure()
             << "unexpected patch at " << pos.first << "," << pos.second;
    if (GetTerrainPatch(mt, pos.first, pos.second) != p)
      return ::testing::AssertionFailure() << "lookup misses " << pos.first << "," << pos.second;
    int x = 0, y = 0;
    GetTerrainPatch(mt, const_cast<Patch*>(p), &x, &y);
    if (x != pos.first || y != pos.second)
      return ::testing::AssertionFailure() << "coordinates of patch";
    unsigned want = 0;
    for (int i = 0; i < 8; i++) {
      Pos q{pos.first + kDx[i], pos.second + kDy[i]};
      if (expect.count(q)) want |= 1u << i;
      Patch* viaOffset = GetTerrainNeighbor(const_cast<Patch*>(p), kDx[i], kDy[i]);
      Patch* viaLookup = GetTerrainPatch(mt, q.first, q.second);
      if (viaOffset != viaLookup)
        return ::testing::AssertionFailure() << "GetTerrainNeighbor " << i;
    }
    if (p->neighbors != want)
      return ::testing::AssertionFailure() << "mask of " << pos.first << "," << pos.second << " is "
                                           << p->neighbors << ", expected " << want;
  }
  return ::testing::AssertionSuccess();
}

// True when every node from item's parent up to the root holds exactly the minimum lo, the
// maximum hi and the AND of the masks of its children, as a refresh leaves it.
inline ::testing::AssertionResult ChainRefreshed(const QuadItem* item) {
  for (const Node* n = item->parent; n; n = n->parent) {
    int lo = 0xffff, hi = 0;
    unsigned mask = 0xff;
    for (const QuadItem* c : n->quad) {
      if (!c) continue;
      lo = std::min<int>(lo, c->lo), hi = std::max<int>(hi, c->hi), mask &= c->neighbors;
    }
    if (n->lo != lo || n->hi != hi || n->neighbors != (mask & 0xff))
      return ::testing::AssertionFailure() << "node not refreshed from its children";
  }
  return ::testing::AssertionSuccess();
}

// True when every node of the tree is refreshed (a terrain built by adds and updates only).
inline ::testing::AssertionResult AllRefreshed(const QuadItem* item, int depth, int level) {
  if (depth == level) return ChainRefreshed(item);
  for (const QuadItem* c : static_cast<const Node*>(item)->quad) {
    if (!c) continue;
    ::testing::AssertionResult r = AllRefreshed(c, depth + 1, level);
    if (!r) return r;
  }
  return ::testing::AssertionSuccess();
}

// Terrain holding flat patches of height z at the given positions (added in that order).
inline Terrain* MakeTerrain(const std::vector<Pos>& at, int z = 0) {
  Terrain* t = CreateTerrain(-1);
  for (auto [x, y] : at) AddTerrainPatch(t, x, y, z);
  return t;
}
