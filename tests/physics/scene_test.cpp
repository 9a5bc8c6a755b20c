// Bodies in scenes made of small fixtures: flat terrain, mesh floors and walls, deep water, a
// narrow crease, and the demo world when its data has been built.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "physics/physics.h"
#include "terrain/terrain.h"
#include "tests/physics/demo_world.h"
#include "world/world.h"

namespace {

const uint64_t T0 = 5000;
const float RADIUS_XY = 4.0f / 3;  // horizontal radius of the body in world units

// One triangle: three corners, counter-clockwise seen from its solid front.
struct Tri {
  float v[9];
};

// The triangles as a mesh file in the test's temporary folder, removed again when this goes
// out of scope, also when the test fails.
struct MeshFile {
  std::string path;
  MeshFile(const char* name, const std::vector<Tri>& tris)
      : path(testing::TempDir() + "/physics_" + std::to_string(getpid()) + "_" + name + ".ply") {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return;
    fprintf(f, "ply\nformat ascii 1.0\nelement vertex %d\nproperty float x\nproperty float y\n",
            (int)tris.size() * 3);
    fprintf(f, "property float z\nelement face %d\nproperty list uchar uint vertex_indices\n",
            (int)tris.size());
    fprintf(f, "end_header\n");
    for (const Tri& t : tris) {
      for (int k = 0; k < 3; k++)
        fprintf(f, "%.9g %.9g %.9g\n", t.v[3 * k], t.v[3 * k + 1], t.v[3 * k + 2]);
    }
    for (int i = 0; i < (int)tris.size(); i++)
      fprintf(f, "3 %d %d %d\n", 3 * i, 3 * i + 1, 3 * i + 2);
    fclose(f);
  }
  ~MeshFile() { remove(path.c_str()); }
  MeshFile(const MeshFile&) = delete;
  MeshFile& operator=(const MeshFile&) = delete;
};

// Quad a-b-c-d (counter-clockwise seen from the front) as two triangles.
void AddQuad(std::vector<Tri>* out, const float a[3], const float b[3], const float c[3],
             const float d[3]) {
  out->push_back({{a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]}});
  out->push_back({{a[0], a[1], a[2], c[0], c[1], c[2], d[0], d[1], d[2]}});
}

// Flat ground at height z over the patches -r..r on both axes.
Terrain* MakeFlatTerrain(int z, int r) {
  Terrain* t = CreateTerrain(z);
  for (int y = -r; y <= r; y++) {
    for (int x = -r; x <= r; x++) AddTerrainPatch(t, x, y, z);
  }
  return t;
}

// Floor of n x n cells of side 2 centred on the origin at height 0 (200 faces for n = 10).
std::vector<Tri> FloorTris(int n) {
  std::vector<Tri> tris;
  for (int j = 0; j < n; j++) {
    for (int i = 0; i < n; i++) {
      float x0 = 2.0f * i - n, y0 = 2.0f * j - n, x1 = x0 + 2, y1 = y0 + 2;
      float a[3] = {x0, y0, 0}, b[3] = {x1, y0, 0}, c[3] = {x1, y1, 0}, d[3] = {x0, y1, 0};
      AddQuad(&tris, a, b, c, d);
    }
  }
  return tris;
}

// Wall in the plane y = 0 from x -200 to 200 and z -100 to 2000, solid towards -y.
std::vector<Tri> WallTris() {
  std::vector<Tri> tris;
  float a[3] = {-200, 0, -100}, b[3] = {200, 0, -100}, c[3] = {200, 0, 2000},
        d[3] = {-200, 0, 2000};
  AddQuad(&tris, a, b, c, d);
  return tris;
}

// Pillar over x and y from -1 to 1 and z from -100 to 2000: 12 triangles facing out.
std::vector<Tri> PillarTris() {
  float v[8][3];
  for (int i = 0; i < 8; i++) {
    v[i][0] = i & 1 ? 1.0f : -1.0f;
    v[i][1] = i & 2 ? 1.0f : -1.0f;
    v[i][2] = i & 4 ? 2000.0f : -100.0f;
  }
  const int faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                            {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  std::vector<Tri> tris;
  for (const auto& f : faces) {
    const float *a = v[f[0]], *b = v[f[1]], *c = v[f[2]];
    tris.push_back({{a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]}});
  }
  return tris;
}

