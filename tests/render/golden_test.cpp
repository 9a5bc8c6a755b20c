// Golden frames of the demo world: Render from fixed positions and yaws, hashed cell by cell,
// so that any change to the picture shows here and is explained where it is made. A change of
// the demo data (tools/world, tools/sprite) changes the hashes as well; the failure message
// prints the new hash and the frame's glyphs.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "image/image.h"
#include "render/render.h"
#include "terrain/terrain.h"
#include "tests/render/render_fixture.h"
#include "world/world.h"

namespace {

// The demo data folder: QUARN_DATA_DIR as the test runner sets it, else the build's own.
std::string DataDir() {
  const char* d = getenv("QUARN_DATA_DIR");
  return std::string(d ? d : QUARN_DEFAULT_DATA_DIR) + "/";
}

bool Exists(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f) fclose(f);
  return f != nullptr;
}

// The demo world as the game loads it: terrain, 256 material records, world, meshes, tree.
struct DemoWorld {
  Terrain* terrain = nullptr;
  World* world = nullptr;
  Sprite* sprite = nullptr;
  bool Load(const std::string& dir) {
    FILE* f = fopen((dir + "zet/game.zet").c_str(), "rb");
    if (!f) return false;
    terrain = LoadTerrain(f);
    memset(test_mat, 0, sizeof(test_mat));
    if (terrain) {
      for (int i = 0; i < 256; i++)
        if (fread(&test_mat[i], 1, sizeof(Material), f) < sizeof(Material)) break;
      world = LoadWorld(f);
    }
    fclose(f);
    if (!terrain || !world) return false;
    for (Mesh* m = GetFirstMesh(world); m; m = GetNextMesh(m)) {
      char name[256];
      GetMeshName(m, name, sizeof(name));
      if (!IsSafeMeshName(name)) continue;
      UpdateMesh(m, (dir + "meshes/" + name).c_str());
    }
    RebuildWorld(world, true);
    sprite = LoadPlayer((dir + "sprites/player.xp").c_str());
    return sprite != nullptr;
  }
  ~DemoWorld() {
    if (sprite) FreeSprite(sprite);
    DeleteTerrain(terrain);
    DeleteWorld(world);
  }
};

// Height of the highest ground under (x, y), or 0 where no patch lies.
float GroundAt(Terrain* t, double x, double y) {
  double p[3] = {x, y, -1}, v[3] = {0, 0, -1}, hit[3];
  return HitTerrain(t, p, v, hit, nullptr) ? (float)hit[2] : 0;
}

uint64_t HashCells(const std::vector<AnsiCell>& cells) {
  uint64_t h = 1469598103934665603ull;
  for (const AnsiCell& c : cells) {
    const uint8_t b[4] = {c.fg, c.bg, c.glyph, c.spare};
    for (uint8_t v : b) h = (h ^ v) * 1099511628211ull;
  }
  return h;
}

// The frame as text rows (top row first), glyphs only, for the failure message.
std::string Picture(const std::vector<AnsiCell>& cells, int w, int h) {
  std::string s;
  for (int y = h - 1; y >= 0; y--) {
    for (int x = 0; x < w; x++) {
      uint8_t g = cells[(size_t)y * w + x].glyph;
      s += g >= 32 && g < 127 ? (char)g : '#';
    }
    s += '\n';
  }
  return s;
}

TEST(RenderGolden, DemoWorldFrames) {
  std::string dir = DataDir();
  // Without the data there is nothing to compare: that is a failure, never a pass or a skip.
  ASSERT_TRUE(Exists(dir + "zet/game.zet") && Exists(dir + "sprites/player.xp"))
      << "demo data missing: build the demo_data target to make " << dir << "zet/game.zet and "
      << dir << "sprites/player.xp";
  DemoWorld demo;
  ASSERT_TRUE(demo.Load(dir));
  player_sprite = demo.sprite;

  struct View {
    const char* what;
    float x, y, yaw, dir;
    int anim, w, h;
    uint64_t hash;
  } views[] = {
      {"start point, terminal size", 0, 15, 45, 0, -1, 160, 90, 0x9e185cbecd0d61d5ull},
      {"start point, walking, small grid", 0, 15, 45, 30, 2560, 80, 25, 0x9a616bd581e58abcull},
      {"looking back over the shore", -20, 30, 225, 180, 5120, 120, 40, 0xd2e6cc3614d29664ull},
  };
  float lt[4] = {0.61237246f, -0.61237246f, 0.5f, 0.5f};
  for (const View& v : views) {
    SCOPED_TRACE(v.what);
    float pos[3] = {v.x, v.y, GroundAt(demo.terrain, v.x, v.y)};
    std::vector<AnsiCell> cells((size_t)v.w * v.h);
    // Two frames: the first one moves the renderer here and sets the view offsets' snap.
    Render(demo.terrain, demo.world, 55, 1, v.yaw, pos, lt, v.w, v.h, cells.data(), v.dir, v.anim);
    Render(demo.terrain, demo.world, 55, 1, v.yaw, pos, lt, v.w, v.h, cells.data(), v.dir, v.anim);
    uint64_t h = HashCells(cells);
    EXPECT_EQ(h, v.hash) << "0x" << std::hex << h << "\n" << Picture(cells, v.w, v.h);
  }
  player_sprite = nullptr;
}

}  // namespace
