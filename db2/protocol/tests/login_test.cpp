// The logon exchange: the request chains of each security mechanism as the
// scripted peer receives them, and what the reply handlers make of the
// server's answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drdalogin.h"
#include "drdapeer.h"
#include "drdasocket.h"
#include "requestenv.h"
#include "sqlstate.h"
#include "zucharconv.h"
#include "zutestenv.h"

using drdapeer::Bytes;
using drdapeer::Command;
using drdapeer::ebcdic;
using drdapeer::hex;
using drdapeer::object;
using drdapeer::Peer;

namespace {

// The peer's steps name these command code points in the order a chain must carry them; the
// parameter code points serve to look up or list what a parsed command holds.
const uint16_t kEXCSAT = 0x1041, kACCSEC = 0x106D, kSECCHK = 0x106E, kACCRDB = 0x2001;
const uint16_t kSECMEC = 0x11A2, kRDBNAM = 0x2110, kSECTKN = 0x11DC, kUSRID = 0x11A0, kPASSWORD = 0x11A1;

// Reply DSSs with correlation ids 1, 2 ... in one chain.
Bytes replies(std::vector<Bytes> payloads) {
  // The count restarts with each call, so three payloads carry the ids 1, 2 and 3 and line up with
  // the first, second and third command of the request chain they answer.
  std::vector<drdapeer::Dss> dsss;
  for (size_t i = 0; i < payloads.size(); i++) {
    drdapeer::Dss d;
    d.correlation = static_cast<uint16_t>(i + 1);
    d.payload = payloads[i];
    dsss.push_back(d);
  }
  return drdapeer::chain(dsss);
}

// Order and duplicates are kept, so a comparison with the result pins the sequence of the
// parameters and also tells one SECTKN from two.
std::vector<uint16_t> codesOf(const Command& c) {
  std::vector<uint16_t> out;
  for (const drdapeer::ParsedObject& o : c.parameters) out.push_back(o.codePoint);
  return out;
}

// Fills the name up with 0x40, the EBCDIC blank: "TESTDB" gets 12 of them. The name must not be
// longer than 18 characters, as the subtraction is unsigned.
Bytes rdbName18(const std::string& name) { return ebcdic(name) + Bytes(18 - name.size(), '\x40'); }

// The server's key pair: a fixed exponent, its public key through the
// system's crypto library.
struct ServerKeys {
  Bytes privateKey = hex("3C312FDE412859901EE33C11");
  Bytes publicKey;
  // The member initializer has set privateKey before this body runs, so the public key is the
  // generator raised to that exponent, as 32 bytes.
  ServerKeys() { drdapeer::modExp(drdapeer::kDhGenerator, privateKey, drdapeer::kDhPrime, 32, &publicKey); }
  // The DES key the server derives from the client's key: secret bytes 12
  // to 19 (the library ignores parity).
  Bytes desKey(const Bytes& clientKey) const {
    // Raising the client's public key to the server's exponent gives the same number the client
    // gets from the server's public key and its own exponent. That is why a test can decrypt
    // without ever seeing the client's private key.
    Bytes secret;
    drdapeer::modExp(clientKey, privateKey, drdapeer::kDhPrime, 32, &secret);
    return secret.substr(12, 8);
  }
};

// The padding stays on the result, so callers compare with padded(). A failure returns a text no
// expected value equals, and the comparison then fails with a readable reason.
Bytes decrypt(const Bytes& key, const Bytes& iv, const Bytes& token) {
  Bytes out;
  if (!drdapeer::desCbc(reinterpret_cast<const unsigned char*>(key.data()),
                        reinterpret_cast<const unsigned char*>(iv.data()), token, false, &out))
    return "not decrypted";
  return out;
}

Bytes padded(const Bytes& b) {
  // Between 1 and 8 bytes are added, each holding the number added. The 6 bytes of "dbuser" get
  // two bytes of 2, the 7 of "secret7" one byte of 1; a length that is already a multiple of 8
  // gets a whole block of 8.
  size_t pad = 8 - b.size() % 8;
  return b + Bytes(pad, static_cast<char>(pad));
}

// A logon over a real socket to the scripted peer.
class LoginTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_EQ(cc.initialize(31), 0);
    // Both buffers point at the one converter, which is set before they are initialized.
    r.converter = w.converter = &cc;
    ASSERT_EQ(r.initialize(), 0);
    ASSERT_EQ(w.initialize(), 0);
  }
  void TearDown() override {
    // The working directory belongs to the whole process, so a test that changed it to trace goes
    // back before the next one runs. An empty cwd means the test did not trace.
    if (!cwd.empty()) { EXPECT_EQ(chdir(cwd.c_str()), 0); }
    ZuTestEnv::TearDown();
  }
  // The peer's address has the form "host,port", which openPipe takes whole and which is split at
  // the comma for the logon input. The buffers are bound only once the pipe is open. The function
  // returns void because the ASSERT macros need that.
  void connect(Peer& peer) {
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(wire.initialize(ZU_PROTOCOL_TCPIP), 0);
    // With a limit on the wait, a peer that stops answering fails the test instead of hanging it.
    wire.tcp()->readTimeoutSec = 10;
    ASSERT_EQ(wire.openPipe(reinterpret_cast<const unsigned char*>(peer.address().c_str())), 0);
    wire.bind(&r);
    wire.bind(&w);
    std::string a = peer.address();
    host = a.substr(0, a.find(','));
    port = a.substr(a.find(',') + 1);
  }
  // The result points into the fixture's host and port strings, so it has to be made after
  // connect() and used before the next connect() changes them. Tests that send nothing skip
  // connect() and get empty strings here. Callers change single fields of the copy they receive.
  DrdaLogonInput input(uint16_t mechanism) {
    DrdaLogonInput in;
    in.securityMechanism = mechanism;
    in.userId = "dbuser";
    in.password = "secret7";
    in.rdbName = "TESTDB";
    in.host = host.c_str();
    in.port = port.c_str();
    return in;
  }
  // Chains are counted from 0 through the whole run, across a reconnect: after a refused ACCRDB
  // and a new logon, chain 3 is the second ACCRDB. An index outside what the peer received gives
  // an empty Command, so nothing is read out of range.
  Command command(Peer& peer, size_t chain, size_t dss) {
    Command c;
    auto all = peer.requests();
    std::string why;
    if (chain < all.size() && dss < all[chain].size()) {
      EXPECT_TRUE(drdapeer::parseCommand(all[chain][dss], &c, &why)) << why;
    }
    return c;
  }
  // Runs the wire trace into the test's home. A test may trace more than
  // once: the directory to go back to is the one before the first.
  void traceIntoHome() {
    if (cwd.empty()) {
      char buf[4096];
      ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
      cwd = buf;
    }
    // The directory changes before logging is turned on, because tracePath() looks for the file in
    // the home directory. Callers connect first, since the switch sits on the wire's socket.
    ASSERT_EQ(chdir(home().c_str()), 0);
    wire.socket->setLogging(1);
  }
  // The bytes the trace dump shows, masked bytes as '*' in place of the
  // byte; blocks in order.
  // The trace file: the first free N of "N.out".
  std::string tracePath() {
    // Takes the lowest number for which a file exists, so a test that traces twice must remove the
    // first file before the second is read. With no file the returned path does not open, and
    // tracedBytes() yields an empty string.
    for (int n = 0; n < 10; n++) {
      std::string p = home() + "/" + std::to_string(n) + ".out";
      if (access(p.c_str(), F_OK) == 0) return p;
    }
    return home() + "/none";
  }
  std::string tracedBytes() {
    std::ifstream in(tracePath());
    std::string line, out;
    while (std::getline(in, line)) {
      // Dump lines: eight columns of "XX " and a tab.
      if (line.size() < 25 || line[24] != '\t' || line.compare(0, 3, "HEX") == 0) continue;
      // Columns start at 0, 3, 6 up to 21. Blank columns, as in a last row of fewer than eight
      // bytes, add nothing. A row beginning "C4 ** " adds the byte C4 and then the two-byte mark
      // 01 2A, which stands for one masked byte.
      for (size_t i = 0; i + 2 <= 24; i += 3) {
        std::string two = line.substr(i, 2);
        if (two == "**")
          out += "\x01*";
        else if (two != "  ")
          out += static_cast<char>(std::stoi(two, nullptr, 16));
      }
    }
    return out;
  }

  CharacterConverter cc;
  DrdaSocket wire;
  DrdaNetReadBuffer r;
  DrdaNetWriteBuffer w;
  // The connection object holds pointers to the three members above, so it is declared after them
  // and destroyed before them.
  DrdaCommunication comm{&wire, &r, &w};
  std::string host, port, cwd;
};

