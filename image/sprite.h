// Player sprite: loads the gzip-wrapped layered cell-art sheet and cuts it into the pictures
// the compositor pastes into the cell grid (8 view angles, idle and an eight-frame walk, each
// with a darker reflected copy). A Sprite owns its pose array, every pose's cells and the two
// frame index tables.
#pragma once

#include <cstdint>

struct Sprite {
  struct Pose {
    int32_t width;   // cells across
    int32_t height;  // cells up
    int32_t ref[3];  // twice the anchor x, twice the anchor y (cells), twice the depth offset
    uint8_t* cell;   // width * height cells of 4 bytes, row 0 at the bottom: fg, bg, glyph,
                     // depth; 255 in fg or bg is transparent, depth 0..35 or 255 for none
  };
  struct Anim {
    int32_t length;      // frames per angle: 1 idle, 8 walk
    int32_t* frame_idx;  // length * angles * 2 atlas indices, [(pass * angles + angle) * length
                         // + frame], pass 0 normal, 1 reflection
  };

  int32_t anims;   // 2
  int32_t poses;   // 144
  int32_t angles;  // 8
  Pose* atlas;     // 144 poses; pose 18 * angle + picture
  Anim anim[2];    // [0] idle, [1] walk
};

// Reads the sprite file at path; returns a new Sprite the caller frees with FreeSprite, or null
// when the file cannot be opened or is not a usable sprite file.
Sprite* LoadPlayer(const char* path);

// Frees a sprite made by LoadPlayer with everything it owns; null does nothing.
void FreeSprite(Sprite* sprite);
