// Player physics: creation, the fixed-step loop and one motion step (turn, walk, speed limit,
// gravity, buoyancy, drag, gathering, slide, rest and jump). Owns the Physics record.
#include <math.h>
#include <stdlib.h>

#include "physics/physics_local.h"
#include "terrain/terrain.h"
#include "world/world.h"

static const uint64_t STEP_US = 15000;  // one step of simulated time
static const float K = 0.90953255f;     // 0.9 raised to 0.9: turn and walk damping
static const double PI = 3.141592653589793;

Physics* CreatePhysics(Terrain* terrain, World* world, const float pos[3], float dir, float yaw,
                       uint64_t stamp) {
  Physics* p = (Physics*)calloc(1, sizeof(Physics));
  if (!p) return nullptr;
  p->stamp = stamp;
  p->collect_buf = nullptr;
  p->collect_cap = 0;
  p->collect_num = 0;
  p->stuck = false;
  p->climb = 0;
  p->dir = dir;
  p->anim = -1;
  p->yaw_vel = 0;
  p->yaw = yaw;
  for (int i = 0; i < 3; i++) {
    p->vel[i] = 0;
    p->pos[i] = pos[i];
  }
  p->terrain = terrain;
  p->world = world;
  // Start 200 above the highest ground under the point; meshes are not probed.
  double from[3] = {pos[0], pos[1], -1}, down[3] = {0, 0, -1}, hit[3], nrm[3];
  if (terrain && HitTerrain(terrain, from, down, hit, nrm)) p->pos[2] = (float)hit[2] + 200;
  return p;
}

static void Turn(Physics* p, const PhysicsIO* io) {
  float w = 0.9f * io->torque + p->yaw_vel;
  if (w > 10) {
    p->yaw += 4.5f;
    p->yaw_vel = 8.272494f;
  } else if (w < -10) {
    p->yaw -= 4.5f;
    p->yaw_vel = -8.272494f;
  } else if (fabsf(w) < 1 && io->torque == 0) {
    p->yaw_vel = 0;
  } else {
    p->yaw += 0.45f * w;
    p->yaw_vel = (w * K) * K;
  }
}

// Walk input, acceleration, speed limit and walk phase; returns whether the body walks.
static bool Walk(Physics* p, const PhysicsIO* io) {
  float* v = p->vel;
  float fx = io->x_force, fy = io->y_force;
  float len = sqrtf(fx * fx + fy * fy);
  bool walking = (double)len >= 0.01;
  float m = 0, q;
  if (walking) {
    m = fminf(1, len);
    p->dir = (float)((double)(atan2f(fy / len, fx / len) * 180) / PI + (double)p->yaw + 90);
    float c = cosf(p->climb);
    double a = c * fx, b = c * fy;
    double ang = p->yaw * 0.017453292519943295;
    double s = sin(ang), co = cos(ang);
    v[0] += (float)((a * co - b * s) * (double)0.9f);
    v[1] += (float)((a * s + b * co) * (double)0.9f);
    q = v[0] * v[0] + v[1] * v[1];
  } else {
    q = v[0] * v[0] + v[1] * v[1];
    if (q < 1) {
      v[0] = v[1] = 0;
      p->anim = -1;
      return false;
    }
  }
  // Deep water lowers the limit towards 10; idle (m = 0) stops the body.
  float e = 27 - ((p->water - p->pos[2]) * 17) / 92.376045f;
  float lim = fminf(27 * m * m * m, fmaxf(10, e));
  if (q > lim) {
    float f = sqrtf(lim / q);
    v[0] *= f;
    v[1] *= f;
    q = lim;
  }
  if (p->anim < 0) p->anim = 0;
  uint32_t phase = (uint32_t)p->anim + (uint32_t)(int32_t)(sqrtf(q) * 64);
  p->anim = (int32_t)(phase & 0x7FFFFFFF);
  v[0] *= K;
  v[1] *= K;
  return walking;
}

