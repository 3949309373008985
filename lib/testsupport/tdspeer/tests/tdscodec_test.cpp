// The peer's own codec: packet cutting and reassembly, the login records,
// request decoding and the reply tokens, with the malformed inputs each
// decoder must refuse.
#include <gtest/gtest.h>

#include "tdscodec.h"

using namespace tdspeer;

namespace {

// Plays the receiving side: feeds the wire in pieces of `step` bytes (0 feeds it whole) and drains
// the reassembler after each piece. Returns the packets in order and appends each finished message
// to `messages`, which the caller must clear between runs.
std::vector<Packet> reassemble(const Bytes& wire, std::vector<Message>* messages, size_t step = 0) {
  Reassembler r;
  std::vector<Packet> out;
  size_t at = 0;
  while (at < wire.size()) {
    size_t n = step ? std::min(step, wire.size() - at) : wire.size() - at;
    r.feed(wire.data() + at, n);
    at += n;
    // One feed may finish several packets or none, so next() is repeated until it stops returning
    // a positive code. A negative code is recorded as a test failure and also ends the draining,
    // so a refused stream cannot loop here.
    for (;;) {
      Packet p;
      Message m;
      bool complete = false;
      std::string why;
      int rc = r.next(&p, &complete, &m, &why);
      EXPECT_GE(rc, 0) << why;
      if (rc <= 0) break;
      out.push_back(p);
      if (complete) messages->push_back(m);
    }
  }
  // Bytes still held here would mean that the wire ended inside a packet.
  EXPECT_EQ(r.buffered(), 0u);
  return out;
}

// A payload size, the packet size limit with the 8-byte header included, and the number of packets
// that must come out.
struct CutCase {
  size_t payload;
  size_t packetSize;
  size_t packets;
};
// GoogleTest finds PrintTo by argument lookup and uses it to describe the parameter in failure
// output instead of dumping its raw bytes.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.payload << " bytes in packets of " << c.packetSize; }
class PacketCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(PacketCut, NumbersPacketsAndReassemblesTheMessage) {
  const CutCase& c = GetParam();
  Bytes payload;
  // 7 is odd, so the pattern runs through all 256 byte values before it repeats. Neighbouring
  // 504-byte pieces start at different values, so lost or swapped packets change the payload.
  for (size_t i = 0; i < c.payload; i++) payload += static_cast<char>(i * 7);
  const Bytes wire = packetize(kReplyPacket, payload, c.packetSize, 0x0033);
  std::vector<Message> messages;
  // Whole, and one byte at a time: the same packets.
  for (size_t step : {size_t(0), size_t(1)}) {
    messages.clear();
    std::vector<Packet> packets = reassemble(wire, &messages, step);
    ASSERT_EQ(packets.size(), c.packets);
    for (size_t i = 0; i < packets.size(); i++) {
      // Numbers start at 1 and are one byte wide: packet 255 is followed by 0, then 1. The
      // 300-packet case passes that wrap.
      EXPECT_EQ(packets[i].number, (i + 1) & 0xFF);
      EXPECT_EQ(packets[i].status, i + 1 == packets.size() ? kEndOfMessage : 0);
      EXPECT_EQ(packets[i].spid, 0x33);
      EXPECT_LE(packets[i].length, c.packetSize);
      // The length field counts the 8 header bytes too, so a packet with an empty payload has
      // length 8.
      EXPECT_EQ(packets[i].length, packets[i].payload.size() + 8);
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].payload, payload);
    EXPECT_EQ(messages[0].packets, c.packets);
    EXPECT_EQ(messages[0].type, kReplyPacket);
  }
}

// A 512-byte packet carries 504 payload bytes, so 504 fits in one, 505 needs two and 1009 needs
// three. With 4096 the room is 4088, and 8192 is 16 bytes more than two packets hold. An empty
// payload still takes one packet, since the end-of-message status needs a header to travel in.
INSTANTIATE_TEST_SUITE_P(Sizes, PacketCut,
                         ::testing::Values(CutCase{0, 512, 1}, CutCase{1, 512, 1}, CutCase{504, 512, 1},
                                           CutCase{505, 512, 2}, CutCase{1008, 512, 2}, CutCase{1009, 512, 3},
                                           CutCase{8192, 4096, 3}, CutCase{300 * 504, 512, 300}),
                         [](const ::testing::TestParamInfo<CutCase>& i) {
                           // Test names must be unique and may hold just letters, digits and
                           // underscores, hence "505In512". Two cases with the same pair of sizes
                           // would clash.
                           return std::to_string(i.param.payload) + "In" + std::to_string(i.param.packetSize);
                         });

