/*
 * Plays the database host in a DRDA conversation: a chain of requests goes in and a chain of
 * replies comes out. HostServer::answer walks the requests, gathers the objects behind each
 * command, and replies from the scripted prepares, opens and executions in order, with plain
 * defaults once prepares or executions run out. Statements that cast a LOB locator are recognised
 * by their text and answered from lobs instead. The host* functions build the payloads, and the
 * script positions and the withheld state last from one call to the next.
 */
#include "drdahost.h"

namespace drdapeer {

namespace {
const uint16_t kPRPSQLSTT = 0x200D, kDSCSQLSTT = 0x2008, kEXCSQLSTT = 0x200B, kOPNQRY = 0x200C;
const uint16_t kCLSQRY = 0x2005, kCNTQRY = 0x2006, kRDBCMM = 0x200E, kRDBRLLBCK = 0x200F;
const uint16_t kSQLSTT = 0x2414, kSQLDTA = 0x2412, kFDODSC = 0x0010, kFDODTA = 0x147A;

// A two-byte length and then the EBCDIC text, so an empty string is just a zero length.
Bytes vs(const std::string& s) { return u16(static_cast<unsigned>(s.size())) + ebcdic(s); }

// Looks for both encodings, since statement text may arrive in either.
bool contains(const Bytes& haystack, const std::string& ascii) {
  return haystack.find(ascii) != Bytes::npos || haystack.find(ebcdic(ascii)) != Bytes::npos;
}

// The probe kinds: what the CAST of the locator's parameter makes.
enum class Probe { None, Blob, Clob, Dbclob, Dbclob13488 };

// Both the head and the tail of the statement must be present. The closing parentheses keep the
// two DBCLOB forms apart, as "107374183))" does not occur in the CCSID form. Anything else is None
// and is treated as an ordinary statement.
Probe probeOf(const Bytes& text) {
  if (!contains(text, "FROM SYSIBM.SYSDUMMY1 FOR FETCH ONLY") || !contains(text, "SELECT CAST (? AS ")) return Probe::None;
  if (contains(text, "AS DBCLOB(107374183) CCSID 13488)")) return Probe::Dbclob13488;
  if (contains(text, "AS DBCLOB(107374183))")) return Probe::Dbclob;
  if (contains(text, "AS CLOB(2147483647))")) return Probe::Clob;
  if (contains(text, "AS BLOB(2147483647))")) return Probe::Blob;
  return Probe::None;
}

// Rebuilds the text from the kind, so tests compare one ASCII spelling whatever encoding was
// received. Not meant for None, which would fall through to the last form.
std::string probeText(Probe p) {
  const char* cast = p == Probe::Blob     ? "BLOB(2147483647)"
                     : p == Probe::Clob   ? "CLOB(2147483647)"
                     : p == Probe::Dbclob ? "DBCLOB(107374183)"
                                          : "DBCLOB(107374183) CCSID 13488";
  return std::string("SELECT CAST (? AS ") + cast + ") FROM SYSIBM.SYSDUMMY1 FOR FETCH ONLY";
}

// The code point sits in bytes 2 and 3. For example 0x2408 and 0x146C count as objects, while
// 0x2205 is a reply message; answer() picks the DSS type 3 or 2 from this.
bool isObject(const Bytes& payload) {
  if (payload.size() < 4) return false;
  const unsigned char hi = static_cast<unsigned char>(payload[2]), lo = static_cast<unsigned char>(payload[3]);
  return hi == 0x24 || (hi == 0x14 && lo == 0x6C);
}
}  // namespace

// Code 0 gets state 00000, 100 gets 02000 and any other code 42000. Negative codes travel as two's
// complement, so -204 is sent as 0xFFFFFF34.
Bytes hostSqlcard(int32_t sqlcode) {
  const char* state = sqlcode == 0 ? "00000" : sqlcode == 100 ? "02000" : "42000";
  Bytes b = Bytes(1, '\0') + u32(static_cast<uint32_t>(sqlcode)) + ebcdic(state) + ebcdic("SQLRI01F");
  b += Bytes(1, '\0') + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + ebcdic("           ");
  b += vs("TESTDB") + u16(0) + u16(0) + "\xff";
  return object(0x2408, b);
}

// An empty list gives a description of zero columns, which is also the default answer to a prepare
// or describe.
Bytes hostSqldard(const std::vector<HostItem>& items) {
  Bytes b = "\xff" + Bytes(1, '\0') + Bytes(12, '\0') + vs("TESTDB") + vs("") + vs("APP");
  b += u16(static_cast<unsigned>(items.size()));
  for (const HostItem& i : items) {
    b += u16(0) + u16(0) + u32(0) + u32(i.length) + u16(i.db2Type) + u16(i.ccsid);
    b += Bytes(1, '\0') + u16(0) + vs("") + vs("C") + vs("") + vs("") + vs("") + vs("");
    b += "\xff";  // no UDT group
    b += "\xff";  // no extended group
  }
  return object(0x2411, b);
}

Bytes hostQrydsc(const std::vector<std::pair<unsigned, unsigned>>& columns) {
  // The length byte counts itself, the two bytes after it and three per column: one column gives
  // 6. Being a single byte, it can describe at most 84 columns.
  Bytes out(1, static_cast<char>(3 + 3 * columns.size()));
  out += "\x76\xd0";
  for (const auto& c : columns) out += Bytes(1, static_cast<char>(c.first)) + u16(c.second);
  return object(0x241A, out + hex("0971e0540001d00001 0671f0e00000"));
}

// Not wrapped in an object, because it is appended to the row data itself to say that no rows
// follow.
Bytes hostEndOfRows() { return Bytes(1, '\0') + u32(100) + ebcdic("02000") + ebcdic("SQLRI01F") + "\xff\xff\xff"; }

Bytes HostServer::answer(const std::vector<ParsedDss>& request) {
  std::vector<Dss> out;
  std::vector<uint16_t> seen;
  auto add = [&](uint16_t correlation, const Bytes& payload) {
    Dss d;
    d.correlation = correlation;
    d.payload = payload;
    d.type = isObject(payload) ? 3 : 2;
    out.push_back(d);
  };
  // Links a probe's prepare to its open, and lives only for this call, so both must come in the
  // same request chain.
  Probe pending = Probe::None;
  for (size_t k = 0; k < request.size(); k++) {
    const ParsedDss& d = request[k];
    std::vector<ParsedObject> objects;
    std::string why;
    if (!parseObjects(d.payload, &objects, &why) || objects.empty()) continue;
    const uint16_t cp = objects[0].codePoint;
    // Recorded before the type test, so chains lists the code points of object DSSs as well as
    // those of commands.
    seen.push_back(cp);
    if (d.type != 1) continue;
    // The command's objects: the object DSSs that follow it.
    std::vector<ParsedObject> data;
    for (size_t j = k + 1; j < request.size() && request[j].type != 1; j++) {
      std::vector<ParsedObject> more;
      if (parseObjects(request[j].payload, &more, &why)) data.insert(data.end(), more.begin(), more.end());
    }
    if (cp == kPRPSQLSTT) {
      Bytes text;
      for (const ParsedObject& o : data)
        if (o.codePoint == kSQLSTT) text = o.data;
      // Without a statement object the text is empty and the result is None. An ordinary prepare
      // thus also clears an earlier probe that was not opened.
      pending = probeOf(text);
      if (pending != Probe::None) {
        probeTexts.push_back(probeText(pending));
        const unsigned type = pending == Probe::Blob ? 405 : pending == Probe::Clob ? 409 : 413;
        const unsigned ccsid = pending == Probe::Blob     ? 0
                               : pending == Probe::Clob   ? clobCcsid
                               : pending == Probe::Dbclob ? 1200
                                                          : 13488;
        add(d.correlation, hostSqldard({{type, pending == Probe::Dbclob || pending == Probe::Dbclob13488
                                                    ? 107374183u
                                                    : 2147483647u,
                                         ccsid}}));
      } else {
        add(d.correlation, nextPrepare_ < prepares.size() ? prepares[nextPrepare_++] : hostSqldard({}));
      }
    } else if (cp == kDSCSQLSTT) {
      add(d.correlation, hostSqldard({}));
    } else if (cp == kOPNQRY && pending != Probe::None) {
      // The locator: the one value of the FDODTA, after its null indicator
      // when the FDODSC says nullable.
      Bytes dsc, dta;
      // The parameter data is nested: the SQLDTA object holds the descriptor and the values as
      // objects of their own.
      for (const ParsedObject& o : data) {
        if (o.codePoint != kSQLDTA) continue;
        std::vector<ParsedObject> inner;
        if (!parseObjects(o.data, &inner, &why)) continue;
        for (const ParsedObject& i : inner) {
          if (i.codePoint == kFDODSC) dsc = i.data;
          if (i.codePoint == kFDODTA) dta = i.data;
        }
      }
      // A malformed probe sets fault and returns nothing at all, dropping replies already gathered
      // for this request.
      if (dsc.size() < 6 || dta.empty()) {
        fault = "probe without its parameter data";
        return Bytes();
      }
      // The low bit of the type byte says nullable. The locator follows one leading byte, plus a
      // null indicator if nullable, so it starts at offset 2 or 1 and needs at least 6 or 5 bytes.
      const bool nullable = (static_cast<unsigned char>(dsc[3]) & 1) != 0;
      const size_t at = 1 + (nullable ? 1 : 0);
      if (dta.size() < at + 4) {
        fault = "probe's locator cut short";
        return Bytes();
      }
      uint32_t locator = 0;
      // Most significant byte first: 00 00 01 02 is locator 258.
      for (size_t i = 0; i < 4; i++) locator = locator << 8 | static_cast<unsigned char>(dta[at + i]);
      locatorsRead.push_back(locator);
      auto found = lobs.find(locator);
      if (found == lobs.end()) {
        fault = "probe of an unknown locator " + std::to_string(locator);
        return Bytes();
      }
      const HostLob& lob = found->second;
      const unsigned type = pending == Probe::Blob ? 0xC9 : pending == Probe::Clob ? 0xCB : 0xCD;
      add(d.correlation, object(0x2205, object(0x1149, u16(0))));
      Bytes bytes;
      if (pending == Probe::Blob) {
        bytes = lob.text;
      } else if (pending == Probe::Clob) {
        bytes = ebcdic(lob.text);
      } else {
        // Each character becomes two bytes with a zero in front, so "AB" is 00 41 00 42 and the
        // length sent in the row is 4.
        for (char c : lob.text) bytes += Bytes{'\0', c};
      }
      // noRow wins over null. The explicit length 3 is needed because the literals contain zero
      // bytes, at which a plain C string would end.
      Bytes row = lob.noRow  ? Bytes()
                  : lob.null ? Bytes("\xff\x00\xff", 3)
                             : Bytes("\xff\x00\x00", 3) + u32(static_cast<uint32_t>(bytes.size()));
      // Without the end marker the query stays open: leftOpen sends the value but no end, withheld
      // sends only the row with its length.
      const bool ended = !lob.withheld && !lob.leftOpen;
      add(d.correlation, hostQrydsc({{type, 0x8004}}) + object(0x241B, row + (ended ? hostEndOfRows() : Bytes())));
      // The value travels in its own object after the row, behind one zero byte. An empty value
      // has only its length in the row.
      if (!lob.null && !lob.noRow && !lob.withheld && !bytes.empty())
        add(d.correlation, object(0x146C, Bytes(1, '\0') + bytes));
      probeWithheld_ = lob.withheld;
      pending = Probe::None;
    } else if (cp == kCNTQRY && probeWithheld_) {
      // The end that was held back at the open. The flag stays set until a close or another probe,
      // so a repeated continue gets the same answer.
      add(d.correlation, object(0x220B, object(0x1149, u16(4))));
      add(d.correlation, hostSqlcard(100));
    } else if (cp == kOPNQRY) {
      add(d.correlation, object(0x2205, object(0x1149, u16(0))));
      if (nextOpen_ < opens.size()) add(d.correlation, opens[nextOpen_++]);
    } else if (cp == kEXCSQLSTT) {
      if (nextExecution_ < executions.size()) {
        // One execution may script several payloads; they share the command's correlation id and
        // are therefore chained together.
        for (const Bytes& part : executions[nextExecution_]) add(d.correlation, part);
        nextExecution_++;
      } else {
        add(d.correlation, hostSqlcard(0));
      }
    } else if (cp == kCLSQRY) {
      // Closed: the continuations of later queries are not the probe's.
      probeWithheld_ = false;
      add(d.correlation, hostSqlcard(0));
    } else if (cp == kRDBCMM || cp == kRDBRLLBCK) {
      Bytes uow = object(0x2115, std::string(1, cp == kRDBCMM ? '\x01' : '\x02'));
      add(d.correlation, object(0x220C, object(0x1149, u16(4)) + uow));
      add(d.correlation, hostSqlcard(0));
    }
  }
  chains.push_back(seen);
  // Replies under one correlation id are marked as such but the last.
  for (size_t i = 0; i + 1 < out.size(); i++)
    if (out[i].correlation == out[i + 1].correlation) out[i].flags = 0x10;
  return chain(out);
}

Peer::Step HostServer::step() {
  // The lambda holds a pointer to this server, so the server must outlive the step.
  return Peer::respondTo({}, [this](const std::vector<ParsedDss>& r) { return answer(r); });
}

}  // namespace drdapeer
