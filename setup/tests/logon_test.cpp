// The logon back ends libsetupback.so and libsetupbackw.so on a private X
// server: the contract of every export (OK hands back new heap copies,
// Cancel changes nothing), empty fields, the variants of each build, help
// and the reuse of a family's dialog.
#include "xtest.h"

#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "logonwidgets.h"

namespace {

// All exports are called through this one type: the parent, a pointer passed as null, then eight
// string slots. A family with fewer strings still gets all eight addresses, and the slots past its
// count point to null strings.
typedef int (*Entry)(Widget, void*, char**, char**, char**, char**, char**, char**, char**, char**);

// The copies come from the heap because an export replaces them and the tests free() whatever is
// left. Null stays null, since an absent string and an empty one give different results in some
// families.
char* dup(const char* s) { return s ? strdup(s) : nullptr; }

// A library is loaded on first use and its handle kept. Nothing here closes it, so dialogs that
// outlive one call still have the code of their callbacks.
struct Lib {
  const char* file;
  void* handle = nullptr;
};
Lib setupback{WD_SETUPBACK_PATH}, setupbackw{WD_SETUPBACKW_PATH};

void* open(Lib& l) {
  // Both libraries export the same names, such as db2_connect_dialog_back. RTLD_LOCAL keeps them
  // apart and the lookup goes through the handle. RTLD_NOW makes an unresolved symbol fail here
  // and not in the middle of a dialog. After a failed load the handle stays null, so the next call
  // tries again.
  if (!l.handle) l.handle = dlopen(l.file, RTLD_NOW | RTLD_LOCAL);
  return l.handle;
}

// One family of one build: its export, the number of strings, the one it
// ignores (-1: none), the password's position, the dialog's name.
struct Family {
  bool wide;
  const char* name;
  int count;
  // For example {false, "drda", 8, 7, 6, "drda"} has eight strings, gets index 7 back as the same
  // pointer and holds the password at index 6.
  int ignored;
  int password;
  // Not the same as name for oraclewp and mysql, whose dialogs are both called "oracle". This is
  // why a lookup by name must also ask which dialog is shown.
  const char* dialog;
};
// GoogleTest finds this by argument-dependent lookup and prints w_drda in a failure, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const Family& f, std::ostream* os) { *os << (f.wide ? "w_" : "") << f.name; }

// interbase exists in setupback alone and mysql in setupbackw alone. The password is not the last
// string in drda, oraclewp, sybase and tds, so tests must use the password index and not count -
// 1.
const Family kFamilies[] = {
    {false, "db2", 3, -1, 2, "db2"},          {false, "drda", 8, 7, 6, "drda"},
    {false, "interbase", 4, -1, 3, "interbase"}, {false, "ifcl", 6, -1, 5, "ifcl"},
    {false, "informix", 4, -1, 3, "informix"}, {false, "ingres", 4, -1, 3, "ingres"},
    {false, "oracle", 3, -1, 2, "oracle"},    {false, "oraclewp", 7, -1, 4, "oracle"},
    {false, "kel10", 5, -1, 4, "kel10"},      {false, "kel9", 5, -1, 4, "kel9"},
    {false, "sybase", 4, -1, 2, "sybase"},    {false, "tds", 4, -1, 2, "tds"},
    {false, "tera", 6, 2, 5, "tera"},         {true, "db2", 3, -1, 2, "db2"},
    {true, "drda", 8, -1, 6, "drda"},         {true, "ifcl", 6, -1, 5, "ifcl"},
    {true, "informix", 4, -1, 3, "informix"}, {true, "ingres", 4, -1, 3, "ingres"},
    {true, "oracle", 3, -1, 2, "oracle"},     {true, "oraclewp", 7, -1, 4, "oracle"},
    {true, "kel10", 5, -1, 4, "kel10"},       {true, "kel9", 5, -1, 4, "kel9"},
    {true, "sybase", 4, -1, 2, "sybase"},     {true, "tds", 4, -1, 2, "tds"},
    {true, "tera", 6, 2, 5, "tera"},          {true, "mysql", 5, -1, 4, "oracle"},
};

// Widget names of the first field of each family.
const char* firstField(const Family& f) {
  // The field named here must be the one behind string 0, because the contract test types into it
  // and expects the text in strings_[0]. A family added to kFamilies needs a row here, or the
  // lookup falls through to an empty name.
  static const struct {
    const char* family;
    const char* field;
  } first[] = {{"db2", "database"}, {"drda", "ipaddress"}, {"interbase", "database"}, {"ifcl", "host"},
               {"informix", "database"}, {"ingres", "server"}, {"oracle", "server"}, {"oraclewp", "host"},
               {"kel10", "host"}, {"kel9", "host"}, {"sybase", "server"}, {"tds", "networkaddress"},
               {"tera", "host"}, {"mysql", "host"}};
  for (const auto& e : first)
    if (!strcmp(e.family, f.name)) return e.field;
  return "";
}

// An export returns once its dialog is answered, so run() queues timers first and the test's
// action is called from inside the export's event loop. Afterwards strings_ holds what the export
// left, before_ the old addresses and bytes_ the old text.
class LogonTest : public XTest {
 protected:
  void SetUp() override {
    XTest::SetUp();
    // A fatal failure in the base SetUp() returns from that function alone. Without this check the
    // code below would go on with no shell to realize.
    ASSERT_FALSE(HasFatalFailure());
    // The catalogues of the build tree.
    setenv("KW_INSTALLDIR", WD_BUILD_DIR, 1);
    XtRealizeWidget(shell_);
  }
  void TearDown() override {
    // Frees the test's own copies and the export's replacements alike, as both come from the heap.
    // before_ is not freed: it holds the same addresses or ones already released, and serves for
    // comparison.
    for (char* s : strings_) free(s);
    strings_.clear();
    XTest::TearDown();
  }
  // The family's dialog, once shown.
  // (Both builds may have a dialog of that name on the shell: the one shown.)
  Widget dialogOf(const Family& f) { return shownNamed(parent_ ? parent_ : shell_, f.dialog); }
  // The "*" matches at any depth, so tests need not know how the dialog nests its forms. The
  // result is null when the dialog has no such field, which some tests rely on.
  Widget child(Widget d, const char* name) { return XtNameToWidget(d, (std::string("*") + name).c_str()); }
  // Runs the family's export on values (null entries stay null) while
  // action runs on its dialog; Cancel after two seconds at the latest.
  int run(const Family& f, const std::vector<const char*>& values, std::function<void(Widget)> action) {
    for (char* s : strings_) free(s);
    // There are eight entries whatever the family's count, because the call below takes the
    // address of each of them.
    strings_.assign(8, nullptr);
    for (size_t i = 0; i < values.size() && i < 8; i++) strings_[i] = dup(values[i]);
    before_ = strings_;
    // The text is copied before the call, since an export may free the old string and before_
    // could then no longer be read.
    for (size_t i = 0; i < 8; i++) bytes_[i] = strings_[i] ? strings_[i] : "(null)";
    void* h = open(f.wide ? setupbackw : setupback);
    EXPECT_NE(h, nullptr) << dlerror();
    // -99 is neither the 0 of OK nor the -1 of Cancel, so a caller's check of the result fails
    // too.
    if (!h) return -99;
    auto entry = reinterpret_cast<Entry>(dlsym(h, (std::string(f.name) + "_connect_dialog_back").c_str()));
    EXPECT_NE(entry, nullptr);
    if (!entry) return -99;
    bool acted = false;
    // Declared apart from its value so that the lambda can name itself and queue another try every
    // 20 ms until the dialog is up.
    std::function<void()> poll;
    XtIntervalId pending = 0;
    poll = [&] {
      // A timer fires once, so its id is cleared as it goes off. The cleanup after the call then
      // cancels just those timers that are still waiting.
      pending = 0;
      Widget d = dialogOf(f);
      if (!d || !XtIsRealized(d)) {
        pending = after(20, poll);
        return;
      }
      acted = true;
      action(d);
    };
    pending = after(20, poll);
    // Calls the dialog's cancel callbacks after 3000 ms, so an action that fails halfway and
    // leaves the dialog open does not block the whole test program.
    XtIntervalId failsafe = after(3000, [&] {
      failsafe = 0;
      if (Widget d = dialogOf(f)) XtCallCallbacks(d, XmNcancelCallback, nullptr);
    });
    // The slots are addresses inside the vector's storage, so an action must not resize or clear
    // strings_ while the export runs.
    char** s = strings_.data();
    int rc = entry(parent_ ? parent_ : shell_, nullptr, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7]);
    if (pending) cancel(pending);
    if (failsafe) cancel(failsafe);
    EXPECT_TRUE(acted) << "the dialog never showed";
    return rc;
  }
  // Runs the callback list directly, with no button press to simulate. The result does not depend
  // on window positions or focus.
  static void ok(Widget d) { XtCallCallbacks(d, XmNokCallback, nullptr); }
  static void cancelDialog(Widget d) { XtCallCallbacks(d, XmNcancelCallback, nullptr); }
  // Setting the string runs the field's modify and value-changed callbacks, as typing would, which
  // is how a password field gets to mask it. The ASSERT leaves this helper alone, so the calling
  // action goes on after a missing field.
  void type(Widget d, const char* name, const char* text) {
    Widget w = child(d, name);
    ASSERT_NE(w, nullptr) << name;
    XmTextFieldSetString(w, const_cast<char*>(text));
  }
  // The "(null)" marker, also used for bytes_, keeps a null string apart from an empty one in
  // comparisons.
  std::string value(int i) { return strings_[i] ? strings_[i] : "(null)"; }

