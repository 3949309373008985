// The XA connections' extended trace through the recording trace library,
// and the session on demand that fails over to the alternate servers of the
// data source when its own server cannot be reached.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "or8xa.h"
#include "peerconnect.h"
#include "peerdes.h"
#include "peerlogon.h"
#include "peersession.h"
#include "peerxa.h"
#include "zutestenv.h"

using tnspeer::Peer;
using tnspeer::PeerLogon;
using tnspeer::PeerSession;
using tnspeer::PeerXa;

namespace {

// A file that is missing or cannot be opened gives an empty string, not an error, so a test
// expecting "" accepts both no log and an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The positions of the lines in the log, in order; false when one is missing.
bool inOrder(const std::string& log, const std::vector<std::string>& lines, std::string* missing) {
  size_t at = 0;
  for (const std::string& l : lines) {
    size_t found = log.find(l, at);
    if (found == std::string::npos) {
      *missing = l;
      return false;
    }
    // The next search starts past this match, so a text listed twice must occur twice in the log;
    // other lines may stand between the matches.
    at = found + l.size();
  }
  return true;
}

class XaTraceTest : public ZuTestEnv {
 protected:
  std::string traced(const std::string& level = "2") {
    return "+Trace=" + level + "+TraceFile=" + log() + "+TraceDll32=" WD_STUBS_DIR "/wdtrace1000.so";
  }
  std::string log() { return home() + "/xa.log"; }
  int open(const std::string& info, int rmid) {
    // xa_open takes a non-const char pointer, so it gets a writable copy that lives only until
    // this call returns.
    std::string copy = info;
    return xa_open(&copy[0], rmid, TMNOFLAGS);
  }
};

TEST_F(XaTraceTest, LinesGoThroughTheTraceLibraryWithoutThePassword) {
  // With K=3 the open succeeds although no peer is running here; the start below is likewise only
  // logged as delayed.
  ASSERT_EQ(open("ORACLE_XA+HostName=h+PortNumber=1+ACC=P/scott/tiger+K=3" + traced(), 11), XA_OK);
  XID x = {};
  x.gtrid_length = 1;
  EXPECT_EQ(xa_start(&x, 11, TMNOFLAGS), XA_OK);
  EXPECT_EQ(xa_close(nullptr, 11, TMNOFLAGS), XA_OK);
  // The log is read after the close because the last expected line is the one xa_close writes on
  // its way out.
  const std::string text = readFile(log());
  std::string missing;
  EXPECT_TRUE(inOrder(text, {"> xa_open: rmid: 11, flags: 0x0", "ACC=P/scott/********+K=3",
                             "  xa_open: Transaction Manager: MQ", "< xa_open: rc = 0", "  xa_start: xid->gtrid_length",
                             "  xa_start: Delaying xa_start", "< xa_close: rc = 0"},
                      &missing))
      << missing << "\n" << text;
  // The ordered search proves only that one masked line exists; this looks through the whole log
  // for the password in any other line.
  EXPECT_EQ(text.find("tiger"), std::string::npos) << text;
}

TEST_F(XaTraceTest, LevelOneTracesNothing) {
  ASSERT_EQ(open("ORACLE_XA+HostName=h+PortNumber=1+K=3" + traced("1"), 12), XA_OK);
  EXPECT_EQ(xa_close(nullptr, 12, TMNOFLAGS), XA_OK);
  EXPECT_EQ(readFile(log()), "");
}

// The session on demand of a recovery: its own server refuses, the
// alternate servers are tried in order.
TEST_F(XaTraceTest, TheAttachFailsOverToTheAlternateServers) {
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  PeerLogon user(u"scott", "tiger", false, false);
  PeerSession calls(true);
  PeerXa blocks(102010);
  tnspeer::ProtocolReply p;
  p.charSet = 31;
  std::vector<Peer::Step> steps = {
      Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
      Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::protocolReply(p))),
      Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::dataTypesReply())),
      Peer::step(Peer::call(0x3B), tnspeer::dataPacket(tnspeer::versionReply(tnspeer::versionNumber(10, 2, 0, 1)))),
      user.sessionKeyStep(false, 16, true),
      user.passwordStep(tnspeer::logonStatus(true), true)};
  // One pending row is served, which is why the recover below must return 1 although its array has
  // room for two.
  for (Peer::Step& s : blocks.pending({{5, "g", "b"}})) steps.push_back(s);
  steps.push_back(calls.call());
  steps.push_back(PeerSession::detach());
  // The peer has to exist before the ini file is written, since its port goes into the last
  // alternate server.
  Peer peer(steps);
  ASSERT_TRUE(peer.ok());
  const std::string ini = home() + "/odbc32.ini";
  // The four entries take different paths: port 1 refuses, the second has no port and is tried at
  // 1521, the third has neither Sid nor ServiceName and is logged as a wrong format, and the
  // fourth is the peer. The temporary stream closes at the end of the statement, so the file is
  // complete before the driver reads it.
  std::ofstream(ini) << "[Sales]\nAlternateServers=(HostName=127.0.0.1:PortNumber=1:ServiceName=s,"
                        "Host=127.0.0.1:Sid=x,Host=127.0.0.1:Port=2,Host=127.0.0.1:Port="
                     << peer.port() << ":Sid=ORCL)\n";
  setenv("ODBCINI32", ini.c_str(), 1);
  ASSERT_EQ(open("ORACLE_XA+HostName=127.0.0.1+PortNumber=1+Sid=s+ACC=P/scott/tiger+K=3+DataSource=Sales" +
                     traced(),
                 13),
            XA_OK);
  // Start and end flags together make the whole scan in one call.
  XID got[2];
  EXPECT_EQ(xa_recover(got, 2, 13, TMSTARTRSCAN | TMENDRSCAN), 1);
  // The close comes before finish because it uses up the script's last two steps, the call and the
  // detach.
  EXPECT_EQ(xa_close(nullptr, 13, TMNOFLAGS), XA_OK);
  unsetenv("ODBCINI32");
  EXPECT_TRUE(peer.finish()) << peer.error();
  const std::string text = readFile(log());
  std::string missing;
  const std::string port = std::to_string(peer.port());
  // The newline after "Port: 1" keeps it from matching the start of "Port: 1521". The two
  // "serverAttach rc: -1" entries stand for two separate failed attempts.
  EXPECT_TRUE(inOrder(text, {"> xaFailover: pConn=", "  xaFailover: checking ODBCINI32", "  xaFailover: ODBCINI: " + ini,
                             "  xaFailover: Port: 1\n", "  xaFailover: ServiceName: s", "serverAttach rc: -1",
                             "  xaFailover: Port: 1521", "  xaFailover: Sid: x", "serverAttach rc: -1",
                             "  xaFailover: Format wrong", "  xaFailover: Port: " + port, "serverAttach rc: 0",
                             "< xaFailover: rc: 0"},
                      &missing))
      << missing << "\n" << text;
}

