/*
 * Replaces a handful of Windows calls and adds helpers for dialog texts, tokens and growing
 * buffers. Each profile call opens a cache of its own, asks it once and deletes it, so no state
 * passes from one call to the next. makeDialogText and setAcceleratorKey share a ZuAcceleratorSet:
 * keys already fixed in other texts have to be recorded first, or they can be handed out twice.
 * buttoken picks a token class from the first characters, copies the token through a TokenSink and
 * moves the caller's text pointer only on success.
 */
#include "zuwinemu.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "boscatalog.h"
#include "zuchar.h"
#include "zuerror.h"
#include "zuini.h"
#include "zumemory.h"

namespace {

const uint16_t kErrTokenTooLong = 2700;
const uint16_t kErrNotClosed = 2703;

void addTextError(uint16_t number, const unsigned char* text) {
  ZuError* e = addError(number);
  if (e && !e->isDummy() && !e->isMemoryError()) *e << text;
}

}  // namespace

// ---------------------------------------------------------------- windows

int MessageBox(HWND, const char* text, const char* caption, uint32_t style) {
  if (!text) text = "";
  // The caption is printed only when a style is given too; with style 0 the text stands alone.
  if (caption && style)
    printf("%s:\n%s\n", caption, text);
  else
    printf("\n%s\n", text);
  fflush(stdout);
  return 2;
}

int16_t guiMessageBox(HWND window, const char* text, const char* caption, uint16_t style) {
  return static_cast<int16_t>(MessageBox(window, text, caption, style));
}

void GetWindowRect(HWND, RECT*) {}
void winCenterBox(HWND) {}
int SetWindowPos(HWND, HWND, int32_t, int32_t, int32_t, int32_t, uint32_t) { return 0; }

// ---------------------------------------------------------------- profiles

namespace {

// A cache of the call's own, loaded with the mode; null when the file
// cannot be loaded.
ZuIniFileCache* openPrivate(const char* file, uint32_t mode) {
  if (!file) return nullptr;
  ZuIniFileCache* c = new ZuIniFileCache;
  if (c && c->bosZuIniOpen(file, mode)) {
    delete c;
    c = nullptr;
  }
  return c;
}

}  // namespace

int32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                ZUSIZE_T size, const char* file) {
  ZuIniFileCache* c = openPrivate(file, ZU_INI_READ);
  // Without a cache the shared function copies the default.
  int32_t r = zuGetPrivateProfileString(section, key, def, buffer, size, c);
  delete c;
  return r;
}

uint32_t GetPrivateProfileInt(const char* section, const char* key, uint32_t def, const char* file) {
  ZuIniFileCache* c = openPrivate(file, ZU_INI_READ);
  uint32_t r = c ? c->bosGetProfileInt(section, key, def) : def;
  delete c;
  return r;
}

int WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file) {
  // Opened with ZU_INI_CREATE where the reading calls use ZU_INI_READ. Without a cache nothing is
  // put and the answer is 0.
  ZuIniFileCache* c = openPrivate(file, ZU_INI_CREATE);
  int r = c ? c->bosPutProfileString(section, key, value) : 0;
  delete c;
  return r;
}

// ---------------------------------------------------------------- flags

int isTrueStr(const char* text) {
  if (!text) return 0;
  // Only the first one or two characters count: "true", "1" and "on" give 1, and so does "only",
  // while "off" gives 0. The second byte is read only after an 'O', so an empty text is not read
  // past its NUL.
  uint32_t c = javaToUpper(static_cast<unsigned char>(text[0]));
  if (c == '1' || c == 'T') return 1;
  return c == 'O' && javaToUpper(static_cast<unsigned char>(text[1])) == 'N';
}

// ---------------------------------------------------------------- accelerators

