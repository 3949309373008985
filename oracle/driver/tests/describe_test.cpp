// Describing a called procedure without a server: type codes of the
// argument view's names, the dictionary queries, argument records, and the
// call rewritten with a placeholder per REF CURSOR argument.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "or8describe.h"
#include "zutestenv.h"

namespace {

// Only the pointer type changes and no bytes are copied, so the string passed in must outlive the
// use of the result. Lengths are handed over separately at each call.
const unsigned char* B(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
// Keeps the low byte of each unit, so comparisons hold only for plain ASCII text. It reads exactly
// `length` units and does not look for a terminator.
std::string text(const ZuStringW& s) {
  std::string out;
  for (ZUSIZE_T i = 0; i < s.length; i++) out += static_cast<char>(s.data[i]);
  return out;
}

TEST(NativeDataType, WholeNamesOnly) {
  // A name outside the known set gives code 0 with form 1. Form 2 belongs to the three national
  // types alone: NCHAR shares 96 with CHAR and NCLOB shares 112 with CLOB, so the form is all that
  // tells them apart.
  struct {
    const char* name;
    uint16_t code;
    uint8_t form;
  } cases[] = {
      {"BLOB", 113, 1}, {"BFILE", 114, 1}, {"CHAR", 96, 1}, {"CLOB", 112, 1}, {"DATE", 12, 1},
      {"FLOAT", 4, 1}, {"LONG", 8, 1}, {"LONG RAW", 24, 1}, {"NCHAR", 96, 2}, {"NCLOB", 112, 2},
      {"NVARCHAR2", 1, 2}, {"NUMBER", 2, 1}, {"RAW", 23, 1}, {"ROWID", 11, 1}, {"REF CURSOR", 102, 1},
      {"VARCHAR2", 1, 1}, {"TIMESTAMP", 180, 1}, {"TIMESTAMP WITH TIME ZONE", 181, 1},
      {"TIMESTAMP WITH LOCAL TIME ZONE", 231, 1}, {"BINARY_FLOAT", 100, 1}, {"BINARY_DOUBLE", 101, 1},
      // Names a first letter would have misread.
      {"BINARY_INTEGER", 0, 1}, {"BOOLEAN", 0, 1}, {"TABLE", 0, 1}, {"RECORD", 0, 1}, {"REF", 0, 1},
      {"NVARCHAR", 0, 1}, {"VARCHAR", 0, 1}, {"PL/SQL RECORD", 0, 1}, {"OBJECT", 0, 1}, {"", 0, 1},
      {"varchar2", 0, 1}, {"NUMBERS", 0, 1},
  };
  for (const auto& c : cases) {
    // 9 is no valid form, so a call that leaves the output unwritten fails the form check below,
    // also for the names that give code 0.
    uint8_t form = 9;
    EXPECT_EQ(getNativeDataType(B(c.name), static_cast<uint32_t>(strlen(c.name)), &form), c.code) << c.name;
    EXPECT_EQ(form, c.form) << c.name;
  }
  uint8_t form = 9;
  // A null name of length 0 must behave like the empty string in the table: code 0, and the form
  // still written.
  EXPECT_EQ(getNativeDataType(nullptr, 0, &form), 0);
  EXPECT_EQ(form, 1);
  // The length given counts, not a terminator.
  EXPECT_EQ(getNativeDataType(B("CLOBBER"), 4, &form), 112);
}

TEST(DescribeText, SynonymLookup) {
  // WHERE 1=1 lets every condition be appended with AND, and an empty owner or name simply drops
  // its own. A dotted name is searched by its first part, so PKG.PROC looks for 'PKG'. The owner "
  // USER " goes in as it stands, without quotes, which is why the expected text has two spaces on
  // either side of it.
  struct {
    bool dba;
    const char* owner;
    const char* name;
    const char* expected;
  } cases[] = {
      {true, "", "EMP", "SELECT TABLE_OWNER, TABLE_NAME FROM SYS.DBA_SYNONYMS WHERE 1=1 AND SYNONYM_NAME = 'EMP'"},
      {false, "SCOTT", "PKG.PROC",
       "SELECT TABLE_OWNER, TABLE_NAME FROM SYS.ALL_SYNONYMS WHERE 1=1 AND OWNER = 'SCOTT' AND SYNONYM_NAME = 'PKG'"},
      // Quotes stay inside the literals.
      {false, "O'X", "A'B",
       "SELECT TABLE_OWNER, TABLE_NAME FROM SYS.ALL_SYNONYMS WHERE 1=1 AND OWNER = 'O''X' AND SYNONYM_NAME = 'A''B'"},
      {false, " USER ", "S", "SELECT TABLE_OWNER, TABLE_NAME FROM SYS.ALL_SYNONYMS WHERE 1=1 AND OWNER =  USER  AND "
                             "SYNONYM_NAME = 'S'"},
      {true, "", "", "SELECT TABLE_OWNER, TABLE_NAME FROM SYS.DBA_SYNONYMS WHERE 1=1"},
  };
  for (const auto& c : cases) {
    const std::u16string owner = u16(c.owner), name = u16(c.name);
    // A new output string for each case, so no text of the previous query can make the next one
    // pass.
    ZuStringW out;
    ASSERT_EQ(or8SynonymQueryText(c.dba, W(owner), owner.size(), W(name), name.size(), &out), 0);
    EXPECT_EQ(text(out), c.expected);
  }
}

TEST(DescribeText, BaseObjectNameIsQuoted) {
  unsigned char out[OR8_MAX_RESOLVE_NAME];
  uint32_t n = 0;
  // The result is read through the length in n, not up to a terminator. Here that is 5 + 8 letters
  // plus four quotes and a dot, 18 in all.
  ASSERT_EQ(or8BaseObjectName(B("SCOTT"), 5, B("EMP_PROC"), 8, out, sizeof out, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "\"SCOTT\".\"EMP_PROC\"");
  // An empty owner is not left out: its pair of quotes and the dot are still written.
  ASSERT_EQ(or8BaseObjectName(B(""), 0, B("P"), 1, out, sizeof out, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "\"\".\"P\"");
  // 61 + 62 + 5 bytes fill the buffer; one more does not fit.
  const std::string owner(61, 'O'), name(62, 'N');
  // The 5 extra bytes are the four quotes and the dot. No byte is set aside for a terminator, so
  // callers must use the returned length.
  EXPECT_EQ(or8BaseObjectName(B(owner.c_str()), 61, B(name.c_str()), 62, out, sizeof out, &n), 0);
  EXPECT_EQ(n, 128u);
  // The same names with a limit one byte short give 1, a failure, and not a shortened name.
  EXPECT_EQ(or8BaseObjectName(B(owner.c_str()), 61, B(name.c_str()), 62, out, 127, &n), 1);
}

TEST(DescribeText, ArgumentQuery) {
  const std::string head =
      "SELECT OVERLOAD,POSITION,DATA_LEVEL,ARGUMENT_NAME,DATA_TYPE,DEFAULT_LENGTH,IN_OUT,DATA_LENGTH,"
      "DATA_PRECISION,DATA_SCALE,LENGTH(ARGUMENT_NAME) FROM SYS.ALL_ARGUMENTS WHERE DATA_LEVEL=0 AND OBJECT_ID=";
  // The member name counts only for kind 5; the row with kind 4 passes one and it must not appear.
  // Surrounding double quotes are taken off with the case kept, so "Mixed" becomes 'Mixed', while
  // a single quote inside is doubled. The object id 4294967295 must print as unsigned; as a signed
  // number it would read -1.
  struct {
    uint32_t object;
    int kind;
    const char* member;
    std::string expected;
  } cases[] = {
      {4711, 3, "", head + "4711 ORDER BY POSITION"},
      {4711, 4, "IGNORED", head + "4711 ORDER BY POSITION"},
      {12, 5, "GET_ROWS", head + "12 AND OBJECT_NAME = 'GET_ROWS' ORDER BY POSITION"},
      {12, 5, "\"Mixed\"", head + "12 AND OBJECT_NAME = 'Mixed' ORDER BY POSITION"},
      {12, 5, "IT'S", head + "12 AND OBJECT_NAME = 'IT''S' ORDER BY POSITION"},
      {4294967295u, 5, "", head + "4294967295 ORDER BY POSITION"},
  };
  for (const auto& c : cases) {
    const std::u16string member = u16(c.member);
    ZuStringW out;
    ASSERT_EQ(or8ArgumentQueryText(c.object, c.kind, W(member), member.size(), &out), 0);
    EXPECT_EQ(text(out), c.expected);
  }
}

TEST(DescribeText, CallNamesThePackageMember) {
  // What counts is the last part of the call, compared as a whole: ROWS does not match GET_ROWS
  // although the text ends with it. A call without a dot names no member, so PKG gives false.
  struct {
    const char* call;
    const char* member;
    bool names;
  } cases[] = {
      {"pkg.get_rows", "GET_ROWS", true},       // case does not count
      {"SCOTT.PKG.GET_ROWS", "GET_ROWS", true}, // owner, package and member
      {"SCOTT.PKG.\"Get\"", "Get", true},       // a quoted member
      {"PKG.\"Get\"", "GET", true},             // quoted too, the case does not count
      {"PKG.OTHER", "GET_ROWS", false},
      {"PKG", "GET_ROWS", false},               // a package named without a member
      {"SCOTT.PKG.GET_ROWS", "ROWS", false},
  };
  for (const auto& c : cases) {
    const std::u16string call = u16(c.call), member = u16(c.member);
    EXPECT_EQ(or8CallNamesMember(W(call), call.size(), W(member), member.size()), c.names) << c.call;
  }
}

class ArgumentTest : public ZuTestEnv {};

// One record is filled again and again without a reset between the calls. Each call must therefore
// overwrite what the one before left, such as a direction of 2 going back to 0.
TEST_F(ArgumentTest, RecordFromItsRow) {
  ProcArgument a;
  // The name comes with two lengths, first bytes and then characters. The three numbers at the end
  // are data length, precision and scale; a data length of -1 must be stored as 0, since the field
  // is unsigned and would otherwise hold a huge value.
  or8SetArgument(&a, B("P_CURSOR"), 8, 8, 871, B("REF CURSOR"), 10, B("OUT"), 3, -1, -1, -1);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(a.name), a.nameLength), u"P_CURSOR");
  EXPECT_EQ(a.oraType, 102);
  EXPECT_EQ(a.direction, 1);
  EXPECT_EQ(a.dataLength, 0u);
  EXPECT_EQ(a.charsetForm, 1);

  // The direction text maps to a number: IN is 0, OUT is 1 and IN/OUT is 2. Form 2 follows from
  // the type name NVARCHAR2, as in the type table above.
  or8SetArgument(&a, B("N"), 1, 1, 871, B("NVARCHAR2"), 9, B("IN/OUT"), 6, 2000, 10, 2);
  EXPECT_EQ(a.direction, 2);
  EXPECT_EQ(a.charsetForm, 2);
  EXPECT_EQ(a.dataLength, 2000u);
  EXPECT_EQ(a.precision, 10);
  EXPECT_EQ(a.scale, 2);

  // The return value of a function has no name.
  or8SetArgument(&a, nullptr, 0, -1, 871, B("NUMBER"), 6, B("IN"), 2, 22, -1, -1);
  // The missing name came as a null pointer with a character count of -1. That count must end as
  // 0, neither -1 nor the 1 left by the argument N before it.
  EXPECT_EQ(a.nameLength, 0);
  EXPECT_EQ(a.direction, 0);

  // Names are cut at 29 characters.
  const std::string longName(30, 'A');
  // Cutting the name is no failure: 30 letters go in, 29 are kept, and the type is still set from
  // the same call.
  or8SetArgument(&a, B(longName.c_str()), 30, 30, 871, B("DATE"), 4, B("IN"), 2, 7, -1, -1);
  EXPECT_EQ(a.nameLength, 29);
  EXPECT_EQ(a.oraType, 12);

  // A UTF-8 name: characters, not bytes, are counted.
  const char* utf8 = "\xC3\xA9T\xC3\xA9";  // two-byte e acute, T, e acute
  // The 5 bytes are 2 + 1 + 2 and make 3 characters. Taking the byte count as the name's length
  // would leave two extra units at the end of the comparison.
  or8SetArgument(&a, B(utf8), 5, 3, 871, B("CHAR"), 4, B("IN"), 2, 1, -1, -1);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(a.name), a.nameLength), u"\u00E9T\u00E9");
  // None of the calls above may post a diagnostic, the one with the cut name included.
  EXPECT_EQ(errors().getCount(), 0u);
}

