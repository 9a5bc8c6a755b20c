// The chain shortcut of the tree build: where the cost rule splits one item off per level for
// many levels, those levels are proven from the range's kept union costs or from bounds, without
// the three sorts and sweeps of each, so that such a range costs about n rather than n squared.
// The tree stays exactly the rule's; builds with assertions check each chain against it.
#include <assert.h>
#include <stdlib.h>

#include "world/world_local.h"

// Chain order. Every level of a chain sorts its range by x, y, z and x again, each sort stable.
// Once a range of RADIX_MIN items or more has been through those four radix sorts, each a strict
// order of the key bits with ties kept, the same four sorts of any part of it that keeps its
// order leave that part as it is: ties on x are then in the order of z, then y, then the earlier
// order, which is what the four sorts give again. Both parts of a level that splits along x are
// in that order, the first part of a chain level too, and the y and z sweeps of a part in chain
// order see the order that the first sorts of y and z gave it.
//
// A level of m items in chain order splits off its last item exactly when the first candidate the
// rule weighs (x, all items but the last) stays the best and the leaf test fails. Its cost,
// r0 = C(last box) * 1 + (m - 1) * C(union of the others), needs only the kept prefix costs. It
// stays the best when it is not a number (nothing replaces a best that is not a number), when it
// is zero and no candidate can cost less than zero, or when every candidate costs infinity or
// not a number; the leaf test, v + v + r0 > m v, fails in each of these cases (see below).

