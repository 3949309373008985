/*
 * Lets an INSERT or UPDATE whose long values arrive during execution send them apart from the
 * statement text. DoTextptrs decides whether there is such work, and TestTextptrs parses the text
 * and builds a rewritten one. Below TDS 7.0 the rewritten text runs at once on the connection
 * statement with unique markers in the long columns, and GetTextptrs then fetches the pointers of
 * the rows that hold them. From 7.0 on nothing runs here: the rewritten text waits in
 * textptrBuffer while the values go to orphans. BuildTextCommand words the command that writes a
 * value, and ProcessMultRows copies the first row's text to the further rows. The steps share the
 * statement's dataAtExec and textColumnNames, so both must be in place before ProcessMultRows can
 * do anything.
 */
#include "tdstextptr.h"

#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "tdscolumns.h"
#include "tdsdataexec.h"
#include "tdsdiag.h"
#include "tdsescape.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdslex.h"
#include "tdsparam.h"
#include "tdsstatement.h"
#include "tdstransact.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

// kExecTextPointers is set by TestTextptrs once a rewrite is complete, and DoTextptrs clears it
// again on each path that does not end with long values to send.
enum : uint32_t { kExecTextPointers = 0x0008, kSrvGenerationBits = 0x1C000, kSrvFmtOnly = 0x08,
                  kSrvUnknownTotals = 0x20 };
// Bounds the stack arrays for markers, columns and values; a statement with more markers than this
// is left as it is.
enum { kMaxColumns = 1024 };

// UTF-16 text grown in an ExtBuffer; a failure sticks.
struct Text {
  StatementRecord* s;
  // Passed by address to the writer, which may replace it while it grows, so a pointer from data()
  // must not be kept across an add.
  ExtBuffer* b = nullptr;
  // Once false it stays false and later adds do nothing, so a builder can append freely and test
  // it once at the end.
  bool ok = true;
  explicit Text(StatementRecord* statement) : s(statement) { ok = CreateExtBuffer(s, &b, 512, 512) == 0; }
  ~Text() { SQLFreeMemory(s, b); }
  // n counts UTF-16 units and the writer takes bytes, hence the doubling; a count of zero or less
  // adds nothing and is no failure.
  void add(const uint16_t* u, int n) {
    if (ok && n > 0) ok = WriteToExtBuffer(s, &b, u, 2L * n, 1) == 0;
  }
  void ascii(const char* t) {
    for (; *t && ok; ++t) {
      uint16_t u = static_cast<unsigned char>(*t);
      add(&u, 1);
    }
  }
  int units() const { return b ? static_cast<int>(b->used / 2) : 0; }
  uint16_t* data() { return reinterpret_cast<uint16_t*>(b->data()); }
  // Hands the buffer to the caller, who must free it; the destructor then finds null here. data()
  // must not be used afterwards.
  ExtBuffer* release() {
    ExtBuffer* out = b;
    b = nullptr;
    return out;
  }
};

// A text pointer's 16 bytes as hexadecimal digits.
void addHexPointer(Text& t, const unsigned char* pointer) {
  static const char kDigits[] = "0123456789ABCDEF";
  // High digit first, so the byte 0x3A is written as "3A" and a pointer takes 32 units.
  for (int i = 0; i < 16; ++i) {
    uint16_t d[2] = {static_cast<unsigned char>(kDigits[pointer[i] >> 4]),
                     static_cast<unsigned char>(kDigits[pointer[i] & 0xF])};
    t.add(d, 2);
  }
}