TEST_F(XaTraceTest, WithoutAnIniFileThereIsNoFailover) {
  const char* saved = getenv("ODBCINI");
  // The value is copied before unsetenv, which may invalidate the pointer getenv returned.
  const std::string keep = saved ? saved : "";
  unsetenv("ODBCINI");
  unsetenv("ODBCINI32");
  ASSERT_EQ(open("ORACLE_XA+HostName=127.0.0.1+PortNumber=1+Sid=s+ACC=P/u/p+K=3+DataSource=Sales" + traced(), 14),
            XA_OK);
  XID got[1];
  EXPECT_EQ(xa_recover(got, 1, 14, TMSTARTRSCAN), XAER_RMERR);
  // The failed recovery leaves the XA connection open, so the close still succeeds.
  EXPECT_EQ(xa_close(nullptr, 14, TMNOFLAGS), XA_OK);
  if (saved) setenv("ODBCINI", keep.c_str(), 1);
  const std::string text = readFile(log());
  std::string missing;
  // ODBCINI32 is looked at first and ODBCINI second; the newline tells the shorter name from the
  // longer one.
  EXPECT_TRUE(inOrder(text, {"checking ODBCINI32", "checking ODBCINI\n", "< xaFailover: rc: -1"}, &missing))
      << missing << "\n" << text;
  EXPECT_EQ(text.find("AlternateServer:"), std::string::npos) << text;
}

}  // namespace
