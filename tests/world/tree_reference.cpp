// The cost rule of the instance tree written out plainly, level by level and recursively, and
// the comparison of two worlds through everything their trees show: shapes, plane queries, node
// walks, ray hits and saved bytes.
#include "tests/world/tree_reference.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

float Key(const BSP_Item& item, int axis) {
  const float* b = item.inst->bbox;
  return b[2 * axis] + b[2 * axis + 1];
}

// The comparators' answer on two keys: a NaN difference counts as equal.
int CompareKeys(float a, float b) {
  float d = a - b;
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// The place of a key in the order of its bits as a float: negative NaN first, then the numbers
// with -0 before +0, positive NaN last.
int32_t Ordered(float f) {
  int32_t i;
  memcpy(&i, &f, 4);
  return i < 0 ? (int32_t)(i ^ 0x7fffffff) : i;
}

typedef std::pair<float, BSP_Item> Keyed;

// Ranges of fewer than 64 items are sorted with the comparators by a top-down merge sort:
// insertion below 13 items, halves of n / 2, a merge that takes the left item on a tie, and
// nothing done when the halves are already in order. For number keys that is a stable sort;
// where a NaN key makes the comparators disagree with each other, this is the order it gives.
void SmallSort(Keyed* a, int n) {
  if (n <= 12) {
    for (int i = 1; i < n; i++)
      for (int j = i; j > 0 && CompareKeys(a[j].first, a[j - 1].first) < 0; j--)
        std::swap(a[j], a[j - 1]);
    return;
  }
  int h = n / 2;
  SmallSort(a, h);
  SmallSort(a + h, n - h);
  if (CompareKeys(a[h - 1].first, a[h].first) <= 0) return;
  std::vector<Keyed> out;
  int i = 0, j = h;
  while (i < h && j < n) out.push_back(CompareKeys(a[i].first, a[j].first) > 0 ? a[j++] : a[i++]);
  while (i < h) out.push_back(a[i++]);
  std::copy(out.begin(), out.end(), a);
}

// Sorts by the axis's comparator: ranges of 64 items and more by a stable sort on the key bits'
// order, which agrees with the comparators on every pair of numbers that are not both zero.
void SortAxis(BSP_Item* items, int num, int axis) {
  std::vector<Keyed> k;
  for (int i = 0; i < num; i++) k.push_back({Key(items[i], axis), items[i]});
  if (num >= 64)
    std::stable_sort(k.begin(), k.end(), [](const Keyed& a, const Keyed& b) {
      return Ordered(a.first) < Ordered(b.first);
    });
  else
    SmallSort(k.data(), num);
  for (int i = 0; i < num; i++) items[i] = k[i].second;
}

float Cost(const float* b) {
  float dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
  return ((dx * dy) * 16 + dy * dz) + dx * dz;
}

void Union(float* b, const float* a) {
  for (int i = 0; i < 6; i += 2) {
    b[i] = fminf(b[i], a[i]);
    b[i + 1] = fmaxf(b[i + 1], a[i + 1]);
  }
}

BSP* Leaf(BSP_Item* items, int num) {
  BSP_Leaf* leaf = new BSP_Leaf();
  leaf->type = BSP::BSP_TYPE_LEAF;
  leaf->parent = nullptr;
  memcpy(leaf->bbox, items[0].inst->bbox, sizeof(leaf->bbox));
  for (int i = 0; i < num; i++) {
    Inst* inst = items[i].inst;
    Union(leaf->bbox, inst->bbox);
    inst->parent = leaf;
    inst->prev = i > 0 ? items[i - 1].inst : nullptr;
    inst->next = i + 1 < num ? items[i + 1].inst : nullptr;
  }
  leaf->head = items[0].inst;
  leaf->tail = items[num - 1].inst;
  return leaf;
}

void ShapeOf(const BSP* b, std::string* s) {
  if (!b) {
    *s += "-";
  } else if (b->type == BSP::BSP_TYPE_INST) {
    const Inst* i = static_cast<const Inst*>(b);
    *s += i->name ? i->name : "?";
  } else if (b->type == BSP::BSP_TYPE_LEAF) {
    *s += "[";
    for (const Inst* i = static_cast<const BSP_Leaf*>(b)->head; i; i = i->next)
      *s += std::string(i->name ? i->name : "?") + (i->next ? " " : "");
    *s += "]";
  } else {
    const BSP_Node* n = static_cast<const BSP_Node*>(b);
    *s += "(";
    ShapeOf(n->child[0], s);
    *s += " ";
    ShapeOf(n->child[1], s);
    *s += ")";
  }
}

// What one world shows through its interface, as text to compare.
struct Seen {
  std::map<const double*, const char*> names;  // instance name by its transform
  std::string calls;
};

void NoteCall(Mesh*, double* tm, void* c) {
  Seen* s = static_cast<Seen*>(c);
  auto it = s->names.find(tm);
  s->calls += it == s->names.end() ? std::string("?") : std::string(it->second);
  s->calls += ",";
}

// Every bit of a box value but the sign of a zero or of a NaN, which the unions may choose.
std::string BoxValue(float f) {
  char buf[32];
  if (f != f) return "nan";
  snprintf(buf, sizeof(buf), "%a", f + 0.0);
  return buf;
}

void NoteNode(int depth, const float* b, void* c) {
  std::string& s = static_cast<Seen*>(c)->calls;
  s += std::to_string(depth) + ":";
  for (int i = 0; i < 6; i++) s += BoxValue(b[i]) + (i < 5 ? " " : ";");
}

Seen Look(World* w, uint32_t seed) {
  Seen s;
  for (Mesh* m = w->head_mesh; m; m = m->next)
    for (Inst* i = m->head_inst; i; i = i->next_inst) s.names[i->tm] = i->name;
  char buf[256];
  s.calls = "shape " + TreeShape(w->root) + "\n";
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int q = 0; q < 8; q++) {
    double planes[6][4];
    int n = q == 0 ? 0 : 1 + (int)(rng() % 6);
    for (int p = 0; p < n; p++) {
      double len = 0;
      for (int k = 0; k < 3; k++) {
        planes[p][k] = u(rng);
        len += planes[p][k] * planes[p][k];
      }
      planes[p][3] = (q % 3 == 2 ? 1e20 : 1000) * u(rng) * sqrt(len);
    }
    s.calls += "query:";
    QueryWorld(w, n, planes, NoteCall, &s);
    snprintf(buf, sizeof(buf), " tests %d nodes %d insts %d\n", bsp_tests, bsp_nodes, bsp_insts);
    s.calls += buf;
  }
  s.calls += "bsp:";
  QueryWorldBSP(w, 0, nullptr, NoteNode, &s);
  s.calls += "\n";
  for (int h = 0; h < 16; h++) {
    double p[3] = {1000 * u(rng), 1000 * u(rng), 500}, v[3] = {0.3 * u(rng), 0.3 * u(rng), -1};
    if (h % 4 == 0) p[0] = p[1] = 0.5, v[0] = v[1] = 0;  // the unit cubes at the origin
    double ret[3] = {0, 0, -1e30}, nrm[3] = {0, 0, 0};
    Inst* got = HitWorld(w, p, v, ret, nrm, h % 2 == 0);
    snprintf(buf, sizeof(buf), "hit %s %a %a %a %a %a %a\n", got && got->name ? got->name : "-",
             ret[0], ret[1], ret[2], nrm[0], nrm[1], nrm[2]);
    s.calls += buf;
  }
  char* bytes = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&bytes, &size);
  if (f) {
    SaveWorld(w, f);
    fclose(f);
    s.calls += "save " + std::to_string(size) + " ";
    for (size_t k = 0; k < size; k++) {
      snprintf(buf, sizeof(buf), "%02x", (unsigned char)bytes[k]);
      s.calls += buf;
    }
    free(bytes);
  }
  return s;
}

}  // namespace

