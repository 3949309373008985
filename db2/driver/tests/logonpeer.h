// Scripted logons for the driver's tests: the scripted peer plays a server
// of a profile, with the SQLAM level and the CCSIDs its replies carry.
#pragma once
#include <string>
#include <vector>

#include "drdapeer.h"

namespace logonpeer {

using drdapeer::Bytes;
using drdapeer::Peer;

const uint16_t kEXCSAT = 0x1041, kACCSEC = 0x106D, kSECCHK = 0x106E, kACCRDB = 0x2001;

struct Server {
  drdapeer::Profile profile;
  unsigned sqlam = 7;
  unsigned sbcs = 500, dbcs = 0, mbcs = 0;
  uint8_t securityCheck = 0;  // SECCHKRM's check code: 0 accepted
};

inline Bytes reply(const std::vector<Bytes>& payloads) {
  std::vector<drdapeer::Dss> dsss(payloads.size());
  for (size_t i = 0; i < payloads.size(); i++) dsss[i].payload = payloads[i];
  return drdapeer::chain(dsss);
}

inline Bytes excsatrd(const Server& s) {
  using drdapeer::u16;
  Bytes mgr = u16(0x1403) + u16(7) + u16(0x2407) + u16(s.sqlam) + u16(0x240F) + u16(7) + u16(0x1440) + u16(7);
  return drdapeer::object(0x1443, drdapeer::object(0x115E, drdapeer::ebcdic("PEER")) + drdapeer::object(0x1404, mgr) +
                                      drdapeer::object(0x1147, drdapeer::ebcdic(s.profile.srvclsnm)) +
                                      drdapeer::object(0x116D, drdapeer::ebcdic("PEER")) +
                                      drdapeer::object(0x115A, drdapeer::ebcdic(s.profile.prdid)));
}

// ACCRDBRM with the type definition's CCSIDs (single-byte, double-byte,
// mixed).
inline Bytes accrdbrm(const Server& s) {
  using drdapeer::object;
  using drdapeer::u16;
  return object(0x2201, object(0x1149, u16(0)) + object(0x112E, drdapeer::ebcdic(s.profile.prdid)) +
                            object(0x002F, drdapeer::ebcdic(s.profile.typdefnam)) +
                            object(0x0035, object(0x119C, u16(s.sbcs)) + object(0x119D, u16(s.dbcs)) +
                                               object(0x119E, u16(s.mbcs))));
}

// The SQLAM level whose SQLCA layout the driver reads: LUW 6 and 7 are
// read at level 5.
inline unsigned sqlcaLevel(const Server& s) {
  const std::string& id = s.profile.prdid;
  return id.rfind("SQL06", 0) == 0 || id.rfind("SQL07", 0) == 0 ? 5 : s.sqlam;
}

// An SQLCARD without its SQLCAXGRP, in the server's byte order.
inline Bytes sqlcard(const Server& s, int32_t code, const char* state) {
  const bool big = s.profile.typdefnam != "QTDSQLX86";
  const uint32_t u = static_cast<uint32_t>(code);
  Bytes b(1, '\0');
  for (int i = 0; i < 4; i++) b += static_cast<char>((u >> (8 * (big ? 3 - i : i))) & 0xFF);
  b += drdapeer::ebcdic(state) + drdapeer::ebcdic("SQLRI01F") + "\xff";
  if (sqlcaLevel(s) > 6) b += "\xff";
  return drdapeer::object(0x2408, b);
}

const uint16_t kPRPSQLSTT = 0x200D, kSQLSTT = 0x2414, kOPNQRY = 0x200C;

// The answer to the connection's check for its package (the catalog query
// each logon sends while ValidatePackage is on): the server refuses to read
// its catalog (SQLCODE -551), so the package is taken as present and the
// section pool stays as the keys made it.
inline Peer::Step packageCheck(const Server& s) {
  return Peer::respondTo({kPRPSQLSTT, kSQLSTT, kOPNQRY}, [s](const std::vector<drdapeer::ParsedDss>& request) {
    std::vector<drdapeer::Dss> out;
    for (const drdapeer::ParsedDss& d : request) {
      if (d.type != 1) continue;
      drdapeer::Dss r;
      r.type = 3;
      r.correlation = d.correlation;
      r.payload = sqlcard(s, -551, "42501");
      out.push_back(r);
    }
    return drdapeer::chain(out);
  });
}

inline Peer::Step packageCheck(const drdapeer::Profile& profile) {
  Server s;
  s.profile = profile;
  return packageCheck(s);
}

// The two exchanges of a password logon; a refused security check ends
// after the first.
inline std::vector<Peer::Step> exchanges(const Server& s) {
  std::vector<Peer::Step> steps;
  steps.push_back(Peer::step({kEXCSAT, kACCSEC, kSECCHK},
                             reply({excsatrd(s), drdapeer::accsecrd(3), drdapeer::secchkrm(s.securityCheck)})));
  if (!s.securityCheck) steps.push_back(Peer::step({kACCRDB}, reply({accrdbrm(s)})));
  return steps;
}

// A connection's logon: the exchanges, the package check and, where the
// server gets one, the current schema.
inline std::vector<Peer::Step> logon(const Server& s) {
  std::vector<Peer::Step> steps = exchanges(s);
  if (!s.securityCheck) steps.push_back(packageCheck(s));
  // An iSeries from version 5 release 2 on gets its current schema set
  // (EXCSQLIMM, SQLSTT and the chained commit).
  const std::string& id = s.profile.prdid;
  if (!s.securityCheck && s.profile.srvclsnm == "QAS" && id.size() >= 8 &&
      (std::stoi(id.substr(5, 3)) >= 20 || std::stoi(id.substr(3, 2)) >= 6)) {
    const Bytes done = drdapeer::object(0x2408, "\xff");
    steps.push_back(Peer::step({0x200A, 0x2414, 0x200E}, reply({done, done})));
  }
  return steps;
}

inline std::string port(const Peer& peer) {
  const std::string a = peer.address();
  return a.substr(a.find(',') + 1);
}

}  // namespace logonpeer
