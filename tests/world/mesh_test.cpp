// World, mesh and instance records: lifecycle, list links, accessors and the face walk, and
// deleting instances from every place they can be (loose list, leaf, child slot, root).
#include <string.h>

#include "tests/world/world_fixture.h"

namespace {

// Each test drives the public calls and then reads the records' own fields, so a wrong link shows
// even where an accessor hides it. The usual path is CreateWorld, a mesh read from PLY text,
// CreateInst, and the change under test, closed by CheckWorld and DeleteWorld. New instances start
// in the loose list whatever their flags, and RebuildWorld moves the flagged ones into the tree,
// so a test that deletes from a leaf, a child slot or the root must rebuild first. Meshes and
// instances still present at the end are left to DeleteWorld.
TEST(Mesh, GetMeshNameBufferResults) {
  World* w = CreateWorld();
  Mesh* m = AddMesh(w, TrianglePly(), "ninechars");
  ASSERT_TRUE(m);
  struct Case {
    // The return value is the room the full name needs, not the bytes written: nine characters and
    // the terminator give 10 in each row. With size 5 the copy holds four characters and the
    // terminator, hence "nine".
    const char* what;
    int size;
    bool buf;
    const char* want;
    int ret;
  } cases[] = {
      {"5 bytes cut", 5, true, "nine", 10},  {"exact 10", 10, true, "ninechars", 10},
      {"larger", 64, true, "ninechars", 10}, {"size 0 writes nothing", 0, true, "untouched", 10},
      {"no buffer", 10, false, nullptr, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char buf[64];
    // The buffer is refilled for each row so that the size 0 row can tell "not written" from
    // "written as empty".
    strcpy(buf, "untouched");
    EXPECT_EQ(GetMeshName(m, c.buf ? buf : nullptr, c.size), c.ret);
    if (c.want) {
      EXPECT_STREQ(buf, c.want);
    }
  }
  char buf[8] = "xyz";
  // A null mesh needs no room, yet the buffer is still terminated, so a caller never prints the
  // old "xyz".
  EXPECT_EQ(GetMeshName(nullptr, buf, 8), 0);
  EXPECT_STREQ(buf, "");
  DeleteWorld(w);
}

TEST(Mesh, LoadMeshNamesAndLinks) {
  World* w = CreateWorld();
  std::string path = WriteTemp(TrianglePly());
  // The three loads use one file and still give three meshes; a path that was read before is not
  // shared.
  Mesh* a = LoadMesh(w, path.c_str(), "a");
  Mesh* b = w->LoadMesh(path.c_str(), nullptr);  // the path names it
  Mesh* c = LoadMesh(w, path.c_str(), "c");
  ASSERT_TRUE(a && b && c);
  EXPECT_STREQ(b->name, path.c_str());
  // Meshes are linked at the tail, so the list runs in load order: a, b, c.
  EXPECT_EQ(GetFirstMesh(w), a);
  EXPECT_EQ(GetLastMesh(w), c);
  EXPECT_EQ(GetNextMesh(a), b);
  EXPECT_EQ(GetPrevMesh(c), b);
  EXPECT_EQ(GetNextMesh(c), nullptr);
  EXPECT_EQ(GetMeshWorld(b), w);
  EXPECT_EQ(GetMeshFaces(a), 1);
  // The cookie starts as null and takes an arbitrary pointer; the world serves here only as a
  // handy address.
  EXPECT_EQ(GetMeshCookie(a), nullptr);
  SetMeshCookie(a, w);
  EXPECT_EQ(GetMeshCookie(a), w);
  EXPECT_EQ(LoadMesh(nullptr, path.c_str(), "x"), nullptr);
  EXPECT_EQ(GetFirstMesh(nullptr), nullptr);
  // A file that fails leaves the world as it was.
  std::string bad = WriteTemp("ply\nformat ascii 1.0\nelement vertex 3\nbogus\n");
  EXPECT_EQ(LoadMesh(w, bad.c_str(), "bad"), nullptr);
  EXPECT_EQ(LoadMesh(w, "/nonexistent/quarn.ply", "gone"), nullptr);
  EXPECT_EQ(LoadMesh(w, nullptr, "nopath"), nullptr);
  // Count and tail are checked together, because a failed load that had already been linked would
  // move both.
  EXPECT_EQ(w->mesh_count, 3);
  EXPECT_EQ(w->tail_mesh, c);
  remove(path.c_str());
  remove(bad.c_str());
  CheckWorld(w);
  DeleteWorld(w);
}

TEST(Mesh, UpdateMeshKeepsWhatWasRead) {
  World* w = CreateWorld();
  Mesh* m = AddMesh(w, TrianglePly(), "t");
  ASSERT_TRUE(m);
  // A second read into a filled mesh is refused and changes nothing.
  std::string path = WriteTemp(CubePly());
  // CubePly is a valid file, as other tests load it, so the refusal comes from the mesh being
  // filled already.
  EXPECT_FALSE(UpdateMesh(m, path.c_str()));
  EXPECT_EQ(m->vert_count, 3);
  EXPECT_EQ(m->face_count, 1);
  EXPECT_FALSE(UpdateMesh(nullptr, path.c_str()));
  remove(path.c_str());
  DeleteWorld(w);
}

TEST(Mesh, CreateInstBoxes) {
  World* w = CreateWorld();
  Mesh* cube = AddMesh(w, CubePly(), "cube");
  ASSERT_TRUE(cube);
  // A null matrix stands for the identity, so the instance box must equal the mesh box exactly.
  Inst* id = CreateInst(cube, 0, nullptr, nullptr);
  ASSERT_TRUE(id);
  for (int i = 0; i < 6; i++) EXPECT_EQ(id->bbox[i], cube->bbox[i]);
  // Indexes 0, 5, 10 and 15 are the diagonal of the 4x4 matrix, the ones divisible by 5.
  for (int i = 0; i < 16; i++) EXPECT_EQ(id->tm[i], i % 5 == 0 ? 1.0 : 0.0);
  EXPECT_EQ(id->name, nullptr);
  EXPECT_EQ(id->type, BSP::BSP_TYPE_INST);

  double tm[16];
  Translate(tm, 10, 20, 30);
  Inst* t = CreateInst(cube, INST_USE_TREE, tm, "moved");
  ASSERT_TRUE(t);
  // Boxes are stored as min and max for x, then y, then z. The unit cube moved by 10, 20, 30 spans
  // 10 to 11, 20 to 21 and 30 to 31.
  const float want[6] = {10, 11, 20, 21, 30, 31};
  for (int i = 0; i < 6; i++) EXPECT_EQ(t->bbox[i], want[i]);
  EXPECT_STREQ(t->name, "moved");
  EXPECT_EQ(GetInstFlags(t), INST_USE_TREE);
  EXPECT_EQ(GetInstMesh(t), cube);
  double got[16];
  GetInstTM(t, got);
  // The matrix must come back bit for bit, so the bytes are compared rather than the values.
  EXPECT_EQ(memcmp(got, tm, sizeof(tm)), 0);
  // Newest first in the mesh's list, tail of the loose list.
  EXPECT_EQ(cube->head_inst, t);
  EXPECT_EQ(t->next_inst, id);
  // The tree flag alone does not place t in the tree; it waits in the loose list until a rebuild.
  EXPECT_EQ(w->tail_inst, t);
  EXPECT_EQ(w->inst_count, 2);
  EXPECT_EQ(CreateInst(nullptr, 0, nullptr, nullptr), nullptr);
  CheckWorld(w);
  DeleteWorld(w);
}

TEST(Mesh, InstanceOfEmptyMeshHasZeroBox) {
  // A world section names meshes that stay empty until their files are read.
  const unsigned char section[] = {1, 0, 0, 0, 1, 0, 0, 0, 'e', 0, 0, 0, 0};
  // The length is passed explicitly because the section holds zero bytes, which would end a plain
  // C string early.
  std::string bytes((const char*)section, sizeof(section));
  double tm[16];
  Translate(tm, 5, 6, 7);
  for (int i = 0; i < 16; i++) bytes.append((const char*)&tm[i], 8);
  bytes.append(4, '\0');
  // The stream reads straight from the string's storage, so bytes must stay alive and unchanged
  // until fclose.
  FILE* f = fmemopen((void*)bytes.data(), bytes.size(), "rb");
  World* w = LoadWorld(f);
  fclose(f);
  ASSERT_TRUE(w);
  Mesh* e = w->head_mesh;
  // A mesh without vertices has no box to move. If the zero box were transformed, the result would
  // be 5, 5, 6, 6, 7, 7 instead of zeros.
  Inst* a = CreateInst(e, 0, tm, nullptr);
  Inst* b = CreateInst(e, 0, nullptr, nullptr);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(a->bbox[i], 0.0f);
    EXPECT_EQ(b->bbox[i], 0.0f);
    // The head is the instance that came from the section; a and b were appended after it.
    EXPECT_EQ(w->head_inst->bbox[i], 0.0f);
  }
  DeleteWorld(w);
}

TEST(Mesh, DeleteLooseInstancesKeepsOrder) {
  World* w = CreateWorld();
  Mesh* m = AddMesh(w, TrianglePly(), "t");
  std::vector<Inst*> in;
  for (int i = 0; i < 5; i++) in.push_back(CreateInst(m, 0, nullptr, "i"));
  // The middle, the head and the tail are removed in turn, since each case repairs different
  // links: both neighbours, head_inst, or tail_inst.
  DeleteInst(in[2]);
  EXPECT_EQ(LooseList(w), (std::vector<Inst*>{in[0], in[1], in[3], in[4]}));
  DeleteInst(in[0]);
  EXPECT_EQ(w->head_inst, in[1]);
  DeleteInst(in[4]);
  EXPECT_EQ(w->tail_inst, in[3]);
  EXPECT_EQ(LooseList(w), (std::vector<Inst*>{in[1], in[3]}));
  EXPECT_EQ(w->inst_count, 2);
  DeleteInst(nullptr);
  CheckWorld(w);
  DeleteWorld(w);
}

TEST(Mesh, DelInstOfAnotherWorldChangesNothing) {
  World* w1 = CreateWorld();
  World* w2 = CreateWorld();
  Mesh* m = AddMesh(w1, TrianglePly(), "t");
  Inst* i = CreateInst(m, 0, nullptr, nullptr);
  // The world checks ownership before it unlinks. Otherwise w2 would lower its own count and edit
  // a list that belongs to w1.
  EXPECT_FALSE(w2->DelInst(i));
  EXPECT_EQ(w1->inst_count, 1);
  EXPECT_EQ(w1->head_inst, i);
  EXPECT_TRUE(w1->DelInst(i));
  EXPECT_EQ(w1->inst_count, 0);
  EXPECT_EQ(w1->head_inst, nullptr);
  DeleteWorld(w1);
  DeleteWorld(w2);
}

TEST(Mesh, DeleteSingleRootInstance) {
  World* w = CreateWorld();
  Mesh* m = AddMesh(w, CubePly(), "c");
  Inst* loose = CreateInst(m, 0, nullptr, nullptr);
  Inst* tree = CreateInst(m, INST_USE_TREE, nullptr, nullptr);
  RebuildWorld(w, true);
  // A single flagged instance gets no leaf or node around it; the instance itself is the root.
  ASSERT_EQ(w->root, tree);
  DeleteInst(tree);
  // This instance has no parent to be detached from, so the deletion must clear the world's root
  // pointer instead.
  EXPECT_EQ(w->root, nullptr);
  EXPECT_EQ(LooseList(w), std::vector<Inst*>{loose});
  CheckWorld(w);
  DeleteWorld(w);
}

TEST(Mesh, DeleteMeshWithInstances) {
  World* w = CreateWorld();
  Mesh* a = AddMesh(w, TrianglePly(), "a");
  Mesh* b = AddMesh(w, CubePly(), "b");
  Mesh* c = AddMesh(w, TrianglePly(), "c");
  Inst* keep = CreateInst(a, INST_USE_TREE, nullptr, nullptr);
  // The first instance of b stays loose and the other two are flagged. Together with keep the tree
  // gets three instances, so deleting b has to clean both the tree and the loose list.
  for (int i = 0; i < 3; i++) CreateInst(b, i ? INST_USE_TREE : 0, nullptr, nullptr);
  CreateInst(c, 0, nullptr, nullptr);
  RebuildWorld(w, true);
  DeleteMesh(b);
  // Five instances were made, three of them of b, which leaves keep and the one of c.
  EXPECT_EQ(w->inst_count, 2);
  EXPECT_EQ(w->mesh_count, 2);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(c->prev, a);
  EXPECT_EQ(a->head_inst, keep);
  CheckWorld(w);
  DeleteMesh(nullptr);
  DeleteWorld(w);
  DeleteWorld(nullptr);
}

TEST(Mesh, DeleteFromLeafAndNodeThenQuery) {
  // Boxes stay as they were; walks accept empty leaves and empty child slots.
  World* w = CreateWorld();
  Mesh* m = AddMesh(w, CubePly(), "c");
  std::vector<Inst*> in;
  // The cubes cover 0 to 2 and 100 to 102 along x, far enough apart for the rebuild to make two
  // leaves under one node.
  const double xs[4] = {0, 1, 100, 101};
  for (double x : xs) {
    double tm[16];
    Translate(tm, x, 0, 0);
    in.push_back(CreateInst(m, INST_USE_TREE, tm, nullptr));
  }
  RebuildWorld(w, true);
  ASSERT_TRUE(w->root && w->root->type == BSP::BSP_TYPE_NODE);
  DeleteInst(in[0]);
  DeleteInst(in[1]);  // first leaf now empty
  int calls = 0;
  QueryWorld(
      w, 0, nullptr, [](Mesh*, double*, void* c) { ++*(int*)c; }, &calls);
  EXPECT_EQ(calls, 2);
  // The root and both leaves are counted, because the emptied leaf stays in the tree and is still
  // visited.
  EXPECT_EQ(bsp_nodes, 3);
  CheckWorld(w);
  DeleteWorld(w);
}

TEST(Mesh, QueryMeshFacesInFileOrder) {
  World* w = CreateWorld();
  std::string two =
      "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
      "property float z\nelement face 2\nproperty list uchar uint vertex_indices\n"
      "end_header\n0 0 0\n1 0 0\n0 1 0\n1 1 5\n3 0 1 2\n3 3 2 1\n";
  // The second face lists its corners as 3 2 1, so the test notices if corners are reordered
  // within a face as well as if faces are.
  Mesh* m = AddMesh(w, two, "two");
  struct Got {
    std::vector<std::vector<float>> xyz;
    std::vector<std::vector<int>> rgba;
    std::vector<uint32_t> visual;
  } got;
  QueryMesh(
      m,
      [](float* xyz, uint8_t* rgba, uint32_t visual, void* c) {
        Got* g = (Got*)c;
        // One call carries a whole triangle: three corners with 3 floats each, and 12 colour
        // bytes, four per corner.
        g->xyz.emplace_back(xyz, xyz + 9);
        g->rgba.emplace_back(rgba, rgba + 12);
        g->visual.push_back(visual);
      },
      &got);
  ASSERT_EQ(got.xyz.size(), 2u);
  EXPECT_EQ(got.xyz[0], (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(got.xyz[1], (std::vector<float>{1, 1, 5, 0, 1, 0, 1, 0, 0}));
  // The file has no colour properties, so each corner is reported as opaque white.
  EXPECT_EQ(got.rgba[1], std::vector<int>(12, 255));
  EXPECT_EQ(got.visual, (std::vector<uint32_t>{0, 0}));
  QueryMesh(m, nullptr, nullptr);
  QueryMesh(
      nullptr, [](float*, uint8_t*, uint32_t, void*) { FAIL(); }, nullptr);
  DeleteWorld(w);
}

TEST(Mesh, SafeMeshNames) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"tree.ply", true},     {"rock", true},       {"..ply", true},
      {"a..b", true},         {nullptr, false},     {"", false},
      {".", false},           {"..", false},        {"../x.ply", false},
      {"/etc/passwd", false}, {"sub/x.ply", false}, {"x/", false},
  };
  // Dots matter only when they are the entire name, so "..ply" and "a..b" pass while "." and ".."
  // do not. A slash is refused wherever it stands, even at the end as in "x/".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(IsSafeMeshName(c.name), c.safe);
  }
}

}  // namespace

namespace {

TEST(MeshDeathTest, DelInstUnderAParentOfUnknownType) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out";
#else
  World* w = CreateWorld();
  Mesh* m = AddMesh(w, TrianglePly(), "t");
  Inst* i = CreateInst(m, 0, nullptr, nullptr);
  BSP bogus = {};
  bogus.type = 1;  // no node has this type
  i->parent = &bogus;
  // The statement runs in a child process, so in this process the instance is still alive
  // afterwards. The pattern is the signature printed by the assertion, with its brackets and star
  // escaped for the regular expression.
  EXPECT_DEATH(DeleteInst(i), "bool World::DelInst\\(Inst\\*\\)");
  // The stack node must be unlinked before the world is torn down; a loose instance has a null
  // parent.
  i->parent = nullptr;
  DeleteWorld(w);
#endif
}

}  // namespace
