/*
 * Answers the ODBC catalog functions and SQLGetTypeInfo by running server procedures, or SQL text
 * built from the driver's resources, on the application's statement. An entry point fills a
 * CatalogCall with arguments, pattern bits and column labels; DoDD measures the arguments and
 * splits off a linked server, and runCall converts them and has runRequest send them. Result
 * columns are renamed and marked NOT NULL only after the request has succeeded. When a call is
 * still executing, the application repeats it, and the repeat reads on without a second request.
 * On TDS 4.2, ProcessWildCardQualifier handles a catalog pattern with queries on the connection's
 * own statement.
 */
#include "tdscatalog.h"

#include <string.h>

#include <initializer_list>
#include <utility>

#include "tdsattr.h"
#include "tdsbuffers.h"
#include "tdscolumns.h"
#include "tdsconvert.h"
#include "tdscursor.h"
#include "tdsdiag.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdsoptions.h"
#include "tdspacket.h"
#include "tdsprepare.h"
#include "tdsresources.h"
#include "tdsstatement.h"
#include "tdstoken.h"
#include "tdstransact.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

enum : uint32_t { kStServerCursor = 0x800, kStDataAtExec = 0x100, kServerGenerations = 0x18000 };
// kExecOwnCatalog contains kExecRunning (0x480 = 0x400 | 0x80), so clearing kExecRunning after a
// request leaves 0x80 set.
enum : uint32_t { kExecOwnCatalog = 0x480, kExecRunning = 0x400 };
enum : uint8_t { kFnGetTypeInfo = 26 };
enum : uint16_t {
  kMsgBusyOwn = 20130,
  kMsgProcedureMissing = 20146,
  kMsgBusyOther = 20152,
  kMsgBadLength = 20165,
  kMsgTypeOutOfRange = 20178,
  kMsgTypeNotInSet = 20195,
  kMsgNotConvertible = 20205,
  kMsgColumnType = 20706,
  kMsgScopeType = 20707,
  kMsgNullableType = 20702,
  kMsgUniqueness = 20703,
  kMsgAccuracy = 20704,
  kMsgTableRequired = 20705,
};
enum { kNativeProcedureMissing = 2812, kNativeNoDatabaseAccess = 916 };

// Entry 2 * (code - 27) is the procedure, the next its linked-server form.
const char* const kProcNames[24] = {
    "sp_tables",          "sp_tables_ex",   "sp_columns",           "sp_columns_ex",
    "sp_statistics",      "sp_indexes",     "sp_special_columns",   nullptr,
    "sp_pkeys",           "sp_primarykeys", "sp_fkeys",             "sp_foreignkeys",
    "sp_table_privileges", "sp_table_privileges_ex", "sp_column_privileges", "sp_column_privileges_ex",
    "sp_stored_procedures", nullptr,        "sp_sproc_columns",     nullptr,
    "sp_tableswc",        nullptr,          nullptr,                nullptr,
};

// There are sixteen names, so that an index fits the four bits relabel gives it. The order must
// stay that of the enumeration that follows; a name added to one without the other mislabels
// columns.
const char* const kColNames[16] = {
    "TABLE_CAT",     "TABLE_SCHEM",     "PKTABLE_CAT", "PKTABLE_SCHEM",  "FKTABLE_CAT",      "FKTABLE_SCHEM",
    "PROCEDURE_CAT", "PROCEDURE_SCHEM", "COLUMN_SIZE", "BUFFER_LENGTH",  "DECIMAL_DIGITS",   "NUM_PREC_RADIX",
    "FIXED_PREC_SCALE", "AUTO_UNIQUE_VALUE", "ORDINAL_POSITION", "ASC_OR_DESC",
};
enum {
  kNameTableCat = 0, kNameTableSchem, kNamePkCat, kNamePkSchem, kNameFkCat, kNameFkSchem, kNameProcCat,
  kNameProcSchem, kNameColumnSize, kNameBufferLength, kNameDecimalDigits, kNameRadix, kNameFixedPrec,
  kNameAutoUnique, kNameOrdinal, kNameAscDesc,
};

// Column masks from column numbers (1-based).
constexpr uint32_t cols() { return 0; }
// Bit 0 stands for column 1, so cols(3, 4, 5) is 0x1C. The overload without arguments ends the
// recursion with 0.
template <typename... T>
constexpr uint32_t cols(int first, T... rest) {
  return (1u << (first - 1)) | cols(rest...);
}
// Relabelled columns and their name indexes, in column order.
struct Relabel {
  uint32_t mask;
  uint32_t indexes;
};
// Each entry pairs a column number with a name index. The indexes are packed four bits apiece from
// the low end in the order written, while SetColNames walks the mask from column 1 upwards, so
// entries must be listed in rising column order, eight at most. Columns 1, 2, 8 and 10 with names
// 0, 1, 14 and 15 give mask 0x283 and indexes 0xFE10.
constexpr Relabel relabel(std::initializer_list<std::pair<int, int>> entries) {
  Relabel r{0, 0};
  int shift = 0;
  for (const auto& e : entries) {
    r.mask |= 1u << (e.first - 1);
    r.indexes |= static_cast<uint32_t>(e.second) << shift;
    shift += 4;
  }
  return r;
}

uint16_t queryTimeout(const StatementRecord* s) {
  return static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]);
}

bool odbc3(const ConnectionRecord* c) { return !(c->connFlags & kConnOdbc2); }
bool tds70(const ConnectionRecord* c) { return c->tdsVersion >= 0x70; }
// The longest object name in units, which newCall sets as the first length limit of each argument.
int nameMax(const ConnectionRecord* c) { return tds70(c) ? 128 : 30; }

// Growable UTF-16 text on the statement's heap.
class Text {
 public:
  explicit Text(StatementRecord* s) : s_(s) {}
  ~Text() { SQLFreeMemory(s_, buffer_); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  // A failure sticks: once ok_ is false, later adds do nothing and return false. Callers may
  // therefore ignore single results and test ok() at the end. The buffer is created by the first
  // add, even one of zero units.
  bool add(const uint16_t* units, size_t n) {
    if (!ok_) return false;
    if (!buffer_ && CreateExtBuffer(s_, &buffer_, 512, 512) != 0) return ok_ = false;
    if (n && WriteToExtBuffer(s_, &buffer_, units, static_cast<long>(2 * n), 1) != 0) return ok_ = false;
    return true;
  }
  bool add(uint16_t unit) { return add(&unit, 1); }
  bool ascii(const char* text) {
    for (; *text; ++text)
      if (!add(static_cast<unsigned char>(*text))) return false;
    return true;
  }
  // The text with each quote doubled, for a place inside a literal.
  bool literal(const uint16_t* units, size_t n) {
    // The text O'Brien goes in as O''Brien. The surrounding quotes are not added here; they belong
    // to the caller's text.
    for (size_t i = 0; i < n; ++i) {
      if (units[i] == '\'' && !add('\'')) return false;
      if (!add(units[i])) return false;
    }
    return true;
  }
  bool ok() const { return ok_; }
  // Take this pointer after the last add: the buffer is handed to the writer by address there, so
  // an earlier pointer may not hold.
  const uint16_t* units() const { return buffer_ ? reinterpret_cast<const uint16_t*>(buffer_->data()) : nullptr; }
  // Counted in units, while the buffer counts bytes. A terminator that was added counts too, which
  // is why callers that add one pass length() - 1.
  int length() const { return buffer_ ? static_cast<int>(buffer_->used / 2) : 0; }
  // This can only shorten the text; a negative or larger length is ignored.
  void cut(int length) {
    if (buffer_ && length >= 0 && length <= this->length()) buffer_->used = static_cast<uint32_t>(2 * length);
  }

 private:
  StatementRecord* s_;
  ExtBuffer* buffer_ = nullptr;
  bool ok_ = true;
};

// Digits and the dollar sign count just after the first unit. Letters outside ASCII are refused as
// well, which does no harm: QuoteIdentifier then puts the name in brackets.
bool isIdentifierUnit(uint16_t u, bool first) {
  if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == '@' || u == '#') return true;
  return !first && ((u >= '0' && u <= '9') || u == '$');
}

// The catalog text with its pattern escapes taken away: what names the
// database in a procedure prefix.
int unescape(const uint16_t* text, int length, uint16_t* out) {
  // A backslash is dropped and the unit after it is taken as it stands, so my\_db becomes my_db
  // and a doubled backslash becomes one. A backslash at the very end disappears. The output needs
  // room for length + 1 units.
  int n = 0;
  for (int i = 0; i < length; ++i) {
    if (text[i] == '\\' && i + 1 < length) ++i;
    else if (text[i] == '\\') continue;
    out[n++] = text[i];
  }
  out[n] = 0;
  return n;
}

// The table-type list as the procedure takes it: each element in single
// quotes unless it brings its own, the quotes doubled for a list that
// travels inside a literal (the server-cursor form), and a quote inside
// an element doubled as well, so that no element ends the list's literal.
bool quoteTypeList(const uint16_t* list, int length, bool inLiteral, Text* out) {
  // TABLE,VIEW becomes 'TABLE','VIEW', or ''TABLE'',''VIEW'' inside a literal.
  const int quotes = inLiteral ? 2 : 1;
  int at = 0;
  // The bound is inclusive so that an empty list still yields one pair of quotes, and a list
  // ending in a comma yields an empty last element.
  while (at <= length) {
    int end = at;
    while (end < length && list[end] != ',') ++end;
    int b = at, e = end;
    // A blank after a comma stays inside the element; an element that opens
    // with a quote keeps its own pair.
    bool ownQuotes = b < e && list[b] == '\'';
    if (ownQuotes) {
      ++b;
      // The test e > b keeps an element that is one lone quote from having that quote taken as
      // both opening and closing.
      if (e > b && list[e - 1] == '\'') --e;
    }
    for (int q = 0; q < quotes; ++q) out->add('\'');
    for (int i = b; i < e; ++i) {
      if (list[i] == '\'') {
        // With the quote itself, which is added next, this makes two quotes for a plain list and
        // four for a list inside a literal.
        for (int q = 0; q < 2 * quotes - 1; ++q) out->add('\'');
      }
      out->add(list[i]);
    }
    for (int q = 0; q < quotes; ++q) out->add('\'');
    if (end >= length) break;
    out->add(',');
    at = end + 1;
  }
  // The results of the single adds were passed over; the sticky flag reports a failure of any of
  // them here.
  return out->ok();
}

