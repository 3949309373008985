/*
 * Runs Motif widgets on a private Xvfb server and lets a test click, type, take screenshots and
 * check layout on them. The server, the application context and the display are static and shared
 * by the tests, while each test gets its own shell and its own list of pending timers. There is no
 * separate event thread: waiting goes through runUntil, which dispatches X events and timers, so
 * the widgets go on reacting while xdotool or the screenshot tool runs as a child process. The
 * layout checks compare widget geometry and return one line of text per fault, or an empty string.
 */
#include "xtest.h"

#include <X11/Shell.h>
#include <X11/Xlib.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/Notebook.h>
#include <Xm/Xm.h>
#include <odbcinst.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "unixodbcfiles.h"

extern char** environ;

// LeakSanitizer: Motif keeps a block of its own for each notebook's
// traversal navigator that nothing frees, and loses the rendition arrays of
// a default render table it builds from a font list resource. Named by function, never by
// library, so a leak of the code under test still shows; the toolkit's
// libraries have no frame pointers, so the stacks of their allocations are
// unwound the slow way, or they would stop at XtMalloc and match nothing.
// Both are looked up by the sanitizer runtime: exported from the program.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:_XmSFAddNavigator\nleak:XmeGetDefaultRenderTable\n";
}

XvfbServer* XTest::server_ = nullptr;
XtAppContext XTest::app_ = nullptr;
Display* XTest::display_ = nullptr;

// Runs once per suite, but an open display makes it return at once, so later suites reuse the
// first one's connection. If the server does not start, display_ stays null and SetUp fails each
// test with a message.
void XTest::SetUpTestSuite() {
  if (display_) return;
  server_ = new XvfbServer;
  if (!server_->start()) return;
  XtToolkitInitialize();
  app_ = XtCreateApplicationContext();
  int argc = 0;
  // The display name is given explicitly, so the connection goes to the private server whatever
  // DISPLAY says.
  display_ = XtOpenDisplay(app_, server_->display().c_str(), "setuptest", "SetupTest", nullptr, 0, &argc, nullptr);
}

// One server and display for the program, the display open to the end of
// the process (Motif's caches of a closed display are blocks no one frees);
// the server stops after the last test.
void XTest::TearDownTestSuite() {}

namespace {
class XServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete XTest::server_;
    XTest::server_ = nullptr;
  }
};
// Registered during static initialization, because GoogleTest wants environments added before
// RUN_ALL_TESTS. GoogleTest owns the object and deletes it.
const ::testing::Environment* const kXServer = ::testing::AddGlobalTestEnvironment(new XServerEnvironment);
}  // namespace

// The shell is created but not realized. A test adds its widgets and realizes it itself; until
// then wake does nothing.
void XTest::SetUp() {
  ZuTestEnv::SetUp();
  ASSERT_NE(display_, nullptr) << "no private X server (Xvfb)";
  shell_ = XtVaAppCreateShell("setuptest", "SetupTest", topLevelShellWidgetClass, display_, XmNwidth, 400,
                              XmNheight, 300, XmNx, 0, XmNy, 0, nullptr);
  ASSERT_NE(shell_, nullptr);
}

void XTest::TearDown() {
  if (shell_) XtDestroyWidget(shell_);
  shell_ = nullptr;
  // Deferred destruction and the timers that never fired.
  while (app_ && XtAppPending(app_)) XtAppProcessEvent(app_, XtIMAll);
  // Entries still listed have not fired, so Xt still holds their address as client data. The
  // timeout must go before the delete, or fire would be handed freed memory.
  for (Pending* p : pending_) {
    XtRemoveTimeOut(p->id);
    delete p;
  }
  pending_.clear();
  ZuTestEnv::TearDown();
}

// The entry leaves the list and is freed before its function runs, so the function may call after
// or cancel, even with its own id. The function is moved out first, since deleting the entry would
// destroy it.
void XTest::fire(XtPointer client, XtIntervalId*) {
  auto* p = static_cast<Pending*>(client);
  auto& list = p->test->pending_;
  list.erase(std::remove(list.begin(), list.end(), p), list.end());
  std::function<void()> fn = std::move(p->fn);
  delete p;
  fn();
}