// A clear password needs nothing from the server first, so EXCSAT, ACCSEC and SECCHK leave
// together and the script answers them with a single reply chain. Only ACCRDB waits for that
// answer.
TEST_F(LoginTest, Mechanism3SendsOneChainThenAccrdbAndMakesNoKey) {
  Peer peer({Peer::step({kEXCSAT, kACCSEC, kSECCHK},
                        replies({drdapeer::excsatrd(drdapeer::kDb2LUW), drdapeer::accsecrd(3), drdapeer::secchkrm(0)})),
             Peer::step({kACCRDB}, replies({drdapeer::accrdbrm(drdapeer::kDb2LUW)}))});
  connect(peer);
  // Starts at a value that is not success, so the 0 expected below shows that the logon stored the
  // server's code.
  int16_t code = -1;
  ASSERT_EQ(drdaLogon(&comm, input(3), &code), 0) << errorNumbers();
  wire.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(code, 0);
  auto chains = peer.requests();
  ASSERT_EQ(chains.size(), 2u);
  ASSERT_EQ(chains[0].size(), 3u);
  // Bit 0x40 in a DSS header says that another DSS of the same chain follows; the first two carry
  // it and the last does not.
  EXPECT_EQ(chains[0][0].flags & 0x40, 0x40);
  EXPECT_EQ(chains[0][1].flags & 0x40, 0x40);
  EXPECT_EQ(chains[0][2].flags, 0);
  Command accsec = command(peer, 0, 1), secchk = command(peer, 0, 2);
  EXPECT_EQ(codesOf(accsec), (std::vector<uint16_t>{kSECMEC, kRDBNAM}));
  EXPECT_EQ(codesOf(secchk), (std::vector<uint16_t>{kSECMEC, kRDBNAM, kUSRID, kPASSWORD}));
  EXPECT_EQ(secchk.find(kSECMEC)->data, drdapeer::u16(3));
  EXPECT_EQ(secchk.find(kUSRID)->data, ebcdic("dbuser"));
  EXPECT_EQ(secchk.find(kPASSWORD)->data, ebcdic("secret7"));
  // All zero bytes show that no key pair was generated for a mechanism that does not use one.
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(comm.cipher.publicKey), 32), Bytes(32, '\0'));
  // What the server declared.
  EXPECT_STREQ(comm.serverClassName, "QDB2/LINUX");
  EXPECT_EQ(comm.serverVersion, 9);
  EXPECT_EQ(comm.serverRelease, 70);
  EXPECT_EQ(comm.secmgrLevel, 7);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(LoginTest, ExcsatCarriesTheDriversIdentityAndLevels) {
  Peer peer({Peer::step({kEXCSAT, kACCSEC, kSECCHK},
                        replies({drdapeer::excsatrd(drdapeer::kDb2LUW), drdapeer::accsecrd(3), drdapeer::secchkrm(0)})),
             Peer::step({kACCRDB}, replies({drdapeer::accrdbrm(drdapeer::kDb2LUW)}))});
  connect(peer);
  // The level goes out in the manager list as the value after 0x1474, so it is fixed here to make
  // the expected bytes known.
  comm.tcpipLevel = 7;
  ASSERT_EQ(drdaLogon(&comm, input(3)), 0) << errorNumbers();
  wire.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
  // The list is plain pairs of a manager code point and its level, two bytes each and without
  // inner lengths: five pairs make 20 bytes of data under 0x1404.
  Bytes levels = drdapeer::u16(0x1403) + drdapeer::u16(7) + drdapeer::u16(0x1474) + drdapeer::u16(7) +
                 drdapeer::u16(0x2407) + drdapeer::u16(8) + drdapeer::u16(0x240F) + drdapeer::u16(7) +
                 drdapeer::u16(0x1440) + drdapeer::u16(7);
  Bytes expected = object(
      kEXCSAT, object(0x115E, ebcdic("DIVI4DI2")) + object(0x1404, levels) + object(0x1147, ebcdic("05.30.0169")) +
                   object(0x116D, ebcdic("DIVI4DI2 from Linux")) + object(0x115A, ebcdic("QRV00001")));
  // Comparing the whole payload pins the order of the objects as well as their contents; as hex, a
  // mismatch can be read in the test output.
  EXPECT_EQ(drdapeer::toHex(peer.requests()[0][0].payload), drdapeer::toHex(expected));
}

