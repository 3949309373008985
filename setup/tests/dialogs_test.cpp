// The shared dialog helpers on a private X server: message dialogs, the
// modal loop, password masking and the line-feed filter.
#include "xtest.h"

#include <Xm/MessageB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "boscatalog.h"
#include "setupdialogs.h"
#include "setupglue.h"
#include "setuphelp.h"
#include "setupstrings.h"

namespace {

long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}


class DialogTest : public XTest {};

// ---- message dialogs ----

struct KindRow {
  int kind;
  unsigned char type;
  bool cancel;
};

class MessageDialogTest : public DialogTest, public ::testing::WithParamInterface<KindRow> {};

TEST_P(MessageDialogTest, KindGivesTypeAndButtons) {
  const KindRow& r = GetParam();
  Widget d = createMessageDialog(shell_, r.kind, "the message", "Go", "Stop", "A title");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d, dialog);
  EXPECT_STREQ(XtName(d), "dialog");
  EXPECT_FALSE(XtIsManaged(d));
  unsigned char type = 0, style = 0;
  XtVaGetValues(d, XmNdialogType, &type, XmNdialogStyle, &style, nullptr);
  EXPECT_EQ(type, r.type);
  EXPECT_EQ(style, XmDIALOG_FULL_APPLICATION_MODAL);
  EXPECT_EQ(xmString(d, XmNmessageString), "the message");
  EXPECT_EQ(xmString(d, XmNokLabelString), "Go");
  EXPECT_EQ(xmString(d, XmNdialogTitle), "A title");
  EXPECT_TRUE(XtIsManaged(XmMessageBoxGetChild(d, XmDIALOG_OK_BUTTON)));
  EXPECT_EQ(XtIsManaged(XmMessageBoxGetChild(d, XmDIALOG_CANCEL_BUTTON)), r.cancel);
  EXPECT_FALSE(XtIsManaged(XmMessageBoxGetChild(d, XmDIALOG_HELP_BUTTON)));
  if (r.cancel) {
    EXPECT_EQ(xmString(d, XmNcancelLabelString), "Stop");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MessageDialogTest,
                         ::testing::Values(KindRow{0, XmDIALOG_QUESTION, true},
                                           KindRow{1, XmDIALOG_INFORMATION, false},
                                           KindRow{2, XmDIALOG_ERROR, false}),
                         [](const ::testing::TestParamInfo<KindRow>& i) { return std::to_string(i.param.kind); });

void noteDestroyed(Widget, XtPointer client, XtPointer) { *static_cast<bool*>(client) = true; }

TEST_F(DialogTest, NewDialogDestroysTheLast) {
  Widget first = createMessageDialog(shell_, 1, "one", "OK", "", "t");
  ASSERT_NE(first, nullptr);
  bool destroyed = false;
  XtAddCallback(first, XmNdestroyCallback, noteDestroyed, &destroyed);
  Widget second = createMessageDialog(shell_, 2, "two", "OK", "", "t");
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(dialog, second);
  EXPECT_EQ(createMessageDialog(shell_, 3, "x", "OK", "", "t"), nullptr);
  EXPECT_EQ(dialog, second);
  // A dialog that goes with its parent is forgotten, not destroyed twice.
  Widget child = XtVaCreatePopupShell("child", topLevelShellWidgetClass, shell_, nullptr);
  ASSERT_NE(createMessageDialog(child, 1, "three", "OK", "", "t"), nullptr);
  XtDestroyWidget(child);
  EXPECT_EQ(dialog, nullptr);
  EXPECT_NE(createMessageDialog(shell_, 1, "four", "OK", "", "t"), nullptr);
}

// Without a catalogue the texts are the ids.
TEST_F(DialogTest, ErrorDialogsShowAtOnce) {
  showPermissionError(shell_, 1);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(XtIsManaged(dialog));
  EXPECT_EQ(xmString(dialog, XmNmessageString), "7315");
  EXPECT_EQ(xmString(dialog, XmNokLabelString), "7309");
  EXPECT_EQ(xmString(dialog, XmNdialogTitle), "7308");
  showPermissionError(shell_, 0);
  EXPECT_EQ(xmString(dialog, XmNmessageString), "7316");
}

