// The connect descriptor's defaults, the CONNECT packet, the redirect's
// bounds and the choice of the wire character set, without a listener.
#include <gtest/gtest.h>

#include <string>

#include "peerconnect.h"
#include "ttcsession.h"

using tnspeer::Bytes;
using tnspeer::dataPacket;
using tnspeer::hex;

namespace {

// This is the text the fixture's unchanged settings must produce. PROGRAM appears with nothing
// after the equals sign, because an empty program name keeps its piece. It is 147 characters long,
// a length the layout test puts into the expected header.
const char* kExample =
    "(DESCRIPTION=(CONNECT_DATA=(SID=ORCL)(CID=(PROGRAM=)(HOST=dbclient)(USER=appuser)))"
    "(ADDRESS_LIST=(ADDRESS=(PROTOCOL=TCP)(HOST=dbhost)(PORT=1521))))";

// Each default is compared with a literal, so a changed default shows up here even if no packet
// test depends on it.
TEST(ConnData, FreshDescriptorHasTheDefaults) {
  TTCConnData d;
  EXPECT_EQ(d.serverVersion, 81000u);
  EXPECT_EQ(d.dbCharSetId, 31);
  EXPECT_EQ(d.ncharSetId, 2000);
  EXPECT_EQ(d.sdu, 2048u);
  EXPECT_EQ(d.authenticationMethod, 1u);
  EXPECT_EQ(d.kerberosChecksum, -1);
  EXPECT_EQ(d.failover, -2);
  EXPECT_EQ(d.loadBalance, -2);
  EXPECT_EQ(d.sourceRoute, -2);
  EXPECT_EQ(d.validateServerCertificate, 1);
  EXPECT_EQ(d.clientCodePage, -1);
  EXPECT_EQ(d.dbCodePage, -1);
  EXPECT_EQ(d.ncharCodePage, -1);
  EXPECT_EQ(d.hostName, nullptr);
  EXPECT_EQ(d.converter, nullptr);
  EXPECT_EQ(d.addresses.getCount(), 0u);
}

TEST(ConnData, AddressesWithoutAPortAreFreedWithTheDescriptor) {
  // Runs under the address sanitizer: a leak or a double free fails it.
  auto* d = new TTCConnData;
  // The first address has only a host and the second has no host, so the descriptor's cleanup
  // meets null fields in both.
  auto* a = new TTCAddress;
  a->hostName = wdup("dbhost");
  auto* b = new TTCAddress;
  b->protocol = wdup("TCP");
  b->portNumber = wdup("1521");
  // A successful add hands the address to the descriptor. The test deletes only the descriptor,
  // and deleting an address here as well would be a double free.
  ASSERT_EQ(d->addresses.add(a), 0);
  ASSERT_EQ(d->addresses.add(b), 0);
  d->keyStore = cdup("/keys");
  delete d;
}

class ConnectPacket : public SessionTest {
 protected:
  // Attaches over a socket that answers with an ACCEPT; the CONNECT body.
  std::string attach(int16_t expected = 0) {
    AddressSock* s = scripted();
    s->give(tnspeer::accept(2048));
    // A failed expectation does not stop the function, so the caller still gets whatever was
    // written. An ASSERT could not be used here, since it needs a function returning void.
    EXPECT_EQ(server.serverAttach(&data), expected);
    return s->written;
  }
};

// The header bytes after the packet header, the connect-data length
// standing for "LL LL".
struct LayoutCase {
  uint32_t method;
  const char* header;
};
// One case per authentication method. The header layout depends on the method, while the text
// after it stays the same.
class ConnectLayout : public ConnectPacket, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ConnectLayout, HeaderThenTheDescriptorText) {
  data.authenticationMethod = GetParam().method;
  std::string wire = attach();
  std::string text = kExample;
  std::string want = GetParam().header;
  // The length must be filled in before hex() reads the string, because LL is not a hex digit
  // pair. A header without the placeholder would make replace throw.
  want.replace(want.find("LL LL"), 5, tnspeer::toHex(tnspeer::u16(static_cast<unsigned>(text.size()))));
  Bytes header = hex(want.c_str());
  ASSERT_EQ(wire.size(), 8 + header.size() + text.size());
  // The packet's length field counts the whole packet, its own 8 header bytes included. With the
  // basic header that is 8 + 26 + 147 = 181.
  EXPECT_EQ(tnspeer::toHex(wire.substr(0, 8)),
            tnspeer::toHex(tnspeer::u16(static_cast<unsigned>(wire.size())) + hex("00 00 01 00 00 00")));
  EXPECT_EQ(tnspeer::toHex(wire.substr(8, header.size())), tnspeer::toHex(header));
  EXPECT_EQ(wire.substr(8 + header.size()), text);
  EXPECT_EQ(server.connected, 1);
  EXPECT_EQ(std::string(data.hostName8), "dbhost");
  EXPECT_EQ(static_cast<AddressSock*>(server.socket)->opened, std::vector<std::string>{"dbhost,1521"});
  EXPECT_EQ(records(), 0);
}

