// The world section: byte layout, round trips and malformed or short sections. Sections are
// built byte by byte here, so the layout is checked independently of the writer.
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "tests/world/world_fixture.h"

namespace {

// The position after SaveWorld gives the length of the section, so the returned string holds
// exactly what was written.
std::string Save(World* w) {
  FILE* f = tmpfile();
  SaveWorld(w, f);
  long n = ftell(f);
  std::string s((size_t)n, '\0');
  // Besides going back to the start, this is the repositioning that C requires between writing and
  // reading one stream.
  rewind(f);
  EXPECT_EQ(fread(&s[0], 1, (size_t)n, f), (size_t)n);
  fclose(f);
  return s;
}

// Returns null when the section is refused; otherwise the caller must delete the world. The
// position in end is taken even after a failed load.
World* Load(const std::string& bytes, long* end = nullptr) {
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  World* w = LoadWorld(f);
  if (end) *end = ftell(f);
  fclose(f);
  return w;
}

// Copies the integer in the machine's own byte order.
void PutI32(std::string* s, int32_t v) {
  s->append((const char*)&v, 4);
}

// One record as the section stores it.
std::string Record(const std::string& mesh, const std::string& name, int32_t flags, double tx = 0) {
  // Both names are stored as a length and then their bytes, without a terminator. The 16 doubles
  // of the transform and the flags follow.
  std::string s;
  PutI32(&s, (int32_t)mesh.size());
  s += mesh;
  PutI32(&s, (int32_t)name.size());
  s += name;
  double tm[16];
  Translate(tm, tx, 0, 0);
  s.append((const char*)tm, sizeof(tm));
  PutI32(&s, flags);
  return s;
}

// The count is independent of the records, so a test can make the two disagree.
std::string Section(int32_t n, const std::string& records) {
  std::string s;
  PutI32(&s, n);
  return s + records;
}

TEST(WorldFile, EmptyAndNegativeCount) {
  World* w = CreateWorld();
  std::string bytes = Save(w);
  EXPECT_EQ(bytes, std::string(4, '\0'));
  DeleteWorld(w);
  // The last value is the smallest int32_t, written as a subtraction because 2147483648 does not
  // fit an int.
  for (int32_t n : {0, -1, -2147483647 - 1}) {
    SCOPED_TRACE(n);
    World* e = Load(Section(n, ""));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->inst_count, 0);
    EXPECT_EQ(e->mesh_count, 0);
    DeleteWorld(e);
  }
  EXPECT_EQ(Load(""), nullptr);
  EXPECT_EQ(Load("\1\0\0"), nullptr);
  EXPECT_EQ(LoadWorld(nullptr), nullptr);
}

TEST(WorldFile, RecordLayoutIs143Bytes) {
  std::string sec = Section(1, Record("m", "ab", INST_USE_TREE));
  // The record is 4 + 1 for the mesh name, 4 + 2 for the instance name, 128 for the transform and
  // 4 for the flags, 143 in all. The count in front takes 4 more.
  ASSERT_EQ(sec.size(), 4u + 143u);
  long end = 0;
  World* w = Load(sec + "trailing material", &end);
  ASSERT_TRUE(w);
  EXPECT_EQ(end, 147);  // the stream stays right after the section
  Inst* i = w->head_inst;
  EXPECT_STREQ(i->mesh->name, "m");
  EXPECT_STREQ(i->name, "ab");
  EXPECT_EQ(i->flags, INST_USE_TREE);
  EXPECT_EQ(i->tm[0], 1.0);
  EXPECT_EQ(Save(w), sec);
  DeleteWorld(w);
}

TEST(WorldFile, UnnamedInstanceAndSharedMesh) {
  std::string sec = Section(
      3, Record("rock", "", 0, 1) + Record("tree", "t", 2, 2) + Record("rock", "second", 0, 3));
  World* w = Load(sec);
  ASSERT_TRUE(w);
  // The two "rock" records must resolve to one mesh, while each record still makes its own
  // instance.
  EXPECT_EQ(w->mesh_count, 2);
  EXPECT_EQ(w->inst_count, 3);
  Mesh* rock = w->head_mesh;
  EXPECT_STREQ(rock->name, "rock");
  EXPECT_STREQ(rock->next->name, "tree");
  ASSERT_TRUE(rock->head_inst && rock->head_inst->next_inst);
  EXPECT_STREQ(rock->head_inst->name, "second");         // the later record comes first
  EXPECT_EQ(rock->head_inst->next_inst->name[0], '\0');  // empty, never null
  std::vector<Inst*> loose = LooseList(w);
  ASSERT_EQ(loose.size(), 3u);
  // The loose list keeps file order, unlike the mesh's own list, which has the newest first. The
  // records were given x offsets 1, 2 and 3, so position k must hold k + 1.
  for (int k = 0; k < 3; k++) EXPECT_EQ(loose[k]->tm[12], k + 1.0);
  EXPECT_EQ(Save(w), sec);
  CheckWorld(w);
  DeleteWorld(w);
}

