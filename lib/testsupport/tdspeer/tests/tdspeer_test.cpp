// The peer served to a bare client: login, scripts, packet cutting, the
// records it keeps, and connections that end badly.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "rawclient.h"
#include "tdspeer.h"
#include "zutestenv.h"

using namespace tdspeer;

namespace {

// Builds a login record with a fixed host and application name. The database stays at its default,
// so a test that needs one sets it afterwards. packetSize is the size the client asks for inside
// the record, not the size at which the record is cut for sending; the 4.2 tests pass 0.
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
  // The login is cut at 512 bytes whatever packetSize asks for, since no size has been granted
  // yet. The checks in this helper are EXPECT because ASSERT needs a function that returns void,
  // so after a failure the caller still gets the payload, possibly empty.
  EXPECT_TRUE(c.send(packetize(kLogin7Packet, login7(user("sa", password, packetSize)), 512)));
  Message m;
  EXPECT_TRUE(c.read(&m));
  return m.payload;
}

// Sends one batch as UTF-16LE, so it fits 7.0 connections; the 4.2 tests send their single-byte
// text by hand. size cuts the request only, while the reply comes in whatever sizes the peer
// chooses and is read as one whole message. Pass packets to see how that reply was cut.
Bytes ask(RawClient& c, const std::string& sql, std::vector<Packet>* packets = nullptr, size_t size = 4096) {
  EXPECT_TRUE(c.send(packetize(kLanguagePacket, utf16le(sql), size)));
  Message m;
  EXPECT_TRUE(c.read(&m, packets));
  return m.payload;
}

// One row in a single nameless integer column, encoded for 7.0. Tests give different numbers to
// different steps, so the reply itself shows which step answered.
Bytes oneInt(const std::string& v) { return resultSet({{"", Type::Int4}}, {{v}}, kTds70); }

// The size is compared first because b.size() - tail.size() is unsigned and would wrap to a huge
// offset for a short b. An empty tail matches any b.
bool endsWith(const Bytes& b, const Bytes& tail) {
  return b.size() >= tail.size() && b.compare(b.size() - tail.size(), tail.size(), tail) == 0;
}

class PeerTest : public ZuTestEnv {};

// Walks one connection through a login, a scripted batch, the same batch once its step is used up,
// and a batch that no step names.
TEST_F(PeerTest, LogsInAnswersTheScriptAndGivesUnscriptedRequestsADone) {
  Peer peer({step(Kind::Language, "select 1", oneInt("1"))});
  ASSERT_TRUE(peer.ok());
  RawClient c(peer.port());
  ASSERT_TRUE(c.ok());
  const Bytes login = logIn(c);
  EXPECT_NE(login.find(loginAck(kTds70)), std::string::npos) << toHex(login);
  // The requested 4096 is granted as asked, and the packet size change reports it as both the new
  // and the old value.
  EXPECT_NE(login.find(envChange(4, "4096", "4096", kTds70)), std::string::npos);
  EXPECT_TRUE(endsWith(login, done()));
  // The trailing newline does not keep the batch from matching the step "select 1". The recorded
  // request still has it, as the checks on r[1] show, so matching works on a trimmed text and
  // recording on the text as sent.
  EXPECT_EQ(ask(c, "select 1\n"), oneInt("1"));
  EXPECT_EQ(ask(c, "select 1"), done()) << "a step is taken once";
  EXPECT_EQ(ask(c, "select @@spid"), done());
  EXPECT_TRUE(peer.unused().empty());

  std::vector<Request> r = peer.requests();
  // The login counts as a request too: one login and three batches make four, so the batches start
  // at index 1.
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
  // A step with an empty text takes any batch, and repeat keeps it in the script after use.
  Step any = step(Kind::Language, "", oneInt("7"));
  any.repeat = true;
  Peer peer({step(Kind::Language, "select 2", oneInt("2")), any});
  RawClient c(peer.port());
  logIn(c);
  EXPECT_EQ(ask(c, "select 1"), oneInt("7"));
  // Spaces, the semicolon and the line end around the statement are ignored in matching, so this
  // takes the single-use step. With that step gone, the next "select 2" falls to the repeating one
  // and gets 7.
  EXPECT_EQ(ask(c, "  select 2 ;\r\n"), oneInt("2"));
  EXPECT_EQ(ask(c, "select 2"), oneInt("7"));
}