// A refused save says what was refused; only a failed write speaks of
// permission.
TEST_F(DialogTest, ApplyErrorSaysWhatWasRefused) {
  struct Row {
    int why, fileDsn;
    const char* expected;
  };
  for (const Row& r : {Row{SETUP_REFUSED_NAME, 0, "7332 bad[x]"}, Row{SETUP_REFUSED_LINE_BREAK, 0, "7333 bad[x]"},
                       Row{SETUP_REFUSED_LONG_VALUE, 1, "7334 bad[x]"},
                       Row{SETUP_WRITE_FAILED, 0, "7316"}, Row{SETUP_WRITE_FAILED, 1, "7315"}}) {
    showApplyError(shell_, r.fileDsn, r.why, "bad[x]");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(XtIsManaged(dialog));
    EXPECT_EQ(xmString(dialog, XmNmessageString), r.expected);
  }
}

// Help without a help directory says so in a dialog over the page, in the
// dialog library's catalogue; nothing reaches standard output.
TEST_F(DialogTest, HelpWithoutDirectoryShowsADialog) {
  std::ofstream(home() + "/.odbcinst.ini") << "[Drv]\nDriver=/x.so\n";
  setenv("ODBCINST", (home() + "/.odbcinst.ini").c_str(), 1);
  ASSERT_EQ(bosSetInstallDir(WD_BUILD_DIR), 0);
  openSetupStrings();
  testing::internal::CaptureStdout();
  zuDisplayHelp("Drv", "General", shell_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(XtIsManaged(dialog));
  EXPECT_EQ(xmString(dialog, XmNmessageString),
            "No help is available: the driver's HelpRootDirectory is not set in odbcinst.ini.");
  EXPECT_EQ(xmString(dialog, XmNdialogTitle), "Help");
  closeSetupStrings();
  bosSetInstallDir(nullptr);
}

// OK of the out-of-memory dialog hides the data-source dialog, records
// 7312 and ends the loop.
TEST_F(DialogTest, OutOfMemoryOkEndsTheDialog) {
  XtRealizeWidget(shell_);
  Widget form = XtVaCreatePopupShell("form", topLevelShellWidgetClass, shell_, nullptr);
  bool hidden = false;
  XtAddCallback(form, XmNpopdownCallback, noteDestroyed, &hidden);
  XtPopup(form, XtGrabNone);
  showOutOfMemoryError(form);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(XtIsManaged(dialog));
  EXPECT_EQ(xmString(dialog, XmNmessageString), "7312");
  after(50, [&] { XtCallCallbacks(dialog, XmNokCallback, nullptr); });
  long long start = nowMs();
  dialog_main_loop(shell_);
  EXPECT_LT(nowMs() - start, 2000);
  EXPECT_EQ(errorNumbers(), "7312");
  EXPECT_TRUE(hidden);
  EXPECT_EQ(current_shell, nullptr);
}

// ---- the modal loop ----

TEST_F(DialogTest, TimerEndsTheLoopWithoutAnotherEvent) {
  XtRealizeWidget(shell_);
  while (XtAppPending(app_)) XtAppProcessEvent(app_, XtIMAll);
  // An end asked for while no loop runs is no end of the next loop.
  exit_dialog_loop();
  bool nestedReturned = false, woken = false;
  Widget other = XtVaCreatePopupShell("other", topLevelShellWidgetClass, shell_, nullptr);
  after(100, [&] {
    EXPECT_EQ(current_shell, shell_);
    dialog_main_loop(other);  // a loop already runs: returns at once
    nestedReturned = true;
    EXPECT_EQ(current_shell, shell_);
    exit_dialog_loop();
  });
  // Only a loop that waits for X events needs this one.
  after(1500, [&] {
    woken = true;
    wake();
  });
  long long start = nowMs();
  dialog_main_loop(shell_);
  long long took = nowMs() - start;
  EXPECT_TRUE(nestedReturned);
  EXPECT_FALSE(woken);
  EXPECT_GE(took, 90);
  EXPECT_LT(took, 1500);
  EXPECT_EQ(current_shell, nullptr);
  EXPECT_TRUE(loop_done);
}

// ---- the X server ----

// A second server takes another display and is gone once stopped. Its
// number may be taken at once by a server another test program starts:
// what must be gone is this server's process and its own socket.
TEST_F(DialogTest, ServerNamesAFreeDisplayAndStops) {
  std::string ours = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  {
    XvfbServer other;
    ASSERT_TRUE(other.start());
    EXPECT_NE(other.display(), server_->display());
    std::string socket = "/tmp/.X11-unix/X" + other.display().substr(1);
    struct stat running = {};
    ASSERT_EQ(stat(socket.c_str(), &running), 0) << socket;
    const pid_t pid = other.pid();
    ASSERT_GT(pid, 0);
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    char was[256] = {};
    ASSERT_GT(readlink(exe.c_str(), was, sizeof was - 1), 0);
    other.stop();
    EXPECT_EQ(other.pid(), -1);
    // The process is gone (its number, if taken again, runs something else).
    char now[256] = {};
    EXPECT_FALSE(readlink(exe.c_str(), now, sizeof now - 1) > 0 && std::string(now) == was) << exe;
    struct stat after = {};
    EXPECT_FALSE(stat(socket.c_str(), &after) == 0 && after.st_ino == running.st_ino) << socket;
    // stop() gives DISPLAY back as start() found it.
    EXPECT_STREQ(getenv("DISPLAY") ? getenv("DISPLAY") : "", ours.c_str());
  }
  setenv("DISPLAY", ours.c_str(), 1);
}

// ---- text fields ----

class MaskTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    field_ = XtVaCreateManagedWidget("password", xmTextFieldWidgetClass, shell_, XmNcolumns, 20, nullptr);
    XtAddCallback(field_, XmNmodifyVerifyCallback, checkPassword, &clear_);
  }
  void TearDown() override {
    free(clear_);
    DialogTest::TearDown();
  }
  std::string shown() {
    char* v = XmTextFieldGetString(field_);
    std::string s = v ? v : "";
    XtFree(v);
    return s;
  }
  std::string clear() { return clear_ ? clear_ : ""; }
  Widget field_ = nullptr;
  char* clear_ = nullptr;
};

