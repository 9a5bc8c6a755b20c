// Key vocabulary of the platform layer: the name of each KeyInfo value and the translation
// between KeyInfo values and X keycodes of the standard evdev keymap (Linux key code + 8).
#include "desktop/desktop.h"

const char* const caps[ZET_KEY_COUNT] = {
    "ZET_NONE",
    "ZET_BACKSPACE",
    "ZET_TAB",
    "ZET_ENTER",
    "ZET_PAUSE",
    "ZET_ESCAPE",
    "ZET_SPACE",
    "ZET_PAGEUP",
    "ZET_PAGEDOWN",
    "ZET_END",
    "ZET_HOME",
    "ZET_LEFT",
    "ZET_UP",
    "ZET_RIGHT",
    "ZET_DOWN",
    "ZET_PRINT",
    "ZET_INSERT",
    "ZET_DELETE",
    "ZET_0",
    "ZET_1",
    "ZET_2",
    "ZET_3",
    "ZET_4",
    "ZET_5",
    "ZET_6",
    "ZET_7",
    "ZET_8",
    "ZET_9",
    "ZET_A",
    "ZET_B",
    "ZET_C",
    "ZET_D",
    "ZET_E",
    "ZET_F",
    "ZET_G",
    "ZET_H",
    "ZET_I",
    "ZET_J",
    "ZET_K",
    "ZET_L",
    "ZET_M",
    "ZET_N",
    "ZET_O",
    "ZET_P",
    "ZET_Q",
    "ZET_R",
    "ZET_S",
    "ZET_T",
    "ZET_U",
    "ZET_V",
    "ZET_W",
    "ZET_X",
    "ZET_Y",
    "ZET_Z",
    "ZET_LWIN",
    "ZET_RWIN",
    "ZET_APPS",
    "ZET_NUMPAD_0",
    "ZET_NUMPAD_1",
    "ZET_NUMPAD_2",
    "ZET_NUMPAD_3",
    "ZET_NUMPAD_4",
    "ZET_NUMPAD_5",
    "ZET_NUMPAD_6",
    "ZET_NUMPAD_7",
    "ZET_NUMPAD_8",
    "ZET_NUMPAD_9",
    "ZET_NUMPAD_MULTIPLY",
    "ZET_NUMPAD_DIVIDE",
    "ZET_NUMPAD_ADD",
    "ZET_NUMPAD_SUBTRACT",
    "ZET_NUMPAD_DECIMAL",
    "ZET_NUMPAD_ENTER",
    "ZET_F1",
    "ZET_F2",
    "ZET_F3",
    "ZET_F4",
    "ZET_F5",
    "ZET_F6",
    "ZET_F7",
    "ZET_F8",
    "ZET_F9",
    "ZET_F10",
    "ZET_F11",
    "ZET_F12",
    "ZET_F13",
    "ZET_F14",
    "ZET_F15",
    "ZET_F16",
    "ZET_F17",
    "ZET_F18",
    "ZET_F19",
    "ZET_F20",
    "ZET_F21",
    "ZET_F22",
    "ZET_F23",
    "ZET_F24",
    "ZET_CAPSLOCK",
    "ZET_NUMLOCK",
    "ZET_SCROLLLOCK",
    "ZET_LSHIFT",
    "ZET_RSHIFT",
    "ZET_LCTRL",
    "ZET_RCTRL",
    "ZET_LALT",
    "ZET_RALT",
    "ZET_OEM_COLON",
    "ZET_OEM_PLUS",
    "ZET_OEM_COMMA",
    "ZET_OEM_MINUS",
    "ZET_OEM_PERIOD",
    "ZET_OEM_SLASH",
    "ZET_OEM_TILDE",
    "ZET_OEM_OPEN",
    "ZET_OEM_CLOSE",
    "ZET_OEM_BACKSLASH",
    "ZET_OEM_QUOTATION",
};