TEST_F(LoginTest, AccrdbMatchesTheTableByteForByte) {
  Peer peer({Peer::step({kEXCSAT, kACCSEC, kSECCHK},
                        replies({drdapeer::excsatrd(drdapeer::kDb2LUW), drdapeer::accsecrd(3), drdapeer::secchkrm(0)})),
             Peer::step({kACCRDB}, replies({drdapeer::accrdbrm(drdapeer::kDb2LUW)}))});
  connect(peer);
  ASSERT_EQ(drdaLogon(&comm, input(3)), 0) << errorNumbers();
  wire.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
  Command accrdb = command(peer, 1, 0);
  ASSERT_EQ(accrdb.codePoint, kACCRDB);
  // The token depends on the local port and the time, so its bytes are taken over from the request
  // into the expected command, and its form is checked on its own at the end.
  const drdapeer::ParsedObject* token = accrdb.find(0x2135);
  ASSERT_NE(token, nullptr);
  // The CCSIDs for single-byte (0x119C), double-byte (0x119D) and mixed (0x119E) data, each as an
  // object of its own inside 0x0035.
  Bytes overrides =
      object(0x119C, drdapeer::u16(1252)) + object(0x119D, drdapeer::u16(1200)) + object(0x119E, drdapeer::u16(1208));
  Bytes expected = object(kACCRDB, object(0x210F, drdapeer::u16(0x2407)) + object(0x2135, token->data) +
                                       object(kRDBNAM, rdbName18("TESTDB")) + object(0x112E, ebcdic("DIVI4DI2")) +
                                       object(0x002F, ebcdic("QTDSQLASC")) + object(0x0035, overrides) +
                                       object(0x211A, drdapeer::u8(0xF1)) + object(0x2121, drdapeer::u16(0x243C)) +
                                       object(0x2120, drdapeer::u16(0x2426)));
  EXPECT_EQ(drdapeer::toHex(peer.requests()[1][0].payload), drdapeer::toHex(expected));
  EXPECT_EQ(accrdb.find(kRDBNAM)->data.size(), 18u);
  // 127.0.0.1 as "7F000001" with a letter for the leading digit, a point,
  // the local port, then 6 raw bytes whose first holds the month.
  ASSERT_EQ(token->data.size(), 19u);
  // The 19 bytes are 8 for the address, 1 for the point, 4 for the port and 6 raw ones. The
  // leading 7 becomes N, counting on from G as 0. The raw part therefore begins at offset 13, and
  // the month is the low half of that byte.
  EXPECT_EQ(token->data.substr(0, 9), ebcdic("NF000001."));
  unsigned month = static_cast<unsigned char>(token->data[13]) & 0x0F;
  EXPECT_GE(month, 1u);
  EXPECT_LE(month, 12u);
}

// One mechanism with the parameter code points its SECCHK must carry, in order. An encrypted user
// ID travels as a SECTKN of its own, which is why that code point can appear twice.
struct EncryptedCase {
  uint16_t mechanism;
  std::vector<uint16_t> secchk;
};

class EncryptedLoginTest : public LoginTest, public testing::WithParamInterface<EncryptedCase> {};

