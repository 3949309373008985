// Rows of a query over any descriptor: a QRYDSC and one QRYDTA block from
// the input, walked by the query request into a result set, then every row
// read with getNextRow and every column decoded with getColumnDataForRow,
// column by column in a chosen order.
//
// Input: byte 0 holds options: bit 0 SQLAM level 8 instead of 7, bit 1 the
// server's byte order little-endian, bit 2 S/390 floating point, bit 3 LOB
// capability, bits 4-5 the column CCSID given before the descriptor (none,
// 65535, 1208, 500), bit 6 columns asked last to first. Bytes 1-2 (big
// endian) are the descriptor's length; that many bytes follow as the
// QRYDSC body, the rest is the QRYDTA body. Both go in one reply chain.
//
// Checks:
// - every call ends with 0 or 1, and 1 only with a diagnostic;
// - the columns decoded never exceed the columns and grow only; the row
//   position stays within the row buffer;
// - non-null values fit their buffers; no LOB's pending length is negative.
#include <cstring>
#include <string>

#include "drdacommunication.h"
#include "drdadescriptor.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdaquerystatementrequest.h"
#include "drdaresultsetrequest.h"
#include "fuzzsupport.h"
#include "memorysock.h"
#include "zucharconv.h"

namespace {

void put16(std::string& s, size_t v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}

// One object, in the extended form when its data do not fit 32763 bytes.
std::string object(uint16_t codePoint, const std::string& body) {
  std::string o;
  if (body.size() + 4 <= 0x7FFF) {
    put16(o, body.size() + 4);
    put16(o, codePoint);
  } else {
    put16(o, 0x8008);
    put16(o, codePoint);
    put16(o, (body.size() >> 16) & 0xFFFF);
    put16(o, body.size() & 0xFFFF);
  }
  return o + body;
}

// One reply DSS of the payload, continued in 32767-byte segments.
std::string dss(const std::string& payload) {
  std::string out;
  if (payload.size() + 6 <= 0x7FFF) {
    put16(out, payload.size() + 6);
    out += std::string("\xD0\x02\x00\x01", 4);
    return out + payload;
  }
  out += std::string("\xFF\xFF\xD0\x02\x00\x01", 6);
  size_t at = 32761;
  out += payload.substr(0, at);
  while (at < payload.size()) {
    size_t n = payload.size() - at;
    if (n > 32765) {
      out += std::string("\xFF\xFF", 2);
      out += payload.substr(at, 32765);
      at += 32765;
    } else {
      put16(out, n + 2);
      out += payload.substr(at);
      at = payload.size();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t options = in.byte();
  const size_t high = in.byte();
  const size_t dscLength = (high << 8) | in.byte();
  std::string rest = in.rest();
  const std::string descriptor = rest.substr(0, dscLength < rest.size() ? dscLength : rest.size());
  const std::string block = dscLength < rest.size() ? rest.substr(dscLength) : std::string();
  MemorySock sock(dss(object(0x241A, descriptor) + object(0x241B, block)), 1u << 20);

  // Row text is converted as the driver converts it.
  static CharacterConverter converter;
  static const bool ready = converter.initialize(31) == 0;
  FUZZ_CHECK(ready, "no converter");
  DrdaNetReadBuffer r;
  DrdaNetWriteBuffer w;
  FUZZ_CHECK(r.initialize() == 0 && w.initialize() == 0, "no buffer");
  r.converter = w.converter = &converter;
  r.socket = &sock;
  w.socket = &sock;
  r.defaultSbcsCcsid = r.defaultMbcsCcsid = 1208;
  r.defaultDbcsCcsid = 1200;
  r.serverBigEndian = (options & 2) ? 0 : 1;
  r.hexFloat = (options & 4) ? 1 : 0;
  DrdaCommunication comm(nullptr, &r, &w);
  comm.serverInfoSet = 1;
  comm.serverClass = DRDA_CLASS_LINUX;
  comm.serverLevel = 137;
  comm.sqlamLevel = (options & 1) ? 8 : 7;
  comm.lobCapable = (options & 8) ? 1 : 0;
  static const uint16_t kCcsids[4] = {0, 0xFFFF, 1208, 500};

  int pending = 0;
  if (r.bufferReply(0, &pending) || pending) return 0;
  {
    DrdaQueryStatementRequest req(&comm);
    DrdaResultSetRequest* rs = new DrdaResultSetRequest(&req, 2);
    req.resultSets = req.currentResultSet = rs;
    if (kCcsids[(options >> 4) & 3]) {
      // A column the describe already gave, with its CCSID.
      DrdaDescriptor* d = new DrdaDescriptor(&req);
      d->ccsid = kCcsids[(options >> 4) & 3];
      rs->columns.add(d);
    }
    int rc = req.processReply();
    FUZZ_CHECK(rc == 0 || rc == 1, "walk result");
    FUZZ_CHECK(rc == 0 || fuzz::anyError(), "failure without a diagnostic");
    if (rc == 0) {
      const ZUSIZE_T count = rs->columns.getCount();
      for (int rows = 0; rows < 4096; rows++) {
        int ready = 0;
        int got = rs->getNextRow(&ready);
        FUZZ_CHECK(got == 0 || got == 1, "next row");
        if (!ready) break;
        bool failed = false;
        for (ZUSIZE_T k = 0; k < count && !failed; k++) {
          const unsigned long column = (options & 64) ? count - k : k + 1;
          const uint16_t before = rs->columnsDecoded;
          int decoded = rs->getColumnDataForRow(column);
          FUZZ_CHECK(decoded == 0 || decoded == 1, "decode");
          FUZZ_CHECK(decoded == 0 || fuzz::anyError(), "decode failure without a diagnostic");
          FUZZ_CHECK(rs->columnsDecoded >= before && rs->columnsDecoded <= count, "columns decoded");
          failed = decoded != 0;
        }
        const BufferTmpFile* b = rs->rowReader.current;
        FUZZ_CHECK(b && b->position <= b->totalLength(), "row position");
        for (ZUSIZE_T i = 0; i < rs->columnsDecoded; i++) {
          const DrdaDescriptor* d = static_cast<const DrdaDescriptor*>(rs->columns.at(i));
          FUZZ_CHECK(d->isNull || d->dataLength <= d->data.capacity || d->pendingLobLength, "value length");
          FUZZ_CHECK(d->pendingLobLength >= 0, "LOB length");
        }
        if (failed) break;
      }
    }
  }
  return 0;
}