TEST(ProcColInfoTest, AtMost513Records) {
  ProcColInfo info;
  // The count is 512 before allocArguments has been called, so it does not by itself tell how many
  // records there are.
  EXPECT_EQ(info.argCount, 512u);
  // Too large a request is cut down and still returns 0. The caller has to read argCount
  // afterwards and must not loop to the number it asked for: 600 here would run 87 records past
  // the end.
  ASSERT_EQ(info.allocArguments(600), 0);
  EXPECT_EQ(info.argCount, 513u);
  ASSERT_NE(info.args, nullptr);
  // Index 512 is the last of the 513 records, and its type of 0 shows that it starts out cleared.
  EXPECT_EQ(info.args[512].oraType, 0);
  // Asking for 0 on an object that already holds records succeeds and leaves a null pointer with a
  // count of 0.
  ASSERT_EQ(info.allocArguments(0), 0);
  EXPECT_EQ(info.args, nullptr);
  EXPECT_EQ(info.argCount, 0u);
}

// The call rewrite over a described argument list.
struct Arg {
  // An empty name stands for a function's return value, which the test passes on with a character
  // count of -1.
  const char* name;
  const char* type;
};
struct CallCase {
  const char* label;
  const char* call;
  std::vector<Arg> args;
  uint8_t flags;  // parser argument flags set before (8: a return target)
  // Null keeps the name written in the call; otherwise this text takes its place.
  const char* replacement;
  const char* expected;  // "-" no results
  // The type of each argument after the rewrite. A cursor goes in as 102 and comes out as 116, the
  // others stay as they were.
  std::vector<uint16_t> types;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CallCase. Without it a failing case would be printed as raw bytes, not by its label.
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.label; }

