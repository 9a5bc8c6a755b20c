// Shared set-up of the renderer tests: the material table and player sprite the program would
// define, a renderer with a plain view (one sample per quarter world unit), and sample probes.
#pragma once

#include <vector>

#include "image/image.h"
#include "render/render.h"

// The table GetMaterialArr returns; tests fill what they need (zeroed by ResetMaterials).
extern Material test_mat[256];
// Material 1 of ResetMaterials: level L has glyph 'a' + L, foreground (16L, 0, 0), background
// (0, 16L, 0); its shade cell 3 has background (255, 0, 0).
void ResetMaterials();

// The terminal's light: unit direction (sqrt(6)/4, -sqrt(6)/4, 1/2), lift 0.5.
extern const float TERM_LIGHT[4];

// Starts a frame of width x height cells on r at pos with yaw 0 and water 55, then sets a view
// in which world x, y map to sample x = 4x * scale + ox, y = 4y * scale + oy (snap as
// BeginFrame left it) and height z to zy * z sample rows.
void PlainFrame(Renderer* r, int width, int height, double scale = 0.25, double ox = 0,
                double oy = 0, double zy = 0);

// Sets only the view of PlainFrame, keeping what the working grid holds.
void SetPlainView(Renderer* r, double scale, double ox, double oy, double zy);

// The sample at (col, row) of r's working grid.
Sample& At(Renderer* r, int col, int row);

// Number of samples whose depth is no longer the clear depth.
int DrawnCount(Renderer* r);

// A sprite of 8 angles whose every picture is w x h cells, all of fg 100 + picture number
// within the angle (0 to 17), bg 30, glyph = 18 * angle + picture (the atlas index), depth 0;
// ref as the loader gives it. Freed with FreeTestSprite.
Sprite* MakeTestSprite(int w, int h);
void FreeTestSprite(Sprite* s);