TEST_F(MaskTest, ReplacedRangeKeepsTheClearText) {
  XmTextFieldSetString(field_, const_cast<char*>("secret"));
  EXPECT_EQ(clear(), "secret");
  EXPECT_EQ(shown(), "******");
  XmTextFieldReplace(field_, 1, 3, const_cast<char*>("XY"));
  EXPECT_EQ(clear(), "sXYret");
  EXPECT_EQ(shown(), "******");
  XmTextFieldReplace(field_, 0, 2, const_cast<char*>(""));
  EXPECT_EQ(clear(), "Yret");
  EXPECT_EQ(shown(), "****");
  XmTextFieldInsert(field_, 4, const_cast<char*>("!"));
  EXPECT_EQ(clear(), "Yret!");
  // Setting the text replaces it all (the callback runs for it too).
  XmTextFieldSetString(field_, const_cast<char*>("pw"));
  EXPECT_EQ(clear(), "pw");
  EXPECT_EQ(shown(), "**");
  XmTextFieldSetString(field_, const_cast<char*>(""));
  EXPECT_EQ(clear(), "");
  EXPECT_EQ(shown(), "");
}

TEST_F(MaskTest, TypedByKeyboard) {
  XtRealizeWidget(shell_);
  ASSERT_TRUE(runUntil([&] { return XtIsRealized(field_); }, 1000));
  int x = 0, y = 0;
  centre(field_, &x, &y);
  // Let the first expose pass before the pointer moves.
  runUntil([] { return false; }, 300);
  EXPECT_EQ(runTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1", "type", "--delay",
                     "20", "ab1"},
                    5000),
            0);
  runUntil([&] { return clear() == "ab1"; }, 1000);
  EXPECT_EQ(clear(), "ab1");
  EXPECT_EQ(shown(), "***");
  screenshot("setup-masked-field");
}

TEST_F(DialogTest, LoneLineFeedIsRefused) {
  Widget text = XtVaCreateManagedWidget("text", xmTextWidgetClass, shell_, XmNeditMode, XmMULTI_LINE_EDIT, nullptr);
  XtAddCallback(text, XmNmodifyVerifyCallback, discardNewLine, nullptr);
  XmTextInsert(text, 0, const_cast<char*>("\n"));
  char* v = XmTextGetString(text);
  EXPECT_STREQ(v, "");
  XtFree(v);
  XmTextInsert(text, 0, const_cast<char*>("a\nb"));
  v = XmTextGetString(text);
  EXPECT_STREQ(v, "a\nb");
  XtFree(v);
  XmTextInsert(text, 1, const_cast<char*>("c"));
  v = XmTextGetString(text);
  EXPECT_STREQ(v, "ac\nb");
  XtFree(v);
}

}  // namespace
