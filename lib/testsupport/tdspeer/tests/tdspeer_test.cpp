// The peer served to a bare client: login, scripts, packet cutting, the
// records it keeps, and connections that end badly.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "rawclient.h"
#include "tdspeer.h"
#include "zutestenv.h"

using namespace tdspeer;

namespace {

Login user(const std::string& name, const std::string& password, unsigned packetSize = 4096) {
  Login l;
  l.user = name;
  l.password = password;
  l.host = "ws";
  l.app = "peer tests";
  l.packetSize = packetSize;
  return l;
}

// Logs in under 7.0; the reply's tokens.
Bytes logIn(RawClient& c, unsigned packetSize = 4096, const std::string& password = "pw") {
  EXPECT_TRUE(c.send(packetize(kLogin7Packet, login7(user("sa", password, packetSize)), 512)));
  Message m;
  EXPECT_TRUE(c.read(&m));
  return m.payload;
}

Bytes ask(RawClient& c, const std::string& sql, std::vector<Packet>* packets = nullptr, size_t size = 4096) {
  EXPECT_TRUE(c.send(packetize(kLanguagePacket, utf16le(sql), size)));
  Message m;
  EXPECT_TRUE(c.read(&m, packets));
  return m.payload;
}

Bytes oneInt(const std::string& v) { return resultSet({{"", Type::Int4}}, {{v}}, kTds70); }

bool endsWith(const Bytes& b, const Bytes& tail) {
  return b.size() >= tail.size() && b.compare(b.size() - tail.size(), tail.size(), tail) == 0;
}

class PeerTest : public ZuTestEnv {};

TEST_F(PeerTest, LogsInAnswersTheScriptAndGivesUnscriptedRequestsADone) {
  Peer peer({step(Kind::Language, "select 1", oneInt("1"))});
  ASSERT_TRUE(peer.ok());
  RawClient c(peer.port());
  ASSERT_TRUE(c.ok());
  const Bytes login = logIn(c);
  EXPECT_NE(login.find(loginAck(kTds70)), std::string::npos) << toHex(login);
  EXPECT_NE(login.find(envChange(4, "4096", "4096", kTds70)), std::string::npos);
  EXPECT_TRUE(endsWith(login, done()));
  EXPECT_EQ(ask(c, "select 1\n"), oneInt("1"));
  EXPECT_EQ(ask(c, "select 1"), done()) << "a step is taken once";
  EXPECT_EQ(ask(c, "select @@spid"), done());
  EXPECT_TRUE(peer.unused().empty());

  std::vector<Request> r = peer.requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].kind, Kind::Login);
  EXPECT_EQ(r[0].login.user, "sa");
  EXPECT_EQ(r[0].login.password, "pw");
  EXPECT_EQ(r[0].login.versionBytes, hex("00 00 00 70"));
  EXPECT_EQ(r[1].kind, Kind::Language);
  EXPECT_EQ(r[1].text, "select 1\n");
  EXPECT_EQ(r[1].payload, utf16le("select 1\n"));
  EXPECT_EQ(r[3].text, "select @@spid");
  for (const Request& q : r) EXPECT_EQ(q.connection, 1);
  EXPECT_TRUE(peer.errors().empty());
}

TEST_F(PeerTest, RepeatingStepsAndStepsForAnyText) {
  Step any = step(Kind::Language, "", oneInt("7"));
  any.repeat = true;
  Peer peer({step(Kind::Language, "select 2", oneInt("2")), any});
  RawClient c(peer.port());
  logIn(c);
  EXPECT_EQ(ask(c, "select 1"), oneInt("7"));
  EXPECT_EQ(ask(c, "  select 2 ;\r\n"), oneInt("2"));
  EXPECT_EQ(ask(c, "select 2"), oneInt("7"));
}