// One argument of the procedure: NULL, or text in the connection's form
// (UTF-16 under 7.0, the server's code page under 4.2).
int16_t addArgument(StatementRecord* s, const uint16_t* value, int units, bool fixed, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  if (tds70(c)) {
    const uint8_t type = fixed ? 0xEF : 0xE7;
    // NULL is told from text by the length -1, with 2 as the declared size.
    if (!value) return AddProcParam(s, nullptr, nullptr, type, nullptr, -1, 2, 0, wait) == 0 ? 0 : -1;
    const int32_t bytes = 2 * units;
    // Empty text has length 0 but a declared size of 2, so it stays apart from NULL and the
    // declared size does not drop to zero.
    return AddProcParam(s, nullptr, nullptr, type, value, bytes, bytes > 0 ? bytes : 2, 0, wait) == 0 ? 0 : -1;
  }
  const uint8_t type = fixed ? 0x2F : 0x27;
  // In the 4.2 form empty text is sent as NULL, unlike under 7.0.
  if (!value || units == 0) return AddProcParam(s, nullptr, nullptr, type, nullptr, -1, 1, 0, wait) == 0 ? 0 : -1;
  UConverter* server = c->serverConverter ? c->serverConverter : c->latin1Converter;
  // workBuffer is the scratch space for the converted bytes, so an argument has to be added to the
  // request before the next one is converted.
  int n = FastWideCharToMultiByte(c, s, server, value, units, reinterpret_cast<char*>(s->workBuffer),
                                  static_cast<int>(sizeof s->workBuffer));
  if (n < 0) {
    PostSQLError(s, kMsgNotConvertible);
    return -1;
  }
  // Converted text beyond 255 bytes is cut here, not refused.
  if (n > 255) n = 255;
  return AddProcParam(s, nullptr, nullptr, type, s->workBuffer, n, n, 0, wait) == 0 ? 0 : -1;
}

int16_t addName(StatementRecord* s, const char* name, uint16_t wait) {
  uint16_t units[64];
  // The converter returns the end of what it wrote, and the difference is the length. The buffer
  // takes 64 units, enough for the procedure names passed in this code.
  int n = static_cast<int>(strCopyU8ToSQLTCHAR(units, name) - units);
  return addArgument(s, units, n, false, wait);
}

int16_t addInt4(StatementRecord* s, int32_t value, uint16_t status, uint16_t wait) {
  return AddProcParam(s, nullptr, nullptr, 0x38, &value, 4, 4, status, wait) == 0 ? 0 : -1;
}

// The head of a server-cursor request over a catalog procedure: the cursor
// handle, the procedure's name, scroll options, concurrency and row count.
int16_t writeCursorHead(StatementRecord* s, const uint16_t* rpcName, const char* procedure, uint16_t wait) {
  if (WriteRPCHeader(s, nullptr, 0, rpcName, 0) != 0) return -1;
  // The parameters go out without names, so their order is what gives them meaning; the
  // procedure's own arguments must follow this head directly.
  if (addInt4(s, 0, 1, wait) != 0 || addName(s, procedure, wait) != 0) return -1;
  if (addInt4(s, 8, 1, wait) != 0 || addInt4(s, 1, 1, wait) != 0 || addInt4(s, 1, 1, wait) != 0) return -1;
  // The statement's cursor type and concurrency are overwritten with what a catalog cursor is,
  // whatever the application had set before.
  s->cursorType = SQL_CURSOR_STATIC;
  s->concurrency = SQL_CONCUR_READ_ONLY;
  return 0;
}

// The request in the statement's buffer out through the execution path,
// as the driver's own catalog request, and the response read to its first
// stop. An asynchronous statement gets 2 while the server has not answered
// (the call is then pending under functionCode). A cursor open's outputs
// are held against the cursor the statement asked for.
int16_t runRequest(StatementRecord* s, bool cursorForm, uint8_t functionCode) {
  ConnectionRecord* c = s->connection;
  uint16_t wait = queryTimeout(s);
  // State left from an earlier result is cleared before the request goes out, as reading the new
  // response starts at its first column and row.
  s->nextColumn = 0;
  s->rowsEnded = 0;
  s->stateBits &= ~(kStColumnDone | kStRowPositioned | kStRowReread | kStColumnUnread);
  // The cursor-open request marks its response for the cursor layer; a
  // plain one reads its result itself.
  if (cursorForm)
    BeginCursorOpenReply(s);
  else
    s->stateBits &= ~0x400u;
  c->colNumber = 0;
  s->execFlags |= kExecOwnCatalog;
  const uint8_t caller = s->callFunction;
  // SendAndRead marks a pending run under callFunction, and with 0 there it would wait for the
  // response. The code is therefore lent to the statement for this one exchange and the caller's
  // value put back afterwards.
  s->callFunction = functionCode;
  int16_t rc = SendAndRead(s, wait);
  s->callFunction = caller;
  s->execFlags &= ~kExecRunning;
  return CursorOpenResult(s, rc);
}

// A pending asynchronous call of the function goes on where it stopped (no
// second request); once it ends, a cursor it opened is checked as after a
// synchronous open. The SQL return code.
short continuePending(StatementRecord* s, uint8_t functionCode) {
  short rc = AsyncExec(s, functionCode);
  // AsyncExec checks a cursor open just for the codes 11, 12 and 48, so the check for catalog
  // codes is made here. FinishExecution takes the internal results, hence SQL_SUCCESS turns back
  // into 0 and SQL_SUCCESS_WITH_INFO into 1.
  if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && (s->stateBits & (kStCursorRequested | kStCursorIsOpen)))
    rc = FinishExecution(s, CursorOpenResult(s, rc == SQL_SUCCESS ? 0 : 1));
  return rc;
}

// The session settings the statement's attributes ask for, before its
// catalog request is written; the call's text needs no transaction test.
int16_t catalogOptions(StatementRecord* s) {
  if (s == s->connection->connectionStatement) return 0;
  // A result other than -1 lets the catalog call go on.
  return CheckOptions(s, nullptr, 0, 1) == -1 ? -1 : 0;
}

// A procedure-not-found failure reads as the driver's own message.
void replaceMissingProcedure(StatementRecord* s) {
  uint16_t id = 0;
  int32_t native = 0;
  // The first error is looked at without being removed. If its native number is 2812, the
  // statement's diagnostics are dropped and the one message takes their place; otherwise they stay
  // as the server sent them.
  if (PeekError(s, &id, &native) == 0 && native == kNativeProcedureMissing) {
    FreeErrors(s);
    PostSQLError(s, kMsgProcedureMissing);
  }
}

// The common checks of a catalog call before anything goes out.
int checkStatement(StatementRecord* s) {
  // DoDD and SQLGetTypeInfoWide deal with a running asynchronous call before they come here, so a
  // statement that passes this point is about to start a new request.
  if ((s->stateBits & kAsyncRunning) == kAsyncRunning) {
    PostSQLError(s, kMsgSequenceError);
    return -1;
  }
  if ((s->stateBits & (kStServerCursor | kStDataAtExec)) || s->resultKind == 1) {
    PostSQLError(s, kMsgBusyOwn);
    return -1;
  }
  if (!IsConnectionNotBusyWithMe(s)) {
    PostSQLError(s, kMsgBusyOwn);
    return -1;
  }
  ConnectionRecord* c = s->connection;
  // The connection carries one response at a time: another statement that still owns it has to
  // finish first.
  if (c->busyOwner && c->busyOwner != s) {
    PostSQLError(s, kMsgBusyOther);
    return -1;
  }
  return 0;
}

// The comparison is exact, case included, and works on a counted text that need not be terminated.
bool sameText(const uint16_t* a, int an, const char* b) {
  int bn = static_cast<int>(strlen(b));
  if (an != bn) return false;
  for (int i = 0; i < an; ++i)
    if (a[i] != static_cast<unsigned char>(b[i])) return false;
  return true;
}

int16_t runCall(StatementRecord* s, CatalogCall* call, bool mayRepeat);

// A call's result as ODBC 3 describes it: the ODBC 3 names and the NOT
// NULL marks, and the function that made it.
void finishCall(StatementRecord* s, const CatalogCall* call) {
  // The code comes from the call and not from runCall's local variable, so a wildcard SQLTables is
  // still recorded under the call's own code.
  s->catalogFunction = call->functionCode;
  ClearNullable(s, call->notNullColumns);
  SetColNames(s, call->relabelColumns, call->relabelIndexes);
}

}  // namespace

