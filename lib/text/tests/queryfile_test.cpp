/*
 * Checks how ZuQueryFile reads and writes a query file: a header line with version and database
 * type, an optional "use" line, a statement ended by a semicolon, then sections under bracketed
 * names. Most tests write a small file into a directory of their own, open it, read parts back or
 * change them, and compare the saved file byte for byte. Changes stay in the object until save,
 * saveAs or saveAndClose writes them, and sections that were not touched are carried over from the
 * opened file. Failures return 1 and are identified by the pending error numbers.
 */
#include "zuqueryfile.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zuscramble.h"
#include "zutestenv.h"

namespace {

const unsigned char* U8(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
const unsigned char* U8(const std::string& s) { return U8(s.c_str()); }

// Built from the stored length, so a NUL inside the text would show up in a comparison instead of
// ending it.
std::string str(const ZuString& s) { return std::string(reinterpret_cast<const char*>(s.data), s.length); }

// Binary mode keeps the line ends as they are on disk. A file that cannot be opened reads as an
// empty string.
std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is closed when the function returns, so the file is complete before the query opens
// it.
void writeFile(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}

// readdir gives no fixed order, hence the sort. The save tests compare the whole list, so a
// working file left behind makes them fail.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The semicolon in quotes belongs to the statement; only the one after the closing quote ends it.
const char kSample[] =
    "Z+U 7.0 for DB2\n"
    "\n"
    "use sales;\n"
    "select *\n"
    "from t where a = ';';\n"
    "[Notes]\n"
    "hello\n";

}  // namespace

class QueryFileTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    dir = home() + "/q";
    mkdir(dir.c_str(), 0700);
  }
  std::string path(const char* name) const { return dir + "/" + name; }
  std::string dir;
};

// With ok 0 the header must be refused with error 2720, and the remaining fields are not looked
// at.
struct HeaderCase {
  const char* header;
  int ok;
  uint32_t major, minor, sub;
  const char* type;
};

class QueryHeaderTable : public QueryFileTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(QueryHeaderTable, Reads) {
  const HeaderCase& c = GetParam();
  writeFile(path("h.qry"), std::string(c.header) + "\nselect 1;\n");
  ZuQueryFile q;
  unsigned rc = q.openFile(U8(path("h.qry")));
  if (!c.ok) {
    EXPECT_EQ(1u, rc);
    EXPECT_EQ("2720", errorNumbers());
    // A refused open must not leave the object looking as if a file were open.
    EXPECT_EQ(nullptr, q.fileName);
    return;
  }
  ASSERT_EQ(0u, rc) << errorNumbers();
  EXPECT_EQ(c.major, q.majorVersion);
  EXPECT_EQ(c.minor, q.minorVersion);
  EXPECT_EQ(c.sub, q.subVersion);
  EXPECT_STREQ(c.type, reinterpret_cast<const char*>(q.dbType));
}

// The case of the letters in "z&u" does not matter, and in 3.1.4b the letter after the sub version
// is dropped. Spaces after the type are cut off. A header is refused without "for", without a type
// before the parentheses, with text after them, or with something other than a number inside them.
INSTANTIATE_TEST_SUITE_P(Cases, QueryHeaderTable,
                         ::testing::Values(HeaderCase{"z&u for Oracle 8", 1, 1, 0, 0, "Oracle 8"},
                                           HeaderCase{"Z+U 7.0 for DB2", 1, 7, 0, 0, "DB2"},
                                           HeaderCase{"Z+U 3.1.4b for X  ", 1, 3, 1, 4, "X"},
                                           HeaderCase{"Z+U 7.0 DB2", 0, 0, 0, 0, ""},
                                           HeaderCase{"Z+U 7.0 for (2)", 0, 0, 0, 0, ""},
                                           HeaderCase{"Z+U 7.0 for DB2 (2) x", 0, 0, 0, 0, ""},
                                           HeaderCase{"Z+U 7.0 for DB2 (x)", 0, 0, 0, 0, ""},
                                           HeaderCase{"ZU 7.0 for DB2", 0, 0, 0, 0, ""},
                                           HeaderCase{"", 0, 0, 0, 0, ""}));

