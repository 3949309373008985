// The negotiation half of the session set-up over a socket without a peer:
// the wire character set and its limits, the protocol reply's bounds, the
// version call and the network-services refusal.
#include <gtest/gtest.h>

#include <string>

#include "peerconnect.h"
#include "peerlogon.h"
#include "ttcsession.h"

using tnspeer::Bytes;
using tnspeer::dataPacket;
using tnspeer::ProtocolReply;

namespace {

// Drives the session set-up with scripted replies and checks what is sent, what is stored in the
// server and connection data, and which error is left. CharSetCase feeds the choice of the wire
// set directly, without a socket. From Negotiation on, the tests attach first, queue the replies
// in the order they will be read and then call sessionBegin, so a reply that is missing or in the
// wrong place ends the set-up with an error.
struct CharSetCase {
  const char* name;
  int32_t wantedCodePage;
  uint16_t serverSet;
  uint16_t wire;
  int flags;  // -1: the server's flags
  int32_t charBindMax, ncharBindMax;
};
class CharSetChoice : public SessionTest, public ::testing::WithParamInterface<CharSetCase> {};

// The wire set may differ from the server's, and the test keeps the two apart: dbCharSetId holds
// the server's own set, while the code page of the server and of both buffers follows the wire
// set. For a wanted page 4 on server set 35 the wire set is 871, so the code page is 106 and not
// the wanted 4.
TEST_P(CharSetChoice, WireSetFlagsAndBindLimits) {
  const CharSetCase& c = GetParam();
  const unsigned char serverFlags = 0x05;
  // setCharSet reads the wanted code page and stores its results through connData, so both
  // assignments have to come before the call.
  server.connData = &data;
  data.wantedCodePage = c.wantedCodePage;
  server.setCharSet(c.serverSet, serverFlags);
  unsigned char flags = c.flags < 0 ? serverFlags : static_cast<unsigned char>(c.flags);
  EXPECT_EQ(server.wireCharSet, c.wire);
  EXPECT_EQ(server.conversionFlags, flags);
  // Bit 2 of the flags switches the strings to the VCS form. The server flags 0x05 do not contain
  // it, so only rows whose flags are 2 expect a non-zero value.
  EXPECT_EQ(server.vcsStrings, flags & 2);
  EXPECT_EQ(data.dbCharSetId, c.serverSet);
  EXPECT_EQ(server.codePage, TTCServer::charSetToIANA(static_cast<int16_t>(c.wire)));
  EXPECT_EQ(data.dbCodePage, server.codePage);
  EXPECT_EQ(server.readBuffer.charSet, server.codePage);
  EXPECT_EQ(server.writeBuffer.charSet, server.codePage);
  EXPECT_EQ(server.charBindMax, c.charBindMax);
  EXPECT_EQ(server.ncharBindMax, c.ncharBindMax);
}

// A wanted page of -1 takes the server's set as it is. Both limits are 4000 unless the flags
// become 2; then each is divided by a character width, as with server set 35 (4000 and 2000) or
// 832 (2000 and 2000). The last row has an accepted set without flags 2 and keeps 4000 for both.
INSTANTIATE_TEST_SUITE_P(
    Sets, CharSetChoice,
    ::testing::Values(CharSetCase{"ServersOwn", -1, 178, 178, -1, 4000, 4000},
                      CharSetCase{"Latin1OnWestEuropean", 4, 46, 31, -1, 4000, 4000},
                      CharSetCase{"Latin1OnUnlisted", 4, 35, 871, 2, 4000, 2000},
                      CharSetCase{"Utf8Server", 4, 871, 871, 1, 4000, 4000},
                      CharSetCase{"Al32Server", 4, 873, 873, 1, 4000, 4000},
                      CharSetCase{"Utf16Server", 4, 2000, 873, 1, 4000, 4000},
                      CharSetCase{"UnlistedWanted", 2251, 171, 871, 2, 4000, 2000},
                      CharSetCase{"AsciiServer", 106, 1, 1, -1, 4000, 4000},
                      CharSetCase{"AcceptedWithFlags2", 18, 832, 830, 2, 2000, 2000},
                      CharSetCase{"AcceptedSecondWithFlags2", 2024, 829, 832, 2, 2000, 2000},
                      CharSetCase{"AcceptedKeepsFlags", 18, 829, 830, -1, 4000, 4000}),
    [](const ::testing::TestParamInfo<CharSetCase>& i) { return std::string(i.param.name); });

// An unknown set number still gets an answer: 12345 maps to 106, as 871 and 873 do. The pairs 799
// and 800, 853 and 854 sit on the edges where the width changes, and a width too small would make
// the limits computed from it too large.
TEST(CharSetTables, IanaNumbersAndCharacterWidths) {
  EXPECT_EQ(TTCServer::charSetToIANA(871), 106);
  EXPECT_EQ(TTCServer::charSetToIANA(873), 106);
  EXPECT_EQ(TTCServer::charSetToIANA(2000), 1013);
  EXPECT_EQ(TTCServer::charSetToIANA(31), 4);
  EXPECT_EQ(TTCServer::charSetToIANA(28), 2000000858);
  EXPECT_EQ(TTCServer::charSetToIANA(12345), 106);
  EXPECT_EQ(maxBytesPerChar(799), 1);
  EXPECT_EQ(maxBytesPerChar(800), 2);
  EXPECT_EQ(maxBytesPerChar(853), 3);
  EXPECT_EQ(maxBytesPerChar(854), 4);
  EXPECT_EQ(maxBytesPerChar(9999), 3);
  EXPECT_EQ(maxBytesPerChar(1863), 4);
}

class Negotiation : public SessionTest {
 protected:
  // Leaves the server attached and the socket ready for the replies of the set-up. The accept
  // packet must be queued before serverAttach, which reads it. EXPECT is used because ASSERT needs
  // a function returning void.
  AddressSock* attach() {
    AddressSock* s = scripted();
    s->give(tnspeer::accept(4086));
    EXPECT_EQ(server.serverAttach(&data), 0);
    // Drops what the attach has sent, so that the first packet a test parses is the protocol
    // request.
    s->written.clear();
    return s;
  }
  // The three replies and the status of an external logon; the server's
  // set unless the test wants another.
  int16_t negotiate(const ProtocolReply& p, uint32_t version, bool vcsText = false) {
    // Zero means that the test has expressed no wish; a test that wants another set assigns it
    // before calling negotiate.
    if (!data.wantedCodePage) data.wantedCodePage = -1;
    AddressSock* s = attach();
    // The queue order is the order of the exchange: protocol, data types, version, logon.
    s->give(dataPacket(tnspeer::protocolReply(p)));
    s->give(dataPacket(tnspeer::dataTypesReply()));
    s->give(dataPacket(tnspeer::versionReply(version, "Release", vcsText)));
    // The top byte of the version number is the major version, and the form of the logon status
    // depends on whether it is 10 or more.
    s->give(dataPacket(tnspeer::logonStatus(version >> 24 >= 10)));
    return server.sessionBegin(2);
  }
};

TEST_F(Negotiation, RequestsCarryTheChosenSetAndTheTable) {
  ProtocolReply p;
  p.charSet = 178;
  p.flags = 0x01;
  p.nationalSet = 871;
  ASSERT_EQ(negotiate(p, tnspeer::versionNumber(10, 2, 0, 1)), 0) << errorNumbers();
  std::vector<tnspeer::Packet> sent;
  std::string why;
  ASSERT_TRUE(tnspeer::parsePackets(static_cast<AddressSock*>(server.socket)->written, &sent, &why)) << why;
  ASSERT_EQ(sent.size(), 4u);
  // The count 15 takes in the terminating NUL of the 14 characters, which is part of the request.
  EXPECT_EQ(sent[0].payload(), tnspeer::hex("01 06 05 04 03 02 01 00") + std::string("Java_TTC-8.2.0", 15));
  EXPECT_EQ(sent[1].payload(), tnspeer::dataTypesRequest(178, 0x01));
  EXPECT_EQ(sent[1].payload().size(), 6u + 759u);
  EXPECT_EQ(tnspeer::toHex(sent[2].payload()), "03 3B 00 01 02 01 00 01 01");
  EXPECT_EQ(tnspeer::toHex(sent[3].payload().substr(0, 3)), "03 3A 00");
  EXPECT_EQ(data.serverVersion, 102010u);
  EXPECT_EQ(server.serverVersion, 102010u);
  EXPECT_EQ(data.ncharSetId, 871);
  EXPECT_EQ(data.ncharCodePage, 106);
  // The national set 871 needs several bytes per character, yet the limit stays 4000, because the
  // flags here are 1 and not 2.
  EXPECT_EQ(server.charInlineMax, 4000);
  EXPECT_EQ(server.ncharInlineMax, 4000);
}

// Page 4 on server set 35 ends in the fallback set 871 with flags 2. The data types request must
// announce that pair and not the server's, and the version text then arrives as a VCS, which is
// why negotiate gets true.
TEST_F(Negotiation, FallbackSetSendsFlags2AndReadsTheVersionTextAsVcs) {
  data.wantedCodePage = 4;
  ProtocolReply p;
  p.charSet = 35;
  p.nationalSet = 871;
  ASSERT_EQ(negotiate(p, tnspeer::versionNumber(9, 2, 0, 1), true), 0) << errorNumbers();
  std::vector<tnspeer::Packet> sent;
  std::string why;
  ASSERT_TRUE(tnspeer::parsePackets(static_cast<AddressSock*>(server.socket)->written, &sent, &why)) << why;
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].payload(), tnspeer::dataTypesRequest(871, 2));
  EXPECT_EQ(data.serverVersion, 92010u);
  EXPECT_EQ(server.vcsStrings, 2);
  // Limits of the default national set while the set is chosen, of the
  // server's one for the inline values.
  EXPECT_EQ(server.ncharBindMax, 2000);
  EXPECT_EQ(server.charInlineMax, 4000);
  // 4000 / 3, rounded down: three bytes per character in set 871.
  EXPECT_EQ(server.ncharInlineMax, 1333);
}