TEST_F(PeerTest, RepliesAreCutAtTheStepsSizeOrTheGrantedOne) {
  Bytes big;
  // Each DONE takes 9 bytes, and its row count is the loop index, so a piece that is lost,
  // repeated or out of order changes the joined payload.
  for (int i = 0; i < 300; i++) big += done(kDoneMore | kDoneCount, 0xC1, static_cast<uint32_t>(i));  // 2700 bytes
  Step cut = step(Kind::Language, "cut", big);
  cut.packetSize = 512;
  Peer peer({cut, step(Kind::Language, "granted", big)});
  RawClient c(peer.port());
  // The granted 1024 applies to the step that sets no packetSize of its own; the step "cut"
  // overrides it with 512.
  logIn(c, 1024);
  // The 8-byte header counts in the packet size. At 512 a packet carries 504 bytes, and 2700 / 504
  // rounds up to 6 packets; at 1024 it carries 1016, which makes 3.
  for (const auto& [sql, size, count] : {std::make_tuple("cut", 512u, 6u), std::make_tuple("granted", 1024u, 3u)}) {
    std::vector<Packet> packets;
    EXPECT_EQ(ask(c, sql, &packets), big);
    ASSERT_EQ(packets.size(), count) << sql;
    for (size_t i = 0; i < packets.size(); i++) {
      EXPECT_EQ(packets[i].type, kReplyPacket);
      // Packet numbers start at 1 within a message, so index 0 has number 1.
      EXPECT_EQ(packets[i].number, i + 1);
      EXPECT_EQ(packets[i].status, i + 1 == count ? kEndOfMessage : 0) << sql << " packet " << i;
      // Full packets have the chosen size, and the last holds what is left plus its header: 2700 -
      // 5 * 504 + 8 = 188 for "cut" and 2700 - 2 * 1016 + 8 = 676 for "granted".
      EXPECT_EQ(packets[i].length, i + 1 < count ? size : big.size() - (count - 1) * (size - 8) + 8);
    }
  }
}

