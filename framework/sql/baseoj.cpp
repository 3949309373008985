// {oj} escapes for servers without ANSI outer joins: the join becomes a
// comma join, its condition moves into the statement's WHERE clause and the
// outer side is marked in the server's dialect.
#include <cstring>

#include "baseconn.h"
#include "baseerr.h"
#include "baseescape.h"
#include "zumemory.h"

namespace {

typedef ZuScannerW Scanner;

const unsigned short* W(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// Where a WHERE clause ends besides a closing parenthesis.
const char16_t kStdKeywords[] = u"GROUP BY\0HAVING\0UNION\0ORDER BY\0FOR UPDATE OF\0FOR UPDATE\0";

bool isWord(const ZuTokenW& t) { return t.type == Scanner::KindWord || t.type == Scanner::KindName; }
bool is(const ZuTokenW& t, const char* keyword) { return isWord(t) && baseIsKeyword(t.data, t.length, keyword); }

// The join keywords at t, the scanner moved behind them.
BaseJoinTypes joinAt(Scanner& sc, ZuTokenW& t) {
  if (is(t, "LEFT") && sc.isEqualCi(t, W(u"LEFT OUTER JOIN"))) return BASE_JOIN_LEFT;
  if (is(t, "RIGHT") && sc.isEqualCi(t, W(u"RIGHT OUTER JOIN"))) return BASE_JOIN_RIGHT;
  if (is(t, "FULL") && sc.isEqualCi(t, W(u"FULL OUTER JOIN"))) return BASE_JOIN_FULL;
  return BASE_JOIN_NONE;
}

int put(ZuReplaceStringW& r, const char16_t* text) {
  ZUSIZE_T n = 0;
  while (text[n]) n++;
  return baseReserve(&r, n) || r.concat(W(text), n);
}

int copyOut(ZuReplaceStringW& r, ZUSIZE_T n) {
  if (baseReserve(&r, n) || r.concat(r.data, n)) return 1;
  r.advance(n);
  return 0;
}

// Puts n units in front of the unread text.
int pushFront(ZuReplaceStringW& r, const unsigned short* text, ZUSIZE_T n) {
  if (baseReserve(&r, n)) return 1;
  r.readPos -= n;
  r.data = r.target->data + r.readPos;
  r.length += n;
  memcpy(r.data, text, static_cast<size_t>(n) * 2);
  return 0;
}

bool isComparison(uint32_t type) {
  return type == '=' || type == '>' || type == '<' || type == 0x3E3D || type == 0x3C3D || type == 0x213D ||
         type == 0x3C3E;
}

// The condition with the outer side marked (dialects 0, 1 and 3).
int markCondition(const unsigned short* text, ZUSIZE_T length, BaseOuterJoinTypes style, BaseJoinTypes join,
                  ZuStringW* out) {
  if (out->initialize(length + 16)) return 1;
  out->length = 0;
  Scanner sc(text, length);
  sc.quoteChars[0] = 0x27;
  sc.quoteChars[1] = 0x60;
  sc.quoteChars[2] = 0;
  ZUSIZE_T copied = 0;
  auto copyTo = [&](ZUSIZE_T at) {
    int rc = out->concat(text + copied, at - copied);
    copied = at;
    return rc;
  };
  ZuTokenW t;
  if (style == BASE_OJ_STAR) {
    const char16_t* star = join == BASE_JOIN_RIGHT ? u"=*" : u"*=";
    for (sc.getToken(t); t.type != Scanner::KindEnd; sc.getToken(t)) {
      if (t.type != '=') continue;
      if (copyTo(t.position) || out->concat(W(star), 2)) return 1;
      copied = t.position + 1;
    }
    return copyTo(length);
  }
  // "(+)" behind the operand in front of each trigger: AND, OR and the end
  // for a LEFT join, each comparison for the others. Closing parentheses
  // behind the operand stay behind the mark.
  bool haveOperand = false, marked = false;
  ZUSIZE_T operandEnd = 0;
  auto mark = [&]() -> int {
    if (!haveOperand || (marked && style == BASE_OJ_PLUS_FIRST)) return 0;
    marked = true;
    haveOperand = false;
    return copyTo(operandEnd) || out->concat(W(u"(+)"), 3);
  };
  for (sc.getToken(t); t.type != Scanner::KindEnd; sc.getToken(t)) {
    if (t.type == ')') continue;
    bool trigger = join == BASE_JOIN_LEFT ? (is(t, "AND") || is(t, "OR")) : isComparison(t.type);
    if (trigger && mark()) return 1;
    // Only a name takes a mark: no literal, marker or number.
    haveOperand = !trigger && isWord(t);
    operandEnd = t.position + t.length;
  }
  if (join == BASE_JOIN_LEFT && mark()) return 1;
  return copyTo(length);
}

}  // namespace

int baseRewriteOuterJoin(BaseConnection* c, Scanner& sc, ZuTokenW& joinToken, ZuReplaceStringW* out,
                         ZUSIZE_T* length, BaseOuterJoinTypes style, BaseJoinTypes join, const unsigned short* leftText,
                         uint16_t leftLength) {
  ZuReplaceStringW& r = *out;
  const ZUSIZE_T joinPos = joinToken.position, joinEnd = joinToken.position + joinToken.length;
  // The ON of this join: nested joins open a level, each ON closes one.
  sc.options |= Scanner::GroupBraces;
  if (style != BASE_OJ_OUTER) sc.options |= Scanner::GroupParens;
  ZUSIZE_T level = 0, onPos = 0, onEnd = 0;
  bool found = false;
  ZuTokenW t;
  for (sc.getToken(t); t.type != Scanner::KindEnd && !found; sc.getToken(t)) {
    if (joinAt(sc, t) != BASE_JOIN_NONE) {
      level++;
    } else if (is(t, "ON")) {
      if (level == 0) {
        found = true;
        onPos = t.position;
        onEnd = t.position + t.length;
        break;
      }
      level--;
    }
  }
  if (!found) {
    addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_OJ_NO_ON);
    return 1;
  }
  const ZUSIZE_T total = *length < r.length ? *length : r.length;
  const bool rightOuter = join == BASE_JOIN_RIGHT && style == BASE_OJ_OUTER;
  const ZUSIZE_T start = r.writePos;

