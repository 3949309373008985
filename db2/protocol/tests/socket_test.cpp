/*
 * Drives DrdaSocket, and the read and write buffers bound to it, against a scripted peer or a bare
 * listener. The contention tests put two statements on one wire: a poll that finds no reply makes
 * its read buffer the pending owner, and the other statement's next send must first drain that
 * reply into the owner's buffer. The deadline tests reuse that fixture to tell a late reply that
 * leaves the wire in step from one that breaks it for every later request. The remaining tests
 * check the options set on the descriptor and the local address text.
 */
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "drdacommunication.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdapeer.h"
#include "drdasocket.h"
#include "sqlstate.h"
#include "zucharconv.h"
#include "zudeadline.h"
#include "zutestenv.h"

using drdapeer::Bytes;
using drdapeer::Dss;
using drdapeer::Peer;

namespace {

// Two statements of one connection: each with its own buffers on the
// shared socket.
class ContentionTest : public ZuTestEnv {
 protected:
  struct Statement {
    DrdaNetReadBuffer r;
    DrdaNetWriteBuffer w;
  };
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_EQ(cc.initialize(31), 0);
  }
  // Both statements share one socket and one converter. The converter is set before the buffers
  // are initialized, and each read and write buffer is bound to the open socket separately.
  void connect(Peer& peer) {
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(wire.initialize(ZU_PROTOCOL_TCPIP), 0);
    ASSERT_EQ(wire.openPipe(reinterpret_cast<const unsigned char*>(peer.address().c_str())), 0);
    for (Statement* s : {&a, &b}) {
      s->r.converter = s->w.converter = &cc;
      ASSERT_EQ(s->r.initialize(), 0);
      ASSERT_EQ(s->w.initialize(), 0);
      wire.bind(&s->r);
      wire.bind(&s->w);
    }
  }
  // Sends one request holding a single code point without data. The lengths are filled in last,
  // the inner one before the outer, at the offsets the two write calls returned. Returns 1 if a
  // length cannot be written, else the result of sendRequest.
  static int send(Statement& s, uint16_t codePoint) {
    uint32_t h = s.w.writePacketHeader(drda::kTypeRequest, 0);
    uint32_t o = s.w.writeCodePoint(codePoint);
    if (s.w.writeCodePointLen(o, 0) || s.w.writeHeaderLen(h)) return 1;
    return s.w.sendRequest(1, 0, &s.r);
  }
  // Copies the whole buffered reply from offset 0. The read position stays where it was, so a test
  // can still parse the reply afterwards.
  static Bytes held(DrdaNetReadBuffer& r) {
    Bytes out(r.current->totalLength(), '\0');
    EXPECT_EQ(r.current->read(0, reinterpret_cast<unsigned char*>(&out[0]), static_cast<uint32_t>(out.size())), 0);
    return out;
  }
  static Bytes reply(uint16_t codePoint, const std::string& text) {
    Dss d;
    d.payload = drdapeer::object(codePoint, drdapeer::ebcdic(text));
    return drdapeer::frame(d);
  }

  // Members are destroyed in reverse order, so the statements' buffers go before the socket and
  // the converter they point to.
  CharacterConverter cc;
  DrdaSocket wire;
  Statement a, b;
};

const uint16_t kEXCSQLSTT = 0x200B;
const uint16_t kPRPSQLSTT = 0x200D;

TEST_F(ContentionTest, AnotherStatementDrainsThePendingReplyIntoItsOwner) {
  Bytes replyA = reply(0x2218, "A"), replyB = reply(0x2408, "B");
  Peer::Step first = Peer::step({kEXCSQLSTT}, replyA);
  // The peer keeps this reply back until release(), so A's first poll is sure to find nothing.
  first.holdReply = true;
  Peer peer({first, Peer::step({kPRPSQLSTT}, replyB)});
  connect(peer);

  // A executes asynchronously: its poll finds nothing yet and A owns the wire.
  ASSERT_EQ(send(a, kEXCSQLSTT), 0);
  int pending = 0;
  ASSERT_EQ(a.r.bufferReply(1, &pending), 0);
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(wire.pendingReplyOwner, &a.r);
  // B polling with the short wait finds the wire still taken.
  EXPECT_EQ(wire.wireContentionCheck(&b.r, 1), -3);
  // A poll that meets another owner is no error: it returns 0 with pending set and leaves the
  // ownership alone.
  ASSERT_EQ(b.r.bufferReply(1, &pending), 0);
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(wire.pendingReplyOwner, &a.r);

  // B prepares: A's reply comes off the wire into A's buffer first.
  peer.release();
  ASSERT_EQ(send(b, kPRPSQLSTT), 0) << errorNumbers();
  // Sending alone takes no ownership. B's request is out, yet the owner is null, because only a
  // poll that finds nothing sets it.
  EXPECT_EQ(wire.pendingReplyOwner, nullptr);
  EXPECT_EQ(a.r.alreadyBuffered, 1u);
  EXPECT_TRUE(held(a.r) == replyA);
  ASSERT_EQ(b.r.bufferReply(0, &pending), 0) << errorNumbers();
  EXPECT_TRUE(held(b.r) == replyB);
  // A's next poll returns its reply as it was, without reading the socket.
  ASSERT_EQ(a.r.bufferReply(1, &pending), 0);
  EXPECT_EQ(pending, 0);
  EXPECT_TRUE(held(a.r) == replyA);
  CodePoint cp;
  ASSERT_EQ(a.r.readCodePoint(&cp), 0);
  EXPECT_EQ(cp.codePoint, 0x2218);
  EXPECT_EQ(errorNumbers(), "");
  wire.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
}

