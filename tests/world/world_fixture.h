// Helpers of the world tests: temporary mesh files, small meshes and invariant checks of a
// world with its tree.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "world/world.h"

// Writes text to a fresh file in the test temp folder and returns its path.
std::string WriteTemp(const std::string& text);

// The 13-line one-triangle file, with the given extra header lines and data.
std::string TrianglePly();

// A closed unit cube 0..1 on every axis: 8 vertices, 12 faces.
std::string CubePly();

// Loads text as a mesh of world named name; fails the test when it does not load.
Mesh* AddMesh(World* w, const std::string& text, const char* name);

// Translation matrix, column-major.
void Translate(double* tm, double x, double y, double z);

// Checks the invariants of the world's lists and tree; every instance of every mesh must be in
// exactly one place. Returns the number of tree instances.
int CheckWorld(World* w);

// Instances in the loose list, in order.
std::vector<Inst*> LooseList(World* w);

// An empty mesh, as the world section leaves it before its file is read.
Mesh* EmptyMesh(World* w, const char* name);

// Runs fn on a thread whose stack holds only bytes, so that a walk whose depth grows with the
// input overflows it.
void RunOnSmallStack(size_t bytes, void (*fn)(void*), void* arg);

// A world with one unit-cube mesh; At places a translated instance of it.
struct Scene {
  World* w = CreateWorld();
  Mesh* cube = AddMesh(w, CubePly(), "cube");
  ~Scene() { DeleteWorld(w); }
  Inst* At(double x, double y, double z, int flags = INST_USE_TREE) {
    double tm[16];
    Translate(tm, x, y, z);
    return CreateInst(cube, flags, tm, nullptr);
  }
};
