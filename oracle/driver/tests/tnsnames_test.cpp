// The tnsnames.ora lookup: where the file is found, how an entry is located
// (aliases, comment lines), and what its descriptions become.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "boscatalog.h"
#include "or8tnsnames.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

// A missing value becomes a readable word, so a null name shows up as a failed comparison and does
// not reach narrow().
std::string text(const unsigned short* t) { return t ? narrow(t) : "(null)"; }

// A test sets the environment, usually through write(), then calls lookup() or findFile() and
// reads the descriptors back through at() and address(). The path, the list and the retry flag are
// members, so each lookup has to reset what the one before it left.
class TnsNames : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("oradriver", ORA_FRAGMENTS);
    // Settings of the machine running the tests would lead the lookup to some real file, so both
    // variables are taken away here and put back in TearDown.
    for (const char* v : {"TNS_ADMIN", "ORACLE_HOME"}) {
      const char* old = getenv(v);
      saved.push_back({v, old ? old : "", old != nullptr});
      unsetenv(v);
    }
    // The directory is made empty: until write() is called, a path into it names a file that does
    // not exist.
    dir = home() + "/admin";
    mkdir(dir.c_str(), 0700);
  }
  void TearDown() override {
    clear();
    ramFree(file);
    // An unset variable and one set to an empty string are different states, so the flag decides
    // between setenv and unsetenv.
    for (const Saved& s : saved) {
      if (s.set)
        setenv(s.name, s.value.c_str(), 1);
      else
        unsetenv(s.name);
    }
    ZuTestEnv::TearDown();
  }
  // TNS_ADMIN is pointed at dir even when another path is given. The stream is a temporary that
  // closes at the end of its statement, so the contents are on disk before a lookup opens the
  // file. Binary mode keeps NUL bytes and line ends as the test wrote them.
  void write(const std::string& contents, const std::string& path = "") {
    std::ofstream(path.empty() ? dir + "/tnsnames.ora" : path, std::ios::binary) << contents;
    setenv("TNS_ADMIN", dir.c_str(), 1);
  }
  // The lookup of name: its result, the descriptors in `found`.
  int lookup(const char* name) {
    clear();
    ramFree(file);
    // A path that is already set is kept by the search, so without this reset a second lookup in
    // the same test would go on using the first file whatever the environment says.
    file = nullptr;
    again = 0;
    return or8GetServerSection(&file, &found, reinterpret_cast<const unsigned char*>(name), &again);
  }
  void clear() { found.deleteContents(); }
  // The lists hand out untyped pointers, so these casts rest on `found` holding TTCConnData and
  // `addresses` holding TTCAddress. Tests assert the count first, because an index past the end
  // would be dereferenced.
  TTCConnData* at(ZUSIZE_T i) { return static_cast<TTCConnData*>(found.at(i)); }
  TTCAddress* address(ZUSIZE_T d, ZUSIZE_T a) { return static_cast<TTCAddress*>(at(d)->addresses.at(a)); }
  std::string host(ZUSIZE_T d = 0) { return text(address(d, 0)->hostName); }
  // Runs the search for the path alone, without opening an entry. A nonzero result becomes
  // "(fails)", so success and failure can be compared as one string.
  std::string findFile() {
    ramFree(file);
    file = nullptr;
    return Or8FindTNSFile(&file) ? "(fails)" : text(file);
  }

  struct Saved {
    // Points at a string literal of the loop in SetUp, which lives as long as the program, so no
    // copy is needed.
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved;
  std::string dir;
  // Owned by the fixture and released with ramFree, whether the search or a test allocated it.
  // Null asks for a search.
  unsigned short* file = nullptr;
  ZuArray found;
  // Set to 1 by a lookup whose file is missing. It stays 0 when the file was read but holds no
  // such entry.
  int again = 0;
};

// One entry under two aliases, with a comment line before it. Other tests put text in front of it
// to see which entry is found first.
const char* kSales =
    "# the sales database\n"
    "SALES, SALES.WORLD =\n"
    "  (DESCRIPTION =\n"
    "    (ADDRESS = (PROTOCOL = TCP)(HOST = sales-db.example.com)(PORT = 1521))\n"
    "    (CONNECT_DATA = (SERVICE_NAME = sales.example.com))\n"
    "  )\n";

