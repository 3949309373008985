// The SQL Server driver's output parameters of a procedure call: bound with
// SQLBindParameter into heap blocks of exactly the declared sizes, the call
// run by SQLExecDirectW and its results walked with SQLMoreResults, over
// network operations that hand out the reply in pieces.
//
// Input: an options byte (0x01 a return value marker "?=" first; 0x02 the
// rest of the input is the reply as the server sends it, packet headers
// included; else the reply is the test peer's answer to the RPC request the
// driver wrote, its values taken from the input; 0x04 reply packets of 512
// bytes, else 4096), a piece size byte (1 to 256 bytes a read), a count byte
// (1 to 4 parameters), four bytes per parameter (SQL type, C type, buffer
// length, flags: 0x01 input and output, 0x02 a NULL answer, the upper six
// bits the answer's length), then the answers' bytes in turn.
//
// Checks:
// - every call gives a result of ODBC's, and SQLMoreResults, called until
//   it answers SQL_NO_DATA (after an error too), gets there;
// - no byte is written outside a bound buffer or its indicator (heap blocks
//   of the exact size: SQL_C_CHAR, SQL_C_WCHAR and SQL_C_BINARY of the
//   buffer length, every other C type of its structure's size whatever the
//   buffer length says);
// - after the last result the connection is free, or lost: never left busy
//   with a response nobody reads;
// - a character result is terminated inside its buffer, unless the call
//   failed or posted an error record (a batch whose later results follow
//   reports an earlier failed value that way, under SQL_SUCCESS_WITH_INFO);
// - on the peer's replies a value of a type that keeps it (int, bigint,
//   ASCII varchar and nvarchar, varbinary into a buffer with room) reads
//   back as it was sent.
#include <sqlext.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "tdsdesc.h"
#include "tdsdiag.h"
#include "tdsexec.h"
#include "tdsfakenet.h"
#include "tdsfuzzhandles.h"
#include "tdspeerrpc.h"

namespace {

struct SqlType {
  SQLSMALLINT type;
  SQLULEN size;
  SQLSMALLINT digits;
};
const SqlType kSqlTypes[] = {{SQL_INTEGER, 10, 0},   {SQL_SMALLINT, 5, 0},   {SQL_TINYINT, 3, 0},
                             {SQL_BIGINT, 19, 0},    {SQL_BIT, 1, 0},        {SQL_REAL, 7, 0},
                             {SQL_DOUBLE, 15, 0},    {SQL_DECIMAL, 18, 2},   {SQL_NUMERIC, 10, 0},
                             {SQL_CHAR, 20, 0},      {SQL_VARCHAR, 64, 0},   {SQL_WCHAR, 20, 0},
                             {SQL_WVARCHAR, 64, 0},  {SQL_BINARY, 16, 0},    {SQL_VARBINARY, 64, 0},
                             {SQL_TYPE_TIMESTAMP, 23, 3}, {SQL_LONGVARCHAR, 64, 0}, {SQL_GUID, 36, 0}};

struct CType {
  SQLSMALLINT type;
  size_t size;  // of the structure; 0: the buffer length
};
const CType kCTypes[] = {{SQL_C_CHAR, 0},
                         {SQL_C_WCHAR, 0},
                         {SQL_C_BINARY, 0},
                         {SQL_C_SLONG, sizeof(SQLINTEGER)},
                         {SQL_C_ULONG, sizeof(SQLUINTEGER)},
                         {SQL_C_SSHORT, sizeof(SQLSMALLINT)},
                         {SQL_C_STINYINT, sizeof(SQLSCHAR)},
                         {SQL_C_SBIGINT, sizeof(SQLBIGINT)},
                         {SQL_C_UBIGINT, sizeof(SQLUBIGINT)},
                         {SQL_C_BIT, sizeof(SQLCHAR)},
                         {SQL_C_FLOAT, sizeof(SQLREAL)},
                         {SQL_C_DOUBLE, sizeof(SQLDOUBLE)},
                         {SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
                         {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)},
                         {SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT)},
                         {SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT)},
                         {SQL_C_GUID, sizeof(SQLGUID)},
                         {SQL_C_INTERVAL_DAY_TO_SECOND, sizeof(SQL_INTERVAL_STRUCT)},
                         {SQL_C_INTERVAL_YEAR_TO_MONTH, sizeof(SQL_INTERVAL_STRUCT)}};

const SQLLEN kUnset = -12345;