// A name made of plain units stays as it is; other names, an empty one included, go in brackets
// with each closing bracket doubled: my db gives [my db] and a]b gives [a]]b]. In the worst case
// the output takes 2 * length + 3 units with its terminator, and callers size their arrays by
// that.
int QuoteIdentifier(const uint16_t* name, int length, uint16_t* out) {
  bool plain = length > 0;
  for (int i = 0; i < length && plain; ++i) plain = isIdentifierUnit(name[i], i == 0);
  int n = 0;
  if (plain) {
    memcpy(out, name, 2 * static_cast<size_t>(length));
    n = length;
  } else {
    out[n++] = '[';
    for (int i = 0; i < length; ++i) {
      if (name[i] == ']') out[n++] = ']';
      out[n++] = name[i];
    }
    out[n++] = ']';
  }
  out[n] = 0;
  return n;
}

int ConvertArgument(const uint16_t* text, int length, int isPattern, const CatalogCall* call,
                    const ConnectionRecord* c, uint16_t** cursor, int metadataId) {
  // Turns ODBC backslash escapes into the bracket form of Transact-SQL patterns: a\_b becomes
  // a[_]b. One input unit yields at most three output units, which the callers' buffers are sized
  // for. *cursor moves past the terminator, so converted arguments lie one behind the other. The
  // result is 1 when an unescaped _ or % was met.
  uint16_t* out = *cursor;
  int wildcard = 0;
  const bool linked = call->argValues[0] != nullptr;
  const bool generation = (c->serverFlags & kServerGenerations) != 0;
  for (int i = 0; i < length; ++i) {
    uint16_t u = text[i];
    if (isPattern && (u == '\\' || u == '[')) {
      uint16_t escaped = u;
      if (u == '\\') {
        // A backslash at the end has nothing to escape and is left out.
        if (++i >= length) break;  // a backslash that ends the argument
        escaped = text[i];
      }
      if (escaped == '\\') {
        *out++ = '\\';
      } else if (linked) {
        *out++ = escaped;
      } else if (escaped == '[' || escaped == '_' || escaped == '%') {
        // For table privileges on a server without either kServerGenerations bit, the character
        // goes out bare; the other calls bracket it.
        if (generation || call->functionCode != kCatTablePrivileges) {
          *out++ = '[';
          *out++ = escaped;
          *out++ = ']';
        } else {
          *out++ = escaped;
        }
      } else {
        *out++ = '\\';
        *out++ = escaped;
      }
      continue;
    }
    if (u == '_' || u == '%') {
      wildcard = 1;
      // With metadataId set the argument is a name and not a pattern, so _ and % are bracketed to
      // match themselves. The function still returns 1 for them.
      if (metadataId) {
        *out++ = '[';
        *out++ = u;
        *out++ = ']';
        continue;
      }
    }
    *out++ = u;
  }
  *out++ = 0;
  *cursor = out;
  return wildcard;
}

void ClearNullable(StatementRecord* s, uint32_t mask) {
  for (unsigned i = 0; i < 32; ++i) {
    if (!(mask & (1u << i))) continue;
    // A bit for a column the result does not have is skipped.
    if (ColumnRecord* r = ColumnAt(s, i + 1)) r->columnFlags = set_bitfield16(r->columnFlags, 0, 1, kFlagNullable);
  }
}

void SetColNames(StatementRecord* s, uint32_t mask, uint32_t indexes) {
  for (unsigned i = 0; i < 32; ++i) {
    if (!(mask & (1u << i))) continue;
    const char* name = kColNames[indexes & 0xF];
    // The index is used up even when the column is missing from the result; otherwise the names
    // after it would move to the wrong columns.
    indexes >>= 4;
    if (ColumnRecord* r = ColumnAt(s, i + 1)) {
      strCopyU8ToSQLTCHAR(r->columnName, name);
      strCopyU8ToSQLTCHAR(r->baseColumnName, name);
    }
  }
}

namespace {

// The SELECT of one database's tables for a catalog pattern on TDS 4.2:
// the database in its literal place with quotes doubled and in its
// identifier places bracket-quoted, the patterns as literals.
bool appendDatabaseSelect(Text* out, const char* format, const uint16_t* db, int dbLength, const uint16_t* quotedDb,
                          int quotedLength, const uint16_t* table, const uint16_t* schema, const uint16_t* types,
                          int* place) {
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      ++p;
      // The counter belongs to the caller and runs on through the four parts of one SELECT, so
      // places 0 to 7 are counted over the whole statement and not within a part.
      const int n = (*place)++;
      // Places: 0 the literal, 1-3 identifiers, 4 table, 5 schema, 6
      // types, 7 the identifier of the permissions table.
      if (n == 0)
        out->literal(db, static_cast<size_t>(dbLength));
      else if (n <= 3 || n == 7)
        out->add(quotedDb, static_cast<size_t>(quotedLength));
      else if (n == 4)
        out->literal(table, unistrlen(table));
      else if (n == 5)
        out->literal(schema, unistrlen(schema));
      else
        out->literal(types, unistrlen(types));
      continue;
    }
    out->add(static_cast<unsigned char>(*p));
  }
  return out->ok();
}

// A resource's text with each %s filled by the piece of its place.
bool appendWithPlaces(Text* out, const char* format, const uint16_t* const* pieces, const int* lengths,
                      const bool* literal, int places) {
  int n = 0;
  for (const char* p = format; *p; ++p) {
    // A %s beyond the given number of places is copied as plain text, as is a percent sign
    // followed by something else, so LIKE patterns in a resource survive.
    if (p[0] == '%' && p[1] == 's' && n < places) {
      ++p;
      if (literal[n])
        out->literal(pieces[n], static_cast<size_t>(lengths[n]));
      else
        out->add(pieces[n], static_cast<size_t>(lengths[n]));
      ++n;
      continue;
    }
    out->add(static_cast<unsigned char>(*p));
  }
  return out->ok();
}

// The names found by the list query, kept in three parallel arrays on the statement's heap. The
// list owns the arrays and the name copies; excluded[i] is set by the probe when the login cannot
// use database i.
struct DatabaseList {
  StatementRecord* s;
  uint16_t** names = nullptr;
  int* lengths = nullptr;
  bool* excluded = nullptr;
  int count = 0;
  int capacity = 0;
  ~DatabaseList() {
    for (int i = 0; i < count; ++i) SQLFreeMemory(s, names[i]);
    SQLFreeMemory(s, names);
    SQLFreeMemory(s, lengths);
    SQLFreeMemory(s, excluded);
  }
  bool add(const uint16_t* name, int length) {
    if (count == capacity) {
      int grown = capacity ? 2 * capacity : 16;
      // Capacity goes 16, 32, 64 and so on. The three new arrays are obtained before an old one is
      // released, so a failed allocation leaves the list as it was.
      auto* n = static_cast<uint16_t**>(SQLAllocateMemory(s, sizeof(uint16_t*) * grown));
      auto* l = static_cast<int*>(SQLAllocateMemory(s, sizeof(int) * grown));
      auto* e = static_cast<bool*>(SQLAllocateMemory(s, sizeof(bool) * grown));
      if (!n || !l || !e) {
        SQLFreeMemory(s, n);
        SQLFreeMemory(s, l);
        SQLFreeMemory(s, e);
        return false;
      }
      if (count) {
        memcpy(n, names, sizeof(uint16_t*) * count);
        memcpy(l, lengths, sizeof(int) * count);
        memcpy(e, excluded, sizeof(bool) * count);
      }
      SQLFreeMemory(s, names);
      SQLFreeMemory(s, lengths);
      SQLFreeMemory(s, excluded);
      names = n;
      lengths = l;
      excluded = e;
      capacity = grown;
    }
    // The name is copied because the caller reuses its row buffer. count goes up last, so the
    // destructor does not meet a slot without a name.
    auto* copy = static_cast<uint16_t*>(SQLAllocateMemory(s, 2 * (static_cast<size_t>(length) + 1)));
    if (!copy) return false;
    memcpy(copy, name, 2 * static_cast<size_t>(length));
    copy[length] = 0;
    names[count] = copy;
    lengths[count] = length;
    excluded[count] = false;
    ++count;
    return true;
  }
};

// The database a 916 message names: its last quoted name ("... is not a
// valid user in database 'D'."; other quoted names, such as the login, come
// before it), taken whole as the server quotes it (a doubled quote is one
// quote), compared as the server compares names: the same units first,
// then, on a server that ignores case, the same without case. -1: none.
int databaseNamedIn(const uint16_t* text, int textLength, const DatabaseList& databases, bool caseSensitive) {
  int close = textLength - 1;
  while (close > 0 && text[close] != '\'') --close;
  if (close <= 0) return -1;
  // Back to the opening quote: a quote before a quote is a doubled one.
  int open = close - 1;
  // In 'it''s' the scan from the end meets the inner pair, steps over both quotes and goes on to
  // the one before the i, which is not preceded by another quote.
  for (; open >= 0; --open) {
    if (text[open] != '\'') continue;
    if (open > 0 && text[open - 1] == '\'') {
      --open;
      continue;
    }
    break;
  }
  if (open < 0) return -1;
  // Database names are at most 128 units (a message's quoted text longer
  // than any name names none).
  uint16_t name[260];
  int n = 0;
  for (int k = open + 1; k < close; ++k) {
    if (n == static_cast<int>(sizeof name / sizeof name[0])) return -1;
    name[n++] = text[k];
    // The second quote of a doubled pair is stepped over, so the name holds one, as the listed
    // name does.
    if (text[k] == '\'') ++k;
  }
  // The first match without case is remembered while the search goes on, because an exact match
  // further down the list must win: with Sales and SALES both present, a message naming SALES
  // excludes SALES.
  int folded = -1;
  for (int i = 0; i < databases.count; ++i) {
    if (databases.lengths[i] != n) continue;
    const uint16_t* listed = databases.names[i];
    if (memcmp(name, listed, 2 * static_cast<size_t>(n)) == 0) return i;
    if (caseSensitive || folded >= 0) continue;
    int k = 0;
    while (k < n && unictfrm_ToLower(name[k]) == unictfrm_ToLower(listed[k])) ++k;
    if (k == n) folded = i;
  }
  return folded;
}

}  // namespace

