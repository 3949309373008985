/*
 * Analyses and edits SQL statement text held in UTF-16 or in 8-bit units. The algorithms are
 * templates over Side, and the two string classes at the end just call them. The first words give
 * verb and noun; the verb then decides what the scan looks for, so it has to be known before the
 * scan runs. The scan leaves offsets and flags in the string object, where a clause offset of 0
 * means not found, and edits use and adjust them. Conversion between the widths carries these
 * results over through an offset map, without a new scan.
 */
#include "basesql.h"

#include <emmintrin.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "baseconn.h"
#include "basestmt.h"
#include "zuscanner.h"

namespace {

// What differs between the two widths; the algorithms below are shared.
template <class S>
struct Side;

// UTF-16 text needs no code page, so the string or type argument that the 8-bit side uses is
// ignored here. Both specialisations must keep the same signatures, because the templates call
// them blindly.
template <>
struct Side<BaseSqlStringW> {
  typedef unsigned short Unit;
  typedef ZuStringW Str;
  typedef ZuSubStringW Sub;
  typedef ZuScannerW Scanner;
  typedef ZuTokenW Token;
  static void scan(Scanner& sc, const Unit* t, ZUSIZE_T n, const BaseSqlStringW&) { sc.setScanString(t, n); }
  static void view(Sub& v, const Unit* t, ZUSIZE_T n, const BaseSqlStringW&) { v.initialize(t, n); }
  static int copy(Str& s, const Unit* t, ZUSIZE_T n, zuCPType) { return s.initialize(t, n); }
  static zuCPType cp(const BaseSqlStringW&) { return zuCPUTF16; }
  // Positions and lengths are in units of the text, here 16-bit ones. With n == 0 the edit is a
  // plain removal and no pointer is passed on.
  static int change(Str& s, ZUSIZE_T pos, ZUSIZE_T oldLen, const Unit* t, ZUSIZE_T n) {
    return s.changeChars(pos, oldLen, n ? t : nullptr, n);
  }
};

// The 8-bit side hands the string's cpType to scanner, views and copies, since the bytes of a
// character can only be told apart with it.
template <>
struct Side<BaseSqlString> {
  typedef unsigned char Unit;
  typedef ZuString Str;
  typedef ZuSubString Sub;
  typedef ZuScanner Scanner;
  typedef ZuToken Token;
  static void scan(Scanner& sc, const Unit* t, ZUSIZE_T n, const BaseSqlString& s) {
    sc.setScanString(t, n, s.cpType);
  }
  static void view(Sub& v, const Unit* t, ZUSIZE_T n, const BaseSqlString& s) { v.initialize(t, n, s.cpType); }
  static int copy(Str& s, const Unit* t, ZUSIZE_T n, zuCPType cp) { return s.initialize(t, n, cp); }
  static zuCPType cp(const BaseSqlString& s) { return s.cpType; }
  static int change(Str& s, ZUSIZE_T pos, ZUSIZE_T oldLen, const Unit* t, ZUSIZE_T n) {
    return s.changeBytes(pos, oldLen, n ? t : nullptr, n);
  }
};

// An ASCII pattern in the scanner's unit type (keywords are short).
template <class U>
struct Pattern {
  // Holds 23 units and the closing zero; a longer text is cut there. The longest one used here,
  // "WHERE CURRENT OF", has 16.
  U units[24];
  explicit Pattern(const char* text) {
    size_t i = 0;
    for (; text[i] && i < 23; i++) units[i] = static_cast<unsigned char>(text[i]);
    units[i] = 0;
  }
};

// Keyword test of one token, ignoring ASCII case.
template <class Token>
bool isWordToken(const Token& t) {
  // The tokens of both scanners are compared with ZuScannerW's constants, so the kind values have
  // to be the same in both classes.
  return t.type == ZuScannerW::KindName || t.type == ZuScannerW::KindWord;
}

template <class Token>
bool is(const Token& t, const char* keyword) {
  return isWordToken(t) && baseIsKeyword(t.data, t.length, keyword);
}

// Multi-word keyword: the scanner reads on and extends the token.
template <class Scanner, class Token>
bool matches(Scanner& sc, Token& t, const char* words) {
  Pattern<typename Scanner::Unit> p(words);
  // On a match t covers the whole phrase, and callers count on that: the position behind ORDER BY
  // is taken as t.position + t.length. Callers test the first word with is() beforehand, so the
  // reading on happens just where the phrase can start.
  return sc.isEqualCi(t, p.units) != 0;
}

// The result is in units, not bytes. The view must point into the buffer that starts at base: the
// division is unsigned, so a view in front of it would give a huge offset.
template <class V>
ZUSIZE_T offsetIn(const V& view, const void* base, size_t unit) {
  return static_cast<ZUSIZE_T>((reinterpret_cast<const char*>(view.data) - static_cast<const char*>(base)) / unit);
}

// ---- getVerb ----

struct Word {
  const char* text;
  int32_t value;
};
// WITH counts as a SELECT, so a statement that opens with a named subquery goes through the SELECT
// part of the scan, which then steps over the subquery.
const Word kVerbs[] = {{"SELECT", ZU_VERB_SELECT}, {"INSERT", ZU_VERB_INSERT}, {"UPDATE", ZU_VERB_UPDATE},
                       {"DELETE", ZU_VERB_DELETE}, {"CREATE", ZU_VERB_CREATE}, {"ALTER", ZU_VERB_ALTER},
                       {"DROP", ZU_VERB_DROP},     {"GRANT", ZU_VERB_GRANT},   {"REVOKE", ZU_VERB_REVOKE},
                       {"WITH", ZU_VERB_SELECT}};
const Word kNouns[] = {
    {"TABLE", ZU_NOUN_TABLE}, {"INDEX", ZU_NOUN_INDEX}, {"VIEW", ZU_NOUN_VIEW}, {"SYNONYM", ZU_NOUN_SYNONYM}};

template <class Token, size_t N>
int32_t lookup(const Token& t, const Word (&table)[N], int32_t otherwise) {
  for (const Word& w : table)
    if (baseIsKeyword(t.data, t.length, w.text)) return w.value;
  return otherwise;
}

// Default quotes and no comment mode, so a word inside /* */ is read.
template <class S>
ZuSqlVerb getVerbT(S& s) {
  typedef Side<S> T;
  // A verb found earlier is returned as it is, so later edits of the text do not change it.
  if (s.verb) return s.verb;
  typename T::Scanner sc;
  T::scan(sc, s.data, s.length, s);
  typename T::Token t;
  // Opening parentheses are skipped: "((SELECT a ..." gives SELECT.
  do sc.getToken(t, T::Scanner::SearchName);
  while (t.type == '(');
  if (!isWordToken(t)) {
    s.verb = BASE_VERB_NO_WORD;
    s.noun = ZU_NOUN_NONE;
    return s.verb;
  }
  // The view points into s.data and owns nothing. Whatever replaces the buffer has to point it
  // anew, as makeCopyT and replaceSubStringT do.
  T::view(s.verbText, t.data, t.length, s);
  s.verb = static_cast<ZuSqlVerb>(lookup(t, kVerbs, BASE_VERB_OTHER_WORD));
  // The second token is the noun if it is a word: "CREATE TABLE t" gives TABLE, "INSERT INTO t"
  // gives ZU_NOUN_OTHER with INTO in nounText, and "SELECT * ..." gives ZU_NOUN_NONE.
  sc.getToken(t, T::Scanner::SearchName);
  if (!isWordToken(t)) {
    s.noun = ZU_NOUN_NONE;
  } else {
    T::view(s.nounText, t.data, t.length, s);
    s.noun = static_cast<ZuSqlNoun>(lookup(t, kNouns, ZU_NOUN_OTHER));
  }
  return s.verb;
}

// ---- scanSql ----

// One ORDER BY item: the span of its own text and its direction.
struct OrderItem {
  // Offsets in the statement, with end one past the last unit. Being offsets and not pointers,
  // they stay good when makeCopy() moves the text.
  ZUSIZE_T start, end;
  bool desc;
};

template <class S>
int addMarker(S& s, ZUSIZE_T offset) {
  return s.markerOffsets.addValue(offset);
}

// The select list gains a copy of each ORDER BY item, and ORDER BY refers to
// the copies by number.
template <class S>
int rewriteOrderBy(S& s, ZUSIZE_T fromPos, ZUSIZE_T orderPos, uint32_t selectCommas, const OrderItem* items,
                   unsigned count, uint16_t* hiddenCount) {
  typedef Side<S> T;
  typedef typename T::Unit Unit;
  // The edits below write into the text, so it must be the string's own first. Until both
  // replacement texts are built nothing is edited, and a failure up to there leaves the
  // statement's wording as it was.
  if (s.makeCopy()) return 1;
  typename T::Str columns, order;
  int rc = 0;
  for (unsigned i = 0; i < count && !rc; i++) {
    // The copies follow the last column of the list, so each one, the first included, starts with
    // a comma.
    rc |= columns.concat(static_cast<Unit>(','));
    rc |= columns.concat(s.data + items[i].start, items[i].end - items[i].start);
  }
  rc |= columns.concat(static_cast<Unit>(' '));
  rc |= order.concat(static_cast<Unit>(' '));
  for (unsigned i = 0; i < count && !rc; i++) {
    char number[32];
    // With c commas the list has c + 1 columns, so the first copy is number c + 2. "SELECT a, b
    // FROM t ORDER BY c DESC" has one comma: the copy of c is column 1 + 2 + 0 = 3, and the result
    // is "SELECT a, b ,c FROM t ORDER BY 3 DESC ".
    int n = snprintf(number, sizeof number, "%s%u%s", i ? "," : "", selectCommas + 2 + i, items[i].desc ? " DESC" : "");
    for (int k = 0; k < n && !rc; k++) rc |= order.concat(static_cast<Unit>(number[k]));
  }
  rc |= order.concat(static_cast<Unit>(' '));
  if (rc) return 1;
  // The later edit first, so that fromPos stays right.
  ZUSIZE_T stop = s.forUpdatePos ? s.forUpdatePos : s.length;
  if (T::change(s, orderPos, stop - orderPos, order.data, order.length)) return 1;
  if (T::change(s, fromPos, 0, columns.data, columns.length)) return 1;
  // Markers from FROM on move by the length of the inserted columns. The ORDER BY edit needs no
  // such correction, because the caller gives up the rewrite if a marker stands behind orderPos.
  for (ZUSIZE_T i = 0; i < s.markerOffsets.getCount(); i++)
    if (s.markerOffsets.valueAt(i) >= fromPos)
      s.markerOffsets.setValueAt(i, s.markerOffsets.valueAt(i) + columns.length);
  // The item table holds 256 entries at most, so the count fits in 16 bits.
  if (hiddenCount) *hiddenCount = static_cast<uint16_t>(count);
  return 0;
}

// ---- the scan's fast road ----
//
// Between the tokens that scanSql acts on, the text is lexed here with the
// scanner's own rules for ASCII, without building tokens. quiet() returns a
// position from which the scanner's next token is the next one that
// matters: the end of the last token passed over, so that the scanner
// reads the blanks and comments behind it itself (a comment changes how
// the following word is read). Anything that is not ASCII, outside quotes
// and comments of UTF-16 text, goes back to the scanner.

// What the current state of the scan reacts to.
struct Interest {
  bool markers;   // "?"
  bool select;    // the clause keywords of a SELECT
  bool commas;    // "," (inside a FROM list)
  bool where;     // WHERE (a positioned statement)
};

enum : unsigned char { kSpace = 1, kLetter = 2, kDigit = 4, kOperator = 8 };

// Classes of the ASCII units and the operators' second units, from the
// scanner's own table.
struct AsciiTable {
  // The arrays have one entry per ASCII unit, so callers must sort out units from 0x80 on before
  // they use one as an index.
  unsigned char cls[128];
  // A bitmap of 128 bits for each first unit: bit n is set if the first unit followed by n is one
  // operator.
  uint64_t second[128][2];
  AsciiTable() {
    const uint32_t* ops = ZuScannerW::Operators;
    for (unsigned c = 0; c < 128; c++) {
      cls[c] = 0;
      second[c][0] = second[c][1] = 0;
      if (c == ' ' || (c >= 0x09 && c <= 0x0D)) cls[c] |= kSpace;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) cls[c] |= kLetter;
      if (c >= '0' && c <= '9') cls[c] |= kDigit;
    }
    // The list ends with 0. An entry below 0x100 is a single unit; a larger one holds a pair, the
    // first unit in the high byte. The inner loop stops at the first entry with another first
    // unit, so pairs must follow directly behind their single unit. An entry 0x3C3E behind 0x3C
    // sets bit 0x3E of second[0x3C][0].
    for (int i = 0; ops[i]; i++) {
      if (ops[i] >= 0x100) continue;
      const unsigned c = ops[i];
      cls[c] |= kOperator;
      for (int k = i + 1; ops[k]; k++) {
        const uint32_t e = ops[k];
        if ((e < 0x100 ? e : e >> 8) != c) break;
        if (e >= 0x100) second[c][(e & 0xFF) >> 6] |= uint64_t(1) << (e & 0x3F);
      }
    }
  }
  bool pairs(unsigned c, unsigned n) const { return n < 128 && ((second[c][n >> 6] >> (n & 0x3F)) & 1); }
};
// Filled during static initialisation, so no scan may run from a static initialiser in another
// source file.
const AsciiTable kAscii;

