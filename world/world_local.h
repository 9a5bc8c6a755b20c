// What the world's own sources share: box helpers, the instance box rule, name copies and
// list links. Never included from outside world/.
#pragma once

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "world/world.h"

// fminf and fmaxf, inlined: the smaller (larger) value, the number when one is NaN.
inline float MinF(float a, float b) {
  return (a < b || b != b) ? a : b;
}
inline float MaxF(float a, float b) {
  return (a > b || b != b) ? a : b;
}

// Widens box b to hold box a, value by value; a NaN never replaces a number.
inline void UnionBox(float* b, const float* a) {
  b[0] = MinF(b[0], a[0]);
  b[1] = MaxF(b[1], a[1]);
  b[2] = MinF(b[2], a[2]);
  b[3] = MaxF(b[3], a[3]);
  b[4] = MinF(b[4], a[4]);
  b[5] = MaxF(b[5], a[5]);
}

// Pending work of a tree walk. A tree is as deep as a crafted set of boxes makes it (up to one
// level per instance), so walks keep what is still to do here instead of recursing: the first
// entries live in the record, more come from the heap.
template <typename T>
struct WalkStack {
  T local[64];
  T* data = local;
  int size = 0;
  int cap = 64;
  WalkStack() = default;
  WalkStack(const WalkStack&) = delete;
  WalkStack& operator=(const WalkStack&) = delete;
  ~WalkStack() {
    if (data != local) free(data);
  }
  // False, with nothing pushed, when memory runs out.
  bool Push(const T& x) {
    if (size == cap) {
      if (cap > (1 << 29)) return false;
      T* n = static_cast<T*>(malloc(sizeof(T) * 2 * (size_t)cap));
      if (!n) return false;
      memcpy(n, data, sizeof(T) * (size_t)size);
      if (data != local) free(data);
      data = n;
      cap *= 2;
    }
    data[size++] = x;
    return true;
  }
  bool Pop(T* x) {
    if (size == 0) return false;
    *x = data[--size];
    return true;
  }
};

// Box of the mesh's vertices put through tm; six zeros for a mesh without vertices.
void CalcInstBox(const Mesh* mesh, const double* tm, float* bbox);

// Heap copy of s (malloc), or null when memory runs out.
char* CopyName(const char* s);

// Appends x at the tail of the doubly linked list head..tail (through next and prev).
template <typename T>
inline void LinkTail(T* x, T** head, T** tail) {
  x->next = nullptr;
  x->prev = *tail;
  if (*tail)
    (*tail)->next = x;
  else
    *head = x;
  *tail = x;
}

// Takes x out of the doubly linked list head..tail; its own links are left as they were.
template <typename T>
inline void Unlink(T* x, T** head, T** tail) {
  if (x->prev)
    x->prev->next = x->next;
  else
    *head = x->next;
  if (x->next)
    x->next->prev = x->prev;
  else
    *tail = x->prev;
}

// Appends a loose instance at the tail of the world's loose list.
inline void AppendLoose(World* w, Inst* inst) {
  LinkTail(inst, &w->head_inst, &w->tail_inst);
}

// Makes an instance of mesh (name copied, may be null) and links it as CreateInst does:
// front of the mesh's list, tail of the loose list. Null when memory runs out.
Inst* NewInst(Mesh* mesh, int flags, const double* tm, const char* name);

// Makes an empty mesh with a copy of name at the tail of the world's mesh list.
Mesh* NewMesh(World* world, const char* name);