namespace {

// Levels that the rule makes on its own after the bounds failed, before they are tried again.
const int RETRY_LEVELS = 16;

// Whether each axis of the box is a number at both ends, low end first, or not a number at both
// ends: the boxes that the instance box rule makes. The union of tame boxes is tame, no narrower
// on any axis where a part of it is a number, and costs zero or more, or not a number.
inline bool Tame(const float* b) {
  for (int a = 0; a < 3; a++) {
    float lo = b[2 * a], hi = b[2 * a + 1];
    if (!(lo <= hi) && !(lo != lo && hi != hi)) return false;
  }
  return true;
}

inline bool NotFinite(float f) {
  return !(f < INFINITY);
}

// A cost that every union holding the tame box reaches, or exceeds, or meets as infinity or not a
// number: the cost terms of its axes that are numbers, an axis at one infinity at both ends taken
// as infinitely wide (a union over it is that, or not a number), the terms of an axis that is
// not a number left out (a union may be anything on it). Float products and sums of wider
// terms never come out smaller.
inline float LowerCost(const float* b) {
  float w[3];
  bool num[3];
  for (int a = 0; a < 3; a++) {
    num[a] = b[2 * a] == b[2 * a];
    float d = b[2 * a + 1] - b[2 * a];
    w[a] = d == d ? d : INFINITY;
  }
  float xy = num[0] && num[1] ? w[0] * w[1] * 16 : 0;
  float yz = num[1] && num[2] ? w[1] * w[2] : 0;
  float xz = num[0] && num[2] ? w[0] * w[2] : 0;
  return xy + yz + xz;
}

// Whether every union holding the tame box costs infinity or not a number. Every candidate of a
// level that holds it then costs infinity or not a number (the other part adds zero or more, or
// not a number), so the first candidate stays the best, and v is infinity or not a number too,
// so the leaf test fails.
inline bool Wide(const float* b) {
  return NotFinite(LowerCost(b));
}

// Whether every level from num items down to m0 = num - d splits off its last item, for a range
// in chain order of tame boxes. Then every candidate of every such level has a side whose count
// times its cost is not a number or infinite, so that all its candidates cost infinity or not a
// number, and the union of all its items is too wide for the leaf test.
//
// The first m0 items bound every level: a level of k items holds them and the k - m0 <= d after
// them. Along x those come last, so the first part of n items is the same at every level, with the
// kept cost, and the second part holds the items n to m0 - 1. Along y and z the first part of n
// items holds at least the first n - d of the m0 in their own order along the axis, and the second
// part, of k - n items, the last m0 - n of them. A part costs at least the lower cost of a part of
// it, or infinity or not a number. work holds 2 * m0 items.
bool UnionsOverflow(const ChainCache* c, const BSP_Item* items, BSP_Item* work, int num, int d) {
  const int m0 = num - d;
  if (m0 < RADIX_MIN) return false;
  BSP_Item* part = work;
  BSP_Item* tmp = work + m0;
  memcpy(part, items, sizeof(BSP_Item) * (size_t)m0);
  float box[6];
  memcpy(box, part[0].inst->bbox, sizeof(box));
  for (int i = 0; i < m0; i++) UnionBox(box, part[i].inst->bbox);
  if (!NotFinite(LowerCost(box) * (float)m0)) return false;  // a level could make a leaf
  for (int axis = 0; axis < 3; axis++) {
    if (axis > 0) SortItems(axis, part, tmp, m0);  // the order of a level's sweep on this axis
    float* boxes = c->boxes;  // side by side, so that the two sweeps read them in order
    for (int k = 0; k < m0; k++) memcpy(boxes + 6 * k, part[k].inst->bbox, sizeof(box));
    // tmp[j].cost: lower cost of the last j + 1 items in this order.
    for (int k = 0; k < m0; k++) {
      const float* b = boxes + 6 * (m0 - 1 - k);
      if (k == 0)
        memcpy(box, b, sizeof(box));
      else
        UnionBox(box, b);
      tmp[k].cost = LowerCost(box);
    }
    // The first part's bound grows with n: along x the kept cost, along y and z the lower cost
    // of the first n - d items, widened as n goes up.
    int held = 0;
    for (int n = 1; n < num; n++) {
      float lo = 0;
      if (axis == 0) {
        lo = c->prefix[n - 1];
      } else if (n - d >= 1) {
        for (; held < n - d; held++) {
          const float* b = boxes + 6 * held;
          if (held == 0)
            memcpy(box, b, sizeof(box));
          else
            UnionBox(box, b);
        }
        lo = LowerCost(box);
      }
      if (NotFinite((float)n * lo)) continue;
      int rest = m0 - n, count = (m0 > n + 1 ? m0 : n + 1) - n;
      if (rest >= 1 && NotFinite((float)count * tmp[rest - 1].cost)) continue;
      return false;
    }
  }
  return true;
}

// Keeps the union costs of the range's first items, how many of its first boxes are tame and
// where its first wide box lies.
bool Keep(ChainCache* c, BSP_Item* items, int num, int cap) {
  if (!c->prefix) {
    c->prefix = static_cast<float*>(malloc(sizeof(float) * (size_t)cap));
    c->work = static_cast<BSP_Item*>(malloc(sizeof(BSP_Item) * 2 * (size_t)cap));
    c->boxes = static_cast<float*>(malloc(sizeof(float) * 6 * (size_t)cap));
    if (!c->prefix || !c->work || !c->boxes) return false;
    c->cap = cap;
  }
  assert(num <= c->cap);
  c->base = items;
  c->len = num;
  c->tame = num;
  c->first_wide = num;
  c->retry_below = num + 1;
  float box[6];
  memcpy(box, items[0].inst->bbox, sizeof(box));
  for (int k = 0; k < num; k++) {
    const float* b = items[k].inst->bbox;
    UnionBox(box, b);
    c->prefix[k] = BoxCost(box);
    if (c->tame == num && !Tame(b)) c->tame = k;
    if (c->first_wide == num && k < c->tame && Wide(b)) c->first_wide = k;
  }
  return true;
}

// The level of m items of a range in chain order, as the cost rule makes it, checked against
// the levels laid out: a split along x that splits off the last item and keeps the order.
void CheckLevel(const BSP_Item* items, BSP_Item* tmp, int m) {
#ifdef NDEBUG
  (void)items;
  (void)tmp;
  (void)m;
#else
  BSP_Item* copy = static_cast<BSP_Item*>(malloc(sizeof(BSP_Item) * (size_t)m));
  if (!copy) return;
  memcpy(copy, items, sizeof(BSP_Item) * (size_t)m);
  int axis = -1, count = -1;
  bool split = ChooseSplit(copy, tmp, m, &axis, &count);
  assert(split && axis == 0 && count == m - 1);
  for (int i = 0; i < m; i++) assert(copy[i].inst == items[i].inst);
  free(copy);
#endif
}

}  // namespace

