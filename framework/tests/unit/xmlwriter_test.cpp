// The XML record-set writer on its own: documents of both layouts against
// checked-in files, value texts, the temporary and final files, and the C
// interface's checks.
#include <dirent.h>
#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tlsserver.h"
#include "xpst.h"
#include "xpstpersist.h"
#include "zutestenv.h"
#include "zutmpfile.h"

namespace {

// Drives the XML writer through its C interface and compares the files, value texts and error
// numbers it produces. The calls have a fixed order: create a writer for a target and mode,
// describe the columns, append rows from a spool of values, then close to put the document in
// place, or cancel to drop it. The fixture's save() runs that whole path and returns the failing
// step with its error numbers, while other tests call single steps, the conversion function or the
// spool class directly. Targets lie in a fresh directory, whose listing shows whether temporaries
// were left behind.
struct Column {
  std::u16string name;
  int32_t type;
  int32_t length;
  int32_t nullable;
  int32_t isUnsigned;
  int32_t precision;
  int32_t scale;
};

// No value means SQL NULL and is spooled as a null pointer with length -1. An empty string is a
// real value of length 0, and the two must not be mixed up.
typedef std::optional<std::string> Value;

// The integer's bytes in the machine's own order, as a bound C buffer would hold them.
std::string int32Bytes(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }
// The fraction counts billionths of a second, so 789000000 is .789 s.
std::string timestampBytes(int y, int mo, int d, int h, int mi, int s, uint32_t fraction) {
  SQL_TIMESTAMP_STRUCT t = {};
  t.year = static_cast<SQLSMALLINT>(y);
  t.month = static_cast<SQLUSMALLINT>(mo);
  t.day = static_cast<SQLUSMALLINT>(d);
  t.hour = static_cast<SQLUSMALLINT>(h);
  t.minute = static_cast<SQLUSMALLINT>(mi);
  t.second = static_cast<SQLUSMALLINT>(s);
  t.fraction = fraction;
  return std::string(reinterpret_cast<const char*>(&t), sizeof t);
}
// T has to be a plain type without pointers or padding that matters, since its memory is copied as
// it stands.
template <class T>
std::string bytesOf(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// Sorted because readdir gives no fixed order. A directory that cannot be opened gives the same
// empty list as one without entries.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class XmlWriterTest : public ZuTestEnv {
 protected:
  // The base class goes first, because home() is used right after it.
  void SetUp() override {
    ZuTestEnv::SetUp();
    dir = home() + "/out";
    mkdir(dir.c_str(), 0700);
  }
  // The descriptors point into the name strings of the columns passed in, so that vector must
  // outlive them and stay unchanged. The field order differs from Column: precision and scale come
  // before nullable and isUnsigned.
  std::vector<XML_PERSIST_COL_DESC> descs(std::vector<Column>& columns) {
    std::vector<XML_PERSIST_COL_DESC> d;
    for (Column& c : columns)
      d.push_back({reinterpret_cast<unsigned short*>(&c.name[0]), c.type, c.length, c.precision, c.scale, c.nullable,
                   c.isUnsigned});
    return d;
  }
  // The whole path of the C interface; the failing step's error numbers,
  // or "" when the document is in place.
  std::string save(const std::string& target, unsigned long mode, std::vector<Column> columns,
                   const std::vector<std::vector<Value>>& rows) {
    void* writer = nullptr;
    std::u16string name = u16(target.c_str());
    // A failed create hands out no writer, so there is nothing to cancel on this path.
    if (XPstCreate(W(name), mode, &writer)) return "create " + errorNumbers();
    std::vector<XML_PERSIST_COL_DESC> d = descs(columns);
    if (XPstDescribeColumns(writer, d.data(), d.size())) {
      // The numbers are collected before the cancel, so that the cancel cannot disturb them.
      std::string e = "describe " + errorNumbers();
      XPstCancel(writer);
      return e;
    }
    // Values go in row after row without a mark between rows. The row count given to the append
    // and the described columns divide them up, so a row needs one value for every column.
    void* spool = nullptr;
    EXPECT_EQ(XPstTmpDataCreate(&spool), 0);
    for (const auto& row : rows)
      for (const Value& v : row)
        EXPECT_EQ(XPstTmpDataSetNextData(spool, v ? const_cast<char*>(v->data()) : nullptr,
                                         v ? static_cast<long>(v->size()) : -1),
                  0);
    std::string result;
    if (XPstAppendRowData(writer, spool, rows.size())) {
      result = "append " + errorNumbers();
      // Takes the newest error's text, again before the cancel.
      lastText = narrow(errors().errorAt(errors().getCount() - 1)->getErrorTextW());
      XPstCancel(writer);
    } else if (XPstClose(writer)) {
      result = "close " + errorNumbers();
    }
    // The spool belongs to the caller and not to the writer, so it is destroyed on the append and
    // close paths alike.
    XPstTmpDataDestroy(spool);
    return result;
  }
  // The three columns of the checked-in documents.
  std::vector<Column> goldenColumns() {
    // The third name holds a quote, a less-than sign and a blank, none of which can stand in an
    // element name.
    return {{u"ID", SQL_INTEGER, 10, SQL_NO_NULLS, 0, 0, 0},
            {u"NAME", SQL_VARCHAR, 10, SQL_NULLABLE, 0, 0, 0},
            {u"a\"<b c", SQL_TYPE_TIMESTAMP, 23, SQL_NULLABLE, 0, 0, 0}};
  }
  // The first row has a value in each column, with characters that need escaping; the second has
  // NULL in both nullable columns.
  std::vector<std::vector<Value>> goldenRows() {
    return {{int32Bytes(1), std::string("a<b & 'c'"), timestampBytes(2001, 2, 3, 4, 5, 6, 789000000)},
            {int32Bytes(2), std::nullopt, std::nullopt}};
  }
  // Relies on xmllint's exit status, so a machine without the tool gives false, just as a
  // malformed document does. The path must not contain a single quote.
  static bool wellFormed(const std::string& path) {
    return system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
  }

  std::string dir;
  // Set by save() when the append fails and left alone otherwise.
  std::string lastText;
};

TEST_F(XmlWriterTest, DocumentsOfBothLayoutsMatchTheCheckedInFilesAndAreWellFormed) {
  const std::string golden = WD_XML_GOLDEN_DIR;
  // Mode 1 embeds the schema in the document, mode 2 writes it to a second file.
  ASSERT_EQ(save(dir + "/base.xml", 1, goldenColumns(), goldenRows()), "");
  EXPECT_EQ(zutest::readFile(dir + "/base.xml"), zutest::readFile(golden + "/embedded.xml"));
  EXPECT_TRUE(wellFormed(dir + "/base.xml"));
  // A lone base.xml shows that the temporary was renamed and not copied.
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"base.xml"}));

  const std::string other = dir + "/separate";
  mkdir(other.c_str(), 0700);
  // The target must be called base.xml, because the document names its schema base.xsd after it;
  // another name would no longer match the checked-in file.
  ASSERT_EQ(save(other + "/base.xml", 2, goldenColumns(), goldenRows()), "");
  EXPECT_EQ(zutest::readFile(other + "/base.xml"), zutest::readFile(golden + "/separate.xml"));
  // The schema lies where the document's schemaLocation names it.
  EXPECT_EQ(zutest::readFile(other + "/base.xsd"), zutest::readFile(golden + "/separate.xsd"));
  EXPECT_NE(zutest::readFile(other + "/base.xml").find(" base.xsd\">"), std::string::npos);
  EXPECT_TRUE(wellFormed(other + "/base.xml"));
  EXPECT_TRUE(wellFormed(other + "/base.xsd"));
  EXPECT_EQ(entries(other), (std::vector<std::string>{"base.xml", "base.xsd"}));
}

