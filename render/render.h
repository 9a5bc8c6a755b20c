// Renderer: draws one frame of terrain, world, water and the player sprite into a grid of
// AnsiCell. Owns the frame's sample buffer (inside one static Renderer), the colour-matching
// table built before main, and the records the material table and the cell grid are made of.
// Terrain and world come from their modules; the material table and the sprite are reached
// through GetMaterialArr and player_sprite, which the program defines.
#pragma once

#include <stdint.h>

struct Terrain;
struct Patch;
struct World;
struct Mesh;
struct Sprite;

// One light level of a material: colours and glyph of a cell lit at that level.
struct MatCell {
  uint8_t fg[3];  // foreground red, green, blue, 0-255
  uint8_t glyph;  // code page 437
  uint8_t bg[3];  // background red, green, blue, 0-255
  uint8_t spare;  // not read
};

// A material record of the game file, 512 bytes; only `shade` is read.
struct Material {
  uint8_t head[128];  // not read by this system
  MatCell shade[16];  // light level 0 (darkest) to 15 (brightest)
  uint8_t tail[256];  // not read by this system
};

// One character cell of a frame; a frame is row-major, row 0 the bottom line of the picture.
struct AnsiCell {
  uint8_t fg;     // foreground palette index, 16-231 (16 + 36r + 6g + b)
  uint8_t bg;     // background palette index, 16-231
  uint8_t glyph;  // code page 437 character
  uint8_t spare;  // 255, or the depth byte of a sprite cell drawn in full; read by nobody
};

// Sample kinds (bits 0-1 of Sample::flags) and flag bits.
enum {
  SAMPLE_CLEAR = 0,  // only the clear template has it
  SAMPLE_EVEN = 1,   // terrain patch with an even coordinate sum, or a mesh face
  SAMPLE_ODD = 2,    // terrain patch with an odd coordinate sum
  SAMPLE_REFL = 3,   // anything drawn by the reflection pass
  SAMPLE_KIND = 3,   // mask of the kind bits
  SAMPLE_LINE = 4,   // the sample lies on a terrain line mark
  SAMPLE_RGB = 8,    // visual holds an RGB555 colour instead of a terrain visual
};

// One element of the sample buffer, two by two per cell.
struct Sample {
  uint16_t visual;  // terrain visual (material in bits 0-7, shade cell in 8-14) or RGB555
  uint8_t diffuse;  // light of the surface, 0-255
  uint8_t flags;    // kind in bits 0-1, SAMPLE_LINE, SAMPLE_RGB; bits 4-7 always zero
  float depth;      // height units; larger is nearer the viewer; -1000000 when clear
};

static_assert(sizeof(MatCell) == 8, "MatCell is 8 bytes");
static_assert(sizeof(Material) == 512, "Material is 512 bytes");
static_assert(sizeof(AnsiCell) == 4, "AnsiCell is 4 bytes");
static_assert(sizeof(Sample) == 8, "Sample is 8 bytes");

// State of the frame renderer. Render keeps exactly one as a static; tests may make their own.
struct Renderer {
  int32_t w2;          // sample columns: 2 * width + 4
  int32_t h2;          // sample rows: 2 * height + 4
  Sample* buf;         // working grid (w2 * h2) followed by the clear template; owned
  double view[9];      // V[0], V[1], V[4], V[5], V[8], V[9], V[12], V[13] + 0.5, V[14]
  float yaw;           // yaw of the latest frame, degrees
  float pos[3];        // player position of the latest frame
  float water;         // quantised water level of the current frame, height units
  float lt[4];         // light of the current frame: direction x, y, z and lift w (0..1)
  bool snap;           // view offsets snapped to even sample positions
  double inst[16];     // view combined with the transform of the instance being drawn
  double* inst_tm;     // transform of the instance being drawn, as the world query handed it
  int32_t uvtab[8];    // {0, 2, 2, 4, 4, 6, 6, 8}: visual-map coordinate per height-cell corner
  int32_t* refl_span;  // 2 * h2 values in buf's allocation: per sample row the first and last
                       // column where a reflection can still show (reflection pass only)

