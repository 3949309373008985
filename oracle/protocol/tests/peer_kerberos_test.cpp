// The network authentication against the TNS peer: the peer plays the
// authentication service, takes the client's AP-REQ and KRB-CRED apart with
// its own DER reader and opens their encrypted parts under the keys of a
// credential cache written by hand, with the crypto library's DES.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "peerconnect.h"
#include "peerdes.h"
#include "peerkrb.h"
#include "peerlogon.h"
#include "ttckerberos.h"
#include "ttcsession.h"

using tnspeer::Bytes;
using tnspeer::dataPacket;
using tnspeer::hex;
using tnspeer::Peer;
using tnspeer::PeerLogon;
using tnspeer::toHex;

namespace {

// The two tickets differ in content and length (16 and 18 bytes), so a request that carried one in
// place of the other would fail its comparison in checkRequests.
const Bytes kServiceTicket = hex("61 0E 30 0C A0 03 02 01 05 A1 05 1B 03 53 56 43");
const Bytes kTgtTicket = hex("61 10 30 0E A0 03 02 01 05 A1 07 1B 05 54 47 54 30 31");
// Request 2 holds nothing that depends on the run, so checkRequests can compare it byte for byte
// with this constant.
const Bytes kKerberos2 = hex(
    "DE AD BE EF 00 32 0A 20 01 00 00 01 00 00 01 00 04 00 00 00 00 00 04 00 05 0A 20 01 00 00 04 00 04 00 00 00 00 "
    "00 04 00 04 00 00 00 02 00 01 00 02 00");

// This is a global because fixedToken is installed through a plain function pointer and has no
// access to the fixture. SetUp assigns it again for each test, so a test may cut it short without
// affecting the next one.
Bytes tokenBytes;
// SetUp puts this in ttcGetSecurityToken, so the client gets a token whose ticket the test knows.
// If the token does not fit into room it returns 1 and leaves both out and length untouched.
int fixedToken(ZuGSServices*, unsigned char* out, uint32_t room, uint32_t* length) {
  if (tokenBytes.size() > room) return 1;
  memcpy(out, tokenBytes.data(), tokenBytes.size());
  *length = static_cast<uint32_t>(tokenBytes.size());
  return 0;
}

// Gives the 15-character form that the decoders return for times, for example 19700101000000Z for
// 0. With its terminator that takes 16 of the 20 bytes in the buffer.
std::string utc(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char b[20];
  strftime(b, sizeof b, "%Y%m%d%H%M%SZ", &tm);
  return b;
}
// Reverses utc. Text of another length or form gives 0, which then fails the "not earlier than
// before" checks in checkRequests instead of passing unnoticed. timegm reads the fields as UTC, so
// the local time zone of the test machine does not shift the result.
time_t fromUtc(const std::string& s) {
  struct tm tm = {};
  if (s.size() != 15 || !strptime(s.c_str(), "%Y%m%d%H%M%SZ", &tm)) return 0;
  return timegm(&tm);
}

// A file that cannot be opened gives an empty string, so a caller that needs the file to exist has
// to check that separately.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A test adjusts data, entries or tokenBytes, builds the peer's steps with script, and lets run
// attach, log on and detach. It then looks at the error records and at the requests the peer kept.
// The same entries feed the cache file the client reads and the values checkRequests expects.
class PeerKerberosTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    if (!tnspeer::haveKerberosCrypto()) GTEST_SKIP() << "no DES or MD5 in libcrypto.so.3";
    machine = "localhost";
    savedToken = ttcGetSecurityToken;
    // From here on the client's token comes from fixedToken, which copies out tokenBytes; the next
    // line wraps the same service ticket that is stored in the cache entry below.
    ttcGetSecurityToken = fixedToken;
    tokenBytes = tnspeer::gssToken(kServiceTicket);
    data.wantedCodePage = -1;
    // Method 4 is the default for the tests here; the password test overrides it with 5 before it
    // runs.
    data.authenticationMethod = 4;
    setText(&data.userName, "scott");
    setText(&data.password, "tiger");
    entries.tgtTicket = kTgtTicket;
    entries.serviceTicket = kServiceTicket;
    cachePath = home() + "/cc_des";
    // The file must be written after both tickets are set, because writeCache serialises entries
    // as they are at that moment. A test that changes entries later has to call it again.
    writeCache();
    setText(&data.credentialsCacheFile, cachePath.c_str());
  }
  void TearDown() override {
    ttcGetSecurityToken = savedToken;
    SessionTest::TearDown();
  }
  void writeCache() {
    std::ofstream f(cachePath, std::ios::binary | std::ios::trunc);
    Bytes b = tnspeer::credentialCacheV4(entries);
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
  }
  // Connect, requests 1 to 3 with their replies, request 4 (no reply), then
  // the negotiation and the given logon steps.
  std::vector<Peer::Step> script(Bytes reply3, std::vector<Peer::Step> logon, bool withRequest4 = true) {
    // Builds the reply for the negotiation that follows request 4; it goes unused when
    // withRequest4 is false.
    tnspeer::ProtocolReply p;
    p.charSet = 31;
    std::vector<Peer::Step> s = {
        Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
        Peer::step(Peer::any(), dataPacket(tnspeer::kerberosReply1())),
        Peer::step(Peer::any(), dataPacket(tnspeer::kerberosReply2("svc", "host"))),
        Peer::step(Peer::any(), dataPacket(reply3))};
    // Without request 4 the script ends after reply 3, four steps in all. The tests in which the
    // client must give up by then use this form, so nothing further is expected from it.
    if (!withRequest4) return s;
    // The empty reply makes the peer take in request 4 and go straight on to the next request,
    // which is already the start of the negotiation.
    s.push_back(Peer::step(Peer::any(), ""));
    s.push_back(Peer::step(Peer::any(), dataPacket(tnspeer::protocolReply(p))));
    s.push_back(Peer::step(Peer::any(), dataPacket(tnspeer::dataTypesReply())));
    s.push_back(
        Peer::step(Peer::call(0x3B), dataPacket(tnspeer::versionReply(tnspeer::versionNumber(10, 2, 0, 1)))));
    // The logon steps come last, since the client starts its logon calls after the version call
    // has been answered.
    s.insert(s.end(), logon.begin(), logon.end());
    return s;
  }
  // The peer's address has the form "host,port" and is split at the comma into the two connection
  // settings. A result of 99 means that the attach failed and sessionBegin was never reached. The
  // default mode 2 goes with the external logon; the password test passes 1.
  int16_t run(Peer& peer, unsigned long mode = 2) {
    std::string a = peer.address();
    setText(&data.hostName, a.substr(0, a.find(',')).c_str());
    setText(&data.portNumber, a.substr(a.find(',') + 1).c_str());
    if (server.serverAttach(&data) != 0) return 99;
    int16_t rc = server.sessionBegin(mode);
    // The result is already held in rc, so the detach runs after a failed logon as well as after a
    // good one.
    server.serverDetach();
    return rc;
  }
  std::string cacheSetting() { return narrow(data.credentialsCacheFile); }

  // Requests 3 and 4 as the peer reads them, under the service key of the
  // type the checksum setting selects.
  void checkRequests(const std::vector<Bytes>& requests, int32_t checksum, time_t before, time_t after) {
    // Element 0 is the connect packet, so requests 1 to 4 sit at their own numbers and index 4
    // needs five elements. The assertion leaves this helper but not the calling test.
    ASSERT_GE(requests.size(), 5u);
    EXPECT_EQ(requests[1].size(), 164u);
    EXPECT_EQ(toHex(requests[2]), toHex(kKerberos2));
    // The settings -1 and 1 select the first service key, while 0 and 2 select serviceKey3. The
    // choice must match the client's, or neither encrypted part can be opened below.
    const std::string& key = checksum == 1 || checksum == -1 ? entries.serviceKey : entries.serviceKey3;
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    bool md5 = checksum == 2;
    // This is the length of what precedes the plain text inside an encrypted part. An MD5 digest
    // alone takes 16 bytes, so the MD5 form needs 24 where the other form needs 12.
    size_t prefix = md5 ? 24 : 12;

    tnspeer::ApRequest ap;
    std::string why;
    ASSERT_TRUE(tnspeer::decodeRequest3(requests[3], &ap, &why)) << why;
    // SetUp names the machine "localhost", so the address the client resolves and sends is the
    // IPv4 loopback.
    EXPECT_EQ(toHex(ap.address), "7F 00 00 01");
    EXPECT_EQ(toHex(ap.apOptions), toHex(hex("03 05 00 20 00 00 00")));
    EXPECT_EQ(toHex(ap.ticket), toHex(kServiceTicket));
    EXPECT_EQ(ap.etype, 1);
    Bytes plain;
    ASSERT_TRUE(tnspeer::openEncryptedPart(k, ap.cipher, md5, &plain, &why)) << why;
    tnspeer::Authenticator a;
    ASSERT_TRUE(tnspeer::decodeAuthenticator(plain, &a, &why)) << why;
    // DES works on blocks of 8 bytes, so prefix and plain text together must fill whole blocks.
    // With a prefix of 12, a plain text of 100 bytes passes because 112 is 14 blocks, while 101
    // bytes would not.
    EXPECT_EQ((prefix + plain.size()) % 8, 0u);
    EXPECT_EQ(a.vno, 5);
    EXPECT_EQ(a.crealm, entries.realm);
    EXPECT_EQ(a.cname, entries.client);
    EXPECT_EQ(a.nameType, 1);
    EXPECT_EQ(a.cksumType, 1);
    EXPECT_EQ(toHex(a.checksum), "65 E5 61 41");
    ASSERT_EQ(a.cusec.size(), 3u);
    // Microseconds go up to 999999, which is 0F 42 3F in three bytes, so the top byte can be at
    // most 15.
    EXPECT_LT(static_cast<uint8_t>(a.cusec[0]), 16);
    time_t ctime = fromUtc(a.ctime);
    // The caller reads the clock just before and just after the run, so the client's time must lie
    // between the two, both ends included. Text that does not parse becomes 0 and fails here.
    EXPECT_GE(ctime, before) << a.ctime;
    EXPECT_LE(ctime, after) << a.ctime;

    tnspeer::KrbCred cred;
    ASSERT_TRUE(tnspeer::decodeRequest4(requests[4], &cred, &why)) << why;
    EXPECT_EQ(cred.subLength, 0x0233);
    EXPECT_EQ(cred.pvno, 5);
    EXPECT_EQ(cred.msgType, 22);
    EXPECT_EQ(cred.etype, 1);
    EXPECT_EQ(toHex(cred.tgt), toHex(kTgtTicket));
    // The second encrypted part opens under the same service key as the authenticator, and plain
    // is reused for it. The session key of the forwarded ticket is found inside, as part.key.
    ASSERT_TRUE(tnspeer::openEncryptedPart(k, cred.cipher, md5, &plain, &why)) << why;
    tnspeer::CredPart part;
    ASSERT_TRUE(tnspeer::decodeCredPart(plain, &part, &why)) << why;
    EXPECT_EQ(part.keyType, 1);
    EXPECT_EQ(part.key, entries.tgtKey);
    EXPECT_EQ(part.prealm, entries.realm);
    EXPECT_EQ(part.pname, entries.client);
    EXPECT_EQ(toHex(part.flags), toHex(hex("03 05 00 00 40 00 00")));
    // The expected times come from the entry of the service ticket, although the server name below
    // is that of the ticket-granting service. Element 0 serves for both the authentication and the
    // start time, element 2 for the end.
    EXPECT_EQ(part.authtime, utc(entries.serviceTimes[0]));
    EXPECT_EQ(part.starttime, utc(entries.serviceTimes[0]));
    EXPECT_EQ(part.endtime, utc(entries.serviceTimes[2]));
    EXPECT_EQ(part.srealm, entries.realm);
    EXPECT_EQ(part.sname, (std::vector<std::string>{"krbtgt", entries.realm}));
    EXPECT_EQ(part.addressType, 2);
    EXPECT_EQ(part.address, Bytes(reinterpret_cast<const char*>(kKerberosCredAddress), 4));
    ASSERT_EQ(part.usec.size(), 3u);
    // The same bound as for the authenticator's microseconds: the top byte of 999999 is 15.
    EXPECT_LT(static_cast<uint8_t>(part.usec[0]), 16);
    time_t stamp = fromUtc(part.timestamp);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
  }

  // Both the cache file and the expected values are taken from here, so a change made before
  // writeCache reaches both sides together.
  tnspeer::CacheEntries entries;
  std::string cachePath;
  int (*savedToken)(ZuGSServices*, unsigned char*, uint32_t, uint32_t*) = nullptr;
};

