// Terrain line hits: the highest point above the start where a descending line meets the
// triangle surface, found by one of four traversals (by the signs of the direction) that cull
// boxes with six Pluecker side tests; and the surface height at a point of one patch.
#include <assert.h>
#include <math.h>

#include "terrain/terrain_local.h"

// Walks a quadtree to find where a descending line meets the terrain. The line query builds the
// line's moment and picks a traversal by the signs of the x and y direction; the traversal drops
// boxes the line misses and tests the triangles of each 8-unit patch it reaches. All steps share
// the hit array, which begins at the start point and is only ever raised. The two counters restart
// with each query that has a tree to walk. The patch height lookup is separate and interpolates on
// the same triangles.
int hit_patch_tests;
int triangle_intersections;

namespace {

// With m = p x v this equals (p[1] - Y) * v[2] - (p[2] - Z) * v[1]: zero when the line meets the
// x-parallel line through (Y, Z), otherwise signed by the side it passes on.
double SideX(const Line* l, double Y, double Z) {
  return l->m[0] + Z * l->v[1] - Y * l->v[2];
}
double SideY(const Line* l, double X, double Z) {
  return l->m[1] - Z * l->v[0] + X * l->v[2];
}
double SideZ(const Line* l, double X, double Y) {
  return l->m[2] + Y * l->v[0] - X * l->v[1];
}

// The six conditions of direction class K; true when the line misses the box.
template <int K>
bool Misses(const Line* l, double x0, double x1, double y0, double y1, double z0, double z1) {
  // K must match the direction signs, since they decide which six box edges form the outline seen
  // along the line. The comparisons are strict, so a line that just touches the box is kept. For v
  // = (0, 0, -1), class 3, the first test reduces to p[0] - x0 < 0.
  switch (K) {
    case 0:
      return SideY(l, x1, z0) > 0 || SideX(l, y1, z0) < 0 || SideZ(l, x0, y1) > 0 ||
             SideY(l, x0, z1) < 0 || SideX(l, y0, z1) > 0 || SideZ(l, x1, y0) < 0;
    case 1:
      return SideX(l, y1, z0) < 0 || SideY(l, x0, z0) < 0 || SideZ(l, x0, y0) > 0 ||
             SideX(l, y0, z1) > 0 || SideY(l, x1, z1) > 0 || SideZ(l, x1, y1) < 0;
    case 2:
      return SideX(l, y0, z0) > 0 || SideY(l, x1, z0) > 0 || SideZ(l, x1, y1) > 0 ||
             SideX(l, y1, z1) < 0 || SideY(l, x0, z1) < 0 || SideZ(l, x0, y0) < 0;
    default:
      return SideY(l, x0, z0) < 0 || SideX(l, y0, z0) > 0 || SideZ(l, x1, y0) > 0 ||
             SideY(l, x1, z1) > 0 || SideX(l, y1, z1) < 0 || SideZ(l, x0, y1) < 0;
  }
}

template <int K>
Patch* Walk(QuadItem* node, int x, int y, int side, const Line* l, double hit[3], double nrm[3]) {
  if (Misses<K>(l, x, (double)x + side, y, (double)y + side, node->lo, node->hi)) return nullptr;
  if (side == 8) {
    Patch* p = (Patch*)node;
    return HitPatch(p, x, y, l, hit, nrm) ? p : nullptr;
  }
  Node* n = (Node*)node;
  int h = side / 2;
  Patch* best = nullptr;
  for (int k = 0; k < 4; k++) {
    if (!n->quad[k]) continue;
    Patch* r = Walk<K>(n->quad[k], x + (k & 1) * h, y + (k >> 1) * h, h, l, hit, nrm);
    // A non-null result means this child raised hit above all earlier ones, so the last such patch
    // owns the highest point.
    if (r) best = r;
  }
  return best;
}

void Sub(const double a[3], const double b[3], double out[3]) {
  for (int i = 0; i < 3; i++) out[i] = a[i] - b[i];
}

void Cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

double Dot(const double a[3], const double b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// One triangle; raises hit (and sets nrm) when the line meets it above the current hit.
bool HitTriangle(const double v0[3], const double v1[3], const double v2[3], const Line* l,
                 double hit[3], double nrm[3]) {
  triangle_intersections++;
  double e1[3], e2[3], T[3], P[3], Q[3];
  Sub(v1, v0, e1);
  Sub(v2, v0, e2);
  Sub(l->p, v0, T);
  Cross(l->v, e2, P);
  double det = Dot(e1, P);
  // A det near zero means the line runs almost parallel to the triangle. Either sign passes, so
  // both faces count.
  if (det > -1e-7 && det < 1e-7) return false;
  double inv = 1.0 / det;
  double u = Dot(T, P) * inv;
  if (u < 0 || u > 1) return false;
  Cross(T, e1, Q);
  double w = Dot(l->v, Q) * inv;
  if (w < 0 || u + w > 1) return false;
  double t = Dot(e2, Q) * inv;
  double z = l->p[2] + t * l->v[2];
  // Because v[2] is negative, points above the start have negative t: from z = 10 with v[2] = -1,
  // t = -5 gives 15. The negated test also rejects NaN.
  if (!(z > hit[2])) return false;
  hit[0] = l->p[0] + t * l->v[0];
  hit[1] = l->p[1] + t * l->v[1];
  hit[2] = z;
  // The normal is not unit length; with the vertex orders HitPatch uses, its z is 4, so it points
  // up.
  if (nrm) Cross(e1, e2, nrm);
  return true;
}

}  // namespace

Patch* HitTerrain0(QuadItem* node, int x, int y, int side, const Line* line, double hit[3],
                   double nrm[3]) {
  return Walk<0>(node, x, y, side, line, hit, nrm);
}
Patch* HitTerrain1(QuadItem* node, int x, int y, int side, const Line* line, double hit[3],
                   double nrm[3]) {
  return Walk<1>(node, x, y, side, line, hit, nrm);
}
Patch* HitTerrain2(QuadItem* node, int x, int y, int side, const Line* line, double hit[3],
                   double nrm[3]) {
  return Walk<2>(node, x, y, side, line, hit, nrm);
}
Patch* HitTerrain3(QuadItem* node, int x, int y, int side, const Line* line, double hit[3],
                   double nrm[3]) {
  return Walk<3>(node, x, y, side, line, hit, nrm);
}

// Indexed by sign_case: bit 0 is set for v[0] >= 0, bit 1 for v[1] >= 0. The order must agree with
// the classes in Misses.
static const HitFunc func_vect[4] = {HitTerrain0, HitTerrain1, HitTerrain2, HitTerrain3};

bool HitPatch(Patch* patch, int x, int y, const Line* line, double hit[3], double nrm[3]) {
  hit_patch_tests++;
  bool raised = false;
  const uint16_t* h = patch->height;
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      double X = x + 2 * j, Y = y + 2 * i;
      double h00 = h[5 * i + j], h01 = h[5 * i + j + 1];
      double h10 = h[5 * (i + 1) + j], h11 = h[5 * (i + 1) + j + 1];
      double a[3] = {X, Y, h00}, b[3] = {X + 2, Y, h01};
      double c[3] = {X, Y + 2, h10}, d[3] = {X + 2, Y + 2, h11};
      // A set bit splits the cell from b to c, a clear one from a to d.
      if (patch->diag >> (4 * i + j) & 1) {
        raised |= HitTriangle(c, a, b, line, hit, nrm);
        raised |= HitTriangle(c, b, d, line, hit, nrm);
      } else {
        raised |= HitTriangle(a, d, c, line, hit, nrm);
        raised |= HitTriangle(a, b, d, line, hit, nrm);
      }
    }
  }
  return raised;
}