// ASCII letters, digits and the underscore only. It decides where a word begins and ends, and
// which characters of the user name go into a marker.
bool isIdentChar(uint16_t u) {
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// Spreads the input over all 64 bits. Each step can be undone, so two different inputs cannot give
// the same result.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Chosen once a process: random bytes with the host name and process id.
uint64_t processSeed() {
  // A function-local static is initialised once even when several threads arrive together.
  static const uint64_t seed = [] {
    uint64_t r = 0;
    // The call does not wait for the system's random pool; if it cannot deliver all eight bytes,
    // the clock takes its place.
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
      timespec t{};
      clock_gettime(CLOCK_REALTIME, &t);
      r = static_cast<uint64_t>(t.tv_nsec) ^ (static_cast<uint64_t>(t.tv_sec) << 20);
    }
    // Zero-filled and given one byte less than its size, so the name stays terminated even when it
    // is cut.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    uint64_t h = 1469598103934665603ull;
    for (const char* p = host; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    return mix(r ^ mix(h) ^ (static_cast<uint64_t>(getpid()) << 32));
  }();
  return seed;
}
// Atomic, so two threads building markers at the same moment draw different numbers.
std::atomic<uint64_t> markerCounter{0};

// Compares without regard to case by setting bit 0x20 on both sides. The words passed in are
// letters only, for which no other ASCII character can match; units from 0x80 up are refused
// first.
bool sameWord(const uint16_t* t, int n, const char* word) {
  int w = static_cast<int>(strlen(word));
  if (n != w) return false;
  for (int i = 0; i < n; ++i)
    if (t[i] >= 0x80 || (t[i] | 0x20) != (static_cast<unsigned char>(word[i]) | 0x20)) return false;
  return true;
}

int skipBlanks(const uint16_t* t, int length, int at) {
  while (at < length && (t[at] == ' ' || t[at] == '\t' || t[at] == '\r' || t[at] == '\n')) ++at;
  return at;
}

// The table name: the run of characters up to a blank or "(".
int nameEnd(const uint16_t* t, int length, int at) {
  while (at < length && t[at] != ' ' && t[at] != '(' && t[at] != '\t' && t[at] != '\r' && t[at] != '\n' &&
         t[at] != ';')
    ++at;
  return at;
}

// The first FROM or WHERE word at depth 0 outside quoted parts, from at;
// length when there is none.
int findFromOrWhere(const uint16_t* t, int length, int at, bool* isWhere) {
  // Parentheses are counted so that the FROM or WHERE of a subquery is passed over.
  int depth = 0;
  for (int i = at; i < length; ++i) {
    uint16_t c = t[i];
    if (c == '\'' || c == '"' || c == '[') {
      uint16_t close = c == '[' ? ']' : c;
      // Runs to the closing quote. A doubled quote closes the part and the next turn opens it
      // again, so 'it''s' is still skipped whole.
      for (++i; i < length && t[i] != close; ++i) {
      }
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // A word starts only where the unit before it is no identifier character, so the end of
    // "xFROM" does not count as FROM.
    if (depth != 0 || !isIdentChar(c) || (i > 0 && isIdentChar(t[i - 1]))) continue;
    int e = i;
    while (e < length && isIdentChar(t[e])) ++e;
    if (sameWord(t + i, e - i, "FROM") || sameWord(t + i, e - i, "WHERE")) {
      *isWhere = sameWord(t + i, e - i, "WHERE");
      return i;
    }
    // Stops on the word's last unit, because the loop's own step then moves just past it.
    i = e - 1;
  }
  return length;
}

// Without an indicator pointer the parameter's length field plays its part.
SQLLEN indicatorOf(const ParamValue& v) { return v.indicator ? *v.indicator : v.length; }
// ODBC has two forms: SQL_DATA_AT_EXEC (-2) with no total, and -100 minus the length. So -100
// announces 0 bytes and -70100 announces 70000, while SQL_NULL_DATA (-1) and SQL_NTS (-3) are
// ordinary values.
bool atExecution(const ParamValue& v) {
  SQLLEN n = indicatorOf(v);
  return n == SQL_DATA_AT_EXEC || n <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}
bool longType(int t) { return t == SQL_LONGVARCHAR || t == SQL_LONGVARBINARY || t == SQL_WLONGVARCHAR; }

// The markers of text in order: their offsets.
int markerOffsets(const uint16_t* t, int length, int* out, int room) {
  int n = 0;
  for (int at = 0; at < length;) {
    int i = IndexChar2('?', t + at, length - at, 0, 0);
    if (at + i >= length) break;
    if (n < room) out[n] = at + i;
    // Counting goes on beyond room, so the caller can tell from the count that the offsets did not
    // all fit.
    ++n;
    at += i + 1;
  }
  return n;
}

// The working state of one rewrite. The text, the marker offsets and the parameters are borrowed
// from TestTextptrs and must outlive it.
struct Rewrite {
  StatementRecord* s;
  ConnectionRecord* c;
  DataAtExecState* st;
  const uint16_t* text;
  int length;
  const int* markers;
  int markerCount;
  // GetMarker fills both markers; the unit counts beside them leave out the terminator.
  uint16_t charMarker[kCharMarkerUnits + 1] = {};
  int charUnits = 0;
  uint16_t binMarker[kBinaryMarkerUnits + 1] = {};
  int binUnits = 0;
  // Tells a real failure, answered with -1, from a statement that merely cannot be rewritten,
  // answered with 0; copyWithLiterals returns false for both.
  bool failed = false;

  // The offset is one into the whole statement text. -1 means that the question mark there was not
  // found as a marker.
  int markerIndexAt(int offset) const {
    for (int i = 0; i < markerCount; ++i)
      if (markers[i] == offset) return i;
    return -1;
  }
  // What stands for a long value in the rewritten text.
  void replacement(Text& out, const ParamValue& v, bool insert) const {
    const bool tds70 = c->tdsVersion >= 0x70;
    // An INSERT value with this column size is written as NULL and leaves no "?" behind, so from
    // 7.0 on TestTextptrs gives it no mark in escaped.
    if (insert && v.columnSize == 0xFFFFFFFFu) {
      out.ascii("NULL");
    } else if (tds70) {
      // The "?" stays inside the escape call, as the place where the orphan's number goes when the
      // kept statement runs.
      out.ascii(v.sqlType == SQL_LONGVARCHAR ? "{fn gettext(?)}"
                : v.sqlType == SQL_LONGVARBINARY ? "{fn getimage(?)}"
                                                 : "{fn getnext(?)}");
    } else {
      marker(out, v);
    }
  }
  void marker(Text& out, const ParamValue& v) const {
    if (v.sqlType == SQL_LONGVARBINARY) {
      out.add(binMarker, binUnits);
    } else {
      // The marker is already quoted, so the prefix makes it N'odbc#...' for a wide column.
      if (v.sqlType == SQL_WLONGVARCHAR) out.ascii("N");
      out.add(charMarker, charUnits);
    }
  }
  // text[from, to) with the value of every marker written as a literal; a
  // long value there stops the rewriting.
  bool copyWithLiterals(Text& out, int from, int to) {
    int at = from;
    for (int i = 0; i < markerCount; ++i) {
      // Takes markers inside the range only. Calls over neighbouring ranges therefore cover the
      // text without writing a value twice.
      if (markers[i] < from || markers[i] >= to) continue;
      out.add(text + at, markers[i] - at);
      const ParamValue& v = st->params[i];
      // failed stays false here, so TestTextptrs answers 0 and the statement takes the ordinary
      // way.
      if (atExecution(v)) return false;
      // queueparam appends the literal to the buffer and may replace it. The pointer is stored
      // back before the result is tested, so that out owns the current block on failure too.
      ExtBuffer* b = out.b;
      int16_t rc = queueparam(s, c, v, 0, &b, 0, 1);
      out.b = b;
      if (rc == -1) {
        failed = true;
        return false;
      }
      at = markers[i] + 1;
    }
    out.add(text + at, to - at);
    return out.ok;
  }
};

// A column's name kept in the statement's list; its offset.
int keepName(StatementRecord* s, Text& names, const uint16_t* name, int n) {
  // An offset rather than a pointer, because the list may move with the next name. The terminator
  // added below lets readers take the length with unistrlen.
  int offset = names.units();
  static const uint16_t kNul = 0;
  names.add(name, n);
  names.add(&kNul, 1);
  return offset;
}

// The columns of the table, learned from a metadata query on the connection
// statement, NUL-separated into names; their count, or -1.
int learnColumns(StatementRecord* s, const uint16_t* table, int tableUnits, Text& names, ArgSpan* spans) {
  ConnectionRecord* c = s->connection;
  Text q(s);
  // Both forms describe the columns without fetching rows: by the format-only setting where the
  // server has it, else by a condition that is never true, as in " SELECT * from notes where 1=2".
  const bool fmtOnly = c->serverFlags & kSrvFmtOnly;
  if (fmtOnly) q.ascii("SET FMTONLY ON ");
  q.ascii(" SELECT * from");
  q.ascii(" ");
  q.add(table, tableUnits);
  q.ascii(fmtOnly ? " SET FMTONLY OFF" : " where 1=2");
  if (!q.ok) return -1;
  // The application's statement is about to execute, so the query runs on the connection's own,
  // but with the application's timeout.
  StatementRecord* cs = c->connectionStatement;
  int16_t rc = ExecImmediate(cs, q.data(), q.units(),
                             static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]));
  int count = -1;
  if (rc != -1) {
    count = 0;
    for (unsigned i = 1; i <= cs->describedColumns && count < kMaxColumns; ++i) {
      ColumnRecord* col = ColumnAt(cs, i);
      if (!col) break;
      int n = static_cast<int>(unistrlen(col->columnName));
      spans[count].offset = keepName(s, names, col->columnName, n);
      spans[count].length = n;
      ++count;
    }
  } else {
    // The error arose on the connection statement; the application looks for it on its own.
    XferErrors(s, cs);
  }
  // Closed after success and failure alike, since the next internal query uses the same statement.
  SQLFreeStmt(cs, SQL_CLOSE);
  return names.ok ? count : -1;
}

