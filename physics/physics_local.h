// What the physics sources share: the Physics record, the collision triangle, the gathering
// callbacks and the sweep. Nothing outside physics/ includes this header.
#pragma once

#include <stdint.h>

#include "physics/physics.h"

struct Patch;
struct Mesh;

// One gathered triangle in the scaled space where the body is a sphere of radius 1.
struct CollisionTri {
  float p0[3];  // first corner
  float p1[3];  // second corner
  float p2[3];  // third corner
  float n[3];   // unit normal, to the front of counter-clockwise corners
  float D;      // plane offset: n . p + D = 0 on the plane, > 0 in front
};
static_assert(sizeof(CollisionTri) == 13 * sizeof(float), "CollisionTri is 13 floats");

struct Physics {
  uint64_t stamp;             // simulated time in microseconds, +15000 per step
  CollisionTri* collect_buf;  // triangles of the current step; owned, null until first growth
  int32_t collect_cap;        // capacity of collect_buf in triangles; never shrinks
  int32_t collect_num;        // triangles gathered in the current step
  const double* collect_tm;   // 4x4 column-major transform of the instance being gathered
  float collect_scale_xy;     // world x, y to unit-sphere space: 0.75
  float collect_scale_z;      // height units to unit-sphere space: 0.021650635
  bool stuck;                 // slide state carried from step to step
  float climb;                // climb angle of the last step in radians
  float water;                // water surface height in height units
  float dir;                  // player facing in degrees
  int32_t anim;               // walk phase, -1 when idle
  float yaw_vel;              // turn velocity
  float yaw;                  // view yaw in degrees, not wrapped
  float vel[3];               // per step the body moves 0.117 * vel[0..1] and 0.9 * vel[2]
  float pos[3];               // bottom of the body: x, y world units, z height units
  Terrain* terrain;           // not owned, may be null
  World* world;               // not owned, may be null

  // Query callbacks that gather triangles into collect_buf; the cookie is the Physics.
  static void PatchCollect(Patch* patch, int x, int y, int edge_mask, void* cookie);
  static void MeshCollect(Mesh* mesh, double* tm, void* cookie);
  static void FaceCollect(float* xyz, uint8_t* rgba, uint32_t visual, void* cookie);
};

// Most slides of a second pass. A body settling into a crease of two slopes of 88 degrees (in
// the sphere's space) needs about 950; steeper ones need more, and are cut off at
// SWEEP_SECOND_PASS_SLIDES with the centre where the last slide left it and stuck still set.
// A body still stuck from the step before, whose settling was cut off (or made no slide), is
// wedged where the slides cannot settle it (deep in a steep crease, or impaled on a corner it
// started inside of, where a slide takes almost nothing off the motion) and would make the
// whole bound again every step, for ever: its second pass gets SWEEP_WEDGED_SLIDES, so that its
// step costs about what a free body's does over the same triangles. It goes on settling by as
// much in each later step; a first pass that ends, or a second that ends after a slide, frees it.
enum { SWEEP_SECOND_PASS_SLIDES = 1024, SWEEP_WEDGED_SLIDES = 10 };

// Moves the unit sphere from c by d through the gathered triangles, sliding along what it
// touches; c becomes the end centre. Returns the ground value: above 0 when some slide met a
// contact below the centre that holds the body up (walls and overhangs do not). Updates stuck.
float SweepPhysics(Physics* p, float c[3], const float d[3], bool walking);

// Makes room for need more triangles by the growth rule; false, buffer unchanged, when the
// capacity would overflow or memory runs out.
bool GrowPhysicsBuffer(Physics* p, int need);
