// The whole logon against the TNS peer over loopback: the attach, the
// logon calls with the user and password as the keys give them, the
// session statements the driver sends, the user read back for an external
// logon, the warnings and failures of the server, and the session ended.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "or8logon.h"
#include "or8test.h"
#include "peerconnect.h"
#include "peerdes.h"
#include "peerlogon.h"
#include "peersession.h"
#include "peersql.h"

using tnspeer::Bytes;
using tnspeer::Peer;
using tnspeer::PeerLogon;
using tnspeer::PeerSession;
using tnspeer::PeerSql;

namespace {

const char kBoth[] = "SELECT TZ_OFFSET (DBTIMEZONE), TZ_OFFSET (SESSIONTIMEZONE) FROM DUAL";
const char kSession92[] =
    "alter session set NLS_NUMERIC_CHARACTERS = '.,' NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS' "
    "NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SSXFF' TIME_ZONE ='05:30' ";
// The fixture's clock is 5 h 30 min east of UTC.
const char kClockZone[] = "TIME_ZONE ='05:30' ";

class PeerLogonTest : public Or8Test {
 protected:
  void SetUp() override {
    Or8Test::SetUp();
    if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  }
  // The attach and negotiation of a server in set 31 of the given version,
  // then the logon steps, then the rest.
  static std::vector<Peer::Step> script(uint32_t version, std::vector<Peer::Step> logon,
                                        std::vector<Peer::Step> rest) {
    tnspeer::ProtocolReply p;
    p.charSet = 31;
    std::vector<Peer::Step> s = {
        Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
        Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::protocolReply(p))),
        Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::dataTypesReply())),
        Peer::step(Peer::call(0x3B), tnspeer::dataPacket(tnspeer::versionReply(version)))};
    s.insert(s.end(), logon.begin(), logon.end());
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
  }
  static std::vector<Peer::Step> passwordLogon(PeerLogon& l, Bytes reply = tnspeer::logonStatus(false)) {
    return {l.sessionKeyStep(false, 16, false), l.passwordStep(reply, false)};
  }
  // Autocommit off, the session statement, the time zones of a 9.2 server.
  static std::vector<Peer::Step> session(PeerSession& s, PeerSql& sql, const std::string& alter = kSession92) {
    return {s.call(), sql.statement(alter), sql.query(kBoth, {"+00:00", "+00:00"})};
  }
  static std::vector<Peer::Step> ending(PeerSession& s) { return {s.call(), PeerSession::detach()}; }
  // The disconnect after a session: the time-zone query's cached cursor
  // closed, the logoff, the detach.
  static std::vector<Peer::Step> ending(PeerSession& s, PeerSql& sql) {
    return {sql.close(), s.call(), PeerSession::detach()};
  }
  static std::vector<Peer::Step> join(std::vector<Peer::Step> a, const std::vector<Peer::Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // connectInitW over the peer's address and the keys, the user and
  // password as the framework keeps them, then connectLogon inside the
  // connection's own list.
  int logon(Peer& peer, const std::string& keys, const char* user, const char* password) {
    const std::string a = peer.address();
    std::string all = "Host=" + a.substr(0, a.find(',')) + ";Port=" + a.substr(a.find(',') + 1) +
                      ";SID=ORCL;WireProtocolMode=2;" + keys;
    if (init(all)) return -1;
    conn->userId.unInitialize();
    conn->password.unInitialize();
    if (user && conn->userId.initialize(W(u16(user)))) return -1;
    if (password && conn->password.initialize(W(u16(password)))) return -1;
    conn->errorList.clear();
    ZuErrorKeeper::setErrorList(&conn->errorList);
    int rc = conn->connectLogon();
    ZuErrorKeeper::giveUpErrorList();
    return rc;
  }
  // Back to the allocated state, as SQLDisconnect does.
  int disconnect() {
    conn->connectFlags |= BASE_CONNECTED;
    int rc = conn->setToAllocatedState();
    conn->connectFlags &= static_cast<uint8_t>(~BASE_CONNECTED);
    return rc;
  }
  std::string numbers() {
    std::string out;
    for (ZUSIZE_T i = 0; i < conn->errorList.getCount(); i++) {
      if (!out.empty()) out += ",";
      const ZuError* e = conn->errorList.errorAt(i);
      out += std::to_string(e->nativeError ? e->nativeError : e->number);
    }
    return out;
  }
  std::string user() { return conn->userId.data ? narrow(conn->userId.data) : "(null)"; }
};

