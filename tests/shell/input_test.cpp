// Decoding of terminal input into key and mouse state, the key hold times, keys to walk, turn
// and jump, and the grid size for large terminals.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "physics/physics.h"
#include "shell/shell.h"
#include "tests/shell/decode_model.h"

namespace {

// Appends each read to the stream and decodes it, as the frame loop does; returns the count
// consumed by the last one.
int Feed(TermInput* in, const std::vector<std::string>& reads) {
  // Stays 0 when reads is empty. Otherwise each pass overwrites it, so a case with several reads
  // checks the count of its last read alone.
  int consumed = 0;
  for (const std::string& r : reads) {
    // The tail kept by the previous decode still occupies the front of the stream, so only the
    // rest is free. Bytes of a read that do not fit are dropped here without a word, so a new case
    // must keep its reads within that room.
    size_t room = sizeof(in->stream) - in->stream_bytes;
    size_t len = std::min(room, r.size());
    memcpy(in->stream + in->stream_bytes, r.data(), len);
    // DecodeInput takes the length of the whole stream, kept tail included, and not just the new
    // bytes. After "a\033[" two bytes stay, so the read "D" is decoded with length 3 and counts 3
    // as consumed. An empty read still makes the call, which is how the cases with an empty decode
    // work.
    consumed = DecodeInput(in, in->stream_bytes + (int)len);
  }
  return consumed;
}

// Builds a mouse report of six bytes. The position bytes start at 33 for the first column and row,
// so x 40 and y 50 decode to mx 7 and my 17. In b, 32 and 34 press two different buttons, 35
// releases, 64 is motion and 96 the wheel. The casts keep values above 127 in one byte.
std::string Mouse(int b, int x, int y) {
  return std::string("\033[M") + (char)b + (char)x + (char)y;
}
// Builds a key report: type is p for press, r for release or t for repeat, and mods counts up from
// 'A' for no modifier, so 'B' is shift and 'E' control. A key of one character makes 8 bytes and
// one of two characters 9, which are the consumed counts in the table.
std::string Kitty(char type, char mods, const std::string& key) {
  return std::string("\033_K") + type + mods + key + "\033\\";
}

// Keys in xterm form come without a release, so a press is stored as this hold time and runs down;
// a key pressed by a kitty report is stored as 1 instead. The expected values in the table tell
// the two apart that way.
const int H = KEY_HOLD_US;

// One row of the decoder table: the reads go in one after another, and the other fields describe
// the state after the last one. Fields left out at the end of a row expect no button, pointer 0,
// no pulse and a loop that runs on.
struct DecodeCase {
  const char* what;
  std::vector<std::string> reads;
  // Includes bytes kept from an earlier read. A value of 0 together with an empty left means that
  // the input was discarded or that there was none.
  int consumed;                           // by the last read
  std::string left;                       // bytes kept in the stream
  // Must be in ascending order of key index, since the test collects the entries from 0 to 255 and
  // compares the two lists as they stand.
  std::vector<std::pair<int, int>> keys;  // every entry that is not 0
  int buttons_down = 0, mx = 0, my = 0;
  // Feed does not clear the pulse between reads, so one set by the first read is still expected
  // after a release in the second.
  bool jump_pulse = false;
  bool stops_loop = false;
};

// The table is built on the first call and shared afterwards. Its rows pin down a rule that is
// easy to miss: an incomplete or refused sequence is kept only if something before it was
// consumed. "x\033[1;2" consumes 1 and keeps five bytes, while "\033[" at the front is thrown
// away, so the "D" that follows is just a printable byte and presses no key.
const std::vector<DecodeCase>& Cases() {
  static const std::vector<DecodeCase> cases = {
      {"F1 turns", {"\033OP"}, 3, "", {{47, H}}},
      {"F2 turns back", {"\033OQ"}, 3, "", {{42, H}}},
      {"delete", {"\033[3~"}, 4, "", {{51, H}}},
      {"insert", {"\033[2~"}, 4, "", {{50, H}}},
      {"page up", {"\033[5~"}, 4, "", {{56, H}}},
      {"page down", {"\033[6~"}, 4, "", {{57, H}}},
      {"left", {"\033[D"}, 3, "", {{53, H}}},
      {"right", {"\033[C"}, 3, "", {{52, H}}},
      {"up", {"\033[A"}, 3, "", {{55, H}}},
      {"down", {"\033[B"}, 3, "", {{54, H}}},
      {"two keys in one read", {"\033[A\033[C"}, 6, "", {{52, H}, {55, H}}},
      {"printable bytes around a key", {"ab\033[Acd"}, 7, "", {{55, H}}},
      {"space jumps", {" "}, 1, "", {{65, H}}, 0, 0, 0, true},
      {"shift up: half speed", {"\033[1;2A"}, 6, "", {{55, H}, {225, H}}},
      {"alt down: jump", {"\033[1;3B"}, 6, "", {{54, H}, {227, H}}},
      {"control right: control ignored", {"\033[1;5C"}, 6, "", {{52, H}}},
      {"shift alt F1", {"\033[1;4P"}, 6, "", {{47, H}, {225, H}, {227, H}}},
      {"shift with an unknown final byte", {"\033[1;2Z"}, 6, "", {{225, H}}},
      {"modifier key cut short at the front", {"\033[1;"}, 0, "", {}},
      {"modifier key cut short after a byte", {"x\033[1;2"}, 1, "\033[1;2", {}},
      {"split key completed by the next read", {"a\033[", "D"}, 3, "", {{53, H}}},
      {"split key at the front is discarded", {"\033[", "D"}, 1, "", {}},
      {"lone escape kept after a byte", {"x\033"}, 1, "\033", {}},
      {"tab alone releases every key", {"\033[A", "\t"}, 0, "", {}},
      {"enter alone releases every key", {"\033[A", "\r"}, 0, "", {}},
      {"enter after a key stays until the next read", {"\033[A\r"}, 3, "\r", {{55, H}}},
      {"kept enter discards at the next read", {"\033[A\r", "x"}, 0, "", {}},
      {"home is not a key", {"\033[1~"}, 0, "", {}},
      {"bytes above 127 discard", {"\033[A", "\xc3\xa9"}, 0, "", {}},
      {"delete byte is skipped like a printable one", {"\x7f\033[A"}, 4, "", {{55, H}}},
      {"empty decode releases keys", {"\033[A", ""}, 0, "", {}},
      {"full buffer of printable bytes", {std::string(256, 'x')}, 256, "", {}},
      {"mouse press", {Mouse(32, 33, 33)}, 6, "", {}, 1, 0, 0},
      {"second press while held jumps",
       {Mouse(32, 40, 50) + Mouse(34, 41, 51)},
       12,
       "",
       {},
       2,
       8,
       18,
       true},
      {"motion moves the pointer only",
       {Mouse(32, 33, 33), Mouse(64, 40, 50)},
       6,
       "",
       {},
       1,
       7,
       17},
      {"release", {Mouse(32, 33, 33), Mouse(35, 34, 35)}, 6, "", {}, 0, 1, 2},
      {"release with no button down", {Mouse(35, 34, 35)}, 6, "", {}, 0, 1, 2},
      // The release stands behind a discarded Tab and is lost with it: the discard lets go of
      // the button, or the player would walk on with none held.
      {"discard releases a held button",
       {Mouse(32, 40, 50), "\t" + Mouse(35, 40, 50), "x"},
       1,
       "",
       {},
       0,
       7,
       17},
      {"empty decode releases a held button", {Mouse(32, 40, 50), ""}, 0, "", {}, 0, 7, 17},
      {"wheel is no button", {Mouse(96, 43, 43)}, 6, "", {}, 0, 10, 10},
      {"high pointer bytes", {Mouse(64, 255, 200)}, 6, "", {}, 0, 222, 167},
      {"mouse report cut short", {"x\033[M !"}, 1, "\033[M !", {}},
      // A press of a jump key ("A", "B" "c", "B" "g") also sets the pulse, so that the frame
      // of a read that holds its release as well still jumps.
      {"kitty press", {Kitty('p', 'A', "A")}, 8, "", {{65, 1}}, 0, 0, 0, true},
      {"kitty release", {Kitty('p', 'A', "A"), Kitty('r', 'A', "A")}, 8, "", {}, 0, 0, 0, true},
      {"kitty release alone", {Kitty('r', 'A', "A")}, 8, "", {}},
      {"kitty repeat keeps the key",
       {Kitty('p', 'A', "A"), Kitty('t', 'A', "A")},
       8,
       "",
       {{65, 1}},
       0,
       0,
       0,
       true},
      {"kitty repeat alone is no press", {Kitty('t', 'A', "A")}, 8, "", {}},
      {"kitty shift press", {Kitty('p', 'B', "A")}, 8, "", {{65, 1}, {225, 1}}, 0, 0, 0, true},
      {"kitty shift release",
       {Kitty('p', 'B', "A"), Kitty('r', 'B', "A")},
       8,
       "",
       {},
       0,
       0,
       0,
       true},
      {"kitty control ignored", {Kitty('p', 'E', "A")}, 8, "", {{65, 1}}, 0, 0, 0, true},
      {"kitty modifier out of range", {Kitty('p', 'a', "7")}, 8, "", {{55, 1}}},
      {"kitty press and release of a walk key: no pulse",
       {Kitty('p', 'A', "7") + Kitty('r', 'A', "7")},
       16,
       "",
       {}},
      {"kitty two-character code", {Kitty('p', 'A', "Bc")}, 9, "", {{227, 1}}, 0, 0, 0, true},
      {"kitty alt tapped within one read",
       {Kitty('p', 'A', "Bg") + Kitty('r', 'A', "Bg")},
       18,
       "",
       {},
       0,
       0,
       0,
       true},
      {"kitty two-character code h", {Kitty('p', 'A', "Bh")}, 9, "", {{232, 1}}},
      {"kitty two-character code Z", {Kitty('p', 'A', "BZ")}, 9, "", {{218, 1}}},
      {"kitty two-character code i refused",
       {"x" + Kitty('p', 'A', "Bi")},
       1,
       Kitty('p', 'A', "Bi"),
       {}},
      {"kitty two-character code not B refused",
       {"x" + Kitty('p', 'A', "Ab")},
       1,
       Kitty('p', 'A', "Ab"),
       {}},
      {"kitty refused code at the front", {Kitty('p', 'A', ";")}, 0, "", {}},
      {"kitty refused code still sets shift",
       {"x" + Kitty('p', 'B', ";")},
       1,
       Kitty('p', 'B', ";"),
       {{225, 1}}},
      {"kitty report cut short", {"x\033_KpA"}, 1, "\033_KpA", {}},
      {"kitty eight bytes waiting for the ninth", {"x\033_KpABc\033"}, 1, "\033_KpABc\033", {}},
      {"kitty with no terminator", {"x\033_KpBAxy\\"}, 1, "\033_KpBAxy\\", {{225, 1}}},
      {"kitty control-U ends the loop",
       {"\033[A" + Kitty('p', 'E', "U")},
       3,
       Kitty('p', 'E', "U"),
       {},
       0,
       0,
       0,
       false,
       true},
      {"kitty control-U at the front", {Kitty('p', 'E', "U")}, 0, "", {}, 0, 0, 0, false, true},
      {"xterm key under kitty input",
       {Kitty('p', 'A', "A") + "\033[C"},
       11,
       "",
       {{52, H}, {65, 1}},
       0,
       0,
       0,
       true},
  };
  return cases;
}

TEST(DecodeInput, Cases) {
  for (const DecodeCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    TermInput in;
    // Gives each case empty keys, an empty stream and no buttons, so nothing carries over from the
    // row before.
    memset(&in, 0, sizeof(in));
    // running is shared by the whole program and a control-U row clears it, so it has to be set
    // again for each row or the later rows would seem to stop the loop.
    running = true;
    EXPECT_EQ(Feed(&in, c.reads), c.consumed);
    // Built from a pointer and a length because the stream has no terminator and may hold zero
    // bytes.
    EXPECT_EQ(std::string((const char*)in.stream, in.stream_bytes), c.left);
    std::vector<std::pair<int, int>> keys;
    for (int k = 0; k < 256; k++)
      if (in.keys[k]) keys.push_back({k, in.keys[k]});
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(in.buttons_down, c.buttons_down);
    EXPECT_EQ(in.mx, c.mx);
    EXPECT_EQ(in.my, c.my);
    EXPECT_EQ(in.jump_pulse, c.jump_pulse);
    EXPECT_EQ(!running, c.stops_loop);
  }
  // The rows leave the flag in either state; clearing it gives the tests that follow the same one
  // each time.
  running = false;
}

// Exactly 85 one-character codes have entries of their own; every other one is refused.
TEST(DecodeInput, KittyOneCharacterCodes) {
  // The space is code 32 and already outside the range 33 to 126 tested below. The other nine
  // characters are taken from the 94 codes in that range, which leaves the 85 expected at the end.
  const std::string refused = " \"',;\\_`|~";
  int accepted = 0;
  for (int k = 0; k < 256; k++) {
    TermInput in;
    memset(&in, 0, sizeof(in));
    // The leading "x" is what makes a refusal visible: with one byte consumed, a refused report
    // stays in the stream. At the front it would be discarded, leaving the stream as empty as an
    // accepted one does.
    std::string report = "x" + Kitty('p', 'A', std::string(1, (char)k));
    Feed(&in, {report});
    bool took = in.stream_bytes == 0;
    if (took) {
      accepted++;
      // A code of one character is its own index in keys, so 'A' sets entry 65, the same entry
      // that an xterm space sets.
      EXPECT_EQ(in.keys[k], 1) << k;
    }
    bool expect = k >= 33 && k <= 126 && refused.find((char)k) == std::string::npos;
    EXPECT_EQ(took, expect) << "code " << k;
  }
  EXPECT_EQ(accepted, 85);
}

// The first read stops inside a two-character code: "x" is consumed and the six bytes from the
// escape to "B" are kept. The second read completes "Bc", which sets entry 227 to 1, and goes on
// with a space and a down arrow in xterm form, which get the full hold time.
TEST(DecodeInput, KeptTailIsExaminedAgainWithNewBytes) {
  TermInput in;
  memset(&in, 0, sizeof(in));
  Feed(&in, {"x\033_KpAB"});
  EXPECT_EQ(in.stream_bytes, 6);
  Feed(&in, {"c\033\\ \033[B"});
  EXPECT_EQ(in.stream_bytes, 0);
  EXPECT_EQ(in.keys[227], 1);
  EXPECT_EQ(in.keys[65], H);
  EXPECT_EQ(in.keys[54], H);
}

// Random reads built from pieces of every sequence the decoder knows, cut anywhere, with stray
// bytes between them: the decoder and the plain second decoder agree after every read.
TEST(DecodeInput, AgreesWithThePlainDecoderOnRandomReads) {
  // Complete, refused and meaningless sequences side by side. No piece may be empty, because its
  // size is the divisor when a piece is cut below; the zero byte is therefore built with a length,
  // as a literal would end before it. The "\xff" is split from the "6" because a hexadecimal
  // escape would swallow the digit.
  const std::vector<std::string> pieces = {"\033OP",
                                           "\033OQ",
                                           "\033[3~",
                                           "\033[2~",
                                           "\033[5~",
                                           "\033[6~",
                                           "\033[D",
                                           "\033[C",
                                           "\033[A",
                                           "\033[B",
                                           "\033[1;2A",
                                           "\033[1;3B",
                                           "\033[1;8Q",
                                           "\033[1;\xff"
                                           "6",
                                           "\033[1;1Z",
                                           Mouse(32, 40, 50),
                                           Mouse(34, 33, 255),
                                           Mouse(35, 60, 40),
                                           Mouse(64, 70, 70),
                                           Mouse(96, 33, 33),
                                           Kitty('p', 'A', "A"),
                                           Kitty('r', 'A', "A"),
                                           Kitty('t', 'B', "7"),
                                           Kitty('p', 'B', "Bc"),
                                           Kitty('r', 'C', "Bg"),
                                           Kitty('p', 'A', "Bi"),
                                           Kitty('p', 'A', ";"),
                                           Kitty('p', 'z', "{"),
                                           Kitty('p', 'E', "U"),
                                           Kitty('r', 'F', "U"),
                                           " ",
                                           "x",
                                           "\x7f",
                                           "\t",
                                           "\r",
                                           "\033",
                                           "\033[",
                                           "\033_K",
                                           "\xc3\xa9",
                                           std::string(1, '\0')};
  // With a fixed seed the generator gives the same numbers on every run, so the run number in a
  // failure message is enough to find the input again. Adding a piece or another draw changes all
  // inputs after it.
  std::mt19937 rng(11);
  for (int run = 0; run < 3000; run++) {
    std::string bytes;
    int count = 1 + (int)(rng() % 12);
    for (int i = 0; i < count; i++) {
      const std::string& piece = pieces[rng() % pieces.size()];
      // About one piece in eight is cut to a proper prefix, from no bytes up to all but the last,
      // so broken sequences also occur in the middle of a read.
      bytes += rng() % 8 == 0 ? piece.substr(0, rng() % piece.size()) : piece;
    }
    decode_model::Pair p;
    decode_model::Start(p);
    size_t at = 0;
    while (at < bytes.size()) {
      // Reads of 0 to 23 bytes, so the cuts fall inside sequences as well as between them.
      size_t len = std::min(bytes.size() - at, (size_t)(rng() % 24));
      decode_model::Fed r = decode_model::FeedBoth(p, (const uint8_t*)bytes.data() + at, len);
      at += len;
      ASSERT_EQ(r.got, r.want) << "run " << run;
      // ASSERT and not EXPECT: once the two states differ, every later read would most likely
      // report the same difference again.
      ASSERT_TRUE(decode_model::Same(p.in, p.model, running)) << "run " << run;
      // The pulse would otherwise stay set from the first jump on and hide a later read in which
      // just one of the decoders sets it. Clearing both keeps the pair equal.
      p.in.jump_pulse = p.model.jump_pulse = false;
      if (len == 0) break;  // an empty read ends the run, as it releases every key
    }
  }
  running = false;
}

// Columns are the hold time before, the time passed and the hold time left. A time longer than
// what is left stops at 0, as 30000 less 40000 does, and an idle key stays at 0. A negative time
// lengthens the hold, here to H + 5.
TEST(RunDownKeys, HoldTimesRunDownToZero) {
  struct {
    int32_t held, d, left;
  } cases[] = {{H, 0, H},     {H, 10000, 20000}, {H, H - 1, 1}, {H, H, 0},
               {H, 40000, 0}, {0, 5000, 0},      {H, -5, H + 5}};
  for (auto c : cases) {
    TermInput in;
    memset(&in, 0, sizeof(in));
    in.keys[55] = c.held;
    // A second entry far from the first shows that the whole table runs down and not just the walk
    // keys.
    in.keys[200] = c.held;
    RunDownKeys(&in, c.d);
    EXPECT_EQ(in.keys[55], c.left) << c.held << " - " << c.d;
    EXPECT_EQ(in.keys[200], c.left);
  }
}

// One row for the step from key state to forces. The grid is 80 x 50 unless a row says otherwise,
// which puts its centre at pointer 40, 25.
struct IOCase {
  const char* what;
  bool kitty;
  std::vector<std::pair<int, int>> keys;
  float x, y, torque;
  int jump;
  bool pulse = false;
  int buttons = 0, mx = 0, my = 0, w = 80, h = 50;
};

TEST(KeysToIO, Cases) {
  // Two equal keys at right angles give a direction of length 1, so each part is the root of one
  // half. Unequal hold times tilt it: 30000 and 10000 have length 31622.8, which gives 0.9487 and
  // 0.3162. Opposite keys are subtracted first, so 30000 against 10000 still ends as a full 1.
  const float d = sqrtf(0.5f);
  const IOCase cases[] = {
      {"nothing", false, {}, 0, 0, 0, 0},
      {"forward", false, {{55, H}}, 0, 1, 0, 0},
      {"back", false, {{54, 1}}, 0, -1, 0, 0},
      {"right and forward", false, {{52, H}, {55, H}}, d, d, 0, 0},
      {"left at half speed", false, {{53, H}, {225, H}}, -0.5f, 0, 0, 0},
      {"second shift key", true, {{55, 1}, {229, 1}}, 0, 0.5f, 0, 0},
      {"opposite keys cancel", false, {{55, H}, {54, H}}, 0, 0, 0, 0},
      {"newer of two opposite keys wins", false, {{52, H}, {53, 10000}}, 1, 0, 0, 0},
      {"hold times set the direction",
       false,
       {{52, 30000}, {55, 10000}},
       0.9486833f,
       0.31622777f,
       0,
       0},
      {"turn positive", false, {{51, H}}, 0, 0, 1, 0},
      {"turn positive F1", false, {{47, H}}, 0, 0, 1, 0},
      {"turn negative", false, {{57, H}}, 0, 0, -1, 0},
      {"turn negative F2", false, {{42, H}}, 0, 0, -1, 0},
      {"both turns cancel", false, {{56, H}, {50, H}}, 0, 0, 0, 0},
      {"xterm space", false, {{65, H}}, 0, 0, 0, 1},
      {"xterm alt", false, {{227, H}}, 0, 0, 0, 1},
      {"xterm ignores the second alt", false, {{231, H}}, 0, 0, 0, 0},
      {"kitty second alt", true, {{231, 1}}, 0, 0, 0, 1},
      {"kitty space", true, {{65, 1}}, 0, 0, 0, 1},
      {"pulse", false, {}, 0, 0, 0, 1, true},
      {"mouse at the top-left corner", false, {{55, H}}, -2, 2, 0, 0, false, 1, 0, 0},
      {"mouse at the centre", false, {}, 0, 0, 0, 0, false, 1, 40, 25},
      {"mouse right of centre", false, {}, 1, 0, 0, 0, false, 2, 60, 25},
      {"mouse on the first frame", false, {}, -2, 2, 0, 0, false, 1, 0, 0, -1, -1},
      {"mouse on an empty grid", false, {}, 0, 0, 0, 0, false, 1, 3, 3, 0, 0},
  };
  // With a button down the pointer replaces the walk keys. The expected forces fit x = 2 * (2 * mx
  // - w) / w and y = 2 * (h - 2 * my) / h: mx 60 of 80 gives 1, and the corner gives -2 and 2. The
  // size of -1 x -1 before the first frame gives the same corner values, and an empty grid must
  // give 0 rather than a division by zero.
  for (const IOCase& c : cases) {
    SCOPED_TRACE(c.what);
    TermInput in;
    memset(&in, 0, sizeof(in));
    for (auto k : c.keys) in.keys[k.first] = k.second;
    in.jump_pulse = c.pulse;
    in.buttons_down = c.buttons;
    in.mx = c.mx;
    in.my = c.my;
    PhysicsIO io;
    memset(&io, 0, sizeof(io));
    // A marker value: KeysToIO must fill in the forces, torque and jump and leave this field as it
    // was.
    io.water = 55;
    KeysToIO(&in, c.kitty, c.w, c.h, &io);
    // The forces come out of a division by a length, so they are compared with a tolerance of a
    // few units in the last place; torque and jump are whole numbers and must match exactly.
    EXPECT_FLOAT_EQ(io.x_force, c.x);
    EXPECT_FLOAT_EQ(io.y_force, c.y);
    EXPECT_EQ(io.torque, c.torque);
    EXPECT_EQ(io.jump, c.jump);
    EXPECT_EQ(io.water, 55);
  }
}

// A jump pressed and let go within one read still jumps in that read's frame: a kitty jump key
// tapped, and both mouse buttons pressed and released; a walk key tapped so leaves no walk.
TEST(KeysToIO, TapWithinOneReadJumps) {
  struct {
    const char* what;
    std::string read;
    int jump;
  } cases[] = {
      {"kitty space tapped", Kitty('p', 'A', "A") + Kitty('r', 'A', "A"), 1},
      {"kitty alt tapped", Kitty('p', 'A', "Bc") + Kitty('r', 'A', "Bc"), 1},
      {"kitty second alt tapped", Kitty('p', 'A', "Bg") + Kitty('r', 'A', "Bg"), 1},
      {"kitty walk key tapped", Kitty('p', 'A', "7") + Kitty('r', 'A', "7"), 0},
      {"both buttons clicked",
       Mouse(32, 40, 40) + Mouse(34, 40, 40) + Mouse(35, 40, 40) + Mouse(35, 40, 40), 1},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    TermInput in;
    memset(&in, 0, sizeof(in));
    running = true;
    Feed(&in, {c.read});
    PhysicsIO io;
    memset(&io, 0, sizeof(io));
    // By now the releases have cleared the keys and buttons, so a jump can come from the pulse
    // alone. A button still counted as down would show in y_force, since the clicks lie above the
    // centre of the grid.
    KeysToIO(&in, true, 80, 50, &io);
    EXPECT_EQ(io.jump, c.jump);
    EXPECT_EQ(io.y_force, 0.0f);
  }
  running = false;
}

// The largest factor s below 1 for which both rounded sides are at least 1 and their product
// at most 14400, found by trying every point where a rounded side changes.
std::pair<int, int> LargestGrid(int W, int H) {
  // A side W * s rounds to a new value where it passes k - 1/2, that is at s = (2k - 1) / (2W).
  // Between two such points the grid stays the same, so trying these fractions covers every
  // factor, and keeping them as integer pairs avoids rounding errors.
  std::vector<std::pair<int64_t, int64_t>> steps;  // s = a / b
  // The bound keeps s below 1. The parameter H hides the hold time constant of the same name in
  // this function.
  for (int64_t k = 1; 2 * k - 1 < 2 * (int64_t)W; k++) steps.push_back({2 * k - 1, 2 * (int64_t)W});
  for (int64_t k = 1; 2 * k - 1 < 2 * (int64_t)H; k++) steps.push_back({2 * k - 1, 2 * (int64_t)H});
  // Stays 0 x 0 if no factor fits, so the shapes compared with this function must have one.
  std::pair<int, int> best = {0, 0};
  for (auto s : steps) {
    // Rounds W * a / b half up in integers. For 300 x 100 and s = 415/600 this gives 249600 / 1200
    // = 208, and the height gives 83600 / 1200 = 69. The products pass 32 bits for the widest
    // sizes, hence the 64-bit fractions.
    int64_t w = (2 * W * s.first + s.second) / (2 * s.second);
    int64_t h = (2 * H * s.first + s.second) / (2 * s.second);
    // Both sides can only grow with s, so the largest product belongs to the largest factor, and
    // points with equal products have equal sides. The order in which the fractions are tried
    // therefore does not matter.
    if (w >= 1 && h >= 1 && w * h <= TERM_MAX_CELLS && w * h > (int64_t)best.first * best.second)
      best = {(int)w, (int)h};
  }
  return best;
}

TEST(FitGrid, SmallTerminalsAreUsedUnchanged) {
  // Several of these hold exactly 14400 cells, the most that is passed through unchanged. A side
  // of 0 must come back as 0 and not be raised to 1.
  const int sizes[][2] = {{160, 90}, {80, 25}, {14400, 1}, {1, 14400},
                          {0, 50},   {200, 0}, {0, 0},     {120, 120}};
  for (auto s : sizes) {
    // Neither value is a possible answer, so an output that FitGrid did not write fails the test.
    int w = -1, h = -1;
    FitGrid(s[0], s[1], &w, &h);
    EXPECT_EQ(w, s[0]);
    EXPECT_EQ(h, s[1]);
  }
}

TEST(FitGrid, LargeTerminalsKeepTheirProportions) {
  int w, h;
  // 208 x 69 is 14352 cells. The next change comes at s = 0.695, where both sides step up together
  // to 209 x 70, and those 14630 cells are over the cap.
  FitGrid(300, 100, &w, &h);
  EXPECT_LE(w * h, TERM_MAX_CELLS);
  EXPECT_EQ(w, 208);
  EXPECT_EQ(h, 69);
  // The largest size a terminal can report in its 16-bit fields. Its cell count of 4294836225 does
  // not fit a signed 32-bit integer, so the product inside FitGrid has to be formed in a wider
  // type.
  FitGrid(65535, 65535, &w, &h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 120);
}

TEST(FitGrid, MatchesTheLargestCommonFactor) {
  // Shapes near a limit: 1 x 28800 fits exactly at one half with 1 x 14400, and 241 x 60 is just
  // 60 cells over the cap.
  std::vector<std::pair<int, int>> sizes = {{161, 90}, {20000, 1}, {1, 28800}, {50000, 2},
                                            {7, 3000}, {1000, 15}, {241, 60}};
  for (int W = 100; W <= 400; W += 7)
    for (int H = 30; H <= 200; H += 11) sizes.push_back({W, H});
  std::mt19937 rng(3);
  // The two draws in braces are evaluated from left to right, so the fixed seed gives the same
  // sizes everywhere.
  for (int i = 0; i < 300; i++) sizes.push_back({1 + (int)(rng() % 3000), 1 + (int)(rng() % 3000)});
  for (auto s : sizes) {
    // Sizes within the cap are used unchanged, which is a factor of 1, while LargestGrid tries
    // only factors below 1 and would give a smaller grid.
    if ((int64_t)s.first * s.second <= TERM_MAX_CELLS) continue;
    int w, h;
    FitGrid(s.first, s.second, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), LargestGrid(s.first, s.second)) << s.first << " x " << s.second;
  }
}

// A height of 1 still rounds to 1 only from s = 1/2 on, and there the width is already 32768. No
// common factor fits, so the proportions are given up: the thin side stays 1 and the long one is
// cut to the cap.
TEST(FitGrid, TooThinForOneFactorStaysWithinTheCap) {
  int w, h;
  FitGrid(65535, 1, &w, &h);
  EXPECT_EQ(w, TERM_MAX_CELLS);
  EXPECT_EQ(h, 1);
  // The same with the sides exchanged: at one half the height would still be 30000.
  FitGrid(1, 60000, &w, &h);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, TERM_MAX_CELLS);
}

}  // namespace