// Column-major transform: rotation about z by deg degrees, then a move by (x, y, z).
void Place(double tm[16], double deg, double x, double y, double z) {
  double c = cos(deg * M_PI / 180), s = sin(deg * M_PI / 180);
  const double m[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, x, y, z, 1};
  memcpy(tm, m, sizeof m);
}

struct Scene : Scenery {
  // Adds the triangles as a new mesh placed by tm; false when the mesh cannot be read.
  bool Add(const char* name, const std::vector<Tri>& tris, const double tm[16], int flags = 0) {
    if (!world) world = CreateWorld();
    MeshFile file(name, tris);
    Mesh* m = LoadMesh(world, file.path.c_str(), name);
    return m && CreateInst(m, flags, tm, name);
  }
};

struct Body {
  Physics* p;
  uint64_t now = T0;
  PhysicsIO io;
  Body(const Scene& s, float x, float y, float z, float yaw = 0) {
    float pos[3] = {x, y, z};
    p = CreatePhysics(s.terrain, s.world, pos, 0, yaw, T0);
    Clear();
  }
  ~Body() { DeletePhysics(p); }
  void Clear(float water = -1000) {
    memset(&io, 0, sizeof io);
    io.water = water;
  }
  // One Animate call that runs n steps.
  void Step(int n = 1) {
    now += 15000 * (uint64_t)n;
    Animate(p, now, &io);
  }
  // Steps until the position stays the same for 20 steps; false when that takes over max.
  bool Settle(int max, float water = -1000) {
    int same = 0;
    for (int i = 0; i < max && same < 20; i++) {
      float before[3] = {io.pos[0], io.pos[1], io.pos[2]};
      Clear(water);
      Step();
      same = memcmp(before, io.pos, sizeof before) == 0 ? same + 1 : 0;
    }
    return same >= 20;
  }
};

