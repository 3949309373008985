// Windows-style functions that the shared code calls on every platform,
// reduced to what a library without windows of its own can do, the profile
// functions over private caches, menu accelerators of dialog texts, the test
// of a "true" flag and two legacy text helpers.
#pragma once
#include <cstdint>

#include "zutypes.h"

typedef void* HWND;
struct RECT {
  int32_t left, top, right, bottom;
};

// Message boxes print to standard output and always answer 2.
int MessageBox(HWND window, const char* text, const char* caption, uint32_t style);
int16_t guiMessageBox(HWND window, const char* text, const char* caption, uint16_t style);

// Window placement does nothing here.
void GetWindowRect(HWND window, RECT* rect);
void winCenterBox(HWND window);
int SetWindowPos(HWND window, HWND after, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags);

// Profile functions over a cache of their own, loaded for the one call and
// released after it (the shared cache list is not touched). Lengths and
// results as zuGetPrivateProfileString, zuGetPrivateProfileInt and
// zuWritePrivateProfileString.
int32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                ZUSIZE_T size, const char* file);
uint32_t GetPrivateProfileInt(const char* section, const char* key, uint32_t def, const char* file);
int WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file);

// 1 when the text begins with '1', 'T' or "ON" in either case, else 0.
int isTrueStr(const char* text);

// Menu accelerators. The marker characters are the text of message 21800 of
// the deliverable's catalogue; the first of them is the one inserted.
const uint16_t ZU_MSG_MENU_ACCELERATOR = 21800;
// Errors of makeDialogText.
const uint16_t ZU_ERR_DIALOG_TEXT_TOO_LONG = 2711;
const uint16_t ZU_ERR_DIALOG_TEXT_FORMAT = 2712;

// Used accelerators, indexed by the lower-case byte.
struct ZuAcceleratorSet {
  unsigned char bits[32] = {};
  bool has(unsigned char c) const { return (bits[c >> 3] >> (c & 7)) & 1; }
  void add(unsigned char c) { bits[c >> 3] |= static_cast<unsigned char>(1u << (c & 7)); }
};

// The marker characters into a buffer of 1024 bytes; their count (0 and
// empty text when there are none).
int getMenuAccelerator(unsigned char* buffer);
// First occurrence in the text of a marker character, the markers tried in
// their order; null when there is none.
const unsigned char* findMenuAccelerator(const unsigned char* text);
// Records the character after the text's marker, when it has one.
void setAcceleratorKey(ZuAcceleratorSet& used, const unsigned char* text);
// Fills the number into the format (when non-zero) and, unless the text is
// already marked, marks its first non-blank character not yet used (the
// first character when all are). The result replaces the format in its
// buffer of size bytes; its accelerator goes into the set. The format may
// hold "%%" and one integer conversion (d, i, u, x, X or o with flags and
// width). 0, or 1 with error 2711 (result too long) or 2712 (other
// conversions) and the buffer unchanged.
int makeDialogText(ZuAcceleratorSet& used, unsigned char* format, ZUSIZE_T size, int32_t number);

// buttoken modes (low 12 bits) and flags.
enum : uint16_t {
  BUT_TOKEN_RUN = 1,        // runs up to blanks, commas, parentheses and bars
  BUT_TOKEN_HASH_WORDS = 2, // words may hold '#' and '$'
  BUT_TOKEN_DOT_WORDS = 3,  // words may hold '.'
  BUT_TOKEN_COLON_WORDS = 4,
  BUT_TOKEN_PLAIN = 5,
  BUT_TOKEN_HASH_WORDS2 = 6,
  BUT_TOKEN_MODE_MASK = 0x0FFF,
  BUT_TOKEN_KEEP_CASE = 0x2000,
  BUT_TOKEN_MOVE = 0x4000,  // a token that does not fit moves to the heap once
  BUT_TOKEN_CUT = 0x8000    // a token that does not fit is cut
};
// Bytes the token buffer needs for BUT_TOKEN_MOVE: the first byte, a 0 and
// the heap address (stored unaligned).
const uint16_t BUT_TOKEN_MOVE_MIN_SIZE = 2 + sizeof(unsigned char*);

// Reads one token of the text into the buffer of size bytes and moves *text
// past it. 0, or 1 with error 2700 (too long; *text unchanged), 2703
// (quoted string or group not closed) or the memory error. With
// BUT_TOKEN_MOVE a token that does not fit goes to a heap buffer (ramFree it)
// whose address is stored from the token buffer's third byte on, the second
// set to 0; *moved, when given, receives that address or null, which tells
// a moved token from a one-byte one. Buffers smaller than
// BUT_TOKEN_MOVE_MIN_SIZE cannot hold the address and are treated as
// without the flag.
int buttoken(unsigned char* token, const unsigned char** text, uint16_t mode, uint16_t size, zuCPType cp,
             unsigned char** moved = nullptr);
// The heap address of a moved token.
unsigned char* butTokenHeap(const unsigned char* token);

// Makes room for needed bytes after *pointer in *buffer of *capacity bytes,
// allocating the buffer when there is none. Capacities stay below 65,536:
// 1 with the memory error when more would be needed (or memory runs out),
// everything unchanged.
int butxpand(unsigned char** buffer, unsigned char** pointer, uint16_t* capacity, uint16_t needed);
