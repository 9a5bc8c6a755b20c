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
static const double DEG_TO_RAD = 0.017453292519943295;

// The body: an upright ellipsoid whose centre lies HALF_HEIGHT above its bottom point (pos).
// The slide runs in the space where it is a unit sphere: x and y times SCALE_XY, z times SCALE_Z.
static const float HALF_HEIGHT = 46.188023f;         // vertical radius: 80 / sqrt(3)
static const float BODY_HEIGHT = 92.376045f;         // 2 * HALF_HEIGHT, exactly
static const double RADIUS_XY = 1.3333333730697632;  // horizontal radius: 4/3 in float, widened
static const float SCALE_XY = 0.75f;                 // 1 / RADIUS_XY
static const float SCALE_Z = 0.021650635f;           // 1 / HALF_HEIGHT

// A step moves the body by (MOVE_XY * MOVE) * vel[0..1] and MOVE * vel[2]; MOVED_XY is that
// product in float, by which the distance travelled becomes the velocity again.
static const float MOVE_XY = 0.13f;
static const float MOVE = 0.9f;
static const float MOVED_XY = 0.11699999f;
// The gathering box reaches MOVE * vel ahead, further than a step goes, and this much wider
// than the body on every side.
static const double REACH_MARGIN = 0.1;

// Turning: w = TURN_INPUT * torque + yaw_vel; beyond +-TURN_MAX the view turns TURN_MAX_YAW a
// step and keeps TURN_MAX_VEL (TURN_MAX * K * K); under TURN_STOP with no input it stops.
static const float TURN_INPUT = 0.9f;
static const float TURN_MAX = 10;
static const float TURN_MAX_YAW = 4.5f;
static const float TURN_MAX_VEL = 8.272494f;
static const float TURN_STOP = 1;
static const float TURN_GAIN = 0.45f;  // degrees of yaw per unit of w

// Walking: input shorter than WALK_MIN is none; it accelerates by WALK_ACCEL per unit. The
// squared speed is held to SPEED_MAX * m^3 for input length m, and in water to no less than
// what falls from SPEED_MAX by SPEED_WATER_DROP per body height of depth, down to SPEED_WATER.
static const double WALK_MIN = 0.01;
static const float WALK_ACCEL = 0.9f;
static const float SPEED_MAX = 27;
static const float SPEED_WATER_DROP = 17;
static const float SPEED_WATER = 10;
static const float WALK_PHASE_RATE = 64;  // walk phase per unit of speed and step

// Gravity and buoyancy by s, the depth under the water surface of the point BUOY_MID above the
// feet in units of BUOY_SPAN (1.2 and 2.4 half heights): below BUOY_LOW the body falls by
// GRAVITY, above BUOY_HIGH (the float under 0.4) it rises by BUOY_MAX, between it gains
// BUOY_GAIN * s.
static const float BUOY_MID = 55.425629f;
static const float BUOY_SPAN = 110.85126f;
static const float BUOY_LOW = -0.6f;
static const float BUOY_HIGH = 0.39999998f;
static const float GRAVITY = -0.54f;
static const float BUOY_MAX = 0.35999995f;
static const float BUOY_GAIN = 0.9f;
// Water drag by depth d in body heights, at most 1: the factors 1 - DRAG_XY * d and
// 1 - DRAG_Z * d (in double), raised to DRAG_POWER.
static const double DRAG_XY = 0.5;
static const double DRAG_Z = 0.1;
static const float DRAG_POWER = 0.9f;

// The climb angle of a step: its rise (CLIMB_RISE * vz) * CLIMB_RISE_MUL, in that order, over its
// run CLIMB_RUN * horizontal speed.
static const float CLIMB_RISE = 0.0625f;
static const float CLIMB_RISE_MUL = 4;
static const float CLIMB_RUN = 0.13f;

// A new body starts this far above the highest ground under it.
static const float START_ABOVE = 200;

// An idle body on the ground whose step moved it less than this rests; a jump adds JUMP_VEL.
static const double REST_XY = 0.1;
static const double REST_Z = 1.6;
static const float JUMP_VEL = 10;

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
  // Start above the highest ground under the point; meshes are not probed.
  double from[3] = {pos[0], pos[1], -1}, down[3] = {0, 0, -1}, hit[3], nrm[3];
  if (terrain && HitTerrain(terrain, from, down, hit, nrm)) p->pos[2] = (float)hit[2] + START_ABOVE;
  return p;
}

static void Turn(Physics* p, const PhysicsIO* io) {
  float w = TURN_INPUT * io->torque + p->yaw_vel;
  if (w > TURN_MAX) {
    p->yaw += TURN_MAX_YAW;
    p->yaw_vel = TURN_MAX_VEL;
  } else if (w < -TURN_MAX) {
    p->yaw -= TURN_MAX_YAW;
    p->yaw_vel = -TURN_MAX_VEL;
  } else if (fabsf(w) < TURN_STOP && io->torque == 0) {
    p->yaw_vel = 0;
  } else {
    p->yaw += TURN_GAIN * w;
    p->yaw_vel = (w * K) * K;
  }
}