TEST_P(EncryptedLoginTest, CredentialsReachTheServerEncryptedUnderTheAgreedKey) {
  if (!drdapeer::haveBn() || !drdapeer::haveDes()) GTEST_SKIP() << "libcrypto.so.3 not available";
  const EncryptedCase& c = GetParam();
  ServerKeys server;
  // SECCHK cannot join the first chain as it does for mechanism 3: the credentials are encrypted
  // under a key that needs the server's public key, and that arrives only in the reply to ACCSEC.
  Peer peer({Peer::step({kEXCSAT, kACCSEC}, replies({drdapeer::excsatrd(drdapeer::kDb2LUW),
                                                     drdapeer::accsecrd(c.mechanism, server.publicKey)})),
             Peer::step({kSECCHK}, replies({drdapeer::secchkrm(0)})),
             Peer::step({kACCRDB}, replies({drdapeer::accrdbrm(drdapeer::kDb2LUW)}))});
  connect(peer);
  ASSERT_EQ(drdaLogon(&comm, input(c.mechanism)), 0) << errorNumbers();
  wire.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
  ASSERT_EQ(peer.requests().size(), 3u);
  Command accsec = command(peer, 0, 1), secchk = command(peer, 1, 0);
  EXPECT_EQ(codesOf(accsec), (std::vector<uint16_t>{kSECMEC, kRDBNAM, kSECTKN}));
  // In ACCSEC the token is the client's public key; in SECCHK the same code point carries
  // encrypted credentials.
  const Bytes clientKey = accsec.find(kSECTKN)->data;
  ASSERT_EQ(clientKey.size(), 32u);
  EXPECT_EQ(codesOf(secchk), c.secchk);
  const Bytes key = server.desKey(clientKey);
  std::vector<Bytes> tokens;
  // Tokens are collected in the order sent, so with two of them the first is the user ID and the
  // second the password.
  for (const drdapeer::ParsedObject& o : secchk.parameters)
    if (o.codePoint == kSECTKN) tokens.push_back(o.data);
  if (c.mechanism == DRDA_SECMEC_USRENCPWD) {
    // The user ID goes in clear and is the chaining start of the password.
    EXPECT_EQ(secchk.find(kUSRID)->data, ebcdic("dbuser"));
    ASSERT_EQ(tokens.size(), 1u);
    // The chaining start must fill one 8-byte DES block, so the 6 EBCDIC bytes of the user ID are
    // followed by two zero bytes.
    EXPECT_EQ(decrypt(key, ebcdic("dbuser") + Bytes(2, '\0'), tokens[0]), padded(ebcdic("secret7")));
  } else {
    // Here the chaining start is bytes 12 to 19 of the server's public key. Both tokens start from
    // it afresh, so each one decrypts without the other.
    const Bytes iv = server.publicKey.substr(12, 8);
    ASSERT_EQ(tokens.size(), 2u);
    // The 6 bytes of "dbuser" plus 2 of padding make exactly one block.
    EXPECT_EQ(tokens[0].size(), 8u);
    EXPECT_EQ(decrypt(key, iv, tokens[0]), padded(ebcdic("dbuser")));
    EXPECT_EQ(decrypt(key, iv, tokens[1]), padded(ebcdic("secret7")));
  }
  EXPECT_EQ(comm.dataEncryption, c.mechanism == DRDA_SECMEC_EUSRIDDTA ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, EncryptedLoginTest,
                         testing::Values(EncryptedCase{7, {kSECMEC, kRDBNAM, kUSRID, kSECTKN}},
                                         EncryptedCase{9, {kSECMEC, kRDBNAM, kSECTKN, kSECTKN}},
                                         EncryptedCase{10, {kSECMEC, kRDBNAM, kSECTKN, kSECTKN}},
                                         EncryptedCase{13, {kSECMEC, kRDBNAM, kSECTKN, kSECTKN}}),
                         [](const testing::TestParamInfo<EncryptedCase>& i) {
                           // The name becomes the last part of the test's name, such as Secmec7.
                           // It has to be unique within the suite and may hold only letters,
                           // digits and underscores.
                           return "Secmec" + std::to_string(i.param.mechanism);
                         });

// The logon's secrets are wiped where their memory is let go: the request
// that carried the credentials once it has gone out, the agreement's
// private key once the secret is known, and the password and the keys when
// the connection is reset (disconnect).
TEST_F(LoginTest, SecretsAreWipedAfterTheLogonAndAtReset) {
  const bool crypto = drdapeer::haveBn() && drdapeer::haveDes();
  for (uint16_t mechanism : {uint16_t{3}, uint16_t{9}}) {
    SCOPED_TRACE(mechanism);
    // Only the round with an agreed key needs the crypto library; mechanism 3 is checked without
    // it.
    if (mechanism == 9 && !crypto) continue;
    ServerKeys server;
    std::vector<Peer::Step> script;
    if (mechanism == 3) {
      script.push_back(Peer::step({kEXCSAT, kACCSEC, kSECCHK}, replies({drdapeer::excsatrd(drdapeer::kDb2LUW),
                                                                      drdapeer::accsecrd(3), drdapeer::secchkrm(0)})));
    } else {
      script.push_back(Peer::step({kEXCSAT, kACCSEC}, replies({drdapeer::excsatrd(drdapeer::kDb2LUW),
                                                              drdapeer::accsecrd(mechanism, server.publicKey)})));
      script.push_back(Peer::step({kSECCHK}, replies({drdapeer::secchkrm(0)})));
    }
    script.push_back(Peer::step({kACCRDB}, replies({drdapeer::accrdbrm(drdapeer::kDb2LUW)})));
    Peer peer(script);
    connect(peer);
    // Where the request bytes lie: the write buffer's window.
    unsigned char* window = nullptr;
    uint32_t room = 0;
    // One byte is appended so that the buffer has a place to point at, and clear() then drops it
    // again. The check below counts on the logon writing its request to this same memory.
    ASSERT_EQ(w.current->appendInt8(0), 0);
    ASSERT_EQ(w.current->tmpPointer(0, &window, &room, 0), 0);
    w.current->clear();
    // Static because the observer captures nothing and can still reach it. It outlives the loop's
    // round for the same reason, hence the clear() that follows.
    static std::vector<std::pair<const void*, size_t>> wiped;
    wiped.clear();
    drdaWipeObserver = [](const void* p, size_t n) {
      // Zero by the time anyone hears of it.
      for (size_t i = 0; i < n; i++) EXPECT_EQ(static_cast<const unsigned char*>(p)[i], 0) << i;
      wiped.push_back({p, n});
    };
    // The start address must match exactly while the length may be greater, because a wipe can
    // cover a whole buffer and not just the secret in it.
    auto wipedAt = [&](const void* p, size_t atLeast) {
      for (const auto& e : wiped)
        if (e.first == p && e.second >= atLeast) return true;
      return false;
    };
    EXPECT_EQ(drdaLogon(&comm, input(mechanism)), 0) << errorNumbers();
    EXPECT_TRUE(wipedAt(window, 64)) << "the request with the credentials";
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(comm.cipher.privateKey), 32), Bytes(32, '\0'));
    // Only the address is kept, since reset() lets go of the password; the memory behind it is not
    // read afterwards.
    const void* password = comm.password;
    ASSERT_NE(password, nullptr);
    // Forgets the wipes made during the logon, so that those found below are the work of reset()
    // alone.
    wiped.clear();
    comm.reset();
    EXPECT_TRUE(wipedAt(password, strlen("secret7"))) << "the password";
    EXPECT_TRUE(wipedAt(comm.cipher.sharedSecret, 32)) << "the shared secret";
    EXPECT_TRUE(wipedAt(comm.cipher.desKey, 8)) << "the DES key";
    // The observer is global and would go on checking and recording wipes outside this round, so
    // it is taken out before the connection is closed.
    drdaWipeObserver = nullptr;
    wire.closePipe();
    peer.finish();
  }
}

