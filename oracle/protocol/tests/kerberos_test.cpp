// The DER helpers of the network authentication, the Ticket walk of a GSS
// token, and the encrypted parts opened by the peer's own DES, MD5 and CRC.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "peerdes.h"
#include "peerkrb.h"
#include "ttckerberos.h"

using tnspeer::Bytes;
using tnspeer::hex;
using tnspeer::toHex;

namespace {

struct Area {
  unsigned char room[2 * kGSSArea] = {};
  unsigned char* area() { return room + kGSSArea; }  // area + kGSSArea ends the room
  Bytes last(uint32_t n) const { return Bytes(reinterpret_cast<const char*>(room) + sizeof room - n, n); }
};

TEST(KerberosDer, LengthForms) {
  const struct {
    uint32_t length;
    const char* header;
  } cases[] = {{5, "30 05"}, {127, "30 7F"}, {128, "30 81 80"}, {200, "30 81 C8"}, {255, "30 81 FF"},
               {256, "30 82 01 00"}, {300, "30 82 01 2C"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Area a;
    memset(a.room + sizeof a.room - c.length, 0x11, c.length);
    Bytes header = hex(c.header);
    uint32_t total = putGSSCodeLength(a.area(), c.length, 0x30);
    EXPECT_EQ(total, c.length + header.size());
    EXPECT_EQ(toHex(a.last(total).substr(0, header.size())), toHex(header));
    // And back.
    const unsigned char* p = a.room + sizeof a.room - total;
    uint32_t length = 0;
    EXPECT_EQ(readCodeAndLength(p, total, &length), header.size());
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(readCodeAndLengthBytes(p, total), total);
    EXPECT_EQ(readCodeAndLengthBytes(p, total - 1), 0u);
    EXPECT_EQ(readLengthBytes(p + 1, total - 1), total - 1);
  }
}

TEST(KerberosDer, DataCopiedInFrontAndWrapped) {
  Area a;
  a.room[sizeof a.room - 1] = 0x99;
  const unsigned char data[3] = {1, 2, 3};
  EXPECT_EQ(putGSSCodeLength(a.area(), 1, 0xA1, data, 3), 6u);
  EXPECT_EQ(toHex(a.last(6)), toHex(hex("A1 04 01 02 03 99")));
}

TEST(KerberosDer, ReadLengthRejectsOtherFormsAndMissingBytes) {
  const struct {
    const char* bytes;
    uint32_t used;
    uint32_t length;
  } cases[] = {{"05", 1, 5},  {"81 C8", 2, 200}, {"82 01 2C", 3, 300}, {"83 00 01 00", 0, 0},
               {"80", 0, 0},  {"81", 0, 0},      {"82 01", 0, 0},     {"", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Bytes b = hex(c.bytes);
    uint32_t length = 0;
    EXPECT_EQ(readLength(reinterpret_cast<const unsigned char*>(b.data()), static_cast<uint32_t>(b.size()), &length),
              c.used);
    if (c.used) {
      EXPECT_EQ(length, c.length);
    }
  }
}

TEST(KerberosDer, TimesAreFifteenCharactersInUtc) {
  unsigned char b[20] = {};
  writeTime(1700000000, 2, b);  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 2), 15), "20231114221320Z");
  EXPECT_EQ(b[17], 0);
  writeTime(0, 0, b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 15), "19700101000000Z");
  Area a;
  EXPECT_EQ(putTime(a.area(), 0xA5, 1700000000), 19u);
  EXPECT_EQ(a.last(19), hex("A5 11 18 0F") + "20231114221320Z");
}