class PlaceholderTest : public ZuTestEnv, public ::testing::WithParamInterface<CallCase> {
 protected:
  // This replaces the base class's SetUp, which therefore has to be called here by name.
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("oradriver", ORA_FRAGMENTS);
  }
};

TEST_P(PlaceholderTest, CursorsGetPlaceholders) {
  const CallCase& c = GetParam();
  const std::u16string src = u16(c.call);
  ZuStringW s;
  ASSERT_EQ(s.initialize(W(src), src.size()), 0);
  Or8Parser p;
  // The verb the parser reads a block under, as its own tests use it.
  ASSERT_EQ(p.initialize(&s, static_cast<ZuSqlVerb>(10)), 0);
  // Added after initialize and or-ed in, so flags the parser set for itself are kept.
  p.argFlags |= c.flags;
  ProcColInfo info;
  ASSERT_EQ(info.allocArguments(static_cast<uint32_t>(c.args.size())), 0);
  for (size_t i = 0; i < c.args.size(); i++)
    or8SetArgument(&info.args[i], B(c.args[i].name), static_cast<uint32_t>(strlen(c.args[i].name)),
                   *c.args[i].name ? static_cast<int32_t>(strlen(c.args[i].name)) : -1, 871, B(c.args[i].type),
                   static_cast<uint32_t>(strlen(c.args[i].type)), B("OUT"), 3, -1, -1, -1);
  // A named variable keeps the text alive during the call below. Without a replacement the call
  // gets a null pointer and length 0.
  const std::u16string replacement = c.replacement ? u16(c.replacement) : u"";
  // 7 is neither of the two expected answers, so an output that is never written fails the check.
  int hasResults = 7;
  ASSERT_EQ(or8PlaceResultCursors(&p, &info, c.replacement ? W(replacement) : nullptr, replacement.size(),
                                  &hasResults),
            0)
      << errorNumbers();
  const bool none = std::string(c.expected) == "-";
  EXPECT_EQ(hasResults, none ? 0 : 1);
  // With no cursor among the arguments the call must come back unchanged.
  EXPECT_EQ(narrow(p.getText()->data), none ? c.call : c.expected);
  std::vector<uint16_t> types;
  for (uint32_t i = 0; i < info.argCount; i++) types.push_back(info.args[i].oraType);
  EXPECT_EQ(types, c.types);
}