// A wire image and a fragment of the reason that must be given for refusing it.
struct BadStream {
  const char* name;
  Bytes wire;
  const char* why;
};
void PrintTo(const BadStream& c, std::ostream* os) { *os << c.name; }
class MalformedStream : public ::testing::TestWithParam<BadStream> {};

TEST_P(MalformedStream, IsRefusedAndStaysRefused) {
  // The limits the cases are built around: packets of at most 4096 bytes and messages of at most
  // 1000 payload bytes.
  Reassembler r(4096, 1000);
  r.feed(GetParam().wire.data(), GetParam().wire.size());
  int rc = 1;
  std::string why;
  // Sound packets may come before the bad one, so read on while packets are delivered. The loop
  // ends on 0, more bytes needed, or on -1, refused.
  while (rc == 1) {
    Packet p;
    Message m;
    bool complete;
    rc = r.next(&p, &complete, &m, &why);
  }
  ASSERT_EQ(rc, -1);
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
  Packet p;
  Message m;
  bool complete;
  // Nothing was fed since the refusal, yet the answer must again be -1 and not 0: after a framing
  // error there is no known place to resume.
  EXPECT_EQ(r.next(&p, &complete, &m, &why), -1);
}

// The length is the third and fourth header byte, high byte first: 00 07 is one less than the
// header itself, and 10 01 is 4097. In the type case the first packet has status 00, so its
// message is still open when type 3 arrives. The 1200-byte message passes the limit with its
// second packet, at 1008 bytes.
INSTANTIATE_TEST_SUITE_P(
    Streams, MalformedStream,
    ::testing::Values(BadStream{"LengthBelowHeader", hex("01 01 00 07 00 00 01 00"), "length 7"},
                      BadStream{"LengthAboveMaximum", hex("01 01 10 01 00 00 01 00"), "length 4097"},
                      BadStream{"TypeChangesInsideMessage",
                                hex("01 00 00 09 00 00 01 00 41  03 01 00 09 00 00 02 00 41"), "type 3"},
                      BadStream{"MessageTooLong", packetize(1, Bytes(1200, 'x'), 512), "longer than 1000"}),
    [](const ::testing::TestParamInfo<BadStream>& i) { return i.param.name; });

// The one login that both record formats are built from. The é in the password is two bytes in
// UTF-8 but a single character in either record, so a decoder that skips the character conversion
// fails on it. The malformed cases patch bytes at fixed positions of these records, so check them
// when changing a value here.
Login sampleLogin() {
  Login l;
  l.host = "ws1";
  l.user = "dbuser";
  l.password = "Sécret1";
  l.app = "tests";
  l.server = "127.0.0.1";
  l.library = "ODBC";
  l.language = "us_english";
  l.database = "pubs";
  l.packetSize = 4096;
  l.clientPid = 0x1234;
  l.clientId = hex("00 11 22 33 44 55");
  return l;
}

TEST(Login7, DecodesWhatAClientWritesWithThePasswordUnscrambled) {
  const Bytes record = login7(sampleLogin());
  // The version follows the 4-byte length field and is stored low byte first.
  EXPECT_EQ(record.substr(4, 4), hex("00 00 00 70"));
  Login l;
  std::string why;
  ASSERT_TRUE(decodeLogin7(record, &l, &why)) << why;
  EXPECT_EQ(l.version, kTds70);
  EXPECT_EQ(l.versionBytes, hex("00 00 00 70"));
  EXPECT_EQ(l.user, "dbuser");
  EXPECT_EQ(l.password, "Sécret1");
  EXPECT_EQ(l.host, "ws1");
  EXPECT_EQ(l.app, "tests");
  EXPECT_EQ(l.server, "127.0.0.1");
  EXPECT_EQ(l.library, "ODBC");
  EXPECT_EQ(l.language, "us_english");
  EXPECT_EQ(l.database, "pubs");
  EXPECT_EQ(l.packetSize, 4096u);
  EXPECT_EQ(l.clientPid, 0x1234u);
  EXPECT_EQ(l.clientId, hex("00 11 22 33 44 55"));
  // sampleLogin() does not set this field, so this checks the value a record carries by default.
  EXPECT_EQ(l.optionFlags1, 0xE0);
}

