// Procedure-call parameters described from the catalog: the procedure's
// name and arguments read out of the saved call text, SQLProcedureColumns
// on a probe statement, the describe records filled from its rows, and for
// drivers that take literal arguments as parameters, a descriptor of every
// argument that execute binds.
#include <cstring>

#include "basecatalog.h"
#include "basecvtnum.h"
#include "baseenv.h"
#include "baseerr.h"
#include "basesql.h"
#include "basestmt.h"
#include "basestr.h"
#include "zuchar.h"
#include "zuerror.h"
#include "zumemory.h"
#include "zuplainarray.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

namespace {
enum : uint16_t {
  ErrLiteralNoValue = 15,
  ErrBadParamNumber = 51,
  ErrBadLength = 82,
  MsgBadLength = 6001,
  MsgNoValue = 6012,
  MsgProcedureNotFound = 6083
};
// The call's argument positions that are mapped; later ones are left out.
const uint32_t kMaxArguments = 2000;
// cofcFlags[0] of a literal-descriptor record.
const uint8_t kMarkerRecord = 0x01;
// bindLiteralStoredProcParams tests only kMarkerRecord; it recognises a literal NULL by the
// valueLength SQL_NULL_DATA that is stored along with this flag.
const uint8_t kNullRecord = 0x02;

// ArgOther is an argument that stays in the call text: it gets no record in the literal
// descriptor, but it keeps its place in CallScan::args, so later arguments still match their
// catalog rows.
enum ArgKind : uint8_t { ArgMarker, ArgNumber, ArgString, ArgNull, ArgOther };
// Positions are unit indexes into the scanned text, not pointers. In call p('it''s') the string
// has start 8 and length 5: both inner quotes are counted, the enclosing ones are not.
struct CallArg {
  ArgKind kind;
  uint32_t start;
  uint32_t length;  // of a string: inside the quotes, doubled quotes as written
};
struct NamePart {
  uint32_t start = 0;
  uint32_t length = 0;
  bool quoted = false;
};

bool isBlank(unsigned short c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Every unit from 0x80 up counts as a letter, surrogate halves included, so a name with non-ASCII
// characters is not cut short.
bool isLetter(unsigned short c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }
bool isDigit(unsigned short c) { return c >= '0' && c <= '9'; }
bool isNameStart(unsigned short c) { return isLetter(c) || c == '#' || c == '_'; }
bool isNamePart(unsigned short c) { return isNameStart(c) || c == '$' || isDigit(c); }
// Folds ASCII only; an accented letter in an unquoted name keeps the case it was written in.
unsigned short upper(unsigned short c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned short>(c - 32) : c; }

// The shape of a procedure call: "{? = call a.b.p(args)}", "call p(args)"
// or, for the catalog-describing driver, "EXEC p args".
struct CallScan {
  // Borrowed, not copied: the offsets in part and args mean something only while this text stays
  // in place.
  const unsigned short* text = nullptr;
  uint32_t length = 0;
  uint32_t at = 0;
  bool returnValue = false;
  int parts = 0;
  NamePart part[3];
  ZuPlainArray<CallArg> args;
  // Counts the return value's marker too: {? = call p(?, 5)} gives 2, although args holds a single
  // ArgMarker.
  uint16_t markers = 0;
  bool outOfMemory = false;

  // Past the end it gives 0, which callers treat as one more terminator. The test is "less than"
  // because an unclosed quote in skipExpression can leave at one beyond length.
  unsigned short peek() const { return at < length ? text[at] : 0; }
  void skipBlanks() {
    while (at < length && isBlank(text[at])) at++;
  }
  // The word must be given in upper case, since only the text is folded. A longer name such as
  // CALLER is no match for CALL, and on a mismatch at does not move, so another word can be tried
  // at the same place.
  bool keyword(const char* word) {
    uint32_t n = 0;
    while (word[n]) {
      if (at + n >= length || upper(text[at + n]) != static_cast<unsigned char>(word[n])) return false;
      n++;
    }
    if (at + n < length && isNamePart(text[at + n])) return false;
    at += n;
    return true;
  }
  // 0 a call, 1 not a call, 2 a malformed argument list, 3 no memory
  // for the arguments (posted).
  int run(const unsigned short* t, uint32_t n, bool exec) {
    // Nothing here resets parts, markers or args, so a CallScan object serves for one run only.
    text = t;
    length = n;
    skipBlanks();
    if (peek() == '{') {
      at++;
      skipBlanks();
    }
    if (peek() == '?') {
      at++;
      skipBlanks();
      // A leading marker is legal only as the return value, so "?" without "=" means the text is
      // not a call.
      if (peek() != '=') return 1;
      at++;
      skipBlanks();
      returnValue = true;
      markers++;
    }
    if (!keyword("CALL") && !(exec && keyword("EXEC"))) return 1;
    skipBlanks();
    if (!name()) return 1;
    skipBlanks();
    // Without parentheses the list simply runs on after the name. A bare "call p" then yields one
    // empty ArgOther, which gets neither a marker nor a record.
    const bool parenthesised = peek() == '(';
    if (parenthesised) at++;
    if (arguments(parenthesised)) return 0;
    return outOfMemory ? 3 : 2;
  }
  // Parts are stored in written order, so the procedure is part[parts - 1] whether one, two or
  // three were given. A dot after the third part makes the whole text no call.
  bool name() {
    while (parts < 3) {
      NamePart& p = part[parts];
      if (peek() == '"') {
        p.start = ++at;
        while (at < length && text[at] != '"') at++;
        if (at >= length) return false;
        p.length = at - p.start;
        p.quoted = true;
        at++;
      } else {
        if (!isNameStart(peek())) return false;
        p.start = at;
        while (at < length && isNamePart(text[at])) at++;
        p.length = at - p.start;
      }
      parts++;
      if (peek() != '.') return true;
      at++;
    }
    return false;
  }
  // One argument's end at depth 0 (quotes and parentheses kept together).
  void skipExpression() {
    int depth = 0;
    while (at < length) {
      const unsigned short c = text[at];
      // A quoted run is jumped over, so commas and parentheses inside it do not end the argument.
      // A doubled quote reads as two adjacent runs, which gives the same end.
      if (c == '\'' || c == '"') {
        at++;
        while (at < length && text[at] != c) at++;
      } else if (c == '(') {
        depth++;
      } else if (c == ')') {
        if (!depth) return;
        depth--;
      } else if ((c == ',' || c == '}') && !depth) {
        return;
      }
      at++;
    }
  }
  bool arguments(bool parenthesised) {
    skipBlanks();
    if (parenthesised && peek() == ')') return true;
    for (;;) {
      skipBlanks();
      // Kept so that a literal that turns out to begin an expression can be read again from its
      // first unit; a.start will not do, because for a string it lies behind the opening quote.
      const uint32_t start = at;
      const unsigned short c = peek();
      CallArg a{ArgOther, start, 0};
      if (c == '?') {
        at++;
        a.kind = ArgMarker;
      } else if (c == '\'') {
        a.kind = ArgString;
        a.start = ++at;
        for (;;) {
          if (at >= length) return false;
          if (text[at] == '\'') {
            if (at + 1 < length && text[at + 1] == '\'') {
              at += 2;
              continue;
            }
            break;
          }
          at++;
        }
        a.length = at - a.start;
        at++;
      } else if (c == '+' || c == '-' || isDigit(c) || c == '.') {
        if (c == '+' || c == '-') at++;
        const uint32_t digits = at;
        while (at < length && (isDigit(text[at]) || text[at] == '.')) at++;
        if (at == digits) return false;
        if (at < length && (text[at] == 'e' || text[at] == 'E')) {
          at++;
          if (peek() == '+' || peek() == '-') at++;
          if (!isDigit(peek())) return false;
          while (at < length && isDigit(text[at])) at++;
        }
        a.kind = ArgNumber;
        a.length = at - start;
      } else if (keyword("NULL")) {
        a.kind = ArgNull;
      } else {
        // A name or an expression stays in the text as it is.
        skipExpression();
      }
      // A string has its length already, measured inside the quotes; here at is behind the closing
      // one.
      if (a.kind != ArgOther && a.kind != ArgString) a.length = at - a.start;
      skipBlanks();
      const unsigned short next = peek();
      // A literal followed by more than a separator is an expression.
      if (a.kind != ArgOther && next != ',' && next != ')' && next != '}' && next != 0) {
        if (a.kind == ArgMarker) return false;
        // For "5 + 1" the number 5 is read first and "+" follows, so the scan goes back and takes
        // the whole "5 + 1" as ArgOther. Sending only the 5 as a parameter would break the
        // expression.
        at = start;
        skipExpression();
        a = CallArg{ArgOther, start, at - start};
      }
      if (a.kind == ArgMarker) markers++;
      // Arguments beyond the limit are still parsed and their markers counted, so the syntax check
      // and markers cover the whole list; they are only not stored.
      if (args.size() < kMaxArguments && args.push(a)) {
        outOfMemory = true;
        return false;
      }
      skipBlanks();
      if (peek() == ',') {
        at++;
        continue;
      }
      if (parenthesised) return peek() == ')';
      return true;
    }
  }
  // Argument index (0-based) of driver marker n (1-based, after a return
  // value); -1 when there is none.
  int32_t argumentOfMarker(uint16_t n) const {
    // Counts markers among the arguments alone. In call p(?, 5, ?) marker 2 is argument index 2.
    // An n of 0 matches nothing, because seen is raised before it is compared.
    uint16_t seen = 0;
    for (ZUSIZE_T i = 0; i < args.size(); i++)
      if (args[i].kind == ArgMarker && ++seen == n) return static_cast<int32_t>(i);
    return -1;
  }
};

// The name parts as the catalog spells them, the procedure with its
// pattern characters escaped.
struct ProcName {
  // procedure is the plain name that result rows are compared with, pattern its escaped form for
  // the catalog call. The schema is escaped in place, and the catalog is passed unescaped.
  ZuPlainArray<unsigned short> catalog, schema, procedure, pattern;
  bool hasCatalog = false, hasSchema = false;
};

// The folding runs over all of out, so out must be empty on entry. Quoted parts keep their case.
int partText(const CallScan& scan, const NamePart& p, bool upperCase, ZuPlainArray<unsigned short>* out) {
  if (out->append(scan.text + p.start, p.length)) return 1;
  if (upperCase && !p.quoted)
    for (ZUSIZE_T i = 0; i < out->size(); i++) (*out)[i] = upper((*out)[i]);
  return 0;
}

// With "\" as the escape, get_x becomes get\_x, so "_" cannot match some other character. An
// escape of 0 copies the name unchanged, and the caller has to weed out extra matches.
int escaped(const ZuPlainArray<unsigned short>& name, unsigned short escape, ZuPlainArray<unsigned short>* out) {
  for (unsigned short c : name) {
    if (escape && (c == '%' || c == '_' || c == escape) && out->push(escape)) return 1;
    if (out->push(c)) return 1;
  }
  return 0;
}

// The name of the scanned call: missing catalog from the connection's
// current catalog, missing schema from the user name. 0, or 1.
int readProcName(BaseStatement* s, const CallScan& scan, ProcName* out) {
  BaseConnection* c = s->connection;
  uint32_t identifierCase = 0, quotedCase = 0;
  unsigned short escape = 0;
  if (c->getInfoNumber(SQL_IDENTIFIER_CASE, &identifierCase) ||
      c->getInfoNumber(SQL_QUOTED_IDENTIFIER_CASE, &quotedCase) ||
      c->getCharInfo(SQL_SEARCH_PATTERN_ESCAPE, &escape))
    return 1;
  const bool upperCase = identifierCase == SQL_IC_UPPER;
  const int n = scan.parts;
  // Relies on a scan that returned 0, which guarantees at least one name part.
  if (partText(scan, scan.part[n - 1], upperCase, &out->procedure)) return 1;
  if (n >= 2) {
    if (partText(scan, scan.part[n - 2], upperCase, &out->schema)) return 1;
    out->hasSchema = true;
  }
  if (n == 3) {
    if (partText(scan, scan.part[0], upperCase, &out->catalog)) return 1;
    out->hasCatalog = true;
  }
  if (!out->hasCatalog) {
    unsigned short current[129] = {};
    SQLINTEGER bytes = 0;
    ZuErrorList* list = ZuErrorKeeper::getErrorList();
    // Only diagnostics added by the failed option call may be removed, so their number is noted
    // first. The list is fetched again after the call because there may have been none before it.
    const ZUSIZE_T before = list ? list->getCount() : 0;
    if (c->getConnectOption(SQL_ATTR_CURRENT_CATALOG, current, sizeof current, &bytes)) {
      // No current catalog: no restriction, and no diagnostic of it.
      list = ZuErrorKeeper::getErrorList();
      for (ZUSIZE_T k = list ? list->getCount() : 0; k > before; k--) ZuErrorKeeper::clearLastError();
    } else if (bytes > 0) {
      // The option reports bytes, the array takes units: 12 bytes are 6 units. The cap of 128
      // keeps the read inside the 129-unit buffer.
      const ZUSIZE_T units = static_cast<ZUSIZE_T>(bytes) / 2 < 128 ? static_cast<ZUSIZE_T>(bytes) / 2 : 128;
      if (out->catalog.append(current, units)) return 1;
      out->hasCatalog = true;
    }
  }
  if (!out->hasSchema) {
    void* value = nullptr;
    BaseInfoValType kind;
    unsigned int mustFree = 0;
    if (c->getInfo(SQL_USER_NAME, &value, &kind, &mustFree)) return 1;
    if (kind == BASE_INFO_TEXT && value) {
      const auto* user = static_cast<const unsigned short*>(value);
      // The failure is kept in a variable so that the value can be freed on both paths when
      // getInfo says the caller must do it.
      const int failed = out->schema.append(user, strLen(user));
      if (failed) {
        if (mustFree) ramFree(value);
        return 1;
      }
      // An empty user name leaves hasSchema false, and the catalog call then gets a null schema
      // instead of an empty one.
      out->hasSchema = !out->schema.empty();
    }
    if (mustFree) ramFree(value);
  }
  // Built in a second array because escaped() reads its input while it writes its output.
  ZuPlainArray<unsigned short> schema;
  if (escaped(out->procedure, escape, &out->pattern) || escaped(out->schema, escape, &schema)) return 1;
  out->schema.take(schema);
  return 0;
}

// A type of 0 counts as "no row described this": reportRecord refuses such a record.
struct Described {
  int16_t type = 0;
  int16_t precision = 0;
  int16_t scale = 0;
  int16_t nullable = 0;
  SQLLEN length = 0;
};

// A NULL column comes back as 0 with isNull set; the return value tells only whether the read
// itself failed.
int readShort(BaseCatalogInfoW* info, uint16_t column, int16_t* value, bool* isNull) {
  SQLLEN length = 0;
  int16_t v = 0;
  BaseOutString out(&v, 2, &length, nullptr);
  if (info->getData(column, SQL_C_SSHORT, &out, BASE_CP_UTF16LE)) return 1;
  *isNull = length == SQL_NULL_DATA;
  *value = *isNull ? 0 : v;
  return 0;
}

int readLong(BaseCatalogInfoW* info, uint16_t column, int32_t* value, bool* isNull) {
  SQLLEN length = 0;
  int32_t v = 0;
  BaseOutString out(&v, 4, &length, nullptr);
  if (info->getData(column, SQL_C_SLONG, &out, BASE_CP_UTF16LE)) return 1;
  *isNull = length == SQL_NULL_DATA;
  *value = *isNull ? 0 : v;
  return 0;
}

// SQLProcedureColumns of the call's procedure on runner, its rows by
// describe record (the return value record 1 when the call has one).
// 0, or 1 (60/6083 when the catalog has no such procedure).
int describeFromCatalog(BaseStatement* s, BaseStatement* runner, const CallScan& scan,
                        ZuPlainArray<Described>* records) {
  ProcName name;
  if (readProcName(s, scan, &name)) return 1;
  // Terminators are added only after the pattern was built from the plain name. The row comparison
  // below depends on this one too: it expects procedure.size() to be the name's units plus one.
  if (name.procedure.push(0) || name.pattern.push(0) || name.schema.push(0) || name.catalog.push(0)) return 1;
  // For this kind prepare() leaves out the hidden ORDER BY columns, which would otherwise join the
  // catalog's own result columns.
  runner->prepareKind = PREP_CATALOG;
  if (runner->SQLProcedureColumnsInternalW(name.hasCatalog ? name.catalog.data() : nullptr, SQL_NTS,
                                           name.hasSchema ? name.schema.data() : nullptr, SQL_NTS,
                                           name.pattern.data(), SQL_NTS, nullptr, SQL_NTS))
    return 1;
  if (runner->stmtFlags & BaseStatement::AsyncPending) {
    // The describe is synchronous: a driver that would go pending here
    // cannot be waited for.
    runner->stmtFlags &= ~BaseStatement::AsyncPending;
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  BaseCatalogInfoW* info = runner->catalogInfoW;
  // Record 1 belongs to the return value when the call asks for one, which moves every argument up
  // by one.
  const uint32_t offset = scan.returnValue ? 1 : 0;
  bool found = false;
  for (uint16_t status = 0; info && info->fetch(&status) == 0 && status == 0;) {
    unsigned short procedure[129];
    int16_t units = 0;
    if (runner->getCharData(3, procedure, sizeof procedure, &units, 1)) return 1;
    // The pattern may have matched more where the source has no escape.
    if (units < 0 || static_cast<size_t>(units) + 1 != name.procedure.size() ||
        memcmp(procedure, name.procedure.data(), static_cast<size_t>(units) * 2) != 0)
      continue;
    int16_t columnType = 0, digits = 0, nullable = 0, type = 0;
    int32_t size = 0, length = 0, ordinal = 0;
    bool sizeNull = false, lengthNull = false, isNull = false;
    if (readShort(info, 5, &columnType, &isNull) || readShort(info, 6, &type, &isNull) ||
        readLong(info, 8, &size, &sizeNull) || readLong(info, 9, &length, &lengthNull) ||
        readShort(info, 10, &digits, &isNull) || readShort(info, 12, &nullable, &isNull) ||
        readLong(info, 18, &ordinal, &isNull))
      return 1;
    // Set before the rows are filtered, so a procedure that has only result columns still counts
    // as found and gives an empty record list.
    found = true;
    if (columnType == SQL_RESULT_COL) continue;
    // Ordinal 0 is the return value. It is dropped when the call does not ask for it, as no record
    // stands for it then.
    if (ordinal < 0 || (ordinal == 0 && !scan.returnValue)) continue;
    // With a return value, ordinal 0 goes to record 1 and ordinal 1 to record 2; without one,
    // ordinal 1 goes to record 1.
    const uint32_t index = static_cast<uint32_t>(ordinal) + offset;
    // The highest record is 2001: the mapped arguments plus the return value. This also keeps the
    // 16-bit count in fillDescribeRecords exact.
    if (index > kMaxArguments + 1) continue;
    // The array only grows, so the rows need not come in ordinal order.
    if (records->size() < index && records->resize(index)) return 1;
    Described& d = (*records)[index - 1];
    d.type = type;
    // A NULL size is unknown; the 16-bit precision keeps what fits, the
    // length the whole size.
    d.precision = static_cast<int16_t>(sizeNull || size < 0 ? 0 : size > INT16_MAX ? INT16_MAX : size);
    d.scale = digits;
    d.nullable = nullable;
    d.length = sizeNull || size < 0 ? 0 : size;
  }
  if (!found) {
    *addOdbcError(BASE_ERR_GENERAL, MsgProcedureNotFound)
        << static_cast<const unsigned short*>(name.procedure.data());
    return 1;
  }
  return 0;
}

// describeParamIPD must exist already. Records count from 1 there and from 0 in the array, hence
// the n - 1 below.
int fillDescribeRecords(BaseStatement* s, const ZuPlainArray<Described>& records) {
  if (!s->describeParamIPD) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  const uint16_t count = static_cast<uint16_t>(records.size());
  if (s->allocArrays(count, 4) || s->allocDescribeParamArrays(count)) return 1;
  for (uint16_t n = 1; n <= count; n++) {
    BaseIPDRecord* r = s->describeParamIPD->ipdRecord(n);
    if (!r) return 1;
    const Described& d = records[n - 1];
    r->type = d.type;
    r->precision = d.precision;
    r->scale = d.scale;
    r->nullable = d.nullable;
    r->length = d.length;
  }
  return 0;
}

// Reads the text that prepare() saved before it expanded escapes and replaced quotes, so a "{? =
// call" is still there to be recognised. Result 3 has posted its error already; a missing text
// counts as no call.
int scanSavedText(BaseStatement* s, CallScan* scan, bool exec) {
  const int rc = s->savedText ? scan->run(s->savedText, static_cast<uint32_t>(s->savedTextLength), exec) : 1;
  if (rc != 0 && rc != 3) addOdbcError(BASE_ERR_GENERAL);
  return rc != 0;
}

// Reports describe record index (1-based, the return value counted).
int reportRecord(BaseStatement* s, uint32_t index, int16_t* sqlType, SQLULEN* size, int16_t* digits,
                 int16_t* nullable) {
  const BaseIPDRecord* r = s->describeParamIPD && index >= 1 && index <= s->describeParamIPD->getCount()
                               ? s->describeParamIPD->ipdRecord(static_cast<uint16_t>(index))
                               : nullptr;
  if (!r || !r->type) {
    addOdbcError(ErrBadParamNumber);
    return 1;
  }
  if (sqlType) *sqlType = r->type;
  if (size) *size = baseDescribedSize(r->type, r->length, r->precision);
  if (digits) *digits = r->scale;
  if (nullable) *nullable = r->nullable;
  return 0;
}

bool isCharOrBinaryC(int16_t cType) { return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY; }
}  // namespace

// Asks the catalog once per prepared text, on a probe statement so that this one stays prepared;
// ParamsDescribed then marks the records as usable. With forLiterals set it only makes sure that
// they are filled and reports nothing.
int BaseStatement::describeProcParam(uint16_t param, int16_t* sqlType, SQLULEN* size, int16_t* digits,
                                     int16_t* nullable, int forLiterals) {
  CallScan scan;
  if (scanSavedText(this, &scan, false)) return 1;
  if (!(stmtFlags & ParamsDescribed)) {
    BaseStatement* probe = nullptr;
    if (connection->allocStatement(&probe) || !probe) return 1;
    int failed = probe->initialize();
    ZuPlainArray<Described> records;
    if (!failed) {
      // The probe is deleted below, so its diagnostics go straight to this statement's list, where
      // the application can still read them.
      probe->diagnosticsTarget = &errorList;
      probe->driverTextEncoding = driverTextEncoding;
      probe->appUnicodeType = appUnicodeType;
      failed = describeFromCatalog(this, probe, scan, &records);
    }
    probe->resetToAllocated(1, 0);
    delete probe;
    // The rows were copied into records, so they can be used after the probe is gone.
    if (!failed) failed = fillDescribeRecords(this, records);
    if (failed) {
      stmtFlags &= ~ParamsDescribed;
      return 1;
    }
    stmtFlags |= ParamsDescribed;
  }
  if (forLiterals) return 0;
  // The application's parameter n is the call's n-th marker (the return
  // value its first); literals in between have records of their own.
  const uint32_t offset = scan.returnValue ? 1 : 0;
  uint32_t index = param;
  if (!(scan.returnValue && param == 1)) {
    // For {? = call p(5, ?)}, parameter 2 is argument marker 1, found at argument index 1, which
    // gives record 1 + 1 + 1 = 3; record 2 describes the literal 5. Parameter 0 finds no marker
    // and is refused.
    const int32_t argument = scan.argumentOfMarker(static_cast<uint16_t>(param - offset));
    if (argument < 0) {
      addOdbcError(ErrBadParamNumber);
      return 1;
    }
    index = static_cast<uint32_t>(argument) + 1 + offset;
  }
  return reportRecord(this, index, sqlType, size, digits, nullable);
}

// Does the same job as describeProcParam but runs the catalog call on this very statement, which
// costs a second prepare. It accepts EXEC as well, and hands any text it cannot scan as a call to
// doDescrParam.
int BaseStatement::describeCallFromCatalog(uint16_t param, int16_t* sqlType, SQLULEN* size, int16_t* digits,
                                           int16_t* nullable) {
  CallScan scan;
  const int scanned = savedText ? scan.run(savedText, static_cast<uint32_t>(savedTextLength), true) : 1;
  if (scanned == 3) return 1;
  if (scanned != 0) return doDescrParam(param, sqlType, size, digits, nullable);
  if (!(stmtFlags & ParamsDescribed)) {
    ZuPlainArray<Described> records;
    if (describeFromCatalog(this, this, scan, &records)) {
      resetToAllocated(0, 0);
      return 1;
    }
    // The catalog call replaced the prepared statement: prepare the text
    // again, its describe records put back afterwards.
    unsigned short* text = savedText;
    const SQLLEN length = savedTextLength;
    // Taken off the statement so that the reset cannot touch it. Once it is back, prepare() finds
    // a saved text and does not store another.
    savedText = nullptr;
    resetToAllocated(0, 0);
    savedText = text;
    savedTextLength = length;
    BaseSqlStringW sql(savedText, static_cast<SQLINTEGER>(savedTextLength));
    if (prepare(&sql)) return 1;
    // describeFromCatalog had set PREP_CATALOG on this statement.
    prepareKind = PREP_PREPARED;
    // Must come after prepare(), which sets the count of describeParamIPD to 0.
    if (fillDescribeRecords(this, records)) return 1;
    // Both sides count the return value. Three markers against two described records mean that the
    // call does not fit the procedure.
    if (scan.markers > records.size()) {
      addOdbcError(ErrBadParamNumber);
      resetToAllocated(0, 0);
      return 1;
    }
    stmtFlags |= ParamsDescribed;
  }
  const uint32_t offset = scan.returnValue ? 1 : 0;
  uint32_t index = param;
  if (!(scan.returnValue && param == 1)) {
    const int32_t argument = scan.argumentOfMarker(static_cast<uint16_t>(param - offset));
    // Unlike describeProcParam, a parameter without a marker is tried as a record number;
    // reportRecord refuses it if no such record is described.
    index = argument < 0 ? param : static_cast<uint32_t>(argument) + 1 + offset;
  }
  return reportRecord(this, index, sqlType, size, digits, nullable);
}

// Builds one record for each argument that execute has to bind. For {? = call p(5, ?)} these are
// record 1 for the return value, 2 for the literal 5 and 3 for the application's parameter 2, with
// literalProcCount 1. bindLiteralStoredProcParams later walks them in this order.
int BaseStatement::replaceLiteralForStoredProcs() {
  cleanUpLiteralStoredProcIPD();
  BaseCofC* d = nullptr;
  if (allocCofC(&d) || !d) return 1;
  // Given to the statement before it is filled, so an early return leaves it with an owner.
  literalProcDescriptor = d;
  if (d->setTrueCount(1)) return 1;
  if (ipd && ipd->record(0) && d->record(0)->copy(ipd->record(0))) return 1;
  // Called for its side effect of filling describeParamIPD, which the loop below reads. It also
  // fails for a text that is no call, so that scan result needs no test of its own here.
  if (describeProcParam(1, nullptr, nullptr, nullptr, nullptr, 1)) return 1;
  CallScan scan;
  if (!savedText) return 1;
  const int scanned = scan.run(savedText, static_cast<uint32_t>(savedTextLength), false);
  if (scanned == 3) return 1;
  if (scanned == 2) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  const uint32_t offset = scan.returnValue ? 1 : 0;
  // Records: the return value's marker, then every argument but those that
  // stay in the text.
  uint32_t total = 1 + offset;
  for (const CallArg& a : scan.args)
    if (a.kind != ArgOther) total++;
  if (total > 0xFFFF || d->setTrueCount(static_cast<uint16_t>(total))) return 1;
  uint16_t record = 1, marker = 0, literals = 0;
  auto markerRecord = [&]() {
    auto* r = static_cast<BaseCofCRecord*>(d->record(record++));
    r->cofcFlags[0] = kMarkerRecord;
    // A marker record carries the application's parameter number, under which its binding is found
    // at execute; a literal record carries its own record number.
    r->paramNumber = static_cast<int16_t>(++marker);
  };
  if (scan.returnValue) markerRecord();
  for (ZUSIZE_T i = 0; i < scan.args.size(); i++) {
    const CallArg& a = scan.args[i];
    if (a.kind == ArgOther) continue;
    if (a.kind == ArgMarker) {
      markerRecord();
      continue;
    }
    auto* r = static_cast<BaseCofCRecord*>(d->record(record++));
    // Looked up by argument position, not by record, because an ArgOther has a catalog row but no
    // record. In p(f(1), 5) the 5 is record 1 here but described record 2.
    const BaseIPDRecord* described = describeParamIPD && i + 1 + offset <= describeParamIPD->getCount()
                                         ? describeParamIPD->ipdRecord(static_cast<uint16_t>(i + 1 + offset))
                                         : nullptr;
    // The SQL type is the catalog's while the value stays UTF-16 text, even for a number. Without
    // a description the literal goes as SQL_WVARCHAR.
    r->type = described ? described->type : SQL_WVARCHAR;
    r->precision = described ? described->precision : 0;
    r->scale = described ? described->scale : 0;
    r->boundParamType = r->reportedParamType = SQL_PARAM_INPUT;
    r->cType = SQL_C_WCHAR;
    r->codePage = BASE_CP_UTF16LE;
    r->paramNumber = static_cast<int16_t>(record - 1);
    literals++;
    if (a.kind == ArgNull) {
      r->cofcFlags[0] = kNullRecord;
      r->valueLength = SQL_NULL_DATA;
      continue;
    }
    // The string's doubled quotes become one.
    ZuPlainArray<unsigned short> value;
    if (value.reserve(a.length)) return 1;
    for (uint32_t k = a.start; k < a.start + a.length; k++) {
      if (value.push(savedText[k])) return 1;
      // Skips the second quote of a pair. The five units of it''s become four, giving a
      // valueLength of 8 bytes and, with the terminator, a valueSize of 10.
      if (a.kind == ArgString && savedText[k] == '\'' && k + 1 < a.start + a.length) k++;
    }
    r->value = baseCopyUnits(value.data(), value.size());
    if (!r->value) return 1;
    r->valueSize = static_cast<SQLLEN>((value.size() + 1) * 2);
    r->valueLength = static_cast<SQLLEN>(value.size() * 2);
    r->octetLength = r->valueSize;
  }
  literalProcCount = literals;
  return 0;
}

int BaseStatement::bindLiteralStoredProcParams() {
  BaseCofC* d = literalProcDescriptor;
  if (!d) return 0;
  const uint16_t count = d->getCount();
  // The return value's record is passed over and the numbering starts behind it: with one, record
  // 2 is bound as number 1.
  const uint16_t first = (stmtFlags & ReturnValueCall) ? 2 : 1;
  for (uint16_t n = first; n <= count; n++) {
    auto* r = static_cast<BaseCofCRecord*>(d->record(n));
    const uint16_t number = static_cast<uint16_t>(n - first + 1);
    const void* data = r->value;
    SQLLEN length = r->valueLength;
    int16_t cType = r->cType;
    int16_t io = r->boundParamType;
    int32_t codePage = BASE_CP_UTF16LE;
    if (r->cofcFlags[0] & kMarkerRecord) {
      const uint16_t marker = static_cast<uint16_t>(r->paramNumber);
      BaseIPDRecord* p = ipd ? ipd->ipdRecord(marker) : nullptr;
      if (!p) return 1;
      // The value of the parameter set being executed.
      BaseAXDRecord* a = marker <= currentAPD->getCount() ? currentAPD->axdRecord(marker) : nullptr;
      // The bound pointers are moved to the current row for the reads below and must be moved back
      // on each way out, else the next row would start from a shifted address.
      const bool stepping = a && (currentAPD->bindOffsetPtr || paramRow != 0);
      if (stepping) a->bumpUpDataPtr(currentAPD->bindType, paramRow);
      auto stepBack = [&]() {
        if (stepping) a->bumpBackDataPtr(currentAPD->bindType, paramRow);
      };
      // The marker's binding as the application left it.
      if (validateParam(marker, 1) || r->copy(p)) {
        stepBack();
        return 1;
      }
      // Set again after the copy from the application's record: the next execution needs the flag
      // and the number to find the binding once more.
      r->cofcFlags[0] = kMarkerRecord;
      r->paramNumber = static_cast<int16_t>(marker);
      cType = r->cType = p->getCType();
      io = p->boundParamType;
      data = p->getParamBuf();
      const SQLLEN* indicator = p->getParamIndicator();
      const SQLLEN* len = p->getParamLen();
      // A null indicator wins over everything, then the length pointer counts, then the indicator,
      // and with neither the value is taken as terminated. The pointers are followed here, before
      // stepBack moves the row back.
      length = indicator && *indicator == SQL_NULL_DATA ? SQL_NULL_DATA : len ? *len : indicator ? *indicator : SQL_NTS;
      stepBack();
      codePage = wideCodePage();
    }
    // A null data pointer is accepted only where no input value is needed: for pure output, NULL
    // or a default parameter.
    if (!data && io != SQL_PARAM_OUTPUT && length != SQL_NULL_DATA && length != SQL_DEFAULT_PARAM) {
      *addOdbcError(ErrLiteralNoValue, MsgNoValue) << static_cast<uint32_t>(number);
      return 1;
    }
    if (length < 0 && length != SQL_NULL_DATA && length != SQL_DEFAULT_PARAM && length != SQL_NTS &&
        isCharOrBinaryC(cType)) {
      *addOdbcError(ErrBadLength, MsgBadLength) << static_cast<uint32_t>(number);
      return 1;
    }
    if (length == SQL_NTS && data) {
      // The length is wanted in bytes, so three UTF-16 units give 6.
      if (cType == SQL_C_WCHAR && codePage == BASE_CP_UTF16LE) {
        length = static_cast<SQLLEN>(strLen(static_cast<const unsigned short*>(data)) * 2);
      } else {
        length = static_cast<SQLLEN>(strlen(static_cast<const char*>(data)));
      }
    }
    // Noted before the bind so that addParameterNumber2 can tell this parameter's diagnostics from
    // earlier ones. It runs before rc is tested, so warnings of a successful bind are covered too.
    const ZUSIZE_T before = errorList.getCount();
    const int rc = bindParam(number, data, length, static_cast<ParamBindChunkType>(0));
    addParameterNumber2(before, &errorList, number);
    if (rc) return 1;
  }
  return 0;
}
