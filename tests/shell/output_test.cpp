// Terminal output: the bytes of a frame, the colour cube, the code page 437 glyph texts, the
// game-mode sequences and terminal attributes, and the terminal size.
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/shell.h"
#include "tests/shell/fixture.h"

namespace {

// A std::string rather than a literal, so that E + "[H" builds a string; adding two literals would
// not compile.
const std::string E = "\033";

// Refills the shared glyph_utf8 before printing. ReferenceFrame reads the same table and does not
// fill it, so it has to run after a call to this.
std::string PrintFrame(const std::vector<AnsiCell>& cells, int w, int h) {
  BuildGlyphStrings(glyph_utf8);
  return CaptureFd1([&] { Print(cells.data(), w, h, glyph_utf8); });
}

// The casts keep the low 8 bits of each argument, which lets callers pass a wider value such as r
// >> 16 as the glyph.
AnsiCell Cell(int fg, int bg, int glyph) {
  return {(uint8_t)fg, (uint8_t)bg, (uint8_t)glyph, 0};
}

// When w and h are both positive, cells must hold w * h entries; otherwise it stays empty and
// bytes lists only what is written without cells.
struct PrintCase {
  const char* what;
  int w, h;
  std::vector<AnsiCell> cells;  // row 0 first (the bottom line)
  std::string bytes;
};

TEST(Print, Cases) {
  // Expected colours follow the cube: 196 is 16 + 36 * 5, so 255;0;0, and 46 is 16 + 6 * 5, so
  // 0;255;0. In the 2 x 2 case cells 2 and 3 ("ab") come out first, and "cd" needs no colour
  // sequence because it repeats the indices of 'b'. Indices 5 and 7 are both black, yet the
  // sequence is written again because the index differs.
  const PrintCase cases[] = {
      {"one cell black on white",
       1,
       1,
       {Cell(16, 231, 'A')},
       E + "[H" + E + "[38;2;0;0;0;48;2;255;255;255mA"},
      {"same colours write the glyph only",
       2,
       1,
       {Cell(16, 231, 'A'), Cell(16, 231, 'B')},
       E + "[H" + E + "[38;2;0;0;0;48;2;255;255;255mAB"},
      {"only the foreground changes",
       2,
       1,
       {Cell(16, 231, 'A'), Cell(21, 231, 'B')},
       E + "[H" + E + "[38;2;0;0;0;48;2;255;255;255mA" + E + "[38;2;0;0;255mB"},
      {"only the background changes",
       2,
       1,
       {Cell(16, 231, 'A'), Cell(16, 52, 'B')},
       E + "[H" + E + "[38;2;0;0;0;48;2;255;255;255mA" + E + "[48;2;51;0;0mB"},
      {"the top line comes first; colours carry across the row end",
       2,
       2,
       {Cell(16, 17, 'c'), Cell(16, 17, 'd'), Cell(196, 46, 'a'), Cell(16, 17, 'b')},
       E + "[H" + E + "[38;2;255;0;0;48;2;0;255;0ma" + E + "[38;2;0;0;0;48;2;0;0;51mb\ncd"},
      {"indices outside the cube are black and compared by index",
       2,
       1,
       {Cell(5, 240, 'x'), Cell(7, 250, 'y')},
       E + "[H" + E + "[38;2;0;0;0;48;2;0;0;0mx" + E + "[38;2;0;0;0;48;2;0;0;0my"},
      {"glyphs 0, 255 and 219",
       3,
       1,
       {Cell(16, 16, 0), Cell(16, 16, 255), Cell(16, 16, 219)},
       E + "[H" + E + "[38;2;0;0;0;48;2;0;0;0m  \xE2\x96\x88"},
      {"glyph 1 and the house",
       2,
       1,
       {Cell(16, 16, 1), Cell(16, 16, 127)},
       E + "[H" + E + "[38;2;0;0;0;48;2;0;0;0m\xE2\x98\xBA\xE2\x8C\x82"},
      {"no rows", 5, 0, {}, E + "[H"},
      {"no columns", 0, 3, {}, E + "[H\n\n"},
      // Sizes the game never makes: no argument may reach past the cells or overflow.
      {"negative rows", 3, -1, {}, E + "[H"},
      {"the lowest row count with columns", 3, INT_MIN, {}, E + "[H"},
      {"the lowest row count without columns", 0, INT_MIN, {}, E + "[H"},
      {"both the lowest", INT_MIN, INT_MIN, {}, E + "[H"},
      {"the highest column count without rows", INT_MAX, 0, {}, E + "[H"},
      {"negative columns write the newlines alone", -1, 3, {}, E + "[H\n\n"},
      {"the lowest column count", INT_MIN, 2, {}, E + "[H\n"},
      {"negative columns, one row", -7, 1, {}, E + "[H"},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.what);
    // With an empty cell list data() may be null, so those cases also need Print to read no cell
    // at all.
    EXPECT_EQ(PrintFrame(c.cells, c.w, c.h), c.bytes);
  }
}

