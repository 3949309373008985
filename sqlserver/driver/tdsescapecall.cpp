// The procedure-call escapes within the escape translation: a call that is
// the whole statement (or a run of calls) becomes an RPC request the
// statement sends in place of its text; any other call becomes EXEC text.
// Bound parameters go out as RPC parameters here, and output values and
// the return status come back into the application's buffers.
#include <string.h>

#include "tdsbuffers.h"
#include "tdsbyteorder.h"
#include "tdsconv.h"
#include "tdsconvert.h"
#include "tdscolumns.h"
#include "tdsdesc.h"
#include "tdsdescribe.h"
#include "tdsdiag.h"
#include "tdsescape.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdskeywords.h"
#include "tdslex.h"
#include "tdspacket.h"
#include "tdsparam.h"
#include "tdsprepare.h"
#include "tdsresources.h"
#include "tdsrpc.h"
#include "tdsruntime.h"
#include "tdsstatement.h"
#include "tdstoken.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

// kExecCallRpc says that substitutedText holds a built RPC request rather than text;
// HoldsCallRequest tests it, and GetCallReturnValue, GetReturnStatus and NextCallProcedure change
// their behaviour by it. kExecPreparing makes ProcessCall leave the escape alone.
enum : uint32_t { kExecPreparing = 0x0020, kExecCallRpc = 0x0040, kExecCallBeingProcessed = 0x0200 };
enum : uint32_t { kStServerCursorOpen = 0x800 };
enum : uint16_t { kMsgUnbound = 20114, kMsgNotSendable = 20115, kMsgValueAfterDefault = 20156,
                  kMsgLengthWithoutValue = 20165, kMsgInputReturnValue = 20173, kMsgNationalUnder42 = 20178,
                  kMsgCharTruncated = 20122 };
enum : int { kMaxProcedureName = 529 };

bool tds70(const ConnectionRecord* c) { return c->tdsVersion >= 0x70; }
// kSrvEscapeClause (0x18000) covers two bits, 0x10000 and 0x8000, and either one is enough here.
// kSrvGeneration (0x1C000) covers 0x4000 as well, so the two masks are not interchangeable.
bool newServer(const ConnectionRecord* c) { return (c->serverFlags & kSrvEscapeClause) != 0; }
bool blank(uint16_t u) { return u == ' ' || u == '\t' || u == '\r' || u == '\n'; }
// Units from 0x80 up pass unchecked, which lets non-ASCII letters and surrogate halves stand in a
// name without a lookup.
bool nameUnit(uint16_t u) {
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '@' ||
         u == '#' || u == '$' || u == '.' || u >= 0x80;
}
// Setting bit 0x20 on both sides folds ASCII case. This is exact only for words made of letters,
// such as "default" and "null"; punctuation in word could match a different unit.
bool sameWord(const uint16_t* text, int length, const char* word) {
  int n = static_cast<int>(strlen(word));
  if (length != n) return false;
  for (int i = 0; i < n; ++i)
    if ((text[i] | 0x20) != (word[i] | 0x20)) return false;
  return true;
}

uint16_t queryTimeout(const StatementRecord* s) {
  return static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]);
}

// n counts units while WriteToExtBuffer takes bytes, hence 2 * n. Zero or a negative count writes
// nothing and reports success, so callers need no test for empty pieces.
int writeUnits(void* handle, ExtBuffer** work, const uint16_t* units, int n) {
  return n <= 0 ? 0 : WriteToExtBuffer(handle, work, units, 2L * n, 1);
}
// At most 16 units are written and the rest would be dropped without an error. The longest text
// passed here is "DEFAULT,", with 8.
int writeAscii(void* handle, ExtBuffer** work, const char* text) {
  uint16_t units[16];
  int n = 0;
  for (; text[n] && n < 16; ++n) units[n] = static_cast<unsigned char>(text[n]);
  return writeUnits(handle, work, units, n);
}

