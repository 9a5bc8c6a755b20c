// The instance tree: a top-down build over the INST_USE_TREE instances that splits each range
// where a surface cost is lowest (horizontal area weighs 16 times each vertical face), and its
// dismantling back into the loose list. The world owns the nodes.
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
template <int A>
void SortItems(BSP_Item* a, BSP_Item* tmp, int n) {
  for (int i = 0; i < n; i++) a[i].cost = Key(&a[i], A);
  if (n >= 64)
    RadixSort(a, tmp, n);
  else
    MergeSort(a, tmp, n);
}

void (*const sorter[3])(BSP_Item*, BSP_Item*, int) = {SortItems<0>, SortItems<1>, SortItems<2>};

inline float Cost(const float* b) {
  float dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
  return dx * dy * 16 + dy * dz + dx * dz;
}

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

// The cost rule on a range of at least two items: false when it makes a leaf; true when it
// splits, with the items sorted along the chosen axis and *count the size of the first part.
bool ChooseSplit(BSP_Item* items, BSP_Item* tmp, int num, int* count) {
  float best = -1;
  int best_axis = 0, best_count = 0;
  for (int axis = 0; axis < 3; axis++) {
    sorter[axis](items, tmp, num);
    float box[6];
    memcpy(box, items[0].inst->bbox, sizeof(box));
    items[0].cost = Cost(box);
    for (int k = 1; k < num; k++) {
      UnionBox(box, items[k].inst->bbox);
      items[k].cost = Cost(box);
    }
    memcpy(box, items[num - 1].inst->bbox, sizeof(box));
    for (int n = num - 1; n >= 1; n--) {
      if (n < num - 1) UnionBox(box, items[n].inst->bbox);
      float r = Cost(box) * (float)(num - n) + (float)n * items[n - 1].cost;
      if (best < 0 || r < best) {
        best = r;
        best_axis = axis;
        best_count = n;
      }
    }
  }
  float v = items[num - 1].cost;
  if (v + v + best > (float)num * v) return false;
  sorter[best_axis](items, tmp, num);
  *count = best_count;
  return true;
}

// Ranges from this size on are sorted by the radix sort alone.
const int CHAIN_MIN = 64;

// Whether every union of items of the range costs zero or is not a number. Then no candidate
// split beats the first one tried (x, all items but the last) and no leaf is made, in this range
// and in every part of it: the cost rule builds a chain that splits off one item per level.
// That holds when some axis is missing from every box (NaN) or sits at one infinity in all of
// them, or when the union is flat on two axes or costs zero as a whole, since the union of fewer
// well-formed boxes is no wider on any axis.
bool SplitsCostAlike(const BSP_Item* items, int num) {
  float u[6];
  memcpy(u, items[0].inst->bbox, sizeof(u));
  for (int i = 0; i < num; i++) {
    const float* b = items[i].inst->bbox;
    for (int a = 0; a < 3; a++)
      if (!(b[2 * a] <= b[2 * a + 1]) && !(b[2 * a] != b[2 * a] && b[2 * a + 1] != b[2 * a + 1]))
        return false;  // min above max, or one end missing: not a box the rule above covers
    UnionBox(u, b);
    if (Cost(u) > 0) return false;  // a wider union never costs less, nor lacks an axis again
  }
  int flat = 0;
  for (int a = 0; a < 3; a++) {
    float lo = u[2 * a], hi = u[2 * a + 1];
    if (lo != lo || (lo == hi && isinf(lo))) return true;
    if (hi - lo == 0) flat++;
  }
  return flat >= 2 || Cost(u) == 0;
}

// Whether the box's corners are numbers with the low one first on every axis.
inline bool WellFormed(const float* b) {
  return b[0] <= b[1] && b[2] <= b[3] && b[4] <= b[5];
}

// The cost of the narrowest union that can hold a well-formed box: an axis that sits at one
// infinity at both ends counts as infinitely wide, since a union over it is that or not a number.
inline float HullCost(const float* b) {
  float e[6];
  for (int a = 0; a < 3; a++) {
    float d = b[2 * a + 1] - b[2 * a];
    e[2 * a] = 0;
    e[2 * a + 1] = d == d ? d : INFINITY;
  }
  return Cost(e);
}

// A well-formed box whose hull cost is not a finite number makes every union holding it cost
// infinity or not a number: the union is at least as wide on every axis, and a product of its
// widths that overflows or meets zero times infinity stays so. Every split of a range holding
// such an item then costs infinity or not a number (the other part adds no negative infinity
// to it), so the first candidate tried (x, all items but the last) stays the best and the
// leaf test, infinity or not a number on both sides, fails: the level splits off its last item.
inline bool Overflows(const float* b) {
  return WellFormed(b) && !(HullCost(b) < INFINITY);
}

// The stable axis sorts of one level, x, y, z and x again. An order they leave is left alone
// by the same four sorts of any part of it, when the radix sort does them all (each is then a
// strict order of keys with ties kept).
void ChainSort(BSP_Item* items, BSP_Item* tmp, int num) {
  static const int axes[4] = {0, 1, 2, 0};
  for (int axis : axes) sorter[axis](items, tmp, num);
}

inline bool NotFinite(float f) {
  return !(f < INFINITY);
}