// Returns 1 when the query was run on the application's statement and 0 on failure. The list and
// the probe run on the connection's own statement, so the application's statement keeps its state
// until the final query; errors of the list query are moved over to it.
int ProcessWildCardQualifier(StatementRecord* s, CatalogCall* call, const uint16_t* catalogPattern) {
  ConnectionRecord* c = s->connection;
  StatementRecord* cs = c->connectionStatement;
  if (!cs) return 0;
  const char* list = BuiltInTextOf(466);
  const char* probe = BuiltInTextOf(475);
  const char* select[4] = {BuiltInTextOf(467), BuiltInTextOf(468), BuiltInTextOf(469), BuiltInTextOf(470)};
  const char* order = BuiltInTextOf(471);
  // The resource texts are checked together before anything is sent, so a missing one does not
  // leave the work half done.
  if (!list || !probe || !select[0] || !select[1] || !select[2] || !select[3] || !order) return 0;

  // 1. The databases the pattern matches.
  DatabaseList databases{s};
  {
    Text query(s);
    const uint16_t* pieces[1] = {catalogPattern};
    const int lengths[1] = {static_cast<int>(unistrlen(catalogPattern))};
    const bool literal[1] = {true};
    // The terminator is added for the wide call and then left out of the count that is passed with
    // it.
    if (!appendWithPlaces(&query, list, pieces, lengths, literal, 1) || !query.add(uint16_t{0})) return 0;
    FreeErrors(cs);
    short rc = SQLExecDirectWide(cs, query.units(), query.length() - 1);
    if (!SQL_SUCCEEDED(rc)) {
      // The errors are moved to the application's statement before the helper is closed.
      XferErrors(s, cs);
      SQLFreeStmt(cs, SQL_CLOSE);
      return 0;
    }
    for (;;) {
      rc = SQLFetch(cs);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        XferErrors(s, cs);
        SQLFreeStmt(cs, SQL_CLOSE);
        return 0;
      }
      uint16_t name[260];
      SQLLEN length = 0;
      rc = SQLGetData(cs, 1, SQL_C_WCHAR, name, sizeof name - 2, &length);
      // A row whose name cannot be read or is NULL, which shows as a negative length, is passed
      // over and does not end the list.
      if (!SQL_SUCCEEDED(rc) || length < 0) continue;
      // The length comes back in bytes: master gives 12, hence 6 units. A longer length than the
      // buffer is held to the buffer's size.
      int units = static_cast<int>(length > static_cast<SQLLEN>(sizeof name - 2) ? (sizeof name - 2) / 2 : length / 2);
      if (!databases.add(name, units)) {
        SQLFreeStmt(cs, SQL_CLOSE);
        return 0;
      }
    }
    SQLFreeStmt(cs, SQL_CLOSE);
  }

  // 2. One probe per database in one batch; a database the login cannot
  // use answers 916 and is left out.
  if (databases.count > 0) {
    Text batch(s);
    for (int i = 0; i < databases.count; ++i) {
      // Twice the longest name the row buffer takes, plus two brackets and the terminator, as
      // QuoteIdentifier may need.
      uint16_t quoted[2 * 260 + 3];
      int q = QuoteIdentifier(databases.names[i], databases.lengths[i], quoted);
      const uint16_t* pieces[2] = {databases.names[i], quoted};
      const int lengths[2] = {databases.lengths[i], q};
      const bool literal[2] = {true, false};
      if (!appendWithPlaces(&batch, probe, pieces, lengths, literal, 2)) return 0;
    }
    if (!batch.add(uint16_t{0})) return 0;
    FreeErrors(cs);
    // Runs after each result of the batch, since the diagnostics of one result cannot be counted
    // on after the next call on the same statement. Errors other than 916 leave the database in
    // the list.
    auto exclude = [&] {
      for (DiagnosticRecord* r = cs->head.firstDiagnostic; r; r = r->next) {
        if (r->serverNumber != kNativeNoDatabaseAccess) continue;
        const int i = databaseNamedIn(DiagText(r), r->textLength, databases, c->caseSensitive != 0);
        if (i >= 0) databases.excluded[i] = true;
      }
    };
    short rc = SQLExecDirectWide(cs, batch.units(), batch.length() - 1);
    exclude();
    // A database's probe can fail while the rest of the batch goes on, so the results are walked
    // to the end. The guard bounds the walk: with 3 databases at most 14 further results are asked
    // for.
    for (int guard = 0; rc != SQL_NO_DATA && !IsConnectionNotBusyWithMe(cs) && guard < 2 * databases.count + 8;
         ++guard) {
      rc = SQLMoreResults(cs);
      exclude();
    }
    // What the probe reported has served its purpose and does not reach the application.
    FreeErrors(cs);
    SQLFreeStmt(cs, SQL_CLOSE);
  }

  // 3. The patterns and the type letters.
  static const uint16_t kAll[] = {'%', 0};
  int tableUnits = call->argValues[1] ? call->argLengths[1] : 0;
  int schemaUnits = call->argValues[2] ? call->argLengths[2] : 0;
  // Room for both patterns at three units for each input unit, with some over for the two
  // terminators.
  auto* work = static_cast<uint16_t*>(SQLAllocateMemory(s, 2 * (3 * static_cast<size_t>(tableUnits + schemaUnits) + 8)));
  if (!work) return 0;
  struct Free {
    StatementRecord* s;
    uint16_t* p;
    ~Free() { SQLFreeMemory(s, p); }
  } freeWork{s, work};
  uint16_t* cursor = work;
  const uint16_t* table = kAll;
  const uint16_t* schema = kAll;
  if (call->argValues[1]) {
    table = cursor;
    ConvertArgument(call->argValues[1], tableUnits, 1, call, c, &cursor, s->metadataId);
  }
  if (call->argValues[2]) {
    schema = cursor;
    ConvertArgument(call->argValues[2], schemaUnits, 1, call, c, &cursor, s->metadataId);
  }
  // Without a type list all three letters stand. With one they are rebuilt from the words found in
  // it.
  uint16_t letters[4] = {'S', 'U', 'V', 0};
  Text typeList(s);
  if (call->argValues[4] && !quoteTypeList(call->argValues[4], call->argLengths[4], false, &typeList)) return 0;
  if (call->argValues[4]) {
    const uint16_t* list = typeList.units();
    const int n = typeList.length();
    // Searches the quoted list for a word, folding the list to upper case but not the word, so the
    // resource words have to be in upper case to match.
    auto contains = [&](const char* word) {
      const int w = static_cast<int>(strlen(word));
      for (int at = 0; at + w <= n; ++at) {
        int i = 0;
        while (i < w && unictfrm_ToUpper(list[at + i]) == static_cast<unsigned char>(word[i])) ++i;
        if (i == w) return true;
      }
      return false;
    };
    int k = 0;
    const char* system = BuiltInTextOf(472);
    const char* tableWord = BuiltInTextOf(473);
    const char* view = BuiltInTextOf(474);
    if (system && contains(system)) letters[k++] = 'S';
    if (tableWord && contains(tableWord)) letters[k++] = 'U';
    if (view && contains(view)) letters[k++] = 'V';
    // If no word was found, this leaves the letters empty, and the queries get an empty text in
    // their type place.
    letters[k] = 0;
  }

  // 4. One SELECT per database left, in a union, ordered.
  Text query(s);
  bool any = false;
  for (int i = 0; i < databases.count; ++i) {
    if (databases.excluded[i]) continue;
    uint16_t quoted[2 * 260 + 3];
    int q = QuoteIdentifier(databases.names[i], databases.lengths[i], quoted);
    // Counting starts again for each database and runs on through the four parts.
    int place = 0;
    for (const char* part : select)
      if (!appendDatabaseSelect(&query, part, databases.names[i], databases.lengths[i], quoted, q, table, schema,
                                letters, &place))
        return 0;
    any = true;
  }
  if (any) {
    // The SELECT texts are joined by the word that closes each of them, so the last one has a
    // "union " too many. The cut takes six units off without looking at them: the last resource
    // part has to end with that word and its blank.
    static const char kUnion[] = "union ";
    const int n = query.length();
    const int u = static_cast<int>(sizeof kUnion - 1);
    if (n >= u) query.cut(n - u);
    query.ascii(order);
  } else {
    // With no database left, a procedure call with an empty table name stands in, so the
    // application still gets a result set.
    query.ascii("sp_tables ''");
  }
  if (!query.add(uint16_t{0})) return 0;

  // 5. On the application's statement.
  s->execFlags |= kExecOwnCatalog;
  CleanUpWithMode(s, 0x3);
  int16_t rc = ExecLanguage(s, query.units(), query.length() - 1, nullptr, 0, 1, 0);
  s->execFlags &= ~kExecRunning;
  if (rc == -1) return 0;
  return 1;
}

