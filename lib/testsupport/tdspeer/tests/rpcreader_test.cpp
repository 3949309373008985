// The peer's RPC reader over request bytes written here by hand, and the
// replies of scripted procedures.
#include <gtest/gtest.h>

#include "tdspeerrpc.h"

using namespace tdspeer;

namespace {

// Each parameter is a name length, the name, a status byte, a type byte, whatever lengths that
// type carries, then the value. Nothing states how many parameters a call has, so the 0x80 where a
// name length would stand is what starts the second call.
TEST(RpcReader, BatchOfCallsWithEveryKindOfTypeInformation) {
  Bytes p = le16(1) + utf16le("p") + le16(0) +
            // unnamed INT4 12, output INTN NULL named @o
            hex("00 00 38 0C 00 00 00") + u8(2) + utf16le("@o") + hex("01 26 04 00") +
            // BIGVARCHAR x'y, NVARCHAR "é", NUMERICN 1.5, TEXT NULL, NULL type, BIGVARBINARY 0A0B
            hex("00 00 A7 40 1F 03 00") + "x'y" + hex("00 00 E7 40 1F 02 00 E9 00") +
            hex("00 00 6C 11 02 01 05 01 0F 00 00 00") + hex("00 00 23 00 00 00 00 FF FF FF FF") + hex("00 00 1F") +
            hex("00 00 A5 40 1F 02 00 0A 0B") +
            // the second call: by id, option flags 2, default-status INTN
            hex("80") + hex("FF FF 0A 00 02 00") + hex("00 02 26 04 00");
  std::vector<RpcCall> calls;
  std::string why;
  ASSERT_TRUE(decodeRpc(p, kTds70, &calls, &why)) << why;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].procedure, "p");
  const std::vector<RpcParam>& a = calls[0].params;
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(a[0].type, 0x38);
  EXPECT_EQ(a[0].value, le32(12));
  EXPECT_EQ(a[1].name, "@o");
  EXPECT_EQ(a[1].status, 1);
  // INTN declares up to 4 bytes and then an actual length of 0, which is its NULL; the BIGVARCHAR
  // below has two-byte lengths, 40 1F being 0x1F40 = 8000.
  EXPECT_TRUE(a[1].null);
  EXPECT_EQ(a[1].maxLength, 4u);
  EXPECT_EQ(a[2].value, "x'y");
  EXPECT_EQ(a[2].maxLength, 8000u);
  // Character values come out as UTF-8: the UTF-16 bytes E9 00 turn into C3 A9.
  EXPECT_EQ(a[3].value, "\xC3\xA9");
  EXPECT_EQ(a[4].precision, 2);
  EXPECT_EQ(a[4].scale, 1);
  // The value keeps its wire form, a sign byte and a little-endian magnitude: 01 is positive and
  // 0F is 15, which scale 1 makes 1.5.
  EXPECT_EQ(a[4].value, hex("01 0F 00 00 00"));
  // For TEXT the length FF FF FF FF stands for NULL.
  EXPECT_TRUE(a[5].null);
  EXPECT_TRUE(a[6].null);
  EXPECT_EQ(a[6].type, 0x1F);
  EXPECT_EQ(a[7].value, hex("0A 0B"));
  // FF FF in place of the name length says that a procedure number follows; 0A 00 is 10 and is
  // reported as "#10".
  EXPECT_EQ(calls[1].procedure, "#10");
  EXPECT_EQ(calls[1].options, 2);
  ASSERT_EQ(calls[1].params.size(), 1u);
  EXPECT_EQ(calls[1].params[0].status, 2);
}

TEST(RpcReader, Tds42NamesAndNulls) {
  // Under 4.2 names have a one-byte count and 8-bit characters, so E9 is a whole character here
  // and still has to come out as UTF-8. The TEXT at the end has length 0, not FF FF FF FF, and
  // reads as NULL too.
  Bytes p = u8(2) + "pq" + le16(0) + u8(2) + "@\xE9" + hex("00 27 0A 03") + "abc" + hex("00 00 23 00 00 00 00 00 00 00 00");
  std::vector<RpcCall> calls;
  std::string why;
  ASSERT_TRUE(decodeRpc(p, kTds42, &calls, &why)) << why;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].procedure, "pq");
  ASSERT_EQ(calls[0].params.size(), 2u);
  EXPECT_EQ(calls[0].params[0].name, "@\xC3\xA9");
  EXPECT_EQ(calls[0].params[0].value, "abc");
  EXPECT_TRUE(calls[0].params[1].null);
}