namespace {

const unsigned char* findMarker(const unsigned char* text, const unsigned char* markers, int count) {
  for (int i = 0; i < count; i++)
    if (const char* hit = strchr(reinterpret_cast<const char*>(text), markers[i]))
      return reinterpret_cast<const unsigned char*>(hit);
  return nullptr;
}

// tolower is defined for unsigned char values and EOF, not for negative chars. Recording and
// lookup both go through here, so 'F' and 'f' share one bit of the set.
inline unsigned char lowerByte(unsigned char c) { return static_cast<unsigned char>(tolower(c)); }

// Checks that the format holds at most one conversion, and that one an
// integer conversion without '*' widths; sets *isUnsigned for u, x, X, o.
bool numberFormatOk(const unsigned char* f, bool* isUnsigned) {
  // Follows the printf order of flags, width, precision and conversion letter. "%-5d of 10%%"
  // passes with one conversion; "%s", "%ld", "%*d" and "%d %d" are refused. A text without any
  // conversion passes too.
  int conversions = 0;
  *isUnsigned = false;
  for (const unsigned char* p = f; *p; p++) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      p++;
      continue;
    }
    p++;
    while (*p && strchr("-+ 0#", *p)) p++;
    while (isdigit(*p)) p++;
    if (*p == '.') {
      p++;
      while (isdigit(*p)) p++;
    }
    // The NUL is tested first because strchr also finds the terminator of its search string: a
    // format ending in '%' would otherwise count as a conversion.
    if (!*p || !strchr("diuxXo", *p)) return false;
    *isUnsigned = *p != 'd' && *p != 'i';
    if (++conversions > 1) return false;
  }
  return true;
}

}  // namespace

int getMenuAccelerator(unsigned char* buffer) { return winGetString(buffer, ZU_MSG_MENU_ACCELERATOR); }

const unsigned char* findMenuAccelerator(const unsigned char* text) {
  if (!text) return nullptr;
  unsigned char markers[1024];
  int n = getMenuAccelerator(markers);
  return findMarker(text, markers, n);
}

void setAcceleratorKey(ZuAcceleratorSet& used, const unsigned char* text) {
  const unsigned char* hit = findMenuAccelerator(text);
  if (hit && hit[1]) used.add(lowerByte(hit[1]));
}

// Works on a heap copy because format is both input and output: every failure returns before the
// copy back, so the caller's text and the set stay as they were. A number of 0 means no formatting
// at all; the text is then taken literally.
int makeDialogText(ZuAcceleratorSet& used, unsigned char* format, ZUSIZE_T size, int32_t number) {
  if (!format) return 0;
  const char* fmt = reinterpret_cast<const char*>(format);
  // The format comes from a catalogue: anything but one number conversion
  // would make the formatting read arguments that are not there.
  bool isUnsigned = false;
  if (number && !numberFormatOk(format, &isUnsigned)) {
    addTextError(ZU_ERR_DIALOG_TEXT_FORMAT, format);
    return 1;
  }
  // The pass with a null buffer only measures. The cast makes the argument match u, x, X and o: -1
  // under "%u" gives 4294967295.
  int len;
  if (!number)
    len = static_cast<int>(strlen(fmt));
  else if (isUnsigned)
    len = snprintf(nullptr, 0, fmt, static_cast<unsigned>(number));
  else
    len = snprintf(nullptr, 0, fmt, number);
  if (len < 0) {
    addTextError(ZU_ERR_DIALOG_TEXT_FORMAT, format);
    return 1;
  }
  // One byte more for a marker, one for the NUL.
  unsigned char* text = static_cast<unsigned char*>(ramMalloc(size_t(len) + 2));
  if (!text) {
    ramAddMemoryError();
    return 1;
  }
  char* out = reinterpret_cast<char*>(text);
  if (!number)
    memcpy(out, fmt, size_t(len) + 1);
  else if (isUnsigned)
    snprintf(out, size_t(len) + 1, fmt, static_cast<unsigned>(number));
  else
    snprintf(out, size_t(len) + 1, fmt, number);

  unsigned char markers[1024];
  int markerCount = getMenuAccelerator(markers);
  size_t textLen = size_t(len);
  unsigned char accelerator = 0;
  if (const unsigned char* hit = findMarker(text, markers, markerCount)) {
    accelerator = hit[1];
  } else if (markerCount > 0) {
    // Steps by whole characters so that the mark does not land inside a double-byte one. With
    // marker '&', text "Row 7" and 'r' already used, at stops on 'o'; 5 - 1 + 1 = 5 bytes, NUL
    // included, move up by one and the result is "R&ow 7" with accelerator 'o'.
    unsigned char* at = text;
    for (unsigned char* q = text; *q; q += zuCharSizeNT(q, zuCPLocale)) {
      if (!isspace(*q) && !used.has(lowerByte(*q))) {
        at = q;
        break;
      }
    }
    memmove(at + 1, at, textLen - size_t(at - text) + 1);
    *at = markers[0];
    textLen++;
    accelerator = at[1];
  }
  // The NUL needs a place as well: a text of 19 bytes fits size 20, one of 20 bytes does not.
  if (textLen >= size) {
    ZuError* e = addError(ZU_ERR_DIALOG_TEXT_TOO_LONG);
    if (e && !e->isDummy() && !e->isMemoryError()) *e << text << static_cast<uint32_t>(size);
    ramFree(text);
    return 1;
  }
  memcpy(format, text, textLen + 1);
  ramFree(text);
  // A mark at the very end of the text leaves accelerator 0, which is not recorded.
  if (accelerator) used.add(lowerByte(accelerator));
  return 0;
}

