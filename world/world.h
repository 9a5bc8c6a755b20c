// The world: triangle meshes read from ASCII PLY files, instances that place a mesh with a
// transform, the bounding-volume tree over the flagged instances, plane queries, descending ray
// hits, and the world section of the game file. A World owns its meshes, instances and tree
// nodes; a Mesh owns its vertices, faces and name; an Inst owns its name.
#pragma once

#include <stdint.h>
#include <stdio.h>

struct World;
struct Mesh;
struct Vert;
struct Face;
struct Inst;
struct BSP;
struct BSP_Item;

// Flag of an instance: RebuildWorld puts it into the tree. No other bit has a meaning.
static const int INST_USE_TREE = 2;

// Called by QueryWorld for every reported instance; tm is the instance's own 16-double
// column-major transform (read it, never change it).
typedef void (*MeshCallback)(Mesh* mesh, double* tm, void* cookie);
// Called by QueryMesh for every face: xyz holds x, y, z of the 3 corners, rgba their 4-byte
// colours; both are valid only during the call.
typedef void (*FaceCallback)(float* xyz, uint8_t* rgba, uint32_t visual, void* cookie);
// Called by QueryWorldBSP for every tree node, the root at depth 1.
typedef void (*BSPCallback)(int depth, const float* bbox, void* cookie);

// Node header of the instance tree. An Inst begins with the same fields, so an instance can
// stand as a node, or as the root, by itself.
struct BSP {
  enum { BSP_TYPE_NODE = 0, BSP_TYPE_LEAF = 2, BSP_TYPE_INST = 3 };
  int32_t type;   // BSP_TYPE_NODE, BSP_TYPE_LEAF or BSP_TYPE_INST
  float bbox[6];  // xmin, xmax, ymin, ymax, zmin, zmax of everything below, world units
  BSP* parent;    // node above; null for the root and for loose instances
};

// Inner node: either child slot may be empty after DeleteInst.
struct BSP_Node : BSP {
  BSP* child[2];  // inner nodes, leaves or instances
};

// Leaf: a doubly linked list of instances through their next/prev; may be empty after
// DeleteInst.
struct BSP_Leaf : BSP {
  Inst* head;  // first instance of the list, null when empty
  Inst* tail;  // last instance of the list
};

// Work item of the tree build.
struct BSP_Item {
  Inst* inst;  // the instance to place
  float cost;  // scratch: prefix cost of the current sweep
};

// Comparators of BSP_Item by twice the box centre on one axis, for the standard sort.
struct CentroidSorter {
  static int sortX(const void* a, const void* b);
  static int sortY(const void* a, const void* b);
  static int sortZ(const void* a, const void* b);
};

struct Vert {
  Mesh* mesh;  // owner
  Vert* next;
  Vert* prev;
  float x, y, z;       // mesh coordinates
  float w;             // 1 for every vertex read from a file
  uint8_t r, g, b, a;  // colour, 255 each when the file gives none
};

struct Face {
  Mesh* mesh;  // owner
  Face* next;
  Face* prev;
  Vert* v[3];       // corners in file order, vertices of the same mesh
  uint32_t visual;  // handed to face callbacks; 0 for faces read from a file
};

struct Mesh {
  World* world;  // owner
  char* name;    // own copy, never null, possibly empty
  void* cookie;  // belongs to the caller
  Mesh* next;
  Mesh* prev;
  int32_t face_count;  // length of the face list
  Face* head_face;     // faces in file order
  Face* tail_face;
  int32_t vert_count;  // length of the vertex list
  Vert* head_vert;     // vertices in file order
  Vert* tail_vert;
  float bbox[6];    // box of the vertices, six zeros while there is none
  Inst* head_inst;  // this mesh's instances through next_inst, newest first

  // Reads an ASCII PLY file into this mesh, which must be empty. Returns true when the file
  // was read (also when it ends early), false when it cannot be opened or read or is not a
  // regular file (a pipe, a device or a folder is never read), on a format error or a line
  // holding a NUL byte (what was read before the bad line stays), and for a mesh that is not
  // empty (nothing changed).
  bool Update(const char* path);
};

struct Inst : BSP {  // type is always BSP_TYPE_INST
  Inst* next;  // loose list or leaf list; null when the instance is a direct child or the root
  Inst* prev;
  Mesh* mesh;       // the placed mesh, never null
  double tm[16];    // column-major transform from mesh to world coordinates
  Inst* next_inst;  // next instance of the same mesh
  int32_t flags;    // INST_USE_TREE
  char* name;       // own copy, or null

  // Intersects the ray record (m, v, p: 9 doubles) with this instance's faces; true when a
  // face raised ret (and set nrm, when given, to the unnormalised face normal).
  bool HitFace(const double* ray, double ret[3], double nrm[3], bool positive_only);
};

struct World {
  int32_t mesh_count;  // length of the mesh list
  Mesh* head_mesh;     // meshes, new ones at the tail
  Mesh* tail_mesh;
  int32_t inst_count;  // all instances, loose or in the tree
  Inst* head_inst;     // loose list: instances outside the tree
  Inst* tail_inst;
  BSP* root;  // instance tree, null when there is none

