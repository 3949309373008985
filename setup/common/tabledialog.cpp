/*
 * Runs a data-source setup dialog from a key table whose rows tie each configuration key to a
 * widget and a field type. tableInvokeBackend takes over the record and the key list, has the
 * dialog built, looks up its widgets, fills them from the list and runs the event loop until OK or
 * Cancel ends it. Saving goes the other way: a fresh list is built from the widgets and handed to
 * applyChanges. Test Connect saves first, then turns that list into a connection string, asking
 * for a login when no password is stored. The record, the list and the login live in globals
 * shared by the callbacks, so they hold the state of one dialog at a time.
 */
#include "tabledialog.h"

#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/Notebook.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <Xm/ToggleB.h>
#include <odbcinst.h>
#include <strings.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bosfile.h"
#include "setupdialogs.h"
#include "setupkeys.h"
#include "setuphelp.h"
#include "setupstrings.h"
#include "setupwidgets.h"
#include "storedpassword.h"
#include "testconnect.h"
#include "zuerror.h"
#include "zuhex.h"

driverDSNName* driDsnNameL = nullptr;
// First the list handed in, which filling uses up, then whatever the latest apply built from the
// widgets. It is null in between.
nd* keyValNodeHeadL = nullptr;
int exit_code = 0;
std::string tableDriverDescription;

namespace {
const int32_t kMsgInvalidName = 24049;
const int32_t kMsgTestConnect = 24050;
const int32_t kMsgConnected = 24094;
const int32_t kMsgUnreadableStored = 24300;
const int32_t kMsgCannotSend = 24302;

// Entries whose key has no row in the table. They are set aside while filling and copied into each
// list built later, so that saving does not lose them.
nd* carriedKeys = nullptr;
// An error found while filling, shown once the dialog is managed.
std::string pendingMessage;

// Makes an error list the current one for a scope. Copying is ruled out so that the list is given
// up exactly once.
struct CurrentList {
  explicit CurrentList(ZuErrorList* list) { ZuErrorKeeper::setErrorList(list); }
  ~CurrentList() { ZuErrorKeeper::giveUpErrorList(); }
  CurrentList(const CurrentList&) = delete;
  CurrentList& operator=(const CurrentList&) = delete;
};

std::string text(int32_t id) {
  char t[SETUP_TEXT_SIZE];
  return setupText(id, t);
}

void wipe(std::string* s) { setupWipeString(s); }

void message(Widget shell, int kind, const std::string& body, int32_t title) {
  Widget d = createMessageDialog(shell, kind, body.c_str(), text(SETUP_MSG_OK).c_str(), "", text(title).c_str());
  if (d) XtManageChild(d);
}

void noMemory(const TableDialog& d) {
  exit_code = 1;
  showOutOfMemoryError(*d.shell);
}

// Each pointer is nulled after its release because this runs twice on Cancel: once in tableCancel
// and again when tableInvokeBackend cleans up.
void freeAllocatedMemory() {
  FreeLinkedList(keyValNodeHeadL);
  keyValNodeHeadL = nullptr;
  FreeDriverDsnStruct(driDsnNameL);
  driDsnNameL = nullptr;
  FreeLinkedList(carriedKeys);
  carriedKeys = nullptr;
}

// Only hides the dialog and ends the loop. The widgets live on until tableInvokeBackend destroys
// the shell after the loop.
void endDialog(const TableDialog& d) {
  if (*d.shell) XtUnmanageChild(*d.shell);
  exit_dialog_loop();
}

// False when the value cannot be written for this parser.
bool appendValue(std::string* out, const std::string& v, TableBraces braces) {
  return setupAppendValue(out, v, braces == TABLE_BRACES_FIRST_CLOSE);
}

// Uses up keyValNodeHeadL: the list is freed whether or not filling succeeds, and what has no row
// survives in carriedKeys. False means that filling failed.
bool populateUIFromLinkedList(const TableDialog& d) {
  const KeyTable& t = d.table;
  for (nd* node = keyValNodeHeadL; node; node = node->next)
    if (!strcasecmp(node->key, "DSN"))
      snprintf(driDsnNameL->previousDsnName, sizeof driDsnNameL->previousDsnName, "%s", node->value);
  // A file data source's name field shows its path, not a DSN attribute.
  if (driDsnNameL->fileDsnFlag == 1) {
    // Walking by the address of the link lets the head be removed like any other node. After a
    // removal the link stays put, so two DSN nodes in a row are both dropped.
    nd** link = &keyValNodeHeadL;
    while (*link) {
      if (!strcasecmp((*link)->key, "DSN")) {
        nd* gone = *link;
        *link = gone->next;
        free(gone);
        continue;
      }
      link = &(*link)->next;
    }
  }
  std::string unreadable;
  int rc = tableFillFromList(t, keyValNodeHeadL, &carriedKeys, &unreadable);
  FreeLinkedList(keyValNodeHeadL);
  keyValNodeHeadL = nullptr;
  if (d.refresh) d.refresh();
  if (rc) return false;
  // Said once the dialog is up: a message made now would open beneath it.
  if (!unreadable.empty()) pendingMessage = text(kMsgUnreadableStored) + " " + unreadable;
  return true;
}

bool initialize(const TableDialog& d, driverDSNName* record, nd* list) {
  driDsnNameL = record;
  keyValNodeHeadL = list;
  if (record->fileDsnFlag == 1) {
    setupSetFieldText(*d.dsnField, record->fileDsnPath);
    setupSensitive(*d.dsnField, d.dsnLabel ? *d.dsnLabel : nullptr, false);
  }
  return populateUIFromLinkedList(d);
}

// Returns 1 for success, the reverse of tableBuildList. The old list goes first, so after a
// failure the global is null and not stale.
int populateLinkedListFromUI(const TableDialog& d) {
  FreeLinkedList(keyValNodeHeadL);
  keyValNodeHeadL = nullptr;
  nd* list = nullptr;
  if (tableBuildList(d.table, carriedKeys, &list)) return 0;
  keyValNodeHeadL = list;
  const char* dsn = getValueOfKey(list, "DSN");
  snprintf(driDsnNameL->dsnName, sizeof driDsnNameL->dsnName, "%s", dsn ? dsn : "");
  return 1;
}

void helpClicked(Widget w, XtPointer topic, XtPointer) {
  if (driDsnNameL) zuDisplayHelp(tableDriverDescription.c_str(), static_cast<const char*>(topic), w);
}
}  // namespace

