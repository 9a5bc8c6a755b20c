// Motion of a free body (no terrain, no world): the step clock, turning, walk input, the walk
// phase, gravity, buoyancy and water drag, and the dropping of tiny displacements.
#include <gtest/gtest.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "physics/physics.h"

namespace {

const uint64_t T0 = 1000000;  // creation time of every body here
const float K = 0.90953255f;  // damping factor per step

// A body without terrain or world, created at T0, stepped one step per Animate call.
struct Body {
  Physics* p;
  uint64_t now = T0;
  PhysicsIO io;
  Body(float x, float y, float z, float yaw = 45) {
    float pos[3] = {x, y, z};
    p = CreatePhysics(nullptr, nullptr, pos, 0, yaw, T0);
    Clear();
  }
  ~Body() { DeletePhysics(p); }
  void Clear(float water = 0) {
    memset(&io, 0, sizeof io);
    io.water = water;
  }
  void Step(int n = 1) {
    for (int i = 0; i < n; i++) {
      now += 15000;
      Animate(p, now, &io);
    }
  }
};

TEST(PhysicsIO, LayoutIsFixed) {
  EXPECT_EQ(sizeof(PhysicsIO), 44u);
  EXPECT_EQ(offsetof(PhysicsIO, jump), 16u);
  EXPECT_EQ(offsetof(PhysicsIO, pos), 20u);
  EXPECT_EQ(offsetof(PhysicsIO, yaw), 32u);
  EXPECT_EQ(offsetof(PhysicsIO, dir), 36u);
  EXPECT_EQ(offsetof(PhysicsIO, anim), 40u);
}

// torque 20 turns by exactly 4.5 degrees a step, so yaw counts the steps that ran.
TEST(Animate, RunsWholeStepsAndKeepsTheRemainder) {
  struct Call {
    const char* what;
    int64_t at;  // time after creation, microseconds
    int steps;   // steps run since creation after this call
  };
  const Call calls[] = {
      {"at creation", 0, 0},
      {"just short of a step", 14999, 0},
      {"one step", 15000, 1},
      {"40000 after the last step", 55000, 3},
      {"remainder kept", 59999, 3},
      {"remainder completes a step", 60000, 4},
      {"earlier than the clock", -5, 4},
      {"a late frame runs all its steps", 135100, 9},
      {"as late as the bound", 135000 + 15000 * ANIMATE_MAX_STEPS + 100, 9 + ANIMATE_MAX_STEPS},
      {"a long pause runs the bound only", 135000 + 15000 * (ANIMATE_MAX_STEPS + 1000) + 14999,
       9 + 2 * ANIMATE_MAX_STEPS},
      {"the pause's remainder is kept", 135000 + 15000 * (ANIMATE_MAX_STEPS + 1001),
       10 + 2 * ANIMATE_MAX_STEPS},
  };
  Body b(1, 2, 3, 45);
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    memset(&b.io, 0, sizeof b.io);
    b.io.torque = 20;
    b.io.water = 1e6f;  // stay afloat at the surface: no large falls over 1000 steps
    Animate(b.p, T0 + c.at, &b.io);
    EXPECT_EQ(b.io.yaw, 45 + 4.5f * c.steps);
  }
}

// A loop whose frames take longer the more steps they run (40000 microseconds a step, more
// than the step's own time) would run ever more steps per frame; each call runs at most the
// bound, so every frame ends and the game goes on, slower than the clock.
TEST(Animate, DearStepsSlowTheGameDown) {
  Body b(0, 0, 0, 0);
  uint64_t now = T0;
  int steps = 1, total = 0;  // as if the frame before had run one step
  for (int frame = 0; frame < 16; frame++) {
    now += 1000 + 40000 * (uint64_t)steps;
    memset(&b.io, 0, sizeof b.io);
    b.io.torque = 20;
    b.io.water = 1e6f;
    Animate(b.p, now, &b.io);
    steps = (int)lroundf(b.io.yaw / 4.5f) - total;  // torque 20 turns 4.5 degrees a step
    total += steps;
    ASSERT_LE(steps, ANIMATE_MAX_STEPS) << "frame " << frame;
  }
  EXPECT_EQ(steps, ANIMATE_MAX_STEPS);
  EXPECT_LT(15000 * (uint64_t)total, now - T0);
}

