/*
 * Puts up the modal Motif message boxes and runs the nested event loop a dialog waits in. Boxes go
 * through makeDialog, which replaces the previous one and records the new one in the global
 * dialog; a destroy callback clears that record. dialog_main_loop and exit_dialog_loop work
 * together through current_shell and loop_done. When memory runs out, the parent is hidden, an
 * error is added to the list and the loop is ended, with or without a box. The modify-verify
 * callbacks alter or refuse an edit before the field takes it.
 */
#include "setupdialogs.h"

#include <Xm/MessageB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include <cstdlib>
#include <cstring>

#include "setupglue.h"
#include "setupstrings.h"
#include "storedpassword.h"
#include "zuerror.h"

Widget dialog = nullptr;
Widget current_shell = nullptr;
bool loop_done = true;

namespace {
// A dialog destroyed with its parent is no longer ours to destroy.
void forgetDialog(Widget w, XtPointer, XtPointer) {
  // Xt may finish destroying a box after its replacement has been recorded, so the pointer is
  // cleared only when it still names this widget.
  if (dialog == w) dialog = nullptr;
}

void hide(Widget w) {
  if (!w) return;
  // A shell is popped down; another widget is unmanaged, which for the child of a Motif dialog
  // shell takes the shell off the screen too.
  if (XtIsShell(w)) {
    XtPopdown(w);
  } else {
    XtUnmanageChild(w);
  }
}

// The out-of-memory report without a dialog: what its OK would do.
void reportNoMemory(Widget parent) {
  char text[SETUP_TEXT_SIZE];
  hide(parent);
  addDatabaseError(static_cast<uint16_t>(SETUP_MSG_NO_MEMORY), SETUP_MSG_NO_MEMORY,
                   reinterpret_cast<const unsigned char*>(setupText(SETUP_MSG_NO_MEMORY, text)), ZU_ERROR, zuCPUTF8);
  exit_dialog_loop();
}

Widget makeDialog(Widget parent, int kind, const char* message, const char* okLabel, const char* cancelLabel,
                  const char* title) {
  if (!parent || kind < 0 || kind > 2) return nullptr;
  if (dialog) {
    Widget old = dialog;
    // Cleared before the destroy, so that no code run by it finds a dying widget in dialog.
    dialog = nullptr;
    XtDestroyWidget(old);
  }
  XmString texts[4] = {XmStringCreateLocalized(const_cast<char*>(message ? message : "")),
                       XmStringCreateLocalized(const_cast<char*>(okLabel ? okLabel : "")),
                       XmStringCreateLocalized(const_cast<char*>(cancelLabel ? cancelLabel : "")),
                       XmStringCreateLocalized(const_cast<char*>(title ? title : ""))};
  Widget d = nullptr;
  // The strings are made together and tested once; the loop below frees those that were made,
  // whatever failed, since the widget keeps copies of its own.
  if (texts[0] && texts[1] && texts[2] && texts[3]) {
    Arg args[5];
    int n = 0;
    XtSetArg(args[n], XmNmessageString, texts[0]);
    n++;
    XtSetArg(args[n], XmNokLabelString, texts[1]);
    n++;
    XtSetArg(args[n], XmNcancelLabelString, texts[2]);
    n++;
    XtSetArg(args[n], XmNdialogTitle, texts[3]);
    n++;
    XtSetArg(args[n], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL);
    n++;
    char name[] = "dialog";
    if (kind == 0) {
      d = XmCreateQuestionDialog(parent, name, args, n);
    } else if (kind == 1) {
      d = XmCreateInformationDialog(parent, name, args, n);
    } else {
      d = XmCreateErrorDialog(parent, name, args, n);
    }
  }
  for (XmString s : texts)
    if (s) XmStringFree(s);
  if (!d) return nullptr;
  // Motif gives the box OK, Cancel and Help. Help goes, and Cancel stays only for a question, so
  // cancelLabel is not seen for kinds 1 and 2.
  XtUnmanageChild(XmMessageBoxGetChild(d, XmDIALOG_HELP_BUTTON));
  if (kind != 0) XtUnmanageChild(XmMessageBoxGetChild(d, XmDIALOG_CANCEL_BUTTON));
  XtAddCallback(d, XmNdestroyCallback, forgetDialog, nullptr);
  dialog = d;
  return d;
}
}  // namespace

Widget createMessageDialog(Widget parent, int kind, const char* message, const char* okLabel,
                           const char* cancelLabel, const char* title) {
  Widget d = makeDialog(parent, kind, message, okLabel, cancelLabel, title);
  // A null parent or an unknown kind returns null silently; with valid arguments null means that
  // creation failed.
  if (!d && parent && kind >= 0 && kind <= 2) showOutOfMemoryError(parent);
  return d;
}

void dialog_main_loop(Widget shell) {
  // The two globals describe a single loop, so a nested call must not overwrite them.
  if (current_shell || !shell) return;
  loop_done = false;
  // Set before events are dispatched, because exit_dialog_loop does nothing while it is null.
  current_shell = shell;
  XtAppContext app = XtWidgetToApplicationContext(shell);
  // XtIMAll: a timer or an input source that ends the loop ends it at once,
  // without waiting for a further X event.
  while (!loop_done) XtAppProcessEvent(app, XtIMAll);
  loop_done = true;
  current_shell = nullptr;
}

