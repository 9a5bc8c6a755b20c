// Random worlds for the instance tree: kinds of instance drawn with random weights and laid out
// in a random order, so that every mix of degenerate and ordinary boxes can come up.
#include "tests/world/tree_mix.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>

namespace {

typedef std::mt19937 Rng;

double Uniform(Rng& r, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(r);
}

int Below(Rng& r, int n) {
  return (int)(r() % (uint32_t)n);
}

// A NaN with the sign bit set or clear: the sign decides where the radix order puts its key.
double SignedNan(Rng& r) {
  return Below(r, 2) ? -NAN : NAN;
}

// Per world choices that the kinds share, so that a world can hold many alike instances.
struct Style {
  double spread;  // ordinary positions lie in -spread..spread
  int nan_sign;   // 0 positive, 1 negative, 2 either
  int axis;       // the axis a one-axis kind changes, or 3 for a random one per instance
  double big;     // a large scale or offset, or 0 for a random one per instance
};

double Nan(Rng& r, const Style& s) {
  return s.nan_sign == 0 ? NAN : s.nan_sign == 1 ? -NAN : SignedNan(r);
}

int Axis(Rng& r, const Style& s) {
  return s.axis < 3 ? s.axis : Below(r, 3);
}

double Big(Rng& r, const Style& s, double lo, double hi) {
  double v = s.big != 0 ? s.big : pow(10.0, Uniform(r, lo, hi));
  return Below(r, 4) ? v : -v;
}

void Ordinary(Rng& r, const Style& s, double* tm) {
  for (int i = 0; i < 16; i++) tm[i] = i % 5 == 0 ? 1 : 0;
  for (int a = 0; a < 3; a++) tm[5 * a] = Uniform(r, 0.5, 4);
  tm[12] = Uniform(r, -s.spread, s.spread);
  tm[13] = Uniform(r, -s.spread, s.spread);
  tm[14] = Uniform(r, -s.spread, s.spread) / 10;
}

enum {
  K_ORDINARY,
  K_NAN_ALL,
  K_NAN_AXIS,
  K_NAN_ENTRY,
  K_INF_OFFSET,
  K_INF_SCALE,
  K_BIG_SCALE,
  K_BIG_OFFSET,
  K_BEYOND_FLOAT,
  K_EMPTY,
  K_FLAT,
  K_POINT,
  K_COINCIDENT,
  K_KINDS
};

const char* const kind_names[K_KINDS] = {
    "ordinary",   "nan_all",      "nan_axis", "nan_entry", "inf_offset", "inf_scale", "big_scale",
    "big_offset", "beyond_float", "empty",    "flat",      "point",      "coincident"};

void MakeInst(Rng& r, const Style& s, int kind, const std::vector<MixInst>& before, MixInst* m) {
  m->mesh = MIX_CUBE;
  m->kind = kind_names[kind];
  double* tm = m->tm;
  Ordinary(r, s, tm);
  switch (kind) {
    case K_NAN_ALL:
      for (int i = 0; i < 16; i++) tm[i] = Nan(r, s);
      break;
    case K_NAN_AXIS:
      tm[12 + Axis(r, s)] = Nan(r, s);
      break;
    case K_NAN_ENTRY:
      tm[Below(r, 16)] = Nan(r, s);
      break;
    case K_INF_OFFSET:
      tm[12 + Axis(r, s)] = Below(r, 2) ? INFINITY : -INFINITY;
      break;
    case K_INF_SCALE: {
      int a = Axis(r, s);
      tm[5 * a] = Below(r, 2) ? INFINITY : -INFINITY;
      break;
    }
    case K_BIG_SCALE: {
      int axes = 1 + Below(r, 3), a = Axis(r, s);
      for (int k = 0; k < axes; k++) tm[5 * ((a + k) % 3)] = fabs(Big(r, s, 18, 38));
      if (Below(r, 2)) tm[12] = Big(r, s, 0, 38);
      break;
    }
    case K_BIG_OFFSET: {
      int axes = 1 + Below(r, 3), a = Axis(r, s);
      for (int k = 0; k < axes; k++) tm[12 + (a + k) % 3] = Big(r, s, 18, 38);
      break;
    }
    case K_BEYOND_FLOAT: {  // beyond the float range: a box end becomes infinite
      int a = Axis(r, s);
      if (Below(r, 2))
        tm[5 * a] = pow(10.0, Uniform(r, 39, 300));
      else
        tm[12 + a] = Big(r, s, 39, 300);
      break;
    }
    case K_EMPTY:
      m->mesh = MIX_EMPTY;
      break;
    case K_FLAT:
      if (Below(r, 2))
        m->mesh = MIX_SQUARE;
      else
        tm[5 * Axis(r, s)] = 0;
      break;
    case K_POINT:
      if (Below(r, 2)) m->mesh = MIX_POINT;
      if (Below(r, 2))
        for (int a = 0; a < 3; a++) tm[5 * a] = 0;
      if (Below(r, 3) == 0) tm[12] = tm[13] = tm[14] = 0;
      break;
    case K_COINCIDENT:
      if (!before.empty()) {
        *m = before[Below(r, (int)before.size())];
        m->kind = kind_names[kind];
      }
      break;
    default:
      break;
  }
}

}  // namespace