namespace {

// Writes and runs one procedure call from measured arguments. The result is 0 or 1 when the
// response is there, 2 while an asynchronous one is pending and -1 on failure. mayRepeat allows
// one second attempt without the catalog.
int16_t runCall(StatementRecord* s, CatalogCall* call, bool mayRepeat) {
  ConnectionRecord* c = s->connection;
  const uint16_t wait = queryTimeout(s);
  uint8_t code = call->functionCode;
  const bool linked = call->argValues[0] != nullptr;
  const uint16_t* catalog = call->argValues[3];
  const int catalogUnits = catalog ? call->argLengths[3] : 0;
  // A catalog of % with an empty table and an empty schema asks ODBC for the list of catalogs. It
  // is not a pattern to expand, so it goes to the plain procedure, without a database prefix.
  const bool allCatalogs = catalog && sameText(catalog, catalogUnits, "%") && call->argValues[1] &&
                           call->argLengths[1] == 0 && call->argValues[2] && call->argLengths[2] == 0;

  // Room for the database name, then every argument converted (brackets
  // at most triple a unit).
  size_t room = 16 + static_cast<size_t>(catalogUnits) + 1;
  for (int i = 0; i < call->argCount; ++i)
    if (call->argValues[i]) room += 3 * static_cast<size_t>(call->argLengths[i]) + 2;
  auto* work = static_cast<uint16_t*>(SQLAllocateMemory(s, 2 * room));
  if (!work) return -1;
  struct Free {
    StatementRecord* s;
    void* p;
    ~Free() { SQLFreeMemory(s, p); }
  } freeWork{s, work};

  // The database the procedure runs in, without pattern escapes.
  uint16_t* database = work;
  int databaseUnits = catalog ? unescape(catalog, catalogUnits, database) : 0;
  // The converted arguments start behind the database name and its terminator, which have to last
  // until the request is written.
  uint16_t* cursor = work + databaseUnits + 1;

  if (code == kCatTables && catalog && !linked && odbc3(c) && !allCatalogs) {
    uint16_t* converted = cursor;
    uint16_t* end = cursor;
    // This conversion is a trial to learn whether a wildcard is there. It writes through end and
    // leaves cursor alone, so on 7.0 the argument loop later converts the catalog afresh over the
    // same space.
    if (ConvertArgument(catalog, catalogUnits, 1, call, c, &end, s->metadataId)) {
      if (!tds70(c)) {
        if (!ProcessWildCardQualifier(s, call, converted)) return -1;
        s->catalogFunction = call->functionCode;
        SetColNames(s, call->relabelColumns, call->relabelIndexes);
        return 0;
      }
      code = kCatTablesWildcard;
    }
  }

  // The procedure is called through the database it has to report on, as in mydb..sp_columns.
  // Linked calls pass the catalog as an argument alone, and a wildcard names no single database.
  const bool prefixed = !linked && catalog && catalogUnits > 0 && code != kCatTablesWildcard && !allCatalogs;
  // Each function has two neighbouring entries, the second for linked servers. A null entry means
  // that the form does not exist, and the call fails.
  const char* procedure = kProcNames[2 * (code - kCatTables) + (linked ? 1 : 0)];
  if (!procedure) return -1;
  // In the cursor form the request calls a cursor-opening procedure, and the catalog procedure's
  // name travels as one of its parameters. The database prefix goes on whichever name is called.
  const bool cursorForm = IsCursorOn(s) && (c->serverFlags & kServerGenerations);
  const char* rpc = cursorForm ? ((call->charArgs & 0x80) ? "sp_cursoropen" : "sp_ddopen") : procedure;

  // The longest case is a 128-unit database name with each unit doubled, two brackets, two dots
  // and the procedure's name with its terminator.
  uint16_t name[2 * 129 + 3 + 32];
  int n = 0;
  if (prefixed) {
    n = QuoteIdentifier(database, databaseUnits < 128 ? databaseUnits : 128, name);
    name[n++] = '.';
    name[n++] = '.';
  }
  strCopyU8ToSQLTCHAR(name + n, rpc);

  // A fresh start for the statement.
  CleanUpWithMode(s, 0x3);
  FreeErrors(s);
  s->execFlags &= ~0x200u;
  s->returnStatusSeen = 0;
  // Has to come before the request header, since the session settings must be in force when the
  // procedure runs.
  if (catalogOptions(s) != 0) return -1;

  int16_t rc = 0;
  if (cursorForm)
    rc = writeCursorHead(s, name, procedure, wait);
  else
    rc = WriteRPCHeader(s, nullptr, 0, name, 0) == 0 ? 0 : -1;

  // Argument 0 is the linked server and is sent in the linked form only. The rest are sent by
  // position, so a NULL one is still written to keep the others in their places.
  for (int i = linked ? 0 : 1; i < call->argCount && rc == 0; ++i) {
    const uint16_t* value = call->argValues[i];
    // SQLTables marks its type list in charArgs, but the mark takes effect just when the call has
    // become kCatTablesWildcard; plain kCatTables sends the variable form.
    const bool fixed = (call->charArgs & (1u << i)) && code != kCatTables;
    if (!value) {
      rc = addArgument(s, nullptr, 0, fixed, wait);
      continue;
    }
    int units = call->argLengths[i];
    const uint16_t* text = value;
    // The type list is a list of quoted words and not a pattern, so it goes round ConvertArgument.
    // In the cursor form its quotes are doubled again.
    if ((code == kCatTables || code == kCatTablesWildcard) && i == 4) {
      // The type list, quoted (the single "%" passes as it is).
      if (units > 0 && !(units == 1 && value[0] == '%')) {
        Text list(s);
        if (!quoteTypeList(value, units, cursorForm, &list)) {
          rc = -1;
          break;
        }
        rc = addArgument(s, list.units(), list.length(), fixed, wait);
        continue;
      }
    } else {
      uint16_t* start = cursor;
      ConvertArgument(value, units, (call->patternArgs >> i) & 1, call, c, &cursor, s->metadataId);
      text = start;
      // cursor now stands behind the terminator, hence the 1: for a four-unit name without escapes
      // it moved by five.
      units = static_cast<int>(cursor - start - 1);
      // TDS 4.2 takes the catalog of SQLTables without its escapes.
      if (i == 3 && code == kCatTables && !tds70(c)) {
        text = database;
        units = databaseUnits;
      }
    }
    rc = addArgument(s, text, units, fixed, wait);
  }
  // Tells these procedures that an ODBC 3 application asks. The parameter goes by name and comes
  // last, after the positional ones.
  if (rc == 0 && odbc3(c) && !linked &&
      (code == kCatColumns || code == kCatSpecialColumns || code == kCatProcedureColumns)) {
    static const uint16_t kOdbcVer[] = {'@', 'O', 'D', 'B', 'C', 'V', 'e', 'r', 0};
    uint8_t three = 3;
    rc = AddProcParam(s, nullptr, kOdbcVer, 0x30, &three, 1, 1, 0, wait) == 0 ? 0 : -1;
  }
  if (rc != 0) {
    // Drops the partly written request, so the next one does not start behind its remains.
    s->requestUsed = 0;
    return -1;
  }

  // The wildcard form is pending under kCatTables, because the application's repeated SQLTables
  // arrives with that code and AsyncExec compares the two.
  rc = runRequest(s, cursorForm, code == kCatTablesWildcard ? uint8_t{kCatTables} : code);
  if (rc == -1) {
    // What is left of a failed response is read away, or the connection would stay busy and the
    // second attempt could not be sent.
    if (!IsConnectionNotBusyWithMe(s)) DiscardResults(s);
    if (catalog && mayRepeat) {
      // The catalog's database failed: its empty result from the current
      // database instead.
      static const uint16_t kBlank[] = {' ', 0};
      // The copy leaves the caller's call as it was. A single blank as the object name matches
      // nothing, so the columns come back without rows; passing false ends the recursion after
      // this attempt, and the errors of the first one are dropped.
      CatalogCall again = *call;
      again.argValues[3] = nullptr;
      again.nullArgs |= 1u << 3;
      again.argValues[1] = kBlank;
      again.argLengths[1] = 1;
      FreeErrors(s);
      return runCall(s, &again, false);
    }
    if (!catalog) replaceMissingProcedure(s);
    return -1;
  }
  // A pending call has no finished result to label yet; DoDD labels it when a later poll ends it.
  if (rc == 0 || rc == 1) finishCall(s, call);
  return rc;
}

// Lengths measured and checked, NULL arguments marked. 0 or -1 (posted).
int measureArguments(StatementRecord* s, CatalogCall* call) {
  call->nullArgs = 0;
  for (int i = 0; i < call->argCount; ++i) {
    const uint16_t* v = call->argValues[i];
    if (!v) {
      call->nullArgs |= static_cast<uint16_t>(1u << i);
      // This 4 is not the length of a text: for a NULL argument the pointer has to be tested
      // before the length is used.
      call->argLengths[i] = 4;
      continue;
    }
    int length = call->argLengths[i];
    if (length == SQL_NTS) {
      size_t n = unistrlen(v);
      // Lengths are stored in 16 bits, so a longer terminated text is held to 32767 units.
      // Negative lengths other than SQL_NTS are refused.
      length = n > 0x7FFF ? 0x7FFF : static_cast<int>(n);
    } else if (length < 0) {
      PostSQLError(s, kMsgBadLength);
      return -1;
    }
    if (length > call->argMaxLengths[i]) {
      // In a pattern an escaped character counts once: with a limit of 128, a 130-unit pattern
      // holding two \_ pairs passes, since 130 - 2 = 128. Pairs are looked for only when the plain
      // length is over the limit.
      int escapes = 0;
      if ((call->patternArgs >> i) & 1) {
        for (int k = 0; k + 1 < length; ++k) {
          if (v[k] == '\\' && (v[k + 1] == '\\' || v[k + 1] == '_' || v[k + 1] == '%')) {
            ++escapes;
            // Steps over the escaped unit, so the second backslash of a pair does not start
            // another escape.
            ++k;
          }
        }
      }
      if (length - escapes > call->argMaxLengths[i]) {
        PostSQLError(s, kMsgBadLength);
        return -1;
      }
    }
    call->argLengths[i] = static_cast<int16_t>(length);
  }
  return 0;
}

// A catalog argument of the form server.catalog names a linked server on
// TDS 7.0 while catalog arguments are patterns.
void splitLinkedServer(StatementRecord* s, CatalogCall* call, uint16_t* serverOut, uint16_t* catalogOut) {
  ConnectionRecord* c = s->connection;
  const uint16_t* catalog = call->argValues[3];
  // With metadataId set the catalog is a plain name, and a dot in it is part of that name. Before
  // 7.0 no linked form is used.
  if (!tds70(c) || s->metadataId || !catalog) return;
  const int n = call->argLengths[3];
  // The first dot divides: SRV.db gives server SRV and catalog db, and SRV.a.b leaves a.b as the
  // catalog.
  int dot = 0;
  while (dot < n && catalog[dot] != '.') ++dot;
  if (dot >= n) return;
  memcpy(serverOut, catalog, 2 * static_cast<size_t>(dot));
  serverOut[dot] = 0;
  call->argValues[0] = serverOut;
  call->argLengths[0] = static_cast<int16_t>(dot);
  const int rest = n - dot - 1;
  if (rest <= 0) {
    // Nothing follows the dot, as in SRV., so the linked server is asked without a catalog.
    call->argValues[3] = nullptr;
    call->argLengths[3] = 4;
    call->nullArgs |= 1u << 3;
  } else {
    memcpy(catalogOut, catalog + dot + 1, 2 * static_cast<size_t>(rest));
    catalogOut[rest] = 0;
    call->argValues[3] = catalogOut;
    call->argLengths[3] = static_cast<int16_t>(rest);
  }
}

// The call starts zeroed: argument 0 is null, which means no linked server, and the masks are
// empty. Each entry point then adds what its procedure needs.
CatalogCall newCall(const ConnectionRecord* c, uint8_t code, int count) {
  CatalogCall call{};
  call.functionCode = code;
  call.argCount = static_cast<int16_t>(count);
  for (int i = 0; i < kCatalogArgs; ++i) {
    call.argMaxLengths[i] = static_cast<int16_t>(nameMax(c));
    call.argLengths[i] = SQL_NTS;
  }
  return call;
}

void setArg(CatalogCall* call, int i, const uint16_t* value, SQLSMALLINT length) {
  call->argValues[i] = value;
  call->argLengths[i] = length;
}

// Arguments 1 to 3: the object, its schema and its catalog.
void setNames(CatalogCall* call, const uint16_t* object, SQLSMALLINT objectLength, const uint16_t* schema,
              SQLSMALLINT schemaLength, const uint16_t* catalog, SQLSMALLINT catalogLength) {
  // The slots follow the order of the procedures' parameters, object first, while the ODBC
  // functions take the catalog first.
  setArg(call, 1, object, objectLength);
  setArg(call, 2, schema, schemaLength);
  setArg(call, 3, catalog, catalogLength);
}

// ODBC 3 applications get every schema for a NULL one.
void defaultSchema(const ConnectionRecord* c, CatalogCall* call) {
  // Static because the call keeps the pointer and not a copy.
  static const uint16_t kAll[] = {'%', 0};
  if (odbc3(c) && !call->argValues[2]) setArg(call, 2, kAll, 1);
}

// Linked-server calls of some functions open their server cursor with
// sp_cursoropen.
void markCursorOpen(const StatementRecord* s, CatalogCall* call, const uint16_t* catalog, SQLSMALLINT length) {
  if (!catalog || !tds70(s->connection) || s->metadataId) return;
  // This runs before DoDD has measured the arguments, so SQL_NTS is resolved here. A catalog with
  // a dot sets bit 7 of charArgs, which is free because arguments use bits 0 to 6; runCall tests
  // it in the cursor form.
  const int n = length == SQL_NTS ? static_cast<int>(unistrlen(catalog)) : length;
  for (int i = 0; i < n; ++i)
    if (catalog[i] == '.') call->charArgs |= 0x80;
}

short refuse(StatementRecord* s, uint16_t id) {
  PostSQLError(s, id);
  return SQL_ERROR;
}

void setColumns(CatalogCall* call, uint32_t notNull, Relabel r) {
  call->notNullColumns = notNull;
  call->relabelColumns = r.mask;
  call->relabelIndexes = r.indexes;
}

}  // namespace