// The 00 22 after the length is 34, the 8 packet header bytes plus the 26 here, which is where the
// text starts. The longer header has 50 bytes and so carries 00 3A, or 58. Adding or removing a
// header byte means changing this offset too.
const char* kBasic = "01 34 01 2C 00 00 0F F6 7F FF 4F 98 00 00 00 01 LL LL 00 22 00 00 00 00 04 04";
const char* kKerberos =
    "01 39 01 2C 00 00 0F F6 7F FF C6 0E 00 00 01 00 LL LL 00 3A 00 00 02 00 61 61"
    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// Methods 1 and 3 must give the same bytes, and so must 4 and 5.
INSTANTIATE_TEST_SUITE_P(Methods, ConnectLayout,
                         ::testing::Values(LayoutCase{1, kBasic}, LayoutCase{3, kBasic}, LayoutCase{4, kKerberos},
                                           LayoutCase{5, kKerberos}));

// A mixed-case name is needed to tell the two forms apart: the packet carries it unchanged, while
// the descriptor's copy is lower case.
TEST_F(ConnectPacket, MachineNameIsSentAsGivenAndKeptLowerCase) {
  machine = "DBClient";
  std::string wire = attach();
  EXPECT_NE(wire.find("(HOST=DBClient)(USER=appuser)"), std::string::npos);
  EXPECT_EQ(std::string(data.machineName), "dbclient");
  ASSERT_NE(data.programName, nullptr);
  EXPECT_EQ(data.programName[0], 0);
  EXPECT_EQ(narrow(data.osUser), "appuser");
}

struct PieceCase {
  const char* name;
  const char* ur;
  int serverMode;
  const char* serviceName;
  // The expected pieces run in the order UR, SERVER, then SID or SERVICE_NAME.
  const char* start;  // the text up to (CID=
};
class ConnectPieces : public ConnectPacket, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(ConnectPieces, ConnectDataPiecesInOrder) {
  const PieceCase& c = GetParam();
  setText(&data.ur, c.ur);
  data.serverMode = c.serverMode;
  // The fixture already has a SID, and a SID together with a service name makes the attach fail,
  // so the SID is cleared first.
  if (c.serviceName) {
    setText(&data.sid, nullptr);
    setText(&data.serviceName, c.serviceName);
  }
  std::string wire = attach();
  size_t at = wire.find("(DESCRIPTION=");
  ASSERT_NE(at, std::string::npos);
  // Searching for the text's start skips the binary header, so these cases do not depend on its
  // length.
  EXPECT_EQ(wire.substr(at, wire.find("(CID=") - at), c.start);
}