std::string MixMeshPly(int mesh) {
  const char* head =
      "ply\nformat ascii 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
      "property float z\nelement face %d\nproperty list uchar uint vertex_indices\nend_header\n";
  char buf[512];
  std::string s;
  switch (mesh) {
    case MIX_CUBE: {
      snprintf(buf, sizeof(buf), head, 8, 12);
      s = buf;
      for (int i = 0; i < 8; i++)
        s += std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " " +
             std::to_string(i >> 2) + "\n";
      const int q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                           {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
      for (auto& f : q) {
        snprintf(buf, sizeof(buf), "3 %d %d %d\n3 %d %d %d\n", f[0], f[1], f[2], f[0], f[2], f[3]);
        s += buf;
      }
      break;
    }
    case MIX_SQUARE:
      snprintf(buf, sizeof(buf), head, 4, 2);
      s = std::string(buf) + "0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 3\n3 0 3 2\n";
      break;
    case MIX_POINT:
      snprintf(buf, sizeof(buf), head, 3, 1);  // three corners on one spot: a face of no area
      s = std::string(buf) + "0 0 0\n0 0 0\n0 0 0\n3 0 1 2\n";
      break;
    default:
      break;
  }
  return s;
}

std::vector<MixInst> MakeMix(uint32_t seed, int n, std::string* what) {
  Rng r(seed);
  Style s;
  s.spread = Below(r, 2) ? 1000 : 10;
  s.nan_sign = Below(r, 3);
  s.axis = Below(r, 2) ? Below(r, 3) : 3;
  s.big = Below(r, 2) ? pow(10.0, Uniform(r, 18, 38)) : 0;
  // A few kinds, ordinary ones often among them, with weights that range from one instance to
  // nearly all of them.
  int kinds = 1 + Below(r, 4);
  std::vector<int> chosen;
  std::vector<double> weight;
  for (int k = 0; k < kinds; k++) {
    int kind = k == 0 && Below(r, 5) < 3 ? (int)K_ORDINARY : 1 + Below(r, K_KINDS - 1);
    if (std::find(chosen.begin(), chosen.end(), kind) != chosen.end()) continue;
    chosen.push_back(kind);
    weight.push_back(Below(r, 4) == 0 ? 0 : pow(10.0, Uniform(r, 0, 3)));  // 0: a handful
  }
  if (*std::max_element(weight.begin(), weight.end()) == 0) weight[0] = 1;
  std::vector<int> count(chosen.size());
  double total = 0;
  for (double w : weight) total += w;
  int left = n;
  for (size_t k = 0; k < chosen.size(); k++) {
    int c = weight[k] == 0 ? 1 + Below(r, 3) : (int)(n * weight[k] / total);
    count[k] = std::min(c, left);
    left -= count[k];
  }
  for (size_t k = 0; left > 0; k = (k + 1) % chosen.size()) {
    if (weight[k] == 0 && chosen.size() > 1) continue;
    count[k]++;
    left--;
  }
  std::vector<int> order;  // the kind of each instance, in the order they are created
  int layout = Below(r, 4);
  if (layout == 3) {  // round robin
    for (bool more = true; more;) {
      more = false;
      for (size_t k = 0; k < chosen.size(); k++)
        if (count[k] > 0) {
          order.push_back(chosen[k]);
          count[k]--;
          more = true;
        }
    }
  } else {
    for (size_t k = 0; k < chosen.size(); k++) order.insert(order.end(), count[k], chosen[k]);
    if (layout == 0) std::shuffle(order.begin(), order.end(), r);
    if (layout == 2) std::reverse(order.begin(), order.end());
  }
  std::vector<MixInst> out;
  out.reserve(order.size());
  for (int kind : order) {
    MixInst m;
    MakeInst(r, s, kind, out, &m);
    out.push_back(m);
  }
  // Ordinary positions sorted along x in some worlds: the order of creation then follows space.
  if (Below(r, 4) == 0)
    std::stable_sort(out.begin(), out.end(), [](const MixInst& a, const MixInst& b) {
      double x = a.tm[12] == a.tm[12] ? a.tm[12] : INFINITY;  // NaN last: a strict order
      double y = b.tm[12] == b.tm[12] ? b.tm[12] : INFINITY;
      return x < y;
    });
  if (what) {
    const char* layouts[4] = {"shuffled", "grouped", "grouped reversed", "round robin"};
    *what = "seed " + std::to_string(seed) + ", " + layouts[layout] + ":";
    for (size_t k = 0; k < chosen.size(); k++)
      *what += std::string(" ") + kind_names[chosen[k]] + (weight[k] == 0 ? "(few)" : "");
  }
  return out;
}