TEST_F(PeerTest, RepliesAreCutAtTheStepsSizeOrTheGrantedOne) {
  Bytes big;
  for (int i = 0; i < 300; i++) big += done(kDoneMore | kDoneCount, 0xC1, static_cast<uint32_t>(i));  // 2700 bytes
  Step cut = step(Kind::Language, "cut", big);
  cut.packetSize = 512;
  Peer peer({cut, step(Kind::Language, "granted", big)});
  RawClient c(peer.port());
  logIn(c, 1024);
  for (const auto& [sql, size, count] : {std::make_tuple("cut", 512u, 6u), std::make_tuple("granted", 1024u, 3u)}) {
    std::vector<Packet> packets;
    EXPECT_EQ(ask(c, sql, &packets), big);
    ASSERT_EQ(packets.size(), count) << sql;
    for (size_t i = 0; i < packets.size(); i++) {
      EXPECT_EQ(packets[i].type, kReplyPacket);
      EXPECT_EQ(packets[i].number, i + 1);
      EXPECT_EQ(packets[i].status, i + 1 == count ? kEndOfMessage : 0) << sql << " packet " << i;
      EXPECT_EQ(packets[i].length, i + 1 < count ? size : big.size() - (count - 1) * (size - 8) + 8);
    }
  }
}

TEST_F(PeerTest, ARequestSplitAcrossPacketsIsRecordedOnceWhole) {
  Peer peer;
  RawClient c(peer.port());
  logIn(c, 512);
  std::string sql = "select '";
  while (sql.size() < 1499) sql += static_cast<char>('a' + sql.size() % 26);
  sql += "'";
  EXPECT_EQ(ask(c, sql, nullptr, 512), done());
  std::vector<Request> language = peer.requests(Kind::Language);
  ASSERT_EQ(language.size(), 1u);
  EXPECT_EQ(language[0].text, sql);
  EXPECT_EQ(language[0].packets, 6u);  // 3000 bytes, 504 a packet
  std::vector<PacketRecord> packets = peer.packets();
  ASSERT_EQ(packets.size(), 1u + 6u);  // the login fits one packet
  for (size_t i = 1; i < packets.size(); i++) {
    EXPECT_EQ(packets[i].packet.type, kLanguagePacket);
    EXPECT_EQ(packets[i].packet.number, i);
    EXPECT_EQ(packets[i].packet.status, i == 6 ? kEndOfMessage : 0);
    EXPECT_EQ(packets[i].packet.length, i < 6 ? 512 : 3000 - 5 * 504 + 8);
    EXPECT_EQ(packets[i].packet.window, 0);
  }
}

TEST_F(PeerTest, APacketAboveTheGrantedSizeIsNotedAndServed) {
  Peer peer;
  RawClient c(peer.port());
  logIn(c, 512);
  EXPECT_EQ(ask(c, "select 1", nullptr, 512), done());
  EXPECT_TRUE(peer.errors().empty());
  EXPECT_EQ(ask(c, std::string(300, ' ') + "select 2", nullptr, 1024), done());
  std::vector<std::string> e = peer.errors();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_NE(e[0].find("packet of 624 bytes above the granted 512"), std::string::npos) << e[0];
  EXPECT_EQ(peer.requests(Kind::Language).size(), 2u);
}

TEST_F(PeerTest, The42LoginInTwoPacketsAndItsReplyForm) {
  Peer peer;
  RawClient c(peer.port());
  const Bytes wire = packetize(kLogin42Packet, login42(user("sa", "Secret1", 0)), 512);
  ASSERT_TRUE(c.send(wire));
  Message m;
  ASSERT_TRUE(c.read(&m));
  EXPECT_NE(m.payload.find(loginAck(kTds42)), std::string::npos) << toHex(m.payload);
  EXPECT_NE(m.payload.find(envChange(4, "512", "512", kTds42)), std::string::npos);
  ASSERT_TRUE(c.send(packetize(kLanguagePacket, "select '\xE9'", 512)));
  ASSERT_TRUE(c.read(&m));
  std::vector<Request> r = peer.requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].packets, 2u);
  EXPECT_EQ(r[0].login.version, kTds42);
  EXPECT_EQ(r[0].login.versionBytes, hex("04 02 00 00"));
  EXPECT_EQ(r[0].login.password, "Secret1");
  EXPECT_EQ(r[1].text, "select 'é'");
  std::vector<PacketRecord> p = peer.packets();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[0].packet.status, 0);
  EXPECT_EQ(p[0].packet.length, 512);
  EXPECT_EQ(p[1].packet.status, kEndOfMessage);
}

