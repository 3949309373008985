// The text passes of statement preparation: marker renaming, the
// normalisation of blanks, empty and long literals (comments untouched),
// classification, the trailing semicolon and the FOR UPDATE wait clause.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boscatalog.h"
#include "or8sqltext.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

// These tests put SQL texts through the preparation passes without a server and compare the
// rewritten text, the statement kind, the literal binds and the posted error numbers. The
// fixture's prepare() runs the framework's scan, or8CompileText() and or8FinishText() in that
// order, because the finish works on the parser the compile filled and on the FOR UPDATE position
// the scan found. It leaves parser, binds and dropped behind for the test to inspect; the next
// prepare() replaces all three. The lock timeout, marker name and separator helpers are called
// directly and need no prepared text.
class Or8SqlTextTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("oradriver", ORA_FRAGMENTS);
    // The compile adds LiteralBind objects to this array. With ownership set, deleteContents() in
    // prepare() and TearDown() is what releases them.
    binds.flags |= ZuArray::OwnsElements;
  }
  // The framework's scan, the compile and the finish, as preparation runs
  // them; the parser's text, or "(fails)".
  std::string prepare(const std::u16string& sql, const Or8SqlTextSettings& s, bool drop = false) {
    // Errors, binds and parser of the preceding text go first, so that counts and error numbers
    // belong to one text. A pointer taken from bind() or parser is dead after this.
    errors().clear();
    binds.deleteContents();
    delete parser;
    parser = new Or8Parser();
    BaseSqlStringW text(W(sql), static_cast<SQLINTEGER>(sql.size()));
    text.getVerb();
    if (text.scanSql(BASE_SCAN_MARKERS, nullptr)) return "(scan fails)";
    dropped = false;
    if (or8CompileText(&text, s, drop, parser, &binds, &dropped)) return "(fails)";
    // A forUpdatePos of 0 means the scan found no FOR UPDATE, so the finish has no clause to
    // extend or remove.
    if (or8FinishText(parser, text.forUpdatePos != 0, s)) return "(fails)";
    return narrow(parser->getText()->data);
  }
  // A test that never calls prepare() still has a null parser here, which delete accepts.
  void TearDown() override {
    delete parser;
    binds.deleteContents();
    ZuTestEnv::TearDown();
  }
  // The index counts from 0, unlike the marker names, which start at :V1. The result stays valid
  // until the next prepare().
  LiteralBind* bind(ZUSIZE_T i) { return static_cast<LiteralBind*>(binds.at(i)); }

  // Null until the first prepare(); owned by the fixture.
  Or8Parser* parser = nullptr;
  ZuArray binds;
  bool dropped = false;
};

// Bits that a row may combine, as in kNoParse | kTean; the loop in PreparesTheText turns them into
// settings.
enum : unsigned {
  kTean = 1,      // TreatEmptyAsNull
  kKws = 2,       // KeepWhiteSpace
  kDrop = 4,      // the call proved a procedure
  kAcs = 8,       // AutoCommitSelect
  kNoParse = 16,  // ParseSQL off
  kOld = 32       // a version 8 server
};

// One text with its settings and expected outcome. A lockTimeOut of -1 asks for no wait clause,
// and kind is not compared when result is "(fails)".
struct TextCase {
  const char* sql;
  unsigned flags;
  int32_t lockTimeOut;
  const char* result;
  uint32_t kind;
};

