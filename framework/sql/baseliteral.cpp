// Two treatments of a statement's literals that a driver switches on: a
// select list's numeric literal too long for the server becomes a
// placeholder with an alias (the driver reports the literal from the
// records kept here), and a quoted literal longer than its INSERT or UPDATE
// column is refused before the server would cut it.
#include <cstring>
#include <new>

#include "basecvtnum.h"
#include "basesql.h"
#include "basestmt.h"
#include "zumemory.h"
#include "zuscanner.h"

namespace {
typedef ZuScannerW Scan;

const char kPlaceholder[] = "101234567890123456.";
const char kAliasName[] = "VELTR_NUMERIC_ALIAS";
const ZUSIZE_T kAliasNameLength = sizeof kAliasName - 1;
// A literal longer than this is replaced.
const ZUSIZE_T kLongestKept = 19;
const unsigned short kApostrophe = 0x27;

ZUSIZE_T unitLength(const unsigned short* t) {
  ZUSIZE_T n = 0;
  while (t[n]) n++;
  return n;
}

ZUSIZE_T tokenEnd(const ZuTokenW& t) { return t.position + t.length; }
bool isKeyword(const ZuTokenW& t, const char* keyword) {
  return t.type == Scan::KindWord && baseIsKeyword(t.data, t.length, keyword);
}
bool isSign(const ZuTokenW& t) { return t.type == '-' || t.type == '+'; }
bool isStringLiteral(const ZuTokenW& t) { return t.type == Scan::KindQuoted && t.data[0] == kApostrophe; }
// A plain or quoted name (an apostrophe quotes a string, not a name).
bool isName(const ZuTokenW& t) {
  return t.type == Scan::KindWord || (t.type == Scan::KindQuoted && t.data[0] != kApostrophe);
}

// A NUL-terminated heap copy; 1 (memory error posted) when memory ran out.
int copyUnits(unsigned short** out, const unsigned short* from, ZUSIZE_T n) {
  *out = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
  if (!*out) {
    ramAddMemoryError();
    return 1;
  }
  if (n) memcpy(*out, from, n * sizeof(unsigned short));
  (*out)[n] = 0;
  return 0;
}

// Appends to a caller's buffer, never over its last unit (the NUL);
// what does not fit marks the writer full.
class UnitWriter {
 public:
  UnitWriter(unsigned short* out, ZUSIZE_T room) : out_(out), room_(room ? room - 1 : 0) {}
  void put(const unsigned short* t, ZUSIZE_T n) {
    if (full || n > room_ - used_) {
      full = true;
      return;
    }
    if (n) memcpy(out_ + used_, t, n * sizeof(unsigned short));
    used_ += n;
  }
  void put(const char* ascii) {
    for (; *ascii; ascii++) {
      const unsigned short u = static_cast<unsigned char>(*ascii);
      put(&u, 1);
    }
  }
  void putNumber(uint32_t n) {
    char digits[12];
    int i = 11;
    digits[i] = 0;
    do {
      digits[--i] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n);
    put(digits + i);
  }
  ZUSIZE_T used() const { return used_; }
  bool full = false;

 private:
  unsigned short* out_;
  ZUSIZE_T room_;
  ZUSIZE_T used_ = 0;
};

// The rewriting of one select list: the output is the text with edits
// (the verb, each replaced literal and the alias after it); everything
// between them is copied as it stands.
class AliasRewriter {
 public:
  AliasRewriter(const unsigned short* text, ZUSIZE_T length, const unsigned short* quotes, unsigned short* out,
                ZUSIZE_T room)
      : text_(text), length_(length), scan_(text, length), out_(out, room) {
    memcpy(scan_.quoteChars, quotes, sizeof scan_.quoteChars);
  }
  ~AliasRewriter() { delete records; }
  // 1 rewritten, 0 left as it is, -1 memory ran out (posted).
  int run();
  BaseNumericAlias* records = nullptr;

 private:
  bool next(ZuTokenW& t) {
    scan_.getToken(t);
    return t.type != Scan::KindEnd;
  }
  void copyTo(ZUSIZE_T at) {
    out_.put(text_ + copied_, at - copied_);
    copied_ = at;
  }
  // The generated alias written in place of [from, to).
  void putAlias(ZUSIZE_T from, ZUSIZE_T to, uint16_t position) {
    copyTo(from);
    out_.put(" AS ");
    out_.put(kAliasName);
    out_.putNumber(position);
    out_.put(" ");
    copied_ = to;
  }
  bool endsItem(const ZuTokenW& t) const {
    return t.type == Scan::KindEnd || (depth_ == 0 && (t.type == ',' || isKeyword(t, "FROM")));
  }
  // Replaces a plain number of more than 19 characters; false leaves it.
  bool replace(BaseNumericAlias* r, ZUSIZE_T start, ZUSIZE_T end);
  // 1 when the item ended at a comma, 0 at FROM or the end, -1 abandons
  // the rewriting, -2 memory.
  int restOfItem(ZuTokenW& t, BaseNumericAlias* r, bool replaced, bool parenthesised, ZUSIZE_T mark);