TEST_F(PeerTest, AWrongPasswordIsRefused) {
  Options o;
  o.user = "sa";
  o.password = "right";
  Peer peer({}, o);
  RawClient bad(peer.port());
  const Bytes refused = logIn(bad, 4096, "wrong");
  EXPECT_EQ(refused.substr(0, 1), "\xAA");
  EXPECT_TRUE(endsWith(refused, done(kDoneError)));
  EXPECT_EQ(refused.find(loginAck(kTds70)), std::string::npos);
  RawClient good(peer.port());
  EXPECT_NE(logIn(good, 4096, "right").find(loginAck(kTds70)), std::string::npos);
}

// Each profile's answer to either login: its LOGINACK (version bytes of
// the server behind the program name) or, before 7.0, error 4002 to LOGIN7.
struct ProfileCase {
  const char* name;
  const char* version;  // of the server, in the LOGINACK
  bool refuses70;
};

class ProfileTest : public ZuTestEnv, public testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileTest, ShapesTheLoginReply) {
  Options o;
  ASSERT_TRUE(profileNamed(GetParam().name, &o.profile));
  Peer peer({}, o);
  for (uint8_t v : {kTds70, kTds42}) {
    RawClient c(peer.port());
    const Bytes record = v == kTds70 ? login7(user("sa", "pw")) : login42(user("sa", "pw", 0));
    ASSERT_TRUE(c.send(packetize(v == kTds70 ? kLogin7Packet : kLogin42Packet, record, 512)));
    Message m;
    ASSERT_TRUE(c.read(&m));
    if (v == kTds70 && GetParam().refuses70) {
      EXPECT_EQ(toHex(m.payload.substr(0, 9)), "AA 08 00 00 00 0F A2 01 10");
      EXPECT_TRUE(endsWith(m.payload, done(kDoneError)));
      continue;
    }
    EXPECT_NE(m.payload.find(loginAck(v, "SQL Server", hex(GetParam().version))), std::string::npos)
        << GetParam().name << " " << toHex(m.payload);
    EXPECT_TRUE(endsWith(m.payload, done()));
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTest,
                         testing::Values(ProfileCase{"9.0", "09 00 05 77", false}, ProfileCase{"8.0", "08 00 07 F7", false},
                                         ProfileCase{"7.0", "07 00 02 6F", false},
                                         ProfileCase{"7.0-old", "07 00 01 00", false},
                                         ProfileCase{"6.5", "06 32 00 C9", true}, ProfileCase{"6.0", "06 00 79 00", true},
                                         ProfileCase{"4.2", "04 02 00 00", true}));

TEST_F(PeerTest, UnknownProfileNamesAreRefused) {
  Profile p = Profile::Sql80;
  EXPECT_FALSE(profileNamed("8", &p));
  EXPECT_FALSE(profileNamed("", &p));
  EXPECT_EQ(p, Profile::Sql80);
}

TEST_F(PeerTest, ARefusedDatabaseFailsItsLoginAndItsUse) {
  Options o;
  o.refuseDatabase = "db]1";
  Peer peer({}, o);
  RawClient c(peer.port());
  Login named = user("sa", "pw");
  named.database = "db]1";
  ASSERT_TRUE(c.send(packetize(kLogin7Packet, login7(named), 512)));
  Message m;
  ASSERT_TRUE(c.read(&m));
  EXPECT_NE(m.payload.find(tdspeer::le32(4060)), std::string::npos) << toHex(m.payload);
  EXPECT_EQ(m.payload.find(loginAck(kTds70)), std::string::npos);
  RawClient d(peer.port());
  logIn(d);
  // Brackets and quotes with their closing character doubled name it; so
  // does a plain name; other databases are used.
  struct {
    const char* batch;
    bool refused;
  } cases[] = {{"use [db]]1]", true}, {"set quoted_identifier on use \"db]1\"", true}, {"use db]1", true},
               {"use [db1]", false}, {"select 1", false}};
  for (const auto& k : cases) {
    const Bytes reply = ask(d, k.batch);
    EXPECT_EQ(reply.find(tdspeer::le32(911)) != std::string::npos, k.refused) << k.batch;
    EXPECT_TRUE(endsWith(reply, k.refused ? done(kDoneError) : done())) << k.batch;
  }
}

TEST_F(PeerTest, ALateListenerRefusesConnectionsUntilItStarts) {
  Options o;
  o.listenDelayMs = 600;
  const auto began = std::chrono::steady_clock::now();
  Peer peer({}, o);
  ASSERT_GT(peer.port(), 0);
  {
    RawClient early(peer.port());
    EXPECT_FALSE(early.ok());
  }
  for (;;) {
    RawClient c(peer.port());
    if (c.ok()) {
      EXPECT_NE(logIn(c).find(loginAck(kTds70)), std::string::npos);
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    usleep(50000);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(600));
}

TEST_F(PeerTest, AnAttentionIsAcknowledged) {
  Peer peer;
  RawClient c(peer.port());
  logIn(c);
  ASSERT_TRUE(c.send(packetize(kAttentionPacket, "", 512)));
  Message m;
  ASSERT_TRUE(c.read(&m));
  EXPECT_EQ(m.payload, done(kDoneAttention));
  EXPECT_EQ(peer.requests(Kind::Attention).size(), 1u);
}

// An attention step answers the cancel late, or (silent) never.
TEST_F(PeerTest, AnAttentionStepAnswersLateOrNever) {
  Step late = step(Kind::Attention, "", done(kDoneAttention));
  late.replyDelayMs = 300;
  Step never = step(Kind::Attention, "", "");
  never.silent = true;
  Peer peer({late, never});
  RawClient c(peer.port());
  logIn(c);
  auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.send(packetize(kAttentionPacket, "", 512)));
  Message m;
  ASSERT_TRUE(c.read(&m));
  EXPECT_EQ(m.payload, done(kDoneAttention));
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
  ASSERT_TRUE(c.send(packetize(kAttentionPacket, "", 512)));
  struct pollfd p = {c.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 300), 0);
  EXPECT_EQ(peer.requests(Kind::Attention).size(), 2u);
}

