// The 8-bit build's key lookups: the places in their order, and keys named
// by a browse entry's resource.
#include <cstring>
#include <fstream>
#include <string>

#include "baseconn.h"
#include "scrambled.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

// Looks up connection values through getConnectionValue on a connection that never logs on. Each
// test writes an .odbc.ini under the test home, names the data source on a new Keys8Connection,
// and compares the value and the source reported for it. The connection takes its browse table
// from kEntries, so a lookup by the number 7 finds the keys HostName and HOST. The caller owns a
// returned string and releases it with ramFree.
const unsigned short kHostLong[] = {'H', 'o', 's', 't', 'N', 'a', 'm', 'e', 0};
const unsigned short kHostShort[] = {'H', 'O', 'S', 'T', 0};
const BrowseEntry kEntries[] = {{kHostLong, 7, BrowseEntry::Text, nullptr, nullptr, 64, kHostShort, 1, 0}};

class Keys8Connection : public BaseConnection {
 public:
  Keys8Connection() : BaseConnection(nullptr) {
    browseTable = kEntries;
    browseTableCount = 1;
  }
  int allocStatement(BaseStatement**) override { return 1; }
  int getDllName(unsigned short* out) override {
    out[0] = 0;
    return 0;
  }
  int connectLogon() override { return 0; }
  int setToAllocatedState() override { return 0; }
};

class Keys8Test : public ZuTestEnv {};

// Copies the value and frees the buffer, so a result can be taken only once.
std::string take(unsigned char* out) {
  std::string s = out ? reinterpret_cast<char*>(out) : "<null>";
  ramFree(out);
  return s;
}

TEST_F(Keys8Test, LookupsOfEightBitDrivers) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // lookups.
  std::ofstream(home() + "/.odbc.ini") << "[wdtest]\nDriver=X\nHostName=dsnhost\n";
  std::unique_ptr<Keys8Connection> c(new Keys8Connection);
  c->dataSourceName.initialize(reinterpret_cast<const unsigned short*>(u"wdtest"));
  // Inside the braces }} stands for one }, so the value reads as a}b.
  const char text[] = "HOST={a}}b};UID=u";
  ZuSubString source(reinterpret_cast<const unsigned char*>(text), sizeof text - 1);
  ZuValueParser parser(&source, ';', nullptr, 1);
  ASSERT_EQ(parser.initialize(), 0u);
  unsigned char* out = nullptr;
  uint16_t src = 99;
  ASSERT_EQ(c->getConnectionValue(&parser, 7, nullptr, &out, &src, 0), 0);
  EXPECT_EQ(take(out), "a}b");
  EXPECT_EQ(src, BASE_SRC_STRING);
  // With no parser the connection string is left out, and the same entry is found in the file as
  // HostName.
  ASSERT_EQ(c->getConnectionValue(nullptr, 7, nullptr, &out, &src, 0), 0);
  EXPECT_EQ(take(out), "dsnhost");
  ASSERT_EQ(c->getConnectionValue(&parser, U("NK"), U("NOKEY"), U("d"), &out, &src, 0), 0);
  EXPECT_EQ(take(out), "d");
  EXPECT_EQ(src, BASE_SRC_DEFAULT);
  // No entry has the number 8. The failed lookup must also reset out, which still holds the
  // address take() freed.
  EXPECT_EQ(c->getConnectionValue(&parser, 8, nullptr, &out, &src, 0), 1);
  EXPECT_EQ(out, nullptr);
}

// The 8-bit build reads passwords as the data-source dialog stores them,
// also one whose scrambled bytes end in 0x00.
TEST_F(Keys8Test, PasswordsStoredByTheSetup) {
  for (const char* clear : {"abc", "secret"}) {
    std::ofstream(home() + "/.odbc.ini") << "[wdtest]\nDriver=X\nTrustStorePassword=" << scrambledValue(clear) << "\n";
    std::unique_ptr<Keys8Connection> c(new Keys8Connection);
    c->dataSourceName.initialize(reinterpret_cast<const unsigned short*>(u"wdtest"));
    unsigned short* out = nullptr;
    uint16_t src = 0;
    ASSERT_EQ(c->getConnectionValue(static_cast<ZuValueParserW*>(nullptr), nullptr,
                                    reinterpret_cast<const unsigned short*>(u"TrustStorePassword"), nullptr, &out,
                                    &src, 1),
              0);
    EXPECT_EQ(out ? narrow(out) : "<null>", clear);
    EXPECT_EQ(src, BASE_SRC_DSN);
    ramFree(out);
  }
}

}  // namespace
