// Every number the DRDA layer and the driver can post has a text in the
// driver's joined catalogue.
#include <set>

#include "boscatalog.h"
#include "db2test.h"
#include "drdautil.h"
#include "zumemory.h"

namespace {

std::string textOf(uint16_t n) {
  unsigned char buf[1024] = {};
  LoadString(BZUHINST, n, buf, sizeof buf);
  return reinterpret_cast<char*>(buf);
}

bool hasText(uint16_t n) {
  const std::string t = textOf(n);
  return !t.empty() && t != std::to_string(n);
}

// Numbers of the SQLCODE table whose texts are still to be written; the
// test fails when one of them gets a text, so that the list only shrinks.
bool pendingSqlcodeText(uint16_t n) {
  return (n >= 1252 && n <= 1499) || (n >= 8310 && n <= 8365 && n != 8332 && n != 8348);
}

TEST_F(DB2Test, EveryPostedNumberHasAText) {
  std::set<uint16_t> numbers = {
      // The reply walk, the reader and the writer.
      1202, 1208, 1210, 1211, 1212, 1213, 1214, 1215, 1216, 1217, 1219, 1220, 1222, 1239, 1240, 1241, 1242, 1243,
      1244, 1245, 1246, 1247, 1248, 8292, 8305, 8306, 8307, 8308, 8311, 8332, 8348,
      // The logon.
      46, 8273, 8274, 8275, 8276, 8277, 8278, 8279, 8280, 8282, 8339, 8345, 8349, 8350, 8351,
      // The driver.
      6013, 8340, 8364, 8366, 8367, 8368, 20101, 20112, 20159, 20160};
  for (uint16_t n = 1223; n <= 1238; n++) numbers.insert(n);
  for (uint16_t n = 8264; n <= 8272; n++) numbers.insert(n);
  std::set<uint16_t> sqlcodeTexts;
  for (int32_t code = -40000; code <= 40000; code++) sqlcodeTexts.insert(errResourceId(code));
  for (uint16_t n : sqlcodeTexts)
    if (!pendingSqlcodeText(n) || n == DRDA_RES_SQLCODE_GENERIC) numbers.insert(n);
  for (uint16_t n : numbers) EXPECT_TRUE(hasText(n)) << n;
  for (uint16_t n : sqlcodeTexts) {
    if (pendingSqlcodeText(n) && n != DRDA_RES_SQLCODE_GENERIC && n != 8310 && n != 8350 && n != 8351) {
      EXPECT_FALSE(hasText(n)) << n << " has its text now: take it off the pending list";
    }
  }
}

// The texts with markers take their values.
TEST_F(DB2Test, MarkersTakeTheirValues) {
  EXPECT_EQ(textOf(20112), "DB2");
  EXPECT_NE(textOf(1242).find("%s1"), std::string::npos);
  EXPECT_NE(textOf(8366).find("%d1"), std::string::npos);
  EXPECT_NE(textOf(8279).find("missing"), std::string::npos);
  EXPECT_NE(textOf(8280).find("user ID or password is not valid"), std::string::npos);
}

}  // namespace