TEST_F(LoginTest, Mechanism4SendsTheUserIdOnly) {
  Peer peer({Peer::step({kEXCSAT, kACCSEC}, replies({drdapeer::excsatrd(drdapeer::kDb2LUW), drdapeer::accsecrd(4)})),
             Peer::step({kSECCHK}, replies({drdapeer::secchkrm(0)})),
             Peer::step({kACCRDB}, replies({drdapeer::accrdbrm(drdapeer::kDb2LUW)}))});
  connect(peer);
  DrdaLogonInput in = input(4);
  // An empty password is no error for this mechanism, and no kPASSWORD parameter is sent.
  in.password = "";
  // The RDB name came from Location: the user ID goes upper-cased.
  in.databaseNameGiven = 0;
  ASSERT_EQ(drdaLogon(&comm, in), 0) << errorNumbers();
  wire.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
  Command secchk = command(peer, 1, 0);
  EXPECT_EQ(codesOf(secchk), (std::vector<uint16_t>{kSECMEC, kRDBNAM, kUSRID}));
  EXPECT_EQ(secchk.find(kUSRID)->data, ebcdic("DBUSER"));
}

// The password and every security token are masked in the wire trace.
TEST_F(LoginTest, TraceHoldsNoPasswordAndNoSecurityToken) {
  if (!drdapeer::haveBn() || !drdapeer::haveDes()) GTEST_SKIP() << "libcrypto.so.3 not available";
  // Mechanism 3 puts a password on the wire and mechanism 9 puts keys and encrypted tokens there,
  // so the two rounds cover both kinds of masked parameter.
  for (uint16_t mechanism : {3, 9}) {
    SCOPED_TRACE(mechanism);
    ServerKeys server;
    std::vector<Peer::Step> script;
    if (mechanism == 3) {
      script.push_back(
          Peer::step({kEXCSAT, kACCSEC, kSECCHK},
                     replies({drdapeer::excsatrd(drdapeer::kDb2LUW), drdapeer::accsecrd(3), drdapeer::secchkrm(0)})));
    } else {
      script.push_back(Peer::step({kEXCSAT, kACCSEC}, replies({drdapeer::excsatrd(drdapeer::kDb2LUW),
                                                               drdapeer::accsecrd(9, server.publicKey)})));
      script.push_back(Peer::step({kSECCHK}, replies({drdapeer::secchkrm(0)})));
    }
    script.push_back(Peer::step({kACCRDB}, replies({drdapeer::accrdbrm(drdapeer::kDb2LUW)})));
    Peer peer(script);
    connect(peer);
    traceIntoHome();
    ASSERT_EQ(drdaLogon(&comm, input(mechanism)), 0) << errorNumbers();
    wire.socket->setLogging(0);
    wire.closePipe();
    ASSERT_TRUE(peer.finish()) << peer.error();
    std::string traced = tracedBytes();
    // Without this the second round would find the first round's file, as tracePath() returns the
    // lowest number that exists.
    unlink(tracePath().c_str());
    // The driver's name goes out in clear in EXCSAT. Finding it proves that the dump was read and
    // parsed; with an empty result the checks for absent secrets would pass without meaning
    // anything.
    ASSERT_NE(traced.find(ebcdic("DIVI4DI2")), std::string::npos) << "no dump read";
    EXPECT_NE(traced.find("\x01*"), std::string::npos);
    EXPECT_EQ(traced.find(ebcdic("secret7")), std::string::npos);
    for (const auto& chain : peer.requests())
      for (const drdapeer::ParsedDss& d : chain) {
        Command c;
        std::string why;
        if (!drdapeer::parseCommand(d, &c, &why)) continue;
        // For mechanism 9 this covers the client's public key in ACCSEC and both tokens in SECCHK.
        // Mechanism 3 sends no such parameter, so there the password check above does the work.
        for (const drdapeer::ParsedObject& o : c.parameters)
          if (o.codePoint == kSECTKN) { EXPECT_EQ(traced.find(o.data), std::string::npos) << drdapeer::toHex(o.data); }
      }
    // The server's key arrives in a reply and so is not among the requests walked above.
    if (mechanism == 9) { EXPECT_EQ(traced.find(server.publicKey), std::string::npos); }
  }
}