// The frame as its formats describe it, one snprintf per cell.
std::string ReferenceFrame(const std::vector<AnsiCell>& cells, int w, int h) {
  std::string out = E + "[H";
  // No uint8_t index equals -1, so the first cell of a frame writes both colours.
  int pf = -1, pb = -1;
  char buf[64];
  for (int y = h - 1; y >= 0; y--) {
    for (int x = 0; x < w; x++) {
      AnsiCell c = cells[y * w + x];
      const uint8_t* f = pal_rgba[c.fg];
      const uint8_t* b = pal_rgba[c.bg];
      const char* s = glyph_utf8[c.glyph];
      // The choice compares palette indices, not RGB values. pf and pb are not reset at a row end,
      // so an unchanged colour is not repeated on the next line.
      if (c.fg != pf && c.bg != pb)
        snprintf(buf, sizeof(buf), "\033[38;2;%d;%d;%d;48;2;%d;%d;%dm%s", f[0], f[1], f[2], b[0],
                 b[1], b[2], s);
      else if (c.fg != pf)
        snprintf(buf, sizeof(buf), "\033[38;2;%d;%d;%dm%s", f[0], f[1], f[2], s);
      else if (c.bg != pb)
        snprintf(buf, sizeof(buf), "\033[48;2;%d;%d;%dm%s", b[0], b[1], b[2], s);
      else
        snprintf(buf, sizeof(buf), "%s", s);
      out += buf;
      pf = c.fg;
      pb = c.bg;
    }
    // Newlines separate rows and none follows the last: three rows give two. A final one could
    // scroll a full screen.
    if (y > 0) out += '\n';
  }
  return out;
}

// The fixed seed gives the same cells on each run, so a mismatch can be reproduced.
TEST(Print, RandomFramesMatchTheFormats) {
  std::mt19937 rng(7);
  // The last one needs more than one buffer (about 39 bytes a cell).
  const int sizes[][2] = {{160, 90}, {17, 3}, {1, 40}, {300, 220}};
  for (auto s : sizes) {
    int w = s[0], h = s[1];
    std::vector<AnsiCell> cells(w * h);
    for (AnsiCell& c : cells) {
      uint32_t r = rng();
      // One random number feeds the whole cell: bits 0-7 foreground, 8-15 background, 16-23 glyph.
      // The top byte stays free for the choice below.
      c = Cell(r & 255, (r >> 8) & 255, (r >> 16) & 255);
      // About a third of the cells get the same colour pair. Where two of them are neighbours, the
      // branch that writes the glyph alone is taken, which random pairs would rarely reach.
      if ((r >> 24) % 3 == 0) c = Cell(200, 20, r >> 16);  // runs of equal colours
    }
    std::string got = PrintFrame(cells, w, h);
    std::string want = ReferenceFrame(cells, w, h);
    EXPECT_EQ(got.size(), want.size()) << w << " x " << h;
    // Compared inside EXPECT_TRUE so that a failure does not dump two whole frames into the log.
    EXPECT_TRUE(got == want) << w << " x " << h;
  }
}