// Walk input, acceleration, speed limit and walk phase; returns whether the body walks.
static bool Walk(Physics* p, const PhysicsIO* io) {
  float* v = p->vel;
  float fx = io->x_force, fy = io->y_force;
  float len = sqrtf(fx * fx + fy * fy);
  bool walking = (double)len >= WALK_MIN;
  float m = 0, q;
  if (walking) {
    m = fminf(1, len);
    p->dir = (float)((double)(atan2f(fy / len, fx / len) * 180) / PI + (double)p->yaw + 90);
    float c = cosf(p->climb);
    double a = c * fx, b = c * fy;
    double ang = p->yaw * DEG_TO_RAD;
    double s = sin(ang), co = cos(ang);
    v[0] += (float)((a * co - b * s) * (double)WALK_ACCEL);
    v[1] += (float)((a * s + b * co) * (double)WALK_ACCEL);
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
  float e = SPEED_MAX - ((p->water - p->pos[2]) * SPEED_WATER_DROP) / BODY_HEIGHT;
  float lim = fminf(SPEED_MAX * m * m * m, fmaxf(SPEED_WATER, e));
  if (q > lim) {
    float f = sqrtf(lim / q);
    v[0] *= f;
    v[1] *= f;
    q = lim;
  }
  if (p->anim < 0) p->anim = 0;
  uint32_t phase = (uint32_t)p->anim + (uint32_t)(int32_t)(sqrtf(q) * WALK_PHASE_RATE);
  p->anim = (int32_t)(phase & 0x7FFFFFFF);
  v[0] *= K;
  v[1] *= K;
  return walking;
}

// Gravity, buoyancy and water drag.
static void Float(Physics* p) {
  float* v = p->vel;
  float z = p->pos[2];
  float s = (p->water - (z + BUOY_MID)) / BUOY_SPAN;
  if (s < BUOY_LOW) {
    v[2] += GRAVITY;
  } else if (s > BUOY_HIGH) {
    v[2] += BUOY_MAX;
  } else {
    v[2] += BUOY_GAIN * s;
  }
  float d = (p->water - z) / BODY_HEIGHT;
  float kxy = 1, kz = 1;
  if (d > 1) {
    kxy = powf((float)(1 - DRAG_XY), DRAG_POWER);
    kz = powf((float)(1 - DRAG_Z), DRAG_POWER);
  } else if (d >= 0) {
    kxy = powf((float)(1 - DRAG_XY * d), DRAG_POWER);
    kz = powf((float)(1 - DRAG_Z * d), DRAG_POWER);
  }
  v[0] *= kxy;
  v[1] *= kxy;
  v[2] *= kz;
}

// Gathers the triangles of meshes, then terrain, in a box that reaches MOVE * vel ahead.
static void Gather(Physics* p) {
  p->collect_num = 0;
  p->collect_scale_xy = SCALE_XY;
  p->collect_scale_z = SCALE_Z;
  float gx = MOVE * p->vel[0], gy = MOVE * p->vel[1];
  double cx = p->pos[0] + 0.5 * gx, cy = p->pos[1] + 0.5 * gy;
  double hx = 0.5 * fabs((double)gx) + RADIUS_XY + REACH_MARGIN;
  double hy = 0.5 * fabs((double)gy) + RADIUS_XY + REACH_MARGIN;
  const double planes[4][4] = {
      {1, 0, 0, hx - cx}, {-1, 0, 0, hx + cx}, {0, 1, 0, hy - cy}, {0, -1, 0, hy + cy}};
  if (p->world) QueryWorld(p->world, 4, planes, Physics::MeshCollect, p);
  if (p->terrain) QueryTerrain(p->terrain, 4, planes, TERRAIN_EDGE_BITS, Physics::PatchCollect, p);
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
  float c[3] = {x * sxy, y * sxy, (float)(((double)z + (double)HALF_HEIGHT) * (double)sz)};
  float d[3] = {(MOVE_XY * v[0]) * MOVE * sxy, (MOVE_XY * v[1]) * MOVE * sxy, (MOVE * v[2]) * sz};
  float g = SweepPhysics(p, c, d, walking);

  // The velocity of a step is what the body actually travelled.
  float nx = c[0] / sxy, ny = c[1] / sxy, nz = c[2] / sz - HALF_HEIGHT;
  v[0] = (nx - x) / MOVED_XY;
  v[1] = (ny - y) / MOVED_XY;
  v[2] = (nz - z) / MOVE;
  p->climb = atan2f(CLIMB_RISE * fmaxf(0, v[2]) * CLIMB_RISE_MUL,
                    sqrtf(v[0] * v[0] + v[1] * v[1]) * CLIMB_RUN);

  if (!walking && g > 0 && fabs((double)v[0]) <= REST_XY && fabs((double)v[1]) <= REST_XY &&
      fabs((double)v[2]) <= REST_Z) {
    v[0] = v[1] = v[2] = 0;  // rest: no creeping on flat ground
  } else {
    p->pos[0] = nx;
    p->pos[1] = ny;
    p->pos[2] = nz;
  }
  if (g > 0 && io->jump) {
    v[2] += JUMP_VEL;
    io->jump = 0;
  }
}

void Animate(Physics* p, uint64_t now, PhysicsIO* io) {
  // Steps dearer than their time would leave ever more owed: the whole steps beyond the bound
  // are given up, the remainder kept.
  if (now > p->stamp) {
    uint64_t owed = (now - p->stamp) / STEP_US;
    if (owed > ANIMATE_MAX_STEPS) p->stamp += (owed - ANIMATE_MAX_STEPS) * STEP_US;
  }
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
