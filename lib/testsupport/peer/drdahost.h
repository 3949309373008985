// A scripted host server (z/OS or iSeries, big-endian) for statement tests
// that go past the logon: it answers the prepares, query opens, closes,
// executions and commits of a chain, each under its request's correlation
// id, and reads the values behind LOB locators the way such a server does,
// through the one-row probe queries over SYSIBM.SYSDUMMY1 that carry the
// locator as their parameter.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "drdapeer.h"

namespace drdapeer {

// One described item of an SQLDARD: DB2 type (odd: nullable), length and
// CCSID.
struct HostItem {
  unsigned db2Type;
  uint32_t length;
  unsigned ccsid;
};
// An SQLDARD of SQLAM 7 in the server's byte order.
Bytes hostSqldard(const std::vector<HostItem>& items);
// An SQLCARD of SQLAM 7 with the SQLCODE (and the SQLSTATE that goes with
// it: 00000, 02000 for +100, else 42000).
Bytes hostSqlcard(int32_t sqlcode);
// A QRYDSC of the columns' FD:OCA types and lengths.
Bytes hostQrydsc(const std::vector<std::pair<unsigned, unsigned>>& columns);
// The query data after the last row: the SQLCA of +100.
Bytes hostEndOfRows();

// A LOB value behind a locator, as ASCII text; a probe gets it in the type
// its CAST names: as it is for BLOB, in clobCcsid (500) for CLOB, in
// UTF-16BE for DBCLOB.
struct HostLob {
  bool null = false;
  std::string text;
  // Faulty probe replies: rows that end without a row; a row whose value
  // never comes (the continuation asked for it ends the query); a row
  // without the end of the query, which stays open until closed.
  bool noRow = false;
  bool withheld = false;
  bool leftOpen = false;
};

class HostServer {
 public:
  // The LOB value behind each locator the probes may ask for.
  std::map<uint32_t, HostLob> lobs;
  // CCSID the probes describe their CLOB column with.
  unsigned clobCcsid = 500;
  // The replies to the prepares of statements that are not probes, in
  // order (an SQLDARD each; none left: an SQLDARD without items).
  std::vector<Bytes> prepares;
  // The objects that follow OPNQRYRM for the query opens that are not
  // probes (QRYDSC and QRYDTA), in order.
  std::vector<Bytes> opens;
  // The objects of the replies to EXCSQLSTT, in order, one DSS each (an
  // SQLDTARD with the output parameters, then an SQLCARD).
  std::vector<std::vector<Bytes>> executions;
  // Requests seen: the locators the probes carried, the probe texts (as
  // ASCII) and the command code points of every chain.
  std::vector<uint32_t> locatorsRead;
  std::vector<std::string> probeTexts;
  std::vector<std::vector<uint16_t>> chains;
  // The peer's script failed here (a malformed probe); empty when not.
  std::string fault;

  Bytes answer(const std::vector<ParsedDss>& request);
  // A step that answers one chain.
  Peer::Step step();

 private:
  size_t nextPrepare_ = 0, nextOpen_ = 0, nextExecution_ = 0;
  // A probe's query open without its value: each continuation ends it
  // until a close.
  bool probeWithheld_ = false;
};

}  // namespace drdapeer
