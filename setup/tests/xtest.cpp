#include "xtest.h"

#include <X11/Shell.h>
#include <X11/Xlib.h>
#include <Xm/Xm.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

// LeakSanitizer: Motif keeps a block of its own for each notebook's
// traversal navigator that nothing frees. Named by function, never by
// library, so a leak of the code under test still shows; the toolkit's
// libraries have no frame pointers, so the stacks of their allocations are
// unwound the slow way, or they would stop at XtMalloc and match nothing.
// Both are looked up by the sanitizer runtime: exported from the program.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:_XmSFAddNavigator\n";
}

XvfbServer* XTest::server_ = nullptr;
XtAppContext XTest::app_ = nullptr;
Display* XTest::display_ = nullptr;

void XTest::SetUpTestSuite() {
  if (display_) return;
  server_ = new XvfbServer;
  if (!server_->start()) return;
  XtToolkitInitialize();
  app_ = XtCreateApplicationContext();
  int argc = 0;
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
const ::testing::Environment* const kXServer = ::testing::AddGlobalTestEnvironment(new XServerEnvironment);
}  // namespace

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
  for (Pending* p : pending_) {
    XtRemoveTimeOut(p->id);
    delete p;
  }
  pending_.clear();
  ZuTestEnv::TearDown();
}

void XTest::fire(XtPointer client, XtIntervalId*) {
  auto* p = static_cast<Pending*>(client);
  auto& list = p->test->pending_;
  list.erase(std::remove(list.begin(), list.end(), p), list.end());
  std::function<void()> fn = std::move(p->fn);
  delete p;
  fn();
}

XtIntervalId XTest::after(unsigned long ms, std::function<void()> fn) {
  auto* p = new Pending{this, std::move(fn), 0};
  pending_.push_back(p);
  p->id = XtAppAddTimeOut(app_, ms, fire, p);
  return p->id;
}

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
  XSendEvent(display_, XtWindow(shell_), False, NoEventMask, &e);
  XFlush(display_);
}

bool XTest::runUntil(const std::function<bool()>& done, int ms) {
  bool timedOut = false;
  XtIntervalId id = after(ms, [&] {
    timedOut = true;
    wake();
  });
  while (!done() && !timedOut) XtAppProcessEvent(app_, XtIMAll);
  if (!timedOut) cancel(id);
  return done();
}

int XTest::runTool(const std::vector<std::string>& argv, int ms) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  XFlush(display_);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = -1;
  bool ended = false;
  XtIntervalId next = 0;
  std::function<void()> poll;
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
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void XTest::centre(Widget w, int* x, int* y) {
  Dimension width = 0, height = 0;
  XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
  Position rx = 0, ry = 0;
  XtTranslateCoords(w, static_cast<Position>(width / 2), static_cast<Position>(height / 2), &rx, &ry);
  *x = rx;
  *y = ry;
}

void XTest::screenshot(const std::string& name) {
  std::string dir = std::string(WD_BUILD_DIR) + "/test-artifacts";
  mkdir(dir.c_str(), 0755);
  // By path: another convert or import may come first on PATH.
  runTool({"/usr/bin/import", "-window", "root", dir + "/" + name + ".png"}, 5000);
}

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