TEST_F(PeerTest, ARequestSplitAcrossPacketsIsRecordedOnceWhole) {
  Peer peer;
  RawClient c(peer.port());
  logIn(c, 512);
  // The text grows to 1499 characters and the closing quote makes it 1500, which is 3000 bytes in
  // UTF-16. The letter depends on the position, so packets joined in the wrong order would not
  // give the same text.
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
  // Index 0 is the login's packet. The batch's packets follow it, and as their numbering starts
  // again at 1, index and packet number agree from here on.
  for (size_t i = 1; i < packets.size(); i++) {
    EXPECT_EQ(packets[i].packet.type, kLanguagePacket);
    EXPECT_EQ(packets[i].packet.number, i);
    EXPECT_EQ(packets[i].packet.status, i == 6 ? kEndOfMessage : 0);
    // The sixth packet carries the last 480 bytes, so its length is 488 with the header.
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
  // 300 spaces and the 8 characters of the statement make 616 bytes, 624 with the header. Cut at
  // 1024 this stays one packet, which is larger than the 512 granted at login.
  EXPECT_EQ(ask(c, std::string(300, ' ') + "select 2", nullptr, 1024), done());
  std::vector<std::string> e = peer.errors();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_NE(e[0].find("packet of 624 bytes above the granted 512"), std::string::npos) << e[0];
  // The oversized batch is recorded and answered like the one before it; the note in errors() is
  // the only difference.
  EXPECT_EQ(peer.requests(Kind::Language).size(), 2u);
}

TEST_F(PeerTest, The42LoginInTwoPacketsAndItsReplyForm) {
  Peer peer;
  RawClient c(peer.port());
  // The 4.2 record does not fit one 512-byte packet, so the first goes out full with status 0 and
  // only the second carries the end of message. The packet records at the end check exactly that.
  const Bytes wire = packetize(kLogin42Packet, login42(user("sa", "Secret1", 0)), 512);
  ASSERT_TRUE(c.send(wire));
  Message m;
  ASSERT_TRUE(c.read(&m));
  EXPECT_NE(m.payload.find(loginAck(kTds42)), std::string::npos) << toHex(m.payload);
  EXPECT_NE(m.payload.find(envChange(4, "512", "512", kTds42)), std::string::npos);
  // Under 4.2 the batch goes as single bytes, which is why ask() is not used here. Byte E9 is é in
  // Latin-1, and the recorded text holds it as UTF-8.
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
  // With a user and password set in the options the peer compares them with the login's. The other
  // tests leave them unset and get in with "pw".
  Options o;
  o.user = "sa";
  o.password = "right";
  Peer peer({}, o);
  RawClient bad(peer.port());
  const Bytes refused = logIn(bad, 4096, "wrong");
  // AA is the error token. A refused login starts with it, ends in a DONE with the error flag and
  // holds no LOGINACK in between.
  EXPECT_EQ(refused.substr(0, 1), "\xAA");
  EXPECT_TRUE(endsWith(refused, done(kDoneError)));
  EXPECT_EQ(refused.find(loginAck(kTds70)), std::string::npos);
  // A new connection to the same peer shows that the refusal did not stop it from serving.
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
  // Both logins are tried under each profile, each on its own connection. The profiles that refuse
  // 7.0 must still accept the 4.2 login.
  for (uint8_t v : {kTds70, kTds42}) {
    RawClient c(peer.port());
    const Bytes record = v == kTds70 ? login7(user("sa", "pw")) : login42(user("sa", "pw", 0));
    // The packet type must agree with the record, as the two logins have different types and
    // layouts.
    ASSERT_TRUE(c.send(packetize(v == kTds70 ? kLogin7Packet : kLogin42Packet, record, 512)));
    Message m;
    ASSERT_TRUE(c.read(&m));
    if (v == kTds70 && GetParam().refuses70) {
      // 0F A2 is 4002 with its high byte first, followed by state 1 and severity 10 hex, which is
      // 16. The `continue` below then skips the LOGINACK check, as a refused login has none.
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
  // Starts from a known value so that the last check can show that a failed lookup leaves the
  // caller's profile untouched.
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
  // Looks for the error number as its four bytes, low byte first, so the test does not depend on
  // the message text.
  EXPECT_NE(m.payload.find(tdspeer::le32(4060)), std::string::npos) << toHex(m.payload);
  EXPECT_EQ(m.payload.find(loginAck(kTds70)), std::string::npos);
  // This login names no database, so it passes, and the same refusal can then be tested on USE
  // statements.
  RawClient d(peer.port());
  logIn(d);
  // Brackets and quotes with their closing character doubled name it; so
  // does a plain name; other databases are used.
  struct {
    const char* batch;
    bool refused;
  } cases[] = {{"use [db]]1]", true}, {"set quoted_identifier on use \"db]1\"", true}, {"use db]1", true},
               {"use [db1]", false}, {"select 1", false}};
  // Each batch is checked for both parts of the answer: error 911 present or absent, and a final
  // DONE with or without the error flag. In the first case [db]]1] is undoubled to db]1 and
  // refused, while [db1] is a different name and goes through.
  for (const auto& k : cases) {
    const Bytes reply = ask(d, k.batch);
    EXPECT_EQ(reply.find(tdspeer::le32(911)) != std::string::npos, k.refused) << k.batch;
    EXPECT_TRUE(endsWith(reply, k.refused ? done(kDoneError) : done())) << k.batch;
  }
}

TEST_F(PeerTest, ALateListenerRefusesConnectionsUntilItStarts) {
  Options o;
  o.listenDelayMs = 600;
  // Taken before the peer is built, so that the time measured at the end covers the whole delay.
  const auto began = std::chrono::steady_clock::now();
  Peer peer({}, o);
  // The port is known before anyone listens on it, which is what lets a client try too early.
  ASSERT_GT(peer.port(), 0);
  {
    RawClient early(peer.port());
    EXPECT_FALSE(early.ok());
  }
  // Each round connects with a new client, as a refused one is of no more use. The limit of 10
  // seconds turns a listener that does not start into a failure instead of an endless loop.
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
  // An attention has no payload, so it is a bare 8-byte header.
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
  // Both steps take any attention, so they are used in the order given: the first cancel gets the
  // late answer, the second the silence.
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
  // poll gives 0 only on a timeout, so neither an answer nor a close arrived within 300 ms. The
  // silent request is still recorded, as the next check shows.
  EXPECT_EQ(poll(&p, 1, 300), 0);
  EXPECT_EQ(peer.requests(Kind::Attention).size(), 2u);
}

TEST_F(PeerTest, TableModeAnswersAnySelect) {
  Options o;
  o.tableMode = true;
  Peer peer({step(Kind::Language, "select 1", oneInt("1"))}, o);
  RawClient c(peer.port());
  logIn(c);
  // The expected bytes come from the peer's own columns and rows, so a change to the canned table
  // needs no change here.
  const Bytes table = resultSet(Peer::tableColumns(kTds70), Peer::tableRows(), kTds70);
  EXPECT_EQ(ask(c, "SELECT * FROM anything"), table);
  EXPECT_EQ(ask(c, "select 1"), oneInt("1")) << "a step still wins";
  EXPECT_EQ(ask(c, "update t set a = 1"), done(kDoneCount, 0xC5, 3)) << "the three rows of the table";
  // SELECT is recognised as a whole word: "selected" merely starts with it and gets the plain DONE
  // of an unknown batch.
  EXPECT_EQ(ask(c, "selected"), done());
}

// Statements that are not queries report the rows they touch in the canned
// table, statement by statement.
TEST_F(PeerTest, TableModeCountsTheRowsOfEachStatement) {
  Options o;
  o.tableMode = true;
  Peer peer({}, o);
  RawClient c(peer.port());
  logIn(c);
  // An insert counts its value lists, and an update or delete counts the rows its where clause
  // picks, or all three without one. With two statements in a batch, each has its own DONE and
  // only the last lacks the more flag.
  const struct {
    const char* batch;
    Bytes reply;
  } cases[] = {
      {"insert into t values (4, 'delta', 1.5, '2024-01-01', 1)", done(kDoneCount, 0xC3, 1)},
      {"INSERT t (id) VALUES (5), (6), (7)", done(kDoneCount, 0xC3, 3)},
      {"update t set name = 'x' where id = 1", done(kDoneCount, 0xC5, 1)},
      {"delete from t", done(kDoneCount, 0xC4, 3)},
      {"delete t where id = 2 insert into t values (8)",
       done(kDoneCount | kDoneMore, 0xC4, 1) + done(kDoneCount, 0xC3, 1)},
      {"create table u (a int)", done()},
  };
  // Both sides are compared as hex so that a failure prints readable bytes.
  for (const auto& k : cases) EXPECT_EQ(toHex(ask(c, k.batch)), toHex(k.reply)) << k.batch;
}

// What drivers and tools ask right after the login, answered as a server
// would in the modes that have no script for it (never with the canned
// table or text).
struct SessionCase {
  const char* name;
  const char* batch;
  uint8_t version;
  Bytes reply;
};
// Without this, GoogleTest would print a parameter as a dump of the struct's raw bytes.
void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }
class SessionBatch : public ZuTestEnv, public ::testing::WithParamInterface<std::tuple<SessionCase, int>> {};

// One complete result: column descriptions, the row and a DONE that counts 1. Pass kDoneMore as
// more when another statement's result follows in the same batch; without it the DONE closes the
// reply.
Bytes oneRow(const std::vector<Column>& cols, const Row& r, uint8_t v, uint16_t more = 0) {
  Bytes out = columns(cols, v);
  std::string why;
  EXPECT_TRUE(row(cols, r, v, &out, &why)) << why;
  return out + done(kDoneCount | more, 0xC1, 1);
}

// The constants from here to kCharsetRow must stay above kSessionCases, which is filled from them
// at start-up in order of definition. 4.2 has no Unicode types, so a value that is NVarChar under
// 7.0 is VarChar there.
const Column kName70{"", Type::NVarChar, 128};
const Column kName42{"", Type::VarChar, 128};
const std::vector<Column> kInfoColumns = {
    {"attribute_id", Type::Int4}, {"attribute_name", Type::VarChar, 60}, {"attribute_value", Type::VarChar, 255}};
// The reply to one procedure call inside a batch: its row closed by a DONEINPROC, then return
// status 0 and a DONEPROC. That last token carries the more flag because statements follow each
// call in the batch that uses this.
Bytes serverInfo(const Row& r, uint8_t v) {
  Bytes out = columns(kInfoColumns, v);
  std::string why;
  EXPECT_TRUE(row(kInfoColumns, r, v, &out, &why));
  return out + doneInProc(kDoneCount | kDoneMore, 0xC1, 1) + returnStatus(0) + doneProc(kDoneMore, 0xE0);
}
const std::vector<Column> kCharset = {{"", Type::Int4},
                                      {"name", Type::VarChar, 30},
                                      {"description", Type::VarChar, 255},
                                      {"definition", Type::VarBinary, 255}};
// The first value is the constant 504 from the query itself, which is why its column has no name.
// The last one, the definition, is NULL.
const Row kCharsetRow = {"504", "iso_1", "ISO 8859-1 (Latin-1) - Western European 8-bit character set.",
                         std::nullopt};

TEST_P(SessionBatch, GetsAServersAnswer) {
  const SessionCase& k = std::get<0>(GetParam());
  Options o;
  const int mode = std::get<1>(GetParam());
  // Turns on one of the three canned modes, each of which has its own answer to a select. A
  // session batch must get the same reply in all of them.
  if (mode == 0) o.tableMode = true;
  if (mode == 1) o.textBytes = 100;
  if (mode == 2) o.narrowRows = 10;
  // Gives db_name() and the old value in the USE reply a known name.
  o.database = "sales";
  Peer peer({}, o);
  RawClient c(peer.port());
  // logIn() and ask() speak 7.0 only, so the 4.2 cases send their own login and single-byte text.
  if (k.version == kTds42) {
    Login l = user("sa", "pw", 512);
    ASSERT_TRUE(c.send(packetize(kLogin42Packet, login42(l), 512)));
    Message m;
    ASSERT_TRUE(c.read(&m));
    ASSERT_TRUE(c.send(packetize(kLanguagePacket, k.batch, 512)));
    ASSERT_TRUE(c.read(&m));
    EXPECT_EQ(toHex(m.payload), toHex(k.reply));
  } else {
    logIn(c);
    EXPECT_EQ(toHex(ask(c, k.batch)), toHex(k.reply));
  }
}

// Joins the case's name and the mode's, such as "Setup70Table". GoogleTest needs unique names made
// of letters, digits and underscores. kModes follows the mode numbers tested in the body above, so
// a new mode needs an entry here too.
std::string sessionCaseName(const ::testing::TestParamInfo<std::tuple<SessionCase, int>>& i) {
  static const char* const kModes[] = {"Table", "Text", "Rows"};
  return std::string(std::get<0>(i.param).name) + kModes[std::get<1>(i.param)];
}

// Each expected reply lists its tokens in the order of the batch's statements. SET statements add
// none, so in the two setup cases the select before them carries the final DONE without the more
// flag. The UserTypes case shows that a query without rows still sends its columns and a DONE that
// counts 0.
const SessionCase kSessionCases[] = {
            SessionCase{"Setup70",
                        "select 504,c.name,c.description,c.definition from master.dbo.syscharsets c,"
                        "master.dbo.syscharsets c1,master.dbo.sysconfigures f where f.config=1123 and "
                        "f.value=c1.id and c1.csid=c.id set ansi_nulls off set concat_null_yields_null off",
                        kTds70, oneRow(kCharset, kCharsetRow, kTds70)},
            SessionCase{"Setup42",
                        "exec sp_server_info 1 exec sp_server_info 2 exec sp_server_info 500 select 501,NULL,1 "
                        "where 'a'='A' select 504,c.name,c.description,c.definition from master.dbo.syscharsets c,"
                        "master.dbo.syscharsets c1,master.dbo.sysconfigures f where f.config=123 and "
                        "f.value=c1.id and c1.csid=c.id set textsize 2147483647 set arithabort on",
                        kTds42,
                        serverInfo({"1", "DBMS_NAME", "SQL Server"}, kTds42) +
                            serverInfo({"2", "DBMS_VER", "SQL Server 06.50.0201"}, kTds42) +
                            serverInfo({"500", "SYS_SPROC_VERSION", "07.00.0623"}, kTds42) +
                            oneRow({{"", Type::Int4}, {"", Type::IntN, 4}, {"", Type::Int4}},
                                   {"501", std::nullopt, "1"}, kTds42, kDoneMore) +
                            oneRow(kCharset, kCharsetRow, kTds42)},
            SessionCase{"UserTypes",
                        "select USER_NAME() select usertype,type,name from systypes where usertype>=257", kTds70,
                        oneRow({kName70}, {"dbo"}, kTds70, kDoneMore) +
                            columns({{"usertype", Type::IntN, 2}, {"type", Type::IntN, 1}, kName70}, kTds70) +
                            done(kDoneCount, 0xC1, 0)},
            SessionCase{"Spid42", "select @@spid ", kTds42, oneRow({{"", Type::IntN, 2}}, {"51"}, kTds42)},
            SessionCase{"SessionValues", "SELECT db_name(), suser_name() AS login, v = @@version", kTds70,
                        oneRow({kName70, {"login", Type::NVarChar, 128}, {"v", Type::NVarChar, 128}},
                               {"sales", "sa", "SQL Server 07.00.0623 (the TDS test peer)"}, kTds70)},
            SessionCase{"Language", "select @@language", kTds42, oneRow({kName42}, {"us_english"}, kTds42)},
            SessionCase{"CommitIfOpen", "IF @@TRANCOUNT > 0 COMMIT TRAN", kTds70, done()},
            SessionCase{"Use", "use [tempdb]", kTds70,
                        envChange(1, "tempdb", "sales", kTds70) +
                            info(5701, 2, 0, "Changed database context to 'tempdb'.", kTds70) + done()},
            SessionCase{"ReadOnlyProbe",
                        "select substring('NY',status/1024&1+1,1) from master..sysdatabases where name=DB_NAME()",
                        kTds70, oneRow({{"", Type::VarChar, 1}}, {"N"}, kTds70)}};

// Nine batches in three modes give 27 tests.
INSTANTIATE_TEST_SUITE_P(
    Batches, SessionBatch,
    ::testing::Combine(
        ::testing::ValuesIn(kSessionCases),
        ::testing::Values(0, 1, 2)),
    sessionCaseName);

// The type table asked in a batch, as tools do, is the one an RPC gets,
// followed by the batch's DONE.
TEST_F(PeerTest, TypeInfoAsABatch) {
  Options o;
  o.tableMode = true;
  Peer peer({}, o);
  RawClient c(peer.port());
  logIn(c);
  const Bytes reply = ask(c, "exec sp_datatype_info 4, 3");
  EXPECT_TRUE(endsWith(reply, returnStatus(0) + doneProc(kDoneMore) + done())) << toHex(reply);
  // A cell on the wire is a two-byte length in bytes and then the text: "int" is 06 00 and six
  // bytes. Searching with the length in front keeps "int" from being found inside "smallint", or
  // "varchar" inside "nvarchar".
  auto cell = [](const std::string& v) { return le16(static_cast<unsigned>(2 * v.size())) + utf16le(v); };
  EXPECT_NE(reply.find(cell("int")), std::string::npos);
  EXPECT_EQ(reply.find(cell("varchar")), std::string::npos) << "only the type asked";
  // Without a type number the call lists all types. It also shows that a named parameter is
  // accepted and that exec may be left out at the start of a batch.
  const Bytes all = ask(c, "sp_datatype_info @ODBCVer = 3");
  EXPECT_NE(all.find(cell("varchar")), std::string::npos);
  EXPECT_NE(all.find(cell("datetime")), std::string::npos);
}

// Procedures whose names start with # belong to their session: two
// connections each make their own, and an ended session's are gone.
TEST_F(PeerTest, TemporaryProceduresArePerConnection) {
  Options o;
  o.tableMode = true;
  Peer peer({}, o);
  RawClient a(peer.port()), b(peer.port());
  logIn(a);
  logIn(b);
  const std::string create = "create proc #odbc#s1 as select * from t";
  EXPECT_EQ(ask(a, create), done());
  EXPECT_EQ(ask(b, create), done()) << "no 2714 for the second session";
  EXPECT_NE(ask(a, create).find(error(2714, 3, 16, "There is already an object named '#odbc#s1' in the database.",
                                      kTds70)),
            std::string::npos)
      << "the same session still may not make it twice";
  EXPECT_EQ(ask(a, "drop proc #odbc#s1"), done());
  // The list covers all sessions: both made a procedure of this name, and a's drop removed only
  // a's own.
  EXPECT_EQ(peer.temporaryProcs(), std::vector<std::string>{"#odbc#s1"}) << "b's is still there";
  // A permanent name is shared.
  EXPECT_EQ(ask(a, "create proc odbc#sa#1 as select 1"), done());
  EXPECT_NE(ask(b, "create proc odbc#sa#1 as select 1")
                .find(error(2714, 3, 16, "There is already an object named 'odbc#sa#1' in the database.", kTds70)),
            std::string::npos);
  // Ends b's session while the client object still exists. The peer notices this in its own time,
  // hence the wait of up to a second.
  shutdown(b.fd(), SHUT_RDWR);
  for (int i = 0; i < 200 && peer.temporaryProcs().size() > 1; ++i) usleep(5000);
  // The list holds permanent names as well, so what remains is the shared procedure. It outlives
  // the session's end, while b's own is gone.
  EXPECT_EQ(peer.temporaryProcs(), std::vector<std::string>{"odbc#sa#1"});
}

TEST(SplitBatch, CutsAtStatementsNotInsideThem) {
  // A statement keyword starts a new statement only where the one before is complete. The select
  // of an insert, the far side of a union, the action of an if and the whole body of a create proc
  // stay with their statement. Keywords in strings, brackets and comments do not cut; comments and
  // semicolons are dropped.
  const struct {
    const char* batch;
    std::vector<std::string> statements;
  } cases[] = {
      {"select 1 select 2;", {"select 1", "select 2"}},
      {"select a from t union all select b from u", {"select a from t union all select b from u"}},
      {"insert into t select * from u insert t values (1) select 3",
       {"insert into t select * from u", "insert t values (1)", "select 3"}},
      {"update t set a = 1 set nocount on", {"update t set a = 1", "set nocount on"}},
      {"IF @@TRANCOUNT > 0 COMMIT TRAN select 'select exec' -- select\nselect [set]",
       {"IF @@TRANCOUNT > 0 COMMIT TRAN", "select 'select exec'", "select [set]"}},
      {"if exists (select * from t) drop table t", {"if exists (select * from t) drop table t"}},
      {"create proc p as select 1 select 2", {"create proc p as select 1 select 2"}},
      {"begin tran; delete t; commit", {"begin tran", "delete t", "commit"}},
      {"  ;; ", {}},
  };
  for (const auto& k : cases) EXPECT_EQ(splitBatch(k.batch), k.statements) << k.batch;
}

struct BadRequest {
  // The name becomes part of the test's name, and why is a piece of the message expected in the
  // peer's errors.
  const char* name;
  Bytes wire;
  const char* why;
};
void PrintTo(const BadRequest& b, std::ostream* os) { *os << b.name; }
class MalformedRequest : public ::testing::TestWithParam<BadRequest> {};

TEST_P(MalformedRequest, EndsThatConnectionOnly) {
  Peer peer({step(Kind::Language, "select 1", oneInt("1"))});
  RawClient other(peer.port());
  // This client comes first, so it is connection 1 and the bad one is connection 2, the number the
  // error message must give.
  logIn(other);
  RawClient bad(peer.port());
  // The bytes go out with no login before them. The peer must close this connection, while the
  // other one still gets its scripted answer.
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
  // Byte 42 is the low byte of the user name's length in the LOGIN7 header. F0 makes it 240
  // characters, or 480 bytes, far more than this short record holds after its header.
  r[42] = static_cast<char>(0xF0);
  return packetize(kLogin7Packet, r, 512);
}

// The cases break different layers: a packet length of 7, below the 8 bytes of the header itself;
// a text length inside a record; three bytes that cannot be UTF-16; and a packet type the peer
// does not serve.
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
    // Waits for the first bytes, so the reply is certainly under way when the client leaves.
    ASSERT_GT(recv(leaving.fd(), some, sizeof some, 0), 0);
    // Lingering with a time of zero makes close() send a reset instead of an orderly end, so the
    // peer's pending send fails. It must be set before the block ends, where the client is
    // destroyed.
    struct linger lg = {1, 0};
    setsockopt(leaving.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  }
  RawClient next(peer.port());
  logIn(next);
  EXPECT_EQ(ask(next, "select 1"), oneInt("1"));
  // Connections that have ended still count.
  EXPECT_EQ(peer.connections(), 2);
  std::vector<std::string> e;
  // The peer notices the reset on its own time, so its error is awaited for up to 5 seconds.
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
  // A file that does not exist reads as an empty string, which is how the check on reply-003 shows
  // that nothing was saved.
  auto slurp = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  EXPECT_EQ(slurp(home() + "/one.tokens"), oneInt("1"));
  // The .packets file holds the reply as it went over the wire, headers included, while .tokens
  // holds the bare payload.
  EXPECT_EQ(slurp(home() + "/one.packets"), packetize(kReplyPacket, oneInt("1"), 4096, 51));
  // Without saveAs the file is named by the reply's number. The named reply counts too, so the
  // second one is 002.
  EXPECT_EQ(slurp(home() + "/reply-002.tokens"), oneInt("2"));
  EXPECT_EQ(slurp(home() + "/reply-003.tokens"), "");
}

TEST_F(PeerTest, StopEndsIdleConnections) {
  Peer peer;
  RawClient a(peer.port()), b(peer.port());
  logIn(a);
  logIn(b);
  // Both clients are logged in and have no request open, so stop() must end connections that are
  // only waiting for input.
  peer.stop();
  EXPECT_TRUE(a.closedByPeer());
  EXPECT_TRUE(b.closedByPeer());
  EXPECT_EQ(peer.connections(), 2);
}

// The peer's end of a client's connection, found among this process's
// descriptors by its addresses: TCP_NODELAY on it, or -1 when not found.
int peerSideNoDelay(int clientFd) {
  sockaddr_in mine = {}, theirs = {};
  socklen_t n = sizeof mine;
  if (getsockname(clientFd, reinterpret_cast<sockaddr*>(&mine), &n) != 0) return -1;
  n = sizeof theirs;
  if (getpeername(clientFd, reinterpret_cast<sockaddr*>(&theirs), &n) != 0) return -1;
  // Starts after the three standard streams. Numbers that are not open, or are not sockets, fail
  // getsockname and are passed over; a listening socket fails getpeername.
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in local = {}, remote = {};
    socklen_t a = sizeof local, b = sizeof remote;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &a) != 0 || local.sin_family != AF_INET) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &b) != 0) continue;
    // The peer's socket has the client's two ports the other way round: its local port is the
    // client's remote one. The client's own descriptor therefore does not match. Both sides are in
    // network byte order, so they compare without conversion.
    if (local.sin_port != theirs.sin_port || remote.sin_port != mine.sin_port) continue;
    int on = 0;
    socklen_t size = sizeof on;
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) != 0) return -1;
    return on;
  }
  return -1;
}

