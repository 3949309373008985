// The logon at the end of the session set-up over a socket without a peer:
// the replies come from the peer's encoders (its own verifier and DES), the
// calls the session wrote are decoded by the peer's decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peerconnect.h"
#include "peerdes.h"
#include "peerlogon.h"
#include "ttcsession.h"

using tnspeer::Bytes;
using tnspeer::dataPacket;
using tnspeer::LogonCall;
using tnspeer::PeerLogon;

namespace {

inline void setWide(unsigned short** field, const std::u16string& text) {
  ramFree(*field);
  *field = static_cast<unsigned short*>(ramMalloc((text.size() + 1) * sizeof(unsigned short)));
  for (size_t i = 0; i <= text.size(); i++) (*field)[i] = i < text.size() ? text[i] : 0;
}

class Logon : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    setText(&data.userName, "scott");
    setText(&data.password, "tiger");
  }
  // Attached and negotiated replies given: a server in set 31 (plain
  // strings, single-byte wire set), or with vcs a server in 35 that the
  // client, wanting ISO-8859-1, meets in 871 with VCS strings.
  AddressSock* negotiated(bool vcs = false) {
    data.wantedCodePage = vcs ? 4 : -1;
    AddressSock* s = scripted();
    s->give(tnspeer::accept(4086));
    EXPECT_EQ(server.serverAttach(&data), 0);
    s->written.clear();
    tnspeer::ProtocolReply p;
    p.charSet = vcs ? 35 : 31;
    s->give(dataPacket(tnspeer::protocolReply(p)));
    s->give(dataPacket(tnspeer::dataTypesReply()));
    s->give(dataPacket(tnspeer::versionReply(tnspeer::versionNumber(11, 2, 0, 1), "Release", vcs)));
    return s;
  }
  static Bytes keyReply(PeerLogon& peer, bool lowerCase = false, uint16_t length = 16) {
    return peer.sessionKeyStep(lowerCase, length, true).reply;
  }
  // The logon calls the session wrote after the three negotiation requests.
  std::vector<LogonCall> calls(bool vcs) {
    std::vector<tnspeer::Packet> sent;
    std::string why;
    EXPECT_TRUE(tnspeer::parsePackets(static_cast<AddressSock*>(server.socket)->written, &sent, &why)) << why;
    std::vector<LogonCall> out;
    for (size_t i = 3; i < sent.size(); i++) {
      LogonCall c;
      EXPECT_TRUE(tnspeer::decodeLogonCall(sent[i].payload(), vcs, &c, &why)) << "call " << i << ": " << why;
      out.push_back(c);
    }
    return out;
  }
  size_t packetsSent() {
    std::vector<tnspeer::Packet> sent;
    std::string why;
    tnspeer::parsePackets(static_cast<AddressSock*>(server.socket)->written, &sent, &why);
    return sent.size();
  }
  std::string codes() {
    std::string s;
    for (TTCError* e = last(); e; e = e->getNext()) s += std::to_string(e->getCode()) + " ";
    return s;
  }
  // The full password logon against the peer's replies; the password the
  // 0x51 call carried, decrypted by the peer.
  std::string passwordLogon(bool vcs, const std::u16string& peerUser = u"scott", bool lowerCase = false) {
    AddressSock* s = negotiated(vcs);
    PeerLogon peer(peerUser, narrowPassword(), vcs, vcs);
    s->give(keyReply(peer, lowerCase));
    s->give(dataPacket(tnspeer::logonStatus(true)));
    EXPECT_EQ(server.sessionBegin(1), 0) << codes();
    std::vector<LogonCall> c = calls(vcs);
    EXPECT_EQ(c.size(), 2u);
    if (c.size() != 2) return "(no call)";
    std::string password;
    EXPECT_TRUE(tnspeer::decryptPassword(peer.sessionKey(), c[1].password, &password)) << c[1].password;
    return password;
  }
  std::string narrowPassword() { return narrow(data.password); }
};

