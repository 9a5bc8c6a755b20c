// What the decoders' own sources share: the inflater entry that also reports how many bytes it
// wrote, the error recorder and the little-endian word reader. Not included from outside image/.
#pragma once

#include "image/image.h"

// Records a failure in the object (the first code and check stay) and returns the code.
static inline upng_error upng_fail(upng_image* upng, upng_error code, uint32_t check) {
  if (upng->error == ERR_OK) {
    upng->error = code;
    upng->error_line = check;
  }
  return (upng_error)upng->error;
}

// The 32-bit little-endian word at p.
static inline uint32_t load_le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// uz_inflate_data that also stores in *written (when not null) the output position reached.
upng_error inflate_stream(upng_image* upng, uint8_t* out, uint64_t out_size, const uint8_t* in,
                          uint64_t in_size, uint64_t in_pos, uint64_t* written);