// " SELECT TEXTPTR(c1),TEXTPTR(c2) FROM table" of the long columns.
void pointerSelect(Text& out, const uint16_t* names, const int* longNames, int longCount, const uint16_t* table,
                   int tableUnits) {
  out.ascii(" SELECT ");
  // GetTextptrs pairs result column 1, 2 and so on with the values at execution in marker order,
  // so the names must be listed in that order. Two columns give " SELECT TEXTPTR(a),TEXTPTR(b)
  // FROM notes".
  for (int k = 0; k < longCount; ++k) {
    out.ascii("TEXTPTR(");
    out.add(names + longNames[k], static_cast<int>(unistrlen(names + longNames[k])));
    out.ascii(k + 1 < longCount ? ")," : ") ");
  }
  out.ascii("FROM ");
  out.add(table, tableUnits);
}

}  // namespace

// Makes one identifier, "odbc#" with 16 hexadecimal digits and what fits of the user name, and
// writes it as a quoted string and as a binary literal. Rows are later found by this value alone,
// so it has to differ between calls, threads and processes.
void GetMarker(ConnectionRecord* c, uint16_t* charMarker, int* charUnits, uint16_t* binMarker, int* binUnits) {
  uint16_t id[kMarkerIdUnits + 1];
  int n = 0;
  for (const char* p = "odbc#"; *p; ++p) id[n++] = static_cast<unsigned char>(*p);
  const uint64_t count = markerCounter.fetch_add(1) + 1;
  // The process id is taken at each call: a child forked after the seed
  // was drawn shares the seed and the counter, not the id.
  const uint64_t unique = mix(processSeed() ^ mix(count) ^ mix(static_cast<uint64_t>(getpid()) << 1));
  static const char kDigits[] = "0123456789ABCDEF";
  // The unique digits go first: the binary marker holds only the first 15
  // units of the identifier.
  for (int i = 15; i >= 0; --i) id[n++] = static_cast<unsigned char>(kDigits[(unique >> (4 * i)) & 0xF]);
  // The prefix and digits take 21 units; letters, digits and underscores of the user name fill the
  // rest up to kMarkerIdUnits. A quote in the name is dropped and so cannot end the literal early.
  for (const uint16_t* u = c->userName; *u && n < kMarkerIdUnits; ++u)
    if (isIdentChar(*u)) id[n++] = *u;
  id[n] = 0;
  int at = 0;
  charMarker[at++] = '\'';
  for (int i = 0; i < n; ++i) charMarker[at++] = id[i];
  charMarker[at++] = '\'';
  charMarker[at] = 0;
  *charUnits = at;
  at = 0;
  binMarker[at++] = '0';
  binMarker[at++] = 'x';
  // Fifteen units are "odbc#" and ten of the digits. At four hexadecimal digits a unit, the marker
  // is 62 units long with its "0x".
  for (int i = 0; i < n && i < 15; ++i) {
    // The UTF-16 bytes in memory order.
    unsigned char bytes[2] = {static_cast<unsigned char>(id[i]), static_cast<unsigned char>(id[i] >> 8)};
    for (unsigned char b : bytes) {
      binMarker[at++] = static_cast<unsigned char>(kDigits[b >> 4]);
      binMarker[at++] = static_cast<unsigned char>(kDigits[b & 0xF]);
    }
  }
  // Starts at 2 to keep the "0x". The letter o, bytes 6F 00, ends as 6FFF. The digit 0 goes from
  // 3000 to 3FFF, which no other digit gives, so different identifiers still give different
  // markers.
  for (int i = 2; i < at; ++i)
    if (binMarker[i] == '0') binMarker[i] = 'F';
  binMarker[at] = 0;
  *binUnits = at;
}

