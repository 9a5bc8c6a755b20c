// The demo world as the game loads it, for the tests and benchmarks of physics/: the terrain
// section, the material records, the world section, then each mesh from "<dir>/meshes/<name>".
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "terrain/terrain.h"
#include "world/world.h"

// The demo data folder the test run was given in QUARN_DATA_DIR ("" when it is not set).
inline std::string DemoDataDir() {
  const char* dir = getenv("QUARN_DATA_DIR");
  return dir ? dir : "";
}

// Loads "<dir>/zet/game.zet" into *terrain and *world (the caller frees both, also on failure);
// false when the file is missing or a section does not load.
inline bool LoadDemoWorld(const std::string& dir, Terrain** terrain, World** world) {
  FILE* f = fopen((dir + "/zet/game.zet").c_str(), "rb");
  if (!f) return false;
  *terrain = LoadTerrain(f);
  char mat[512];
  for (int i = 0; i < 256 && fread(mat, 1, sizeof mat, f) == sizeof mat; i++) {
  }
  *world = *terrain ? LoadWorld(f) : nullptr;
  fclose(f);
  if (!*terrain || !*world) return false;
  for (Mesh* m = GetFirstMesh(*world); m; m = GetNextMesh(m)) {
    char name[256];
    GetMeshName(m, name, sizeof name);
    if (IsSafeMeshName(name)) UpdateMesh(m, (dir + "/meshes/" + name).c_str());
  }
  RebuildWorld(*world, true);
  return true;
}

// The terrain and the world a body moves through, both freed with the holder (either may stay
// null); Load fills an empty one with the demo world.
struct Scenery {
  Terrain* terrain = nullptr;
  World* world = nullptr;
  ~Scenery() {
    DeleteTerrain(terrain);
    DeleteWorld(world);
  }
  bool Load(const std::string& dir) { return LoadDemoWorld(dir, &terrain, &world); }
};
