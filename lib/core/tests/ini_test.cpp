#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bosproc.h"
#include "zuini.h"
#include "zutestenv.h"

namespace {

class IniTest : public ZuTestEnv {
 protected:
  std::string path(const char* name) const { return home() + "/" + name; }
  void put(const char* name, const std::string& text, mode_t mode = 0644) {
    std::string p = path(name);
    std::ofstream(p, std::ios::binary) << text;
    chmod(p.c_str(), mode);
  }
  std::string get(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string lookup(const char* file, const char* sec, const char* key, const char* def = "DEF",
                     ZUSIZE_T size = 256, int32_t* len = nullptr) {
    char buf[256];
    int32_t n = zuGetPrivateProfileString(sec, key, def, buf, size, path(file).c_str());
    if (len) *len = n;
    return std::string(buf);
  }
};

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
  EXPECT_EQ(lookup("a.ini", "MyDsn", "Long", "", 10, &n), "abcdefghi");
  EXPECT_EQ(n, 10);
  // The default is bounded like a found value.
  EXPECT_EQ(lookup("a.ini", "MyDsn", "Missing", "0123456789ABCDEF", 10, &n), "012345678");
  EXPECT_EQ(n, 10);
  EXPECT_EQ(lookup("none.ini", "MyDsn", "Missing", "0123456789ABCDEF", 10, &n), "012345678");
  EXPECT_EQ(n, 10);

  std::u16string def = u16("0123456789ABCDEF");
  unsigned short wbuf[16];
  for (unsigned short& u : wbuf) u = 0xFFFF;
  std::u16string file = u16(path("a.ini").c_str());
  EXPECT_EQ(zuGetPrivateProfileStringW(W(u16("MyDsn")), W(u16("Missing")), W(def), wbuf, 10, W(file)), 10);
  EXPECT_EQ(narrow(wbuf), "012345678");
  EXPECT_EQ(wbuf[10], 0xFFFF);  // nothing written past the buffer
  EXPECT_EQ(zuGetPrivateProfileStringW(W(u16("MyDsn")), W(u16("Port")), W(def), wbuf, 16, W(file)), 5);
  EXPECT_EQ(narrow(wbuf), "1521 ");
}

TEST_F(IniTest, OverLongNamesAreNotFound) {
  std::string longName(600, 'S');
  put("a.ini", "[" + longName + "]\nKey=v\n[S]\n" + std::string(600, 'K') + "=v\n");
  EXPECT_EQ(lookup("a.ini", longName.c_str(), "Key"), "DEF");
  EXPECT_EQ(lookup("a.ini", "S", std::string(600, 'K').c_str()), "DEF");
  std::string longFile(2000, 'f');
  char buf[8];
  EXPECT_EQ(zuGetPrivateProfileString("S", "Key", "d", buf, sizeof buf, longFile.c_str()), 1);
  EXPECT_STREQ(buf, "d");
}

TEST_F(IniTest, CarriageReturnsStayInValues) {
  put("a.ini", "[A]\r\n\r\nK=v\r\nL=w\r\n");
  EXPECT_EQ(lookup("a.ini", "A", "K"), "v\r");
  EXPECT_EQ(lookup("a.ini", "A", "L"), "w\r");
}

TEST_F(IniTest, SectionAndKeyLists) {
  put("a.ini", "[A]\nk1=1\n ; note\n  k2 =2\n[B]\n");
  char buf[64];
  EXPECT_EQ(zuGetPrivateProfileString(nullptr, nullptr, "", buf, sizeof buf, path("a.ini").c_str()), 5);
  EXPECT_EQ(std::string(buf, 5), std::string("A\0B\0\0", 5));
  int32_t n = zuGetPrivateProfileString("A", nullptr, "", buf, sizeof buf, path("a.ini").c_str());
  EXPECT_EQ(std::string(buf, n), std::string("k1\0k2 \0\0", 8));
  // An empty section lists nothing and gives the default.
  EXPECT_EQ(zuGetPrivateProfileString("B", nullptr, "d", buf, sizeof buf, path("a.ini").c_str()), 1);
  EXPECT_STREQ(buf, "d");
  // A short buffer still ends the list.
  n = zuGetPrivateProfileString(nullptr, nullptr, "", buf, 3, path("a.ini").c_str());
  EXPECT_EQ(std::string(buf, n), std::string("A\0\0", 3));
  EXPECT_EQ(zuGetPrivateProfileSection("A", buf, sizeof buf, path("a.ini").c_str()), 8);
}

TEST_F(IniTest, IntegerReads) {
  put("a.ini", "[S]\nhex=0x10\nneg=-5\nmix=42abc\nbig=99999999999\nblank= 7\n");
  struct Case {
    const char* key;
    uint32_t want;
  } cases[] = {{"hex", 0}, {"neg", 77}, {"mix", 42}, {"big", 77}, {"blank", 7}, {"none", 77}};
  for (const Case& c : cases)
    EXPECT_EQ(zuGetPrivateProfileInt("S", c.key, 77, path("a.ini").c_str()), c.want) << c.key;
  EXPECT_NE(errorNumbers().find("2701"), std::string::npos);
}

TEST_F(IniTest, WritesEditTheText) {
  put("a.ini", "[A]\nx=1\ny=2\n[B]\nz=3\n");
  const std::string f = path("a.ini");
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
    EXPECT_EQ(zuWritePrivateProfileString(s.section, s.key, s.value, f.c_str()), 1);
    EXPECT_EQ(get("a.ini"), s.after);
  }
  EXPECT_EQ(lookup("a.ini", "A", "x"), "11");
  EXPECT_EQ(lookup("a.ini", "C", "c"), "3");
}

