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
  TermInput in;
  memset(&in, 0, sizeof(in));
  decode_model::State model;
  memset(&model, 0, sizeof(model));
  model.running = true;
  running = true;
  size_t pos = 0;
  while (pos < size) {
    // First byte of each read: its length (0-255) and the frame's elapsed time.
    size_t len = data[pos++];
    if (len > size - pos) len = size - pos;
    size_t room = sizeof(in.stream) - in.stream_bytes;
    size_t take = len < room ? len : room;
    memcpy(in.stream + in.stream_bytes, data + pos, take);
    memcpy(model.stream + model.stream_bytes, data + pos, take);
    pos += len;
    int n = in.stream_bytes + (int)take;
    int consumed = DecodeInput(&in, n);
    if (decode_model::Decode(model, model.stream_bytes + (int)take) != consumed) abort();
    if (!decode_model::Same(in, model, running)) abort();
    if (consumed < 0 || consumed > n) abort();
    if (in.stream_bytes < 0 || in.stream_bytes >= (int)sizeof(in.stream)) abort();
    if (in.stream_bytes != (consumed > 0 ? n - consumed : 0)) abort();
    if (in.buttons_down < 0) abort();
    PhysicsIO io;
    memset(&io, 0, sizeof(io));
    KeysToIO(&in, (len & 1) != 0, 80, 50, &io);
    RunDownKeys(&in, (int32_t)(len * 1000));
    decode_model::RunDown(model, (int32_t)(len * 1000));
    in.jump_pulse = false;
    model.jump_pulse = false;
  }
  return 0;
}