// The entry points build the call anew each time, so a repeated call brings its column labels
// along and a pending run can be finished from them. New calls are checked, measured and run; the
// stored lengths are not valid before measureArguments.
short DoDD(StatementRecord* s, CatalogCall* call) {
  if ((s->stateBits & kAsyncRunning) == kAsyncRunning) {
    short rc = continuePending(s, call->functionCode);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) finishCall(s, call);
    else if (rc == SQL_ERROR && !call->argValues[3]) replaceMissingProcedure(s);
    return rc;
  }
  if (checkStatement(s) != 0) return SQL_ERROR;
  if (measureArguments(s, call) != 0) return SQL_ERROR;
  uint16_t server[130], catalog[130];
  const uint8_t code = call->functionCode;
  // These three functions have no linked-server procedure in kProcNames, so their catalog is not
  // split and a dot stays part of it.
  if (code != kCatSpecialColumns && code != kCatProcedures && code != kCatProcedureColumns)
    splitLinkedServer(s, call, server, catalog);
  int16_t rc = runCall(s, call, true);
  if (rc == 0 || rc == 1) return FinishExecution(s, rc);
  if (rc == 2) {
    s->asyncFunction = code == kCatTablesWildcard ? uint8_t{kCatTables} : code;
    return SQL_STILL_EXECUTING;
  }
  return toSql(rc);
}

// Declares s, entry and c in the function that uses it, and returns from that function on a bad
// handle. It has to stand first there, and entry lives until the function returns.
#define CATALOG_ENTRY()                          \
  StatementRecord* s = statementOf(handle);      \
  if (!s) return SQL_INVALID_HANDLE;             \
  StatementEntry entry(s);                       \
  ConnectionRecord* c = s->connection

short SQLTablesWide(SQLHSTMT handle, const uint16_t* catalog, SQLSMALLINT catalogLength, const uint16_t* schema,
                    SQLSMALLINT schemaLength, const uint16_t* table, SQLSMALLINT tableLength,
                    const uint16_t* tableType, SQLSMALLINT tableTypeLength) {
  CATALOG_ENTRY();
  CatalogCall call = newCall(c, kCatTables, 5);
  setNames(&call, table, tableLength, schema, schemaLength, catalog, catalogLength);
  setArg(&call, 4, tableType, tableTypeLength);
  // A list of types may be far longer than an object name, so its limit is the largest length the
  // field holds.
  call.argMaxLengths[4] = 0x7FFF;
  // Bit i stands for argument i: table, schema and catalog are patterns here, which lets an
  // escaped character count once in the length check.
  call.patternArgs = (1u << 1) | (1u << 2) | (1u << 3);
  call.charArgs = 1u << 4;
  setColumns(&call, 0, relabel({{1, kNameTableCat}, {2, kNameTableSchem}}));
  defaultSchema(c, &call);
  return DoDD(s, &call);
}

short SQLColumnsWide(SQLHSTMT handle, const uint16_t* catalog, SQLSMALLINT catalogLength, const uint16_t* schema,
                     SQLSMALLINT schemaLength, const uint16_t* table, SQLSMALLINT tableLength, const uint16_t* column,
                     SQLSMALLINT columnLength) {
  CATALOG_ENTRY();
  CatalogCall call = newCall(c, kCatColumns, 5);
  setNames(&call, table, tableLength, schema, schemaLength, catalog, catalogLength);
  setArg(&call, 4, column, columnLength);
  // Table, schema and column are patterns, the catalog is not: a database name with an underscore
  // is taken as it stands.
  call.patternArgs = (1u << 1) | (1u << 2) | (1u << 4);
  setColumns(&call, cols(3, 4, 5, 6, 11, 14, 17),
             relabel({{1, kNameTableCat}, {2, kNameTableSchem}, {7, kNameColumnSize}, {8, kNameBufferLength},
                      {9, kNameDecimalDigits}, {10, kNameRadix}}));
  defaultSchema(c, &call);
  return DoDD(s, &call);
}

short SQLStatisticsWide(SQLHSTMT handle, const uint16_t* catalog, SQLSMALLINT catalogLength, const uint16_t* schema,
                        SQLSMALLINT schemaLength, const uint16_t* table, SQLSMALLINT tableLength,
                        SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  CATALOG_ENTRY();
  static const uint16_t kAll[] = {'%', 0}, kY[] = {'Y', 0}, kN[] = {'N', 0}, kE[] = {'E', 0}, kQ[] = {'Q', 0};
  if (!table) return refuse(s, kMsgTableRequired);
  if (unique != SQL_INDEX_UNIQUE && unique != SQL_INDEX_ALL) return refuse(s, kMsgUniqueness);
  if (reserved != SQL_ENSURE && reserved != SQL_QUICK) return refuse(s, kMsgAccuracy);
  CatalogCall call = newCall(c, kCatStatistics, 7);
  setNames(&call, table, tableLength, schema, schemaLength, catalog, catalogLength);
  // ODBC has no argument for the index name, so the procedure is asked for all indexes.
  setArg(&call, 4, kAll, 1);
  setArg(&call, 5, unique == SQL_INDEX_UNIQUE ? kY : kN, 1);
  setArg(&call, 6, reserved == SQL_ENSURE ? kE : kQ, 1);
  // The flags built here are one unit long, and those in slots 5 and 6 go out in the fixed form.
  call.argMaxLengths[4] = call.argMaxLengths[5] = call.argMaxLengths[6] = 1;
  call.charArgs = (1u << 5) | (1u << 6);
  setColumns(&call, 0,
             relabel({{1, kNameTableCat}, {2, kNameTableSchem}, {8, kNameOrdinal}, {10, kNameAscDesc}}));
  markCursorOpen(s, &call, catalog, catalogLength);
  return DoDD(s, &call);
}

