// The rows of the SQL Server driver's connection set-up: a response of
// result sets read as after the set-up batch, every row handed to the
// set-up's row reader, over network operations that hand out the response
// in pieces.
//
// Input: an options byte (0x01 TDS 4.2; 0x02 packet size 512, else 4096;
// 0x04 an ODBC application with UTF-8 wide data), a piece size byte (1 to
// 256 bytes a read), then the response bytes as they come from the server,
// packet headers included.
//
// Checks:
// - the reader ends with 0, 1 or -1;
// - the product name and the collation stay terminated inside their
//   fields, the version numbers within their widths;
// - a code page without a converter never gets one opened for it;
// - the read state stays within the packet.
#include <sqlext.h>

#include <string>

#include "fuzzsupport.h"
#include "tdscodepage.h"
#include "tdscolumns.h"
#include "tdsdiag.h"
#include "tdsexec.h"
#include "tdsfakenet.h"
#include "tdsfuzzhandles.h"
#include "tdsinfo.h"
#include "tdspacket.h"
#include "tdssocket.h"
#include "tdstoken.h"

namespace {

struct Handles : fuzz::TdsHandles {
  Handles() : fuzz::TdsHandles(true) { tdsfake::attach(connection()); }
};

void openPages(tdsw::ConnectionRecord* c) {
  auto reopen = [](UConverter** converter, const char* name) {
    if (*converter) ucnv_close(*converter);
    UErrorCode status = U_ZERO_ERROR;
    *converter = ucnv_open(name, &status);
    if (U_FAILURE(status)) fuzz::fail(__FILE__, __LINE__, "opening a converter");
  };
  reopen(&c->serverConverter, "windows-1252");
  reopen(&c->clientConverter, "UTF-8");
  reopen(&c->numericConverter, "UTF-8");
  c->serverCharsetConverter = c->serverConverter;
  c->clientCodePage = 65001;
  c->serverCodePage = c->serverCharsetCodePage = 2252;
}

bool terminatedWithin(const uint16_t* field, size_t units) {
  for (size_t i = 0; i < units; i++)
    if (!field[i]) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Handles handles;
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t options = in.byte();
  const size_t piece = in.byte() + 1u;
  tdsfake::play(in.rest(), piece);

  tdsw::ConnectionRecord* c = handles.connection();
  tdsw::StatementRecord* s = static_cast<tdsw::StatementRecord*>(handles.stmt);
  tdsw::FreeErrors(s);
  tdsw::FreeErrors(c);
  openPages(c);
  c->appWcharForm = (options & 0x04) ? tdsw::kWcharUtf8 : tdsw::kWcharUtf16;
  c->tdsVersion = (options & 0x01) ? 0x42 : 0x70;
  c->packetSize = (options & 0x02) ? 512 : 4096;
  tdsfake::awaitResponse(c, s);

  int16_t rc = tdsw::ProcessTDSStream(s, tdsw::kStreamNewResponse, 0);
  FUZZ_CHECK(rc == 0 || rc == 1 || rc == -1, "execution result " + std::to_string(rc));
  if (rc != -1) {
    int16_t rows = tdsw::ReadSetupRows(c, s);
    FUZZ_CHECK(rows == 0 || rows == 1 || rows == -1, "row reader result " + std::to_string(rows));
  }
  FUZZ_CHECK(c->inputPosition <= c->inputAvailable, "read position beyond the packet");
  FUZZ_CHECK(terminatedWithin(c->serverProductName, sizeof c->serverProductName / 2), "product name");
  FUZZ_CHECK(terminatedWithin(c->collationName, sizeof c->collationName / 2), "collation");
  FUZZ_CHECK(c->serverMajor <= 0xFF && c->serverMinor <= 0xFF, "version numbers");
  // A page without a converter never gets one (ICU's default) opened for it.
  if (c->serverCodePage != 2252 && !tdsw::ucnvIANAidToICUname(c->serverCodePage))
    FUZZ_CHECK(c->serverConverter == nullptr, "a converter for a page without one");
  tdsw::DiscardResults(s);
  tdsfake::forgetResponse(c, s);
  return 0;
}
