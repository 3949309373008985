/*
 * Turns the application's SQL into the text handed to the server. or8CompileText copies it with
 * numbered markers, lets or8NormaliseText rewrite that copy in place when ParseSQL is on, and
 * gives the result to the parser; or8FinishText comes last because it edits the parser's own text.
 * Long literals leave the text as LiteralBind records whose place in literalBinds fixes their
 * marker number, so that list has to be empty before a new text is compiled. The passes return 0
 * on success and 1 on failure.
 */
#include "or8sqltext.h"

#include <cstring>

#include "baseodbc.h"
#include "ttcstmt.h"
#include "zuchar.h"
#include "zuhex.h"
#include "zumemory.h"
#include "zustrcopy.h"

namespace {

// The highest version number still older than 9.0, which starts at 90000.
const uint32_t kOldServer = 89999;

bool isDmlVerb(ZuSqlVerb v) {
  return v == ZU_VERB_DELETE || v == ZU_VERB_INSERT || v == ZU_VERB_SELECT || v == ZU_VERB_UPDATE;
}

// ":V" and n with a NUL; returns the units before it.
ZUSIZE_T markerName(unsigned short* out, uint32_t n) {
  // Digits come out lowest first and are copied back in reverse: 12 is stored as '2', '1' and
  // written as :V12, with 4 returned. The do loop gives 0 its one digit as well.
  char digits[16];
  int len = 0;
  do digits[len++] = static_cast<char>('0' + n % 10);
  while ((n /= 10) != 0);
  ZUSIZE_T w = 0;
  out[w++] = ':';
  out[w++] = 'V';
  while (len) out[w++] = static_cast<unsigned short>(digits[--len]);
  out[w] = 0;
  return w;
}

// Units to advance past the character at this place: 2 for a complete surrogate pair, else 1, so
// the scan does not land between two halves.
ZUSIZE_T step(const unsigned short* t, ZUSIZE_T at, ZUSIZE_T len) {
  return (at + 1 < len && zuIsLeadSurrogate(t[at]) && zuIsTrailSurrogate(t[at + 1])) ? 2 : 1;
}

// Half of a surrogate pair is no character by itself, so it is refused before the test, which
// wants NUL-terminated text.
bool isWhite(unsigned short u) {
  if (zuIsLeadSurrogate(u) || zuIsTrailSurrogate(u)) return false;
  const unsigned short one[2] = {u, 0};
  return zuIsWhiteSpace(one) != 0;
}

// Needs six units, the word and a separator behind it, so WHERE as the very last word is not found
// and WHEREABOUTS does not match. Letters are compared without regard to case.
bool isWhereAt(const unsigned short* t, ZUSIZE_T at, ZUSIZE_T len) {
  static const char kWhere[] = "WHERE";
  if (len - at < 6) return false;
  for (int i = 0; i < 5; i++) {
    unsigned u = t[at + i];
    if (u >= 'a' && u <= 'z') u -= 32;
    if (u != static_cast<unsigned char>(kWhere[i])) return false;
  }
  return isSeparator(t + at + 5) != 0;
}

// buf has 16 units and no check, so ascii must not be longer; the longest text passed is " IS NOT
// NULL " with 13.
int replaceText(ZuStringW* text, ZUSIZE_T at, ZUSIZE_T oldLen, const char* ascii) {
  unsigned short buf[16];
  ZUSIZE_T n = 0;
  for (; ascii[n]; n++) buf[n] = static_cast<unsigned char>(ascii[n]);
  return text->changeChars(at, oldLen, buf, n);
}

// The record of a literal (quotes included) of n units at lit.
LiteralBind* newLiteralBind(const unsigned short* lit, ZUSIZE_T n) {
  // n counts both quotes, so the caller must pass a closed literal of at least 2 units.
  const unsigned short* inner = lit + 1;
  const ZUSIZE_T innerLen = n - 2;
  auto* b = new LiteralBind();
  if (!b) return nullptr;
  uint32_t bytes;
  if (innerLen >= 2 && inner[0] == '0' && (inner[1] == 'x' || inner[1] == 'X')) {
    const unsigned short* digits = inner + 2;
    const ZUSIZE_T count = innerLen - 2;
    bytes = (count + 1) / 2;
    b->data = static_cast<unsigned char*>(ramMalloc(4 + static_cast<size_t>(bytes)));
    if (!b->data) {
      ramAddMemoryError();
      delete b;
      return nullptr;
    }
    // The value starts behind the 4 length bytes. '0x1F3' has 3 digits and needs (3 + 1) / 2 = 2
    // bytes: the lone first digit gives 01, the remaining pair F3.
    unsigned char* out = b->data + 4;
    // An odd count reads as if a 0 stood in front.
    const ZUSIZE_T odd = count % 2;
    int bad = 0;
    for (ZUSIZE_T i = 0; i < count && !bad; i++) bad = zuHexDigitValue(digits[i]) < 0;
    if (bad) addError(ZU_ERR_NOT_HEX);
    if (!bad && odd) *out++ = static_cast<unsigned char>(zuHexDigitValue(digits[0]));
    if (bad || wideDehexify(out, digits + odd, count - odd)) {
      delete b;
      return nullptr;
    }
    b->oraType = 113;
    // converted points at the same memory as data here, which is why the destructor compares the
    // two before freeing.
    b->converted = b->data;
    b->convertedLength = bytes;
  } else {
    b->data = static_cast<unsigned char*>(ramMalloc(4 + (static_cast<size_t>(innerLen) + 1) * 2));
    if (!b->data) {
      ramAddMemoryError();
      delete b;
      return nullptr;
    }
    auto* value = reinterpret_cast<unsigned short*>(b->data + 4);
    const unsigned short* end = strCopyUnquoted(value, lit, n);
    // The length comes from where the copy ended, not from innerLen, and is in bytes, two per
    // unit.
    bytes = static_cast<uint32_t>(end - value) * 2;
    b->oraType = 112;
  }
  memcpy(b->data, &bytes, 4);
  b->textLength = bytes;
  return b;
}

}  // namespace