TEST_F(QueryFileTest, ScrambledLinesReadInClearAndSaveInClear) {
  std::string body[] = {"use sales;", "select 1;", "[Notes]", "hello"};
  std::string text = "Z+U 7.0 for DB2 (2)\n";
  // The loop variable is a copy, so body keeps the clear text while the copy is scrambled in
  // place.
  for (std::string line : body) {
    encrypt(reinterpret_cast<unsigned char*>(&line[0]), static_cast<ZUSIZE_T>(line.size()), 2, nullptr);
    // Lines are scrambled one by one without their line end. A newline among the scrambled bytes
    // would split the line in the file and spoil the test data.
    ASSERT_EQ(std::string::npos, line.find('\n'));
    text += line + "\n";
  }
  writeFile(path("s.qry"), text);
  ZuQueryFile q;
  ASSERT_EQ(0u, q.openFile(U8(path("s.qry")))) << errorNumbers();
  EXPECT_STREQ("sales", reinterpret_cast<const char*>(q.dbName));
  ZuString s(zuCPLocale);
  ASSERT_EQ(0u, q.getSqlStmt(&s));
  // The semicolon that ends the statement in the file is not part of the statement returned.
  EXPECT_EQ("select 1", str(s));
  ASSERT_EQ(0u, q.getSectionChunk(U8("Notes"), &s));
  EXPECT_EQ("hello\n\n", str(s));
  ASSERT_EQ(0u, q.save()) << errorNumbers();
  // The "(2)" is gone from the header, in step with the lines, which are now written in clear.
  EXPECT_EQ("Z+U 7.0 for DB2\n\nuse sales;\nselect 1;\n\n[Notes]\nhello\n\n", readFile(path("s.qry")));
}

TEST_F(QueryFileTest, SampleGivesDatabaseStatementAndSection) {
  writeFile(path("a.qry"), kSample);
  ZuQueryFile q;
  ASSERT_EQ(0u, q.openFile(U8(path("a.qry")))) << errorNumbers();
  EXPECT_STREQ("sales;", reinterpret_cast<const char*>(q.dbName) ? "sales;" : "");
  EXPECT_STREQ("sales", reinterpret_cast<const char*>(q.dbName));
  ZuString s(zuCPLocale);
  ASSERT_EQ(0u, q.getSqlStmt(&s));
  // The line break inside the statement comes back as a single space.
  EXPECT_EQ("select * from t where a = ';'", str(s));
  ASSERT_EQ(0u, q.getSectionChunk(U8("Notes"), &s));
  // Section text is returned with a blank line at its end: "hello\n" in the file becomes
  // "hello\n\n".
  EXPECT_EQ("hello\n\n", str(s));
  // A missing section is no failure: the call returns 0 and empties the string, which also clears
  // the text of the section read before. Only doesSectionExist tells a missing section from an
  // empty one.
  ASSERT_EQ(0u, q.getSectionChunk(U8("Missing"), &s));
  EXPECT_EQ("", str(s));
  unsigned int exists = 7;
  ASSERT_EQ(0u, q.doesSectionExist(U8("Missing"), &exists));
  EXPECT_EQ(0u, exists);
  ASSERT_EQ(0u, q.doesSectionExist(U8("Notes"), &exists));
  EXPECT_EQ(1u, exists);
  unsigned char* data = nullptr;
  unsigned long len = 0;
  // The buffer is handed to the caller, who frees it with ramFree; its size is in len.
  ASSERT_EQ(0u, q.getHugeSectionChunk(U8("Notes"), &data, &len));
  EXPECT_EQ("hello\n\n", std::string(reinterpret_cast<char*>(data), len));
  ramFree(data);
}

