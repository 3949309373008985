/*
 * Builds small message catalogues with gencat under a temporary home and checks how the library
 * finds, opens, reads and closes them. The usual path is catalogue() to write a file,
 * bosSetInstallDir() to point the library at the tree, bosLoadResourceDLL() to open the
 * process-wide catalogue, then text() or textW() to read it. When a number can't be found, the
 * tests expect that number in decimal instead of a text. The install directory, the open
 * catalogue, the locale and the environment belong to the whole process, so the fixture resets
 * them around each test.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "boscatalog.h"
#include "bosfile.h"
#include "bosproc.h"
#include "zunumtext.h"
#include "zutestenv.h"

extern char** environ;

namespace {
// Environment variable saved for a test and put back afterwards.
struct SavedEnv {
  // Copies the value at once, since the pointer from getenv may not survive a later setenv or
  // unsetenv. The had flag keeps an unset variable apart from one set to an empty string.
  explicit SavedEnv(const char* n) : name(n) {
    const char* v = getenv(n);
    had = v != nullptr;
    if (had) value = v;
  }
  // A variable that was unset is removed again rather than set to an empty string.
  void restore() const {
    if (had)
      setenv(name, value.c_str(), 1);
    else
      unsetenv(name);
  }
  const char* name;
  bool had = false;
  std::string value;
};

std::string messagesSource() {
  std::string self = __FILE__;
  return self.substr(0, self.rfind('/')) + "/../messages/uxutl23.msg";
}

// Reads from the process-wide catalogue and checks that the returned count is the length without
// the terminator. The array has ZU_MAX_MESSAGE bytes whatever size says, because a size of 0 lifts
// the limit and the whole message is written.
std::string text(uint16_t number, int size = 1024) {
  unsigned char buf[ZU_MAX_MESSAGE];
  int n = LoadString("uxutl23", number, buf, size);
  std::string s(reinterpret_cast<char*>(buf));
  EXPECT_EQ(n, static_cast<int>(s.size()));
  return s;
}

// Wide twin of text(). Here size counts 16-bit units, not bytes: a size of 6 leaves five
// characters and the terminator.
std::string textW(uint16_t number, int size = 1024) {
  unsigned short buf[ZU_MAX_MESSAGE];
  int n = LoadStringW("uxutl23", number, buf, size);
  std::string s = narrow(buf);
  EXPECT_EQ(n, static_cast<int>(s.size()));
  return s;
}
}  // namespace

class CatalogTest : public ZuTestEnv {
 protected:
  // Copies the current locale name before changing it, as a later setlocale may overwrite the
  // returned string. With the C locale and both variables gone, a test starts from the English
  // default whatever the machine is set to.
  void SetUp() override {
    ZuTestEnv::SetUp();
    locale_ = setlocale(LC_MESSAGES, nullptr);
    setlocale(LC_MESSAGES, "C");
    unsetenv("LANG");
    unsetenv("LC_MESSAGES");
  }
  // Closes the process-wide catalogue and clears the install directory, so neither reaches a later
  // test in the same process. Only then do the locale and the variables get their saved values
  // back.
  void TearDown() override {
    bosFreeResourceDLL(nullptr, nullptr);
    bosSetInstallDir("");
    setlocale(LC_MESSAGES, locale_.c_str());
    lang_.restore();
    lcMessages_.restore();
    ZuTestEnv::TearDown();
  }

  // Builds <home>/locale/<language>/LC_MESSAGES/<file> from a gencat source.
  void catalogue(const std::string& language, const std::string& file, const std::string& source) {
    // The ASSERT macros need a void function and leave only this helper, so after a failure the
    // calling test goes on.
    std::string dir = home() + "/locale";
    // The mkdir results are ignored because a second call in the same test finds some of these
    // directories already there. A real failure shows up when gencat can't write its output.
    mkdir(dir.c_str(), 0700);
    dir += "/" + language;
    mkdir(dir.c_str(), 0700);
    dir += "/LC_MESSAGES";
    mkdir(dir.c_str(), 0700);
    std::string src = source;
    // A line break marks the argument as catalogue text, which must go to a file first. Without
    // one it is taken as the path of an existing source.
    if (src.find('\n') != std::string::npos) {
      src = home() + "/source.msg";
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before gencat reads it.
      std::ofstream(src) << source;
    }
    std::string out = dir + "/" + file;
    const char* argv[] = {"gencat", out.c_str(), src.c_str(), nullptr};
    pid_t pid;
    // Returns an error number directly instead of setting errno, so 0 is the only success. The
    // child gets this process's current environment.
    ASSERT_EQ(posix_spawnp(&pid, "gencat", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    // Waiting here ensures the catalogue is complete before a test tries to open it.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "gencat " << src;
  }

  // Compiles the library's real messages as the English catalogue and leaves them loaded; TearDown
  // closes them.
  void libraryCatalogue() {
    catalogue("en_US", "uxutl23.mo", messagesSource());
    ASSERT_EQ(bosSetInstallDir(home().c_str()), 0);
    ASSERT_EQ(bosLoadResourceDLL("uxutl23", 0, nullptr, nullptr), 0);
  }

  // Reads through the given handle and not the process-wide catalogue, which lets a test compare
  // the two. Given ZU_NO_CATALOG it yields the number.
  static std::string openText(ZuCatalog cat, int32_t number) {
    unsigned char buf[256];
    LoadStringFromOpenFile(cat, number, buf, sizeof buf);
    return reinterpret_cast<char*>(buf);
  }

  // The $quote line makes the double quote the delimiter, so the quotes are not part of the texts.
  // The cutting tests rely on "A longer text" having 13 characters and on number 102 being absent.
  const char* kEnglish = "$quote \"\n$set 1\n100 \"A longer text\"\n101 \"English\"\n";

 private:
  std::string locale_;
  // Initialized when the fixture is constructed, before SetUp unsets both variables; saving them
  // any later would record them as unset.
  SavedEnv lang_{"LANG"}, lcMessages_{"LC_MESSAGES"};
};

// The catalogue exists under home(), but none of these directories leads to it. "/" loses its
// slash and becomes empty like "", so the load fails with 1 and counts nothing. " " stays a
// directory name, so the load succeeds and counts 1, yet finds no file. The texts are plain
// numbers either way.
TEST_F(CatalogTest, WithoutInstallDirectoryEveryMessageReadsAsItsNumber) {
  catalogue("en_US", "uxutl23.mo", kEnglish);
  for (const char* dir : {"/", "", " "}) {
    bosSetInstallDir(dir);
    int count = 0;
    EXPECT_EQ(bosLoadResourceDLL("uxutl23", 0, nullptr, &count), dir[0] == ' ' ? 0 : 1) << dir;
    EXPECT_EQ(count, dir[0] == ' ' ? 1 : 0);
    EXPECT_EQ(text(100), "100");
    EXPECT_EQ(text(1509), "1509");
    EXPECT_EQ(textW(1509), "1509");
    EXPECT_EQ(OpenStrings("uxutl23", nullptr), ZU_NO_CATALOG);
    bosFreeResourceDLL(nullptr, &count);
  }
  unsigned char b[1024];
  unsigned short w[1024];
  // 65535 is the largest uint16_t and gives the longest fallback, five digits.
  EXPECT_EQ(winGetString(b, 65535), 5);
  EXPECT_STREQ(reinterpret_cast<char*>(b), "65535");
  EXPECT_EQ(winGetString(w, 2), 1);
  EXPECT_EQ(narrow(w), "2");
}

// Blanks are cut first, then a single slash: "/opt/zu/ \t\n" becomes "/opt/zu/" and then
// "/opt/zu". The first character is never cut as a blank, so three blanks leave one. In " /" the
// slash goes last and the blank before it stays. An empty result is reported as 1.
TEST_F(CatalogTest, InstallDirectoryLosesTrailingBlanksAndOneSlash) {
  struct Case {
    const char* given;
    const char* dir;
  } cases[] = {
      {"/opt/zu", "/opt/zu"},   {"/opt/zu/", "/opt/zu"}, {"/opt/zu/ \t\n", "/opt/zu"}, {"/opt/zu//", "/opt/zu/"},
      {"/", ""},                {"", ""},                {"   ", " "},                 {" /", " "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bosSetInstallDir(c.given), c.dir[0] ? 0 : 1) << '"' << c.given << '"';
    // Room for the longest accepted directory, 1024 characters, and its terminator.
    char out[1025];
    bosGetInstallDir(out, sizeof out);
    EXPECT_STREQ(out, c.dir) << '"' << c.given << '"';
  }
  // Without a directory: KW_INSTALLDIR (the fixture's home).
  EXPECT_EQ(bosSetInstallDir(nullptr), 0);
  char out[1025];
  EXPECT_EQ(bosGetInstallDir(out, sizeof out), static_cast<int>(home().size()));
  EXPECT_EQ(out, home());
  // The variable's value is trimmed like an argument: the blank goes, then the slash, which leaves
  // home().
  setenv("KW_INSTALLDIR", (home() + "/ ").c_str(), 1);
  EXPECT_EQ(bosSetInstallDir(nullptr), 0);
  bosGetInstallDir(out, sizeof out);
  EXPECT_EQ(out, home());
  unsetenv("KW_INSTALLDIR");
  EXPECT_EQ(bosSetInstallDir(nullptr), 1);
  // A directory that does not fit is refused, never cut.
  std::string longDir(1025, 'd');
  EXPECT_EQ(bosSetInstallDir(("/" + longDir).c_str()), 1);
  // The refusal leaves no directory set. The next call shows that exactly 1024 characters still
  // fit.
  bosGetInstallDir(out, sizeof out);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(bosSetInstallDir(std::string(1024, 'd').c_str()), 0);
  // A short buffer gets a cut copy.
  char small[4];
  // Four bytes hold three characters and the terminator, and the return value is the cut length
  // rather than the full 1024.
  EXPECT_EQ(bosGetInstallDir(small, sizeof small), 3);
  EXPECT_STREQ(small, "ddd");
}

// The size includes the terminator: for the 13-character text, 14 gives all of it, 13 gives twelve
// characters and 1 gives an empty string. A size of 0 means no limit, so the caller's buffer must
// be large enough by itself.
TEST_F(CatalogTest, TextsAreCutToTheBufferOrWhole) {
  catalogue("en_US", "uxutl23.mo", kEnglish);
  ASSERT_EQ(bosSetInstallDir(home().c_str()), 0);
  int count = 0;
  ASSERT_EQ(bosLoadResourceDLL("uxutl23", 0, nullptr, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(text(100, 6), "A lon");
  EXPECT_EQ(text(100, 0), "A longer text");
  EXPECT_EQ(text(100, 1), "");
  EXPECT_EQ(text(100, 14), "A longer text");
  EXPECT_EQ(text(100, 13), "A longer tex");
  EXPECT_EQ(text(102), "102");  // not in the catalogue
  EXPECT_EQ(textW(100, 6), "A lon");
  EXPECT_EQ(textW(100, 0), "A longer text");
  EXPECT_EQ(textW(100, 1), "");
  unsigned char b[1024];
  unsigned short w[1024];
  // Takes neither a module name nor a size; it reads the loaded catalogue and returns the length.
  EXPECT_EQ(winGetString(b, 101), 7);
  EXPECT_STREQ(reinterpret_cast<char*>(b), "English");
  EXPECT_EQ(winGetString(w, 100), 13);
  EXPECT_EQ(narrow(w), "A longer text");
  // The buffer beyond the cut stays untouched.
  unsigned char guard[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  // A size of 3 writes two characters and a zero at index 2, so index 3 must keep its 'x'.
  EXPECT_EQ(LoadString("uxutl23", 100, guard, 3), 2);
  EXPECT_EQ(guard[2], 0);
  EXPECT_EQ(guard[3], 'x');
  // The counter falls from 1 to 0, which closes the catalogue, and lookups go back to plain
  // numbers.
  EXPECT_EQ(bosFreeResourceDLL(nullptr, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(text(100), "100");
}

// LC_MESSAGES wins over LANG, but a value of "C" counts as no choice and passes on to LANG. If
// that gives no usable directory, en_US is taken. With LANG=fr_FR and LC_MESSAGES=C the result is
// therefore French.
TEST_F(CatalogTest, LanguageChoiceFallsBackToEnglish) {
  catalogue("en_US", "uxutl23.mo", kEnglish);
  catalogue("fr_FR", "uxutl23.mo", "$quote \"\n$set 1\n101 \"Francais\"\n");
  catalogue("de_DE.UTF-8", "uxutl23.mo", "$quote \"\n$set 1\n101 \"Deutsch\"\n");
  ASSERT_EQ(bosSetInstallDir(home().c_str()), 0);
  struct Case {
    const char* lang;
    const char* lcMessages;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, "English"},
      {"fr_FR", nullptr, "Francais"},
      {"es_ES", nullptr, "English"},  // no such directory
      {"fr_FR", "de_DE.UTF-8", "Deutsch"},
      {"fr_FR", "C", "Francais"},
      {"C", nullptr, "English"},
      {"../fr_FR", nullptr, "English"},  // never a path out of the locale tree
  };
  for (const Case& c : cases) {
    // Must come before the open and the load, because the language is chosen at that moment.
    c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
    c.lcMessages ? setenv("LC_MESSAGES", c.lcMessages, 1) : unsetenv("LC_MESSAGES");
    // Checks each case by both routes, a handle of its own and the process-wide catalogue, which
    // must agree on the language.
    ZuCatalog cat = OpenStrings("uxutl23", nullptr);
    ASSERT_NE(cat, ZU_NO_CATALOG) << (c.lang ? c.lang : "-");
    EXPECT_EQ(openText(cat, 101), c.expected) << (c.lang ? c.lang : "-");
    CloseStrings(cat);
    ASSERT_EQ(bosLoadResourceDLL("uxutl23", 0, nullptr, nullptr), 0);
    EXPECT_EQ(text(101), c.expected) << (c.lang ? c.lang : "-");
    // Without this the next load would keep the file already open, and the next case would read
    // the previous language.
    bosFreeResourceDLL(nullptr, nullptr);
  }
  // Only the fr_FR file lacks 100: the French catalogue is used, not merged.
  setenv("LANG", "fr_FR", 1);
  ASSERT_EQ(bosLoadResourceDLL("uxutl23", 0, nullptr, nullptr), 0);
  EXPECT_EQ(text(100), "100");
}

// The second argument names the file inside the language directory; null means the module name
// with .mo added.
TEST_F(CatalogTest, OpenStringsNamesItsOwnFile) {
  catalogue("en_US", "other.cat", "$quote \"\n$set 1\n7 \"Seven\"\n");
  ASSERT_EQ(bosSetInstallDir(home().c_str()), 0);
  ZuCatalog cat = OpenStrings("uxutl23", "other.cat");
  ASSERT_NE(cat, ZU_NO_CATALOG);
  EXPECT_EQ(openText(cat, 7), "Seven");
  // The fallback prints the signed number, so the minus sign stays.
  EXPECT_EQ(openText(cat, -7), "-7");
  EXPECT_EQ(openText(ZU_NO_CATALOG, 7), "7");
  EXPECT_EQ(text(7), "7");  // the process-wide catalogue is another one
  CloseStrings(cat);
  CloseStrings(ZU_NO_CATALOG);
  EXPECT_EQ(OpenStrings("uxutl23", nullptr), ZU_NO_CATALOG);  // no uxutl23.mo
  EXPECT_EQ(OpenStrings("uxutl23", "missing.cat"), ZU_NO_CATALOG);
}

// The counter is the caller's variable: a load adds one to it and a free takes one off. Three
// loads are made here, yet the two frees that bring b from 2 to 0 close the catalogue while a
// still holds 1.
TEST_F(CatalogTest, CountsKeepTheSharedCatalogueOpen) {
  catalogue("en_US", "first.mo", "$quote \"\n$set 1\n101 \"First\"\n");
  catalogue("en_US", "second.mo", "$quote \"\n$set 1\n101 \"Second\"\n");
  ASSERT_EQ(bosSetInstallDir(home().c_str()), 0);
  int a = 0, b = 0;
  ASSERT_EQ(bosLoadResourceDLL("first", 0, nullptr, &a), 0);
  ASSERT_EQ(bosLoadResourceDLL("second", 0, nullptr, &b), 0);
  ASSERT_EQ(bosLoadResourceDLL("second", 0, nullptr, &b), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(text(101), "First");  // the first module decides the file
  bosFreeResourceDLL(nullptr, &b);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(text(101), "First");
  bosFreeResourceDLL(nullptr, &b);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(text(101), "101");
  // With nothing open any more, this load chooses the file anew and gets the second one.
  ASSERT_EQ(bosLoadResourceDLL("second", 0, nullptr, &b), 0);
  EXPECT_EQ(text(101), "Second");
  // A missing file opens nothing but still counts.
  bosFreeResourceDLL(nullptr, nullptr);
  int c = 0;
  EXPECT_EQ(bosLoadResourceDLL("missing", 0, nullptr, &c), 0);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(text(101), "101");
}

TEST_F(CatalogTest, LibraryHasATextForEveryNumberItPosts) {
  libraryCatalogue();
  std::vector<uint16_t> numbers = {2716, 2717, 2720, 2721, 30190};
  for (uint16_t n = 1502; n <= 1524; n++) numbers.push_back(n);
  for (uint16_t n = 30041; n <= 30050; n++) numbers.push_back(n);
  for (uint16_t n = 2700; n <= 2710; n++) numbers.push_back(n);
  for (uint16_t n = 2733; n <= 2739; n++) numbers.push_back(n);
  for (uint16_t n : numbers) {
    std::string t = text(n);
    // An absent message would read as its own number, so any other text proves that it was found.
    EXPECT_NE(t, std::to_string(n));
    EXPECT_GT(t.size(), 4u) << n;
  }
  // These entries hold five-character SQLSTATE codes rather than sentences; an error's stateId
  // refers to them by number.
  EXPECT_EQ(text(2), "01000");
  EXPECT_EQ(text(4), "01004");
  EXPECT_EQ(text(60), "HY000");
  EXPECT_EQ(text(30190), "Out Of Memory");
  // Markers: exactly the parameters each message takes, in fill order.
  struct Markers {
    uint16_t n;
    std::vector<const char*> present;
  } markers[] = {
      {1502, {"%s1"}},         {1509, {"%s1"}},         {1523, {"%s1", "%s2"}}, {1524, {"%s1"}},
      {30041, {"%d1"}},        {30042, {"%s1", "%s2"}}, {30050, {"%s1", "%s2"}}, {2700, {"%s1"}},
      {2701, {"%s1"}},         {2702, {"%s1"}},         {2704, {"%d1"}},        {2705, {"%d1", "%s2"}},
      {2706, {"%s1"}},         {2707, {"%s1", "%s2"}},  {2734, {"%s1", "%s2"}}, {2733, {"%s1"}},
      {1503, {}},              {1512, {}},              {2708, {}},             {2716, {}},
      {2737, {}},              {2739, {}},
  };
  for (const Markers& m : markers) {
    std::string t = text(m.n);
    size_t count = 0;
    // Counts percent signs, not just known markers, so a stray or extra one fails too. For 2705
    // the count must be 2, and both %d1 and %s2 must be found; together that fixes the exact set,
    // though not the order in the text.
    for (size_t p = t.find('%'); p != std::string::npos; p = t.find('%', p + 1)) count++;
    EXPECT_EQ(count, m.present.size()) << m.n << ": " << t;
    for (const char* marker : m.present) EXPECT_NE(t.find(marker), std::string::npos) << m.n << ": " << t;
  }
}

TEST_F(CatalogTest, ErrorsReadTheirTextsAndStatesFromTheCatalogue) {
  libraryCatalogue();
  *addError(1509) << "a.ini";
  uint32_t value = 0;
  // The failed conversion posts 2702 itself, which is why that number stands between the two added
  // by hand.
  EXPECT_EQ(convert(U("12x"), &value), 1);
  ZuError* e = addError(2737);
  ASSERT_NE(e, nullptr);
  // 60 is the catalogue number of the text "HY000", not the state itself.
  e->stateId = 60;
  ASSERT_EQ(errorNumbers(), "1509,2702,2737");
  EXPECT_EQ(narrow(errors().errorAt(0)->getErrorTextW()), "The file a.ini was not found.");
  EXPECT_EQ(narrow(errors().errorAt(1)->getErrorTextW()), "The text 12x is not a number.");
  // Five characters and the terminator.
  unsigned short state[6];
  e->effectiveState(state);
  EXPECT_EQ(narrow(state), "HY000");
  // The state is looked up at each call, so a changed stateId takes effect at once.
  e->stateId = 4;
  e->effectiveState(state);
  EXPECT_EQ(narrow(state), "01004");
}

// Three readers look up texts while this thread opens and closes the shared catalogue 300 times. A
// reader may meet it open or closed, so both the text and the number are right; anything else,
// such as a half-written text, counts as bad. Each reader has its own buffers, so only the
// library's state is shared.
TEST_F(CatalogTest, LookupsRaceWithOpenAndClose) {
  catalogue("en_US", "uxutl23.mo", kEnglish);
  ASSERT_EQ(bosSetInstallDir(home().c_str()), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; i++) {
    readers.emplace_back([&] {
      unsigned char buf[64];
      unsigned short wbuf[64];
      while (!stop) {
        LoadString("uxutl23", 101, buf, sizeof buf);
        std::string s(reinterpret_cast<char*>(buf));
        if (s != "English" && s != "101") bad++;
        LoadStringW("uxutl23", 100, wbuf, 64);
      }
    });
  }
  for (int i = 0; i < 300; i++) {
    int count = 0;
    bosLoadResourceDLL("uxutl23", 0, nullptr, &count);
    bosFreeResourceDLL(nullptr, &count);
  }
  // Must precede the joins, since the readers loop until they see it.
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(CatalogTest, SystemErrorDetailFillsItsMarkers) {
  libraryCatalogue();
  bosMapError(EINVAL, "a.ini");
  std::string text = narrow(errors().getLastError()->getErrorTextW());
  // The expected wording comes from strerror in the same process, so the test doesn't depend on
  // the platform's own phrase for EINVAL.
  EXPECT_NE(text.find(std::string(strerror(EINVAL)) + " (file a.ini)"), std::string::npos) << text;
  EXPECT_EQ(text.find("%s"), std::string::npos) << text;
}

TEST_F(CatalogTest, InstallDirectoryFromTheOdbcFiles) {
  // The fixture sets this variable to its home; it has to go so that the directory comes from the
  // ini files.
  unsetenv("KW_INSTALLDIR");
  char out[1025];
  {
    std::ofstream(home() + "/.odbcinst.ini") << "[ODBC]\nInstallDir=" << home() << "/inst\n";
  }
  EXPECT_EQ(bosSetInstallDir(nullptr), 0);
  bosGetInstallDir(out, sizeof out);
  EXPECT_EQ(std::string(out), home() + "/inst");
  {
    // Both files now name a directory, so the result shows which is read first. The slash at the
    // end is trimmed here as well.
    std::ofstream(home() + "/.odbc.ini") << "[ODBC]\nInstallDir=" << home() << "/\n";
  }
  EXPECT_EQ(bosSetInstallDir(nullptr), 0);  // .odbc.ini first
  bosGetInstallDir(out, sizeof out);
  EXPECT_EQ(std::string(out), home());
  EXPECT_EQ(errorNumbers(), "");  // the lookups' own diagnostics stay private
  setenv("KW_INSTALLDIR", home().c_str(), 1);
}

// Tracing is switched on before the catalogue is opened, because two of the expected lines are
// written during the open. The old mask comes back before the checks, and a failed ASSERT in
// libraryCatalogue() can't skip that, as it leaves only the helper.
TEST_F(CatalogTest, CatalogueTraceLines) {
  uint32_t saved = BOS_RUNTIME_DEBUG.mask;
  BOS_RUNTIME_DEBUG.mask = BOS_TRACE_CATALOG;
  testing::internal::CaptureStdout();
  libraryCatalogue();
  unsigned char buf[64];
  LoadString("uxutl23", 2716, buf, sizeof buf);
  std::string out = testing::internal::GetCapturedStdout();
  BOS_RUNTIME_DEBUG.mask = saved;
  EXPECT_NE(out.find("OpenStrings: HINST=uxutl23\n"), std::string::npos) << out;
  EXPECT_NE(out.find("OpenStrings: Using LC_MESSAGES=en_US\n"), std::string::npos) << out;
  EXPECT_NE(out.find("LoadStringFromOpenFile: idResource=2716\n"), std::string::npos) << out;
  // Looks for the text as a substring, so the check holds even if buf received only the first 63
  // characters.
  EXPECT_NE(out.find(std::string("LoadStringFromOpenFile: Lookup returns: ") + reinterpret_cast<char*>(buf)),
            std::string::npos)
      << out;
}

// Nothing is loaded here: bosCatalogueText finds the module's catalogue by itself. The file is
// added after the first call, and the second call must already see it, so the earlier miss may not
// be remembered.
TEST_F(CatalogTest, CatalogueTextTakesItsArguments) {
  ASSERT_EQ(bosSetInstallDir(home().c_str()), 0);
  char out[64];
  // No catalogue: the number, then the arguments.
  EXPECT_EQ(bosCatalogueText("uxmfrontw", 7452, "lib.so", "no file", out, sizeof out), 19);
  EXPECT_STREQ(out, "7452 lib.so no file");
  catalogue("en_US", "uxmfrontw.mo",
            "$quote \"\n$set 1\n7452 \"Cannot load %s: %s\"\n7453 \"Entry %s missing\"\n7454 \"%d%% %s%s\"\n");
  EXPECT_EQ(bosCatalogueText("uxmfrontw", 7452, "lib.so", "no file", out, sizeof out), 27);
  EXPECT_STREQ(out, "Cannot load lib.so: no file");
  // A null argument is skipped; a spare one follows the text.
  bosCatalogueText("uxmfrontw", 7453, nullptr, "back", out, sizeof out);
  // The null takes up no marker, so "back" fills the only %s.
  EXPECT_STREQ(out, "Entry back missing");
  bosCatalogueText("uxmfrontw", 7453, "a", "b", out, sizeof out);
  EXPECT_STREQ(out, "Entry a missing b");
  // The text is no format: other directives stay as written.
  bosCatalogueText("uxmfrontw", 7454, "%n", "%s", out, sizeof out);
  // An inserted argument is not scanned again: the first %s becomes "%n", and the second becomes
  // the literal "%s".
  EXPECT_STREQ(out, "%d%% %n%s");
  // Cut to the buffer.
  EXPECT_EQ(bosCatalogueText("uxmfrontw", 7452, "lib.so", "no file", out, 8), 7);
  EXPECT_STREQ(out, "Cannot ");
}