struct InlineCase {
  uint32_t decimal;
  uint16_t national;
  int32_t ncharInlineMax;
};
class InlineLimits : public Negotiation, public ::testing::WithParamInterface<InlineCase> {};

TEST_P(InlineLimits, NationalInlineLimitFollowsVersionAndSet) {
  const InlineCase& c = GetParam();
  uint32_t d = c.decimal;
  // Turns the decimal version back into the packed number of the version reply: 92039 gives 9, 2,
  // 0, 3 and 9, packed as 0x09200309.
  uint32_t v = (d / 10000) << 24 | (d / 1000 % 10) << 20 | (d / 100 % 10) << 12 | (d / 10 % 10) << 8 | d % 10;
  // Page 4 with server set 35 forces flags 2, without which the inline limit would be 4000
  // whatever the national set.
  data.wantedCodePage = 4;
  ProtocolReply p;
  p.charSet = 35;
  p.nationalSet = c.national;
  ASSERT_EQ(negotiate(p, v, true), 0) << errorNumbers();
  EXPECT_EQ(data.serverVersion, c.decimal);
  EXPECT_EQ(server.ncharInlineMax, c.ncharInlineMax);
}

// 92039 and 92040 stand on either side of the version from which the limit is 4000 regardless of
// the set. Below it the limit is 4000 divided by the bytes per character: 3 for 871, 2 for 2000, 1
// for 31 and 4 for 854.
INSTANTIATE_TEST_SUITE_P(Versions, InlineLimits,
                         ::testing::Values(InlineCase{92039, 871, 1333}, InlineCase{92040, 871, 4000},
                                           InlineCase{92039, 2000, 2000}, InlineCase{92039, 31, 4000},
                                           InlineCase{92039, 854, 1000}));