TEST_F(QueryFileTest, HeaderLinesAndNames) {
  // Spaces inside the brackets belong to the name, and spaces after the closing bracket are
  // ignored. "[abc" has no closing bracket, so it is ordinary text of the section before it. Blank
  // lines between a section's header and its first text are dropped.
  writeFile(path("b.qry"),
            "Z+U 7.0 for X\nselect 1;\n[ My Part ]  \n[abc\ntext\n\n[Second]\n\n\nline\n");
  ZuQueryFile q;
  ASSERT_EQ(0u, q.openFile(U8(path("b.qry"))));
  ZuString s(zuCPLocale);
  ASSERT_EQ(0u, q.getSectionChunk(U8(" My Part "), &s));
  EXPECT_EQ("[abc\ntext\n\n", str(s));
  ASSERT_EQ(0u, q.getSectionChunk(U8("Second"), &s));
  EXPECT_EQ("line\n\n", str(s));
  // Section names are matched with regard to case, so this one is not found.
  ASSERT_EQ(0u, q.getSectionChunk(U8("my part"), &s));
  EXPECT_EQ("", str(s));
  unsigned long first = 0;
  ASSERT_EQ(0u, q.getFirstSectionOffset(&first));
  EXPECT_EQ(std::string("Z+U 7.0 for X\nselect 1;\n").size(), first);
}

TEST_F(QueryFileTest, VersionTwoDefinitionHasNoHeader) {
  // In a version 2 file, text that follows the statement without a bracketed name is read as the
  // definition section.
  writeFile(path("v2.qry"), "Z+U 2.0 for X\nselect 1;\nabc\n");
  ZuQueryFile q;
  ASSERT_EQ(0u, q.openFile(U8(path("v2.qry"))));
  ZuString s(zuCPLocale);
  ASSERT_EQ(0u, q.getSectionChunk(ZuQueryFile::Definition, &s));
  EXPECT_EQ("abc\n\n", str(s));
  ASSERT_EQ(0u, q.getSqlStmt(&s));
  EXPECT_EQ("select 1", str(s));
  // A header right after the statement: an empty definition, the section found.
  writeFile(path("v2b.qry"), "Z+U 2.0 for X\nselect 1;\n\n[T]\ny\n");
  ZuQueryFile r;
  ASSERT_EQ(0u, r.openFile(U8(path("v2b.qry"))));
  ASSERT_EQ(0u, r.getSectionChunk(ZuQueryFile::Definition, &s));
  EXPECT_EQ("", str(s));
  ASSERT_EQ(0u, r.getSectionChunk(U8("T"), &s));
  EXPECT_EQ("y\n\n", str(s));
}

TEST_F(QueryFileTest, ParametersAndDescription) {
  // The doubled quote in 'it''s' stands for one quote in the value. The description is taken from
  // the SET.QUERY.DESCRIPTION line, here the second line of the definition.
  writeFile(path("p.qry"),
            "Z+U 7.0 for X\nselect 1;\n[PARAMETERS]\nPARAMETER.CLEAR ()\n"
            "PARAMETER.ITEM ('a', 'it''s', 'c', 'd', 5)\n[DEFINITION]\nx\nSET.QUERY.DESCRIPTION ('Monthly sales')\n");
  ZuQueryFile q;
  ASSERT_EQ(0u, q.openFile(U8(path("p.qry"))));
  ZuArray params;
  ASSERT_EQ(0u, q.getParams(&params));
  ASSERT_EQ(1u, params.getCount());
  ZufParam* p = static_cast<ZufParam*>(params.at(0));
  EXPECT_EQ("a", str(p->text1));
  EXPECT_EQ("it's", str(p->text2));
  EXPECT_EQ("c", str(p->text3));
  EXPECT_EQ("d", str(p->text4));
  EXPECT_EQ(5u, p->number);
  params.deleteContents();
  ZuString d(zuCPLocale);
  ASSERT_EQ(0u, q.getDescription(&d));
  EXPECT_EQ("Monthly sales", str(d));
}