// Output that will never arrive ends the game as a hang-up does; output that arrives does not.
TEST(Print, OutputThatCannotArriveEndsTheGame) {
  struct {
    const char* what;
    int (*open_out)(int* other);  // the descriptor for standard output; other is closed after
    bool runs_on;
  } cases[] = {
      {"a file",
       [](int*) {
         FILE* f = tmpfile();  // removed already: gone once closed
         // The duplicate keeps the unlinked file alive after fclose, so writes to it still
         // succeed.
         int fd = f ? dup(fileno(f)) : -1;
         if (f) fclose(f);
         return fd;
       },
       true},
      {"closed", [](int*) { return -1; }, false},
      {"open for reading only", [](int*) { return open("/dev/null", O_RDONLY); }, false},
      {"a terminal that has hung up",
       [](int* other) {
         // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
         // process.
         int master = posix_openpt(O_RDWR | O_NOCTTY);
         if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
         int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
         close(master);  // the terminal goes away
         *other = -1;
         return slave;
       },
       false},
      {"a pipe without a reader",
       [](int* other) {
         // The read end goes out through other and is closed before Print runs, so the write finds
         // no reader.
         int fds[2];
         if (pipe(fds) != 0) return -1;
         *other = fds[0];
         return fds[1];
       },
       false},
  };
  BuildGlyphStrings(glyph_utf8);
  const AnsiCell cell = Cell(16, 231, 'A');
  // By default, writing to a pipe without a reader raises SIGPIPE and kills the process. Ignored,
  // the write fails with an error that Print can act on.
  void (*saved_pipe)(int) = signal(SIGPIPE, SIG_IGN);
  // Text still buffered in stdout has to leave before descriptor 1 is swapped, or it could end up
  // in one of the test descriptors.
  fflush(stdout);
  int saved = dup(1);
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    int other = -1;
    int fd = c.open_out(&other);
    if (other >= 0) close(other);
    if (fd >= 0) {
      dup2(fd, 1);
      close(fd);
    } else {
      close(1);
    }
    running = true;
    Print(&cell, 1, 1, glyph_utf8);
    // Taken before standard output is restored but checked afterwards, so that a failure message
    // reaches the real output.
    bool runs_on = running;
    dup2(saved, 1);
    EXPECT_EQ(runs_on, c.runs_on);
  }
  close(saved);
  signal(SIGPIPE, saved_pipe);
  running = false;
}

// The indices alternate between 231 (255;255;255) and 230 (255;255;204), so both colours change at
// each cell and each number has three digits. That makes 36 bytes of colour sequence plus 3 for
// glyph 219. The leading 3u is the cursor-home sequence, for a total of 3903.
TEST(Print, WorstCellIs39Bytes) {
  std::vector<AnsiCell> cells;
  for (int i = 0; i < 100; i++) cells.push_back(Cell(231 - (i & 1), 231 - (i & 1), 219));
  EXPECT_EQ(PrintFrame(cells, 100, 1).size(), 3u + 100 * 39);
}

TEST(Palette, ColourCube) {
  const int L[6] = {0, 51, 102, 153, 204, 255};
  for (int i = 0; i < 256; i++) {
    SCOPED_TRACE(i);
    int r = 0, g = 0, b = 0;
    // The cube covers 6 * 6 * 6 = 216 indices, 16 to 231, with blue changing fastest. All others
    // must be black.
    if (i >= 16 && i < 232) {
      r = L[(i - 16) / 36];
      g = L[(i - 16) / 6 % 6];
      b = L[(i - 16) % 6];
    }
    EXPECT_EQ(pal_rgba[i][0], r);
    EXPECT_EQ(pal_rgba[i][1], g);
    EXPECT_EQ(pal_rgba[i][2], b);
  }
  // A spot check apart from the loop's arithmetic: index 209 has red step 5, green step 2 and blue
  // step 1, so its green is 102.
  EXPECT_EQ(pal_rgba[16 + 36 * 5 + 6 * 2 + 1][1], 102);
}

// An encoder writes its bytes into buf and returns how many; the string is built from that count,
// not from a terminator. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::string Encode(int i) {
  char buf[4] = {0, 0, 0, 0};
  int n = CP437[i](buf);
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 3);
  return std::string(buf, n);
}

// The system's own converter as the oracle for the upper half of the code page.
TEST(CP437, UpperHalfMatchesTheSystemConverter) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  ASSERT_NE(cd, (iconv_t)-1);
  // Stops short of 0xFF, which code page 437 maps to a no-break space while the encoder gives a
  // plain one; LowerHalfPicturesAndSpaces checks that byte.
  for (int i = 0x80; i < 0xFF; i++) {
    char in = (char)i, out[8];
    char* pin = &in;
    char* pout = out;
    size_t nin = 1, nout = sizeof(out);
    ASSERT_NE(iconv(cd, &pin, &nin, &pout, &nout), (size_t)-1) << i;
    // iconv moves pout past what it wrote, so pout - out is the length of the result.
    EXPECT_EQ(Encode(i), std::string(out, pout - out)) << "byte " << i;
  }
  iconv_close(cd);
}

