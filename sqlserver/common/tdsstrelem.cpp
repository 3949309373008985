/*
 * Finds parts of SQL text and splices extra words into it. Positions are offsets in UTF-16 units,
 * found either by walking tokens or by scanning for separators outside quotes and parentheses.
 * DoInsertions first collects insertion points against the unchanged source text, sorts them, and
 * then copies the text piece by piece into the output buffer with the words between the pieces.
 * The trace function prints statement text before and after that, with the body of ENCRYPT escapes
 * replaced.
 */
#include "tdsstrelem.h"

#include <stdio.h>
#include <string.h>

#include <utility>
#include <vector>

#include "tdshandles.h"
#include "tdslex.h"
#include "tdsresources.h"

namespace tdsw {

namespace {

enum : uint32_t { kResAlter = 338, kResAdd = 339, kResSelect = 354, kResBit = 368, kResFrom = 397,
                  kResHoldlock = 398, kResTable = 425, kResCreate = 438, kResIdentity = 483 };

// Folds ASCII letters only; other units compare as they are.
uint16_t lower(uint16_t u) { return u >= 'A' && u <= 'Z' ? u + 32 : u; }
// Control characters count as blanks too, so line ends and tabs separate words.
bool blank(uint16_t u) { return u <= 0x20; }

// The units are the resource's word (its blanks around it dropped),
// ignoring case.
bool isWord(const uint16_t* text, int n, uint32_t resource) {
  const char* word = BuiltInTextOf(resource);
  if (!word) return false;
  while (*word == ' ') ++word;
  int m = static_cast<int>(strlen(word));
  while (m > 0 && word[m - 1] == ' ') --m;
  if (n != m) return false;
  // Only the statement's side is folded, so a resource word must be stored in lower case to match.
  for (int i = 0; i < n; ++i)
    if (lower(text[i]) != static_cast<unsigned char>(word[i])) return false;
  return true;
}

// Token walk: the kind, start and length of the next token from at; words
// count only where they stand at the start or behind a blank.
struct Token {
  int kind = kLexEnd;
  // Counted from the start of the whole text, not from where the search began.
  int start = 0;
  int length = 0;
};
Token nextToken(const ConnectionRecord* c, const uint16_t* text, int length, int at) {
  Token t;
  // The token reader skips only blanks: line ends and tabs are stepped here.
  while (at < length && blank(text[at]) && text[at] != 0x20) ++at;
  if (at >= length) {
    t.start = length;
    return t;
  }
  int offset = 0, n = 0;
  t.kind = GetLexToken(c, text + at, length - at, &offset, &n);
  t.start = at + offset;
  t.length = n;
  // Callers go on at start + length, so a token of length 0 would keep them on the same spot for
  // ever.
  if (t.kind != kLexEnd && n == 0) t.length = 1;
  if (t.kind == kLexEnd) {
    // Trailing control characters: step over them.
    t.start = at + offset;
    if (t.start < length) return nextToken(c, text, length, t.start + 1);
  }
  return t;
}
bool standsAlone(const uint16_t* text, const Token& t) { return t.start == 0 || blank(text[t.start - 1]); }
bool tokenIs(const uint16_t* text, const Token& t, uint32_t resource) {
  return t.kind == kLexWord && standsAlone(text, t) && isWord(text + t.start, t.length, resource);
}

// Index of the first unit at or behind from that is outside quoted parts
// and parentheses and is one of the stop units (or length).
int scanTo(const uint16_t* text, int length, int from, const char* stops) {
  // Example: in "a numeric(5,2), b int" the comma at 11 lies at depth 1 and is passed over, and
  // the one at 14 is returned.
  int depth = 0;
  for (int i = from; i < length; ++i) {
    uint16_t u = text[i];
    if (u == '\'' || u == '"' || u == '[') {
      uint16_t close = u == '[' ? ']' : u;
      int j = i + 1;
      // Ends on a closing delimiter that is not doubled. An unclosed quote runs to the end of the
      // text, so no stop is found behind it.
      while (j < length && !(text[j] == close && !(j + 1 < length && text[j + 1] == close))) {
        if (text[j] == close) ++j;  // a doubled delimiter stays inside
        ++j;
      }
      i = j;
      continue;
    }
    if (u == '(') ++depth;
    // A ")" that closes a counted "(" is consumed here; one at depth 0 goes on to the stop test.
    if (u == ')' && depth > 0) {
      --depth;
      continue;
    }
    // The limit of 128 comes before the narrowing cast: U+012C would otherwise turn into 0x2C, a
    // comma.
    if (depth == 0 && u < 128 && strchr(stops, static_cast<char>(u))) return i;
  }
  return length;
}

// Finds the first unsigned literal outside quoted parts. In "col1 = 25" the 1 follows an
// identifier unit and is skipped, so the result is offset 7 with length 2. "12.5" is taken whole,
// while a sign or an exponent is not part of the element.
int numberElement(const uint16_t* text, int length, int* lengthOut) {
  auto digit = [](uint16_t u) { return u >= '0' && u <= '9'; };
  auto identifierUnit = [&](int i) {
    uint16_t u = text[i];
    return digit(u) || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == '#' || u == '@' ||
           u >= 128;
  };
  for (int i = 0; i < length; ++i) {
    uint16_t u = text[i];
    if (u == '\'' || u == '"' || u == '[') {
      // Quoted parts hold no literal.
      uint16_t close = u == '[' ? ']' : u;
      // A doubled quote mark closes one part and at once opens the next, so it needs no case of
      // its own.
      int j = i + 1;
      while (j < length && text[j] != close) ++j;
      i = j;
      continue;
    }
    bool starts = digit(u) || (u == '.' && i + 1 < length && digit(text[i + 1]));
    if (!starts || (i > 0 && identifierUnit(i - 1))) continue;
    int j = i;
    while (j < length && digit(text[j])) ++j;
    if (j < length && text[j] == '.') {
      ++j;
      while (j < length && digit(text[j])) ++j;
    }
    *lengthOut = j - i;
    return i;
  }
  return length;
}

}  // namespace

int GetStringElement(const ConnectionRecord* c, const uint16_t* text, int length, int kind, int* lengthOut) {
  *lengthOut = 0;
  // The select word reports a miss as -1 because 0 is a valid offset for it; the other kinds
  // report the text length.
  if (!text || length <= 0) {
    if (kind == kElemSelectWord) return -1;
    return length > 0 ? length : 0;
  }
  switch (kind) {
    case kElemNumber:
      return numberElement(text, length, lengthOut);
    case kElemCreateColumns: case kElemAlterAddList: {
      bool create = kind == kElemCreateColumns;
      // Keyword, TABLE, the name, then "(" or ADD.
      for (Token t = nextToken(c, text, length, 0); t.kind != kLexEnd;
           t = nextToken(c, text, length, t.start + t.length)) {
        // When any later part of the pattern is missing, the walk goes on with the token behind
        // this keyword, so a matching statement further on in a batch is still found.
        if (!tokenIs(text, t, create ? kResCreate : kResAlter)) continue;
        Token table = nextToken(c, text, length, t.start + t.length);
        if (!tokenIs(text, table, kResTable)) continue;
        Token name = nextToken(c, text, length, table.start + table.length);
        if (name.kind != kLexWord) continue;
        Token next = nextToken(c, text, length, name.start + name.length);
        if (create) {
          if (next.kind != kLexOther || text[next.start] != '(') continue;
          int from = next.start + 1;
          // The result is used as an offset from the first unit inside the parentheses. For
          // "create table t (a int)" the list starts at 16 and has length 5; a position at or past
          // the end of the text counts as no closing parenthesis.
          int close = IndexChar2(')', text + from, length - from, 0, 1);
          if (from + close >= length) return length;
          *lengthOut = close;
          return from;
        }
        if (!tokenIs(text, next, kResAdd)) continue;
        int from = next.start + next.length;
        while (from < length && blank(text[from])) ++from;
        // Nothing but blanks behind ADD counts as a missing element. Otherwise the list runs to
        // the end of the text.
        if (from >= length) return length;
        *lengthOut = length - from;
        return from;
      }
      return length;
    }
    case kElemFromList: {
      bool select = false;
      for (Token t = nextToken(c, text, length, 0); t.kind != kLexEnd;
           t = nextToken(c, text, length, t.start + t.length)) {
        if (tokenIs(text, t, kResSelect)) select = true;
        // FROM counts only after a SELECT, so "delete from t" alone has no list. The length
        // reaches to the end of the text, and the caller must find where the clause stops.
        if (select && tokenIs(text, t, kResFrom)) {
          int from = t.start + t.length;
          *lengthOut = length - from;
          return from;
        }
      }
      return length;
    }
    case kElemSelectWord: {
      Token t = nextToken(c, text, length, 0);
      if (!tokenIs(text, t, kResSelect)) return -1;
      *lengthOut = t.length;
      return t.start;
    }
    case kElemListItem: {
      Token t = nextToken(c, text, length, 0);
      // FROM is recognised only at offset 0, so the caller must pass the text from the first unit
      // of the item.
      if (t.kind == kLexWord && t.start == 0 && isWord(text, t.length, kResFrom)) return kElemItemIsFrom;
      // Blanks end an item as commas do, but not inside parentheses: "count(a, b) x" gives 11.
      int end = scanTo(text, length, 0, ", \t\r\n");
      *lengthOut = end;
      return end;
    }
    default:
      return length;
  }
}

namespace {

struct Insertion {
  // Offset in the source text of the unit the words go in front of; it does not count words
  // inserted earlier.
  int at;
  uint32_t resource;  // 0: " NULL"
};

// The definition ending at end (blanks behind it dropped) ends with the word.
bool endsWithWord(const uint16_t* text, int begin, int end, uint32_t resource) {
  while (end > begin && blank(text[end - 1])) --end;
  const char* word = BuiltInTextOf(resource);
  int n = word ? static_cast<int>(strlen(word)) : 0;
  if (n == 0 || end - begin < n) return false;
  if (!isWord(text + end - n, n, resource)) return false;
  // The unit in front must be a boundary, so a longer name that merely ends in the same letters
  // does not match.
  int before = end - n - 1;
  return before < begin || blank(text[before]) || text[before] == ')' || text[before] == ',';
}
// "NOT NULL" ends in the same word, so a definition with either explicit form is recognised.
bool endsWithNull(const uint16_t* text, int begin, int end) {
  while (end > begin && blank(text[end - 1])) --end;
  if (end - begin < 4) return false;
  const uint16_t* w = text + end - 4;
  if (lower(w[0]) != 'n' || lower(w[1]) != 'u' || lower(w[2]) != 'l' || lower(w[3]) != 'l') return false;
  return end - 5 < begin || blank(text[end - 5]);
}

// " NULL" at each definition end of a column list that has no nullability.
void nullInsertions(const uint16_t* text, int from, int n, std::vector<Insertion>* out) {
  // Example: "a int, b int not null" gets one insertion at 5, which makes it "a int NULL, b int
  // not null".
  int end = from + n;
  int begin = from;
  for (;;) {
    int stop = scanTo(text, end, begin, ",;");
    bool empty = true;
    for (int i = begin; i < stop; ++i)
      if (!blank(text[i])) empty = false;
    // Empty pieces, as behind a trailing comma, get nothing; nor do definitions that end in the
    // identity or bit word.
    if (!empty && !endsWithNull(text, begin, stop) && !endsWithWord(text, begin, stop, kResIdentity) &&
        !endsWithWord(text, begin, stop, kResBit)) {
      // In front of the separator, behind the definition's last word.
      int at = stop;
      while (at > begin && blank(text[at - 1])) --at;
      out->push_back({at, 0});
    }
    if (stop >= end) break;
    begin = stop + 1;
  }
}

// " holdlock " behind each table (and alias) of every FROM list.
void holdlockInsertions(const ConnectionRecord* c, const uint16_t* text, int length, std::vector<Insertion>* out) {
  int at = 0;
  while (at < length) {
    int n = 0;
    // Each search starts afresh behind the last list and needs another SELECT before the next
    // FROM. The offset is relative to at and is added back below.
    int from = GetStringElement(c, text + at, length - at, kElemFromList, &n);
    if (n == 0) break;
    int i = at + from;
    for (;;) {
      if (IsEndFromClause(text + i, length - i)) break;
      Token name = nextToken(c, text, length, i);
      if (name.kind == kLexEnd) break;
      int behind = name.start + name.length;
      Token alias = nextToken(c, text, length, behind);
      // The word behind a table is an alias unless it is the hint itself or begins the next
      // clause.
      bool hasAlias = alias.kind == kLexWord && !isWord(text + alias.start, alias.length, kResHoldlock) &&
                      !IsEndFromClause(text + alias.start, length - alias.start);
      if (hasAlias) {
        // "AS alias" takes the word behind AS too.
        if (alias.length == 2 && lower(text[alias.start]) == 'a' && lower(text[alias.start + 1]) == 's') {
          Token real = nextToken(c, text, length, alias.start + alias.length);
          if (real.kind == kLexWord) alias = real;
        }
        behind = alias.start + alias.length;
      }
      Token next = nextToken(c, text, length, behind);
      // A table that already carries the hint does not get a second one.
      bool held = next.kind == kLexWord && isWord(text + next.start, next.length, kResHoldlock);
      if (!held) out->push_back({behind, kResHoldlock});
      // On to the next table over the comma.
      int comma = scanTo(text, length, behind, ",;");
      // scanTo knows nothing of clauses, so the units before the comma are tested one by one. In
      // "from a order by b, c" the comma lies behind the end of the list and must not lead to
      // another table.
      int endAt = behind;
      while (endAt < comma && !IsEndFromClause(text + endAt, length - endAt)) ++endAt;
      if (comma >= length || endAt < comma || text[comma] != ',') {
        i = endAt;
        break;
      }
      i = comma + 1;
    }
    // Moves at least one unit past the FROM just handled, so the loop ends even when no table was
    // read.
    at = i > at + from ? i : at + from + 1;
  }
}

void debugText(const char* what, const uint16_t* text, long units) { TraceStatementText("DoInsertions", what, text, units); }

uint16_t lowerAscii(uint16_t u) { return u >= 'A' && u <= 'Z' ? static_cast<uint16_t>(u + 32) : u; }

// After the "{" at open: blanks and the word ENCRYPT (any case)? The
// position behind the word, else -1.
long encryptBody(const uint16_t* text, long units, long open) {
  // Only the letters are compared, not what follows them, so a longer word that begins with them
  // matches as well.
  long i = open + 1;
  while (i < units && (text[i] == ' ' || text[i] == '\t')) ++i;
  static const char kWord[] = "encrypt";
  for (long k = 0; kWord[k]; ++k, ++i)
    if (i >= units || lowerAscii(text[i]) != static_cast<unsigned char>(kWord[k])) return -1;
  return i;
}

}  // namespace

void TraceStatementText(const char* caller, const char* what, const uint16_t* text, long units) {
  printf("UxDebug: %s(): %s<", caller, what);
  long maskTo = -1;  // units before this are a secret
  for (long i = 0; i < units; ++i) {
    if (i >= maskTo && text[i] == '{') {
      long body = encryptBody(text, units, i);
      if (body >= 0) {
        long close = body;
        while (close < units && text[close] != '}') ++close;
        // The brace and the word are printed as written; the asterisks stand for what lies behind
        // them.
        for (long k = i; k < body; ++k) putchar(static_cast<char>(text[k]));
        if (close > body) printf(" ****");
        // The loop's increment lands on the "}", which is printed normally: "{ENCRYPT 'x'}" shows
        // as "{ENCRYPT ****}". Without a "}" everything up to the end is masked.
        i = close - 1;
        maskTo = close;
        continue;
      }
    }
    // One character is printed for each unit, with "?" for those outside ASCII.
    putchar(text[i] < 128 ? static_cast<char>(text[i]) : '?');
  }
  printf(">\n");
  fflush(stdout);
}

int DoInsertions(StatementRecord* s, ConnectionRecord* c, ExtBuffer** buffer, const uint16_t* text, int length) {
  if (length < 0) length = 0;
  bool debug = c->uxDebugging != 0;
  if (debug) debugText("before: ", text, length);
  std::vector<Insertion> insertions;
  // Without this flag no insertion is collected and the text is copied unchanged.
  if (c->serverFlags & 0x0002) {
    int n = 0;
    int at = GetStringElement(c, text, length, kElemCreateColumns, &n);
    if (n > 0) nullInsertions(text, at, n, &insertions);
    at = GetStringElement(c, text, length, kElemAlterAddList, &n);
    if (n > 0) nullInsertions(text, at, n, &insertions);
    // The hint needs the serializable isolation level and a second server flag, besides the flag
    // tested above.
    if (c->attributes[kSlotTxnIsolation] == SQL_TXN_SERIALIZABLE && (c->serverFlags & 0x0004))
      holdlockInsertions(c, text, length, &insertions);
  }
  // Insertions in text order; equal points keep the order they were found in.
  for (size_t i = 1; i < insertions.size(); ++i)
    for (size_t j = i; j > 0 && insertions[j].at < insertions[j - 1].at; --j) std::swap(insertions[j], insertions[j - 1]);
  static const uint16_t kNull[] = {' ', 'N', 'U', 'L', 'L'};
  uint16_t holdlock[16];
  int holdlockUnits = 0;
  if (const char* h = BuiltInTextOf(kResHoldlock))
    for (; h[holdlockUnits] && holdlockUnits < 16; ++holdlockUnits) holdlock[holdlockUnits] = static_cast<unsigned char>(h[holdlockUnits]);
  int copied = 0;
  for (const Insertion& ins : insertions) {
    // Sizes are in bytes, two per unit: a first insertion at 5 copies 10 bytes. A failed write
    // returns at once and leaves the pieces already written in the buffer.
    if (WriteToExtBuffer(s, buffer, text + copied, 2L * (ins.at - copied), 1) != 0) return -1;
    copied = ins.at;
    const uint16_t* piece = ins.resource ? holdlock : kNull;
    long units = ins.resource ? holdlockUnits : 5;
    if (WriteToExtBuffer(s, buffer, piece, 2L * units, 1) != 0) return -1;
  }
  // The tail behind the last insertion, or the whole text when there was none.
  if (WriteToExtBuffer(s, buffer, text + copied, 2L * (length - copied), 1) != 0) return -1;
  if (debug) debugText("after: ", reinterpret_cast<const uint16_t*>((*buffer)->data()), (*buffer)->used / 2);
  return 0;
}

}  // namespace tdsw