short SQLSpecialColumnsWide(SQLHSTMT handle, SQLUSMALLINT identifierType, const uint16_t* catalog,
                            SQLSMALLINT catalogLength, const uint16_t* schema, SQLSMALLINT schemaLength,
                            const uint16_t* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                            SQLUSMALLINT nullable) {
  CATALOG_ENTRY();
  static const uint16_t kR[] = {'R', 0}, kV[] = {'V', 0}, kC[] = {'C', 0}, kT[] = {'T', 0}, kO[] = {'O', 0},
                        kU[] = {'U', 0}, kNone[] = {'+', 0};
  if (!table) return refuse(s, kMsgTableRequired);
  if (identifierType != SQL_BEST_ROWID && identifierType != SQL_ROWVER) return refuse(s, kMsgColumnType);
  // The scope is unsigned and its values run from 0 up to SQL_SCOPE_SESSION, so one upper bound is
  // enough.
  if (scope > SQL_SCOPE_SESSION) return refuse(s, kMsgScopeType);
  if (nullable != SQL_NO_NULLS && nullable != SQL_NULLABLE) return refuse(s, kMsgNullableType);
  CatalogCall call = newCall(c, kCatSpecialColumns, 7);
  setArg(&call, 1, table, tableLength);
  // The best row id outside the current row's scope is not one the server
  // can promise: no table matches "+".
  if (identifierType == SQL_BEST_ROWID && scope != SQL_SCOPE_CURROW &&
      !(scope == SQL_SCOPE_TRANSACTION && c->attributes[kSlotTxnIsolation] == SQL_TXN_SERIALIZABLE))
    setNames(&call, kNone, 1, schema, schemaLength, catalog, catalogLength);
  // The ODBC constants become the one-letter flags of the procedure: R or V for the kind of
  // column, C or T for the scope, O or U for the nullability.
  setArg(&call, 4, identifierType == SQL_BEST_ROWID ? kR : kV, 1);
  setArg(&call, 5, scope == SQL_SCOPE_CURROW ? kC : kT, 1);
  setArg(&call, 6, nullable == SQL_NO_NULLS ? kO : kU, 1);
  call.argMaxLengths[4] = call.argMaxLengths[5] = call.argMaxLengths[6] = 1;
  call.charArgs = (1u << 4) | (1u << 5) | (1u << 6);
  setColumns(&call, cols(2, 3, 4),
             relabel({{5, kNameColumnSize}, {6, kNameBufferLength}, {7, kNameDecimalDigits}}));
  return DoDD(s, &call);
}

short SQLPrimaryKeysWide(SQLHSTMT handle, const uint16_t* catalog, SQLSMALLINT catalogLength,
                         const uint16_t* schema, SQLSMALLINT schemaLength, const uint16_t* table,
                         SQLSMALLINT tableLength) {
  CATALOG_ENTRY();
  if (!table) return refuse(s, kMsgTableRequired);
  CatalogCall call = newCall(c, kCatPrimaryKeys, 4);
  setNames(&call, table, tableLength, schema, schemaLength, catalog, catalogLength);
  // patternArgs stays empty: a primary key is asked for by exact names.
  setColumns(&call, cols(3, 4, 5), relabel({{1, kNameTableCat}, {2, kNameTableSchem}}));
  markCursorOpen(s, &call, catalog, catalogLength);
  return DoDD(s, &call);
}

short SQLForeignKeysWide(SQLHSTMT handle, const uint16_t* pkCatalog, SQLSMALLINT pkCatalogLength,
                         const uint16_t* pkSchema, SQLSMALLINT pkSchemaLength, const uint16_t* pkTable,
                         SQLSMALLINT pkTableLength, const uint16_t* fkCatalog, SQLSMALLINT fkCatalogLength,
                         const uint16_t* fkSchema, SQLSMALLINT fkSchemaLength, const uint16_t* fkTable,
                         SQLSMALLINT fkTableLength) {
  CATALOG_ENTRY();
  static const uint16_t kEmpty[] = {0};
  if (!pkTable && !fkTable) return refuse(s, kMsgTableRequired);
  CatalogCall call = newCall(c, kCatForeignKeys, 7);
  setArg(&call, 1, pkTable, pkTableLength);
  setArg(&call, 2, pkSchema, pkSchemaLength);
  setArg(&call, 3, pkCatalog, pkCatalogLength);
  setArg(&call, 4, fkTable, fkTableLength);
  setArg(&call, 5, fkSchema, fkSchemaLength);
  // The foreign key's catalog is not sent as an argument of its own. It is compared with the other
  // one below or, when it is the only one given, takes the place of argument 3, which picks the
  // database the procedure runs in.
  setArg(&call, 6, nullptr, 0);
  const int pkUnits = !pkCatalog ? 0 : pkCatalogLength == SQL_NTS ? static_cast<int>(unistrlen(pkCatalog)) : pkCatalogLength;
  const int fkUnits = !fkCatalog ? 0 : fkCatalogLength == SQL_NTS ? static_cast<int>(unistrlen(fkCatalog)) : fkCatalogLength;
  // With catalogs A and B given, the primary key table becomes an empty name, so the answer has no
  // rows. The comparison is by exact units: sales and Sales count as different databases.
  if (pkUnits <= 0 && fkCatalog && fkUnits > 0) {
    setArg(&call, 3, fkCatalog, static_cast<SQLSMALLINT>(fkUnits));
  } else if (pkUnits > 0 && fkCatalog && fkUnits > 0 &&
             (pkUnits != fkUnits || memcmp(pkCatalog, fkCatalog, 2 * static_cast<size_t>(pkUnits)) != 0)) {
    // No key crosses databases.
    setArg(&call, 1, kEmpty, 0);
  }
  setColumns(&call, cols(3, 4, 7, 8),
             relabel({{1, kNamePkCat}, {2, kNamePkSchem}, {5, kNameFkCat}, {6, kNameFkSchem}}));
  return DoDD(s, &call);
}

short SQLTablePrivilegesWide(SQLHSTMT handle, const uint16_t* catalog, SQLSMALLINT catalogLength,
                             const uint16_t* schema, SQLSMALLINT schemaLength, const uint16_t* table,
                             SQLSMALLINT tableLength) {
  CATALOG_ENTRY();
  CatalogCall call = newCall(c, kCatTablePrivileges, 4);
  setNames(&call, table, tableLength, schema, schemaLength, catalog, catalogLength);
  // Schema and table are patterns. On servers without a kServerGenerations bit their escapes are
  // written without brackets for this function.
  call.patternArgs = (1u << 1) | (1u << 2);
  setColumns(&call, cols(3, 5, 6), relabel({{1, kNameTableCat}, {2, kNameTableSchem}}));
  markCursorOpen(s, &call, catalog, catalogLength);
  return DoDD(s, &call);
}

short SQLColumnPrivilegesWide(SQLHSTMT handle, const uint16_t* catalog, SQLSMALLINT catalogLength,
                              const uint16_t* schema, SQLSMALLINT schemaLength, const uint16_t* table,
                              SQLSMALLINT tableLength, const uint16_t* column, SQLSMALLINT columnLength) {
  CATALOG_ENTRY();
  CatalogCall call = newCall(c, kCatColumnPrivileges, 5);
  setNames(&call, table, tableLength, schema, schemaLength, catalog, catalogLength);
  setArg(&call, 4, column, columnLength);
  // The column alone is a pattern; the table and schema have to be exact names.
  call.patternArgs = 1u << 4;
  setColumns(&call, cols(3, 4, 6, 7), relabel({{1, kNameTableCat}, {2, kNameTableSchem}}));
  markCursorOpen(s, &call, catalog, catalogLength);
  return DoDD(s, &call);
}

short SQLProceduresWide(SQLHSTMT handle, const uint16_t* catalog, SQLSMALLINT catalogLength, const uint16_t* schema,
                        SQLSMALLINT schemaLength, const uint16_t* procedure, SQLSMALLINT procedureLength) {
  CATALOG_ENTRY();
  CatalogCall call = newCall(c, kCatProcedures, 4);
  setNames(&call, procedure, procedureLength, schema, schemaLength, catalog, catalogLength);
  // Six units above nameMax in both forms, 128 + 6 and 30 + 6.
  call.argMaxLengths[1] = static_cast<int16_t>(tds70(c) ? 134 : 36);
  call.patternArgs = (1u << 1) | (1u << 2);
  setColumns(&call, cols(3), relabel({{1, kNameProcCat}, {2, kNameProcSchem}}));
  defaultSchema(c, &call);
  return DoDD(s, &call);
}

short SQLProcedureColumnsWide(SQLHSTMT handle, const uint16_t* catalog, SQLSMALLINT catalogLength,
                              const uint16_t* schema, SQLSMALLINT schemaLength, const uint16_t* procedure,
                              SQLSMALLINT procedureLength, const uint16_t* column, SQLSMALLINT columnLength) {
  CATALOG_ENTRY();
  CatalogCall call = newCall(c, kCatProcedureColumns, 5);
  setNames(&call, procedure, procedureLength, schema, schemaLength, catalog, catalogLength);
  setArg(&call, 4, column, columnLength);
  call.argMaxLengths[1] = static_cast<int16_t>(tds70(c) ? 134 : 36);
  // Procedure, schema and column are patterns; the catalog is a plain name that picks the
  // database.
  call.patternArgs = (1u << 1) | (1u << 2) | (1u << 4);
  setColumns(&call, cols(3, 4, 5, 6, 7, 12, 15, 18),
             relabel({{1, kNameProcCat}, {2, kNameProcSchem}, {8, kNameColumnSize}, {9, kNameBufferLength},
                      {10, kNameDecimalDigits}, {11, kNameRadix}}));
  defaultSchema(c, &call);
  return DoDD(s, &call);
}

