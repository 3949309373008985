/*
 * Turns the ODBC escape clauses in a statement's text into the server's own syntax, or leaves them
 * in place for a server that reads them itself. DoSubstitutions runs SubstituteECodes, which finds
 * one escape per pass, has a handler write its replacement into a work buffer, splices that over
 * the escape and searches again. A handler answers 0, a warning code, a message id or kEscMemory,
 * and may set keep instead; a kept escape is marked so that the search moves on, and the marks
 * become braces at the end. The text buffer can move whenever it is edited, so pointers into it
 * are fetched anew after edits. A last pass blanks ASC and DESC in index definitions, unless the
 * statement now holds a call request.
 */
#include "tdsescape.h"

#include <sql.h>
#include <sqlext.h>
#include <string.h>

#include "tdsconv.h"
#include "tdsdiag.h"
#include "tdshandles.h"
#include "tdslex.h"
#include "tdsresources.h"
#include "tdsruntime.h"

namespace tdsw {

namespace {

// Bytes in one text unit. Buffer sizes and offsets count bytes while lexer offsets and lengths
// count units, so each crossing between the two multiplies or divides by this.
const int kUnit = 2;

// On such a server the date, function and outer-join handlers set keep and write nothing, while
// the encrypt handler works there alone.
bool tds70(const ConnectionRecord* connection) { return (connection->serverFlags & kSrvTds70) != 0; }

// Folds ASCII letters only; other units, accented letters included, must match exactly.
uint16_t lowerUnit(uint16_t unit) { return unit >= 'A' && unit <= 'Z' ? unit + 32 : unit; }

// The units equal the ASCII bytes, ignoring case.
bool sameText(const uint16_t* text, int length, const char* word, int wordLength) {
  if (length != wordLength) return false;
  for (int i = 0; i < length; ++i)
    if (lowerUnit(text[i]) != lowerUnit(static_cast<unsigned char>(word[i]))) return false;
  return true;
}
bool sameText(const uint16_t* text, int length, const char* word) {
  return sameText(text, length, word, static_cast<int>(strlen(word)));
}
// The length test comes first, so that a text shorter than the prefix is never read past its end.
bool startsWith(const uint16_t* text, int length, const char* prefix) {
  int n = static_cast<int>(strlen(prefix));
  return length >= n && sameText(text, n, prefix, n);
}

// True for an empty text as well, which callers rely on when nothing follows the part they parsed.
bool onlyBlanks(const uint16_t* text, int length) {
  for (int i = 0; i < length; ++i)
    if (text[i] != ' ') return false;
  return true;
}

// An empty or negative count succeeds without touching the buffer, so callers need not test for
// empty pieces. The result is nonzero on failure.
int writeUnits(void* handle, ExtBuffer** work, const uint16_t* units, int count) {
  if (count <= 0) return 0;
  return WriteToExtBuffer(handle, work, units, static_cast<long>(count) * kUnit, 0);
}

// ASCII bytes widened to units.
int writeBytes(void* handle, ExtBuffer** work, const void* bytes, int count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint16_t units[256];
  // Widened in pieces that fit the local array: 600 bytes go out as 256, 256 and 88.
  while (count > 0) {
    int n = count < 256 ? count : 256;
    for (int i = 0; i < n; ++i) units[i] = p[i];
    if (writeUnits(handle, work, units, n)) return -1;
    p += n;
    count -= n;
  }
  return 0;
}
int writeText(void* handle, ExtBuffer** work, const char* text) {
  return writeBytes(handle, work, text, static_cast<int>(strlen(text)));
}

// Memory failures are posted by the buffer functions.
int wrote(int result) { return result ? kEscMemory : 0; }

// ---- Function templates ----

enum : unsigned char {
  // The first half of a template item says what to take from the escape's text. A word is followed
  // by a length byte and its letters, a char by one byte, and an argument by nothing; a 0 byte in
  // this place ends the template.
  kMatchWord = 1,
  kMatchChar = 3,
  kMatchArgument = 10,
  kMatchOptionalArgument = 11,
  kMatchOptionalChar = 12,
};
enum : unsigned char {
  // The second half of an item says what to write for it. The literal forms carry a length byte
  // and their bytes, and a literal behind an optional match carries two of them.
  kEmitMatched = 1,
  kEmitLiteral = 2,
  kEmitNothing = 3,
  kEmitArgumentOrLiteral = 4,
  kEmitSpecial = 5,
  kEmitKeep = 6,
};

// Reads the template's bytes with bounds: a read past the end gives 0,
// which ends the template.
struct TemplateReader {
  const unsigned char* bytes;
  int length;
  int at = 0;
  unsigned char next() { return at < length ? bytes[at++] : 0; }
  // A length byte and the bytes it counts; false when they overrun.
  bool literal(const unsigned char** text, int* count) {
    // At the end of the template next() gives 0, so this reads as an empty literal and not as an
    // overrun.
    int n = next();
    if (at + n > length) return false;
    *text = bytes + at;
    *count = n;
    at += n;
    return true;
  }
  // Passes one item over without matching.
  bool skipItem() {
    const unsigned char* t;
    int n;
    switch (next()) {
      case kMatchWord:
        if (!literal(&t, &n)) return false;
        break;
      case kMatchChar:
      case kMatchOptionalChar:
        next();
        break;
      default:
        break;
    }
    switch (next()) {
      case kEmitLiteral:
      case kEmitArgumentOrLiteral:
        return literal(&t, &n);
      default:
        return true;
    }
  }
};

// The type name of {fn convert(x, SQL_type)} as the server's type.
int serverTypeOf(ConnectionRecord* connection, const uint16_t* type, int length, const char** name, int* nameLength) {
  // The name is looked up in one catalogue text and the answer read at the same offset in a
  // second, so the two texts must stay aligned column by column.
  if (!startsWith(type, length, "SQL_")) return kMsgBadEscape;
  type += 4;
  length -= 4;
  // The newer spelling loses its extra prefix, so SQL_TYPE_DATE and SQL_DATE both look for "date".
  if (startsWith(type, length, "TYPE_")) {
    type += 5;
    length -= 5;
  }
  if (length <= 0 || length > 32) return kMsgBadEscape;
  // Room for a blank, up to 32 letters, a blank and the closing null, 35 bytes at most. The blanks
  // on both sides make the search match whole names, so that "char" is not found within "varchar".
  char key[40];
  key[0] = ' ';
  for (int i = 0; i < length; ++i) {
    if (type[i] >= 128) return kMsgBadEscape;
    key[i + 1] = static_cast<char>(lowerUnit(type[i]));
  }
  key[length + 1] = ' ';
  key[length + 2] = 0;
  const char* names = BuiltInTextOf(486);
  bool decimal = (connection->serverFlags & kSrvDecimal) != 0;
  const char* types = BuiltInTextOf(decimal ? 487 : 488);
  if (!names || !types) return kMsgBadEscape;
  const char* found = strstr(names, key);
  if (!found) return kMsgBadEscape;
  // The match begins at the blank before the name; one further is the name's first letter, and the
  // type starts at that same offset and runs to the next semicolon.
  size_t at = static_cast<size_t>(found - names) + 1;
  if (at >= strlen(types)) return kMsgBadEscape;  // numeric without the decimal types
  const char* end = strchr(types + at, ';');
  if (!end) return kMsgBadEscape;
  *name = types + at;
  *nameLength = static_cast<int>(end - *name);
  return 0;
}

// A reading position in the escape's arguments. token() only looks ahead: its offset counts from
// at, and the caller moves at by offset + n once it accepts the token, so an optional element that
// does not match is left for the next item.
struct ArgumentCursor {
  const ConnectionRecord* connection;
  const uint16_t* text;
  int length;
  int at = 0;
  int token(int* offset, int* n) { return GetLexToken(connection, text + at, length - at, offset, n); }
};

// Interprets one function template against the text, item by item: the match half takes input,
// then the emit half writes output. Returns 0, a message id or kEscMemory; output written before a
// failure stays in the work buffer and is not used.
int runTemplate(ConnectionRecord* connection, void* handle, ExtBuffer** work, int id, const unsigned char* bytes,
                int length, const uint16_t* args, int argsLength, int* keep) {
  TemplateReader t{bytes, length};
  ArgumentCursor in{connection, args, argsLength};
  for (;;) {
    unsigned char match = t.next();
    if (match == 0) break;
    bool optional = match == kMatchOptionalArgument || match == kMatchOptionalChar;
    bool present = false;
    const uint16_t* matched = nullptr;
    int matchedLength = 0;
    int offset = 0, n = 0;
    switch (match) {
      case kMatchWord: {
        const unsigned char* word;
        int wordLength;
        if (!t.literal(&word, &wordLength)) return kMsgBadEscape;
        if (in.token(&offset, &n) != kLexWord) return kMsgBadEscape;
        const uint16_t* token = in.text + in.at + offset;
        // A word of length 0 in the template accepts any word.
        if (wordLength && !sameText(token, n, reinterpret_cast<const char*>(word), wordLength)) return kMsgBadEscape;
        matched = token;
        matchedLength = n;
        in.at += offset + n;
        present = true;
        break;
      }
      case kMatchChar:
      case kMatchOptionalChar: {
        unsigned char c = t.next();
        int kind = in.token(&offset, &n);
        // A single unit is compared and consumed, even where the lexer's token is longer. When an
        // optional char is absent the cursor does not move.
        present = kind == kLexOther && in.text[in.at + offset] == c;
        if (!present && !optional) return kMsgBadEscape;
        if (present) {
          matched = in.text + in.at + offset;
          matchedLength = 1;
          in.at += offset + 1;
        }
        break;
      }
      case kMatchArgument:
      case kMatchOptionalArgument:
        // The delimiter behind the argument is not consumed; a comma or bracket there is left for
        // a later item. An empty argument leaves the cursor where it was.
        GetArgument(in.text + in.at, in.length - in.at, &offset, &n);
        present = n > 0;
        if (!present && !optional) return kMsgBadEscape;
        if (present) {
          matched = in.text + in.at + offset;
          matchedLength = n;
          in.at += offset + n;
        }
        break;
      // Such an item takes no input but still has its emit half, so a template can write text that
      // answers to nothing in the arguments.
      default:
        break;  // matches nothing
    }
    unsigned char emit = t.next();
    const unsigned char* literal;
    int literalLength;
    int r = 0;
    switch (emit) {
      case kEmitMatched:
        if (present) r = writeUnits(handle, work, matched, matchedLength);
        break;
      case kEmitLiteral:
        if (!t.literal(&literal, &literalLength)) return kMsgBadEscape;
        if (optional) {
          // Two literals: the first when the element is absent, the second
          // when it is present.
          const unsigned char* second;
          int secondLength;
          if (!t.literal(&second, &secondLength)) return kMsgBadEscape;
          if (present) {
            literal = second;
            literalLength = secondLength;
          }
        }
        r = writeBytes(handle, work, literal, literalLength);
        break;
      case kEmitArgumentOrLiteral:
        if (!t.literal(&literal, &literalLength)) return kMsgBadEscape;
        // An argument left out is replaced by the template's default text.
        r = present && matchedLength > 0 ? writeUnits(handle, work, matched, matchedLength)
                                         : writeBytes(handle, work, literal, literalLength);
        break;
      case kEmitSpecial:
        if (!present) return kMsgBadEscape;
        if (id == 101) {
          // convert(x, SQL_type) -> convert(server type,x)
          if (in.token(&offset, &n) != kLexOther || in.text[in.at + offset] != ',') return kMsgBadEscape;
          // The value matched before the comma is held back until the type is written, since the
          // server's order is the reverse. It still points into the arguments, which do not change
          // here.
          in.at += offset + 1;
          GetArgument(in.text + in.at, in.length - in.at, &offset, &n);
          if (n == 0) return kMsgBadEscape;
          const char* type;
          int typeLength;
          if (int e = serverTypeOf(connection, in.text + in.at + offset, n, &type, &typeLength)) return e;
          in.at += offset + n;
          if (writeBytes(handle, work, type, typeLength) || writeText(handle, work, ",") ||
              writeUnits(handle, work, matched, matchedLength))
            return kEscMemory;
          // The comma and the type name were consumed above, so the template's next two items are
          // passed over unmatched.
          if (!t.skipItem() || !t.skipItem()) return kMsgBadEscape;
        } else if (id == 145 || id == 146) {
          // SQL_TSI_<name> -> <name>, FRAC_SECOND as MILLISECOND
          if (matchedLength < 9 || !startsWith(matched, matchedLength, "SQL_TSI_")) return kMsgBadEscape;
          const uint16_t* name = matched + 8;
          int nameLength = matchedLength - 8;
          if (sameText(name, nameLength, "FRAC_SECOND")) {
            if (writeText(handle, work, "MILLI")) return kEscMemory;
            // Dropping the five units "FRAC_" leaves "SECOND", which completes "MILLI" to
            // MILLISECOND.
            name += 5;
            nameLength -= 5;
          }
          r = writeUnits(handle, work, name, nameLength);
        }
        break;
      case kEmitKeep:
        *keep = 1;
        // Whatever was already written is dropped, because the work buffer is emptied at the start
        // of the next pass.
        return 0;
      default:
        break;
    }
    if (r) return kEscMemory;
  }
  // Input left over behind the last item, such as one argument too many, makes the escape an
  // error.
  return onlyBlanks(in.text + in.at, in.length - in.at) ? 0 : kMsgBadEscape;
}

// ---- Outer joins ----

// Catalogue text 6, "|"-separated: the words LEFT, RIGHT, OUTER, JOIN, ON
// and the keyword looked for behind the escape; the replacements of LEFT
// (and RIGHT), OUTER, JOIN, ON and the keyword; the left and the right
// operator; the connecting text.
struct JoinWords {
  // The order of these names is the order of the fields in the catalogue text. The fields are
  // slices of one array without closing nulls, so at(i) is used together with length[i].
  enum { kLeft, kRight, kOuter, kJoin, kOn, kKeyword, kSide, kOuterText, kJoinText, kOnText, kKeywordText, kLeftOp,
         kRightOp, kConnect, kCount };
  uint16_t text[128];
  int start[kCount];
  int length[kCount];
  const uint16_t* at(int i) const { return text + start[i]; }
};

bool loadJoinWords(ConnectionRecord* connection, JoinWords* words) {
  int n = LoadString(connection, connection->resources, 6, words->text, 128);
  int field = 0, from = 0;
  // The step at i == n stands for a last separator, so the final field needs none: "a|b" gives a
  // field at 0 and one at 2, each of length 1.
  for (int i = 0; i <= n && field < JoinWords::kCount; ++i) {
    if (i < n && words->text[i] != '|') continue;
    words->start[field] = from;
    words->length[field] = i - from;
    ++field;
    from = i + 1;
  }
  if (field != JoinWords::kCount) return false;
  // The words to be recognised may not be empty, while some of the replacements may.
  for (int i = JoinWords::kLeft; i <= JoinWords::kKeyword; ++i)
    if (words->length[i] == 0) return false;
  // The keyword is later overwritten in place, so its replacement must have exactly its length.
  return words->length[JoinWords::kKeywordText] == words->length[JoinWords::kKeyword] &&
         words->length[JoinWords::kLeftOp] == 4 && words->length[JoinWords::kRightOp] == 4 &&
         words->length[JoinWords::kConnect] == 5;
}

bool isWord(const JoinWords& w, int which, const uint16_t* token, int n) {
  if (n != w.length[which]) return false;
  for (int i = 0; i < n; ++i)
    if (lowerUnit(token[i]) != lowerUnit(w.at(which)[i])) return false;
  return true;
}

// Token classes and the states of the join's head.
enum { kClassTable = 1, kClassSide = 2, kClassOuter = 3, kClassJoin = 4, kClassOn = 5 };
// Rows are the current state, columns the token class less one; -1 refuses the token and 8, which
// has no row, ends the head. "a LEFT OUTER JOIN b ON" runs 0, 1, 5, 6, 7, 3, 8. A side word is
// also allowed after a joined table, which nests a further join before the first ON.
const signed char rgbStates[8][5] = {
    // table side outer join on
    {1, -1, -1, -1, -1},  // 0 start
    {2, 5, -1, -1, -1},   // 1 first table
    {-1, 5, -1, -1, -1},  // 2 its alias
    {4, 5, -1, -1, 8},    // 3 a joined table
    {-1, 5, -1, -1, 8},   // 4 its alias
    {-1, -1, 6, -1, -1},  // 5 LEFT or RIGHT
    {-1, -1, -1, 7, -1},  // 6 OUTER
    {3, -1, -1, -1, -1},  // 7 JOIN
};

// Writes the join's tables and then its condition to the work buffer, with '=' turned into the
// outer operator of the join it belongs to. It may also edit the text behind the escape, which
// lies at or after escapeEnd, so the caller's offsets of the escape itself stay right.
int rewriteOuterJoin(void* handle, ConnectionRecord* connection, ExtBuffer** work, const uint16_t* text, int length,
                     int escapeEnd, ExtBuffer** textBuffer) {
  JoinWords w;
  if (!loadJoinWords(connection, &w)) return kMsgBadEscape;
  // Sides of the joins, innermost last.
  unsigned char sides[64];
  int depth = 0;
  int state = 0;
  int at = 0;
  while (state != 8) {
    int offset = 0, n = 0;
    // The head consists of words alone, so a text that ends before its ON is refused here too.
    if (GetLexToken(connection, text + at, length - at, &offset, &n) != kLexWord) return kMsgBadEscape;
    const uint16_t* token = text + at + offset;
    int cls = isWord(w, JoinWords::kLeft, token, n) || isWord(w, JoinWords::kRight, token, n) ? kClassSide
              : isWord(w, JoinWords::kOuter, token, n)                                        ? kClassOuter
              : isWord(w, JoinWords::kJoin, token, n)                                         ? kClassJoin
              : isWord(w, JoinWords::kOn, token, n)                                           ? kClassOn
                                                                                              : kClassTable;
    // Classes start at 1 and columns at 0.
    int next = rgbStates[state][cls - 1];
    if (next < 0) return kMsgBadEscape;
    int r = 0;
    switch (cls) {
      case kClassTable:
        // States 2 and 4 mean that this word is an alias. Blanks between the head's tokens are not
        // copied, so one is written here to part the alias from its table; elsewhere the spacing
        // comes from the replacement texts.
        if (next == 2 || next == 4) r = writeText(handle, work, " ");
        if (!r) r = writeUnits(handle, work, token, n);
        break;
      case kClassSide:
        // At most 64 joins can be nested in one escape.
        if (depth == static_cast<int>(sizeof sides)) return kMsgBadEscape;
        sides[depth++] = isWord(w, JoinWords::kLeft, token, n) ? 0 : 1;
        r = writeUnits(handle, work, w.at(JoinWords::kSide), w.length[JoinWords::kSide]);
        break;
      case kClassOuter:
        r = writeUnits(handle, work, w.at(JoinWords::kOuterText), w.length[JoinWords::kOuterText]);
        break;
      case kClassJoin:
        r = writeUnits(handle, work, w.at(JoinWords::kJoinText), w.length[JoinWords::kJoinText]);
        break;
      default:
        r = writeUnits(handle, work, w.at(JoinWords::kOnText), w.length[JoinWords::kOnText]);
        break;
    }
    if (r) return kEscMemory;
    at += offset + n;
    state = next;
  }
  // The join condition, token by token with the blanks before each.
  for (;;) {
    int offset = 0, n = 0;
    int kind = GetLexToken(connection, text + at, length - at, &offset, &n);
    if (kind == kLexEnd) break;
    const uint16_t* token = text + at + offset;
    int r;
    // A further ON begins the condition of an enclosing join; the connecting text merges both into
    // one condition.
    if (kind == kLexWord && isWord(w, JoinWords::kOn, token, n)) {
      r = writeUnits(handle, work, text + at, offset) ||
          writeUnits(handle, work, w.at(JoinWords::kConnect), w.length[JoinWords::kConnect]);
    } else if (kind == kLexOther && token[0] == '=') {
      // Nested conditions come innermost first, so the last side pushed is the first used. In "a
      // LEFT OUTER JOIN b RIGHT OUTER JOIN c ON b.x = c.x ON a.y = b.y" the first '=' takes the
      // right operator and the second the left.
      int side = depth > 0 ? sides[--depth] : 0;
      int op = side ? JoinWords::kRightOp : JoinWords::kLeftOp;
      r = writeUnits(handle, work, text + at, offset) || writeUnits(handle, work, w.at(op), w.length[op]);
    } else if (token[0] == '!' || token[0] == '<' || token[0] == '>') {
      // The catalogue has outer operators for '=' alone, so other comparisons cannot be rewritten.
      return kMsgBadEscape;
    } else {
      r = writeUnits(handle, work, text + at, offset + n);
    }
    if (r) return kEscMemory;
    // An empty token still advances by one unit, which keeps the loop from standing still.
    at += offset + (n > 0 ? n : 1);
    if (at >= length) break;
  }
  // The statement's own condition behind the escape joins the rewritten one.
  uint16_t* whole = reinterpret_cast<uint16_t*>((*textBuffer)->data());
  int wholeLength = static_cast<int>((*textBuffer)->used / kUnit);
  int offset = 0, n = 0;
  if (escapeEnd < wholeLength &&
      GetLexToken(connection, whole + escapeEnd, wholeLength - escapeEnd, &offset, &n) == kLexWord &&
      isWord(w, JoinWords::kKeyword, whole + escapeEnd + offset, n)) {
    int keywordAt = escapeEnd + offset;
    // Equal lengths, checked when the words were loaded, let this overwrite the keyword without
    // shifting what follows.
    memcpy(whole + keywordAt, w.at(JoinWords::kKeywordText), static_cast<size_t>(n) * kUnit);
    int from = keywordAt + n;
    int end = wholeLength;
    // Walks token by token to where the condition ends, for instance before a following clause, or
    // to the end of the text if there is none.
    for (int p = from; p < wholeLength;) {
      if (IsEndFromClause(whole + p, wholeLength - p)) {
        end = p;
        break;
      }
      int o = 0, m = 0;
      GetLexToken(connection, whole + p, wholeLength - p, &o, &m);
      p += o + (m > 0 ? m : 1);
    }
    const uint16_t close = ')';
    // This can move the buffer that the escape's own text lies in, so it comes after the last read
    // of that text.
    if (ReplaceInExtBuffer(handle, textBuffer, static_cast<uint32_t>(end) * kUnit, 0, &close, kUnit, 0))
      return kEscMemory;
  }
  return 0;
}

// Pass over the text: ASC and DESC blanked within CREATE INDEX.
void blankIndexOrder(ConnectionRecord* connection, uint16_t* text, int length) {
  // 0: outside; 1 behind CREATE; 2 behind UNIQUE; 3 behind (NON)CLUSTERED;
  // 4 inside the index definition.
  int state = 0;
  // Each token moves the state on or resets it, so CREATE TABLE falls back to 0 at its second
  // word, while CREATE UNIQUE CLUSTERED INDEX runs 1, 2, 3, 4.
  for (int at = 0; at < length;) {
    int offset = 0, n = 0;
    int kind = GetLexToken(connection, text + at, length - at, &offset, &n);
    if (kind == kLexEnd) break;
    uint16_t* token = text + at + offset;
    if (state == 4) {
      if (kind == kLexWord && (sameText(token, n, "asc") || sameText(token, n, "desc"))) {
        // Blanked and not cut out, so the text keeps its length and the positions behind stay as
        // they are.
        for (int i = 0; i < n; ++i) token[i] = ' ';
      } else if (kind == kLexOther && token[0] == ';') {
        int next = at + offset + 1;
        // A semicolon directly before a digit is taken as a procedure number, as in name;1, and
        // does not end the definition.
        if (!(next < length && text[next] >= '0' && text[next] <= '9')) state = 0;
      }
    } else if (kind == kLexWord && sameText(token, n, "create")) {
      state = 1;
    } else if (kind == kLexWord && state == 1 && sameText(token, n, "unique")) {
      state = 2;
    } else if (kind == kLexWord && (state == 1 || state == 2) &&
               (sameText(token, n, "clustered") || sameText(token, n, "nonclustered"))) {
      state = 3;
    } else if (kind == kLexWord && state >= 1 && sameText(token, n, "index")) {
      // Reached from CREATE directly or through either of the optional words.
      state = 4;
    } else {
      state = 0;
    }
    at += offset + (n > 0 ? n : 1);
  }
}

// The marks of staying escapes: 0x02 and 0x03, unless the application's
// text holds one of them (a literal keeps its characters); then the first
// two control or non-character units the text does not hold.
struct Marks {
  // One pair serves for a whole text, because replaceMarks can undo one pair only.
  uint16_t open;
  uint16_t close;
};
// Must see the text before any mark is set in it, or the marks would count as the application's
// own characters.
Marks chooseMarks(const uint16_t* text, int length) {
  bool defaults = true;
  for (int i = 0; i < length && defaults; ++i) defaults = text[i] != kEscapeOpenMark && text[i] != kEscapeCloseMark;
  if (defaults) return {kEscapeOpenMark, kEscapeCloseMark};
  static const uint16_t ranges[][2] = {{0x01, 0x1F}, {0xFDD0, 0xFDEF}, {0xE000, 0xF8FF}};
  // One bit for each possible unit, 2048 words in all: unit 0x41 is bit 1 of word 2.
  uint32_t seen[(0xFFFF + 1) / 32] = {};
  for (int i = 0; i < length; ++i) seen[text[i] / 32] |= 1u << (text[i] % 32);
  uint16_t found[2];
  int count = 0;
  // Ranges are tried in order. A text that holds 0x02 but neither 0x01 nor 0x03 gets 0x01 as its
  // open mark and 0x03 as its close mark.
  for (const auto& range : ranges)
    for (uint32_t u = range[0]; u <= range[1] && count < 2; ++u)
      if (!(seen[u / 32] & (1u << (u % 32)))) found[count++] = static_cast<uint16_t>(u);
  if (count < 2) return {kEscapeOpenMark, kEscapeCloseMark};
  return {found[0], found[1]};
}

// Both spellings of a kept escape come out in braces, since the longer form was already cut down
// to the single marks.
void replaceMarks(uint16_t* text, int length, Marks marks) {
  for (int i = 0; i < length; ++i) {
    if (text[i] == marks.open) text[i] = '{';
    else if (text[i] == marks.close) text[i] = '}';
  }
}

}  // namespace

// Finds the first argument, which ends before a comma or closing bracket outside quotes and inner
// brackets, with the blanks around it left out. For " f(a,b) , c" the start is 1 and the length 6.
// A length of 0 means an empty argument or unbalanced brackets.
void GetArgument(const uint16_t* text, int length, int* start, int* argumentLength) {
  int i = 0;
  while (i < length && text[i] == ' ') ++i;
  *start = i;
  *argumentLength = 0;
  int depth = 0;
  int end = i;
  for (; end < length; ++end) {
    uint16_t c = text[end];
    if (c == '\'' || c == '"') {
      // A doubled quote needs no case of its own: it closes one literal and at once opens the
      // next.
      int close = end + 1;
      while (close < length && text[close] != c) ++close;
      if (close >= length) {
        end = length;
        break;
      }
      end = close;
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // This bracket closes the function's own list and does not belong to the argument.
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
  }
  if (depth != 0) return;
  while (end > i && text[end - 1] == ' ') --end;
  *argumentLength = end - i;
}

// Parses the literal into a structure and converts that back to wide text, so the server gets one
// uniform form whatever the application wrote. Intervals are translated for every server; dates
// and times are kept for one that reads them.
int ProcessDTI(void* handle, ConnectionRecord* connection, ExtBuffer** work, const uint16_t* text, int length,
               int* keep, int kind) {
  if (kind != kEscInterval && tds70(connection)) {
    *keep = 1;
    return 0;
  }
  uint16_t literal[128];
  SQLLEN used = 0;
  uint16_t id;
  if (kind == kEscInterval) {
    IntervalRecord interval;
    int16_t code = 0;
    id = ParseInterval(connection, &code, text, length, &interval);
    // A cut fraction still leaves a usable value, so the conversion goes on and the earlier code
    // stands unless the conversion reports one of its own.
    if (id == 0 || id == kCvtFractionTruncated) {
      uint16_t converted = Convert(connection, &interval, code, sizeof interval, literal,
                                   static_cast<int16_t>(CT_WIDE_TEXT_BASE + code), sizeof literal, &used,
                                   SCALE_NOT_GIVEN);
      if (converted) id = converted;
    }
  } else {
    SQL_TIMESTAMP_STRUCT ts;
    memset(&ts, 0, sizeof ts);
    const signed char* pattern =
        kind == kEscDate ? rgbECODE_DATE : kind == kEscTime ? rgbECODE_TIME : rgbECODE_TIMESTAMP;
    id = ParseDateTime(connection, pattern, kind, text, length, &ts, SQL_C_TIMESTAMP, 0);
    if (id == 0 || id == kCvtFractionTruncated) {
      uint16_t converted = Convert(connection, &ts, SQL_C_TIMESTAMP, sizeof ts, literal,
                                   static_cast<int16_t>(CT_WIDE_TEXT_BASE + SQL_TIMESTAMP), sizeof literal, &used,
                                   SCALE_NOT_GIVEN);
      if (converted) id = converted;
    }
  }
  if (id != 0 && id != kCvtFractionTruncated) return id;
  // The same loss is an error or a warning, depending on this connection flag.
  if (id == kCvtFractionTruncated && !(connection->connFlags & kConnOdbc2)) return kMsgLiteralTruncated;
  // The count is in bytes and is checked against the array before anything is copied from it.
  if (used < 0 || used > static_cast<SQLLEN>(sizeof literal)) return kMsgBadEscape;
  if (writeUnits(handle, work, literal, static_cast<int>(used / kUnit))) return kEscMemory;
  if (id == kCvtFractionTruncated) {
    // Posted here already, hence kEscWarned, which tells the caller to report a warning without
    // posting again.
    PostSQLError(handle, kCvtFractionTruncated);
    return kEscWarned;
  }
  return 0;
}

// Looks up the function's template by a hash of its name and runs it over the whole text, name
// included, so that a word item in the template can check the name itself.
int ProcessFunction(void* handle, ConnectionRecord* connection, ExtBuffer** work, const uint16_t* text, int length,
                    int* keep) {
  if (tds70(connection)) {
    *keep = 1;
    return 0;
  }
  int offset = 0, n = 0;
  if (GetLexToken(connection, text, length, &offset, &n) != kLexWord || n < 2) return kMsgBadEscape;
  int id = rgbFunId[Hash(text + offset, n)];
  // An id of 0 marks a hash value without a function, and function 150 needs a server that has the
  // matching flag.
  if (id == 0 || (id == 150 && !(connection->serverFlags & kSrvGeneration))) return kMsgBadEscape;
  int templateLength = 0;
  const unsigned char* bytes = FunctionTemplate(id, &templateLength);
  if (!bytes || templateLength == 0) return kMsgBadEscape;
  return runTemplate(connection, handle, work, id, bytes, templateLength, text, length, keep);
}

int ProcessEscape(void* handle, ConnectionRecord* connection, ExtBuffer** work, const uint16_t* text, int length) {
  if (!(connection->serverFlags & kSrvEscapeClause)) return kMsgBadEscape;
  // The text begins behind the keyword and is copied with its own blanks.
  return wrote(writeText(handle, work, "ESCAPE") || writeUnits(handle, work, text, length));
}

// Replaces an N'...' literal by the binary constant of its scrambled form. Each unit gives two
// bytes, low byte first, and so four hex digits behind the 0x.
int ProcessEncrypt(void* handle, ConnectionRecord* connection, ExtBuffer** work, const uint16_t* text, int length) {
  if (!tds70(connection)) return kMsgBadEscape;
  int i = 0;
  while (i < length && text[i] == ' ') ++i;
  if (i + 1 >= length || lowerUnit(text[i]) != 'n' || text[i + 1] != '\'') return kMsgBadEscape;
  int from = i + 2;
  int close = from;
  while (close < length && text[close] != '\'') ++close;
  // At most 128 units, which is what the array below holds, and nothing but blanks behind the
  // quote. A doubled quote inside the literal therefore fails, as text follows the first one.
  if (close >= length || close - from > 128 || !onlyBlanks(text + close + 1, length - close - 1))
    return kMsgBadEscape;
  // The login's password form: each byte's halves exchanged, then 0xA5.
  char hex[2 + 128 * 4];
  int h = 0;
  hex[h++] = '0';
  hex[h++] = 'x';
  for (int k = from; k < close; ++k) {
    unsigned char pair[2] = {static_cast<unsigned char>(text[k] & 0xFF), static_cast<unsigned char>(text[k] >> 8)};
    for (unsigned char b : pair) {
      // The cast drops the bits shifted above the byte. For 'a' the bytes are 0x61 and 0x00: the
      // first becomes 0x16 and then 0xB3, the second 0xA5.
      unsigned char scrambled = static_cast<unsigned char>(((b << 4) | (b >> 4)) ^ 0xA5);
      hex[h++] = HexToChar(scrambled >> 4);
      hex[h++] = HexToChar(scrambled & 0x0F);
    }
  }
  int r = writeBytes(handle, work, hex, h);
  memset(hex, 0, sizeof hex);
  // The literal is the password in a reversible form: the request that
  // carries it is traced without its text.
  if (connection->socket) connection->socket->traceMaskRequest = 1;
  return wrote(r);
}

// Has three outcomes: the escape is kept, its text is passed on without the wrapping, or it is
// rewritten with operators in the condition. The last needs the position just behind the escape,
// because a condition there must be merged.
int ProcessOuterJoin(void* handle, ConnectionRecord* connection, ExtBuffer** work, const uint16_t* text, int length,
                     int* keep, const uint16_t*, int, int escapeOffset, int escapeLength, int,
                     ExtBuffer** textBuffer) {
  if (tds70(connection)) {
    *keep = 1;
    return 0;
  }
  if (connection->serverFlags & kSrvOuterJoinEscape) return wrote(writeUnits(handle, work, text, length));
  return rewriteOuterJoin(handle, connection, work, text, length, escapeOffset + escapeLength, textBuffer);
}

// Returns 0, 1 with a warning, or -1 on failure with the error posted. Messages go to the
// statement, or to the connection when there is no statement.
int SubstituteECodes(StatementRecord* statement, ConnectionRecord* connection, ExtBuffer** textBuffer) {
  void* handle = statement ? static_cast<void*>(statement) : static_cast<void*>(connection);
  BeginCallTranslation(statement);
  ExtBuffer* work = nullptr;
  int pending = 0;  // a warning's message id, or kEscWarned
  int failure = 0;
  bool marked = false;
  bool chosen = false;  // the marks, once picked for the text
  Marks marks{kEscapeOpenMark, kEscapeCloseMark};
  for (;;) {
    // Fetched anew on each pass, as the previous one may have moved or resized the buffer.
    uint16_t* text = reinterpret_cast<uint16_t*>((*textBuffer)->data());
    int length = static_cast<int>((*textBuffer)->used / kUnit);
    int escapeLength = 0, prefixLength = 0, insideCall = 0;
    int body = FindECode(connection, text, length, &escapeLength, &prefixLength, &insideCall);
    // A position at or past the end means that no unmarked escape is left.
    if (body >= length) break;
    if (!work) {
      uint32_t capacity = static_cast<uint32_t>(2 * (*textBuffer)->used + 200);
      if (CreateExtBuffer(handle, &work, capacity, 100)) {
        failure = kEscMemory;
        break;
      }
    }
    work->used = 0;
    // A blank before and after the replacement keeps it from running into the words next to the
    // escape.
    const uint16_t blank = ' ';
    if (writeUnits(handle, &work, &blank, 1)) {
      failure = kEscMemory;
      break;
    }
    // body is the first unit inside the escape. In "select {fn x()}" body is 8, opening 7,
    // escapeLength 6 and closing 14, so 8 units are replaced. The long form opens and closes with
    // four units each, and its prefix counts as part of the opening.
    bool brace = prefixLength == 0 && body > 0 && text[body - 1] == '{';
    int opening = brace ? body - 1 : body - 4;
    int openingLength = brace ? 1 : 4 + prefixLength;
    int closing = body + escapeLength;
    int closingLength = brace ? 1 : 4;
    const uint16_t* inner = text + body + prefixLength;
    int innerLength = escapeLength - prefixLength;
    int keywordEnd = 0, hasReturnValue = 0;
    int kind = ParseECodeType(connection, inner, innerLength, &keywordEnd, &hasReturnValue);
    const uint16_t* args = inner + keywordEnd;
    int argsLength = innerLength - keywordEnd;
    int keep = 0;
    int result = 0;
    bool leaveText = false;
    bool rpcBuilt = false;
    bool secret = false;
    switch (kind) {
      case kEscDate:
      case kEscTime:
      case kEscTimestamp:
        // Within a call's arguments the escape is only marked; ProcessCall receives both marks and
        // can recognise it by them.
        if (insideCall) keep = 1;
        else result = ProcessDTI(handle, connection, &work, args, argsLength, &keep, kind);
        break;
      case kEscFunction:
        result = insideCall ? kMsgBadEscape : ProcessFunction(handle, connection, &work, args, argsLength, &keep);
        break;
      case kEscInterval:
        if (insideCall) keep = 1;
        else result = ProcessDTI(handle, connection, &work, inner, innerLength, &keep, kind);
        break;
      case kEscOuterJoin:
        result = ProcessOuterJoin(handle, connection, &work, args, argsLength, &keep, text, length, opening,
                                  closing + closingLength - opening, brace, textBuffer);
        break;
      case kEscCall: {
        // Chosen at the first need and then fixed, since escapes marked in earlier passes must
        // still match at the end.
        if (!chosen) marks = chooseMarks(text, length);
        chosen = true;
        CallEscape c{inner, innerLength, keywordEnd, hasReturnValue, 1, insideCall, 0, 0, 0,
                     text, length, opening, closing + closingLength, marks.open, marks.close};
        result = ProcessCall(statement, connection, &work, &c);
        // The call reports its outcome in these fields: marked and kept, the whole text left as it
        // is, or a request built in the work buffer.
        keep = c.keep;
        leaveText = c.leaveText != 0;
        rpcBuilt = c.rpcBuilt != 0;
        break;
      }
      case kEscEscape:
        result = ProcessEscape(handle, connection, &work, args, argsLength);
        break;
      case kEscEncrypt:
        result = ProcessEncrypt(handle, connection, &work, args, argsLength);
        // Makes the code below wipe the readable password from the text before it is replaced.
        secret = true;
        break;
      case kEscGuid:
        if (tds70(connection)) keep = 1;
        else result = kMsgGuidEscape;
        break;
      default:
        result = kMsgBadEscape;
        break;
    }
    if (result == kEscWarned || result == kCvtFractionTruncated) {
      // A truncation code has yet to be posted, so it takes the place of kEscWarned, whose message
      // is out already.
      if (result == kCvtFractionTruncated) pending = result;
      else if (!pending) pending = kEscWarned;
    } else if (result != 0) {
      failure = result;
      break;
    }
    // The outer-join rewrite may have moved the text.
    text = reinterpret_cast<uint16_t*>((*textBuffer)->data());
    if (leaveText) break;
    if (keep) {
      // Marked in place: "{" or "--(*" with the vendor prefix becomes the
      // open mark, "}" or "*)--" the close mark.
      if (!chosen) marks = chooseMarks(text, length);
      chosen = true;
      // With the delimiters overwritten the search no longer sees this escape; otherwise the next
      // pass would find it again and the loop would not end.
      text[closing] = marks.close;
      text[opening] = marks.open;
      // The long form shrinks to one mark at each end. The closing end is cut first, because
      // cutting the opening would shift the closing offset.
      if (!brace && (ReplaceInExtBuffer(handle, textBuffer, static_cast<uint32_t>(closing + 1) * kUnit, 3 * kUnit,
                                        nullptr, 0, 0) ||
                     ReplaceInExtBuffer(handle, textBuffer, static_cast<uint32_t>(opening + 1) * kUnit,
                                        static_cast<uint32_t>(openingLength - 1) * kUnit, nullptr, 0, 0))) {
        failure = kEscMemory;
        break;
      }
      marked = true;
      continue;
    }
    if (rpcBuilt) {
      // The request stands for the whole text.
      TakeCallRequest(statement, work);
      // The statement owns the buffer from here on, so the clean-up below must not free it.
      work = nullptr;
      break;
    }
    if (writeUnits(handle, &work, &blank, 1)) {
      failure = kEscMemory;
      break;
    }
    int whole = closing + closingLength - opening;
    // Done before the splice, while the offsets still point at the original literal.
    if (secret) memset(text + opening, 0, static_cast<size_t>(whole) * kUnit);
    if (ReplaceInExtBuffer(handle, textBuffer, static_cast<uint32_t>(opening) * kUnit,
                           static_cast<uint32_t>(whole) * kUnit, work->data(), work->used, 0)) {
      failure = kEscMemory;
      break;
    }
  }
  if (work) {
    memset(work->data(), 0, work->used);
    SQLFreeMemory(handle, work);
  }
  // Runs on the failure path as well, so the caller never gets a text with marks in it.
  if (marked) {
    replaceMarks(reinterpret_cast<uint16_t*>((*textBuffer)->data()), static_cast<int>((*textBuffer)->used / kUnit),
                 marks);
  }
  if (failure) {
    // Memory failures were posted where they occurred; other codes are message ids that still need
    // posting.
    if (failure != kEscMemory) PostSQLError(handle, static_cast<uint16_t>(failure));
    AbandonCallTranslation(statement);
    return -1;
  }
  if (pending) {
    if (pending != kEscWarned) PostSQLError(handle, static_cast<uint16_t>(pending));
    return 1;
  }
  return 0;
}

// Translates the escapes first and then clears the index order words. SQL_NOSCAN_ON skips the
// escapes alone, so the index pass still runs over such a text.
int DoSubstitutions(StatementRecord* statement, ConnectionRecord* connection, ExtBuffer** textBuffer) {
  int result = 0;
  // The options are indexed by attribute number plus 2, which puts SQL_ATTR_NOSCAN, attribute 2,
  // at index 4.
  bool noScan = statement && statement->options[SQL_ATTR_NOSCAN + 2] == SQL_NOSCAN_ON;
  if (!noScan) {
    result = SubstituteECodes(statement, connection, textBuffer);
    if (result == -1) return -1;
  }
  // A call request stands in for the text, so there is nothing to clear in that case.
  if (!statement || !HoldsCallRequest(statement))
    blankIndexOrder(connection, reinterpret_cast<uint16_t*>((*textBuffer)->data()),
                    static_cast<int>((*textBuffer)->used / kUnit));
  return result;
}

}  // namespace tdsw