  // New mesh read from path, named name (or path when name is null); null when the file
  // fails, with the world as before.
  Mesh* LoadMesh(const char* path, const char* name);
  // Removes and frees an instance of this world; false, nothing changed, for another world's.
  bool DelInst(Inst* inst);
  // Builds a subtree over num >= 1 items (reordering them); its root has no parent. Null
  // only when memory runs out (nothing built then).
  static BSP* SplitBSP(BSP_Item* items, int num);
  // Frees the subtree at node and returns its instances to the tail of the loose list.
  void DeleteBSP(BSP* node);
  // Plane walk: reports instances inside the first count planes of the pointer list.
  static void Query(BSP* node, int count, const double** planes, MeshCallback cb, void* cookie);
  // Plain walk: reports every instance below node.
  static void Query(BSP* node, MeshCallback cb, void* cookie);
  // Reports node at depth and everything below it at the depths that follow; n and planes
  // are handed down unread.
  static void QueryBSP(int depth, BSP* node, int n, const double planes[][4], BSPCallback cb,
                       void* cookie);
  // As the free HitWorld, on this world.
  Inst* HitWorld(double p[3], double v[3], double ret[3], double nrm[3], bool positive_only);
  // Traversals of the four direction classes (v.x >= 0) + 2 (v.y >= 0): the instance of the
  // subtree at node that raised ret last, or null when the subtree did not raise it.
  static Inst* HitWorld0(BSP* node, const double* ray, double ret[3], double nrm[3],
                         bool positive_only);
  static Inst* HitWorld1(BSP* node, const double* ray, double ret[3], double nrm[3],
                         bool positive_only);
  static Inst* HitWorld2(BSP* node, const double* ray, double ret[3], double nrm[3],
                         bool positive_only);
  static Inst* HitWorld3(BSP* node, const double* ray, double ret[3], double nrm[3],
                         bool positive_only);
};

// Work counters of the last QueryWorld: plane tests, inner nodes and leaves, instances
// reported. Nothing reads them.
extern int32_t bsp_tests;
extern int32_t bsp_nodes;
extern int32_t bsp_insts;

// New empty world; null when memory runs out.
World* CreateWorld();
// Frees the world with its tree, meshes and instances; null is accepted.
void DeleteWorld(World* world);

// As World::LoadMesh; null for a null world.
Mesh* LoadMesh(World* world, const char* path, const char* name);
// Reads path into the mesh with Mesh::Update and returns its result.
bool UpdateMesh(Mesh* mesh, const char* path);
// Frees the mesh with its instances, faces and vertices; null is accepted.
void DeleteMesh(Mesh* mesh);

// New loose instance of mesh (identity when tm is null; name copied, may be null); null for
// a null mesh or when memory runs out. It joins the tree at the next RebuildWorld.
Inst* CreateInst(Mesh* mesh, int flags, const double* tm, const char* name);
// Removes and frees the instance; null is accepted. Tree boxes are not shrunk.
void DeleteInst(Inst* inst);

// Whether a mesh name may be used as a file name under "meshes": not null, not empty, no
// slash, not "." or "..". A name that fails must not be opened.
bool IsSafeMeshName(const char* name);

// First or last mesh of the world's list; null for a null or mesh-less world.
Mesh* GetFirstMesh(World* world);
Mesh* GetLastMesh(World* world);
// Neighbour in the world's mesh list; null at the ends and for a null mesh.
Mesh* GetNextMesh(Mesh* mesh);
Mesh* GetPrevMesh(Mesh* mesh);
// Owner world; mesh must not be null.
World* GetMeshWorld(Mesh* mesh);
// Copies at most size-1 bytes of the name and a NUL into buf (when buf and size > 0); returns
// the size the whole name needs (length + 1), 0 for a null mesh.
int GetMeshName(Mesh* mesh, char* buf, int size);
// Copies the six box floats (xmin, xmax, ymin, ymax, zmin, zmax); nothing when either is null.
void GetMeshBBox(Mesh* mesh, float* bbox);
// The caller's pointer kept with the mesh (null at creation and for a null mesh); the setter
// ignores a null mesh.
void* GetMeshCookie(Mesh* mesh);
void SetMeshCookie(Mesh* mesh, void* cookie);
// Number of faces; mesh must not be null.
int GetMeshFaces(Mesh* mesh);
// Calls cb for every face in file order; nothing for a null mesh or callback.
void QueryMesh(Mesh* mesh, FaceCallback cb, void* cookie);
// The placed mesh, the flags, and a copy of the 16 transform doubles; null, 0 or nothing for
// a null instance.
Mesh* GetInstMesh(Inst* inst);
int GetInstFlags(Inst* inst);
void GetInstTM(Inst* inst, double* tm);

// Writes the world section at the file's position. Names are cut to the 255 bytes the section
// can hold; write errors show only through ferror(file).
void SaveWorld(World* world, FILE* file);
// Reads a world section into a new world (every instance loose, every mesh empty); null when
// the section is cut short or malformed, with nothing left behind.
World* LoadWorld(FILE* file);

// Replaces the tree by one over the INST_USE_TREE instances; refit first recomputes every box
// of an instance whose mesh has vertices.
void RebuildWorld(World* world, bool refit);

// Calls cb with mesh and transform of every instance whose box is not wholly outside one of
// the first n planes (a x + b y + c z + d > 0 inside; at most 6 are used; n < 1: all).
void QueryWorld(World* world, int n, const double planes[][4], MeshCallback cb, void* cookie);
// Calls cb for every tree node with its depth and box; loose instances are not visited.
void QueryWorldBSP(World* world, int n, const double planes[][4], BSPCallback cb, void* cookie);

// Highest accepted hit of a descending ray (v[2] < 0) on the tree's instances: without
// positive_only the highest point of the whole line above p; with it the first surface ahead
// of p above the caller's ret[2]. Returns the instance that holds ret, or null (ret then p,
// or unchanged with positive_only). nrm may be null.
Inst* HitWorld(World* world, double p[3], double v[3], double ret[3], double nrm[3],
               bool positive_only);