int tableIndexOf(const KeyTable& t, const char* key) {
  for (size_t i = 0; i < t.count; i++)
    if (!strcasecmp(tableKey(t, i), key)) return static_cast<int>(i);
  return -1;
}

// Returns how many named widgets were not found; tableInvokeBackend treats anything but 0 as a
// failed build. The leading "*" lets XtNameToWidget match at any depth below root. Rows without a
// name get a null widget and are not counted.
int createListOfWidgets(const KeyTable& t, Widget root) {
  int missing = 0;
  for (size_t i = 0; i < t.count; i++) {
    t.iddlgname[i] = nullptr;
    const char* name = t.widgetNames[i];
    if (!name) continue;
    std::string path = std::string("*") + name;
    t.iddlgname[i] = root ? XtNameToWidget(root, path.c_str()) : nullptr;
    if (!t.iddlgname[i]) missing++;
  }
  return missing;
}

void tableForgetWidgets(const KeyTable& t) {
  for (size_t i = 0; i < t.count; i++) t.iddlgname[i] = nullptr;
}

// Returns 1 as soon as something cannot be copied, selected or filled, leaving the widgets set so
// far as they are. A widget whose key is not in the list keeps the state it was built with.
int tableFillFromList(const KeyTable& t, const nd* list, nd** carried, std::string* unreadable) {
  for (const nd* node = list; node; node = node->next) {
    const int i = tableIndexOf(t, node->key);
    if (i < 0) {
      // Glue keys are dropped here, and so is every unknown key when the caller passes no carried
      // list.
      if (setupGlueKey(node->key) || !carried) continue;
      nd* copy = setupNewNode(node->key, node->value);
      if (!copy) return 1;
      AddNodeToList(carried, copy);
      continue;
    }
    Widget w = t.iddlgname[i];
    if (i == t.skip || !w) continue;
    switch (t.idtype[i]) {
      case IDTYPE_TEXT:
        setupSetFieldText(w, node->value);
        break;
      case IDTYPE_TOGGLE: {
        // Anything but the off text counts as on: with an off text of "0", the values "1", "yes"
        // and the empty string all set the toggle.
        const bool off = t.toggleOffIgnoreCase ? !strcasecmp(node->value, t.toggleOff)
                                               : !strcmp(node->value, t.toggleOff);
        // The last True makes Motif run the toggle's value-changed callbacks, as a click would.
        XmToggleButtonSetState(w, off ? False : True, True);
        break;
      }
      case IDTYPE_DROPDOWN: {
        const TableDrop& drop = t.drops[i];
        // The list shows whole items while the file may keep just the number: "-10" finds the item
        // "-10 - SQL_...". A number not in known gives null, and the fallback is selected instead.
        const char* item = drop.wholeText ? node->value : setupItemOfNumber(drop.known, node->value);
        if (!item || !*item) item = drop.fallback;
        if (item && !setupSelectItem(w, item)) return 1;
        // Called with null arguments, so a changed handler must not rely on its widget or call
        // data.
        if (drop.changed) drop.changed(nullptr, nullptr, nullptr);
        break;
      }
      case IDTYPE_PASSWORD:
        if (setupFillPassword(w, node->value, tableKey(t, i), unreadable)) return 1;
        break;
    }
  }
  return 0;
}

