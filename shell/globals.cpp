// The globals of the loaded scene, the material table with its accessor, the start values of
// the desktop game windows, and the flag the terminal frame loop runs by with the signal handler
// that clears it.
#include "shell/shell.h"

static_assert(sizeof(Material) == 512, "a material record is 512 bytes");

std::atomic<bool> running{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler writes running");
Terrain* terrain;
World* world;
Sprite* player_sprite;
Material mat[256];

float pos_x, pos_y, pos_z;
float rot_yaw;
int32_t probe_z;
float global_lt[4];

void SetDesktopStart() {
  pos_x = START_POS[0];
  pos_y = START_POS[1];
  pos_z = START_POS[2];
  probe_z = WATER_Z;
  rot_yaw = START_YAW;
  global_lt[0] = 1;
  global_lt[1] = 0;
  global_lt[2] = 1;
  global_lt[3] = 0.5f;
}

Material* GetMaterialArr() {
  return mat;
}

void exit_handler(int sig) {
  (void)sig;
  running = false;
}