Patch* HitTerrain(Terrain* t, const double p[3], const double v[3], double hit[3], double nrm[3]) {
  if (!t || !t->root) return nullptr;
  Line line;
  for (int i = 0; i < 3; i++) line.p[i] = p[i], line.v[i] = v[i];
  line.m[0] = p[1] * v[2] - p[2] * v[1];
  line.m[1] = p[2] * v[0] - p[0] * v[2];
  line.m[2] = p[0] * v[1] - p[1] * v[0];
  int sign_case = (v[0] >= 0) + 2 * (v[1] >= 0) + 4 * (v[2] >= 0);
  assert((sign_case & 4) == 0);
  // The start is the height to beat; after a miss hit still holds it and nrm is untouched.
  for (int i = 0; i < 3; i++) hit[i] = p[i];
  hit_patch_tests = 0;
  triangle_intersections = 0;
  return func_vect[sign_case & 3](t->root, -8 * t->base[0], -8 * t->base[1], 8 << t->level, &line,
                                  hit, nrm);
}

double HitTerrain(Patch* p, double u, double v) {
  // Written so that NaN fails too; heights are unsigned, so -1 cannot be mistaken for one.
  if (!p || !(u >= 0 && u <= 1 && v >= 0 && v <= 1)) return -1.0;
  double U = 4 * u, V = 4 * v;
  int c = (int)floor(U), r = (int)floor(V);
  double fu = U - c, fv = V - r;
  // u = 1 gives c = 4, past the last cell, so it becomes the far edge of cell 3.
  if (c == 4) c = 3, fu = 1;
  if (r == 4) r = 3, fv = 1;
  const uint16_t* h = p->height;
  double h00 = h[5 * r + c], h01 = h[5 * r + c + 1];
  double h10 = h[5 * (r + 1) + c], h11 = h[5 * (r + 1) + c + 1];
  // With h00 = 10, h01 = 20, h10 = 30, h11 = 100, the cell centre gives 25 for a set bit and 55
  // for a clear one.
  if (p->diag >> (4 * r + c) & 1) {
    if (fu + fv < 1) return h00 + fu * (h01 - h00) + fv * (h10 - h00);
    return h11 + (1 - fu) * (h10 - h11) + (1 - fv) * (h01 - h11);
  }
  if (fu - fv > 0) return h01 + (1 - fu) * (h00 - h01) + fv * (h11 - h01);
  return h10 + fu * (h11 - h10) + (1 - fv) * (h00 - h10);
}