// Gives the whole list or nothing: *out stays null on failure. Rows come in table order, with an
// empty value where there is no widget, and the carried entries follow.
int tableBuildList(const KeyTable& t, const nd* carried, nd** out) {
  *out = nullptr;
  nd* head = nullptr;
  for (size_t i = 0; i < t.count; i++) {
    if (static_cast<int>(i) == t.skip) continue;
    nd* node = setupNewNode(tableKey(t, i), "");
    if (!node) {
      FreeLinkedList(head);
      return 1;
    }
    Widget w = t.iddlgname[i];
    if (w) switch (t.idtype[i]) {
        case IDTYPE_TEXT:
          setupCopyCut(node->value, sizeof node->value, setupFieldText(w));
          break;
        case IDTYPE_TOGGLE:
          setupCopyCut(node->value, sizeof node->value, XmToggleButtonGetState(w) ? t.toggleOn : t.toggleOff);
          break;
        case IDTYPE_DROPDOWN:
          setupCopyCut(node->value, sizeof node->value,
                  t.drops[i].wholeText ? setupSelectedItem(w) : setupSelectedNumber(w));
          break;
        case IDTYPE_PASSWORD: {
          char** clear = t.clear ? t.clear[i] : nullptr;
          // The password comes from the clear buffer, since the field itself is masked. One that
          // does not fit is a failure and is never cut, as cut digits would decode to another
          // password. "abc" needs 8 bytes: the marker, 6 digits and the terminator.
          if (setEncryptedHexifiedValue(clear ? *clear : nullptr, node->value, sizeof node->value)) {
            // The node is not in the list yet, so FreeLinkedList would miss it.
            free(node);
            FreeLinkedList(head);
            return 1;
          }
          break;
        }
      }
    AddNodeToList(&head, node);
  }
  // Copied rather than moved, because the next apply needs the carried entries again.
  for (const nd* c = carried; c; c = c->next) {
    nd* node = setupNewNode(c->key, c->value);
    if (!node) {
      FreeLinkedList(head);
      return 1;
    }
    AddNodeToList(&head, node);
  }
  *out = head;
  return 0;
}

