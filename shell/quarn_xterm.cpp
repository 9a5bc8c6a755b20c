// Terminal screen output: the game mode of the terminal (attributes, alternate screen, cursor,
// mouse tracking, kitty keyboard mode), its size, and one frame of cells as 24-bit colour escape
// sequences with UTF-8 glyphs. Owns the saved terminal attributes and the frame output buffer;
// the signal handlers may restore the terminal from them.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "shell/shell.h"

bool xterm_kitty;

// The saved attributes of standard input, restored when the game mode ends.
static struct termios old;

static constexpr uint8_t CUBE_LEVEL[6] = {0, 51, 102, 153, 204, 255};

struct Palette {
  uint8_t rgb[256][3];
};

static constexpr Palette MakePalette() {
  Palette p{};
  for (int i = 16; i < 232; i++) {
    p.rgb[i][0] = CUBE_LEVEL[(i - 16) / 36];
    p.rgb[i][1] = CUBE_LEVEL[(i - 16) / 6 % 6];
    p.rgb[i][2] = CUBE_LEVEL[(i - 16) % 6];
  }
  return p;
}

static constexpr Palette PALETTE = MakePalette();
const uint8_t (&pal_rgba)[256][3] = PALETTE.rgb;

static const char KITTY_ON[] = "\033[?2017h";
static const char KITTY_OFF[] = "\033[?2017l";
static const char SCREEN_ON[] = "\033[?1049h\033[H\033[?7l\033[?25l\033[?1002h";
static const char SCREEN_OFF[] = "\033[39m\033[49m\033[?1049l\033[?7h\033[?25h\033[?1002l";
static_assert(sizeof(KITTY_ON) - 1 == 8 && sizeof(KITTY_OFF) - 1 == 8, "kitty mode switch");
static_assert(sizeof(SCREEN_ON) - 1 == 30, "entering block");
static_assert(sizeof(SCREEN_OFF) - 1 == 37, "leaving block");

// What the signal handlers may undo: set while the game mode is on (old then holds the
// attributes to restore), and while the kitty keyboard mode is on.
static volatile sig_atomic_t screen_on, kitty_on;

// One write, never retried. Output that will never arrive ends the game as a hang-up does: a
// reader that has gone (EPIPE, also where SIGPIPE was ignored before the game started), a
// terminal that has gone (EIO, also where SIGHUP was ignored), or no output at all (EBADF:
// standard output closed, or open for reading only).
static void WriteOut(const char* bytes, size_t len) {
  ssize_t r = write(1, bytes, len);
  if (r < 0 && (errno == EPIPE || errno == EIO || errno == EBADF)) running = false;
  // Any other failure or a short write loses a frame, which the next one redraws.
}

// Leaving the game mode must work also from the background, where the shell may have taken the
// terminal back already (another process of the job stopped first): while SIGTTOU is blocked,
// the system lets the attributes be set and the bytes be written instead of stopping the
// process. Async-signal-safe.
static void BlockTtou(bool block, sigset_t* saved) {
  if (block) {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, saved);
  } else {
    sigprocmask(SIG_SETMASK, saved, nullptr);
  }
}

void SetScreen(bool on) {
  sigset_t saved;
  if (!on) {
    screen_on = 0;  // from here on a handler has nothing to undo
    BlockTtou(true, &saved);
  }
  const char* term = getenv("TERM");
  if (term && strcmp(term, "xterm-kitty") == 0) {
    xterm_kitty = on;
    kitty_on = on;
    if (on)
      WriteOut(KITTY_ON, sizeof(KITTY_ON) - 1);
    else
      WriteOut(KITTY_OFF, sizeof(KITTY_OFF) - 1);
  }
  if (on) {
    tcgetattr(0, &old);
    screen_on = 1;
    struct termios game = old;
    game.c_iflag &= ~IGNBRK;
    game.c_iflag |= BRKINT;
    game.c_lflag &= ~(ECHO | ICANON);
    game.c_lflag |= ISIG;
    tcsetattr(0, TCSANOW, &game);
    WriteOut(SCREEN_ON, sizeof(SCREEN_ON) - 1);
  } else {
    tcsetattr(0, TCSANOW, &old);
    WriteOut(SCREEN_OFF, sizeof(SCREEN_OFF) - 1);
    BlockTtou(false, &saved);
  }
}

