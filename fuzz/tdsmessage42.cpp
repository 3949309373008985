// The SQL Server driver's server-message parser for TDS 4.2 sessions: an
// ERROR or INFO token body in the 4.2 layout (8-bit text and names in the
// server's character set), posted through PostSQLServerMessage on a
// statement and read back.
//
// Input: one byte choosing the server's character set (bit 0: Shift_JIS,
// else ibm-437), then the token body.
//
// Checks:
// - the call gives 0 or -1, and only the State and Class bytes of the token
//   change;
// - a record appears exactly when the call succeeds (16902 aside), its text
//   has no more units than the token's text has bytes, and it reads back
//   through SQLGetDiagRecW with its full length.
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "tdsdiag.h"
#include "tdsfuzzhandles.h"

namespace {

struct Handles : fuzz::TdsHandles {
  UConverter* sets[2] = {};
  Handles() : TdsHandles(true) {
    const char* names[2] = {"ibm-437", "Shift_JIS"};
    for (int i = 0; i < 2; ++i) {
      UErrorCode status = U_ZERO_ERROR;
      sets[i] = ucnv_open(names[i], &status);
      if (U_FAILURE(status)) fuzz::fail(__FILE__, __LINE__, names[i]);
    }
  }
};

int count(tdsw::HandleHead* head) {
  int n = 0;
  for (tdsw::DiagnosticRecord* r = head->firstDiagnostic; r; r = r->next) n++;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Handles handles;
  fuzz::begin();
  if (size < 1) return 0;
  tdsw::ConnectionRecord* conn = static_cast<tdsw::ConnectionRecord*>(handles.dbc);
  conn->serverConverter = handles.sets[data[0] & 1];
  conn->tdsVersion = 0x42;
  std::string token(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (token.size() > 0xFFFF) token.resize(0xFFFF);
  tdsw::HandleHead* head = static_cast<tdsw::HandleHead*>(handles.stmt);
  tdsw::FreeErrors(handles.stmt);
  std::string original = token;
  int rc = tdsw::PostSQLServerMessage(handles.stmt, 0, reinterpret_cast<unsigned char*>(&token[0]),
                                      static_cast<uint16_t>(token.size()), 1, -1, 0);
  if (rc != 0 && rc != -1) fuzz::fail(__FILE__, __LINE__, "result " + std::to_string(rc));
  for (size_t i = 0; i < token.size(); i++)
    if (token[i] != original[i] && i != 4 && i != 5)
      fuzz::fail(__FILE__, __LINE__, "token byte " + std::to_string(i) + " changed");
  const unsigned char* t = reinterpret_cast<const unsigned char*>(original.data());
  int n = count(head);
  if (rc != 0) {
    if (n != 0) fuzz::fail(__FILE__, __LINE__, "a failed post left a record");
  } else if (token.size() >= 4 &&
             (t[0] | t[1] << 8 | t[2] << 16 | static_cast<uint32_t>(t[3]) << 24) != 16902) {
    if (n != 1) fuzz::fail(__FILE__, __LINE__, "no record for a successful post");
    tdsw::DiagnosticRecord* r = head->firstDiagnostic;
    size_t textBytes = static_cast<size_t>(t[6] | t[7] << 8);
    if (r->textLength > textBytes) fuzz::fail(__FILE__, __LINE__, "more units than bytes");
    SQLWCHAR state[6];
    SQLINTEGER native = 0;
    SQLSMALLINT length = -1;
    std::vector<SQLWCHAR> message(0x8000);
    SQLRETURN got = tdsw::SQLGetDiagRecWide(SQL_HANDLE_STMT, handles.stmt, 1, state, &native, message.data(),
                                            static_cast<SQLSMALLINT>(message.size() - 1), &length);
    if (got != SQL_SUCCESS || length < 0 || static_cast<size_t>(length) >= message.size() ||
        message[static_cast<size_t>(length)] != 0)
      fuzz::fail(__FILE__, __LINE__, "the record does not read back");
  }
  tdsw::FreeErrors(handles.stmt);
  return 0;
}