  const unsigned short* text_;
  ZUSIZE_T length_;
  Scan scan_;
  UnitWriter out_;
  ZUSIZE_T copied_ = 0;
  int depth_ = 0;
};

bool AliasRewriter::replace(BaseNumericAlias* r, ZUSIZE_T start, ZUSIZE_T end) {
  ZUSIZE_T trailing = 0;
  while (end - trailing > start && text_[end - trailing - 1] == ' ') trailing++;
  const ZUSIZE_T count = end - trailing - start;
  if (count <= kLongestKept || count > INT16_MAX) return false;
  ZUSIZE_T digits = 0;
  ZUSIZE_T point = 0;
  bool hasPoint = false;
  for (ZUSIZE_T i = start; i < end - trailing; i++) {
    const unsigned short u = text_[i];
    if (u >= '0' && u <= '9') {
      digits++;
    } else if (u == '.' && !hasPoint) {
      hasPoint = true;
      point = i;
    } else if (u != ' ' && u != '-' && u != '+') {
      return false;
    }
  }
  r->digits = static_cast<uint32_t>(count);
  r->precision = static_cast<int16_t>(digits);
  r->scale = static_cast<int16_t>(hasPoint ? end - trailing - point - 1 : 0);
  copyTo(start);
  out_.put(kPlaceholder);
  copied_ = end;
  return true;
}

int AliasRewriter::restOfItem(ZuTokenW& t, BaseNumericAlias* r, bool replaced, bool parenthesised, ZUSIZE_T mark) {
  bool closed = !parenthesised;
  bool aliased = false;
  for (next(t);; next(t)) {
    if (endsItem(t)) {
      if (replaced && !aliased) {
        // An unclosed parenthesis reaches only the end of the text.
        if (!closed) return -1;
        putAlias(mark, t.position, r->position);
      }
      return t.type == ',' ? 1 : 0;
    }
    if (!replaced) {
      if (t.type == '(') depth_++;
      if (t.type == ')' && depth_ > 0) depth_--;
      continue;
    }
    // After a replaced literal only its closing parenthesis and AS with
    // one name may follow: anything else could be part of an expression.
    if (!closed && t.type == ')') {
      closed = true;
      depth_--;
      mark = tokenEnd(t);
      continue;
    }
    if (!closed || aliased || !isKeyword(t, "AS")) return -1;
    ZuTokenW name;
    if (!next(name) || !isName(name)) return -1;
    if (copyUnits(&r->alias, name.data, name.length)) return -2;
    r->aliasGiven = 1;
    next(t);
    putAlias(mark, t.type == Scan::KindEnd ? length_ : t.position, r->position);
    aliased = true;
    scan_.unGetToken(t);
  }
}

int AliasRewriter::run() {
  ZuTokenW t;
  next(t);
  out_.put("select ");
  if (!next(t)) return 0;
  // "select " stands for the verb and the blanks after it.
  copied_ = t.position;
  bool rewritten = false;
  BaseNumericAlias** tail = &records;
  for (uint32_t position = 0;; position++) {
    if (endsItem(t) || position > UINT16_MAX) break;
    auto* r = new (std::nothrow) BaseNumericAlias;
    if (!r) {
      ramAddMemoryError();
      return -1;
    }
    *tail = r;
    tail = &r->next;
    r->position = static_cast<uint16_t>(position);
    const ZUSIZE_T itemStart = t.position;
    const bool isSigned = isSign(t);
    if (isSigned) next(t);
    bool parenthesised = false;
    if (t.type == '(') {
      parenthesised = true;
      depth_++;
      // A signed parenthesised item is no number.
      if (!isSigned) next(t);
    }
    const ZUSIZE_T start = isSigned ? itemStart : t.position;
    if (copyUnits(&r->literal, text_ + start, tokenEnd(t) - start)) return -1;
    const bool replaced = t.type == Scan::KindNumber && replace(r, start, tokenEnd(t));
    rewritten = rewritten || replaced;
    const int rc = restOfItem(t, r, replaced, parenthesised, tokenEnd(t));
    if (rc == -2) return -1;
    if (rc == -1) return 0;
    if (rc == 0 || !next(t)) break;
  }
  if (!rewritten) return 0;
  copyTo(length_);
  return out_.full ? 0 : 1;
}

// ---- the oversized-literal check ----

struct Slice {
  ZUSIZE_T start = 0;
  ZUSIZE_T end = 0;
};

// One value of the statement's target list: its first token, its token
// count and its column (from 1); for UPDATE the assignment's column too.
struct TargetValue {
  ZuTokenW first;
  int tokens = 0;
  uint16_t column = 0;
  Slice name;
};

// Reads an INSERT's or UPDATE's table, columns and values.
class TargetWalk {
 public:
  TargetWalk(const unsigned short* text, ZUSIZE_T length, const unsigned short* quotes) : scan_(text, length) {
    memcpy(scan_.quoteChars, quotes, sizeof scan_.quoteChars);
  }
  // Positions at the first value: false when there is nothing to check.
  bool start();
  // The next value; false at the end or where the text does not read as
  // a target list (malformed then set).
  bool nextValue(TargetValue& v);
  bool update = false;
  Slice table;
  Slice columns;
  bool malformed = false;