TEST(Animate, FirstCallReportsTheStartState) {
  Body b(1.5f, -2.5f, 77, 30);
  Animate(b.p, T0 + 100, &b.io);
  EXPECT_EQ(b.io.pos[0], 1.5f);
  EXPECT_EQ(b.io.pos[1], -2.5f);
  EXPECT_EQ(b.io.pos[2], 77);
  EXPECT_EQ(b.io.yaw, 30);
  EXPECT_EQ(b.io.dir, 0);
  EXPECT_EQ(b.io.anim, -1);
}

TEST(Turn, HeldInputApproachesItsLimitAndReleaseStops) {
  Body b(0, 0, 1000, 0);
  const float w[] = {0.9f, 1.6445245f, 2.2604318f};  // turn velocity of the first steps
  float yaw = 0;
  for (float expect : w) {
    b.Clear();
    b.io.torque = 1;
    b.Step();
    EXPECT_NEAR((b.io.yaw - yaw) / 0.45f, expect, 2e-6f);
    yaw = b.io.yaw;
  }
  for (int i = 0; i < 200; i++) {
    b.Clear();
    b.io.torque = 1;
    b.Step();
  }
  yaw = b.io.yaw;
  b.Clear();
  b.io.torque = 1;
  b.Step();
  EXPECT_NEAR(b.io.yaw - yaw, 0.45f * 0.9f / (1 - K * K), 1e-3f);  // about 2.34 a step

  // Released: each step turns k^2 less than the one before, then turning stops for good.
  float last = b.io.yaw - yaw;
  int moving = 0;
  for (int i = 0; i < 40; i++) {
    yaw = b.io.yaw;
    b.Clear();
    b.Step();
    float delta = b.io.yaw - yaw;
    if (delta == 0) continue;
    EXPECT_EQ(moving, i) << "turning resumed after it had stopped";
    EXPECT_NEAR(delta / last, K * K, 1e-3f);
    last = delta;
    moving++;
  }
  EXPECT_GT(moving, 3);
  EXPECT_LT(moving, 40);
}