// Whether every level from num items down to num - num / 4 splits off its last item, for a
// range already in chain order whose unions overflow the cost although no box alone does. The
// first m0 = num - num / 4 items bound every level: a part of a level with k items holds at
// least k - d of them (d = num - m0), the first or the last ones of their own order along the
// axis, and a part never costs less than a part of it (or costs infinity or not a number). So
// when for every split of every such level one side's count times such a bound overflows, all
// its candidates cost infinity or not a number, as above. work holds 2 * m0 items.
bool UnionsOverflow(const BSP_Item* items, BSP_Item* work, int num) {
  const int d = num / 4, m0 = num - d;
  if (m0 < CHAIN_MIN) return false;
  BSP_Item* part = work;
  BSP_Item* tmp = work + m0;
  memcpy(part, items, sizeof(BSP_Item) * (size_t)m0);
  float all[6];
  memcpy(all, part[0].inst->bbox, sizeof(all));
  for (int i = 0; i < m0; i++) {
    if (!WellFormed(part[i].inst->bbox)) return false;
    UnionBox(all, part[i].inst->bbox);
  }
  if (!NotFinite(Cost(all) * (float)m0)) return false;  // a level could make a leaf
  for (int axis = 0; axis < 3; axis++) {
    if (axis > 0) sorter[axis](part, tmp, m0);  // the order of a level's sweep on this axis
    // Smallest count n from which n times the bound of the first n - d items overflows, for
    // every n up to num - 1; the same for the last items.
    int lowest[2];
    for (int side = 0; side < 2; side++) {
      float box[6];  // the bound of the first (or last) k items goes to tmp[k - 1].cost
      for (int k = 0; k < m0; k++) {
        const float* b = part[side == 0 ? k : m0 - 1 - k].inst->bbox;
        if (k == 0)
          memcpy(box, b, sizeof(box));
        else
          UnionBox(box, b);
        tmp[k].cost = Cost(box);
      }
      int n = num - 1;
      while (n >= 1 && n - d >= 1 && NotFinite((float)n * tmp[n - d - 1].cost)) n--;
      lowest[side] = n + 1;
    }
    if (m0 < lowest[0] + lowest[1] - 1) return false;
  }
  return true;
}

// For a range of at least CHAIN_MIN items: how many of its first items the cost rule leaves
// below a chain that splits one item off per level, the items then in chain order; num when no
// such chain is known, -1 when memory runs out. Each level of the chain would sort the range
// into the order it already has, so its levels are laid out from one sort.
// *work is scratch for 2 * cap items, made when first needed.
int ChainRest(BSP_Item* items, BSP_Item* tmp, int num, int cap, BSP_Item** work) {
  if (SplitsCostAlike(items, num)) {
    ChainSort(items, tmp, num);
    return CHAIN_MIN - 1;
  }
  float all[6];
  memcpy(all, items[0].inst->bbox, sizeof(all));
  bool overflows = false;
  for (int i = 0; i < num; i++) {
    const float* b = items[i].inst->bbox;
    overflows = overflows || Overflows(b);
    UnionBox(all, b);
  }
  if (overflows) {  // every level holding the first such item in chain order splits
    ChainSort(items, tmp, num);
    int j = 0;
    while (!Overflows(items[j].inst->bbox)) j++;
    return j > CHAIN_MIN - 1 ? j : CHAIN_MIN - 1;
  }
  if (!NotFinite(Cost(all) * (float)num)) return num;  // the usual case: finite costs decide
  if (!*work) {
    *work = static_cast<BSP_Item*>(malloc(sizeof(BSP_Item) * 2 * (size_t)cap));
    if (!*work) return -1;
  }
  ChainSort(items, tmp, num);
  int m = num;
  while (m >= CHAIN_MIN && UnionsOverflow(items, *work, m)) m -= m / 4 + 1;
  return m < num ? (m > CHAIN_MIN - 1 ? m : CHAIN_MIN - 1) : num;
}

// A range still to build and where its subtree goes.
struct BuildTask {
  BSP_Item* items;
  int num;
  BSP** slot;
  BSP_Node* parent;
};

inline BSP_Node* NewNode(BSP_Node* parent) {
  BSP_Node* node = new (std::nothrow) BSP_Node();
  if (!node) return nullptr;
  node->type = BSP::BSP_TYPE_NODE;
  node->parent = parent;
  return node;
}

// Builds the subtree over the items by the cost rule without recursing: ranges wait on a stack
// and the inner nodes get their boxes at the end, children before parents. A chain of equal
// split costs is laid out in one go from a single sort, the order that each of its levels would
// sort into anyway, so that such a range costs n log n rather than n squared. Null when memory
// runs out (nothing built then).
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
  BSP_Item* work = nullptr;  // scratch of UnionsOverflow, made when first needed
  int node_count = 0, task_count = 0;
  bool failed = false;
  tasks[task_count++] = {items, num, &root, nullptr};
  while (task_count > 0 && !failed) {
    BuildTask t = tasks[--task_count];
    BSP* made = nullptr;
    int first = 0, rest = 0;
    if (t.num == 1) {
      Inst* inst = t.items[0].inst;
      inst->next = inst->prev = nullptr;
      made = inst;
    } else if (t.num >= CHAIN_MIN && (rest = ChainRest(t.items, tmp, t.num, num, &work)) < t.num) {
      if (rest < 0) {
        failed = true;
        break;
      }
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
      if (!failed) tasks[task_count++] = {t.items, rest, slot, parent};
      continue;
    } else if (!ChooseSplit(t.items, tmp, t.num, &first)) {
      made = MakeLeaf(t.items, t.num);
    } else {
      BSP_Node* node = NewNode(t.parent);
      if (node) {
        nodes[node_count++] = node;
        tasks[task_count++] = {t.items + first, t.num - first, &node->child[1], node};
        tasks[task_count++] = {t.items, first, &node->child[0], node};
      }
      made = node;
    }
    if (!made) {
      failed = true;
      break;
    }
    made->parent = t.parent;
    *t.slot = made;
  }
  free(tasks);
  free(work);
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
