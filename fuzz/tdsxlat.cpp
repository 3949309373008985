// The SQL Server driver's translation of character data between the
// client's and the server's character sets (server text arrives from the
// network): Xlat in both directions, into narrow and wide buffers, with the
// carry of text that did not fit.
//
// Input: byte 0 picks the server's code page (low 2 bits: ibm-437,
// windows-1252, Shift_JIS, UTF-8), the direction (bit 2), a wide source or
// target (bit 3), the application's wide form (bit 4: UTF-8) and the
// protocol level (bit 5: TDS 4.2); byte 1 is the capacity; the rest is the
// source text.
//
// Checks:
// - the result is 0, 1 or -1, and nothing is written at or behind the
//   capacity;
// - a complete narrow result is terminated within the capacity;
// - ASCII text passes between two ASCII-compatible pages unchanged.
#include <cstring>
#include <string>

#include "tdsconvert.h"
#include "tdsdiag.h"
#include "tdsfuzzhandles.h"

namespace {

struct Handles : fuzz::TdsHandles {
  UConverter* servers[4] = {};
  Handles() : TdsHandles(true) {
    tdsw::ConnectionRecord* c = static_cast<tdsw::ConnectionRecord*>(dbc);
    UErrorCode status = U_ZERO_ERROR;
    c->clientConverter = ucnv_open("windows-1252", &status);
    c->clientCodePage = 1252;
    tdsw::InstallSubstitutionRecorder(c, c->clientConverter);
    const char* names[4] = {"ibm-437", "windows-1252", "Shift_JIS", "UTF-8"};
    for (int i = 0; i < 4; ++i) {
      status = U_ZERO_ERROR;
      servers[i] = ucnv_open(names[i], &status);
      if (U_FAILURE(status)) fuzz::fail(__FILE__, __LINE__, names[i]);
      tdsw::InstallSubstitutionRecorder(c, servers[i]);
    }
  }
};

const int32_t kPages[4] = {437, 1252, 932, 65001};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Handles handles;
  fuzz::begin();
  if (size < 2) return 0;
  tdsw::ConnectionRecord* c = static_cast<tdsw::ConnectionRecord*>(handles.dbc);
  tdsw::StatementRecord* s = static_cast<tdsw::StatementRecord*>(handles.stmt);
  int page = data[0] & 3;
  int direction = (data[0] >> 2) & 1;
  bool wide = data[0] & 8;
  c->serverConverter = handles.servers[page];
  c->serverCodePage = kPages[page];
  c->singleByteCodePages = page < 2 ? 1 : 0;
  c->appWcharForm = data[0] & 16 ? tdsw::kWcharUtf8 : tdsw::kWcharUtf16;
  c->tdsVersion = data[0] & 32 ? 0x42 : 0x70;
  c->reportConversionErrors = data[0] >> 6;
  long capacity = data[1];
  std::string source(reinterpret_cast<const char*>(data) + 2, size - 2);
  // A wide server column holds UTF-16; keep whole units.
  if (wide && direction == 1 && (source.size() & 1)) source.pop_back();
  alignas(2) unsigned char out[300];
  memset(out, 0xA5, sizeof out);
  long length = static_cast<long>(source.size());
  int sqlType = wide ? SQL_WVARCHAR : SQL_VARCHAR;
  int cType = wide ? SQL_C_WCHAR : SQL_C_CHAR;
  int result = tdsw::Xlat(c, s, source.data(), out, &length, capacity, sqlType, cType, direction, 0);
  if (result != 0 && result != 1 && result != -1) fuzz::fail(__FILE__, __LINE__, "result " + std::to_string(result));
  for (long i = capacity; i < static_cast<long>(sizeof out); ++i)
    if (out[i] != 0xA5) fuzz::fail(__FILE__, __LINE__, "written behind the capacity at " + std::to_string(i));
  if (result == 0 && !wide && capacity > 0) {
    bool terminated = false;
    for (long i = 0; i < capacity && !terminated; ++i) terminated = out[i] == 0;
    if (!terminated) fuzz::fail(__FILE__, __LINE__, "complete text not terminated");
  }
  bool ascii = true;
  for (char ch : source) ascii = ascii && ch > 0 && static_cast<unsigned char>(ch) < 0x80;
  if (result == 0 && ascii && !wide && page != 2 && length == static_cast<long>(source.size()) &&
      memcmp(out, source.data(), source.size()) != 0)
    fuzz::fail(__FILE__, __LINE__, "ASCII changed: " + fuzz::show(source));
  // Read what was carried to its end, so that the next input starts afresh.
  for (int i = 0; s->xlatCarry && i < 1000; ++i) {
    long rest = 0;
    tdsw::Xlat(c, s, "", out, &rest, sizeof out, sqlType, cType, direction, 0);
  }
  if (s->xlatCarry) fuzz::fail(__FILE__, __LINE__, "the carry is never delivered");
  tdsw::FreeErrors(handles.stmt);
  tdsw::FreeErrors(handles.dbc);
  return 0;
}