 private:
  bool next(ZuTokenW& t) {
    scan_.getToken(t);
    return t.type != Scan::KindEnd;
  }
  // Tokens up to the first one that stop() accepts at depth 0, which
  // stays in t: the slice they cover, their count and the first of them.
  template <class Stop>
  Slice until(ZuTokenW& t, Stop stop, int* count, ZuTokenW* first = nullptr);

  Scan scan_;
  bool done_ = false;
  uint16_t column_ = 0;
};

template <class Stop>
Slice TargetWalk::until(ZuTokenW& t, Stop stop, int* count, ZuTokenW* first) {
  Slice s;
  int depth = 0;
  *count = 0;
  for (next(t); t.type != Scan::KindEnd; next(t)) {
    if (depth == 0 && stop(t)) break;
    if (t.type == '(') depth++;
    if (t.type == ')' && depth > 0) depth--;
    if (!(*count)++) {
      s.start = t.position;
      if (first) *first = t;
    }
    s.end = tokenEnd(t);
  }
  return s;
}

bool TargetWalk::start() {
  ZuTokenW t;
  next(t);
  int count = 0;
  if (isKeyword(t, "UPDATE")) {
    update = true;
    table = until(t, [](const ZuTokenW& x) { return isKeyword(x, "SET") || isKeyword(x, "STATISTICS"); }, &count);
    return isKeyword(t, "SET") && count;
  }
  if (!isKeyword(t, "INSERT")) return false;
  next(t);
  if (!isKeyword(t, "INTO")) scan_.unGetToken(t);
  table = until(t, [](const ZuTokenW& x) { return x.type == '(' || isKeyword(x, "VALUES"); }, &count);
  if (!count) return false;
  if (t.type == '(') {
    columns.start = t.position;
    int depth = 1;
    while (depth && next(t)) {
      if (t.type == '(') depth++;
      if (t.type == ')') depth--;
    }
    if (depth) return false;
    columns.end = tokenEnd(t);
    next(t);
  }
  return isKeyword(t, "VALUES") && next(t) && t.type == '(';
}

bool TargetWalk::nextValue(TargetValue& v) {
  if (done_) return false;
  ZuTokenW t;
  if (update) {
    int count = 0;
    v.name = until(t, [](const ZuTokenW& x) { return x.type == '=' || x.type == ',' || isKeyword(x, "WHERE"); },
                   &count);
    if (t.type != '=' || !count) {
      malformed = done_ = true;
      return false;
    }
    v.column = ++column_;
    until(t, [](const ZuTokenW& x) { return x.type == ',' || isKeyword(x, "WHERE"); }, &v.tokens, &v.first);
    done_ = t.type != ',';
    return true;
  }
  v.column = ++column_;
  until(t, [](const ZuTokenW& x) { return x.type == ',' || x.type == ')'; }, &v.tokens, &v.first);
  if (t.type == ')') {
    // Another row of values starts its columns again.
    ZuTokenW comma, open;
    if (next(comma) && comma.type == ',' && next(open) && open.type == '(')
      column_ = 0;
    else
      done_ = true;
  } else if (t.type != ',') {
    malformed = done_ = true;
    return false;
  }
  return true;
}

// Plain or quoted names joined by dots, from t on; t is the token after.
bool readQualifiedName(Scan& scan, ZuTokenW& t) {
  for (;;) {
    scan.getToken(t);
    if (!isName(t)) return false;
    scan.getToken(t);
    if (t.type != '.') return true;
  }
}

// A slice that is one such name, or (lists) a parenthesised list of them.
bool isNameSlice(const unsigned short* text, Slice s, const unsigned short* quotes, bool list) {
  Scan scan(text + s.start, s.end - s.start);
  memcpy(scan.quoteChars, quotes, sizeof scan.quoteChars);
  ZuTokenW t;
  if (list) {
    scan.getToken(t);
    if (t.type != '(') return false;
    do {
      if (!readQualifiedName(scan, t)) return false;
    } while (t.type == ',');
    if (t.type != ')') return false;
    scan.getToken(t);
  } else if (!readQualifiedName(scan, t)) {
    return false;
  }
  return t.type == Scan::KindEnd;
}

// Characters of a quoted literal between its quotes: a doubled quote is
// one, and so is a surrogate pair.
ZUSIZE_T literalCharacters(const ZuTokenW& t) {
  ZUSIZE_T n = 0;
  for (ZUSIZE_T i = 1; i + 1 < t.length; i++) {
    if (t.data[i] == kApostrophe && t.data[i + 1] == kApostrophe)
      i++;
    else if (t.data[i] >= 0xD800 && t.data[i] <= 0xDBFF && t.data[i + 1] >= 0xDC00 && t.data[i + 1] <= 0xDFFF)
      i++;
    n++;
  }
  return n;
}

bool isCheckedType(int16_t type, bool graphicAsChar) {
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
      return true;
    default:
      return graphicAsChar && type >= -97 && type <= -95;
  }
}
}  // namespace

