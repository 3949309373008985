// The 8-bit build's escape scan (classes by first byte, statement
// separators) and the argument stack's saved texts.
#include <cstring>
#include <strings.h>

#include "baseconn.h"
#include "basestmt.h"
#include "zuchar.h"
#include "zumemory.h"

namespace {
// Finds ODBC escapes, parameter markers and statement separators in SQL text, and keeps texts on
// the statement's argument stack. The scan looks up the first byte of a character in the
// connection's class table and steps over whole characters, so trailing bytes are not mistaken for
// syntax. Its caller resumes it through position and state, as hasStatementSeparator does. The
// save and restore methods mirror each other: what one pushes last, the other must pop first.
enum : unsigned char { kOrdinary = 0, kQuote = 1, kMarker = 2, kOpen = 3, kClose = 4, kSeparator = 5 };

// Ignores case but needs exactly one space between the words. The bound i + k <= n keeps the
// 16-byte comparison inside the text, and the test for 'c' spares most positions that comparison.
bool holdsCreateProcedure(const unsigned char* t, ZUSIZE_T n) {
  static const char kWords[] = "CREATE PROCEDURE";
  const ZUSIZE_T k = sizeof kWords - 1;
  for (ZUSIZE_T i = 0; i + k <= n; i++)
    if ((t[i] | 0x20) == 'c' && strncasecmp(reinterpret_cast<const char*>(t + i), kWords, k) == 0) return true;
  return false;
}
}  // namespace

// With state 0 the scan looks for an opener and returns with state 2 and position on it. With
// state 2, position must lie behind the opener, and the scan stops on the matching closer.
// Reaching the end sets state to 0. Quote tracking is local, so a scan has to start outside
// quotes.
void BaseConnection::scanForEscape(ZuSubString* text, unsigned short* markerCount, unsigned long* position,
                                   unsigned short* state, int* separatorFound) {
  // The '{' entry shows whether the table is filled. The fixed characters are set after the quotes
  // and win if they coincide.
  if (escapeClasses['{'] != kOpen) {
    for (unsigned short q : quoteChars)
      if (q && q < 256) escapeClasses[q] = kQuote;
    escapeClasses['?'] = kMarker;
    escapeClasses['{'] = kOpen;
    escapeClasses['}'] = kClose;
  }
  const unsigned char* t = text->data;
  const ZUSIZE_T n = text->data ? text->length : 0;
  const zuCPType cp = static_cast<zuCPType>(appUnicodeType);
  const bool bytes = appUnicodeType == 1 && appCodePageMaxBytes <= 1;
  unsigned char quote = 0;
  // Escapes nested in the one whose closer is looked for.
  ZUSIZE_T depth = 0;
  int procedure = -1;
  for (ZUSIZE_T i = *position; i < n;) {
    ZUSIZE_T step = bytes ? 1 : zuCharSizeWithin(t + i, n - i, cp);
    // A size of 0 would stop the loop from advancing.
    if (step == 0) step = 1;
    const unsigned char c = t[i];
    if (quote) {
      // A doubled quote closes and at once reopens the literal, so 'it''s' needs no special case.
      if (c == quote) quote = 0;
      i += step;
      continue;
    }
    switch (escapeClasses[c]) {
      case kQuote:
        quote = c;
        break;
      case kMarker:
        // Markers in nested escapes are left out: scanning from behind the first opener of {fn
        // f({fn g(?)}, ?)} counts 1.
        if (markerCount && !depth) ++*markerCount;
        break;
      case kOpen:
        if (*state == 0) {
          *state = 2;
          *position = static_cast<unsigned long>(i);
          return;
        }
        depth++;
        break;
      case kClose:
        if (*state == 2) {
          if (!depth) {
            *position = static_cast<unsigned long>(i);
            return;
          }
          depth--;
        }
        break;
      case kSeparator:
        if (separatorFound && !depth) {
          // Searched at most once per scan, at the first separator. Separators inside a
          // procedure's definition do not split the statement.
          if (procedure < 0) procedure = holdsCreateProcedure(t, n) ? 1 : 0;
          if (!procedure) *separatorFound = 1;
        }
        break;
      default:
        break;
    }
    i += step;
  }
  *state = 0;
}

