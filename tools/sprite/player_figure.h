// The demo player figure: a small jointed body (head, torso, backpack, arms, legs, shoes) posed
// for the idle stance or one of eight walk frames, seen from one of eight view angles and drawn
// into a picture of square pixels, two per character cell vertically.
#pragma once

#include <cstdint>

enum {
  FIGURE_W = 8,   // pixels across, one per cell column
  FIGURE_H = 16,  // pixels up, two per cell row; row 0 at the bottom, the feet stand on row 2
};

struct FigurePixel {
  bool opaque;
  uint8_t rgb[3];  // colour, every channel one of the cube levels 0, 51, ..., 255
  float near;      // pixels towards the viewer from the body's vertical axis
};

// Draws the figure facing view angle `angle` (0 towards the viewer, 2 to the right of the
// screen, 4 away, 6 to the left) in walk frame `frame` (0 to 7) or the idle stance (-1).
// out[y][x], y = 0 the bottom row.
void DrawFigure(int angle, int frame, FigurePixel out[FIGURE_H][FIGURE_W]);
