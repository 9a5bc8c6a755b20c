// Fuzz target of the player sprite loader: the input is the whole sprite file, which LoadPlayer
// must load or refuse without a leak or a read outside its buffers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // LoadPlayer reads a path, so the input goes through a file of this process's own.
  static const std::string path = "/tmp/quarn_fuzz_sprite_" + std::to_string(getpid()) + ".xp";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  FreeSprite(LoadPlayer(path.c_str()));
  remove(path.c_str());
  return 0;
}
