// Fuzzes the inflater. The first byte picks the mode: even, the sprite header mode through
// u_inflate; odd, the plain block loop into a buffer whose size the next two bytes give.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) {
    uint8_t* sheet = u_inflate(data + 1, size - 1);
    if (sheet) {
      // The whole sheet is readable and defined; its first word is its length.
      uint32_t length = sheet[0] | sheet[1] << 8 | sheet[2] << 16 | (uint32_t)sheet[3] << 24;
      volatile uint8_t sink = 0;
      for (uint32_t i = 0; i < length; i += 4096) sink = sink + sheet[i];
      sink = sink + sheet[length - 1];
      u_inflate_free(sheet);
    }
    return 0;
  }
  if (size < 3) return 0;
  const uint64_t out_size = data[1] | (uint64_t)data[2] << 8;
  uint8_t* out = (uint8_t*)malloc(out_size ? out_size : 1);
  upng_image obj;
  memset(&obj, 0, sizeof obj);
  obj.format = ZET_RGBA8;
  uz_inflate_data(&obj, out, out_size, data + 3, size - 3, 0);
  free(out);
  return 0;
}
