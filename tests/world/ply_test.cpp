// The PLY mesh reader: accepted files, the exact line rules, and what a failing or short file
// leaves in the mesh.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/world/world_fixture.h"

namespace {

// Writes PLY texts to temporary files, has the mesh reader load them, and compares the return
// value, counts, lists and box with known results. Read does this for a text: it makes a world and
// a mesh, and the checks look into that mesh until its destructor deletes the world. Special paths
// go through ReadInChild instead, where the outcome travels back as a process exit code. The two
// headers here declare three vertices and one face, so a valid body after them has four data
// lines.
const char* kHead =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
    "property float z\nelement face 1\nproperty list uchar uint vertex_indices\nend_header\n";
// With the four colours declared, a vertex line holds seven numbers instead of three.
const char* kColHead =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
    "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
    "property uchar alpha\nelement face 1\nproperty list uchar uint vertex_indices\n"
    "end_header\n";

// Reads text into a fresh mesh through UpdateMesh, which keeps what a failing file added.
struct Read {
  // Made by the constructor and deleted by the destructor, so vertex and face pointers taken from
  // m are used only while the Read is in scope.
  World* w;
  Mesh* m;
  // Result of the UpdateMesh call alone. A false value does not mean an empty mesh, so tests check
  // the counts as well.
  bool ok;
  // Uses two files in turn: an empty one that only brings the mesh into being, then the text under
  // test. Each is removed as soon as its call returns, whatever the result.
  explicit Read(const std::string& text) {
    w = CreateWorld();
    // An empty mesh with a name, as the world section makes them.
    std::string empty = WriteTemp("");
    m = LoadMesh(w, empty.c_str(), "m");
    remove(empty.c_str());
    std::string path = WriteTemp(text);
    ok = UpdateMesh(m, path.c_str());
    remove(path.c_str());
  }
  ~Read() { DeleteWorld(w); }
};

TEST(Ply, MinimalTriangle) {
  Read r(TrianglePly());
  ASSERT_TRUE(r.ok);
  Mesh* m = r.m;
  EXPECT_EQ(m->vert_count, 3);
  EXPECT_EQ(m->face_count, 1);
  const float box[6] = {0, 1, 0, 1, 0, 0};
  for (int i = 0; i < 6; i++) EXPECT_EQ(m->bbox[i], box[i]);
  Face* f = m->head_face;
  // Face line "3 0 1 2" counts vertices from 0 in file order, and the list keeps that order: 0 is
  // the head, 1 the next and 2 the tail.
  EXPECT_EQ(f->v[0], m->head_vert);
  EXPECT_EQ(f->v[1], m->head_vert->next);
  EXPECT_EQ(f->v[2], m->tail_vert);
  EXPECT_EQ(f->mesh, m);
  EXPECT_EQ(f->visual, 0u);
  for (Vert* v = m->head_vert; v; v = v->next) {
    EXPECT_EQ(v->w, 1.0f);
    // Four channels of at most 255 reach 1020 only when all are 255, so one sum checks the default
    // colour of a file without colour properties.
    EXPECT_EQ(v->r + v->g + v->b + v->a, 4 * 255);
    EXPECT_EQ(v->mesh, m);
  }
  EXPECT_EQ(m->tail_vert->y, 1.0f);
}

TEST(Ply, Colours) {
  // Colour numbers outside 0..255 do not fail the file, unlike vertex indices outside their range.
  Read r(std::string(kColHead) + "0 0 0 255 0 0 255\n1 0 0 300 -1 256 7\n0 1 0 1 2 3 4\n3 0 1 2\n");
  ASSERT_TRUE(r.ok);
  Vert* v = r.m->head_vert;
  EXPECT_EQ((int)v->r, 255);
  EXPECT_EQ((int)v->g, 0);
  EXPECT_EQ((int)v->b, 0);
  EXPECT_EQ((int)v->a, 255);
  v = v->next;  // lowest 8 bits: 300 -> 44, -1 -> 255, 256 -> 0
  EXPECT_EQ((int)v->r, 44);
  EXPECT_EQ((int)v->g, 255);
  EXPECT_EQ((int)v->b, 0);
  EXPECT_EQ((int)v->a, 7);
}

// Two rules run through the table. A file that just ends is a success with whatever came before,
// so a cut after the second vertex gives true with 2 vertices. A bad line is a failure that keeps
// the earlier lines, so a quad after three vertices gives false with 3 vertices and 0 faces. The
// overlong line shows both the split and the keeping: its first piece is a whole vertex, and the
// rest, a lone 1, is refused as the next line.
TEST(Ply, LineRules) {
  const std::string tri = "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
  const std::string head = kHead;
  // Replaces the first match of from in the plain header. To insert a line, the replacement
  // repeats the anchor, as in "end_header" becoming "commentary\nend_header".
  auto header = [](const std::string& from, const std::string& to) {
    std::string h = kHead;
    // An anchor that is not in the header gives npos, and replace then throws, so a misspelt one
    // cannot quietly test the unchanged header.
    size_t at = h.find(from);
    return h.replace(at, from.size(), to);
  };
  struct Case {
    // The text is a std::string because some cases hold NUL bytes, where a C string would end
    // early. Those literals pass their length: "0 0 0", the NUL, " junk" and the newline make 12.
    std::string what, text;
    bool ok;
    // Expected counts after the read, for failing files too.
    int verts, faces;
  } cases[] = {
      {"crlf, trailing blanks, blank lines",
       "ply\r\n\r\nformat ascii 1.0 \t\r\nelement vertex 3\r\nproperty float x\r\n"
       "property float y\r\nproperty float z  \r\n\n\nelement face 1\r\n"
       "property list uchar uint vertex_indices\r\nend_header\r\n0 0 0\r\n\r\n1 0 0 \r\n"
       "0 1 0\r\n3 0 1 2\r\n\r\n",
       true, 3, 1},
      {"comments everywhere after format",
       "ply\nformat ascii 1.0\ncomment made here\nelement vertex 3\ncomment\tx\nproperty float x\n"
       "property float y\nproperty float z\nelement face 1\n"
       "property list uchar uint vertex_indices\ncomment\nend_header\ncomment v\n0 0 0\n"
       "1 0 0\n0 1 0\ncomment f\n3 0 1 2\ncomment after\n\n",
       true, 3, 1},
      {"face element first",
       "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar uint vertex_indices\n"
       "element vertex 3\nproperty float x\nproperty float y\nproperty float z\nend_header\n" +
           tri,
       true, 3, 1},
      {"list line twice",
       header("end_header", "property list uchar uint vertex_indices\nend_header") + tri, true, 3,
       1},
      {"leading spaces allowed in numbers", head + "  0   0 0\n1 0 0\n0 1 0\n  3  0 1 2\n", true, 3,
       1},
      {"empty file", "", true, 0, 0},
      {"ends before end_header", "ply\nformat ascii 1.0\nelement vertex 3\n", true, 0, 0},
      {"cut after second vertex", head + "0 0 0\n1 0 0\n", true, 2, 0},
      {"cut inside faces",
       header("element face 1", "element face 2") + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", true, 3, 1},
      {"fourth number without colours", head + "0 0 0 1\n", false, 0, 0},
      {"fifth number on a face", head + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 3\n", false, 3, 0},
      {"quad", head + "0 0 0\n1 0 0\n0 1 0\n4 0 1 2\n", false, 3, 0},
      {"repeated vertex", head + "0 0 0\n1 0 0\n0 1 0\n3 0 1 1\n", false, 3, 0},
      {"index equal to count", head + "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", false, 3, 0},
      {"negative index", head + "0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n", false, 3, 0},
      {"huge index", head + "0 0 0\n1 0 0\n0 1 0\n3 0 1 99999999999999999999\n", false, 3, 0},
      {"two floats", head + "0 0\n", false, 0, 0},
      {"text for a float", head + "0 zero 0\n", false, 0, 0},
      {"float32", header("property float y", "property float32 y") + tri, false, 0, 0},
      {"properties out of order",
       header("property float x\nproperty float y", "property float y\nproperty float x") + tri,
       false, 0, 0},
      {"only some colours",
       header("property float z\n", "property float z\nproperty uchar red\n") + tri, false, 0, 0},
      {"eighth property",
       std::string(kColHead).replace(std::string(kColHead).find("element face"), 0,
                                     "property uchar alpha\n") +
           tri,
       false, 0, 0},
      {"vertex count 0", header("element vertex 3", "element vertex 0") + tri, false, 0, 0},
      {"negative count", header("element vertex 3", "element vertex -3") + tri, false, 0, 0},
      {"count beyond 32 bits", header("element vertex 3", "element vertex 4294967299") + tri, false,
       0, 0},
      {"count not a number", header("element vertex 3", "element vertex three") + tri, false, 0, 0},
      {"count repeated", header("element face 1", "element vertex 3\nelement face 1") + tri, false,
       0, 0},
      {"no list line", header("property list uchar uint vertex_indices\n", "") + tri, false, 0, 0},
      {"wrong list line",
       header("property list uchar uint vertex_indices", "property list uchar int vertex_indices") +
           tri,
       false, 0, 0},
      {"property before element", "ply\nformat ascii 1.0\nproperty float x\n", false, 0, 0},
      {"face count 0", header("element face 1", "element face 0") + tri, false, 0, 0},
      {"comment before format", "ply\ncomment no\nformat ascii 1.0\n", false, 0, 0},
      {"comment before ply", "comment no\nply\n", false, 0, 0},
      {"commentary", header("end_header", "commentary\nend_header") + tri, false, 0, 0},
      {"indented keyword", header("end_header", "  end_header") + tri, false, 0, 0},
      {"unknown header line", header("end_header", "obj_info x\nend_header") + tri, false, 0, 0},
      {"binary format", "ply\nformat binary_little_endian 1.0\n", false, 0, 0},
      {"magic with suffix", "plyx\n", false, 0, 0},
      {"trailer data", head + tri + "1 2 3\n", false, 3, 1},
      {"vertical tab trimmed, form feed is blank after numbers",
       head + "0 0 0\v\n1 0 0\n0 1 0\n3 0 1 2\f\n", true, 3, 1},
      {"form feed not trimmed", header("end_header", "end_header\f") + tri, false, 0, 0},
      {"line longer than the buffer splits", head + "0 0 0" + std::string(1100, ' ') + "1\n", false,
       1, 0},
      {"NUL in a vertex line", head + std::string("0 0 0\0 junk\n", 12) + "1 0 0\n0 1 0\n3 0 1 2\n",
       false, 0, 0},
      {"NUL alone on a line", head + "0 0 0\n" + std::string("\0\n", 2) + "1 0 0\n", false, 1, 0},
      {"NUL in the magic line", std::string("ply\0\n", 5), false, 0, 0},
      {"NUL in a trailing comment", head + tri + std::string("comment \0\n", 10), false, 3, 1},
      {"NUL bytes without a line end", head + std::string(3000, '\0'), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each case, so the counts start from zero and nothing carries over from a
    // failed file.
    Read r(c.text);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.m->vert_count, c.verts);
    EXPECT_EQ(r.m->face_count, c.faces);
    int n = 0;
    // Walks the links as well as reading the counter, so that the two must agree even after a
    // failure part way through the vertices.
    for (Vert* v = r.m->head_vert; v; v = v->next) n++;
    EXPECT_EQ(n, c.verts);
  }
}

TEST(Ply, BoxFollowsVerticesWithNaN) {
  // Each axis has its NaN in a different vertex. On x it comes first, so the box starts as NaN and
  // must still take -1 and then 4; a bare "less than the minimum" test is false against NaN and
  // would keep it. On y and z the NaN comes later and must leave 0.5..2 and -3..5 alone.
  Read r(std::string(kHead) + "nan 2 -3\n-1 nan 5\n4 0.5 nan\n3 0 1 2\n");
  ASSERT_TRUE(r.ok);
  // The first vertex sets the box; a NaN never replaces a number afterwards.
  EXPECT_EQ(r.m->bbox[0], -1.0f);
  EXPECT_EQ(r.m->bbox[1], 4.0f);
  EXPECT_EQ(r.m->bbox[2], 0.5f);
  EXPECT_EQ(r.m->bbox[3], 2.0f);
  EXPECT_EQ(r.m->bbox[4], -3.0f);
  EXPECT_EQ(r.m->bbox[5], 5.0f);
}

TEST(Ply, UnreadablePaths) {
  World* w = CreateWorld();
  std::string empty = WriteTemp("");
  Mesh* m = LoadMesh(w, empty.c_str(), "m");
  remove(empty.c_str());
  // An empty file still yields a mesh, and the calls below need one.
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->Update(nullptr));
  EXPECT_FALSE(m->Update("/nonexistent/dir/x.ply"));
  EXPECT_FALSE(m->Update(testing::TempDir().c_str()));  // a folder reads with an error
  // One mesh takes all three failing calls, so this covers what any of them might have added.
  EXPECT_EQ(m->vert_count, 0);
  DeleteWorld(w);
}

// Reads path into an empty mesh in a child process, so that a reader that never returns fails
// the test (the child is stopped after 10 s) instead of hanging it. 1: read; 0: refused with
// the mesh left empty; anything else is a failure.
int ReadInChild(const std::string& path) {
  // The child works on its own copy of the process, so its world and mesh never appear in the
  // parent, and only the exit code comes back.
  pid_t pid = fork();
  if (pid == 0) {
    // The default action of SIGALRM ends the process, so a stuck reader counts as killed by a
    // signal and the parent gets -1.
    alarm(10);
    // As the game fills the meshes that the world section names.
    World* w = CreateWorld();
    Mesh* m = EmptyMesh(w, "rock");
    if (!m) _exit(3);
    bool ok = UpdateMesh(m, path.c_str());
    // _exit skips the exit handlers and stdio buffers copied from the test runner, which exit
    // would run and flush a second time. Code 2 means the file was refused but left vertices or
    // faces behind.
    _exit(ok ? 1 : m->vert_count == 0 && m->face_count == 0 ? 0 : 2);
  }
  int status = 0;
  // The pid is tested first because after a failed fork it is -1, and waitpid would take that as
  // any child.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  // WEXITSTATUS has a meaning only for a child that exited by itself.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Ply, PathsThatAreNotRegularFilesAreNotRead) {
  // The process id keeps runs that share a temporary folder apart; mkdir fails if the name is
  // already there.
  std::string dir = testing::TempDir() + "quarn_ply_special_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string fifo = dir + "/fifo.ply", zero = dir + "/zero.ply", folder = dir + "/folder.ply";
  std::string plain = dir + "/plain.ply", link = dir + "/link.ply";
  // Opening a pipe for reading normally blocks until a writer comes, and none does here. /dev/zero
  // opens at once but never ends. Both are why the reads happen in a child.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  FILE* f = fopen(plain.c_str(), "w");
  ASSERT_TRUE(f);
  fputs(TrianglePly().c_str(), f);
  fclose(f);
  // The target decides, not the link: this one must be read while the link to /dev/zero is
  // refused. A check on the link itself, as lstat makes, would refuse both.
  ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);
  struct Case {
    std::string what, path;
    // The other codes of ReadInChild, -1, 2 and 3, match no case and so fail the test.
    int result;  // 1 read, 0 refused with the mesh left empty
  } cases[] = {
      {"named pipe", fifo, 0},
      {"symlink to /dev/zero", zero, 0},
      {"character device", "/dev/zero", 0},
      {"directory", folder, 0},
      {"regular file", plain, 1},
      {"symlink to a regular file", link, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadInChild(c.path), c.result);
  }
  // The folder that holds the others goes last, because remove deletes a directory only when it is
  // empty. On a symlink it deletes the link and leaves the target, so /dev/zero is not touched.
  for (const std::string& p : {fifo, zero, plain, link, folder, dir}) remove(p.c_str());
}

TEST(Ply, LargeMeshKeepsNumbering) {
  std::string s =
      "ply\nformat ascii 1.0\nelement vertex 3000\nproperty float x\nproperty float y\n"
      "property float z\nelement face 2999\nproperty list uchar uint vertex_indices\n"
      "end_header\n";
  // x equals the vertex number, so a face's corners show which vertices its indices found. The
  // values are small enough for a float to hold exactly.
  for (int i = 0; i < 3000; i++) s += std::to_string(i) + " 0 " + std::to_string(i % 7) + "\n";
  // Stops at 2998 so that i + 1 stays below 3000. The third index lies half the list away, which
  // keeps the three distinct, since a repeated vertex is refused, and makes lookups jump back and
  // forth.
  for (int i = 0; i < 2999; i++)
    s += "3 " + std::to_string(i) + " " + std::to_string(i + 1) + " " +
         std::to_string((i + 1500) % 3000) + "\n";
  Read r(s);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.m->vert_count, 3000);
  EXPECT_EQ(r.m->face_count, 2999);
  Face* f = r.m->tail_face;  // face 2998: 2998, 2999, 1498
  EXPECT_EQ(f->v[0]->x, 2998.0f);
  EXPECT_EQ(f->v[1]->x, 2999.0f);
  EXPECT_EQ(f->v[2]->x, 1498.0f);
  EXPECT_EQ(r.m->bbox[1], 2999.0f);
  // The z values are i % 7, so their maximum is 6.
  EXPECT_EQ(r.m->bbox[5], 6.0f);
}

}  // namespace