TEST_F(ContentionTest, FailedDrainBreaksTheConnection) {
  useModuleCatalogue("drdaprotocol", DRDA_FRAGMENTS);
  // Half a reply, then the peer goes away.
  Peer::Step first = Peer::step({kEXCSQLSTT}, drdapeer::hex("0064 D002 0001 0010"));
  first.holdReply = true;
  first.closeAfter = true;
  Peer peer({first});
  connect(peer);
  ASSERT_EQ(send(a, kEXCSQLSTT), 0);
  int pending = 0;
  ASSERT_EQ(a.r.bufferReply(1, &pending), 0);
  ASSERT_EQ(pending, 1);
  peer.release();
  // B's send reports the failure although the reply was A's, because B is the one draining it.
  EXPECT_EQ(send(b, kPRPSQLSTT), 1);
  // The drain's own failure, then the connection's.
  EXPECT_EQ(errorNumbers(), "7503,8348");
  EXPECT_EQ(stateOf(errors().errorAt(1)), "08S01");
  EXPECT_EQ(wire.broken, 1u);
  // Every later request of the connection fails the same way.
  for (Statement* s : {&b, &a}) {
    errors().clear();
    EXPECT_EQ(send(*s, kPRPSQLSTT), 1);
    // The drain's 7503 is not posted again, only the broken connection.
    EXPECT_EQ(errorNumbers(), "8348");
    EXPECT_EQ(stateOf(errors().errorAt(0)), "08S01");
  }
  errors().clear();
  EXPECT_EQ(a.r.bufferReply(0, &pending), 1);
  EXPECT_EQ(errorNumbers(), "8348");
  ASSERT_TRUE(peer.finish()) << peer.error();
}

TEST(DrdaSocketTest, BufferSizesAreRoundedBeforeTheOpen) {
  struct Case {
    int32_t asked, handed;
  };
  // Sizes are rounded up to a multiple of 4096, so 4097 gives 8192. 0 selects 65536, and -1 gives
  // 0.
  const Case cases[] = {{1, 4096}, {0, 65536}, {4096, 4096}, {4097, 8192}, {-1, 0}, {65536, 65536}};
  for (const Case& c : cases) EXPECT_EQ(DrdaSocket::roundedBufferSize(c.asked), c.handed) << c.asked;

  zutest::Listener listener;
  ASSERT_TRUE(listener.ok());
  DrdaSocket s;
  ASSERT_EQ(s.initialize(ZU_PROTOCOL_TCPIP), 0);
  ASSERT_EQ(s.openPipe(reinterpret_cast<const unsigned char*>(listener.address().c_str()), 1, 0), 0);
  EXPECT_EQ(s.tcp()->sendBufferSize, 4096);
  EXPECT_EQ(s.tcp()->receiveBufferSize, 65536);
  // The kernel reports twice what was set.
  int value = 0;
  socklen_t length = sizeof value;
  ASSERT_EQ(getsockopt(s.tcp()->socketDescriptor(), SOL_SOCKET, SO_SNDBUF, &value, &length), 0);
  EXPECT_GE(value, 2 * 4096);
  ASSERT_EQ(getsockopt(s.tcp()->socketDescriptor(), SOL_SOCKET, SO_RCVBUF, &value, &length), 0);
  // Linux caps the request at net.core.rmem_max before doubling it, so this needs a limit of at
  // least 65536.
  EXPECT_GE(value, 2 * 65536);
  EXPECT_EQ(s.closePipe(), 0);
}