void exit_dialog_loop() {
  if (current_shell) loop_done = true;
}

// Applies the pending edit to the clear buffer, then masks the inserted text. With "abc" stored,
// replacing positions 1 to 2 by "xy" gives removed 1 and size 3 - 1 + 2 + 1 = 5, and builds "axyc"
// with its null.
void checkPassword(Widget, XtPointer bufferAddress, XtPointer verify) {
  auto* cbs = static_cast<XmTextVerifyCallbackStruct*>(verify);
  char** clear = static_cast<char**>(bufferAddress);
  if (!cbs || !clear || cbs->reason == XmCR_ACTIVATE) return;
  size_t have = *clear ? strlen(*clear) : 0;
  size_t start = cbs->startPos < 0 ? 0 : static_cast<size_t>(cbs->startPos);
  size_t end = cbs->endPos < 0 ? 0 : static_cast<size_t>(cbs->endPos);
  // Positions past the buffer would make the unsigned subtractions below wrap around.
  if (start > have) start = have;
  if (end > have) end = have;
  size_t length = cbs->text && cbs->text->ptr && cbs->text->length > 0 ? static_cast<size_t>(cbs->text->length) : 0;
  // Build the new clear text before touching the old one, so that a
  // refused change leaves both the field and the buffer as they were.
  size_t removed = start < end ? end - start : 0;
  size_t size = have - removed + length + 1;
  char* next = static_cast<char*>(malloc(size));
  if (!next) {
    cbs->doit = False;
    return;
  }
  if (have) memcpy(next, *clear, start);
  memcpy(next + start, length ? cbs->text->ptr : "", length);
  if (have) memcpy(next + start + length, *clear + start + removed, have - start - removed);
  next[size - 1] = '\0';
  freeClearValue(*clear);
  *clear = next;
  // Motif inserts this text after the callback returns. One '*' per byte keeps the field as long
  // as the buffer, so later positions fit both.
  for (size_t i = 0; i < length; i++) cbs->text->ptr[i] = '*';
}

void discardNewLine(Widget, XtPointer, XtPointer verify) {
  auto* cbs = static_cast<XmTextVerifyCallbackStruct*>(verify);
  if (cbs && cbs->text && cbs->text->length == 1 && cbs->text->ptr && cbs->text->ptr[0] == '\n') cbs->doit = False;
}

void showPermissionError(Widget parent, int fileDsnFlag) {
  char message[SETUP_TEXT_SIZE], ok[SETUP_TEXT_SIZE], title[SETUP_TEXT_SIZE];
  Widget d = createMessageDialog(parent, 2,
                                 setupText(fileDsnFlag ? SETUP_MSG_FILE_DSN_WRITE : SETUP_MSG_ODBC_INI_WRITE, message),
                                 setupText(SETUP_MSG_OK, ok), "", setupText(SETUP_MSG_ERROR_TITLE, title));
  if (d) XtManageChild(d);
}

void showApplyError(Widget parent, int fileDsnFlag, int why, const char* what) {
  const int32_t id = why == SETUP_REFUSED_NAME         ? SETUP_MSG_BAD_NAME
                     : why == SETUP_REFUSED_LINE_BREAK ? SETUP_MSG_LINE_BREAK
                     : why == SETUP_REFUSED_LONG_VALUE ? SETUP_MSG_LONG_VALUE
                                                       : 0;
  // Other reasons have no text of their own and are reported as a failed write.
  if (!id) {
    showPermissionError(parent, fileDsnFlag);
    return;
  }
  char ok[SETUP_TEXT_SIZE], title[SETUP_TEXT_SIZE];
  const std::string message = setupFormat(id, what);
  Widget d = createMessageDialog(parent, 2, message.c_str(), setupText(SETUP_MSG_OK, ok), "",
                                 setupText(SETUP_MSG_ERROR_TITLE, title));
  if (d) XtManageChild(d);
}

void showOutOfMemoryError(Widget parent) {
  char message[SETUP_TEXT_SIZE], ok[SETUP_TEXT_SIZE], title[SETUP_TEXT_SIZE];
  // Never through createMessageDialog: its failure would come back here.
  Widget d = makeDialog(parent, 2, setupText(SETUP_MSG_NO_MEMORY, message), setupText(SETUP_MSG_OK, ok), "",
                        setupText(SETUP_MSG_ERROR_TITLE, title));
  // With no box there is no OK to wait for, so its work is done at once.
  if (!d) {
    reportNoMemory(parent);
    return;
  }
  // parent travels as client data, so that OK can hide it before the loop ends.
  XtAddCallback(d, XmNokCallback, exitDriverConfig, parent);
  XtManageChild(d);
}

void exitDriverConfig(Widget, XtPointer parent, XtPointer) { reportNoMemory(static_cast<Widget>(parent)); }

void outOfMemoryError(Widget widget) {
  hide(widget);
  addError(static_cast<uint16_t>(SETUP_MSG_NO_MEMORY));
  exit_dialog_loop();
}