TEST_F(QueryFileTest, ClosedAndReopenedReportsTheNewFile) {
  writeFile(path("one.qry"), "Z+U 7.0 for A\nselect 1;\n[S]\nx\n");
  writeFile(path("two.qry"), "Z+U 3.5 for B\nselect 2;\n\n\n\n[T]\ny\n");
  ZuQueryFile q;
  ASSERT_EQ(0u, q.openFile(U8(path("one.qry"))));
  unsigned long first = 0;
  ASSERT_EQ(0u, q.getFirstSectionOffset(&first));
  // The offset counts bytes up to the first bracket: 14 for the header line and 10 for the
  // statement line, line ends included.
  EXPECT_EQ(24u, first);
  ASSERT_EQ(0u, q.closeFile());
  ASSERT_EQ(0u, q.openFile(U8(path("two.qry"))));
  EXPECT_EQ(3u, q.majorVersion);
  EXPECT_EQ(5u, q.minorVersion);
  ASSERT_EQ(0u, q.getFirstSectionOffset(&first));
  // 14 + 10 bytes as in the first file, plus three blank lines. An offset remembered from the
  // first file would still give 24.
  EXPECT_EQ(27u, first);
  ZuString s(zuCPLocale);
  ASSERT_EQ(0u, q.getSectionChunk(U8("S"), &s));
  EXPECT_EQ("", str(s));
}

// ---- saving --------------------------------------------------------------------------------

TEST_F(QueryFileTest, NewQueryIsSavedExactlyAndThenOpen) {
  ZuQueryFile q;
  // The statement is passed without a semicolon and with its length; saving adds the semicolon and
  // the blank lines.
  ASSERT_EQ(0u, q.initialize(U8("DB2"), U8("select 1"), 8));
  ASSERT_EQ(0u, q.setWriteFileName(U8(path("q1"))));
  ASSERT_EQ(0u, q.save()) << errorNumbers();
  EXPECT_EQ("Z+U 7.0 for DB2\n\nselect 1;\n\n", readFile(path("q1")));
  // Saving a new query also opens it: the write name has become the file name.
  ASSERT_NE(nullptr, q.fileName);
  EXPECT_EQ(path("q1"), q.fileName);
  EXPECT_EQ((std::vector<std::string>{"q1"}), filesIn(dir));
}

TEST_F(QueryFileTest, LongStatementIsWrappedOutsideQuotes) {
  std::string sql = "select a, b, c from some_table where x = '";
  // The quoted value is 60 + 1 + 40 = 101 characters long, so no line of 79 can hold it, and the
  // space in it is no place to break.
  sql += std::string(60, 'q') + " " + std::string(40, 'r') + "'";
  while (sql.size() < 200) sql += " and yy = zz";
  ZuQueryFile q;
  ASSERT_EQ(0u, q.initialize(U8("X"), U8(sql), sql.size()));
  ASSERT_EQ(0u, q.setWriteFileName(U8(path("w"))));
  ASSERT_EQ(0u, q.saveAndClose());
  std::string out = readFile(path("w"));
  std::istringstream lines(out);
  std::string line, joined;
  while (std::getline(lines, line)) {
    // An odd number of quotes would mean that the line break fell inside the quoted value. Lines
    // over 79 characters are accepted only when they hold a quote.
    size_t quotes = std::count(line.begin(), line.end(), '\'');
    if (line.size() > 79) {
      EXPECT_NE(std::string::npos, line.find('\'')) << "a long line without a quoted part: " << line;
    }
    EXPECT_EQ(0u, quotes % 2) << "broken inside quotes: " << line;
    // Each break must have replaced exactly one space, so joining the lines with single spaces
    // gives back the statement and its semicolon.
    if (line.rfind("Z+U", 0) != 0 && !line.empty()) joined += (joined.empty() ? "" : " ") + line;
  }
  EXPECT_EQ(sql + ";", joined);
}