TEST_F(TnsNames, FileFromTnsAdminOrOracleHome) {
  // A trailing slash in the setting is not doubled: dir + "/" and plain dir give the same path.
  setenv("TNS_ADMIN", (dir + "/").c_str(), 1);
  EXPECT_EQ(findFile(), dir + "/tnsnames.ora");
  setenv("TNS_ADMIN", dir.c_str(), 1);
  // With both variables set, TNS_ADMIN wins.
  setenv("ORACLE_HOME", "/opt/oracle", 1);
  EXPECT_EQ(findFile(), dir + "/tnsnames.ora");
  // A setting that is a lone slash still gets a separator, so the result starts with two. Linux
  // opens the same file for either spelling.
  setenv("TNS_ADMIN", "/", 1);
  EXPECT_EQ(findFile(), "//tnsnames.ora");
  unsetenv("TNS_ADMIN");
  EXPECT_EQ(findFile(), "/opt/oracle/network/admin/tnsnames.ora");
  setenv("ORACLE_HOME", "/opt/oracle/", 1);
  EXPECT_EQ(findFile(), "/opt/oracle/network/admin/tnsnames.ora");
  // Nothing was written into dir, and still there is no error: the search builds a path and does
  // not check that the file exists.
  EXPECT_EQ(errors().getCount(), 0u);
}

TEST_F(TnsNames, FileAlreadyChosenIsKept) {
  setenv("TNS_ADMIN", dir.c_str(), 1);
  // Six units are the five letters and the terminator, which the loop copies from the literal's
  // own NUL at index 5. The memory comes from ramMalloc because TearDown gives it back with
  // ramFree.
  file = static_cast<unsigned short*>(ramMalloc(6 * sizeof(unsigned short)));
  for (int i = 0; i < 6; i++) file[i] = static_cast<unsigned short>("a.ora"[i]);
  EXPECT_EQ(Or8FindTNSFile(&file), 0);
  EXPECT_EQ(text(file), "a.ora");
}

// No working-directory fallback: without a setting the lookup fails with
// a diagnostic naming the settings, and reads nothing.
TEST_F(TnsNames, WithoutASettingNoFileIsChosen) {
  // A bait: a valid file with the wanted entry lies in the working directory, so a lookup that
  // fell back to it would succeed and be noticed.
  std::ofstream("tnsnames.ora") << kSales;
  std::string chosen = findFile();
  int rc = lookup("SALES");
  // Both results are taken before the first check, so the bait is gone even if an assertion ends
  // the test early.
  remove("tnsnames.ora");
  EXPECT_EQ(chosen, "(fails)");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(found.getCount(), 0u);
  // One diagnostic comes from findFile() and one from lookup(), as each searches anew.
  ASSERT_EQ(errors().getCount(), 2u);
  ZuError* e = errors().errorAt(0);
  EXPECT_EQ(e->number, OR8_MSG_NO_TNSNAMES);
  EXPECT_EQ(e->stateId, OR8_ERR_GENERAL);
  // The text comes through the connection's resources; the catalogue's
  // names the three settings.
  unsigned char buffer[1024];
  LoadString(nullptr, OR8_MSG_NO_TNSNAMES, buffer, sizeof buffer);
  std::string message = reinterpret_cast<char*>(buffer);
  for (const char* setting : {"TNS_ADMIN", "ORACLE_HOME", "TNSNamesFile"})
    EXPECT_NE(message.find(setting), std::string::npos) << message;
}

TEST_F(TnsNames, PathLongerThanAFileNameFails) {
  // The directory alone has 1101 characters before the file name is added. Unlike a missing file,
  // this posts a diagnostic.
  setenv("TNS_ADMIN", ("/" + std::string(1100, 'd')).c_str(), 1);
  EXPECT_EQ(findFile(), "(fails)");
  EXPECT_EQ(errors().getCount(), 1u);
}

TEST_F(TnsNames, MissingFileAsksForAnotherTry) {
  // The directory was not created, so a path is chosen but cannot be opened. The result is 1 with
  // no diagnostic posted, whereas a missing setting posts one.
  setenv("TNS_ADMIN", (dir + "/none").c_str(), 1);
  EXPECT_EQ(lookup("SALES"), 1);
  EXPECT_EQ(again, 1);
  EXPECT_EQ(errors().getCount(), 0u);
}