// On a match, consumed counts from the start of the text passed in, including what the lexer
// stepped over before the word; callers add it to their own position. It is left unchanged when
// the word is another.
int Skip(ConnectionRecord* c, const uint16_t* text, int length, const char* keyword, int* consumed) {
  int offset = 0, n = 0;
  int kind = GetLexToken(c, text, length, &offset, &n);
  if (kind != kLexWord || !sameWord(text + offset, n, keyword)) return 0;
  *consumed = offset + n;
  return 1;
}

// Splits a comma-separated list, with or without parentheses. Spans are offset by baseOffset and
// so index the whole statement, while end counts from text. For "(a,?)" with base 10 the spans
// start at 11 and 13, each one unit long, and end is 5.
void ProcessArgList(const uint16_t* text, int length, int baseOffset, ArgSpan* list, int room, int* count, int* end,
                    int* wellFormed) {
  *count = 0;
  *wellFormed = 0;
  int at = skipBlanks(text, length, 0);
  const bool parenthesised = at < length && text[at] == '(';
  if (parenthesised) ++at;
  for (;;) {
    int start = 0, n = 0;
    GetArgument(text + at, length - at, &start, &n);
    int after = skipBlanks(text, length, at + start + n);
    // An argument beyond room ends the scan with wellFormed still 0, so a list that was cut is not
    // taken for a whole one.
    if (n > 0 && *count < room) {
      list[*count].offset = baseOffset + at + start;
      list[*count].length = n;
      ++*count;
    } else if (n > 0) {
      *end = after;
      return;
    }
    // Reaching the end of the text is right only for a list without an opening parenthesis, such
    // as the assignments of an UPDATE.
    if (after >= length) {
      *end = length;
      *wellFormed = !parenthesised && n > 0;
      return;
    }
    if (text[after] == ')') {
      *end = after + 1;
      *wellFormed = parenthesised && n > 0;
      return;
    }
    // Anything but a comma here, or an empty argument as in "a,,b", ends the scan as not well
    // formed.
    if (text[after] != ',' || n == 0) {
      *end = after;
      return;
    }
    at = after + 1;
  }
}