// Returns a string to be released with tableFreeString. Null with *refused set names the key whose
// value cannot be sent; null with *refused empty means that memory ran out or a stored password
// could not be decoded. With dataSource the string starts with DSN=, otherwise with the driver.
// The 8 spare bytes cover the key and punctuation: a 10-character password needs at most 4 for
// "PWD=", 20 doubled, 2 braces and a semicolon, 27 of the 28 reserved.
char* tableConnectionString(const KeyTable& t, const char* description, const nd* list, TableBraces braces,
                            std::string* refused, const char* dataSource, const char* password) {
  refused->clear();
  // Outside the try: a throw after a decoded password went in still wipes them.
  std::string out;
  std::string value;
  try {
    // Doubled braces can double a value: no reallocation may leave a
    // copy of the password behind.
    out.reserve(setupConnectionBound(description, list) + (password ? 2 * strlen(password) + 8 : 0) +
                (dataSource ? 2 * strlen(dataSource) + 8 : 0));
    if (dataSource) {
      out = "DSN=";
      if (!appendValue(&out, dataSource, braces)) {
        *refused = "DSN";
        return nullptr;
      }
      out += ';';
    } else if (!setupAppendDriver(&out, description, braces == TABLE_BRACES_FIRST_CLOSE)) {
      *refused = "DRIVER";
      return nullptr;
    }
    // key=value; value is wiped; false (out wiped, *refused the key) when
    // the value cannot be sent.
    auto send = [&](const char* key) {
      out += key;
      out += '=';
      const bool sent = appendValue(&out, value, braces);
      wipe(&value);
      if (!sent) {
        wipe(&out);
        *refused = key;
        return false;
      }
      out += ';';
      return true;
    };
    for (const nd* node = list; node; node = node->next) {
      const char* key = node->key;
      // The string already opens with this DSN.
      if (dataSource && !strcasecmp(key, "DSN")) continue;
      const int i = tableIndexOf(t, key);
      value = node->value;
      if (!strcasecmp(key, "IANAAppCodePage")) {
        continue;
      } else if (setupFailoverOff(key, &value)) {
      } else if (i >= 0 && t.idtype[i] == IDTYPE_PASSWORD) {
        char* clear = nullptr;
        if (getDehexifiedDecryptedValue(node->value, &clear)) {
          wipe(&out);
          return nullptr;
        }
        value = clear ? clear : "";
        // value now has its own copy, so the decoded buffer is wiped at once; send wipes value in
        // turn.
        freeClearValue(clear);
        if (value.empty()) continue;
      } else if (value.empty()) {
        continue;
      }
      // A key cannot be braced: one that would split the string stays out.
      if (strpbrk(key, ";={}")) {
        // The skipped value may be a decoded password.
        wipe(&value);
        continue;
      }
      if (!send(key)) return nullptr;
    }
    // Null leaves PWD out, while an empty password is still sent.
    if (password) {
      value = password;
      if (!send("PWD")) return nullptr;
    }
    char* result = static_cast<char*>(malloc(out.size() + 1));
    if (result) memcpy(result, out.c_str(), out.size() + 1);
    wipe(&out);
    return result;
  } catch (...) {
    wipe(&value);
    wipe(&out);
    return nullptr;
  }
}

void tableFreeString(char* s) { freeClearValue(s); }

// Checks the name, rebuilds the list from the widgets and saves it. Returns 0 on failure, after a
// message unless there is no record or shell. A file data source skips the name check because its
// field shows a path.
int tableApplyAction(const TableDialog& d) {
  if (!driDsnNameL || !*d.shell) return 0;
  const std::string name = setupFieldText(*d.dsnField);
  if (driDsnNameL->fileDsnFlag != 1 && (name.empty() || !SQLValidDSN(name.c_str()))) {
    message(*d.shell, 2, text(kMsgInvalidName), SETUP_MSG_ERROR_TITLE);
    return 0;
  }
  if (!populateLinkedListFromUI(d)) {
    noMemory(d);
    return 0;
  }
  SetupRefusal why = SETUP_WRITE_FAILED;
  char what[SETUP_KEY_SIZE];
  // Both globals go in by address, so read them afresh afterwards and keep no earlier copy of
  // either pointer.
  int rc = applyChanges(&keyValNodeHeadL, &driDsnNameL, &why, what);
  if (!rc) showApplyError(*d.shell, driDsnNameL->fileDsnFlag == 1, why, what);
  return rc;
}

