// What the world's own sources share: box helpers, the instance box rule, name copies and
// list links. Never included from outside world/.
#pragma once

#include <math.h>
#include <string.h>

#include "world/world.h"

// fminf and fmaxf, inlined: the smaller (larger) value, the number when one is NaN.
inline float MinF(float a, float b) {
  return (a < b || b != b) ? a : b;
}
inline float MaxF(float a, float b) {
  return (a > b || b != b) ? a : b;
}

// Widens box b to hold box a, value by value; a NaN never replaces a number.
inline void UnionBox(float* b, const float* a) {
  b[0] = MinF(b[0], a[0]);
  b[1] = MaxF(b[1], a[1]);
  b[2] = MinF(b[2], a[2]);
  b[3] = MaxF(b[3], a[3]);
  b[4] = MinF(b[4], a[4]);
  b[5] = MaxF(b[5], a[5]);
}

// Depth-first walks of a subtree (first child first) go down the child slots and back up the
// parent links, as a tree can be as deep as it has instances: they need neither recursion nor a
// stack, so they never run out of memory. FirstChild is the node to go down to, or null.
inline BSP* FirstChild(BSP* node) {
  if (node->type != BSP::BSP_TYPE_NODE) return nullptr;
  BSP_Node* n = static_cast<BSP_Node*>(node);
  return n->child[0] ? n->child[0] : n->child[1];
}

// The node after the subtree at node in the walk of the subtree at top, null when the walk is
// over; left(x) is called for every node whose subtree is finished on the way, node included.
template <typename Left>
inline BSP* NextAfter(BSP* node, BSP* top, Left left) {
  while (node != top) {
    left(node);
    BSP_Node* p = static_cast<BSP_Node*>(node->parent);
    if (node == p->child[0] && p->child[1]) return p->child[1];
    node = p;
  }
  return nullptr;
}

// The instance tree build: the plain cost rule (tree.cpp) and its shortcut for chains of levels
// that each split off one item (chain.cpp).

// Ranges from this size on are sorted by the radix sort, smaller ones by the merge sort; the two
// differ on NaN keys and on -0 (tree.cpp), so a chain never reaches below this size.
const int RADIX_MIN = 64;

// The cost of a box: horizontal area 16 times, each vertical face once, in float, in this order.
inline float BoxCost(const float* b) {
  float dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
  return dx * dy * 16 + dy * dz + dx * dz;
}

// Sorts the items into the ascending order of the axis's comparator; tmp holds num items.
void SortItems(int axis, BSP_Item* items, BSP_Item* tmp, int num);

// The cost rule on a range of at least two items: false when it makes a leaf (the items in the
// order of the last sort, by z); true when it splits, with the items sorted along *axis and
// *count the size of the first part.
bool ChooseSplit(BSP_Item* items, BSP_Item* tmp, int num, int* axis, int* count);

// What the chain shortcut keeps about one range in chain order, the order that every level of a
// chain sorts it into (see ChainRest): the union costs of its first items and where the first
// box lies whose every union costs infinity or not a number. Valid for the range at base and
// for every first part of it that keeps its order.
struct ChainCache {
  BSP_Item* base;   // the range, null when nothing is kept
  int len;          // its size
  int tame;         // its first items whose boxes are tame (see chain.cpp)
  int first_wide;   // the first item too wide for any union holding it to cost a number, or len
  int retry_below;  // levels of more items are not tried with bounds again
  int cap;          // room of prefix and work, in items
  float* prefix;    // prefix[k]: cost of the union of base[0..k]
  BSP_Item* work;   // scratch of 2 * cap items
  float* boxes;     // scratch of 6 * cap floats: boxes in the order of a sweep
};

// For a range of at least RADIX_MIN items in any order: whether its first level splits off its
// last item whatever the order, because of a box too wide for any union holding it to cost a
// number or because every union of some of its items costs zero or not a number. Then the range
// is put into the order that the level's sorts leave, which is chain order.
bool ChainAnyOrder(BSP_Item* items, BSP_Item* tmp, int num);

// For a range of at least RADIX_MIN items in chain order (a first or second part of a range
// that the cost rule split along x): how many of its first items the cost rule leaves below
// a chain of levels that each split off their last item, the order kept; num when no level is
// known to. tmp holds num items; cap is the size of the whole build. -1 when memory runs out.
int ChainRest(ChainCache* cache, BSP_Item* items, BSP_Item* tmp, int num, int cap);

// Frees what the cache holds.
void FreeChainCache(ChainCache* cache);

// Box of the mesh's vertices put through tm; six zeros for a mesh without vertices.
void CalcInstBox(const Mesh* mesh, const double* tm, float* bbox);

// Heap copy of s (malloc), or null when memory runs out.
char* CopyName(const char* s);

// Appends x at the tail of the doubly linked list head..tail (through next and prev).
template <typename T>
inline void LinkTail(T* x, T** head, T** tail) {
  x->next = nullptr;
  x->prev = *tail;
  if (*tail)
    (*tail)->next = x;
  else
    *head = x;
  *tail = x;
}

// Takes x out of the doubly linked list head..tail; its own links are left as they were.
template <typename T>
inline void Unlink(T* x, T** head, T** tail) {
  if (x->prev)
    x->prev->next = x->next;
  else
    *head = x->next;
  if (x->next)
    x->next->prev = x->prev;
  else
    *tail = x->prev;
}

// Appends a loose instance at the tail of the world's loose list.
inline void AppendLoose(World* w, Inst* inst) {
  LinkTail(inst, &w->head_inst, &w->tail_inst);
}

// Makes an instance of mesh (name copied, may be null) and links it as CreateInst does:
// front of the mesh's list, tail of the loose list. Null when memory runs out.
Inst* NewInst(Mesh* mesh, int flags, const double* tm, const char* name);

// Makes an empty mesh with a copy of name at the tail of the world's mesh list.
Mesh* NewMesh(World* world, const char* name);