// The scanner's white space below 0x80: UTF-16 text also has 0x1C-0x1F.
inline bool asciiSpace(unsigned char u) { return kAscii.cls[u] & kSpace; }
// Both overloads index the table with u, so the caller must have ruled out units from 0x80 on.
inline bool asciiSpace(unsigned short u) { return (kAscii.cls[u] & kSpace) || (u >= 0x1C && u <= 0x1F); }
// Units inside quotes and comments that the plain search may pass over: in
// UTF-16 every unit (no ASCII unit is part of a pair), in 8-bit text only
// ASCII (a byte of a multi-byte character could look like a quote).
inline bool passable(unsigned char u) { return u < 0x80; }
inline bool passable(unsigned short) { return true; }

// Runs of units, 16 bytes at a time. wordMask: a bit set (per byte) for
// each unit that goes on a word: ASCII letters, digits and "_", with "#"
// and "$" for a name. stopMask: for each unit equal to stop, and in 8-bit
// text each byte above 0x7F. Signed compares leave units above 0x7FFF out.
inline unsigned wordMask(const unsigned short* p, bool name) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Setting bit 0x20 folds upper case into lower case, 'A' (0x41) into 'a' (0x61), so that one
  // range test serves both. No ASCII unit that is not a letter lands in a-z by this.
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi16(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi16(lower, _mm_set1_epi16('a' - 1)), _mm_cmplt_epi16(lower, _mm_set1_epi16('z' + 1)));
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16('0' - 1)), _mm_cmplt_epi16(v, _mm_set1_epi16('9' + 1)));
  __m128i m = _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi16(v, _mm_set1_epi16('_')));
  if (name)
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('#')), _mm_cmpeq_epi16(v, _mm_set1_epi16('$'))));
  // The mask has one bit per byte, so a 16-bit unit that matches sets two neighbouring bits.
  // Callers divide the bit number by the unit size.
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
// Bytes above 0x7F are negative in the signed compares and fall out of both ranges, so they end
// the run.
inline unsigned wordMask(const unsigned char* p, bool name) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  __m128i m = _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  if (name) m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('#')), _mm_cmpeq_epi8(v, _mm_set1_epi8('$'))));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
inline unsigned stopMask(const unsigned short* p, unsigned stop) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(stop)))));
}
inline unsigned stopMask(const unsigned char* p, unsigned stop) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // The second movemask takes the top bit of each byte straight from the text, which marks the
  // bytes above 0x7F without a compare.
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(stop))))) |
         static_cast<unsigned>(_mm_movemask_epi8(v));
}

