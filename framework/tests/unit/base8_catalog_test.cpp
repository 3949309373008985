// The 8-bit build's catalog helpers: UTF-16 row values matched against
// 8-bit search patterns.
#include <string>
#include <vector>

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

namespace {

std::vector<std::string> typeNames(const ZuSortedArray& rows) {
  std::vector<std::string> names;
  for (ZUSIZE_T i = 0; i < rows.getCount(); i++) {
    const auto* row = static_cast<const TablesRowInfo*>(rows.at(i));
    std::string name;
    for (const unsigned short* p = row->tableType; p && *p; p++) name += static_cast<char>(*p);
    names.push_back(name);
  }
  return names;
}

class TypeRows8Test : public Base8StatementTest {};

// A type list reads both bytes as one word; the rows go to the result the
// statement serves, in the list's order (the result sorts them later).
TEST_F(TypeRows8Test, RowsFromTheEightBitBits) {
  const struct {
    uint8_t low, high;
    std::vector<std::string> names;
  } cases[] = {
      {0x1F, 0x00, {"TABLE", "SYSTEM TABLE", "SYNONYM", "VIEW", "ALIAS"}},
      {0x60, 0x00, {"GLOBAL_TEMPORARY", "LOCAL_TEMPORARY"}},
      // Bits 7 and 8 are the internal and "any" marks of a table list only.
      {0x80, 0x03, {"AUXILIARY", "MATERIALIZED", "IMPLICIT"}},
      {0x02, 0x04, {"VIEW"}},  // bits above the ten name nothing
      {0x00, 0x00, {}},
  };
  for (const auto& c : cases) {
    auto* served = new BaseTablesInfoW(stmt);
    BaseTablesInfo narrow(stmt);
    narrow.listKind = BASE_LIST_TYPES;
    narrow.tableTypes[0] = c.low;
    narrow.tableTypes[1] = c.high;
    stmt->catalogInfoW = served;
    EXPECT_EQ(narrow.getTableTypeRows(), 0);
    stmt->catalogInfoW = nullptr;
    EXPECT_EQ(typeNames(served->rows), c.names) << int(c.low) << "/" << int(c.high);
    EXPECT_EQ(narrow.rows.getCount(), 0u);
    delete served;
  }
}

TEST_F(TypeRows8Test, WithoutAServedResultTheRowsStayInTheObject) {
  BaseTablesInfo narrow(stmt);
  narrow.tableTypes[0] = 0x03;
  ASSERT_EQ(narrow.getTableTypeRows(), 0);
  EXPECT_EQ(typeNames(narrow.rows), (std::vector<std::string>{"TABLE", "VIEW"}));
  const auto* first = static_cast<const TablesRowInfo*>(narrow.rows.at(0));
  EXPECT_EQ(first->catalog, nullptr);
  EXPECT_EQ(first->table, nullptr);
}

}  // namespace