// Records that name many meshes, each again and again in a scattered order: one mesh per name
// in the order the records first name it, each with its instances newest first. The names
// include the empty one, names that only differ in their last byte and prefixes of each other,
// and enough of them for the loader's table of names to grow several times.
TEST(WorldFile, ManyMeshNamesGiveOneMeshEachInFirstNamedOrder) {
  const int NAMES = 1500, RECORDS = 6000;
  auto name = [](int k) {
    return k == 0 ? std::string() : k % 3 ? "m" + std::to_string(k) : "m" + std::to_string(k / 3);
  };
  std::string records;
  std::vector<std::string> first;                 // names in the order the records first name them
  std::map<std::string, std::vector<int>> named;  // name -> its records, in file order
  for (int i = 0; i < RECORDS; i++) {
    std::string mesh = name((int)((i * 7919LL) % NAMES));
    if (!named.count(mesh)) first.push_back(mesh);
    named[mesh].push_back(i);
    records += Record(mesh, std::to_string(i), 0, i);
  }
  World* w = Load(Section(RECORDS, records));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->mesh_count, (int)first.size());
  EXPECT_EQ(w->inst_count, RECORDS);
  size_t k = 0;
  for (Mesh* m = w->head_mesh; m; m = m->next, k++) {
    ASSERT_LT(k, first.size());
    ASSERT_EQ(m->name, first[k]);
    const std::vector<int>& want = named[first[k]];
    size_t j = want.size();
    for (Inst* i = m->head_inst; i; i = i->next_inst) {
      ASSERT_GT(j, 0u) << "more instances than records for \"" << m->name << "\"";
      EXPECT_EQ(i->name, std::to_string(want[--j]));
    }
    EXPECT_EQ(j, 0u) << "instances missing for \"" << m->name << "\"";
  }
  EXPECT_EQ(k, first.size());
  CheckWorld(w);
  DeleteWorld(w);
}

TEST(WorldFile, TreeInstancesFollowLooseOnes) {
  World* w = CreateWorld();
  Mesh* m = AddMesh(w, CubePly(), "cube");
  // The x positions are all different, so a transform alone identifies its instance later in the
  // test. The instance names are the indexes into these arrays.
  const double xs[5] = {0, 50, 5, 100, 10};
  const int flags[5] = {0, INST_USE_TREE, 0, INST_USE_TREE | 1, 4};
  for (int k = 0; k < 5; k++) {
    double tm[16];
    Translate(tm, xs[k], 0, 0);
    CreateInst(m, flags[k], tm, std::to_string(k).c_str());
  }
  // The rebuild has to come before saving, since it puts the two flagged instances into the tree
  // and so changes the order in which they are written.
  RebuildWorld(w, true);
  ASSERT_EQ(CheckWorld(w), 2);
  World* back = Load(Save(w));
  ASSERT_TRUE(back);
  std::vector<Inst*> loose = LooseList(back);
  ASSERT_EQ(loose.size(), 5u);
  // The three loose in their order, then the tree's two depth first.
  std::vector<std::string> names;
  for (Inst* i : loose) names.push_back(i->name);
  // QueryWorld without planes reports the tree depth first before the loose instances.
  std::vector<double> order;
  QueryWorld(
      w, 0, nullptr,
      [](Mesh*, double* tm, void* c) { ((std::vector<double>*)c)->push_back(tm[12]); }, &order);
  ASSERT_EQ(order.size(), 5u);
  std::vector<std::string> want = {"0", "2", "4"};
  // The first two reported positions belong to the tree. Each is turned back into a name through
  // xs, so that 50 becomes "1", and the test need not assume which of the two the tree visits
  // first.
  for (int k = 0; k < 2; k++)
    for (int j = 0; j < 5; j++)
      if (xs[j] == order[k]) want.push_back(std::to_string(j));
  EXPECT_EQ(names, want);
  for (Inst* i : loose) EXPECT_EQ(i->flags, flags[std::stoi(i->name)]);
  // Loading builds no tree. Flagged instances stay in the loose list until RebuildWorld is called.
  EXPECT_EQ(back->root, nullptr);
  DeleteWorld(back);
  DeleteWorld(w);
}