// The first unit from e on that does not go on a word (or n).
template <class U>
ZUSIZE_T wordEnd(const U* t, ZUSIZE_T e, ZUSIZE_T n, bool name) {
  const ZUSIZE_T step = 16 / sizeof(U);
  // A block is loaded just when 16 whole bytes are left, so nothing behind n is read; the loop
  // below does the rest unit by unit.
  for (; e + step <= n; e += step) {
    const unsigned m = wordMask(t + e, name);
    // The lowest clear bit is the first unit that ends the word. For UTF-16 "ORDER BY" the mask is
    // 0xF3FF, the inverse 0x0C00, its lowest bit 10, and 10 / 2 = 5 is the blank.
    if (m != 0xFFFF) return e + static_cast<ZUSIZE_T>(__builtin_ctz(~m & 0xFFFF)) / sizeof(U);
  }
  for (; e < n; e++) {
    const unsigned x = t[e];
    // Must come before the table is used, which has 128 entries.
    if (x >= 0x80) break;
    if (!((kAscii.cls[x] & (kLetter | kDigit)) || x == '_' || (name && (x == '#' || x == '$')))) break;
  }
  return e;
}

// The first unit from e on that is stop or not passable (or n).
template <class U>
ZUSIZE_T findStop(const U* t, ZUSIZE_T e, ZUSIZE_T n, unsigned stop) {
  const ZUSIZE_T step = 16 / sizeof(U);
  for (; e + step <= n; e += step) {
    const unsigned m = stopMask(t + e, stop);
    // The unit found may be stop or, in 8-bit text, a byte above 0x7F. Callers have to compare
    // t[e] with stop to tell the two apart.
    if (m) return e + static_cast<ZUSIZE_T>(__builtin_ctz(m)) / sizeof(U);
  }
  while (e < n && t[e] != stop && passable(t[e])) e++;
  return e;
}

template <class U>
bool interestingWord(const U* w, ZUSIZE_T n, const Interest& in) {
  // The length sorts out most words before a compare. The keywords that the main loop of scanSqlT
  // acts on while the fast road is on have to be listed here under their right length; one left
  // out would be passed over without notice. DESC and ASC are not needed, as the ORDER BY rewrite
  // runs without the fast road.
  switch (n) {
    case 3:
      return in.select && baseIsKeyword(w, n, "FOR");
    case 4:
      return in.select && (baseIsKeyword(w, n, "WITH") || baseIsKeyword(w, n, "FROM"));
    case 5:
      // A SELECT needs WHERE as the end of the FROM list, an UPDATE or DELETE as the possible
      // start of WHERE CURRENT OF.
      if (baseIsKeyword(w, n, "WHERE")) return in.select || in.where;
      return in.select && (baseIsKeyword(w, n, "START") || baseIsKeyword(w, n, "ORDER") ||
                           baseIsKeyword(w, n, "MINUS") || baseIsKeyword(w, n, "UNION") ||
                           baseIsKeyword(w, n, "GROUP"));
    case 6:
      return in.select && baseIsKeyword(w, n, "HAVING");
    case 9:
      return in.select && baseIsKeyword(w, n, "INTERSECT");
    default:
      return false;
  }
}

