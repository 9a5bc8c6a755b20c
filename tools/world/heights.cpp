// The ground of the demo world: a sea to the south with a sandy shore, a grassy plain rising
// to hills in the west and a snow-capped mountain in the north-east, a lake, a river running
// from the mountain to the sea, flattened sites for a house and a tower, and the paths.
// Everything is a pure function of world position, so shared patch edges agree.
#include <cmath>

#include "tools/world/world_design.h"

namespace {

double Smooth(double e0, double e1, double v) {
  double t = (v - e0) / (e1 - e0);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return t * t * (3 - 2 * t);
}

double Lerp(double a, double b, double t) {
  return a + (b - a) * t;
}

// Value noise on a lattice of `scale` world units, smoothly interpolated, in [0, 1).
double Noise(double x, double y, double scale, int salt) {
  double fx = x / scale, fy = y / scale;
  int ix = int(std::floor(fx)), iy = int(std::floor(fy));
  double tx = fx - ix, ty = fy - iy;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  double a = Hash01(ix, iy, salt), b = Hash01(ix + 1, iy, salt);
  double c = Hash01(ix, iy + 1, salt), d = Hash01(ix + 1, iy + 1, salt);
  return Lerp(Lerp(a, b, tx), Lerp(c, d, tx), ty);
}

double SegmentDistance(double px, double py, Site a, Site b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double t = ((px - a.x) * dx + (py - a.y) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
  return std::sqrt(ex * ex + ey * ey);
}

double PolylineDistance(double x, double y, const Site* pts, int n) {
  double best = 1e9;
  for (int i = 0; i + 1 < n; i++) best = std::fmin(best, SegmentDistance(x, y, pts[i], pts[i + 1]));
  return best;
}

const Site RIVER[] = {{160, 250}, {128, 190}, {104, 140}, {88, 96}, {80, 56}, {70, 20}, {64, -20}};
const int RIVER_N = sizeof RIVER / sizeof RIVER[0];

// Paths: from the start up to the house, on over the river to the tower, and west to the lake.
const Site PATH_EAST[] = {{0, 12},  {6, 30},  {22, 46},  {36, 52},
                          {60, 66}, {90, 82}, {118, 94}, {140, 100}};
const Site PATH_WEST[] = {{0, 12}, {-20, 24}, {-48, 40}, {-76, 58}, {-90, 66}};

double CoastY(double x) {
  return -3 + 10 * std::sin(x / 37) + 6 * std::sin(x / 17 + 1);
}

struct Hill {
  double x, y, height, radius;
};
const Hill HILLS[] = {
    {112, 214, 660, 58},  // the mountain
    {-126, 176, 330, 46}, {-44, 128, 170, 30}, {TOWER.x, TOWER.y, 150, 24},
    {-170, 60, 140, 30},  {60, 150, 120, 28},  {176, 40, 160, 30},
};

// The ground before the house and tower sites are levelled.
double RawHeight(double x, double y) {
  double d = y - CoastY(x);  // distance inland
  double h;
  if (d < 0)
    h = std::fmax(12, WATER_LEVEL + 2.2 * d);  // the seabed falls away
  else if (d < 24)
    h = WATER_LEVEL + 1.4 * d;  // the beach
  else
    h = WATER_LEVEL + 1.4 * 24 + 0.55 * (d - 24);  // the plain
  double land = Smooth(0, 30, d);
  for (const Hill& hill : HILLS) {
    double dx = x - hill.x, dy = y - hill.y;
    h += land * hill.height * std::exp(-(dx * dx + dy * dy) / (2 * hill.radius * hill.radius));
  }
  // The ground rises at the northern, western and eastern edges of the map.
  double north = (PATCH_Y0 + PATCHES_Y) * 8.0, west = PATCH_X0 * 8.0;
  double east = (PATCH_X0 + PATCHES_X) * 8.0;
  h += 260 * Smooth(north - 60, north, y) + 220 * Smooth(west + 50, west, x) * land +
       220 * Smooth(east - 50, east, x) * land;
  h += land * (26 * Noise(x, y, 23, 1) + 10 * Noise(x, y, 7, 2) - 18);
  // The lake: a bowl that dips below the water.
  double lx = x - LAKE.x, ly = y - LAKE.y;
  double lake = std::sqrt(lx * lx + ly * ly);
  h = Lerp(h, 28 + lake * 0.4, Smooth(40, 22, lake));
  // The river: a channel below the water from the mountain to the sea.
  double r = RiverDistance(x, y);
  h = std::fmin(h, 36 + std::fmax(0.0, r - 3.0) * 7.0);
  return h;
}

}  // namespace

double Hash01(int x, int y, int salt) {
  uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(salt) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return (h & 0xFFFFFF) / double(0x1000000);
}

double RiverDistance(double x, double y) {
  return PolylineDistance(x, y, RIVER, RIVER_N);
}

double PathDistance(double x, double y) {
  return std::fmin(PolylineDistance(x, y, PATH_EAST, sizeof PATH_EAST / sizeof PATH_EAST[0]),
                   PolylineDistance(x, y, PATH_WEST, sizeof PATH_WEST / sizeof PATH_WEST[0]));
}

double GroundHeight(double x, double y) {
  double h = RawHeight(x, y);
  // Level the house and tower sites to the height at their middle.
  const struct {
    Site at;
    double inner, outer;
  } flats[] = {{HOUSE, 11, 19}, {TOWER, 7, 13}};
  for (const auto& f : flats) {
    double dx = x - f.at.x, dy = y - f.at.y;
    double w = Smooth(f.outer, f.inner, std::sqrt(dx * dx + dy * dy));
    if (w > 0) h = Lerp(h, RawHeight(f.at.x, f.at.y), w);
  }
  return h < 0 ? 0 : h > 65535 ? 65535 : h;
}

uint16_t CellVisual(double x, double y) {
  double h = GroundHeight(x, y);
  double gx = GroundHeight(x + 1, y) - GroundHeight(x - 1, y);
  double gy = GroundHeight(x, y + 1) - GroundHeight(x, y - 1);
  double slope = std::sqrt(gx * gx + gy * gy) * 0.5;  // height units per world unit
  double n = Hash01(int(std::floor(x)), int(std::floor(y)), 7);
  double coast = y - CoastY(x);
  int m;
  if (h < WATER_LEVEL + 1)
    m = MAT_SHALLOW;
  else if (PathDistance(x, y) < 1.7 + 0.4 * n)
    m = MAT_PATH;
  else if (h > 520 + 60 * n)
    m = MAT_SNOW;
  else if (slope > 11 + 3 * n || h > 430 + 80 * n)
    m = MAT_ROCK;
  else if ((coast < 22 + 4 * n && h < 95) || (RiverDistance(x, y) < 7 + 2 * n && h < 90))
    m = MAT_SAND;
  else if (Noise(x, y, 30, 5) > 0.64 && h > 110)
    m = MAT_FOREST;
  else if (Noise(x, y, 15, 6) > 0.7 && n > 0.35)
    m = MAT_MEADOW;
  else
    m = MAT_GRASS;
  return uint16_t(m | MaterialShadowCell(m) << 8);
}

BridgeSite FindBridge() {
  // The point of the eastern path nearest the river, walked in small steps.
  const int n = sizeof PATH_EAST / sizeof PATH_EAST[0];
  double best = 1e9, bx = 0, by = 0, dx = 1, dy = 0;
  for (int i = 0; i + 1 < n; i++)
    for (int s = 0; s <= 200; s++) {
      double t = s / 200.0;
      double x = Lerp(PATH_EAST[i].x, PATH_EAST[i + 1].x, t);
      double y = Lerp(PATH_EAST[i].y, PATH_EAST[i + 1].y, t);
      double r = RiverDistance(x, y);
      if (r < best) {
        best = r, bx = x, by = y;
        dx = PATH_EAST[i + 1].x - PATH_EAST[i].x, dy = PATH_EAST[i + 1].y - PATH_EAST[i].y;
      }
    }
  BridgeSite b;
  b.x = bx, b.y = by, b.yaw = std::atan2(dy, dx), b.length = 24;
  double len = std::sqrt(dx * dx + dy * dy), half = b.length / 2 - 1;
  double h0 = GroundHeight(bx - dx / len * half, by - dy / len * half);
  double h1 = GroundHeight(bx + dx / len * half, by + dy / len * half);
  b.deck_z = std::fmax(std::fmax(h0, h1), WATER_LEVEL + 20);
  return b;
}