// Handles code points below 0x10000, in at most three bytes. For 0x2302: 0xE0 | 2, 0x80 | 12 and
// 0x80 | 2 give E2 8C 82, the house.
std::string Utf8(unsigned cp) {
  std::string s;
  if (cp < 0x80) {
    s += (char)cp;
  } else if (cp < 0x800) {
    s += (char)(0xC0 | cp >> 6);
    s += (char)(0x80 | (cp & 63));
  } else {
    s += (char)(0xE0 | cp >> 12);
    s += (char)(0x80 | (cp >> 6 & 63));
    s += (char)(0x80 | (cp & 63));
  }
  return s;
}

TEST(CP437, LowerHalfPicturesAndSpaces) {
  // Bytes 0 to 31 are shown as pictures, since sent raw they would act as control characters; byte
  // 0 becomes a space.
  const unsigned low[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                            0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                            0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                            0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  for (int i = 0; i < 32; i++) EXPECT_EQ(Encode(i), Utf8(low[i])) << i;
  for (int i = 0x20; i < 0x7F; i++) EXPECT_EQ(Encode(i), std::string(1, (char)i));
  EXPECT_EQ(Encode(0x7F), Utf8(0x2302));
  EXPECT_EQ(Encode(0xFF), " ");
  EXPECT_EQ(Encode(0xDB), "\xE2\x96\x88");
}

TEST(CP437, OneEncoderPerCodePoint) {
  std::set<int (*)(char*)> encoders(CP437, CP437 + 256);
  // Bytes 0, 32 and 255 all give a space and share one encoder, so 256 entries hold 254 different
  // functions. The length counts below add up to the same: 95 + 67 + 92.
  EXPECT_EQ(encoders.size(), 254u);
  int by_len[4] = {0, 0, 0, 0};
  for (auto e : encoders) {
    char buf[4];
    by_len[e(buf)]++;
  }
  EXPECT_EQ(by_len[1], 95);
  EXPECT_EQ(by_len[2], 67);
  EXPECT_EQ(by_len[3], 92);
  BuildGlyphStrings(glyph_utf8);
  // Reading each entry as a C string also checks that the table's texts are terminated right after
  // their bytes.
  for (int i = 0; i < 256; i++) EXPECT_EQ(std::string(glyph_utf8[i]), Encode(i));
}

// Standard input replaced by the slave side of a new pseudo-terminal for one test.
class PtyStdin {
 public:
  // On failure the members keep -1 and standard input stays as it was; a constructor cannot use
  // ASSERT, so tests check ok() first.
  PtyStdin() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    saved_ = dup(0);
    dup2(slave_, 0);
  }
  ~PtyStdin() {
    if (saved_ >= 0) {
      dup2(saved_, 0);
      close(saved_);
    }
    if (slave_ >= 0) close(slave_);
    // The master stays open for the object's whole life, because closing it would hang up the
    // terminal on descriptor 0.
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int master() const { return master_; }

 private:
  int master_ = -1, slave_ = -1, saved_ = -1;
};

// Standard input from an empty pipe for one test, so no real terminal is ever changed.
class PipeStdin {
 public:
  // A pipe is no terminal, so attribute and size requests on descriptor 0 fail. The write end
  // stays open, so a read would wait instead of seeing end of file.
  PipeStdin() {
    if (pipe(p_) != 0) return;
    saved_ = dup(0);
    dup2(p_[0], 0);
  }
  ~PipeStdin() {
    dup2(saved_, 0);
    close(saved_);
    close(p_[0]);
    close(p_[1]);
  }

 private:
  int p_[2] = {-1, -1};
  int saved_ = -1;
};

// In order: alternate screen, cursor home, no line wrap, hidden cursor, mouse button and drag
// reports. OFF resets the colours and then undoes these modes.
const char* const ON = "\033[?1049h\033[H\033[?7l\033[?25l\033[?1002h";
const char* const OFF = "\033[39m\033[49m\033[?1049l\033[?7h\033[?25h\033[?1002l";

TEST(SetScreen, SequencesAndKittyMode) {
  PipeStdin in;
  struct {
    const char* term;  // null: unset
    bool kitty;
  } cases[] = {{"xterm-kitty", true}, {"xterm", false}, {"xterm-kitty-x", false},
               {"xterm-kitt", false}, {"", false},      {nullptr, false}};
  const char* saved = getenv("TERM");
  // Copied because setenv and unsetenv may invalidate the pointer from getenv; after the loop,
  // saved is used only to tell set from unset.
  std::string saved_term = saved ? saved : "";
  for (auto c : cases) {
    SCOPED_TRACE(c.term ? c.term : "(unset)");
    if (c.term)
      setenv("TERM", c.term, 1);
    else
      unsetenv("TERM");
    std::string on = CaptureFd1([] { SetScreen(true); });
    EXPECT_EQ(xterm_kitty, c.kitty);
    std::string off = CaptureFd1([] { SetScreen(false); });
    // Leaving clears the flag, yet off must still carry the kitty sequence, so SetScreen has to
    // use the flag before clearing it.
    EXPECT_FALSE(xterm_kitty);
    std::string k_on = c.kitty ? "\033[?2017h" : "", k_off = c.kitty ? "\033[?2017l" : "";
    EXPECT_EQ(on, k_on + ON);
    EXPECT_EQ(off, k_off + OFF);
    EXPECT_EQ(on.size(), c.kitty ? 38u : 30u);
    EXPECT_EQ(off.size(), c.kitty ? 45u : 37u);
  }
  if (saved)
    setenv("TERM", saved_term.c_str(), 1);
  else
    unsetenv("TERM");
}

TEST(SetScreen, GameModeAttributesAndRestore) {
  PtyStdin pty;
  ASSERT_TRUE(pty.ok());
  struct termios before;
  ASSERT_EQ(tcgetattr(0, &before), 0);
  // Each flag starts as the opposite of what game mode needs, so the checks below can pass only if
  // SetScreen changes it.
  before.c_iflag |= IGNBRK;
  before.c_iflag &= ~BRKINT;
  before.c_lflag |= ECHO | ICANON;
  before.c_lflag &= ~ISIG;
  ASSERT_EQ(tcsetattr(0, TCSANOW, &before), 0);
  // Read back because tcsetattr reports success even if only some of the changes were applied; the
  // comparisons need what the terminal really holds.
  ASSERT_EQ(tcgetattr(0, &before), 0);

  CaptureFd1([] { SetScreen(true); });
  struct termios game;
  ASSERT_EQ(tcgetattr(0, &game), 0);
  EXPECT_FALSE(game.c_iflag & IGNBRK);
  EXPECT_TRUE(game.c_iflag & BRKINT);
  EXPECT_FALSE(game.c_lflag & ECHO);
  EXPECT_FALSE(game.c_lflag & ICANON);
  EXPECT_TRUE(game.c_lflag & ISIG);
  EXPECT_EQ(game.c_oflag, before.c_oflag);
  EXPECT_EQ(memcmp(game.c_cc, before.c_cc, sizeof(game.c_cc)), 0);

  CaptureFd1([] { SetScreen(false); });
  struct termios after;
  ASSERT_EQ(tcgetattr(0, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(GetWH, TerminalSizeOrDefault) {
  {
    // The inner block ends this object before PipeStdin is made, so the pipe replaces the original
    // standard input and the two restores do not cross.
    PtyStdin pty;
    ASSERT_TRUE(pty.ok());
    struct winsize ws = {};
    ws.ws_col = 123;
    ws.ws_row = 45;
    ASSERT_EQ(ioctl(pty.master(), TIOCSWINSZ, &ws), 0);
    int wh[2] = {0, 0};
    EXPECT_TRUE(GetWH(wh));
    EXPECT_EQ(wh[0], 123);
    EXPECT_EQ(wh[1], 45);
    // A terminal reporting 0 x 0 still counts as an answer: GetWH returns true with zeros, and the
    // 80 x 50 default is for input that is no terminal.
    ws.ws_col = 0;
    ws.ws_row = 0;
    ASSERT_EQ(ioctl(pty.master(), TIOCSWINSZ, &ws), 0);
    EXPECT_TRUE(GetWH(wh));
    EXPECT_EQ(wh[0], 0);
    EXPECT_EQ(wh[1], 0);
  }
  PipeStdin pipe_in;
  int wh[2] = {0, 0};
  EXPECT_FALSE(GetWH(wh));
  EXPECT_EQ(wh[0], 80);
  EXPECT_EQ(wh[1], 50);
}

}  // namespace