TEST_F(TnsNames, EntryByEitherAliasInAnyCase) {
  write(kSales);
  for (const char* name : {"sales.world", "SALES", "Sales.World"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(lookup(name), 0);
    ASSERT_EQ(found.getCount(), 1u);
    ASSERT_EQ(at(0)->addresses.getCount(), 1u);
    EXPECT_EQ(host(), "sales-db.example.com");
    EXPECT_EQ(text(address(0, 0)->portNumber), "1521");
    EXPECT_EQ(text(address(0, 0)->protocol), "TCP");
    EXPECT_EQ(text(at(0)->serviceName), "sales.example.com");
    EXPECT_EQ(at(0)->sid, nullptr);
  }
  // A beginning or a tail of an alias does not match. An unknown name is no failure: the result is
  // 0 and the list is empty, so a caller has to look at the count.
  for (const char* name : {"SALE", "SALES.WORL", "WORLD"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lookup(name), 0);
    EXPECT_EQ(found.getCount(), 0u);
  }
  EXPECT_EQ(again, 0);
}

// Only a line whose first byte is "#" is a comment.
TEST_F(TnsNames, CommentLines) {
  write("#SALES = (DESCRIPTION = (ADDRESS = (HOST = commented)(PORT = 1)))\n" + std::string(kSales));
  ASSERT_EQ(lookup("SALES"), 0);
  ASSERT_EQ(found.getCount(), 1u);
  EXPECT_EQ(host(), "sales-db.example.com");
  // One blank before the "#" makes the line ordinary text. The name after the "#" then matches,
  // and as the first SALES in the file it hides the real entry below it.
  write(" #SALES = (DESCRIPTION = (ADDRESS = (HOST = indented)(PORT = 1)))\n" + std::string(kSales));
  ASSERT_EQ(lookup("SALES"), 0);
  ASSERT_EQ(found.getCount(), 1u);
  EXPECT_EQ(host(), "indented");
}

// A comment line longer than a piece: its rest is text, and the entry
// after it is still found.
TEST_F(TnsNames, LongCommentLine) {
  write("#" + std::string(5000, 'x') + "\n" + kSales);
  ASSERT_EQ(lookup("SALES"), 0);
  ASSERT_EQ(found.getCount(), 1u);
  EXPECT_EQ(host(), "sales-db.example.com");
}

TEST_F(TnsNames, DescriptionListSwitchesReachTheDescriptionsAfterThem) {
  // DB gives its switches before both descriptions, LATE between them, which shows what each
  // switch applies to.
  write("DB = (DESCRIPTION_LIST = (FAILOVER = yes)(LOAD_BALANCE = off)\n"
        "  (DESCRIPTION = (ADDRESS = (PROTOCOL = TCP)(HOST = one)(PORT = 1521))(CONNECT_DATA = (SID = A)))\n"
        "  (DESCRIPTION = (ADDRESS = (PROTOCOL = TCP)(HOST = two)(PORT = 1522))(CONNECT_DATA = (SID = B))))\n"
        "LATE = (DESCRIPTION_LIST =\n"
        "  (DESCRIPTION = (ADDRESS = (HOST = one)(PORT = 1)))(SOURCE_ROUTE = on)(FAILOVER = TRUE)\n"
        "  (DESCRIPTION = (ADDRESS = (HOST = two)(PORT = 2))))\n");
  ASSERT_EQ(lookup("DB"), 0);
  ASSERT_EQ(found.getCount(), 2u);
  for (ZUSIZE_T i = 0; i < 2; i++) {
    EXPECT_EQ(at(i)->failover, 1);
    EXPECT_EQ(at(i)->loadBalance, 0);
    // SOURCE_ROUTE was not given, and -2 is how that reads. For failover and loadBalance the value
    // for "not given" is -128, as LATE shows below.
    EXPECT_EQ(at(i)->sourceRoute, -2);
  }
  EXPECT_EQ(host(0), "one");
  EXPECT_EQ(host(1), "two");
  EXPECT_EQ(text(at(1)->sid), "B");
  ASSERT_EQ(lookup("LATE"), 0);
  ASSERT_EQ(found.getCount(), 2u);
  // The first description was complete before FAILOVER was read, so it keeps -128. SOURCE_ROUTE
  // works the other way round: standing between the two, it lands on the description before it,
  // and the second keeps -2.
  EXPECT_EQ(at(0)->failover, -128);
  EXPECT_EQ(at(0)->loadBalance, -128);
  EXPECT_EQ(at(0)->sourceRoute, 1);
  EXPECT_EQ(at(1)->failover, 1);
  EXPECT_EQ(at(1)->sourceRoute, -2);
}

TEST_F(TnsNames, DescriptionKeys) {
  // The SID inside FAILOVER_MODE is a trap: it sits one level deeper than the real one, and the
  // check for "ORCL" fails if nested keys are taken for those of CONNECT_DATA.
  write("X = (DESCRIPTION = (SDU = 8192)(FAILOVER = on)(LOAD_BALANCE = no)(SOURCE_ROUTE = yes)\n"
        "  (TYPE_OF_SERVICE = rdb_database)\n"
        "  (ADDRESS_LIST = (ADDRESS = (PROTOCOL = tcps)(HOST = a)(PORT = 2484))\n"
        "                  (ADDRESS = (protocol = TCP)(host = b)(port = 1521)))\n"
        "  (CONNECT_DATA = (FAILOVER_MODE = (TYPE = select)(METHOD = basic)(SID = NOT))\n"
        "                  (SID = ORCL)(UR = A)(SERVER = SHARED)(GLOBAL_NAME = g)))\n");
  ASSERT_EQ(lookup("x"), 0);
  ASSERT_EQ(found.getCount(), 1u);
  TTCConnData* d = at(0);
  EXPECT_EQ(d->failover, 1);
  EXPECT_EQ(d->loadBalance, 0);
  EXPECT_EQ(d->sourceRoute, 1);
  EXPECT_EQ(text(d->typeOfService), "rdb_database");
  ASSERT_EQ(d->addresses.getCount(), 2u);
  // The value keeps the case of the file, although the key before it is matched in any case.
  EXPECT_EQ(text(address(0, 0)->protocol), "tcps");
  EXPECT_EQ(text(address(0, 0)->portNumber), "2484");
  EXPECT_EQ(text(address(0, 1)->protocol), "TCP");
  EXPECT_EQ(text(address(0, 1)->hostName), "b");
  EXPECT_EQ(text(d->sid), "ORCL");
  EXPECT_EQ(text(d->ur), "A");
  EXPECT_EQ(d->serverMode, 1);
}

struct ServerCase {
  const char* value;
  // 1 for SHARED, 2 for DEDICATED, and 0 for a word that is not recognised, be it unknown or in
  // lower case.
  int32_t mode;
};
class ServerMode : public TnsNames, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(ServerMode, OnlyTheUpperCaseWordsCount) {
  write(std::string("X = (DESCRIPTION = (ADDRESS = (HOST = h)(PORT = 1))(CONNECT_DATA = (SERVICE_NAME = "
                    "orcl.example)(SERVER = ") +
        GetParam().value + ")))\n");
  ASSERT_EQ(lookup("X"), 0);
  ASSERT_EQ(found.getCount(), 1u);
  EXPECT_EQ(at(0)->serverMode, GetParam().mode);
  EXPECT_EQ(text(at(0)->serviceName), "orcl.example");
}

INSTANTIATE_TEST_SUITE_P(Values, ServerMode,
                         ::testing::Values(ServerCase{"SHARED", 1}, ServerCase{"DEDICATED", 2},
                                           ServerCase{"dedicated", 0}, ServerCase{"POOLED", 0}));

// A value is the file's own text between "=" and the parenthesis.
TEST_F(TnsNames, ValuesAreTheSourceText) {
  // Blanks around the host are dropped and those inside it stay. Quotes are ordinary characters,
  // and a comma, "=" or dot does not end a value: "a,b=c.d" comes back whole.
  write("X = (DESCRIPTION = (ADDRESS = (PROTOCOL=TCP)(HOST =  my host .example  )(PORT=15'21'))\n"
        "  (CONNECT_DATA = (SERVICE_NAME = a,b=c.d)))\n");
  ASSERT_EQ(lookup("X"), 0);
  ASSERT_EQ(found.getCount(), 1u);
  EXPECT_EQ(host(), "my host .example");
  EXPECT_EQ(text(address(0, 0)->portNumber), "15'21'");
  EXPECT_EQ(text(at(0)->serviceName), "a,b=c.d");
}

// Structure keywords match only in upper case; PROTOCOL, HOST and PORT in any.
TEST_F(TnsNames, KeywordCase) {
  // LOWER yields no descriptor at all, yet the result is 0. INNER yields one, but its lower-case
  // parts are passed over, leaving no address and no SID.
  write("LOWER = (description = (ADDRESS = (HOST = h)(PORT = 1)))\n"
        "INNER = (DESCRIPTION = (address = (HOST = h)(PORT = 1))(connect_data = (SID = S)))\n");
  ASSERT_EQ(lookup("LOWER"), 0);
  EXPECT_EQ(found.getCount(), 0u);
  ASSERT_EQ(lookup("INNER"), 0);
  ASSERT_EQ(found.getCount(), 1u);
  EXPECT_EQ(at(0)->addresses.getCount(), 0u);
  EXPECT_EQ(at(0)->sid, nullptr);
}

// An entry that opens with an address has no description.
TEST_F(TnsNames, EntryWithoutADescriptionHasNoDescriptor) {
  write("X = (ADDRESS = (PROTOCOL = TCP)(HOST = h)(PORT = 1))\n");
  EXPECT_EQ(lookup("X"), 0);
  EXPECT_EQ(found.getCount(), 0u);
}

// Keys of an address, the service's names and the type of service need a
// value: without one the lookup fails.
struct BrokenCase {
  // Becomes the suffix of the test's name, so it has to be unique and made of letters and digits.
  const char* name;
  const char* entry;
  int rc;
};
class BrokenEntry : public TnsNames, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenEntry, Result) {
  // A real NUL would end the C string of the table, so the table writes a backslash and a zero,
  // and the loop turns that pair into one byte: the host a\0b shrinks from four characters to
  // three.
  std::string entry = GetParam().entry;
  // "\\0" stands for a NUL byte of the file.
  for (size_t at = entry.find("\\0"); at != std::string::npos; at = entry.find("\\0")) entry.replace(at, 2, 1, '\0');
  // The closing parenthesis is added to each entry, the cut ones too: "CutShort" opens three
  // levels and closes one, and still gives 0.
  write("X = (DESCRIPTION = " + entry + ")\n");
  EXPECT_EQ(lookup("X"), GetParam().rc);
  EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, BrokenEntry,
    ::testing::Values(BrokenCase{"HostWithoutEquals", "(ADDRESS = (HOST)(PORT = 1))", 1},
                      BrokenCase{"EmptyPort", "(ADDRESS = (HOST = h)(PORT = ))", 1},
                      BrokenCase{"AddressWithoutEquals", "(ADDRESS (HOST = h))", 1},
                      BrokenCase{"EmptySid", "(CONNECT_DATA = (SID =))", 1},
                      BrokenCase{"ServiceNameAtTheEnd", "(CONNECT_DATA = (SERVICE_NAME =", 1},
                      BrokenCase{"EmptyTypeOfService", "(TYPE_OF_SERVICE = )", 1},
                      BrokenCase{"NulInAHost", "(ADDRESS = (HOST = a\\0b)(PORT = 1))", 1},
                      BrokenCase{"EmptySduIsIgnored", "(SDU = )(ADDRESS = (HOST = h)(PORT = 1))", 0},
                      BrokenCase{"CutShort", "(ADDRESS = (HOST = h", 0},
                      BrokenCase{"TooManyClosing", "(ADDRESS = (HOST = h)))))(PORT = 1)", 0}),
    [](const ::testing::TestParamInfo<BrokenCase>& i) { return std::string(i.param.name); });

TEST_F(TnsNames, NameThatStartsWithADigitOrHoldsADash) {
  write("1st-db = (DESCRIPTION = (ADDRESS = (HOST = first)(PORT = 1)))\n"
        "db-2.example = (DESCRIPTION = (ADDRESS = (HOST = second)(PORT = 2)))\n");
  ASSERT_EQ(lookup("1ST-DB"), 0);
  ASSERT_EQ(found.getCount(), 1u);
  EXPECT_EQ(host(), "first");
  ASSERT_EQ(lookup("db-2.example"), 0);
  ASSERT_EQ(found.getCount(), 1u);
  EXPECT_EQ(host(), "second");
  // "db" is the start of "db-2.example", but a dash belongs to the name and does not end it, so
  // nothing matches.
  ASSERT_EQ(lookup("db"), 0);
  EXPECT_EQ(found.getCount(), 0u);
}

}  // namespace