// Method 4: the whole exchange under each checksum setting, then the
// negotiation and the external-credential logon.
TEST_F(PeerKerberosTest, MethodFourForwardsTheTicketAndLogsOnExternally) {
  for (int32_t checksum : {-1, 0, 1, 2}) {
    SCOPED_TRACE(checksum);
    // This has to be set again in each round, because the session writes the setting it used back
    // into data.
    data.kerberosChecksum = checksum;
    PeerLogon logon(u"scott", "tiger", false, false);
    Peer peer(script(tnspeer::kerberosReply3(), {logon.externalStep(tnspeer::logonStatus(true))}));
    // Both clock readings enclose the whole run, which gives checkRequests its bounds for the two
    // time stamps.
    time_t before = time(nullptr);
    EXPECT_EQ(run(peer, 2), 0);
    time_t after = time(nullptr);
    EXPECT_TRUE(peer.finish()) << peer.error();
    EXPECT_EQ(records(), 0);
    // An unset checksum of -1 is stored back as 1, and the other settings stay as they were. That
    // is why checkRequests treats -1 and 1 alike.
    EXPECT_EQ(data.kerberosChecksum, checksum == -1 ? 1 : checksum);
    checkRequests(peer.requests(), checksum, before, after);
    ASSERT_EQ(logon.calls().size(), 1u);
    EXPECT_EQ(logon.calls()[0].function, 0x3A);
    // The handler keeps its records between rounds, so they are removed here to let the next round
    // count from zero.
    handler.removeAllErrorRecords();
  }
}