TEST(DrdaSocketTest, TlsSettersOnAPlainSocketChangeNothing) {
  DrdaSocket none;
  // Without initialize() there is no transport underneath, and both open and close return -1.
  EXPECT_EQ(none.openPipe(reinterpret_cast<const unsigned char*>("127.0.0.1,1")), -1);
  EXPECT_EQ(none.closePipe(), -1);
  DrdaSocket s;
  ASSERT_EQ(s.initialize(ZU_PROTOCOL_TCPIP), 0);
  EXPECT_EQ(s.protocol, ZU_PROTOCOL_TCPIP);
  // The path does not exist, yet the call succeeds: a plain socket does not look at it.
  EXPECT_EQ(s.setTrustStore(reinterpret_cast<const unsigned char*>("/nonexistent"), nullptr), 0);
  EXPECT_EQ(s.setHostNameInCertificate(nullptr), 0);
  EXPECT_EQ(s.tlsSocket(), nullptr);
  EXPECT_EQ(DrdaSocket().initialize(7), 1);
}

TEST(DrdaSocketTest, LingerModeIsSetOnTheOpenDescriptor) {
  struct Case {
    int32_t mode;
    int onoff, seconds;
  };
  // On with 0 seconds makes close drop unsent data and reset the connection. On with 30 lets close
  // wait up to 30 seconds for the data to go out. Off leaves it to the system.
  const Case cases[] = {{DRDA_LINGER_ABORT, 1, 0}, {DRDA_LINGER_SYSTEM, 0, 0}, {DRDA_LINGER_GRACEFUL, 1, 30}};
  zutest::Listener listener;
  ASSERT_TRUE(listener.ok());
  for (const Case& c : cases) {
    DrdaSocket s;
    ASSERT_EQ(s.initialize(ZU_PROTOCOL_TCPIP), 0);
    // The mode must be set before openPipe, which applies it to the new descriptor.
    s.lingerMode = c.mode;
    ASSERT_EQ(s.openPipe(reinterpret_cast<const unsigned char*>(listener.address().c_str())), 0);
    linger l = {};
    socklen_t length = sizeof l;
    ASSERT_EQ(getsockopt(s.tcp()->socketDescriptor(), SOL_SOCKET, SO_LINGER, &l, &length), 0);
    EXPECT_EQ(l.l_onoff != 0, c.onoff != 0) << c.mode;
    EXPECT_EQ(l.l_linger, c.seconds) << c.mode;
  }
}

}  // namespace

namespace {

TEST(DrdaSocketTest, LocalAddressForTheCorrelationToken) {
  struct Case {
    int family;
    const char* text;
  };
  const Case cases[] = {{AF_INET, "7F000001"}, {AF_INET6, "::1"}};
  for (const Case& c : cases) {
    zutest::Listener listener(c.family);
    if (!listener.ok()) continue;  // no IPv6 loopback here
    DrdaSocket s;
    ASSERT_EQ(s.initialize(ZU_PROTOCOL_TCPIP), 0);
    ASSERT_EQ(s.openPipe(reinterpret_cast<const unsigned char*>(listener.address().c_str())), 0) << listener.address();
    DrdaCommunication comm(&s);
    char text[64];
    EXPECT_EQ(comm.getLocalIPV6Address(text, sizeof text), static_cast<int>(strlen(c.text)));
    EXPECT_STREQ(text, c.text);
  }
}

}  // namespace