// The three calls field by field: the peer's decoder checks every fixed
// field; the lengths, flags and strings are checked here.
TEST_F(Logon, SessionKeyAndPasswordCallsCarryTheirFields) {
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  machine = "DBClient";
  for (bool vcs : {false, true}) {
    SCOPED_TRACE(vcs ? "VCS strings" : "plain strings");
    EXPECT_EQ(passwordLogon(vcs), "tiger");
    std::vector<LogonCall> c = calls(vcs);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].function, 0x52);
    EXPECT_EQ(c[0].userLength, 5);
    EXPECT_EQ(c[0].passwordLength, 0);
    EXPECT_EQ(c[0].password, "");
    EXPECT_EQ(c[0].keyFlag1, 1);
    EXPECT_EQ(c[0].keyFlag2, 1);
    EXPECT_EQ(c[1].function, 0x51);
    EXPECT_EQ(c[1].passwordLength, 17);
    EXPECT_EQ(c[1].password.size(), 17u);
    EXPECT_EQ(c[1].keyFlag1, 0);
    EXPECT_EQ(c[1].keyFlag2, 0);
    for (const LogonCall& k : c) {
      EXPECT_EQ(k.user, "scott");
      EXPECT_EQ(k.terminal, "unknown");
      EXPECT_EQ(k.machine, "dbclient");
      EXPECT_EQ(k.machineLength, 8);
      EXPECT_EQ(k.processUser, "scott");
      EXPECT_EQ(k.processUserLength, 5);
      EXPECT_EQ(k.program, "VELTR ODBC Oracle");
    }
    EXPECT_EQ(records(), 0) << codes();
    handler.removeAllErrorRecords();
    server.serverDetach();
  }
}

struct LengthCase {
  const char* password;
  size_t textLength;
  char last;
};
class PasswordLengths : public Logon, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(PasswordLengths, EncryptedTextAndItsLengthField) {
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  setText(&data.password, GetParam().password);
  EXPECT_EQ(passwordLogon(false), GetParam().password);
  std::vector<LogonCall> c = calls(false);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1].passwordLength, static_cast<int32_t>(GetParam().textLength));
  ASSERT_EQ(c[1].password.size(), GetParam().textLength);
  EXPECT_EQ(c[1].password.back(), GetParam().last);
}

INSTANTIATE_TEST_SUITE_P(Passwords, PasswordLengths,
                         ::testing::Values(LengthCase{"", 1, '0'}, LengthCase{"1234567", 17, '1'},
                                           LengthCase{"12345678", 17, '0'}, LengthCase{"123456789", 33, '7'}));

// The peer draws its verifier from the upper-case name: the session's own
// verifier of a name in any case unlocks the same key.
TEST_F(Logon, UserNameInAnyCaseUnlocksTheSessionKey) {
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  setText(&data.userName, "ScOtT");
  EXPECT_EQ(passwordLogon(false, u"SCOTT"), "tiger");
}

TEST_F(Logon, LowerCaseSessionKeyDecodesLikeUpperCase) {
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  EXPECT_EQ(passwordLogon(false, u"scott", true), "tiger");
}

// A wrong verifier gives a wrong session key: the peer cannot read the password.
TEST_F(Logon, WrongVerifierGivesAnUnreadablePassword) {
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  setText(&data.password, "tigers");
  AddressSock* s = negotiated();
  PeerLogon peer(u"scott", "tiger", false, false);
  s->give(keyReply(peer));
  s->give(dataPacket(tnspeer::logonStatus(true)));
  EXPECT_EQ(server.sessionBegin(1), 0);
  std::vector<LogonCall> c = calls(false);
  ASSERT_EQ(c.size(), 2u);
  std::string password;
  tnspeer::decryptPassword(peer.sessionKey(), c[1].password, &password);
  EXPECT_NE(password, "tigers");
}

// On a single-byte wire set a user character above U+1FFF is hashed as
// "?": the peer's verifier of "A?" unlocks the key.
TEST_F(Logon, WideUserCharacterOnASingleByteSetIsHashedAsQuestionMark) {
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  setWide(&data.userName, u"a\u3042");
  EXPECT_EQ(passwordLogon(false, u"A?"), "tiger");
  EXPECT_EQ(server.wireCharSet, 31);
}

TEST_F(Logon, MultiByteWireSetFoldsAccentedLetters) {
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  setWide(&data.userName, u"j\u00fcrgen");
  setText(&data.password, "geheim");
  EXPECT_EQ(passwordLogon(true, u"JURGEN"), "geheim");
  EXPECT_EQ(server.wireCharSet, 871);
  std::vector<LogonCall> c = calls(true);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].user, "j\xc3\xbcrgen");
  EXPECT_EQ(c[0].userLength, 7);
  EXPECT_EQ(c[0].processUserLength, 6);
}

// Method 3 (operating-system user) with a user and password: refused
// before any logon call.
TEST_F(Logon, OsAuthenticationWithAUserIsRefusedBeforeAnyCall) {
  data.authenticationMethod = 3;
  negotiated();
  EXPECT_EQ(server.sessionBegin(1), TTC_FAILED);
  EXPECT_EQ(packetsSent(), 3u);
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getCode(), TTC_INVALID);
  EXPECT_EQ(last()->getMessageId(), 10716u);
  EXPECT_EQ(narrow(last()->getErrorMessage()), catalogue(10716));
}