// Method 5 follows the exchange with the user-and-password logon.
TEST_F(PeerKerberosTest, MethodFiveLogsOnWithThePassword) {
  data.authenticationMethod = 5;
  PeerLogon logon(u"scott", "tiger", false, false);
  Peer peer(script(tnspeer::kerberosReply3(),
                   {logon.sessionKeyStep(false, 16, true), logon.passwordStep(tnspeer::logonStatus(true), true)}));
  // Mode 1 goes with the user name and password, in contrast to the default of run.
  EXPECT_EQ(run(peer, 1), 0);
  EXPECT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(records(), 0);
  EXPECT_EQ(logon.receivedPassword(), "tiger");
  ASSERT_EQ(logon.calls().size(), 2u);
  // The session key call must come first, because the password step relies on the key agreed
  // there; receivedPassword above shows that the peer got back the text set in SetUp.
  EXPECT_EQ(logon.calls()[0].function, 0x52);
  EXPECT_EQ(logon.calls()[1].function, 0x51);
}

TEST_F(PeerKerberosTest, ReplyOneWithoutKerberosFiveIsRefused) {
  Peer peer({Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
             Peer::step(Peer::any(), dataPacket(tnspeer::kerberosReply1("RADIUS")))});
  EXPECT_EQ(run(peer), TTC_FAILED);
  EXPECT_TRUE(peer.finish()) << peer.error();
  // These are the connect packet and request 1: the client stops before it sends request 2.
  EXPECT_EQ(peer.requests().size(), 2u);
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getMessageId(), 10735u);
  // The whole text is compared with the catalogue entry, so this message takes no inserted values.
  EXPECT_EQ(narrow(last()->getErrorMessage()), catalogue(10735));
}

