// Writes the demo world into a data folder: meshes/*.ply, and zet/game.zet with the terrain
// section, the 256 material records and the world section, each through the system's own
// writers. Usage: make_world DATA_DIR. The output is the same, byte for byte, on every run.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "render/render.h"
#include "terrain/terrain.h"
#include "tools/world/world_design.h"
#include "world/world.h"

static_assert(sizeof(Material) == 512, "a material record is 512 bytes");

namespace {

const double PI = 3.141592653589793;
// Tree crowns reach 4.6 world units from the trunk; paths stay walkable past them.
const double PATH_CLEARANCE = 7;
const double JETTY_X = 8, JETTY_Y = -1;  // middle of the jetty's deck, 24 units long along y

bool Fail(const char* what, const std::string& path) {
  fprintf(stderr, "make_world: %s %s\n", what, path.c_str());
  return false;
}

uint16_t Round16(double h) {
  long v = std::lround(h);
  return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

Terrain* BuildTerrain() {
  Terrain* t = CreateTerrain(-1);
  if (!t) return nullptr;
  std::vector<Patch*> patches;
  for (int py = PATCH_Y0; py < PATCH_Y0 + PATCHES_Y; py++)
    for (int px = PATCH_X0; px < PATCH_X0 + PATCHES_X; px++) {
      Patch* p = AddTerrainPatch(t, px, py, 0);
      if (!p) {
        DeleteTerrain(t);
        return nullptr;
      }
      // Every sample comes from the height function, so the edges that neighbours share
      // hold the same values on both sides.
      uint16_t* h = GetTerrainHeightMap(p);
      for (int r = 0; r < 5; r++)
        for (int c = 0; c < 5; c++)
          h[r * 5 + c] = Round16(GroundHeight(8.0 * px + 2 * c, 8.0 * py + 2 * r));
      uint16_t* vis = GetTerrainVisualMap(p);
      for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
          vis[r * 8 + c] = CellVisual(8.0 * px + c + 0.5, 8.0 * py + r + 0.5);
      UpdateTerrainVisualMap(p);
      patches.push_back(p);
    }
  // With all samples in place, bounds and diagonals are recomputed over each patch's block.
  for (Patch* p : patches) UpdateTerrainHeightMap(p);
  return t;
}

void WriteMaterials(FILE* f) {
  static Material mat[256];
  memset(mat, 0, sizeof mat);
  for (int m = 0; m < MAT_COUNT; m++) {
    const Shade* s = MaterialShades(m);
    for (int l = 0; l < 16; l++) {
      MatCell& c = mat[m].shade[l];
      memcpy(c.fg, s[l].fg, 3);
      c.glyph = s[l].glyph;
      memcpy(c.bg, s[l].bg, 3);
    }
  }
  fwrite(mat, sizeof(Material), 256, f);
}

// Column-major transform: turn by yaw about z, scale x and y by s and z by sz, then move.
void Placement(double x, double y, double z, double yaw, double s, double sz, double tm[16]) {
  double c = std::cos(yaw), n = std::sin(yaw);
  const double m[16] = {c * s, n * s, 0, 0, -n * s, c * s, 0, 0, 0, 0, sz, 0, x, y, z, 1};
  memcpy(tm, m, sizeof m);
}

// Lowest ground under a footprint, so nothing floats on a slope.
double BaseHeight(double x, double y, double r) {
  double h = GroundHeight(x, y);
  for (int i = 0; i < 8; i++) {
    double a = 2 * PI * i / 8;
    h = std::fmin(h, GroundHeight(x + r * std::cos(a), y + r * std::sin(a)));
  }
  return h;
}

double Dist(double x, double y, double ax, double ay) {
  return std::hypot(x - ax, y - ay);
}

struct Meshes {
  Mesh *pine, *tree, *rock, *house, *bridge, *tower;
};

bool Place(Mesh* m, int flags, double x, double y, double z, double yaw, double s, double sz,
           const std::string& name) {
  double tm[16];
  Placement(x, y, z, yaw, s, sz, tm);
  return CreateInst(m, flags, tm, name.c_str()) != nullptr;
}

bool PlaceInstances(const Meshes& m) {
  bool ok = true;
  BridgeSite br = FindBridge();
  ok &=
      Place(m.house, 0, HOUSE.x, HOUSE.y, GroundHeight(HOUSE.x, HOUSE.y) - 2, 0.25, 1, 1, "house");
  ok &= Place(m.tower, INST_USE_TREE, TOWER.x, TOWER.y, GroundHeight(TOWER.x, TOWER.y) - 2, -1.1, 1,
              1, "tower");
  ok &= Place(m.bridge, 0, br.x, br.y, br.deck_z, br.yaw, 1, 1, "bridge");
  // A jetty from the beach below the start out over the sea, to stand on above the water.
  ok &= Place(m.bridge, INST_USE_TREE, JETTY_X, JETTY_Y, GroundHeight(JETTY_X, JETTY_Y + 11) + 1,
              PI / 2, 1, 1, "jetty");

  // A few trees and rocks placed by hand where the start view shows them.
  const struct {
    bool pine;
    double x, y, s;
  } grove[] = {{false, -18, 36, 0.85}, {false, 25, 33, 0.75}, {true, -31, 50, 0.9},
               {true, -7, 58, 0.8},    {true, 52, 42, 0.95},  {false, 24, 70, 0.9}};
  int count = 0;
  for (const auto& g : grove) {
    if (PathDistance(g.x, g.y) < PATH_CLEARANCE) return Fail("a tree blocks the path at", "grove");
    ok &=
        Place(g.pine ? m.pine : m.tree, INST_USE_TREE, g.x, g.y, BaseHeight(g.x, g.y, 0.7) - 3,
              Hash01(int(g.x), int(g.y), 21) * 2 * PI, g.s, g.s, "tree " + std::to_string(count++));
  }
  const double beach_rocks[][3] = {
      {-14, 7, 1.0}, {13, 3, 0.8}, {27, 9, 1.3}, {-33, 1, 1.6}, {-24, 12, 0.6}};
  for (const auto& r : beach_rocks)
    ok &= Place(m.rock, INST_USE_TREE, r[0], r[1], BaseHeight(r[0], r[1], 2) - 6,
                Hash01(int(r[0]), int(r[1]), 22) * 2 * PI, r[2], r[2],
                "rock " + std::to_string(count++));

  // Scattered trees on a jittered lattice, denser in the forest, never on paths, water,
  // sand, steep rock or close to the buildings, the bridge and the start.
  const double X0 = PATCH_X0 * 8.0, Y0 = PATCH_Y0 * 8.0;
  for (int gy = 0; gy * 7 < PATCHES_Y * 8; gy++)
    for (int gx = 0; gx * 7 < PATCHES_X * 8; gx++) {
      double x = X0 + gx * 7 + 5 * (Hash01(gx, gy, 31) - 0.5) + 3.5;
      double y = Y0 + gy * 7 + 5 * (Hash01(gx, gy, 32) - 0.5) + 3.5;
      double h = GroundHeight(x, y);
      int mat = CellVisual(x, y) & 0xFF;
      double p = mat == MAT_FOREST   ? 0.5
                 : mat == MAT_GRASS  ? 0.07
                 : mat == MAT_MEADOW ? 0.03
                 : mat == MAT_ROCK   ? 0.04
                                     : 0;
      if (h < WATER_LEVEL + 35 || h > 440 || Hash01(gx, gy, 33) >= p) continue;
      if (PathDistance(x, y) < PATH_CLEARANCE || RiverDistance(x, y) < 9) continue;
      if (Dist(x, y, HOUSE.x, HOUSE.y) < 20 || Dist(x, y, TOWER.x, TOWER.y) < 22 ||
          Dist(x, y, START_X, START_Y) < 16 || Dist(x, y, br.x, br.y) < 16)
        continue;
      bool pine = h > 220 || mat == MAT_ROCK || Hash01(gx, gy, 34) < 0.55;
      double s = 0.65 + 0.35 * Hash01(gx, gy, 35);
      ok &= Place(pine ? m.pine : m.tree, INST_USE_TREE, x, y, BaseHeight(x, y, 0.7) - 3,
                  Hash01(gx, gy, 36) * 2 * PI, s, s, "tree " + std::to_string(count++));
    }
  // Boulders, mostly on the rocky slopes.
  for (int gy = 0; gy * 19 < PATCHES_Y * 8; gy++)
    for (int gx = 0; gx * 19 < PATCHES_X * 8; gx++) {
      double x = X0 + gx * 19 + 12 * (Hash01(gx, gy, 41) - 0.5) + 9.5;
      double y = Y0 + gy * 19 + 12 * (Hash01(gx, gy, 42) - 0.5) + 9.5;
      double h = GroundHeight(x, y);
      int mat = CellVisual(x, y) & 0xFF;
      double p = mat == MAT_ROCK ? 0.45 : mat == MAT_SNOW ? 0.2 : 0.06;
      if (h < WATER_LEVEL + 8 || Hash01(gx, gy, 43) >= p) continue;
      if (PathDistance(x, y) < 4 || Dist(x, y, HOUSE.x, HOUSE.y) < 16 ||
          Dist(x, y, TOWER.x, TOWER.y) < 12 || Dist(x, y, START_X, START_Y) < 12 ||
          Dist(x, y, br.x, br.y) < 14)
        continue;
      double s = 0.6 + 1.2 * Hash01(gx, gy, 44);
      ok &= Place(m.rock, INST_USE_TREE, x, y, BaseHeight(x, y, 2 * s) - 6 * s,
                  Hash01(gx, gy, 45) * 2 * PI, s, s, "rock " + std::to_string(count++));
    }
  return ok;
}

bool BuildWorld(const std::string& dir, FILE* zet) {
  World* w = CreateWorld();
  if (!w) return Fail("out of memory for", "the world");
  Mesh* mesh[6] = {};
  bool ok = true;
  for (int i = 0; i < MESH_COUNT && ok; i++) {
    std::string path = dir + "/meshes/" + MESHES[i].name;
    // Written here and read back with the world's own reader, so what the game reads is
    // what the instances were placed with.
    ok = MESHES[i].build().Write(path) || Fail("cannot write", path);
    if (ok) mesh[i] = LoadMesh(w, path.c_str(), MESHES[i].name);
    ok = ok && (mesh[i] || Fail("cannot read back", path));
  }
  if (ok) {
    Meshes m = {mesh[0], mesh[1], mesh[2], mesh[3], mesh[4], mesh[5]};
    ok = PlaceInstances(m) || Fail("cannot place instances in", dir);
  }
  if (ok) SaveWorld(w, zet);
  DeleteWorld(w);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  for (const char* sub : {"", "/zet", "/meshes"}) mkdir((dir + sub).c_str(), 0755);
  Terrain* t = BuildTerrain();
  if (!t) return Fail("out of memory for", "the terrain"), 1;
  std::string zet_path = dir + "/zet/game.zet";
  FILE* f = fopen(zet_path.c_str(), "wb");
  if (!f) {
    DeleteTerrain(t);
    return Fail("cannot write", zet_path), 1;
  }
  SaveTerrain(t, f);
  DeleteTerrain(t);
  WriteMaterials(f);
  bool ok = BuildWorld(dir, f);
  if (fclose(f) != 0) ok = Fail("cannot write", zet_path);
  return ok ? 0 : 1;
}