  // Frees buf when it is set.
  ~Renderer();

  // Sizes the buffer for a width x height grid, updates snap, stores pos, yaw and lt, clears
  // the working grid from the template and sets the quantised water level. False when the
  // size is negative or beyond 2^24 a side (nothing changes) or the buffer cannot be allocated
  // (none is left, and the next call tries again).
  bool BeginFrame(float zoom, float yaw, const float* pos, const float* lt, float water, int width,
                  int height);
  // Stores the view entries of the 4x4 column-major view matrix V, snapping the offsets while
  // snap is set.
  void SetView(const double* V);
  // Darkens the normal-pass samples within sqrt(2) world units and 64 height units of the
  // player; inv is the inverse of the unmirrored view, mat the material table (may be null:
  // terrain samples are then left unshadowed).
  void RenderShadow(const double* inv, const Material* mat, int width);
  // Turns every group of four samples into one cell of out (width x height cells).
  void Resolve(AnsiCell* out, int width, int height, const Material* mat);

  // Queries the terrain and the world inside the first n planes (n < 1: everything) and
  // draws what they report with the current view; refl runs it as the reflection pass.
  void RenderPass(Terrain* terrain, World* world, const double (*planes)[4], int n, bool refl);

  // Terrain query callback: draws a patch's 32 triangles and, in the normal pass, its line
  // marks. cookie is the Renderer; the edge mask is not read.
  static void RenderPatch(Patch* patch, int x, int y, int mask, void* cookie);
  // World query callback: combines the view with tm and draws the mesh's faces.
  static void RenderMesh(Mesh* mesh, double* tm, void* cookie);
  // Mesh face callback: draws one face with its corner colours; visual is not read.
  static void RenderFace(float* xyz, uint8_t* rgba, uint32_t visual, void* cookie);

  // Pastes one sprite picture into out at anchor (cell x, cell y, depth base), cell by cell
  // behind nearer samples; refl picks the reflected pictures and the test below the water.
  void RenderSprite(AnsiCell* out, int width, int height, Sprite* sprite, bool refl, int set,
                    int frame, int angle, int* anchor);
  // Chooses the player's picture by its facing relative to the view (dir - yaw, degrees) and
  // walk phase (anim, -1 idle), anchors it at the grid centre and its reflection dy_dz cell
  // rows per height unit lower, and pastes both. Nothing for a null sprite or an empty grid.
  void RenderPlayer(AnsiCell* out, int width, int height, Sprite* sprite, float dir, float yaw,
                    int anim, float dy_dz);
};

// Draws one frame into out (width x height cells, every cell rewritten). terrain and world may
// be null; zoom must be positive; pos is the player's bottom point (x, y world units, z height
// units); lt a unit light direction and a lift w in 0..1; dir the player facing in degrees;
// anim the walk phase, -1 when idle. Reads GetMaterialArr() and player_sprite (a null sprite
// draws no player). Returns true; false when the sample buffer cannot be allocated (every cell
// then shows empty space, and the next frame tries again) or the size is negative or beyond
// 2^24 cells a side (nothing written).
bool Render(Terrain* terrain, World* world, float water, float zoom, float yaw, float* pos,
            float* lt, int width, int height, AnsiCell* out, float dir, int anim);

// Fills table (32768 entries of 3 bytes, index r + 32g + 1024b over 5-bit channels) with the
// nearest pair of cube colours and density glyph: [0] background, [1] foreground, [2] glyph.
// The renderer's own table is filled this way before main.
void create_auto_mat(uint8_t* table);

// Set to 1 once the renderer's colour table is built; nothing reads it.
extern int32_t auto_mat_result;

// Defined by the program: the 256 material records of the game file.
Material* GetMaterialArr();
// Defined by the program: the loaded player sprite.
extern Sprite* player_sprite;