TEST_F(PeerTest, TableModeAnswersAnySelect) {
  Options o;
  o.tableMode = true;
  Peer peer({step(Kind::Language, "select 1", oneInt("1"))}, o);
  RawClient c(peer.port());
  logIn(c);
  const Bytes table = resultSet(Peer::tableColumns(kTds70), Peer::tableRows(), kTds70);
  EXPECT_EQ(ask(c, "SELECT * FROM anything"), table);
  EXPECT_EQ(ask(c, "select 1"), oneInt("1")) << "a step still wins";
  EXPECT_EQ(ask(c, "update t set a = 1"), done());
  EXPECT_EQ(ask(c, "selected"), done());
}

struct BadRequest {
  const char* name;
  Bytes wire;
  const char* why;
};
void PrintTo(const BadRequest& b, std::ostream* os) { *os << b.name; }
class MalformedRequest : public ::testing::TestWithParam<BadRequest> {};

TEST_P(MalformedRequest, EndsThatConnectionOnly) {
  Peer peer({step(Kind::Language, "select 1", oneInt("1"))});
  RawClient other(peer.port());
  logIn(other);
  RawClient bad(peer.port());
  ASSERT_TRUE(bad.send(GetParam().wire));
  EXPECT_TRUE(bad.closedByPeer());
  EXPECT_EQ(ask(other, "select 1"), oneInt("1"));
  std::vector<std::string> e = peer.errors();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_NE(e[0].find("connection 2: "), std::string::npos) << e[0];
  EXPECT_NE(e[0].find(GetParam().why), std::string::npos) << e[0];
}