// With protocol version 4 the national set is not taken from the reply, so both fields keep their
// start values. The code page -1 shows it: a 2000 read from a reply would give 1013, as in the
// next test.
TEST_F(Negotiation, OldProtocolVersionKeepsTheNationalSet) {
  ProtocolReply p;
  p.version = 4;
  p.charSet = 31;
  ASSERT_EQ(negotiate(p, tnspeer::versionNumber(8, 1, 7, 0)), 0) << errorNumbers();
  EXPECT_EQ(data.ncharSetId, 2000);
  EXPECT_EQ(data.ncharCodePage, -1);
  EXPECT_EQ(data.dbCharSetId, 31);
}

// The national set must be found with the other marker in front of it and with no elements before
// it, so its place cannot rest on a fixed offset.
TEST_F(Negotiation, NationalSetAfterTheOtherMarker) {
  ProtocolReply p;
  p.bang = false;
  p.nationalSet = 2000;
  p.elements = 0;
  ASSERT_EQ(negotiate(p, tnspeer::versionNumber(11, 2, 0, 1)), 0) << errorNumbers();
  EXPECT_EQ(data.ncharSetId, 2000);
  EXPECT_EQ(data.ncharCodePage, 1013);
}

// Protocol replies whose items run past the packet: each is a protocol
// error, and the packet behind it is never read.
struct BadReply {
  const char* name;
  Bytes payload;
};
class ProtocolReplyBounds : public Negotiation, public ::testing::WithParamInterface<BadReply> {};

// Drops the last n bytes. n must not exceed the size: the subtraction would wrap around and the
// whole string would come back.
Bytes cut(const Bytes& b, size_t n) { return b.substr(0, b.size() - n); }

