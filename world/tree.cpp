// The instance tree: a top-down build over the INST_USE_TREE instances that splits each range
// where a surface cost is lowest (horizontal area weighs 16 times each vertical face), and its
// dismantling back into the loose list. The world owns the nodes. Chains of levels that split
// off one item each are laid out by the shortcut in chain.cpp.
#include <assert.h>
#include <stdlib.h>
#include <new>

#include "world/world_local.h"

namespace {

inline float Key(const void* item, int axis) {
  const float* b = static_cast<const BSP_Item*>(item)->inst->bbox;
  return b[2 * axis] + b[2 * axis + 1];
}

template <int A>
inline int Compare(const void* a, const void* b) {
  float d = Key(a, A) - Key(b, A);
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// The comparators' rule on keys already held in the items' cost fields.
inline int CompareKeys(const BSP_Item* a, const BSP_Item* b) {
  float d = a->cost - b->cost;
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// Stable merge sort into ascending key order. Every access stays inside the range whatever
// the comparisons answer, so boxes holding NaN cannot push it out of bounds.
void MergeSort(BSP_Item* a, BSP_Item* tmp, int n) {
  if (n <= 12) {
    for (int i = 1; i < n; i++) {
      BSP_Item x = a[i];
      int j = i;
      for (; j > 0 && CompareKeys(&x, &a[j - 1]) < 0; j--) a[j] = a[j - 1];
      a[j] = x;
    }
    return;
  }
  int h = n / 2;
  MergeSort(a, tmp, h);
  MergeSort(a + h, tmp, n - h);
  if (CompareKeys(&a[h - 1], &a[h]) <= 0) return;
  int i = 0, j = h, k = 0;
  while (i < h && j < n) tmp[k++] = CompareKeys(&a[i], &a[j]) > 0 ? a[j++] : a[i++];
  while (i < h) tmp[k++] = a[i++];
  memcpy(a, tmp, sizeof(BSP_Item) * (size_t)k);
}

// Float key as an unsigned integer of the same order (negative values reversed).
inline uint32_t RadixKey(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// Stable least-significant-digit radix sort on the keys, one pass per byte that differs;
// linear in n, which the large ranges near the root need.
void RadixSort(BSP_Item* a, BSP_Item* tmp, int n) {
  uint32_t count[4][256] = {};
  for (int i = 0; i < n; i++) {
    uint32_t k = RadixKey(a[i].cost);
    for (int d = 0; d < 4; d++) count[d][(k >> (8 * d)) & 255]++;
  }
  BSP_Item* from = a;
  BSP_Item* to = tmp;
  for (int d = 0; d < 4; d++) {
    uint32_t* c = count[d];
    if (c[(RadixKey(a[0].cost) >> (8 * d)) & 255] == (uint32_t)n) continue;  // one digit
    uint32_t sum = 0;
    for (int b = 0; b < 256; b++) {
      uint32_t t = c[b];
      c[b] = sum;
      sum += t;
    }
    for (int i = 0; i < n; i++) to[c[(RadixKey(from[i].cost) >> (8 * d)) & 255]++] = from[i];
    BSP_Item* t = from;
    from = to;
    to = t;
  }
  if (from != a) memcpy(a, from, sizeof(BSP_Item) * (size_t)n);
}

// Sorts the items into the ascending order of the axis's CentroidSorter. The keys are put into
// the cost fields first, so that the sort reads the item array only; the sweeps overwrite
// them. Both sorts are stable and index-bounded, so NaN keys cannot push them out of range.
// They give the same order to number keys only, but for -0, which the radix sort puts before +0:
// the radix sort puts a NaN key first or last by its sign bit, the merge sort compares it equal
// to everything. The tree is the one these two sorts give; the chain shortcut relies on the
// radix sort alone (it never reaches below RADIX_MIN items).
template <int A>
void SortAxis(BSP_Item* a, BSP_Item* tmp, int n) {
  for (int i = 0; i < n; i++) a[i].cost = Key(&a[i], A);
  if (n >= RADIX_MIN)
    RadixSort(a, tmp, n);
  else
    MergeSort(a, tmp, n);
}

void (*const sorter[3])(BSP_Item*, BSP_Item*, int) = {SortAxis<0>, SortAxis<1>, SortAxis<2>};

// Takes the subtree at *rest apart from the left: frees its inner nodes on the way and returns
// its leaves and instances one at a time, first child first, null when none is left. A right
// rotation keeps everything not yet returned hanging below *rest, so no stack is needed.
BSP* TakeFirstPiece(BSP** rest) {
  while (BSP* node = *rest) {
    if (node->type != BSP::BSP_TYPE_NODE) {
      *rest = nullptr;
      return node;
    }
    BSP_Node* n = static_cast<BSP_Node*>(node);
    BSP* left = n->child[0];
    if (left && left->type == BSP::BSP_TYPE_NODE) {
      BSP_Node* l = static_cast<BSP_Node*>(left);
      n->child[0] = l->child[1];
      l->child[1] = n;
      *rest = l;
      continue;
    }
    *rest = n->child[1];
    delete n;
    if (left) return left;
  }
  return nullptr;
}

// Frees the inner nodes and leaves of a subtree, leaving its instances alone.
void FreeNodes(BSP* node) {
  while (BSP* piece = TakeFirstPiece(&node))
    if (piece->type == BSP::BSP_TYPE_LEAF) delete static_cast<BSP_Leaf*>(piece);
}

BSP* MakeLeaf(BSP_Item* items, int num) {
  BSP_Leaf* leaf = new (std::nothrow) BSP_Leaf();
  if (!leaf) return nullptr;
  leaf->type = BSP::BSP_TYPE_LEAF;
  memcpy(leaf->bbox, items[0].inst->bbox, sizeof(leaf->bbox));
  for (int i = 0; i < num; i++) {
    Inst* inst = items[i].inst;
    inst->parent = leaf;
    inst->prev = i > 0 ? items[i - 1].inst : nullptr;
    inst->next = i + 1 < num ? items[i + 1].inst : nullptr;
    UnionBox(leaf->bbox, inst->bbox);
  }
  leaf->head = items[0].inst;
  leaf->tail = items[num - 1].inst;
  assert(num >= 2 && leaf->head->prev == nullptr && leaf->tail->next == nullptr);
  for (Inst* i = leaf->head; i->next; i = i->next) assert(i->next->prev == i);
  return leaf;
}

// A range still to build and where its subtree goes.
struct BuildTask {
  BSP_Item* items;
  int num;
  BSP** slot;
  BSP_Node* parent;
  bool ordered;  // in chain order: a part of a range of RADIX_MIN or more split along x
};

inline BSP_Node* NewNode(BSP_Node* parent) {
  BSP_Node* node = new (std::nothrow) BSP_Node();
  if (!node) return nullptr;
  node->type = BSP::BSP_TYPE_NODE;
  node->parent = parent;
  return node;
}

// Builds the subtree over the items by the cost rule without recursing: ranges wait on a stack
// and the inner nodes get their boxes at the end, children before parents. Where the rule is
// known to split one item off per level for many levels (ChainRest), those levels are laid out
// in one go, so that such a range does not cost n squared. Null when memory runs out (nothing
// built then).
BSP* Split(BSP_Item* items, BSP_Item* tmp, int num) {
  // clang-format off
  assert(num>0);  // the text the assertion must print
  // clang-format on
  BSP_Node** nodes = static_cast<BSP_Node**>(malloc(sizeof(BSP_Node*) * (size_t)num));
  BuildTask* tasks = static_cast<BuildTask*>(malloc(sizeof(BuildTask) * (size_t)num));
  if (!nodes || !tasks) {
    free(nodes);
    free(tasks);
    return nullptr;
  }
  BSP* root = nullptr;
  ChainCache cache = {};
  int node_count = 0, task_count = 0;
  bool failed = false;
  tasks[task_count++] = {items, num, &root, nullptr, false};
  while (task_count > 0 && !failed) {
    BuildTask t = tasks[--task_count];
    BSP* made = nullptr;
    int axis = 0, first = 0, rest = t.num;
    if (t.num >= RADIX_MIN && !t.ordered) t.ordered = ChainAnyOrder(t.items, tmp, t.num);
    if (t.num >= RADIX_MIN && t.ordered) rest = ChainRest(&cache, t.items, tmp, t.num, num);
    if (rest < 0) {
      failed = true;
      break;
    }
    if (t.num == 1) {
      Inst* inst = t.items[0].inst;
      inst->next = inst->prev = nullptr;
      made = inst;
    } else if (rest < t.num) {  // levels that split off their last item, down to rest items
      BSP** slot = t.slot;
      BSP_Node* parent = t.parent;
      for (int m = t.num; m > rest; m--) {
        BSP_Node* node = NewNode(parent);
        if (!node) {
          failed = true;
          break;
        }
        nodes[node_count++] = node;
        *slot = node;
        Inst* last = t.items[m - 1].inst;
        last->next = last->prev = nullptr;
        last->parent = node;
        node->child[1] = last;
        slot = &node->child[0];
        parent = node;
      }
      if (!failed) tasks[task_count++] = {t.items, rest, slot, parent, true};
      continue;
    } else {
      bool split = ChooseSplit(t.items, tmp, t.num, &axis, &first);
      // The kept costs stay valid for a first part in the order kept, which a split along x of
      // a range in chain order leaves.
      bool ordered = split && axis == 0 && t.num >= RADIX_MIN;
      if (cache.base == t.items && !(ordered && t.ordered)) cache.base = nullptr;
      if (!split) {
        made = MakeLeaf(t.items, t.num);
      } else {
        BSP_Node* node = NewNode(t.parent);
        if (node) {
          nodes[node_count++] = node;
          tasks[task_count++] = {t.items + first, t.num - first, &node->child[1], node, ordered};
          tasks[task_count++] = {t.items, first, &node->child[0], node, ordered};
        }
        made = node;
      }
    }
    if (!made) {
      failed = true;
      break;
    }
    made->parent = t.parent;
    *t.slot = made;
  }
  free(tasks);
  FreeChainCache(&cache);
  if (failed) {
    FreeNodes(root);
    free(nodes);
    return nullptr;
  }
  for (int k = node_count - 1; k >= 0; k--) {
    BSP_Node* node = nodes[k];
    memcpy(node->bbox, node->child[0]->bbox, sizeof(node->bbox));
    UnionBox(node->bbox, node->child[1]->bbox);
  }
  free(nodes);
  return root;
}

}  // namespace

void SortItems(int axis, BSP_Item* items, BSP_Item* tmp, int num) {
  sorter[axis](items, tmp, num);
}

bool ChooseSplit(BSP_Item* items, BSP_Item* tmp, int num, int* axis, int* count) {
  float best = -1;
  int best_axis = 0, best_count = 0;
  for (int a = 0; a < 3; a++) {
    sorter[a](items, tmp, num);
    float box[6];
    memcpy(box, items[0].inst->bbox, sizeof(box));
    items[0].cost = BoxCost(box);
    for (int k = 1; k < num; k++) {
      UnionBox(box, items[k].inst->bbox);
      items[k].cost = BoxCost(box);
    }
    memcpy(box, items[num - 1].inst->bbox, sizeof(box));
    for (int n = num - 1; n >= 1; n--) {
      if (n < num - 1) UnionBox(box, items[n].inst->bbox);
      float r = BoxCost(box) * (float)(num - n) + (float)n * items[n - 1].cost;
      if (best < 0 || r < best) {
        best = r;
        best_axis = a;
        best_count = n;
      }
    }
  }
  float v = items[num - 1].cost;
  if (v + v + best > (float)num * v) return false;
  sorter[best_axis](items, tmp, num);
  *axis = best_axis;
  *count = best_count;
  return true;
}

int CentroidSorter::sortX(const void* a, const void* b) {
  return Compare<0>(a, b);
}
int CentroidSorter::sortY(const void* a, const void* b) {
  return Compare<1>(a, b);
}
int CentroidSorter::sortZ(const void* a, const void* b) {
  return Compare<2>(a, b);
}

BSP* World::SplitBSP(BSP_Item* items, int num) {
  // clang-format off
  assert(num>0);  // the text the assertion must print
  // clang-format on
  BSP_Item* tmp = new (std::nothrow) BSP_Item[num];
  if (!tmp) return nullptr;
  BSP* root = Split(items, tmp, num);
  delete[] tmp;
  return root;
}

void World::DeleteBSP(BSP* node) {
  while (BSP* piece = TakeFirstPiece(&node)) {
    if (piece->type == BSP::BSP_TYPE_LEAF) {
      BSP_Leaf* leaf = static_cast<BSP_Leaf*>(piece);
      for (Inst* i = leaf->head; i; i = i->next) i->parent = nullptr;
      if (leaf->head) {
        leaf->head->prev = tail_inst;
        if (tail_inst)
          tail_inst->next = leaf->head;
        else
          head_inst = leaf->head;
        tail_inst = leaf->tail;
      }
      delete leaf;
    } else {
      assert(piece->type == BSP::BSP_TYPE_INST);
      Inst* inst = static_cast<Inst*>(piece);
      inst->parent = nullptr;
      AppendLoose(this, inst);
    }
  }
}

void RebuildWorld(World* world, bool refit) {
  if (!world) return;
  if (world->root) {
    world->DeleteBSP(world->root);
    world->root = nullptr;
  }
  if (world->inst_count == 0) return;
  // One allocation: the work items, then the merge sort's scratch of the same size.
  BSP_Item* items = new (std::nothrow) BSP_Item[2 * (size_t)world->inst_count];
  if (!items) {  // no memory for a tree: every instance stays loose, queries stay correct
    if (refit)
      for (Inst* i = world->head_inst; i; i = i->next)
        if (i->mesh->head_vert) CalcInstBox(i->mesh, i->tm, i->bbox);
    return;
  }
  int num = 0;
  for (Inst* i = world->head_inst; i;) {
    Inst* next = i->next;
    if (refit && i->mesh->head_vert) CalcInstBox(i->mesh, i->tm, i->bbox);
    if ((i->flags & INST_USE_TREE) && num < world->inst_count) {
      items[num].inst = i;
      items[num].cost = 0;
      num++;
      Unlink(i, &world->head_inst, &world->tail_inst);
      i->next = i->prev = nullptr;
    }
    i = next;
  }
  if (num > 0) {
    world->root = Split(items, items + world->inst_count, num);
    if (!world->root)  // out of memory mid-build: the taken instances go back, in order
      for (int k = 0; k < num; k++) {
        items[k].inst->parent = nullptr;
        AppendLoose(world, items[k].inst);
      }
  }
  delete[] items;
}