TEST(Login7, ScramblesEveryByteOfThePasswordHighBytesIncluded) {
  // 'a' = 61 00: nibbles swapped 16 00, then XOR A5.
  EXPECT_EQ(scramble(utf16le("a")), hex("B3 A5"));
  EXPECT_EQ(unscramble(hex("B3 A5")), utf16le("a"));
  // Bytes from 0x80 up are negative where char is signed, and shifting them without a cast would
  // drag sign bits into the swapped nibbles. The round trip over all 256 values catches that.
  Bytes all;
  for (int i = 0; i < 256; i++) all += static_cast<char>(i);
  EXPECT_EQ(unscramble(scramble(all)), all);
}

// The 4.2 record has text in fixed 30-byte fields, each followed by its length byte, instead of
// the offset and length pairs of LOGIN7. Its size therefore stays the same whatever the strings
// hold.
TEST(Login42, DecodesTheFixedFields) {
  const Bytes record = login42(sampleLogin());
  ASSERT_EQ(record.size(), 567u);
  Login l;
  std::string why;
  ASSERT_TRUE(decodeLogin42(record, &l, &why)) << why;
  EXPECT_EQ(l.version, kTds42);
  EXPECT_EQ(l.versionBytes, hex("04 02 00 00"));
  EXPECT_EQ(l.user, "dbuser");
  EXPECT_EQ(l.password, "Sécret1");
  EXPECT_EQ(l.host, "ws1");
  // The process id travels as text, eight hexadecimal digits padded with zeros: 0x1234 becomes
  // "00001234".
  EXPECT_EQ(l.hostProcess, "00001234");
  EXPECT_EQ(l.app, "tests");
  EXPECT_EQ(l.library, "ODBC");
  EXPECT_EQ(l.packetSize, 4096u);
  EXPECT_EQ(l.clientId, hex("00 11 22 33 44 55"));
}

// One change to an otherwise valid record, so that the refusal can be traced to that change alone.
struct BadRecord {
  const char* name;
  uint8_t version;  // which record: LOGIN7 or 4.2
  size_t at;        // byte to change (npos: cut the record to `value` bytes)
  unsigned value;
  const char* why;
};
void PrintTo(const BadRecord& c, std::ostream* os) { *os << c.name; }
class MalformedLogin : public ::testing::TestWithParam<BadRecord> {};

TEST_P(MalformedLogin, IsRefused) {
  const BadRecord& b = GetParam();
  Bytes r = b.version == kTds70 ? login7(sampleLogin()) : login42(sampleLogin());
  // npos is no usable index, so it marks the cases that shorten the record; the others overwrite
  // one byte and keep the size.
  if (b.at == std::string::npos)
    r.resize(b.value);
  else
    r[b.at] = static_cast<char>(b.value);
  Login l;
  std::string why;
  EXPECT_FALSE(b.version == kTds70 ? decodeLogin7(r, &l, &why) : decodeLogin42(r, &l, &why));
  EXPECT_NE(why.find(b.why), std::string::npos) << why;
}