// Small replies are not held back for the client's delayed ACK.
TEST_F(PeerTest, ConnectionsSendWithoutDelay) {
  for (bool sql : {false, true}) {
    Options o;
    if (sql) o.sqlDatabase = ":memory:";
    Peer peer({}, o);
    RawClient c(peer.port());
    // The login's answer proves that the peer has accepted the connection. A connect alone can
    // succeed before the accept, when there would be no descriptor to find yet.
    logIn(c);
    EXPECT_EQ(peerSideNoDelay(c.fd()), 1) << (sql ? "SQL mode" : "scripted");
  }
}

}  // namespace

namespace {

TEST_F(PeerTest, StreamingAnswersWithFixedLengthTokensInFullPackets) {
  Options o;
  // A return status token takes 5 bytes, so 20000 bytes are exactly the 4000 tokens expected
  // below.
  o.streamBytes = 20000;
  Peer peer({}, o);
  RawClient c(peer.port());
  std::vector<Packet> packets;
  // Streaming is asked for here without a login, so no packet size has been granted.
  Bytes reply = ask(c, "stream", &packets);
  Bytes expected;
  for (int i = 0; i < 4000; ++i) expected += returnStatus(0x01020304);
  EXPECT_EQ(reply, expected + done());
  // With the 9 bytes of the DONE there are 20009 to send. A packet of 8192 carries 8184, so two go
  // out full and the third has the remaining 3641.
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].length, 8192);
  EXPECT_EQ(packets[1].length, 8192);
  EXPECT_EQ(packets[2].status, kEndOfMessage);
}