TEST_F(PeerLogonTest, PasswordLogonPreparesTheSession) {
  PeerLogon l(u"APPUSER", "secret", false, false);
  PeerSession s(false);
  PeerSql sql(92040);
  Peer peer(script(tnspeer::versionNumber(9, 2, 0, 4), passwordLogon(l), join(session(s, sql), ending(s, sql))));
  ASSERT_TRUE(peer.ok());
  EXPECT_EQ(logon(peer, "", "appuser", "secret"), 0) << numbers();
  EXPECT_EQ(conn->connData->serverVersion, 92040u);
  EXPECT_EQ(user(), "APPUSER");
  EXPECT_EQ(conn->connData->userQuoted, 0);
  EXPECT_NE(conn->typeInfoTable, nullptr);
  EXPECT_TRUE(conn->probeNeeded);
  EXPECT_EQ(disconnect(), 0);
  EXPECT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(l.receivedPassword(), "secret");
  EXPECT_EQ(sql.count(kSession92), 1);
  EXPECT_EQ(sql.count(kBoth), 1);
  EXPECT_EQ(s.order(), (std::vector<uint8_t>{tnspeer::AUTOCOMMIT_OFF, tnspeer::LOGOFF}));
  EXPECT_EQ(numbers(), "");
  EXPECT_EQ(conn->server, nullptr);
}

// The session statement by the keys: the timestamp formats only without
// IgnoreODBCTimestampLiteral, the TZ format with time zones on, TIME_ZONE
// with a local offset.
TEST_F(PeerLogonTest, SessionStatementFollowsTheKeys) {
  struct Case {
    const char* keys;
    std::string sql;
  };
  const std::string head = "alter session set NLS_NUMERIC_CHARACTERS = '.,' ";
  for (const Case& c : {
           Case{"IgnoreODBCTimestampLiteral=1", head + kClockZone},
           Case{"IgnoreODBCTimestampLiteral=1;LocalTimeZoneOffset=-03:00", head + "TIME_ZONE ='-03:00' "},
           Case{"EnableTimestampWithTimeZone=1", head + "NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS' "
                                                        "NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SSXFF' "
                                                        "NLS_TIMESTAMP_TZ_FORMAT = 'YYYY-MM-DD HH24:MI:SSXFF TZR' " +
                                                        kClockZone},
       }) {
    PeerLogon l(u"U", "p", false, false);
    PeerSession s(false);
    PeerSql sql(92040);
    Peer peer(script(tnspeer::versionNumber(9, 2, 0, 4), passwordLogon(l), join(session(s, sql, c.sql), ending(s, sql))));
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(logon(peer, c.keys, "u", "p"), 0) << c.keys << " " << numbers();
    EXPECT_EQ(disconnect(), 0);
    EXPECT_TRUE(peer.finish()) << c.keys << ": " << peer.error();
    EXPECT_EQ(sql.count(c.sql), 1) << c.keys;
  }
}

// The user as given: quotes keep its case, an empty password goes as one
// blank.
TEST_F(PeerLogonTest, QuotedUserAndBlankPassword) {
  struct Case {
    const char* user;
    const char* password;
    std::u16string peerUser;
    const char* sent;
    const char* stored;
    const char* sentUser;
  };
  for (const Case& c : {Case{"\"Appuser\"", "pw", u"Appuser", "pw", "\"Appuser\"", "Appuser"},
                        Case{"'Mixed'", "pw", u"Mixed", "pw", "'Mixed'", "Mixed"},
                        Case{"scott", "", u"SCOTT", " ", "SCOTT", "scott"},
                        Case{"scott", nullptr, u"SCOTT", " ", "SCOTT", "scott"}}) {
    PeerLogon l(c.peerUser, c.sent, false, false);
    PeerSession s(false);
    PeerSql sql(92040);
    Peer peer(script(tnspeer::versionNumber(9, 2, 0, 4), passwordLogon(l), join(session(s, sql), ending(s, sql))));
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(logon(peer, "", c.user, c.password), 0) << c.user << " " << numbers();
    EXPECT_EQ(user(), c.stored);
    EXPECT_EQ(disconnect(), 0);
    EXPECT_TRUE(peer.finish()) << c.user << ": " << peer.error();
    EXPECT_EQ(l.receivedPassword(), c.sent) << c.user;
    const std::vector<tnspeer::LogonCall> calls = l.calls();
    ASSERT_FALSE(calls.empty());
    const Bytes& name = calls[0].user;
    EXPECT_EQ(std::string(name.begin(), name.end()), c.sentUser);
    EXPECT_EQ(conn->connData->userQuoted, c.user[0] == 's' ? 0 : 1);
  }
}

