// The DRDA reply walk of a request: dispatch by code point, the generic
// reply messages, SQLCAs and their diagnostics, the unit-of-work reply, and
// values joined across DSS boundaries.
//
// Input: byte 0 holds options: bits 0-1 the server (Linux, z/OS 9, z/OS 7,
// iSeries), bit 2 SQLAM level 6 instead of 7, bit 3 array mode, bit 4 the
// connection may re-execute, bits 5-7 the piece size of the socket's reads.
// Byte 1: rows of the array (0 to 15). The rest is what the server sends.
//
// Checks:
// - the walk ends, with 0 or 1, and the reply's own buffer is back in place
//   (nothing stays parked in the staging buffer);
// - row statuses are only the documented codes, and only rows of the array
//   carry one;
// - the query instance id never claims more than its record holds;
// - the server diagnostic text is NUL-terminated inside its field;
// - every server diagnostic (native code set) has a text that fits the cut
//   (511 bytes of the connection code page, at most 2 UTF-8 bytes each).
#include <cstring>
#include <string>

#include "drdacommunication.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdatransactionrequest.h"
#include "fuzzsupport.h"
#include "memorysock.h"
#include "zuerror.h"

namespace {

class Hooks : public DrdaConnectionHooks {
 public:
  void endUnitOfWork(int rolledBack) override { FUZZ_CHECK(rolledBack == 0 || rolledBack == 1, "disposition"); }
  int reconnectWithAlternateSBC() override { return 1; }
};

bool documentedStatus(int16_t s) {
  return s == DRDA_ROW_SUCCESS || s == DRDA_ROW_UNREPORTED || s == DRDA_ROW_ERROR || s == DRDA_ROW_WARNING ||
         s == DRDA_ROW_RESEND;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t options = in.byte();
  uint32_t rows = in.byte() & 15;
  static const uint32_t kPieces[8] = {1, 7, 64, 1000, 8192, 32767, 65536, 1u << 20};
  std::string wire = in.rest();
  MemorySock sock(wire, kPieces[(options >> 5) & 7]);

  DrdaNetReadBuffer r;
  DrdaNetWriteBuffer w;
  FUZZ_CHECK(r.initialize() == 0 && w.initialize() == 0, "no buffer");
  r.socket = &sock;
  w.socket = &sock;
  // EBCDIC texts go through the layer's own tables: no converter needed.
  r.defaultSbcsCcsid = r.defaultMbcsCcsid = 500;
  DrdaCommunication comm(nullptr, &r, &w);
  Hooks hooks;
  comm.hooks = &hooks;
  comm.serverInfoSet = 1;
  static const int16_t kClasses[4] = {DRDA_CLASS_LINUX, DRDA_CLASS_ZOS, DRDA_CLASS_ZOS, DRDA_CLASS_ISERIES};
  static const int16_t kVersions[4] = {9, 9, 7, 5};
  comm.serverClass = kClasses[options & 3];
  comm.serverVersion = kVersions[options & 3];
  comm.sqlamLevel = (options & 4) ? 6 : 7;
  comm.reexecuteCapable = (options & 16) ? 1 : 0;

  int pending = 0;
  if (r.bufferReply(0, &pending) || pending) return 0;
  BufferTmpFile* own = r.current;

  {
    DrdaTransactionRequest req(&comm);
    if (options & 8) {
      FUZZ_CHECK(req.setRowCount(rows) == 0, "no row statuses");
      req.arrayMode = 1;
    }
    int rc = req.processReply();
    FUZZ_CHECK(rc == 0 || rc == 1, "walk result");
    FUZZ_CHECK(req.parkedFile == nullptr && r.current == own, "staging buffer left in place");
    FUZZ_CHECK(req.packageName.queryInstanceIdLength <= DrdaPkgNamCsn::kQueryInstanceMax, "query instance id");
    FUZZ_CHECK(memchr(req.diagnosticText, 0, sizeof req.diagnosticText) != nullptr, "diagnostic text");
    for (uint32_t i = 0; i < req.rowStatusCapacity && i < rows; i++)
      FUZZ_CHECK(documentedStatus(req.rowStatus[i]), "row status " + std::to_string(req.rowStatus[i]));
  }
  for (ZUSIZE_T i = 0; i < fuzz::errors().count; i++) {
    ZuError* e = fuzz::errors().errorAt(i);
    if (!e->nativeError) continue;
    size_t n = strlen(reinterpret_cast<const char*>(e->getErrorText()));
    FUZZ_CHECK(n <= 2 * 511, "server text of " + std::to_string(n) + " bytes");
  }
  return 0;
}
