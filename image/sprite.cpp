// Player sprite loader: reads the gzip member, inflates the layered cell-art sheet it holds and
// cuts the sheet into the 144 pictures (8 angles x 18) and the idle and walk frame tables.
// The inflated document is released once the pictures are cut; the Sprite owns the rest.

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "common/regular_file.h"
#include "image/decoders_local.h"

namespace {

const int ANGLES = 8;
const int PICTURES = 18;  // idle, 8 walk frames, then the same nine reflected
const int POSES = ANGLES * PICTURES;
const int MIN_LAYERS = 3;  // key, depth, picture

// One 10-byte record of the sheet: glyph word, foreground RGB, background RGB.
struct SheetCell {
  uint32_t glyph;
  const uint8_t* fg;
  const uint8_t* bg;
};

SheetCell GetSheetCell(const uint8_t* rec) {
  return {load_le32(rec), rec + 4, rec + 7};
}

bool SameRGB(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

bool IsMagenta(const uint8_t* c) {
  return c[0] == 255 && c[1] == 0 && c[2] == 255;
}

// Nearest cube colour; the reflection divides by a larger number so it only reaches level 3.
uint8_t ColourIndex(const uint8_t* c, int divisor) {
  int r = (5 * c[0] + 128) / divisor;
  int g = (5 * c[1] + 128) / divisor;
  int b = (5 * c[2] + 128) / divisor;
  return uint8_t(16 + 36 * r + 6 * g + b);
}

uint8_t DepthOf(uint32_t glyph) {
  if (glyph >= '0' && glyph <= '9') return uint8_t(glyph - '0');
  if (glyph >= 'A' && glyph <= 'Z') return uint8_t(glyph - 'A' + 10);
  return 255;
}

// Reads the whole member; returns the inflated document (its first word is its length) or
// null. The caller closes the file.
uint8_t* InflateMember(FILE* f) {
  uint8_t gz[10];
  if (fread(gz, 1, 10, f) != 10) return nullptr;
  if (gz[0] != 31 || gz[1] != 139 || gz[2] != 8) return nullptr;
  uint8_t flg = gz[3];
  if (flg & 4) {  // FEXTRA
    uint8_t xlen[2];
    if (fread(xlen, 1, 2, f) != 2) return nullptr;
    if (fseek(f, long(xlen[0] | xlen[1] << 8), SEEK_CUR) != 0) return nullptr;
  }
  for (int bit : {8, 16}) {  // FNAME, FCOMMENT: zero-terminated, may run to the end
    if (!(flg & bit)) continue;
    int c;
    do c = fgetc(f);
    while (c != 0 && c != EOF);
  }
  if ((flg & 2) && fseek(f, 2, SEEK_CUR) != 0) return nullptr;  // FHCRC, not compared

  long start = ftell(f);
  if (start < 0 || fseek(f, 0, SEEK_END) != 0) return nullptr;
  long end = ftell(f);
  if (end < 0) return nullptr;
  // A seek past the end leaves start beyond end: the body is then negative, refused here.
  long body_len = end - start - 8;
  if (body_len <= 0) return nullptr;
  if (fseek(f, start, SEEK_SET) != 0) return nullptr;

  uint8_t* body = static_cast<uint8_t*>(malloc(size_t(body_len)));
  if (!body) return nullptr;
  if (fread(body, 1, size_t(body_len), f) != size_t(body_len)) {
    free(body);
    return nullptr;
  }
  uint8_t* doc = u_inflate(body, uint64_t(body_len));
  free(body);

  uint8_t trailer[8];
  if (fread(trailer, 1, 8, f) != 8 || (doc && load_le32(doc) != load_le32(trailer + 4))) {
    u_inflate_free(doc);
    return nullptr;
  }
  return doc;  // the CRC-32 is not compared
}

// Cuts picture k of angle a out of the three layers into pose p.
bool CutPose(Sprite::Pose* p, const uint8_t* layer[3], int h, int fw, int fh, int a, int k) {
  bool refl = k >= 9;
  p->width = fw;
  p->height = fh;
  p->ref[0] = fw;
  p->ref[1] = refl ? 2 * fh - 2 : 2;
  p->ref[2] = refl ? -15 : -1;
  size_t n = size_t(fw) * size_t(fh) * 4;
  p->cell = static_cast<uint8_t*>(malloc(n ? n : 1));
  if (!p->cell) return false;
  int divisor = refl ? 400 : 255;
  for (int j = 0; j < fh; j++) {
    int y = (a + 1) * fh - 1 - j;  // bottom row of the band first
    for (int i = 0; i < fw; i++) {
      int x = k * fw + i;
      size_t rec = (size_t(x) * size_t(h) + size_t(y)) * SHEET_CELL_BYTES;
      SheetCell key = GetSheetCell(layer[0] + rec);
      SheetCell depth = GetSheetCell(layer[1] + rec);
      SheetCell pic = GetSheetCell(layer[2] + rec);
      uint8_t* out = p->cell + (size_t(j) * size_t(fw) + size_t(i)) * 4;
      bool magenta = IsMagenta(pic.bg);
      out[0] = SameRGB(pic.fg, key.bg) || magenta ? 255 : ColourIndex(pic.fg, divisor);
      out[1] = SameRGB(pic.bg, key.bg) || magenta ? 255 : ColourIndex(pic.bg, divisor);
      out[2] = uint8_t(pic.glyph & 0xFF);
      out[3] = DepthOf(depth.glyph);
    }
  }
  return true;
}

Sprite* CutSheet(const uint8_t* doc) {
  uint32_t size = load_le32(doc);
  int32_t layers = int32_t(load_le32(doc + 4));
  int32_t w = int32_t(load_le32(doc + 8));
  int32_t h = int32_t(load_le32(doc + 12));
  if (layers < MIN_LAYERS) return nullptr;
  // The inflater vouches for these; the cuts below index by them, so hold them again.
  if (w < 1 || w > SHEET_MAX_SIDE || h < 1 || h > SHEET_MAX_SIDE) return nullptr;
  size_t layer_bytes = size_t(SheetLayerBytes(w, h));
  if (size < layer_bytes * MIN_LAYERS + 8) return nullptr;
  const uint8_t* layer[3];
  for (int l = 0; l < 3; l++) layer[l] = doc + 8 + layer_bytes * size_t(l) + 8;

  Sprite* s = static_cast<Sprite*>(calloc(1, sizeof(Sprite)));
  if (!s) return nullptr;
  s->anims = 2;
  s->poses = POSES;
  s->angles = ANGLES;
  s->atlas = static_cast<Sprite::Pose*>(calloc(POSES, sizeof(Sprite::Pose)));
  s->anim[0].length = 1;
  s->anim[1].length = 8;
  bool ok = s->atlas != nullptr;
  int fw = w / PICTURES, fh = h / ANGLES;
  for (int a = 0; ok && a < ANGLES; a++)
    for (int k = 0; ok && k < PICTURES; k++)
      ok = CutPose(s->atlas + PICTURES * a + k, layer, h, fw, fh, a, k);

  int first = 0;
  for (int m = 0; ok && m < 2; m++) {
    Sprite::Anim* an = s->anim + m;
    an->frame_idx = static_cast<int32_t*>(malloc(sizeof(int32_t) * an->length * ANGLES * 2));
    ok = an->frame_idx != nullptr;
    for (int p = 0; ok && p < 2; p++)
      for (int a = 0; a < ANGLES; a++)
        for (int f = 0; f < an->length; f++)
          an->frame_idx[(p * ANGLES + a) * an->length + f] = PICTURES * a + 9 * p + first + f;
    first += an->length;
  }
  if (!ok) {
    FreeSprite(s);
    return nullptr;
  }
  return s;
}

}  // namespace

Sprite* LoadPlayer(const char* path) {
  FILE* f = OpenRegularFile(path);  // no directory, FIFO or device, and no wait on a FIFO
  if (!f) return nullptr;
  uint8_t* doc = InflateMember(f);
  fclose(f);
  if (!doc) return nullptr;
  Sprite* s = CutSheet(doc);
  u_inflate_free(doc);
  return s;
}

void FreeSprite(Sprite* sprite) {
  if (!sprite) return;
  if (sprite->atlas)
    for (int i = 0; i < sprite->poses; i++) free(sprite->atlas[i].cell);
  free(sprite->atlas);
  for (int m = 0; m < sprite->anims; m++) free(sprite->anim[m].frame_idx);
  free(sprite);
}
