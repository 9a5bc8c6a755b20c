// Loading of the game file (terrain, material records, world) and of the meshes it names.
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "shell/shell.h"
#include "terrain/terrain.h"
#include "tests/shell/fixture.h"
#include "world/world.h"

namespace {

// Runs LoadGameData in dir with fresh globals; the caller checks them and Reset frees them.
class LoadGameDataTest : public ::testing::Test {
 protected:
  // LoadGameData takes no path, so the working directory picks the fixture it reads, and it is put
  // back afterwards. A failed ASSERT here returns from Load only, not from the test that called
  // it.
  void Load(const std::string& dir) {
    Reset();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    LoadGameData();
    ASSERT_EQ(chdir(cwd), 0);
  }
  // Also runs at the start of Load, so a test can load several fixtures in turn without leaking
  // the previous terrain and world. The 0xEE fill is the mark RecordUntouched looks for in all 512
  // bytes of a record.
  void Reset() {
    DeleteTerrain(terrain);
    DeleteWorld(world);
    terrain = nullptr;
    world = nullptr;
    memset(mat, 0xEE, sizeof(mat));
  }
  // dirs_ holds every fixture made by the test, since ShortFiles makes one per case.
  void TearDown() override {
    Reset();
    for (const std::string& d : dirs_) RemoveFixture(d);
  }
  std::string Make(const FixtureOptions& opt) {
    dirs_.push_back(MakeFixture(opt));
    return dirs_.back();
  }
  // Whether record i holds what the fixture wrote.
  static bool RecordLoaded(int i) {
    unsigned char rec[512];
    FixtureMaterial(i, rec);
    return memcmp(&mat[i], rec, 512) == 0;
  }
  static bool RecordUntouched(int i) {
    const unsigned char* p = (const unsigned char*)&mat[i];
    for (int k = 0; k < 512; k++)
      if (p[k] != 0xEE) return false;
    return true;
  }
  std::vector<std::string> dirs_;
};

TEST_F(LoadGameDataTest, WholeFileLoadsEverySection) {
  FixtureOptions opt;
  opt.unsafe_mesh = true;
  Load(Make(opt));
  ASSERT_NE(terrain, nullptr);
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(GetTerrainPatches(terrain), 42);
  for (int i = 0; i < 256; i++) EXPECT_TRUE(RecordLoaded(i)) << i;
  EXPECT_EQ(GetMaterialArr(), mat);
  // Counting both kinds of mesh avoids assuming an order in the world's list, and also fails if
  // either mesh is absent or listed twice.
  int filled = 0, empty = 0;
  for (Mesh* m = GetFirstMesh(world); m; m = GetNextMesh(m)) {
    char name[256];
    GetMeshName(m, name, sizeof(name));
    if (strcmp(name, "box.ply") == 0) {
      EXPECT_EQ(GetMeshFaces(m), 12);
      filled++;
    } else {
      // "../outside.ply" exists next to meshes/, but a name must not leave that folder.
      EXPECT_STREQ(name, "../outside.ply");
      EXPECT_EQ(GetMeshFaces(m), 0);
      empty++;
    }
  }
  EXPECT_EQ(filled, 1);
  EXPECT_EQ(empty, 1);
}

TEST_F(LoadGameDataTest, MissingMeshFileLeavesThatMeshEmpty) {
  std::string dir = Make(FixtureOptions());
  // The world still names box.ply, so the mesh itself must exist after loading, only without
  // faces.
  ASSERT_EQ(unlink((dir + "/meshes/box.ply").c_str()), 0);
  Load(dir);
  ASSERT_NE(world, nullptr);
  ASSERT_NE(GetFirstMesh(world), nullptr);
  EXPECT_EQ(GetMeshFaces(GetFirstMesh(world)), 0);
}

TEST_F(LoadGameDataTest, ShortFiles) {
  struct {
    const char* what;
    int records;
    bool world;
    bool terrain_loads;
    int records_loaded;
  } cases[] = {
      {"terrain section only", 0, false, true, 0},
      {"records without a world", 256, false, true, 256},
      {"fewer records, then the world section", 100, true, true, 100},
      {"file ends after fewer records", 17, false, true, 17},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    FixtureOptions opt;
    opt.records = c.records;
    opt.world = c.world;
    Load(Make(opt));
    EXPECT_EQ(terrain != nullptr, c.terrain_loads);
    // No case here yields a world, not even the one that has the section: with 100 records the
    // loader still wants 256 and reads into it.
    EXPECT_EQ(world, nullptr);
    for (int i = 0; i < c.records_loaded; i++) EXPECT_TRUE(RecordLoaded(i)) << i;
    // With a world section after fewer records, its bytes fill the next records instead.
    if (!c.world) {
      // The record right after the last full one is left unchecked: with 17 records, 0 to 16 must
      // match, 17 is skipped, and 18 to 255 must still be 0xEE.
      for (int i = c.records_loaded + 1; i < 256; i++) EXPECT_TRUE(RecordUntouched(i)) << i;
    }
  }
}

// A game file that is missing or is no regular file loads nothing, and at once: opening a FIFO
// for reading would wait for a writer that never comes, so the load runs in a child that is
// given a few seconds.
TEST_F(LoadGameDataTest, GameFileMissingOrNotAFileLoadsNothing) {
  for (const NotAFile& c : NOT_A_FILE) {
    SCOPED_TRACE(c.what);
    FixtureOptions opt;
    opt.game_file = false;
    std::string dir = Make(opt);
    ASSERT_EQ(c.make((dir + "/zet/game.zet").c_str()), 0);
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(10);
      Load(dir);
      _exit(terrain == nullptr && world == nullptr && RecordUntouched(0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "the load waited" : "loaded");
  }
}

TEST_F(LoadGameDataTest, BadTerrainSectionReadsNothingMore) {
  std::string dir = Make(FixtureOptions());
  // Mode "r+b" overwrites in place, so the records and the world behind the header stay intact.
  // Record 0 remaining untouched therefore shows that the loader stopped, not that data ran out.
  FILE* f = fopen((dir + "/zet/game.zet").c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  fputs("garbage garbage!", f);  // over the 16-byte terrain header
  fclose(f);
  Load(dir);
  EXPECT_EQ(terrain, nullptr);
  EXPECT_EQ(world, nullptr);
  EXPECT_TRUE(RecordUntouched(0));
}

}  // namespace
