// Plane queries over the world: the tree first, depth first, then the loose instances, each
// reported when its box is not wholly outside a plane. Planes that hold a whole box are
// dropped for the subtree below it. Also the walk that reports every tree node with its depth.
#include <assert.h>

#include "world/world_local.h"

int32_t bsp_tests;
int32_t bsp_nodes;
int32_t bsp_insts;

namespace {

const int MAX_PLANES = 6;

// Tests the box against the first *count planes of the list: false when no corner lies inside
// one of them; a plane that holds all eight corners is swapped behind the active ones.
bool TestBox(const float* bb, const double** list, int* count) {
  const double x[2] = {bb[0], bb[1]}, y[2] = {bb[2], bb[3]}, z[2] = {bb[4], bb[5]};
  int c = *count;
  for (int i = 0; i < c;) {
    const double* p = list[i];
    int in = 0;
    for (int k = 0; k < 8; k++)
      if (p[0] * x[k & 1] + p[1] * y[(k >> 1) & 1] + p[2] * z[k >> 2] + p[3] > 0) in++;
    if (in == 0) return false;
    if (in == 8) {
      c--;
      if (i < c) {
        const double* t = list[i];
        list[i] = list[c];
        list[c] = t;
      }
    } else {
      i++;
    }
  }
  *count = c;
  return true;
}

// Fills the pointer list with the caller's rows; returns the plane count actually used.
int FillList(const double** list, int n, const double planes[][4]) {
  if (n > MAX_PLANES) n = MAX_PLANES;  // the list holds six; fewer planes only widen the result
  for (int i = 0; i < n; i++) list[i] = planes[i];
  return n;
}

// Hands a reported instance's mesh and its own transform to the callback.
inline void Report(Inst* inst, MeshCallback cb, void* cookie) {
  bsp_insts++;
  cb(inst->mesh, inst->tm, cookie);
}

// The plane walk (count >= 0) or the plain walk (count < 0) of the subtree at node, depth first,
// first child first, down the child slots and back up the parent links. The walks below a node
// see the plane list exactly as nested calls would: each reorders only the entries active for
// it. A node that drops planes keeps the count it came with in saved until its subtree is done;
// counts only fall on the way down, so at most MAX_PLANES + 1 nodes of a path do so.
void Walk(BSP* node, int count, const double** planes, MeshCallback cb, void* cookie) {
  struct Saved {
    BSP* node;
    int count;
  } saved[MAX_PLANES + 1];
  int saves = 0;
  int c = count > MAX_PLANES ? MAX_PLANES : count;  // the list holds six
  auto left = [&](BSP* x) {
    if (saves > 0 && saved[saves - 1].node == x) c = saved[--saves].count;
  };
  for (BSP* at = node; at;) {
    BSP* down = nullptr;
    int in = c;
    bool culled = false;
    if (c >= 0) {
      bsp_tests++;
      if (c > 0 && !TestBox(at->bbox, planes, &c)) culled = true;
      if (c == 0) c = -1;  // every plane dropped: the rest is walked without tests
    }
    if (!culled) {
      if (c != in) saved[saves++] = {at, in};
      switch (at->type) {
        case BSP::BSP_TYPE_INST:
          Report(static_cast<Inst*>(at), cb, cookie);
          break;
        case BSP::BSP_TYPE_NODE:
          bsp_nodes++;
          down = FirstChild(at);
          break;
        case BSP::BSP_TYPE_LEAF:
          bsp_nodes++;
          for (Inst* i = static_cast<BSP_Leaf*>(at)->head; i; i = i->next) {
            int ci = c;  // each leaf instance by its own box
            if (ci >= 0) {
              bsp_tests++;
              if (ci > 0 && !TestBox(i->bbox, planes, &ci)) continue;
            }
            Report(i, cb, cookie);
          }
          break;
        default:
          assert(0);
      }
    }
    at = down ? down : NextAfter(at, node, left);
  }
}

// Walks a node by the planes still active, or untested when none is.
inline void Visit(BSP* node, int count, const double** planes, MeshCallback cb, void* cookie) {
  Walk(node, count > 0 ? count : -1, planes, cb, cookie);
}

}  // namespace

void World::Query(BSP* node, MeshCallback cb, void* cookie) {
  Walk(node, -1, nullptr, cb, cookie);
}

void World::Query(BSP* node, int count, const double** planes, MeshCallback cb, void* cookie) {
  Walk(node, count < 0 ? 0 : count, planes, cb, cookie);
}

void QueryWorld(World* world, int n, const double planes[][4], MeshCallback cb, void* cookie) {
  if (!world) return;
  bsp_tests = 0;
  bsp_insts = 0;
  bsp_nodes = 0;
  // A walk only reorders the first c entries of the list and drops planes by its own count, so
  // every walk started here, over the tree or a loose instance, meets all c planes.
  const double* list[MAX_PLANES];
  int c = n < 1 ? 0 : FillList(list, n, planes);
  if (world->root) Visit(world->root, c, list, cb, cookie);
  for (Inst* i = world->head_inst; i; i = i->next) Visit(i, c, list, cb, cookie);
}

void World::QueryBSP(int depth, BSP* node, int, const double[][4], BSPCallback cb, void* cookie) {
  for (BSP* bsp = node; bsp;) {
    cb(depth, bsp->bbox, cookie);
    BSP* down = nullptr;
    if (bsp->type == BSP::BSP_TYPE_NODE) {
      down = FirstChild(bsp);
    } else if (bsp->type == BSP::BSP_TYPE_LEAF) {
      for (Inst* i = static_cast<BSP_Leaf*>(bsp)->head; i; i = i->next)
        cb(depth + 1, i->bbox, cookie);
    } else {
      assert(bsp->type == BSP::BSP_TYPE_INST);
    }
    if (down) {
      bsp = down;
      depth++;
    } else {
      bsp = NextAfter(bsp, node, [&](BSP*) { depth--; });
      depth += bsp != nullptr;
    }
  }
}

void QueryWorldBSP(World* world, int n, const double planes[][4], BSPCallback cb, void* cookie) {
  if (!world || !world->root) return;
  World::QueryBSP(1, world->root, n, planes, cb, cookie);
}