// The value of a parameter set's ParamValue: its indicator or length.
SQLLEN indicatorOf(const ParamValue& v) { return v.indicator ? *v.indicator : v.length; }
// ODBC encodes a value given at execution either as SQL_DATA_AT_EXEC (-2) or as -100 minus the
// total length, so a declared total of 50 arrives as -150. SQL_NULL_DATA (-1) and SQL_NTS (-3)
// match neither test.
bool atExecution(const ParamValue& v) {
  SQLLEN n = indicatorOf(v);
  return n == SQL_DATA_AT_EXEC || n <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// One argument of a call, as the first pass sees it.
enum ArgKind { kArgEmpty, kArgDefault, kArgNull, kArgMarker, kArgString, kArgNational, kArgHex, kArgMoney,
               kArgNumber, kArgEscape, kArgOther };

// The pointers lead into the statement's text and nothing is copied, so a Call is usable only
// while that text stays where it is.
struct Call {
  // The escape's body behind "call" in the text, and what was found in it.
  const uint16_t* name;
  int nameLength;
  // Serves as a flag only: parseCall sets it to -1 or 0 and never computes the number. The digits
  // are taken from the text when the name is written.
  int procedureNumber;  // behind ";", -1 none
  int numberOffset, numberLength;
  // Null means the call had no parentheses. "p()" gives a non-null pointer with argsLength 0,
  // which the loops of translateCall still see as one empty argument.
  const uint16_t* args;  // behind "(", or null
  int argsLength;        // up to ")"
  int hasReturnValue;
};

// A call's body: "name[;n] [(args)]" with blanks around.
int parseCall(const uint16_t* body, int length, Call* call) {
  int i = 0;
  while (i < length && blank(body[i])) ++i;
  int from = i;
  // A name that opens with a quote or bracket is read part by part, so blanks, "(" and ";" within
  // the quotes belong to the name instead of ending it.
  if (i < length && (body[i] == '"' || body[i] == '[')) {
    // Quoted parts of a dotted name.
    while (i < length && !blank(body[i]) && body[i] != '(' && body[i] != ';') {
      // Skips to the matching close. A doubled double quote needs no special case: the second one
      // simply opens another quoted part directly behind the first.
      if (body[i] == '"' || body[i] == '[') {
        uint16_t close = body[i] == '"' ? '"' : ']';
        ++i;
        while (i < length && body[i] != close) ++i;
        if (i >= length) return kMsgBadEscape;
      }
      ++i;
    }
  } else {
    while (i < length && (nameUnit(body[i]) || body[i] == '"' || body[i] == '[' || body[i] == ']')) ++i;
  }
  call->name = body + from;
  call->nameLength = i - from;
  if (call->nameLength == 0 || call->nameLength > kMaxProcedureName) return kMsgBadEscape;
  // A name is a word: no control units, and something besides quotes.
  bool named = false;
  for (int k = 0; k < call->nameLength; ++k) {
    if (call->name[k] < 0x20) return kMsgBadEscape;
    // A name made up of nothing but double quotes is refused, because rpcName may drop the quotes
    // and would then have an empty name to send.
    named = named || call->name[k] != '"';
  }
  if (!named) return kMsgBadEscape;
  call->procedureNumber = -1;
  // The ";" must follow the name directly. For "p;2" i is 1 and d ends at 3, so numberLength is 2
  // and counts the semicolon; rpcName and the EXEC text rely on the number adjoining the name.
  if (i < length && body[i] == ';') {
    int d = i + 1;
    while (d < length && body[d] >= '0' && body[d] <= '9') ++d;
    if (d == i + 1) return kMsgBadEscape;
    call->numberOffset = i;
    call->numberLength = d - i;
    call->procedureNumber = 0;
    i = d;
  }
  while (i < length && blank(body[i])) ++i;
  call->args = nullptr;
  call->argsLength = 0;
  if (i < length && body[i] == '(') {
    int start = i + 1;
    int at = start;
    // Find the closing parenthesis through the arguments.
    for (;;) {
      // GetArgument stops in front of the "," or ")" and leaves trailing blanks uncounted. For
      // "(1, ?)" the first round ends on the comma at 2 and the second, starting at 3, skips one
      // blank and ends on the ")" at 5, so args is "1, ?" and argsLength is 4.
      int s = 0, n = 0;
      GetArgument(body + at, length - at, &s, &n);
      int end = at + s + n;
      while (end < length && blank(body[end])) ++end;
      // Reaching the end of the body here means that no closing parenthesis was found.
      if (end >= length) return kMsgBadEscape;
      if (body[end] == ')') {
        call->args = body + start;
        call->argsLength = end - start;
        i = end + 1;
        break;
      }
      // Any other unit behind an argument is malformed text. After this check translateCall can
      // step from comma to comma without testing the syntax again.
      if (body[end] != ',') return kMsgBadEscape;
      at = end + 1;
    }
  }
  while (i < length && blank(body[i])) ++i;
  // Only blanks may follow the name or the closing parenthesis; anything else makes the whole
  // escape invalid.
  return i == length ? 0 : kMsgBadEscape;
}

ArgKind kindOf(const ConnectionRecord* c, const uint16_t* a, int n, const CallEscape* e) {
  // This test has to come first, since the later ones read a[0].
  if (n == 0) return kArgEmpty;
  if (sameWord(a, n, "default")) return kArgDefault;
  if (sameWord(a, n, "null")) return kArgNull;
  if (n == 1 && a[0] == '?') return kArgMarker;
  // With quoted identifiers on, "abc" is a name and not a string. It ends up as kArgOther, which
  // literalParam refuses and execArgument copies unchanged.
  const bool quoted = c->attributes[kSlotQuotedIdentifiers] != 0;
  if (a[0] == '\'' || (a[0] == '"' && !quoted)) return kArgString;
  if ((a[0] | 0x20) == 'n' && n > 1 && a[1] == '\'') return kArgNational;
  // More than two units are required, so a bare "0x" falls through to the number scan and becomes
  // kArgOther.
  if (n > 2 && a[0] == '0' && (a[1] | 0x20) == 'x') return kArgHex;
  if (a[0] == '$') return kArgMoney;
  // An escape may still have its brace, or already carry the mark that an earlier step of the
  // translation put in its place.
  if (a[0] == e->openMark || a[0] == '{') return kArgEscape;
  // One leading sign is skipped. That also makes the look back at a[i - 1] below valid, because a
  // sign met in the loop can never be the first unit.
  int i = a[0] == '-' || a[0] == '+' ? 1 : 0;
  if (i >= n) return kArgOther;
  bool digits = false;
  for (; i < n; ++i) {
    // The scan is loose: it takes digits, points, "e" and a sign directly behind an "e", as in
    // "1e-5", without checking how often they occur. For an RPC the later Convert decides whether
    // the number is well formed.
    if (a[i] >= '0' && a[i] <= '9') digits = true;
    else if (a[i] != '.' && (a[i] | 0x20) != 'e' && !((a[i] == '-' || a[i] == '+') && (a[i - 1] | 0x20) == 'e'))
      return kArgOther;
  }
  // At least one digit is needed, so "." and "-." are not numbers.
  return digits ? kArgNumber : kArgOther;
}

// The statement's copy of the parameter values of the execution, those of
// the current parameter set.
const ParamValue* paramOf(const StatementRecord* s, unsigned number) {
  // Numbers start at 1. A number outside the copy gives null, which translateCall and ProcessParam
  // report as an unbound parameter.
  if (!s->callParams || number < 1 || number > s->callParamCount) return nullptr;
  size_t set = s->callParamSets > 1 && s->currentParamSet >= 1 && s->currentParamSet <= s->callParamSets
                   ? s->currentParamSet - 1
                   : 0;
  // The sets lie one after another. With 3 parameters a set, parameter 1 of set 2 is element 1 * 3
  // + 1 - 1 = 3. Without a usable current set the first one is read.
  return &s->callParams[set * s->callParamCount + number - 1];
}

// A parameter array may go as one RPC a set when every input value of
// every set is given now; values coming back land in their set's buffers.
bool arrayFitsRpc(const StatementRecord* s) {
  // The copy must cover each set of the execution, otherwise paramOf would fall back to the first
  // set's values for the others.
  if (!s->callParams || s->callParamSets != s->paramSetCount) return false;
  const size_t total = static_cast<size_t>(s->callParamCount) * s->callParamSets;
  for (size_t i = 0; i < total; ++i)
    if (s->callParams[i].ioType != SQL_PARAM_OUTPUT && atExecution(s->callParams[i])) return false;
  return true;
}

// The date or time escape inside a call argument: its body and kind.
int escapeBody(const ConnectionRecord* c, const uint16_t* a, int n, const CallEscape* e, const uint16_t** body,
               int* bodyLength, int* kind) {
  // The closing unit must be of the same form as the opening one: brace with brace, mark with
  // mark.
  uint16_t close = a[0] == '{' ? '}' : e->closeMark;
  if (n < 2 || a[n - 1] != close) return kMsgBadEscape;
  int keywordEnd = 0, ret = 0;
  *kind = ParseECodeType(c, a + 1, n - 2, &keywordEnd, &ret);
  // Only the date, time, timestamp and interval kinds are accepted as arguments; a nested function
  // or call is an error.
  if (*kind != kEscDate && *kind != kEscTime && *kind != kEscTimestamp && *kind != kEscInterval)
    return kMsgBadEscape;
  *body = a + 1 + keywordEnd;
  *bodyLength = n - 2 - keywordEnd;
  // An interval's body keeps its keyword, while the other kinds start behind theirs.
  if (*kind == kEscInterval) {
    *body = a + 1;
    *bodyLength = n - 2;
  }
  return 0;
}

// A quoted literal's value (doubled quotes once) in units.
int unquote(const uint16_t* a, int n, uint16_t quote, uint16_t* out) {
  // Writes at most n - 2 units and adds no terminator. The literal 'it''s' has n = 7 and gives the
  // 4 units it's.
  int k = 0;
  for (int i = 1; i < n - 1; ++i) {
    out[k++] = a[i];
    // The bound i + 1 < n - 1 keeps the closing quote from being taken as the second half of a
    // doubled one.
    if (a[i] == quote && i + 1 < n - 1 && a[i + 1] == quote) ++i;
  }
  return k;
}

// One Translation serves a whole run of calls. ProcessCall moves firstMarker and procedure on
// between calls, and warned gathers warnings from any of them until the end.
struct Translation {
  void* h;  // the statement, else the connection
  // May be null when only a connection is translating. ProcessCall sets rpc only with a statement,
  // so code on the RPC path uses s without a test.
  StatementRecord* s;
  ConnectionRecord* c;
  ExtBuffer** work;
  CallEscape* e;
  // Starts as ProcessCall's choice and may go from true to false when a call turns out to need
  // EXEC text; it is not turned on again.
  bool rpc;
  unsigned firstMarker;  // the number of the call's first marker
  int warned = 0;
  uint16_t procedure = 1;  // the call's place in a batch of calls
};

// The markers of one call of a batch, in every set: the call's number and
// which marker is its return value.
void markProcedure(StatementRecord* s, unsigned first, unsigned count, uint16_t procedure, bool hasReturnValue) {
  if (!s || !s->callParams) return;
  // The cast is sound because callParams is the statement's own copy from KeepCallParams, so the
  // marks do not reach the caller's array. GetReturnStatus and NextCallProcedure read them when
  // the answers arrive.
  ParamValue* all = const_cast<ParamValue*>(s->callParams);
  const size_t sets = s->callParamSets ? s->callParamSets : 1;
  for (size_t set = 0; set < sets; ++set) {
    // m runs over marker numbers from 1 and is also held to the copied count. If the second call
    // of a run owns markers 3 and 4, elements 2 and 3 of each set receive procedure 2.
    for (unsigned m = first; m < first + count && m <= s->callParamCount; ++m) {
      ParamValue& v = all[set * s->callParamCount + m - 1];
      v.procedure = procedure;
      v.returnMarker = hasReturnValue && m == first ? 1 : 0;
    }
  }
}

// An RPC parameter from a literal argument.
int literalParam(Translation& t, ArgKind kind, const uint16_t* a, int n) {
  // Needs a statement. Each case turns the literal into wire bytes and hands them to AddProcParam
  // without a name, so the order of the calls fixes the order of the parameters.
  StatementRecord* s = t.s;
  ConnectionRecord* c = t.c;
  const uint16_t wait = queryTimeout(s);
  switch (kind) {
    case kArgNull:
      return AddProcParam(s, t.work, nullptr, 0x1F, nullptr, -1, 0, 0, wait) == 0 ? 0 : kEscMemory;
    case kArgEmpty:
    case kArgDefault:
      // Such a server gets no parameter for the argument. This cannot shift later values, because
      // translateCall has already refused a value behind a default for it.
      if (!(c->serverFlags & kSrvGeneration)) return 0;
      return AddProcParam(s, t.work, nullptr, 0x1F, nullptr, -1, 0, kParamDefault, wait) == 0 ? 0 : kEscMemory;
    case kArgString:
    case kArgNational: {
      const bool national = kind == kArgNational;
      if (national && !tds70(c)) return kMsgNationalUnder42;
      const uint16_t* q = national ? a + 1 : a;
      int qn = national ? n - 1 : n;
      // The literal must have two quotes of the same sort; without this check unquote would drop a
      // unit that is not a quote.
      if (qn < 2 || q[qn - 1] != q[0]) return kMsgBadEscape;
      // qn units always suffice, as unquoting only shortens the literal.
      uint16_t* units = static_cast<uint16_t*>(SQLAllocateMemory(s, 2 * static_cast<size_t>(qn)));
      if (!units) return kEscMemory;
      int k = unquote(q, qn, q[0], units);
      int rc = 0;
      if (national) {
        int32_t bytes = 2 * k;
        // Up to 4000 units (8000 bytes) fit the short type; anything longer takes the long one and
        // declares its own length as the maximum.
        uint8_t type = bytes <= 8000 ? 0xE7 : 0x63;
        rc = AddProcParam(s, t.work, nullptr, type, units, bytes, bytes <= 8000 ? (bytes ? bytes : 2) : bytes, 0,
                          wait);
      } else {
        // Four bytes a unit leave room for multi-byte server code pages, and the extra 4 keep the
        // block from being empty for an empty literal.
        size_t room = 4 * static_cast<size_t>(k) + 4;
        char* narrow = static_cast<char*>(SQLAllocateMemory(s, room));
        int bytes = !narrow ? -1
                    : k == 0 ? 0
                             : FastWideCharToMultiByte(c, s, c->serverConverter, units, k, narrow,
                                                       static_cast<int>(room));
        // A negative count has two causes. Only the conversion failure is posted here, told apart
        // by narrow being set. Both return kEscMemory, which tells the caller that nothing more
        // needs posting.
        if (bytes < 0) {
          if (narrow) PostSQLError(s, 20205);
          rc = -1;
        } else {
          const int small = tds70(c) ? 8000 : 255;
          uint8_t type = bytes <= small ? (tds70(c) ? 0xA7 : 0x27) : 0x23;
          int32_t most = bytes <= small ? (tds70(c) ? 8000 : 255) : bytes;
          rc = AddProcParam(s, t.work, nullptr, type, narrow, bytes, most, 0, wait);
        }
        SQLFreeMemory(s, narrow);
      }
      SQLFreeMemory(s, units);
      return rc == 0 ? 0 : kEscMemory;
    }
    case kArgHex: {
      int digits = n - 2;
      // The limits count hexadecimal digits, two a byte: 16000 digits are 8000 bytes and 510 are
      // 255.
      const int most = tds70(c) ? 16000 : 510;
      int bytes = (digits + 1) / 2;
      unsigned char* value = static_cast<unsigned char*>(SQLAllocateMemory(s, static_cast<size_t>(bytes) + 1));
      if (!value) return kEscMemory;
      for (int i = 0; i < digits; ++i) {
        uint16_t u = a[2 + i];
        int v = u >= '0' && u <= '9' ? u - '0' : (u | 0x20) >= 'a' && (u | 0x20) <= 'f' ? (u | 0x20) - 'a' + 10 : -1;
        if (v < 0) {
          SQLFreeMemory(s, value);
          return kMsgBadEscape;
        }
        // The first digit of a pair assigns the whole byte, which also clears the fresh memory;
        // the second is then or-ed in, so "4F" becomes 0x40 and then 0x4F.
        if (i % 2 == 0) value[i / 2] = static_cast<unsigned char>(v << 4);
        else value[i / 2] |= static_cast<unsigned char>(v);
      }
      uint8_t type = digits <= most ? (tds70(c) ? 0xA5 : 0x25) : 0x22;
      int32_t declared = digits <= most ? (tds70(c) ? 8000 : 255) : bytes;
      int rc = AddProcParam(s, t.work, nullptr, type, value, bytes, declared, 0, wait);
      SQLFreeMemory(s, value);
      return rc == 0 ? 0 : kEscMemory;
    }
    case kArgEscape: {
      const uint16_t* body = nullptr;
      int bodyLength = 0, escKind = 0;
      int id = escapeBody(c, a, n, t.e, &body, &bodyLength, &escKind);
      if (id) return id;
      // Intervals pass escapeBody but have no RPC form here, so they are refused instead of being
      // sent.
      if (escKind == kEscInterval) return kMsgBadEscape;
      // The literal's text between its quotes.
      int i = 0;
      while (i < bodyLength && blank(body[i])) ++i;
      int j = bodyLength;
      while (j > i && blank(body[j - 1])) --j;
      // The body must be one quoted literal once its blanks are trimmed. The conversion below then
      // gets the text without the quotes, j - i - 2 units.
      if (j - i < 2 || body[i] != '\'' || body[j - 1] != '\'') return kMsgBadEscape;
      ServerDateTime value{};
      SQLLEN used = 0;
      uint16_t r = Convert(c, body + i + 1, SQL_C_WCHAR, 2L * (j - i - 2), &value, CT_SERVER_DATETIME, 8, &used,
                           SCALE_NOT_GIVEN);
      // 20461 is a warning: the value is still sent, and t.warned makes ProcessCall return
      // kEscWarned. Other ids end the call.
      if (r == 20461) {
        PostSQLError(s, r);
        t.warned = 1;
      } else if (r) {
        return r;
      }
      unsigned char wire[8];
      // The wire form is two little-endian 4-byte numbers, days before ticks.
      WriteUInt32LE(wire, static_cast<uint32_t>(value.days));
      WriteUInt32LE(wire + 4, value.ticks);
      return AddProcParam(s, t.work, nullptr, 0x3D, wire, 8, 8, 0, wait) == 0 ? 0 : kEscMemory;
    }
    case kArgMoney: {
      ServerMoney value{};
      SQLLEN used = 0;
      // The "$" is left out of the conversion, hence a + 1 and n - 1.
      uint16_t r = Convert(c, a + 1, SQL_C_WCHAR, 2L * (n - 1), &value, CT_SERVER_MONEY, 8, &used, SCALE_NOT_GIVEN);
      if (r && r != 20461) return r;
      unsigned char wire[8];
      // The high half goes first, although each half is little-endian in itself.
      WriteUInt32LE(wire, static_cast<uint32_t>(value.high));
      WriteUInt32LE(wire + 4, value.low);
      return AddProcParam(s, t.work, nullptr, 0x3C, wire, 8, 8, 0, wait) == 0 ? 0 : kEscMemory;
    }
    case kArgNumber: {
      // A number tries up to three forms: a 4-byte integer, an exact decimal, then a double. The
      // first two need kSrvDecimal and no exponent, so other servers get a double for each number.
      const bool decimals = (c->serverFlags & kSrvDecimal) != 0;
      int point = -1;
      bool exponent = false;
      for (int i = 0; i < n; ++i) {
        if (a[i] == '.') point = i;
        if ((a[i] | 0x20) == 'e') exponent = true;
      }
      SQLLEN used = 0;
      // At most 9 units, sign included, keep the value within 999999999, which fits 32 bits. A
      // failed conversion falls through to the decimal form.
      if (decimals && !exponent && point < 0 && n < 10) {
        int32_t value = 0;
        if (Convert(c, a, SQL_C_WCHAR, 2L * n, &value, SQL_C_SLONG, 4, &used, SCALE_NOT_GIVEN) == 0) {
          unsigned char wire[4];
          WriteUInt32LE(wire, static_cast<uint32_t>(value));
          return AddProcParam(s, t.work, nullptr, 0x38, wire, 4, 4, 0, wait) == 0 ? 0 : kEscMemory;
        }
      }
      if (decimals && !exponent) {
        int digits = 0;
        for (int i = 0; i < n; ++i) digits += a[i] >= '0' && a[i] <= '9';
        // The units behind the point give the scale. For "-12.50" n is 6 and point is 3, so scale
        // is 2, and the four digits give precision 4.
        int scale = point < 0 ? 0 : n - point - 1;
        SQL_NUMERIC_STRUCT value{};
        value.precision = static_cast<SQLCHAR>(digits < 38 ? (digits ? digits : 1) : 38);
        value.scale = static_cast<SQLSCHAR>(scale);
        // More than 38 digits exceed the decimal's range, and the number goes on to the double
        // below.
        if (digits <= 38 &&
            Convert(c, a, SQL_C_WCHAR, 2L * n, &value, SQL_C_NUMERIC, sizeof value, &used, scale) == 0) {
          // Convert has written into value, so the precision and scale taken from the literal are
          // put back before it is sent.
          value.precision = static_cast<SQLCHAR>(digits < 38 ? (digits ? digits : 1) : 38);
          value.scale = static_cast<SQLSCHAR>(scale);
          return AddProcParam(s, t.work, nullptr, 0x6C, &value, 19, 17, 0, wait) == 0 ? 0 : kEscMemory;
        }
      }
      double value = 0;
      uint16_t r = Convert(c, a, SQL_C_WCHAR, 2L * n, &value, SQL_C_DOUBLE, 8, &used, SCALE_NOT_GIVEN);
      if (r && r != 20461) return r;
      return AddProcParam(s, t.work, nullptr, 0x3E, &value, 8, 8, 0, wait) == 0 ? 0 : kEscMemory;
    }
    default:
      return kMsgBadEscape;
  }
}

// A parameter name the application gave may enter the text only as a
// plain "@name": anything else could change what the statement does.
bool plainParameterName(const uint16_t* name, int* length) {
  int n = 0;
  if (name[0] != '@') return false;
  for (n = 1; name[n]; ++n) {
    uint16_t u = name[n];
    bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
              u == '@' || u == '#' || u == '$';
    if (!ok) return false;
  }
  *length = n;
  // A bare "@" is refused as well.
  return n > 1;
}

// The EXEC text of an argument; marker is the number of a marker argument.
int execArgument(Translation& t, ArgKind kind, const uint16_t* a, int n, unsigned marker = 0) {
  // Each argument is written with a comma behind it, and translateCall blanks the last one.
  // Arguments that need no change are copied unit for unit.
  ConnectionRecord* c = t.c;
  switch (kind) {
    case kArgEmpty:
    case kArgDefault:
      // Not even a comma is written here. For "p(1,)" the text stays "EXEC p 1," and translateCall
      // then blanks that comma.
      if (!(c->serverFlags & kSrvGeneration)) return 0;
      return writeAscii(t.h, t.work, "DEFAULT,") == 0 ? 0 : kEscMemory;
    case kArgMarker: {
      // A named parameter is passed by its name.
      const IPDRecord* r = t.s ? IPDRecordAt(&t.s->ipd, marker) : nullptr;
      // The result is "@name=?,". The name comes from the application and enters the statement
      // text, so one that is not plain fails the call and is never quoted or cut.
      if (r && r->name[0]) {
        int length = 0;
        if (!plainParameterName(r->name, &length)) return kMsgBadEscape;
        if (writeUnits(t.h, t.work, r->name, length) || writeAscii(t.h, t.work, "=")) return kEscMemory;
      }
      return writeAscii(t.h, t.work, "?,") == 0 ? 0 : kEscMemory;
    }
    case kArgEscape:
      // Only under TDS 4.2, and only for an escape already marked, is the date or time translated
      // at this point; otherwise it is copied like any other argument.
      if (!tds70(c) && a[0] == t.e->openMark) {
        const uint16_t* body = nullptr;
        int bodyLength = 0, escKind = 0;
        int id = escapeBody(c, a, n, t.e, &body, &bodyLength, &escKind);
        if (id) return id;
        int keep = 0;
        int r = ProcessDTI(t.h, c, t.work, body, bodyLength, &keep, escKind);
        if (r == kEscWarned || r == 20461) t.warned = 1;
        else if (r) return r;
        // ProcessDTI may ask for the escape to stay; it is then copied whole, with its marks.
        if (keep && writeUnits(t.h, t.work, a, n)) return kEscMemory;
        return writeAscii(t.h, t.work, ",") == 0 ? 0 : kEscMemory;
      }
      [[fallthrough]];
    default:
      if (kind == kArgNational && !tds70(c)) return kMsgNationalUnder42;
      return writeUnits(t.h, t.work, a, n) == 0 && writeAscii(t.h, t.work, ",") == 0 ? 0 : kEscMemory;
  }
}

// The procedure's name as the RPC names it, NUL-terminated.
int rpcName(const ConnectionRecord* c, const Call& call, uint16_t* out) {
  // Double quotes survive only if all three conditions hold; otherwise "my proc" is sent as my
  // proc. Brackets are copied in either case.
  const bool keepQuotes = newServer(c) && ODBCQIBehavior.load() && c->attributes[kSlotQuotedIdentifiers] != 0;
  int k = 0;
  for (int i = 0; i < call.nameLength; ++i)
    if (keepQuotes || call.name[i] != '"') out[k++] = call.name[i];
  if (call.procedureNumber >= 0)
    for (int i = 0; i < call.numberLength; ++i) out[k++] = call.name[call.nameLength + i];
  out[k] = 0;
  return k;
}

// One call: checked, then written as an RPC or as EXEC text. markers is
// the count of the call's markers (out).
int translateCall(Translation& t, const Call& call, unsigned* markers) {
  // Returns 0 when done, 1 when the call must be repeated as EXEC text, -3 when ProcessParam has
  // already posted the error, and otherwise kEscMemory or a message id. The first pass only reads,
  // so with a 1 this call has added nothing to the work buffer.
  StatementRecord* s = t.s;
  ConnectionRecord* c = t.c;
  // Despite the name this tests kSrvEscapeClause, whereas the default arguments in literalParam
  // and execArgument test the wider kSrvGeneration.
  const bool generation = (c->serverFlags & kSrvEscapeClause) != 0;
  // First pass: markers, defaults, and what forces EXEC text.
  unsigned count = call.hasReturnValue ? 1 : 0;
  // The position of the first default or empty argument, counted from 1 over the arguments and not
  // over the markers; 0 means none.
  int firstDefault = 0;
  int position = 0;
  bool forceExec = false;
  if (call.args) {
    // The <= lets an argument behind a trailing comma count. In "1," argsLength is 2, the second
    // round starts at 2 and finds an empty argument, and the third start, 3, ends the loop.
    for (int at = 0; at <= call.argsLength;) {
      int start = 0, n = 0;
      GetArgument(call.args + at, call.argsLength - at, &start, &n);
      const uint16_t* a = call.args + at + start;
      ArgKind kind = kindOf(c, a, n, t.e);
      ++position;
      if (kind == kArgDefault || kind == kArgEmpty) {
        if (!firstDefault) firstDefault = position;
      } else if (firstDefault && !generation) {
        return kMsgValueAfterDefault;
      }
      // To a server without those bits a call with a literal NULL goes as EXEC text.
      if (kind == kArgNull && t.rpc && !generation) forceExec = true;
      if (kind == kArgMarker) ++count;
      int end = at + start + n;
      while (end < call.argsLength && blank(call.args[end])) ++end;
      at = end + 1;
    }
  }
  if (t.rpc && count > (tds70(c) ? 1024u : 255u)) forceExec = true;
  // Every marker needs its value; a value at execution time makes the call
  // EXEC text.
  if (s) {
    for (unsigned m = 0; m < count; ++m) {
      const ParamValue* v = paramOf(s, t.firstMarker + m);
      if (!v) return kMsgUnbound;
      // The "?=" marker comes first in the text, so it is always marker 0 of its call.
      bool returnValue = call.hasReturnValue && m == 0;
      if (returnValue && v->ioType == SQL_PARAM_INPUT) return kMsgInputReturnValue;
      if (t.rpc && !returnValue && v->ioType != SQL_PARAM_OUTPUT && atExecution(*v)) forceExec = true;
    }
  }
  // This comes before the first write and only when t.rpc is set, so the second attempt, with rpc
  // off, cannot ask for another.
  if (forceExec) return 1;  // again as EXEC text
  if (s && firstDefault) s->firstDefaultParam = static_cast<uint16_t>(firstDefault);
  *markers = count;
  if (t.rpc) {
    uint16_t name[kMaxProcedureName + 16];
    rpcName(c, call, name);
    if (WriteRPCHeader(s, t.work, 0, name, 0) != 0) return kEscMemory;
  } else {
    if (writeAscii(t.h, t.work, "EXEC ")) return kEscMemory;
    if (call.hasReturnValue && writeAscii(t.h, t.work, "?=")) return kEscMemory;
    // Name and number adjoin in the text, so one write covers both: "p;2" is 1 + 2 units.
    if (writeUnits(t.h, t.work, call.name, call.nameLength + (call.procedureNumber >= 0 ? call.numberLength : 0)) ||
        writeAscii(t.h, t.work, " "))
      return kEscMemory;
  }
  // A batch's status receiver starts at its first return value; later
  // calls take theirs as their answers come (NextCallProcedure).
  if (s && call.hasReturnValue && !(t.rpc && s->returnValueParam))
    s->returnValueParam = static_cast<uint16_t>(t.firstMarker);
  if (t.rpc) markProcedure(s, t.firstMarker, count, t.procedure, call.hasReturnValue);
  if (!call.args) return 0;
  // Second pass: the arguments.
  unsigned marker = t.firstMarker + (call.hasReturnValue ? 1 : 0);
  bool wroteArgument = false;
  for (int at = 0; at <= call.argsLength;) {
    int start = 0, n = 0;
    GetArgument(call.args + at, call.argsLength - at, &start, &n);
    const uint16_t* a = call.args + at + start;
    ArgKind kind = kindOf(c, a, n, t.e);
    int r = 0;
    if (kind == kArgMarker) {
      if (t.rpc) {
        s->currentParam = static_cast<uint16_t>(marker);
        r = ProcessParam(s, marker, t.work, nullptr);
        if (r == 1) t.warned = 1;
        // The results need mapping: a 1 from ProcessParam is only a warning but would mean "again
        // as EXEC text" here, and its -1 has already been posted.
        r = r == -1 ? -3 : 0;
      } else {
        r = execArgument(t, kind, a, n, marker);
      }
      ++marker;
    } else {
      r = t.rpc ? literalParam(t, kind, a, n) : execArgument(t, kind, a, n);
    }
    if (r == -3) return -3;  // posted by ProcessParam
    if (r) return r;
    wroteArgument = true;
    int end = at + start + n;
    while (end < call.argsLength && blank(call.args[end])) ++end;
    at = end + 1;
  }
  // The last comma of the EXEC text becomes a blank.
  if (!t.rpc && wroteArgument && (*t.work)->used >= 2) {
    uint16_t* units = reinterpret_cast<uint16_t*>((*t.work)->data());
    size_t last = (*t.work)->used / 2 - 1;
    // The last unit is tested because it need not be a comma: "p()" on a server that gets no
    // DEFAULT leaves "EXEC p ", which already ends in a blank.
    if (units[last] == ',') units[last] = ' ';
  }
  return 0;
}

// The calls that follow the first one, when the statement is a run of
// calls: their bodies. False when anything else follows.
bool onlyCallsBehind(const ConnectionRecord* c, const uint16_t* text, int length, int from) {
  // Only looks ahead and writes nothing. ProcessCall must know that the whole rest is calls before
  // it starts a request, since a request replaces the complete text.
  int i = from;
  for (;;) {
    while (i < length && (blank(text[i]) || text[i] == ';')) ++i;
    if (i >= length) return true;
    if (text[i] != '{') return false;
    int escapeLength = 0, prefixLength = 0, insideCall = 0;
    int body = FindECode(c, text + i, length - i, &escapeLength, &prefixLength, &insideCall);
    // Offset 1 without a prefix means that the escape found is the one opening at i, just behind
    // its brace.
    if (body != 1 || prefixLength) {
      // An escape nested in this one comes first: find this one's end.
      int depth = 0, j = i;
      for (; j < length; ++j) {
        // Braces inside a string do not count. A doubled quote reads as two adjoining strings,
        // which gives the same result.
        if (text[j] == '\'') {
          ++j;
          while (j < length && text[j] != '\'') ++j;
          continue;
        }
        if (text[j] == '{') ++depth;
        // The short circuit lowers depth only on a "}", and zero marks the brace that closes the
        // escape at i.
        if (text[j] == '}' && --depth == 0) break;
      }
      if (j >= length) return false;
      int keywordEnd = 0, ret = 0;
      if (ParseECodeType(c, text + i + 1, j - i - 1, &keywordEnd, &ret) != kEscCall) return false;
      i = j + 1;
      continue;
    }
    int keywordEnd = 0, ret = 0;
    if (ParseECodeType(c, text + i + 1, escapeLength, &keywordEnd, &ret) != kEscCall) return false;
    // Steps over the opening brace, the body and the closing brace. For "{call p}" that is 1 + 6 +
    // 1 = 8 units.
    i += 1 + escapeLength + 1;
  }
}

// The TDS type a column of an open server cursor takes its values in: the
// column's own type from its metadata (the nullable forms by their length),
// tableType where the parameter writer has no form of it.
uint8_t columnRpcType(const ConnectionRecord* c, const ColumnRecord* col, uint8_t tableType) {
  if (!col) return tableType;
  const uint8_t t = col->serverType;
  switch (t) {
    case 0x27: case 0x2F: case 0x23: case 0x25: case 0x2D: case 0x22:
    case 0x30: case 0x32: case 0x34: case 0x38: case 0x3B: case 0x3E: case 0x24:
      return t;
    case 0xA7: case 0xAF: case 0xA5: case 0xAD: case 0xE7: case 0xEF: case 0x63: case 0x68:
      return tds70(c) ? t : tableType;
    case 0x26:
      // The nullable integer maps to the fixed type of its length: 1, 2 or 4 bytes. Any other
      // length leaves the type from the SQL type table.
      return col->dataLength == 1 ? 0x30 : col->dataLength == 2 ? 0x34 : col->dataLength == 4 ? 0x38 : tableType;
    case 0x6D:
      return col->dataLength == 4 ? 0x3B : col->dataLength == 8 ? 0x3E : tableType;
    case 0x3A: case 0x3D: case 0x6F:
      // Short, long and nullable date-times share this type; ProcessParam goes back to the 4-byte
      // form if the converted value is 4 bytes long.
      return 0x3D;
    default:
      return tableType;
  }
}

bool onlyBlanksBehind(const uint16_t* text, int length, int from) {
  for (int i = from; i < length; ++i)
    if (!blank(text[i]) && text[i] != ';') return false;
  return true;
}

}  // namespace

