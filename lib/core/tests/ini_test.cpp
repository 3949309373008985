/*
 * Checks reading, writing and caching of ini files through the profile functions, the
 * ZuIniFileCache objects behind them and the ZuIni wrapper. A test puts a file into the fixture's
 * home directory, reads or edits it through the library and compares values, lengths, file text
 * and error numbers with literals. The index tests near the end have no literals for most results:
 * they run each lookup with zuIniIndexed on and off and require the same bytes. The trace mask,
 * the lock wait, zuIniIndexed and the allocation seam are global, so a test that changes one has
 * to put it back.
 */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bosproc.h"
#include "zuini.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

// Helpers for files under home(). They take bare file names, so a test that calls the library
// directly has to use path() to reach the same file.
class IniTest : public ZuTestEnv {
 protected:
  std::string path(const char* name) const { return home() + "/" + name; }
  // Writes the file without the library, so it also serves as an edit from outside. The stream is
  // a temporary that closes at the end of its statement, before chmod runs. The chmod is needed
  // because the umask could take bits away from the mode of a new file, and because an existing
  // file would keep its old mode.
  void put(const char* name, const std::string& text, mode_t mode = 0644) {
    std::string p = path(name);
    std::ofstream(p, std::ios::binary) << text;
    chmod(p.c_str(), mode);
  }
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::string get(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The library is told size, while buf always has 256 bytes, so size must not be larger than
  // that. The returned string ends at the first NUL; the length the library reports goes to len,
  // since the two differ for a cut value.
  std::string lookup(const char* file, const char* sec, const char* key, const char* def = "DEF",
                     ZUSIZE_T size = 256, int32_t* len = nullptr) {
    char buf[256];
    int32_t n = zuGetPrivateProfileString(sec, key, def, buf, size, path(file).c_str());
    if (len) *len = n;
    return std::string(buf);
  }
  // A NUL-separated list as its names.
  static std::vector<std::string> names(const char* list, int32_t n) {
    std::vector<std::string> out;
    // Each step skips a name and its NUL, and an empty name ends the list. For "k1", "k2 " and the
    // closing NUL, 8 bytes in all, i goes 0, 3, 7 and stops there.
    for (int32_t i = 0; i < n && list[i];) {
      out.emplace_back(list + i);
      i += static_cast<int32_t>(out.back().size()) + 1;
    }
    return out;
  }
  // A null key asks for the key names of the section, and a null section as well asks for the
  // section names. The default is empty so that a listing without names comes back as an empty
  // vector.
  std::vector<std::string> listed(const char* file, const char* section) {
    char buf[1024];
    int32_t n = zuGetPrivateProfileString(section, nullptr, "", buf, sizeof buf, path(file).c_str());
    return names(buf, n);
  }
  // The entry is used without a check, so a test has to assert errorNumbers() before it asks for a
  // text.
  std::string errorText(ZUSIZE_T i) { return narrow(errors().errorAt(i)->getErrorTextW()); }
};

// The brackets in the value of Note must not start a section, while the indented header must, and
// [mydsn] repeats the name of [MyDsn] in another case. The index table and the test without memory
// for the index read this text too, so a changed line affects them as well.
const char* const kSample =
    "[ODBC]\n"
    "Trace=1\n"
    "[MyDsn]\n"
    "Port = 1521 \n"
    "; Host=commented\n"
    "Host=first\n"
    "Host=second\n"
    "Note=[not a header]\n"
    "Long=abcdefghijklmnopqrstuvwxyz0123\n"
    "Empty=\n"
    "Two Words = x\n"
    "After=bracket\n"
    "  [Indented]\n"
    "Hidden=yes\n"
    "[mydsn]\n"
    "Dup=second section\n";

TEST_F(IniTest, LookupTable) {
  put("a.ini", kSample);
  // len is the length the call returns: a kept trailing blank counts, so "1521 " gives 5, and a
  // name that is not found gives the 3 of the default.
  struct Case {
    const char* section;
    const char* key;
    const char* want;
    int32_t len;
  } cases[] = {
      {"MyDsn", "Port", "1521 ", 5},          // blanks before the value skipped, after kept
      {"mydsn", "PORT", "1521 ", 5},          // names fold case
      {"MyDsn", "Host", "first", 5},          // first of two keys
      {"MyDsn", "Two Words", "x", 1},         // inner blanks belong to the key
      {"MyDsn", "After", "bracket", 7},       // a '[' inside a value does not end the section
      {"MyDsn", "Hidden", "DEF", 3},          // a line starting with blanks and '[' does
      {"MyDsn", "Empty", "DEF", 3},           // empty value reads as missing
      {"MyDsn", "Missing", "DEF", 3},
      {"MyDsn", "Dup", "DEF", 3},             // the first section wins
      {"Nope", "Port", "DEF", 3},
      {"ODBC", "Trace", "1", 1},
  };
  for (const Case& c : cases) {
    int32_t n = -1;
    EXPECT_EQ(lookup("a.ini", c.section, c.key, "DEF", 256, &n), c.want) << c.section << "/" << c.key;
    EXPECT_EQ(n, c.len) << c.section << "/" << c.key;
  }
}

TEST_F(IniTest, ValuesAndDefaultsAreCutAlike) {
  put("a.ini", kSample);
  int32_t n = 0;
  // Ten bytes hold nine characters and the NUL. The result is then 10, the size of the buffer, and
  // not the 9 characters stored.
  EXPECT_EQ(lookup("a.ini", "MyDsn", "Long", "", 10, &n), "abcdefghi");
  EXPECT_EQ(n, 10);
  // The default is bounded like a found value.
  EXPECT_EQ(lookup("a.ini", "MyDsn", "Missing", "0123456789ABCDEF", 10, &n), "012345678");
  EXPECT_EQ(n, 10);
  // There is no such file, and the default is still cut to the buffer in the same way.
  EXPECT_EQ(lookup("none.ini", "MyDsn", "Missing", "0123456789ABCDEF", 10, &n), "012345678");
  EXPECT_EQ(n, 10);

  std::u16string def = u16("0123456789ABCDEF");
  unsigned short wbuf[16];
  for (unsigned short& u : wbuf) u = 0xFFFF;
  std::u16string file = u16(path("a.ini").c_str());
  // The size counts 16-bit units and not bytes: 10 units take nine characters and the NUL. The
  // rest of wbuf was filled with 0xFFFF, so a unit written too far changes wbuf[10].
  EXPECT_EQ(zuGetPrivateProfileStringW(W(u16("MyDsn")), W(u16("Missing")), W(def), wbuf, 10, W(file)), 10);
  EXPECT_EQ(narrow(wbuf), "012345678");
  EXPECT_EQ(wbuf[10], 0xFFFF);  // nothing written past the buffer
  EXPECT_EQ(zuGetPrivateProfileStringW(W(u16("MyDsn")), W(u16("Port")), W(def), wbuf, 16, W(file)), 5);
  EXPECT_EQ(narrow(wbuf), "1521 ");
}

TEST_F(IniTest, OverLongNamesAreNotFound) {
  // The section and the key do stand in the file, but names of 600 characters are beyond what a
  // lookup matches, so the default comes back.
  std::string longName(600, 'S');
  put("a.ini", "[" + longName + "]\nKey=v\n[S]\n" + std::string(600, 'K') + "=v\n");
  EXPECT_EQ(lookup("a.ini", longName.c_str(), "Key"), "DEF");
  EXPECT_EQ(lookup("a.ini", "S", std::string(600, 'K').c_str()), "DEF");
  std::string longFile(2000, 'f');
  char buf[8];
  // A file name that is too long also ends in the default; the result 1 is the length of "d".
  EXPECT_EQ(zuGetPrivateProfileString("S", "Key", "d", buf, sizeof buf, longFile.c_str()), 1);
  EXPECT_STREQ(buf, "d");
}

TEST_F(IniTest, CarriageReturnsStayInValues) {
  // Only the line feed ends a line. The header must still be recognised with a carriage return
  // behind it, and the line that holds nothing else must not become part of the key K.
  put("a.ini", "[A]\r\n\r\nK=v\r\nL=w\r\n");
  EXPECT_EQ(lookup("a.ini", "A", "K"), "v\r");
  EXPECT_EQ(lookup("a.ini", "A", "L"), "w\r");
}

TEST_F(IniTest, SectionAndKeyLists) {
  put("a.ini", "[A]\nk1=1\n ; note\n  k2 =2\n[B]\n");
  char buf[64];
  // "A" and "B" with a NUL each take 4 bytes, and the NUL that closes the list makes 5.
  EXPECT_EQ(zuGetPrivateProfileString(nullptr, nullptr, "", buf, sizeof buf, path("a.ini").c_str()), 5);
  EXPECT_EQ(std::string(buf, 5), std::string("A\0B\0\0", 5));
  // The blanks before k2 are dropped, the one before '=' stays and the comment is not listed: 3 +
  // 4 + 1 = 8 bytes.
  int32_t n = zuGetPrivateProfileString("A", nullptr, "", buf, sizeof buf, path("a.ini").c_str());
  EXPECT_EQ(std::string(buf, n), std::string("k1\0k2 \0\0", 8));
  // An empty section lists nothing and gives the default.
  EXPECT_EQ(zuGetPrivateProfileString("B", nullptr, "d", buf, sizeof buf, path("a.ini").c_str()), 1);
  EXPECT_STREQ(buf, "d");
  // A short buffer still ends the list.
  n = zuGetPrivateProfileString(nullptr, nullptr, "", buf, 3, path("a.ini").c_str());
  // Three bytes hold "A", its NUL and the closing NUL. B does not fit and is left out, but the
  // list is still properly ended.
  EXPECT_EQ(std::string(buf, n), std::string("A\0\0", 3));
  EXPECT_EQ(zuGetPrivateProfileSection("A", buf, sizeof buf, path("a.ini").c_str()), 8);
}

TEST_F(IniTest, IntegerReads) {
  // Reading stops at the first character that is no digit, so 0x10 gives 0 and 42abc gives 42. A
  // negative number and one that does not fit into 32 bits give the default, 77, just like a
  // missing key.
  put("a.ini", "[S]\nhex=0x10\nneg=-5\nmix=42abc\nbig=99999999999\nblank= 7\n");
  struct Case {
    const char* key;
    uint32_t want;
  } cases[] = {{"hex", 0}, {"neg", 77}, {"mix", 42}, {"big", 77}, {"blank", 7}, {"none", 77}};
  for (const Case& c : cases)
    EXPECT_EQ(zuGetPrivateProfileInt("S", c.key, 77, path("a.ini").c_str()), c.want) << c.key;
  // Looks for 2701 anywhere in the list; which of the keys left it is not checked.
  EXPECT_NE(errorNumbers().find("2701"), std::string::npos);
}

TEST_F(IniTest, WritesEditTheText) {
  put("a.ini", "[A]\nx=1\ny=2\n[B]\nz=3\n");
  const std::string f = path("a.ini");
  // The steps share one file, and the text after one step is the input of the next, so none can be
  // moved or dropped alone. A null value deletes the key, and a null key deletes the whole
  // section.
  struct Step {
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } steps[] = {
      {"A", "new", "n", "[A]\nnew=n\nx=1\ny=2\n[B]\nz=3\n"},       // right after the header
      {"A", "x", "11", "[A]\nnew=n\nx=11\ny=2\n[B]\nz=3\n"},       // replaced in place
      {"A", "y", nullptr, "[A]\nnew=n\nx=11\n[B]\nz=3\n"},         // whole line gone
      {"C", "c", "3", "[A]\nnew=n\nx=11\n[B]\nz=3\n[C]\nc=3\n"},   // appended
      {"B", nullptr, nullptr, "[A]\nnew=n\nx=11\n[C]\nc=3\n"},     // section deleted
      {"Gone", "k", nullptr, "[A]\nnew=n\nx=11\n[C]\nc=3\n"},      // nothing to delete
  };
  for (const Step& s : steps) {
    // Deleting from a section that does not exist also counts as success: the result is 1 and the
    // text stays as it is.
    EXPECT_EQ(zuWritePrivateProfileString(s.section, s.key, s.value, f.c_str()), 1);
    EXPECT_EQ(get("a.ini"), s.after);
  }
  EXPECT_EQ(lookup("a.ini", "A", "x"), "11");
  EXPECT_EQ(lookup("a.ini", "C", "c"), "3");
}

TEST_F(IniTest, WriteAppendsAfterAnUnendedLastLine) {
  // The last line has no line feed, so the write has to add one first; otherwise the new header
  // would be glued on as "x=1[B]" and end up in the value of x.
  put("a.ini", "[A]\nx=1");
  EXPECT_EQ(zuWritePrivateProfileString("B", "k", "v", path("a.ini").c_str()), 1);
  EXPECT_EQ(get("a.ini"), "[A]\nx=1\n[B]\nk=v\n");
  put("b.ini", "[A]");
  EXPECT_EQ(zuWritePrivateProfileString("A", "k", "v", path("b.ini").c_str()), 1);
  EXPECT_EQ(get("b.ini"), "[A]\nk=v\n");
}

TEST_F(IniTest, WriteRefusesLineBreaksInTexts) {
  put("a.ini", "[A]\n");
  // Written as it is, this value would add a section of its own to the file. The key "k=x" on the
  // next line would read back as the key k with the value "x=v".
  EXPECT_EQ(zuWritePrivateProfileString("A", "k", "v\n[Evil]\nx=1", path("a.ini").c_str()), 0);
  EXPECT_EQ(zuWritePrivateProfileString("A", "k=x", "v", path("a.ini").c_str()), 0);
  EXPECT_EQ(get("a.ini"), "[A]\n");
}

TEST_F(IniTest, NewFileIsPrivateAndExistingModeIsKept) {
  const std::string f = path("new.ini");
  // The file does not exist yet. It may hold a password, so it has to be created with access for
  // its owner only.
  EXPECT_EQ(zuWritePrivateProfileString("S", "PWD", "secret", f.c_str()), 1);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The mode 0640 differs from the 0600 of a new file, so the test fails if a rewrite gives an
  // existing file the mode of a new one.
  put("old.ini", "[S]\nk=1\n", 0640);
  EXPECT_EQ(zuWritePrivateProfileString("S", "k", "2", path("old.ini").c_str()), 1);
  ASSERT_EQ(stat(path("old.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(IniTest, RewriteReplacesTheFileAndFollowsLinks) {
  put("real.ini", "[S]\nk=old\n");
  ASSERT_EQ(symlink(path("real.ini").c_str(), path("link.ini").c_str()), 0);
  // A reader holding the old file still sees it whole: nothing is truncated in place.
  int fd = open(path("real.ini").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The write goes through the link. It has to put a new file in the place of real.ini, so that fd
  // still reads the old text, and must not replace the link itself by a file.
  EXPECT_EQ(zuWritePrivateProfileString("S", "k", "new", path("link.ini").c_str()), 1);
  char buf[64] = {};
  // "[S]" with its line feed is 4 bytes and "k=old" with its line feed is 6, so the old text has
  // 10.
  EXPECT_EQ(pread(fd, buf, sizeof buf - 1, 0), 10);
  EXPECT_STREQ(buf, "[S]\nk=old\n");
  close(fd);
  struct stat st;
  ASSERT_EQ(lstat(path("link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(get("real.ini"), "[S]\nk=new\n");
  // No temporary file is left behind.
  EXPECT_EQ(access((home() + "/.real.ini.XXXXXX").c_str(), F_OK), -1);
}

TEST_F(IniTest, SameSizeWritesWithinASecondReloadEveryCache) {
  put("a.ini", "[S]\nk=1\n");
  const std::string f = path("a.ini");
  ZuIniFileCache* shared = zuPrivateProfileInit(f.c_str());
  ASSERT_NE(shared, nullptr);
  // A cache of its own stands for another process.
  ZuIniFileCache other;
  // No write below goes through this object, so it can learn of a change only from the file.
  ASSERT_EQ(other.bosZuIniOpen(f.c_str(), 0), 0);
  char buf[8];
  // The values all have one character and the writes follow each other quickly, so a cache that
  // compared just the size and the whole seconds of the file time would go on giving the old
  // value.
  for (const char* v : {"2", "3", "4", "5"}) {
    uint32_t before = shared->changeCount;
    EXPECT_EQ(zuWritePrivateProfileString("S", "k", v, shared), 1);
    // The counter has to rise with a write. CachesAreSharedAndCounted uses it the other way round,
    // as proof that nothing was loaded again.
    EXPECT_GT(shared->changeCount, before);
    EXPECT_EQ(zuGetPrivateProfileString("S", "k", "", buf, sizeof buf, shared), 1);
    EXPECT_STREQ(buf, v);
    EXPECT_EQ(other.bosGetProfileString("S", "k", "", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, v);
  }
  // A change made behind the caches' back is seen too.
  put("a.ini", "[S]\nk=9\n");
  EXPECT_EQ(zuGetPrivateProfileString("S", "k", "", buf, sizeof buf, shared), 1);
  EXPECT_STREQ(buf, "9");
  zuPrivateProfileTerm(shared);
}

TEST_F(IniTest, CachesAreSharedAndCounted) {
  put("a.ini", "[S]\nk=1\n");
  ZuIniFileCacheList* list = zuIniCacheList();
  ASSERT_NE(list, nullptr);
  // The list outlives a single test and may already hold caches, so the counts below are compared
  // with this one and not with fixed numbers.
  ZUSIZE_T before = list->count();
  ZuIniFileCache* a = zuPrivateProfileInit(path("a.ini").c_str());
  ZuIniFileCache* b = zuPrivateProfileInit(path("a.ini").c_str());
  ASSERT_NE(a, nullptr);
  // Two calls for one path give the same object with a use count of 2, and each call needs its own
  // zuPrivateProfileTerm.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->useCount, 2u);
  EXPECT_EQ(list->count(), before + 1);
  zuPrivateProfileTerm(b);
  EXPECT_EQ(a->useCount, 1u);
  // The test goes on reading through a after this last release, which works only because a cache
  // that nobody holds stays in the list.
  zuPrivateProfileTerm(a);
  // Unheld caches stay for the next caller, who reads nothing again.
  EXPECT_EQ(a->useCount, 0u);
  EXPECT_EQ(list->count(), before + 1);
  uint32_t loads = a->changeCount;
  char buf[4];
  EXPECT_EQ(zuGetPrivateProfileString("S", "k", "", buf, sizeof buf, path("a.ini").c_str()), 1);
  EXPECT_EQ(a->changeCount, loads);
}

TEST_F(IniTest, DataSourceFileByConfigurationName) {
  put(".odbc.ini", "[MyDsn]\nPort=1\n");
  char buf[8];
  // The file is given by its bare name and found through ODBCINI, which is why pointing that
  // variable elsewhere further down changes the result for the same call.
  EXPECT_EQ(zuGetPrivateProfileString("MyDsn", "Port", "", buf, sizeof buf, ".odbc.ini"), 1);
  EXPECT_STREQ(buf, "1");
  // ODBCINI naming a missing file: the default and 1509.
  setenv("ODBCINI", path("missing.ini").c_str(), 1);
  EXPECT_EQ(zuGetPrivateProfileString("MyDsn", "Port", "d", buf, sizeof buf, ".odbc.ini"), 1);
  EXPECT_STREQ(buf, "d");
  EXPECT_EQ(errorNumbers(), "1509");
}

TEST_F(IniTest, MissingDriverFileReadsAsEmpty) {
  char buf[8];
  // A missing .odbcinst.ini counts as an empty file: the default comes back and no error is left.
  // The missing other.ini below gives the same result but has to leave 1509.
  EXPECT_EQ(zuGetPrivateProfileString("Drv", "Driver", "d", buf, sizeof buf, path(".odbcinst.ini").c_str()), 1);
  EXPECT_STREQ(buf, "d");
  EXPECT_EQ(errorNumbers(), "");
  // Any other missing file leaves a warning.
  EXPECT_EQ(zuGetPrivateProfileString("S", "k", "d", buf, sizeof buf, path("other.ini").c_str()), 1);
  ASSERT_EQ(errorNumbers(), "1509");
  EXPECT_TRUE(errors().errorAt(0)->isWarning());
}

TEST_F(IniTest, MissingDriverFileReadFirstCanBeWritten) {
  const std::string f = path(".odbcinst.ini");
  char buf[8];
  // This read leaves the library with an empty text for a file that does not exist. The write
  // after it must still create the file, and the next lookup must see the new entry.
  EXPECT_EQ(zuGetPrivateProfileString("Drv", "Driver", "d", buf, sizeof buf, f.c_str()), 1);
  EXPECT_EQ(zuWritePrivateProfileString("Drv", "Driver", "x.so", f.c_str()), 1);
  EXPECT_EQ(lookup(".odbcinst.ini", "Drv", "Driver"), "x.so");
  EXPECT_EQ(get(".odbcinst.ini"), "[Drv]\nDriver=x.so\n");
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(IniTest, TracesHideSecretsAndNeverTheFile) {
  put("a.ini", "[S]\nPWD=hunter2\nPassword=hunter3\nUser=bob\n");
  // The mask is global. It is put back before the last lookup, which returns "hunter4" and should
  // not run under the trace settings of this test.
  uint32_t saved = BOS_RUNTIME_DEBUG.mask;
  BOS_RUNTIME_DEBUG.mask = BOS_TRACE_INIREAD | BOS_TRACE_INIWRITE | BOS_TRACE_INIOPEN;
  testing::internal::CaptureStdout();
  char buf[16];
  zuGetPrivateProfileString("S", "PWD", "", buf, sizeof buf, path("a.ini").c_str());
  zuGetPrivateProfileString("S", "User", "", buf, sizeof buf, path("a.ini").c_str());
  zuWritePrivateProfileString("S", "Password", "hunter4", path("a.ini").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  BOS_RUNTIME_DEBUG.mask = saved;
  // None of the passwords may appear: hunter2 is read, hunter4 is written, and hunter3 is just
  // part of the loaded text, so it would show if the file itself were traced.
  EXPECT_EQ(out.find("hunter"), std::string::npos) << out;
  // The ordinary value has to be in the output; without this check the test would also pass with
  // tracing switched off.
  EXPECT_NE(out.find("bob"), std::string::npos);
  EXPECT_EQ(lookup("a.ini", "S", "Password"), "hunter4");
}

TEST_F(IniTest, ZuIniOpenAndNotOpen) {
  ZuIni ini;
  char buf[8];
  int16_t n = 0;
  // On an object that is not open the getters still hand out their default and writeEntry returns
  // 0. validState gives 1 here and 0 once a file is open.
  EXPECT_EQ(ini.getEntryWithLen("S", "k", buf, sizeof buf, "dflt"), 0);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(ini.getEntry("S", "n", &n, 5), 0);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(ini.writeEntry("S", "k", "v"), 0);
  EXPECT_EQ(ini.validState(), 1);
  EXPECT_EQ(errorNumbers(), "2717,2717,2717,2717");

  errors().clear();
  // No z.ini has been put there. The open succeeds all the same, and the first write creates the
  // file.
  ASSERT_EQ(ini.open(path("z.ini").c_str()), 0);
  EXPECT_EQ(ini.validState(), 0);
  EXPECT_EQ(ini.writeEntry("S", "n", "12"), 1);
  EXPECT_EQ(ini.writeEntry("S", "k", "value"), 1);
  EXPECT_EQ(ini.getEntryWithLen("S", "k", buf, sizeof buf, ""), 5);
  EXPECT_STREQ(buf, "value");
  EXPECT_EQ(ini.getEntry("S", "n", &n, 5), 0);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(ini.getSectionWithValues("S", buf, sizeof buf, ""), 5);
  EXPECT_EQ(ini.deleteEntry("S", "k"), 1);
  EXPECT_EQ(get("z.ini"), "[S]\nn=12\n");
  EXPECT_EQ(ini.close(), 0);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(IniTest, MemoryFailureWhileLoading) {
  put("a.ini", "[S]\nk=1\n");
  zuIniCacheList();  // the list exists before the seam bites
  // With 0 no allocation gets through, so the load is refused at its first one. The seam is reset
  // right after the call, before the checks.
  zuAllocSeam::failAfter(0);
  ZuIniFileCache* c = zuPrivateProfileInit(path("a.ini").c_str());
  zuAllocSeam::reset();
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(errorNumbers(), "30190*");
  // The same file loads once memory is back, so the failed attempt must not leave a broken cache
  // behind for this path.
  EXPECT_EQ(lookup("a.ini", "S", "k"), "1");
}

TEST_F(IniTest, MemoryFailureWhileWritingKeepsTheFile) {
  put("a.ini", "[S]\nk=1\n");
  ZuIniFileCache* c = zuPrivateProfileInit(path("a.ini").c_str());
  ASSERT_NE(c, nullptr);
  zuAllocSeam::failAfter(0);
  // A write without memory must change neither side: the file keeps its text, and the held cache
  // still answers with the old value.
  EXPECT_EQ(zuWritePrivateProfileString("S", "k", "2", c), 0);
  zuAllocSeam::reset();
  EXPECT_EQ(get("a.ini"), "[S]\nk=1\n");
  EXPECT_EQ(errorNumbers(), "30190*");
  char buf[4];
  EXPECT_EQ(zuGetPrivateProfileString("S", "k", "", buf, sizeof buf, c), 1);
  EXPECT_STREQ(buf, "1");
  zuPrivateProfileTerm(c);
}

// A text with the NUL bytes of the literal.
template <size_t N>
std::string withNul(const char (&text)[N]) {
  // N includes the NUL that closes the literal, so N - 1 drops just that one and keeps those
  // inside. Building the string from the pointer alone would stop at the first NUL.
  return std::string(text, N - 1);
}

// Hand-edited files: what the listings show is exactly what the lookups find.
TEST_F(IniTest, LookupsAndListingsAgreeOnMalformedFiles) {
  struct Entry {
    const char* section;
    const char* key;  // as listed
    const char* value;
  };
  // The sections and the entries have to stand in file order, because they are compared with the
  // listings as they come.
  struct Case {
    const char* what;
    std::string text;
    std::vector<const char*> sections;
    std::vector<Entry> entries;
  };
  // Listed with its blanks, longer than any key looked for; the key is "K".
  const std::string padded = "K" + std::string(520, ' ');
  // The rules behind the table: a line without '=' or without a key before it is skipped. A header
  // without ']' on its own line, with an empty name or with a NUL in it ends the section before it
  // and starts none, so the entries after it belong to no section until the next good header. In
  // "[A] k=1 [Broken x=1", one item a line, A has k and nobody has x.
  const Case cases[] = {
      {"blank line of spaces", "[A]\n   \nPort=1521\n", {"A"}, {{"A", "Port", "1521"}}},
      {"blank line of tabs", "[A]\nx=1\n\t\t\nPort=1521\n", {"A"}, {{"A", "x", "1"}, {"A", "Port", "1521"}}},
      {"carriage return alone", "[A]\n\r\nPort=1521\n", {"A"}, {{"A", "Port", "1521"}}},
      {"mixed blanks, CRLF", "[A]\r\n \t\r\n\r\n  \r\nPort=1521\r\n", {"A"}, {{"A", "Port", "1521\r"}}},
      {"line without '='", "[A]\njunk\nPort=1521\n", {"A"}, {{"A", "Port", "1521"}}},
      {"line without a key", "[A]\n=v\n  = w\nPort=1521\n", {"A"}, {{"A", "Port", "1521"}}},
      {"NUL inside a key", std::string("[A]\nb\0d=1\nPort=1521\n", 20), {"A"}, {{"A", "Port", "1521"}}},
      {"carriage return before a key", "[A]\n\rK=v\n", {"A"}, {{"A", "K", "v"}}},
      {"blanks before '=' stay listed", "[A]\n  k2 =2\n", {"A"}, {{"A", "k2 ", "2"}}},
      {"many blanks before '='", "[A]\n" + padded + "=v\n", {"A"}, {{"A", padded.c_str(), "v"}}},
      {"'[' without ']'", "[Broken\n[B]\nj=2\n", {"B"}, {{"B", "j", "2"}}},
      {"'[' without ']' ends a section",
       "[A]\nk=1\n[Broken\nx=1\n[B]\nj=2\n",
       {"A", "B"},
       {{"A", "k", "1"}, {"B", "j", "2"}}},
      {"']' only on a later line", "[X\nk=]\n[B]\nj=2\n", {"B"}, {{"B", "j", "2"}}},
      {"'[' without ']', CRLF", "[Broken\r\n[B]\r\nj=2\r\n", {"B"}, {{"B", "j", "2\r"}}},
      {"empty section name first", "[]\n[A]\nk=1\n", {"A"}, {{"A", "k", "1"}}},
      {"empty section name between",
       "[A]\nk=1\n[]\nx=2\n[B]\nj=3\n",
       {"A", "B"},
       {{"A", "k", "1"}, {"B", "j", "3"}}},
      {"NUL inside a header", withNul("[A\0B]\nk=1\n[C]\nj=2\n"), {"C"}, {{"C", "j", "2"}}},
      {"NUL inside a header ends a section",
       withNul("[A]\nk=1\n[B\0C]\nx=1\n[D]\nj=2\n"),
       {"A", "D"},
       {{"A", "k", "1"}, {"D", "j", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("a.ini", c.text);
    std::vector<std::string> sections;
    for (const char* s : c.sections) sections.emplace_back(s);
    EXPECT_EQ(listed("a.ini", nullptr), sections);
    for (const std::string& s : sections) {
      std::vector<std::string> keys;
      for (const Entry& e : c.entries)
        if (s == e.section) keys.emplace_back(e.key);
      EXPECT_EQ(listed("a.ini", s.c_str()), keys) << s;
      char buf[1024];
      // This call has to list the same names as the lookup with a null key, although it is a
      // separate entry point.
      int32_t n = zuGetPrivateProfileSection(s.c_str(), buf, sizeof buf, path("a.ini").c_str());
      EXPECT_EQ(names(buf, n), keys) << s;
    }
    for (const Entry& e : c.entries) {
      EXPECT_EQ(lookup("a.ini", e.section, e.key), e.value) << e.section << "/" << e.key;
      unsigned short wbuf[64];
      std::u16string file = u16(path("a.ini").c_str());
      // The wide lookup has to give the same value for the same names.
      zuGetPrivateProfileStringW(W(u16(e.section)), W(u16(e.key)), W(u16("DEF")), wbuf, 64, W(file));
      EXPECT_EQ(narrow(wbuf), e.value) << e.section << "/" << e.key;
    }
    // Names that are not listed are not found either.
    EXPECT_EQ(lookup("a.ini", "", "x"), "DEF");
    // This key would exist if the line "junk" were joined with the "Port=1521" after it.
    EXPECT_EQ(lookup("a.ini", "A", "junkPort"), "DEF");
  }
}

// A write into a file like those reads back, and every other entry stays.
TEST_F(IniTest, WritesIntoMalformedFilesReadBack) {
  const char* const files[] = {"[Broken\n", "[Broken\n[B]\nj=0\n", "[]\n", "[A]\n   \nPort=1\n",
                               "[A]\njunk\nPort=1\n"};
  for (const char* text : files) {
    SCOPED_TRACE(text);
    put("a.ini", text);
    // Port=1 is the only entry that A has in these texts, so every key listed here is expected to
    // read "1" after the writes too.
    std::vector<std::string> before = listed("a.ini", "A");
    EXPECT_EQ(zuWritePrivateProfileString("B", "j", "2", path("a.ini").c_str()), 1);
    EXPECT_EQ(zuWritePrivateProfileString("A", "k", "1", path("a.ini").c_str()), 1);
    EXPECT_EQ(lookup("a.ini", "B", "j"), "2");
    EXPECT_EQ(lookup("a.ini", "A", "k"), "1");
    for (const std::string& k : before) EXPECT_EQ(lookup("a.ini", "A", k.c_str()), "1") << k;
    EXPECT_EQ(errorNumbers(), "");
  }
}

// A header holding a NUL names no section: a write to the name before the
// NUL adds its own header, listed once.
TEST_F(IniTest, HeaderWithNulIsNoSection) {
  put("a.ini", withNul("[A\0B]\nx=1\n"));
  EXPECT_EQ(listed("a.ini", nullptr), std::vector<std::string>{});
  EXPECT_EQ(zuWritePrivateProfileString("A", "k", "1", path("a.ini").c_str()), 1);
  EXPECT_EQ(get("a.ini"), withNul("[A\0B]\nx=1\n[A]\nk=1\n"));
  EXPECT_EQ(listed("a.ini", nullptr), std::vector<std::string>{"A"});
  EXPECT_EQ(listed("a.ini", "A"), std::vector<std::string>{"k"});
  EXPECT_EQ(zuWritePrivateProfileString("B", "j", "2", path("a.ini").c_str()), 1);
  EXPECT_EQ(listed("a.ini", nullptr), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(lookup("a.ini", "B", "j"), "2");
  // x stands below the header with the NUL and belongs to no section, even now that the file has a
  // real [A].
  EXPECT_EQ(lookup("a.ini", "A", "x"), "DEF");
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(IniTest, IndentedEntriesAreReplacedInPlace) {
  // A replaced line keeps its indentation and takes the key as the caller spells it; the blanks
  // round '=' and a carriage return at the end are lost. " \t Key = old", written with "key" and
  // "new", becomes " \t key=new".
  struct Case {
    const char* before;
    const char* key;
    const char* value;  // null deletes
    const char* after;
  } cases[] = {
      {"[A]\n  Key=old\n", "Key", "new", "[A]\n  Key=new\n"},
      {"[A]\n\tKey=old\nNext=1\n", "Key", "new", "[A]\n\tKey=new\nNext=1\n"},
      {"[A]\n \t Key = old\nNext=1\n", "key", "new", "[A]\n \t key=new\nNext=1\n"},
      {"[A]\r\n  Key=old\r\nNext=1\r\n", "Key", "new", "[A]\r\n  Key=new\nNext=1\r\n"},
      {"[A]\r\n\tKey=old\r\n", "Key", "new", "[A]\r\n\tKey=new\n"},
      {"[A]\n  \n  Key=old", "Key", "new", "[A]\n  \n  Key=new\n"},
      // A deleted entry takes its whole line with it.
      {"[A]\n  Key=old\n  Next=1\n", "Key", nullptr, "[A]\n  Next=1\n"},
      {"[A]\r\n\tKey=old\r\nNext=1\r\n", "Key", nullptr, "[A]\r\nNext=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    put("a.ini", c.before);
    EXPECT_EQ(zuWritePrivateProfileString("A", c.key, c.value, path("a.ini").c_str()), 1);
    EXPECT_EQ(get("a.ini"), c.after);
    // One case has stored the name as "key"; asking for "Key" still finds it, because names fold
    // case.
    EXPECT_EQ(lookup("a.ini", "A", "Key"), c.value ? c.value : "DEF");
  }
}

TEST_F(IniTest, KeysThatCannotBeReadBackAreRefused) {
  // Called first in the tests that look into message texts; the others compare error numbers only.
  useLibraryCatalogue();
  const char* const text = "[A]\nK=v\n[B]\nL=w\n";
  // None of these would come back as the key that was given. "[X" would look like a header, ';'
  // and '#' start a comment even after blanks, a blank key is no key, "k=x" would read as k, and a
  // line feed would split the line in two.
  const char* const keys[] = {"[X", "  [X", ";c", "#c", "\t#c", "", "  ", "k=x", "k\nx"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    put("a.ini", text);
    errors().clear();
    EXPECT_EQ(zuWritePrivateProfileString("A", key, "1", path("a.ini").c_str()), 0);
    EXPECT_EQ(get("a.ini"), text);
    ASSERT_EQ(errorNumbers(), "2770");
    std::string t = errorText(0);
    EXPECT_NE(t.find(std::string("\"") + key + "\""), std::string::npos) << t;
    EXPECT_NE(t.find(path("a.ini")), std::string::npos) << t;
    // The refusal must not disturb the cached text either, so both old entries are read again.
    EXPECT_EQ(lookup("a.ini", "A", "K"), "v");
    EXPECT_EQ(lookup("a.ini", "B", "L"), "w");
  }
  // A key with blanks round it is the key without them.
  put("a.ini", text);
  errors().clear();
  EXPECT_EQ(zuWritePrivateProfileString("A", " K ", "2", path("a.ini").c_str()), 1);
  // The line keeps the blanks of the caller. It still replaces K=v and is found with and without
  // them, since blanks round a key do not count in a comparison.
  EXPECT_EQ(get("a.ini"), "[A]\n K =2\n[B]\nL=w\n");
  EXPECT_EQ(lookup("a.ini", "A", "K"), "2");
  EXPECT_EQ(lookup("a.ini", "A", " K "), "2");
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(IniTest, ValuesThatWouldReadBackDifferentlyAreRefused) {
  useLibraryCatalogue();
  const char* const text = "[A]\nPWD=old\n";
  // Blanks before a value are skipped on reading, so " lead" would come back as "lead", and the
  // last text would add a section. A value that starts with '=' is refused as well.
  const char* const refused[] = {" lead", "\tlead", "=eq", "v\n[Evil]\nx=1"};
  for (const char* value : refused) {
    SCOPED_TRACE(value);
    put("a.ini", text);
    errors().clear();
    EXPECT_EQ(zuWritePrivateProfileString("A", "PWD", value, path("a.ini").c_str()), 0);
    EXPECT_EQ(get("a.ini"), text);
    ASSERT_EQ(errorNumbers(), "2771");
    std::string t = errorText(0);
    EXPECT_NE(t.find("\"PWD\""), std::string::npos) << t;
    EXPECT_NE(t.find(path("a.ini")), std::string::npos) << t;
    // The value itself may be a password: it never stands in the text.
    EXPECT_EQ(t.find("lead"), std::string::npos) << t;
    EXPECT_EQ(t.find("eq\""), std::string::npos) << t;
  }
  // Blanks and '=' are accepted further inside or at the end and have to read back byte for byte.
  // The first literal is split in two because the escape \xFF would otherwise take the hex digits
  // after it as its own.
  const char* const kept[] = {"\xFF" "3A0C9E", "\xFF \t=", "trail \t", "in = side", "v\r", "[x]", ";x"};
  for (const char* value : kept) {
    SCOPED_TRACE(value);
    put("a.ini", text);
    errors().clear();
    EXPECT_EQ(zuWritePrivateProfileString("A", "PWD", value, path("a.ini").c_str()), 1);
    EXPECT_EQ(lookup("a.ini", "A", "PWD"), value);
    EXPECT_EQ(errorNumbers(), "");
  }
}

TEST_F(IniTest, SectionNamesThatCannotBeReadBackAreRefused) {
  useLibraryCatalogue();
  const char* const text = "[A]\nK=v\n";
  // A ']' would end the header early, so that "[A]B]" names A, and a line feed would break it in
  // two. The 600 characters are too long for a lookup to find again, as OverLongNamesAreNotFound
  // shows.
  const std::string refused[] = {"", "A]B", "A\nB", std::string(600, 'S')};
  for (const std::string& section : refused) {
    SCOPED_TRACE(section);
    put("a.ini", text);
    errors().clear();
    EXPECT_EQ(zuWritePrivateProfileString(section.c_str(), "K", "1", path("a.ini").c_str()), 0);
    EXPECT_EQ(get("a.ini"), text);
    // Refused keys, values and sections each have their own number: 2770, 2771 and 2772.
    ASSERT_EQ(errorNumbers(), "2772");
    EXPECT_NE(errorText(0).find(path("a.ini")), std::string::npos) << errorText(0);
  }
}

// Two processes writing one file: every write reports success, none is lost.
TEST_F(IniTest, TwoProcessesWritingOneFileLoseNothing) {
  const int kKeys = 150;
  put("a.ini", "[S]\nseed=1\n");
  const std::string f = path("a.ini");
  auto writeAll = [&](const char* prefix) {
    int failed = 0;
    for (int i = 0; i < kKeys; i++) {
      std::string key = prefix + std::to_string(i);
      if (zuWritePrivateProfileString("S", key.c_str(), "v", f.c_str()) != 1) failed++;
    }
    return failed;
  };
  // The pipe starts both loops together: the child waits in read until the parent sends a byte.
  // Without it one process might be done before the other begins, and the writes would never meet.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  // Output still in the buffers would be copied by the fork and could be printed twice.
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As long as the child held this end itself, its read would not see the end of the pipe if the
    // parent went away.
    close(go[1]);
    char c;
    if (read(go[0], &c, 1) != 1) _exit(99);
    int failed = writeAll("child");
    // _exit keeps the child from running the cleanup and the remaining tests, which belong to the
    // parent. An exit status has only 8 bits, so the count is capped at 90, which also keeps it
    // apart from the 99 for a missing start signal.
    _exit(failed > 90 ? 90 : failed);
  }
  close(go[0]);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  int failed = writeAll("parent");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "writes of the child that failed";
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(errorNumbers(), "");
  // A new object has to load the file, so the check does not depend on what the parent's own cache
  // holds.
  ZuIniFileCache fresh;
  ASSERT_EQ(fresh.bosZuIniOpen(f.c_str(), 0), 0);
  // Both prefixes with 150 numbers each make 300 keys. The value "v" has one character, so a
  // result other than 1 means that the key was lost.
  int missing = 0;
  char buf[8];
  for (const char* prefix : {"parent", "child"})
    for (int i = 0; i < kKeys; i++)
      if (fresh.bosGetProfileString("S", (prefix + std::to_string(i)).c_str(), "", buf, sizeof buf) != 1) missing++;
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(fresh.bosGetProfileString("S", "seed", "", buf, sizeof buf), 1);
}

TEST_F(IniTest, WriteWaitsForTheLockThenFailsNamingTheFile) {
  useLibraryCatalogue();
  put("a.ini", "[S]\nk=1\n");
  const std::string f = path("a.ini");
  // Takes an exclusive lock on the one byte at offset 1, the lock a writer has to wait for.
  // F_OFD_SETLK ties it to the open file and not to the process, so it also blocks a writer in
  // this same process, and closing fd gives it back.
  auto holdLock = [&]() {
    int fd = open(f.c_str(), O_RDWR);
    // The empty braces also set l_pid to 0, which the OFD commands require.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1;
    fl.l_len = 1;
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    return fd;
  };
  uint32_t saved = zuIniLockWaitMs;
  // The writer should give up only after this time, so the elapsed time is checked as a lower
  // bound; an upper one could fail on a busy machine.
  zuIniLockWaitMs = 300;
  int fd = holdLock();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(zuWritePrivateProfileString("S", "k", "2", f.c_str()), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  ASSERT_EQ(errorNumbers(), "2773");
  EXPECT_NE(errorText(0).find(f), std::string::npos) << errorText(0);
  EXPECT_EQ(get("a.ini"), "[S]\nk=1\n");

  // A lock given back while the writer waits lets the write through.
  errors().clear();
  // Ten seconds is far above the 100 ms the lock is held, so a slow run does not turn the wait
  // into a failure.
  zuIniLockWaitMs = 10000;
  std::thread holder([fd]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(fd);
  });
  EXPECT_EQ(zuWritePrivateProfileString("S", "k", "3", f.c_str()), 1);
  // The thread has to be joined before holder goes out of scope, since destroying a joinable
  // std::thread ends the program.
  holder.join();
  zuIniLockWaitMs = saved;
  EXPECT_EQ(lookup("a.ini", "S", "k"), "3");
  EXPECT_EQ(errorNumbers(), "");
}

// ---------------------------------------------------------------- index and scan

// Awkward files: lookups through the index give what the plain scan gives.
struct IndexCase {
  const char* what;
  std::string text;
};

// Three hundred sections with six keys each. The value tells where it comes from: v425 is Key5 of
// Dsn42. After every seventh section the same name follows in lower case, and its Key0=later must
// stay hidden behind the first section.
std::string manySections() {
  std::string t;
  for (int i = 0; i < 300; i++) {
    t += "[Dsn" + std::to_string(i) + "]\n";
    for (int k = 0; k < 6; k++) t += "Key" + std::to_string(k) + "=v" + std::to_string(i * 10 + k) + "\n";
    if (i % 7 == 0) t += "[dsn" + std::to_string(i) + "]\nKey0=later\n";
  }
  return t;
}

// Five hundred lines for 250 names, each standing twice. Lines i and i + 250 have the same parity,
// so the two also agree in case: k1 has the value 1, and the later 251 must never be returned.
std::string manyKeys() {
  std::string t = "[S]\n";
  for (int i = 0; i < 500; i++) t += (i % 2 ? "k" : "K") + std::to_string(i % 250) + "=" + std::to_string(i) + "\n";
  return t;
}

// The table has no expected values, because the scan supplies them. The labels turn into test
// names with only their letters and digits kept, so two of them must not differ in blanks or
// punctuation alone.
const IndexCase kIndexCases[] = {
    {"sample", kSample},
    {"CRLF", "[A]\r\n\r\nK=v\r\n [B]\r\nL=w\r\n[C]\r\nM = x \r\n"},
    {"sections differing in case", "[a]\nK=1\n[A]\nK=2\nk=3\n[b]\n[B]\nX=1\n"},
    {"empty first value", "[S]\nK=\nK=v\nL = \nL=w\nM=m\n"},
    {"blanks round keys", "[S]\n  K  =  v  \n\tL\t=\tw\n \t M=x\nN \t=y\n"},
    {"carriage returns in keys", "[S]\n\rK=v\nK\r=w\n\r\rL\r=x\n"},
    {"NUL bytes", std::string("[S]\nA=x\0y\nB\0C=1\nC=2\n[T\0U]\nk=1\n[V]\0junk\nk=2\n", 42)},
    {"junk after headers", "[S]junk\nk=1\n[ S ]\nk=2\n[T] ; note\nk=3\n"},
    {"headers over line ends", "[X\nk=]\n[Y]\nk=1\n[Z\n]\nk=2\n"},
    {"empty headers", "[]\nk=1\n[]]\nk=2\n[S]\n[]\nk=3\n[T]\nk=4\n"},
    {"brackets in names", "[[A]]\nk=1\n[A[B]\nk=2\n[A]\nk=[3]\n"},
    {"indented headers", "  [S]\nk=1\n[S]\nk=2\n\t[T]\nk=3\n"},
    {"no final line feed", "[S]\nk=v"},
    {"header at the end", "[S]\nk=1\n[T]"},
    {"entries before any header", "k=1\n[S]\nk=2\n"},
    {"equal signs", "[S]\nk===v\nl= = w\n=\n==x\nm=\n"},
    {"comments", "[S]\n;k=1\n#k=2\n k=3\n ;l=4\nl=5\n"},
    {"bytes beyond ASCII", "[Caf\xe9]\nCl\xe9=1\ncl\xc9=2\nCL\xe9=3\n[CAF\xc9]\nk=3\n[caf\xe9]\nx=4\n[\xe9]\nk=5\n"},
    {"names at the length limits",
     "[" + std::string(525, 'S') + "]\nk=1\n[" + std::string(526, 'T') + "]\nk=2\n[L]\n" + std::string(510, 'K') +
         "=3\n" + std::string(511, 'M') + "=4\n"},
    {"many sections", manySections()},
    {"many keys", manyKeys()},
    {"empty file", ""},
    {"only blanks", "\n\n  \n\r\n"},
};

// GoogleTest finds this function through the type of its argument and prints the label for a
// parameter instead of its raw bytes.
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.what; }

class IniIndexTest : public IniTest, public ::testing::WithParamInterface<IndexCase> {
 protected:
  // The switch is global and the helpers leave it at whatever they used last. Putting it back here
  // also covers a test that an ASSERT ended early.
  void TearDown() override {
    zuIniIndexed = true;
    IniTest::TearDown();
  }

  // What a lookup gives: its result and the whole buffer.
  std::string lookupBoth(const char* sec, const char* key, ZUSIZE_T size, bool indexed) {
    zuIniIndexed = indexed;
    // Four guard bytes follow the size the library is told. They are part of the returned string,
    // so a write past the end in one mode shows up as a difference.
    std::vector<char> buf(size + 4, '\x7f');
    int32_t n = zuGetPrivateProfileString(sec, key, "DEF", buf.data(), size, path("x.ini").c_str());
    return std::to_string(n) + ":" + std::string(buf.data(), buf.size());
  }
  std::string wideBoth(const std::string& sec, const std::string& key, bool indexed) {
    zuIniIndexed = indexed;
    std::u16string s(sec.begin(), sec.end()), k(key.begin(), key.end()), d = u16("DEF"),
        f = u16(path("x.ini").c_str());
    // Where char is signed, copying 0xE9 into a 16-bit unit gives 0xFFE9; the cast brings it back
    // to 0x00E9. Without it the names with bytes beyond ASCII would not be the ones in the file.
    for (char16_t& c : s) c = static_cast<unsigned char>(c);
    for (char16_t& c : k) c = static_cast<unsigned char>(c);
    unsigned short buf[300];
    for (unsigned short& u : buf) u = 0x7f7f;
    int32_t n = zuGetPrivateProfileStringW(W(s), W(k), W(d), buf, 300, W(f));
    // Compares all 300 units as raw bytes, including those that should still hold their filling.
    return std::to_string(n) + ":" + std::string(reinterpret_cast<char*>(buf), sizeof buf);
  }
  std::string sectionBoth(const char* sec, bool indexed) {
    zuIniIndexed = indexed;
    char buf[2048];
    memset(buf, 0x7f, sizeof buf);
    int32_t n = zuGetPrivateProfileSection(sec, buf, sizeof buf, path("x.ini").c_str());
    return std::to_string(n) + ":" + std::string(buf, sizeof buf);
  }
};

// Names worth asking for: every bracketed and every "name=" piece of every
// line, in other cases and with blanks round them, and names the file lacks.
std::vector<std::string> askedNames(const std::string& text, bool sections) {
  std::vector<std::string> raw = {"", " ", "Missing", "S", "A", "k", "K", "x\ny"};
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    // After a last line without a line feed, at becomes size + 1 and the loop ends; with size it
    // would take the empty rest again and again.
    at = nl == std::string::npos ? text.size() + 1 : nl + 1;
    if (sections) {
      size_t o = line.find('['), c = line.find(']', o == std::string::npos ? 0 : o);
      if (o != std::string::npos && c != std::string::npos) raw.push_back(line.substr(o + 1, c - o - 1));
    } else if (size_t eq = line.find('='); eq != std::string::npos) {
      raw.push_back(line.substr(0, eq));
    }
  }
  std::vector<std::string> out;
  for (std::string n : raw) {
    n.resize(strnlen(n.c_str(), n.size()));  // C texts end at a NUL
    std::string up = n, low = n;
    // Turns the ASCII letters only, by hand, so that no locale can change a byte such as 0xE9.
    for (char& c : up) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (char& c : low) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    // Makes up to five forms of a name. Duplicates are dropped because the test asks for every
    // section with every key, so each extra name multiplies the lookups.
    for (const std::string& v : {n, up, low, " " + n + "\t", "\r" + n})
      if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  return out;
}

TEST_P(IniIndexTest, IndexedLookupsMatchTheScan) {
  put("x.ini", GetParam().text);
  std::vector<std::string> sections = askedNames(GetParam().text, true);
  std::vector<std::string> keys = askedNames(GetParam().text, false);
  // Size 3 also compares how the two ways cut a list that does not fit.
  for (ZUSIZE_T size : {ZUSIZE_T(256), ZUSIZE_T(3)})
    EXPECT_EQ(lookupBoth(nullptr, nullptr, size, true), lookupBoth(nullptr, nullptr, size, false));
  size_t found = 0;
  for (const std::string& s : sections) {
    EXPECT_EQ(lookupBoth(s.c_str(), nullptr, 1024, true), lookupBoth(s.c_str(), nullptr, 1024, false)) << s;
    EXPECT_EQ(sectionBoth(s.c_str(), true), sectionBoth(s.c_str(), false)) << s;
    for (const std::string& k : keys) {
      for (ZUSIZE_T size : {ZUSIZE_T(256), ZUSIZE_T(2)}) {
        std::string indexed = lookupBoth(s.c_str(), k.c_str(), size, true);
        ASSERT_EQ(indexed, lookupBoth(s.c_str(), k.c_str(), size, false)) << "[" << s << "] " << k;
        // "3:DE" is how a result with the default DEF begins, length first. Everything else at
        // full size counts as found, and the check after the loops uses that count.
        if (size == 256 && indexed.compare(0, 4, "3:DE") != 0) found++;
      }
      ASSERT_EQ(wideBoth(s, k, true), wideBoth(s, k, false)) << "[" << s << "] " << k;
    }
    // The integer read has no helper that sets the switch, so it is set by hand before each of the
    // two calls.
    zuIniIndexed = true;
    uint32_t indexed = zuGetPrivateProfileInt(s.c_str(), "k", 77, path("x.ini").c_str());
    zuIniIndexed = false;
    EXPECT_EQ(indexed, zuGetPrivateProfileInt(s.c_str(), "k", 77, path("x.ini").c_str())) << s;
  }
  // The table asks for names that are there, not only for missing ones.
  if (GetParam().text.find('=') != std::string::npos && GetParam().text.find(']') != std::string::npos) {
    EXPECT_GT(found, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(AwkwardFiles, IniIndexTest, ::testing::ValuesIn(kIndexCases),
                         [](const ::testing::TestParamInfo<IndexCase>& info) {
                           // A test name may hold only letters, digits and underscores, so "many
                           // keys" becomes manykeys.
                           std::string n;
                           for (const char* p = info.param.what; *p; p++)
                             if (isalnum(static_cast<unsigned char>(*p))) n += *p;
                           return n;
                         });

// The index follows every new text: writes through the store and edits
// from outside, through a held cache and by name.
TEST_F(IniTest, IndexFollowsEveryNewText) {
  put("a.ini", "[S]\nk=1\n[T]\nk=t\n");
  const std::string f = path("a.ini");
  ZuIniFileCache* held = zuPrivateProfileInit(f.c_str());
  ASSERT_NE(held, nullptr);
  char buf[16];
  // Asks by path and through the held cache, requires the same answer from both and returns it.
  auto both = [&](const char* sec, const char* key) {
    std::string a = lookup("a.ini", sec, key);
    zuGetPrivateProfileString(sec, key, "DEF", buf, sizeof buf, held);
    EXPECT_EQ(a, buf) << sec << "/" << key;
    return a;
  };
  EXPECT_EQ(both("S", "k"), "1");
  EXPECT_EQ(zuWritePrivateProfileString("S", "new", "n", f.c_str()), 1);
  EXPECT_EQ(both("S", "new"), "n");
  EXPECT_EQ(zuWritePrivateProfileString("T", nullptr, nullptr, f.c_str()), 1);
  EXPECT_EQ(both("T", "k"), "DEF");
  EXPECT_EQ(zuWritePrivateProfileString("U", "u", "x", held), 1);
  EXPECT_EQ(both("U", "u"), "x");
  put("a.ini", "[T]\nk=back\n");
  EXPECT_EQ(both("T", "k"), "back");
  // The edit from outside replaced the whole text, so an index built from the old one must not
  // answer for S any more.
  EXPECT_EQ(both("S", "k"), "DEF");
  zuPrivateProfileTerm(held);
}

// What an edit made from outside shows to the next lookup: by path, by the
// data-source name that ODBCINI resolves, and through a held cache.
TEST_F(IniTest, OutsideEditsShowOnTheNextLookup) {
  const std::string f = path(".odbc.ini");  // ODBCINI names it
  put(".odbc.ini", "[S]\nk=1\n");
  ZuIniFileCache* held = zuPrivateProfileInit(f.c_str());
  ASSERT_NE(held, nullptr);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // An edit in place that keeps the size, its time set within the same second.
  auto editInPlace = [&](const char* text, long ns) {
    int fd = open(f.c_str(), O_WRONLY);
    // An ASSERT that fails in here leaves only the lambda; the step still goes on to its lookups.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, text, strlen(text), 0), static_cast<ssize_t>(strlen(text)));
    // Both times come from the stat at the start, and only the nanoseconds of the modification
    // time differ, 1000 and then 2000. Neither the size nor the whole second gives these edits
    // away.
    struct timespec times[2] = {st.st_mtim, st.st_mtim};
    times[1].tv_nsec = ns;
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
  };
  struct Step {
    const char* what;
    std::function<void()> edit;
    const char* want;
    const char* errorsByName;  // errors of the lookup by data-source name
  };
  // The steps build on each other and have to run in this order. Only the deleted file is expected
  // to leave an error, 1509.
  const Step steps[] = {
      {"same size in place", [&] { editInPlace("[S]\nk=2\n", 1000); }, "2", ""},
      {"again within the second", [&] { editInPlace("[S]\nk=3\n", 2000); }, "3", ""},
      {"replaced by rename",
       [&] {
         std::ofstream(f + ".new", std::ios::binary) << "[S]\nk=4\n";
         ASSERT_EQ(rename((f + ".new").c_str(), f.c_str()), 0);
       },
       "4", ""},
      {"longer", [&] { put(".odbc.ini", "[S]\nk=55\n[T]\n"); }, "55", ""},
      {"deleted", [&] { ASSERT_EQ(unlink(f.c_str()), 0); }, "DEF", "1509"},
      {"created again", [&] { put(".odbc.ini", "[S]\nk=6\n"); }, "6", ""},
      {"written through the store", [&] { ASSERT_EQ(zuWritePrivateProfileString("S", "k", "7", held), 1); }, "7",
       ""},
      {"emptied", [&] { put(".odbc.ini", ""); }, "DEF", ""},
  };
  char buf[16];
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.edit();
    errors().clear();
    EXPECT_EQ(zuGetPrivateProfileString("S", "k", "DEF", buf, sizeof buf, ".odbc.ini"), int32_t(strlen(s.want)));
    EXPECT_STREQ(buf, s.want);
    EXPECT_EQ(errorNumbers(), s.errorsByName);
    errors().clear();
    EXPECT_EQ(lookup(".odbc.ini", "S", "k"), s.want);
    zuGetPrivateProfileString("S", "k", "DEF", buf, sizeof buf, held);
    EXPECT_STREQ(buf, s.want);
    // The lookups by path and through the held cache leave no error for the deleted file, unlike
    // the one by data-source name above.
    EXPECT_EQ(errorNumbers(), "");
  }
  zuPrivateProfileTerm(held);
}

// Without memory for an index the lookups scan, quietly, with the same results.
TEST_F(IniTest, LookupsScanWithoutMemoryForTheIndex) {
  put("a.ini", kSample);
  ZuIniFileCache* c = zuPrivateProfileInit(path("a.ini").c_str());
  ASSERT_NE(c, nullptr);
  char buf[16];
  zuAllocSeam::failAfter(0);
  // The text is already loaded at this point, so what the seam refuses here is memory for the
  // lookup and not for the file.
  int32_t n = zuGetPrivateProfileString("mydsn", "HOST", "", buf, sizeof buf, c);
  long refused = zuAllocSeam::failures();
  zuAllocSeam::reset();
  // Proves that an allocation was tried and refused; without it the test could pass and never
  // reach the scan.
  EXPECT_GT(refused, 0);
  EXPECT_EQ(n, 5);
  EXPECT_STREQ(buf, "first");
  EXPECT_EQ(errorNumbers(), "");
  // With memory available again, the same cache has to go on answering correctly after the refused
  // attempt.
  EXPECT_EQ(zuGetPrivateProfileString("MyDsn", "Port", "", buf, sizeof buf, c), 5);
  EXPECT_STREQ(buf, "1521 ");
  zuPrivateProfileTerm(c);
}

}  // namespace
