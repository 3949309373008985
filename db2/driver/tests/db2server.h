// A scripted DB2 server's side of statements: the replies to prepares,
// describes, executions, query opens and continuations, closes and
// commits, each under its request's correlation id; with the SQLCARD,
// SQLDARD and query-descriptor builders of a little-endian server.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "drdapeer.h"
#include "drdatransactionrequest.h"

namespace {

using drdapeer::Bytes;
using drdapeer::Peer;

const uint16_t kPRPSQLSTT = 0x200D, kDSCSQLSTT = 0x2008, kEXCSQLSTT = 0x200B, kEXCSQLIMM = 0x200A;
const uint16_t kRDBCMM = 0x200E, kOPNQRY = 0x200C, kCLSQRY = 0x2005, kCNTQRY = 0x2006;

// Integers of the little-endian server the profile names.
inline Bytes le16(unsigned v) { return Bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline Bytes le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// An SQLCARD of SQLAM 7 with the SQLCODE, its SQLSTATE (by default 22001
// for an error, else 00000) and the rows in SQLERRD(3).
inline Bytes sqlcard(int32_t sqlcode, int32_t rows, const std::string& state = std::string()) {
  const std::string sqlstate = !state.empty() ? state : sqlcode < 0 ? "22001" : "00000";
  Bytes b = Bytes(1, '\0') + le32(static_cast<uint32_t>(sqlcode)) + drdapeer::ebcdic(sqlstate) +
            drdapeer::ebcdic("SQLRI01F");
  b += Bytes(1, '\0') + le32(0) + le32(0) + le32(static_cast<uint32_t>(rows)) + le32(0) + le32(0) + le32(0) +
       drdapeer::ebcdic("           ");
  b += drdapeer::u16(6) + drdapeer::ebcdic("TESTDB") + drdapeer::u16(0) + drdapeer::u16(0) + "\xff";
  return drdapeer::object(0x2408, b);
}

// One item of an SQLDARD: DB2 type, length (precision << 8 | scale for
// decimals) and CCSID.
struct SqlItem {
  unsigned type;
  uint32_t length;
  unsigned ccsid;
};

// An SQLDARD of SQLAM 7 with the items (parameters or columns) given.
inline Bytes sqldard(const std::vector<SqlItem>& items) {
  auto vs = [](const std::string& s) { return drdapeer::u16(static_cast<unsigned>(s.size())) + drdapeer::ebcdic(s); };
  Bytes b = "\xff" + Bytes(1, '\0') + Bytes(12, '\0') + vs("TESTDB") + vs("") + vs("APP");
  b += le16(static_cast<unsigned>(items.size()));
  for (const SqlItem& i : items) {
    const bool decimal = (i.type & ~1u) == 484;
    const unsigned precision = decimal ? i.length >> 8 : (i.type & ~1u) == 496 ? 10 : 0;
    const unsigned scale = decimal ? i.length & 0xFF : 0;
    b += le16(precision) + le16(scale) + le32(decimal ? 0 : i.length) + le32(0) + le16(i.type) +
         drdapeer::u16(i.ccsid);
    b += Bytes(1, '\0') + le16(0) + vs("") + vs("C") + vs("") + vs("") + vs("") + vs("");
    b += "\xff";  // no UDT group
    b += "\xff";  // no extended group
  }
  return drdapeer::object(0x2411, b);
}
// items of one type: INTEGER unless another DB2 type, length and CCSID are
// given.
inline Bytes sqldard(int items, unsigned type = 497, uint32_t length = 4, unsigned ccsid = 0) {
  return sqldard(std::vector<SqlItem>(static_cast<size_t>(items), SqlItem{type, length, ccsid}));
}

// The server side of the statement tests: every command of a chain gets
// its reply under its own correlation id.
struct Server {
  int describedParams = 0;
  // Replies to the input describes to come, in order (then describedParams).
  std::deque<Bytes> describes;
  // SQLCODEs of the executions to come (0 when none is left).
  std::deque<int32_t> results;
  // The SQLSTATE each of those carries (sqlcard's default when none is left).
  std::deque<std::string> states;
  // Rows the successful executions to come report (1 when none is left).
  std::deque<int32_t> rows;
  std::vector<std::vector<uint16_t>> chains;
  // Replies to the prepares and the query opens to come (then the defaults).
  std::deque<Bytes> prepares, opens;
  // Replies to the executions to come in place of their SQLCARD, one DSS
  // a part (a CALL's result sets: RSLSETRM, SQLCARD, then each set's
  // OPNQRYRM, descriptor and data).
  std::deque<std::vector<Bytes>> calls;
  // Replies to the closes to come (then an SQLCARD of success).
  std::deque<Bytes> closes;
  // The LOB values the next CNTQRY asks for, as EXTDTA objects.
  std::vector<Bytes> extdta;
  // The query data the CNTQRYs to come get, one QRYDTA object each (a
  // pointer into a list the caller keeps), after the LOB values.
  const std::vector<Bytes>* blocks = nullptr;
  size_t nextBlock = 0;
  // The end of the query after the last block: ENDQRYRM and its SQLCARD.
  bool endAfterBlocks = false;
  // Every request DSS and object DSS the server read, in order.
  std::vector<Bytes> received;
  // As a level-15 server: the executions of a chain (EXCSQLSTT, OPNQRY)
  // are answered in reply chains of their own; the chains after the first
  // wait in later for a step of their own.
  bool splitExecutions = false;
  Bytes later;

  Bytes answer(const std::vector<drdapeer::ParsedDss>& request) {
    std::vector<drdapeer::Dss> out;
    std::vector<uint16_t> seen;
    std::vector<uint16_t> executions;
    auto add = [&](uint16_t correlation, const Bytes& payload, bool sameAsNext = false) {
      drdapeer::Dss d;
      d.correlation = correlation;
      d.payload = payload;
      if (sameAsNext) d.flags = 0x10;
      out.push_back(d);
    };
    for (const drdapeer::ParsedDss& d : request) {
      std::vector<drdapeer::ParsedObject> objects;
      std::string why;
      if (!drdapeer::parseObjects(d.payload, &objects, &why) || objects.empty()) continue;
      const uint16_t cp = objects[0].codePoint;
      seen.push_back(cp);
      received.push_back(d.payload);
      if (d.type != 1) continue;
      if (cp == kEXCSQLSTT || cp == kOPNQRY) executions.push_back(d.correlation);
      if (cp == kPRPSQLSTT) {
        add(d.correlation, prepares.empty() ? sqldard(0) : prepares.front());
        if (!prepares.empty()) prepares.pop_front();
      } else if (cp == kOPNQRY && !opens.empty()) {
        // OPNQRYRM, then the query's objects under the same correlation id.
        add(d.correlation, drdapeer::object(0x2205, drdapeer::object(0x1149, drdapeer::u16(0))), true);
        add(d.correlation, opens.front());
        opens.pop_front();
      } else if (cp == kCNTQRY && !extdta.empty()) {
        for (size_t i = 0; i < extdta.size(); i++)
          add(d.correlation, drdapeer::object(0x146C, extdta[i]), i + 1 < extdta.size());
        extdta.clear();
      } else if (cp == kCNTQRY && blocks && nextBlock < blocks->size()) {
        const bool last = nextBlock + 1 == blocks->size();
        add(d.correlation, drdapeer::object(0x241B, (*blocks)[nextBlock++]), last && endAfterBlocks);
        if (last && endAfterBlocks) {
          add(d.correlation, drdapeer::object(0x220B, drdapeer::object(0x1149, drdapeer::u16(4))), true);
          add(d.correlation, sqlcard(100, 0));
        }
      } else if (cp == kCLSQRY) {
        add(d.correlation, closes.empty() ? sqlcard(0, 0) : closes.front());
        if (!closes.empty()) closes.pop_front();
      } else if (cp == kDSCSQLSTT) {
        if (describes.empty()) {
          add(d.correlation, sqldard(describedParams));
        } else {
          add(d.correlation, describes.front());
          describes.pop_front();
        }
      } else if (cp == kEXCSQLSTT && !calls.empty()) {
        const std::vector<Bytes> parts = calls.front();
        calls.pop_front();
        for (size_t i = 0; i < parts.size(); i++) add(d.correlation, parts[i], i + 1 < parts.size());
      } else if (cp == kEXCSQLSTT || cp == kEXCSQLIMM) {
        int32_t code = 0;
        if (!results.empty()) {
          code = results.front();
          results.pop_front();
        }
        int32_t count = 1;
        if (!rows.empty()) {
          count = rows.front();
          rows.pop_front();
        }
        std::string state;
        if (!states.empty()) {
          state = states.front();
          states.pop_front();
        }
        add(d.correlation, sqlcard(code, code < 0 ? 0 : count, state));
      } else if (cp == kRDBCMM || cp == DRDA_CP_RDBRLLBCK) {
        Bytes uow = drdapeer::object(0x2115, std::string(1, cp == kRDBCMM ? '\x01' : '\x02'));
        add(d.correlation, drdapeer::object(0x220C, drdapeer::object(0x1149, drdapeer::u16(4)) + uow), true);
        add(d.correlation, sqlcard(0, 0));
      }
    }
    chains.push_back(seen);
    for (size_t i = 0; i + 1 < out.size(); i++)
      if (out[i].correlation != out[i + 1].correlation) out[i].flags = 0;
    for (drdapeer::Dss& d : out)
      if (d.payload.size() > 4 && d.payload[2] == '\x24' &&
          (d.payload[3] == '\x08' || d.payload[3] == '\x0b' || d.payload[3] == '\x11' || d.payload[3] == '\x1a'))
        d.type = 3;
      else if (d.payload.size() > 4 && d.payload[2] == '\x14' && d.payload[3] == '\x6c')
        d.type = 3;
    if (!splitExecutions) return drdapeer::chain(out);
    auto execution = [&](uint16_t id) {
      for (uint16_t e : executions)
        if (e == id) return true;
      return false;
    };
    Bytes wire;
    bool first = true;
    for (size_t i = 0; i < out.size(); i++) {
      const bool last = i + 1 == out.size();
      const bool split = !last && out[i].correlation != out[i + 1].correlation && execution(out[i].correlation) &&
                         execution(out[i + 1].correlation);
      if (!last && !split) out[i].flags |= 0x40;
      (first ? wire : later) += drdapeer::frame(out[i]);
      if (split) first = false;
    }
    return wire;
  }
};

// A query descriptor of the columns' FD:OCA types and lengths.
inline Bytes qrydsc(const std::vector<std::pair<unsigned, unsigned>>& columns) {
  Bytes out(1, static_cast<char>(3 + 3 * columns.size()));
  out += "\x76\xd0";
  for (const auto& c : columns) out += Bytes(1, static_cast<char>(c.first)) + drdapeer::u16(c.second);
  return out + drdapeer::hex("0971e0540001d00001 0671f0e00000");
}
// One column of the FD:OCA type and length given.
inline Bytes qrydsc(unsigned type, unsigned length) { return qrydsc({{type, length}}); }

}  // namespace
