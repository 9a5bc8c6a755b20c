// The swept-sphere slide: moves the unit sphere through the gathered triangles, stopping at the
// earliest contact (face, corner or edge) and sliding the rest of the motion along it.
#include <math.h>

#include "physics/physics_local.h"

static inline float Dot(const float a[3], const float b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

static inline void Cross(float r[3], const float a[3], const float b[3]) {
  r[0] = a[1] * b[2] - a[2] * b[1];
  r[1] = a[2] * b[0] - a[0] * b[2];
  r[2] = a[0] * b[1] - a[1] * b[0];
}

static inline void Sub(float r[3], const float a[3], const float b[3]) {
  r[0] = a[0] - b[0];
  r[1] = a[1] - b[1];
  r[2] = a[2] - b[2];
}

// True when h on the triangle's plane lies on the inner side of the edge from s along e.
static inline bool InsideEdge(const float e[3], const float s[3], const float h[3],
                              const float n[3]) {
  float hs[3], x[3];
  Sub(hs, h, s);
  Cross(x, e, hs);
  return Dot(x, n) >= 0;
}

// A sphere that already cuts a corner or an edge (by rounding, or because it came round from
// beyond an acute edge) meets it at time 0 when it moves further into it: when the cosine of
// the angle between the motion and the direction from the centre to the rim exceeds this. The
// approach left after such a slide falls below it, so those slides do not repeat without end.
static const float RIM_PUSH = 0.001f;

// Earliest time in [0, 1] at which the moving sphere touches the corners or edges of t, below
// *tb; updates *tb, q and *rise. A corner or edge already cut and moved into is met at time 0.
static void TouchRim(const CollisionTri* t, const float c[3], const float d[3], float* tb,
                     float q[3], float* rise) {
  const float* corner[3] = {t->p0, t->p1, t->p2};
  float a = Dot(d, d);
  for (int k = 0; k < 3; k++) {
    const float* p = corner[k];
    float cp[3];
    Sub(cp, c, p);
    float b = 2 * Dot(d, cp);
    float cc = Dot(cp, cp) - 1;
    float disc = b * b - 4 * a * cc;
    if (disc >= 0) {
      float tt = (-b - sqrtf(disc)) / (2 * a);
      if (cc < 0 && b < -2 * RIM_PUSH * sqrtf(a * (cc + 1))) tt = 0;  // moving on into it
      if (tt >= 0 && tt <= 1 && tt < *tb) {
        *tb = tt;
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
        *rise = c[2] + tt * d[2] - p[2];
      }
    }
  }
  for (int k = 0; k < 3; k++) {
    const float* p = corner[k];
    float e[3], cp[3], A[3], B[3];
    Sub(e, corner[(k + 1) % 3], p);
    Sub(cp, c, p);
    float ee = Dot(e, e);
    float ecp = Dot(e, cp);
    float ed = Dot(e, d);
    for (int i = 0; i < 3; i++) {
      A[i] = cp[i] * ee - e[i] * ecp;
      B[i] = d[i] * ee - e[i] * ed;
    }
    float ab2 = 2 * Dot(A, B);
    float bb = Dot(B, B);
    float aa = Dot(A, A) - ee * ee;
    float disc = ab2 * ab2 - 4 * bb * aa;
    if (disc >= 0) {
      // A motion parallel to the edge gives bb = 0 and a time that is not a number.
      float tt = (-ab2 - sqrtf(disc)) / (2 * bb);
      if (aa < 0 && ab2 < -2 * RIM_PUSH * sqrtf(a * (aa + ee * ee)) * ee) tt = 0;  // into it
      if (tt >= 0 && tt <= 1 && tt < *tb) {
        float m[3] = {c[0] + tt * d[0] - p[0], c[1] + tt * d[1] - p[1], c[2] + tt * d[2] - p[2]};
        float f = Dot(e, m);
        if (f >= 0 && f <= ee) {
          *tb = tt;
          q[0] = p[0] + e[0] * f / ee;
          q[1] = p[1] + e[1] * f / ee;
          q[2] = p[2] + e[2] * f / ee;
          // The z of m less its part along e, written so that a vertical edge gives exactly 0.
          *rise = (m[2] * (e[0] * e[0] + e[1] * e[1]) - e[2] * (e[0] * m[0] + e[1] * m[1])) / ee;
        }
      }
    }
  }
}

// Contact time of the sphere at c moving by d with triangle t (2 for none), its point q, and
// *rise, the z of the direction from q to the centre at that time (the normal on a face).
static float Touch(const CollisionTri* t, const float c[3], const float d[3], float q[3],
                   float* rise) {
  const float* n = t->n;
  float s = Dot(n, d);
  float cn[3];
  Sub(cn, c, n);
  float dist = Dot(n, cn) + t->D;
  // Moving along or away from the plane, the face cannot be met; but a sphere that already cuts
  // the plane beside the triangle can still run into its rim (an acute edge, such as the rim of
  // a cone, seen from beyond its other face).
  bool away = !(s < 0);
  if (away && !(dist <= 0 && dist > -1)) return 2;
  float tt;
  if (dist > 0) {
    tt = dist / -s;
  } else if (dist > -1) {
    tt = 0;  // already cutting the plane, centre still in front
  } else {
    return 2;  // centre on or behind the plane
  }
  float h[3] = {cn[0] + tt * d[0], cn[1] + tt * d[1], cn[2] + tt * d[2]};
  float e0[3], e1[3], e2[3];
  Sub(e0, t->p1, t->p0);
  Sub(e1, t->p2, t->p1);
  Sub(e2, t->p0, t->p2);
  if (InsideEdge(e0, t->p0, h, n) && InsideEdge(e1, t->p1, h, n) && InsideEdge(e2, t->p2, h, n)) {
    if (away || tt > 1) return 2;
    q[0] = h[0];
    q[1] = h[1];
    q[2] = h[2];
    *rise = n[2];
    return tt;
  }
  float tb = 2;
  TouchRim(t, c, d, &tb, q, rise);
  return tb;
}

// A contact holds the body up only when the direction from it to the centre rises by more than
// this: walls and overhangs do not, nor faces and edges meant to be vertical whose normals got a
// z of rounding size (about 1e-6) when their corners were turned or scaled.
static const float GROUND_RISE = 1e-4f;

// A pass ends when what is left of the motion is no more than this on every axis, and drops
// it: about 0.003 world units across and 0.05 height units up, too little to show and not worth
// another slide over every gathered triangle.
static const float STOP_XY = 0.002f;
static const float STOP_Z = 0.001f;

// Each slide stops this fraction of the motion short of the contact, so that the sphere stays
// clear of what it touched and the next slide does not meet it again at once.
static const float BACK_OFF = 0.001f;

// Slides of a first pass; one that needs more is running into a crease or a corner.
static const int FIRST_PASS_SLIDES = 10;

// A second pass settles the body on what is under it: it counts only contacts lower than this
// above the centre, so that what the body leans against does not hold it up.
static const double SECOND_PASS_REACH = 0.5;

enum PassEnd { PASS_DONE, PASS_OUT };

// Runs slides from c along d until the motion is spent, nothing is in the way, or max_slides
// slides were made; *slides counts them. In a second pass only contacts below
// c.z + SECOND_PASS_REACH count.
static PassEnd Pass(const Physics* p, float c[3], float d[3], float* g, bool second, int max_slides,
                    int* slides) {
  const CollisionTri* tris = p->collect_buf;
  int num = p->collect_num;
  for (*slides = 0; *slides < max_slides; ++*slides) {
    if (fabsf(d[0]) <= STOP_XY && fabsf(d[1]) <= STOP_XY && fabsf(d[2]) <= STOP_Z) {
      return PASS_DONE;  // what is left is dropped
    }
    float t_min = 2, q_min[3] = {0, 0, 0}, q[3] = {0, 0, 0}, rise = 0, rise_min = 0;
    bool hit = false;
    for (int i = 0; i < num; i++) {
      float tt = Touch(tris + i, c, d, q, &rise);
      if (tt < t_min && (!second || (double)q[2] < (double)c[2] + SECOND_PASS_REACH)) {
        t_min = tt;
        q_min[0] = q[0];
        q_min[1] = q[1];
        q_min[2] = q[2];
        rise_min = rise;
        hit = true;
      }
    }
    if (!hit) {
      c[0] += d[0];
      c[1] += d[1];
      c[2] += d[2];
      return PASS_DONE;
    }
    float tb = t_min - BACK_OFF;
    float r[3], sn[3];
    for (int i = 0; i < 3; i++) {
      c[i] += d[i] * tb;
      r[i] = d[i] * (1 - tb);
      sn[i] = c[i] - q_min[i];
    }
    float rs = Dot(r, sn);
    for (int i = 0; i < 3; i++) d[i] = r[i] - sn[i] * rs;
    // sn is the contact direction less the back-off, BACK_OFF * d, which alone gives a wall met
    // while falling a positive z: ground needs the contact itself below the centre.
    if (rise_min > GROUND_RISE) *g = fmaxf(*g, sn[2]);
  }
  return PASS_OUT;
}

float SweepPhysics(Physics* p, float c[3], const float d0[3], bool walking) {
  float d[3] = {d0[0], d0[1], d0[2]};
  float g = 0;
  int slides;
  if (Pass(p, c, d, &g, false, FIRST_PASS_SLIDES, &slides) == PASS_DONE) {
    p->stuck = false;
    return g;
  }
  bool wedged = p->stuck;  // the last step's settling was cut off (or made no slide)
  if (!p->stuck) {
    if (walking || !(g > 0)) return g;
    p->stuck = true;
  }
  // Settle with contacts below the centre only; a pass cut off by its bound keeps stuck set.
  int bound = wedged ? SWEEP_WEDGED_SLIDES : SWEEP_SECOND_PASS_SLIDES;
  if (Pass(p, c, d, &g, true, bound, &slides) == PASS_DONE && slides > 0) {
    p->stuck = false;
  }
  return g;
}