// Picks the wire type, converts the value with ParamToSQLType, fits the bytes to the type's family
// (text, binary or fixed size) and adds the parameter. Failures are posted here with row and
// parameter number, or come back as a plain -1 where a callee failed.
int ProcessParam(StatementRecord* s, unsigned number, ExtBuffer** buffer, const uint16_t* name) {
  ConnectionRecord* c = s->connection;
  const int32_t row = static_cast<int32_t>(s->currentParamSet ? s->currentParamSet : 1);
  const ParamValue* v = paramOf(s, number);
  auto fail = [&](uint16_t id) {
    PostSQLErrorEx(s, id, row, static_cast<int32_t>(number));
    return -1;
  };
  if (!v) return fail(kMsgUnbound);
  CriticalSectionEnter(&s->stmtLock);
  uint8_t type = RpcTypeOfSql(c, v->sqlType);
  CriticalSectionLeave(&s->stmtLock);
  // A positioned update or insert writes a column: the column's type.
  if (s->stateBits & kStServerCursorOpen)
    type = columnRpcType(c, IrdColumn(s, static_cast<unsigned>(v->parameterNumber)), type);
  if (type == kNotSendable) return fail(kMsgNotSendable);
  const uint16_t wait = queryTimeout(s);
  const bool output = v->ioType == SQL_PARAM_OUTPUT || v->ioType == SQL_PARAM_INPUT_OUTPUT;
  const uint16_t status = output ? kParamOutput : 0;
  if (v->ioType != SQL_PARAM_OUTPUT && atExecution(*v) && (type == 0x23 || type == 0x63 || type == 0x22)) {
    // A long value given at execution: the header with its declared total,
    // the data follow piece by piece. Without a total nothing can be
    // written ahead of the data.
    const SQLLEN n = indicatorOf(*v);
    // SQL_DATA_AT_EXEC (-2) lies above -100 and carries no total, so it cannot be used for a long
    // value.
    if (n > SQL_LEN_DATA_AT_EXEC_OFFSET) return fail(kMsgLengthWithoutValue);
    // Undoes the ODBC encoding: -150 gives -100 + 150 = 50 bytes, in the application's form.
    int64_t total = SQL_LEN_DATA_AT_EXEC_OFFSET - n;
    const bool wideData = v->cType == SQL_C_WCHAR;
    // The declared total must count bytes as sent. 50 narrow bytes become 100 for the wide type,
    // and 50 wide bytes become 25 for the narrow one.
    if (type == 0x63 && !wideData) total *= 2;
    if (type == 0x23 && wideData) total /= 2;
    // Keeps -100 - total within 32 bits for the call below, which passes the total on in that same
    // encoding.
    if (total > 0x7FFFFFFF - 100) return fail(kMsgLengthWithoutValue);
    return AddProcParam(s, buffer, name, type, nullptr, static_cast<int32_t>(-100 - total), 0x7FFFFFFF, status,
                        wait) == 0
               ? 0
               : -1;
  }
  SendValue send{};
  uint32_t flags = 0;
  uint16_t id = 0;
  // A pure output parameter is sent as NULL and its input buffer is not read.
  if (v->ioType == SQL_PARAM_OUTPUT) {
    send.data = nullptr;
    send.length = -1;
  } else {
    SQLLEN n = indicatorOf(*v);
    // A missing buffer is acceptable only when no data is needed: for NULL, a zero length or a
    // default.
    if (!v->data && n != SQL_NULL_DATA && n != 0 && n != SQL_DEFAULT_PARAM) return fail(kMsgLengthWithoutValue);
    id = ParamToSQLType(s, *v, &send, &flags, s->workBuffer, sizeof s->workBuffer);
    // kMsgTruncated and 20461 are warnings. They are held in id and posted once the parameter has
    // been added.
    if (id && id != kMsgTruncated && id != 20461) return fail(id);
    if (flags & kParamTakesDefault) {
      // Old servers leave the parameter out of the call.
      if (!(c->serverFlags & kSrvEscapeClause)) return 0;
      return AddProcParam(s, buffer, name, 0x1F, nullptr, -1, 0, kParamDefault, wait) == 0 ? 0 : -1;
    }
  }
  const bool null = send.length < 0 || !send.data;
  // The bytes of the value in the parameter's TDS type.
  const unsigned char* bytes = static_cast<const unsigned char*>(send.data);
  int32_t length = null ? -1 : static_cast<int32_t>(send.length);
  int32_t maxLength = 0;
  unsigned char* scratch = nullptr;
  // Holds scratch by reference, so a block assigned later is released on whichever return is
  // taken, and not before AddProcParam has run.
  struct Free {
    StatementRecord* s;
    unsigned char*& block;
    ~Free() { SQLFreeMemory(s, block); }
  } freeScratch{s, scratch};
  const bool narrowText = type == 0x27 || type == 0x2F || type == 0xA7 || type == 0xAF || type == 0x23;
  const bool wideText = type == 0xE7 || type == 0xEF || type == 0x63;
  const bool binary = type == 0x25 || type == 0x2D || type == 0xA5 || type == 0xAD || type == 0x22;
  // The types with bit 0x80 have the 8000-byte limit and the others 255: 0xA7 gives 8000, 0x27
  // gives 255.
  const int32_t small = (type & 0x80) ? 8000 : 255;
  if (narrowText || wideText) {
    if (!null) {
      // Text into the server's form: UTF-16 or its code page.
      // (Wide text of a UTF-8 application is UTF-8.)
      const bool utf8Wide = send.cType == SQL_C_WCHAR && c->appWcharForm == kWcharUtf8;
      const bool fromWide = send.cType == SQL_C_WCHAR && !utf8Wide;
      UConverter* from = utf8Wide ? c->utf8Converter : c->clientConverter;
      const uint16_t* units = fromWide ? reinterpret_cast<const uint16_t*>(bytes) : nullptr;
      int count = fromWide ? length / 2 : 0;
      uint16_t* widened = nullptr;
      // Narrow text for a narrow type goes out byte for byte if client and server share a code
      // page; in the other narrow cases UTF-16 is the step in between.
      if (!fromWide && (wideText || utf8Wide || c->clientCodePage != c->serverCodePage)) {
        // One unit for each input byte is enough, as no byte sequence widens to more units than it
        // has bytes.
        widened = static_cast<uint16_t*>(SQLAllocateMemory(s, 2 * static_cast<size_t>(length) + 2));
        if (!widened) return -1;
        count = length ? FastMultiByteToWideChar(c, from, reinterpret_cast<const char*>(bytes), length,
                                                 widened, length)
                       : 0;
        if (count < 0) {
          SQLFreeMemory(s, widened);
          return fail(20205);
        }
        units = widened;
      }
      if (wideText) {
        if (units) {
          // The block changes owner: scratch frees it at the end, and widened is cleared so that
          // the release further down does not free it a second time.
          scratch = reinterpret_cast<unsigned char*>(widened);
          widened = nullptr;
          bytes = reinterpret_cast<const unsigned char*>(units);
          length = 2 * count;
        }
      } else if (units) {
        size_t room = 4 * static_cast<size_t>(count) + 4;
        scratch = static_cast<unsigned char*>(SQLAllocateMemory(s, room));
        int n = !scratch ? -1
                : count  ? FastWideCharToMultiByte(c, s, c->serverConverter, units, count,
                                                   reinterpret_cast<char*>(scratch), static_cast<int>(room))
                         : 0;
        SQLFreeMemory(s, widened);
        widened = nullptr;
        // With scratch null the allocation failed, so 20205, the conversion message, is posted
        // only if there was a block to convert into.
        if (n < 0) return scratch ? fail(20205) : -1;
        bytes = scratch;
        length = n;
      }
      SQLFreeMemory(s, widened);
    }
    if (type != 0x23 && type != 0x63) {
      const int32_t limit = wideText ? 8000 : small;
      // Text beyond the type's limit fails the call; it is not shortened.
      if (length > limit) return fail(kMsgCharTruncated);
      // The column size counts characters, so wide text doubles it: 10 becomes 20 bytes. Zero or
      // too large a size takes the limit, and a longer value, say 24 bytes, raises the declared
      // maximum to its own length.
      SQLULEN declared = v->columnSize * (wideText ? 2 : 1);
      maxLength = declared > static_cast<SQLULEN>(limit) || declared == 0 ? limit : static_cast<int32_t>(declared);
      if (length > maxLength) maxLength = length;
    } else {
      maxLength = length > 0 ? length : 0;
    }
  } else if (binary) {
    if (!null && send.cType == SQL_C_CHAR) {
      // Hexadecimal text: two digits a byte.
      int32_t digits = length;
      scratch = static_cast<unsigned char*>(SQLAllocateMemory(s, static_cast<size_t>(digits) / 2 + 2));
      if (!scratch) return -1;
      for (int32_t i = 0; i < digits; ++i) {
        unsigned u = bytes[i];
        unsigned d = u <= '9' ? u - '0' : (u | 0x20) - 'a' + 10;
        if (i % 2 == 0) scratch[i / 2] = static_cast<unsigned char>(d << 4);
        else scratch[i / 2] |= static_cast<unsigned char>(d);
      }
      bytes = scratch;
      length = (digits + 1) / 2;
    }
    if (type != 0x22) {
      if (length > small) return fail(kMsgCharTruncated);
      maxLength = v->columnSize > static_cast<SQLULEN>(small) || v->columnSize == 0
                      ? small
                      : static_cast<int32_t>(v->columnSize);
      if (length > maxLength) maxLength = length;
    } else {
      maxLength = length > 0 ? length : 0;
    }
  } else {
    // Numbers, date-times, money and GUIDs: the converted value; NULLs and
    // output parameters take the nullable forms.
    // A decimal the conversion made a money value (as the language path
    // writes it) goes as money.
    if (!null && (type == 0x6C || type == 0x6A) && send.cType == CT_SERVER_MONEY) type = 0x3C;
    int32_t size = 0;
    switch (type) {
      case 0x30: size = 1; break;
      case 0x32: size = 1; break;
      case 0x34: size = 2; break;
      case 0x38: size = 4; break;
      case 0x3B: size = 4; break;
      case 0x3E: size = 8; break;
      case 0x3D: size = send.length == 4 ? 4 : 8; break;
      case 0x3C: size = send.length == 4 ? 4 : 8; break;
      case 0x24: size = 16; break;
      case 0x68: size = 1; break;
      default: break;
    }
    if (type == 0x32 && output && !tds70(c) && null) {
      // An output BIT under 4.2 has no NULL form.
      static const unsigned char kZero = 0;
      bytes = &kZero;
      length = 1;
    } else if (type == 0x6C || type == 0x6A) {
      maxLength = 17;
      // The decimal types take only the numeric structure as their value; another form left by the
      // conversion cannot be sent.
      if (!null && send.cType != SQL_C_NUMERIC) return fail(kMsgNotSendable);
    } else if (null || output) {
      switch (type) {
        // The fixed types have no NULL, which a value or an answer may need. A 4-byte integer
        // output, for instance, goes as 0x26 with a maximum length of 4.
        case 0x30: case 0x32: case 0x34: case 0x38: type = 0x26; break;
        case 0x3D: type = 0x6F; break;
        case 0x3B: case 0x3E: type = 0x6D; break;
        case 0x3C: type = 0x6E; break;
        default: break;
      }
      maxLength = size;
      if (!null) length = size;
    } else {
      maxLength = size;
      // For a fixed type the converted value must have exactly the type's size; a size of 0 means
      // the type is not in the list above and is not checked.
      if (size && length != size) return fail(20124);
    }
    // A 4-byte server date-time or money goes as its own type.
    if (!null && send.length == 4 && (type == 0x3D || type == 0x3C)) type = type == 0x3D ? 0x3A : 0x7A;
  }
  if (AddProcParam(s, buffer, name, type, null ? nullptr : bytes, length, maxLength, status, wait) != 0) return -1;
  // The parameter is in the request by now, so the return value 1 reports a warning about a value
  // that was sent.
  if (id == kMsgTruncated || id == 20461) {
    PostSQLErrorEx(s, id, row, static_cast<int32_t>(number));
    return 1;
  }
  return 0;
}