Bytes shortLogin() {
  Bytes r = login7(user("sa", "pw"));
  r[42] = static_cast<char>(0xF0);
  return packetize(kLogin7Packet, r, 512);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, MalformedRequest,
    ::testing::Values(BadRequest{"PacketLengthBelowHeader", hex("01 01 00 07 00 00 01 00"), "length 7"},
                      BadRequest{"Login7TextPastTheRecord", shortLogin(), "runs past the record"},
                      BadRequest{"OddLanguageText", packetize(kLanguagePacket, "abc", 512), "odd length"},
                      BadRequest{"PreloginIsNotServed", packetize(18, "xx", 512), "type 18"}),
    [](const ::testing::TestParamInfo<BadRequest>& i) { return i.param.name; });

TEST_F(PeerTest, AClientLeavingInTheMiddleOfAReplyLeavesThePeerServing) {
  // Larger than what the socket buffers take: the peer is still sending
  // when the client resets the connection.
  Step huge = step(Kind::Language, "huge", Bytes(24u << 20, '\0'));
  huge.repeat = true;
  Peer peer({huge, step(Kind::Language, "select 1", oneInt("1"))});
  {
    RawClient leaving(peer.port());
    logIn(leaving);
    ASSERT_TRUE(leaving.send(packetize(kLanguagePacket, utf16le("huge"), 4096)));
    char some[1000];
    ASSERT_GT(recv(leaving.fd(), some, sizeof some, 0), 0);
    struct linger lg = {1, 0};
    setsockopt(leaving.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  }
  RawClient next(peer.port());
  logIn(next);
  EXPECT_EQ(ask(next, "select 1"), oneInt("1"));
  EXPECT_EQ(peer.connections(), 2);
  std::vector<std::string> e;
  for (int i = 0; i < 500 && (e = peer.errors()).empty(); i++) usleep(10000);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_NE(e[0].find("connection 1: the client went away"), std::string::npos) << e[0];
}

TEST_F(PeerTest, ScriptedRepliesAreSavedAsPacketsAndTokens) {
  Options o;
  o.saveDir = home();
  Step named = step(Kind::Language, "select 1", oneInt("1"));
  named.saveAs = "one";
  Peer peer({named, step(Kind::Language, "select 2", oneInt("2"))}, o);
  RawClient c(peer.port());
  logIn(c);
  std::vector<Packet> packets;
  ask(c, "select 1");
  ask(c, "select 2");
  ask(c, "select 3");  // unscripted: nothing saved
  auto slurp = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  EXPECT_EQ(slurp(home() + "/one.tokens"), oneInt("1"));
  EXPECT_EQ(slurp(home() + "/one.packets"), packetize(kReplyPacket, oneInt("1"), 4096, 51));
  EXPECT_EQ(slurp(home() + "/reply-002.tokens"), oneInt("2"));
  EXPECT_EQ(slurp(home() + "/reply-003.tokens"), "");
}

TEST_F(PeerTest, StopEndsIdleConnections) {
  Peer peer;
  RawClient a(peer.port()), b(peer.port());
  logIn(a);
  logIn(b);
  peer.stop();
  EXPECT_TRUE(a.closedByPeer());
  EXPECT_TRUE(b.closedByPeer());
  EXPECT_EQ(peer.connections(), 2);
}

}  // namespace