// "/" and no user log on externally and take the user name from the server.
TEST_F(PeerLogonTest, ExternalLogonReadsTheUser) {
  for (const char* given : std::vector<const char*>{"/", " / ", nullptr}) {
    PeerLogon l(u"", "", false, false);
    PeerSession s(false);
    PeerSql sql(92040);
    Peer peer(script(tnspeer::versionNumber(9, 2, 0, 4), {l.externalStep(tnspeer::logonStatus(false))},
                     join({sql.query("SELECT USER  FROM DUAL", {"OPS$APP"})}, join(session(s, sql), ending(s, sql)))));
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(logon(peer, "", given, nullptr), 0) << numbers();
    EXPECT_EQ(user(), "OPS$APP");
    EXPECT_EQ(disconnect(), 0);
    EXPECT_TRUE(peer.finish()) << peer.error();
    ASSERT_EQ(l.calls().size(), 1u);
    EXPECT_EQ(l.calls()[0].function, 0x3A);
  }
}

// A password about to expire is a warning and the session comes up; a
// wrong one fails after the detach.
TEST_F(PeerLogonTest, LogonWarningAndRefusal) {
  {
    PeerLogon l(u"U", "p", false, false);
    PeerSession s(false);
    PeerSql sql(92040);
    Peer peer(script(tnspeer::versionNumber(9, 2, 0, 4),
                     passwordLogon(l, tnspeer::logonWarning(28002, "ORA-28002: the password will expire within 7 days")),
                     join(session(s, sql), ending(s, sql))));
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(logon(peer, "", "u", "p"), 0);
    EXPECT_EQ(numbers(), "28002");
    EXPECT_EQ(conn->errorList.errorAt(0)->stateId, OR8_WARN_GENERAL);
    EXPECT_EQ(disconnect(), 0);
    EXPECT_TRUE(peer.finish()) << peer.error();
  }
  {
    PeerLogon l(u"U", "right", false, false);
    Peer peer(script(tnspeer::versionNumber(9, 2, 0, 4), passwordLogon(l), {PeerSession::detach()}));
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(logon(peer, "", "u", "wrong"), 1);
    EXPECT_EQ(numbers(), "1017");
    EXPECT_TRUE(peer.finish()) << peer.error();
  }
}

// A failing InitializationString fails the connect with the server's error,
// the session still open for the framework's reset; a server before 8.0 is
// refused with 1210 and its session ended.
TEST_F(PeerLogonTest, InitializationStringAndOldServer) {
  {
    PeerLogon l(u"U", "p", false, false);
    PeerSession s(false);
    PeerSql sql(92040);
    Peer peer(script(tnspeer::versionNumber(9, 2, 0, 4), passwordLogon(l),
                     join(session(s, sql), join({sql.refuse("delete from nothing", 942,
                                                            "ORA-00942: table or view does not exist")},
                                                ending(s)))));
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(logon(peer, "InitializationString=delete from nothing", "u", "p"), 1);
    EXPECT_EQ(numbers(), "942");
    EXPECT_TRUE(conn->server->connected);
    EXPECT_EQ(disconnect(), 0);
    EXPECT_TRUE(peer.finish()) << peer.error();
  }
  {
    PeerLogon l(u"U", "p", false, false);
    PeerSession s(false);
    Peer peer(script(tnspeer::versionNumber(7, 3, 4, 0), passwordLogon(l), ending(s)));
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(logon(peer, "", "u", "p"), 1);
    EXPECT_EQ(numbers(), "1210");
    EXPECT_EQ(conn->errorList.errorAt(0)->stateId, OR8_ERR_TOO_OLD);
    EXPECT_TRUE(peer.finish()) << peer.error();
    EXPECT_EQ(s.order(), (std::vector<uint8_t>{tnspeer::LOGOFF}));
  }
}