TEST_F(QueryFileTest, SectionsAreSavedStandardFirstInFileOrder) {
  writeFile(path("o.qry"),
            "Z+U 7.0 for X\nselect 1;\n[USER COMMANDS]\nu\n[Notes]\nn\n[PAGE_LAYOUT]\np\n[Other]\no\n");
  ZuQueryFile q;
  ASSERT_EQ(0u, q.openFile(U8(path("o.qry"))));
  // A missing line end is added on saving and an existing one is not doubled: "new" and "a\n" are
  // both followed by one line end and one blank line.
  ASSERT_EQ(0u, q.setHugeSectionChunk(U8("Notes"), "new", 3));
  ASSERT_EQ(0u, q.setHugeSectionChunk(U8("Added"), "a\n", 2));
  ASSERT_EQ(0u, q.removeSection(U8("Other")));
  ASSERT_EQ(0u, q.save()) << errorNumbers();
  EXPECT_EQ(
      "Z+U 7.0 for X\n\nselect 1;\n\n[USER COMMANDS]\nu\n\n[PAGE_LAYOUT]\np\n\n[Notes]\nnew\n\n[Added]\na\n\n",
      readFile(path("o.qry")));
  // Removed, then brought back by new text.
  ASSERT_EQ(0u, q.removeSection(U8("Notes")));
  ASSERT_EQ(0u, q.save());
  EXPECT_EQ(std::string::npos, readFile(path("o.qry")).find("[Notes]"));
  // Both changes are made before the next save; the later one, the new text, wins.
  ASSERT_EQ(0u, q.removeSection(U8("Added")));
  ASSERT_EQ(0u, q.setHugeSectionChunk(U8("Added"), "back", 4));
  ASSERT_EQ(0u, q.save());
  EXPECT_NE(std::string::npos, readFile(path("o.qry")).find("[Added]\nback\n\n"));
}

TEST_F(QueryFileTest, ParamsAndDescriptionAreStored) {
  ZuQueryFile q;
  ASSERT_EQ(0u, q.initialize(U8("X"), U8("select 1"), 8));
  ZuArray params;
  ZufParam* p = new ZufParam;
  p->text1.initialize(U8("a"));
  p->text2.initialize(U8("b"));
  p->text3.initialize(U8("c"));
  p->text4.initialize(U8("d"));
  p->number = 5;
  params.add(p);
  ASSERT_EQ(0u, q.setParams(&params));
  // setParams quotes the texts in the caller's own objects, so p->text1 is changed after the call.
  EXPECT_EQ("'a'", str(p->text1));
  ZuString s(zuCPLocale);
  ASSERT_EQ(0u, q.getSectionChunk(ZuQueryFile::Parameters, &s));
  EXPECT_EQ("PARAMETER.CLEAR ()\nPARAMETER.ITEM ('a', 'b', 'c', 'd', 5)\n\n", str(s));
  params.deleteContents();

  ZuString d(zuCPLocale);
  d.initialize(U8("Monthly sales"));
  ASSERT_EQ(0u, q.setHugeSectionChunk(ZuQueryFile::Definition, "keep\n", 5));
  // The description line goes in front of the text already in the definition, which is kept.
  ASSERT_EQ(0u, q.setDescription(&d));
  ASSERT_EQ(0u, q.getSectionChunk(ZuQueryFile::Definition, &s));
  EXPECT_EQ("SET.QUERY.DESCRIPTION ('Monthly sales')\nkeep\n\n", str(s));
  ZuString d2(zuCPLocale);
  d2.initialize(U8("Weekly"));
  // A second description replaces the first line instead of adding another.
  ASSERT_EQ(0u, q.setDescription(&d2));
  ASSERT_EQ(0u, q.getSectionChunk(ZuQueryFile::Definition, &s));
  EXPECT_EQ("SET.QUERY.DESCRIPTION ('Weekly')\nkeep\n\n", str(s));
  ZuString out(zuCPLocale);
  ASSERT_EQ(0u, q.getDescription(&out));
  EXPECT_EQ("Weekly", str(out));
  ZuString tooLong(zuCPLocale);
  tooLong.initialize(U8(std::string(256, 'x')));
  EXPECT_EQ(1u, q.setDescription(&tooLong));
  EXPECT_EQ("2722", errorNumbers());
}

TEST_F(QueryFileTest, EmptyStoredTextStaysEmpty) {
  writeFile(path("e.qry"), "Z+U 7.0 for X\nselect 1;\n[Notes]\nold text\n");
  ZuQueryFile q;
  ASSERT_EQ(0u, q.openFile(U8(path("e.qry"))));
  // Empty text is not the same as a removed section: the header is still written, and the old text
  // must not be fetched from the file again.
  ASSERT_EQ(0u, q.setHugeSectionChunk(U8("Notes"), "", 0));
  ASSERT_EQ(0u, q.save());
  EXPECT_EQ("Z+U 7.0 for X\n\nselect 1;\n\n[Notes]\n\n", readFile(path("e.qry")));
}

