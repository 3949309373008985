// OctetSizeCalculation in a described result: character columns of another
// code page than the application's count its largest character per byte;
// columns of its own code page and binary columns keep their length.
#include <string>

#include "db2serverpeer.h"

namespace {

class OctetSizeTest : public ExecuteTest {};

TEST_F(OctetSizeTest, DescribedOctetLengths) {
  const struct {
    const char* name;
    uint32_t setting;
    SqlItem column;
    SQLLEN octets;
  } cases[] = {
      {"OffKeepsTheLength", 0, {449, 40, 1252}, 40},
      {"OtherCodePage", 1, {449, 40, 1252}, 120},
      {"ApplicationsCodePage", 1, {449, 40, 1208}, 40},
      {"FixedOtherCodePage", 1, {453, 10, 37}, 30},
      {"BitData", 1, {449, 40, 0}, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    conn->octetSizeCalculation = c.setting;
    conn->appCodePage = 106;  // UTF-8
    conn->appCodePageMaxBytes = 3;
    server.prepares = {sqldard({c.column})};
    ASSERT_EQ(prepare("SELECT C FROM T"), SQL_SUCCESS) << errorNumbers();
    SQLLEN octets = 0;
    ASSERT_EQ(st->SQLColAttributeW(1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets), SQL_SUCCESS)
        << errorNumbers();
    EXPECT_EQ(octets, c.octets);
    TearDown();
    SetUp();
  }
}

}  // namespace