// The entry is only in the second file of the list: the session comes up
// with warning 1231.
TEST_F(PeerLogonTest, LaterTnsFileWarns) {
  PeerLogon l(u"U", "p", false, false);
  PeerSession s(false);
  PeerSql sql(92040);
  Peer peer(script(tnspeer::versionNumber(9, 2, 0, 4), passwordLogon(l), join(session(s, sql), ending(s, sql))));
  ASSERT_TRUE(peer.ok());
  const std::string a = peer.address();
  const std::string dir = home() + "/admin";
  mkdir(dir.c_str(), 0700);
  const std::string b = dir + "/b.ora";
  std::ofstream(b) << "db = (DESCRIPTION = (ADDRESS = (PROTOCOL = TCP)(HOST = " << a.substr(0, a.find(','))
                   << ")(PORT = " << a.substr(a.find(',') + 1) << "))(CONNECT_DATA = (SID = ORCL)))\n";
  ASSERT_EQ(init("SRVR=db;WireProtocolMode=2;TNSNamesFile=(" + dir + "/a.ora," + b + ")"), 0);
  ASSERT_EQ(conn->userId.initialize(W(u"u")), 0);
  ASSERT_EQ(conn->password.initialize(W(u"p")), 0);
  conn->errorList.clear();
  ZuErrorKeeper::setErrorList(&conn->errorList);
  EXPECT_EQ(conn->connectLogon(), 0);
  ZuErrorKeeper::giveUpErrorList();
  EXPECT_EQ(numbers(), std::to_string(OR8_MSG_LATER_ATTEMPT));
  EXPECT_EQ(disconnect(), 0);
  EXPECT_TRUE(peer.finish()) << peer.error();
}

// A user longer than the working copy fails after the attach, naming the
// limit; nothing of the logon is sent.
TEST_F(PeerLogonTest, OverlongUserIsRefused) {
  Peer peer(script(tnspeer::versionNumber(9, 2, 0, 4), {}, {}));
  ASSERT_TRUE(peer.ok());
  const std::string longUser(kOr8MaxUserUnits + 1, 'u');
  EXPECT_EQ(logon(peer, "", longUser.c_str(), "p"), 1);
  EXPECT_EQ(numbers(), std::to_string(OR8_MSG_USER_TOO_LONG));
  const std::string t = narrow(conn->errorList.errorAt(0)->getErrorTextW());
  EXPECT_NE(t.find("255"), std::string::npos) << t;
}

}  // namespace

namespace {

// A listener that accepts and never answers: the logon gives up when the
// login time-out passes, with HYT00's error and nothing else.
TEST_F(PeerLogonTest, LoginTimeoutEndsASilentAttach) {
  Peer::Step quiet = Peer::step(Peer::any(tnspeer::CONNECT), {});
  quiet.silent = true;
  Peer peer({quiet});
  ASSERT_TRUE(peer.ok());
  conn->loginTimeout = 1;
  const uint64_t start = TTCNetReadBuffer::nowMs();
  EXPECT_EQ(logon(peer, "", "u", "p"), 1);
  const uint64_t took = TTCNetReadBuffer::nowMs() - start;
  EXPECT_GE(took, 900u);
  EXPECT_LT(took, 5000u);
  ASSERT_EQ(conn->errorList.getCount(), 1u);
  EXPECT_EQ(conn->errorList.errorAt(0)->stateId, OR8_ERR_TIMEOUT);
  unsigned short sqlState[6] = {};
  conn->errorList.errorAt(0)->effectiveState(sqlState);
  EXPECT_EQ(narrow(sqlState), "HYT00");
  // The peer stays silent; its end stops it.
}

}  // namespace

namespace {

// After the logon a server that stops answering: with a connection
// time-out of 1 s a commit fails after about that long with HYT01, never hangs.
TEST_F(PeerLogonTest, ConnectionTimeoutEndsASilentCommit) {
  PeerLogon l(u"U", "p", false, false);
  PeerSession s(false);
  PeerSql sql(92040);
  Peer::Step quiet = Peer::step(Peer::call(tnspeer::COMMIT), {});
  quiet.silent = true;
  Peer peer(script(tnspeer::versionNumber(9, 2, 0, 4), passwordLogon(l), join(session(s, sql), {quiet})));
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(logon(peer, "", "u", "p"), 0) << numbers();
  conn->connectFlags |= BASE_CONNECTED | BASE_TXN_OPEN;
  conn->autocommit = SQL_AUTOCOMMIT_OFF;
  conn->connectionTimeout = 1;
  const uint64_t start = TTCNetReadBuffer::nowMs();
  EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_ERROR);
  const uint64_t took = TTCNetReadBuffer::nowMs() - start;
  EXPECT_GE(took, 900u);
  EXPECT_LT(took, 5000u);
  ASSERT_EQ(conn->errorList.getCount(), 1u);
  unsigned short sqlState[6] = {};
  conn->errorList.errorAt(0)->effectiveState(sqlState);
  EXPECT_EQ(narrow(sqlState), "HYT01");
  // The commit's reply never came: the connection is not used again.
  EXPECT_TRUE(conn->isConnectionLost());
  conn->connectFlags &= static_cast<uint8_t>(~(BASE_CONNECTED | BASE_TXN_OPEN));
  // The peer stays silent; its end stops it.
}

}  // namespace