const uint8_t ki_to_kc[ZET_KEY_COUNT] = {
    0,    // ZET_NONE
    22,   // ZET_BACKSPACE
    23,   // ZET_TAB
    36,   // ZET_ENTER
    127,  // ZET_PAUSE
    9,    // ZET_ESCAPE
    65,   // ZET_SPACE
    112,  // ZET_PAGEUP
    117,  // ZET_PAGEDOWN
    115,  // ZET_END
    110,  // ZET_HOME
    113,  // ZET_LEFT
    111,  // ZET_UP
    114,  // ZET_RIGHT
    116,  // ZET_DOWN
    0,    // ZET_PRINT
    118,  // ZET_INSERT
    119,  // ZET_DELETE
    19,   // ZET_0
    10,   // ZET_1
    11,   // ZET_2
    12,   // ZET_3
    13,   // ZET_4
    14,   // ZET_5
    15,   // ZET_6
    16,   // ZET_7
    17,   // ZET_8
    18,   // ZET_9
    38,   // ZET_A
    56,   // ZET_B
    54,   // ZET_C
    40,   // ZET_D
    26,   // ZET_E
    41,   // ZET_F
    42,   // ZET_G
    43,   // ZET_H
    31,   // ZET_I
    44,   // ZET_J
    45,   // ZET_K
    46,   // ZET_L
    58,   // ZET_M
    57,   // ZET_N
    32,   // ZET_O
    33,   // ZET_P
    24,   // ZET_Q
    27,   // ZET_R
    39,   // ZET_S
    28,   // ZET_T
    30,   // ZET_U
    55,   // ZET_V
    25,   // ZET_W
    53,   // ZET_X
    29,   // ZET_Y
    52,   // ZET_Z
    0,    // ZET_LWIN
    0,    // ZET_RWIN
    0,    // ZET_APPS
    90,   // ZET_NUMPAD_0
    87,   // ZET_NUMPAD_1
    88,   // ZET_NUMPAD_2
    89,   // ZET_NUMPAD_3
    83,   // ZET_NUMPAD_4
    84,   // ZET_NUMPAD_5
    85,   // ZET_NUMPAD_6
    79,   // ZET_NUMPAD_7
    80,   // ZET_NUMPAD_8
    81,   // ZET_NUMPAD_9
    63,   // ZET_NUMPAD_MULTIPLY
    106,  // ZET_NUMPAD_DIVIDE
    86,   // ZET_NUMPAD_ADD
    82,   // ZET_NUMPAD_SUBTRACT
    91,   // ZET_NUMPAD_DECIMAL
    104,  // ZET_NUMPAD_ENTER
    67,   // ZET_F1
    68,   // ZET_F2
    69,   // ZET_F3
    70,   // ZET_F4
    71,   // ZET_F5
    72,   // ZET_F6
    73,   // ZET_F7
    74,   // ZET_F8
    75,   // ZET_F9
    76,   // ZET_F10
    95,   // ZET_F11
    96,   // ZET_F12
    0,    // ZET_F13
    0,    // ZET_F14
    0,    // ZET_F15
    0,    // ZET_F16
    0,    // ZET_F17
    0,    // ZET_F18
    0,    // ZET_F19
    0,    // ZET_F20
    0,    // ZET_F21
    0,    // ZET_F22
    0,    // ZET_F23
    0,    // ZET_F24
    66,   // ZET_CAPSLOCK
    77,   // ZET_NUMLOCK
    78,   // ZET_SCROLLLOCK
    50,   // ZET_LSHIFT
    62,   // ZET_RSHIFT
    37,   // ZET_LCTRL
    105,  // ZET_RCTRL
    64,   // ZET_LALT
    108,  // ZET_RALT
    47,   // ZET_OEM_COLON
    21,   // ZET_OEM_PLUS
    59,   // ZET_OEM_COMMA
    20,   // ZET_OEM_MINUS
    60,   // ZET_OEM_PERIOD
    61,   // ZET_OEM_SLASH
    49,   // ZET_OEM_TILDE
    34,   // ZET_OEM_OPEN
    35,   // ZET_OEM_CLOSE
    51,   // ZET_OEM_BACKSLASH
    48,   // ZET_OEM_QUOTATION
};

const uint8_t kc_to_ki[128] = {
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_ESCAPE,
    ZET_1,
    ZET_2,
    ZET_3,
    ZET_4,
    ZET_5,
    ZET_6,
    ZET_7,
    ZET_8,
    ZET_9,
    ZET_0,
    ZET_OEM_MINUS,
    ZET_OEM_PLUS,
    ZET_BACKSPACE,
    ZET_TAB,
    ZET_Q,
    ZET_W,
    ZET_E,
    ZET_R,
    ZET_T,
    ZET_Y,
    ZET_U,
    ZET_I,
    ZET_O,
    ZET_P,
    ZET_OEM_OPEN,
    ZET_OEM_CLOSE,
    ZET_ENTER,
    ZET_LCTRL,
    ZET_A,
    ZET_S,
    ZET_D,
    ZET_F,
    ZET_G,
    ZET_H,
    ZET_J,
    ZET_K,
    ZET_L,
    ZET_OEM_COLON,
    ZET_OEM_QUOTATION,
    ZET_OEM_TILDE,
    ZET_LSHIFT,
    ZET_OEM_BACKSLASH,
    ZET_Z,
    ZET_X,
    ZET_C,
    ZET_V,
    ZET_B,
    ZET_N,
    ZET_M,
    ZET_OEM_COMMA,
    ZET_OEM_PERIOD,
    ZET_OEM_SLASH,
    ZET_RSHIFT,
    ZET_NUMPAD_MULTIPLY,
    ZET_LALT,
    ZET_SPACE,
    ZET_CAPSLOCK,
    ZET_F1,
    ZET_F2,
    ZET_F3,
    ZET_F4,
    ZET_F5,
    ZET_F6,
    ZET_F7,
    ZET_F8,
    ZET_F9,
    ZET_F10,
    ZET_NUMLOCK,
    ZET_SCROLLLOCK,
    ZET_NUMPAD_7,
    ZET_NUMPAD_8,
    ZET_NUMPAD_9,
    ZET_NUMPAD_SUBTRACT,
    ZET_NUMPAD_4,
    ZET_NUMPAD_5,
    ZET_NUMPAD_6,
    ZET_NUMPAD_ADD,
    ZET_NUMPAD_1,
    ZET_NUMPAD_2,
    ZET_NUMPAD_3,
    ZET_NUMPAD_0,
    ZET_NUMPAD_DECIMAL,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_F11,
    ZET_F12,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_NUMPAD_ENTER,
    ZET_RCTRL,
    ZET_NUMPAD_DIVIDE,
    ZET_NONE,
    ZET_RALT,
    ZET_NONE,
    ZET_HOME,
    ZET_UP,
    ZET_PAGEUP,
    ZET_LEFT,
    ZET_RIGHT,
    ZET_END,
    ZET_DOWN,
    ZET_PAGEDOWN,
    ZET_INSERT,
    ZET_DELETE,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_NONE,
    ZET_PAUSE,
};