// User "/" (external credentials, no user name): one 0x3A call with the
// operating-system user as process user.
TEST_F(Logon, ExternalLogonSendsOneCallWithTheOsUser) {
  data.authenticationMethod = 3;
  setText(&data.userName, nullptr);
  setText(&data.password, nullptr);
  AddressSock* s = negotiated();
  s->give(dataPacket(tnspeer::logonStatus(true)));
  EXPECT_EQ(server.sessionBegin(2), 0) << codes();
  std::vector<LogonCall> c = calls(false);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].function, 0x3A);
  EXPECT_EQ(c[0].userLength, 0);
  EXPECT_EQ(c[0].passwordLength, 0);
  EXPECT_EQ(c[0].processUser, "appuser");
  EXPECT_EQ(c[0].processUserLength, 7);
  EXPECT_EQ(c[0].keyFlag1, 0);
  EXPECT_EQ(records(), 0);
}

// The process user's length counts UTF-16 units, its text is in the wire
// code page.
TEST_F(Logon, NonAsciiOsUserOnAMultiByteSet) {
  data.authenticationMethod = 3;
  setText(&data.userName, nullptr);
  AddressSock* s = negotiated(true);
  ASSERT_TRUE(data.osUser);
  s->give(dataPacket(tnspeer::logonStatus(true)));
  // The descriptor's user as the attach read it, replaced by a wider one.
  setWide(&data.osUser, u"s\u00f8ren\u20ac");
  EXPECT_EQ(server.sessionBegin(2), 0) << codes();
  std::vector<LogonCall> c = calls(true);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].processUserLength, 6);
  EXPECT_EQ(c[0].processUser, "s\xc3\xb8ren\xe2\x82\xac");
}

// Without a user name the external call of method 1 carries no process
// user and no password.
TEST_F(Logon, ExternalLogonOfMethodOneCarriesNoProcessUser) {
  setText(&data.userName, nullptr);
  AddressSock* s = negotiated();
  s->give(dataPacket(tnspeer::logonStatus(true)));
  EXPECT_EQ(server.sessionBegin(2), 0) << codes();
  std::vector<LogonCall> c = calls(false);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].processUserLength, 0);
  EXPECT_EQ(c[0].processUser, "");
}

TEST_F(Logon, WarningBeforeTheStatusFailsWithTheWarningRecorded) {
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  AddressSock* s = negotiated();
  PeerLogon peer(u"scott", "tiger", false, false);
  s->give(keyReply(peer));
  s->give(dataPacket(tnspeer::logonWarning(28002, "ORA-28002: the password will expire within 7 days", true)));
  EXPECT_EQ(server.sessionBegin(1), TTC_FAILED);
  ASSERT_EQ(records(), 1) << codes();
  EXPECT_EQ(last()->getCode(), 28002);
  EXPECT_EQ(narrow(last()->getErrorMessage()), "ORA-28002: the password will expire within 7 days");
  EXPECT_EQ(last()->getNativeOnly(), 0);
}