TEST(Turn, FirstStepByInput) {
  struct Case {
    const char* what;
    float torque;
    float delta;  // yaw change of each of the first steps
  };
  const Case cases[] = {
      {"left", 1, 0.405f},
      {"right", -1, -0.405f},
      {"clamped left", 20, 4.5f},
      {"clamped right", -20, -4.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Body b(0, 0, 1000, 10);
    b.io.torque = c.torque;
    b.Step();
    EXPECT_NEAR(b.io.yaw, 10 + c.delta, 1e-5f);
  }
}

TEST(Walk, InputIsRotatedByTheViewYaw) {
  struct Case {
    const char* what;
    float yaw, fx, fy;
    float dir;     // facing after the step
    float ux, uy;  // world direction of the acceleration times the input length
    int anim;      // walk phase after the step
  };
  const float r = sqrtf(3) / 2;
  const Case cases[] = {
      {"forward at yaw 0", 0, 0, 1, 180, 0, 1, 57},
      {"forward at yaw 90", 90, 0, 1, 270, -1, 0, 57},
      {"right at yaw 0", 0, 1, 0, 90, 1, 0, 57},
      {"left at yaw 0", 0, -1, 0, 270, -1, 0, 57},
      {"half right at yaw 30", 30, 0.5f, 0, 120, 0.5f * r, 0.25f, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Body b(10, 20, 5000, c.yaw);
    b.io.x_force = c.fx;
    b.io.y_force = c.fy;
    b.Step();
    EXPECT_NEAR(b.io.dir, c.dir, 1e-4f);
    // Velocity 0.9 * u, damped by k, moves 0.117 of itself in one step.
    EXPECT_NEAR(b.io.pos[0] - 10, 0.117f * 0.9f * K * c.ux, 1e-5f);
    EXPECT_NEAR(b.io.pos[1] - 20, 0.117f * 0.9f * K * c.uy, 1e-5f);
    EXPECT_EQ(b.io.anim, c.anim);  // the integer part of 64 times the speed
    b.Clear();
    b.Step();
    EXPECT_NEAR(b.io.dir, c.dir, 1e-4f) << "an idle body keeps its facing";
  }
}

TEST(Walk, IdleStopsAndTheWalkPhaseEnds) {
  struct Case {
    const char* what;
    int walk_steps;
    bool phase_kept;  // the first idle step keeps the walk phase (speed squared >= 1)
  };
  const Case cases[] = {{"slow: one step", 1, false}, {"fast: five steps", 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Body b(0, 0, 5000, 0);
    for (int i = 0; i < c.walk_steps; i++) {
      b.Clear();
      b.io.y_force = 1;
      b.Step();
    }
    int phase = b.io.anim;
    ASSERT_GT(phase, 0);
    float y = b.io.pos[1];
    b.Clear();
    b.Step();
    EXPECT_EQ(b.io.pos[1], y) << "no walk input: no horizontal motion";
    EXPECT_EQ(b.io.anim, c.phase_kept ? phase : -1);
    b.Step();
    EXPECT_EQ(b.io.anim, -1);
  }
}

TEST(Walk, SpeedIsLimitedTo27Squared) {
  Body b(0, 0, 5000, 0);
  for (int i = 0; i < 100; i++) {
    b.Clear();
    b.io.y_force = 2;  // mouse steering may give more than 1
    b.Step();
  }
  float y = b.io.pos[1];
  b.Clear();
  b.io.y_force = 2;
  b.Step();
  EXPECT_NEAR(b.io.pos[1] - y, 0.117f * sqrtf(27) * K, 1e-4f);
}

// Vertical motion of the first steps from rest: gravity in the air, buoyancy and drag below.
TEST(Float, FirstStepsByDepth) {
  struct Case {
    const char* what;
    float water, z;
    float dz[3];  // height change of each of the first three steps
  };
  const float kz = powf(0.9f, 0.9f);
  const float up = 0.9f * 0.35999995f * kz;
  const Case cases[] = {
      {"in the air", 0, 1000, {-0.486f, -0.972f, -1.458f}},
      {"deep under water", 1000, 0, {up, up * (1 + kz), up * (1 + kz + kz * kz)}},
      {"feet at the surface", 100, 100, {-0.405f, NAN, NAN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Body b(0, 0, c.z);
    float z = c.z;
    for (float dz : c.dz) {
      b.Clear(c.water);
      b.Step();
      if (!isnan(dz)) {
        EXPECT_NEAR(b.io.pos[2] - z, dz, 5e-4f);
      }
      z = b.io.pos[2];
    }
  }
}

TEST(Float, DeepWaterLimitsTheWalkSpeed) {
  struct Case {
    const char* what;
    float water;
    float dy;  // distance of the first step from rest
  };
  // An input of 4 accelerates by 3.6: under the limit of 27 in the air, over 10 in deep water,
  // where the drag of deep water follows.
  const Case cases[] = {
      {"in the air", 0, 0.117f * 3.6f * K},
      {"feet deep under water", 2000, 0.117f * sqrtf(10) * K * powf(0.5f, 0.9f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Body b(0, 0, 0, 0);
    b.Clear(c.water);
    b.io.y_force = 4;
    b.Step();
    EXPECT_NEAR(b.io.pos[1], c.dy, 1e-5f);
  }
}

TEST(Sweep, TinyDisplacementsAreDropped) {
  struct Case {
    const char* what;
    float force;
    bool moves;
  };
  const Case cases[] = {{"below the threshold", 0.02f, false}, {"above it", 0.1f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Body b(0, 0, 100, 0);
    b.Clear(100.0f + 55.425629f);  // centre at the water level: no vertical force
    b.io.x_force = c.force;
    b.Step();
    EXPECT_EQ(b.io.pos[0] != 0, c.moves);
    EXPECT_NEAR(b.io.pos[2], 100, 1e-3f);
    EXPECT_GE(b.io.anim, 0) << "the body walks in both cases";
  }
}

TEST(Jump, NeedsGroundContact) {
  Body b(0, 0, 1000);
  b.io.jump = 1;
  b.Step(3);
  EXPECT_EQ(b.io.jump, 1);
  EXPECT_LT(b.io.pos[2], 1000);
}

}  // namespace
