// Builds the shell tests' data folder with the system's own writers (SaveTerrain, SaveWorld)
// and zlib for the gzip-wrapped sprite sheet.
#include "tests/shell/fixture.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "terrain/terrain.h"
#include "world/world.h"

namespace {

// Ground height at world (x, y): hills around 90 with valleys below the water at 55.
uint16_t Height(int x, int y) {
  // The two waves add at most 65 to or take 65 from 90, so the result stays within 25 to 155 and
  // the cast, which drops the fraction, gets no negative value.
  double h = 90 + 45 * sin(x * 0.21) * cos(y * 0.17) + 20 * sin((x + y) * 0.11);
  return (uint16_t)h;
}

void WriteFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Corners 0 to 3 form the base at z 0 and corners 4 to 7 the top at z 40, over a 2 x 2 footprint.
// Each side is two triangles, wound counter-clockwise as seen from outside; keep that order when
// editing faces.
const char BOX_PLY[] =
    "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\n"
    "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
    "property uchar alpha\nelement face 12\nproperty list uchar uint vertex_indices\n"
    "end_header\n"
    "-1 -1 0 200 40 40 255\n1 -1 0 200 40 40 255\n1 1 0 40 200 40 255\n-1 1 0 40 200 40 255\n"
    "-1 -1 40 240 240 60 255\n1 -1 40 240 240 60 255\n1 1 40 60 60 240 255\n"
    "-1 1 40 60 60 240 255\n"
    "3 0 2 1\n3 0 3 2\n3 4 5 6\n3 4 6 7\n3 0 1 5\n3 0 5 4\n3 1 2 6\n3 1 6 5\n3 2 3 7\n"
    "3 2 7 6\n3 3 0 4\n3 3 4 7\n";

// A sheet of 18 x 8 pictures of 2 x 3 cells: key, depth and picture layers.
std::vector<uint8_t> SpriteSheet() {
  const int W = 36, H = 24, layers = 3;
  std::vector<uint8_t> doc;
  // Appends the low byte first whatever the host's byte order, so -1 becomes four 0xFF bytes.
  auto word = [&](int32_t v) {
    for (int i = 0; i < 4; i++) doc.push_back((uint8_t)(v >> (8 * i)));
  };
  word(-1);
  word(layers);
  for (int l = 0; l < layers; l++) {
    word(W);
    word(H);
    // Cells go out column by column, so y must stay the inner loop. Each takes 10 bytes: a 4-byte
    // glyph, then 3 bytes of foreground and 3 of background.
    for (int x = 0; x < W; x++)
      for (int y = 0; y < H; y++) {
        uint32_t glyph = l == 1 ? '5' : l == 2 ? (y % 3 == 0 ? 'o' : 'M') : ' ';
        uint8_t fg[3] = {250, 230, 200}, bg[3] = {180, 40, 30};
        if (l == 0) bg[0] = 255, bg[1] = 0, bg[2] = 255;  // transparent colour: not used
        word((int32_t)glyph);
        doc.insert(doc.end(), fg, fg + 3);
        doc.insert(doc.end(), bg, bg + 3);
      }
  }
  return doc;
}

}  // namespace

// Fills the head for any i, but the 16 shade levels only for materials 1 to 3; other records, and
// bytes 256 to 511 of each, stay zero there.
void FixtureMaterial(int i, unsigned char rec[512]) {
  memset(rec, 0, 512);
  for (int k = 0; k < 128; k++) rec[k] = (unsigned char)(i + k);  // head: loaded, not read
  static const uint8_t base[4][3] = {{0, 0, 0}, {60, 160, 50}, {190, 170, 110}, {120, 120, 130}};
  static const char glyphs[4] = {' ', '"', '.', '#'};
  // Also keeps i inside the four-entry tables below, since callers pass indices up to 255.
  if (i < 1 || i > 3) return;
  for (int level = 0; level < 16; level++) {
    unsigned char* c = rec + 128 + 8 * level;
    for (int ch = 0; ch < 3; ch++) {
      // Colours brighten with the level: green 160 of material 1 runs from 32 at level 0 to 152 at
      // level 15, and its second colour from 13 to 113.
      c[ch] = (unsigned char)(base[i][ch] * (level + 4) / 20);
      c[4 + ch] = (unsigned char)(base[i][ch] * (level + 2) / 24);
    }
    c[3] = (unsigned char)glyphs[i];
  }
}

