// The login records: LOGIN7 and the 4.2 record built from a connection's
// login fields and read back by the TDS peer's own decoder.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tdslogin.h"
#include "tdsnettest.h"

using namespace tdsw;

namespace {

// Fills the login fields a record is built from, without any server. A test changes single
// attributes first and then calls build() once.
class LoginRecordTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    // The record carries the time zone offset. With UTC it is 0 on any machine, and tzset() makes
    // the C library take the new value over.
    setenv("TZ", "UTC", 1);
    tzset();
    setText(conn->workstationId, "WS01");
    setText(conn->userName, "alice");
    setText(conn->password, "pw");
    setText(conn->appName, "app");
    setText(conn->serverName, "srv");
    setText(conn->networkAddress, "127.0.0.1,1433");
    setText(conn->language, "us_english");
    setText(conn->database, "db1");
    setText(conn->attachDbFileName, "");
    unsigned char* id = static_cast<unsigned char*>(SQLAllocateMemory(conn, 6));
    memcpy(id, "\x01\x02\x03\x04\x05\x06", 6);
    // The slot holds a pointer to the six bytes, not the bytes themselves. They replace the client
    // id that would differ from machine to machine.
    conn->attributes[kSlotClientIdOverride] = reinterpret_cast<SQLULEN>(id);
  }
  void TearDown() override {
    // Freed before the base class takes down the connection it was allocated on.
    if (buffer) SQLFreeMemory(conn, buffer);
    unsetenv("TZ");
    tzset();
    TdsTest::TearDown();
  }
  // Returns a copy of the used bytes, while the buffer itself stays in the member for TearDown().
  // A failed build gives an empty string.
  std::string build(uint8_t version) {
    EXPECT_EQ(CreateLoginRecord(conn, version, &buffer, nullptr), 0);
    return buffer ? std::string(reinterpret_cast<char*>(buffer->data()), buffer->used) : std::string();
  }
  ExtBuffer* buffer = nullptr;
};

TEST_F(LoginRecordTest, Login7FixedPartAndTextsInOrder) {
  std::string r = build(0x70);
  // The fixed part is 86 bytes long. The check must stop the test here, because the lines below
  // index into it.
  ASSERT_GE(r.size(), 86u);
  // The process id masked.
  std::string fixed = r.substr(0, 86);
  // Bytes 16 to 19 change with each run.
  fixed.replace(16, 4, 4, '\0');
  // Nine fields of 4 bytes make up the 36 bytes compared, beginning with the length of the whole
  // record.
  std::string expected = tdspeer::le32(static_cast<uint32_t>(r.size())) + tdspeer::hex("00 00 00 70") +
                         tdspeer::le32(0) + tdspeer::hex("00 00 00 06") + tdspeer::le32(0) + tdspeer::le32(0) +
                         tdspeer::hex("E0 03 00 00") + tdspeer::le32(0) + tdspeer::le32(0);
  EXPECT_EQ(tdspeer::toHex(fixed.substr(0, 36)), tdspeer::toHex(expected));
  EXPECT_EQ(tdspeer::toHex(fixed.substr(72, 6)), "01 02 03 04 05 06");
  // Offsets rise in the order of the texts, each behind the one before.
  const size_t pairs[] = {36, 40, 44, 48, 52, 60, 64, 68, 82};
  size_t next = 86;
  for (size_t pair : pairs) {
    SCOPED_TRACE(pair);
    size_t offset = static_cast<unsigned char>(r[pair]) | static_cast<unsigned char>(r[pair + 1]) << 8;
    size_t units = static_cast<unsigned char>(r[pair + 2]) | static_cast<unsigned char>(r[pair + 3]) << 8;
    EXPECT_EQ(offset, next);
    // Lengths count UTF-16 units, so the bytes are twice that: "WS01" at 86 has 4 units and puts
    // the next text at 86 + 8 = 94. The empty file name moves nothing.
    next = offset + 2 * units;
  }
  // No bytes may be left over behind the last text.
  EXPECT_EQ(next, r.size());
  tdspeer::Login login;
  std::string why;
  ASSERT_TRUE(tdspeer::decodeLogin7(r, &login, &why)) << why;
  EXPECT_EQ(login.host, "WS01");
  EXPECT_EQ(login.user, "alice");
  EXPECT_EQ(login.password, "pw");
  EXPECT_EQ(login.app, "app");
  EXPECT_EQ(login.server, "srv");
  EXPECT_EQ(login.library, "ODBC");
  EXPECT_EQ(login.language, "us_english");
  EXPECT_EQ(login.database, "db1");
  EXPECT_EQ(login.attachFile, "");
  EXPECT_EQ(login.timeZone, 0);
  EXPECT_EQ(login.optionFlags1, 0xE0);
  EXPECT_EQ(login.optionFlags2, 0x03);
}