  std::vector<char*> strings_, before_;
  std::string bytes_[8];
  // Null means the fixture's own shell_. When set, both the export call and the search for the
  // dialog use this widget.
  Widget parent_ = nullptr;
};

class ContractTest : public LogonTest, public ::testing::WithParamInterface<Family> {};

std::vector<const char*> values(int count) {
  // Position 7 is "0" because drda shows it as the authentication method. count may be 8 at most.
  // The literals are static, so the returned pointers stay valid.
  static const char* v[] = {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "0"};
  return std::vector<const char*>(v, v + count);
}

TEST_P(ContractTest, OkHandsBackNewCopies) {
  const Family& f = GetParam();
  int rc = run(f, values(f.count), [&](Widget d) {
    type(d, firstField(f), "edited");
    type(d, "password", "pw!");
    Widget p = child(d, "password");
    EXPECT_EQ(fieldText(p), "***") << "the password shows in clear";
    ok(d);
  });
  ASSERT_EQ(rc, 0);
  for (int i = 0; i < f.count; i++) {
    // The ignored string must come back as the very same pointer, not as an equal copy.
    if (i == f.ignored) {
      EXPECT_EQ(strings_[i], before_[i]) << i;
      continue;
    }
    EXPECT_NE(strings_[i], before_[i]) << "not a new copy: " << i;
    // For db2, with three strings and the password at index 2, the expected values are "edited",
    // "v1" and "pw!": untouched fields are copied as well.
    std::string want = i == 0 ? "edited" : i == f.password ? "pw!" : bytes_[i];
    EXPECT_EQ(value(i), want) << i;
  }
  // The strings past the family's count stay as they were.
  for (int i = f.count; i < 8; i++) EXPECT_EQ(strings_[i], nullptr);
}