// LOGIN7 numbers are low byte first. 0x7F in byte 1 makes the record length at least 32512; byte
// 42 is the low half of the user name's length, so 0xF0 claims 240 characters; 0x40 in byte 69
// moves the database offset to 16384 or beyond. In the 4.2 record the user field starts at 31 and
// its length byte is at 31 + 30 = 61; likewise 140 and 170 for the application.
INSTANTIATE_TEST_SUITE_P(
    Records, MalformedLogin,
    ::testing::Values(BadRecord{"Login7ShorterThanTheFixedPart", kTds70, std::string::npos, 85, "record of 85"},
                      BadRecord{"Login7LengthFieldPastTheRecord", kTds70, 1, 0x7F, "length field"},
                      BadRecord{"Login7LengthFieldBelowTheFixedPart", kTds70, 0, 10, "length field"},
                      BadRecord{"Login7UserLengthPastTheRecord", kTds70, 42, 0xF0, "offset 40"},
                      BadRecord{"Login7DatabaseOffsetPastTheRecord", kTds70, 69, 0x40, "offset 68"},
                      BadRecord{"Login42CutBeforeTheVersion", kTds42, std::string::npos, 461, "record of 461"},
                      BadRecord{"Login42UserLengthAbove30", kTds42, 61, 31, "field at 31"},
                      BadRecord{"Login42ApplicationLengthAbove30", kTds42, 170, 200, "field at 140"},
                      BadRecord{"Login42PacketSizeNotANumber", kTds42, 558, 'x', "not a number"}),
    [](const ::testing::TestParamInfo<BadRecord>& i) { return i.param.name; });

// Builds a finished single-packet message directly, so the request tests do not depend on the
// reassembler.
Message message(uint8_t type, const Bytes& payload) {
  Message m;
  m.type = type;
  m.payload = payload;
  m.packets = 1;
  return m;
}

TEST(Requests, LanguageTextIsUtf16Under70And8BitUnder42) {
  Request r;
  std::string why;
  ASSERT_TRUE(decodeRequest(message(kLanguagePacket, utf16le("select 'ä'")), kTds70, &r, &why)) << why;
  EXPECT_EQ(r.kind, Kind::Language);
  EXPECT_EQ(r.text, "select 'ä'");
  ASSERT_TRUE(decodeRequest(message(kLanguagePacket, "select '\xE4'"), kTds42, &r, &why)) << why;
  EXPECT_EQ(r.text, "select 'ä'");
  // Three bytes cannot be whole UTF-16 units, so the text is refused rather than cut to one
  // character.
  EXPECT_FALSE(decodeRequest(message(kLanguagePacket, "abc"), kTds70, &r, &why));
  EXPECT_NE(why.find("odd length"), std::string::npos);
}

TEST(Requests, RpcByNameOrById) {
  Request r;
  std::string why;
  ASSERT_TRUE(decodeRequest(message(kRpcPacket, le16(6) + utf16le("sp_who") + le16(0)), kTds70, &r, &why)) << why;
  EXPECT_EQ(r.kind, Kind::Rpc);
  EXPECT_EQ(r.text, "sp_who");
  // A name length of 0xFFFF means that a procedure number follows instead of a name; it is
  // reported as text with a leading '#'.
  ASSERT_TRUE(decodeRequest(message(kRpcPacket, le16(0xFFFF) + le16(10) + le16(0)), kTds70, &r, &why)) << why;
  EXPECT_EQ(r.text, "#10");
  ASSERT_TRUE(decodeRequest(message(kRpcPacket, u8(6) + "sp_who" + le16(0)), kTds42, &r, &why)) << why;
  EXPECT_EQ(r.text, "sp_who");
  // In turn: too short for the length word; a length of 7 that swallows the option word as a
  // seventh character and leaves no options; and a procedure number with no option word after it.
  for (const Bytes& bad : {Bytes("\x01"), le16(7) + utf16le("sp_who") + le16(0), le16(0xFFFF) + le16(10)})
    EXPECT_FALSE(decodeRequest(message(kRpcPacket, bad), kTds70, &r, &why)) << toHex(bad);
  EXPECT_FALSE(decodeRequest(message(kRpcPacket, u8(9) + "sp_who"), kTds42, &r, &why));
}

TEST(Requests, AttentionAndUnknownTypes) {
  Request r;
  std::string why;
  ASSERT_TRUE(decodeRequest(message(kAttentionPacket, ""), kTds70, &r, &why));
  EXPECT_EQ(r.kind, Kind::Attention);
  // An unknown packet type is not an error: decoding succeeds and keeps the type number, leaving
  // the decision to the caller.
  ASSERT_TRUE(decodeRequest(message(18, "xx"), kTds70, &r, &why));
  EXPECT_EQ(r.kind, Kind::Other);
  EXPECT_EQ(r.type, 18);
}