void RestoreScreenFromSignal() {
  if (!screen_on) return;
  screen_on = 0;
  sigset_t saved;
  BlockTtou(true, &saved);
  ssize_t r = 0;
  if (kitty_on) r = write(1, KITTY_OFF, sizeof(KITTY_OFF) - 1);
  kitty_on = 0;
  tcsetattr(0, TCSANOW, &old);
  r = write(1, SCREEN_OFF, sizeof(SCREEN_OFF) - 1);
  (void)r;  // nothing more can be done from a handler
  BlockTtou(false, &saved);
}

void ClearScreen() {
  // Erasing fills with the current background, which is the last cell's: go back to the
  // default one first. The next frame sets both colours at its first cell.
  static const char CLEAR[] = "\033[49m\033[2J";
  WriteOut(CLEAR, sizeof(CLEAR) - 1);
}

bool GetWH(int wh[2]) {
  struct winsize ws;
  if (ioctl(0, TIOCGWINSZ, &ws) != 0) {
    wh[0] = 80;
    wh[1] = 50;
    return false;
  }
  wh[0] = ws.ws_col;
  wh[1] = ws.ws_row;
  return true;
}

// The decimal "R;G;B" text of every palette index, so a frame formats no numbers.
struct ColourText {
  char text[256][12];
  uint8_t len[256];
};

static ColourText MakeColourText() {
  ColourText t;
  for (int i = 0; i < 256; i++)
    t.len[i] = (uint8_t)snprintf(t.text[i], sizeof(t.text[i]), "%d;%d;%d", pal_rgba[i][0],
                                 pal_rgba[i][1], pal_rgba[i][2]);
  return t;
}

static const ColourText colour_text = MakeColourText();

enum {
  // 160 bytes for each cell of the largest grid and a little more: over four times what its frame
  // can take, so that any frame goes out in one write; a larger grid is written in pieces.
  PRINT_BUF_SIZE = 2304184,
  PRINT_FLUSH_AT = PRINT_BUF_SIZE - 50,  // a cell adds at most 39 bytes (+1 of glyph copy)
};
static char print_buf[PRINT_BUF_SIZE];

static inline char* Append(char* o, const char* s, size_t n) {
  memcpy(o, s, n);
  return o + n;
}

static inline char* AppendColour(char* o, int index) {
  memcpy(o, colour_text.text[index], 12);  // fixed-size copy; only len bytes are kept
  return o + colour_text.len[index];
}

void Print(const AnsiCell* cells, int w, int h, const char (*glyphs)[4]) {
  // Glyph texts are at most 3 bytes, which keeps a cell within 39 bytes.
  uint8_t glyph_len[256];
  for (int i = 0; i < 256; i++) glyph_len[i] = (uint8_t)strnlen(glyphs[i], 3);
  char* o = print_buf;
  o = Append(o, "\033[H", 3);
  if (h <= 0) {  // no row; h - 1 would overflow at INT_MIN
    WriteOut(print_buf, o - print_buf);
    return;
  }
  // Without a column the rows are their newlines alone, and no cell pointer is formed.
  int cols = w > 0 ? w : 0;
  int prev_fg = -1, prev_bg = -1;
  for (int y = h - 1; y >= 0; y--) {
    const AnsiCell* row = cols > 0 ? cells + (size_t)y * (size_t)cols : nullptr;
    for (int x = 0; x < cols; x++) {
      AnsiCell c = row[x];
      bool fg_new = c.fg != prev_fg;
      bool bg_new = c.bg != prev_bg;
      if (fg_new && bg_new) {
        o = Append(o, "\033[38;2;", 7);
        o = AppendColour(o, c.fg);
        o = Append(o, ";48;2;", 6);
        o = AppendColour(o, c.bg);
        *o++ = 'm';
      } else if (fg_new) {
        o = Append(o, "\033[38;2;", 7);
        o = AppendColour(o, c.fg);
        *o++ = 'm';
      } else if (bg_new) {
        o = Append(o, "\033[48;2;", 7);
        o = AppendColour(o, c.bg);
        *o++ = 'm';
      }
      memcpy(o, glyphs[c.glyph], 4);
      o += glyph_len[c.glyph];
      prev_fg = c.fg;
      prev_bg = c.bg;
      if (o - print_buf > PRINT_FLUSH_AT) {
        WriteOut(print_buf, o - print_buf);
        o = print_buf;
      }
    }
    if (y > 0) {
      *o++ = '\n';
      if (o - print_buf > PRINT_FLUSH_AT) {
        WriteOut(print_buf, o - print_buf);
        o = print_buf;
      }
    }
  }
  if (o > print_buf) WriteOut(print_buf, o - print_buf);
}
