// The instance tree by its cost rule alone, built the plain way for the tests to hold the
// world's own build against: recursive, every level sorting its whole range three times and
// once more by the chosen axis. Quadratic on deep trees, so only for small worlds.
#pragma once

#include <stdint.h>

#include <string>

#include "world/world.h"

// Replaces the world's tree as RebuildWorld (w, false) must: the flagged loose instances, in
// their order, go into a tree built by the cost rule.
void ReferenceRebuild(World* w);

// The subtree over num items by the cost rule; its root has no parent.
BSP* ReferenceSplit(BSP_Item* items, int num);

// The shape of a subtree as text: instances by name, leaves with their lists, nodes with their
// two children.
std::string TreeShape(const BSP* node);

// The first difference between two worlds made alike (instances named by their creation index)
// whose trees were built apart: tree shapes, plane queries (calls and counters) over planes drawn
// from seed, node walks, ray hits and saved bytes. Empty when they agree.
std::string CompareWorlds(World* a, World* b, uint32_t seed);