template <class U>
ZUSIZE_T quiet(const U* t, ZUSIZE_T n, ZUSIZE_T i, const U q[3], const Interest& in) {
  // i runs ahead over blanks and comments, while resume stays at the end of the last token passed
  // over. Returning resume is right at every point where this code gives up, since the scanner
  // then reads the doubtful token from its beginning.
  ZUSIZE_T resume = i;
  // After a comment the scanner reads the next token as a plain word.
  bool afterComment = false;
  while (i < n) {
    const unsigned u = t[i];
    if (u >= 0x80) return resume;
    // Blanks leave afterComment alone, so it still holds for the first token behind a comment and
    // the blanks after it.
    if (asciiSpace(static_cast<U>(u))) {
      i++;
      continue;
    }
    const unsigned c1 = i + 1 < n ? t[i + 1] : 0;
    ZUSIZE_T e = i + 1;
    bool wanted = false;
    // The test of u keeps a zero unit in the text from matching a quote character that is set to
    // 0.
    if (u && (u == q[0] || u == q[1] || u == q[2])) {
      // To the closing quote, a doubled one going on; to the end when none.
      for (;;) {
        e = findStop(t, e, n, u);
        // The search met a byte above 0x7F inside the quotes. The scanner then reads the quoted
        // token as a whole, because resume still lies in front of the opening quote.
        if (e < n && t[e] != u) return resume;
        if (e >= n) break;
        e++;
        if (e < n && t[e] == u) {
          e++;
          continue;
        }
        break;
      }
    } else if ((u == '-' && c1 == '-') || (u == '/' && c1 == '*')) {
      e = i + 2;
      if (u == '-') {
        e = findStop(t, e, n, 0x0A);
        if (e < n && t[e] != 0x0A) return resume;
        if (e < n) e++;
      } else {
        for (;;) {
          e = findStop(t, e, n, '*');
          if (e < n && t[e] != '*') return resume;
          if (e >= n) break;
          e++;
          if (e < n && t[e] == '/') {
            e++;
            break;
          }
        }
      }
      // resume is not moved with i here: if the next token matters, the scanner has to see the
      // comment in front of it.
      i = e;
      afterComment = true;
      continue;
    } else if (u == '_' || (kAscii.cls[u] & kLetter) || (u == '#' && !afterComment)) {
      // A unit above 0x7F may go on the word: the scanner decides.
      e = wordEnd(t, e, n, !afterComment);
      if (e < n && t[e] >= 0x80) return resume;
      wanted = interestingWord(t + i, e - i, in);
    } else if ((kAscii.cls[u] & kDigit) || (u == '.' && c1 < 0x80 && (kAscii.cls[c1] & kDigit))) {
      // A number, with one point; or a point and the digits behind it.
      bool point = u == '.';
      // "1.2.3" is read as "1.2" and ".3": the second point ends the first number and, with a
      // digit behind it, starts another.
      for (; e < n; e++) {
        const unsigned x = t[e];
        if (x >= 0x80) return resume;
        if (kAscii.cls[x] & kDigit) continue;
        if (x == '.' && !point) {
          point = true;
          continue;
        }
        break;
      }
    } else if (u == '.' && c1 >= 0x80) {
      return resume;
    } else if (u == '(' && c1 == '+' && i + 2 < n && t[i + 2] == ')') {
      e = i + 3;
    } else if (kAscii.cls[u] & kOperator) {
      // "//*": the second slash opens a comment.
      if (kAscii.pairs(u, c1) && !(c1 == '/' && i + 2 < n && t[i + 2] == '*')) e = i + 2;
      // The two are looked for in this branch alone, so they count as wanted by way of the
      // scanner's operator table.
      wanted = (u == '?' && in.markers) || (u == ',' && in.commas);
    }
    // In "a = ?" with markers wanted, resume is 3, the end of "=", when "?" is met at 4; the
    // scanner starts at 3 and skips the blank itself.
    if (wanted) return resume;
    i = resume = e;
    afterComment = false;
  }
  // Nothing that matters is left, so the scanner is put at the end of the text and reports
  // KindEnd.
  return n;
}

// Whether the fast road reads the text as the scanner does: the quote
// characters must be ASCII.
template <class U>
bool quotesAscii(const U q[3]) {
  return q[0] < 0x80 && q[1] < 0x80 && q[2] < 0x80;
}

