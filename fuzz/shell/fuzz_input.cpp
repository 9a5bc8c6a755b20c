// Fuzz target of the terminal input decoder: the data is cut into reads as the frame loop would
// receive them, each appended to the stream and decoded, with the key hold times running down
// between reads. Checks the state the loop relies on (the kept tail fits the buffer, the mouse
// button count never goes below zero) and compares every decode with a plain second decoder.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "physics/physics.h"
#include "shell/shell.h"
#include "tests/shell/decode_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decode_model::Pair p;
  decode_model::Start(p);
  TermInput& in = p.in;
  size_t pos = 0;
  while (pos < size) {
    // First byte of each read: its length (0-255) and the frame's elapsed time.
    size_t len = data[pos++];
    if (len > size - pos) len = size - pos;
    decode_model::Fed r = decode_model::FeedBoth(p, data + pos, len);
    pos += len;
    if (r.want != r.got) abort();
    if (!decode_model::Same(in, p.model, running)) abort();
    if (r.got < 0 || r.got > r.n) abort();
    if (in.stream_bytes < 0 || in.stream_bytes >= (int)sizeof(in.stream)) abort();
    if (in.stream_bytes != (r.got > 0 ? r.n - r.got : 0)) abort();
    if (in.buttons_down < 0) abort();
    PhysicsIO io;
    memset(&io, 0, sizeof(io));
    KeysToIO(&in, (len & 1) != 0, 80, 50, &io);
    RunDownKeys(&in, (int32_t)(len * 1000));
    decode_model::RunDown(p.model, (int32_t)(len * 1000));
    in.jump_pulse = false;
    p.model.jump_pulse = false;
  }
  return 0;
}
