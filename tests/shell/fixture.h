// A small data folder for the shell tests: zet/game.zet (a hilly terrain of 7 x 6 patches around
// the start point, three materials, a world with one box mesh), meshes/box.ply and a player
// sprite, all made with the modules' own writers.
#pragma once

#include <functional>
#include <string>

struct FixtureOptions {
  bool sprite = true;        // write sprites/player.xp
  bool game_file = true;     // write zet/game.zet
  int records = 256;         // material records between the sections
  bool world = true;         // write the world section
  bool unsafe_mesh = false;  // add a mesh named "../outside.ply" (and write that file)
};

// Makes a fresh folder under the temporary directory and fills it; returns its path.
std::string MakeFixture(const FixtureOptions& opt);

// The material record i that the fixture writes (512 bytes).
void FixtureMaterial(int i, unsigned char rec[512]);

// Removes a folder made by MakeFixture.
void RemoveFixture(const std::string& dir);

// A fixture folder that removes itself when it goes out of scope, also after a failed ASSERT.
struct ScopedFixture {
  explicit ScopedFixture(const FixtureOptions& opt) : dir(MakeFixture(opt)) {}
  ~ScopedFixture() { RemoveFixture(dir); }
  ScopedFixture(const ScopedFixture&) = delete;
  ScopedFixture& operator=(const ScopedFixture&) = delete;
  std::string dir;
};

// The ways a data file can be missing or be no regular file: make puts that at path and
// answers 0 on success.
struct NotAFile {
  const char* what;
  int (*make)(const char* path);
};
extern const NotAFile NOT_A_FILE[3];  // missing, a FIFO, a folder

// Runs f with file descriptor 1 going to a temporary file; returns what f wrote there.
std::string CaptureFd1(const std::function<void()>& f);