TEST_F(PeerTest, PacketScriptsPlayRawWiresPausesAndSilence) {
  Step raw = step(Kind::Language, "raw", "");
  raw.rawWire = hex("04 01 00 07 00 00 01 00");  // a length of 7 as it stands
  Step slow = step(Kind::Language, "slow", done(0x10, 0xC1, 2));
  // Twelve bytes leave room for 4 of payload, so the 9 bytes of the DONE go out as 4, 4 and 1 in
  // three packets.
  slow.packetSize = 12;
  slow.delayMs = 30;
  Step quiet = step(Kind::Language, "quiet", "");
  quiet.silent = true;
  Peer peer({raw, slow, quiet});
  RawClient c(peer.port());
  ASSERT_TRUE(c.send(packetize(kLanguagePacket, utf16le("raw"), 512)));
  char got[8];
  // Read straight from the socket, because a packet that claims a length of 7 is no message a
  // reader could follow.
  ASSERT_EQ(recv(c.fd(), got, 8, MSG_WAITALL), 8);
  EXPECT_EQ(Bytes(got, 8), raw.rawWire);
  RawClient d(peer.port());
  auto start = std::chrono::steady_clock::now();
  std::vector<Packet> packets;
  EXPECT_EQ(ask(d, "slow", &packets), done(0x10, 0xC1, 2));
  EXPECT_EQ(packets.size(), 3u);
  // Three packets have two pauses of 30 ms between them, hence at least 60 ms.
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
  // At 20 ms a packet, some of the reply has gone out by now and much is still to come, so the
  // attention arrives in the middle of it.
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
  // The loop also ends when a read fails, so this check tells a real acknowledgement from a broken
  // connection.
  EXPECT_TRUE(endsWith(m.payload, done(kDoneAttention)));
  EXPECT_LT(packets.size(), 18u);
  auto recorded = peer.requests(Kind::Attention);
  ASSERT_EQ(recorded.size(), 1u);
}