LiteralBind::~LiteralBind() {
  delete lob;
  ramFree(locator);
  if (converted != data) ramFree(converted);
  ramFree(data);
}

void formatParameter(unsigned short* buffer, unsigned short n) { markerName(buffer, n); }

int isSeparator(const unsigned short* c) {
  switch (*c) {
    case ' ':
    case '!':
    case '"':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case '-':
    case '?':
    case '^':
    case '{':
    case '}':
      return 1;
    default:
      return zuIsWhiteSpace(c) ? 1 : 0;
  }
}

int or8RenameMarkers(BaseSqlStringW* sql, bool dropReturnValue, ZuStringW* out, bool* dropped) {
  *dropped = false;
  // sql must own its characters before the cut below, which changes them in place.
  if (sql->makeCopy()) return 1;
  if (!sql->markerOffsets.getCount()) {
    static const unsigned short kEmpty[1] = {0};
    out->unInitialize();
    return out->initialize(sql->data ? sql->data : kEmpty, sql->length);
  }
  uint16_t skip = 0;
  if (dropReturnValue) {
    ZuScannerW sc(sql->data, sql->length);
    ZuTokenW t[4];
    for (ZuTokenW& x : t) sc.getToken(x, ZuScannerW::SearchNormal);
    static const unsigned short kBegin[5] = {'B', 'E', 'G', 'I', 'N'};
    if (t[0].length == 5 && memcmp(t[0].data, kBegin, sizeof kBegin) == 0 && t[1].type == '?' && t[2].type == ':' &&
        t[3].type == '=') {
      // In "BEGIN ? := f(?); END;" the cut starts at 6 and ends behind the '=' at 10, so n is 4;
      // paramSubstFmtCnt gets that count as skip.
      const ZUSIZE_T from = t[1].position, n = t[3].position + t[3].length - from;
      ZuSubStringW view(sql->data + from, n);
      if (sql->replaceSubString(&view, nullptr, 0)) return 1;
      skip = static_cast<uint16_t>(n);
      *dropped = true;
    }
  }
  return sql->paramSubstFmtCnt(out, formatParameter, skip);
}

