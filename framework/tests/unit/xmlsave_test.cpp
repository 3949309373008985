// A statement's result saved as XML: every row of the static cursor's
// cache through the framework's fetch and get data, the application's
// cursor and its piecewise read kept.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>
#include <string>

#include "basestr.h"
#include "fetchtest.h"
#include "tlsserver.h"
#include "zuleadbyte.h"

namespace {

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

class XmlSaveTest : public FetchTest {
 protected:
  SQLRETURN save(const std::string& path, SQLINTEGER length = SQL_NTS) {
    name = u16(path.c_str());
    return stmt->SQLSetStmtAttrW(BASE_ATTR_PERSIST_XML, const_cast<unsigned short*>(W(name)), length);
  }
  // An INTEGER row number and a VARCHAR "name<row>", NULL in row nullRow.
  void twoColumns(uint32_t nullRow = 0) {
    rowNumberColumn();
    TestDriverRowColumn& t = column(SQL_VARCHAR, TD_VALUE_TEXT, 20);
    snprintf(t.text, sizeof t.text, "name");
    t.numbered = 1;
    t.nullRow = nullRow;
  }
  std::string piece(uint16_t column, SQLLEN buffer, SQLRETURN expected) {
    char b[64] = {};
    SQLLEN n = 0;
    EXPECT_EQ(stmt->SQLGetData(column, SQL_C_CHAR, b, buffer, &n), expected) << codes();
    return b;
  }
  std::u16string name;
};

TEST_F(XmlSaveTest, EveryRowIsWrittenAndTheCursorStaysWhereItWas) {
  emulatedConnection();
  twoColumns(3);
  ASSERT_NE(open(3, SQL_CURSOR_STATIC), nullptr);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  // A value half read before the save.
  EXPECT_EQ(piece(2, 3, SQL_SUCCESS_WITH_INFO), "na");
  const std::string path = home() + "/rows.xml";
  ASSERT_EQ(save(path), SQL_SUCCESS) << codes();
  // The read continues where it was, on the same row.
  EXPECT_EQ(piece(2, 10, SQL_SUCCESS), "me2");
  SQLINTEGER id = 0;
  SQLLEN n = 0;
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_SLONG, &id, 0, &n), SQL_SUCCESS);
  EXPECT_EQ(id, 2);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_SLONG, &id, 0, &n), SQL_SUCCESS);
  EXPECT_EQ(id, 3);

  const std::string doc = zutest::readFile(path);
  EXPECT_EQ(occurrences(doc, "<record>"), 3u);
  EXPECT_NE(doc.find("        <record>\n            <C1>1</C1>\n            <C2>name1</C2>\n        </record>\n"),
            std::string::npos)
      << doc;
  // Row 3's NULL has no element.
  EXPECT_NE(doc.find("            <C1>3</C1>\n        </record>\n"), std::string::npos);
  EXPECT_NE(doc.find("<element name=\"C1\" minOccurs=\"0\" type=\"int\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<maxLength value=\"20\"/>"), std::string::npos);
  EXPECT_EQ(system(("xmllint --noout '" + path + "'").c_str()), 0);
}

TEST_F(XmlSaveTest, AnEmptyResultGivesTheSchemaAndNoRecords) {
  emulatedConnection();
  twoColumns();
  ASSERT_NE(open(0, SQL_CURSOR_STATIC), nullptr);
  const std::string path = home() + "/empty.xml";
  ASSERT_EQ(save(path), SQL_SUCCESS) << codes();
  const std::string doc = zutest::readFile(path);
  EXPECT_NE(doc.find("<complexType name=\"recordType\">"), std::string::npos);
  EXPECT_EQ(doc.find("<record>"), std::string::npos);
  EXPECT_EQ(stmt->SQLFetch(), SQL_NO_DATA);
}

