// The SQL Server driver's escape translation of application statement text
// (DoSubstitutions) on a connection, or its statement, under a profile taken
// from the input.
//
// Input: byte 0 gives the profile: bit 0 TDS 7.0, bit 1 the decimal types,
// bit 2 the server reads the outer-join escape, bit 3 a server generation
// bit, bit 4 an ODBC 2 application, bit 5 the statement is the handle, bit 6
// the statement has parameter values: then byte 1 gives their count (low
// four bits), byte 2 which of them are output parameters and byte 3 which
// are given at execution time. The rest is the text, read as fuzz::wide
// reads it.
//
// Checks:
// - the result is -1, 0 or 1, and a diagnostic is posted exactly when it is
//   not 0;
// - a text without escapes and without CREATE INDEX comes back unchanged;
// - the marks of staying escapes never reach the output, and the text's
//   own control characters stay as they are;
// - under TDS 4.2 a translated text without call escapes holds no escape;
// - a call that became an RPC request reads back, with the peer's own
//   reader, as at least one call with a name, and the translation reports
//   a marker count no larger than the values given.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "tdsbuffers.h"
#include "tdsdiag.h"
#include "tdsescape.h"
#include "tdsfuzzhandles.h"
#include "tdslex.h"
#include "tdsparam.h"
#include "tdspeerrpc.h"
#include "tdsruntime.h"

extern char** environ;