bool ChainAnyOrder(BSP_Item* items, BSP_Item* tmp, int num) {
  assert(num >= RADIX_MIN);
  float u[6];
  memcpy(u, items[0].inst->bbox, sizeof(u));
  bool wide = false;
  for (int i = 0; i < num; i++) {
    const float* b = items[i].inst->bbox;
    if (!Tame(b)) return false;
    wide = wide || Wide(b);
    UnionBox(u, b);
  }
  // Every union of some of the items is then, on an axis, not a number or at one infinity at
  // both ends, or flat on two axes, so that it costs zero or not a number: every first
  // candidate does, whatever the order.
  int flat = 0;
  bool lacks = false;
  for (int a = 0; a < 3; a++) {
    float lo = u[2 * a], hi = u[2 * a + 1];
    lacks = lacks || lo != lo || (lo == hi && isinf(lo));
    flat += hi - lo == 0;
  }
  if (!wide && !lacks && flat < 2) return false;
#ifndef NDEBUG
  BSP_Item* copy = static_cast<BSP_Item*>(malloc(sizeof(BSP_Item) * (size_t)num));
  int axis = -1, count = -1;
  bool split = copy && (memcpy(copy, items, sizeof(BSP_Item) * (size_t)num),
                        ChooseSplit(copy, tmp, num, &axis, &count));
  assert(!copy || (split && axis == 0 && count == num - 1));
#endif
  static const int axes[4] = {0, 1, 2, 0};
  for (int axis : axes) SortItems(axis, items, tmp, num);
#ifndef NDEBUG
  for (int i = 0; copy && i < num; i++) assert(copy[i].inst == items[i].inst);
  free(copy);
#endif
  return true;
}

int ChainRest(ChainCache* c, BSP_Item* items, BSP_Item* tmp, int num, int cap) {
  assert(num >= RADIX_MIN);
  if (c->base != items || num > c->len) {
    if (!Keep(c, items, num, cap)) return -1;
  }
  int m = num;
  while (m >= RADIX_MIN) {
    if (m - 1 >= c->first_wide && m <= c->tame) {  // every level down to the wide item's own
      m = c->first_wide > RADIX_MIN - 1 ? c->first_wide : RADIX_MIN - 1;
      continue;
    }
    float r0 = BoxCost(items[m - 1].inst->bbox) * 1.0f + (float)(m - 1) * c->prefix[m - 2];
    // Not a number: it stays the best, and the leaf test fails. Zero with tame boxes: no
    // candidate costs less, and v + v > m v fails for any v.
    if (r0 != r0 || (r0 == 0 && m <= c->tame)) {
      m--;
      continue;
    }
    // Bounds from fewer items prove more levels at once but are looser: a quarter first. When
    // none holds, the rule's own levels come first for a while, each costing no more than a try.
    int d = r0 == INFINITY && m <= c->tame && m < c->retry_below ? m / 4 : 0;
    while (d > 0 && !UnionsOverflow(c, items, c->work, m, d)) d /= 4;
    if (d == 0) {
      if (r0 == INFINITY && m < c->retry_below) c->retry_below = m - RETRY_LEVELS;
      break;
    }
    m -= d + 1;
  }
  if (m < num) {
    CheckLevel(items, tmp, num);
    if (m + 1 < num) CheckLevel(items, tmp, m + 1);
  }
  return m;
}

void FreeChainCache(ChainCache* c) {
  free(c->prefix);
  free(c->work);
  free(c->boxes);
  c->prefix = nullptr;
  c->work = nullptr;
  c->boxes = nullptr;
  c->base = nullptr;
}