// ---------------------------------------------------------------- buttoken

namespace {

inline bool isSkipBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }
inline bool isDigitByte(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Characters beyond ASCII (double-byte ones among them) count as letters.
inline bool isWordLetter(unsigned char c) { return isAsciiLetter(c) || c >= 0x80; }

// Needs a non-zero first byte, so that p[1] is at worst the NUL. Only the listed pairs join: "<=5"
// starts with the token "<=", while "=>" gives '=' and '>' separately.
bool isTwoCharOperator(const unsigned char* p) {
  unsigned char a = p[0], b = p[1];
  switch (a) {
    case '|': return b == '|';
    case '<': return b == '=' || b == '>';
    case '>': return b == '=';
    case '!': return b == '<' || b == '=' || b == '>';
    case '*': return b == '*' || b == '=';
    case '=': return b == '*';
    default: return false;
  }
}

// Where the token's bytes go: the caller's buffer, then perhaps a heap buffer.
struct TokenSink {
  unsigned char* buf;
  size_t room;  // bytes before the NUL
  size_t len = 0;
  uint16_t flags;
  bool canMove;
  unsigned char* heap = nullptr;
  // Set once a character did not fit. From then on everything is dropped, so a shorter character
  // cannot slip in behind the gap.
  bool cutting = false;
  int failure = 0;  // 1 too long, 2 memory

  // Takes the n bytes of one character at p (p points into the text).
  bool put(const unsigned char* p, size_t n) {
    // Still a success while cutting: the scan has to reach the token's real end for *text to be
    // moved past all of it.
    if (cutting) return true;
    if (len + n <= room) {
      memcpy(buf + len, p, n);
      len += n;
      return true;
    }
    // Moving comes before cutting, so with both flags set a token is cut only when the caller's
    // buffer is too small to hold the address.
    if (canMove && !heap) {
      // The token so far and the rest of the text: whatever the token still
      // takes fits, so this happens once.
      size_t cap = len + strlen(reinterpret_cast<const char*>(p)) + 1;
      heap = static_cast<unsigned char*>(ramMalloc(cap));
      if (!heap) {
        ramAddMemoryError();
        failure = 2;
        return false;
      }
      memcpy(heap, buf, len);
      buf = heap;
      room = cap - 1;
      memcpy(buf + len, p, n);
      len += n;
      return true;
    }
    if (flags & BUT_TOKEN_CUT) {
      cutting = true;
      return true;
    }
    failure = 1;
    return false;
  }
};

enum class TokenClass { Run, Quoted, Number, Decimal, Word, Group, Operator, OuterJoin, Parameter, Single };

// ASCII letters are shifted by hand, so 'i' becomes 'I' in any locale. Multi-byte characters are
// stepped over unchanged, and a single byte of 0x80 or more goes through toupper only when the
// text is not UTF-8.
void upperToken(unsigned char* t, size_t len, zuCPType cp) {
  for (size_t i = 0; i < len;) {
    size_t n = zuCharSizeWithin(t + i, static_cast<ZUSIZE_T>(len - i), cp);
    if (n == 1) {
      unsigned char c = t[i];
      if (c < 0x80)
        t[i] = (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
      else if (cp != zuCPUTF8)
        t[i] = static_cast<unsigned char>(toupper(c));
    }
    i += n;
  }
}

}  // namespace

// Meaningful only for a token that was moved; otherwise the bytes from the third on are token text
// or whatever the buffer held before.
unsigned char* butTokenHeap(const unsigned char* token) {
  unsigned char* heap = nullptr;
  if (token) memcpy(&heap, token + 2, sizeof heap);
  return heap;
}

int buttoken(unsigned char* token, const unsigned char** text, uint16_t mode, uint16_t size, zuCPType cp,
             unsigned char** moved) {
  if (moved) *moved = nullptr;
  if (!token || size == 0) {  // not even the NUL fits
    addTextError(kErrTokenTooLong, reinterpret_cast<const unsigned char*>(""));
    return 1;
  }
  const unsigned m = mode & BUT_TOKEN_MODE_MASK;
  static const unsigned char kNoText[1] = {0};
  const unsigned char* p = text && *text ? *text : kNoText;
  while (isSkipBlank(*p)) p++;

  TokenSink out;
  out.buf = token;
  out.room = size_t(size) - 1;
  out.flags = mode;
  out.canMove = (mode & BUT_TOKEN_MOVE) && size >= BUT_TOKEN_MOVE_MIN_SIZE;

  const unsigned char* q = p;
  auto charSize = [cp](const unsigned char* at) -> size_t { return zuCharSizeNT(at, cp); };
  auto take = [&](size_t n) {
    bool ok = out.put(q, n);
    q += n;
    return ok;
  };

  TokenClass cls = TokenClass::Single;
  bool closed = true;
  bool ok = true;
  unsigned char c = *p;
  if (c) {
    // The order of the tests decides. In run mode a quote or a digit starts a Run, while ',', '(',
    // ')' and '|' fall through to the other classes. ".5" is a Decimal even where words may hold
    // dots, and "(+)" is tried before a lone parenthesis.
    if (m == BUT_TOKEN_RUN && c != ',' && c != '(' && c != ')' && c != '|')
      cls = TokenClass::Run;
    else if (c == '\'' || c == '`' || c == '"')
      cls = TokenClass::Quoted;
    else if (isDigitByte(c))
      cls = m == BUT_TOKEN_COLON_WORDS ? TokenClass::Word : TokenClass::Number;
    else if (c == '.' && isDigitByte(p[1]))
      cls = TokenClass::Decimal;
    else if ((c == '#' && (m == BUT_TOKEN_HASH_WORDS || m == BUT_TOKEN_HASH_WORDS2)) ||
             (c == '.' && m == BUT_TOKEN_DOT_WORDS) || (c == ':' && m == BUT_TOKEN_COLON_WORDS))
      cls = TokenClass::Word;
    else if (c == '{')
      cls = TokenClass::Group;
    else if (isTwoCharOperator(p))
      cls = TokenClass::Operator;
    else if (c == '(' && p[1] == '+' && p[2] == ')')
      cls = TokenClass::OuterJoin;
    else if (c == '?')
      cls = TokenClass::Parameter;
    else if (isWordLetter(c) || c == '_')
      cls = TokenClass::Word;

    switch (cls) {
      case TokenClass::Run: {
        // Between backquotes, blanks, commas, parentheses and bars do not end the run. An unclosed
        // backquote takes the rest of the text and is no error, since closed stays true for this
        // class.
        bool quoted = false;
        ok = take(charSize(q));
        if (c == '`') quoted = true;
        while (ok && *q) {
          unsigned char d = *q;
          if (!quoted && (isControl(d) || d == ' ' || d == ',' || d == '(' || d == ')' || d == '|')) break;
          if (d == '`') quoted = !quoted;
          ok = take(charSize(q));
        }
        break;
      }
      case TokenClass::Quoted: {
        // Both delimiters stay in the token, so 'it''s' is stored as 'it's'.
        ok = take(1);
        closed = false;
        while (ok && *q) {
          if (*q == c) {
            if (q[1] == c) {  // a doubled quote stands for one
              ok = out.put(q, 1);
              q += 2;
              continue;
            }
            ok = take(1);
            closed = true;
            break;
          }
          ok = take(charSize(q));
        }
        break;
      }
      case TokenClass::Number:
      case TokenClass::Decimal: {
        // "12.5.3" gives "12.5" and, on the next call, ".3"; "12." keeps its dot.
        if (cls == TokenClass::Decimal) ok = take(1);
        while (ok && isDigitByte(*q)) ok = take(1);
        if (ok && cls == TokenClass::Number && *q == '.') {
          ok = take(1);
          while (ok && isDigitByte(*q)) ok = take(1);
        }
        break;
      }
      case TokenClass::Word: {
        ok = take(charSize(q));
        // In these modes "a\-b" becomes the token "a-b"; a backslash before anything but an
        // arithmetic sign ends the word.
        const bool hashWords = m == BUT_TOKEN_HASH_WORDS || m == BUT_TOKEN_HASH_WORDS2;
        while (ok && *q) {
          unsigned char d = *q;
          if (isWordLetter(d) || isDigitByte(d) || d == '_') {
            ok = take(charSize(q));
          } else if (hashWords && (d == '#' || d == '$')) {
            ok = take(1);
          } else if (hashWords && d == '\\' && q[1] && strchr("-+*/", q[1])) {
            q++;  // the backslash only lets the character in
            ok = take(1);
          } else if ((m == BUT_TOKEN_DOT_WORDS && d == '.') ||
                     (m == BUT_TOKEN_COLON_WORDS && (d == ':' || d == '.'))) {
            ok = take(1);
          } else {
            break;
          }
        }
        break;
      }
      case TokenClass::Group: {
        // Groups do not nest: the first '}' ends one, and both braces stay in the token.
        closed = false;
        while (ok && *q) {
          bool end = *q == '}';
          ok = take(charSize(q));
          if (end) {
            closed = true;
            break;
          }
        }
        break;
      }
      case TokenClass::Operator:
        ok = take(2);
        break;
      case TokenClass::OuterJoin:
        ok = take(3);
        break;
      case TokenClass::Parameter:
        ok = take(1);
        // "?ab1" is one token, but "?1" gives "?" and then "1", because the name has to begin with
        // a letter.
        if (ok && isWordLetter(*q)) {
          ok = take(charSize(q));
          while (ok && (isWordLetter(*q) || isDigitByte(*q) || *q == '_')) ok = take(charSize(q));
        }
        break;
      case TokenClass::Single:
        ok = take(charSize(q));
        break;
    }
  }

  out.buf[out.len] = 0;
  if (!ok || !closed) {
    if (out.heap) {
      // The caller's buffer gets back the part of the token so far that fits.
      size_t n = out.len < size_t(size) - 1 ? out.len : size_t(size) - 1;
      memcpy(token, out.heap, n);
      token[n] = 0;
    }
    // A memory failure was already reported where it happened, and a token both unclosed and too
    // long counts as too long. The message text may lie in the heap buffer, so the free comes
    // after this.
    if (out.failure != 2) addTextError(ok ? kErrNotClosed : kErrTokenTooLong, out.heap ? out.heap : token);
    ramFree(out.heap);
    return 1;
  }
  if ((cls == TokenClass::Run || cls == TokenClass::Word) && !(mode & BUT_TOKEN_KEEP_CASE))
    upperToken(out.buf, out.len, cp);
  if (out.heap) {
    token[0] = out.heap[0];
    token[1] = 0;
    // The address lands on an odd offset of the buffer.
    memcpy(token + 2, &out.heap, sizeof out.heap);
    if (moved) *moved = out.heap;
  }
  if (text && *text) *text = q;
  return 0;
}

// ---------------------------------------------------------------- butxpand

int butxpand(unsigned char** buffer, unsigned char** pointer, uint16_t* capacity, uint16_t needed) {
  // Rounds up to a multiple of 512 greater than needed: 0 gives 512, 512 gives 1,024. From 65,024
  // on the step is 65,536, which 16 bits cannot hold, so a first allocation for that many bytes is
  // refused.
  const uint32_t step = (uint32_t(needed) / 512u) * 512u + 512u;
  if (!*buffer) {
    if (step > 0xFFFFu) {
      ramAddMemoryError();
      return 1;
    }
    unsigned char* b = static_cast<unsigned char*>(ramMalloc(step));
    if (!b) {
      ramAddMemoryError();
      return 1;
    }
    *buffer = *pointer = b;
    *capacity = static_cast<uint16_t>(step);
    return 0;
  }
  // Kept as a distance because the reallocation may move the block, after which the old pointer is
  // no longer valid. With capacity 512, 500 bytes used and 100 needed, the buffer grows to 1,024.
  const uint64_t used = static_cast<uint64_t>(*pointer - *buffer);
  if (used + needed <= *capacity) return 0;
  // The capacity is 16-bit: growing past 65,535 would wrap it to a smaller
  // buffer than the bytes already written.
  const uint64_t grown = uint64_t(*capacity) + step;
  if (grown > 0xFFFFu || used + needed > grown) {
    ramAddMemoryError();
    return 1;
  }
  unsigned char* b = static_cast<unsigned char*>(ramRealloc(*buffer, static_cast<size_t>(grown)));
  if (!b) {
    ramAddMemoryError();
    return 1;
  }
  *buffer = b;
  *pointer = b + used;
  *capacity = static_cast<uint16_t>(grown);
  return 0;
}