// One pass from left to right with a little memory: haveEq and haveBang hold a comparison that is
// waiting for its right side, and eqAt and bangAt say where it began. Blanks leave them standing,
// while any other ordinary character outside brackets clears them.
int or8NormaliseText(ZuStringW* text, ZuSqlVerb verb, const Or8SqlTextSettings& settings, uint32_t markerCount,
                     ZuArray* literalBinds) {
  const bool dml = isDmlVerb(verb);
  unsigned short prev = 0;
  bool separated = true, inWhere = false, haveEq = false, haveBang = false;
  uint32_t opens = 0, closes = 0;
  ZUSIZE_T eqAt = 0, bangAt = 0;
  ZUSIZE_T i = 0;
  while (i < text->length) {
    // Read anew in each round, since a rewrite changes the length and may move the characters.
    unsigned short* t = text->data;
    const ZUSIZE_T len = text->length;
    const unsigned short c = t[i];
    const unsigned short after = i + 1 < len ? t[i + 1] : 0;
    if (c == '\'' || c == '"') {
      ZuScannerW sc(t + i, len - i);
      ZuTokenW tok;
      sc.getToken(tok, ZuScannerW::SearchNormal);
      const ZUSIZE_T n = tok.length;
      const bool closed = tok.type == ZuScannerW::KindQuoted;
      prev = c;
      separated = true;
      const bool afterEq = haveEq, afterBang = haveBang;
      // Only an empty literal right behind the '=' is rewritten.
      haveEq = haveBang = false;
      if (c == '\'' && closed && n == 2 && settings.treatEmptyAsNull && inWhere && afterEq && dml) {
        // For "WHERE a = ''" eqAt is 8 and i is 10, so 4 units give way to the 9 of " IS NULL "
        // and the scan goes on at 17. With != the cut starts at the '!' instead.
        const ZUSIZE_T from = afterBang ? bangAt : eqAt;
        const char* r = afterBang ? " IS NOT NULL " : " IS NULL ";
        if (replaceText(text, from, i + 2 - from, r)) return 1;
        i = from + static_cast<ZUSIZE_T>(strlen(r));
        continue;
      }
      if (c == '\'' && closed && n > ORA_MAX_INLINE_LITERAL && dml) {
        LiteralBind* b = newLiteralBind(t + i, n);
        if (!b) return 1;
        // Until add succeeds the record is ours to delete; afterwards the list holds it, so a
        // failed rewrite below must leave it alone.
        if (literalBinds->add(b)) {
          delete b;
          return 1;
        }
        unsigned short name[16];
        // The count already includes the new record: with 2 markers in the text the first long
        // literal becomes :V3.
        const ZUSIZE_T w = markerName(name, markerCount + literalBinds->getCount());
        if (text->changeChars(i, n, name, w)) {
          addOdbcError(BASE_ERR_GENERAL, ORA_MSG_REWRITE_FAILED);
          return 1;
        }
        i += w;
        continue;
      }
      i += n;
      continue;
    }
    // Comments pass as they stand; a line comment keeps the line feed that
    // ends it, or it would run on over the next line.
    if ((c == '-' && after == '-') || (c == '/' && after == '*')) {
      ZUSIZE_T j = i + 2;
      if (c == '-') {
        while (j < len && t[j] != 0x0A) j++;
        if (j < len) j++;
      } else {
        while (j + 1 < len && !(t[j] == '*' && t[j + 1] == '/')) j++;
        // An unclosed block comment runs to the end of the text.
        j = j + 1 < len ? j + 2 : len;
      }
      i = j;
      separated = true;
      // No rewrite reaches over a comment.
      haveEq = haveBang = false;
      continue;
    }
    if (c == ' ') {
      separated = true;
      i++;
      continue;
    }
    if (inWhere && c == '(') {
      opens++;
      i++;
      continue;
    }
    if (inWhere && c == ')') {
      // A closing bracket without a partner inside this WHERE belongs to an enclosing subquery, so
      // the clause ends there.
      if (closes < opens) {
        closes++;
      } else {
        inWhere = false;
        opens = closes = 0;
      }
      i++;
      continue;
    }
    if (isWhite(c)) {
      separated = true;
      if (c == 0x0D || !settings.keepWhiteSpace) t[i] = ' ';
      i++;
      continue;
    }
    if (separated && isWhereAt(t, i, len)) {
      inWhere = true;
    } else if (inWhere) {
      // The '=' of >= and <= is no equality. The '=' of != keeps haveBang from the character
      // before it.
      if (c == '=' && prev != '<' && prev != '>') {
        haveEq = true;
        eqAt = i;
      } else {
        haveBang = c == '!' || c == '^';
        if (haveBang) bangAt = i;
        haveEq = false;
      }
    }
    separated = isSeparator(t + i) != 0;
    prev = c;
    i += step(t, i, len);
  }
  return 0;
}

int32_t or8LockTimeOut(const Or8SqlTextSettings& settings) {
  // A time-out of 10 becomes -1 on version 80100 and stays 10 on 90000; zero and negative values
  // pass unchanged.
  if (settings.lockTimeOut > 0 && settings.serverVersion <= kOldServer) return -1;
  return settings.lockTimeOut;
}

int or8CompileText(BaseSqlStringW* sql, const Or8SqlTextSettings& settings, bool dropReturnValue, Or8Parser* parser,
                   ZuArray* literalBinds, bool* dropped) {
  ZuStringW working;
  if (or8RenameMarkers(sql, dropReturnValue, &working, dropped)) return 1;
  const ZuSqlVerb verb = sql->getVerb();
  if (settings.parseSql &&
      or8NormaliseText(&working, verb, settings, static_cast<uint32_t>(sql->markerOffsets.getCount()), literalBinds))
    return 1;
  if (parser->initialize(&working, verb)) {
    addOdbcError(BASE_ERR_GENERAL, ORA_MSG_REWRITE_FAILED);
    return 1;
  }
  return 0;
}

int or8FinishText(Or8Parser* parser, bool forUpdate, const Or8SqlTextSettings& settings) {
  // The semicolon goes first, so that the wait clause is set on a text that no longer ends in one.
  parser->removeSemiColon();
  if (forUpdate && parser->setWaitTime(settings.autoCommitSelect, or8LockTimeOut(settings))) {
    addOdbcError(BASE_ERR_GENERAL, ORA_MSG_REWRITE_FAILED);
    return 1;
  }
  return 0;
}