namespace {

// A type the driver knows as a parameter type (date, time, intervals and,
// on TDS 4.2, the Unicode and GUID types included).
bool knownType(int type) {
  // The ranges rest on the values of the ODBC constants. 0, which is SQL_ALL_TYPES, lies in none
  // of them, so the caller has to test for it first.
  if (type >= SQL_GUID && type <= SQL_LONGVARCHAR) return true;  // -11 to -1
  if (type >= SQL_CHAR && type <= SQL_VARCHAR) return true;      // 1 to 12
  if (type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP) return true;
  return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

// The pieces of the SQL_ALL_TYPES batch for the server and settings.
bool allTypesBatch(const ConnectionRecord* c, Text* out) {
  // Joins numbered resource pieces into one SQL text, with piece i under id 230 + i. On major
  // version 8 with Unicode types and bigint off, the text begins with 230, 231, 238, 239, 240 and
  // 244, and 249 is followed by 222 and 223. The order is that of the SQL, so pieces cannot be
  // moved. A missing piece gives false.
  const unsigned major = c->serverMajor;
  const bool wide = c->enableSqlWchar != 0;
  auto piece = [&](uint32_t id) {
    const char* text = BuiltInTextOf(id);
    return text && out->ascii(text);
  };
  for (int i = 0; i <= 36; ++i) {
    // On version 7 and below, piece 219 takes the place of the first two.
    if (i <= 1 && major <= 7) {
      if (i == 0 && !piece(219)) return false;
      continue;
    }
    // Pieces 2 to 7 go in only with enableSqlWchar on.
    if (i >= 2 && i <= 7 && !wide) continue;
    if ((i == 11 || i == 12) && (major <= 7 || !c->enableBigint)) continue;
    if ((i == 2 || i == 4 || i == 13 || i == 18) && major <= 8) continue;
    if (!piece(230 + static_cast<uint32_t>(i))) return false;
    // The pieces below are the additions for a connection with enableSqlWchar off; each group
    // follows directly behind the numbered piece it belongs to.
    if (wide) continue;
    if (i == 19) {
      if (major > 8 && !piece(221)) return false;
      if (!piece(222)) return false;
      if (major >= 8 && !piece(223)) return false;
    } else if (i == 20) {
      if (!piece(224)) return false;
    } else if (i == 35) {
      if (!piece(225) || !piece(226)) return false;
    }
  }
  return true;
}

int16_t typeInfoProcedure(StatementRecord* s, int16_t type) {
  ConnectionRecord* c = s->connection;
  const uint16_t wait = queryTimeout(s);
  // The names are static UTF-16 because this path takes no catalog and so builds no database
  // prefix.
  static const uint16_t kProc[] = {'s', 'p', '_', 'd', 'a', 't', 'a', 't', 'y', 'p', 'e', '_', 'i', 'n', 'f', 'o', 0};
  static const uint16_t kDdOpen[] = {'s', 'p', '_', 'd', 'd', 'o', 'p', 'e', 'n', 0};
  const bool cursorForm = IsCursorOn(s) && (c->serverFlags & kServerGenerations);
  CleanUpWithMode(s, 0x3);
  FreeErrors(s);
  if (catalogOptions(s) != 0) return -1;
  int16_t rc = 0;
  if (cursorForm) {
    rc = writeCursorHead(s, kDdOpen, "sp_datatype_info", wait);
    const uint8_t text = tds70(c) ? 0xE7 : 0x27;
    // The cursor form has six places between its head and the procedure's argument. They are sent
    // as NULL so that the type lands in its position, the twelfth.
    for (int i = 0; i < 6 && rc == 0; ++i)
      rc = AddProcParam(s, nullptr, nullptr, text, nullptr, -1, 255, 0, wait) == 0 ? 0 : -1;
  } else {
    rc = WriteRPCHeader(s, nullptr, 0, kProc, 0) == 0 ? 0 : -1;
  }
  if (rc == 0) rc = AddProcParam(s, nullptr, nullptr, 0x34, &type, 2, 2, 0, wait) == 0 ? 0 : -1;
  if (rc == 0 && odbc3(c)) {
    static const uint16_t kOdbcVer[] = {'@', 'O', 'D', 'B', 'C', 'V', 'e', 'r', 0};
    uint8_t three = 3;
    rc = AddProcParam(s, nullptr, kOdbcVer, 0x30, &three, 1, 1, 0, wait) == 0 ? 0 : -1;
  }
  if (rc != 0) {
    // As in runCall, a request that could not be completed is dropped from the buffer.
    s->requestUsed = 0;
    return -1;
  }
  return runRequest(s, cursorForm, kFnGetTypeInfo);
}

}  // namespace

short SQLGetTypeInfoWide(SQLHSTMT handle, SQLSMALLINT dataType) {
  CATALOG_ENTRY();
  static const Relabel kNames = relabel({{3, kNameColumnSize}, {11, kNameFixedPrec}, {12, kNameAutoUnique}});
  // Built on each call, because both the pending path and the direct path mark these columns.
  const uint32_t notNull = cols(1, 2, 7, 8, 9, 11, 16);
  if ((s->stateBits & kAsyncRunning) == kAsyncRunning) {
    short rc = continuePending(s, kFnGetTypeInfo);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      ClearNullable(s, notNull);
      SetColNames(s, kNames.mask, kNames.indexes);
    } else if (rc == SQL_ERROR) {
      replaceMissingProcedure(s);
    }
    return rc;
  }
  if (checkStatement(s) != 0) return SQL_ERROR;
  int type = dataType;
  // ODBC 2 applications know the date types by their old codes: 91 - 82 = 9 for a date and 93 - 82
  // = 11 for a timestamp.
  if (!odbc3(c) && type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP) type -= 82;
  if (type < -79) {
    PostSQLError(s, kMsgTypeOutOfRange);
    return SQL_ERROR;
  }
  if (type != SQL_ALL_TYPES && !knownType(type)) {
    PostSQLError(s, kMsgTypeNotInSet);
    return SQL_ERROR;
  }
  const unsigned major = c->serverMajor;
  const bool wide = c->enableSqlWchar != 0;
  int16_t rc;
  Text batch(s);
  // Chooses between SQL text sent as a batch and the server's own procedure. The order of the
  // tests counts: a server below 8 with enableSqlWchar on goes to the procedure before the type is
  // looked at.
  bool language = true;
  if (major < 8 && wide) {
    language = false;
  } else if (type == SQL_ALL_TYPES) {
    if (!allTypesBatch(c, &batch)) return SQL_ERROR;
  } else if (!wide && (type == SQL_WCHAR || type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR)) {
    // A Unicode type was asked for while enableSqlWchar is off: the head of the batch is closed
    // with piece 220 in place of the type pieces.
    const char* head = BuiltInTextOf(230);
    const char* none = BuiltInTextOf(220);
    if (!head || !none || !batch.ascii(head) || !batch.ascii(none)) return SQL_ERROR;
  } else if (major > 8 && (type == SQL_LONGVARCHAR || type == SQL_LONGVARBINARY || type == SQL_WLONGVARCHAR)) {
    // Each long type has two consecutive pieces: SQL_LONGVARCHAR takes 210 and 211,
    // SQL_LONGVARBINARY 212 and 213, SQL_WLONGVARCHAR 214 and 215.
    const uint32_t first = type == SQL_LONGVARCHAR ? 210 : type == SQL_LONGVARBINARY ? 212 : 214;
    const char* a = BuiltInTextOf(first);
    const char* b = BuiltInTextOf(first + 1);
    if (!a || !b || !batch.ascii(a) || !batch.ascii(b)) return SQL_ERROR;
  } else {
    language = false;
  }
  s->execFlags |= kExecOwnCatalog;
  if (language) {
    CleanUpWithMode(s, 0x3);
    FreeErrors(s);
    rc = catalogOptions(s) != 0 ? int16_t{-1} : int16_t{0};
    if (rc == 0) {
      // As in runRequest, the function's code is lent to the statement, so that an asynchronous
      // run is pending under SQLGetTypeInfo and a repeated call can continue it.
      const uint8_t caller = s->callFunction;
      s->callFunction = kFnGetTypeInfo;
      rc = ExecLanguage(s, batch.units(), batch.length(), nullptr, 0, 1, 0);
      s->callFunction = caller;
    }
  } else {
    // An ODBC 3 application's code goes out unchanged, an ODBC 2 application's in the mapped form.
    rc = typeInfoProcedure(s, static_cast<int16_t>(dataType == SQL_ALL_TYPES ? 0 : (odbc3(c) ? dataType : type)));
  }
  s->execFlags &= ~kExecRunning;
  if (rc == -1) {
    // The unread rest of a failed response is cleared first, so the connection is free when the
    // error is returned.
    if (!IsConnectionNotBusyWithMe(s)) DiscardResults(s);
    replaceMissingProcedure(s);
  }
  s->asyncFunction = kFnGetTypeInfo;
  // The columns are labelled only when the response is there. For a pending run the branch at the
  // top of the function does it on a later call.
  if (rc == 0 || rc == 1) {
    ClearNullable(s, notNull);
    SetColNames(s, kNames.mask, kNames.indexes);
    return FinishExecution(s, rc);
  }
  return toSql(rc);
}

}  // namespace tdsw
