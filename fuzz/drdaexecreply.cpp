// The execute reply walk of a prepared statement or a procedure call
// (EXCSQLSTT): SQLCARD, SQLDTARD with the output parameters' FD:OCA
// description and FDODTA row, the EXTDTA objects after it, result-set
// lists (RSLSETRM, SQLRSLRD), the opened queries' SQLCINRD, QRYDSC and
// QRYDTA, and the unit-of-work replies, over a reply whose segments the
// socket hands out in pieces.
//
// Input: byte 0 holds options: bits 0-1 the server (Linux, z/OS, iSeries,
// Linux), bit 2 SQLAM level 6 instead of 7, bit 3 a CALL, bit 4 array mode,
// bits 5-7 the piece size of the socket's reads. Byte 1: bits 0-2 output
// parameters (0 to 7), bit 3 a reply of the harness's own, bit 4 a server
// of big-endian integers; then per parameter its type byte and a 2-byte
// length. With bit 3 the parameters are integers (the type byte picks
// one of the six) and the rest gives their values: the reply is an
// SQLDTARD whose FDODTA row holds them, and an SQLCARD. Otherwise the rest
// is a list of DSSs framed by the test peer's encoder:
// each a byte (bits 0-1: 3 an object DSS, else a reply DSS; bit 2 the
// correlation id of the one before), a byte (1 to 8 objects), and each
// object a 2-byte code point, a 2-byte length and that many bytes.
//
// Checks:
// - the walk ends with 0 or 1 and nothing stays parked in the staging
//   buffer, which is the reply's own;
// - no output parameter is made or lost; a value in the value buffer fits
//   the buffer, a pointer into the reply and a value in a temporary file
//   are no longer than the reply;
// - the current result set is one of the request's, each with names
//   terminated inside their fields; multipleResultSets is 0 or 1;
// - on the harness's own reply every value reads back as it was sent.
#include <cstring>
#include <string>
#include <vector>

#include "drdacommunication.h"
#include "drdadescriptor.h"
#include "drdaexecuterequest.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdapeer.h"
#include "drdaresultsetrequest.h"
#include "fuzzsupport.h"
#include "memorysock.h"
#include "zuerror.h"