// A null slot for a field the family shows: no dialog, no crash, nothing
// changed, and not an OK.
TEST_P(ContractTest, NullSlotIsRefused) {
  const Family& f = GetParam();
  // run() is not used here, as it passes eight valid slots and reports an error when no dialog
  // appears.
  void* h = open(f.wide ? setupbackw : setupback);
  ASSERT_NE(h, nullptr);
  auto entry = reinterpret_cast<Entry>(dlsym(h, (std::string(f.name) + "_connect_dialog_back").c_str()));
  ASSERT_NE(entry, nullptr);
  std::vector<const char*> v = values(f.count);
  strings_.assign(8, nullptr);
  for (size_t i = 0; i < v.size(); i++) strings_[i] = dup(v[i]);
  char** s = strings_.data();
  char** slots[8] = {&s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7]};
  // The slot itself is null here, unlike a valid slot that holds a null string, which the password
  // test below passes and the export accepts.
  slots[f.password] = nullptr;
  int rc = entry(shell_, nullptr, slots[0], slots[1], slots[2], slots[3], slots[4], slots[5], slots[6], slots[7]);
  // The refusal must differ from OK and from Cancel, so that a caller can tell it from an answer
  // by the user.
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, -1);
  EXPECT_EQ(dialogOf(f), nullptr);
  for (int i = 0; i < f.count; i++) EXPECT_EQ(value(i), v[i]) << i;
}