TEST_F(XmlWriterTest, AnEmptyResultHasTheSchemaAndNoRecords) {
  ASSERT_EQ(save(dir + "/empty.xml", 1, goldenColumns(), {}), "");
  const std::string text = zutest::readFile(dir + "/empty.xml");
  // ID takes no NULL, hence minOccurs 1; nullable columns get 0.
  EXPECT_NE(text.find("<element name=\"ID\" minOccurs=\"1\" type=\"int\"/>"), std::string::npos);
  EXPECT_NE(text.find("    <data>\n    </data>\n</table>\n"), std::string::npos);
  EXPECT_EQ(text.find("<record>"), std::string::npos);
  EXPECT_TRUE(wellFormed(dir + "/empty.xml"));
}

TEST_F(XmlWriterTest, ValuesBecomeTheirDocumentTexts) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t length;
    int32_t isUnsigned;
    std::string value;
    const char* text;
  };
  // Fixed-length types are filled up to the described length and varying ones are not: "ab" as
  // CHAR(5) gains three blanks, and two bytes as BINARY(4) become eight hex digits ending in 0000.
  // Floating values lose a leading zero, and REAL is rounded to seven digits, so 1.2345678 gives
  // 1.234568. A timestamp loses its fraction, and a BIT that is not zero is true, even 2. The byte
  // 0xff is -1 or 255 depending on isUnsigned.
  const Case cases[] = {
      {"CHAR padded", SQL_CHAR, 5, 0, "ab", "ab   "},
      {"WCHAR padded", SQL_WCHAR, 4, 0, "x", "x   "},
      {"VARCHAR as it is", SQL_VARCHAR, 5, 0, "ab", "ab"},
      {"escapes", SQL_VARCHAR, 20, 0, "a<b & 'c'", "a&lt;b &amp; &apos;c&apos;"},
      {"quote and greater", SQL_LONGVARCHAR, 0, 0, "\"x>\"", "&quot;x&gt;&quot;"},
      {"tab and line feed stay", SQL_VARCHAR, 9, 0, "a\tb\nc\r", "a\tb\nc\r"},
      {"BINARY padded", SQL_BINARY, 4, 0, "\x1f\xa0", "1FA00000"},
      {"VARBINARY", SQL_VARBINARY, 4, 0, "\x1f\xa0", "1FA0"},
      {"DOUBLE", SQL_DOUBLE, 8, 0, bytesOf(123.456), "123.456"},
      {"DOUBLE half", SQL_DOUBLE, 8, 0, bytesOf(0.5), ".5"},
      {"DOUBLE hundred", SQL_FLOAT, 8, 0, bytesOf(100.0), "100"},
      {"DOUBLE negative", SQL_DOUBLE, 8, 0, bytesOf(-0.25), "-.25"},
      {"DOUBLE zero", SQL_DOUBLE, 8, 0, bytesOf(0.0), "0"},
      {"DOUBLE large", SQL_DOUBLE, 8, 0, bytesOf(1.5e20), "1.5E20"},
      {"REAL 7 digits", SQL_REAL, 4, 0, bytesOf(1.2345678f), "1.234568"},
      {"REAL tenth", SQL_REAL, 4, 0, bytesOf(0.1f), ".1"},
      {"TIMESTAMP without fraction", SQL_TYPE_TIMESTAMP, 23, 0, timestampBytes(2001, 2, 3, 4, 5, 6, 789000000),
       "2001-02-03T04:05:06"},
      {"DATE", SQL_TYPE_DATE, 10, 0, bytesOf(SQL_DATE_STRUCT{2024, 12, 31}), "2024-12-31"},
      {"TIME", SQL_TYPE_TIME, 8, 0, bytesOf(SQL_TIME_STRUCT{7, 8, 9}), "07:08:09"},
      {"BIT", SQL_BIT, 1, 0, std::string("\x02", 1), "true"},
      {"BIT zero", SQL_BIT, 1, 0, std::string("\0", 1), "false"},
      {"TINYINT", SQL_TINYINT, 3, 0, std::string("\xff", 1), "-1"},
      {"TINYINT unsigned", SQL_TINYINT, 3, 1, std::string("\xff", 1), "255"},
      {"SMALLINT", SQL_SMALLINT, 5, 0, bytesOf<int16_t>(-300), "-300"},
      {"INTEGER unsigned", SQL_INTEGER, 10, 1, bytesOf<uint32_t>(4000000000u), "4000000000"},
      {"BIGINT", SQL_BIGINT, 19, 0, bytesOf<int64_t>(-9000000000LL), "-9000000000"},
      {"DECIMAL text", SQL_DECIMAL, 0, 0, "-12.50", "-12.50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XML_PERSIST_COL_DESC d = {nullptr, c.type, c.length, 0, 0, SQL_NULLABLE, c.isUnsigned};
    const unsigned char* text = nullptr;
    size_t length = 0;
    // Starts as null so that the delete[] below does nothing when the conversion allocates no
    // buffer.
    unsigned char* owned = nullptr;
    unsigned char scratch[64];
    ASSERT_EQ(ConvertDataToString(&d, reinterpret_cast<const unsigned char*>(c.value.data()),
                                  static_cast<int64_t>(c.value.size()), &text, &length, &owned, scratch),
              1);
    // Compared before owned is freed, since text may point into that buffer.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), length), c.text);
    // A buffer handed out through owned belongs to the caller.
    delete[] owned;
  }
}