// Gravity, buoyancy and water drag.
static void Float(Physics* p) {
  float* v = p->vel;
  float z = p->pos[2];
  float s = (p->water - (z + 55.425629f)) / 110.85126f;
  if (s < -0.6f) {
    v[2] += -0.54f;
  } else if (s > 0.39999998f) {
    v[2] += 0.35999995f;
  } else {
    v[2] += 0.9f * s;
  }
  float d = (p->water - z) / 92.376045f;
  float kxy = 1, kz = 1;
  if (d > 1) {
    kxy = powf(0.5f, 0.9f);
    kz = powf(0.9f, 0.9f);
  } else if (d >= 0) {
    kxy = powf((float)(1 - 0.5 * d), 0.9f);
    kz = powf((float)(1 - 0.1 * d), 0.9f);
  }
  v[0] *= kxy;
  v[1] *= kxy;
  v[2] *= kz;
}

// Gathers the triangles of meshes, then terrain, in a box that reaches 0.9 * vel ahead.
static void Gather(Physics* p) {
  p->collect_num = 0;
  p->collect_scale_xy = 0.75f;
  p->collect_scale_z = 0.021650635f;
  float gx = 0.9f * p->vel[0], gy = 0.9f * p->vel[1];
  double cx = p->pos[0] + 0.5 * gx, cy = p->pos[1] + 0.5 * gy;
  double hx = 0.5 * fabs((double)gx) + 1.3333333730697632 + 0.1;
  double hy = 0.5 * fabs((double)gy) + 1.3333333730697632 + 0.1;
  const double planes[4][4] = {
      {1, 0, 0, hx - cx}, {-1, 0, 0, hx + cx}, {0, 1, 0, hy - cy}, {0, -1, 0, hy + cy}};
  if (p->world) QueryWorld(p->world, 4, planes, Physics::MeshCollect, p);
  if (p->terrain) QueryTerrain(p->terrain, 4, planes, 0xAA, Physics::PatchCollect, p);
}

static void Step(Physics* p, PhysicsIO* io) {
  p->water = io->water;
  Turn(p, io);
  bool walking = Walk(p, io);
  Float(p);
  Gather(p);

  float* v = p->vel;
  float x = p->pos[0], y = p->pos[1], z = p->pos[2];
  float sxy = p->collect_scale_xy, sz = p->collect_scale_z;
  float c[3] = {x * sxy, y * sxy, (float)(((double)z + 46.18802261352539) * (double)sz)};
  float d[3] = {(0.13f * v[0]) * 0.9f * sxy, (0.13f * v[1]) * 0.9f * sxy, (0.9f * v[2]) * sz};
  float g = SweepPhysics(p, c, d, walking);

  // The velocity of a step is what the body actually travelled.
  float nx = c[0] / sxy, ny = c[1] / sxy, nz = c[2] / sz - 46.188023f;
  v[0] = (nx - x) / 0.11699999f;
  v[1] = (ny - y) / 0.11699999f;
  v[2] = (nz - z) / 0.9f;
  p->climb = atan2f(0.0625f * fmaxf(0, v[2]) * 4, sqrtf(v[0] * v[0] + v[1] * v[1]) * 0.13f);

  if (!walking && g > 0 && fabs((double)v[0]) <= 0.1 && fabs((double)v[1]) <= 0.1 &&
      fabs((double)v[2]) <= 1.6) {
    v[0] = v[1] = v[2] = 0;  // rest: no creeping on flat ground
  } else {
    p->pos[0] = nx;
    p->pos[1] = ny;
    p->pos[2] = nz;
  }
  if (g > 0 && io->jump) {
    v[2] += 10;
    io->jump = 0;
  }
}

void Animate(Physics* p, uint64_t now, PhysicsIO* io) {
  // A time before stamp would wrap the unsigned difference and run for ever; it runs no step.
  while (now > p->stamp && now - p->stamp >= STEP_US) {
    p->stamp += STEP_US;
    Step(p, io);
  }
  io->pos[0] = p->pos[0];
  io->pos[1] = p->pos[1];
  io->pos[2] = p->pos[2];
  io->yaw = p->yaw;
  io->dir = p->dir;
  io->anim = p->anim;
}

void DeletePhysics(Physics* p) {
  if (!p) return;
  free(p->collect_buf);
  free(p);
}