// One turn of the loop skips ahead with quiet(), reads a token with the scanner, and sets flags
// and positions by it. s.verb must be set before; with any verb but SELECT, UPDATE and DELETE just
// markers are collected. Returns 1 on an error, and 0 otherwise, also when nothing was found. With
// Fast false the scanner reads each token itself.
template <class S, bool Fast>
int scanSqlT(S& s, uint32_t flags, uint16_t* hiddenCount) {
  typedef Side<S> T;
  typedef typename T::Scanner Scanner;
  typedef typename T::Token Token;
  // Set first, so that the caller finds 0 on each way out that did not rewrite the list.
  if (hiddenCount) *hiddenCount = 0;
  // Without BASE_SCAN_MARKERS the offsets of an earlier scan are kept.
  if (flags & BASE_SCAN_MARKERS) s.markerOffsets.shrink(0);
  const bool select = s.verb == ZU_VERB_SELECT;
  const bool positioned = s.verb == ZU_VERB_UPDATE || s.verb == ZU_VERB_DELETE;
  const bool rewrite = select && (flags & BASE_SCAN_ORDER_BY_COLUMNS);
  Scanner sc;
  T::scan(sc, s.data, s.length, s);
  for (int i = 0; i < 3; i++) sc.quoteChars[i] = s.quoteChars[i];
  sc.options |= Scanner::SkipComments;

  // inFromList holds from the first FROM to the clause that ends the list; fromSeen keeps a later
  // FROM, such as one in a subquery behind WHERE, from opening it again.
  bool afterStart = false, fromSeen = false, inFromList = false;
  // The ORDER BY rewrite: commas and FROM count at parenthesis depth 0.
  unsigned depth = 0;
  uint32_t selectCommas = 0;
  // tooMany: the list is left as it is (too long, or it holds a marker).
  bool fromKnown = false, orderKnown = false, tooMany = false;
  ZUSIZE_T fromPos = 0, orderPos = 0;
  static_assert(BASE_ORDER_BY_MAX_ITEMS == 256, "item table");
  OrderItem items[BASE_ORDER_BY_MAX_ITEMS];
  // The index of the item being read, not the number of items; the number is itemCount + 1.
  unsigned itemCount = 0;
  bool itemOpen = false;

  // The ORDER BY rewrite looks at every token.
  const bool fast = Fast && !rewrite && quotesAscii(s.quoteChars);
  // This has to agree with the filter further down that decides which words reach the WHERE
  // CURRENT OF test. If it were narrower than the filter, the fast road would skip a WHERE that
  // the scan by token finds.
  const bool wantWhere = positioned && (flags & (BASE_SCAN_CURRENT_OF | BASE_SCAN_ORDER_BY_COLUMNS));

  Token t;
  for (;;) {
    // Right after START the next token decides what a WITH is.
    if (fast && !afterStart) {
      // Built anew in each turn, because inFromList changes while the scan runs and commas matter
      // just inside the list.
      const Interest in{(flags & BASE_SCAN_MARKERS) != 0, select, inFromList, wantWhere};
      sc.position = quiet(sc.text, sc.length, sc.position, s.quoteChars, in);
      sc.charSize = 0;
    }
    sc.getToken(t, Scanner::SearchName);
    if (t.type == Scanner::KindEnd) break;
    if (select) {
      if (!afterStart && is(t, "WITH")) {
        s.hasWith = 1;
        Token w;
        sc.getToken(w, Scanner::SearchName);  // the name
        // With GroupParens on, a parenthesised part comes as one token, so that FROM, GROUP BY or
        // UNION inside the subquery do not set the flags of the main statement.
        sc.options |= Scanner::GroupParens;
        sc.getToken(w, Scanner::SearchName);
        // "WITH t AS (...)" has AS here. In "WITH t (a, b) AS (...)" the token is the grouped
        // column list, and one more read gets to AS.
        if (!is(w, "AS")) sc.getToken(w, Scanner::SearchName);  // a column list, then AS
        sc.getToken(w, Scanner::SearchName);                     // the subquery, whole
        // The subquery was read as one token, so its markers are collected by a second scanner.
        // That one counts from the start of the group, so the group's position is added: a group
        // at 10 with a marker at 25 gives 35. Doing it before the scan goes on keeps the offsets
        // ascending, which paramSubstT needs.
        if ((flags & BASE_SCAN_MARKERS) && w.length) {
          Scanner inner;
          T::scan(inner, w.data, w.length, s);
          inner.options |= Scanner::SkipComments;
          Token m;
          for (inner.getToken(m); m.type != Scanner::KindEnd; inner.getToken(m))
            if (m.type == '?' && addMarker(s, w.position + m.position)) return 1;
        }
        // Switched off again, so that the parentheses of the main statement are read token by
        // token and the markers in them are found.
        sc.options &= static_cast<unsigned char>(~Scanner::GroupParens);
        sc.getToken(t, Scanner::SearchName);
        if (t.type == Scanner::KindEnd) break;
      }
      if (is(t, "START")) {
        afterStart = true;
        continue;
      }
      afterStart = false;
      if (is(t, "FROM")) {
        // The list ends at WHERE, ORDER or MINUS just below, or at UNION, INTERSECT, HAVING or
        // GROUP BY further down.
        if (!fromSeen) inFromList = true;
        fromSeen = true;
      } else if (inFromList) {
        if (t.type == ',')
          s.fromHasComma = 1;
        else if (is(t, "WHERE") || is(t, "ORDER") || is(t, "MINUS"))
          inFromList = false;
      }
      if (is(t, "FOR") && matches(sc, t, "FOR UPDATE")) {
        // The offset of the F in FOR, where stripForUpdateT cuts the text. Nothing behind it is
        // read.
        s.forUpdatePos = t.position;
        return 0;
      }
      if (is(t, "UNION")) {
        s.hasUnion = 1;
        inFromList = false;
      } else if (is(t, "INTERSECT")) {
        s.hasIntersect = 1;
        inFromList = false;
      } else if (is(t, "HAVING")) {
        s.hasHaving = 1;
        inFromList = false;
      } else if (is(t, "GROUP") && matches(sc, t, "GROUP BY")) {
        s.hasGroupBy = 1;
        inFromList = false;
      }
    }
    if ((flags & BASE_SCAN_MARKERS) && t.type == '?') {
      // A recorded marker still goes on to the code below, because the ORDER BY rewrite has to see
      // it and give up the list.
      if (addMarker(s, t.position)) return 1;
    } else if (!(flags & BASE_SCAN_ORDER_BY_COLUMNS) && !((flags & BASE_SCAN_CURRENT_OF) && isWordToken(t))) {
      continue;
    }
    if (positioned && is(t, "WHERE") && matches(sc, t, "WHERE CURRENT OF")) {
      // Steps over "WHERE" and one blank, six units, to the start of CURRENT.
      s.currentOfPos = t.position + 6;
      Token name;
      sc.getToken(name, Scanner::SearchNormal);
      // The text ends behind OF, so there is no cursor to name: an error is recorded and the scan
      // fails.
      if (name.type == Scanner::KindEnd) {
        addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_NO_CURSOR_NAME);
        return 1;
      }
      T::view(s.cursorName, name.data, name.length, s);
      // Counts from CURRENT to the end of the name. In "DELETE FROM t WHERE CURRENT OF c1" WHERE
      // is at 14, currentOfPos is 20 and the name is at 31, so the length is 31 - 20 + 2 = 13,
      // which is "CURRENT OF c1".
      s.currentOfLen = name.position - s.currentOfPos + name.length;
      return 0;
    }
    if (!rewrite) continue;
    // A closing parenthesis without an opening one is ignored, as the unsigned depth would wrap
    // below 0. The depth changes at the end of the turn, so an opening parenthesis is still judged
    // at the outer depth and a closing one at the inner.
    bool open = t.type == '(', close = t.type == ')' && depth;
    if (!orderKnown) {
      // Depth 0 keeps out an ORDER BY inside parentheses, such as one in a subquery or an OVER
      // clause.
      if (depth == 0 && is(t, "ORDER") && matches(sc, t, "ORDER BY")) {
        orderKnown = true;
        orderPos = t.position + t.length;
        items[0] = OrderItem{0, 0, false};
      } else if (depth == 0 && !fromKnown) {
        if (t.type == ',') {
          // Commas inside parentheses separate arguments and not columns: "SELECT a, f(b, c) FROM
          // t" counts 1.
          selectCommas++;
        } else if (is(t, "FROM")) {
          fromKnown = true;
          fromPos = t.position;
        }
      }
    } else if (tooMany) {
    } else if (t.type == '?' || t.type == Scanner::KindUnterminated) {
      // Moved into the select list a marker would change its number, and a
      // quote left open would swallow the FROM after it.
      tooMany = true;
    } else if (depth == 0 && t.type == ',') {
      itemOpen = false;
      // The last valid index is 255; a 257th item gives up the list before anything is written
      // behind the table.
      if (++itemCount >= BASE_ORDER_BY_MAX_ITEMS)
        tooMany = true;
      else
        items[itemCount] = OrderItem{0, 0, false};
    } else if (depth == 0 && is(t, "DESC")) {
      items[itemCount].desc = true;
    } else if (!(depth == 0 && is(t, "ASC"))) {
      // The item's own text, blanks and all, from its first to its last token.
      if (!itemOpen) items[itemCount].start = t.position;
      itemOpen = true;
      // Moves on with each token of the item. For "f(a, b) DESC" the span is "f(a, b)": the comma
      // is at depth 1 and so part of the item, and DESC was taken above.
      items[itemCount].end = t.position + t.length;
    }
    if (open) depth++;
    if (close) depth--;
  }
  // Also markers that a WITH group inside the list recorded.
  for (ZUSIZE_T i = 0; rewrite && i < s.markerOffsets.getCount(); i++)
    if (s.markerOffsets.valueAt(i) >= orderPos) tooMany = true;
  // Without a FROM or an ORDER BY at depth 0, or with a list given up, the text stays as it is.
  // This is no error; hiddenCount is 0 then.
  if (rewrite && orderKnown && fromKnown && !tooMany)
    return rewriteOrderBy(s, fromPos, orderPos, selectCommas, items, itemCount + 1, hiddenCount);
  return 0;
}

// ---- edits ----

template <class S>
int makeCopyT(S& s) {
  typedef Side<S> T;
  // Text that is the string's own, or no text, needs no copy, so callers may call this before each
  // edit.
  if (!s.isCallersText() || !s.data) return 0;
  // The views still point into the old text after the copy, so their offsets are measured from the
  // old start. The old address is used for the subtraction and not read through.
  const void* old = s.data;
  static const typename T::Unit kEmpty[1] = {0};
  if (T::copy(s, s.callerText ? s.callerText : kEmpty, s.length, T::cp(s))) return 1;
  const size_t u = sizeof(typename T::Unit);
  // A view of length 0 is unset and may point nowhere, so it is not converted.
  for (typename T::Sub* v : {&s.verbText, &s.nounText, &s.cursorName})
    if (v->length) T::view(*v, s.data + offsetIn(*v, old, u), v->length, s);
  return 0;
}