// Mode 2 gives DEDICATED and 1 gives DISPATCHER. Modes 0 and 3 add no SERVER piece, and neither is
// an error.
INSTANTIATE_TEST_SUITE_P(
    Pieces, ConnectPieces,
    ::testing::Values(PieceCase{"Ur", "A", 0, nullptr, "(DESCRIPTION=(CONNECT_DATA=(UR=A)(SID=ORCL)"},
                      PieceCase{"Dedicated", nullptr, 2, nullptr, "(DESCRIPTION=(CONNECT_DATA=(SERVER=DEDICATED)(SID=ORCL)"},
                      PieceCase{"Dispatcher", nullptr, 1, nullptr,
                                "(DESCRIPTION=(CONNECT_DATA=(SERVER=DISPATCHER)(SID=ORCL)"},
                      PieceCase{"OtherMode", nullptr, 3, nullptr, "(DESCRIPTION=(CONNECT_DATA=(SID=ORCL)"},
                      PieceCase{"AllWithService", "B", 2, "sales.example",
                                "(DESCRIPTION=(CONNECT_DATA=(UR=B)(SERVER=DEDICATED)(SERVICE_NAME=sales.example)"}),
    [](const ::testing::TestParamInfo<PieceCase>& i) { return std::string(i.param.name); });

TEST_F(ConnectPacket, SidAndServiceNameBothOrNeitherSendNothing) {
  // The order matters: the first pass relies on the fixture's SID still being set, and the second
  // clears both names.
  for (bool both : {true, false}) {
    if (both)
      setText(&data.serviceName, "svc");
    else
      setText(&data.sid, nullptr), setText(&data.serviceName, nullptr);
    // Dropping the first pass's records makes sure last() reports the failure of the current pass.
    handler.removeAllErrorRecords();
    std::string wire = attach(TTC_FAILED);
    EXPECT_EQ(wire, "") << both;
    EXPECT_EQ(last()->getMessageId(), 10704u) << both;
    EXPECT_EQ(last()->getCode(), -1) << both;
    EXPECT_EQ(server.connected, 0) << both;
  }
}

struct MissingCase {
  const char* name;
  bool noDescriptor, noHost, emptyPort;
  uint32_t message;
};
class MissingSetting : public ConnectPacket, public ::testing::WithParamInterface<MissingCase> {};

// The settings are checked before a socket is made, so the server's socket pointer stays null and
// exactly one record is left.
TEST_P(MissingSetting, FailsBeforeAnySocket) {
  const MissingCase& c = GetParam();
  if (c.noHost) setText(&data.hostName, nullptr);
  if (c.emptyPort) setText(&data.portNumber, "");
  EXPECT_EQ(server.serverAttach(c.noDescriptor ? nullptr : &data), TTC_FAILED);
  EXPECT_EQ(server.socket, nullptr);
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getMessageId(), c.message);
  EXPECT_EQ(last()->getCode(), -1);
}

// The port case uses an empty string, not null, and must still count as missing.
INSTANTIATE_TEST_SUITE_P(Settings, MissingSetting,
                         ::testing::Values(MissingCase{"NoDescriptor", true, false, false, 10700},
                                           MissingCase{"NoHost", false, true, false, 10702},
                                           MissingCase{"EmptyPort", false, false, true, 10701}),
                         [](const ::testing::TestParamInfo<MissingCase>& i) { return std::string(i.param.name); });

// The failure comes before any CONNECT is written, and the server must not be left marked as
// connected.
TEST_F(ConnectPacket, OpenFailureIsANativeOnlyRecord) {
  AddressSock* s = scripted();
  s->failOpen = true;
  EXPECT_EQ(server.serverAttach(&data), TTC_FAILED);
  EXPECT_EQ(s->written, "");
  EXPECT_EQ(last()->getMessageId(), 11603u);
  EXPECT_EQ(last()->getNativeOnly(), 1);
  EXPECT_EQ(server.connected, 0);
}