BSP* ReferenceSplit(BSP_Item* items, int num) {
  if (num == 1) {
    Inst* inst = items[0].inst;
    inst->parent = nullptr;
    inst->next = inst->prev = nullptr;
    return inst;
  }
  float best = -1;
  int best_axis = 0, best_count = 0;
  std::vector<float> left(num);
  for (int axis = 0; axis < 3; axis++) {
    SortAxis(items, num, axis);
    float box[6];
    memcpy(box, items[0].inst->bbox, sizeof(box));
    for (int k = 0; k < num; k++) {
      if (k > 0) Union(box, items[k].inst->bbox);
      left[k] = Cost(box);
    }
    float right[6];
    memcpy(right, items[num - 1].inst->bbox, sizeof(right));
    for (int n = num - 1; n >= 1; n--) {
      if (n < num - 1) Union(right, items[n].inst->bbox);
      float r = Cost(right) * (float)(num - n) + (float)n * left[n - 1];
      if (best < 0 || r < best) {
        best = r;
        best_axis = axis;
        best_count = n;
      }
    }
  }
  float v = left[num - 1];
  if (v + v + best > (float)num * v) return Leaf(items, num);
  SortAxis(items, num, best_axis);
  BSP_Node* node = new BSP_Node();
  node->type = BSP::BSP_TYPE_NODE;
  node->parent = nullptr;
  node->child[0] = ReferenceSplit(items, best_count);
  node->child[1] = ReferenceSplit(items + best_count, num - best_count);
  node->child[0]->parent = node;
  node->child[1]->parent = node;
  memcpy(node->bbox, node->child[0]->bbox, sizeof(node->bbox));
  Union(node->bbox, node->child[1]->bbox);
  return node;
}

void ReferenceRebuild(World* w) {
  if (w->root) {
    w->DeleteBSP(w->root);
    w->root = nullptr;
  }
  std::vector<BSP_Item> items;
  for (Inst* i = w->head_inst; i;) {
    Inst* next = i->next;
    if (i->flags & INST_USE_TREE) {
      items.push_back({i, 0});
      (i->prev ? i->prev->next : w->head_inst) = i->next;
      (i->next ? i->next->prev : w->tail_inst) = i->prev;
      i->next = i->prev = nullptr;
    }
    i = next;
  }
  if (!items.empty()) w->root = ReferenceSplit(items.data(), (int)items.size());
}

std::string TreeShape(const BSP* node) {
  std::string s;
  ShapeOf(node, &s);
  return s;
}

std::string CompareWorlds(World* a, World* b, uint32_t seed) {
  std::string sa = Look(a, seed).calls, sb = Look(b, seed).calls;
  if (sa == sb) return "";
  size_t at = 0;
  while (at < sa.size() && at < sb.size() && sa[at] == sb[at]) at++;
  size_t from = at > 200 ? at - 200 : 0;
  return "first difference at " + std::to_string(at) + ":\n  built:     " + sa.substr(from, 400) +
         "\n  reference: " + sb.substr(from, 400);
}
