// Checks of the generated demo world: zet/game.zet reads back section by section exactly as
// the game reads it (terrain, 256 material records, world, nothing after), every mesh file
// parses, and the map holds what the game needs at its start point.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "render/render.h"
#include "terrain/terrain.h"
#include "world/world.h"

#ifndef QUARN_DEFAULT_DATA_DIR
#define QUARN_DEFAULT_DATA_DIR "data"
#endif

namespace {

// Read anew at each call; the macro serves only when the variable is unset.
std::string DataDir() {
  const char* dir = getenv("QUARN_DATA_DIR");
  return dir ? dir : QUARN_DEFAULT_DATA_DIR;
}

// Reads the whole file in its constructor. No section is searched for: each reader starts where
// the one before it stopped, so the order of the calls is the file format. If the file cannot be
// opened, both pointers stay null and the fixture's SetUp reports it.
struct GameFile {
  Terrain* terrain = nullptr;
  Material mat[256] = {};
  // Counts complete 512-byte reads and stops at the first short one. Reading to mat + records
  // relies on Material having exactly that size.
  int records = 0;
  World* world = nullptr;
  bool at_end = false;
  long terrain_end = 0;

  explicit GameFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return;
    terrain = LoadTerrain(f);
    // Taken before the materials are read, so that the length of the terrain section can be
    // checked by itself.
    terrain_end = ftell(f);
    while (records < 256 && fread(mat + records, 1, 512, f) == 512) records++;
    world = LoadWorld(f);
    at_end = fgetc(f) == EOF;
    fclose(f);
  }
  ~GameFile() {
    DeleteTerrain(terrain);
    DeleteWorld(world);
  }
};

// One GameFile serves all the tests. SetUp stops a test before its body runs if either section
// failed to load.
struct DemoWorld : ::testing::Test {
  static GameFile* game;
  static void SetUpTestSuite() { game = new GameFile(DataDir() + "/zet/game.zet"); }
  static void TearDownTestSuite() {
    delete game;
    game = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(game->terrain, nullptr) << "terrain section of " << DataDir() << "/zet/game.zet";
    ASSERT_NE(game->world, nullptr) << "world section";
  }
};
GameFile* DemoWorld::game = nullptr;

TEST_F(DemoWorld, SectionsFollowEachOtherExactly) {
  EXPECT_GE(GetTerrainPatches(game->terrain), 1024);
  // The terrain section is 16 bytes plus 188 for each patch, so 1024 patches end at byte 192528.
  EXPECT_EQ(game->terrain_end, 16 + 188L * GetTerrainPatches(game->terrain));
  EXPECT_EQ(game->records, 256);
  EXPECT_TRUE(game->at_end) << "bytes after the world section";
}

// Walks every patch, recording the materials its cells name and the height range.
struct Survey {
  std::set<int> materials;
  int bad_shadow = 0;
  // The range starts inverted, so the first patch visited replaces both limits.
  uint16_t lo = 65535, hi = 0;
  // A static function fits the plain callback that QueryTerrain takes; the Survey itself travels
  // through the cookie.
  static void Visit(Patch* p, int, int, int, void* cookie) {
    Survey* s = static_cast<Survey*>(cookie);
    for (int i = 0; i < 64; i++) {
      uint16_t v = GetTerrainVisualMap(p)[i];
      // The low byte is the material and the seven bits above it the shadow level, with the top
      // bit masked off. A value of 0x8503 gives material 3 and level 5.
      s->materials.insert(v & 0xFF);
      if (((v >> 8) & 0x7F) > 15) s->bad_shadow++;
    }
    uint16_t lo, hi;
    GetTerrainLimits(p, &lo, &hi);
    s->lo = lo < s->lo ? lo : s->lo;
    s->hi = hi > s->hi ? hi : s->hi;
  }
};

TEST_F(DemoWorld, GroundHasWaterShoreHillsAndShadedMaterials) {
  Survey s;
  QueryTerrain(game->terrain, 0, nullptr, 0, Survey::Visit, &s);
  EXPECT_LT(s.lo, 50) << "ground under the water at level 55";
  EXPECT_GT(s.hi, 400) << "hills";
  EXPECT_EQ(s.bad_shadow, 0) << "shadow cells name levels 0 to 15";
  EXPECT_GE(s.materials.size(), 6u);
  for (int m : s.materials) {
    SCOPED_TRACE("material " + std::to_string(m));
    const Material& mat = game->mat[m];
    int distinct = 0;
    for (int l = 0; l < 16; l++) {
      const MatCell& c = mat.shade[l];
      EXPECT_TRUE(c.glyph || c.bg[0] || c.bg[1] || c.bg[2]) << "level " << l << " is empty";
      if (l > 0) {
        const MatCell& d = mat.shade[l - 1];
        // Adds one when the glyph or any colour byte differs from the level below. Sixteen levels
        // have 15 neighbouring pairs.
        distinct += c.glyph != d.glyph || c.fg[0] != d.fg[0] || c.fg[1] != d.fg[1] ||
                    c.fg[2] != d.fg[2] || c.bg[0] != d.bg[0] || c.bg[1] != d.bg[1] ||
                    c.bg[2] != d.bg[2];
      }
    }
    EXPECT_EQ(distinct, 15) << "every level differs from the one below";
  }
}

TEST_F(DemoWorld, StartPointIsDryLandWithRoomAround) {
  // The ray points down but starts under the ground, so the surface it must report lies above its
  // start.
  double p[3] = {0, 15, -1}, v[3] = {0, 0, -1}, hit[3], nrm[3];
  ASSERT_NE(HitTerrain(game->terrain, p, v, hit, nrm), nullptr);
  EXPECT_GT(hit[2], 55 + 5);
  EXPECT_LT(hit[2], 200) << "the start is on the shore, not a hill top";
}

TEST_F(DemoWorld, MeshesLoadAndInstancesStandInTheTree) {
  int meshes = 0;
  for (Mesh* m = GetFirstMesh(game->world); m; m = GetNextMesh(m)) {
    char name[256];
    GetMeshName(m, name, sizeof name);
    SCOPED_TRACE(name);
    // The name becomes part of a path on the next line, so a failure here has to end the test.
    ASSERT_TRUE(IsSafeMeshName(name));
    EXPECT_TRUE(UpdateMesh(m, (DataDir() + "/meshes/" + name).c_str()));
    EXPECT_GT(GetMeshFaces(m), 10);
    meshes++;
  }
  EXPECT_GE(meshes, 5);
  int in_tree = 0, total = 0;
  for (Mesh* m = GetFirstMesh(game->world); m; m = GetNextMesh(m))
    for (Inst* i = m->head_inst; i; i = i->next_inst) {
      total++;
      in_tree += (GetInstFlags(i) & INST_USE_TREE) != 0;
      double tm[16];
      GetInstTM(i, tm);
      // Entries 12 and 13 hold the instance's x and y position, measured here from the start point
      // (0, 15). Squared distances are compared, so an offset of (6, 6) passes with 72 against 64.
      double dx = tm[12] - 0, dy = tm[13] - 15;
      EXPECT_GT(dx * dx + dy * dy, 8.0 * 8.0) << "an instance stands on the start point";
    }
  EXPECT_GE(total, 50);
  // Integer form of "more than 90 percent": of 50 instances, 45 would fail (450 > 450) and 46
  // pass.
  EXPECT_GT(in_tree * 10, total * 9) << "most instances use the tree";
  RebuildWorld(game->world, true);
  EXPECT_NE(game->world->root, nullptr);
}

}  // namespace
