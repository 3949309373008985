// The 8-bit build's catalog helpers: UTF-16 row values matched against
// 8-bit search patterns.
#include <string>

#include "base8fixture.h"
#include "basecatalog.h"

namespace {

const unsigned short* u16(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }
const unsigned char* u8(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

class Catalog8Test : public Base8StatementTest {
 protected:
  void SetUp() override {
    Base8StatementTest::SetUp();
    info = new BaseCatalogInfo(stmt, DD_TABLES);
  }
  void TearDown() override {
    delete info;
    Base8StatementTest::TearDown();
  }
  ZUSIZE_T diagnostics() {
    ZuErrorList* l = ZuErrorKeeper::getErrorList();
    return l ? l->getCount() : 0;
  }
  BaseCatalogInfo* info = nullptr;
};

TEST_F(Catalog8Test, WideValueAgainstEightBitPattern) {
  const struct {
    const char16_t* value;
    const char* pattern;
    int32_t charType;  // the statement's character type
    int match;
  } cases[] = {
      {u"ORDERS", "ORD%", 1, 1},
      {u"ORDERS", "ORD_RS", 1, 1},
      {u"ORDERS", "X%", 1, 0},
      {u"ORDERS", nullptr, 1, 1},  // no pattern: everything matches
      {nullptr, "%", 1, 0},        // NULL matches no pattern
      {u"caf\u00e9", "caf\xc3\xa9", 3, 1},  // UTF-8 pattern
      {u"caf\u00e9", "caf\xc3", 3, 0},      // a broken one matches nothing
  };
  for (const auto& c : cases) {
    stmt->appUnicodeType = c.charType;
    const ZUSIZE_T before = diagnostics();
    EXPECT_EQ(info->checkColumn(c.value ? u16(c.value) : static_cast<const unsigned short*>(nullptr),
                                c.pattern ? u8(c.pattern) : nullptr, 1),
              c.match)
        << (c.pattern ? c.pattern : "<null>");
    EXPECT_EQ(diagnostics(), before) << "a silent result";
  }
}

}  // namespace