// The length word after E3 and AD counts the bytes that follow it. For "db" and "m" that is 1 for
// the kind, 1 + 4 and 1 + 2 for the two strings, 9 in all: string lengths count characters, while
// 7.0 sends two bytes for each. The DONE forms have a fixed size and carry no length.
TEST(Tokens, WireFormsOfTheFixedTokens) {
  EXPECT_EQ(done(kDoneCount, 0xC1, 3), hex("FD 10 00 C1 00 03 00 00 00"));
  EXPECT_EQ(doneProc(kDoneMore), hex("FE 01 00 00 00 00 00 00 00"));
  EXPECT_EQ(doneInProc(0, 0, 0x01020304), hex("FF 00 00 00 00 04 03 02 01"));
  EXPECT_EQ(envChange(1, "db", "m", kTds70), hex("E3 09 00 01 02 64 00 62 00 01 6D 00"));
  EXPECT_EQ(envChange(4, "512", "", kTds42), hex("E3 06 00 04 03 35 31 32 00"));
  EXPECT_EQ(loginAck(kTds70, "S", hex("07 00 02 6F")), hex("AD 0C 00 01 07 00 00 00 01 53 00 07 00 02 6F"));
  EXPECT_EQ(loginAck(kTds42, "S", hex("06 32 00 C9")), hex("AD 0B 00 01 04 02 00 00 01 53 06 32 00 C9"));
}

TEST(Tokens, MessagesInBothLayouts) {
  // number, state, class, message length in characters, message, server,
  // procedure, line.
  EXPECT_EQ(error(208, 1, 16, "x", kTds70, "S", "P", 2),
            hex("AA 12 00 D0 00 00 00 01 10 01 00 78 00 01 53 00 01 50 00 02 00"));
  // 5701 is 0x1645, sent as 45 16 00 00. The empty procedure name still takes its zero length
  // byte, without which the line number would be read from the wrong place.
  EXPECT_EQ(info(5701, 2, 0, "x", kTds42, "S", "", 1), hex("AB 0E 00 45 16 00 00 02 00 01 00 78 01 53 00 01 00"));
}

// 7.0 puts each name beside its type in one token; 4.2 sends all names in A0 and then all types in
// A1. NVARCHAR(10) is declared as 20 bytes (14 00) under 7.0, but under 4.2 it becomes the 8-bit
// type 27 with length 10.
TEST(Tokens, ColumnDescriptionsInBothForms) {
  std::vector<Column> cols = {{"a", Type::IntN, 4}, {"b", Type::NVarChar, 10}};
  EXPECT_EQ(columns(cols, kTds70),
            hex("81 02 00  00 00 01 00 26 04 01 61 00  00 00 01 00 E7 14 00 01 62 00"));
  EXPECT_EQ(columns(cols, kTds42), hex("A0 04 00 01 61 01 62  A1 0C 00 00 00 01 00 26 04 00 00 01 00 27 0A"));
}

struct CellCase {
  const char* name;
  Column column;
  Cell cell;
  uint8_t version;
  const char* bytes;  // the value after the ROW byte
};
void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }
class CellEncoding : public ::testing::TestWithParam<CellCase> {};

// Precision and scale decide the encoding: the precision sets how many bytes the number takes, the
// scale how many decimal digits are folded into the integer.
Column decimal(uint8_t precision, uint8_t scale) {
  Column c{"d", Type::DecimalN};
  c.precision = precision;
  c.scale = scale;
  return c;
}

TEST_P(CellEncoding, WritesTheValueBytes) {
  const CellCase& c = GetParam();
  Bytes out;
  std::string why;
  ASSERT_TRUE(row({c.column}, {c.cell}, c.version, &out, &why)) << why;
  // Comparing hex text makes a failure show readable bytes. D1 is the ROW token that precedes the
  // values.
  EXPECT_EQ(toHex(out), toHex(u8(0xD1) + hex(c.bytes)));
}