TEST_P(ContractTest, CancelChangesNothing) {
  const Family& f = GetParam();
  int rc = run(f, values(f.count), [&](Widget d) {
    type(d, firstField(f), "edited");
    type(d, "password", "pw!");
    cancelDialog(d);
  });
  ASSERT_EQ(rc, -1);
  for (int i = 0; i < f.count; i++) {
    // The pointer shows that nothing was replaced and the text that nothing was edited in place,
    // so both are compared.
    EXPECT_EQ(strings_[i], before_[i]) << i;
    EXPECT_EQ(value(i), bytes_[i]) << i;
  }
}

// A password never given and never typed comes back empty; the field
// shows the caller's password masked.
TEST_P(ContractTest, PasswordComesFromTheClearBuffer) {
  const Family& f = GetParam();
  std::vector<const char*> v = values(f.count);
  v[f.password] = nullptr;
  int rc = run(f, v, [&](Widget d) {
    EXPECT_EQ(fieldText(child(d, "password")), "");
    ok(d);
  });
  ASSERT_EQ(rc, 0);
  // Three exports leave the null pointer alone: oraclewp in both builds and setupbackw's mysql.
  // The others hand back a new empty string.
  if (f.wide && !strcmp(f.name, "oraclewp"))
    EXPECT_EQ(strings_[f.password], nullptr);  // an empty clear buffer leaves it
  else if (!f.wide && !strcmp(f.name, "oraclewp"))
    EXPECT_EQ(strings_[f.password], nullptr);
  else if (f.wide && !strcmp(f.name, "mysql"))
    EXPECT_EQ(strings_[f.password], nullptr);
  else
    EXPECT_EQ(value(f.password), "");
  v = values(f.count);
  // Five characters show as five asterisks, yet "given" comes back, so the result cannot be taken
  // from the text in the widget.
  v[f.password] = "given";
  rc = run(f, v, [&](Widget d) {
    EXPECT_EQ(fieldText(child(d, "password")), "*****");
    ok(d);
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(value(f.password), "given");
}

INSTANTIATE_TEST_SUITE_P(Exports, ContractTest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& i) {
                           // The prefix keeps test names unique, since most families exist in both
                           // builds: db2 and w_db2.
                           return std::string(i.param.wide ? "w_" : "") + i.param.name;
                         });

// ---- empty fields ----

class EmptyFieldTest : public LogonTest, public ::testing::WithParamInterface<Family> {};

// Every field emptied and OK: a new "" in most families; null (the old
// value freed) in setupback's oraclewp and setupbackw's mysql; the
// caller's strings kept in setupbackw's oraclewp.
TEST_P(EmptyFieldTest, EmptiedFieldsFollowTheFamilysRule) {
  const Family& f = GetParam();
  int rc = run(f, values(f.count), [&](Widget d) {
    // This list covers the field names of all the families. child() returns null for those a
    // dialog lacks, so one loop serves every dialog.
    for (const char* name : {"database", "userid", "password", "host", "port", "server", "servername", "sid",
                             "servicename", "location", "collection", "ipaddress", "networkaddress", "authmethod"})
      if (Widget w = child(d, name)) XmTextFieldSetString(w, const_cast<char*>(""));
    ok(d);
  });
  ASSERT_EQ(rc, 0);
  const bool toNull = (!f.wide && !strcmp(f.name, "oraclewp")) || (f.wide && !strcmp(f.name, "mysql"));
  const bool keep = f.wide && !strcmp(f.name, "oraclewp");
  for (int i = 0; i < f.count; i++) {
    if (i == f.ignored) continue;
    if (keep) {
      EXPECT_EQ(strings_[i], before_[i]) << i;
      EXPECT_EQ(value(i), bytes_[i]) << i;
    } else if (toNull) {
      EXPECT_EQ(strings_[i], nullptr) << i;
    } else {
      // Checked before the text, because value() would turn a null into "(null)" and hide which
      // rule was broken.
      ASSERT_NE(strings_[i], nullptr) << i;
      EXPECT_NE(strings_[i], before_[i]) << i;
      EXPECT_EQ(value(i), "") << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Exports, EmptyFieldTest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& i) {
                           return std::string(i.param.wide ? "w_" : "") + i.param.name;
                         });

// Copies of rows in kFamilies for the tests of one family. They must change together with the
// table.
const Family kDrda{false, "drda", 8, 7, 6, "drda"}, kDrdaW{true, "drda", 8, -1, 6, "drda"},
    kTeraW{true, "tera", 6, 2, 5, "tera"}, kOraclewpW{true, "oraclewp", 7, -1, 4, "oracle"},
    kOracle{false, "oracle", 3, -1, 2, "oracle"};

// setupbackw's oraclewp with only the host emptied: 0, the caller's host
// pointer unchanged (not freed), the others replaced.
TEST_F(LogonTest, OraclewpWideKeepsAnEmptiedHost) {
  int rc = run(kOraclewpW, values(7), [&](Widget d) {
    type(d, "host", "");
    type(d, "port", "1522");
    ok(d);
  });
  ASSERT_EQ(rc, 0);
  // Slot 0 keeps its address while slot 1 gets a new one in the same call: the choice is made
  // field by field, not for the dialog as a whole.
  EXPECT_EQ(strings_[0], before_[0]);
  EXPECT_EQ(value(0), "v0");
  EXPECT_NE(strings_[1], before_[1]);
  EXPECT_EQ(value(1), "1522");
}

// ---- variants ----

TEST_F(LogonTest, DrdaWideShowsAndReturnsTheEighthString) {
  int rc = run(kDrdaW, values(8), [&](Widget d) {
    Widget m = child(d, "authmethod");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(fieldText(m), "0");
    EXPECT_EQ(xmString(child(d, "authmethodlabel"), XmNlabelString), "24041");
    XmTextFieldSetString(m, const_cast<char*>("2"));
    ok(d);
  });
  ASSERT_EQ(rc, 0);
  EXPECT_NE(strings_[7], before_[7]);
  EXPECT_EQ(value(7), "2");
}

TEST_F(LogonTest, DrdaLeavesTheEighthString) {
  int rc = run(kDrda, values(8), [&](Widget d) {
    // This build has no such field at all, so the caller's pointer must pass through untouched.
    EXPECT_EQ(child(d, "authmethod"), nullptr);
    ok(d);
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(strings_[7], before_[7]);
  EXPECT_EQ(value(7), "0");
}

// setupbackw's tera and drda open no catalogue: their labels are the ids;
// setupback's drda reads its catalogue.
TEST_F(LogonTest, LabelsAreIdsWithoutACatalogue) {
  struct Row {
    const Family* f;
    const char* label;
    const char* shown;
  } rows[] = {{&kTeraW, "hostlabel", "24007"},
              {&kDrdaW, "ipaddresslabel", "24036"},
              {&kDrda, "ipaddresslabel", "IP address:"}};
  for (const Row& r : rows) {
    int rc = run(*r.f, values(r.f->count), [&](Widget d) {
      Widget l = child(d, r.label);
      // EXPECT with an if, not ASSERT: a fatal failure would return before cancelDialog() and
      // leave the dialog to the failsafe timer.
      EXPECT_NE(l, nullptr);
      if (l) {
        EXPECT_EQ(xmString(l, XmNlabelString), r.shown) << r.f->name;
      }
      cancelDialog(d);
    });
    EXPECT_EQ(rc, -1);
  }
}

// A database and a location given: setupback enables location and
// collection, setupbackw disables them.
TEST_F(LogonTest, DrdaFirstBuildWithDatabaseAndLocation) {
  for (const Family* f : {&kDrda, &kDrdaW}) {
    bool sensitive = !f->wide;
    // The fifth value, "DB", is the database. With it and "LOC" both given, the builds differ in
    // the other two fields while the database stays enabled in both.
    int rc = run(*f, {"127.0.0.1", "50000", "LOC", "COLL", "DB", "u", "p", "0"}, [&](Widget d) {
      EXPECT_EQ(XtIsSensitive(child(d, "location")), sensitive) << f->wide;
      EXPECT_EQ(XtIsSensitive(child(d, "collection")), sensitive) << f->wide;
      EXPECT_TRUE(XtIsSensitive(child(d, "database")));
      cancelDialog(d);
    });
    EXPECT_EQ(rc, -1);
  }
}

// ---- help ----

Widget helpText(Widget d) {
  // Null both when no help dialog was opened under d and when it has no text widget.
  Widget h = XtNameToWidget(d, "*help");
  return h ? XtNameToWidget(h, "*scrolltext") : nullptr;
}

TEST_F(LogonTest, HelpOfOneShortLineIs26ColumnsAndOneRow) {
  mkdir((home() + "/help").c_str(), 0700);
  std::ofstream(home() + "/help/drda_connect.txt") << "0123456789\n";
  int rc = run(kDrda, values(8), [&](Widget d) {
    XtCallCallbacks(d, XmNhelpCallback, nullptr);
    Widget t = helpText(d);
    ASSERT_NE(t, nullptr);
    // These must be short, the size of the Motif resources, because XtVaGetValues writes through
    // the pointers without knowing their type.
    short columns = 0, rows = 0;
    XtVaGetValues(t, XmNcolumns, &columns, XmNrows, &rows, nullptr);
    EXPECT_EQ(columns, 26);
    EXPECT_EQ(rows, 1);
    char* shown = XmTextGetString(t);
    EXPECT_STREQ(shown, "0123456789\n");
    XtFree(shown);
    // The condition is never true, so this just handles events for 200 ms and lets the window draw
    // before the picture.
    runUntil([] { return false; }, 200);
    screenshot("logon-drda-help");
    XtCallCallbacks(XtNameToWidget(d, "*help"), XmNokCallback, nullptr);
    cancelDialog(d);
  });
  EXPECT_EQ(rc, -1);
}

TEST_F(LogonTest, MissingHelpFileShowsTheMessageWithTheName) {
  int rc = run(kOracle, values(3), [&](Widget d) {
    XtCallCallbacks(d, XmNhelpCallback, nullptr);
    Widget t = helpText(d);
    ASSERT_NE(t, nullptr);
    char* shown = XmTextGetString(t);
    // No help directory was made, and the message gives the relative name. For a file that exists
    // but is empty, the next test expects the full path.
    EXPECT_STREQ(shown, "No help file help/oracle_connect.txt was found.");
    XtFree(shown);
    cancelDialog(d);
  });
  EXPECT_EQ(rc, -1);
}

TEST_F(LogonTest, EmptyHelpFileShowsTheMessageWithThePath) {
  mkdir((home() + "/help").c_str(), 0700);
  // The temporary stream opens and closes at once, which creates a file of length zero.
  std::ofstream(home() + "/help/oracle_connect.txt");
  int rc = run(kOracle, values(3), [&](Widget d) {
    XtCallCallbacks(d, XmNhelpCallback, nullptr);
    Widget t = helpText(d);
    ASSERT_NE(t, nullptr);
    char* shown = XmTextGetString(t);
    EXPECT_EQ(std::string(shown), "Nothing could be read from the help file " + home() +
                                      "/help/oracle_connect.txt: empty file");
    XtFree(shown);
    cancelDialog(d);
  });
  EXPECT_EQ(rc, -1);
}

// ---- reuse ----

TEST_F(LogonTest, SecondCallShowsTheNewValues) {
  int rc = run(kOracle, {"first", "u1", "p1"}, [&](Widget d) {
    type(d, "server", "typed");
    type(d, "password", "typedpw");
    ok(d);
  });
  ASSERT_EQ(rc, 0);
  for (char* s : strings_) free(s);
  // run() frees whatever strings_ holds, so the freed pointers must be gone before it is called
  // again.
  strings_.clear();
  rc = run(kOracle, {"second", "u2", nullptr}, [&](Widget d) {
    EXPECT_EQ(fieldText(child(d, "server")), "second");
    EXPECT_EQ(fieldText(child(d, "userid")), "u2");
    // The null password must clear what the last call left in the reused dialog, here "typedpw".
    EXPECT_EQ(fieldText(child(d, "password")), "");
    ok(d);
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(value(0), "second");
  EXPECT_EQ(value(2), "") << "the last call's password came back";
}

// The first caller's window goes, and the dialog with it: the next call
// builds a new one.
TEST_F(LogonTest, DialogGoesWithItsParent) {
  Widget other = XtVaAppCreateShell("other", "Other", topLevelShellWidgetClass, display_, XmNwidth, 200, XmNheight,
                                    100, nullptr);
  XtRealizeWidget(other);
  parent_ = other;
  int rc = run(kOracle, {"a", "b", "c"}, [&](Widget d) { ok(d); });
  EXPECT_EQ(rc, 0);
  // Reset before the shell is destroyed, so that the next run() uses shell_ and not a dead widget.
  parent_ = nullptr;
  XtDestroyWidget(other);
  while (XtAppPending(app_)) XtAppProcessEvent(app_, XtIMAll);
  for (char* s : strings_) free(s);
  strings_.clear();
  // A back end that still held the destroyed dialog would fail here. The new one is built on
  // shell_ and shows the new values.
  rc = run(kOracle, {"x", "y", "z"}, [&](Widget d) {
    EXPECT_EQ(fieldText(child(d, "server")), "x");
    ok(d);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(value(0), "x");
}

// A picture of each build's DB2 and Oracle dialogs.
TEST_F(LogonTest, Pictures) {
  for (const Family* f : {&kDrda, &kDrdaW, &kOraclewpW}) {
    int rc = run(*f, {"127.0.0.1", "50000", "LOC", "COLL", "", "user", "pw", "0"}, [&](Widget d) {
      runUntil([] { return false; }, 200);
      // The "w-" keeps the pictures of the two drda dialogs from overwriting each other.
      screenshot(std::string("logon-") + (f->wide ? "w-" : "") + f->name);
      cancelDialog(d);
    });
    EXPECT_EQ(rc, -1);
  }
}

}  // namespace
