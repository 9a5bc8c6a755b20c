// Terrain quadtree: creation and deletion, lookups by coordinates and by offset, adding and
// removing patches with the growth and collapse of the tree and the linking of neighbours,
// detach and attach, and the small accessors. The tree owns every Node and Patch in it.
#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include "terrain/terrain_local.h"

const int NEIGHBOR_DX[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
const int NEIGHBOR_DY[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

namespace {

// Where an add or attach at (x, y) leads, worked out before anything changes, so that a
// refused or unaffordable position leaves the terrain as it was.
struct Plan {
  int64_t base[2];
  int level;
  int passes;         // growth passes, each a new root node
  uint8_t slot[32];   // slot[j]: where pass j puts the old root
  int descent_nodes;  // nodes to make on the way down
  Patch* taken;       // the patch already at (x, y), if any
};

int ChildIndex(int64_t tx, int64_t ty, int n) {
  return (int)(((ty >> (n - 1)) & 1) << 1 | ((tx >> (n - 1)) & 1));
}

bool SquareFits(int64_t base, int level) {
  int64_t lo = -8 * base;
  int64_t hi = lo + ((int64_t)8 << level);
  return lo >= INT32_MIN && hi <= INT32_MAX;
}

bool InReach(int v) {
  return v >= -TERRAIN_SAFE_COORD && v < TERRAIN_SAFE_COORD;
}

// Simulates the growth loops in 64 bits; false for a position beyond the reach. While every
// patch lies in the square of the reach, a tree side of at least twice the reach covers one
// side of that square in each axis, so each axis grows at most once more: the side stays below
// 16 reaches and the level and square checks below never fail. They stay as a backstop.
bool MakePlan(const Terrain* t, int x, int y, Plan* plan) {
  memset(plan, 0, sizeof *plan);
  if (!InReach(x) || !InReach(y)) return false;
  if (!t->root) {
    plan->base[0] = -(int64_t)x;
    plan->base[1] = -(int64_t)y;
    return SquareFits(plan->base[0], 0) && SquareFits(plan->base[1], 0);
  }
  int64_t* b = plan->base;
  b[0] = t->base[0];
  b[1] = t->base[1];
  int level = t->level;
  int64_t tx = x + b[0], ty = y + b[1];
  int64_t size = (int64_t)1 << level;
  int passes = 0;
  auto pass = [&](int slot) {
    plan->slot[passes++] = (uint8_t)slot;
    level++;
    size *= 2;
    return level <= TERRAIN_MAX_LEVEL;
  };
  while (tx < 0) {
    int slot = 1;
    if (2 * ty < size) slot = 3, b[1] += size, ty += size;
    b[0] += size, tx += size;
    if (!pass(slot)) return false;
  }
  while (ty < 0) {
    int slot = 2;
    if (2 * tx < size) slot = 3, b[0] += size, tx += size;
    b[1] += size, ty += size;
    if (!pass(slot)) return false;
  }
  while (tx >= size) {
    int slot = 0;
    if (!(2 * ty > size)) slot = 2, b[1] += size, ty += size;
    if (!pass(slot)) return false;
  }
  while (ty >= size) {
    int slot = 0;
    if (!(2 * tx > size)) slot = 1, b[0] += size, tx += size;
    if (!pass(slot)) return false;
  }
  if (!SquareFits(b[0], level) || !SquareFits(b[1], level)) return false;
  plan->level = level;
  plan->passes = passes;

  // Walk the grown tree: first the chain of growth roots, each holding only the next one.
  int n = level, d = 0;
  for (; d < passes; d++, n--) {
    if (ChildIndex(tx, ty, n) != plan->slot[passes - 1 - d]) {
      plan->descent_nodes = n - 1;
      return true;
    }
  }
  QuadItem* item = t->root;
  for (; n > 0; n--) {
    QuadItem* child = ((Node*)item)->quad[ChildIndex(tx, ty, n)];
    if (!child) {
      plan->descent_nodes = n - 1;
      return true;
    }
    item = child;
  }
  plan->taken = (Patch*)item;
  return true;
}

Node* NewNode() {
  return (Node*)calloc(1, sizeof(Node));
}

// Records for the growth and descent of a plan, all or none.
bool AllocNodes(Node** pool, int count) {
  for (int i = 0; i < count; i++) {
    pool[i] = NewNode();
    if (!pool[i]) {
      while (i > 0) free(pool[--i]);
      return false;
    }
  }
  return true;
}

// Grows the tree and makes the nodes down to (x, y) from the pool; returns the empty slot's
// node and index. The position must be free and the plan made on the current tree.
Node* ApplyPlan(Terrain* t, const Plan* plan, int x, int y, Node** pool, int* slot) {
  Node** end = pool + plan->passes + plan->descent_nodes;
  (void)end;
  for (int j = 0; j < plan->passes; j++) {
    Node* n = *pool++;
    QuadItem* r = t->root;
    n->lo = r->lo;
    n->hi = r->hi;
    n->neighbors = r->neighbors;
    n->quad[plan->slot[j]] = r;
    r->parent = n;
    t->root = n;
    t->nodes++;
  }
  t->base[0] = (int32_t)plan->base[0];
  t->base[1] = (int32_t)plan->base[1];
  t->level = plan->level;
  int64_t tx = (int64_t)x + t->base[0], ty = (int64_t)y + t->base[1];
  Node* node = (Node*)t->root;
  for (int n = t->level; n > 1; n--) {
    QuadItem*& child = node->quad[ChildIndex(tx, ty, n)];
    if (!child) {
      Node* made = *pool++;
      made->parent = node;
      child = made;
      t->nodes++;
    }
    node = (Node*)child;
  }
  assert(pool == end);
  *slot = ChildIndex(tx, ty, 1);
  return node;
}

// Sets the neighbour bits on both sides; with copy, takes the shared samples as well.
void LinkNeighbors(Terrain* t, Patch* p, int x, int y, bool copy) {
  Patch* nb[8];
  for (int i = 0; i < 8; i++)
    nb[i] = FindPatch(t, (int64_t)x + NEIGHBOR_DX[i], (int64_t)y + NEIGHBOR_DY[i]);
  for (int i = 0; i < 8; i++) {
    if (!nb[i]) continue;
    uint16_t old = nb[i]->neighbors;
    nb[i]->neighbors |= (uint16_t)(1 << ((i + 4) & 7));
    p->neighbors |= (uint16_t)(1 << i);
    if (nb[i]->neighbors != old) RefreshAncestors(nb[i]);
    if (copy) CopySharedSamples(p->height, nb[i]->height, i);
  }
}

int IndexInParent(const Node* n, const QuadItem* q) {
  for (int k = 0; k < 4; k++)
    if (n->quad[k] == q) return k;
  return -1;
}

// Clears the slot of a removed item, frees nodes left empty, then collapses single-child roots.
void PruneAndCollapse(Terrain* t, Node* parent, QuadItem* removed) {
  Node* n = parent;
  int k = IndexInParent(n, removed);
  for (;;) {
    n->quad[k] = nullptr;
    if (n->quad[0] || n->quad[1] || n->quad[2] || n->quad[3]) break;
    Node* up = n->parent;
    if (!up) break;  // a root always keeps a child
    k = IndexInParent(up, n);
    free(n);
    t->nodes--;
    n = up;
  }
  while (t->level > 0) {
    Node* r = (Node*)t->root;
    int j = -1, count = 0;
    for (int k = 0; k < 4; k++)
      if (r->quad[k]) j = k, count++;
    if (count >= 2) break;
    assert(j >= 0);
    if (j < 0) break;
    t->level--;
    int32_t s = (int32_t)1 << t->level;
    if (j & 1) t->base[0] -= s;
    if (j & 2) t->base[1] -= s;
    t->root = r->quad[j];
    t->root->parent = nullptr;
    free(r);
    t->nodes--;
  }
}

// Clears the opposite bit in each neighbour that m names.
void UnlinkNeighbors(Terrain* t, unsigned m, int x, int y) {
  for (int i = 0; i < 8; i++) {
    if (!(m & (1u << i))) continue;
    Patch* nb = FindPatch(t, (int64_t)x + NEIGHBOR_DX[i], (int64_t)y + NEIGHBOR_DY[i]);
    if (!nb) continue;
    uint16_t old = nb->neighbors;
    nb->neighbors &= (uint16_t)(~(1u << ((i + 4) & 7)));
    if (nb->neighbors != old) RefreshAncestors(nb);
  }
}

void FreeTree(QuadItem* item, int level) {
  if (!item) return;
  if (level > 0) {
    Node* n = (Node*)item;
    for (int k = 0; k < 4; k++) FreeTree(n->quad[k], level - 1);
  }
  free(item);
}

Patch* NewFlatPatch(uint16_t z) {
  Patch* p = (Patch*)calloc(1, sizeof(Patch));
  if (!p) return nullptr;
  p->lo = p->hi = z;
  for (uint16_t& h : p->height) h = z;
  return p;
}

// Links p into t at the free position (x, y) of the plan, as the only patch of an empty tree
// or through the nodes the plan makes, with no neighbour bits yet; false, nothing changed,
// when memory for the nodes runs out.
bool InsertPatch(Terrain* t, const Plan* plan, Patch* p, int x, int y) {
  if (!t->root) {
    t->base[0] = (int32_t)plan->base[0];
    t->base[1] = (int32_t)plan->base[1];
    t->level = 0;
    t->root = p;
    p->parent = nullptr;
    p->neighbors = 0;
    t->patches = 1;
    return true;
  }
  Node* pool[64];
  if (!AllocNodes(pool, plan->passes + plan->descent_nodes)) return false;
  int slot;
  Node* parent = ApplyPlan(t, plan, x, y, pool, &slot);
  parent->quad[slot] = p;
  p->parent = parent;
  p->neighbors = 0;
  t->patches++;
  return true;
}

// Takes the patch p at user (x, y) out of t, prunes and collapses the tree and clears the
// neighbours' bits towards it; p itself is left to the caller, without a parent.
void RemovePatch(Terrain* t, Patch* p, int x, int y) {
  unsigned m = p->neighbors;
  Node* parent = p->parent;
  t->patches--;
  p->parent = nullptr;
  if (!parent) {
    t->root = nullptr;
    t->level = -1;
    return;
  }
  PruneAndCollapse(t, parent, p);
  UnlinkNeighbors(t, m, x, y);
}

}  // namespace

static_assert(sizeof(Patch) == PATCH_BYTES, "a patch record is counted as 200 bytes");
static_assert(sizeof(Node) == NODE_BYTES, "a node record is counted as 48 bytes");

Patch* FindPatch(const Terrain* t, int64_t x, int64_t y) {
  if (!t || !t->root) return nullptr;
  int64_t tx = x + t->base[0], ty = y + t->base[1];
  int64_t size = (int64_t)1 << t->level;
  if (tx < 0 || ty < 0 || tx >= size || ty >= size) return nullptr;
  QuadItem* item = t->root;
  for (int n = t->level; n > 0; n--) {
    item = ((Node*)item)->quad[ChildIndex(tx, ty, n)];
    if (!item) return nullptr;
  }
  return (Patch*)item;
}

void RefreshAncestors(QuadItem* item) {
  for (Node* n = item->parent; n; n = n->parent) {
    uint16_t lo = 0xffff, hi = 0, nb = 0xff;
    for (int k = 0; k < 4; k++) {
      const QuadItem* c = n->quad[k];
      if (!c) continue;
      if (c->lo < lo) lo = c->lo;
      if (c->hi > hi) hi = c->hi;
      nb &= c->neighbors;
    }
    n->lo = lo;
    n->hi = hi;
    n->neighbors = (uint16_t)(nb & 0xff);
  }
}

Terrain* CreateTerrain(int z) {
  Terrain* t = (Terrain*)calloc(1, sizeof(Terrain));
  if (!t) return nullptr;
  t->level = -1;
  if (z < 0) return t;
  Patch* p = NewFlatPatch((uint16_t)z);
  if (!p) {
    free(t);
    return nullptr;
  }
  t->level = 0;
  t->root = p;
  t->patches = 1;
  return t;
}

void DeleteTerrain(Terrain* t) {
  if (!t) return;
  FreeTree(t->root, t->level);
  free(t);
}

void GetTerrainBase(Terrain* t, int32_t base[2]) {
  base[0] = t->base[0];
  base[1] = t->base[1];
}

void SetTerrainBase(Terrain* t, const int32_t base[2]) {
  t->base[0] = base[0];
  t->base[1] = base[1];
}

Patch* GetTerrainPatch(Terrain* t, int x, int y) {
  return FindPatch(t, x, y);
}

void GetTerrainPatch(Terrain* t, Patch* p, int* x, int* y) {
  int64_t tx = 0, ty = 0, s = 1;
  const QuadItem* q = p;
  for (const Node* n = p->parent; n; q = n, n = n->parent, s *= 2) {
    int k = IndexInParent(n, q);
    if (k & 1) tx += s;
    if (k & 2) ty += s;
  }
  if (x) *x = (int)(tx - t->base[0]);
  if (y) *y = (int)(ty - t->base[1]);
}

Patch* GetTerrainNeighbor(Patch* p, int dx, int dy) {
  if (dx == 0 && dy == 0) return p;
  QuadItem* q = p;
  Node* n = p->parent;
  if (!n) return nullptr;
  int64_t ox = dx, oy = dy, s = 1;
  for (;;) {
    int k = IndexInParent(n, q);
    if (k < 0) {
      assert(n->quad[0] == q);
      return nullptr;
    }
    if (k & 1) ox += s;
    if (k & 2) oy += s;
    s *= 2;
    if (ox >= 0 && ox < s && oy >= 0 && oy < s) break;
    q = n;
    n = n->parent;
    if (!n) return nullptr;
  }
  QuadItem* item = n;
  for (;;) {
    s /= 2;
    int k = 0;
    if (ox >= s) k |= 1, ox -= s;
    if (oy >= s) k |= 2, oy -= s;
    item = ((Node*)item)->quad[k];
    if (!item || s == 1) return (Patch*)item;
  }
}

Patch* AddTerrainPatch(Terrain* t, int x, int y, int z) {
  if (!t) return nullptr;
  uint16_t h = (uint16_t)z;
  Plan plan;
  if (!MakePlan(t, x, y, &plan)) return nullptr;
  if (plan.taken) return plan.taken;
  bool first = !t->root;
  Patch* p = first ? NewFlatPatch(h) : (Patch*)calloc(1, sizeof(Patch));
  if (!p) return nullptr;
  if (!InsertPatch(t, &plan, p, x, y)) {
    free(p);
    return nullptr;
  }
  if (first) return p;  // flat: there is nothing to fill from
  LinkNeighbors(t, p, x, y, true);
  FillBorder(p->height, p->neighbors, h);
  FillInner(p->height);
  UpdateTerrainHeightMap(p);
  return p;
}

bool DelTerrainPatch(Terrain* t, int x, int y) {
  Patch* p = FindPatch(t, x, y);
  if (!p) return false;
  RemovePatch(t, p, x, y);
  free(p);
  return true;
}

int GetTerrainPatches(Terrain* t) {
  return t->patches;
}

int64_t GetTerrainBytes(Terrain* t) {
  return (int64_t)t->patches * PATCH_BYTES + (int64_t)t->nodes * NODE_BYTES;
}

uint16_t* GetTerrainHeightMap(Patch* p) {
  return p->height;
}

uint16_t* GetTerrainVisualMap(Patch* p) {
  return p->visual;
}

void GetTerrainLimits(Patch* p, uint16_t* lo, uint16_t* hi) {
  if (lo) *lo = p->lo;
  if (hi) *hi = p->hi;
}

uint16_t GetTerrainDiag(Patch* p) {
  return p->diag;
}

void SetTerrainDiag(Patch* p, uint16_t diag) {
  p->diag = diag;
}

void UpdateTerrainVisualMap(Patch*) {}

size_t TerrainDetach(Terrain* t, Patch* p, int* x, int* y) {
  int px, py;
  GetTerrainPatch(t, p, &px, &py);
  if (x) *x = px;
  if (y) *y = py;
  RemovePatch(t, p, px, py);
  return PATCH_BYTES;
}

size_t TerrainAttach(Terrain* t, Patch* p, int x, int y) {
  Plan plan;
  if (!MakePlan(t, x, y, &plan)) return 0;
  if (plan.taken) return 0;
  bool first = !t->root;
  if (!InsertPatch(t, &plan, p, x, y)) return 0;
  if (first) return PATCH_BYTES;  // alone: no neighbours, no ancestors
  LinkNeighbors(t, p, x, y, false);
  RefreshAncestors(p);
  return PATCH_BYTES;
}

size_t TerrainDispose(Patch* p) {
  free(p);
  return PATCH_BYTES;
}