namespace {

// What the wire's owner was asked, and what it answers to an interrupt.
struct RecordingHooks : DrdaWireHooks {
  // A result of 0 means the interrupt was taken and the rest of the reply is worth waiting for; 1
  // makes the wire give up at once.
  int interruptServer(int64_t deadlineMs) override {
    interrupts++;
    lastDeadline = deadlineMs;
    return refuse ? 1 : 0;
  }
  void wireLost() override { lost++; }
  bool refuse = false;
  int interrupts = 0;
  int lost = 0;
  int64_t lastDeadline = 0;
};

struct ReplyDeadlineCase {
  const char* name;
  int64_t interruptMs;  // 0: the deadline loses the wire at once
  bool refuse;          // the interrupt is refused
  bool restComes;       // the rest of the reply comes 0.5 s after the deadline
  bool inStep;          // the wire is still usable afterwards
};
// gtest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const ReplyDeadlineCase& c, std::ostream* os) { *os << c.name; }

class ReplyDeadlineTest : public ContentionTest, public ::testing::WithParamInterface<ReplyDeadlineCase> {};

// A reply that has not ended by the deadline: with an interrupt taken the
// rest is read within as long again and the request still fails with the
// time-out, the wire in step; otherwise the wire is lost.
TEST_P(ReplyDeadlineTest, EndsByTheDeadline) {
  const ReplyDeadlineCase& c = GetParam();
  useModuleCatalogue("drdaprotocol", DRDA_FRAGMENTS);
  const Bytes whole = reply(0x2408, "ANSWER");
  // The reply is 6 bytes of DSS header, 4 of object header and 6 of text, 16 in all. The first 8
  // end inside the object header, so the reader knows that more is due.
  Peer::Step first = Peer::step({kEXCSQLSTT}, whole.substr(0, 8));
  Peer::Step rest = Peer::step({}, whole.substr(8));
  // The second half belongs to the same request, so the peer must not wait for another one before
  // sending it.
  rest.readRequest = false;
  rest.holdReply = true;
  Peer::Step next = Peer::step({kPRPSQLSTT}, reply(0x2408, "NEXT"));
  Peer peer({first, rest, next});
  connect(peer);
  RecordingHooks hooks;
  hooks.refuse = c.refuse;
  wire.hooks = &hooks;
  wire.setDeadline(zuDeadlineAfterMs(300), DRDA_ERR_TIMEOUT, c.interruptMs);
  ASSERT_EQ(send(a, kEXCSQLSTT), 0);
  std::thread late;
  if (c.restComes)
    late = std::thread([&peer] {
      // The deadline falls at about 300 ms, so the rest comes about 500 ms later, inside the 1000
      // ms the interrupt case allows.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      peer.release();
    });
  const auto start = std::chrono::steady_clock::now();
  int pending = 0;
  EXPECT_EQ(a.r.bufferReply(0, &pending), 1);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Joined before the next ASSERT can return, since destroying a joinable thread ends the program.
  if (late.joinable()) late.join();
  // Twice the deadline plus a second of slack, plus the interrupt's time: 2.1 s for the 500 ms
  // case.
  EXPECT_LT(took, 0.3 * 2 + 1.0 + (c.interruptMs ? c.interruptMs / 1000.0 : 0));
  ASSERT_GT(errors().getCount(), 0u);
  EXPECT_EQ(stateOf(errors().errorAt(errors().getCount() - 1)), "HYT00") << errorNumbers();
  EXPECT_EQ(hooks.interrupts, c.interruptMs ? 1 : 0);
  EXPECT_EQ(wire.broken, c.inStep ? 0u : 1u);
  EXPECT_EQ(hooks.lost, c.inStep ? 0 : 1);
  errors().clear();
  if (c.inStep) {
    // The drained reply was the interrupted request's; the next is the next's.
    wire.setDeadline(zuDeadlineAfterMs(1000), DRDA_ERR_TIMEOUT);
    ASSERT_EQ(send(b, kPRPSQLSTT), 0) << errorNumbers();
    ASSERT_EQ(b.r.bufferReply(0, &pending), 0) << errorNumbers();
    // Had part of ANSWER been left on the wire, B would read that here instead of NEXT.
    EXPECT_EQ(held(b.r), reply(0x2408, "NEXT"));
  } else {
    EXPECT_EQ(send(b, kPRPSQLSTT), 1);
    EXPECT_EQ(stateOf(errors().errorAt(0)), "08S01");
  }
  // The hooks are local to this test while the wire belongs to the fixture, so the pointer is
  // cleared before they go.
  wire.hooks = nullptr;
  wire.closePipe();
  peer.release();
}

// The names become suffixes of the test names, so gtest needs them unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyDeadlineTest,
    ::testing::Values(ReplyDeadlineCase{"NoInterruptLosesTheWire", 0, false, false, false},
                      ReplyDeadlineCase{"InterruptTakenAndRestDrained", 1000, false, true, true},
                      ReplyDeadlineCase{"InterruptTakenRestNeverComes", 500, false, false, false},
                      ReplyDeadlineCase{"InterruptRefused", 1000, true, false, false}),
    [](const ::testing::TestParamInfo<ReplyDeadlineCase>& i) { return std::string(i.param.name); });

// A deadline that has passed before a request sends nothing and leaves the
// wire in step.
TEST_F(ContentionTest, PassedDeadlineSendsNothing) {
  useModuleCatalogue("drdaprotocol", DRDA_FRAGMENTS);
  // The script holds one request only, so finish() would fail if the late request had reached the
  // peer as well.
  Peer peer({Peer::step({kPRPSQLSTT}, reply(0x2408, "NEXT"))});
  connect(peer);
  wire.setDeadline(zuMonotonicMs() - 1, DRDA_ERR_TIMEOUT);
  EXPECT_EQ(send(a, kPRPSQLSTT), 1);
  EXPECT_EQ(stateOf(errors().errorAt(0)), "HYT00");
  EXPECT_EQ(wire.broken, 0u);
  errors().clear();
  // A deadline of 0 means none, so the same statement can send again on the same wire.
  wire.setDeadline(0, DRDA_ERR_TIMEOUT);
  ASSERT_EQ(send(a, kPRPSQLSTT), 0) << errorNumbers();
  int pending = 0;
  ASSERT_EQ(a.r.bufferReply(0, &pending), 0) << errorNumbers();
  EXPECT_EQ(held(a.r), reply(0x2408, "NEXT"));
  wire.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
}

}  // namespace