// The server's refusals: recorded as sent; 1034 also native-only.
struct RefusalCase {
  const char* name;
  bool atSessionKey;
  uint16_t number;
  int nativeOnly;
};
class ServerRefusal : public Logon, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ServerRefusal, IsTheServersRecord) {
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  const RefusalCase& c = GetParam();
  AddressSock* s = negotiated();
  PeerLogon peer(u"scott", "tiger", false, false);
  Bytes error = tnspeer::logonError(c.number, "ORA-0" + std::to_string(c.number) + ": refused", true);
  if (c.atSessionKey) {
    s->give(dataPacket(error));
  } else {
    s->give(keyReply(peer));
    s->give(dataPacket(error));
  }
  EXPECT_EQ(server.sessionBegin(1), TTC_FAILED);
  ASSERT_EQ(records(), 1) << codes();
  EXPECT_EQ(last()->getCode(), static_cast<int16_t>(c.number));
  EXPECT_EQ(last()->getNativeOnly(), c.nativeOnly);
  EXPECT_EQ(calls(false).size(), c.atSessionKey ? 1u : 2u);
  EXPECT_EQ(server.encryptedPassword, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Errors, ServerRefusal,
                         ::testing::Values(RefusalCase{"WrongPassword", false, 1017, 0},
                                           RefusalCase{"NotAvailableAtTheSessionKey", true, 1034, 1},
                                           RefusalCase{"NotAvailable", false, 1034, 1},
                                           RefusalCase{"Expired", false, 28001, 0},
                                           RefusalCase{"WillExpireAsError", false, 28002, 0}),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// Session-key replies the session cannot use: a protocol error, and no
// password call goes out.
struct KeyReplyCase {
  const char* name;
  Bytes payload;
  int16_t code;
};
class BadSessionKeyReply : public Logon, public ::testing::WithParamInterface<KeyReplyCase> {};

Bytes keyPayload(uint16_t length, const std::string& text, const Bytes& after) {
  return tnspeer::u8(8) + tnspeer::ub2(length) + text + after;
}

TEST_P(BadSessionKeyReply, FailsWithoutThePasswordCall) {
  AddressSock* s = negotiated();
  s->give(dataPacket(GetParam().payload));
  EXPECT_EQ(server.sessionBegin(1), TTC_FAILED);
  ASSERT_GE(records(), 1);
  EXPECT_EQ(last()->getCode(), GetParam().code) << codes();
  EXPECT_EQ(calls(false).size(), 1u);
  EXPECT_EQ(server.encryptedPasswordLength, 0);
}

const std::string kKey = "0123456789ABCDEF";
INSTANTIATE_TEST_SUITE_P(
    Replies, BadSessionKeyReply,
    ::testing::Values(KeyReplyCase{"Length15", keyPayload(15, kKey.substr(0, 15), tnspeer::logonStatus(true)), -5},
                      KeyReplyCase{"Length17", keyPayload(17, kKey + "0", tnspeer::logonStatus(true)), -5},
                      KeyReplyCase{"NoStatusAfterTheKey", keyPayload(16, kKey, tnspeer::callStatus(true)), -5},
                      KeyReplyCase{"KeyCutShort", keyPayload(16, kKey.substr(0, 9), Bytes()), -4},
                      KeyReplyCase{"NotHexadecimal", keyPayload(16, "0123456789ABCDEG", tnspeer::logonStatus(true)), -5},
                      KeyReplyCase{"LengthUnreadable", tnspeer::hex("08 05"), -1426}),
    [](const ::testing::TestParamInfo<KeyReplyCase>& i) { return std::string(i.param.name); });

// When strings are VCS the key length carries one more byte (a whole logon
// of that kind is above); a length of 15 read that way is still refused.
TEST_F(Logon, SessionKeyLengthWithTheExtraByteOfVcsSessions) {
  AddressSock* s = negotiated(true);
  PeerLogon peer(u"scott", "tiger", true, true);
  s->give(peer.sessionKeyStep(false, 15, true).reply);
  EXPECT_EQ(server.sessionBegin(1), TTC_FAILED);
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getCode(), TTC_PROTOCOL);
  EXPECT_EQ(calls(true).size(), 1u);
}

TEST_F(Logon, NoUserNameForThePasswordLogon) {
  setText(&data.userName, nullptr);
  negotiated();
  EXPECT_EQ(server.sessionBegin(1), TTC_FAILED);
  EXPECT_EQ(packetsSent(), 3u);
  // The reason, and the failing status once more.
  ASSERT_EQ(records(), 2) << codes();
  EXPECT_EQ(last()->getCode(), TTC_FAILED);
  EXPECT_EQ(last()->getNext()->getMessageId(), 10704u);
}

// With methods 4 and 5 the first bytes after the ACCEPT are request 1 of
// the network authentication: 164 bytes, a fresh connection id inside.
TEST_F(Logon, KerberosMethodsStartWithTheNetworkAuthentication) {
  const Bytes head = tnspeer::hex(
      "DE AD BE EF 00 A4 0A 20 01 00 00 04 00 00 04 00 03 00 00 00 00 00 04 00 05 0A 20 01 00 00 08 00 01 00 00");
  const Bytes tail = tnspeer::hex(
      "00 12 00 01 DE AD BE EF 00 03 00 00 00 04 00 04 00 01 00 01 00 02 00 01 00 05 00 00 00 00 00 04 00 05 0A 20 "
      "01 00 00 02 00 03 E0 E1 00 02 00 06 FC FF 00 01 00 02 01 00 09 00 00 4B 45 52 42 45 52 4F 53 35 00 02 00 02 "
      "00 00 00 00 00 04 00 05 0A 20 01 00 00 0C 00 01 00 11 06 10 0C 0F 0A 0B 08 02 01 03 00 03 00 02 00 00 00 00 "
      "00 04 00 05 0A 20 01 00 00 03 00 01 00 03 01");
  std::vector<Bytes> ids;
  for (uint32_t method : {4u, 5u, 4u}) {
    SCOPED_TRACE(method);
    data.authenticationMethod = method;
    AddressSock* s = scripted();
    s->give(tnspeer::accept(4086));
    ASSERT_EQ(server.serverAttach(&data), 0);
    s->written.clear();
    EXPECT_EQ(server.sessionBegin(1), TTC_FAILED);  // no reply
    std::vector<tnspeer::Packet> sent;
    std::string why;
    ASSERT_TRUE(tnspeer::parsePackets(s->written, &sent, &why)) << why;
    ASSERT_EQ(sent.size(), 1u);
    Bytes p = sent[0].payload();
    ASSERT_EQ(p.size(), 164u);
    EXPECT_EQ(sent[0].type, tnspeer::DATA);
    EXPECT_EQ(sent[0].dataFlags, 0);
    EXPECT_EQ(tnspeer::toHex(p.substr(0, 35)), tnspeer::toHex(head));
    EXPECT_LT(static_cast<uint8_t>(p[35]), 16);
    EXPECT_EQ(tnspeer::toHex(p.substr(41)), tnspeer::toHex(tail));
    ids.push_back(p.substr(35, 6));
    handler.removeAllErrorRecords();
    server.serverDetach();
  }
  EXPECT_FALSE(ids[0] == ids[1] && ids[1] == ids[2]);
}

// Method 5 needs a user name for its process user.
TEST_F(Logon, MethodFiveWithoutAUserName) {
  server.connData = &data;
  data.authenticationMethod = 5;
  setText(&data.userName, nullptr);
  ASSERT_EQ(server.writeBuffer.initialize(4, 4086), 0);
  EXPECT_EQ(server.buildAuthPacket(0x3A), TTC_FAILED);
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getMessageId(), 10734u);
  EXPECT_EQ(narrow(last()->getErrorMessage()), catalogue(10734));
  setText(&data.userName, "kuser");
  handler.removeAllErrorRecords();
  EXPECT_EQ(server.buildAuthPacket(0x3A), 0);
  EXPECT_EQ(records(), 0);
}

