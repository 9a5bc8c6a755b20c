// World, mesh and instance records: creation, deletion, list links, accessors and the face
// walk of a mesh. The world owns its meshes and instances; a mesh owns its faces, vertices
// and name; an instance owns its name.
#include <assert.h>
#include <stdlib.h>
#include <new>

#include "world/matrix.h"
#include "world/world_local.h"

// The copy comes from malloc and must be released with free. s must not be null; the result is
// null when memory runs out.
char* CopyName(const char* s) {
  size_t n = strlen(s) + 1;
  char* c = (char*)malloc(n);
  if (c) memcpy(c, s, n);
  return c;
}

// Boxes the transformed vertices as they are at this moment. A mesh without vertices gives an
// all-zero box wherever tm places it, and filling the mesh later does not update the box.
void CalcInstBox(const Mesh* mesh, const double* tm, float* bbox) {
  const Vert* v = mesh->head_vert;
  if (!v) {
    for (int i = 0; i < 6; i++) bbox[i] = 0;
    return;
  }
  for (bool first = true; v; v = v->next, first = false) {
    float in[4] = {v->x, v->y, v->z, v->w}, p[4];
    Product(tm, in, p);
    // The first vertex sets the box instead of widening it; otherwise a mesh spanning x from 10 to
    // 20 would get a box from 0 to 20.
    if (first) {
      bbox[0] = bbox[1] = p[0];
      bbox[2] = bbox[3] = p[1];
      bbox[4] = bbox[5] = p[2];
    } else {
      float b[6] = {p[0], p[0], p[1], p[1], p[2], p[2]};
      UnionBox(bbox, b);
    }
  }
}

World* CreateWorld() {
  return new (std::nothrow) World();
}

void DeleteWorld(World* world) {
  if (!world) return;
  // The tree goes first and root is cleared, so the DelInst calls made through DeleteMesh do not
  // compare against a deleted root.
  if (world->root) {
    world->DeleteBSP(world->root);
    world->root = nullptr;
  }
  while (world->mesh_count != 0 && world->head_mesh) DeleteMesh(world->head_mesh);
  delete world;
}

// name must not be null, and duplicates are not checked. Linking comes after the name is copied,
// so a failure leaves the world unchanged.
Mesh* NewMesh(World* world, const char* name) {
  Mesh* m = new (std::nothrow) Mesh();
  if (!m) return nullptr;
  m->name = CopyName(name);
  if (!m->name) {
    delete m;
    return nullptr;
  }
  m->world = world;
  LinkTail(m, &world->head_mesh, &world->tail_mesh);
  world->mesh_count++;
  return m;
}

Mesh* World::LoadMesh(const char* path, const char* name) {
  // Falls back so that CopyName gets a string even for a null path; Update then refuses that path
  // and the new mesh is deleted again.
  Mesh* m = NewMesh(this, name ? name : path ? path : "");
  if (!m) return nullptr;
  if (!m->Update(path)) {
    DeleteMesh(m);
    return nullptr;
  }
  return m;
}

Mesh* LoadMesh(World* world, const char* path, const char* name) {
  return world ? world->LoadMesh(path, name) : nullptr;
}

// Update accepts only an empty mesh. After a failure the mesh stays in the world with the vertices
// and faces read so far, and once it holds any it cannot be filled again.
bool UpdateMesh(Mesh* mesh, const char* path) {
  return mesh && mesh->Update(path);
}

// Instances go first, because DelInst still reads their mesh. Each call removes the head of the
// mesh's list, which ends the loop.
void DeleteMesh(Mesh* mesh) {
  if (!mesh) return;
  World* w = mesh->world;
  while (mesh->head_inst) w->DelInst(mesh->head_inst);
  for (Face* f = mesh->head_face; f;) {
    Face* n = f->next;
    delete f;
    f = n;
  }
  for (Vert* v = mesh->head_vert; v;) {
    Vert* n = v->next;
    delete v;
    v = n;
  }
  free(mesh->name);
  Unlink(mesh, &w->head_mesh, &w->tail_mesh);
  w->mesh_count--;
  delete mesh;
}

// Everything that can fail happens before the first link, so a null result leaves mesh and world
// untouched. The new instance joins the loose list, not the tree, but inst_count covers both.
Inst* NewInst(Mesh* mesh, int flags, const double* tm, const char* name) {
  Inst* inst = new (std::nothrow) Inst();
  if (!inst) return nullptr;
  inst->type = BSP::BSP_TYPE_INST;
  if (tm) {
    memcpy(inst->tm, tm, sizeof(inst->tm));
  } else {
    // Only the diagonal is written for the identity; the other elements rely on Inst() having
    // zeroed them.
    inst->tm[0] = inst->tm[5] = inst->tm[10] = inst->tm[15] = 1;
  }
  if (name) {
    inst->name = CopyName(name);
    if (!inst->name) {
      delete inst;
      return nullptr;
    }
  }
  CalcInstBox(mesh, inst->tm, inst->bbox);
  inst->flags = flags;
  inst->parent = nullptr;
  inst->mesh = mesh;
  inst->next_inst = mesh->head_inst;
  mesh->head_inst = inst;
  World* w = mesh->world;
  AppendLoose(w, inst);
  w->inst_count++;
  return inst;
}