// Returns -1 for a failure and 0 otherwise. With 0 the caller must look at rewritten: null means
// that the statement is to execute unchanged. pointerQuery is set only for an UPDATE below 7.0.
int TestTextptrs(StatementRecord* s, const uint16_t* text, int length, DataAtExecState* st, ExtBuffer** rewritten,
                 ExtBuffer** pointerQuery) {
  ConnectionRecord* c = s->connection;
  *rewritten = nullptr;
  *pointerQuery = nullptr;
  if (st->set != 1) return 0;
  // In bytes, against the announced length. An indicator of -70100 means 70000 bytes, which is
  // enough for a rewrite at the lower limit but not at the higher one.
  const uint64_t threshold = (c->serverFlags & kSrvGenerationBits) ? 409600 : 65536;
  int markerOffsetsLocal[kMaxColumns];
  const int markers = markerOffsets(text, length, markerOffsetsLocal, kMaxColumns);
  // More question marks than bound parameters would make the parameter lookups below run past the
  // array.
  if (markers == 0 || markers > kMaxColumns || static_cast<unsigned>(markers) > st->count) return 0;
  bool needed = false;
  for (int i = 0; i < markers; ++i) {
    const ParamValue& v = st->params[i];
    if (!atExecution(v)) continue;
    // One value at execution of another type rules out the rewrite for the whole statement.
    if (!longType(v.sqlType)) return 0;
    SQLLEN n = indicatorOf(v);
    if (n <= SQL_LEN_DATA_AT_EXEC_OFFSET && static_cast<uint64_t>(SQL_LEN_DATA_AT_EXEC_OFFSET - n) > threshold)
      needed = true;
    // With no announced total there is nothing to compare, so the server's flag decides.
    if (n == SQL_DATA_AT_EXEC && (c->serverFlags & kSrvUnknownTotals)) needed = true;
  }
  if (!needed) return 0;
  Rewrite r{s, c, st, text, length, markerOffsetsLocal, markers};
  GetMarker(c, r.charMarker, &r.charUnits, r.binMarker, &r.binUnits);
  int at = 0, used = 0;
  const bool insert = Skip(c, text, length, "INSERT", &used);
  if (!insert && !Skip(c, text, length, "UPDATE", &used)) return 0;
  at = used;
  if (insert && Skip(c, text + at, length - at, "INTO", &used)) at += used;
  at = skipBlanks(text, length, at);
  const int tableAt = at;
  const int tableEnd = nameEnd(text, length, at);
  if (tableEnd == tableAt || text[tableAt] == '\'' || text[tableAt] == '?') return 0;
  const int tableUnits = tableEnd - tableAt;
  Text names(s), out(s), query(s);
  static const uint16_t kNul = 0;
  // The table's name goes first, at offset 0. ProcessMultRows relies on this when it reads the
  // start of textColumnNames as the table.
  names.add(text + tableAt, tableUnits);
  names.add(&kNul, 1);
  ArgSpan columns[kMaxColumns], values[kMaxColumns];
  int columnCount = 0, valueCount = 0, end = 0, well = 0;
  // Long columns: their parameter (marker index) and name.
  int longMarkers[kMaxColumns];
  int longNames[kMaxColumns];
  int longCount = 0;
  // Tells what the column spans index: the statement text, or the list of names when the table's
  // columns were learned from the server.
  bool namesFromList = true;
  at = skipBlanks(text, length, tableEnd);
  if (insert) {
    if (at < length && text[at] == '(') {
      ProcessArgList(text + at, length - at, at, columns, kMaxColumns, &columnCount, &end, &well);
      if (!well) return 0;
      at += end;
    } else {
      // Without a column list the values belong to the table's columns in their order, which only
      // the server knows.
      columnCount = learnColumns(s, text + tableAt, tableUnits, names, columns);
      if (columnCount < 0) return -1;
      namesFromList = false;
    }
    // An INSERT that takes its rows from a SELECT or a procedure ends here unchanged.
    if (!Skip(c, text + at, length - at, "VALUES", &used)) return 0;
    at += used;
    at = skipBlanks(text, length, at);
    if (at >= length || text[at] != '(') return 0;
    const int valuesAt = at;
    ProcessArgList(text + at, length - at, at, values, kMaxColumns, &valueCount, &end, &well);
    if (!well) return 0;
    int rest = skipBlanks(text, length, valuesAt + end);
    // One closing semicolon is allowed; a second row of values or a further statement behind it
    // prevents the rewrite.
    if (rest < length && text[rest] == ';') rest = skipBlanks(text, length, rest + 1);
    if (rest < length || valueCount != columnCount || columnCount == 0) return 0;
    // The text with each long value replaced, the other values as literals.
    int copied = 0;
    for (int k = 0; k < valueCount; ++k) {
      // Only a value that is exactly "?" is replaced. In an expression such as "?+1" the long
      // value is met by copyWithLiterals, which gives up.
      int m = values[k].length == 1 ? r.markerIndexAt(values[k].offset) : -1;
      if (m < 0 || !atExecution(st->params[m])) continue;
      if (!r.copyWithLiterals(out, copied, values[k].offset)) return r.failed ? -1 : 0;
      r.replacement(out, st->params[m], true);
      // Steps over the "?". In "INSERT notes VALUES(1,?)" units 0 to 21 are copied, the one at 22
      // is replaced, and the last copy starts at 23 with the parenthesis.
      copied = values[k].offset + 1;
      if (!names.ok) return -1;
      // A learned name is copied out first: the list may move as it grows.
      uint16_t name[130];
      // One unit less than the array, so a longer name is cut rather than written past its end.
      int n = columns[k].length < 129 ? columns[k].length : 129;
      memcpy(name, namesFromList ? text + columns[k].offset : names.data() + columns[k].offset, 2 * static_cast<size_t>(n));
      longMarkers[longCount] = m;
      longNames[longCount++] = keepName(s, names, name, n);
    }
    if (!r.copyWithLiterals(out, copied, length)) return r.failed ? -1 : 0;
    // Every long value must be one of the values.
    int longParams = 0;
    for (int i = 0; i < markers; ++i) longParams += atExecution(st->params[i]);
    if (longParams != longCount) return 0;
  } else {
    if (!Skip(c, text + at, length - at, "SET", &used)) return 0;
    at += used;
    int next = skipBlanks(text, length, at);
    int repeatEnd = nameEnd(text, length, next);
    // The table's name directly behind SET is stepped over unless "=" follows, in which case it is
    // a column of the same name. The comparison is exact, case included.
    if (repeatEnd - next == tableUnits && memcmp(text + next, text + tableAt, 2 * static_cast<size_t>(tableUnits)) == 0 &&
        skipBlanks(text, length, repeatEnd) < length && text[skipBlanks(text, length, repeatEnd)] != '=')
      at = repeatEnd;
    if (at < length) ++at;  // the one character behind
    const int listAt = at;
    bool isWhere = false;
    int clauseAt = findFromOrWhere(text, length, listAt, &isWhere);
    // Without a FROM or WHERE, the rewrite goes on only for a server with one of the generation
    // bits; the clause is then empty.
    if (clauseAt >= length && !(c->serverFlags & kSrvGenerationBits)) return 0;
    if (isWhere) {
      // Five is the length of WHERE. An update at a cursor's position (WHERE CURRENT OF) stays as
      // it is, because its row cannot be named in a separate pointer query.
      int w = clauseAt + 5;
      if (Skip(c, text + w, length - w, "CURRENT", &used)) return 0;
    }
    int listEnd = clauseAt;
    ProcessArgList(text + listAt, listEnd - listAt, listAt, values, kMaxColumns, &valueCount, &end, &well);
    if (!well || valueCount == 0) return 0;
    // Everything up to the first assignment is copied as written.
    out.add(text, listAt);
    for (int k = 0; k < valueCount; ++k) {
      const uint16_t* a = text + values[k].offset;
      int n = values[k].length;
      int eq = 0;
      while (eq < n && a[eq] != '=') ++eq;
      // An assignment needs a name before its "="; without one the text is not understood and
      // stays unchanged.
      if (eq == 0 || eq >= n) return 0;
      int nameEndAt = eq;
      while (nameEndAt > 0 && a[nameEndAt - 1] == ' ') --nameEndAt;
      int valueAt = skipBlanks(a, n, eq + 1);
      // The argument's own position is turned back into an offset in the whole text, which is what
      // the marker list holds.
      int m = n - valueAt == 1 && a[valueAt] == '?' ? r.markerIndexAt(values[k].offset + valueAt) : -1;
      if (m >= 0 && atExecution(st->params[m])) {
        out.add(a, valueAt);
        r.replacement(out, st->params[m], false);
        longMarkers[longCount] = m;
        longNames[longCount++] = keepName(s, names, a, nameEndAt);
      } else if (!r.copyWithLiterals(out, values[k].offset, values[k].offset + n)) {
        return r.failed ? -1 : 0;
      }
      out.ascii(k + 1 < valueCount ? "," : " ");
    }
    if (longCount == 0) return 0;
    // The FROM/WHERE part with its literals.
    Text clause(s);
    if (!r.copyWithLiterals(clause, clauseAt, length)) return r.failed ? -1 : 0;
    if (c->tdsVersion < 0x70) {
      // The pointers of the rows the update will touch, asked first.
      Text head(s);
      // For a WHERE clause the batch reads SELECT TEXTPTR(a) FROM t WHERE id=5 UPDATE t SET
      // a='odbc#...' WHERE id=5. The SELECT has to come first: DoTextptrs expects its rows as the
      // first result and the update's count as the next.
      pointerSelect(head, names.data(), longNames, longCount, text + tableAt, tableUnits);
      head.ascii(" ");
      head.add(clause.data(), clause.units());
      head.ascii(" ");
      head.add(out.data(), out.units());
      head.add(clause.data(), clause.units());
      if (!head.ok) return -1;
      // out drops its own buffer and takes over head's, so that only one of them frees it.
      SQLFreeMemory(s, out.b);
      out.b = head.release();
    } else {
      out.add(clause.data(), clause.units());
    }
  }
  if (!out.ok || !names.ok) return -1;
  if (c->tdsVersion < 0x70) {
    // The pointers of the rows holding the markers.
    pointerSelect(query, names.data(), longNames, longCount, text + tableAt, tableUnits);
    query.ascii(" WHERE ");
    for (int k = 0; k < longCount; ++k) {
      query.add(names.data() + longNames[k], static_cast<int>(unistrlen(names.data() + longNames[k])));
      // LIKE is used because the server does not allow "=" on text columns. The marker is unique,
      // so the rows found are those just written.
      query.ascii(" LIKE ");
      r.marker(query, st->params[longMarkers[k]]);
      query.ascii(k + 1 < longCount ? " AND " : " ");
    }
    if (!query.ok) return -1;
    // An INSERT fetches its pointers in the same batch. For an UPDATE the query stays separate,
    // since it is needed only when the first pointers were missing or NULL.
    if (insert) out.add(query.data(), query.units());
  } else {
    // The commit closes a transaction that this text does not begin itself, so one must be open by
    // the time it runs.
    out.ascii(" exec sp_droporphans commit tran");
  }
  if (!out.ok) return -1;
  // What SQLPutData needs: the names and which value goes to which column.
  st->nameOffsets = static_cast<uint32_t*>(SQLAllocateMemory(s, sizeof(uint32_t) * st->count));
  // From here on a failure may leave st partly filled; DoTextptrs still owns it and releases it.
  if (!st->nameOffsets) return -1;
  memset(st->nameOffsets, 0, sizeof(uint32_t) * st->count);
  // Indexed by marker. The other entries keep 0, which is the table's offset and so cannot be
  // mistaken for a column.
  for (int k = 0; k < longCount; ++k) st->nameOffsets[longMarkers[k]] = static_cast<uint32_t>(longNames[k]);
  if (c->tdsVersion >= 0x70) {
    // Which markers of the rewritten text take an orphan's number: a value
    // written as NULL has none.
    SQLFreeMemory(s, st->escaped);
    st->escaped = static_cast<uint8_t*>(SQLAllocateMemory(s, st->count));
    if (!st->escaped) return -1;
    memset(st->escaped, 0, st->count);
    for (int k = 0; k < longCount; ++k)
      st->escaped[longMarkers[k]] = !(insert && st->params[longMarkers[k]].columnSize == 0xFFFFFFFFu);
  }
  // The lowest long marker is the first value asked for; DoTextptrs makes it the current
  // parameter, counted from 1.
  st->marker = static_cast<unsigned>(longMarkers[0]);
  for (int k = 1; k < longCount; ++k)
    if (static_cast<unsigned>(longMarkers[k]) < st->marker) st->marker = static_cast<unsigned>(longMarkers[k]);
  // The names must outlive this call, so they are copied to the statement in place of those of an
  // earlier execution.
  SQLFreeMemory(s, s->textColumnNames);
  s->textColumnNamesUnits = static_cast<uint32_t>(names.units());
  s->textColumnNames = static_cast<uint16_t*>(SQLAllocateMemory(s, 2 * static_cast<size_t>(names.units())));
  if (!s->textColumnNames) return -1;
  memcpy(s->textColumnNames, names.data(), 2 * static_cast<size_t>(names.units()));
  *rewritten = out.release();
  if (!insert && c->tdsVersion < 0x70) *pointerQuery = query.release();
  // Set last, after everything that can fail.
  s->execFlags |= kExecTextPointers;
  return 0;
}