TEST_F(XmlWriterTest, ValuesAndColumnsTheDocumentCannotHoldFailNamingTheColumn) {
  useModuleCatalogue("wdtestdrv", nullptr);
  // A NULL where the column takes none.
  EXPECT_EQ(save(dir + "/t.xml", 1, {{u"ID", SQL_INTEGER, 10, SQL_NO_NULLS, 0, 0, 0}}, {{std::nullopt}}),
            "append 1032,1012");
  // XML has no form for other control characters.
  EXPECT_EQ(save(dir + "/t.xml", 1, {{u"T", SQL_VARCHAR, 10, SQL_NULLABLE, 0, 0, 0}}, {{std::string("a\x01")}}),
            "append 1012");
  // The newest error is 1012, the one that names the column; a more specific cause such as 1032 is
  // posted ahead of it.
  EXPECT_NE(lastText.find("column T "), std::string::npos) << lastText;
  // Graphic and interval columns have no declaration.
  EXPECT_EQ(save(dir + "/t.xml", 1, {{u"G", -95, 10, SQL_NULLABLE, 0, 0, 0}}, {}), "describe 1023,1005");
  EXPECT_EQ(save(dir + "/t.xml", 2, {{u"I", SQL_INTERVAL_DAY, 10, SQL_NULLABLE, 0, 0, 0}}, {}),
            "describe 1023,1005");
  // Nothing was left behind by any of them.
  EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

TEST_F(XmlWriterTest, NamesAreEncodedAndDeclarationsCoverEveryType) {
  std::vector<Column> columns = {{u"1st", SQL_CHAR, 3, SQL_NULLABLE, 0, 0, 0},
                                 {u"_x", SQL_WVARCHAR, 7, SQL_NULLABLE, 0, 0, 0},
                                 {u"", SQL_DECIMAL, 0, SQL_NULLABLE, 0, 9, 2},
                                 {u"b\u00e9", SQL_LONGVARBINARY, 0, SQL_NULLABLE, 0, 0, 0},
                                 {u"V", SQL_VARBINARY, 4, SQL_NO_NULLS, 0, 0, 0},
                                 {u"U", SQL_BIGINT, 20, SQL_NULLABLE, 1, 0, 0}};
  ASSERT_EQ(save(dir + "/t.xml", 2, columns,
                 {{std::string("a"), std::string("z"), std::string("1.5"), std::string("\x01"),
                   std::string("\x02"), bytesOf<uint64_t>(18446744073709551615ull)}}),
            "");
  const std::string schema = zutest::readFile(dir + "/t.xsd");
  // The fixed-length CHAR declares an exact length, while the varying column below gets a
  // maxLength.
  EXPECT_NE(schema.find("        <element name=\"_x0031_st\" minOccurs=\"0\">\n"
                        "            <simpleType base=\"string\">\n"
                        "                <length value=\"3\"/>\n"
                        "            </simpleType>\n"
                        "        </element>\n"),
            std::string::npos)
      << schema;
  EXPECT_NE(schema.find("<element name=\"_x005F_x\" minOccurs=\"0\">"), std::string::npos);
  EXPECT_NE(schema.find("<maxLength value=\"7\"/>"), std::string::npos);
  EXPECT_NE(schema.find("<element name=\"_\" minOccurs=\"0\">\n"
                        "            <simpleType base=\"decimal\">\n"
                        "                <precision value=\"9\"/>\n"
                        "                <scale value=\"2\"/>\n"),
            std::string::npos);
  // A described length of 0 gives no maxLength; the VARBINARY column after it, with length 4, has
  // one.
  EXPECT_NE(schema.find("<element name=\"b\xc3\xa9\" minOccurs=\"0\">\n"
                        "            <simpleType base=\"binary\">\n"
                        "                <encoding value=\"hex\"/>\n"
                        "            </simpleType>\n"),
            std::string::npos);
  EXPECT_NE(schema.find("<element name=\"V\" minOccurs=\"1\">\n"
                        "            <simpleType base=\"binary\">\n"
                        "                <encoding value=\"hex\"/>\n"
                        "                <maxLength value=\"4\"/>\n"),
            std::string::npos);
  // The value stored in this column is 2 to the power 64 minus 1, which a signed type could not
  // hold.
  EXPECT_NE(schema.find("<element name=\"U\" minOccurs=\"0\" type=\"unsignedLong\"/>"), std::string::npos);
  const std::string doc = zutest::readFile(dir + "/t.xml");
  // The CHAR(3) value "a" is padded here as well, and the element names match the encoded ones in
  // the schema.
  EXPECT_NE(doc.find("        <_x0031_st>a  </_x0031_st>\n        <_x005F_x>z</_x005F_x>\n        <_>1.5</_>\n"
                     "        <b\xc3\xa9>01</b\xc3\xa9>\n        <V>02</V>\n        <U>18446744073709551615</U>\n"),
            std::string::npos)
      << doc;
  EXPECT_TRUE(wellFormed(dir + "/t.xml"));
  EXPECT_TRUE(wellFormed(dir + "/t.xsd"));
}

TEST_F(XmlWriterTest, TemporariesArePrivateBesideTheTargetAndGoAwayOnCancel) {
  void* writer = nullptr;
  std::u16string name = u16((dir + "/doc.xml").c_str());
  ASSERT_EQ(XPstCreate(W(name), 2, &writer), 0);
  // Both temporaries exist as soon as the writer is created in mode 2, before any column is
  // described.
  std::vector<std::string> made = entries(dir);
  ASSERT_EQ(made.size(), 2u);
  for (const std::string& f : made) {
    // rfind with position 0 tests for the prefix alone.
    EXPECT_EQ(f.rfind("xps", 0), 0u) << f;
    struct stat st;
    // lstat reports on the entry itself, so a symbolic link would not pass as a regular file.
    ASSERT_EQ(lstat((dir + "/" + f).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The last four characters are the extension. They are sorted again because the listing is
  // ordered by the whole name, where either file may come first.
  std::vector<std::string> suffixes = {made[0].substr(made[0].size() - 4), made[1].substr(made[1].size() - 4)};
  std::sort(suffixes.begin(), suffixes.end());
  EXPECT_EQ(suffixes, (std::vector<std::string>{".xml", ".xsd"}));
  EXPECT_EQ(XPstCancel(writer), 0);
  EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

TEST_F(XmlWriterTest, AFailureBeforeCloseLeavesTheOldTargetAndNoTemporaries) {
  const std::string target = dir + "/keep.xml";
  std::ofstream(target) << "old";
  // The first row is good and the second breaks the NULL rule, so the writer fails with part of
  // the document already handled.
  EXPECT_EQ(save(target, 1, {{u"ID", SQL_INTEGER, 10, SQL_NO_NULLS, 0, 0, 0}}, {{int32Bytes(1)}, {std::nullopt}}),
            "append 1032,1012");
  EXPECT_EQ(zutest::readFile(target), "old");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"keep.xml"});
}

TEST_F(XmlWriterTest, ALinkAtTheTargetIsReplacedAndWhatItNamedStays) {
  const std::string other = home() + "/other.txt";
  std::ofstream(other) << "other";
  // The target name is a symbolic link to a file outside the directory; writing through it would
  // overwrite that file.
  ASSERT_EQ(symlink(other.c_str(), (dir + "/link.xml").c_str()), 0);
  ASSERT_EQ(save(dir + "/link.xml", 1, goldenColumns(), goldenRows()), "");
  struct stat st;
  // stat would follow a link and find a regular file in either case; lstat tells whether the link
  // itself was replaced.
  ASSERT_EQ(lstat((dir + "/link.xml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(zutest::readFile(other), "other");
  EXPECT_TRUE(wellFormed(dir + "/link.xml"));
}

TEST_F(XmlWriterTest, AFailingRenameLeavesTheOldTargetAsItWas) {
  // The target's name is taken by a directory, which a file cannot replace.
  const std::string target = dir + "/busy.xml";
  mkdir(target.c_str(), 0700);
  std::ofstream(target + "/inside") << "kept";
  std::string result = save(target, 1, goldenColumns(), goldenRows());
  // The prefix shows that create, describe and append had succeeded and that the last step was the
  // one to fail.
  EXPECT_EQ(result.rfind("close ", 0), 0u) << result;
  EXPECT_NE(result.find("1014"), std::string::npos) << result;
  EXPECT_EQ(zutest::readFile(target + "/inside"), "kept");
  // A failing close removes its temporaries as well.
  EXPECT_EQ(entries(dir), std::vector<std::string>{"busy.xml"});

  if (geteuid() == 0) return;  // root renames in a read-only directory
  // A directory made read-only after the temporaries exist.
  const std::string ro = dir + "/ro";
  mkdir(ro.c_str(), 0700);
  std::ofstream(ro + "/doc.xml") << "old";
  void* writer = nullptr;
  std::u16string name = u16((ro + "/doc.xml").c_str());
  ASSERT_EQ(XPstCreate(W(name), 1, &writer), 0);
  std::vector<Column> columns = goldenColumns();
  std::vector<XML_PERSIST_COL_DESC> d = descs(columns);
  ASSERT_EQ(XPstDescribeColumns(writer, d.data(), d.size()), 0);
  // The mode changes only after XPstCreate has made its temporary, which needs write permission on
  // the directory. The rename needs it too and now fails.
  chmod(ro.c_str(), 0500);
  EXPECT_NE(XPstClose(writer), 0);
  EXPECT_NE(errorNumbers().find("1014"), std::string::npos) << errorNumbers();
  // Write permission is given back so that the directory's contents can be deleted later. Its
  // listing is not checked, because removing the temporary would have needed that permission too.
  chmod(ro.c_str(), 0700);
  EXPECT_EQ(zutest::readFile(ro + "/doc.xml"), "old");
}

TEST_F(XmlWriterTest, TheInterfaceChecksItsArguments) {
  // Starts as a non-null value that points to no writer, so the calls below have to be refused by
  // their argument checks before anything reads through it.
  void* writer = reinterpret_cast<void*>(1);
  void* spool = nullptr;
  std::u16string name = u16((dir + "/x.xml").c_str());
  std::u16string xsd = u16((dir + "/x.xsd").c_str());
  std::u16string empty;
  struct Case {
    const char* name;
    // The calls are stored and run later in the loop; they capture by reference and so see the
    // variables as they are then.
    std::function<int()> call;
    const char* errors;
  };
  ASSERT_EQ(XPstTmpDataCreate(&spool), 0);
  XML_PERSIST_COL_DESC d = {nullptr, SQL_INTEGER, 10, 0, 0, 0, 0};
  char byte = 'x';
  // Modes other than 1 and 2 are refused, as is a document name ending in .xsd in mode 2, where
  // the schema would take that same name. For spooled values -1 means NULL, so -2 is below the
  // range, a null pointer cannot come with length 5, and 0x80000000 is one more than the largest
  // signed 32-bit length, 2147483647.
  const Case cases[] = {
      {"null name", [&] { return XPstCreate(nullptr, 1, &writer); }, "1022"},
      {"empty name", [&] { return XPstCreate(W(empty), 1, &writer); }, "1022"},
      {"null handle", [&] { return XPstCreate(W(name), 1, nullptr); }, "1022"},
      {"mode 3", [&] { return XPstCreate(W(name), 3, &writer); }, "1034"},
      {"schema name for the document", [&] { return XPstCreate(W(xsd), 2, &writer); }, "1022"},
      {"describe null writer", [&] { return XPstDescribeColumns(nullptr, &d, 1); }, "1022"},
      {"describe no columns", [&] { return XPstDescribeColumns(writer, &d, 0); }, "1022"},
      {"append null", [&] { return XPstAppendRowData(nullptr, spool, 1); }, "1022"},
      {"close null", [&] { return XPstClose(nullptr); }, "1022"},
      {"cancel null", [&] { return XPstCancel(nullptr); }, "1022"},
      {"value without data", [&] { return XPstTmpDataSetNextData(spool, nullptr, 5); }, "1022"},
      {"value past 32 bits", [&] { return XPstTmpDataSetNextData(spool, &byte, 0x80000000L); }, "1022"},
      {"length below -1", [&] { return XPstTmpDataSetNextData(spool, &byte, -2); }, "1022"},
      {"set on null", [&] { return XPstTmpDataSetNextData(nullptr, &byte, 1); }, "1022"},
      {"create null", [&] { return XPstTmpDataCreate(nullptr); }, "1022"},
      {"destroy null", [&] { return XPstTmpDataDestroy(nullptr); }, "1022"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.call(), 0);
    // Must give just the number of this call, not those of the cases before it.
    EXPECT_EQ(errorNumbers(), c.errors);
  }
  // Refused creates must not have made a temporary.
  EXPECT_EQ(entries(dir), std::vector<std::string>{});
  XPstTmpDataDestroy(spool);
}

TEST_F(XmlWriterTest, SpooledValuesComeBackAsTheyWentIn) {
  void* spool = nullptr;
  ASSERT_EQ(XPstTmpDataCreate(&spool), 0);
  std::string big(70000, 'q');
  // Covers the lengths that are easy to get wrong: NULL beside an empty value, 70000 bytes, which
  // does not fit in 16 bits, and a value that begins with a zero byte.
  const std::vector<Value> values = {std::string("abc"), std::nullopt, std::string(), big, std::string("\0z", 2)};
  for (const Value& v : values)
    ASSERT_EQ(XPstTmpDataSetNextData(spool, v ? const_cast<char*>(v->data()) : nullptr,
                                     v ? static_cast<long>(v->size()) : -1),
              0);
  for (const Value& v : values) {
    unsigned char* data = nullptr;
    // Starts at a length that none of the values has, so a call that fails to set it is noticed.
    long length = 99;
    ASSERT_EQ(XPstTmpDataGetNextData(spool, &data, &length), 0);
    if (!v) {
      EXPECT_EQ(length, -1);
      EXPECT_EQ(data, nullptr);
    } else {
      EXPECT_EQ(length, static_cast<long>(v->size()));
      // An empty value may come back with a null pointer, so the length is used only when there is
      // data.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), data ? static_cast<size_t>(length) : 0), *v);
    }
    // Each value read is a buffer of the caller's; for NULL this passes a null pointer.
    XPstFree(data);
  }
  unsigned char* data = nullptr;
  long length = 0;
  EXPECT_NE(XPstTmpDataGetNextData(spool, &data, &length), 0) << "past the last value";

  // Saved to files and loaded back.
  XPstTempData* t = static_cast<XPstTempData*>(spool);
  const std::string d = dir + "/d", o = dir + "/o", l = dir + "/l";
  ASSERT_TRUE(t->save(d.c_str(), o.c_str(), l.c_str()));
  XPstTempData loaded;
  ASSERT_TRUE(loaded.load(d.c_str(), o.c_str(), l.c_str()));
  int64_t n = 0;
  unsigned char* first = nullptr;
  ASSERT_TRUE(loaded.getNextColumnData(&first, &n));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first), static_cast<size_t>(n)), "abc");
  // The class hands out an array to be freed with delete[], whereas values from the C interface go
  // to XPstFree.
  delete[] first;
  // A lengths file that points past the data is refused, not read.
  std::ofstream(l, std::ios::binary | std::ios::trunc) << bytesOf<int32_t>(1000000);
  // Loading succeeds all the same, because the length is checked when the value is read.
  ASSERT_TRUE(loaded.load(d.c_str(), o.c_str(), l.c_str()));
  EXPECT_FALSE(loaded.getNextColumnData(&first, &n));
  XPstTmpDataDestroy(spool);
}

TEST_F(XmlWriterTest, ASpoolThatWouldPass4GiBFailsInsteadOfWrapping) {
  XPstTempData t;
  ASSERT_TRUE(t.initialize(nullptr, nullptr, nullptr, 0, 0, 0));
  // Setting the position directly avoids writing 4 GiB. From 0xFFFFFFF0, 32 more bytes would pass
  // 2 to the power 32 by 16 and wrap, while the 15 bytes tried below end at 0xFFFFFFFF and fit.
  t.dataPos = 0xFFFFFFF0u;
  char bytes[32] = {};
  errors().clear();
  EXPECT_FALSE(t.setNextColumnData(bytes, sizeof bytes));
  EXPECT_EQ(errorNumbers(), "2725");
  // The refused value must not have added an entry to the offsets.
  EXPECT_EQ(t.offsetsPos, 0u);
  EXPECT_TRUE(t.setNextColumnData(bytes, 15));
  errors().clear();
  t.dataPos = 0;
  // The position in the offsets has the same limit: one more entry fails although the data itself
  // has room again.
  t.offsetsPos = 0xFFFFFFFEu;
  EXPECT_FALSE(t.setNextColumnData(bytes, 1));
  EXPECT_EQ(errorNumbers(), "2725");
}

TEST_F(XmlWriterTest, EachThreadReadsItsOwnLastErrorText) {
  useModuleCatalogue("wdtestdrv", nullptr);
  // Mode 1 fails because the directory does not exist, mode 5 because of the null name and unknown
  // mode, so the two threads hold different texts at the same time.
  auto run = [](unsigned long mode, std::string* text) {
    XPstInit(nullptr);
    void* writer = nullptr;
    std::u16string name = u16("/nowhere/x.xml");
    XPstCreate(mode == 1 ? W(name) : nullptr, mode, &writer);
    const char* first = XPstGetErrorMessage();
    // The first pointer is kept across many calls, made while the other thread does the same, and
    // copied only afterwards; it must still give this thread's text.
    for (int i = 0; i < 2000; i++) XPstGetErrorMessage();
    *text = first;
    // After the reset the same call has to return the text for no pending error. This is read
    // before XPstTerminate.
    XPstResetErrors();
    text->append("|").append(XPstGetErrorMessage());
    XPstTerminate();
  };
  std::string a, b;
  std::thread one(run, 1, &a);
  std::thread two(run, 5, &b);
  // Both threads are joined before a and b are read, since they write to them.
  one.join();
  two.join();
  EXPECT_EQ(a, "The temporary XML document could not be created.|No XML writer error is pending.");
  EXPECT_EQ(b, "Invalid argument to the XML writer.|No XML writer error is pending.");
}

TEST_F(XmlWriterTest, EachSqlTypeIsReadInItsDocumentCType) {
  struct Case {
    long sqlType;
    unsigned long isUnsigned;
    int16_t cType;
  };
  // Integer types choose between signed and unsigned by the flag. NUMERIC is read as text, like
  // the character types. REAL is read as a float but FLOAT as a double. The result 0 marks types
  // without a document form, such as intervals and GUID.
  const Case cases[] = {
      {SQL_CHAR, 0, SQL_C_CHAR},          {SQL_WLONGVARCHAR, 0, SQL_C_CHAR},  {-96, 0, SQL_C_CHAR},
      {SQL_NUMERIC, 0, SQL_C_CHAR},       {SQL_BIT, 0, SQL_C_BIT},            {SQL_TINYINT, 1, SQL_C_UTINYINT},
      {SQL_TINYINT, 0, SQL_C_STINYINT},   {SQL_SMALLINT, 1, SQL_C_USHORT},    {SQL_SMALLINT, 0, SQL_C_SSHORT},
      {SQL_INTEGER, 1, SQL_C_ULONG},      {SQL_INTEGER, 0, SQL_C_SLONG},      {SQL_BIGINT, 1, SQL_C_UBIGINT},
      {SQL_BIGINT, 0, SQL_C_SBIGINT},     {SQL_REAL, 0, SQL_C_FLOAT},         {SQL_FLOAT, 0, SQL_C_DOUBLE},
      {SQL_DOUBLE, 0, SQL_C_DOUBLE},      {SQL_LONGVARBINARY, 0, SQL_C_BINARY}, {SQL_TYPE_TIME, 0, SQL_TYPE_TIME},
      {SQL_TYPE_TIMESTAMP, 0, SQL_TYPE_TIMESTAMP}, {SQL_INTERVAL_YEAR, 0, 0}, {SQL_GUID, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(convertSQLToXMLCType(c.sqlType, c.isUnsigned), c.cType) << c.sqlType;
  // A null array must be accepted even with a count other than zero.
  FreeColumnDesc(nullptr, 3);
}

}  // namespace