  // The tables: left part, separator, right part.
  if (rightOuter ? (r.advance(joinPos), 0) : copyOut(r, joinPos)) return 1;
  r.advance(joinEnd - joinPos);
  if (style == BASE_OJ_OUTER ? (!rightOuter && put(r, u", OUTER (")) : put(r, u",")) return 1;
  if (copyOut(r, onPos - joinEnd)) return 1;
  if (style == BASE_OJ_OUTER) {
    if (rightOuter && (put(r, u", OUTER (") || baseReserve(&r, leftLength) || r.concat(leftText, leftLength)))
      return 1;
    if (put(r, u")")) return 1;
  }
  r.advance(onEnd - onPos);
  const ZUSIZE_T tables = r.writePos - start;

  // The condition, taken out of the input and marked.
  ZuStringW condition;
  const ZUSIZE_T conditionLength = total - onEnd;
  if (style == BASE_OJ_OUTER) {
    if (condition.initialize(r.data, conditionLength)) return 1;
  } else if (markCondition(r.data, conditionLength, style, join, &condition)) {
    return 1;
  }
  r.advance(conditionLength);

  // Where the statement's WHERE clause is, behind the escape's closer.
  Scanner rest(r.data, r.length);
  rest.options |= Scanner::GroupBraces;
  ZUSIZE_T skip = rest.skipWhiteSpace(0);
  if (skip < r.length && r.data[skip] == '}')
    skip++;
  else if (skip + 4 <= r.length && r.data[skip] == '*' && r.data[skip + 1] == ')')
    skip += 4;
  rest.position = skip;
  bool haveWhere = false;
  ZUSIZE_T whereEnd = 0, end = r.length, depth = 0;
  for (rest.getToken(t); t.type != Scanner::KindEnd; rest.getToken(t)) {
    if (t.type == '(') {
      depth++;
    } else if (t.type == ')') {
      if (!depth) {
        end = t.position;
        break;
      }
      depth--;
    } else if (depth) {
      continue;
    } else if (!haveWhere && is(t, "WHERE")) {
      haveWhere = true;
      whereEnd = t.position + t.length;
    } else if (isWord(t) && (rest.isInSetCi(t, W(kStdKeywords)) ||
                             (c->clauseKeywords && rest.isInSetCi(t, c->clauseKeywords)))) {
      end = t.position;
      break;
    }
  }
  ZuStringW merged;
  if (merged.initialize(end + condition.length + 16)) return 1;
  merged.length = 0;
  int rc;
  if (haveWhere) {
    rc = merged.concat(r.data, whereEnd) || merged.concat(condition.data, condition.length) ||
         merged.concat(W(u" AND ("), 6) || merged.concat(r.data + whereEnd, end - whereEnd) ||
         merged.concat(static_cast<unsigned short>(')'));
  } else {
    rc = merged.concat(r.data, end) || merged.concat(W(u" WHERE"), 6) ||
         merged.concat(condition.data, condition.length) || merged.concat(static_cast<unsigned short>(' '));
  }
  if (rc) return 1;
  r.advance(end);
  if (pushFront(r, merged.data, merged.length)) return 1;
  *length = tables;
  return 0;
}

