// Message dialogs, the modal loop and the text-field callbacks every dialog
// library shares. Everything runs on the thread of invokeBackend.
#pragma once
#include <Xm/Xm.h>

const int32_t SETUP_MSG_ERROR_TITLE = 7308;
const int32_t SETUP_MSG_OK = 7309;
const int32_t SETUP_MSG_CANCEL = 7310;
const int32_t SETUP_MSG_HELP = 7311;
const int32_t SETUP_MSG_NO_MEMORY = 7312;
const int32_t SETUP_MSG_FILE_DSN_WRITE = 7315;
const int32_t SETUP_MSG_ODBC_INI_WRITE = 7316;
const int32_t SETUP_MSG_BAD_NAME = 7332;
const int32_t SETUP_MSG_LINE_BREAK = 7333;
const int32_t SETUP_MSG_LONG_VALUE = 7334;

// The message dialog made last (named "dialog"), null when none is left.
extern Widget dialog;
// The shell the modal loop serves (null when no loop runs) and its end flag.
extern Widget current_shell;
extern bool loop_done;

// Kind 0 a question (OK and Cancel), 1 information, 2 an error (OK only);
// full-application modal, unmanaged. Destroys the previous dialog first.
// Null for another kind, and after the out-of-memory dialog when Motif
// cannot make it.
Widget createMessageDialog(Widget parent, int kind, const char* message, const char* okLabel,
                           const char* cancelLabel, const char* title);

// Dispatches the toolkit's events and timers until exit_dialog_loop; a
// call while a loop runs returns at once.
void dialog_main_loop(Widget shell);
void exit_dialog_loop();

// Modify-verify callback of a password field: the clear text lives in the
// malloc'ed buffer *(char**)bufferAddress, the field shows one '*' per
// character. A change that cannot be stored is refused.
void checkPassword(Widget widget, XtPointer bufferAddress, XtPointer verify);
// Modify-verify callback: refuses the insertion of a lone line feed.
void discardNewLine(Widget widget, XtPointer client, XtPointer verify);

// Error dialogs, shown at once: a refused write (7315 for a file data
// source, else 7316) and missing memory (7312, whose OK ends the dialog).
void showPermissionError(Widget parent, int fileDsnFlag);
// The error of a save applyChanges refused: what it refused (a name 7332,
// a value with a line break 7333, a value too long 7334, naming the key or
// name), else the refused write above.
void showApplyError(Widget parent, int fileDsnFlag, int why, const char* what);
void showOutOfMemoryError(Widget parent);
// OK of the out-of-memory dialog: hides parent, adds error 7312 to the
// thread's list, ends the loop.
void exitDriverConfig(Widget widget, XtPointer parent, XtPointer call);
void outOfMemoryError(Widget widget);