TEST(WorldFile, RoundTripNamesAndTransforms) {
  World* w = CreateWorld();
  std::string long_name(255, 'n');
  Mesh* a = AddMesh(w, CubePly(), long_name.c_str());
  Mesh* b = AddMesh(w, TrianglePly(), "");
  double tm[16];
  // Values such as 1/3 have no exact binary form and others reach about 1.5e11, so any detour
  // through text or float would change bits.
  for (int i = 0; i < 16; i++) tm[i] = 1.0 / (i + 3) - i * 1e10;
  CreateInst(a, INST_USE_TREE, tm, std::string(255, 'i').c_str());
  // Covers a null transform and a null name together with a flags value that has every bit set.
  CreateInst(b, -1, nullptr, nullptr);
  CreateInst(a, 0, nullptr, "");
  CreateInst(b, INST_USE_TREE, tm, "x");
  RebuildWorld(w, true);
  std::string bytes = Save(w);
  World* back = Load(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->inst_count, 4);
  EXPECT_EQ(back->mesh_count, 2);
  // The loaded world is saved without a rebuild. Its loose list is already in file order, so the
  // bytes must come out the same.
  EXPECT_EQ(Save(back), bytes);
  bool found = false;
  // Just one instance has a name of 255 characters, so the length is enough to find it.
  for (Inst* i = back->head_inst; i; i = i->next)
    if (strlen(i->name) == 255) {
      found = true;
      EXPECT_EQ(memcmp(i->tm, tm, sizeof(tm)), 0);
      EXPECT_EQ(std::string(i->mesh->name), long_name);
    }
  EXPECT_TRUE(found);
  DeleteWorld(back);
  DeleteWorld(w);
}

// The cut happens somewhere between creation and saving. Without it the writer could produce
// lengths that the reader refuses, as the 256 and 300 cases of the next test show.
TEST(WorldFile, NamesBeyond255AreCutSoTheSectionStaysReadable) {
  World* w = CreateWorld();
  Mesh* m = AddMesh(w, TrianglePly(), std::string(300, 'm').c_str());
  CreateInst(m, 0, nullptr, std::string(400, 'i').c_str());
  World* back = Load(Save(w));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->head_mesh->name), std::string(255, 'm'));
  EXPECT_EQ(std::string(back->head_inst->name), std::string(255, 'i'));
  DeleteWorld(back);
  DeleteWorld(w);
}

TEST(WorldFile, MalformedSections) {
  std::string five;
  // With a two-letter mesh name and a one-letter instance name, these records are again 143 bytes
  // each. That is why a cut at 2 * 143 + 60 falls inside the third one.
  for (int k = 0; k < 5; k++) five += Record("m" + std::to_string(k % 2), "i", 0, k);
  std::string rec = Record("m", "ab", 0);
  std::string bad_len1 = rec, bad_len2 = rec, neg = rec;
  int32_t v300 = 300, vneg = -1, v256 = 256;
  memcpy(&bad_len1[0], &v300, 4);
  // In rec the mesh name takes 4 + 1 bytes, so the length of the instance name starts at byte 5.
  memcpy(&bad_len2[5], &v256, 4);
  memcpy(&neg[0], &vneg, 4);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"ends inside the third of five", Section(5, five.substr(0, 2 * 143 + 60))},
      {"count larger than the records", Section(6, five)},
      {"mesh name length 300", Section(1, bad_len1)},
      {"instance name length 256", Section(1, bad_len2)},
      {"negative name length", Section(1, neg)},
      {"huge count, no records", Section(2147483647, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(c.bytes), nullptr);
  }
  // Every cut of a good section is short somewhere and fails.
  std::string good = Section(5, five);
  // Tries all 719 shorter lengths, from nothing up to one byte less than 4 + 5 * 143.
  for (size_t n = 0; n < good.size(); n++) ASSERT_EQ(Load(good.substr(0, n)), nullptr) << n;
  World* w = Load(good);
  ASSERT_TRUE(w);
  DeleteWorld(w);
}

}  // namespace