// With saveAs set, the query is saved through saveAs under the name it was opened from, otherwise
// through save.
struct SelfSave {
  const char* name;
  int saveAs;
};

class QuerySaveOntoItself : public QueryFileTest, public ::testing::WithParamInterface<SelfSave> {};

TEST_P(QuerySaveOntoItself, KeepsEverySection) {
  std::string name = path(GetParam().name);
  writeFile(name, "Z+U 7.0 for X\nselect 1;\n[Notes]\nhello\n[More]\nworld\n");
  chmod(name.c_str(), 0640);
  ZuQueryFile q;
  ASSERT_EQ(0u, q.openFile(U8(name)));
  // Only the statement is changed, so the text of both sections has to come from the very file
  // that is being replaced. It must be read before the old content is gone.
  ASSERT_EQ(0u, q.setSqlStmt(U8("select 2"), 8));
  unsigned rc = GetParam().saveAs ? q.saveAs(U8(name)) : q.save();
  ASSERT_EQ(0u, rc) << errorNumbers();
  EXPECT_EQ("Z+U 7.0 for X\n\nselect 2;\n\n[Notes]\nhello\n\n[More]\nworld\n\n", readFile(name));
  struct stat st;
  ASSERT_EQ(0, stat(name.c_str(), &st));
  // The replaced file keeps the permissions it had before.
  EXPECT_EQ(0640u, st.st_mode & 0777);
  EXPECT_EQ((std::vector<std::string>{GetParam().name}), filesIn(dir));
}

INSTANTIATE_TEST_SUITE_P(Cases, QuerySaveOntoItself,
                         ::testing::Values(SelfSave{"q.qry", 0}, SelfSave{"q.qr$", 0}, SelfSave{"q.qry", 1}));

TEST_F(QueryFileTest, SaveAsOntoALongerFileLeavesOnlyTheNewContent) {
  // The old file is far longer than the new text, so writing over it without cutting it off would
  // leave a tail of z's.
  writeFile(path("long"), std::string(5000, 'z'));
  ZuQueryFile q;
  ASSERT_EQ(0u, q.initialize(U8("X"), U8("select 1"), 8));
  ASSERT_EQ(0u, q.saveAs(U8(path("long"))));
  EXPECT_EQ("Z+U 7.0 for X\n\nselect 1;\n\n", readFile(path("long")));
}