int ProcessCall(StatementRecord* s, ConnectionRecord* c, ExtBuffer** work, CallEscape* e) {
  // The three results are cleared first, so a failure on the way leaves neither a kept escape nor
  // a built request behind.
  e->keep = 0;
  e->rpcBuilt = 0;
  e->leaveText = 0;
  void* handle = s ? static_cast<void*>(s) : static_cast<void*>(c);
  // A prepared call is translated when it runs.
  if (s && (s->execFlags & kExecPreparing)) {
    // The escape stays in the text untouched, and the flag records that the prepared statement
    // contains a call.
    s->preparedCall = 1;
    e->keep = 1;
    return 0;
  }
  if (!BuiltInTextOf(402)) {
    e->keep = 1;
    return 0;
  }
  // Counts the markers ahead of the escape, so the call's own begin at before + 1. With one "?" in
  // front, "{?=call p(?)}" owns markers 2 and 3.
  const unsigned before = static_cast<unsigned>(CountMarkers(e->wholeText, e->opening, nullptr));
  bool rpc = false;
  if (s && e->rpcAllowed && !e->insideCall) {
    // A statement with any cursor type but forward-only goes as EXEC text.
    const bool cursor = s->options[StatementOptionSlot(SQL_ATTR_CURSOR_TYPE)] != SQL_CURSOR_FORWARD_ONLY;
    // Arrays of values go as one RPC a set where the server takes that,
    // else as EXEC text, one statement a set.
    const bool oneSet = s->paramSetCount <= 1 || ((c->serverFlags & kSrvArrayCallRpc) && arrayFitsRpc(s));
    int i = 0;
    while (i < e->opening && blank(e->wholeText[i])) ++i;
    // Each set's answer ends its set, so an array's set is one call.
    rpc = !cursor && oneSet && i == e->opening && onlyCallsBehind(c, e->wholeText, e->wholeLength, e->closingEnd) &&
          (s->paramSetCount <= 1 || onlyBlanksBehind(e->wholeText, e->wholeLength, e->closingEnd));
  }
  if (s) s->execFlags |= kExecCallBeingProcessed;
  Translation t{handle, s, c, work, e, rpc, before + 1};
  Call call{};
  call.hasReturnValue = e->hasReturnValue;
  int r = parseCall(e->body + e->keywordEnd, e->bodyLength - e->keywordEnd, &call);
  if (r) return r;
  // The request stands for the whole statement, so whatever the translation had already put into
  // the buffer is dropped.
  if (rpc) (*work)->used = 0;
  unsigned markers = 0;
  // As EXEC text after all: this call alone, the rest of the text is
  // translated escape by escape.
  auto asText = [&]() {
    // Starts over from the first call, even when a later one of the run caused it. The partial
    // request is discarded, and the marker number and status receiver are reset because the
    // attempt may have moved them.
    t.rpc = false;
    t.firstMarker = before + 1;
    rpc = false;
    if (s) s->returnValueParam = 0;
    (*work)->used = 0;
    const uint16_t space = ' ';
    if (writeUnits(handle, work, &space, 1)) return static_cast<int>(kEscMemory);
    return translateCall(t, call, &markers);
  };
  r = translateCall(t, call, &markers);
  if (r == 1) r = asText();
  if (r == -3) return kEscMemory;  // posted
  if (r) return r;
  unsigned total = markers;
  if (rpc) {
    // The further calls of the run, each behind the separator.
    int i = e->closingEnd;
    const uint16_t* text = e->wholeText;
    for (;;) {
      while (i < e->wholeLength && (blank(text[i]) || text[i] == ';')) ++i;
      if (i >= e->wholeLength) break;
      int depth = 0, j = i;
      // The same walk as in onlyCallsBehind, which has already shown that each piece is a closed
      // call escape; so neither the end nor the kind is checked again.
      for (; j < e->wholeLength; ++j) {
        if (text[j] == '\'') {
          ++j;
          while (j < e->wholeLength && text[j] != '\'') ++j;
          continue;
        }
        if (text[j] == '{') ++depth;
        if (text[j] == '}' && --depth == 0) break;
      }
      int keywordEnd = 0, ret = 0;
      ParseECodeType(c, text + i + 1, j - i - 1, &keywordEnd, &ret);
      Call next{};
      next.hasReturnValue = ret;
      r = parseCall(text + i + 1 + keywordEnd, j - i - 1 - keywordEnd, &next);
      if (r) return r;
      static const unsigned char kSeparator = kRpcBatchSeparator;
      // The separator is a single raw byte between two requests, not a UTF-16 unit.
      if (WriteToExtBuffer(s, work, &kSeparator, 1, 0)) return kEscMemory;
      // Marker numbers run on through the run: after a first call with 2 markers and none before
      // it, the next call starts at 3.
      t.firstMarker = before + 1 + total;
      ++t.procedure;
      unsigned more = 0;
      r = translateCall(t, next, &more);
      if (r == 1) {
        r = asText();
        if (r == -3) return kEscMemory;
        // This is a complete result: rpcBuilt stays 0, work holds the first call as text, and the
        // later calls remain in the statement text.
        return r ? r : (t.warned ? kEscWarned : 0);
      }
      if (r == -3) return kEscMemory;
      if (r) return r;
      total += more;
      i = j + 1;
    }
    s->execFlags |= kExecCallRpc;
    // Counts the markers of the whole run, not those of the last call.
    s->markerCount = static_cast<uint16_t>(total);
    // GetCallReturnValue looks for its receiver from here. A return value at marker 1 is filled
    // from the status, so the search starts at 2.
    s->currentParam = s->returnValueParam == 1 ? 2 : 1;
    s->procedureCounter = 1;
    e->rpcBuilt = 1;
  } else if (s) {
    s->execFlags &= ~kExecCallRpc;
  }
  return t.warned ? kEscWarned : 0;
}