// Both connections go through the same scripted socket, so its written bytes hold two CONNECT
// packets end to end. Equal halves show that the second repeats the first, still naming dbhost and
// 1521 although the socket went to the redirect's address.
TEST_F(ConnectPacket, RedirectOpensTheNamedAddressWithTheSameConnect) {
  AddressSock* s = scripted();
  s->give(tnspeer::redirect("(ADDRESS=(PROTOCOL=tcp)(HOST=10.1.2.3)(PORT=1526))"));
  s->give(tnspeer::accept(2048));
  ASSERT_EQ(server.serverAttach(&data), 0);
  EXPECT_EQ(s->opened, (std::vector<std::string>{"dbhost,1521", "10.1.2.3,1526"}));
  ASSERT_EQ(s->writes, 2);
  EXPECT_EQ(s->written.substr(0, s->written.size() / 2), s->written.substr(s->written.size() / 2));
  EXPECT_NE(s->written.find("(HOST=dbhost)(PORT=1521)"), std::string::npos);
}

struct BadRedirect {
  const char* name;
  std::string text;
};
class RedirectBounds : public ConnectPacket, public ::testing::WithParamInterface<BadRedirect> {};

// The queued ACCEPT would let the attach succeed if the bad redirect were followed. A single
// opened address shows that it was refused before a second open.
TEST_P(RedirectBounds, IsAProtocolError) {
  AddressSock* s = scripted();
  s->give(tnspeer::redirect(GetParam().text));
  s->give(tnspeer::accept(2048));
  EXPECT_EQ(server.serverAttach(&data), TTC_FAILED);
  EXPECT_EQ(last()->getCode(), TTC_PROTOCOL);
  EXPECT_EQ(s->opened.size(), 1u);
  EXPECT_EQ(server.connected, 0);
}

// The last case joins to 250 + 1 + 6 = 257 characters as host, comma and port, one more than the
// longest address accepted.
INSTANTIATE_TEST_SUITE_P(
    Redirects, RedirectBounds,
    ::testing::Values(BadRedirect{"NoHost", "(ADDRESS=(PROTOCOL=tcp)(PORT=1526))"},
                      BadRedirect{"NoPort", "(ADDRESS=(PROTOCOL=tcp)(HOST=h))"},
                      BadRedirect{"HostNotClosed", "(ADDRESS=(PROTOCOL=tcp)(PORT=1526)(HOST=h"},
                      BadRedirect{"PortNotClosed", "(ADDRESS=(HOST=h)(PORT=1526"},
                      BadRedirect{"AddressTooLong", "(HOST=" + std::string(250, 'h') + ")(PORT=123456)"}),
    [](const ::testing::TestParamInfo<BadRedirect>& i) { return std::string(i.param.name); });

// Host, comma and port come to 250 + 1 + 5 = 256 characters, the upper limit, and must reach the
// socket uncut.
TEST_F(ConnectPacket, LongestRedirectAddressIsTaken) {
  AddressSock* s = scripted();
  std::string host(250, 'h');
  s->give(tnspeer::redirect("(HOST=" + host + ")(PORT=12345)"));
  s->give(tnspeer::accept(2048));
  EXPECT_EQ(server.serverAttach(&data), 0);
  ASSERT_EQ(s->opened.size(), 2u);
  EXPECT_EQ(s->opened[1], host + ",12345");
}

// Redirects and resends alternate, so both must count towards one shared limit. Nine writes are
// the first CONNECT and eight repeats. The 20 queued replies outnumber them, so it is the limit
// that ends the loop and not a lack of replies.
TEST_F(ConnectPacket, EndlessRedirectsAndResendsAreGivenUp) {
  AddressSock* s = scripted();
  for (int i = 0; i < 20; i++)
    s->give(i % 2 ? tnspeer::resend() : tnspeer::redirect("(HOST=h)(PORT=1)"));
  EXPECT_EQ(server.serverAttach(&data), TTC_FAILED);
  EXPECT_EQ(last()->getCode(), TTC_PROTOCOL);
  EXPECT_EQ(s->writes, 9);
  EXPECT_EQ(server.connected, 0);
}

// Detaching a server that never attached counts as success and leaves the socket alone, neither
// written to nor closed.
TEST_F(ConnectPacket, DetachWithoutAttachSendsNothing) {
  AddressSock* s = scripted();
  EXPECT_EQ(server.serverDetach(), 0);
  EXPECT_EQ(s->written, "");
  EXPECT_EQ(s->closes, 0);
}

}  // namespace
