// The demo world's design, shared by the files of the world tool: the ground as a height
// function of world position, the map features (shore, lake, river, hills, path, house and
// tower sites), the materials with their shade tables, and the meshes written as PLY files.
// Units as the game uses them: x and y in world units (a patch is 8), z in raw height units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Extent of the ground, in patches: x from PATCH_X0 to PATCH_X0 + PATCHES_X - 1, likewise y.
enum { PATCH_X0 = -24, PATCH_Y0 = -16, PATCHES_X = 48, PATCHES_Y = 48 };

const double WATER_LEVEL = 55;
const double START_X = 0, START_Y = 15;  // where the game puts the player

// Materials (low byte of a terrain visual value).
enum {
  MAT_GRASS = 1,
  MAT_SAND = 2,
  MAT_ROCK = 3,
  MAT_PATH = 4,
  MAT_SNOW = 5,
  MAT_SHALLOW = 6,
  MAT_FOREST = 7,
  MAT_MEADOW = 8,
  MAT_COUNT = 9,  // materials 0..8 are defined; 0 looks like grass
};

struct Site {
  double x, y;
};
const Site HOUSE = {36, 58};
const Site TOWER = {146, 104};
const Site LAKE = {-112, 72};

// Ground height at a world position, in height units, before rounding.
double GroundHeight(double x, double y);
// Distance from (x, y) to the path network, world units.
double PathDistance(double x, double y);
// Distance from (x, y) to the river's centre line, world units.
double RiverDistance(double x, double y);
// Terrain visual value of the cell whose centre is (x, y): material and shadow cell.
uint16_t CellVisual(double x, double y);
// Deterministic hash of integer coordinates to [0, 1).
double Hash01(int x, int y, int salt);

// One shade cell: foreground, glyph, background.
struct Shade {
  uint8_t fg[3];
  uint8_t glyph;
  uint8_t bg[3];
};
// The 16 light levels of material m (0 to MAT_COUNT - 1), darkest first.
const Shade* MaterialShades(int m);
// Light level whose background a player shadow on material m takes.
int MaterialShadowCell(int m);

// A triangle mesh with one colour per corner, written as an ASCII PLY file.
struct PlyMesh {
  struct V {
    float x, y, z;
    uint8_t rgb[3];
  };
  std::vector<V> verts;  // three per face, so faces keep flat colours

  // Adds a triangle facing away from `inside` (its corners are reordered when needed).
  void Tri(const double a[3], const double b[3], const double c[3], const double inside[3],
           const uint8_t rgb[3]);
  // Writes the file; false when it cannot be written.
  bool Write(const std::string& path) const;
};

// The demo meshes, by file name.
struct MeshDef {
  const char* name;
  PlyMesh (*build)();
};
extern const MeshDef MESHES[];
extern const int MESH_COUNT;

// Bridge geometry, chosen where the path crosses the river.
struct BridgeSite {
  double x, y;    // middle of the deck
  double yaw;     // radians, direction of the deck's length
  double deck_z;  // height of the walking surface
  double length;  // world units
};
BridgeSite FindBridge();