// The caller owns the returned folder and ends it with RemoveFixture. The game file is written
// through one handle in a fixed order: terrain, material records, world.
std::string MakeFixture(const FixtureOptions& opt) {
  char tmpl[] = "/tmp/quarn-shell-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  mkdir((dir + "/zet").c_str(), 0755);
  mkdir((dir + "/meshes").c_str(), 0755);
  mkdir((dir + "/sprites").c_str(), 0755);
  WriteFile(dir + "/meshes/box.ply", BOX_PLY);

  if (opt.sprite) {
    std::vector<uint8_t> doc = SpriteSheet();
    gzFile gz = gzopen((dir + "/sprites/player.xp").c_str(), "wb");
    gzwrite(gz, doc.data(), (unsigned)doc.size());
    gzclose(gz);
  }
  if (!opt.game_file) return dir;

  Terrain* t = CreateTerrain(-1);
  for (int py = -2; py <= 3; py++)
    for (int px = -3; px <= 3; px++) AddTerrainPatch(t, px, py, 80);
  for (int py = -2; py <= 3; py++)
    for (int px = -3; px <= 3; px++) {
      Patch* p = GetTerrainPatch(t, px, py);
      uint16_t* hm = GetTerrainHeightMap(p);
      // Five samples two units apart span the patch's 8 units, so its last row and column repeat
      // the first ones of the next patch and the edges meet.
      for (int r = 0; r < 5; r++)
        for (int c = 0; c < 5; c++) hm[r * 5 + c] = Height(8 * px + 2 * c, 8 * py + 2 * r);
      uint16_t* vm = GetTerrainVisualMap(p);
      for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
          int x = 8 * px + c, y = 8 * py + r;
          // Materials 1 to 3 alternate in 4 x 4 blocks. The second modulo is for negative
          // coordinates: at (-24, -16) the sum is -10, its remainder -1 becomes 2, and m is 3.
          int m = 1 + (((x >> 2) + (y >> 2)) % 3 + 3) % 3;
          vm[r * 8 + c] = (uint16_t)(m | (2 << 8));
        }
    }
  for (int py = -2; py <= 3; py++)
    for (int px = -3; px <= 3; px++) UpdateTerrainHeightMap(GetTerrainPatch(t, px, py));

  FILE* f = fopen((dir + "/zet/game.zet").c_str(), "wb");
  SaveTerrain(t, f);
  DeleteTerrain(t);
  for (int i = 0; i < opt.records; i++) {
    unsigned char rec[512];
    FixtureMaterial(i, rec);
    fwrite(rec, 1, 512, f);
  }
  if (opt.world) {
    World* w = CreateWorld();
    Mesh* box = LoadMesh(w, (dir + "/meshes/box.ply").c_str(), "box.ply");
    double tm[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 6, 20, 90, 1};
    CreateInst(box, INST_USE_TREE, tm, "box");
    // Only x and y change, so the second box stands at (-7, 9) with the same height of 90.
    tm[12] = -7;
    tm[13] = 9;
    CreateInst(box, INST_USE_TREE, tm, "box2");
    if (opt.unsafe_mesh) {
      // This copy lies beside the meshes folder, so the name given to LoadMesh leads from there to
      // a file that exists.
      WriteFile(dir + "/outside.ply", BOX_PLY);
      Mesh* out = LoadMesh(w, (dir + "/outside.ply").c_str(), "../outside.ply");
      CreateInst(out, INST_USE_TREE, nullptr, "outside");
    }
    SaveWorld(w, f);
    DeleteWorld(w);
  }
  fclose(f);
  return dir;
}

void RemoveFixture(const std::string& dir) {
  // The command below deletes recursively, so a path without MakeFixture's prefix is left
  // untouched.
  if (dir.rfind("/tmp/quarn-shell-", 0) != 0) return;
  std::string cmd = "rm -rf '" + dir + "'";
  int r = system(cmd.c_str());
  (void)r;
}

// Each make function returns 0 on success and needs a path that does not exist yet, as mkfifo and
// mkdir fail on one that does.
const NotAFile NOT_A_FILE[3] = {
    {"missing", [](const char*) { return 0; }},
    {"a FIFO", [](const char* path) { return mkfifo(path, 0644); }},
    {"a folder", [](const char* path) { return mkdir(path, 0755); }},
};

// Runs f with file descriptor 1 going to a temporary file; returns what f wrote there.
std::string CaptureFd1(const std::function<void()>& f) {
  // Text already buffered must reach the real output first, or it would land in the capture.
  fflush(stdout);
  FILE* tmp = tmpfile();
  int saved = dup(1);
  dup2(fileno(tmp), 1);
  f();
  dup2(saved, 1);
  close(saved);
  std::string out;
  // The duplicated descriptor shares its file offset with tmp, which therefore stands after the
  // written bytes.
  rewind(tmp);
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof(buf), tmp)) > 0) out.append(buf, got);
  fclose(tmp);
  return out;
}