// The three views are not copied, since they point into the other string's buffer.
template <class S>
void copyResults(S& to, const S& from) {
  to.verb = from.verb;
  to.hasGroupBy = from.hasGroupBy;
  to.fromHasComma = from.fromHasComma;
  to.hasUnion = from.hasUnion;
  to.hasIntersect = from.hasIntersect;
  to.hasHaving = from.hasHaving;
  to.forUpdatePos = from.forUpdatePos;
  to.currentOfPos = from.currentOfPos;
  to.currentOfLen = from.currentOfLen;
  for (int i = 0; i < 3; i++) to.quoteChars[i] = from.quoteChars[i];
}

template <class S>
int copyConstructT(S& s, const S& other) {
  typedef Side<S> T;
  static const typename T::Unit kEmpty[1] = {0};
  // The string gives up its own text before the other one is read, so other must be a different
  // object.
  s.unInitialize();
  if (T::copy(s, other.data ? other.data : kEmpty, other.length, T::cp(other))) return 1;
  s.callerText = nullptr;
  copyResults(s, other);
  s.markerOffsets.shrink(0);
  for (ZUSIZE_T i = 0; i < other.markerOffsets.getCount(); i++)
    if (s.markerOffsets.addValue(other.markerOffsets.valueAt(i))) return 1;
  return 0;
}

template <class S>
void stripForUpdateT(S& s) {
  // Just the length is cut; nothing is written, so this works on the caller's text without a copy.
  // "SELECT a FROM t FOR UPDATE" keeps its first 16 units, the blank included.
  if (s.forUpdatePos) s.length = s.forUpdatePos;
}

template <class S>
void addForUpdateT(S& s) {
  typedef Side<S> T;
  if (s.makeCopy()) return;
  // Points at the blank in front of FOR, so that stripForUpdateT afterwards cuts back to exactly
  // the old length.
  s.forUpdatePos = s.length;
  Pattern<typename T::Unit> p(" FOR UPDATE");
  // The 11 units are " FOR UPDATE" with its leading blank.
  T::change(s, s.length, 0, p.units, 11);
}

template <class S, class V>
int replaceSubStringT(S& s, const V* view, const typename Side<S>::Unit* text, ZUSIZE_T length) {
  typedef Side<S> T;
  const size_t u = sizeof(typename T::Unit);
  // Read before anything changes: view may be one of the string's own views, which makeCopy()
  // points to the new buffer and the loop below sets again.
  ZUSIZE_T p = offsetIn(*view, s.data, u), oldLength = view->length;
  // Offsets of the views, taken before the buffer may move.
  ZUSIZE_T offsets[3];
  typename T::Sub* views[3] = {&s.verbText, &s.nounText, &s.cursorName};
  for (int i = 0; i < 3; i++) offsets[i] = views[i]->length ? offsetIn(*views[i], s.data, u) : 0;
  if (s.makeCopy()) return 1;
  if (T::change(s, p, oldLength, text, length)) return 1;
  // Signed, as the new text may be shorter. Adding a negative d to an unsigned offset still comes
  // out right, because the arithmetic wraps.
  const ZUSSIZE_T d = static_cast<ZUSSIZE_T>(length) - static_cast<ZUSSIZE_T>(oldLength);
  for (int i = 0; i < 3; i++) {
    if (!views[i]->length) continue;
    ZUSIZE_T at = offsets[i] > p ? offsets[i] + d : offsets[i];
    // The view that starts at the edit gets the new length, one behind it moves by d, and one in
    // front keeps its offset. All set views are made anew, since the edit may have moved the
    // buffer. Replacing 3 units at 20 by 5 moves a view from 31 to 33.
    T::view(*views[i], s.data + at, offsets[i] == p ? length : views[i]->length, s);
  }
  if (s.forUpdatePos > p) s.forUpdatePos += d;
  if (s.currentOfPos > p) s.currentOfPos += d;
  return 0;
}

template <class S, class Format>
int paramSubstT(S& s, typename Side<S>::Str* out, Format format, uint16_t skipFirst) {
  typedef Side<S> T;
  typedef typename T::Unit Unit;
  out->unInitialize();
  if (out->initialize(static_cast<ZUSIZE_T>(s.length + 16))) return 1;
  out->length = 0;
  ZUSIZE_T from = 0;
  unsigned short number = 0;
  const ZUSIZE_T count = s.markerOffsets.getCount();
  // A nonzero skipFirst leaves out the first marker and takes skipFirst units off the other
  // offsets, for a text that is shorter by that much at its front: with 3, an offset of 20 becomes
  // 17. Numbers still start at 1 for the first marker replaced.
  for (ZUSIZE_T i = skipFirst ? 1 : 0; i < count; i++) {
    ZUSIZE_T at = s.markerOffsets.valueAt(i);
    if (skipFirst) at = at >= skipFirst ? at - skipFirst : 0;
    // Offsets that no longer fit the text are left alone.
    if (at < from || at >= s.length) continue;
    // format is not told the size, so it must stay within 128 units. The zero set beforehand makes
    // an unwritten name empty, and the one set afterwards ends the length count in any case.
    Unit name[128];
    name[0] = 0;
    format(name, ++number);
    name[127] = 0;
    ZUSIZE_T n = 0;
    while (name[n]) n++;
    if (out->concat(s.data + from, at - from) || out->concat(name, n)) return 1;
    // Goes on behind the one unit of the marker. With a format that writes ":" and the number,
    // "a=? AND b=?" becomes "a=:1 AND b=:2".
    from = at + 1;
  }
  if (out->concat(s.data + from, s.length - from)) return 1;
  out->data[out->length] = 0;
  return 0;
}

// Builds a query that yields no rows from the text: what stands before the first clause word, then
// the false condition, then the GROUP BY part. "SELECT a FROM t WHERE b=? GROUP BY a ORDER BY a"
// becomes "SELECT a FROM t  WHERE 0=1 GROUP BY a ", so the marker goes with the WHERE clause.
template <class S>
int stripParamsT(S& s, typename Side<S>::Str* out, const char* condition) {
  typedef Side<S> T;
  typedef typename T::Scanner Scanner;
  typename T::Scanner sc;
  T::scan(sc, s.data, s.length, s);
  typename T::Token t;
  bool haveClause = false, haveGroup = false, haveGroupEnd = false;
  ZUSIZE_T clause = s.length, group = 0, groupEnd = s.length;
  for (sc.getToken(t, Scanner::SearchName); t.type != Scanner::KindEnd; sc.getToken(t, Scanner::SearchName)) {
    bool ends = is(t, "WHERE") || is(t, "ORDER") || is(t, "HAVING") || is(t, "FOR") || is(t, "UNION");
    if (ends && !haveClause) {
      haveClause = true;
      clause = t.position;
    }
    if (is(t, "GROUP") && !haveGroup) {
      haveGroup = true;
      group = t.position;
    } else if (ends && haveGroup) {
      haveGroupEnd = true;
      // Overwritten by each further clause word, so the last one counts: in "GROUP BY a HAVING x
      // ORDER BY a" the HAVING is kept and the text ends before ORDER.
      groupEnd = t.position;
    }
  }
  (void)haveGroupEnd;
  // A GROUP BY without a WHERE in front: the condition goes before it.
  if (haveGroup && group < clause) clause = group;
  Pattern<typename T::Unit> p(condition);
  // The condition has 11 units with its closing blank. The blank is needed just when GROUP BY
  // follows, and is left off otherwise.
  const ZUSIZE_T conditionLength = haveGroup ? 11 : 10;
  out->unInitialize();
  if (out->initialize(static_cast<ZUSIZE_T>(s.length + 16))) return 1;
  out->length = 0;
  int rc = out->concat(s.data, clause);
  if (!rc) rc = out->concat(p.units, conditionLength);
  if (!rc && haveGroup) rc = out->concat(s.data + group, groupEnd - group);
  if (!rc) out->data[out->length] = 0;
  return rc;
}