// Without a converter the user name does not convert: the call fails and
// the session records its status once.
TEST_F(Logon, UserNameThatDoesNotConvertFailsTheCall) {
  negotiated();
  data.converter = nullptr;
  EXPECT_EQ(server.sessionBegin(1), TTC_FAILED);
  EXPECT_EQ(packetsSent(), 3u);
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getCode(), TTC_FAILED);
}

// After the exchange no copy of the encrypted password is left in the
// session, and the request buffer no longer holds it.
TEST_F(Logon, EncryptedPasswordIsWipedAfterTheExchange) {
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  ASSERT_EQ(passwordLogon(false), "tiger");
  std::vector<LogonCall> c = calls(false);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(server.encryptedPassword, nullptr);
  EXPECT_EQ(server.encryptedPasswordLength, 0);
  std::string buffer(reinterpret_cast<const char*>(server.writeBuffer.buffer), server.writeBuffer.capacity);
  EXPECT_EQ(buffer.find(c[1].password), std::string::npos);
  EXPECT_EQ(buffer.find("scott"), std::string::npos);
}

// Every allocation of the password step failing in turn: a failure
// status, never a crash or a leak.
TEST_F(Logon, AllocationFailuresInTheSessionKeyStep) {
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  PeerLogon peer(u"scott", "tiger", false, false);
  Bytes reply = keyReply(peer);
  bool sawNoRoom = false;
  for (long n = 0; n < 40; n++) {
    SCOPED_TRACE(n);
    handler.removeAllErrorRecords();
    server.connData = &data;
    server.wireCharSet = 31;
    server.codePage = 4;
    ASSERT_EQ(server.readBuffer.initialize(4, 4086), 0);
    ScriptSock sock;
    sock.give(dataPacket(reply.substr(10)));
    server.readBuffer.socket = &sock;
    ASSERT_EQ(server.readBuffer.receive(), 0);
    ASSERT_EQ(server.readBuffer.skipBytes(3), 0);
    zuAllocSeam::failAfter(n);
    int16_t rc = server.setEncryptedPwd();
    zuAllocSeam::reset();
    server.readBuffer.socket = nullptr;
    if (rc == 0) {
      EXPECT_EQ(server.encryptedPasswordLength, 17);
      break;
    }
    if (rc == 10699) {
      // The record itself finds no memory either: nothing is linked then.
      sawNoRoom = true;
      if (last()) {
        EXPECT_EQ(last()->getCode(), TTC_NO_MEMORY);
      }
    } else {
      EXPECT_EQ(rc, TTC_FAILED);
    }
    EXPECT_EQ(server.encryptedPassword, nullptr);
  }
  EXPECT_TRUE(sawNoRoom);
  server.readBuffer.reset();
}

}  // namespace