TEST_F(LoginRecordTest, PasswordBytesAreNibbleSwappedThenXored) {
  std::string r = build(0x70);
  size_t offset = static_cast<unsigned char>(r[44]) | static_cast<unsigned char>(r[45]) << 8;
  // "pw": 70 00 77 00 -> 07 00 77 00 -> A2 A5 D2 A5.
  EXPECT_EQ(tdspeer::toHex(r.substr(offset, 4)), "A2 A5 D2 A5");
}

TEST_F(LoginRecordTest, IntegratedSecurityLeavesOutTheCredentials) {
  conn->attributes[kSlotIntegratedSecurity] = 1;
  conn->attributes[kSlotBcpMode] = 1;
  std::string r = build(0x70);
  tdspeer::Login login;
  std::string why;
  ASSERT_TRUE(tdspeer::decodeLogin7(r, &login, &why)) << why;
  EXPECT_EQ(login.user, "");
  EXPECT_EQ(login.password, "");
  // Each attribute adds one bit to the flags of a plain login: bulk copy mode makes E0 into F0,
  // and integrated security makes 03 into 83.
  EXPECT_EQ(login.optionFlags1, 0xF0);
  EXPECT_EQ(login.optionFlags2, 0x83);
}

TEST_F(LoginRecordTest, Tds42RecordFixedFields) {
  conn->attributes[kSlotPacketSizeRequested] = 0;
  std::string r = build(0x42);
  // The 4.2 record has a fixed length: texts sit in fields of set width, so every position below
  // is constant.
  ASSERT_EQ(r.size(), 567u);
  EXPECT_EQ(tdspeer::toHex(r.substr(458, 4)), "04 02 00 00");
  EXPECT_EQ(r.substr(462, 4), "ODBC");
  EXPECT_EQ(r[472], 4);
  // A size of 0 is written as three digits, with their number at 563.
  EXPECT_EQ(r.substr(557, 3), "000");
  EXPECT_EQ(r[563], 3);
  EXPECT_EQ(tdspeer::toHex(r.substr(124, 7)), "03 01 06 0A 09 01 01");
  // The password for any server: an empty name, its length, the password.
  EXPECT_EQ(r[202], 0);
  EXPECT_EQ(r[203], 2);
  EXPECT_EQ(r.substr(204, 2), "pw");
  // The length of the whole password list: 1 byte for the empty name's length, 1 for the
  // password's length and 2 for "pw".
  EXPECT_EQ(r[457], 4);
  tdspeer::Login login;
  std::string why;
  ASSERT_TRUE(tdspeer::decodeLogin42(r, &login, &why)) << why;
  EXPECT_EQ(login.host, "WS01");
  EXPECT_EQ(login.user, "alice");
  EXPECT_EQ(login.password, "pw");
  EXPECT_EQ(login.app, "app");
  // This record names the server by its network address, where LOGIN7 carries "srv".
  EXPECT_EQ(login.server, "127.0.0.1,1433");
  EXPECT_EQ(login.library, "ODBC");
  EXPECT_EQ(login.clientId, std::string("\x01\x02\x03\x04\x05\x06", 6));
  EXPECT_EQ(login.hostProcess.size(), 8u);
}

TEST_F(LoginRecordTest, Tds42PacketSizeAsDecimalText) {
  conn->attributes[kSlotPacketSizeRequested] = 4096;
  std::string r = build(0x42);
  // Four digits now, so the length byte at 563 follows from 3 to 4.
  EXPECT_EQ(r.substr(557, 4), "4096");
  EXPECT_EQ(r[563], 4);
}

TEST(ErrorLayout, ExactTds70LayoutOnly) {
  tdspeer::Bytes seven = tdspeer::error(4002, 1, 16, "Login failed", tdspeer::kTds70);
  tdspeer::Bytes four = tdspeer::error(4002, 1, 16, "Login failed", tdspeer::kTds42);
  // Drops the token byte and the 2-byte length, as the check works on the body alone.
  auto payload = [](const tdspeer::Bytes& token) {
    return std::string(token.substr(3));
  };
  std::string p7 = payload(seven), p4 = payload(four);
  EXPECT_EQ(IsTDS70ErrorInfo(reinterpret_cast<const unsigned char*>(p7.data()), static_cast<uint32_t>(p7.size())), 1);
  EXPECT_EQ(IsTDS70ErrorInfo(reinterpret_cast<const unsigned char*>(p4.data()), static_cast<uint32_t>(p4.size())), 0);
  // One byte short is enough for a no: the lengths inside the body must add up to exactly its
  // size.
  EXPECT_EQ(IsTDS70ErrorInfo(reinterpret_cast<const unsigned char*>(p7.data()), static_cast<uint32_t>(p7.size() - 1)), 0);
}

}  // namespace