// ---- between the widths ----

int32_t codePageOf(zuCPType type, const BaseConnection* c) {
  if (type == zuCPUTF16) return 1014;
  if (type == zuCPUTF8) return 106;
  // The connection is used just here, for types other than UTF-16 and UTF-8.
  return c->appCodePage;
}

// Carries offsets through the map; views by their start and end.
template <class To, class From>
int mapResults(To& to, const From& from, const ZuArrayZUSSIZE_T* map, size_t fromUnit) {
  // Without a map the offsets are the same in both texts.
  auto conv = [map](ZUSIZE_T i) -> ZUSIZE_T {
    return map ? static_cast<ZUSIZE_T>(baseConvertOffset(*map, i)) : i;
  };
  typedef Side<To> T;
  const decltype(from.verbText)* src[3] = {&from.verbText, &from.nounText, &from.cursorName};
  typename T::Sub* dst[3] = {&to.verbText, &to.nounText, &to.cursorName};
  for (int i = 0; i < 3; i++) {
    if (!src[i]->length) continue;
    // Start and end are converted separately, because the length changes with the characters
    // inside. A UTF-8 name of 3 bytes, one ASCII letter and one two-byte letter, gets a length of
    // 2 in UTF-16.
    ZUSIZE_T a = offsetIn(*src[i], from.data, fromUnit), b = a + src[i]->length;
    T::view(*dst[i], to.data + conv(a), conv(b) - conv(a), to);
  }
  to.verb = from.verb;
  to.noun = from.noun;
  to.markerOffsets.shrink(0);
  for (ZUSIZE_T i = 0; i < from.markerOffsets.getCount(); i++)
    if (to.markerOffsets.addValue(conv(from.markerOffsets.valueAt(i)))) return 1;
  to.hasGroupBy = from.hasGroupBy;
  to.fromHasComma = from.fromHasComma;
  to.hasUnion = from.hasUnion;
  to.hasIntersect = from.hasIntersect;
  to.hasHaving = from.hasHaving;
  to.hasWith = from.hasWith;
  // 0 stands for not found and must stay 0.
  to.forUpdatePos = from.forUpdatePos ? conv(from.forUpdatePos) : 0;
  to.currentOfPos = from.currentOfPos ? conv(from.currentOfPos) : 0;
  to.currentOfLen = from.currentOfPos ? conv(from.currentOfPos + from.currentOfLen) - to.currentOfPos : 0;
  for (int i = 0; i < 3; i++) to.quoteChars[i] = static_cast<typename std::remove_reference<decltype(to.quoteChars[0])>::type>(from.quoteChars[i]);
  return 0;
}

ZuICUHandleCache& cacheOf(BaseStatement* stmt) { return stmt->streamPools().cache; }

// One entry per byte and the end: UTF-16 units in front of it.
int mapBytesToUnits(ZuICUHandleCache& cache, int32_t cp, const unsigned char* text, ZUSIZE_T length,
                    ZuArrayZUSSIZE_T& map) {
  ICUSubstitutionErrorInfo* record = nullptr;
  UConverter* cnv = cache.getHandleForKey(cp, &record);
  if (!cnv) return 1;
  // The converter comes from a cache and may hold state from its last use.
  ucnv_resetToUnicode(cnv);
  const char* start = reinterpret_cast<const char*>(text);
  const char* p = start;
  const char* end = start + length;
  ZUSSIZE_T units = 0;
  int rc = map.addValue(0);
  while (!rc && p < end) {
    const char* before = p;
    UErrorCode status = U_ZERO_ERROR;
    UChar32 c = ucnv_getNextUChar(cnv, &p, end, &status);
    // The second test stops a converter that reports success without moving on, which would keep
    // the loop running for ever.
    if (U_FAILURE(status) || p <= before) {
      addOdbcError(BASE_ERR_GENERAL);
      rc = 1;
      break;
    }
    // A character above 0xFFFF takes a surrogate pair, so two units.
    units += c > 0xFFFF ? 2 : 1;
    // Bytes inside a character get the negated count behind that character, which marks them as no
    // boundary. For the UTF-8 bytes 61 C3 A9 the map is 0, 1, -2, 2.
    for (const char* q = before + 1; q < p && !rc; q++) rc = map.addValue(-units);
    if (!rc) rc = map.addValue(units);
  }
  // Reached after an error too: the loop breaks instead of returning, so that the converter goes
  // back into the cache.
  cache.addAssoc(cp, cnv, record);
  return rc;
}

// One entry per UTF-16 unit and the end: bytes in front of it.
int mapUnitsToBytes(ZuICUHandleCache& cache, int32_t cp, const unsigned short* text, ZUSIZE_T length,
                    ZuArrayZUSSIZE_T& map) {
  ICUSubstitutionErrorInfo* record = nullptr;
  UConverter* cnv = cache.getHandleForKey(cp, &record);
  if (!cnv) return 1;
  ZUSSIZE_T bytes = 0;
  int rc = map.addValue(0);
  for (ZUSIZE_T i = 0; !rc && i < length;) {
    // A proper surrogate pair is converted as one character; a surrogate without its partner goes
    // alone.
    ZUSIZE_T n = (i + 1 < length && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 &&
                  text[i + 1] <= 0xDFFF)
                     ? 2
                     : 1;
    char out[32];
    UErrorCode status = U_ZERO_ERROR;
    int32_t got = ucnv_fromUChars(cnv, out, sizeof out, reinterpret_cast<const UChar*>(text + i),
                                  static_cast<int32_t>(n), &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
      addOdbcError(BASE_ERR_GENERAL);
      rc = 1;
      break;
    }
    bytes += got;
    // The offset between the halves of a pair is no boundary and is negated. For "a" and U+1F600
    // in UTF-8 the map is 0, 1, -5, 5.
    if (n == 2) rc = map.addValue(-bytes);
    if (!rc) rc = map.addValue(bytes);
    i += n;
  }
  cache.addAssoc(cp, cnv, record);
  return rc;
}

}  // namespace

