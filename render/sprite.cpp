// Sprite compositing: pastes one picture of the player sprite into the resolved cell grid,
// cell by cell behind nearer samples and on its own side of the water level, merging cells
// with a transparent colour into what the resolve drew.
#include "image/image.h"
#include "render/render_local.h"

// Height units per cell row at zoom 1: 16 / (0.75 sqrt(3)) rounded to float.
static const double SPRITE_DEPTH = 12.316805839538574;

// Whether a and b are complementary half blocks: lower and upper, left and right.
static bool HalfPair(int a, int b) {
  return (a == 220 && b == 223) || (a == 221 && b == 222) || (a == 223 && b == 220) ||
         (a == 222 && b == 221);
}

void Renderer::RenderSprite(AnsiCell* out, int width, int height, Sprite* sprite, bool refl,
                            int set, int frame, int angle, int* anchor) {
  const Sprite::Anim& an = sprite->anim[set];
  int index = frame + an.length * (refl ? angle + sprite->angles : angle);
  const Sprite::Pose& pose = sprite->atlas[an.frame_idx[index]];

  int x0 = anchor[0] - pose.ref[0] / 2;
  int y0 = anchor[1] - pose.ref[1] / 2;
  int xa = x0 > 0 ? x0 : 0;
  int xb = x0 + pose.width < width ? x0 + pose.width : width;
  int ya = y0 > 0 ? y0 : 0;
  int yb = y0 + pose.height < height ? y0 + pose.height : height;
  // The grid and the sample buffer must agree; a grid larger than the buffer draws nothing.
  if (2 * width + 4 > w2 || 2 * height + 4 > h2) return;

  for (int y = ya; y < yb; y++) {
    for (int x = xa; x < xb; x++) {
      const uint8_t* sc = pose.cell + 4 * ((size_t)(y - y0) * pose.width + (x - x0));
      if (sc[0] == 255 && sc[1] == 255) continue;
      float z = (float)((pose.ref[2] + 2 * sc[3]) * 0.5 * SPRITE_DEPTH + anchor[2]);
      if (refl ? !(water >= z) : !(z >= water)) continue;

      Sample* s0 = buf + (size_t)(2 * y + 2) * w2 + 2 * x + 2;
      Sample* s[4] = {s0, s0 + 1, s0 + w2, s0 + w2 + 1};
      int behind = 0;
      for (int k = 0; k < 4; k++) behind += s[k]->depth <= z;
      if (behind < 3) continue;

      AnsiCell* c = out + (size_t)y * width + x;
      if (sc[0] != 255 && sc[1] != 255) {
        c->fg = sc[0];
        c->bg = sc[1];
        c->glyph = sc[2];
        c->spare = sc[3];
      } else if (sc[0] != 255) {
        if (HalfPair(c->glyph, sc[2])) {
          c->bg = sc[0];
        } else {
          c->fg = sc[0];
          c->glyph = sc[2];
        }
      } else {
        if (HalfPair(c->glyph, sc[2])) {
          c->fg = sc[1];
        } else {
          c->bg = sc[1];
          c->glyph = sc[2];
        }
      }
      for (int k = 0; k < 4; k++) s[k]->depth = z;
    }
  }
}

// v rounded toward zero and kept within +-2^30; NaN gives 0.
static int ClampAnchor(double v) {
  if (!(v == v)) return 0;
  if (v < -1073741824.0) return -1073741824;
  if (v > 1073741824.0) return 1073741824;
  return (int)v;
}

void Renderer::RenderPlayer(AnsiCell* out, int width, int height, Sprite* sprite, float dir,
                            float yaw, int anim, float dy_dz) {
  if (!sprite || width <= 0 || height <= 0) return;
  int n = sprite->angles;
  int walk_len = sprite->anim[1].length;
  if (n <= 0) return;

  int a = TruncToInt32(floorf((dir - yaw) * n / 360 + 0.5f));
  int angle = a % n;
  if (a < 0) angle = (n + angle) % n;

  int set = 0, frame = 0;
  if (anim >= 0) {
    if (walk_len <= 0) return;
    set = 1;
    frame = (anim >> 10) % walk_len;
  }

  // Anchors are worked out in double and kept within +-2^30, so that no sum below can
  // overflow whatever the position (far off the grid it draws nothing either way).
  float pz = pos[2];
  float wq = water;
  int anchor[3] = {width / 2, height / 2, ClampAnchor(floor((double)pz + 0.5) + 4)};
  RenderSprite(out, width, height, sprite, false, set, frame, angle, anchor);

  float m = (pz - wq) * 2 * dy_dz;
  float rz = 2 * wq - pz;
  int refl[3] = {width / 2, ClampAnchor(height / 2 - floor((double)m + 0.5)),
                 ClampAnchor(floor((double)rz + 0.5) - 4)};
  RenderSprite(out, width, height, sprite, true, set, frame, angle, refl);
}
