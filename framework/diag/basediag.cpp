// SQLGetDiagRecW and SQLGetDiagFieldW over a handle's list, the ODBC 2
// SQLSTATE forms and the dynamic-function header fields.
#include <cstring>

#include "basediag.h"
#include "baseconn.h"
#include "basedesc.h"
#include "baseenv.h"
#include "basestmt.h"
#include "zustrcopy.h"

namespace {
// Lets char16_t literals serve as the 16-bit units used here; the literals are static, so the
// pointers stay valid.
const unsigned short* W(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// Replaces the work text, widening each character and cutting it to leave room for the terminator.
// v.text then points into v itself, so a plain copy of v would still refer to the original's work
// array.
void setText(BaseDiagValue& v, const char* ascii) {
  size_t n = 0;
  for (; ascii[n] && n + 1 < sizeof v.work / sizeof v.work[0]; n++) v.work[n] = static_cast<unsigned char>(ascii[n]);
  v.work[n] = 0;
  v.kind = BaseDiagValue::Text;
  v.text = v.work;
  v.textLength = n;
}

// Appends to the work text, cut at its room.
void appendText(BaseDiagValue& v, const unsigned short* text, size_t n) {
  // One unit is held back for the terminator. Only work and textLength are changed, so setText has
  // to run first to set kind and text.
  const size_t room = sizeof v.work / sizeof v.work[0] - 1;
  for (size_t i = 0; i < n && v.textLength < room; i++) v.work[v.textLength++] = text[i];
  v.work[v.textLength] = 0;
}

// Looks at the first two units only.
bool isImClass(const unsigned short* state) { return state[0] == 'I' && state[1] == 'M'; }

// The subclasses ODBC defines within the ISO classes, and the IM class.
bool isOdbcSubclass(const unsigned short* s) {
  // A prefix test: "42S" accepts 42S01 as well as 42S22. It stops at the first difference, so a
  // shorter, terminated state is not read past its end.
  auto is = [s](const char* t) {
    for (int i = 0; t[i]; i++)
      if (s[i] != static_cast<unsigned char>(t[i])) return false;
    return true;
  };
  auto digit = [](unsigned short c) { return c >= '0' && c <= '9'; };
  if (is("01S0") || is("07S01") || is("08S01") || is("21S0") || is("25S0") || is("42S") || is("HYC00") ||
      is("HYT0") || is("IM0"))
    return true;
  // Within HY only the numbers 095 to 111 count as ODBC's: HY095 and HY111 pass, HY090 and HY112
  // do not. HYC00 and the HYT0 states are not numeric and were accepted above.
  if (is("HY0") || is("HY1")) {
    if (!digit(s[2]) || !digit(s[3]) || !digit(s[4])) return false;
    const int n = (s[2] - '0') * 100 + (s[3] - '0') * 10 + (s[4] - '0');
    return n >= 95 && n <= 111;
  }
  return false;
}

// One statement kind with the text and code that setDynamicFunction reports for it.
struct DynamicEntry {
  ZuSqlVerb verb;
  int32_t noun;  // 0: any; -1 positioned; -2 not positioned
  const char16_t* text;
  int32_t code;
};

// Searched from the top, and the first fitting row wins. The -1 and -2 rows of DELETE and UPDATE
// together cover both cases of positioned, so those verbs always find a row; CREATE with a noun
// not listed finds none.
const DynamicEntry kDynamic[] = {
    {ZU_VERB_ALTER, ZU_NOUN_TABLE, u"ALTER TABLE", 4},
    {ZU_VERB_CREATE, ZU_NOUN_TABLE, u"CREATE TABLE", 77},
    {ZU_VERB_CREATE, ZU_NOUN_INDEX, u"CREATE INDEX", -1},
    {ZU_VERB_CREATE, ZU_NOUN_VIEW, u"CREATE VIEW", 84},
    {ZU_VERB_DELETE, -1, u"DYNAMIC DELETE CURSOR", 38},
    {ZU_VERB_DELETE, -2, u"DELETE WHERE", 19},
    {ZU_VERB_DROP, ZU_NOUN_TABLE, u"DROP TABLE", 32},
    {ZU_VERB_DROP, ZU_NOUN_INDEX, u"DROP INDEX", -2},
    {ZU_VERB_DROP, ZU_NOUN_VIEW, u"DROP VIEW", 36},
    {ZU_VERB_GRANT, 0, u"GRANT", 48},
    {ZU_VERB_INSERT, 0, u"INSERT", 50},
    {ZU_VERB_REVOKE, 0, u"REVOKE", 59},
    {ZU_VERB_SELECT, 0, u"SELECT CURSOR", 85},
    {ZU_VERB_UPDATE, -1, u"DYNAMIC UPDATE CURSOR", 81},
    {ZU_VERB_UPDATE, -2, u"UPDATE WHERE", 82},
};

// The ODBC 2 form of an ODBC 3 SQLSTATE of five characters, in place.
template <class Unit>
void translateState(Unit* s, uint16_t functionId) {
  // A state shorter or longer than five characters is left alone. The sixth unit is read only
  // after five nonzero ones, so the buffer must hold six units when the state is full length.
  for (int i = 0; i < 5; i++)
    if (!s[i]) return;
  if (s[5]) return;
  struct Pair {
    const char* from;
    const char* to;
  };
  // States that do not follow the prefix rules further down. They have to be tried first: HY007
  // becomes S1010 here, where the HY rule would make it S1007. A null target means that the result
  // depends on the function called.
  static const Pair kExact[] = {{"01S07", "01004"}, {"42000", "37000"}, {"07002", "S1002"}, {"07005", "24000"},
                                {"07008", "S1000"}, {"07009", nullptr}, {"22007", "22008"}, {"22018", "22005"},
                                {"HY007", "S1010"}, {"HY020", "S1011"}, {"HY018", "70100"}, {"HY024", "S1009"}};
  auto is = [s](const char* t, int n) {
    for (int i = 0; i < n; i++)
      if (s[i] != static_cast<unsigned char>(t[i])) return false;
    return true;
  };
  // Writes exactly five units, so the terminator behind them stays.
  auto put = [s](const char* t) {
    for (int i = 0; i < 5; i++) s[i] = static_cast<unsigned char>(t[i]);
  };
  for (const Pair& p : kExact) {
    if (!is(p.from, 5)) continue;
    if (p.to) {
      put(p.to);
    } else {
      // 07009 becomes S1093 for the parameter functions and S1002 for the column functions; after
      // another function it stays 07009.
      switch (functionId) {
        case SQL_API_SQLBINDPARAMETER:
        case SQL_API_SQLDESCRIBEPARAM:
          put("S1093");
          break;
        case SQL_API_SQLBINDCOL:
        case SQL_API_SQLCOLATTRIBUTE:
        case SQL_API_SQLFETCH:
        case SQL_API_SQLGETDATA:
        case SQL_API_SQLFETCHSCROLL:
          put("S1002");
          break;
        default:
          break;
      }
    }
    return;
  }
  // The tail is kept in both rules: HY090 becomes S1090, and 42S02 becomes S0002.
  if (is("HY", 2)) {
    s[0] = 'S';
    s[1] = '1';
  } else if (is("42S", 3)) {
    s[0] = 'S';
    s[1] = '0';
    s[2] = '0';
  }
}

// The handle's list and whether its environment asked for ODBC 2.
BaseErrorList* listOfHandle(SQLSMALLINT type, SQLHANDLE handle, bool* odbc2) {
  *odbc2 = false;
  // A null result here or for an unknown type makes the exported functions return
  // SQL_INVALID_HANDLE. The type alone selects the cast, so the handle must really be of that
  // type.
  if (!handle) return nullptr;
  switch (type) {
    case SQL_HANDLE_ENV: {
      BaseEnv* env = static_cast<BaseEnv*>(handle);
      *odbc2 = env->odbc2Behaviour != 0;
      return &env->errorList;
    }
    // A connection without an environment counts as not ODBC 2; statements and descriptors follow
    // the same chain one step further.
    case SQL_HANDLE_DBC: {
      BaseConnection* c = static_cast<BaseConnection*>(handle);
      *odbc2 = c->env && c->env->odbc2Behaviour;
      return &c->errorList;
    }
    case SQL_HANDLE_STMT: {
      BaseStatement* s = static_cast<BaseStatement*>(handle);
      *odbc2 = s->connection && s->connection->env && s->connection->env->odbc2Behaviour;
      return &s->errorList;
    }
    case SQL_HANDLE_DESC: {
      BaseDescriptor* d = static_cast<BaseDescriptor*>(handle);
      *odbc2 = d->connection && d->connection->env && d->connection->env->odbc2Behaviour;
      return &d->errorList;
    }
    default:
      return nullptr;
  }
}
}  // namespace

// ---- field values ----

SQLRETURN baseDescribeDiagField(BaseErrorList* list, SQLSMALLINT recNumber, SQLSMALLINT id, BaseDiagValue& v) {
  // Record 0 is the header and takes only the header fields; from 1 up the number picks an error
  // record. The value is described, not written, so one function serves both character widths.
  // v.kind is meaningful only after SQL_SUCCESS.
  if (recNumber < 0) return SQL_NO_DATA;
  v.textLength = 0;
  v.work[0] = 0;
  if (recNumber == 0) {
    switch (id) {
      case SQL_DIAG_NUMBER:
        v.kind = BaseDiagValue::Int32;
        v.i32 = static_cast<int32_t>(list->readableCount());
        return SQL_SUCCESS;
      case SQL_DIAG_ROW_COUNT:
        v.kind = BaseDiagValue::Len;
        v.len = list->rowCount;
        return SQL_SUCCESS;
      case SQL_DIAG_CURSOR_ROW_COUNT:
        v.kind = BaseDiagValue::Len;
        v.len = list->cursorRowCount;
        return SQL_SUCCESS;
      case SQL_DIAG_DYNAMIC_FUNCTION:
        v.kind = BaseDiagValue::Text;
        // Refers to the list's text without copying it into work, so v must be used before the
        // dynamic function is set again.
        v.text = list->dynamicFunction;
        v.textLength = strLen(list->dynamicFunction);
        return SQL_SUCCESS;
      case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        v.kind = BaseDiagValue::Int32;
        v.i32 = list->dynamicFunctionCode;
        return SQL_SUCCESS;
      default:
        return SQL_ERROR;
    }
  }
  ZuError* e = list->getErrorAtPos(recNumber);
  if (!e) return SQL_NO_DATA;
  // May be null, which the origin and name fields below test before using it.
  BaseConnection* c = list->connection();
  unsigned short state[6];
  switch (id) {
    case SQL_DIAG_SQLSTATE:
      e->effectiveState(state);
      v.kind = BaseDiagValue::Text;
      // Copies six units, the five characters and the terminator.
      memcpy(v.work, state, sizeof state);
      v.text = v.work;
      v.textLength = strLen(v.work);
      return SQL_SUCCESS;
    case SQL_DIAG_NATIVE:
      v.kind = BaseDiagValue::Int32;
      v.i32 = e->nativeError;
      return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT:
      // Only the record is noted. The text is composed later by baseMessageInto straight into the
      // caller's buffer, so the size of work does not limit it.
      v.kind = BaseDiagValue::Message;
      v.record = e;
      return SQL_SUCCESS;
    case SQL_DIAG_CLASS_ORIGIN:
      e->effectiveState(state);
      // Only the IM class is ODBC's own; its version follows the environment, and without one it
      // is "ODBC 3.0".
      if (!isImClass(state))
        setText(v, "ISO 9075");
      else
        setText(v, c && c->env && c->env->odbc2Behaviour ? "ODBC 2.0" : "ODBC 3.0");
      return SQL_SUCCESS;
    case SQL_DIAG_SUBCLASS_ORIGIN:
      e->effectiveState(state);
      // Only IM states follow the environment's version. Under ODBC 2 behaviour IM002 gives "ODBC
      // 2.0", while 42S02 still gives "ODBC 3.0".
      if (!isOdbcSubclass(state))
        setText(v, "ISO 9075");
      else
        setText(v, isImClass(state) && c && c->env && c->env->odbc2Behaviour ? "ODBC 2.0" : "ODBC 3.0");
      return SQL_SUCCESS;
    case SQL_DIAG_CONNECTION_NAME:
      // Sets kind and an empty text first, so a list without a connection answers with an empty
      // string.
      setText(v, "");
      if (c) {
        unsigned short name[BASE_RESOURCE_BYTES / 2];
        baseDriverName(c, name);
        setText(v, "Corvane ODBC ");
        appendText(v, name, strLen(name));
        // 7 is the length of the literal, its leading space included.
        appendText(v, W(u" driver"), 7);
      }
      return SQL_SUCCESS;
    case SQL_DIAG_SERVER_NAME:
      setText(v, "");
      if (c) {
        // The name is already UTF-16 with a known length, so it is appended to the empty text;
        // setText takes terminated 8-bit text only.
        if (c->dataSourceName.length)
          appendText(v, c->dataSourceName.data, c->dataSourceName.length);
        else
          setText(v, "Default");
      }
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_NUMBER:
      v.kind = BaseDiagValue::Len;
      v.len = e->row;
      return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
      v.kind = BaseDiagValue::Int32;
      v.i32 = e->column;
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}

// Meant for the kinds Int32 and Len; anything but Len is written as Int32. The caller's buffer
// length plays no part, so value needs room for the full number. memcpy lets the address be
// unaligned.
void baseWriteDiagNumber(const BaseDiagValue& v, SQLPOINTER value, SQLSMALLINT* stringLength) {
  if (v.kind == BaseDiagValue::Len) {
    if (value) memcpy(value, &v.len, sizeof v.len);
    if (stringLength) *stringLength = sizeof(SQLLEN);
  } else {
    if (value) memcpy(value, &v.i32, sizeof v.i32);
    if (stringLength) *stringLength = sizeof(int32_t);
  }
}

// ---- readers ----

SQLRETURN BaseErrorList::SQLGetDiagRecW(SQLSMALLINT recNumber, SQLWCHAR* sqlState, SQLINTEGER* nativeError,
                                        SQLWCHAR* messageText, SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  // Records start at 1 here, and a number below that is an error, whereas the field reader takes 0
  // as the header and answers SQL_NO_DATA for negative ones.
  if (recNumber < 1 || bufferLength < 0) return SQL_ERROR;
  ZuError* e = getErrorAtPos(recNumber);
  if (!e) return SQL_NO_DATA;
  if (sqlState) {
    unsigned short state[6];
    e->effectiveState(state);
    // sqlState needs room for six units. The state is written in its ODBC 3 form;
    // baseSQLGetDiagRecW translates it afterwards.
    memcpy(sqlState, state, sizeof state);
  }
  // A record with neither a native code nor a state id reports its own number: number 82 with both
  // at 0 gives 82. SQL_DIAG_NATIVE gives nativeError as it stands.
  if (nativeError) *nativeError = e->nativeError == 0 && e->stateId == 0 ? e->number : e->nativeError;
  // Without a text buffer only the length is asked for, so nothing can be cut and the result is
  // plain success.
  if (!messageText) {
    baseMessageW(e, this, nullptr, 0, textLength, nullptr);
    return SQL_SUCCESS;
  }
  SQLSMALLINT truncated = 0;
  baseMessageW(e, this, messageText, bufferLength, textLength, &truncated);
  return truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Sink decides the character width: its Unit sizes the buffer arithmetic, and the same body serves
// wide and 8-bit callers. Both bufferLength and stringLength are in bytes.
template <class Sink>
SQLRETURN baseGetDiagField(BaseErrorList* list, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier, SQLPOINTER value,
                           SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
  BaseDiagValue v;
  SQLRETURN rc = baseDescribeDiagField(list, recNumber, diagIdentifier, v);
  if (rc != SQL_SUCCESS) return rc;
  // A text field with a negative buffer length: the reader posts nothing.
  if (bufferLength < 0 && (v.kind == BaseDiagValue::Message || v.kind == BaseDiagValue::Text)) return SQL_ERROR;
  typedef typename Sink::Unit Unit;
  const SQLSMALLINT unitBytes = sizeof(Unit);
  // Rounds down to whole units: with two-byte units, 7 bytes make 3 units, which is two characters
  // and the terminator.
  SQLSMALLINT units = bufferLength < 0 ? 0 : static_cast<SQLSMALLINT>(bufferLength / unitBytes);
  Unit* out = static_cast<Unit*>(value);
  switch (v.kind) {
    case BaseDiagValue::Int32:
    case BaseDiagValue::Len:
      baseWriteDiagNumber(v, value, stringLength);
      return SQL_SUCCESS;
    case BaseDiagValue::Message: {
      // The message writer counts in units, so the length is taken locally and turned into bytes
      // for the caller.
      SQLSMALLINT length = 0, truncated = 0;
      baseMessageInto<Sink>(v.record, list, out, units, &length, &truncated);
      if (stringLength) *stringLength = static_cast<SQLSMALLINT>(length * unitBytes);
      return truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    case BaseDiagValue::Text: {
      // A cut text is reported, so that the caller can ask again with more
      // room; no record is posted for it.
      Sink sink(units < 1 ? nullptr : out, units < 1 ? 0 : static_cast<size_t>(units - 1));
      sink.put(v.text, v.textLength);
      sink.terminate();
      if (stringLength) *stringLength = static_cast<SQLSMALLINT>(sink.total * unitBytes);
      // A null value only asks for the length, so it gives plain success even when the text had no
      // room.
      return value && sink.full ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
  }
  return SQL_ERROR;
}

// The template's body is in this source file, so other files can link only against the two forms
// instantiated here.
template SQLRETURN baseGetDiagField<BaseUnitSink>(BaseErrorList*, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT,
                                                  SQLSMALLINT*);
template SQLRETURN baseGetDiagField<BaseByteSink>(BaseErrorList*, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT,
                                                  SQLSMALLINT*);

SQLRETURN BaseErrorList::SQLGetDiagFieldW(SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier, SQLPOINTER value,
                                          SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
  return baseGetDiagField<BaseUnitSink>(this, recNumber, diagIdentifier, value, bufferLength, stringLength);
}

// functionId, taken from the list, settles the states whose ODBC 2 form depends on the function.
void BaseErrorList::translate3SQLStateTo2SQLState(unsigned char* state) const {
  if (state) translateState(state, functionId);
}

// The null test matters to baseSQLGetDiagRecW, which passes on a sqlState the application may have
// left out.
void BaseErrorList::translate3SQLStateTo2SQLStateW(unsigned short* state) const {
  if (state) translateState(state, functionId);
}

// An empty static text is used, not null, because baseDescribeDiagField measures the text without
// testing the pointer.
void BaseErrorList::resetDynamicFunction() {
  static const unsigned short kEmpty[] = {0};
  dynamicFunction = kEmpty;
  dynamicFunctionCode = 0;
}

// Resets first, so a statement without a table row reports an empty text and code 0, not those of
// the one before. A procedure call is settled before the verb is looked at.
void BaseErrorList::setDynamicFunction(ZuSqlVerb verb, ZuSqlNoun noun, unsigned positioned, unsigned procedureCall) {
  resetDynamicFunction();
  if (procedureCall) {
    dynamicFunction = W(u"CALL");
    dynamicFunctionCode = SQL_DIAG_CALL;
    return;
  }
  for (const DynamicEntry& d : kDynamic) {
    if (d.verb != verb) continue;
    // A DELETE with positioned set takes "DYNAMIC DELETE CURSOR" and 38; without it that row is
    // passed over and "DELETE WHERE" with 19 matches.
    bool match = d.noun == 0 || (d.noun == -1 && positioned) || (d.noun == -2 && !positioned) || d.noun == noun;
    if (!match) continue;
    dynamicFunction = W(d.text);
    dynamicFunctionCode = d.code;
    return;
  }
}

// ---- the drivers' exports ----

SQLRETURN baseSQLGetDiagRecW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber, SQLWCHAR* sqlState,
                             SQLINTEGER* nativeError, SQLWCHAR* messageText, SQLSMALLINT bufferLength,
                             SQLSMALLINT* textLength) {
  bool odbc2;
  BaseErrorList* list = listOfHandle(handleType, handle, &odbc2);
  if (!list) return SQL_INVALID_HANDLE;
  SQLRETURN rc = list->SQLGetDiagRecW(recNumber, sqlState, nativeError, messageText, bufferLength, textLength);
  // Only the caller's copy is translated; the record keeps its ODBC 3 state. A cut message is also
  // a success here, so its state is translated too, while on SQL_NO_DATA nothing was written.
  if (odbc2 && SQL_SUCCEEDED(rc)) list->translate3SQLStateTo2SQLStateW(sqlState);
  return rc;
}

SQLRETURN baseSQLGetDiagFieldW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                               SQLSMALLINT diagIdentifier, SQLPOINTER value, SQLSMALLINT bufferLength,
                               SQLSMALLINT* stringLength) {
  bool odbc2;
  BaseErrorList* list = listOfHandle(handleType, handle, &odbc2);
  if (!list) return SQL_INVALID_HANDLE;
  SQLRETURN rc = list->SQLGetDiagFieldW(recNumber, diagIdentifier, value, bufferLength, stringLength);
  // 12 bytes are five two-byte characters and the terminator. In a smaller buffer the state was
  // cut and translateState could not read its six units, so it stays as delivered.
  if (odbc2 && SQL_SUCCEEDED(rc) && diagIdentifier == SQL_DIAG_SQLSTATE && bufferLength >= 12)
    list->translate3SQLStateTo2SQLStateW(static_cast<unsigned short*>(value));
  return rc;
}
