// Player physics: one upright-ellipsoid body that walks, turns, jumps, swims and slides over the
// terrain and the meshes of the world, advanced in fixed steps of 15000 microseconds.
// A game loop owns one Physics per view and talks to it through a PhysicsIO record.
#pragma once

#include <stdint.h>

struct Terrain;
struct World;
struct Physics;  // opaque: one player body, created by CreatePhysics

// Between a game loop and Animate. Clear all bytes before each call, then fill the inputs.
struct PhysicsIO {
  float x_force;  // in: walk input across the view (before rotation by yaw)
  float y_force;  // in: walk input along the view (before rotation by yaw)
  float torque;   // in: turn input, -1, 0 or +1
  float water;    // in: water surface height in height units
  uint8_t jump;   // in/out: non-zero requests a jump; cleared in the step that performs it
  float pos[3];   // out: bottom of the body: x, y in world units, z in height units
  float yaw;      // out: view yaw in degrees (not wrapped)
  float dir;      // out: player facing in degrees
  int32_t anim;   // out: walk phase, -1 when idle
};
static_assert(sizeof(PhysicsIO) == 44, "PhysicsIO is 44 bytes");

// Makes a player at pos (copied; x, y world units, z height units) facing dir with view yaw
// (degrees) at time stamp (microseconds). When the terrain has ground under (x, y) the body
// starts 200 height units above its highest point. terrain and world are not owned and may be
// null. Returns null only when memory runs out.
Physics* CreatePhysics(Terrain* terrain, World* world, const float pos[3], float dir, float yaw,
                       uint64_t stamp);

// Most steps one Animate call runs: 120000 microseconds of play, more than a frame that runs
// late ever owes. When steps cost more than their time, the game slows down instead of falling
// ever further behind, and the caller gets control back after at most these steps.
enum { ANIMATE_MAX_STEPS = 8 };

// Runs every whole 15000-microsecond step up to now, keeping the remainder for the next call
// (a time before the simulated clock runs none), then writes pos, yaw, dir and anim into io.
// A call owed more than ANIMATE_MAX_STEPS steps gives up the whole steps beyond them, keeping
// the remainder all the same. Clears io->jump when a step performs the jump.
void Animate(Physics* physics, uint64_t now, PhysicsIO* io);

// Frees the player and its collision buffer; null is accepted.
void DeletePhysics(Physics* physics);