TEST(RpcReader, MalformedRequestsAreRefused) {
  // A valid start of a call, so that a refusal can only come from the bytes a case adds.
  const Bytes head = le16(1) + utf16le("p") + le16(0);
  // Most cases break one length rule: a name of 9 characters with 1 present, a value of 3 bytes
  // where 2 are declared, a decimal of 0x12 = 18 bytes where 17 are declared although all 18 are
  // there.
  struct Case {
    const char* name;
    uint8_t version;
    Bytes payload;
  } cases[] = {
      {"empty", kTds70, ""},
      {"name past the end", kTds70, le16(9) + utf16le("p")},
      {"value past the end", kTds70, head + hex("00 00 38 01 00")},
      {"value above its maximum", kTds70, head + hex("00 00 27 02 03 61 62 63")},
      {"unknown type", kTds70, head + hex("00 00 99 00")},
      {"decimal too long", kTds70, head + hex("00 00 6C 11 02 00 12") + Bytes(18, '\0')},
      {"big type under 4.2", kTds42, u8(1) + "p" + le16(0) + hex("00 00 A7 05 00 00 00")},
      {"empty call after the separator", kTds70, head + hex("80")},
      {"odd UTF-16 value", kTds70, head + hex("00 00 E7 10 00 01 00 41")},
  };
  // Both results are fresh for each case, so a reason left by an earlier one cannot satisfy the
  // check on why.
  for (const Case& c : cases) {
    std::vector<RpcCall> calls;
    std::string why;
    EXPECT_FALSE(decodeRpc(c.payload, c.version, &calls, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

TEST(RpcReader, ScriptedProcedureAnswersItsOutputParameters) {
  RpcCall call;
  call.procedure = "p";
  RpcParam in, out1, out2;
  in.type = 0x38;
  in.value = le32(1);
  out1.status = 1;
  out1.type = 0x26;
  out1.maxLength = 4;
  out1.null = true;
  out2.status = 1;
  out2.type = 0xE7;
  out2.maxLength = 20;
  out2.name = "@t";
  out2.value = "hi";
  call.params = {in, out1, out2};
  // One scripted value for two outputs, with 7 as the return status; the input parameter takes no
  // value from the list.
  Procedure p{"p", 7, {Bytes(le32(42))}, Bytes()};
  Bytes reply = procedureReply(p, call, kTds70, false);
  // The first output gets the scripted value, the second echoes what was
  // sent; then the status and the DONEPROC.
  Bytes expected = hex("AC 0D 00 00 01 00 00 00 00 26 04 04 2A 00 00 00") +
                   hex("AC 13 00 02 40 00 74 00 01 00 00 00 00 E7 14 00 04 00 68 00 69 00") +
                   hex("79 07 00 00 00") + hex("FE 00 00 00 00 00 00 00 00");
  // The length after AC counts what follows it: 1 name length + 1 status + 4 zero bytes + 3 type
  // bytes + 4 value bytes = 13 (0D). In the second, "hi" goes out as UTF-16, so its length is 4.
  EXPECT_EQ(toHex(reply), toHex(expected));
  // Without a scripted value a NULL output stays NULL: actual length 0 and no value bytes, 13 - 4
  // = 9.
  EXPECT_EQ(toHex(returnValue(out1, std::nullopt, kTds70)), toHex(hex("AC 09 00 00 01 00 00 00 00 26 04 00")));
}

// Clients declare a decimal by the size class of its precision (3 bytes
// for precision 4), not always the largest.
TEST(RpcReader, DecimalsDeclaredShorterThanTheLargest) {
  // Both parameters declare 3 bytes; the first sends 3, the second 4. The good first one does not
  // save the request.
  Bytes p = le16(1) + utf16le("p") + le16(0) + hex("00 00 6A 03 04 02 03 01 E2 04") + hex("00 00 6A 03 04 02 04 01 E2 04 00");
  std::vector<RpcCall> calls;
  std::string why;
  ASSERT_FALSE(decodeRpc(p, kTds70, &calls, &why)) << "a value longer than declared";
  p = le16(1) + utf16le("p") + le16(0) + hex("00 00 6A 03 04 02 03 01 E2 04");
  ASSERT_TRUE(decodeRpc(p, kTds70, &calls, &why)) << why;
  ASSERT_EQ(calls[0].params.size(), 1u);
  // E2 04 is 0x04E2 = 1250, so with scale 2 the value is 12.50.
  EXPECT_EQ(calls[0].params[0].value, hex("01 E2 04"));
  EXPECT_EQ(calls[0].params[0].scale, 2);
}

}  // namespace