// ---- BaseSqlStringW ----

BaseSqlStringW::BaseSqlStringW(const unsigned short* text, SQLINTEGER length) : BaseInStringW(text, length) {}
BaseSqlStringW::BaseSqlStringW() : BaseInStringW(nullptr, 0) {}
BaseSqlStringW::~BaseSqlStringW() = default;

ZuSqlVerb BaseSqlStringW::getVerb() { return getVerbT(*this); }
int BaseSqlStringW::scanSql(uint32_t flags, uint16_t* hiddenCount) {
  return scanSqlT<BaseSqlStringW, true>(*this, flags, hiddenCount);
}
int BaseSqlStringW::makeCopy() { return makeCopyT(*this); }
int BaseSqlStringW::copyConstruct(const BaseSqlStringW* other) { return copyConstructT(*this, *other); }
void BaseSqlStringW::stripForUpdate() { stripForUpdateT(*this); }
void BaseSqlStringW::addForUpdate() { addForUpdateT(*this); }

int BaseSqlStringW::replaceSubString(const ZuSubStringW* view, const unsigned short* text, ZUSIZE_T length) {
  return replaceSubStringT(*this, view, text, length);
}

int BaseSqlStringW::paramSubstFmtCnt(ZuStringW* out, void (*format)(unsigned short*, unsigned short),
                                     uint16_t skipFirst) {
  return paramSubstT(*this, out, format, skipFirst);
}

// stripParamsT counts on the condition having exactly 11 units, blanks included; the same holds
// for the 8-bit one.
int BaseSqlStringW::stripParams(ZuStringW* out) { return stripParamsT(*this, out, " WHERE 0=1 "); }

int BaseSqlStringW::copyConstruct(const BaseSqlString* other, BaseStatement* stmt) {
  return copyConstruct(other, stmt->connection, &cacheOf(stmt));
}

int BaseSqlStringW::copyConstruct(const BaseSqlString* other, BaseConnection* c, ZuICUHandleCache* cache) {
  const int32_t cp = codePageOf(other->cpType, c);
  unsigned short* converted = nullptr;
  uint32_t units = 0;
  // Through the caller's cache: under THREADSAFE the statement's own.
  if (baseConvertToUTF16(cache, cp, other->data ? other->data : reinterpret_cast<const unsigned char*>(""),
                         other->length, &converted, &units))
    return 1;
  // The conversion went into a buffer of its own, so if it fails the string still has its old
  // text. From here on the old text is gone.
  unInitialize();
  // The string takes over the converted buffer, which is therefore not freed here. The extra unit
  // is the closing zero.
  initializeTakeBuffer(converted, units + 1, units);
  callerText = nullptr;
  // Equal lengths are taken to mean one unit per byte throughout, as in ASCII text, so offsets
  // need no map.
  if (units == other->length) return mapResults(*this, *other, nullptr, 1);
  ZuArrayZUSSIZE_T map;
  // The map gets one entry per byte and one for the end, so a single growth step of this size
  // holds it.
  map.growth = other->length + 1;
  if (mapBytesToUnits(*cache, cp, other->data, other->length, map)) return 1;
  return mapResults(*this, *other, &map, 1);
}

// The same scan with the fast road switched off by the template argument. Both must leave the same
// results in the string, so a change to quiet() has to keep them equal.
int baseScanSqlByToken(BaseSqlStringW* sql, uint32_t flags, uint16_t* hiddenCount) {
  return scanSqlT<BaseSqlStringW, false>(*sql, flags, hiddenCount);
}

int baseScanSqlByToken(BaseSqlString* sql, uint32_t flags, uint16_t* hiddenCount) {
  return scanSqlT<BaseSqlString, false>(*sql, flags, hiddenCount);
}

// ---- BaseSqlString ----

BaseSqlString::BaseSqlString(const unsigned char* text, SQLINTEGER length) : BaseInString(text, length, zuCPLocale) {}
BaseSqlString::BaseSqlString(const unsigned char* text, SQLINTEGER length, zuCPType type)
    : BaseInString(text, length, type) {}
BaseSqlString::BaseSqlString() : BaseInString(nullptr, 0, zuCPLocale) {}
BaseSqlString::BaseSqlString(zuCPType type) : BaseInString(nullptr, 0, type) {}
BaseSqlString::~BaseSqlString() = default;

ZuSqlVerb BaseSqlString::getVerb() { return getVerbT(*this); }
int BaseSqlString::scanSql(uint32_t flags, uint16_t* hiddenCount) {
  return scanSqlT<BaseSqlString, true>(*this, flags, hiddenCount);
}
int BaseSqlString::makeCopy() { return makeCopyT(*this); }
int BaseSqlString::copyConstruct(const BaseSqlString* other) { return copyConstructT(*this, *other); }
void BaseSqlString::stripForUpdate() { stripForUpdateT(*this); }
void BaseSqlString::addForUpdate() { addForUpdateT(*this); }

int BaseSqlString::replaceSubString(const ZuSubString* view, const unsigned char* text, ZUSIZE_T length) {
  return replaceSubStringT(*this, view, text, length);
}

int BaseSqlString::paramSubstFmtCnt(ZuString* out, void (*format)(unsigned char*, unsigned short),
                                    uint16_t skipFirst) {
  return paramSubstT(*this, out, format, skipFirst);
}

int BaseSqlString::stripParams(ZuString* out) { return stripParamsT(*this, out, " where 0=1 "); }

int BaseSqlString::copyConstruct(const BaseSqlStringW* other, BaseStatement* stmt) {
  return copyConstruct(other, stmt->connection, &cacheOf(stmt));
}

int BaseSqlString::copyConstruct(const BaseSqlStringW* other, BaseConnection* c, ZuICUHandleCache* cache) {
  // The target code page comes from this string's own cpType, so the type has to be set by the
  // constructor before the call.
  const int32_t cp = codePageOf(cpType, c);
  static const unsigned short kEmpty[1] = {0};
  unsigned char* converted = nullptr;
  uint32_t bytes = 0;
  if (baseConvertFromUTF16(cache, other->data ? other->data : kEmpty, other->length, cp, &converted, &bytes, 4,
                           cp == 1014 ? 2 : 1))
    return 1;
  unInitialize();
  initializeTakeBuffer(converted, bytes + 1, cpType, bytes);
  callerText = nullptr;
  // As in the other direction, equal lengths stand for one byte per unit and need no map.
  if (bytes == other->length) return mapResults(*this, *other, nullptr, 2);
  ZuArrayZUSSIZE_T map;
  map.growth = other->length + 1;
  if (mapUnitsToBytes(*cache, cp, other->data, other->length, map)) return 1;
  // The 2 is the size in bytes of the source's units, by which the distances of the views are
  // divided.
  return mapResults(*this, *other, &map, 2);
}
