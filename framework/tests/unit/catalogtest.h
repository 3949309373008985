// Catalog calls on the test driver's statements: a connection whose every
// info answer comes from the script, scripted catalog rows, and the rows of
// a result read back from the result object.
#pragma once
#include <string>
#include <vector>

#include "basecatalog.h"
#include "basestr.h"
#include "stmtfixture.h"

class CatalogTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    useDriverCatalogue();
  }
  // Names up to 30 characters, "\"" quotes, "\\" escapes, upper-case
  // identifiers; wide: the driver compiles UTF-16.
  TestConnection* connection(bool wide = true) {
    TestConnection* c = newConnection(BASE_THREAD_PER_CONNECTION);
    if (!c) return nullptr;
    if (wide) c->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    c->setCap(capAllInfoByHook, true);
    setInfo(SQL_IDENTIFIER_CASE, BASE_INFO_U16, SQL_IC_UPPER);
    setInfo(SQL_QUOTED_IDENTIFIER_CASE, BASE_INFO_U16, SQL_IC_SENSITIVE);
    setInfo(SQL_IDENTIFIER_QUOTE_CHAR, BASE_INFO_TEXT, 0, "\"");
    setInfo(SQL_SEARCH_PATTERN_ESCAPE, BASE_INFO_TEXT, 0, "\\");
    setInfo(SQL_MAX_TABLE_NAME_LEN, BASE_INFO_U16, 30);
    setInfo(SQL_MAX_SCHEMA_NAME_LEN, BASE_INFO_U16, 30);
    setInfo(SQL_MAX_CATALOG_NAME_LEN, BASE_INFO_U16, 30);
    setInfo(SQL_MAX_PROCEDURE_NAME_LEN, BASE_INFO_U16, 30);
    return c;
  }
  static void setInfo(uint16_t type, int32_t kind, uint32_t number, const char* text = "") {
    TestDriverConnect& s = testDriverControl.connect;
    int32_t i = 0;
    while (i < s.infoCount && s.info[i].type != type) i++;
    if (i == s.infoCount) s.infoCount++;
    s.info[i] = TestDriverInfo{type, kind, number, {}};
    snprintf(s.info[i].text, sizeof s.info[i].text, "%s", text);
  }
  // One scripted driver row; a null text is SQL NULL.
  static void addRow(const char* catalog, const char* schema, const char* table, const char* type,
                     const char* remarks = nullptr) {
    TestDriverCatalog& s = testDriverControl.catalog;
    TestDriverCatalogRow& r = s.rows[s.rowCount++];
    r = TestDriverCatalogRow{};
    const char* texts[5] = {catalog, schema, table, type, remarks};
    for (int i = 0; i < 5; i++) {
      if (texts[i])
        snprintf(r.columns[i], sizeof r.columns[i], "%s", texts[i]);
      else
        r.nulls |= 1u << i;
    }
  }
  // SQLTablesW with NUL-terminated arguments (null: a null pointer).
  SQLRETURN tables(BaseStatement* s, const char* catalog, const char* schema, const char* table,
                   const char* types = nullptr) {
    const char* in[4] = {catalog, schema, table, types};
    for (int i = 0; i < 4; i++) args_[i] = in[i] ? u16(in[i]) : std::u16string();
    auto p = [&](int i) { return in[i] ? reinterpret_cast<const SQLWCHAR*>(args_[i].c_str()) : nullptr; };
    return s->SQLTablesW(p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS, p(3), SQL_NTS);
  }
  // Column column of every row of the current result, read through the
  // result object ("<null>" for NULL); the position is left at the end.
  static std::vector<std::string> column(BaseStatement* s, uint16_t column) {
    std::vector<std::string> out;
    BaseCatalogInfoW* info = s->catalogInfoW;
    if (!info) return out;
    uint16_t status = 0;
    info->fetchRandom(0, &status);
    while (info->fetch(&status) == 0 && status == 0) {
      unsigned short buffer[128] = {};
      SQLLEN length = 0;
      BaseOutString o(buffer, static_cast<SQLLEN>(sizeof buffer), &length, nullptr);
      if (info->getData(column, SQL_C_WCHAR, &o, 1014)) {
        out.push_back("<failed>");
        continue;
      }
      out.push_back(length == SQL_NULL_DATA ? "<null>" : narrow(buffer));
    }
    return out;
  }
  static std::vector<std::string> texts(std::initializer_list<const char*> list) {
    return std::vector<std::string>(list.begin(), list.end());
  }

 private:
  std::u16string args_[4];
};