Inst* CreateInst(Mesh* mesh, int flags, const double* tm, const char* name) {
  return mesh ? NewInst(mesh, flags, tm, name) : nullptr;
}

void DeleteInst(Inst* inst) {
  if (inst) inst->mesh->world->DelInst(inst);
}

// Returns false, changing nothing, for an instance of another world. Otherwise it is unlinked from
// its mesh's list and from the one place that holds it: root, loose list, leaf or node. Emptied
// leaves and nodes stay, and boxes are not shrunk.
bool World::DelInst(Inst* inst) {
  if (inst->mesh->world != this) return false;
  for (Inst** p = &inst->mesh->head_inst; *p; p = &(*p)->next_inst) {
    if (*p == inst) {
      *p = inst->next_inst;
      break;
    }
  }
  BSP* parent = inst->parent;
  // Without a parent, an instance is either the whole tree or loose, so root must be checked
  // before unlinking from the loose list.
  if (!parent && root == inst) {
    root = nullptr;
  } else if (!parent) {
    Unlink(inst, &head_inst, &tail_inst);
  } else if (parent->type == BSP::BSP_TYPE_LEAF) {
    BSP_Leaf* leaf = static_cast<BSP_Leaf*>(parent);
    Unlink(inst, &leaf->head, &leaf->tail);
  } else {
    assert(parent->type == BSP::BSP_TYPE_NODE);
    BSP_Node* node = static_cast<BSP_Node*>(parent);
    for (int i = 0; i < 2; i++)
      if (node->child[i] == inst) node->child[i] = nullptr;
  }
  free(inst->name);
  delete inst;
  inst_count--;
  return true;
}

// Accepts a name that forms a single path component: "a..b" passes, "../a" does not.
bool IsSafeMeshName(const char* name) {
  if (!name || !name[0]) return false;
  if (strchr(name, '/')) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

Mesh* GetFirstMesh(World* world) {
  return world ? world->head_mesh : nullptr;
}
Mesh* GetLastMesh(World* world) {
  return world ? world->tail_mesh : nullptr;
}
Mesh* GetNextMesh(Mesh* mesh) {
  return mesh ? mesh->next : nullptr;
}
Mesh* GetPrevMesh(Mesh* mesh) {
  return mesh ? mesh->prev : nullptr;
}
World* GetMeshWorld(Mesh* mesh) {
  return mesh->world;
}

// Returns the full length with the terminator even when the copy is cut, so a call with a null buf
// gives the size needed. For "tower" the result is 6; with size 4, buf gets "tow".
int GetMeshName(Mesh* mesh, char* buf, int size) {
  bool write = buf && size > 0;
  if (!mesh) {
    if (write) buf[0] = 0;
    return 0;
  }
  size_t n = strlen(mesh->name);
  if (write) {
    size_t c = n < (size_t)(size - 1) ? n : (size_t)(size - 1);
    memcpy(buf, mesh->name, c);
    buf[c] = 0;
  }
  return (int)(n + 1);
}

void GetMeshBBox(Mesh* mesh, float* bbox) {
  if (mesh && bbox) memcpy(bbox, mesh->bbox, sizeof(mesh->bbox));
}

// The pointer is only stored; DeleteMesh does not free what it points to.
void* GetMeshCookie(Mesh* mesh) {
  return mesh ? mesh->cookie : nullptr;
}
void SetMeshCookie(Mesh* mesh, void* cookie) {
  if (mesh) mesh->cookie = cookie;
}
int GetMeshFaces(Mesh* mesh) {
  return mesh->face_count;
}

// Passes untransformed mesh coordinates. The arrays are valid only during the call, and the
// callback must not delete the mesh, because f->next is read afterwards.
void QueryMesh(Mesh* mesh, FaceCallback cb, void* cookie) {
  if (!mesh || !cb) return;
  for (Face* f = mesh->head_face; f; f = f->next) {
    float xyz[9];
    uint8_t rgba[12];
    for (int i = 0; i < 3; i++) {
      const Vert* v = f->v[i];
      xyz[3 * i + 0] = v->x;
      xyz[3 * i + 1] = v->y;
      xyz[3 * i + 2] = v->z;
      rgba[4 * i + 0] = v->r;
      rgba[4 * i + 1] = v->g;
      rgba[4 * i + 2] = v->b;
      rgba[4 * i + 3] = v->a;
    }
    cb(xyz, rgba, f->visual, cookie);
  }
}

Mesh* GetInstMesh(Inst* inst) {
  return inst ? inst->mesh : nullptr;
}
int GetInstFlags(Inst* inst) {
  return inst ? inst->flags : 0;
}
// Copies 16 doubles in column-major order; tm stays unchanged when inst is null.
void GetInstTM(Inst* inst, double* tm) {
  if (inst && tm) memcpy(tm, inst->tm, sizeof(inst->tm));
}