void BeginCallTranslation(StatementRecord* s) {
  if (!s) return;
  // A kept cursor open stays for the execution (a call request replaces it).
  if (s->substitutedText != s->keptOpen) {
    SQLFreeMemory(s, s->substitutedText);
    s->substitutedText = nullptr;
  }
  // Leftovers from the last execution would mislead translateCall, which in an RPC keeps a
  // returnValueParam that is already set.
  s->returnValueParam = 0;
  s->firstDefaultParam = 0;
  s->execFlags &= ~kExecCallRpc;
}

void AbandonCallTranslation(StatementRecord* s) {
  if (!s) return;
  // substitutedText is not freed here, but without kExecCallRpc HoldsCallRequest no longer reports
  // it as a request.
  s->execFlags &= ~(kExecCallRpc | kExecCallBeingProcessed);
  s->returnValueParam = 0;
}

int HoldsCallRequest(StatementRecord* s) { return s && (s->execFlags & kExecCallRpc) && s->substitutedText ? 1 : 0; }

void TakeCallRequest(StatementRecord* s, ExtBuffer* request) {
  // The statement owns the request from here on. The comparison keeps a buffer that is handed in
  // again from being freed while still in use.
  if (s->substitutedText != request) SQLFreeMemory(s, s->substitutedText);
  s->substitutedText = request;
  // The kept open may have been the buffer just released, so its pointer is cleared too.
  s->keptOpen = nullptr;
}