// One bound parameter: its blocks and what the reply says of it.
struct Param {
  SqlType sql;
  CType c;
  SQLLEN bufferLength;
  bool inout, nullAnswer;
  std::string answer;
  std::unique_ptr<unsigned char[]> data;
  size_t dataSize = 0;
  std::unique_ptr<SQLLEN> indicator;
};

// The reply the peer gives the request the driver wrote: built when its
// last packet arrives.
struct Peer {
  bool active = false;
  std::string request;
  std::vector<std::optional<tdspeer::Bytes>> outputs;
  // The output parameters as the request declared them, in order.
  std::vector<tdspeer::RpcParam> declared;
  size_t packetSize = 4096;
  size_t piece = 1;
} peer;

uint32_t peerWrite(tdsw::SocketConnection*, const unsigned char* bytes, uint32_t length, uint32_t* error) {
  *error = 0;
  if (!peer.active) return length;
  peer.request.append(reinterpret_cast<const char*>(bytes), length);
  // Whole packets: the last one ends the message.
  std::string payload;
  size_t at = 0;
  bool ended = false;
  while (at + 8 <= peer.request.size()) {
    const size_t n = (static_cast<uint8_t>(peer.request[at + 2]) << 8) | static_cast<uint8_t>(peer.request[at + 3]);
    if (n < 8 || at + n > peer.request.size()) break;
    payload.append(peer.request, at + 8, n - 8);
    ended = static_cast<uint8_t>(peer.request[at + 1]) & 1;
    at += n;
    if (ended) break;
  }
  if (!ended) return length;
  peer.active = false;
  std::vector<tdspeer::RpcCall> calls;
  std::string why;
  if (static_cast<uint8_t>(peer.request[0]) != tdspeer::kRpcPacket ||
      !tdspeer::decodeRpc(payload, tdspeer::kTds70, &calls, &why) || calls.empty()) {
    tdsfake::play(std::string(), peer.piece);
    return length;
  }
  for (const tdspeer::RpcParam& d : calls[0].params)
    if (d.status & 1) peer.declared.push_back(d);
  tdspeer::Procedure p;
  p.returnStatus = 7;
  p.outputs = peer.outputs;
  const tdspeer::Bytes reply = tdspeer::procedureReply(p, calls[0], tdspeer::kTds70, false);
  tdsfake::play(tdspeer::packetize(tdspeer::kReplyPacket, reply, peer.packetSize), peer.piece);
  return length;
}

// The last packet may go out with the first read of the reply.
uint32_t peerTransact(tdsw::SocketConnection* s, unsigned char* readBuffer, const unsigned char* bytes, uint32_t length,
                      uint32_t readCount, uint32_t readMax, uint32_t timeout, uint32_t* error) {
  if (length) peerWrite(s, bytes, length, error);
  return tdsfake::fakeRead(s, readBuffer, readCount, readMax, timeout, error);
}

struct Handles : fuzz::TdsHandles {
  Handles() : fuzz::TdsHandles(false) {
    tdsw::ConnectionRecord* c = connection();
    tdsfake::attach(c);
    c->network.write = peerWrite;
    c->network.transact = peerTransact;
    UErrorCode status = U_ZERO_ERROR;
    c->numericConverter = ucnv_open("ISO-8859-1", &status);
    if (U_FAILURE(status)) fuzz::fail(__FILE__, __LINE__, "opening the converters");
    c->clientCodePage = 65001;
    c->serverCodePage = c->serverCharsetCodePage = 1252;
  }
};

// What a login to a 7.0 server with the decimal types leaves, idle.
void loggedIn(tdsw::ConnectionRecord* c) {
  c->inputBuffer = static_cast<unsigned char*>(tdsw::SQLReAllocateMemory(c, c->inputBuffer, 8192));
  c->outputBuffer = static_cast<unsigned char*>(tdsw::SQLReAllocateMemory(c, c->outputBuffer, 16378));
  if (!c->inputBuffer || !c->outputBuffer) fuzz::fail(__FILE__, __LINE__, "the packet buffers");
  c->tdsVersion = 0x70;
  c->packetSize = 4096;
  c->netFlags = tdsw::kNetLoggedIn;
  c->attributes[tdsw::kSlotConnectionDead] = 0;
  c->textSizeDefault = 0;
  c->serverFlags = 0x10000 | 0x18000 | 0x80;
  c->busyOwner = nullptr;
  c->readingStatement = nullptr;
  tdsw::ResetReadState(c);
}