TEST_F(XmlSaveTest, ASeparateSchemaGivesTwoFilesSideBySide) {
  emulatedConnection();
  twoColumns();
  ASSERT_NE(open(2, SQL_CURSOR_STATIC), nullptr);
  ASSERT_EQ(stmt->SQLSetStmtAttrW(BASE_ATTR_PERSIST_MODE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  const std::string path = home() + "/two.xml";
  // The length counts the name's bytes, as ODBC does.
  ASSERT_EQ(save(path + "ignored", static_cast<SQLINTEGER>(path.size() * 2)), SQL_SUCCESS) << codes();
  EXPECT_TRUE(exists(home() + "/two.xsd"));
  EXPECT_FALSE(exists(path + "ignored"));
  EXPECT_NE(zutest::readFile(path).find(" two.xsd\">"), std::string::npos);
  EXPECT_EQ(occurrences(zutest::readFile(path), "<record>"), 2u);
}

TEST_F(XmlSaveTest, AForwardOnlyCursorWritesNoFile) {
  twoColumns();
  ASSERT_NE(open(2), nullptr);
  const std::string path = home() + "/none.xml";
  EXPECT_EQ(save(path), SQL_ERROR);
  EXPECT_EQ(codes(), "60");
  ASSERT_NE(find(stmt->errorList, BASE_ERR_GENERAL), nullptr);
  EXPECT_EQ(find(stmt->errorList, BASE_ERR_GENERAL)->number, 6085);
  EXPECT_FALSE(exists(path));
}

TEST_F(XmlSaveTest, ALongMultiByteValueIsCutOnAWholeCharacter) {
  TestDriverRowColumn& v = column(SQL_LONGVARCHAR, TD_VALUE_LONG, 100000);
  v.longLength = 3000;
  v.codePage = 106;
  emulatedConnection();
  // The cache keeps the text in the application's code page.
  conn->appCodePage = 106;
  conn->appCodePageMaxBytes = 4;
  ASSERT_NE(open(1, SQL_CURSOR_STATIC), nullptr);
  // The value buffer holds three times this, plus one: 240 bytes of text.
  conn->staticCursorLongColBuffLen = 80;
  const std::string path = home() + "/long.xml";
  ASSERT_EQ(save(path), SQL_SUCCESS_WITH_INFO) << codes();
  const std::string doc = zutest::readFile(path);
  const size_t start = doc.find("<C1>"), end = doc.find("</C1>");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string value = doc.substr(start + 4, end - start - 4);
  EXPECT_GT(value.size(), 230u);
  EXPECT_LE(value.size(), 240u);
  EXPECT_EQ(getCountOfUTF8Bytes(reinterpret_cast<const unsigned char*>(value.data()),
                                static_cast<ZUSIZE_T>(value.size())),
            value.size());
  EXPECT_EQ(system(("xmllint --noout '" + path + "'").c_str()), 0);
}

TEST_F(XmlSaveTest, AFailingReadLeavesNoFileAndTheCursorInPlace) {
  emulatedConnection();
  twoColumns();
  ASSERT_NE(open(3, SQL_CURSOR_STATIC), nullptr);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  const std::string path = home() + "/fail.xml";
  std::ofstream(path) << "old";
  // A name the document cannot take: the directory does not exist.
  EXPECT_EQ(save(home() + "/missing/x.xml"), SQL_ERROR);
  EXPECT_NE(codes().find(""), std::string::npos);
  bool created = false;
  for (ZUSIZE_T i = 0; i < stmt->errorList.getCount(); i++)
    created = created || stmt->errorList.errorAt(i)->number == 1016;
  EXPECT_TRUE(created);
  SQLINTEGER id = 0;
  SQLLEN n = 0;
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_SLONG, &id, 0, &n), SQL_SUCCESS);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(zutest::readFile(path), "old");
}

// The save reads text as UTF-8 through its own statement: another statement
// of the connection reading wide text meanwhile still gets UTF-16.
TEST_F(XmlSaveTest, AnotherStatementReadsUtf16WhileASaveRuns) {
  twoColumns();
  conn = newConnection(BASE_THREAD_PER_CONNECTION);
  ASSERT_NE(conn, nullptr);
  conn->driverFlags |= BASE_CAP_UNICODE_COMPILE;
  // A static cursor of the driver's own: every fetch reaches its hook.
  conn->cursorCapabilities[BASE_CURSOR_STATIC] = 0x0f | (1u << 22);
  BaseStatement* other = nullptr;
  ASSERT_NE(open(3), nullptr);
  other = stmt;
  stmt = nullptr;
  ASSERT_EQ(other->SQLFetch(), SQL_SUCCESS);
  ASSERT_NE(open(3, SQL_CURSOR_STATIC), nullptr);
  struct Probe {
    BaseStatement* other;
    std::vector<SQLLEN> lengths;
    std::u16string text;
  } probe{other, {}, {}};
  testDriverControl.rows.fetchHook = [](void* arg) {
    Probe* p = static_cast<Probe*>(arg);
    unsigned short b[32] = {};
    SQLLEN n = 0;
    // Inside the save's entry: the read itself, without another entry.
    p->other->resetGetDataState();
    p->other->getDataColumn = 2;
    BaseOutString out(b, static_cast<SQLLEN>(sizeof b), &n, nullptr, static_cast<zuCPType>(2));
    p->other->baseGetData(2, SQL_C_WCHAR, &out, 0, 1);
    p->lengths.push_back(n);
    p->text = reinterpret_cast<const char16_t*>(b);
  };
  testDriverControl.rows.fetchHookArg = &probe;
  const std::string path = home() + "/wide.xml";
  EXPECT_EQ(save(path), SQL_SUCCESS) << codes();
  testDriverControl.rows.fetchHook = nullptr;
  ASSERT_FALSE(probe.lengths.empty());
  for (SQLLEN n : probe.lengths) EXPECT_EQ(n, 10) << "five UTF-16 units";
  EXPECT_EQ(probe.text, u"name1");
  EXPECT_EQ(occurrences(zutest::readFile(path), "<record>"), 3u);
  EXPECT_EQ(testDriverFreeStatement(other), SQL_SUCCESS);
}
