// The SQL Server driver's server-message parser: an ERROR or INFO token
// body in the TDS 7.0 layout, from its Number field, posted through
// PostSQLServerMessage onto a connection (or its statement) and read back.
//
// Input: one byte of options, then the token body (its length is the rest
// of the input, at most 65535 bytes). Option bits: 0x01 a catalogue message
// and 0x02 a text record are on the list first; 0x04 the application is
// ODBC 2; 0x08 the server has a generation bit; 0x10 a manual-commit
// transaction is open; 0x20 the statement is the handle; 0x40 the list is
// held.
//
// Checks:
// - the call gives 0 or -1; only the State byte (0 to 1) and, on success,
//   the Class byte of the token change;
// - a record appears exactly when the call succeeds (16902 on a non-empty
//   list instead removes or moves the first record and adds none); a
//   failure leaves the list and its flags as they were;
// - the new record's text and names lie within the token, and its class is
//   the token's after the call;
// - the composed message and the names read into buffers of exact size
//   (and one unit short) give their full lengths and fit.
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "tdsdiag.h"
#include "tdshandles.h"

namespace {

struct Handles {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  Handles() {
    fuzz::home();
    if (tdsw::SQLAllocEnv(&env) != SQL_SUCCESS || tdsw::SQLAllocConnect(env, &dbc) != SQL_SUCCESS ||
        tdsw::SQLAllocStmt(dbc, &stmt) != SQL_SUCCESS)
      fuzz::fail(__FILE__, __LINE__, "allocating the handles");
  }
};

int count(tdsw::HandleHead* head) {
  int n = 0;
  for (tdsw::DiagnosticRecord* r = head->firstDiagnostic; r; r = r->next) n++;
  return n;
}

const size_t kPrefixUnits = 41;  // "[Quillon Corvane][ODBC SQL Server Driver]"

// A string field read into a buffer of `units` units with a guard unit
// behind it; gives the full length in units.
size_t readField(SQLSMALLINT type, void* h, SQLSMALLINT id, size_t units, SQLRETURN* rc) {
  std::vector<SQLWCHAR> buffer(units + 1, 0xBEEF);
  SQLSMALLINT length = -1;
  *rc = tdsw::SQLGetDiagFieldWide(type, h, 1, id, buffer.data(), static_cast<SQLSMALLINT>(2 * units), &length);
  FUZZ_CHECK(buffer[units] == 0xBEEF, "field " + std::to_string(id) + " wrote past its buffer");
  FUZZ_CHECK(length >= 0 && length % 2 == 0, "field length " + std::to_string(length));
  if (units > 0) {
    size_t n = 0;
    while (n < units && buffer[n]) n++;
    FUZZ_CHECK(n < units, "field " + std::to_string(id) + " not terminated");
  }
  return static_cast<size_t>(length) / 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Handles handles;
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t options = in.byte();
  std::string token = in.rest();
  if (token.size() > 0xFFFF) token.resize(0xFFFF);

  tdsw::ConnectionRecord* conn = static_cast<tdsw::ConnectionRecord*>(handles.dbc);
  tdsw::EnvironmentRecord* environment = static_cast<tdsw::EnvironmentRecord*>(handles.env);
  void* handle = options & 0x20 ? handles.stmt : handles.dbc;
  SQLSMALLINT type = options & 0x20 ? SQL_HANDLE_STMT : SQL_HANDLE_DBC;
  tdsw::HandleHead* head = static_cast<tdsw::HandleHead*>(handle);
  head->diagFlags = 0;
  tdsw::FreeErrors(handle);
  conn->tdsVersion = 0x70;
  conn->serverFlags = options & 0x08 ? 0x4000 : 12280;
  conn->connFlags = options & 0x10 ? tdsw::kConnManualTransaction : 0;
  environment->odbcVersion = options & 0x04 ? 2 : 3;
  if (options & 0x01) tdsw::PostSQLError(handle, 20410);
  if (options & 0x02) {
    const uint16_t text[] = {'t', 0}, state[] = {'0', '1', '0', '0', '0'};
    tdsw::PostTextError(handle, text, state, -1, -1, 0, 0);
  }
  if (options & 0x40) head->diagFlags |= tdsw::kDiagKeep;

  int before = count(head);
  tdsw::DiagnosticRecord* first = head->firstDiagnostic;
  uint16_t firstId = first ? first->messageId : 0;  // 16902 may free it
  uint16_t flags = head->diagFlags;
  std::string original = token;
  int rc = tdsw::PostSQLServerMessage(handle, 0, reinterpret_cast<unsigned char*>(&token[0]),
                                      static_cast<uint16_t>(token.size()), 1, -1, options & 0x80 ? 1 : 0);
  FUZZ_CHECK(rc == 0 || rc == -1, "result " + std::to_string(rc));
  for (size_t i = 0; i < token.size(); i++) {
    if (token[i] == original[i]) continue;
    FUZZ_CHECK(i == 4 || (i == 5 && rc == 0), "token byte " + std::to_string(i) + " changed");
    if (i == 4) FUZZ_CHECK(original[4] == 0 && token[4] == 1, "the State byte changed beyond 0 to 1");
  }
  if (rc != 0) {
    FUZZ_CHECK(count(head) == before && head->firstDiagnostic == first && head->diagFlags == flags,
               "a failed post changed the list");
    tdsw::FreeErrors(handle);
    return 0;
  }
  const unsigned char* t = reinterpret_cast<const unsigned char*>(token.data());
  int32_t number = static_cast<int32_t>(t[0] | t[1] << 8 | t[2] << 16 | static_cast<uint32_t>(t[3]) << 24);
  if (number == 16902 && before > 0) {
    int expected = firstId ? before : before - 1;
    FUZZ_CHECK(count(head) == expected, "16902 left " + std::to_string(count(head)) + " records");
    FUZZ_CHECK(!(head->diagFlags & tdsw::kDiagKeep), "16902 left the list held");
    head->diagFlags = 0;
    tdsw::FreeErrors(handle);
    return 0;
  }
  FUZZ_CHECK(count(head) == before + 1, "no record for a successful post");
  tdsw::DiagnosticRecord* r = head->lastDiagnostic;
  FUZZ_CHECK(r && !r->next && r->messageState != 0, "the new record is not a server record at the tail");
  FUZZ_CHECK(8 + 2u * r->textLength <= token.size(), "text beyond the token");
  FUZZ_CHECK(r->severityClass == t[5], "the record's class is not the token's");
  FUZZ_CHECK(r->messageId != 0 || r->sqlState[0] != 0, "neither a message id nor a SQLSTATE");

  // Read it as the application does: first in the list now.
  head->diagFlags &= static_cast<uint16_t>(~tdsw::kDiagKeep);
  for (tdsw::DiagnosticRecord* p = head->firstDiagnostic; p != r;) {
    tdsw::DiagnosticRecord* next = p->next;
    tdsw::HeapFree(tdsw::HeapOfHandle(handle), 0, p);
    p = next;
  }
  head->firstDiagnostic = r;
  head->diagFlags &= static_cast<uint16_t>(~tdsw::kDiagMemoryError);
  size_t server = 0, procedure = 0;
  {
    size_t at = 8 + 2u * r->textLength;
    server = t[at];
    at += 1 + 2 * server;
    procedure = t[at];
  }
  SQLRETURN read;
  size_t full = readField(type, handle, SQL_DIAG_MESSAGE_TEXT, 0, &read);
  size_t expected = kPrefixUnits + r->textLength + (options & 0x80 ? 0 : 12);
  FUZZ_CHECK(full == expected, "message length " + std::to_string(full) + ", expected " + std::to_string(expected));
  FUZZ_CHECK(readField(type, handle, SQL_DIAG_MESSAGE_TEXT, full + 1, &read) == full && read == SQL_SUCCESS,
             "the message does not fit its exact buffer");
  FUZZ_CHECK(readField(type, handle, SQL_DIAG_MESSAGE_TEXT, full, &read) == full && read == SQL_SUCCESS_WITH_INFO,
             "a buffer one unit short is not reported as cut");
  FUZZ_CHECK(readField(type, handle, -1152, server + 1, &read) == server && read == SQL_SUCCESS, "server name");
  FUZZ_CHECK(readField(type, handle, -1153, procedure + 1, &read) == procedure && read == SQL_SUCCESS,
             "procedure name");
  if (full < 0x7FFF) {
    std::vector<SQLWCHAR> message(full + 1);
    SQLWCHAR state[6];
    SQLINTEGER native = 0;
    SQLSMALLINT length = -1;
    SQLRETURN got = tdsw::SQLGetDiagRecWide(type, handle, 1, state, &native, message.data(),
                                            static_cast<SQLSMALLINT>(full + 1), &length);
    FUZZ_CHECK(got == SQL_SUCCESS && static_cast<size_t>(length) == full, "SQLGetDiagRecW of the record");
    FUZZ_CHECK(native == r->serverNumber, "native error");
  }
  tdsw::FreeErrors(handle);
  return 0;
}
