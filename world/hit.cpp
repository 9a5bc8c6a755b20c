// Descending ray hits on the instances of the world's tree. The ray is kept as the line record
// m = p x v, v, p; each node box is culled by the six side tests of the ray's direction class,
// and the faces of a reached instance are transformed on the fly and intersected.
#include <assert.h>

#include "world/world_local.h"

namespace {

// Side values of the line against box edges parallel to x, y and z.
inline double Sx(const double* r, double y, double z) {
  // Equals (p.y - y) * v.z - (p.z - z) * v.y, so it is zero when the line meets the edge at (y, z)
  // and its sign tells on which side the line passes. Sy and Sz follow the same scheme for their
  // axes.
  return r[0] + z * r[4] - y * r[5];
}
inline double Sy(const double* r, double x, double z) {
  return r[1] - z * r[3] + x * r[5];
}
inline double Sz(const double* r, double x, double y) {
  return r[2] + y * r[3] - x * r[4];
}

// True when the line of direction class K misses the box.
template <int K>
inline bool Culled(const double* r, const float* b) {
  // Boxes are stored as min, max pairs per axis. Each class tests the six edges that outline the
  // box as seen along its directions. For v = (0, 0, -1), class 3, Sy(r, x0, z0) is p.x - x0, so a
  // line left of the box is culled. The comparisons are strict, so a line touching an edge is
  // kept. This tests the whole line, so boxes behind p pass too.
  const double x0 = b[0], x1 = b[1], y0 = b[2], y1 = b[3], z0 = b[4], z1 = b[5];
  switch (K) {
    case 0:
      return Sy(r, x1, z0) > 0 || Sx(r, y1, z0) < 0 || Sz(r, x0, y1) > 0 || Sy(r, x0, z1) < 0 ||
             Sx(r, y0, z1) > 0 || Sz(r, x1, y0) < 0;
    case 1:
      return Sx(r, y1, z0) < 0 || Sy(r, x0, z0) < 0 || Sz(r, x0, y0) > 0 || Sx(r, y0, z1) > 0 ||
             Sy(r, x1, z1) > 0 || Sz(r, x1, y1) < 0;
    case 2:
      return Sx(r, y0, z0) > 0 || Sy(r, x1, z0) > 0 || Sz(r, x1, y1) > 0 || Sx(r, y1, z1) < 0 ||
             Sy(r, x0, z1) < 0 || Sz(r, x0, y0) < 0;
    default:
      return Sy(r, x0, z0) < 0 || Sx(r, y0, z0) > 0 || Sz(r, x1, y0) > 0 || Sy(r, x1, z1) > 0 ||
             Sx(r, y1, z1) < 0 || Sz(r, x0, y1) < 0;
  }
}

// The instance that raised ret last among the subtree at node, walked depth first, first child
// first; nested walks would return the same, since a node gives its second child's result when
// there is one. The walk climbs back through the parent links, as the tree may be as deep as it
// has instances. Only node boxes are culled: the instances of a leaf are not tested by their own
// boxes, whose float corners can fall short of the corners that the faces reach in double.
template <int K>
Inst* Traverse(BSP* node, const double* ray, double ret[3], double nrm[3], bool positive_only) {
  Inst* r = nullptr;
  for (BSP* at = node; at;) {
    BSP* down = nullptr;
    if (!Culled<K>(ray, at->bbox)) {
      switch (at->type) {
        case BSP::BSP_TYPE_INST: {
          Inst* inst = static_cast<Inst*>(at);
          if (inst->HitFace(ray, ret, nrm, positive_only)) r = inst;
          break;
        }
        case BSP::BSP_TYPE_NODE:
          down = FirstChild(at);
          break;
        case BSP::BSP_TYPE_LEAF:
          for (Inst* i = static_cast<BSP_Leaf*>(at)->head; i; i = i->next)
            if (i->HitFace(ray, ret, nrm, positive_only)) r = i;
          break;
        default:
          break;
      }
    }
    at = down ? down : NextAfter(at, node, [](BSP*) {});
  }
  return r;
}

typedef Inst* (*HitFunc)(BSP*, const double*, double*, double*, bool);
// Indexed by the low two bits of sign_case: 1 for v.x >= 0, 2 for v.y >= 0. The order must match
// the cases in Culled.
const HitFunc func_vect[4] = {World::HitWorld0, World::HitWorld1, World::HitWorld2,
                              World::HitWorld3};

inline void Cross(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

inline double Dot(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

Inst* World::HitWorld0(BSP* node, const double* ray, double ret[3], double nrm[3],
                       bool positive_only) {
  return Traverse<0>(node, ray, ret, nrm, positive_only);
}
Inst* World::HitWorld1(BSP* node, const double* ray, double ret[3], double nrm[3],
                       bool positive_only) {
  return Traverse<1>(node, ray, ret, nrm, positive_only);
}
Inst* World::HitWorld2(BSP* node, const double* ray, double ret[3], double nrm[3],
                       bool positive_only) {
  return Traverse<2>(node, ray, ret, nrm, positive_only);
}
Inst* World::HitWorld3(BSP* node, const double* ray, double ret[3], double nrm[3],
                       bool positive_only) {
  return Traverse<3>(node, ray, ret, nrm, positive_only);
}

// Tests each face from both sides and keeps the highest hit above the incoming ret[2]. On a miss,
// ret and nrm stay as they were, which lets Traverse share them between instances.
bool Inst::HitFace(const double* ray, double ret[3], double nrm[3], bool positive_only) {
  if (!mesh) return false;
  const double* v = ray + 3;
  const double* p = ray + 6;
  bool hit = false;
  for (const Face* f = mesh->head_face; f; f = f->next) {
    double c[3][3];
    for (int i = 0; i < 3; i++) {
      const Vert* a = f->v[i];
      const double x = a->x, y = a->y, z = a->z, w = a->w;
      for (int j = 0; j < 3; j++)
        c[i][j] = tm[j] * x + tm[4 + j] * y + tm[8 + j] * z + tm[12 + j] * w;
    }
    // For corners (0,0,5), (4,0,5), (0,4,5), p = (1,1,10) and v = (0,0,-1): det = 16, u = w =
    // 0.25, d = 5 and z = 5.
    double e1[3], e2[3], t[3], pv[3], q[3];
    for (int j = 0; j < 3; j++) {
      e1[j] = c[1][j] - c[0][j];
      e2[j] = c[2][j] - c[0][j];
      t[j] = p[j] - c[0][j];
    }
    Cross(v, e2, pv);
    double det = Dot(e1, pv);
    // A determinant near zero means the ray runs along the face plane or the triangle has almost
    // no area; dividing by it would give useless values.
    if (det > -1e-7 && det < 1e-7) continue;
    double inv = 1.0 / det;
    double u = Dot(t, pv) * inv;
    if (u < 0 || u > 1) continue;
    Cross(t, e1, q);
    double w = Dot(v, q) * inv;
    if (w < 0 || u + w > 1) continue;
    double d = Dot(e2, q) * inv;
    if (positive_only && d < 1e-7) continue;
    double z = p[2] + d * v[2];
    // Written as a negation so that a NaN height is rejected as well. At equal heights the earlier
    // face stays.
    if (!(z > ret[2])) continue;
    ret[0] = p[0] + d * v[0];
    ret[1] = p[1] + d * v[1];
    ret[2] = z;
    // The normal is in world space, has the length of e1 x e2, and follows the corner order, so it
    // may point away from the ray's origin.
    if (nrm) Cross(e1, e2, nrm);
    hit = true;
  }
  return hit;
}

// Searches just the tree; instances on the loose list are not tested. v need not have unit length,
// since d is measured in multiples of it.
Inst* World::HitWorld(double p[3], double v[3], double ret[3], double nrm[3], bool positive_only) {
  if (!root) return nullptr;
  double ray[9];
  ray[0] = p[1] * v[2] - p[2] * v[1];
  ray[1] = p[2] * v[0] - p[0] * v[2];
  ray[2] = p[0] * v[1] - p[1] * v[0];
  for (int i = 0; i < 3; i++) {
    ray[3 + i] = v[i];
    ray[6 + i] = p[i];
  }
  int sign_case = (v[0] >= 0) + 2 * (v[1] >= 0) + 4 * (v[2] >= 0);
  assert((sign_case & 4) == 0);
  if (sign_case & 4) return nullptr;  // only descending rays are defined
  // Starting from p's own height leaves only faces above p, which a descending ray meets at
  // negative d. With positive_only, ret is not initialised here: the caller must set ret[2] to the
  // height that hits have to exceed.
  if (!positive_only)
    for (int i = 0; i < 3; i++) ret[i] = p[i];
  return func_vect[sign_case](root, ray, ret, nrm, positive_only);
}

Inst* HitWorld(World* world, double p[3], double v[3], double ret[3], double nrm[3],
               bool positive_only) {
  return world ? world->HitWorld(p, v, ret, nrm, positive_only) : nullptr;
}