namespace {

// The outer-join words come from the catalogue: one of the driver's own.
void writeCatalogue() {
  std::string home = fuzz::home();
  std::string source = home + "/escape.msg";
  std::ofstream(source) << "$quote \"\n$set 1\n6 \"LEFT|RIGHT|OUTER|JOIN|ON|WHERE|,||| WHERE|AND (| *= | =* | AND \"\n";
  std::string dir = home + "/locale";
  mkdir(dir.c_str(), 0700);
  dir += "/en_US";
  mkdir(dir.c_str(), 0700);
  dir += "/LC_MESSAGES";
  mkdir(dir.c_str(), 0700);
  std::string out = dir + "/tdswire23.mo";
  const char* argv[] = {"/usr/bin/gencat", out.c_str(), source.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  std::ofstream(home + "/.odbc.ini") << "[ODBC]\nInstallDir=" << home << "\n";
}

struct Handles : fuzz::TdsHandles {
  Handles() : TdsHandles(true) {
    writeCatalogue();
    tdsw::ConnectionRecord* c = connection();
    UErrorCode status = U_ZERO_ERROR;
    c->clientConverter = ucnv_open("windows-1252", &status);
    c->clientCodePage = 1252;
    status = U_ZERO_ERROR;
    c->numericConverter = ucnv_open("ISO-8859-1", &status);
  }
};

bool posted(void* handle) {
  tdsw::HandleHead* h = static_cast<tdsw::HandleHead*>(handle);
  return h->firstDiagnostic || (h->diagFlags & tdsw::kDiagMemoryError);
}

bool contains(const std::u16string& text, const char* word) {
  std::u16string lowered = text;
  for (char16_t& u : lowered)
    if (u >= 'A' && u <= 'Z') u = static_cast<char16_t>(u + 32);
  std::u16string w(word, word + strlen(word));
  return lowered.find(w) != std::u16string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Handles handles;
  fuzz::begin();
  if (size < 1 || size > 4096) return 0;
  tdsw::ConnectionRecord* c = handles.connection();
  uint8_t profile = data[0];
  bool modern = profile & 1;
  uint32_t flags = 0;
  if (modern) flags |= tdsw::kSrvTds70;
  if (profile & 2) flags |= tdsw::kSrvDecimal;
  if (profile & 4) flags |= tdsw::kSrvOuterJoinEscape;
  if (profile & 8) flags |= 0x8000u;
  c->serverFlags = flags;
  c->tdsVersion = modern ? 0x70 : 0x42;
  c->connFlags = profile & 16 ? tdsw::kConnOdbc2 : 0;
  tdsw::StatementRecord* s = profile & 32 ? static_cast<tdsw::StatementRecord*>(handles.stmt) : nullptr;
  void* handle = s ? static_cast<void*>(s) : static_cast<void*>(c);
  size_t at = 1;
  // Parameter values of one set: integers, some output, some at execution.
  static int32_t values[16];
  static SQLLEN lengths[16];
  tdsw::ParamValue params[16];
  unsigned count = 0;
  if ((profile & 64) && size >= 4) {
    count = data[1] & 15;
    for (unsigned i = 0; i < count; ++i) {
      values[i] = static_cast<int32_t>(i);
      lengths[i] = data[3] >> (i % 8) & 1 ? SQL_DATA_AT_EXEC : 4;
      params[i] = tdsw::ParamValue{SQL_C_SLONG, SQL_INTEGER, 10, 0, &values[i], 0, &lengths[i], 0};
      if (data[2] >> (i % 8) & 1) {
        params[i].ioType = SQL_PARAM_OUTPUT;
        params[i].outData = &values[i];
        params[i].bufferLength = 4;
        params[i].outIndicator = &lengths[i];
      }
    }
    at = 4;
  }
  if (s) {
    s->paramSetCount = 1;
    s->execFlags = 0;
    if (tdsw::KeepCallParams(s, count ? params : nullptr, count) != 0) fuzz::fail(__FILE__, __LINE__, "values");
  }
  std::u16string text = fuzz::wide(std::string(reinterpret_cast<const char*>(data) + at, size - at));

  tdsw::ExtBuffer* buffer = nullptr;
  if (tdsw::CreateExtBuffer(c, &buffer, static_cast<uint32_t>(2 * text.size() + 2), 64) ||
      tdsw::WriteToExtBuffer(c, &buffer, text.data(), static_cast<long>(2 * text.size()), 0))
    fuzz::fail(__FILE__, __LINE__, "allocating the text");
  tdsw::FreeErrors(c);
  tdsw::FreeErrors(handles.stmt);
  int result = tdsw::DoSubstitutions(s, c, &buffer);
  std::u16string out(reinterpret_cast<const char16_t*>(buffer->data()), buffer->used / 2);
  tdsw::SQLFreeMemory(c, buffer);

  FUZZ_CHECK(result == -1 || result == 0 || result == 1, std::to_string(result));
  FUZZ_CHECK(posted(handle) == (result != 0), fuzz::show(text) + " gave " + std::to_string(result));
  if (s) FUZZ_CHECK(!posted(c), "posted on the connection instead of the statement");
  if (s && result != -1 && tdsw::HoldsCallRequest(s)) {
    tdsw::ExtBuffer* request = s->substitutedText;
    std::string bytes(reinterpret_cast<const char*>(request->data()), request->used);
    std::vector<tdspeer::RpcCall> calls;
    std::string why;
    FUZZ_CHECK(tdspeer::decodeRpc(bytes, modern ? tdspeer::kTds70 : tdspeer::kTds42, &calls, &why),
               fuzz::show(text) + ": " + why);
    FUZZ_CHECK(!calls.empty() && !calls[0].procedure.empty(), fuzz::show(text));
    FUZZ_CHECK(s->markerCount <= count, fuzz::show(text) + " " + std::to_string(s->markerCount));
  }
  if (s) tdsw::ForgetCallParams(s);
  if (result == -1) return 0;
  // Control units come from the application's text only.
  for (char16_t unit = 1; unit < 0x20; ++unit)
    FUZZ_CHECK(std::count(out.begin(), out.end(), unit) <= std::count(text.begin(), text.end(), unit),
               fuzz::show(text) + " -> " + fuzz::show(out));
  bool escapes = text.find(u'{') != std::u16string::npos || text.find(u"--(*") != std::u16string::npos;
  if (!escapes && !contains(text, "index"))
    FUZZ_CHECK(out == text, fuzz::show(text) + " -> " + fuzz::show(out));
  if (!modern && !contains(text, "call")) {
    int escapeLength = 0, prefixLength = 0, insideCall = 0;
    int length = static_cast<int>(out.size());
    int at = tdsw::FindECode(c, reinterpret_cast<const uint16_t*>(out.data()), length, &escapeLength,
                             &prefixLength, &insideCall);
    FUZZ_CHECK(at == length, fuzz::show(text) + " -> " + fuzz::show(out));
  }
  return 0;
}