// One shot: a repeating step has to call after again from its own function. The id is 0 only until
// the next lines fill it in, and no timer can fire before events are processed again.
XtIntervalId XTest::after(unsigned long ms, std::function<void()> fn) {
  auto* p = new Pending{this, std::move(fn), 0};
  pending_.push_back(p);
  p->id = XtAppAddTimeOut(app_, ms, fire, p);
  return p->id;
}

// A timer that has already fired is no longer listed, so its id is ignored here and never reaches
// XtRemoveTimeOut.
void XTest::cancel(XtIntervalId id) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if ((*it)->id == id) {
      XtRemoveTimeOut(id);
      delete *it;
      pending_.erase(it);
      return;
    }
  }
}

void XTest::wake() {
  if (!shell_ || !XtIsRealized(shell_)) return;
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.window = XtWindow(shell_);
  e.xclient.format = 32;
  e.xclient.message_type = XInternAtom(display_, "WD_WAKE", False);
  // With an empty event mask the X server delivers the event to the client that created the
  // window, which is this process, whatever events the shell selects. The flush is needed because
  // Xlib would otherwise keep the request in its buffer.
  XSendEvent(display_, XtWindow(shell_), False, NoEventMask, &e);
  XFlush(display_);
}

// The condition is tested before each dispatch, so one that already holds returns without handling
// an event. It is tested once more at the end, so it still counts if it came true together with
// the timeout. A condition that is always false turns the call into a pause of ms milliseconds
// during which the widgets keep drawing.
bool XTest::runUntil(const std::function<bool()>& done, int ms) {
  bool timedOut = false;
  XtIntervalId id = after(ms, [&] {
    timedOut = true;
    wake();
  });
  while (!done() && !timedOut) XtAppProcessEvent(app_, XtIMAll);
  // The timer's function refers to locals of this call, so it must not outlive it. After a timeout
  // it has already fired and there is nothing to cancel.
  if (!timedOut) cancel(id);
  return done();
}

// Returns the tool's exit status, or -1 if it could not be started, ended by a signal or ran
// longer than ms. A blocking wait would not do: the tool's clicks and the redrawing it causes are
// handled by this process.
int XTest::runTool(const std::vector<std::string>& argv, int ms) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Requests still buffered in Xlib must reach the server before another client looks at the
  // windows or clicks on them.
  XFlush(display_);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = -1;
  bool ended = false;
  XtIntervalId next = 0;
  std::function<void()> poll;
  // Looks for the child's end every 20 ms and sets itself up again until it is found. next is 0
  // whenever no poll is pending, which tells the code below whether one is left to cancel.
  poll = [&] {
    next = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      return;
    }
    next = after(20, poll);
  };
  next = after(20, poll);
  runUntil([&] { return ended; }, ms);
  if (next) cancel(next);
  if (!ended) {
    // The wait after the kill may block, but it reaps the child so that no zombie stays behind.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The result is in root window coordinates, as xdotool's mousemove expects. A widget 101 wide
// gives an offset of 50 from its left edge.
void XTest::centre(Widget w, int* x, int* y) {
  Dimension width = 0, height = 0;
  XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
  Position rx = 0, ry = 0;
  XtTranslateCoords(w, static_cast<Position>(width / 2), static_cast<Position>(height / 2), &rx, &ry);
  *x = rx;
  *y = ry;
}

std::string xmString(Widget w, const char* resource) {
  if (!w) return "";
  XmString s = nullptr;
  XtVaGetValues(w, resource, &s, nullptr);
  std::string out;
  char* t = s ? static_cast<char*>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0,
                                                  XmOUTPUT_ALL))
              : nullptr;
  if (t) {
    out = t;
    XtFree(t);
  }
  // Motif returns a copy of a compound string resource, so the caller frees it.
  if (s) XmStringFree(s);
  return out;
}

std::string messageOf(Widget w) { return w && XtIsManaged(w) ? xmString(w, XmNmessageString) : "<none>"; }