int BaseConnection::hasStatementSeparator(const unsigned char* text, unsigned long length) {
  ZuSubString whole(text, length);
  unsigned long position = 0;
  int found = 0;
  // From escape to escape: the part before each opener, then the escape up
  // to its closer.
  for (;;) {
    unsigned short state = 0;
    scanForEscape(&whole, nullptr, &position, &state, &found);
    if (found || state == 0) break;
    // Steps off the opener; otherwise the next scan would count it as a nested escape.
    position++;
    scanForEscape(&whole, nullptr, &position, &state, &found);
    if (found || state == 0) break;
    position++;
  }
  return found;
}

// Pushes four bytes a word, last word first, then the length. "abcde" pushes 0x65, 0x64636261 and
// 5, so the restore pops 5 and then the words in text order. Null and empty texts push only 0 and
// both come back as null.
int BaseStatement::asyncSaveInfoStr(const unsigned char* text, unsigned long length) {
  if (text && length == static_cast<unsigned long>(SQL_NTS)) length = strlen(reinterpret_cast<const char*>(text));
  if (!text || length == 0 || length == static_cast<unsigned long>(SQL_NTS)) {
    pushArgument(0);
    return 0;
  }
  const unsigned long words = (length + 3) / 4;
  for (unsigned long w = words; w-- > 0;) {
    uint32_t word = 0;
    for (unsigned long b = 0; b < 4 && w * 4 + b < length; b++)
      word |= static_cast<uint32_t>(text[w * 4 + b]) << (8 * b);
    pushArgument(word);
  }
  pushArgument(length);
  return 0;
}

char* BaseStatement::asyncRestoreInfoStr(void* length, int width) {
  const unsigned long n = static_cast<unsigned long>(popArgument());
  switch (width) {
    case 1: {
      const uint8_t v = static_cast<uint8_t>(n);
      memcpy(length, &v, 1);
      break;
    }
    case 2: {
      const uint16_t v = static_cast<uint16_t>(n);
      memcpy(length, &v, 2);
      break;
    }
    case 4: {
      const uint32_t v = static_cast<uint32_t>(n);
      memcpy(length, &v, 4);
      break;
    }
    case 8: {
      // The length and a zero high word.
      const uint64_t v = static_cast<uint32_t>(n);
      memcpy(length, &v, 8);
      break;
    }
    default:
      return nullptr;
  }
  // Uses the full n, not the narrowed copy, so that as many words are popped as were pushed.
  return asyncRestoreInfoString(n);
}

// The length must already be popped. The caller receives the allocated buffer; null means either
// length 0 or a failed allocation, and only the latter posts an error.
char* BaseStatement::asyncRestoreInfoString(unsigned long length) {
  if (length == 0) return nullptr;
  const unsigned long words = (length + 3) / 4;
  // At least one spare byte: the text may be read as terminated.
  const unsigned long size = (length / 4 + 1) * 4;
  auto* buffer = static_cast<char*>(ramCalloc(size, 1));
  if (!buffer) {
    // The words are taken off all the same: the stack stays in step.
    for (unsigned long w = 0; w < words; w++) popArgument();
    ramAddMemoryError();
    return nullptr;
  }
  for (unsigned long w = 0; w < words; w++) {
    const uint32_t word = static_cast<uint32_t>(popArgument());
    // The bound on length leaves out the padding of the last word. For 5 bytes the buffer has 8,
    // and the last 3 stay zero.
    for (unsigned long b = 0; b < 4 && w * 4 + b < length; b++) buffer[w * 4 + b] = static_cast<char>(word >> (8 * b));
  }
  return buffer;
}
