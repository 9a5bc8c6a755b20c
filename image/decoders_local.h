// What the decoders' own sources share: the inflater entry that also reports how many bytes it
// wrote, and the error recorder. Not included from outside image/.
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

// uz_inflate_data that also stores in *written (when not null) the output position reached.
upng_error inflate_stream(upng_image* upng, uint8_t* out, uint64_t out_size, const uint8_t* in,
                          uint64_t in_size, uint64_t in_pos, uint64_t* written);