TEST_P(ProtocolReplyBounds, IsAProtocolError) {
  AddressSock* s = attach();
  s->give(dataPacket(GetParam().payload));
  // A complete, valid reply behind the bad one. A parser that ran on into the next packet would
  // consume it, and the step count below would drop to 0.
  s->give(dataPacket(tnspeer::protocolReply(ProtocolReply())));
  EXPECT_EQ(server.sessionBegin(1), TTC_FAILED);
  EXPECT_EQ(last()->getCode(), TTC_PROTOCOL);
  EXPECT_EQ(s->steps.size(), 1u);
  // Still the start value: the error comes before any set from the reply has been stored.
  EXPECT_EQ(data.dbCharSetId, 31);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ProtocolReplyBounds,
    ::testing::Values(BadReply{"OnlyTheCode", tnspeer::hex("01")},
                      BadReply{"NoBlock", tnspeer::hex("01 06 00")},
                      BadReply{"BannerWithoutNul", tnspeer::hex("01 06 00") + std::string("banner")},
                      BadReply{"NoFlags", tnspeer::hex("01 06 00") + std::string("b", 2) + tnspeer::hex("B2 00")},
                      BadReply{"NoCount", cut(tnspeer::protocolReply(ProtocolReply()), 64 + 10 + 1)},
                      BadReply{"NationalSetPastTheEnd", cut(tnspeer::protocolReply(ProtocolReply()), 1)}),
    [](const ::testing::TestParamInfo<BadReply>& i) { return std::string(i.param.name); });

TEST_F(Negotiation, ElementCountBeyondTheBlockIsCaughtWithoutElements) {
  // 0xFFFF elements would be 327675 bytes: far past any packet.
  AddressSock* s = attach();
  ProtocolReply p;
  p.elements = 0;
  Bytes b = tnspeer::protocolReply(p);
  // The offset of the element count: three bytes for code, version and zero, the banner with its
  // NUL, then two bytes of character set and one of flags.
  size_t countAt = 3 + p.banner.size() + 1 + 3;
  // Both bytes become 0xFF, so the count is 65535 in either byte order, while the packet holds no
  // element at all.
  b[countAt] = static_cast<char>(0xFF);
  b[countAt + 1] = static_cast<char>(0xFF);
  s->give(dataPacket(b));
  EXPECT_EQ(server.sessionBegin(1), TTC_FAILED);
  EXPECT_EQ(last()->getCode(), TTC_PROTOCOL);
}

struct ServicesCase {
  uint16_t code;
  uint32_t message;
};
class NetworkServicesRefusal : public Negotiation, public ::testing::WithParamInterface<ServicesCase> {};

// A refusal goes to the error list as a native error with the server's code and the catalogue text
// for it, and leaves no diagnostic record. The text is searched for and not compared whole, so it
// may stand inside a longer message.
TEST_P(NetworkServicesRefusal, BecomesANativeError) {
  AddressSock* s = attach();
  s->give(dataPacket(tnspeer::networkServicesReply(1, GetParam().code)));
  EXPECT_EQ(server.sessionBegin(1), TTC_FAILED);
  EXPECT_EQ(records(), 0);
  ASSERT_EQ(errors().getCount(), 1u);
  ZuError* e = errors().errorAt(0);
  EXPECT_EQ(e->nativeError, GetParam().code);
  EXPECT_EQ(narrow(e->getErrorTextW()).find(catalogue(static_cast<uint16_t>(GetParam().message))) != std::string::npos,
            true)
      << narrow(e->getErrorTextW());
}

INSTANTIATE_TEST_SUITE_P(Codes, NetworkServicesRefusal,
                         ::testing::Values(ServicesCase{12631, 11607}, ServicesCase{12638, 11608},
                                           ServicesCase{12650, 10730}));

// The same code 12631 as in the table above, but with status 0 it is not treated as a refusal: the
// result is a protocol error in a diagnostic record.
TEST_F(Negotiation, NetworkServicesReplyWithStatusZeroIsAnOrdinaryFailure) {
  AddressSock* s = attach();
  s->give(dataPacket(tnspeer::networkServicesReply(0, 12631)));
  EXPECT_EQ(server.sessionBegin(1), TTC_FAILED);
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getCode(), TTC_PROTOCOL);
  EXPECT_EQ(last()->getNativeOnly(), 1);
}

TEST_F(Negotiation, VersionReplyCutShortIsRecorded) {
  AddressSock* s = attach();
  s->give(dataPacket(tnspeer::protocolReply(ProtocolReply())));
  s->give(dataPacket(tnspeer::dataTypesReply()));
  // The text length announces 20 bytes and only 5 follow. The two replies before it are valid, so
  // the failure belongs to the version step, and serverVersion keeps its start value 81000.
  s->give(dataPacket(tnspeer::u8(8) + tnspeer::ub2(20) + std::string("short")));
  EXPECT_EQ(server.sessionBegin(1), TTC_FAILED);
  EXPECT_NE(last()->getCode(), 0);
  EXPECT_EQ(data.serverVersion, 81000u);
}

}  // namespace