BaseNumericAlias::~BaseNumericAlias() {
  ramFree(literal);
  ramFree(alias);
  // The chain goes iteratively: a long select list must not nest.
  BaseNumericAlias* n = next;
  while (n) {
    BaseNumericAlias* after = n->next;
    n->next = nullptr;
    delete n;
    n = after;
  }
}

int BaseStatement::parseSQLForNumericPrecisionGreaterThan38(const unsigned short* text, SQLLEN length,
                                                            unsigned short* out, int* notRewritten) {
  *notRewritten = 1;
  if (!text) return 0;
  const ZUSIZE_T n = length == SQL_NTS ? unitLength(text) : length > 0 ? static_cast<ZUSIZE_T>(length) : 0;
  // The rewritten text ends at its first zero unit: a text that holds one
  // stays as it is, or what follows the zero would be lost.
  for (ZUSIZE_T i = 0; i < n; i++)
    if (!text[i]) return 0;
  {
    Scan scan(text, n);
    memcpy(scan.quoteChars, connection->quoteChars, sizeof scan.quoteChars);
    ZuTokenW first;
    scan.getToken(first);
    if (!isKeyword(first, "SELECT")) return 0;
  }
  delete numericAliases;
  numericAliases = nullptr;
  AliasRewriter rewriter(text, n, connection->quoteChars, out, static_cast<ZUSIZE_T>(numericAliasRoom(n)));
  const int rc = rewriter.run();
  if (rc < 0) return 1;
  // A text left as it is keeps no records: the server sees its literals.
  if (rc == 0) return 0;
  numericAliases = rewriter.records;
  rewriter.records = nullptr;
  *notRewritten = 0;
  return 0;
}

SQLLEN BaseStatement::numericAliasRoom(SQLLEN length) {
  // Every replaced literal has more than 19 characters; the alias after it
  // grows the text by at most 29 units, the lower-case verb by one.
  const SQLLEN n = length > 0 ? length : 0;
  return n + 32 + (n / 20 + 1) * 32;
}

const BaseNumericAlias* BaseStatement::numericAliasOf(const unsigned short* name, ZUSIZE_T length) const {
  if (!name || length <= kAliasNameLength || length > kAliasNameLength + 5 ||
      !baseIsKeyword(name, kAliasNameLength, kAliasName))
    return nullptr;
  uint32_t position = 0;
  for (ZUSIZE_T i = kAliasNameLength; i < length; i++) {
    if (name[i] < '0' || name[i] > '9') return nullptr;
    position = position * 10 + (name[i] - '0');
  }
  for (const BaseNumericAlias* r = numericAliases; r; r = r->next)
    if (r->position == position && r->digits) return r;
  return nullptr;
}

