// The mesh file reader: a strict subset of ASCII PLY with triangles and an optional RGBA colour
// per vertex. Lines are read in pieces of at most 1023 characters; numbers are converted with
// the bounded C library conversions, never past the line's end.
#include <limits.h>
#include <stdlib.h>
#include <new>

#include "common/regular_file.h"
#include "world/world_local.h"

namespace {

const char* const match[] = {
    "property float x",     "property float y",    "property float z",     "property uchar red",
    "property uchar green", "property uchar blue", "property uchar alpha", "",
};

struct Reader {
  FILE* file;
  bool bad;  // a line held a NUL byte
  char buf[1024];
};

bool IsTrailing(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\r' || c == ' ';
}

// Next line with its trailing white space removed, blank lines skipped; null at the end of the
// file, on a read error, and for a line holding a NUL byte (which sets bad): a text file has no
// NUL, and a source of nothing else would otherwise read as blank lines without end.
char* NextLine(Reader* r) {
  for (;;) {
    size_t n = 0;
    bool nul = false;
    int c;
    while (n < sizeof(r->buf) - 1 && (c = getc_unlocked(r->file)) != EOF) {
      r->buf[n++] = (char)c;
      nul |= c == 0;
      if (c == '\n') break;
    }
    if (n == 0 || ferror(r->file)) return nullptr;
    if (nul) {
      r->bad = true;
      return nullptr;
    }
    while (n > 0 && IsTrailing(r->buf[n - 1])) n--;
    r->buf[n] = 0;
    if (n > 0) return r->buf;
  }
}

bool IsComment(const char* s) {
  if (strncmp(s, "comment", 7) != 0) return false;
  char c = s[7];
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Scans s as the fields of fmt ('f' a float, 'd' an integer, white space allowed before each)
// followed by one optional word, the way "%f ... %d ... %s" would; returns the number of
// fields converted, the word included. Integers beyond the range of long saturate.
int ScanFields(const char* s, const char* fmt, float* f, long* d) {
  int count = 0;
  for (; *fmt; fmt++) {
    char* end;
    if (*fmt == 'f')
      *f++ = strtof(s, &end);
    else
      *d++ = strtol(s, &end, 10);
    if (end == s) return count;
    s = end;
    count++;
  }
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  return *s ? count + 1 : count;
}

// Reads a count as "%d" would, after a prefix; false when none can be read, it is negative
// or it does not fit 32 bits.
bool ParseCount(const char* s, long* out) {
  char* end;
  long v = strtol(s, &end, 10);
  if (end == s || v < 0 || v > INT_MAX) return false;
  *out = v;
  return true;
}

enum { ELEM_NONE, ELEM_VERTEX, ELEM_FACE };

struct Table {
  Vert** v = nullptr;
  long size = 0;
  long cap = 0;
  ~Table() { free(v); }
  bool Push(Vert* x) {
    if (size == cap) {
      long c = cap ? cap * 2 : 64;
      Vert** n = (Vert**)realloc(v, (size_t)c * sizeof(Vert*));
      if (!n) return false;
      v = n;
      cap = c;
    }
    v[size++] = x;
    return true;
  }
};

// The end of the file ends every stage with success; a read error or a NUL byte does not.
bool AtEnd(Reader* r) {
  return !ferror(r->file) && !r->bad;
}

bool ReadPly(Mesh* mesh, Reader* r) {
  char* line = NextLine(r);
  if (!line) return AtEnd(r);
  if (strcmp(line, "ply") != 0) return false;
  line = NextLine(r);
  if (!line) return AtEnd(r);
  if (strcmp(line, "format ascii 1.0") != 0) return false;

  long nverts = -1, nfaces = -1;
  int elem = ELEM_NONE, k = 0;
  bool list = false;
  for (;;) {
    line = NextLine(r);
    if (!line) return AtEnd(r);
    if (IsComment(line)) continue;
    if (strncmp(line, "element vertex ", 15) == 0) {
      if (nverts >= 0 || !ParseCount(line + 15, &nverts)) return false;
      elem = ELEM_VERTEX;
    } else if (strncmp(line, "element face ", 13) == 0) {
      if (nfaces >= 0 || !ParseCount(line + 13, &nfaces)) return false;
      elem = ELEM_FACE;
    } else if (strncmp(line, "property ", 9) == 0) {
      if (elem == ELEM_FACE) {
        if (strcmp(line + 9, "list uchar uint vertex_indices") != 0) return false;
        list = true;
      } else if (elem == ELEM_VERTEX) {
        if (strcmp(line, match[k]) != 0) return false;
        k++;
      } else {
        return false;
      }
    } else if (strcmp(line, "end_header") == 0) {
      if (nverts <= 0 || nfaces <= 0 || !list || (k != 3 && k != 7)) return false;
      break;
    } else {
      return false;
    }
  }

  Table table;
  const char* fmt = k == 3 ? "fff" : "fffdddd";
  while (table.size < nverts) {
    line = NextLine(r);
    if (!line) return AtEnd(r);
    if (IsComment(line)) continue;
    float xyz[3];
    long rgba[4] = {255, 255, 255, 255};
    if (ScanFields(line, fmt, xyz, rgba) != k) return false;
    Vert* v = new (std::nothrow) Vert();
    if (!v) return false;
    if (!table.Push(v)) {
      delete v;
      return false;
    }
    v->mesh = mesh;
    v->x = xyz[0];
    v->y = xyz[1];
    v->z = xyz[2];
    v->w = 1;
    v->r = (uint8_t)(rgba[0] & 255);
    v->g = (uint8_t)(rgba[1] & 255);
    v->b = (uint8_t)(rgba[2] & 255);
    v->a = (uint8_t)(rgba[3] & 255);
    LinkTail(v, &mesh->head_vert, &mesh->tail_vert);
    float b[6] = {v->x, v->x, v->y, v->y, v->z, v->z};
    if (mesh->vert_count == 0)
      memcpy(mesh->bbox, b, sizeof(b));
    else
      UnionBox(mesh->bbox, b);
    mesh->vert_count++;
  }

  for (long nf = 0; nf < nfaces;) {
    line = NextLine(r);
    if (!line) return AtEnd(r);
    if (IsComment(line)) continue;
    long d[4];
    if (ScanFields(line, "dddd", nullptr, d) != 4) return false;
    if (d[0] != 3) return false;
    for (int i = 1; i < 4; i++)
      if (d[i] < 0 || d[i] >= table.size) return false;
    if (d[1] == d[2] || d[1] == d[3] || d[2] == d[3]) return false;
    Face* f = new (std::nothrow) Face();
    if (!f) return false;
    f->mesh = mesh;
    for (int i = 0; i < 3; i++) f->v[i] = table.v[d[i + 1]];
    f->visual = 0;
    LinkTail(f, &mesh->head_face, &mesh->tail_face);
    mesh->face_count++;
    nf++;
  }

  for (;;) {
    line = NextLine(r);
    if (!line) return AtEnd(r);
    if (!IsComment(line)) return false;
  }
}

}  // namespace

bool Mesh::Update(const char* path) {
  // Vertex numbering and the ends of the data stages count from an empty mesh.
  if (!path || vert_count || face_count || head_vert || head_face) return false;
  Reader* r = new (std::nothrow) Reader();
  if (!r) return false;
  r->file = OpenRegularFile(path);  // no pipe, device or folder
  if (!r->file) {
    delete r;
    return false;
  }
  bool ok = ReadPly(this, r);
  fclose(r->file);
  delete r;
  return ok;
}