namespace {

TEST_F(PeerTest, StreamingAnswersWithFixedLengthTokensInFullPackets) {
  Options o;
  o.streamBytes = 20000;
  Peer peer({}, o);
  RawClient c(peer.port());
  std::vector<Packet> packets;
  Bytes reply = ask(c, "stream", &packets);
  Bytes expected;
  for (int i = 0; i < 4000; ++i) expected += returnStatus(0x01020304);
  EXPECT_EQ(reply, expected + done());
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].length, 8192);
  EXPECT_EQ(packets[1].length, 8192);
  EXPECT_EQ(packets[2].status, kEndOfMessage);
}

TEST_F(PeerTest, PacketScriptsPlayRawWiresPausesAndSilence) {
  Step raw = step(Kind::Language, "raw", "");
  raw.rawWire = hex("04 01 00 07 00 00 01 00");  // a length of 7 as it stands
  Step slow = step(Kind::Language, "slow", done(0x10, 0xC1, 2));
  slow.packetSize = 12;
  slow.delayMs = 30;
  Step quiet = step(Kind::Language, "quiet", "");
  quiet.silent = true;
  Peer peer({raw, slow, quiet});
  RawClient c(peer.port());
  ASSERT_TRUE(c.send(packetize(kLanguagePacket, utf16le("raw"), 512)));
  char got[8];
  ASSERT_EQ(recv(c.fd(), got, 8, MSG_WAITALL), 8);
  EXPECT_EQ(Bytes(got, 8), raw.rawWire);
  RawClient d(peer.port());
  auto start = std::chrono::steady_clock::now();
  std::vector<Packet> packets;
  EXPECT_EQ(ask(d, "slow", &packets), done(0x10, 0xC1, 2));
  EXPECT_EQ(packets.size(), 3u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  ASSERT_TRUE(d.send(packetize(kLanguagePacket, utf16le("quiet"), 512)));
  EXPECT_FALSE(zutest::waitReadable(d.fd(), 100));
}

TEST_F(PeerTest, AnAttentionDuringAReplyDiscardsItsRest) {
  Bytes tokens;
  for (int i = 0; i < 200; ++i) tokens += returnStatus(i);
  Step s = step(Kind::Language, "long", tokens + done());
  s.packetSize = 64;
  s.delayMs = 20;
  Peer peer({s});
  RawClient c(peer.port());
  ASSERT_TRUE(c.send(packetize(kLanguagePacket, utf16le("long"), 512)));
  usleep(50000);
  // Out of band, as a client sends it; the peer keeps it inline and whole.
  Bytes attention = packetize(kAttentionPacket, "", 512);
  ASSERT_EQ(::send(c.fd(), attention.data(), attention.size(), MSG_OOB), 8);
  // The rest of the reply is not sent: the next message ends with the
  // acknowledgement well before the 18 packets of the whole reply.
  std::vector<Packet> packets;
  Message m;
  while (c.read(&m, &packets) && !endsWith(m.payload, done(kDoneAttention))) {
  }
  EXPECT_TRUE(endsWith(m.payload, done(kDoneAttention)));
  EXPECT_LT(packets.size(), 18u);
  auto recorded = peer.requests(Kind::Attention);
  ASSERT_EQ(recorded.size(), 1u);
}

TEST(CodecTest, TableNameColumnInfoAndOrderTokens) {
  EXPECT_EQ(toHex(tabName({"ab"}, kTds70)), toHex(hex("A4 06 00 02 00 61 00 62 00")));
  EXPECT_EQ(toHex(tabName({"ab"}, kTds42)), toHex(hex("A4 03 00 02 61 62")));
  EXPECT_EQ(toHex(colInfo({{1, 1, 0x08, ""}, {2, 1, 0x20, "x"}}, kTds70)),
            toHex(hex("A5 09 00 01 01 08 02 01 20 01 78 00")));
  EXPECT_EQ(toHex(order({2, 1}, kTds70)), toHex(hex("A9 04 00 02 00 01 00")));
  EXPECT_EQ(toHex(order({2, 1}, kTds42)), toHex(hex("A9 02 00 02 01")));
  EXPECT_EQ(toHex(returnStatus(-1)), toHex(hex("79 FF FF FF FF")));
}

}  // namespace