bool ascii(const std::string& s) {
  for (unsigned char u : s)
    if (u < 0x20 || u > 0x7E) return false;
  return true;
}

// An error record (not a warning) among the statement's diagnostics.
bool errorPosted(SQLHSTMT stmt) {
  for (SQLSMALLINT n = 1; n < 64; n++) {
    SQLWCHAR state[6] = {}, text[8];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc = tdsw::SQLGetDiagRecWide(SQL_HANDLE_STMT, stmt, n, state, &native, text, 8, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return false;
    if (state[0] != '0' || state[1] != '1') return true;
  }
  return false;
}

bool ok(short rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA || rc == SQL_ERROR ||
         rc == SQL_NEED_DATA;
}

// declared: the request's form of the parameter, null when unknown.
void checkParam(const Param& p, bool succeeded, const tdspeer::RpcParam* declared, size_t index) {
  const SQLLEN ind = *p.indicator;
  const std::string at = "parameter " + std::to_string(index + 1) + " ";
  if (ind == kUnset || ind == SQL_NULL_DATA) return;
  const bool text = p.c.type == SQL_C_CHAR || p.c.type == SQL_C_WCHAR;
  // A conversion that fails may leave its buffer undefined.
  if (succeeded && text && p.dataSize > 0) {
    bool terminated = false;
    if (p.c.type == SQL_C_CHAR) {
      terminated = memchr(p.data.get(), 0, p.dataSize) != nullptr;
    } else {
      for (size_t i = 0; i + 1 < p.dataSize && !terminated; i += 2) terminated = !p.data[i] && !p.data[i + 1];
    }
    FUZZ_CHECK(terminated || p.dataSize < (p.c.type == SQL_C_WCHAR ? 2u : 1u),
               at + "character result not terminated in " + std::to_string(p.dataSize) + " bytes");
  }
  if (!succeeded || !declared || p.nullAnswer) return;
  const std::string& v = p.answer;
  const uint8_t t = declared->type;
  // Types by their RPC type byte: INTN, VARCHAR, BIGVARCHAR, NVARCHAR,
  // VARBINARY, BIGVARBINARY.
  const bool intn = t == 0x26 && declared->maxLength == v.size();
  const bool varchar = (t == 0x27 || t == 0xA7) && v.size() <= declared->maxLength;
  const bool nvarchar = t == 0xE7 && 2 * v.size() <= declared->maxLength;
  const bool varbinary = (t == 0x25 || t == 0xA5) && v.size() <= declared->maxLength;
  if (intn && p.c.type == SQL_C_SLONG && v.size() == 4) {
    int32_t got;
    memcpy(&got, p.data.get(), 4);
    FUZZ_CHECK(got == static_cast<int32_t>(tdspeer::get32le(v, 0)), at + "int read back");
  } else if (intn && p.c.type == SQL_C_SBIGINT && v.size() == 8) {
    FUZZ_CHECK(memcmp(p.data.get(), v.data(), 8) == 0, at + "bigint read back");
  } else if (varchar && p.c.type == SQL_C_CHAR && ascii(v) && p.dataSize > v.size()) {
    FUZZ_CHECK(ind == static_cast<SQLLEN>(v.size()) && memcmp(p.data.get(), v.data(), v.size()) == 0 &&
                   p.data[v.size()] == 0,
               at + "varchar read back, length " + std::to_string(ind));
  } else if (nvarchar && p.c.type == SQL_C_WCHAR && ascii(v) && p.dataSize >= 2 * (v.size() + 1)) {
    bool same = ind == static_cast<SQLLEN>(2 * v.size());
    for (size_t i = 0; same && i <= v.size(); i++) {
      const unsigned unit = p.data[2 * i] | (p.data[2 * i + 1] << 8);
      same = unit == (i < v.size() ? static_cast<unsigned char>(v[i]) : 0u);
    }
    FUZZ_CHECK(same, at + "nvarchar read back, length " + std::to_string(ind));
  } else if (varbinary && p.c.type == SQL_C_BINARY && p.dataSize >= v.size()) {
    FUZZ_CHECK(ind == static_cast<SQLLEN>(v.size()) && memcmp(p.data.get(), v.data(), v.size()) == 0,
               at + "varbinary read back, length " + std::to_string(ind));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Handles handles;
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t options = in.byte();
  const size_t piece = in.byte() + 1u;
  const unsigned count = in.byte() % 4 + 1u;
  std::vector<Param> params(count);
  for (Param& p : params) {
    p.sql = kSqlTypes[in.byte() % (sizeof kSqlTypes / sizeof kSqlTypes[0])];
    p.c = kCTypes[in.byte() % (sizeof kCTypes / sizeof kCTypes[0])];
    p.bufferLength = in.byte();
    const uint8_t flags = in.byte();
    p.inout = flags & 1;
    p.nullAnswer = flags & 2;
    p.answer.resize(flags >> 2);
  }
  const bool raw = options & 0x02;
  for (Param& p : params)
    for (char& b : p.answer) b = static_cast<char>(raw ? 0 : in.byte());

  tdsw::ConnectionRecord* c = handles.connection();
  loggedIn(c);
  SQLHSTMT stmt = nullptr;
  if (tdsw::SQLAllocStmt(handles.dbc, &stmt) != SQL_SUCCESS) fuzz::fail(__FILE__, __LINE__, "the statement");
  peer = Peer();
  peer.piece = piece;
  peer.packetSize = (options & 0x04) ? 512 : 4096;
  if (raw) {
    tdsfake::play(in.rest(), piece);
  } else {
    tdsfake::play(std::string(), piece);
    peer.active = true;
  }

  std::u16string text = (options & 0x01) ? u"{?=call p(" : u"{call p(";
  const size_t first = (options & 0x01) ? 1 : 0;
  for (size_t i = first; i < count; i++) text += i > first ? u", ?" : u"?";
  text += u")}";
  if ((options & 0x01) && count == 1) text = u"{?=call p}";

  for (size_t i = 0; i < count; i++) {
    Param& p = params[i];
    // Fixed-size C types take their structure whatever the length says.
    p.dataSize = p.c.size ? p.c.size : static_cast<size_t>(p.bufferLength);
    p.data.reset(p.dataSize ? new unsigned char[p.dataSize] : nullptr);
    if (p.dataSize) memset(p.data.get(), 0xEE, p.dataSize);
    p.indicator.reset(new SQLLEN(p.inout ? SQL_NULL_DATA : kUnset));
    const bool returnValue = (options & 0x01) && i == 0;
    const SQLSMALLINT io = returnValue || !p.inout ? SQL_PARAM_OUTPUT : SQL_PARAM_INPUT_OUTPUT;
    if (!returnValue) peer.outputs.push_back(p.nullAnswer ? std::nullopt : std::optional<tdspeer::Bytes>(p.answer));
    short b = tdsw::SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), io, p.c.type, p.sql.type, p.sql.size,
                                     p.sql.digits, p.data.get(), p.bufferLength, p.indicator.get());
    FUZZ_CHECK(b == SQL_SUCCESS || b == SQL_SUCCESS_WITH_INFO || b == SQL_ERROR, "bind result " + std::to_string(b));
  }

  short rc = tdsw::SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(text.c_str()), SQL_NTS);
  FUZZ_CHECK(ok(rc), "execution result " + std::to_string(rc));
  bool succeeded = (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && !errorPosted(stmt);
  // Results are read as an application reads them, until SQL_NO_DATA: a
  // count of no rows answers SQL_NO_DATA and a failed statement of a batch
  // SQL_ERROR, and either may have results after it.
  for (int n = 0; n < 64 && (n == 0 || rc != SQL_NO_DATA) && rc != SQL_NEED_DATA; n++) {
    rc = tdsw::SQLMoreResults(stmt);
    FUZZ_CHECK(ok(rc), "more results " + std::to_string(rc));
    if (rc == SQL_ERROR || errorPosted(stmt)) succeeded = false;
  }
  FUZZ_CHECK(rc == SQL_NO_DATA || rc == SQL_NEED_DATA, "results without end");
  FUZZ_CHECK(c->busyOwner != stmt || c->attributes[tdsw::kSlotConnectionDead],
             "the connection left busy after the last result");
  for (size_t i = 0, output = 0; i < count; i++) {
    const bool returnValue = (options & 0x01) && i == 0;
    const tdspeer::RpcParam* d = nullptr;
    if (!raw && !returnValue) {
      if (output < peer.declared.size()) d = &peer.declared[output];
      output++;
    }
    checkParam(params[i], succeeded, d, i);
  }

  peer.active = false;
  tdsw::SQLFreeStmt(stmt, SQL_DROP);
  c->busyOwner = nullptr;
  return 0;
}