// The server asks for a new security exchange: one new logon on a new
// connection, whose ACCRDB reply the running walk reads.
TEST_F(LoginTest, SecurityCheckCode10LogsOnOnceMoreOnANewConnection) {
  auto again =
      Peer::step({kEXCSAT, kACCSEC, kSECCHK},
                 replies({drdapeer::excsatrd(drdapeer::kDb2zOS), drdapeer::accsecrd(3), drdapeer::secchkrm(0)}));
  // Marks the step as one for which the peer takes a new connection; the steps after it run on
  // that connection.
  again.acceptAgain = true;
  Peer peer({Peer::step({kEXCSAT, kACCSEC, kSECCHK}, replies({drdapeer::excsatrd(drdapeer::kDb2LUW),
                                                              drdapeer::accsecrd(3), drdapeer::secchkrm(10, 8)})),
             again, Peer::step({kACCRDB}, replies({drdapeer::accrdbrm(drdapeer::kDb2zOS)}))});
  connect(peer);
  ASSERT_EQ(drdaSetLogonInput(&comm, input(3)), 0);
  DrdaLoginRequest login(&comm);
  // Takes away the pause before the second logon, so the test does not wait.
  login.securityRetryDelayMs = 0;
  // Both security exchanges take place inside this call. What remains for processReply() is the
  // ACCRDB reply.
  ASSERT_EQ(login.submitRequest(), 0) << errorNumbers();
  ASSERT_EQ(login.processReply(), 0) << errorNumbers();
  wire.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(peer.connections(), 2);
  // The refused chain, the repeated chain and one ACCRDB: none was sent after the refusal.
  EXPECT_EQ(peer.requests().size(), 3u);
  EXPECT_EQ(login.securityCheckCode, 0);
  // Only the second connection answers as Db2 for z/OS, so this product ID shows whose reply was
  // read.
  EXPECT_STREQ(comm.productId, "DSN09015");
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(LoginTest, SecondRequestForANewExchangeFailsWith8273) {
  auto again =
      Peer::step({kEXCSAT, kACCSEC, kSECCHK},
                 replies({drdapeer::excsatrd(drdapeer::kDb2LUW), drdapeer::accsecrd(3), drdapeer::secchkrm(10, 8)}));
  again.acceptAgain = true;
  Peer peer({Peer::step({kEXCSAT, kACCSEC, kSECCHK}, replies({drdapeer::excsatrd(drdapeer::kDb2LUW),
                                                              drdapeer::accsecrd(3), drdapeer::secchkrm(10, 8)})),
             again});
  connect(peer);
  ASSERT_EQ(drdaSetLogonInput(&comm, input(3)), 0);
  DrdaLoginRequest login(&comm);
  login.securityRetryDelayMs = 0;
  // The second code 10 ends the logon within submitRequest(). The script has no ACCRDB step
  // because none may follow, and the connection count below rules out a third attempt.
  EXPECT_EQ(login.submitRequest(), 1);
  wire.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(peer.connections(), 2);
  EXPECT_EQ(errorNumbers(), "8273");
}

// Refusals in the ACCRDB reply that ask for one new logon on a new
// connection (RDBACCRM; VALNSPRM naming CCSIDSBC, then with 1208): the new
// logon's reply is walked; a second refusal fails, with no third logon.
TEST_F(LoginTest, AccrdbRefusalsLogOnOnceMore) {
  // The failure is the error number expected when the second logon is refused as well; secondSbcs
  // is the single-byte CCSID the second ACCRDB must offer.
  struct Case {
    const char* name;
    Bytes refusal;
    const char* failure;
    uint16_t secondSbcs;
  };
  const Case cases[] = {
      {"RDBACCRM", object(0x2207, object(0x1149, drdapeer::u16(8))), "1244", 1252},
      {"VALNSPRM", object(0x1252, object(0x1149, drdapeer::u16(8)) + object(0x000C, drdapeer::u16(0x119C))), "8332",
       1208},
  };
  const Bytes logon = replies({drdapeer::excsatrd(drdapeer::kDb2zOS), drdapeer::accsecrd(3), drdapeer::secchkrm(0)});
  for (const Case& c : cases)
    for (bool refusedAgain : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (refusedAgain ? " twice" : " once"));
      errors().deleteContents();
      // The connection object is shared by all rounds, and a VALNSPRM round leaves 1208 behind, so
      // the first ACCRDB of the next one would otherwise not offer 1252.
      comm.clientSbcsCcsid = 1252;
      auto again = Peer::step({kEXCSAT, kACCSEC, kSECCHK}, logon);
      again.acceptAgain = true;
      Peer peer({Peer::step({kEXCSAT, kACCSEC, kSECCHK}, logon), Peer::step({kACCRDB}, replies({c.refusal})), again,
                 Peer::step({kACCRDB}, replies({refusedAgain ? c.refusal : drdapeer::accrdbrm(drdapeer::kDb2zOS)}))});
      connect(peer);
      // Only the new logon's ACCRDB reply names a product.
      ramFree(comm.productId);
      comm.productId = nullptr;
      EXPECT_EQ(drdaLogon(&comm, input(3)), refusedAgain ? 1 : 0);
      wire.closePipe();
      ASSERT_TRUE(peer.finish()) << peer.error();
      EXPECT_EQ(peer.connections(), 2);
      ASSERT_EQ(peer.requests().size(), 4u);
      // The overrides begin with the single-byte CCSID object: two bytes of length, two of code
      // point, then the value at offset 4. That is 04E4 for 1252 and 04B8 for 1208.
      EXPECT_EQ(command(peer, 1, 0).find(0x0035)->data.substr(4, 2), drdapeer::u16(1252));
      EXPECT_EQ(command(peer, 3, 0).find(0x0035)->data.substr(4, 2), drdapeer::u16(c.secondSbcs));
      EXPECT_EQ(errorNumbers(), refusedAgain ? c.failure : "");
      if (!refusedAgain) { EXPECT_STREQ(comm.productId, "DSN09015"); }
    }
}

TEST_F(LoginTest, MissingCredentialsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    uint16_t mechanism;
    const char* user;
    const char* password;
    const char* numbers;
  };
  // A missing user ID gives 8278 and a missing password 8277. With mechanism 4 both are empty, yet
  // only the user ID is reported.
  const Case cases[] = {{3, "", "pw", "8278"},
                        {3, "dbuser", "", "8277"},
                        {9, "", "pw", "8278"},
                        {7, "dbuser", "", "8277"},
                        {4, "", "", "8278"}};
  for (const Case& c : cases) {
    errors().deleteContents();
    DrdaLogonInput in = input(c.mechanism);
    in.userId = c.user;
    in.password = c.password;
    // Storing the input succeeds even with empty credentials; the refusal comes from
    // writeSECCHK(), which is called directly and without a peer.
    ASSERT_EQ(drdaSetLogonInput(&comm, in), 0);
    DrdaLoginRequest login(&comm);
    EXPECT_EQ(login.writeSECCHK(), 1) << c.mechanism;
    EXPECT_EQ(errorNumbers(), c.numbers) << c.mechanism;
  }
}

// ---- Reply handlers on buffered replies ------------------------------------