// When saving fails the dialog stays open for another try. The list is freed in both cases, since
// the next apply builds it again from the widgets.
void tableOk(const TableDialog& d) {
  if (tableApplyAction(d)) {
    endDialog(d);
    FreeDriverDsnStruct(driDsnNameL);
    driDsnNameL = nullptr;
    exit_code = 0;
  }
  FreeLinkedList(keyValNodeHeadL);
  keyValNodeHeadL = nullptr;
}

void tableCancel(const TableDialog& d) {
  endDialog(d);
  freeAllocatedMemory();
  exit_code = 0;
}

namespace {
// The login dialog of a Test Connect that asks for the password.
const TableDialog* loginOf = nullptr;
SetupLogin login = {nullptr, nullptr, nullptr};
// The clear text behind the masked login field. loginClicked takes it over; otherwise forgetLogin
// wipes and frees it.
char* loginClear = nullptr;

void forgetLogin() {
  if (login.dialog) XtDestroyWidget(XtParent(login.dialog));
  login = SetupLogin{nullptr, nullptr, nullptr};
  freeClearValue(loginClear);
  loginClear = nullptr;
}

// Xt can run destroy callbacks after XtDestroyWidget has returned, when login may already describe
// a newer dialog. The comparison keeps a late call from clearing that one.
void loginDestroyed(Widget w, XtPointer, XtPointer) {
  if (w == login.dialog) login = SetupLogin{nullptr, nullptr, nullptr};
}

// Whether the saved values lack a password (one kept in a key without a
// field counts).
bool needsPassword(const nd* list) {
  for (; list; list = list->next)
    if ((!strcasecmp(list->key, "PWD") || !strcasecmp(list->key, "Password")) && *list->value) return false;
  return true;
}

// Tests with the list of the last apply. A null password lets the driver prompt for what is
// missing; any other, even an empty one, forbids prompting. The string names the data source only
// when the table has a login key and this is no file data source; otherwise it names the driver.
void connectWith(const TableDialog& d, const char* password) {
  std::string refused;
  const bool byName = d.loginKey && driDsnNameL->fileDsnFlag != 1;
  char* connection = tableConnectionString(d.table, tableDriverDescription.c_str(), keyValNodeHeadL, d.braces,
                                           &refused, byName ? driDsnNameL->dsnName : nullptr, password);
  if (!connection) {
    if (refused.empty()) {
      noMemory(d);
    } else {
      message(*d.shell, 2, text(kMsgCannotSend) + " " + refused, kMsgTestConnect);
    }
    return;
  }
  {
    // The login asked here is all the driver would prompt for.
    TestConnect test(*d.shell, connection, password ? SQL_DRIVER_NOPROMPT : SQL_DRIVER_COMPLETE);
    if (test.testConnect()) {
      message(*d.shell, 1, text(kMsgConnected), kMsgTestConnect);
    } else if (!(test.getFlags() & 1) && *test.getErrorMsgFromTestConnect()) {
      message(*d.shell, 2, test.getErrorMsgFromTestConnect(), kMsgTestConnect);
    }
  }
  setlocale(LC_CTYPE, "C");
  // The block above has ended, so the TestConnect is destroyed before the string it was given is
  // wiped and freed.
  tableFreeString(connection);
}

void loginClicked(Widget, XtPointer, XtPointer) {
  const TableDialog* d = loginOf;
  if (!d || !login.dialog) return;
  // The login typed here is for this test only: the saved values stay.
  const std::string user = setupFieldText(login.user);
  for (nd* node = keyValNodeHeadL; node; node = node->next)
    if (!strcasecmp(node->key, d->loginKey)) setupCopyCut(node->value, sizeof node->value, user);
  // Ownership moves to this function before the dialog goes, so nothing else frees the password
  // while the test uses it.
  char* password = loginClear;
  loginClear = nullptr;
  if (login.dialog) XtDestroyWidget(XtParent(login.dialog));
  login = SetupLogin{nullptr, nullptr, nullptr};
  // Null would mean that no login was asked for, so an untouched password field is passed as an
  // empty string.
  connectWith(*d, password ? password : "");
  freeClearValue(password);
}

void loginCancelled(Widget, XtPointer, XtPointer) { forgetLogin(); }
}  // namespace

