// Collision gathering: the query callbacks that append the triangles of terrain patches and
// mesh instances near the body to the Physics buffer, already scaled to the unit-sphere space.
#include <math.h>
#include <stdlib.h>

#include "physics/physics_local.h"
#include "terrain/terrain.h"
#include "world/world.h"

bool GrowPhysicsBuffer(Physics* p, int need) {
  if (need < 0) return false;
  if (p->collect_cap >= (int64_t)p->collect_num + need) return true;
  int64_t cap = (int64_t)p->collect_cap * 1414 / 1000 + need;
  if (cap > INT32_MAX || (uint64_t)cap > SIZE_MAX / sizeof(CollisionTri)) return false;
  void* buf = realloc(p->collect_buf, (size_t)cap * sizeof(CollisionTri));
  if (!buf) return false;
  p->collect_buf = (CollisionTri*)buf;
  p->collect_cap = (int32_t)cap;
  return true;
}

// Normal from the cross product u x v, and the plane offset through corner o.
static void SetPlane(CollisionTri* t, const float u[3], const float v[3], const float o[3]) {
  float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  float inv = 1.0f / sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  t->n[0] = n[0] * inv;
  t->n[1] = n[1] * inv;
  t->n[2] = n[2] * inv;
  t->D = -(t->n[0] * o[0] + t->n[1] * o[1] + t->n[2] * o[2]);
}

static void SetCorner(float* p, float x, float y, float z) {
  p[0] = x;
  p[1] = y;
  p[2] = z;
}

// Corners in patch order: normal from (p1 - p0) x (p2 - p0), offset through p0.
static void SetPatchTri(CollisionTri* t) {
  float u[3] = {t->p1[0] - t->p0[0], t->p1[1] - t->p0[1], t->p1[2] - t->p0[2]};
  float v[3] = {t->p2[0] - t->p0[0], t->p2[1] - t->p0[1], t->p2[2] - t->p0[2]};
  SetPlane(t, u, v, t->p0);
}

void Physics::PatchCollect(Patch* patch, int x, int y, int /*edge_mask*/, void* cookie) {
  Physics* p = (Physics*)cookie;
  if (!GrowPhysicsBuffer(p, 32)) return;  // out of memory: this patch is not solid this step
  const uint16_t* h = GetTerrainHeightMap(patch);
  uint16_t diag = GetTerrainDiag(patch);
  double sxy = p->collect_scale_xy;
  float sz = p->collect_scale_z;
  CollisionTri* t = p->collect_buf + p->collect_num;
  for (int i = 0; i < 4; i++) {
    float y0 = (float)((y + 2 * i) * sxy);
    float y1 = (float)((double)y0 + 2 * sxy);
    for (int j = 0; j < 4; j++) {
      float x0 = (float)((x + 2 * j) * sxy);
      float x1 = (float)((double)x0 + 2 * sxy);
      float h00 = (float)h[5 * i + j] * sz;
      float h10 = (float)h[5 * i + j + 1] * sz;
      float h01 = (float)h[5 * (i + 1) + j] * sz;
      float h11 = (float)h[5 * (i + 1) + j + 1] * sz;
      if (diag >> (4 * i + j) & 1) {
        SetCorner(t[0].p0, x0, y1, h01);
        SetCorner(t[0].p1, x0, y0, h00);
        SetCorner(t[0].p2, x1, y0, h10);
        SetCorner(t[1].p0, x0, y1, h01);
        SetCorner(t[1].p1, x1, y0, h10);
        SetCorner(t[1].p2, x1, y1, h11);
      } else {
        SetCorner(t[0].p0, x0, y0, h00);
        SetCorner(t[0].p1, x1, y1, h11);
        SetCorner(t[0].p2, x0, y1, h01);
        SetCorner(t[1].p0, x0, y0, h00);
        SetCorner(t[1].p1, x1, y0, h10);
        SetCorner(t[1].p2, x1, y1, h11);
      }
      SetPatchTri(t);
      SetPatchTri(t + 1);
      t += 2;
    }
  }
  p->collect_num += 32;
}

void Physics::MeshCollect(Mesh* mesh, double* tm, void* cookie) {
  Physics* p = (Physics*)cookie;
  // Out of memory: the instance is not solid this step; FaceCollect relies on this reserve.
  if (!GrowPhysicsBuffer(p, GetMeshFaces(mesh))) return;
  p->collect_tm = tm;
  QueryMesh(mesh, FaceCollect, cookie);
}

void Physics::FaceCollect(float* xyz, uint8_t* /*rgba*/, uint32_t /*visual*/, void* cookie) {
  Physics* p = (Physics*)cookie;
  const double* m = p->collect_tm;
  float sxy = p->collect_scale_xy;
  float sz = p->collect_scale_z;
  CollisionTri* t = p->collect_buf + p->collect_num;
  float* corner[3] = {t->p0, t->p1, t->p2};
  for (int k = 0; k < 3; k++) {
    double x = xyz[3 * k], y = xyz[3 * k + 1], z = xyz[3 * k + 2];
    corner[k][0] = (float)(m[0] * x + m[4] * y + m[8] * z + m[12]) * sxy;
    corner[k][1] = (float)(m[1] * x + m[5] * y + m[9] * z + m[13]) * sxy;
    corner[k][2] = (float)(m[2] * x + m[6] * y + m[10] * z + m[14]) * sz;
  }
  float u[3] = {t->p0[0] - t->p2[0], t->p0[1] - t->p2[1], t->p0[2] - t->p2[2]};
  float v[3] = {t->p1[0] - t->p2[0], t->p1[1] - t->p2[1], t->p1[2] - t->p2[2]};
  SetPlane(t, u, v, t->p2);
  p->collect_num++;
}