int KeepCallParams(StatementRecord* s, const ParamValue* params, unsigned count, unsigned sets) {
  // The old copy is freed before params is read, so params must not point into s->callParams.
  ForgetCallParams(s);
  if (!params || count == 0) return 0;
  if (sets == 0) sets = 1;
  const size_t total = static_cast<size_t>(count) * sets;
  ParamValue* copy = static_cast<ParamValue*>(SQLAllocateMemory(s, sizeof(ParamValue) * total));
  if (!copy) return -1;
  // The copy is shallow: data, indicator and output pointers still lead to the application's
  // buffers, which must stay valid until the answers are read.
  for (size_t i = 0; i < total; ++i) copy[i] = params[i];
  s->callParams = copy;
  s->callParamCount = count;
  s->callParamSets = sets;
  return 0;
}

void ForgetCallParams(StatementRecord* s) {
  SQLFreeMemory(s, const_cast<ParamValue*>(s->callParams));
  s->callParams = nullptr;
  s->callParamCount = 0;
  s->callParamSets = 0;
}

int UsesParamRpc(const StatementRecord* s, unsigned markers, unsigned sets) {
  // More bound parameters than markers are fine, fewer are not. With at most one set, the loop
  // below needs to look only at the first.
  if (s->connection->tdsVersion < 0x70 || markers == 0 || markers > 1024 || sets > 1 || !s->callParams ||
      s->callParamCount < markers)
    return 0;
  for (unsigned m = 0; m < markers; ++m)
    if (atExecution(s->callParams[m])) return 0;
  return 1;
}

