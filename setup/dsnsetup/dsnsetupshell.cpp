#include "dsnsetupshell.h"

#include <X11/Shell.h>
#include <Xm/Xm.h>

#include <cstring>

// A font list entry ending in ':' is a font set: text is drawn in the
// locale's encoding, not byte by byte in one font's (which shows UTF-8 as
// Latin-1). The fixed font first, any medium font for the locale's other
// character sets.
const char* const kDsnSetupFallbacks[] = {
    "*fontList: -misc-fixed-medium-r-*--13-*-*-*-*-*-*-*;-*-*-medium-r-normal--*-*-*-*-*-*-*-*:",
    nullptr};

namespace {
XtErrorMsgHandler previousWarning = nullptr;

// A server without fonts of every character set of the locale still draws
// what its fonts hold: no warning on every start.
void warning(String name, String type, String cls, String text, String* params, Cardinal* count) {
  if (name && !strcmp(name, "missingCharsetList")) return;
  if (previousWarning) previousWarning(name, type, cls, text, params, count);
}
}  // namespace

Widget dsnSetupShell(int* argc, char** argv) {
  XtSetLanguageProc(nullptr, nullptr, nullptr);
  XtToolkitInitialize();
  XtAppContext app = XtCreateApplicationContext();
  XtAppSetFallbackResources(app, const_cast<String*>(kDsnSetupFallbacks));
  XtErrorMsgHandler previous = XtAppSetWarningMsgHandler(app, warning);
  if (previous != warning) previousWarning = previous;
  Display* display = XtOpenDisplay(app, nullptr, "wddsnsetup", "WdDsnSetup", nullptr, 0, argc, argv);
  if (!display) return nullptr;
  Widget shell = XtVaAppCreateShell("wddsnsetup", "WdDsnSetup", applicationShellWidgetClass, display, XtNwidth, 1,
                                    XtNheight, 1, XtNmappedWhenManaged, False, nullptr);
  XtRealizeWidget(shell);
  // Motif's own display record, before a dialog library makes its widgets.
  XmUpdateDisplay(shell);
  return shell;
}