int BaseStatement::notTruncateOversizedColumnValues() {
  if (!savedText || savedTextLength <= 0) return 0;
  const ZUSIZE_T n = static_cast<ZUSIZE_T>(savedTextLength);
  const unsigned short* quotes = connection->quoteChars;
  // The probe is built from slices of the application's text: only names
  // go into it, so no text of the statement ever runs as a statement.
  TargetWalk walk(savedText, n, quotes);
  if (!walk.start() || !isNameSlice(savedText, walk.table, quotes, false) ||
      (walk.columns.end && !isNameSlice(savedText, walk.columns, quotes, true)))
    return 0;
  const ZUSIZE_T room = n + 64;
  auto* probeText = static_cast<unsigned short*>(ramCalloc(room, sizeof(unsigned short)));
  if (!probeText) {
    ramAddMemoryError();
    return 1;
  }
  UnitWriter probe(probeText, room);
  probe.put("select ");
  bool literal = false;
  bool names = true;
  TargetValue v;
  while (names && walk.nextValue(v)) {
    if (walk.update) {
      names = isNameSlice(savedText, v.name, quotes, false);
      if (v.column > 1) probe.put(",");
      probe.put(savedText + v.name.start, v.name.end - v.name.start);
    }
    literal = literal || (v.tokens == 1 && isStringLiteral(v.first));
  }
  if (!walk.update) {
    if (walk.columns.end)
      probe.put(savedText + walk.columns.start, walk.columns.end - walk.columns.start);
    else
      probe.put("*");
  }
  probe.put(" from ");
  probe.put(savedText + walk.table.start, walk.table.end - walk.table.start);
  probe.put(" where 0 = 1");
  // Without a quoted literal there is nothing the server could cut.
  if (!names || walk.malformed || !literal || probe.full) {
    ramFree(probeText);
    return 0;
  }

  BaseStatement* p = nullptr;
  if (connection->allocStatement(&p) || !p) {
    ramFree(probeText);
    return 1;
  }
  int failed = p->initialize();
  uint16_t columns = 0;
  if (!failed) {
    p->driverTextEncoding = driverTextEncoding;
    p->appUnicodeType = appUnicodeType;
    p->prepareKind = PREP_EXEC_DIRECT;
    BaseSqlStringW sql(probeText, static_cast<SQLINTEGER>(probe.used()));
    failed = p->prepare(&sql);
    if (!failed && !(p->stmtFlags & AsyncPending)) failed = p->getNumResultCols(&columns);
  }
  ramFree(probeText);
  // A probe that describes nothing ends the check: it is never executed.
  if (!failed && columns && !(p->stmtFlags & AsyncPending)) {
    TargetWalk values(savedText, n, quotes);
    values.start();
    const bool graphic = connection->hasCap(capGraphicAsChar);
    while (!failed && values.nextValue(v)) {
      if (v.tokens != 1 || !isStringLiteral(v.first) || v.column > columns) continue;
      const auto* r = static_cast<const BaseIRDRecord*>(p->ird->record(v.column));
      if (!r || !isCheckedType(r->type, graphic) || r->length <= 0) continue;
      if (literalCharacters(v.first) > static_cast<SQLULEN>(r->length)) {
        addOdbcError(BASE_ERR_STRING_TRUNCATED);
        failed = 1;
      }
    }
  }
  p->stmtFlags &= ~AsyncPending;
  p->resetToAllocated(1, 0);
  delete p;
  return failed ? 1 : 0;
}

BaseNumericRewrite::~BaseNumericRewrite() {
  ramFree(text_);
  delete records_;
}

int BaseNumericRewrite::run(BaseStatement* s, const unsigned short** text, SQLLEN* length) {
  const SQLLEN n = *length == SQL_NTS && *text ? static_cast<SQLLEN>(unitLength(*text)) : *length;
  const SQLLEN room = BaseStatement::numericAliasRoom(n);
  text_ = static_cast<unsigned short*>(ramCalloc(static_cast<size_t>(room), sizeof(unsigned short)));
  if (!text_) {
    ramAddMemoryError();
    return 1;
  }
  int notRewritten = 1;
  if (s->parseSQLForNumericPrecisionGreaterThan38(*text, n, text_, &notRewritten)) return 1;
  if (notRewritten) return 0;
  // The entry's own reset comes before the records are the statement's.
  records_ = s->numericAliases;
  s->numericAliases = nullptr;
  *text = text_;
  *length = static_cast<SQLLEN>(unitLength(text_));
  return 0;
}

void BaseNumericRewrite::keep(BaseStatement* s) {
  delete s->numericAliases;
  s->numericAliases = records_;
  records_ = nullptr;
}