// Decimals are sent as a scaled integer, 12.50 at scale 2 being 1250 or 0x04E2. 7.0 writes it low
// byte first with sign 01 for positive; 4.2 writes it high byte first with sign 00 for positive,
// so neither part can be shared between versions. Minus zero is sent as positive. A NULL is a zero
// length byte, except for 7.0 NVARCHAR, whose two-byte length becomes FF FF.
INSTANTIATE_TEST_SUITE_P(
    Cells, CellEncoding,
    ::testing::Values(
        CellCase{"Int4", {"i", Type::Int4}, Cell("-2"), kTds70, "FE FF FF FF"},
        CellCase{"IntN8", {"i", Type::IntN, 8}, Cell("4294967296"), kTds70, "08 00 00 00 00 01 00 00 00"},
        CellCase{"IntNNull", {"i", Type::IntN, 2}, std::nullopt, kTds70, "00"},
        CellCase{"VarChar", {"v", Type::VarChar, 5}, Cell("ab"), kTds70, "02 61 62"},
        CellCase{"NVarChar", {"v", Type::NVarChar, 5}, Cell("é"), kTds70, "02 00 E9 00"},
        CellCase{"NVarCharNull", {"v", Type::NVarChar, 5}, std::nullopt, kTds70, "FF FF"},
        CellCase{"NVarCharUnder42", {"v", Type::NVarChar, 5}, Cell("é"), kTds42, "01 E9"},
        CellCase{"DateTimeEpoch", {"t", Type::DateTime}, Cell("1900-01-01"), kTds70, "00 00 00 00 00 00 00 00"},
        // 45349 days; 86399 s * 300 + 299 three-hundredths.
        CellCase{"DateTimeLast", {"t", Type::DateTime}, Cell("2024-02-29 23:59:59.997"), kTds70,
                 "25 B1 00 00 FF 81 8B 01"},
        CellCase{"DateTimeBefore1900", {"t", Type::DateTime}, Cell("1899-12-31"), kTds70,
                 "FF FF FF FF 00 00 00 00"},
        CellCase{"Decimal70", decimal(10, 2), Cell("12.50"), kTds70, "09 01 E2 04 00 00 00 00 00 00"},
        CellCase{"DecimalNegative70", decimal(5, 1), Cell("-0.5"), kTds70, "05 00 05 00 00 00"},
        CellCase{"DecimalNegativeZero70", decimal(5, 1), Cell("-0"), kTds70, "05 01 00 00 00 00"},
        CellCase{"Decimal38", decimal(38, 0), Cell("99999999999999999999999999999999999999"), kTds70,
                 "11 01 FF FF FF FF 3F 22 8A 09 7A C4 86 5A A8 4C 3B 4B"},
        CellCase{"Decimal42", decimal(10, 2), Cell("12.50"), kTds42, "06 00 00 00 00 04 E2"},
        CellCase{"DecimalNegative42", decimal(5, 1), Cell("-0.5"), kTds42, "04 01 00 00 05"},
        CellCase{"DecimalNull", decimal(10, 2), std::nullopt, kTds70, "00"}),
    [](const ::testing::TestParamInfo<CellCase>& i) { return i.param.name; });

struct BadCell {
  const char* name;
  Column column;
  Cell cell;
  const char* why;
};
void PrintTo(const BadCell& c, std::ostream* os) { *os << c.name; }
class CellRefused : public ::testing::TestWithParam<BadCell> {};

TEST_P(CellRefused, SaysWhy) {
  // A marker to prove that a refused row leaves the output as it was, with not even the ROW byte
  // added.
  Bytes out = "unchanged";
  std::string why;
  EXPECT_FALSE(row({GetParam().column}, {GetParam().cell}, kTds70, &out, &why));
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
  EXPECT_EQ(out, "unchanged");
}

