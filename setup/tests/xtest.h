// The dialog tests' X session: one private Xvfb per test program, one
// application shell per test, timers that drive the dialogs, xdotool and
// screenshots.
#pragma once
// GoogleTest first: X11's macros (None, Bool) would rename its names.
#include <gtest/gtest.h>


#include <functional>
#include <string>
#include <vector>

#include "xvfb.h"
#include "zutestenv.h"

#include <X11/Intrinsic.h>

// The text of w's XmString resource ("" when it has none).
std::string xmString(Widget w, const char* resource);
// The message of a message dialog, "<none>" when it is not shown.
std::string messageOf(Widget w);

class XTest : public ZuTestEnv {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Runs fn after ms from inside the toolkit's loop; cancel() drops it.
  XtIntervalId after(unsigned long ms, std::function<void()> fn);
  void cancel(XtIntervalId id);
  // Runs the toolkit until done() or ms pass; false on the time-out. An X
  // event sent at the time-out wakes a loop that waits for one.
  bool runUntil(const std::function<bool()>& done, int ms);
  // Sends the shell a client message: wakes a loop blocked on X events.
  void wake();
  // Runs argv (no shell) while the toolkit dispatches; its exit status, -1
  // when it did not end within ms.
  int runTool(const std::vector<std::string>& argv, int ms);
  // The root coordinates of the middle of w.
  void centre(Widget w, int* x, int* y);
  // xdotool moves to the middle of w (waiting for the move with sync),
  // clicks, then runs then; true when it ended well.
  bool xdotool(Widget w, const std::vector<std::string>& then, bool sync = false);
  // Clicks the middle of w, then types text when given (xdotool, --sync).
  void clickAndType(Widget w, const char* text);
  // A value of the test's configuration files as the installer reads it
  // afresh; "<none>" when missing.
  std::string iniValue(const char* section, const char* key, const char* file = "odbc.ini");
  // A PNG of the screen in test-artifacts/ (never compared).
  void screenshot(const std::string& name);
  // Where the shell window of w stands among the root's children, bottom
  // first (no window manager: the shells are the root's children); -1 when
  // it is not there.
  static int stackPosition(Widget w);
  // What is wrong with the layout of a notebook's page (the dialog shown,
  // the page current): the page past the notebook, a widget past its form,
  // two widgets of a form over each other, a label narrower than its text;
  // one line each, "" when nothing.
  static std::string layoutFaults(Widget page);
  // The notebook's major tabs that are not shown (reachable only through
  // its tab arrows), one line each.
  static std::string hiddenTabs(Widget notebook);
  // Shows each page of the notebook in turn (a screenshot of each,
  // "<shots>-<page>"), and gives the faults of every page and its tabs,
  // each line led by the page's name.
  std::string notebookFaults(Widget notebook, const std::string& shots);

 public:
  static XvfbServer* server_;

 protected:
  static XtAppContext app_;
  static Display* display_;
  Widget shell_ = nullptr;

 private:
  struct Pending {
    XTest* test;
    std::function<void()> fn;
    XtIntervalId id;
  };
  static void fire(XtPointer client, XtIntervalId*);
  std::vector<Pending*> pending_;
};