TEST(CreatePhysics, StartsAboveTheGroundUnderIt) {
  Scene flat;
  flat.terrain = MakeFlatTerrain(100, 1);
  Scene ramp;  // one patch rising 100 per sample along x
  ramp.terrain = CreateTerrain(0);
  Patch* patch = GetTerrainPatch(ramp.terrain, 0, 0);
  uint16_t* h = GetTerrainHeightMap(patch);
  for (int i = 0; i < 25; i++) h[i] = (uint16_t)(100 * (i % 5));
  UpdateTerrainHeightMap(patch);
  Scene none;
  struct Case {
    const char* what;
    const Scene* scene;
    float x, y;
    float z;  // start height after creation (7 given)
  };
  const Case cases[] = {
      {"flat patch", &flat, 4, 4, 300},
      {"ramp", &ramp, 4, 3, 400},
      {"beside the terrain", &flat, 100, 4, 7},
      {"no terrain", &none, 4, 4, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Body b(*c.scene, c.x, c.y, 7);
    ASSERT_NE(b.p, nullptr);
    Animate(b.p, T0, &b.io);
    EXPECT_FLOAT_EQ(b.io.pos[2], c.z);
    EXPECT_EQ(b.io.pos[0], c.x);
  }
}

TEST(Scene, DroppedBodyComesToRestOnTheFloor) {
  Scene terrain;
  terrain.terrain = MakeFlatTerrain(1000, 2);
  Scene mesh;  // 200 faces moved to height 500
  double tm[16];
  Place(tm, 0, 3, 0, 500);
  ASSERT_TRUE(mesh.Add("floor", FloorTris(10), tm));
  struct Case {
    const char* what;
    const Scene* scene;
    float x, y, start, floor;
  };
  const Case cases[] = {
      {"flat terrain", &terrain, 4, 4, 1000, 1000},
      {"mesh floor", &mesh, 2.5f, 1, 700, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Body b(*c.scene, c.x, c.y, c.start);
    ASSERT_TRUE(b.Settle(400));
    EXPECT_NEAR(b.io.pos[2], c.floor, 0.5f);
    EXPECT_FLOAT_EQ(b.io.pos[0], c.x);
    EXPECT_FLOAT_EQ(b.io.pos[1], c.y);
    EXPECT_EQ(b.io.anim, -1);
  }
}

TEST(Scene, JumpIsMadeOnceAndOnlyFromTheGround) {
  Scene s;
  s.terrain = MakeFlatTerrain(0, 1);
  Body one(s, 4, 4, 0), split(s, 4, 4, 0);
  ASSERT_TRUE(one.Settle(400));
  ASSERT_TRUE(split.Settle(400));
  float ground = one.io.pos[2];

  one.Clear();
  one.io.jump = 1;
  one.Step(3);  // three steps in one call
  EXPECT_EQ(one.io.jump, 0);

  split.Clear();
  split.io.jump = 1;
  split.Step(1);
  EXPECT_EQ(split.io.jump, 0);
  split.Clear();
  split.Step(1);
  split.Clear();
  split.Step(1);
  EXPECT_GT(one.io.pos[2], ground + 5);
  EXPECT_EQ(one.io.pos[2], split.io.pos[2]) << "a second jump was made in the same call";

  // A request held from the air is performed on landing, then the body rises again.
  Body held(s, 4, 4, 0);
  held.Clear();
  held.io.jump = 1;
  held.Step(5);
  EXPECT_EQ(held.io.jump, 1) << "jumped in the air";
  float low = held.io.pos[2];
  for (int i = 0; i < 200 && held.io.jump; i++) {
    held.Step(1);
    low = fminf(low, held.io.pos[2]);
  }
  EXPECT_EQ(held.io.jump, 0);
  EXPECT_LT(low, ground + 1);
  held.Step(10);
  EXPECT_GT(held.io.pos[2], low + 5);
}

TEST(Scene, WalkingIntoWallsNeverPassesThem) {
  struct Case {
    const char* what;
    float fx, fy;     // walk input at yaw 0 (+y is forward)
    bool side_wall;   // a second wall at x = 10, solid towards -x
    bool tree;        // instances in the tree instead of the loose list
    float min_slide;  // x travelled along the wall at least
  };
  const Case cases[] = {
      {"straight on", 0, 1, false, false, 0},
      {"glancing", 0.6f, 0.8f, false, false, 5},
      {"glancing, tree", 0.6f, 0.8f, false, true, 5},
      {"straight on, tree", 0, 1, false, true, 0},
      {"into a corner", 0.7f, 0.7f, true, false, 0},
      {"into a corner, tree", 0.7f, 0.7f, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.terrain = MakeFlatTerrain(0, 12);
    double tm[16];
    int flags = c.tree ? INST_USE_TREE : 0;
    Place(tm, 0, 0, 10, 0);
    ASSERT_TRUE(s.Add("wall_y", WallTris(), tm, flags));
    if (c.side_wall) {
      Place(tm, -90, 10, 0, 0);  // the -y side turned to -x
      ASSERT_TRUE(s.Add("wall_x", WallTris(), tm, flags));
    }
    if (c.tree) RebuildWorld(s.world, true);
    Body b(s, 0, 4, 0);
    float max_y = -1e9f, max_x = -1e9f;
    for (int i = 0; i < 200; i++) {
      b.Clear();
      b.io.x_force = c.fx;
      b.io.y_force = c.fy;
      b.Step();
      max_y = fmaxf(max_y, b.io.pos[1]);
      max_x = fmaxf(max_x, b.io.pos[0]);
    }
    EXPECT_LT(max_y, 10 - RADIUS_XY + 0.01f);
    EXPECT_GT(max_y, 10 - RADIUS_XY - 0.2f) << "never reached the wall";
    if (c.side_wall) {
      EXPECT_LT(max_x, 10 - RADIUS_XY + 0.01f);
    }
    EXPECT_GE(max_x, c.min_slide);
    EXPECT_GT(b.io.pos[2], -1) << "fell through the ground";
  }
}

// Edges and corners stop the body where no face does: it keeps its radius from the pillar.
TEST(Scene, WalkingPastAPillarKeepsClearOfItsEdges) {
  struct Case {
    const char* what;
    float x, y, fx, fy;  // start and walk input at yaw 0
  };
  const Case cases[] = {
      {"at its corner", -5, -5, 0.7f, 0.7f},
      {"grazing its side", -6, -2.2f, 1, 0},
      {"grazing its far edge", -2.2f, -6, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.terrain = MakeFlatTerrain(100, 3);
    ASSERT_TRUE(s.Add("pillar", PillarTris(), nullptr));
    Body b(s, c.x, c.y, 0);
    float nearest = 1e9f;
    for (int i = 0; i < 150; i++) {
      b.Clear();
      b.io.x_force = c.fx;
      b.io.y_force = c.fy;
      b.Step();
      float dx = fmaxf(fabsf(b.io.pos[0]) - 1, 0), dy = fmaxf(fabsf(b.io.pos[1]) - 1, 0);
      nearest = fminf(nearest, sqrtf(dx * dx + dy * dy));
    }
    EXPECT_GT(nearest, RADIUS_XY - 0.01f);
    EXPECT_LT(nearest, RADIUS_XY + 0.2f) << "never came near the pillar";
  }
}

// Eave of a wedge: the edge along y at x = 0 and height zb, a roof rising by deg degrees (in
// the sphere's space) towards -x over 20 units, and a flat underside facing down.
std::vector<Tri> EaveTris(float zb, float deg) {
  float rise = tanf(deg * (float)M_PI / 180) * 20 * 0.75f / 0.021650635f;
  float e0[3] = {0, -50, zb}, e1[3] = {0, 50, zb};
  float t0[3] = {-20, -50, zb + rise}, t1[3] = {-20, 50, zb + rise};
  float b0[3] = {-20, -50, zb}, b1[3] = {-20, 50, zb};
  std::vector<Tri> tris;
  AddQuad(&tris, e0, e1, t1, t0);  // the roof, facing +x and up
  AddQuad(&tris, e0, b0, b1, e1);  // the underside, facing down
  return tris;
}

// A body that jumps at an eave lower than itself, rising beside its acute edge, must not cut
// into the edge: neither while it moves away from the roof's plane nor once it touches the edge.
TEST(Scene, JumpingAtALowEaveNeverCutsIntoIt) {
  struct Case {
    float zb, deg;  // height of the edge, slope of the roof
  };
  const Case cases[] = {{50, 20}, {60, 10}, {70, 20}, {80, 30}};
  for (const Case& c : cases) {
    Scene s;
    s.terrain = MakeFlatTerrain(0, 8);
    ASSERT_TRUE(s.Add("eave", EaveTris(c.zb, c.deg), nullptr));
    // The jump is asked for once the body, walking towards -x, is nearer than jump_x.
    for (int k = 0; k <= 16; k++) {
      float jump_x = 1 + 0.25f * k;
      SCOPED_TRACE("edge at " + std::to_string(c.zb) + ", roof " + std::to_string(c.deg) +
                   " degrees, jump at " + std::to_string(jump_x));
      Body b(s, 8, 0, 0);
      ASSERT_TRUE(b.Settle(400));
      float nearest = 1e9f;  // least distance of the centre from the edge, in the sphere's space
      bool jumped = false;   // one jump only, then the body walks on against the eave
      for (int i = 0; i < 150; i++) {
        bool ask = !jumped && b.io.pos[0] < jump_x;
        b.Clear();
        b.io.x_force = -1;
        b.io.jump = ask;
        b.Step();
        jumped |= ask && !b.io.jump;
        float x = b.io.pos[0] * 0.75f, z = (b.io.pos[2] + 46.188023f - c.zb) * 0.021650635f;
        if (x >= 0) nearest = fminf(nearest, sqrtf(x * x + z * z));
        ASSERT_FALSE(x < 0 && x > -15 && z < 0) << "under the eave at step " << i;
      }
      ASSERT_GT(nearest, 0.99f);
    }
  }
}

TEST(Scene, DeepWaterFloatsTheBodyAtTheSurface) {
  Scene s;
  s.terrain = MakeFlatTerrain(0, 1);
  Body b(s, 4, 4, 0);  // starts at 200, feet 200 below the surface
  float low = 1e9f;
  for (int i = 0; i < 3000; i++) {
    b.Clear(400);
    b.Step();
    low = fminf(low, b.io.pos[2]);
  }
  EXPECT_GT(low, 150) << "sank to the ground";
  // Buoyancy balances gravity with the middle of the body at the surface; within about 6.7
  // of that the vertical motion of a step falls under the threshold and is dropped.
  EXPECT_NEAR(b.io.pos[2], 400 - 55.425629f, 7);
  EXPECT_NEAR(b.io.pos[0], 4, 1e-3f);
}

// Two slopes meeting at x = 0, rising by h over 2 units: 88 degrees for h = 1982 and 89.5 for
// h = 8000 in the space where the body is a sphere.
std::vector<Tri> CreaseTris(float h) {
  std::vector<Tri> tris;
  float a[3] = {0, -20, 0}, b[3] = {0, 20, 0};
  float lc[3] = {-2, 20, h}, ld[3] = {-2, -20, h};
  float rc[3] = {2, 20, h}, rd[3] = {2, -20, h};
  AddQuad(&tris, a, b, lc, ld);  // faces +x and up
  AddQuad(&tris, b, a, rd, rc);  // faces -x and up
  return tris;
}

TEST(Scene, IdleBodyInANarrowCreaseEndsEveryStep) {
  struct Case {
    const char* what;
    float h, x;  // height of the slopes, start x
  };
  const Case cases[] = {
      {"88 degrees, dropped on the middle", 1982, 0},
      {"88 degrees, dropped off the middle", 1982, 0.3f},
      {"89.5 degrees", 8000, 0.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    ASSERT_TRUE(s.Add("crease", CreaseTris(c.h), nullptr));
    Body b(s, c.x, 0, c.h * 1.3f);
    for (int i = 0; i < 400; i++) {
      b.Clear();
      b.Step();  // must return: the slides of a step are bounded
      ASSERT_TRUE(isfinite(b.io.pos[0]) && isfinite(b.io.pos[2]));
      // Between the slopes and above the line where they meet.
      ASSERT_LT(fabsf(b.io.pos[0]), 2);
      ASSERT_GT(b.io.pos[2], 0);
    }
    EXPECT_TRUE(b.Settle(100)) << "still moving";
    // At rest where the sphere touches both slopes: its centre 1 / n.z above the crease.
    float a = 2 * 0.75f, h = c.h * 0.021650635f;
    EXPECT_NEAR(b.io.pos[2], sqrtf(a * a + h * h) / a / 0.021650635f - 46.188023f, 0.5f);
    EXPECT_NEAR(b.io.pos[0], 0, 0.01f);
    EXPECT_NEAR(b.io.pos[1], 0, 0.01f) << "slid along the crease";
  }
}

// A body wedged where its settling is cut off every step (deep in a crease of 89.5 degrees, or
// created impaled on the top of the demo pine) stays put while idle, and a jump frees it: with
// the jump it walks away along the crease or off the pine.
TEST(Scene, WedgedBodyStaysWhileIdleAndJumpsFree) {
  std::string dir = DemoDataDir();
  Scene crease, demo;
  ASSERT_TRUE(crease.Add("crease", CreaseTris(8000), nullptr));
  ASSERT_TRUE(demo.Load(dir)) << "no demo data at \"" << dir << "\" (build demo_data)";
  struct Case {
    const char* what;
    const Scene* scene;
    float x, y, z;  // start (z is raised above the terrain where there is one)
    float fx, fy;   // walk input after the jump, at yaw 0
    float away;     // distance it must get from where it was wedged
  };
  const Case cases[] = {
      {"crease of 89.5 degrees", &crease, 0.3f, 0, 8000 * 1.3f, 0, 1, 5},
      {"top of the demo pine", &demo, -64.6f, 175.6f, 0, 1, 0, 10},
      {"top of the demo rock", &demo, -103.7f, 128.4f, 0, 0, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Body b(*c.scene, c.x, c.y, c.z);
    for (int i = 0; i < 400; i++) {
      b.Clear(55);
      b.Step();
    }
    float at[3] = {b.io.pos[0], b.io.pos[1], b.io.pos[2]};
    ASSERT_TRUE(b.Settle(50, 55)) << "not wedged";
    for (int i = 0; i < 300; i++) {
      b.Clear(55);
      b.io.x_force = c.fx;
      b.io.y_force = c.fy;
      b.io.jump = i < 3;
      b.Step();
    }
    EXPECT_GT(hypotf(b.io.pos[0] - at[0], b.io.pos[1] - at[1]), c.away);
  }
}

// Height the feet rise in one jump from flat ground, measured on a flat patch.
float OneJumpHeight() {
  Scene s;
  s.terrain = MakeFlatTerrain(0, 1);
  Body b(s, 4, 4, 0);
  if (!b.Settle(400)) return 0;
  float ground = b.io.pos[2], top = ground;
  b.io.jump = 1;
  for (int i = 0; i < 60; i++) {
    b.Step();
    b.io.jump = 0;
    top = fmaxf(top, b.io.pos[2]);
  }
  return top - ground;
}

// Quad in the plane y = 0 from x -200 to 200 and z -100 to top, solid towards -y; the top edge
// leans by lean towards -y.
std::vector<Tri> TallWallTris(float top, float lean = 0) {
  std::vector<Tri> tris;
  float a[3] = {-200, 0, -100}, b[3] = {200, 0, -100}, c[3] = {200, -lean, top},
        d[3] = {-200, -lean, top};
  AddQuad(&tris, a, b, c, d);
  return tris;
}

// The same plane as a zigzag of triangles whose corners all have different x: turned about z,
// their corners no longer line up exactly, and the normals get a z of rounding size.
std::vector<Tri> ZigzagWallTris(float top) {
  std::vector<Tri> tris;
  for (int i = -20; i < 20; i++) {
    float x0 = 4.0f * i, x1 = x0 + 4, xm = x0 + 2;
    tris.push_back({{x0, 0, -100, x1, 0, -100, xm, 0, top}});
    tris.push_back({{xm, 0, top, x1, 0, -100, xm + 4, 0, top}});
  }
  return tris;
}

// Pillar over x and y from -1 to 1 and z from -100 to top: 12 triangles facing out.
std::vector<Tri> TallPillarTris(float top) {
  std::vector<Tri> tris = PillarTris();
  for (Tri& t : tris) {
    for (int k = 0; k < 3; k++) {
      if (t.v[3 * k + 2] > 0) t.v[3 * k + 2] = top;
    }
  }
  return tris;
}

// A body that walks into walls and overhangs with jump held, from the air and from the ground,
// jumps only where its feet are on the ground and never rises above one jump's height.
TEST(Scene, JumpHeldAgainstWallsNeverClimbsThem) {
  const float jump = OneJumpHeight();
  ASSERT_GT(jump, 50);
  struct Case {
    const char* what;
    std::vector<Tri> (*tris)();
    double deg;    // turn of the wall about z, placed through (0, 10)
    float fx, fy;  // walk input at yaw 0 (+y is forward)
    bool tree;     // instance in the tree instead of the loose list
    bool side;     // a second wall at x = 10, solid towards -x
  };
  auto wall = [] { return TallWallTris(5000); };
  auto zigzag = [] { return ZigzagWallTris(5000); };
  auto pillar = [] { return TallPillarTris(5000); };
  // Leaning over the body: the face looks down by 1e-4 and by 0.05 in the sphere's space.
  auto lean_slight = [] { return TallWallTris(5000, 0.0147f); };
  auto lean_more = [] { return TallWallTris(5000, 7.4f); };
  const Case cases[] = {
      {"straight on", wall, 0, 0, 1, false, false},
      {"glancing", wall, 0, 0.6f, 0.8f, false, false},
      {"steeply glancing", wall, 0, 0.2f, 0.98f, false, false},
      {"straight on, tree", wall, 0, 0, 1, true, false},
      {"into a corner", wall, 0, 0.7f, 0.7f, false, true},
      {"wall turned 80 degrees", wall, 80, 0.17f, 1, false, false},
      {"zigzag wall turned 14 degrees", zigzag, 14.3, 0.25f, 1, false, false},
      {"zigzag wall turned -37 degrees", zigzag, -37, -0.75f, 1, true, false},
      {"pillar edge", pillar, 45, 0, 1, false, false},
      {"pillar face", pillar, 0, 0.3f, 1, false, false},
      {"slightly overhanging", lean_slight, 0, 0, 1, false, false},
      {"overhanging", lean_more, 0, 0, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.terrain = MakeFlatTerrain(0, 12);
    double tm[16];
    int flags = c.tree ? INST_USE_TREE : 0;
    Place(tm, c.deg, 0, 10, 0);
    ASSERT_TRUE(s.Add("wall", c.tris(), tm, flags));
    if (c.side) {
      Place(tm, -90, 10, 0, 0);
      ASSERT_TRUE(s.Add("side", wall(), tm, flags));
    }
    if (c.tree) RebuildWorld(s.world, true);
    Body b(s, 0, 4, 0);  // starts 200 above the ground and falls against the wall
    int jumps = 0, air_jumps = 0;
    float top = 0;  // highest feet after the first landing
    for (int i = 0; i < 400; i++) {
      b.Clear();
      b.io.x_force = c.fx;
      b.io.y_force = c.fy;
      b.io.jump = 1;
      b.Step();
      if (b.io.jump == 0) {
        jumps++;
        air_jumps += b.io.pos[2] > 1;  // the feet were not on the ground
      }
      if (jumps > 0) top = fmaxf(top, b.io.pos[2]);
    }
    EXPECT_EQ(air_jumps, 0) << "jumped off the wall";
    EXPECT_GT(jumps - air_jumps, 2) << "the held jump was not made from the ground";
    EXPECT_LT(top, jump + 1) << "climbed the wall";
    EXPECT_GT(top, jump / 2) << "the jumps from the ground did not rise";
  }
}

// Terrain over the patches -r..r rising by rise per height sample (2 units) along x.
Terrain* MakeSlopeTerrain(int rise, int r) {
  Terrain* t = CreateTerrain(0);
  for (int py = -r; py <= r; py++) {
    for (int px = -r; px <= r; px++) {
      Patch* patch = AddTerrainPatch(t, px, py, 0);
      uint16_t* h = GetTerrainHeightMap(patch);
      for (int i = 0; i < 25; i++) h[i] = (uint16_t)(30000 + rise * (4 * px + i % 5));
      UpdateTerrainHeightMap(patch);
    }
  }
  return t;
}

// Ramp over x from 0 to 20 and y from -15 to 15 rising by deg degrees (in the sphere's space)
// towards +x, facing up.
std::vector<Tri> RampTris(float deg) {
  float rise = tanf(deg * (float)M_PI / 180) * 20 * 0.75f / 0.021650635f;
  float a[3] = {0, -15, 0}, b[3] = {20, -15, rise}, c[3] = {20, 15, rise}, d[3] = {0, 15, 0};
  std::vector<Tri> tris;
  AddQuad(&tris, a, b, c, d);
  return tris;
}

// Steep slopes, narrow creases and the rim of a ledge hold the body up: a jump held while the
// body lands there is made, and lifts it above where the same body goes without it.
TEST(Scene, JumpHeldOnSlopesCreasesAndLedgesIsMade) {
  struct Case {
    const char* what;
    int terrain_rise;       // terrain slope per height sample, or 0 for none
    std::vector<Tri> tris;  // a mesh, or none
    float x, y;             // where the body is dropped
    float surface;          // height of the mesh there (the terrain is found by the body)
  };
  auto box = [] {  // a block over x from -10 to 0 and y from -10 to 10, 100 high
    std::vector<Tri> tris = PillarTris();
    for (Tri& t : tris) {
      for (int k = 0; k < 3; k++) {
        t.v[3 * k] = t.v[3 * k] * 5 - 5;
        t.v[3 * k + 1] *= 10;
        t.v[3 * k + 2] = t.v[3 * k + 2] > 0 ? 100.0f : 0.0f;
      }
    }
    return tris;
  };
  auto ramp = [](float deg) {  // height of RampTris at x = 10
    return tanf(deg * (float)M_PI / 180) * 10 * 0.75f / 0.021650635f;
  };
  const Case cases[] = {
      {"terrain rising 100 a sample", 100, {}, 4, 4, 0},
      {"terrain rising 1500 a sample", 1500, {}, 4, 4, 0},
      {"ramp of 45 degrees", 0, RampTris(45), 10, 0, ramp(45)},
      {"ramp of 85 degrees", 0, RampTris(85), 10, 0, ramp(85)},
      {"ramp of 88 degrees", 0, RampTris(88), 10, 0, ramp(88)},
      {"crease of 88 degrees", 0, CreaseTris(1982), 0.3f, 0, 1982 * 0.15f},
      {"crease of 89.5 degrees", 0, CreaseTris(8000), 0.3f, 0, 8000 * 0.15f},
      {"rim of a ledge", 0, box(), 0.9f, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    if (c.terrain_rise) s.terrain = MakeSlopeTerrain(c.terrain_rise, 2);
    if (!c.tris.empty()) {
      ASSERT_TRUE(s.Add("slope", c.tris, nullptr));
    }
    Body held(s, c.x, c.y, c.surface + 200), idle(s, c.x, c.y, c.surface + 200);
    int at = -1;
    for (int i = 0; i < 400 && at < 0; i++) {
      held.Clear();
      held.io.jump = 1;
      held.Step();
      idle.Clear();
      idle.Step();
      if (held.io.jump == 0) at = i;
    }
    ASSERT_GE(at, 0) << "no jump was made";
    for (int i = 0; i < 10; i++) {
      held.Clear();
      held.Step();
      idle.Clear();
      idle.Step();
    }
    EXPECT_GT(held.io.pos[2], idle.io.pos[2] + 5) << "jumped at step " << at;
  }
}

// Walks with jump held into walls of the demo house and tower where nothing to stand on is
// within a jump's reach: the gable ends of the house beside their window, and the faces and an
// edge of the tower on the side away from its door. On the levelled ground by the wall the body
// jumps only with its feet on the ground, and it never rises more than one jump above the
// ground it walked over.
TEST(Scene, JumpHeldAgainstTheDemoHouseAndTowerNeverClimbsThem) {
  const float jump = OneJumpHeight();
  ASSERT_GT(jump, 50);
  std::string dir = DemoDataDir();
  Scene demo;
  ASSERT_TRUE(demo.Load(dir)) << "no demo data at \"" << dir << "\" (build demo_data)";
  struct Case {
    const char* what;
    double cx, cy, turn;  // the building's middle and its turn about z in radians
    double level;         // radius of the levelled ground around the middle
    float lx, ly;         // start in the building's own axes
    float dx, dy;         // walk direction in the building's own axes
  };
  const double h = 0.25, t = -1.1;  // the turns the demo world gives the house and the tower
  const float c22 = cosf(0.3927f), s22 = sinf(0.3927f), c67 = s22, s67 = c22;
  const Case cases[] = {
      {"house, east gable, north of its window", 36, 58, h, 10.5, 14, 3, -1, 0},
      {"house, east gable, south of its window", 36, 58, h, 10.5, 14, -3, -1, 0},
      {"house, west gable, north of its window", 36, 58, h, 10.5, -14, 3, 1, 0},
      {"house, west gable, south of its window", 36, 58, h, 10.5, -14, -3, 1, 0},
      {"tower, face at 22 degrees", 146, 104, t, 6.5, 12 * c22, 12 * s22, -c22, -s22},
      {"tower, face at 67 degrees", 146, 104, t, 6.5, 12 * c67, 12 * s67, -c67, -s67},
      {"tower, edge at 90 degrees", 146, 104, t, 6.5, 0, 12, 0, -1},
      {"tower, face at 112 degrees", 146, 104, t, 6.5, -12 * c67, 12 * s67, c67, -s67},
      {"tower, face at 157 degrees", 146, 104, t, 6.5, -12 * c22, 12 * s22, c22, -s22},
  };
  double down[3] = {0, 0, -1}, hit[3];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double co = cos(c.turn), si = sin(c.turn);
    float x = (float)(c.cx + co * c.lx - si * c.ly), y = (float)(c.cy + si * c.lx + co * c.ly);
    float fx = (float)(co * c.dx - si * c.dy), fy = (float)(si * c.dx + co * c.dy);
    Body b(demo, x, y, 0);
    ASSERT_TRUE(b.Settle(600, 55));
    float ground = -1e9f;  // highest terrain under the body during the walk
    float top = -1e9f;
    int jumps = 0, air_jumps = 0;
    bool near = false;
    for (int i = 0; i < 150; i++) {
      b.Clear(55);
      b.io.x_force = fx;
      b.io.y_force = fy;
      b.io.jump = 1;
      b.Step();
      double at[3] = {b.io.pos[0], b.io.pos[1], -1};
      ASSERT_NE(HitTerrain(demo.terrain, at, down, hit, nullptr), nullptr);
      ground = fmaxf(ground, (float)hit[2]);
      top = fmaxf(top, b.io.pos[2]);
      bool level = hypot(b.io.pos[0] - c.cx, b.io.pos[1] - c.cy) < c.level;
      near |= level;
      if (b.io.jump == 0 && level) {
        jumps++;
        air_jumps += b.io.pos[2] > hit[2] + 1;  // the feet were not on the ground
      }
    }
    EXPECT_TRUE(near) << "never came to the wall";
    EXPECT_EQ(air_jumps, 0) << "jumped off the wall";
    EXPECT_GT(jumps - air_jumps, 0) << "the held jump was not made from the ground";
    EXPECT_LT(top, ground + jump + 1) << "climbed the wall";
  }
}

TEST(Scene, DemoPlayerComesToRestOnTheGround) {
  std::string dir = DemoDataDir();
  Scene demo;  // the demo world as the game loads it
  ASSERT_TRUE(demo.Load(dir)) << "no demo data at \"" << dir << "\" (build demo_data)";
  Body b(demo, 0, 15, 0, 45);
  Animate(b.p, T0, &b.io);
  double from[3] = {0, 15, -1}, down[3] = {0, 0, -1}, hit[3];
  ASSERT_NE(HitTerrain(demo.terrain, from, down, hit, nullptr), nullptr);
  EXPECT_FLOAT_EQ(b.io.pos[2], (float)hit[2] + 200);
  ASSERT_TRUE(b.Settle(3000, 55)) << "still moving at " << b.io.pos[0] << " " << b.io.pos[1] << " "
                                  << b.io.pos[2];
  // The lowest point of a body resting on a slope lies above the ground under it.
  double at[3] = {b.io.pos[0], b.io.pos[1], -1};
  if (HitTerrain(demo.terrain, at, down, hit, nullptr)) {
    EXPECT_GT(b.io.pos[2], hit[2] - 0.5);
  }
}

}  // namespace