// 9223372036854775808 is one above the 64-bit maximum and already fails to parse, so its reason
// differs from that of 40000, which parses but exceeds 32767. An empty VARCHAR would be a zero
// length byte, the same as NULL, and is refused rather than silently changed. 123.4 at scale 1 is
// 1234, four digits where the precision allows three.
INSTANTIATE_TEST_SUITE_P(
    Cells, CellRefused,
    ::testing::Values(BadCell{"NullInt4", {"i", Type::Int4}, std::nullopt, "no NULL"},
                      BadCell{"NotAnInteger", {"i", Type::IntN, 4}, Cell("1x"), "not an integer"},
                      BadCell{"Int2OutOfRange", {"i", Type::IntN, 2}, Cell("40000"), "out of range"},
                      BadCell{"Int8Overflow", {"i", Type::IntN, 8}, Cell("9223372036854775808"), "not an integer"},
                      BadCell{"VarCharTooLong", {"v", Type::VarChar, 2}, Cell("abc"), "too long"},
                      BadCell{"EmptyVarChar", {"v", Type::VarChar, 2}, Cell(""), "reads as NULL"},
                      BadCell{"BadDate", {"t", Type::DateTime}, Cell("2023-02-29"), "not a date-time"},
                      BadCell{"NullDateTime", {"t", Type::DateTime}, std::nullopt, "no NULL"},
                      BadCell{"MoreThanTheScale", decimal(10, 2), Cell("1.234"), "more than the scale"},
                      BadCell{"MoreThanThePrecision", decimal(3, 1), Cell("123.4"), "exceeds the precision"},
                      BadCell{"NotADecimal", decimal(3, 1), Cell("1.2.3"), "not a decimal"}),
    [](const ::testing::TestParamInfo<BadCell>& i) { return i.param.name; });

// A missing cell must be refused, because the client reads values by the column description and
// would take later bytes for the absent one.
TEST(Tokens, RowNeedsACellPerColumn) {
  Bytes out;
  std::string why;
  EXPECT_FALSE(row({{"a", Type::Int4}}, {}, kTds70, &out, &why));
  EXPECT_NE(why.find("0 cells for 1 columns"), std::string::npos);
}

}  // namespace

// RPC parameters of both versions: the catalog procedures' text and integer
// types, names in the version's form, and a parameter cut short.
TEST(Requests, RpcParametersOfBothVersions) {
  // 7.0: sp_x with NCHAR 'Y', INT1 3 named @v, INT2 -2, INT4 1 by reference.
  const Bytes p70 = le16(4) + utf16le("sp_x") + le16(0) + u8(0) + u8(0) + u8(0xEF) + le16(2) + le16(2) +
                    utf16le("Y") + u8(2) + utf16le("@v") + u8(0) + u8(0x30) + u8(3) + u8(0) + u8(0) + u8(0x34) +
                    le16(0xFFFE) + u8(0) + u8(1) + u8(0x38) + le32(1);
  std::vector<RpcParam> params;
  std::string why;
  ASSERT_TRUE(decodeRpcParams(p70, &params, &why)) << why;
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[0].value, "Y");
  EXPECT_EQ(params[1].name, "@v");
  // Integers are handed back as their raw wire bytes, low byte first, and not as decimal text;
  // INT2 -2 is therefore FE FF. Text values are converted to UTF-8.
  EXPECT_EQ(params[1].value, Bytes(1, '\x03'));
  EXPECT_EQ(params[2].value, hex("FE FF"));
  EXPECT_EQ(params[3].status, 1);
  // 4.2: 8-bit names, VARCHAR 'caf\xe9' (ISO 8859-1) and a NULL CHAR.
  const Bytes p42 = u8(4) + Bytes("sp_x") + le16(0) + u8(2) + Bytes("@t") + u8(0) + u8(0x27) + u8(4) + u8(4) +
                    Bytes("caf\xe9") + u8(0) + u8(0) + u8(0x2F) + u8(1) + u8(0);
  ASSERT_TRUE(decodeRpcParams(p42, &params, &why, kTds42)) << why;
  // `params` still held the four 7.0 entries, so a size of 2 also shows that decoding replaces the
  // old contents.
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].name, "@t");
  EXPECT_EQ(params[0].value, "caf\xc3\xa9");
  // The CHAR parameter has a zero length byte, which reads as NULL and not as an empty string.
  EXPECT_TRUE(params[1].null);
  // Cut inside a value.
  EXPECT_FALSE(decodeRpcParams(p42.substr(0, p42.size() - 6), &params, &why, kTds42));
  // The last 4.2 parameter takes five bytes, so dropping six also removes the final byte of the
  // VARCHAR before it. Here dropping two leaves half of the four-byte INT4 value.
  EXPECT_FALSE(decodeRpcParams(p70.substr(0, p70.size() - 2), &params, &why));
}