// Reads all rows of the connection statement's current result and keeps a pointer per row for each
// value at execution. Returns 0, 1 when some pointer was NULL, 100 when there were no rows, and -1
// for an error already moved to s.
int GetTextptrs(StatementRecord* s, DataAtExecState* st) {
  ConnectionRecord* c = s->connection;
  StatementRecord* cs = c->connectionStatement;
  // An UPDATE may come here twice; the arrays of the first call are used again.
  if (!st->pointers) {
    st->pointers = static_cast<TextPointer**>(SQLAllocateMemory(s, sizeof(TextPointer*) * st->count));
    st->pointerCounts = static_cast<uint32_t*>(SQLAllocateMemory(s, sizeof(uint32_t) * st->count));
    if (!st->pointers || !st->pointerCounts) return -1;
    memset(st->pointers, 0, sizeof(TextPointer*) * st->count);
    memset(st->pointerCounts, 0, sizeof(uint32_t) * st->count);
  }
  uint32_t rows = 0;
  bool sawNull = false;
  short rc;
  while ((rc = SQLFetch(cs)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    ++rows;
    SQLUSMALLINT column = 0;
    for (unsigned m = 0; m < st->markers && m < st->count; ++m) {
      if (!atExecution(st->params[m])) continue;
      // Result columns are counted by long values, not by markers: when only parameters 2 and 4
      // come at execution, they are columns 1 and 2.
      ++column;
      TextPointer p{};
      SQLLEN indicator = 0;
      short g = SQLGetData(cs, column, SQL_C_BINARY, p.bytes, sizeof p.bytes, &indicator);
      if (g == SQL_ERROR) {
        XferErrors(s, cs);
        return -1;
      }
      if (indicator == SQL_NULL_DATA) {
        sawNull = true;
        // A zero first byte stands for "no pointer"; ProcessMultRows tests for it.
        p.bytes[0] = 0;
      }
      // The first row starts the count afresh, so a second call replaces the pointers of the first
      // instead of adding to them.
      if (rows == 1) st->pointerCounts[m] = 0;
      // A new block one pointer longer is made for each row and the old one copied into it. If
      // memory fails, the old block is still in st and is released with it.
      TextPointer* grown = static_cast<TextPointer*>(SQLAllocateMemory(s, sizeof(TextPointer) * rows));
      if (!grown) return -1;
      if (st->pointers[m]) memcpy(grown, st->pointers[m], sizeof(TextPointer) * (rows - 1));
      SQLFreeMemory(s, st->pointers[m]);
      grown[rows - 1] = p;
      st->pointers[m] = grown;
      st->pointerCounts[m] = rows;
    }
  }
  if (rc == SQL_ERROR) {
    XferErrors(s, cs);
    return -1;
  }
  if (rows == 0) return 100;
  return sawNull ? 1 : 0;
}

// Returns 0 for success, 100 when no row was touched and -1 for a failure. 0 also covers the
// statement that was not rewritten; kExecTextPointers in execFlags tells the two apart.
int DoTextptrs(StatementRecord* s, const uint16_t* text, int length, const ParamValue* params, unsigned count,
               unsigned sets) {
  ConnectionRecord* c = s->connection;
  if (!params || count == 0 || sets != 1) return 0;
  // Most executions have no value at execution: nothing is made for them.
  bool later = false;
  for (unsigned i = 0; i < count && !later; ++i) later = atExecution(params[i]);
  if (!later) return 0;
  DataAtExecState* st = NewDataAtExecState(s, params, count);
  if (!st) return -1;
  ExtBuffer* rewritten = nullptr;
  ExtBuffer* pointerQuery = nullptr;
  // Clears what an earlier execution of the same statement left.
  s->execFlags &= ~kExecTextPointers;
  int rc = TestTextptrs(s, text, length, st, &rewritten, &pointerQuery);
  if (rc == 0 && rewritten && c->tdsVersion >= 0x70) {
    // Under 7.0 nothing runs yet: each long value goes to an orphan first,
    // and the rewritten statement, kept here, then names them.
    st->textPointers = 1;
    st->orphans = static_cast<int32_t*>(SQLAllocateMemory(s, sizeof(int32_t) * st->count));
    if (st->orphans) {
      memset(st->orphans, 0, sizeof(int32_t) * st->count);
      SQLFreeMemory(s, s->textptrBuffer);
      s->textptrBuffer = rewritten;
      // Releases the state of an earlier execution, so it has to come before st is stored in its
      // place.
      ReleaseDataAtExec(s);
      s->dataAtExec = st;
      s->stateBits |= 0x100;
      s->currentParam = static_cast<uint16_t>(st->marker + 1);
      return 0;
    }
    // Falls into the clean-up below, which also frees the rewritten text.
    rc = -1;
  }
  if (rc != 0 || !rewritten) {
    s->execFlags &= ~kExecTextPointers;
    SQLFreeMemory(s, rewritten);
    SQLFreeMemory(s, pointerQuery);
    // ReleaseDataAtExec works on the statement's own field, so st is put there for the call and
    // the former state is restored afterwards.
    DataAtExecState* keep = s->dataAtExec;
    s->dataAtExec = st;
    ReleaseDataAtExec(s);
    s->dataAtExec = keep;
    return rc;
  }
  st->textPointers = 1;
  StatementRecord* cs = c->connectionStatement;
  const uint16_t wait = static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]);
  const bool update = pointerQuery != nullptr;
  int16_t run = ExecImmediate(cs, reinterpret_cast<const uint16_t*>(rewritten->data()),
                              static_cast<int>(rewritten->used / 2), wait);
  int answer = 0;
  if (run == -1) {
    XferErrors(s, cs);
    answer = -1;
  } else if (!update) {
    // The batch's first result is the INSERT's count and the next one is the pointer query's rows,
    // hence the step by SQLMoreResults before they are fetched.
    st->textRowCount = cs->rowCount;
    if (cs->rowCount == 0) {
      answer = 100;
    } else if (SQLMoreResults(cs) == SQL_ERROR) {
      XferErrors(s, cs);
      answer = -1;
    } else {
      int got = GetTextptrs(s, st);
      // Rows were inserted but none holds the marker, so there is no place to write the values to.
      if (got == 100) {
        PostSQLError(s, kMsgTextPointerFailed);
        answer = -1;
      } else if (got == -1) {
        answer = -1;
      }
    }
  } else {
    // In the UPDATE's batch the pointers come before the update. Finding none is not yet a
    // failure, because the separate query can still supply them.
    int got = cs->resultKind == 1 ? GetTextptrs(s, st) : 100;
    if (got == -1) answer = -1;
    if (answer == 0) {
      short more = SQLMoreResults(cs);
      if (more == SQL_ERROR) {
        XferErrors(s, cs);
        answer = -1;
      } else {
        st->textRowCount = cs->rowCount;
        // The update matched no row: the caller gets 100 and an empty count rather than an error.
        if (cs->rowCount == 0) answer = 100;
      }
    }
    if (answer == 0 && (got == 1 || got == 100)) {
      // Pointers of columns that were NULL exist only after the update.
      SQLFreeStmt(cs, SQL_CLOSE);
      // The update has put the markers into the columns by now, so every column it wrote has a
      // pointer that this query can find.
      run = ExecImmediate(cs, reinterpret_cast<const uint16_t*>(pointerQuery->data()),
                          static_cast<int>(pointerQuery->used / 2), wait);
      got = run == -1 ? -1 : GetTextptrs(s, st);
      if (run == -1) XferErrors(s, cs);
      if (got == 100) PostSQLError(s, kMsgTextPointerFailed);
      if (got == -1 || got == 100) answer = -1;
    }
  }
  // Closed before the values are sent, as the commands that follow need the connection statement
  // free.
  SQLFreeStmt(cs, SQL_CLOSE);
  SQLFreeMemory(s, rewritten);
  SQLFreeMemory(s, pointerQuery);
  if (answer != 0) {
    s->execFlags &= ~kExecTextPointers;
    DataAtExecState* keep = s->dataAtExec;
    s->dataAtExec = st;
    ReleaseDataAtExec(s);
    s->dataAtExec = keep;
    if (answer == 100) {
      s->rowCount = 0;
      s->resultKind = 2;
    }
    return answer;
  }
  ReleaseDataAtExec(s);
  s->dataAtExec = st;
  s->stateBits |= 0x100;
  s->currentParam = static_cast<uint16_t>(st->marker + 1);
  return 0;
}