// Reply 3 with its error flag set: the code picks the message, and nothing
// is forwarded.
TEST_F(PeerKerberosTest, ReplyThreeErrorCodes) {
  // Two codes have messages of their own, while 12650 and 1 both lead to 10730. The code stored in
  // the record is TTC_FAILED in each case; the message id is what differs.
  const struct {
    uint16_t code;
    uint32_t message;
  } cases[] = {{12631, 11607}, {12638, 11608}, {12650, 10730}, {1, 10730}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Peer peer(script(tnspeer::kerberosReply3(c.code), {}, false));
    EXPECT_EQ(run(peer), TTC_FAILED);
    EXPECT_TRUE(peer.finish()) << peer.error();
    // The connect packet and requests 1 to 3 make four; a fifth would mean that the ticket was
    // forwarded in spite of the error.
    EXPECT_EQ(peer.requests().size(), 4u);
    ASSERT_EQ(records(), 1);
    EXPECT_EQ(last()->getMessageId(), c.message);
    EXPECT_EQ(last()->getCode(), TTC_FAILED);
    handler.removeAllErrorRecords();
  }
}

// Replies too short for what they announce, and a principal over 255 bytes.
TEST_F(PeerKerberosTest, MalformedRepliesAreProtocolErrors) {
  Bytes shortText = tnspeer::kerberosReply2("svc", "host");
  // Two bytes are cut off the end while the length in front of the text still counts them, so the
  // reply announces more than it holds.
  shortText.resize(shortText.size() - 2);
  // In the first case each text is under the limit by itself, but 200 and 60 characters joined by
  // the slash make 261. An empty reply3 means that the client must already fail on reply 2.
  const struct {
    const char* name;
    Bytes reply2;
    Bytes reply3;
  } cases[] = {
      {"principal over 255 bytes", tnspeer::kerberosReply2(std::string(200, 's'), std::string(60, 'h')), Bytes()},
      {"second text cut", shortText, Bytes()},
      {"reply 2 cut in its header", tnspeer::kerberosReply2("svc", "host").substr(0, 15), Bytes()},
      {"reply 2 cut after the first length", tnspeer::kerberosReply2("svc", "host").substr(0, 23), Bytes()},
      {"reply 3 cut before its code", tnspeer::kerberosReply2("svc", "host"),
       tnspeer::kerberosReply3(12631).substr(0, 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Peer::Step> s = {Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
                                 Peer::step(Peer::any(), dataPacket(tnspeer::kerberosReply1())),
                                 Peer::step(Peer::any(), dataPacket(c.reply2))};
    // The step is added just for the case that gets as far as reply 3; elsewhere it would leave
    // the peer waiting for a request that never comes, and finish would report it.
    if (!c.reply3.empty()) s.push_back(Peer::step(Peer::any(), dataPacket(c.reply3)));
    Peer peer(s);
    EXPECT_EQ(run(peer), TTC_FAILED);
    EXPECT_TRUE(peer.finish()) << peer.error();
    ASSERT_EQ(records(), 1);
    EXPECT_EQ(last()->getCode(), TTC_PROTOCOL);
    handler.removeAllErrorRecords();
  }
}

// A token without a Ticket: the walk's step is named and the result is 1.
TEST_F(PeerKerberosTest, UnparsableTokenEndsWithResultOne) {
  tokenBytes = tnspeer::gssToken(kServiceTicket);
  // The outer lengths in the token still describe all its bytes, so the walk gets through the
  // opening elements and runs out of data further in.
  tokenBytes.resize(tokenBytes.size() - 60);  // into the Ticket
  Peer peer({Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
             Peer::step(Peer::any(), dataPacket(tnspeer::kerberosReply1())),
             Peer::step(Peer::any(), dataPacket(tnspeer::kerberosReply2("svc", "host")))});
  EXPECT_EQ(run(peer), 1);
  EXPECT_TRUE(peer.finish()) << peer.error();
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getCode(), TTC_FAILED);
  EXPECT_EQ(narrow(last()->getErrorMessage()), " Parse token 10");
}

// The cache name: the setting, else KRB5CCNAME, else the per-user default;
// the name chosen is stored back (the file itself need not exist).
TEST_F(PeerKerberosTest, CacheNameRule) {
  const char* savedEnv = getenv("KRB5CCNAME");
  // The value is copied because setenv and unsetenv may invalidate the pointer from getenv. After
  // this, savedEnv serves just to tell whether the variable was set.
  std::string saved = savedEnv ? savedEnv : "";
  const std::string missing = home() + "/no_such_cache";
  // For user id 1000 this is /tmp/krb5cc_1000.
  const std::string fallback = "/tmp/krb5cc_" + std::to_string(getuid());
  // The last case sets both the setting and the variable, which proves that the setting wins.
  const struct {
    const char* setting;
    const char* env;
    std::string stored;
  } cases[] = {{nullptr, nullptr, fallback},
               {nullptr, "FILE:/nonexistent/cc_env", "FILE:/nonexistent/cc_env"},
               {"/nonexistent/cc_setting", "FILE:/nonexistent/cc_env", "/nonexistent/cc_setting"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    if (c.env)
      setenv("KRB5CCNAME", c.env, 1);
    else
      unsetenv("KRB5CCNAME");
    // The round before has stored its chosen name here. Left in place it would count as a setting,
    // and the second case would never look at the environment.
    setText(&data.credentialsCacheFile, c.setting);
    Peer peer({Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
               Peer::step(Peer::any(), dataPacket(tnspeer::kerberosReply1())),
               Peer::step(Peer::any(), dataPacket(tnspeer::kerberosReply2("svc", "host")))});
    // The outcome of the run is not checked, since the script ends after reply 2; the name stored
    // in data is what matters.
    run(peer);
    peer.finish();
    EXPECT_EQ(cacheSetting(), c.stored);
    handler.removeAllErrorRecords();
  }
  // The loop uses no assertion that leaves the test early, so the variable is restored even when a
  // check fails.
  if (savedEnv)
    setenv("KRB5CCNAME", saved.c_str(), 1);
  else
    unsetenv("KRB5CCNAME");
}

TEST_F(PeerKerberosTest, MachineNameThatDoesNotResolve) {
  // The top-level domain "invalid" is reserved and never resolves, so the test does not depend on
  // the network it runs in.
  machine = "no-such-host.invalid";
  Peer peer(script(tnspeer::kerberosReply3(), {}, false));
  EXPECT_EQ(run(peer), TTC_FAILED);
  // The result is ignored on purpose: the script still has a step for request 3, which the client
  // does not send.
  peer.finish();
  std::vector<Bytes> sent = peer.requests();
  // Request 3 is never sent: the peer reads nothing but the close.
  ASSERT_GE(sent.size(), 3u);
  // The peer may record the close as a fourth, empty entry, so both forms are accepted.
  EXPECT_TRUE(sent.size() == 3 || (sent.size() == 4 && sent[3].empty()));
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getMessageId(), 10733u);
  std::string text = narrow(last()->getErrorMessage());
  EXPECT_NE(text.find("no-such-host.invalid"), std::string::npos) << text;
  // A percent sign left in the text would mean that the place for the host name was not filled in.
  EXPECT_EQ(text.find('%'), std::string::npos) << text;
}

// Tracing: the first two lines and the encrypted parts; flag 8 adds the
// token's length only. No key, token or plaintext bytes, mode 0600, and a
// planted link is not followed.
TEST_F(PeerKerberosTest, TraceFileIsPrivateAndHoldsNoSecrets) {
  const std::string trace = home() + "/KerberosTracing.txt";
  const std::string planted = home() + "/planted";
  // The link points to a file that does not exist, so a client that followed it would create that
  // file, and the lstat below would find it.
  ASSERT_EQ(symlink(planted.c_str(), trace.c_str()), 0);
  data.kerberosTracing = 1;
  {
    PeerLogon logon(u"scott", "tiger", false, false);
    Peer peer(script(tnspeer::kerberosReply3(), {logon.externalStep(tnspeer::logonStatus(true))}));
    // The logon must succeed even though the trace path is taken by a link.
    EXPECT_EQ(run(peer), 0);
    EXPECT_TRUE(peer.finish()) << peer.error();
  }
  struct stat st;
  EXPECT_NE(lstat(planted.c_str(), &st), 0);  // nothing written through the link
  ASSERT_EQ(unlink(trace.c_str()), 0);

  // Turns the spaced upper-case output of toHex into unbroken lower case. The same form is used
  // for the bytes that must be in the trace and for those that must not, so the matches on the
  // encrypted parts also show that the searches for secrets look for the right spelling.
  auto hexOf = [](const std::string& s) {
    std::string h;
    for (char c : toHex(s))
      if (c != ' ') h += static_cast<char>(tolower(c));
    return h;
  };
  // The value 9 is 1 plus flag 8, so the two rounds differ in that flag alone.
  for (uint32_t flags : {1u, 9u}) {
    SCOPED_TRACE(flags);
    // Each round starts without the file, so the mode checked below is the one it was created with
    // and the text comes from one session.
    unlink(trace.c_str());
    data.kerberosTracing = flags;
    PeerLogon logon(u"scott", "tiger", false, false);
    Peer peer(script(tnspeer::kerberosReply3(), {logon.externalStep(tnspeer::logonStatus(true))}));
    EXPECT_EQ(run(peer), 0);
    EXPECT_TRUE(peer.finish()) << peer.error();
    ASSERT_EQ(stat(trace.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string t = readFile(trace);
    // A position of 0 means that the trace begins with this text.
    EXPECT_EQ(t.find("MIT Kerberos ("), 0u) << t;
    // The 8 in brackets is the length of the principal: 3 for "svc", 1 for the slash and 4 for
    // "host".
    EXPECT_NE(t.find("Service Principal: svc/host (8)\n"), std::string::npos) << t;
    std::string tokenLine = "\t" + std::to_string(tokenBytes.size()) + " :\n";
    // Comparing the two truth values checks both directions: the line must be there with 9 and
    // must be missing with 1.
    EXPECT_EQ(t.find(tokenLine) != std::string::npos, flags == 9) << t;
    for (const std::string& secret : {entries.tgtKey, entries.serviceKey, entries.serviceKey3, kServiceTicket,
                                      kTgtTicket})
      EXPECT_EQ(t.find(hexOf(secret)), std::string::npos) << hexOf(secret);
    EXPECT_EQ(t.find(hexOf(tokenBytes.substr(0, 16))), std::string::npos);
    // The encrypted parts as the peer received them.
    tnspeer::ApRequest ap;
    tnspeer::KrbCred cred;
    std::string why;
    std::vector<Bytes> r = peer.requests();
    ASSERT_TRUE(tnspeer::decodeRequest3(r[3], &ap, &why)) << why;
    ASSERT_TRUE(tnspeer::decodeRequest4(r[4], &cred, &why)) << why;
    // The first 32 bytes are enough to tie the trace to the very cipher text that this peer
    // received.
    EXPECT_NE(t.find(hexOf(ap.cipher.substr(0, 32))), std::string::npos);
    EXPECT_NE(t.find(hexOf(cred.cipher.substr(0, 32))), std::string::npos);
  }
}

}  // namespace