// With kDrop, "BEGIN ? := p(?, ?); END;" loses its first marker and the other two become :V1 and
// :V2; without it the return value takes :V1 and the arguments :V2 and :V3. For empty literals the
// pass replaces the operator and the quotes with " IS NULL ", so the blank that stood before "="
// gives the double blank in "c  IS NULL ". The rows with <> and >= show operators that are left as
// they are.
TEST_F(Or8SqlTextTest, PreparesTheText) {
  const TextCase cases[] = {
      {"SELECT * FROM t WHERE a = ? AND b = ?", 0, -1, "SELECT * FROM t WHERE a = :V1 AND b = :V2", ORA_STMT_SELECT},
      {"BEGIN ? := p(?, ?); END;", kDrop, -1, "BEGIN  p(:V1, :V2); END;", ORA_STMT_PROC},
      {"BEGIN ? := p(?, ?); END;", 0, -1, "BEGIN :V1 := p(:V2, :V3); END;", ORA_STMT_PROC},
      {"begin ? := p(?); end;", kDrop, -1, "begin :V1 := p(:V2); end;", ORA_STMT_PROC},
      {"SELECT * FROM t WHERE c = ''", kTean, -1, "SELECT * FROM t WHERE c  IS NULL ", ORA_STMT_SELECT},
      {"SELECT * FROM t WHERE c != ''", kTean, -1, "SELECT * FROM t WHERE c  IS NOT NULL ", ORA_STMT_SELECT},
      {"DELETE FROM t WHERE (c ^= '')", kTean, -1, "DELETE FROM t WHERE (c  IS NOT NULL )", ORA_STMT_DELETE},
      {"SELECT * FROM t WHERE c <> ''", kTean, -1, "SELECT * FROM t WHERE c <> ''", ORA_STMT_SELECT},
      {"SELECT * FROM t WHERE c >= ''", kTean, -1, "SELECT * FROM t WHERE c >= ''", ORA_STMT_SELECT},
      {"SELECT '' FROM t", kTean, -1, "SELECT '' FROM t", ORA_STMT_SELECT},
      {"SELECT * FROM t WHERE c = ''", 0, -1, "SELECT * FROM t WHERE c = ''", ORA_STMT_SELECT},
      {"SELECT * FROM (SELECT a FROM t WHERE x = 1) u, v WHERE c = ''", kTean, -1,
       "SELECT * FROM (SELECT a FROM t WHERE x = 1) u, v WHERE c  IS NULL ", ORA_STMT_SELECT},
      {"SELECT * FROM (SELECT a FROM t WHERE x = 1) u, v c = ''", kTean, -1,
       "SELECT * FROM (SELECT a FROM t WHERE x = 1) u, v c = ''", ORA_STMT_SELECT},
      {"SELECT * FROM twhere WHERE c = ''", kTean, -1, "SELECT * FROM twhere WHERE c  IS NULL ", ORA_STMT_SELECT},
      // A comment is passed as it stands: its apostrophe opens no literal.
      {"SELECT a -- don't\nFROM t WHERE c = '' AND d = 'x\ty'", kTean, -1,
       "SELECT a -- don't\nFROM t WHERE c  IS NULL  AND d = 'x\ty'", ORA_STMT_SELECT},
      // Led by a comment the text has no verb of the framework's: no rewrite.
      {"-- don't\nSELECT a FROM t WHERE c = '' AND d = 'x\ty'", kTean, -1,
       "-- don't\nSELECT a FROM t WHERE c = '' AND d = 'x\ty'", ORA_STMT_SELECT},
      {"SELECT a /* it's\t*/ FROM t WHERE c = ''", kTean, -1, "SELECT a /* it's\t*/ FROM t WHERE c  IS NULL ",
       ORA_STMT_SELECT},
      {"SELECT a FROM t WHERE c = 'x' ''", kTean, -1, "SELECT a FROM t WHERE c = 'x' ''", ORA_STMT_SELECT},
      {"SELECT a FROM t WHERE c != 'x' = ''", kTean, -1, "SELECT a FROM t WHERE c != 'x'  IS NULL ", ORA_STMT_SELECT},
      {"SELECT a FROM t WHERE c = /* x */ ''", kTean, -1, "SELECT a FROM t WHERE c = /* x */ ''", ORA_STMT_SELECT},
      {"SELECT a -- it's\r\nFROM t", 0, -1, "SELECT a -- it's\r\nFROM t", ORA_STMT_SELECT},
      {"SELECT\ta\nFROM t\r", 0, -1, "SELECT a FROM t ", ORA_STMT_SELECT},
      {"SELECT\ta\nFROM t\r", kKws, -1, "SELECT\ta\nFROM t ", ORA_STMT_SELECT},
      {"SELECT\ta\nFROM t WHERE c = ''", kNoParse | kTean, -1, "SELECT\ta\nFROM t WHERE c = ''", ORA_STMT_SELECT},
      {"SELECT \"a''\" FROM t WHERE c = ''", kTean, -1, "SELECT \"a''\" FROM t WHERE c  IS NULL ", ORA_STMT_SELECT},
      {"SELECT a FROM t FOR UPDATE", 0, 5, "SELECT a FROM t FOR UPDATE WAIT 5", ORA_STMT_SELECT},
      {"SELECT a FROM t FOR UPDATE", kOld, 5, "SELECT a FROM t FOR UPDATE", ORA_STMT_SELECT},
      {"SELECT a FROM t FOR UPDATE", 0, 0, "SELECT a FROM t FOR UPDATE NOWAIT", ORA_STMT_SELECT},
      {"SELECT a FROM t FOR UPDATE", kOld, 0, "SELECT a FROM t FOR UPDATE NOWAIT", ORA_STMT_SELECT},
      {"SELECT a FROM t FOR UPDATE", kAcs, 5, "SELECT a FROM t", ORA_STMT_SELECT},
      {"SELECT a FROM t", 0, 5, "SELECT a FROM t", ORA_STMT_SELECT},
      {"DELETE FROM t;", 0, -1, "DELETE FROM t", ORA_STMT_DELETE},
      {"BEGIN p; END;", 0, -1, "BEGIN p; END;", ORA_STMT_PROC},
      {"(1)", 0, -1, "(fails)", 0},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.sql);
    Or8SqlTextSettings s;
    s.treatEmptyAsNull = c.flags & kTean;
    s.keepWhiteSpace = c.flags & kKws;
    s.parseSql = !(c.flags & kNoParse);
    s.autoCommitSelect = (c.flags & kAcs) ? 32 : 0;
    // The two versions lie on either side of the limit for WAIT n. A timeout of 5 gives "WAIT 5"
    // on 90000 and nothing on 89999, while 0 gives NOWAIT on both.
    s.serverVersion = (c.flags & kOld) ? 89999 : 90000;
    s.lockTimeOut = c.lockTimeOut;
    EXPECT_EQ(prepare(u16(c.sql), s, c.flags & kDrop), c.result) << errorNumbers();
    if (!strcmp(c.result, "(fails)")) {
      // The parser's own text first, then the rewrite failure.
      EXPECT_EQ(errorNumbers(), "0,1211");
      // After a failure there is no statement kind to compare, and the error check below would
      // contradict the two numbers just expected.
      continue;
    }
    EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
    EXPECT_EQ(parser->StmtType, c.kind);
    EXPECT_EQ(binds.getCount(), 0u);
    // The return value is dropped when three things meet: the text has "? :=", the call is known
    // to be a procedure, and the text begins with BEGIN in capitals. The row with "begin" keeps
    // its marker although kDrop is set.
    EXPECT_EQ(dropped, std::string(c.sql).find("? :=") != std::string::npos && (c.flags & kDrop) != 0 &&
                           std::string(c.sql).compare(0, 5, "BEGIN") == 0);
  }
}