// Every element of the walk, cut in front of it (outer lengths left as they
// were), stops the walk at that element's step.
TEST(KerberosDer, TicketWalkNamesTheElementThatIsMissing) {
  Bytes ticket = hex("61 08 30 06 A0 04 02 02 01 02");
  Bytes token = tnspeer::gssToken(ticket);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(token.data());
  const unsigned char* found = nullptr;
  uint32_t foundLength = 0;
  ASSERT_EQ(ttcTicketFromToken(t, static_cast<uint32_t>(token.size()), &found, &foundLength), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(found), foundLength), ticket);

  // The offsets where steps 1 to 10 start, found with the peer's reader.
  std::vector<size_t> starts;
  size_t at = 0;
  auto headerOf = [&](size_t p) {
    size_t n = static_cast<uint8_t>(token[p + 1]);
    return n < 0x80 ? 2 : 2 + (n & 0x7F);
  };
  auto skipOne = [&](size_t p) {
    tnspeer::Tlv e;
    size_t q = p;
    EXPECT_TRUE(tnspeer::derRead(token, &q, &e));
    return q;
  };
  starts.push_back(at);                // 1 outer header
  at += headerOf(at);
  starts.push_back(at);                // 2 mechanism
  at = skipOne(at);
  starts.push_back(at);                // 3 token identifier
  at += 2;
  starts.push_back(at);                // 4 AP-REQ
  at += headerOf(at);
  starts.push_back(at);                // 5 SEQUENCE
  at += headerOf(at);
  for (int i = 0; i < 3; i++) {
    starts.push_back(at);              // 6 to 8: [0] [1] [2]
    at = skipOne(at);
  }
  starts.push_back(at);                // 9 [3]
  at += headerOf(at);
  starts.push_back(at);                // 10 the Ticket
  ASSERT_EQ(starts.size(), 10u);
  for (int step = 1; step <= 10; step++) {
    SCOPED_TRACE(step);
    // Cut at the element, and cut one byte into it.
    for (size_t extra : {size_t(0), size_t(1)}) {
      uint32_t n = static_cast<uint32_t>(starts[step - 1] + extra);
      EXPECT_EQ(ttcTicketFromToken(t, n, &found, &foundLength), step);
    }
  }
  // A Ticket whose length runs past the token, and a length byte of 0x83.
  Bytes bad = token;
  bad[starts[9] + 1] = static_cast<char>(0x7F);
  EXPECT_EQ(ttcTicketFromToken(reinterpret_cast<const unsigned char*>(bad.data()), static_cast<uint32_t>(bad.size()),
                               &found, &foundLength),
            10);
  bad = token;
  bad[starts[5] + 1] = static_cast<char>(0x83);
  EXPECT_EQ(ttcTicketFromToken(reinterpret_cast<const unsigned char*>(bad.data()), static_cast<uint32_t>(bad.size()),
                               &found, &foundLength),
            6);
  EXPECT_EQ(ttcTicketFromToken(nullptr, 0, &found, &foundLength), 1);
}

// The prefix (confounder and checksum field) plus the message, padded with
// zeros to 8, encrypted with the key as vector: the peer opens it with the
// crypto library's DES and checks the checksum with its own CRC or MD5.
TEST(KerberosParts, EncryptedPartOpensUnderTheKey) {
  if (!tnspeer::haveKerberosCrypto()) GTEST_SKIP() << "no DES or MD5 in libcrypto.so.3";
  const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  const struct {
    int32_t kind;
    uint32_t message;
    uint32_t cipher;
  } cases[] = {{1, 71, 88}, {2, 59, 88}, {0, 4, 16}, {-1, 68, 80}, {2, 8, 32}, {1, 0, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.message));
    std::string message;
    for (uint32_t i = 0; i < c.message; i++) message += static_cast<char>(i * 7 + 1);
    unsigned char out[256];
    uint32_t length = 0;
    ASSERT_EQ(ttcEncryptedPart(reinterpret_cast<const unsigned char*>(message.data()), c.message, c.kind, key, out,
                               sizeof out, &length),
              0);
    EXPECT_EQ(length, c.cipher);
    Bytes plain;
    std::string why;
    ASSERT_TRUE(tnspeer::openEncryptedPart(key, Bytes(reinterpret_cast<char*>(out), length), c.kind == 2, &plain, &why))
        << why;
    EXPECT_EQ(plain.substr(0, c.message), message);
    EXPECT_EQ(plain.substr(c.message), Bytes(plain.size() - c.message, '\0'));
    // A flipped cipher byte no longer opens.
    out[length - 1] ^= 1;
    EXPECT_FALSE(tnspeer::openEncryptedPart(key, Bytes(reinterpret_cast<char*>(out), length), c.kind == 2, &plain, &why));
  }
  unsigned char small[16];
  uint32_t length = 0;
  EXPECT_EQ(ttcEncryptedPart(reinterpret_cast<const unsigned char*>("12345"), 5, 2, key, small, sizeof small, &length), 1);
}

// The peer's CRC is the reflected one without inversion: the check value of
// "123456789" from 0 is 0x2DFD2D88 (the common CRC-32 gives 0xCBF43926).
TEST(KerberosParts, PeerCrcIsTheUninvertedOne) { EXPECT_EQ(tnspeer::peerCrc32("123456789"), 0x2DFD2D88u); }

}  // namespace