namespace {

class Hooks : public DrdaConnectionHooks {
 public:
  void endUnitOfWork(int rolledBack) override { FUZZ_CHECK(rolledBack == 0 || rolledBack == 1, "disposition"); }
  int reconnectWithAlternateSBC() override { return 1; }
};

bool listed(const DrdaResultSetRequest* rs, const DrdaStatementRequest& req) {
  for (const DrdaResultSetRequest* p = req.resultSets; p; p = p->next)
    if (p == rs) return true;
  return false;
}

void checkNames(ZuArray& a) {
  for (ZUSIZE_T i = 0; i < a.getCount(); i++) {
    DrdaDescriptor* d = static_cast<DrdaDescriptor*>(a.at(i));
    FUZZ_CHECK(memchr(d->name, 0, sizeof d->name) && memchr(d->baseTableName, 0, sizeof d->baseTableName), "name");
  }
}

// The input's DSSs on the wire, through the peer's framing.
std::string wireOf(fuzz::Input& in) {
  std::vector<drdapeer::Dss> dsss;
  uint16_t correlation = 1;
  while (!in.empty() && dsss.size() < 64) {
    const uint8_t shape = in.byte();
    const unsigned objects = in.byte() % 8 + 1u;
    drdapeer::Dss d;
    d.type = static_cast<uint8_t>((shape & 3) == 3 ? 3 : 2);
    if (!(shape & 4)) correlation++;
    d.correlation = correlation;
    for (unsigned i = 0; i < objects && !in.empty(); i++) {
      const unsigned cp = (in.byte() << 8) | in.byte();
      const size_t n = (static_cast<size_t>(in.byte()) << 8) | in.byte();
      std::string body;
      for (size_t k = 0; k < n && !in.empty(); k++) body += static_cast<char>(in.byte());
      d.payload += drdapeer::object(static_cast<uint16_t>(cp), body);
    }
    dsss.push_back(d);
  }
  if (dsss.empty()) return std::string();
  // Objects of the same correlation id chain with 0x10, as a reply's do.
  for (size_t i = 1; i < dsss.size(); i++)
    if (dsss[i].correlation == dsss[i - 1].correlation) dsss[i - 1].flags |= 0x10;
  return drdapeer::chain(dsss);
}

// The integer types of the harness's own reply: type byte and length.
const uint8_t kIntTypes[6] = {0x02, 0x03, 0x04, 0x05, 0x16, 0x17};
uint16_t intLength(uint8_t t) { return t <= 0x03 ? 4 : t <= 0x05 ? 2 : 8; }

// SQLDTARD with a null SQLCA and the row of the values, then an SQLCARD.
std::string ownReply(const uint8_t* types, uint32_t count, const std::vector<uint64_t>& values, bool bigEndian) {
  std::string row("\xff\x00", 2);
  for (uint32_t i = 0; i < count; i++) {
    if (types[i] & 1) row += '\0';
    const uint16_t n = intLength(types[i]);
    for (uint16_t k = 0; k < n; k++) {
      const unsigned shift = 8u * (bigEndian ? n - 1u - k : k);
      row += static_cast<char>((values[i] >> shift) & 0xFF);
    }
  }
  drdapeer::Dss data;
  data.flags = 0x10;
  data.payload = drdapeer::object(0x2413, drdapeer::object(0x147A, row));
  drdapeer::Dss card;
  card.payload = drdapeer::object(0x2408, std::string(1, '\xff'));
  return drdapeer::chain({data, card});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t options = in.byte();
  const uint8_t shape = in.byte();
  const uint32_t count = shape & 7;
  uint8_t types[7] = {};
  uint16_t lengths[7] = {};
  for (uint32_t i = 0; i < count; i++) {
    types[i] = in.byte();
    lengths[i] = static_cast<uint16_t>(in.byte() << 8);
    lengths[i] = static_cast<uint16_t>(lengths[i] | in.byte());
  }
  const bool own = (shape & 8) != 0;
  const bool bigEndian = (shape & 16) != 0;
  std::vector<uint64_t> values(count, 0);
  if (own) {
    for (uint32_t i = 0; i < count; i++) {
      types[i] = kIntTypes[types[i] % 6];
      lengths[i] = intLength(types[i]);
      for (uint16_t k = 0; k < lengths[i]; k++) values[i] |= static_cast<uint64_t>(in.byte()) << (8 * k);
    }
  }
  const std::string wire = own ? ownReply(types, count, values, bigEndian) : wireOf(in);
  if (wire.empty()) return 0;
  static const uint32_t kPieces[8] = {1, 7, 64, 1000, 8192, 32767, 65536, 1u << 20};
  static const int16_t kClasses[4] = {DRDA_CLASS_LINUX, DRDA_CLASS_ZOS, DRDA_CLASS_ISERIES, DRDA_CLASS_LINUX};
  MemorySock sock(wire, kPieces[(options >> 5) & 7]);

  DrdaNetReadBuffer r;
  DrdaNetWriteBuffer w;
  FUZZ_CHECK(r.initialize() == 0 && w.initialize() == 0, "no buffer");
  r.socket = &sock;
  w.socket = &sock;
  r.defaultSbcsCcsid = r.defaultMbcsCcsid = 500;
  r.sbcsCcsid = r.mbcsCcsid = 500;
  r.serverBigEndian = bigEndian ? 1 : 0;
  DrdaCommunication comm(nullptr, &r, &w);
  Hooks hooks;
  comm.hooks = &hooks;
  comm.serverInfoSet = 1;
  comm.serverClass = kClasses[options & 3];
  comm.serverVersion = 9;
  comm.sqlamLevel = (options & 4) ? 6 : 7;
  comm.connectionTextCcsid = 500;
  comm.clientSbcsCcsid = 500;

  int pending = 0;
  if (r.bufferReply(0, &pending) || pending) return 0;
  BufferTmpFile* staging = r.current;

  ZuErrorList* outer = &fuzz::errors();
  {
    DrdaExecuteStatementRequest req(&comm);
    req.isCall = (options & 8) ? 1 : 0;
    req.arrayMode = (options & 16) ? 1 : 0;
    for (uint32_t i = 0; i < count; i++) {
      DrdaDescriptor* d = new DrdaDescriptor(&req);
      FUZZ_CHECK(d && req.paramDescriptors.add(d) == 0, "no descriptor");
      d->drdaType = types[i];
      d->length = lengths[i];
      d->scale = static_cast<uint8_t>(lengths[i] & 0x1F);
      d->paramMode = (types[i] & 0x80) ? DRDA_MODE_INPUT_OUTPUT : DRDA_MODE_OUTPUT;
      d->ccsid = (types[i] & 1) ? 65535 : 500;
    }
    const int rc = req.processReply();
    if (ZuErrorKeeper::getErrorList() != outer) {
      ZuErrorKeeper::giveUpErrorList();
      ZuErrorKeeper::setErrorList(outer);
    }
    FUZZ_CHECK(rc == 0 || rc == 1, "walk result");
    FUZZ_CHECK(req.parkedFile == nullptr && r.current == staging, "staging buffer left in place");
    FUZZ_CHECK(req.multipleResultSets <= 1, "multiple result sets");
    FUZZ_CHECK(!req.currentResultSet || listed(req.currentResultSet, req), "current result set");
    checkNames(req.paramDescriptors);
    for (DrdaResultSetRequest* rs = req.resultSets; rs; rs = rs->next) checkNames(rs->columns);
    const size_t received = wire.size();
    for (ZUSIZE_T i = 0; i < req.paramDescriptors.getCount(); i++) {
      DrdaDescriptor* d = static_cast<DrdaDescriptor*>(req.paramDescriptors.at(i));
      if (d->directData) {
        FUZZ_CHECK(d->dataLength <= received, "pointer into the reply beyond it");
      } else if (!d->inTmpFile) {
        FUZZ_CHECK(d->dataLength <= d->data.capacity, "value beyond its buffer");
      }
      if (d->inTmpFile) FUZZ_CHECK(d->tmpFile && d->tmpLength <= received, "temporary value longer than the reply");
    }
    if (own) {
      FUZZ_CHECK(rc == 0 && req.paramDescriptors.getCount() == count, "own reply refused");
      for (uint32_t i = 0; i < count; i++) {
        DrdaDescriptor* d = static_cast<DrdaDescriptor*>(req.paramDescriptors.at(i));
        const uint16_t n = intLength(types[i]);
        FUZZ_CHECK(!d->isNull && !d->directData && d->dataLength == n, "value " + std::to_string(i + 1) + " not read");
        uint64_t got = 0;
        memcpy(&got, d->data.data, n);
        FUZZ_CHECK(got == values[i], "value " + std::to_string(i + 1) + " read back as " + std::to_string(got));
      }
    }
  }
  return 0;
}