// Click and follow-up go into one xdotool command: {"type", "hi"} gives "mousemove X Y click 1
// type hi". With sync, xdotool waits for the pointer to move before it clicks.
bool XTest::xdotool(Widget w, const std::vector<std::string>& then, bool sync) {
  if (!w) return false;
  int x = 0, y = 0;
  centre(w, &x, &y);
  std::vector<std::string> argv = {"xdotool", "mousemove"};
  if (sync) argv.push_back("--sync");
  for (const std::string& a : {std::to_string(x), std::to_string(y), std::string("click"), std::string("1")})
    argv.push_back(a);
  argv.insert(argv.end(), then.begin(), then.end());
  return runTool(argv, 5000) == 0;
}

void XTest::clickAndType(Widget w, const char* text) {
  ASSERT_NE(w, nullptr);
  std::vector<std::string> then;
  if (text) then = {"type", "--delay", "10", text};
  EXPECT_TRUE(xdotool(w, then, true)) << "xdotool";
}

std::string XTest::iniValue(const char* section, const char* key, const char* file) {
  flushUnixOdbcReadCache(home());
  char v[2048] = {};
  SQLGetPrivateProfileString(section, key, "<none>", v, sizeof v, file);
  return v;
}

void XTest::screenshot(const std::string& name) {
  std::string dir = std::string(WD_BUILD_DIR) + "/test-artifacts";
  mkdir(dir.c_str(), 0755);
  // By path: another convert or import may come first on PATH.
  runTool({"/usr/bin/import", "-window", "root", dir + "/" + name + ".png"}, 5000);
}

// XQueryTree lists the root's children from bottom to top, so of two shells the one with the
// larger number lies above. The result is -1 if the shell is unrealized or its window is not a
// direct child of the root.
int XTest::stackPosition(Widget w) {
  while (w && !XtIsShell(w)) w = XtParent(w);
  if (!w || !XtIsRealized(w)) return -1;
  Display* display = XtDisplay(w);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  int at = -1;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    for (unsigned int i = 0; i < count; i++)
      if (children[i] == XtWindow(w)) at = static_cast<int>(i);
  if (children) XFree(children);
  return at;
}

namespace {
struct Box {
  int x, y, w, h;
};

Box boxOf(Widget w) {
  Position x = 0, y = 0;
  Dimension width = 0, height = 0, border = 0;
  XtVaGetValues(w, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, XmNborderWidth, &border, nullptr);
  // The position is relative to the parent, so boxes of siblings can be compared. The size
  // includes the border on both sides: width 100 with border 1 gives 102.
  return Box{x, y, width + 2 * border, height + 2 * border};
}

std::string describe(Widget w) {
  const Box b = boxOf(w);
  return std::string(XtName(w)) + " (" + std::to_string(b.x) + "," + std::to_string(b.y) + " " +
         std::to_string(b.w) + "x" + std::to_string(b.h) + ")";
}

std::vector<Widget> managedChildren(Widget w) {
  std::vector<Widget> out;
  if (!XtIsComposite(w)) return out;
  WidgetList children = nullptr;
  Cardinal count = 0;
  XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, nullptr);
  for (Cardinal i = 0; i < count; i++)
    if (XtIsManaged(children[i])) out.push_back(children[i]);
  return out;
}

// A plain label whose text is cut by its fixed width.
bool labelCut(Widget w) {
  // An exact class match, so subclasses of the label such as push buttons are passed over.
  if (XtClass(w) != xmLabelWidgetClass) return false;
  unsigned char type = XmSTRING;
  XtVaGetValues(w, XmNlabelType, &type, nullptr);
  if (type != XmSTRING) return false;
  XmString s = nullptr;
  XmRenderTable table = nullptr;
  Dimension width = 0, margin = 0, left = 0, right = 0, shadow = 0, highlight = 0;
  XtVaGetValues(w, XmNlabelString, &s, XmNrenderTable, &table, XmNwidth, &width, XmNmarginWidth, &margin,
                XmNmarginLeft, &left, XmNmarginRight, &right, XmNshadowThickness, &shadow, XmNhighlightThickness,
                &highlight, nullptr);
  const Dimension text = s && table ? XmStringWidth(table, s) : 0;
  if (s) XmStringFree(s);
  // With text 90 wide, margin 2 and the rest 0, the label needs 94: a width of 94 passes and 93
  // counts as cut.
  return text + 2 * (margin + shadow + highlight) + left + right > width;
}

