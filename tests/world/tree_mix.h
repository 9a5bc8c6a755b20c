// Random worlds for the instance tree: mixes, in random proportions and orders, of ordinary
// cubes and the boxes a game file can ask for (transforms not a number or infinite, scales and
// offsets whose costs overflow, meshes without vertices, flat and zero-size boxes, coincident
// instances). Shared by the tree tests and the world benchmarks.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The meshes a mix places, by index: without vertices, the unit cube, a flat unit square
// (z = 0) and a single point at the origin.
enum { MIX_EMPTY, MIX_CUBE, MIX_SQUARE, MIX_POINT, MIX_MESHES };

// The PLY text of a mix mesh; the empty text for MIX_EMPTY.
std::string MixMeshPly(int mesh);

struct MixInst {
  int mesh;          // MIX_EMPTY .. MIX_POINT
  double tm[16];     // column-major transform
  const char* kind;  // what made it, for messages
};

// A world of n instances drawn from seed: a few kinds of instance with random weights, in one
// of several orders (shuffled, grouped by kind, by position, reversed). *what describes it.
std::vector<MixInst> MakeMix(uint32_t seed, int n, std::string* what);