// An open comment posts 1211 alone, whereas the refused "(1)" in PreparesTheText has the parser's
// own error in front of it.
TEST_F(Or8SqlTextTest, UnterminatedCommentFailsWithTheRewriteMessage) {
  EXPECT_EQ(prepare(u"/* no end SELECT 1", Or8SqlTextSettings()), "(fails)");
  EXPECT_EQ(errorNumbers(), "1211");
  const std::string all = narrow(errors().errorAt(0)->getErrorTextW());
  // Without a connection the driver's resource text is not reachable; the
  // catalogue holds it for the connection's hook.
  unsigned short buf[256];
  // LoadStringW returns the length of the text it found, so a result above 0 proves that the
  // catalogue has the entry before buf is read.
  ASSERT_GT(LoadStringW(BZUHINST, 1211, buf, 256), 0);
  EXPECT_EQ(narrow(buf), "The statement text could not be rewritten for the server.");
  ASSERT_GT(LoadStringW(BZUHINST, 1214, buf, 256), 0);
  EXPECT_EQ(narrow(buf), "The statement has no server cursor.");
  (void)all;
}

std::u16string repeat(char16_t c, size_t n) { return std::u16string(n, c); }

TEST_F(Or8SqlTextTest, LongLiteralsBecomeBinds) {
  Or8SqlTextSettings s;
  // 4001 units inside the quotes: bound, numbered after the real marker.
  const std::u16string longText = repeat(u'x', 3999) + u"''";
  // The limit applies to the units between the quotes as written. The first literal has 3999 + 2 =
  // 4001 and is bound, although its value is 4000 characters long; the second has exactly 4000 and
  // stays in the text.
  std::string out = prepare(u"INSERT INTO t VALUES (?, '" + longText + u"', '" + repeat(u'y', 4000) + u"')", s);
  EXPECT_EQ(out, "INSERT INTO t VALUES (:V1, :V2, '" + std::string(4000, 'y') + "')") << errorNumbers();
  ASSERT_EQ(binds.getCount(), 1u);
  LiteralBind* b = bind(0);
  EXPECT_EQ(b->oraType, 112);
  // The length is in bytes: 4000 UTF-16 units of 2 bytes make 8000.
  EXPECT_EQ(b->textLength, 4000u * 2);
  uint32_t prefix = 0;
  // The data block opens with its length in 4 bytes and the value follows at offset 4; the checks
  // below read it from there.
  memcpy(&prefix, b->data, 4);
  EXPECT_EQ(prefix, b->textLength);
  const auto* value = reinterpret_cast<const unsigned short*>(b->data + 4);
  EXPECT_EQ(value[3998], 'x');
  EXPECT_EQ(value[3999], '\'');  // the doubled quote made single

  // Binary: an odd digit count reads as if a 0 stood in front.
  const std::u16string digits = u"ABC" + repeat(u'f', 3998);
  // The 3 + 3998 = 4001 digits become 4002 with the assumed leading 0, hence 2001 bytes: 0A, BC,
  // FF and so on. The real marker stands after the literal yet keeps :V1, because literals are
  // numbered after the markers of the whole text.
  out = prepare(u"UPDATE t SET b = '0x" + digits + u"' WHERE a = ?", s);
  EXPECT_EQ(out, "UPDATE t SET b = :V2 WHERE a = :V1") << errorNumbers();
  ASSERT_EQ(binds.getCount(), 1u);
  b = bind(0);
  EXPECT_EQ(b->oraType, 113);
  EXPECT_EQ(b->textLength, 2001u);
  EXPECT_EQ(b->convertedLength, 2001u);
  // A binary value needs no character conversion, so converted points at the data block itself.
  EXPECT_EQ(b->converted, b->data);
  EXPECT_EQ(b->data[4], 0x0A);
  EXPECT_EQ(b->data[5], 0xBC);
  EXPECT_EQ(b->data[6], 0xFF);

  // Two literals number on.
  out = prepare(u"SELECT '" + repeat(u'a', 4001) + u"', '" + repeat(u'b', 5000) + u"' FROM dual", s);
  // With no markers in the text, the literals' numbers start at 1.
  EXPECT_EQ(out, "SELECT :V1, :V2 FROM dual");
  EXPECT_EQ(binds.getCount(), 2u);

  // ALTER and CREATE keep theirs; so does a literal left open.
  const std::u16string keep[] = {u"CREATE TABLE t AS SELECT '" + repeat(u'z', 4001) + u"' a FROM dual",
                                 u"ALTER TABLE t ADD (c VARCHAR2(9) DEFAULT '" + repeat(u'z', 4001) + u"')",
                                 u"INSERT INTO t VALUES ('" + repeat(u'z', 5000)};
  for (const std::u16string& sql : keep) {
    SCOPED_TRACE(narrow(W(sql)).substr(0, 30));
    // The text must come back unchanged, which also shows that the literal's length alone does not
    // make a bind.
    EXPECT_EQ(prepare(sql, s), narrow(W(sql)));
    EXPECT_EQ(binds.getCount(), 0u);
  }

  // A literal that is no hexadecimal text fails the preparation.
  EXPECT_EQ(prepare(u"INSERT INTO t VALUES ('0x" + repeat(u'1', 4000) + u"G')", s), "(fails)");
  EXPECT_EQ(errorNumbers(), "2708");
}

