// Hand-drawn glyph rows of the font tool (letters.cpp) and how accented letters are composed.
#pragma once

struct Letter {
  int code;          // code page 437 value
  int top;           // design row of the first string (-2 to 8)
  const char* rows;  // rows of 5 '#'/'.' separated by spaces
};

enum AccentId { ACUTE, GRAVE, CIRCUMFLEX, DIAERESIS, RING, TILDE, CEDILLA };

struct Accent {
  AccentId id;
  const char* small;    // rows from design row 0
  const char* capital;  // rows from design row -2
};

enum { DOTLESS_I = 1000 };  // a base that is no code page 437 value

struct Composed {
  int code;  // code page 437 value
  int base;  // character drawn first, or DOTLESS_I
  AccentId accent;
};

extern const Letter letters[];
extern const int letter_count;
extern const Accent accents[];
extern const int accent_count;
extern const Composed composed[];
extern const int composed_count;
extern const Letter dotless_i;