int baseProcessOuterJoinEscape(BaseConnection* c, ZuReplaceStringW* out, ZUSIZE_T argLength,
                               BaseOuterJoinTypes style) {
  const ZUSIZE_T start = out->writePos;
  ZUSIZE_T length = argLength;
  // Each pass rewrites one join; a join hook that keeps writing joins
  // would never end.
  const ZUSIZE_T maxPasses = argLength + 16;
  for (ZUSIZE_T pass = 0;; pass++) {
    if (pass >= maxPasses) {
      addOdbcError(BASE_ERR_GENERAL);
      return 1;
    }
    if (length > out->length) length = out->length;
    Scanner sc(out->data, length);
    // The base hook leaves the scanner taking parenthesised groups whole.
    if (pass && style != BASE_OJ_OUTER) sc.options |= Scanner::GroupParens;
    ZuTokenW t;
    BaseJoinTypes join = BASE_JOIN_NONE;
    for (sc.getToken(t); t.type != Scanner::KindEnd; sc.getToken(t))
      if ((join = joinAt(sc, t)) != BASE_JOIN_NONE) break;
    if (join == BASE_JOIN_NONE) {
      if (!pass) {
        addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_OJ_NO_JOIN);
        return 1;
      }
      return copyOut(*out, length);
    }
    if (join == BASE_JOIN_FULL && !c->hasCap(capFullOuterJoin)) {
      addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_OJ_FULL);
      return 1;
    }
    unsigned short* left = nullptr;
    uint16_t leftLength = 0;
    if (join == BASE_JOIN_RIGHT && style == BASE_OJ_OUTER) {
      leftLength = static_cast<uint16_t>(t.position > 0xFFFF ? 0xFFFF : t.position);
      left = static_cast<unsigned short*>(ramMalloc((static_cast<size_t>(leftLength) + 1) * 2));
      if (!left) {
        ramAddMemoryError();
        return 1;
      }
      memcpy(left, out->data, static_cast<size_t>(leftLength) * 2);
      left[leftLength] = 0;
    }
    int rc = c->processOuterJoinEscape(sc, t, out, &length, style, join, left, leftLength);
    ramFree(left);
    if (rc) return 1;
    if (c->workarounds & BASE_WA_FIRST_OUTER_JOIN_ONLY) return 0;
    // Joins that the rewrite exposed are found on the next pass.
    baseGiveBack(out, start);
  }
}