// Placeholders are numbered by cursor, not by argument position: in CursorBetweenListedArguments
// RC is the second argument but gets :C1. A returned cursor gets :RC1 and an assignment in front,
// unless the flag says a target is there; then the text stays, yet the type still turns to 116 and
// results are reported. Cursors are added by name where the list is missing, empty or ends in a
// literal, and by position after a marker.
INSTANTIATE_TEST_SUITE_P(
    Table, PlaceholderTest,
    ::testing::Values(
        CallCase{"NoCursors", "BEGIN p(:V1); END;", {{"A", "NUMBER"}}, 0, nullptr, "-", {2}},
        CallCase{"TwoCursorsNoList",
                 "BEGIN p; END;",
                 {{"A", "REF CURSOR"}, {"B", "REF CURSOR"}},
                 0,
                 nullptr,
                 "BEGIN p(\"A\"=>:C1,\"B\"=>:C2); END;",
                 {116, 116}},
        CallCase{"FunctionReturningACursor",
                 "BEGIN f(:V1); END;",
                 {{"", "REF CURSOR"}, {"X", "NUMBER"}},
                 0,
                 nullptr,
                 "BEGIN  :RC1 := f(:V1); END;",
                 {116, 2}},
        CallCase{"ReturnTargetGiven",
                 "BEGIN :V1 := f(:V2); END;",
                 {{"", "REF CURSOR"}, {"X", "NUMBER"}},
                 Or8Parser::ReturnsIntoMarker,
                 nullptr,
                 "BEGIN :V1 := f(:V2); END;",
                 {116, 2}},
        CallCase{"CursorBetweenListedArguments",
                 "BEGIN p(:V1, :V2); END;",
                 {{"A", "NUMBER"}, {"RC", "REF CURSOR"}, {"B", "NUMBER"}},
                 0,
                 nullptr,
                 "BEGIN p(:V1, :C1,:V2); END;",
                 {2, 116, 2}},
        CallCase{"CursorAfterTheListNamed",
                 "BEGIN p(5); END;",
                 {{"A", "NUMBER"}, {"RC", "REF CURSOR"}},
                 0,
                 nullptr,
                 "BEGIN p(5,\"RC\"=>:C1); END;",
                 {2, 116}},
        CallCase{"CursorAfterAMarkerPositional",
                 "BEGIN p(:V1); END;",
                 {{"A", "NUMBER"}, {"RC", "REF CURSOR"}},
                 0,
                 nullptr,
                 "BEGIN p(:V1,:C1); END;",
                 {2, 116}},
        // An empty list has no argument to follow with a comma.
        CallCase{"EmptyListTakesBoth",
                 "BEGIN p(); END;",
                 {{"R1", "REF CURSOR"}, {"R2", "REF CURSOR"}},
                 0,
                 nullptr,
                 "BEGIN p(\"R1\"=>:C1,\"R2\"=>:C2); END;",
                 {116, 116}},
        CallCase{"ReplacementName",
                 "BEGIN s; END;",
                 {{"C", "REF CURSOR"}},
                 0,
                 "\"SCOTT\".\"PKG\".\"P\"",
                 "BEGIN \"SCOTT\".\"PKG\".\"P\"(\"C\"=>:C1); END;",
                 {116}}));

}  // namespace