// Saves the dialog's values before testing; if that fails, tableApplyAction has dealt with it and
// no test is run.
void tableTestConnect(const TableDialog& d) {
  if (!tableApplyAction(d)) return;
  if (!d.loginKey || !needsPassword(keyValNodeHeadL)) {
    connectWith(d, nullptr);
    return;
  }
  // A login dialog still open from an earlier click is removed together with its password.
  forgetLogin();
  const char* user = getValueOfKey(keyValNodeHeadL, d.loginKey);
  login = setupLoginDialog(*d.shell, user ? user : "", &loginClear, loginClicked, loginCancelled);
  if (!login.dialog) {
    noMemory(d);
    return;
  }
  // Only the address is kept, so d must outlive the login dialog.
  loginOf = &d;
  XtAddCallback(login.dialog, XmNdestroyCallback, loginDestroyed, nullptr);
  XtManageChild(login.dialog);
}

// Owns record and list from the call on and frees them on every path. Returns exit_code, 0 or 1;
// OK and Cancel set it back to 0 even after an earlier error.
int tableInvokeBackend(const TableDialog& d, Widget parent, driverDSNName* record, nd* list) {
  // Without a display there is nothing to show the dialog on; what was
  // handed over is still ours to free.
  if (!parent || !record || !XtDisplayOfObject(parent)) {
    FreeDriverDsnStruct(record);
    FreeLinkedList(list);
    return 1;
  }
  ZuErrorList errors(nullptr, 1);
  // Declared after errors, so it gives the list up before the list is destroyed.
  CurrentList current(&errors);
  exit_code = 0;
  bosSetInstallDir(nullptr);
  openSetupStrings();
  try {
    tableDriverDescription = record->driverDescription;
  } catch (...) {
    exit_code = 1;
  }
  // From here freeAllocatedMemory releases the record, even if the build fails.
  driDsnNameL = record;
  if (exit_code == 0) {
    if (!d.build(parent, record->driverLibraryPath, tableDriverDescription.c_str()) ||
        createListOfWidgets(d.table, *d.shell)) {
      // Said over the dialog's own shell, never over the caller's window,
      // which the dialog's OK would hide.
      exit_code = 1;
      // The global does not hold the list yet; initialize would have stored it there, so this path
      // frees it directly.
      FreeLinkedList(list);
      if (*d.shell) showOutOfMemoryError(*d.shell);
    } else if (!initialize(d, record, list)) {
      noMemory(d);
    }
    if (*d.shell && exit_code == 0) {
      XtManageChild(*d.shell);
      if (!pendingMessage.empty()) message(*d.shell, 2, pendingMessage, SETUP_MSG_ERROR_TITLE);
    }
    pendingMessage.clear();
    // Also runs after a failed build or fill when a shell exists, because the error message over
    // it needs the event loop.
    if (*d.shell) dialog_main_loop(*d.shell);
  } else {
    FreeLinkedList(list);
  }
  // Before the main shell goes, the login dialog is destroyed and its password wiped.
  forgetLogin();
  loginOf = nullptr;
  closeSetupStrings();
  freeAllocatedMemory();
  if (d.release) d.release();
  if (*d.shell) XtDestroyWidget(XtParent(*d.shell));
  *d.shell = nullptr;
  // The table outlives this call and would otherwise keep the ids of destroyed widgets.
  tableForgetWidgets(d.table);
  return exit_code;
}

// ---- widget helpers ----

bool tableHelpButton(Widget form, const char* topic) { return setupHelpButton(form, 15, helpClicked, topic); }