// Long canned replies (the streaming and benchmark modes) stop at an
// attention: the client reads on to its acknowledgement, well before the
// whole reply.
struct LongReply {
  const char* name;
  const char* batch;
  // Points at the option that sets the length of this mode's reply, so one test body can serve all
  // three modes.
  uint64_t Options::*size;
};
void PrintTo(const LongReply& r, std::ostream* os) { *os << r.name; }
class AttentionInLongReply : public ZuTestEnv, public ::testing::WithParamInterface<LongReply> {};

TEST_P(AttentionInLongReply, EndsItAndIsAcknowledged) {
  const uint64_t whole = 256u << 20;
  Options o;
  // narrowRows takes a number of rows where the other two take bytes, so the 256 MiB are divided
  // by 30, which makes 8947848 rows.
  o.*(GetParam().size) = GetParam().size == &Options::narrowRows ? whole / 30 : whole;
  Peer peer({}, o);
  RawClient c(peer.port());
  logIn(c);
  ASSERT_TRUE(c.send(packetize(kLanguagePacket, utf16le(GetParam().batch), 4096)));
  char first[8];
  // Reading just one header makes sure that the reply has begun before the attention is sent.
  ASSERT_EQ(recv(c.fd(), first, sizeof first, MSG_WAITALL), 8);
  Bytes attention = packetize(kAttentionPacket, "", 512);
  ASSERT_EQ(::send(c.fd(), attention.data(), attention.size(), MSG_OOB), 8);
  // The packet begun is read to its end by its header's length.
  const size_t rest = (static_cast<unsigned char>(first[2]) << 8 | static_cast<unsigned char>(first[3])) - 8;
  // The header gives the packet's length with the high byte first and counts its own 8 bytes, so
  // 10 00 means 4096 in all and 4088 still to come. These must be taken off the socket before
  // c.read(), which expects to start at a header.
  std::vector<char> skip(rest);
  ASSERT_EQ(recv(c.fd(), skip.data(), rest, MSG_WAITALL), static_cast<ssize_t>(rest));
  // The first packet was read by hand and is not in packets, so it is counted here.
  uint64_t bytes = 8 + rest;
  Message m;
  std::vector<Packet> packets;
  while (c.read(&m, &packets)) {
    if (endsWith(m.payload, done(kDoneAttention))) break;
  }
  for (const Packet& p : packets) bytes += p.length;
  EXPECT_TRUE(endsWith(m.payload, done(kDoneAttention)));
  // What was already in the socket buffers still arrives after the attention, so the limit is
  // generous: a quarter of the whole, 64 MiB.
  EXPECT_LT(bytes, whole / 4);
  EXPECT_EQ(peer.requests(Kind::Attention).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, AttentionInLongReply,
                         ::testing::Values(LongReply{"stream", "stream", &Options::streamBytes},
                                           LongReply{"narrowRows", "select * from t", &Options::narrowRows},
                                           LongReply{"textBytes", "select * from t", &Options::textBytes}),
                         [](const ::testing::TestParamInfo<LongReply>& i) { return std::string(i.param.name); });

TEST(CodecTest, TableNameColumnInfoAndOrderTokens) {
  // The length 6 covers a two-byte character count and two UTF-16 characters. Under 4.2 the count
  // is one byte and so is each character, which makes 3.
  EXPECT_EQ(toHex(tabName({"ab"}, kTds70)), toHex(hex("A4 06 00 02 00 61 00 62 00")));
  EXPECT_EQ(toHex(tabName({"ab"}, kTds42)), toHex(hex("A4 03 00 02 61 62")));
  // The name follows a column's three bytes only where its status has 20 hex, as one byte for the
  // character count and then the text. The entries take 3 and 6 bytes, hence the length 9.
  EXPECT_EQ(toHex(colInfo({{1, 1, 0x08, ""}, {2, 1, 0x20, "x"}}, kTds70)),
            toHex(hex("A5 09 00 01 01 08 02 01 20 01 78 00")));
  // Column numbers take two bytes each under 7.0 and one under 4.2, so the same two columns have
  // lengths 4 and 2.
  EXPECT_EQ(toHex(order({2, 1}, kTds70)), toHex(hex("A9 04 00 02 00 01 00")));
  EXPECT_EQ(toHex(order({2, 1}, kTds42)), toHex(hex("A9 02 00 02 01")));
  EXPECT_EQ(toHex(returnStatus(-1)), toHex(hex("79 FF FF FF FF")));
}

}  // namespace