int16_t QueueParamRpc(StatementRecord* s, const uint16_t* text, int units, unsigned markers) {
  const uint16_t wait = queryTimeout(s);
  if ((s->stateBits & 0x40000) && !(s->execFlags & 0x1000)) {
    // Prepared with a handle (not a cursor's): sp_execute, the handle and
    // the values.
    static const uint16_t kName[] = {'s', 'p', '_', 'e', 'x', 'e', 'c', 'u', 't', 'e', 0};
    int32_t handle = s->preparedHandle;
    // The null buffer makes the header and the parameters go into the statement's own request, one
    // after another.
    if (WriteRPCHeader(s, nullptr, 0, kName, 0) != 0 || AddProcParam(s, nullptr, nullptr, 0x38, &handle, 4, 4, 0, wait))
      return -1;
  } else {
    static const uint16_t kName[] = {'s', 'p', '_', 'e', 'x', 'e', 'c', 'u', 't', 'e', 's', 'q', 'l', 0};
    uint16_t* definitions = nullptr;
    uint16_t* named = nullptr;
    int definitionUnits = 0, namedUnits = 0;
    if (BuildNamedParamText(s, text, units, s->callParams, markers, &definitions, &definitionUnits, &named,
                            &namedUnits) != 0)
      return -1;
    // The statement text goes before the definitions.
    int32_t textBytes = 2 * namedUnits, definitionBytes = 2 * definitionUnits;
    // The && chain keeps the order and stops at the first failure; both texts are freed afterwards
    // either way.
    int ok = WriteRPCHeader(s, nullptr, 0, kName, 0) == 0 &&
             AddProcParam(s, nullptr, nullptr, 0x63, named, textBytes, textBytes, 0, wait) == 0 &&
             AddProcParam(s, nullptr, nullptr, 0x63, definitions, definitionBytes, definitionBytes, 0, wait) == 0;
    SQLFreeMemory(s, definitions);
    SQLFreeMemory(s, named);
    if (!ok) return -1;
  }
  int16_t result = 0;
  // The values are added without names, so they must follow in marker order to meet their
  // definitions.
  for (unsigned m = 1; m <= markers; ++m) {
    s->currentParam = static_cast<uint16_t>(m);
    int r = ProcessParam(s, m, nullptr, nullptr);
    if (r == -1) return -1;
    if (r == 1) result = 1;
  }
  // Back to the first parameter, so that GetCallReturnValue starts its search there.
  s->currentParam = 1;
  return result;
}