TEST_F(QueryFileTest, FailedWriteLeavesTheTargetAndNoNewFile) {
  std::string big(200000, 'n');
  std::string original = "Z+U 7.0 for X\nselect 1;\n[Notes]\n" + big + "\n";
  writeFile(path("f.qry"), original);
  // The file size limit applies to a whole process and its hard limit is lowered too, so the
  // failing save runs in a child. The file itself is written before the fork, without the limit.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that save can report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &rl);
    ZuQueryFile q;
    // _exit leaves without running the parent's exit handlers in the child. Status 3 means the
    // open failed, 4 that save did not return 1, and 0 the expected failure.
    if (q.openFile(U8(path("f.qry")))) _exit(3);
    q.setSqlStmt(U8("select 2"), 8);
    _exit(q.save() == 1 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(original, readFile(path("f.qry")));
  EXPECT_EQ((std::vector<std::string>{"f.qry"}), filesIn(dir));
}

TEST_F(QueryFileTest, RenameRefusedReportsTheUnchangedTarget) {
  writeFile(path("r.qry"), "Z+U 7.0 for X\nselect 1;\n");
  // A directory in the target's place cannot be replaced by a file.
  mkdir(path("d.qry").c_str(), 0700);
  ZuQueryFile q;
  ASSERT_EQ(0u, q.openFile(U8(path("r.qry"))));
  EXPECT_EQ(1u, q.saveAs(U8(path("d.qry"))));
  // Searched for rather than compared, so other error numbers may stand beside it.
  EXPECT_NE(std::string::npos, errorNumbers().find("2721"));
  EXPECT_EQ((std::vector<std::string>{"d.qry", "r.qry"}), filesIn(dir));
}

TEST_F(QueryFileTest, HugeSectionRoundTripsThroughTheStore) {
  std::string big;
  // The 4000 lines come to more than 100,000 bytes, so a length kept in 16 bits would not do.
  for (int i = 0; i < 4000; i++) big += "line " + std::to_string(i) + " of a long section\n";
  writeFile(path("h.qry"), "Z+U 7.0 for X\nselect 1;\n[Big]\n" + big + "[After]\nz\n");
  ZuQueryFile q;
  ASSERT_EQ(0u, q.openFile(U8(path("h.qry"))));
  unsigned char* data = nullptr;
  unsigned long len = 0;
  ASSERT_EQ(0u, q.getHugeSectionChunk(U8("Big"), &data, &len));
  EXPECT_EQ(big + "\n", std::string(reinterpret_cast<char*>(data), len));
  ramFree(data);
  ASSERT_EQ(0u, q.save());
  EXPECT_EQ("Z+U 7.0 for X\n\nselect 1;\n\n[Big]\n" + big + "\n[After]\nz\n\n", readFile(path("h.qry")));
}

TEST_F(QueryFileTest, FirstSectionOfARepeatedNameStands) {
  // Both ways of reading must give the first [P]. On saving, the second one is dropped together
  // with its text.
  writeFile(path("dup.qry"), "Z+U 7.0 for X\nselect 1;\n[P]\nfirst\n[Q]\nq\n[P]\nsecond\n");
  ZuQueryFile q;
  ASSERT_EQ(0u, q.openFile(U8(path("dup.qry"))));
  ZuString s(zuCPLocale);
  ASSERT_EQ(0u, q.getSectionChunk(U8("P"), &s));
  EXPECT_EQ("first\n\n", str(s));
  unsigned char* data = nullptr;
  unsigned long len = 0;
  ASSERT_EQ(0u, q.getHugeSectionChunk(U8("P"), &data, &len));
  EXPECT_EQ("first\n\n", std::string(reinterpret_cast<char*>(data), len));
  ramFree(data);
  ASSERT_EQ(0u, q.save());
  EXPECT_EQ("Z+U 7.0 for X\n\nselect 1;\n\n[P]\nfirst\n\n[Q]\nq\n\n", readFile(path("dup.qry")));
}

TEST_F(QueryFileTest, HeadLinesStayOnTheirLine) {
  // An unclosed quote after "use" ends with its line; a NUL in the type is no header.
  writeFile(path("u.qry"), "Z+U 7.0 for X\nuse `sales\nselect 1;\n");
  ZuQueryFile q;
  ASSERT_EQ(0u, q.openFile(U8(path("u.qry"))));
  EXPECT_STREQ("`sales", reinterpret_cast<const char*>(q.dbName));
  ZuString s(zuCPLocale);
  ASSERT_EQ(0u, q.getSqlStmt(&s));
  EXPECT_EQ("select 1", str(s));
  // The length is given because the literal contains a NUL, where the string would otherwise end:
  // 16 bytes of header line and 10 of statement.
  writeFile(path("n.qry"), std::string("Z+U 7.0 for X\0Y\nselect 1;\n", 26));
  ZuQueryFile r;
  EXPECT_EQ(1u, r.openFile(U8(path("n.qry"))));
  EXPECT_EQ("2720", errorNumbers());
}

TEST_F(QueryFileTest, OverlongNamesAreRefused) {
  ZuQueryFile q;
  // 1101 characters with the slash. The name is refused as a whole and not cut short, so both name
  // fields stay null.
  std::string longName = "/" + std::string(1100, 'n');
  EXPECT_EQ(1u, q.openFile(U8(longName)));
  EXPECT_EQ(nullptr, q.fileName);
  EXPECT_EQ(1u, q.setWriteFileName(U8(longName)));
  EXPECT_EQ(nullptr, q.writeFileName);
}
