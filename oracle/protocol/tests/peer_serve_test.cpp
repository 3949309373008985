// The peer serving its script to several connections in turn on one port,
// as the program's demo mode uses it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tnspeer.h"

using tnspeer::Bytes;
using tnspeer::Peer;

namespace {

// One client: connects, sends a CONNECT packet and returns what came back
// until the peer closed.
Bytes exchange(int port, const Bytes& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Bytes got;
  // A failed connect or a short send leaves the result empty, the same as a peer that closes
  // without answering.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char b[512];
    // The loop ends when recv returns 0 at the peer's close or a negative value on an error, so
    // the peer has to close after its script for the call to return.
    for (ssize_t r; (r = recv(fd, b, sizeof b, 0)) > 0;) got.append(b, static_cast<size_t>(r));
  }
  close(fd);
  return got;
}

const Bytes kConnect = tnspeer::packet(tnspeer::CONNECT, tnspeer::hex("01 36 01 2C"));

TEST(PeerServe, ServesTheScriptToEachConnectionInTurnOnOnePort) {
  Peer peer({Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(2048))}, 3);
  ASSERT_TRUE(peer.ok());
  for (int i = 0; i < 3; i++) {
    // With a count of 3 the peer must not report itself done before the third connection has been
    // made.
    EXPECT_FALSE(peer.done()) << i;
    EXPECT_EQ(tnspeer::toHex(exchange(peer.port(), kConnect)), tnspeer::toHex(tnspeer::accept(2048))) << i;
  }
  EXPECT_TRUE(peer.finish()) << peer.error();
  EXPECT_TRUE(peer.done());
  // Requests add up over the connections: one CONNECT from each of three.
  EXPECT_EQ(peer.requests().size(), 3u);
}

TEST(PeerServe, AFailedConnectionIsReportedAndTheNextIsStillServed) {
  Peer peer({Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(2048))}, 2);
  ASSERT_TRUE(peer.ok());
  // The step wants a CONNECT, so a marker gets no reply and the connection closes, which exchange
  // returns as an empty string.
  EXPECT_EQ(exchange(peer.port(), tnspeer::marker(1, tnspeer::MARKER_BREAK)), "");
  EXPECT_EQ(tnspeer::toHex(exchange(peer.port(), kConnect)), tnspeer::toHex(tnspeer::accept(2048)));
  // The good second connection does not wipe out the first one's failure; finish still reports it,
  // naming the marker by its packet type 12.
  EXPECT_FALSE(peer.finish());
  EXPECT_NE(peer.error().find("step 0: unexpected request: packet type 12"), std::string::npos) << peer.error();
}

TEST(PeerServe, WithoutACountServesUntilDestroyed) {
  // A count of 0 sets no limit, so done stays false after four connections. The pointer lets the
  // test destroy the peer at a chosen point.
  auto peer = std::make_unique<Peer>(std::vector<Peer::Step>{Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(2048))}, 0);
  ASSERT_TRUE(peer->ok());
  for (int i = 0; i < 4; i++) EXPECT_EQ(exchange(peer->port(), kConnect), tnspeer::accept(2048)) << i;
  EXPECT_FALSE(peer->done());
  peer.reset();  // returns: the serving thread stops
}

}  // namespace