// A positive timeout needs version 90000; below that it becomes -1, so 5 on 89999 yields -1. Zero
// and negative values pass through on both sides, as -3 does on 80000.
TEST_F(Or8SqlTextTest, LockTimeOut) {
  struct {
    int32_t value;
    uint32_t version;
    int32_t used;
  } cases[] = {{5, 90000, 5}, {5, 89999, -1}, {0, 89999, 0}, {0, 90000, 0}, {-1, 90000, -1}, {-3, 80000, -3}};
  for (const auto& c : cases) {
    Or8SqlTextSettings s;
    s.lockTimeOut = c.value;
    s.serverVersion = c.version;
    EXPECT_EQ(or8LockTimeOut(s), c.used) << c.value << " on " << c.version;
  }
}

TEST_F(Or8SqlTextTest, MarkerNamesAndSeparators) {
  unsigned short buf[16];
  // 9 and 10 cover the step to a second digit, and 65535 is the largest unsigned short. Its name
  // ":V65535" takes 8 units with the terminator, which fits the buffer of 16.
  for (unsigned short n : {1, 9, 10, 4711, 65535}) {
    formatParameter(buf, n);
    EXPECT_EQ(narrow(buf), ":V" + std::to_string(n));
  }
  // The ideographic space U+3000 separates too, so the check is not limited to ASCII.
  const std::u16string separators = u" !\"'()*+-?^{}\t\n\r\u3000";
  for (char16_t c : separators) {
    // isSeparator() takes a pointer into a text, so each character is given as a terminated string
    // of one unit.
    const unsigned short one[2] = {c, 0};
    EXPECT_EQ(isSeparator(one), 1) << static_cast<int>(c);
  }
  // Comma, comparison signs, slash, semicolon, colon and period do not count as separators, though
  // they are punctuation.
  const std::u16string others = u",=<>/;:.aZ0_\u00e9";
  for (char16_t c : others) {
    const unsigned short one[2] = {c, 0};
    EXPECT_EQ(isSeparator(one), 0) << static_cast<int>(c);
  }
}

}  // namespace