int16_t GetCallReturnValue(StatementRecord* s, const unsigned char* p, uint32_t length) {
  ConnectionRecord* c = s->connection;
  if (!p || length < 1) return 0;
  const bool v70 = tds70(c);
  // The payload opens with a name whose length counts characters, two bytes each under TDS 7.0.
  // For a name of 2 characters the rest starts at 5, or at 3 under 4.2.
  uint32_t at = 1 + (v70 ? 2u : 1u) * p[0];
  // Six more bytes are read before the next check: status, user type (2), flags (2) and the type.
  if (at + 6 > length) return 0;
  const uint8_t status = p[at];
  at += 1 + 2 + 2;  // status, user type, flags
  if (!(status & 1)) return 0;
  const uint8_t t = p[at++];
  // The type information, then the value's length.
  uint32_t n = 0, declared = 0;
  uint8_t precision = 0, scale = 0;
  bool null = false;
  switch (t) {
    case 0x30: case 0x32: n = 1; break;
    case 0x34: n = 2; break;
    case 0x38: case 0x3A: case 0x3B: case 0x7A: n = 4; break;
    case 0x3C: case 0x3D: case 0x3E: case 0x7F: n = 8; break;
    case 0x6A: case 0x6C:
      if (at + 4 > length) return 0;
      declared = p[at];
      precision = p[at + 1];
      scale = p[at + 2];
      n = p[at + 3];
      at += 4;
      null = n == 0;
      break;
    case 0xA5: case 0xA7: case 0xAD: case 0xAF: case 0xE7: case 0xEF:
      if (at + 4 > length) return 0;
      // The first two bytes, the declared maximum, are skipped; the next two are the value's
      // length, low byte first, where 0xFFFF means NULL. An empty value has length 0 and so stays
      // distinct from NULL.
      n = static_cast<uint32_t>(p[at + 2] | (p[at + 3] << 8));
      at += 4;
      null = n == 0xFFFF;
      if (null) n = 0;
      break;
    default:
      if (at + 2 > length) return 0;
      declared = p[at];
      n = p[at + 1];
      at += 2;
      // These types have one-byte lengths, and zero stands for NULL.
      null = n == 0;
      break;
  }
  if (at + n > length) return 0;
  // Worked out here but reported further down, when the receiving parameter is known and can be
  // named in the message.
  const bool fits = null || WireLengthFits(t, n, declared);
  // The first output parameter at or after the current one.
  unsigned number = s->currentParam ? s->currentParam : 1;
  const ParamValue* v = nullptr;
  // Receivers are matched by order and not by the name in the payload.
  for (; number <= s->callParamCount; ++number) {
    // The current set's buffers.
    const ParamValue& candidate = *paramOf(s, number);
    // A call's return value comes as its status, not as a value.
    if (number == s->returnValueParam && (s->execFlags & kExecCallRpc)) continue;
    if (candidate.ioType == SQL_PARAM_OUTPUT || candidate.ioType == SQL_PARAM_INPUT_OUTPUT) {
      v = &candidate;
      break;
    }
  }
  if (!v) return 0;
  // Moves on before the value is checked or stored, so a failed, NULL or unwanted value still uses
  // up its parameter and the next one lands correctly.
  s->currentParam = static_cast<uint16_t>(number + 1);
  const int32_t row = static_cast<int32_t>(s->currentParamSet ? s->currentParamSet : 1);
  if (!fits) {
    PostSQLErrorEx(s, kMsgProtocolError, row, static_cast<int32_t>(number));
    return -1;
  }
  if (null) {
    // A NULL can be reported only through the indicator, so without one it is an error.
    if (!v->outIndicator) {
      PostSQLErrorEx(s, 20123, row, static_cast<int32_t>(number));
      return -1;
    }
    *v->outIndicator = SQL_NULL_DATA;
    return 0;
  }
  if (!v->outData) return 0;
  const unsigned char* value = p + at;
  int16_t source = 0;
  // Laid out like the ODBC numeric structure: precision, scale, sign and 16 bytes of magnitude.
  // Starting from zeros supplies the high bytes when the wire sends fewer than 17.
  unsigned char numeric[19] = {};
  switch (t) {
    case 0x30: case 0x32: case 0x68: source = n == 1 ? (t == 0x30 ? SQL_C_UTINYINT : SQL_C_BIT) : 0; break;
    case 0x26: source = n == 1 ? SQL_C_UTINYINT : n == 2 ? SQL_C_SSHORT : n == 4 ? SQL_C_SLONG : SQL_C_SBIGINT; break;
    case 0x34: source = SQL_C_SSHORT; break;
    case 0x38: source = SQL_C_SLONG; break;
    case 0x7F: source = SQL_C_SBIGINT; break;
    case 0x3B: source = SQL_C_FLOAT; break;
    case 0x3E: source = SQL_C_DOUBLE; break;
    case 0x6D: source = n == 4 ? SQL_C_FLOAT : SQL_C_DOUBLE; break;
    case 0x3D: case 0x6F: case 0x3A: source = CT_SERVER_DATETIME; break;
    case 0x3C: case 0x6E: case 0x7A: source = CT_SERVER_MONEY; break;
    case 0x24: source = SQL_C_GUID; break;
    case 0x6A: case 0x6C:
      numeric[0] = precision;
      numeric[1] = scale;
      // Under TDS 4.2 the sign byte is the other way round and the
      // magnitude comes most significant byte first, as in rows.
      if (c->tdsVersion == 0x42)
        Decimal42To70(value, n < 17 ? n : 17, numeric + 2);
      else
        memcpy(numeric + 2, value, n < 17 ? n : 17);
      value = numeric;
      n = 19;
      source = SQL_C_NUMERIC;
      break;
    case 0xE7: case 0xEF: case 0x63: source = SQL_C_WCHAR; break;
    case 0x25: case 0x2D: case 0xA5: case 0xAD: case 0x22: source = SQL_C_BINARY; break;
    default: source = SQL_C_CHAR; break;
  }
  if (!source) return 0;
  int16_t target = v->cType == SQL_C_DEFAULT ? static_cast<int16_t>(DefaultCType(v->sqlType)) : v->cType;
  SQLLEN used = 0;
  uint16_t id = 0;
  // Character data, narrow or wide, converts to both character C types.
  if ((source == SQL_C_CHAR || source == SQL_C_WCHAR) && (target == SQL_C_CHAR || target == SQL_C_WCHAR)) {
    // Goes in as the source length and comes back as the length reported to the application.
    long bytes = static_cast<long>(n);
    int x = Xlat(c, s, value, v->outData, &bytes, static_cast<long>(v->bufferLength),
                 source == SQL_C_WCHAR ? SQL_WVARCHAR : SQL_VARCHAR, target, 1, 0);
    if (x < 0) return -1;
    used = bytes;
    if (x == 1) id = kMsgTruncated;
  } else {
    // A fixed-size C type takes its own size, whatever the buffer length says.
    const int fixed = FixedCTypeSize(target);
    id = ConvertFromServer(c, value, source, static_cast<SQLLEN>(n), v->outData, target,
                           fixed > 0 ? static_cast<SQLLEN>(fixed) : v->bufferLength, &used);
    if (id == 65535) return -1;
  }
  // The indicator is set before the id is examined, so after a truncation the application gets
  // both the cut value and its length.
  if (v->outIndicator) *v->outIndicator = used;
  if (id && id != 20413) {
    PostSQLErrorEx(s, id, row, static_cast<int32_t>(number));
    return id == kMsgTruncated || id == 20461 ? 1 : -1;
  }
  return 0;
}

int16_t GetReturnStatus(StatementRecord* s, int32_t value) {
  // A prepared statement's status tells whether the server could describe
  // its result's columns (8182: it could not).
  if ((s->stateBits & 0x40000) && tds70(s->connection)) {
    s->columnsDescribed = value != 8182;
    return 0;
  }
  if (!(s->execFlags & kExecCallRpc) || !s->returnValueParam) return 0;
  const ParamValue* v = paramOf(s, s->returnValueParam);
  // The status is the answering call's: a later call's receiver waits.
  if (!v || !v->outData || s->returnValueParam > (s->currentParam ? s->currentParam : 1)) return 0;
  // A procedure of 0 means the marker was never assigned to a call and is accepted; otherwise the
  // status must belong to the call now answering.
  if (v->procedure && v->procedure != s->procedureCounter) return 0;
  // A default C type means a 4-byte integer here whatever the SQL type, unlike in
  // GetCallReturnValue.
  int16_t target = v->cType == SQL_C_DEFAULT ? static_cast<int16_t>(SQL_C_SLONG) : v->cType;
  SQLLEN used = 0;
  // A fixed-size C type is written by its own size, whatever BufferLength says.
  const int fixed = FixedCTypeSize(target);
  uint16_t id = Convert(s->connection, &value, SQL_C_SLONG, 4, v->outData, target,
                        fixed > 0 ? static_cast<SQLLEN>(fixed) : v->bufferLength, &used, SCALE_NOT_GIVEN);
  if (v->outIndicator) *v->outIndicator = used;
  // Any id is a failure here, whereas GetCallReturnValue treats truncation and 20461 as warnings.
  if (id) {
    PostSQLErrorEx(s, id, static_cast<int32_t>(s->currentParamSet ? s->currentParamSet : 1),
                   static_cast<int32_t>(s->returnValueParam));
    return -1;
  }
  return 0;
}

void NextCallProcedure(StatementRecord* s, int restart) {
  if (!(s->execFlags & kExecCallRpc) || !s->callParams) return;
  // The counter follows the answers, and markProcedure numbered the calls from 1 in the same
  // order; the two must stay in step.
  s->procedureCounter = restart ? 1 : static_cast<uint16_t>(s->procedureCounter + 1);
  unsigned m = 1;
  const ParamValue* v = nullptr;
  for (; m <= s->callParamCount; ++m) {
    v = paramOf(s, m);
    // Procedure numbers rise with the marker numbers, so this stops at the call's first marker, or
    // at a later call's if this one has none. If the markers belong to calls 1, 3 and 3, call 2
    // stops at marker 2.
    if (v->procedure >= s->procedureCounter) break;
  }
  // With no match m is callParamCount + 1, so a further value finds no receiver. Otherwise the
  // receiver of the status is set only if the marker belongs to this very call, which leaves it 0
  // for call 2 above.
  s->currentParam = static_cast<uint16_t>(m);
  s->returnValueParam =
      m <= s->callParamCount && v->returnMarker && v->procedure == s->procedureCounter ? static_cast<uint16_t>(m) : 0;
}

}  // namespace tdsw