TEST_F(IniTest, WriteAppendsAfterAnUnendedLastLine) {
  put("a.ini", "[A]\nx=1");
  EXPECT_EQ(zuWritePrivateProfileString("B", "k", "v", path("a.ini").c_str()), 1);
  EXPECT_EQ(get("a.ini"), "[A]\nx=1\n[B]\nk=v\n");
  put("b.ini", "[A]");
  EXPECT_EQ(zuWritePrivateProfileString("A", "k", "v", path("b.ini").c_str()), 1);
  EXPECT_EQ(get("b.ini"), "[A]\nk=v\n");
}

TEST_F(IniTest, WriteRefusesLineBreaksInTexts) {
  put("a.ini", "[A]\n");
  EXPECT_EQ(zuWritePrivateProfileString("A", "k", "v\n[Evil]\nx=1", path("a.ini").c_str()), 0);
  EXPECT_EQ(zuWritePrivateProfileString("A", "k=x", "v", path("a.ini").c_str()), 0);
  EXPECT_EQ(get("a.ini"), "[A]\n");
}

TEST_F(IniTest, NewFileIsPrivateAndExistingModeIsKept) {
  const std::string f = path("new.ini");
  EXPECT_EQ(zuWritePrivateProfileString("S", "PWD", "secret", f.c_str()), 1);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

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
  EXPECT_EQ(zuWritePrivateProfileString("S", "k", "new", path("link.ini").c_str()), 1);
  char buf[64] = {};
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
  ASSERT_EQ(other.bosZuIniOpen(f.c_str(), 0), 0);
  char buf[8];
  for (const char* v : {"2", "3", "4", "5"}) {
    uint32_t before = shared->changeCount;
    EXPECT_EQ(zuWritePrivateProfileString("S", "k", v, shared), 1);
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
  ZUSIZE_T before = list->count();
  ZuIniFileCache* a = zuPrivateProfileInit(path("a.ini").c_str());
  ZuIniFileCache* b = zuPrivateProfileInit(path("a.ini").c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->useCount, 2u);
  EXPECT_EQ(list->count(), before + 1);
  zuPrivateProfileTerm(b);
  EXPECT_EQ(a->useCount, 1u);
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
  EXPECT_EQ(zuGetPrivateProfileString("Drv", "Driver", "d", buf, sizeof buf, path(".odbcinst.ini").c_str()), 1);
  EXPECT_STREQ(buf, "d");
  EXPECT_EQ(errorNumbers(), "");
  // Any other missing file leaves a warning.
  EXPECT_EQ(zuGetPrivateProfileString("S", "k", "d", buf, sizeof buf, path("other.ini").c_str()), 1);
  ASSERT_EQ(errorNumbers(), "1509");
  EXPECT_TRUE(errors().errorAt(0)->isWarning());
}

TEST_F(IniTest, TracesHideSecretsAndNeverTheFile) {
  put("a.ini", "[S]\nPWD=hunter2\nPassword=hunter3\nUser=bob\n");
  uint32_t saved = BOS_RUNTIME_DEBUG.mask;
  BOS_RUNTIME_DEBUG.mask = BOS_TRACE_INIREAD | BOS_TRACE_INIWRITE | BOS_TRACE_INIOPEN;
  testing::internal::CaptureStdout();
  char buf[16];
  zuGetPrivateProfileString("S", "PWD", "", buf, sizeof buf, path("a.ini").c_str());
  zuGetPrivateProfileString("S", "User", "", buf, sizeof buf, path("a.ini").c_str());
  zuWritePrivateProfileString("S", "Password", "hunter4", path("a.ini").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  BOS_RUNTIME_DEBUG.mask = saved;
  EXPECT_EQ(out.find("hunter"), std::string::npos) << out;
  EXPECT_NE(out.find("bob"), std::string::npos);
  EXPECT_EQ(lookup("a.ini", "S", "Password"), "hunter4");
}

TEST_F(IniTest, ZuIniOpenAndNotOpen) {
  ZuIni ini;
  char buf[8];
  int16_t n = 0;
  EXPECT_EQ(ini.getEntryWithLen("S", "k", buf, sizeof buf, "dflt"), 0);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(ini.getEntry("S", "n", &n, 5), 0);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(ini.writeEntry("S", "k", "v"), 0);
  EXPECT_EQ(ini.validState(), 1);
  EXPECT_EQ(errorNumbers(), "2717,2717,2717,2717");

  errors().clear();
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
  zuAllocSeam::failAfter(0);
  ZuIniFileCache* c = zuPrivateProfileInit(path("a.ini").c_str());
  zuAllocSeam::reset();
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(errorNumbers(), "30190*");
  EXPECT_EQ(lookup("a.ini", "S", "k"), "1");
}

TEST_F(IniTest, MemoryFailureWhileWritingKeepsTheFile) {
  put("a.ini", "[S]\nk=1\n");
  ZuIniFileCache* c = zuPrivateProfileInit(path("a.ini").c_str());
  ASSERT_NE(c, nullptr);
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(zuWritePrivateProfileString("S", "k", "2", c), 0);
  zuAllocSeam::reset();
  EXPECT_EQ(get("a.ini"), "[S]\nk=1\n");
  EXPECT_EQ(errorNumbers(), "30190*");
  char buf[4];
  EXPECT_EQ(zuGetPrivateProfileString("S", "k", "", buf, sizeof buf, c), 1);
  EXPECT_STREQ(buf, "1");
  zuPrivateProfileTerm(c);
}

}  // namespace