class LoginReplyTest : public RequestEnv {
 protected:
  void SetUp() override {
    RequestEnv::SetUp();
    // Clears what is known about the server, so that the version and class checked later come from
    // the replies a test feeds in.
    comm.serverInfoSet = 0;
    comm.serverClass = 0;
    // Seven bytes: the six letters and the terminating zero. The name turns up in the text of a
    // refusal.
    comm.rdbName = static_cast<char*>(ramMalloc(7));
    memcpy(comm.rdbName, "TESTDB", 7);
  }
  // Each call uses a new login request on the same connection object, so what one reply sets is
  // still there for the next. The security check code is copied out because the request ends with
  // the call.
  int walk(const Bytes& wire) {
    reply(wire);
    DrdaLoginRequest login(&comm);
    int rc = login.processReply();
    code = login.securityCheckCode;
    return rc;
  }
  int16_t code = -1;
};

TEST_F(LoginReplyTest, SecurityCheckCodesRefuseTheLogon) {
  useModuleCatalogue("drdaprotocol", DRDA_FRAGMENTS);
  struct Case {
    uint8_t code;
    uint16_t message;
    const char* state;
  };
  const Case cases[] = {{0x01, 8264, "HY000"},
                        {0x09, 8272, "HY000"},
                        {0x0B, 8274, "HY000"},
                        {0x0E, 8275, "28000"},
                        {0x0F, 8276, "28000"},
                        {0x12, 8279, "28000"},
                        {0x13, 8280, "28000"},
                        {0x14, 8280, "28000"},
                        // Codes without a meaning of their own still refuse.
                        {0x0C, 8282, "28000"},
                        {0x0D, 8282, "28000"},
                        {0x15, 8282, "28000"},
                        {0xFF, 8282, "28000"}};
  for (const Case& c : cases) {
    errors().deleteContents();
    EXPECT_EQ(walk(replies({drdapeer::secchkrm(c.code, 8)})), 1) << int(c.code);
    EXPECT_EQ(code, c.code);
    // Stops the test if the list is not exactly this one error, because the next line reads the
    // first entry.
    ASSERT_EQ(errorNumbers(), std::to_string(c.message)) << int(c.code);
    EXPECT_EQ(stateOf(errors().errorAt(0)), c.state) << int(c.code);
  }
  errors().deleteContents();
  EXPECT_EQ(walk(replies({drdapeer::secchkrm(0x0C, 8)})), 1);
  EXPECT_NE(text(errors().errorAt(0)).find("TESTDB"), std::string::npos) << text(errors().errorAt(0));
  errors().deleteContents();
  EXPECT_EQ(walk(replies({drdapeer::secchkrm(0)})), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(LoginReplyTest, VersionsFromProductIdAndReleaseLevel) {
  // After the three product letters come two digits of version, two of release and one of
  // modification. The release is stored as ten times the release plus the modification: 09, 01 and
  // 5 give 9 and 15, and V05R04M0 gives 5 and 40.
  EXPECT_EQ(walk(replies({object(0x2201, object(0x1149, drdapeer::u16(0)) + object(0x112E, ebcdic("DSN09015")))})), 0);
  EXPECT_EQ(comm.serverVersion, 9);
  EXPECT_EQ(comm.serverRelease, 15);
  EXPECT_EQ(walk(replies({object(0x1443, object(0x115A, ebcdic("V05R04M0")))})), 0);
  EXPECT_EQ(comm.serverClass, DRDA_CLASS_ISERIES);
  EXPECT_EQ(comm.serverVersion, 5);
  EXPECT_EQ(comm.serverRelease, 40);
  EXPECT_STREQ(comm.serverReleaseLevel, "V05R04M0");
  // The product ID comes after the release level and sets both again.
  EXPECT_EQ(walk(replies({object(0x2201, object(0x112E, ebcdic("QSQ07010")))})), 0);
  EXPECT_EQ(comm.serverVersion, 7);
  EXPECT_EQ(comm.serverRelease, 10);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(LoginReplyTest, GrantedMechanismOtherThanRequestedFailsWith8339) {
  useModuleCatalogue("drdaprotocol", DRDA_FRAGMENTS);
  // Derby's answer to 7: the mechanisms it has.
  comm.securityMechanism = 7;
  // The list offers 9, which also encrypts, but 7 is not in it, and the logon does not pick
  // another mechanism by itself. The message names the mechanism that was asked for.
  EXPECT_EQ(walk(replies({object(
                0x14AC, object(0x11A2, drdapeer::u16(3) + drdapeer::u16(9) + drdapeer::u16(4) + drdapeer::u16(8)))})),
            1);
  ASSERT_EQ(errorNumbers(), "8339");
  EXPECT_NE(text(errors().errorAt(0)).find("Encrypt Password"), std::string::npos);
  errors().deleteContents();
  comm.securityMechanism = 9;
  EXPECT_EQ(walk(replies({object(0x14AC, object(0x11A2, drdapeer::u16(3)))})), 1);
  EXPECT_NE(text(errors().errorAt(0)).find("Encrypt UserId and Password"), std::string::npos);
}

// A server (or anyone on the path) that claims an old security manager must
// not turn an encrypted logon into a clear password; over TLS it may.
TEST_F(LoginReplyTest, OldSecurityManagerDowngradesOnlyOverTls) {
  // The second pair is the one that matters: it gives the security manager 0x1440 level 5, which
  // ends up in secmgrLevel.
  Bytes old = object(
      0x1443, object(0x1404, drdapeer::u16(0x1403) + drdapeer::u16(7) + drdapeer::u16(0x1440) + drdapeer::u16(5)));
  comm.securityMechanism = 9;
  EXPECT_EQ(walk(replies({old})), 1);
  EXPECT_EQ(errorNumbers(), "8339");
  EXPECT_EQ(comm.securityMechanism, 9);
  errors().deleteContents();
  // The same reply again with only this flag changed, so the different outcome is due to it alone.
  comm.tls = 1;
  EXPECT_EQ(walk(replies({old})), 0);
  EXPECT_EQ(comm.securityMechanism, 3);
  EXPECT_EQ(comm.secmgrLevel, 5);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(LoginReplyTest, ServerKeyOfAnotherLengthOrWithoutASecretIsRefused) {
  comm.securityMechanism = 9;
  unsigned char key[32];
  // Makes the client's own key pair, which a real logon would have done before the server's key
  // arrives.
  ASSERT_EQ(comm.cipher.getConnectionKey(key), 0);
  // One byte too short, one too long, and a key of the right length whose value is 1. Any power of
  // 1 is 1, so the last would give the same secret whatever the private key.
  const Bytes refused[] = {Bytes(31, '\x11'), Bytes(33, '\x11'), Bytes(31, '\0') + drdapeer::u8(1)};
  for (const Bytes& k : refused) {
    errors().deleteContents();
    EXPECT_EQ(walk(replies({drdapeer::accsecrd(9, k)})), 1) << drdapeer::toHex(k);
    EXPECT_EQ(errorNumbers(), "8349");
  }
}

TEST_F(LoginReplyTest, CancelTargetShorterThanItsFixedPartIsAProtocolError) {
  // The fixed part is 6 bytes, a port (1F90 is 8080) and four more, with the host name behind it.
  // The second reply stops after 4 bytes and leaves the host from the first one in place.
  EXPECT_EQ(walk(replies({object(0x2201, object(0x1912, hex("1F90 00000000") + ebcdic("db2host")))})), 0);
  EXPECT_STREQ(comm.cancelPort, "8080");
  EXPECT_STREQ(comm.cancelHost, "db2host");
  EXPECT_EQ(walk(replies({object(0x2201, object(0x1912, hex("1F90 0000")))})), 1);
  EXPECT_EQ(errorNumbers(), std::to_string(DRDA_ERR_PROTOCOL));
  EXPECT_STREQ(comm.cancelHost, "db2host");
}

// A text's length is the server's: one beyond what the reply still holds
// is a protocol error before any room is made for it, for every text.
TEST_F(LoginReplyTest, TextLongerThanTheReplyIsAProtocolError) {
  struct Case {
    uint16_t parent, codePoint;
  };
  const Case cases[] = {{0x1443, 0x115E}, {0x1443, 0x1147}, {0x1443, 0x116D}, {0x1443, 0x115A},
                        {0x14AC, 0x1C02}, {0x2201, 0x112E}, {0x2201, 0x002F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePoint);
    errors().deleteContents();
    // A protocol error marks the read buffer unusable, and the mark stays; it is taken back so
    // that each case begins with a buffer that can be read.
    r.unusable = 0;
    // The high bit in 8008 marks the extended form: 8 is the size of the header, whose last four
    // bytes hold the data length. The claim is FFFFFFF0 bytes, while a single one follows.
    const Bytes claim = drdapeer::u16(0x8008) + drdapeer::u16(c.codePoint) + hex("FFFFFFF0") + ebcdic("A");
    EXPECT_EQ(walk(replies({object(c.parent, claim)})), 1);
    EXPECT_EQ(errorNumbers(), std::to_string(DRDA_ERR_PROTOCOL));
    EXPECT_EQ(r.unusable, 1u);
  }
  // Its true length in the same form: the text is read.
  errors().deleteContents();
  r.unusable = 0;
  const Bytes exact = drdapeer::u16(0x8008) + drdapeer::u16(0x116D) + hex("00000003") + ebcdic("SRV");
  EXPECT_EQ(walk(replies({object(0x1443, exact)})), 0);
  EXPECT_STREQ(comm.serverName, "SRV");
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(LoginReplyTest, InterruptAddressAndToken) {
  comm.cmntcpipLevel = 8;
  Bytes mapped = hex("00000000 00000000 0000FFFF 0A000102 01BB");
  Bytes v6 = hex("20010DB8 00000000 00000000 00000001 1F90");
  EXPECT_EQ(walk(replies({object(0x2201, object(0x2103, hex("0102030405")) + object(0x11E8, mapped))})), 0);
  EXPECT_STREQ(comm.cancelHost, "10.0.1.2");
  EXPECT_STREQ(comm.cancelPort, "443");
  ASSERT_EQ(comm.interruptTokenLength, 5);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(comm.interruptToken), 5), hex("0102030405"));
  EXPECT_EQ(walk(replies({object(0x2201, object(0x11E8, v6))})), 0);
  EXPECT_STREQ(comm.cancelHost, "2001:0db8:0000:0000:0000:0000:0000:0001");
  // At level 7 the same code point holds a 4-byte address and the port, 6 bytes in all, so the 3
  // bytes sent last are too few.
  comm.cmntcpipLevel = 7;
  EXPECT_EQ(walk(replies({object(0x2201, object(0x11E8, hex("7F000001 0050")))})), 0);
  EXPECT_STREQ(comm.cancelHost, "127.0.0.1");
  EXPECT_STREQ(comm.cancelPort, "80");
  // Shorter than an address and a port: not read beyond.
  EXPECT_EQ(walk(replies({object(0x2201, object(0x11E8, hex("7F0000")))})), 1);
  EXPECT_EQ(errorNumbers(), std::to_string(DRDA_ERR_PROTOCOL));
}

TEST_F(LoginReplyTest, TypeOverridesSetTheReplyCcsids) {
  // The mixed CCSID stands before the double-byte one here, unlike in the driver's own ACCRDB, so
  // the values must be told apart by code point and not by position.
  EXPECT_EQ(walk(replies({object(
                0x2201, object(0x0035, object(0x119C, drdapeer::u16(1208)) + object(0x119E, drdapeer::u16(1208)) +
                                           object(0x119D, drdapeer::u16(1200))))})),
            0);
  EXPECT_EQ(comm.serverSbcsCcsid, 1208);
  EXPECT_EQ(comm.serverMbcsCcsid, 1208);
  EXPECT_EQ(comm.serverDbcsCcsid, 1200);
  // The CCSIDs have to reach the read and write buffers as well as the connection object.
  EXPECT_EQ(r.sbcsCcsid, 1208);
  EXPECT_EQ(w.mbcsCcsid, 1208);
  EXPECT_EQ(w.dbcsCcsid, 1200);
  EXPECT_EQ(errorNumbers(), "");
}

}  // namespace