// Returns the units of the command without its terminator, or -1 with textOut unchanged; the block
// belongs to the caller. When orphanNumber is given it stands in for the pointer, which is then
// not read.
int BuildTextCommand(StatementRecord* s, const uint16_t* table, const uint16_t* column, const unsigned char* pointer,
                     bool orphan, bool withLog, uint16_t** textOut, const int32_t* orphanNumber) {
  Text t(s);
  const int tableUnits = static_cast<int>(unistrlen(table));
  const int columnUnits = static_cast<int>(unistrlen(column));
  if (orphan) {
    // For t.a this gives declare @h int exec @h=sp_createorphan 't.a' WRITETEXT BULK t.a @h, so
    // the handle is made and used in one batch.
    t.ascii("declare @h int exec @h=sp_createorphan '");
    // Inside the literal every quote is written twice.
    for (const uint16_t* p = table; *p; ++p) {
      t.add(p, 1);
      if (*p == '\'') t.add(p, 1);
    }
    t.ascii(".");
    for (const uint16_t* p = column; *p; ++p) {
      t.add(p, 1);
      if (*p == '\'') t.add(p, 1);
    }
    t.ascii("' WRITETEXT BULK ");
    t.add(table, tableUnits);
    t.ascii(".");
    t.add(column, columnUnits);
    t.ascii(" @h");
  } else {
    t.ascii("UPDATETEXT BULK ");
    t.add(table, tableUnits);
    t.ascii(".");
    t.add(column, columnUnits);
    if (orphanNumber) {
      char digits[16];
      snprintf(digits, sizeof digits, " %d", static_cast<int>(*orphanNumber));
      t.ascii(digits);
    } else {
      t.ascii(" 0x");
      addHexPointer(t, pointer);
    }
    // A NULL insert offset appends and a delete length of 0 removes nothing, so the text already
    // there stays in front of the new data.
    t.ascii(" NULL 0");
  }
  if (withLog) t.ascii(" WITH LOG");
  if (!t.ok) return -1;
  int units = t.units();
  uint16_t* out = static_cast<uint16_t*>(SQLAllocateMemory(s, 2 * static_cast<size_t>(units) + 2));
  if (!out) return -1;
  memcpy(out, t.data(), 2 * static_cast<size_t>(units));
  out[units] = 0;
  *textOut = out;
  return units;
}