// The children of a form (and of the forms of its frames) within it and
// apart from each other.
void checkForm(Widget form, std::string* out) {
  const Box f = boxOf(form);
  const std::vector<Widget> kids = managedChildren(form);
  for (size_t i = 0; i < kids.size(); i++) {
    const Box a = boxOf(kids[i]);
    if (a.x < 0 || a.y < 0 || a.x + a.w > f.w || a.y + a.h > f.h)
      *out += describe(kids[i]) + " passes " + describe(form) + "\n";
    if (labelCut(kids[i])) *out += describe(kids[i]) + " cuts its text\n";
    // Each pair is compared once. The shared span is the smaller end minus the larger start,
    // negative if the two are apart: 10 to 60 and 58 to 100 share 2, which is allowed, while a
    // start of 57 shares 3 and counts if the heights share more than 2 as well.
    for (size_t j = i + 1; j < kids.size(); j++) {
      const Box b = boxOf(kids[j]);
      // Shadows of neighbours may share a line or two of pixels.
      const int wide = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
      const int high = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
      if (wide > 2 && high > 2)
        *out += describe(kids[i]) + " overlaps " + describe(kids[j]) + "\n";
    }
    // Nested forms are checked against their own size, since their children's positions are
    // relative to them.
    if (XmIsForm(kids[i])) checkForm(kids[i], out);
    if (XmIsFrame(kids[i]))
      for (Widget inner : managedChildren(kids[i]))
        if (XmIsForm(inner)) checkForm(inner, out);
  }
}
}  // namespace

// The page must be a direct child of the notebook, because its position is compared with the
// parent's size.
std::string XTest::layoutFaults(Widget page) {
  std::string out;
  Widget notebook = XtParent(page);
  const Box p = boxOf(page), n = boxOf(notebook);
  if (p.x < 0 || p.y < 0 || p.x + p.w > n.w || p.y + p.h > n.h)
    out += describe(page) + " passes " + describe(notebook) + "\n";
  checkForm(page, &out);
  return out;
}

std::string XTest::hiddenTabs(Widget notebook) {
  std::string out;
  const Box n = boxOf(notebook);
  for (Widget w : managedChildren(notebook)) {
    unsigned char type = 0;
    XtVaGetValues(w, XmNnotebookChildType, &type, nullptr);
    if (type != XmMAJOR_TAB) continue;
    XWindowAttributes a = {};
    // IsViewable also requires every ancestor to be mapped, so a tab inside a hidden window counts
    // as not shown.
    const bool mapped = XtIsRealized(w) && XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a) &&
                        a.map_state == IsViewable;
    const Box b = boxOf(w);
    if (!mapped || b.x < 0 || b.x + b.w > n.w) out += describe(w) + " not shown\n";
  }
  return out;
}

// Brings up each page in turn, since tabs are placed anew for the current page, and puts the page
// that was showing back at the end.
std::string XTest::notebookFaults(Widget notebook, const std::string& shots) {
  std::string out;
  int current = 1;
  XtVaGetValues(notebook, XmNcurrentPageNumber, &current, nullptr);
  for (Widget w : managedChildren(notebook)) {
    unsigned char type = 0;
    int number = 0;
    XtVaGetValues(w, XmNnotebookChildType, &type, XmNpageNumber, &number, nullptr);
    if (type != XmPAGE) continue;
    XtVaSetValues(notebook, XmNcurrentPageNumber, number, nullptr);
    runUntil([] { return false; }, 150);
    screenshot(shots + "-" + XtName(w));
    std::string faults = layoutFaults(w) + hiddenTabs(notebook);
    // Each fault ends with a newline, so the search always finds one. Every line gets the page's
    // name in front: "a passes b" on page general becomes "general: a passes b".
    for (size_t at = 0; at < faults.size();) {
      const size_t end = faults.find('\n', at);
      out += std::string(XtName(w)) + ": " + faults.substr(at, end - at) + "\n";
      at = end + 1;
    }
  }
  XtVaSetValues(notebook, XmNcurrentPageNumber, current, nullptr);
  return out;
}