// Does nothing when no pointers were fetched, as is the case from 7.0 on, or when each column has
// a single row. It has to run after the first row's text is complete, since that is what it
// copies.
int ProcessMultRows(StatementRecord* s) {
  DataAtExecState* st = s->dataAtExec;
  if (!st || !st->pointers || !st->pointerCounts || !s->textColumnNames) return 0;
  ConnectionRecord* c = s->connection;
  StatementRecord* cs = c->connectionStatement;
  const uint16_t* table = s->textColumnNames;
  const bool withLog = s->options[StatementOptionSlot(1225)] == 1;
  const uint16_t wait = static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]);
  int result = 0;
  for (unsigned m = 0; m < st->markers && m < st->count; ++m) {
    if (!atExecution(st->params[m]) || st->pointerCounts[m] < 2) continue;
    const TextPointer& first = st->pointers[m][0];
    const uint16_t* column = table + st->nameOffsets[m];
    // A row whose text is NULL has no pointer to write through.
    if (!first.bytes[0]) continue;
    for (uint32_t row = 1; row < st->pointerCounts[m]; ++row) {
      const TextPointer& further = st->pointers[m][row];
      if (!further.bytes[0]) continue;
      // Each further row's text becomes the first row's.
      Text t(s);
      t.ascii("UPDATETEXT ");
      t.add(table, static_cast<int>(unistrlen(table)));
      t.ascii(".");
      t.add(column, static_cast<int>(unistrlen(column)));
      t.ascii(" 0x");
      addHexPointer(t, further.bytes);
      // Offset 0 with a NULL delete length removes the row's whole text, its marker included,
      // before the text behind the first pointer is put in.
      t.ascii(" 0 NULL");
      t.ascii(withLog ? " WITH LOG " : " ");
      t.add(table, static_cast<int>(unistrlen(table)));
      t.ascii(".");
      t.add(column, static_cast<int>(unistrlen(column)));
      t.ascii(" 0x");
      addHexPointer(t, first.bytes);
      if (!t.ok) return -1;
      int16_t rc = ExecImmediate(cs, t.data(), t.units(), wait);
      if (rc == -1) {
        XferErrors(s, cs);
        // The remaining rows are still tried, and the failure is reported at the end; only a lack
        // of memory stops the loop at once.
        result = -1;
      }
      // Comes after the errors were moved to s, and leaves the connection statement without
      // records or open results for the next row.
      FreeErrors(cs);
      SQLFreeStmt(cs, SQL_CLOSE);
    }
  }
  return result;
}

}  // namespace tdsw
