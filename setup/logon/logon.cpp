// The logon dialog back ends: one small modal dialog per driver family that
// shows the caller's connection values and hands back edited copies. One
// source, two libraries: libsetupback.so, and libsetupbackw.so
// (SETUPBACKW) with its own families and differences.
//
// Ownership: the caller passes malloc'ed strings (or null); on OK each value
// replaced is wiped and freed here and the caller owns the new copy; on
// Cancel nothing changes. Every password field is masked: the clear text
// lives in the family's buffer, which is wiped when the call ends.
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/Protocols.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boscatalog.h"
#include "bosload.h"
#include "setupdialogs.h"
#include "storedpassword.h"
#include "zuerror.h"
#include "zumemory.h"

// C linkage keeps the entry point names unmangled, so a caller can look them up by plain name;
// default visibility exports them even when the library is built with hidden symbols. The rest of
// this file sits in the unnamed namespace and stays private to the library.
#define LOGON_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

#ifdef SETUPBACKW
// The two builds differ in the catalogue their texts come from and in kWide, which picks table
// entries and dependency rules below. Code for both variants is compiled in either build, apart
// from the entry points under SETUPBACKW at the end.
const char kCatalogue[] = "setupbackw";
const bool kWide = true;
#else
const char kCatalogue[] = "setupback";
const bool kWide = false;
#endif

const int32_t kMsgOk = 7309, kMsgCancel = 7310, kMsgHelp = 7311;
const int32_t kMsgHelpNotFound = 7401, kMsgHelpOpen = 7402, kMsgHelpSize = 7403, kMsgHelpMemory = 7404,
              kMsgHelpEmpty = 7405;
// A help file larger than this is shown cut: the window is for a page of text.
const off_t kHelpMax = 1 << 20;

// Read by runDialog: kOpenClose loads the catalogue before the dialog and frees it afterwards,
// kOpenKeep loads it and leaves it loaded, kNeither does neither.
enum Catalogue { kOpenClose, kOpenKeep, kNeither };
enum Layout { kSimple, kDrda, kOraclewp, kMysql };
// What OK makes of an empty field: a new "" (most), null with the old value
// freed, or the caller's value left as it was.
enum EmptyRule { kEmptyText, kEmptyNull, kEmptyKeep };

// The DB2 row of the wide build uses all eight. The second dimension of changeClients is a literal
// 8 and has to grow with this value, since watch indexes it by field position.
const int kMaxFields = 8;

// The place of an entry in Family::fields is its place on screen; arg is its place in the caller's
// argument list. The two may differ: ingres shows database last (index 3), yet reads and writes it
// through argument 1.
struct FieldDef {
  const char* name;  // the text field's widget name
  int32_t label;
  int arg;  // position among the string arguments
  bool password;
};

// One row describes a whole dialog. shortName goes into the help file's name, dialogName is the
// Motif widget name, which several rows may share (oracle, oraclewp and mysql do). fieldCount, not
// the number of initialised entries, bounds the loops: the narrow drda row lists eight fields but
// uses seven, so authmethod gets no widget and is not copied back.
struct Family {
  const char* shortName;
  const char* dialogName;
  int32_t title, helpTitle;
  Catalogue catalogue;
  Layout layout;
  EmptyRule empty;
  int fieldCount;
  FieldDef fields[kMaxFields];
};

// Kept per family between calls, so that a dialog built once is shown again. The callbacks hold
// pointers to this object and to its clear member, so it must stay at one address while the
// widgets exist.
struct State {
  Widget dialog = nullptr;
  Widget fields[kMaxFields] = {};
  char* clear = nullptr;  // the masked password's clear text
  int exitCode = -1;
  bool filling = false;  // the dependency callbacks wait while the call fills the fields
};

// Label ids of the fields.
const int32_t kDatabase = 24004, kUserId = 24005, kPassword = 24006, kHost = 24007, kServer = 24008, kPort = 24024,
              kServerName = 24042, kNetAddress = 24027, kIp = 24036, kDb2Port = 24037, kLocation = 24023,
              kCollection = 24033, kSid = 24032, kServiceName = 24040, kUserName = 7328, kAuthMethod = 24041;

#define F(name, label, arg, pwd) {name, label, arg, pwd}
const FieldDef kPwd3 = F("password", kPassword, 2, true);

// The values index kFamilies, states and changeClients alike. A new family needs its enumerator
// and its table row at the same position, or a dialog would run with another family's fields.
enum FamilyIndex {
  kDb2, kDrdaF, kInterbase, kIfcl, kInformix, kIngres, kOracle, kOraclewpF, kKel10, kKel9, kSybase, kTds, kTera,
  kMysqlF, kFamilyCount
};

const Family kFamilies[kFamilyCount] = {
    {"db2", "db2", 24010, 24009, kOpenClose, kSimple, kEmptyText, 3,
     {F("database", kDatabase, 0, false), F("userid", kUserId, 1, false), kPwd3}},
    {"drda", "drda", 24022, 24021, kWide ? kNeither : kOpenKeep, kDrda, kEmptyText, kWide ? 8 : 7,
     {F("ipaddress", kIp, 0, false), F("port", kDb2Port, 1, false), F("location", kLocation, 2, false),
      F("collection", kCollection, 3, false), F("database", kDatabase, 4, false), F("userid", kUserName, 5, false),
      F("password", kPassword, 6, true), F("authmethod", kAuthMethod, 7, false)}},
    {"interbase", "interbase", 24048, 24047, kOpenClose, kSimple, kEmptyText, 4,
     {F("database", kDatabase, 0, false), F("host", kHost, 1, false), F("userid", kUserId, 2, false),
      F("password", kPassword, 3, true)}},
    {"ifcl", "ifcl", 24026, 24025, kOpenClose, kSimple, kEmptyText, 6,
     {F("host", kHost, 0, false), F("port", kPort, 1, false), F("servername", kWide ? kServer : kServerName, 2, false),
      F("database", kDatabase, 3, false), F("userid", kUserId, 4, false), F("password", kPassword, 5, true)}},
    {"informix", "informix", 24012, 24011, kOpenClose, kSimple, kEmptyText, 4,
     {F("database", kDatabase, 0, false), F("host", kHost, 1, false), F("userid", kUserId, 2, false),
      F("password", kPassword, 3, true)}},
    {"ingres", "ingres", 24014, 24013, kNeither, kSimple, kEmptyText, 4,
     {F("server", kServer, 0, false), F("userid", kUserId, 2, false), F("password", kPassword, 3, true),
      F("database", kDatabase, 1, false)}},
    {"oracle", "oracle", 24016, 24015, kOpenClose, kSimple, kEmptyText, 3,
     {F("server", kServer, 0, false), F("userid", kUserId, 1, false), kPwd3}},
    {"oraclewp", "oracle", 24031, 24030, kOpenClose, kOraclewp, kWide ? kEmptyKeep : kEmptyNull, 7,
     {F("host", kHost, 0, false), F("port", kPort, 1, false), F("sid", kSid, 2, false),
      F("servicename", kServiceName, 5, false), F("servername", kServerName, 6, false),
      F("userid", kUserName, 3, false), F("password", kPassword, 4, true)}},
    {"kel10", "kel10", 24039, 24038, kNeither, kSimple, kEmptyText, 5,
     {F("host", kHost, 0, false), F("port", kPort, 1, false), F("database", kDatabase, 2, false),
      F("userid", kUserId, 3, false), F("password", kPassword, 4, true)}},
    {"kel9", "kel9", 24020, 24019, kNeither, kSimple, kEmptyText, 5,
     {F("host", kHost, 0, false), F("port", kPort, 1, false), F("database", kDatabase, 2, false),
      F("userid", kUserId, 3, false), F("password", kPassword, 4, true)}},
    {"sybase", "sybase", 24018, 24017, kOpenClose, kSimple, kEmptyText, 4,
     {F("server", kServer, 0, false), F("userid", kUserId, 1, false), F("password", kPassword, 2, true),
      F("database", kDatabase, 3, false)}},
    {"tds", "tds", 24029, 24028, kOpenClose, kSimple, kEmptyText, 4,
     {F("networkaddress", kNetAddress, 0, false), F("userid", kUserId, 1, false), F("password", kPassword, 2, true),
      F("database", kDatabase, 3, false)}},
    // The third string has no field and stays as given.
    {"tera", "tera", kWide ? 24039 : 24247, kWide ? 24038 : 24248, kWide ? kNeither : kOpenKeep, kSimple, kEmptyText,
     5,
     {F("host", kHost, 0, false), F("port", kPort, 1, false), F("database", kDatabase, 3, false),
      F("userid", kUserId, 4, false), F("password", kPassword, 5, true)}},
    {"mysql", "oracle", 24045, 24046, kOpenClose, kMysql, kEmptyNull, 5,
     {F("host", kHost, 0, false), F("port", kPort, 1, false), F("database", kSid, 2, false),
      F("userid", kUserName, 3, false), F("password", kPassword, 4, true)}},
};
#undef F

// Parallel to kFamilies; indexOf turns a State pointer back into the family's number by its
// distance from the start of this array, so a State created elsewhere would not work.
State states[kFamilyCount];

// The modal loop's dialog and its end flag.
Widget current_dialog = nullptr;
// True while no loop runs. dialogMainLoop clears it, and exitDialogLoop or the destruction of the
// shown dialog sets it again.
bool loop_done = true;
Widget helpdialog = nullptr;

std::string text(int32_t id) {
  unsigned char buffer[ZU_MAX_MESSAGE];
  LoadString(kCatalogue, static_cast<uint16_t>(id), buffer, 0);
  return reinterpret_cast<char*>(buffer);
}

// The text of id with each "%s" taking the next argument; the text is
// never a format.
std::string fill(int32_t id, const char* a1, const char* a2 = nullptr) {
  // Example: "Cannot open %s: %s" with "a.txt" and "denied" gives "Cannot open a.txt: denied". A
  // text without placeholders still shows the arguments: "Failed" becomes "Failed a.txt denied". A
  // null argument adds nothing, and a third "%s" is copied as it stands.
  std::string t = text(id), out;
  const char* args[2] = {a1, a2};
  int next = 0;
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] == '%' && i + 1 < t.size() && t[i + 1] == 's' && next < 2) {
      out += args[next] ? args[next] : "";
      next++;
      i++;
    } else {
      out += t[i];
    }
  }
  // Arguments the text had no place for go to the end, each after a space, so a translation that
  // lacks a "%s" does not lose the file name or the reason.
  for (; next < 2; next++)
    if (args[next]) out += std::string(" ") + args[next];
  return out;
}

// The caller owns the result and releases it with XmStringFree. Motif widgets copy compound string
// resources, so it can be freed as soon as the widget is created.
XmString xs(const std::string& s) { return XmStringCreateLocalized(const_cast<char*>(s.c_str())); }

// ---- the modal loop ----

void dialogMainLoop(Widget dialog) {
  // One loop at a time: with a dialog already current the call returns at once. runDialog makes
  // the same test earlier, before it touches any state.
  if (current_dialog || !dialog) return;
  loop_done = false;
  current_dialog = dialog;
  XtAppContext app = XtWidgetToApplicationContext(dialog);
  // XtIMAll: a timer or input callback that ends the loop (or runs a loop
  // of its own that takes the wake-up exposure) ends it at once.
  while (!loop_done) XtAppProcessEvent(app, XtIMAll);
  current_dialog = nullptr;
}

// Setting the flag alone could leave XtAppProcessEvent blocked until something else happens. Width
// and height 0 mean the area up to the window's right and bottom edges, and the last argument asks
// for the Expose event.
void exitDialogLoop() {
  loop_done = true;
  // An exposure wakes a loop that waits for the next X event.
  if (current_dialog && XtIsRealized(current_dialog))
    XClearArea(XtDisplay(current_dialog), XtWindow(current_dialog), 0, 0, 0, 0, True);
}

// ---- help ----

void helpOkCB(Widget w, XtPointer, XtPointer) {
  // The pointer is not cleared here: Xt may put off the actual destruction until the current event
  // has been dispatched, and forgetHelp clears it when the destroy callback runs.
  if (helpdialog) XtDestroyWidget(helpdialog);
}

// The comparison matters when helpText replaces an open help window: the old widget's destroy
// callback can run after helpdialog already points to the new one, which must then be kept.
void forgetHelp(Widget w, XtPointer, XtPointer) {
  if (helpdialog == w) helpdialog = nullptr;
}

// Columns and rows of the help text: the longest line (lines after the
// first count their line feed), at least 25, plus one, at most 81; one row
// per line, at most 20.
void logonHelpSize(const char* t, int* columns, int* rows) {
  // Example: a first line of 3 characters, a line feed and a second line of 30 give lengths 3 and
  // 31, so 32 columns and 2 rows. An empty text gives 26 columns and 1 row.
  int longest = 0, lines = 0, current = 0;
  size_t n = strlen(t);
  for (size_t i = 0; i < n; i++) {
    if (t[i] == '\n') {
      // Lines after the first count their line feed.
      int length = current + (lines > 0 ? 1 : 0);
      if (length > longest) longest = length;
      lines++;
      current = 0;
    } else {
      current++;
    }
  }
  // Counts a last line that has no line feed, and gives an empty text its one row. A text ending
  // in a line feed adds no row: "a\n" has one line.
  if (current > 0 || lines == 0) {
    int length = current + (lines > 0 ? 1 : 0);
    if (length > longest) longest = length;
    lines++;
  }
  if (longest < 25) longest = 25;
  *columns = longest + 1 > 81 ? 81 : longest + 1;
  *rows = lines > 20 ? 20 : lines;
}

// Shows the text over the dialog whose loop is running and does nothing without one. It returns at
// once: the help window gets its events from that same loop, and its full application modal style
// keeps input from the dialog beneath until it is closed.
void helpText(const std::string& title, const std::string& body) {
  Widget over = current_dialog;
  if (!over) return;
  if (helpdialog) XtDestroyWidget(helpdialog);
  XmString ok = xs(text(kMsgOk)), t = xs(title);
  Arg args[3];
  int n = 0;
  XtSetArg(args[n], XmNokLabelString, ok);
  n++;
  XtSetArg(args[n], XmNdialogTitle, t);
  n++;
  XtSetArg(args[n], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL);
  n++;
  char name[] = "help";
  // Motif's creation functions take a non-const char*, hence the local name arrays here and for
  // the text widget.
  helpdialog = XmCreateTemplateDialog(over, name, args, n);
  XmStringFree(ok);
  XmStringFree(t);
  if (!helpdialog) return;
  XtAddCallback(helpdialog, XmNdestroyCallback, forgetHelp, nullptr);
  XtAddCallback(helpdialog, XmNokCallback, helpOkCB, nullptr);
  int columns = 0, rows = 0;
  logonHelpSize(body.c_str(), &columns, &rows);
  n = 0;
  // Exactly as many slots as the settings below; another XtSetArg needs a larger array.
  Arg targs[7];
  XtSetArg(targs[n], XmNeditMode, XmMULTI_LINE_EDIT);
  n++;
  XtSetArg(targs[n], XmNeditable, False);
  n++;
  XtSetArg(targs[n], XmNwordWrap, True);
  n++;
  XtSetArg(targs[n], XmNcursorPositionVisible, False);
  n++;
  XtSetArg(targs[n], XmNcolumns, static_cast<short>(columns));
  n++;
  XtSetArg(targs[n], XmNrows, static_cast<short>(rows));
  n++;
  XtSetArg(targs[n], XmNscrollHorizontal, False);
  n++;
  char tname[] = "scrolltext";
  Widget textWidget = XmCreateScrolledText(helpdialog, tname, targs, n);
  XmTextSetString(textWidget, const_cast<char*>(body.c_str()));
  XtManageChild(textWidget);
  // Managing the dialog pops it up, so it comes last, when the text is in place and the window can
  // take its size from it.
  XtManageChild(helpdialog);
}

// Reads errno, so it has to run before any other library call that may change it.
std::string errorText() { return strerror(errno); }

// Success and failure end in the same window: what cannot be located, opened, measured or read is
// reported as the help text itself, under the help title. Each path closes the file and frees the
// buffer before the window is built.
void helpFile(const std::string& title, const char* name) {
  char path[BOS_NAME_SIZE];
  if (bosLocateFile(path, name, BOS_LOCATE_CWD | BOS_LOCATE_HOME | BOS_LOCATE_ZU | BOS_LOCATE_LIBPATH |
                                    BOS_LOCATE_PATH)) {
    helpText(title, fill(kMsgHelpNotFound, name));
    return;
  }
  FILE* f = fopen(path, "r");
  if (!f) {
    helpText(title, fill(kMsgHelpOpen, path, errorText().c_str()));
    return;
  }
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    // Taken before fclose, which may set errno itself and hide the reason fstat failed.
    std::string why = errorText();
    fclose(f);
    helpText(title, fill(kMsgHelpSize, path, why.c_str()));
    return;
  }
  // A file of 3 MB is read up to 1048576 bytes. The buffer gets one byte more for the terminator
  // written at body[got].
  size_t size = static_cast<size_t>(st.st_size > kHelpMax ? kHelpMax : st.st_size);
  char* body = static_cast<char*>(malloc(size + 1));
  if (!body) {
    fclose(f);
    errno = ENOMEM;
    helpText(title, fill(kMsgHelpMemory, path, errorText().c_str()));
    return;
  }
  // A short read is accepted and shown; just zero bytes count as failure. The reason is saved
  // before fclose, and for a file of size 0, where no read took place and errno says nothing,
  // "empty file" is shown instead.
  size_t got = size ? fread(body, 1, size, f) : 0;
  std::string why = errorText();
  fclose(f);
  if (got == 0) {
    free(body);
    helpText(title, fill(kMsgHelpEmpty, path, got == 0 && size == 0 ? "empty file" : why.c_str()));
    return;
  }
  body[got] = 0;
  // Built from a C string, so the shown text ends at the first NUL byte if the file holds one.
  std::string shown(body);
  free(body);
  helpText(title, shown);
}

// ---- one family's dialog ----

int indexOf(const State* s) { return static_cast<int>(s - states); }

// Motif returns an allocated copy that must go back through XtFree, which accepts null. For a
// password field this is the masked text; copyValue takes the clear text from State::clear
// instead.
std::string fieldText(Widget w) {
  char* v = XmTextFieldGetString(w);
  std::string s = v ? v : "";
  XtFree(v);
  return s;
}

// False for an empty field and equally for a name the family does not have.
bool has(State* s, const char* name) {
  const Family& f = kFamilies[indexOf(s)];
  for (int i = 0; i < f.fieldCount; i++)
    if (!strcmp(f.fields[i].name, name)) return !fieldText(s->fields[i]).empty();
  return false;
}

Widget field(State* s, const char* name) {
  const Family& f = kFamilies[indexOf(s)];
  for (int i = 0; i < f.fieldCount; i++)
    if (!strcmp(f.fields[i].name, name)) return s->fields[i];
  return nullptr;
}

// A name the family does not have is ignored. An insensitive field keeps its text, so its value is
// still copied back on OK.
void enable(State* s, const char* name, bool on) {
  if (Widget w = field(s, name)) XtSetSensitive(w, on ? True : False);
}

// DB2: location, collection and database, when the dialog is filled and
// after a change (changed: the field that changed, null at filling).
void drdaDepend(State* s, const char* changed) {
  // Location and collection form one way to name the target, database the other; text in one side
  // switches the other off. The fields are read afresh on each call, so the result depends on
  // their present content and, through changed, on which of them was edited.
  const bool loc = has(s, "location"), col = has(s, "collection"), db = has(s, "database");
  if (kWide) {
    // At filling, database wins: with both database and location given, just database stays open.
    // A collection alone leaves all three open here, while a later edit of location or collection
    // also closes database for a collection alone.
    if (!changed) {
      enable(s, "location", !db);
      enable(s, "collection", !db);
      enable(s, "database", db || !loc);
    } else if (!strcmp(changed, "database")) {
      enable(s, "location", !db);
      enable(s, "collection", !db);
    } else {
      enable(s, "database", !loc && !col);
    }
    return;
  }
  if (!changed) {
    // With database and location both stored, all three fields stay open so that either side can
    // be cleared; with database and no location, the other two are closed.
    if (db) {
      enable(s, "database", true);
      enable(s, "location", loc);
      enable(s, "collection", loc);
    } else {
      enable(s, "database", !loc);
      enable(s, "location", true);
      enable(s, "collection", true);
    }
    return;
  }
  // After an edit, text in location or collection keeps database open just as long as it still has
  // text to delete. Once it is emptied, it closes. With both of the others empty, database is open
  // and its own text decides about them.
  if (loc || col) {
    enable(s, "location", true);
    enable(s, "collection", true);
    enable(s, "database", db);
  } else {
    enable(s, "location", !db);
    enable(s, "collection", !db);
    enable(s, "database", true);
  }
}

void oraclewpDepend(State* s) {
  // These four describe the server directly; servername is the alternative to all of them.
  const char* four[4] = {"host", "port", "sid", "servicename"};
  const bool sid = has(s, "sid"), service = has(s, "servicename"), server = has(s, "servername");
  bool any = false;
  for (const char* n : four) any = any || has(s, n);
  if (kWide) {
    // Servername stays open while it still holds text, so that a conflicting value can be removed.
    // Of sid and servicename the filled one closes the empty one; when both are filled, both stay
    // open.
    if (any) {
      enable(s, "servername", server);
      for (const char* n : four) enable(s, n, true);
      if (sid && !service) enable(s, "servicename", false);
      if (service && !sid) enable(s, "sid", false);
    } else {
      for (const char* n : four) enable(s, n, !server);
      enable(s, "servername", true);
    }
    return;
  }
  // The order counts, as later calls override earlier ones: the four are opened, then sid and
  // servicename close each other, and last a filled servername closes all four.
  enable(s, "servername", !any);
  for (const char* n : four) enable(s, n, true);
  enable(s, "servicename", !sid);
  enable(s, "sid", !service);
  if (server)
    for (const char* n : four) enable(s, n, false);
}

struct ChangeClient {
  State* state;
  const char* name;
};
// Static, because Xt keeps the bare pointer given to XtAddCallback for as long as the field lives.
// The slot is chosen by family and field position, so rebuilding a dialog reuses it.
ChangeClient changeClients[kFamilyCount][8];

// XmTextFieldSetString also reports a value change, so while runDialog fills the fields this would
// judge a half-filled dialog; runDialog calls the dependency function itself afterwards. Just the
// drda and oraclewp layouts are watched, hence the plain else.
void changedCB(Widget, XtPointer client, XtPointer) {
  auto* c = static_cast<ChangeClient*>(client);
  if (c->state->filling) return;
  if (kFamilies[indexOf(c->state)].layout == kDrda)
    drdaDepend(c->state, c->name);
  else
    oraclewpDepend(c->state);
}

// Records the decision and ends the loop. The values are read later by runDialog, while the
// widgets still exist.
void okCB(Widget, XtPointer client, XtPointer) {
  static_cast<State*>(client)->exitCode = 0;
  exitDialogLoop();
}

void cancelCB(Widget, XtPointer client, XtPointer) {
  static_cast<State*>(client)->exitCode = -1;
  exitDialogLoop();
}

// For db2 this looks up "help/db2_connect.txt", and for oraclewp "help/oraclewp_connect.txt",
// although that dialog's widget name is "oracle".
void helpCB(Widget, XtPointer client, XtPointer) {
  const Family& f = kFamilies[indexOf(static_cast<State*>(client))];
  std::string name = std::string("help/") + f.shortName + "_connect.txt";
  helpFile(text(f.helpTitle), name.c_str());
}

// The dialog goes with its parent: the next call builds a new one.
void forgetDialog(Widget w, XtPointer client, XtPointer) {
  // Runs from the destroy callback. A widget that is no longer the state's dialog is ignored,
  // which is the case for one that runDialog gave up because of its display. If the dialog is
  // being shown, the call ends as a Cancel; loop_done is set directly because there is no window
  // left to send an exposure to.
  auto* s = static_cast<State*>(client);
  if (s->dialog != w) return;
  s->dialog = nullptr;
  for (Widget& f : s->fields) f = nullptr;
  if (current_dialog == w) {
    s->exitCode = -1;
    loop_done = true;
    current_dialog = nullptr;
  }
}

// label and field of field i into parent.
void addPair(State* s, int i, Widget labelParent, Widget fieldParent) {
  // The label is created before the field; grid relies on that order to pair them in one row, and
  // buildDialog finds the new label as the last child of its parent.
  const FieldDef& d = kFamilies[indexOf(s)].fields[i];
  std::string l = text(d.label);
  XmString x = xs(l);
  std::string lname = std::string(d.name) + "label";
  XtVaCreateManagedWidget(lname.c_str(), xmLabelWidgetClass, labelParent, XmNlabelString, x, XmNalignment,
                          XmALIGNMENT_BEGINNING, nullptr);
  XmStringFree(x);
  Widget w = XtVaCreateManagedWidget(d.name, xmTextFieldWidgetClass, fieldParent, XmNcolumns, 24, nullptr);
  // Callbacks of one list run in the order they were added, so discardNewLine sees a change before
  // checkPassword does. checkPassword gets the address of the pointer rather than the buffer,
  // since wipeClear resets the pointer between calls.
  XtAddCallback(w, XmNmodifyVerifyCallback, discardNewLine, nullptr);
  if (d.password) XtAddCallback(w, XmNmodifyVerifyCallback, checkPassword, &s->clear);
  s->fields[i] = w;
}

// A grid of label/field rows for the fields from..to-1.
Widget grid(State* s, Widget parent, const char* name, int from, int to) {
  // With horizontal orientation and column packing, XmNnumColumns counts rows. Fields 2 to 3 give
  // 2, so four children are laid out as two rows of label and field.
  Widget g = XtVaCreateManagedWidget(name, xmRowColumnWidgetClass, parent, XmNorientation, XmHORIZONTAL, XmNpacking,
                                     XmPACK_COLUMN, XmNnumColumns, static_cast<short>(to - from), nullptr);
  for (int i = from; i < to; i++) addPair(s, i, g, g);
  return g;
}

// Returns the frame with its title in place; the caller adds the one work child, a grid.
Widget frame(Widget parent, const char* name, int32_t title) {
  Widget f = XtVaCreateManagedWidget(name, xmFrameWidgetClass, parent, nullptr);
  XmString x = xs(text(title));
  std::string tname = std::string(name) + "title";
  XtVaCreateManagedWidget(tname.c_str(), xmLabelWidgetClass, f, XmNchildType, XmFRAME_TITLE_CHILD, XmNlabelString,
                          x, nullptr);
  XmStringFree(x);
  return f;
}

void watch(State* s, const char* name) {
  const Family& f = kFamilies[indexOf(s)];
  for (int i = 0; i < f.fieldCount; i++) {
    if (strcmp(f.fields[i].name, name)) continue;
    ChangeClient* c = &changeClients[indexOf(s)][i];
    c->state = s;
    c->name = f.fields[i].name;
    XtAddCallback(s->fields[i], XmNvalueChangedCallback, changedCB, c);
  }
}

// Creates the widgets without showing them; runDialog fills and manages them. False when Motif
// returns no dialog, in which case the state is left unchanged.
bool buildDialog(State* s, Widget parent) {
  const Family& f = kFamilies[indexOf(s)];
  XmString ok = xs(text(kMsgOk)), cancel = xs(text(kMsgCancel)), help = xs(text(kMsgHelp)), title = xs(text(f.title));
  Arg args[6];
  int n = 0;
  XtSetArg(args[n], XmNokLabelString, ok);
  n++;
  XtSetArg(args[n], XmNcancelLabelString, cancel);
  n++;
  XtSetArg(args[n], XmNhelpLabelString, help);
  n++;
  XtSetArg(args[n], XmNdialogTitle, title);
  n++;
  XtSetArg(args[n], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL);
  n++;
  // Without this Motif would take the dialog down itself when a button is pressed; runDialog does
  // it after the values have been read.
  XtSetArg(args[n], XmNautoUnmanage, False);
  n++;
  Widget d = XmCreateTemplateDialog(parent, const_cast<char*>(f.dialogName), args, n);
  XmStringFree(ok);
  XmStringFree(cancel);
  XmStringFree(help);
  XmStringFree(title);
  if (!d) return false;
  s->dialog = d;
  XtAddCallback(d, XmNdestroyCallback, forgetDialog, s);
  XtAddCallback(d, XmNokCallback, okCB, s);
  XtAddCallback(d, XmNcancelCallback, cancelCB, s);
  XtAddCallback(d, XmNhelpCallback, helpCB, s);
  // The window manager's close is Cancel.
  Atom close = XmInternAtom(XtDisplay(d), const_cast<char*>("WM_DELETE_WINDOW"), False);
  // The protocol belongs to the shell, which is the parent of the template dialog. With
  // XmDO_NOTHING the shell does not act on the close request itself, so cancelCB ends the loop and
  // the dialog remains usable for the next call.
  XmAddWMProtocolCallback(XtParent(d), close, cancelCB, s);
  XtVaSetValues(XtParent(d), XmNdeleteResponse, XmDO_NOTHING, nullptr);

  if (f.layout == kSimple) {
    Widget work = XtVaCreateManagedWidget("work", xmFormWidgetClass, d, nullptr);
    Widget f1 = XtVaCreateManagedWidget("f1", xmFormWidgetClass, work, XmNfractionBase, f.fieldCount, XmNtopAttachment,
                                        XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment,
                                        XmATTACH_FORM, nullptr);
    Widget f2 = XtVaCreateManagedWidget("f2", xmFormWidgetClass, work, XmNfractionBase, f.fieldCount, XmNtopAttachment,
                                        XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment,
                                        XmATTACH_WIDGET, XmNleftWidget, f1, XmNrightAttachment, XmATTACH_FORM,
                                        nullptr);
    // Both forms are divided into fieldCount parts, and row i spans positions i to i + 1, so a
    // label and its field line up across the two forms. With three fields, row 1 reaches from one
    // third to two thirds of the height.
    for (int i = 0; i < f.fieldCount; i++) {
      addPair(s, i, f1, f2);
      Widget fieldWidget = s->fields[i];
      WidgetList kids = nullptr;
      Cardinal count = 0;
      // addPair keeps just the field widget, so the label is fetched as the newest child of f1.
      // The list belongs to the widget and is not freed; it is read again for each row because
      // adding a child may move it.
      XtVaGetValues(f1, XmNchildren, &kids, XmNnumChildren, &count, nullptr);
      Widget labelWidget = kids[count - 1];
      for (Widget w : {labelWidget, fieldWidget})
        XtVaSetValues(w, XmNtopAttachment, XmATTACH_POSITION, XmNtopPosition, i, XmNbottomAttachment,
                      XmATTACH_POSITION, XmNbottomPosition, i + 1, XmNleftAttachment, XmATTACH_FORM,
                      XmNrightAttachment, XmATTACH_FORM, nullptr);
    }
  } else {
    Widget work = XtVaCreateManagedWidget("work", xmRowColumnWidgetClass, d, XmNorientation, XmVERTICAL, nullptr);
    if (f.layout == kDrda) {
      // The ranges are positions in the drda row of kFamilies: reordering its fields moves them
      // into other frames. The last grid ends at fieldCount, which adds authmethod in the wide
      // build.
      grid(s, work, "netrowcol", 0, 2);
      grid(s, frame(work, "locframe", 24034), "locgrid", 2, 4);
      grid(s, frame(work, "dbframe", 24035), "dbgrid", 4, 5);
      grid(s, work, "authrowcol", 5, f.fieldCount);
      for (const char* name : {"location", "collection", "database"}) watch(s, name);
    } else if (f.layout == kOraclewp) {
      // Positions again: 0 to 3 are host, port, sid and servicename, 4 is servername, 5 and 6 are
      // userid and password.
      grid(s, frame(work, "stdframe", 24043), "stdgrid", 0, 4);
      grid(s, frame(work, "tnsframe", 24044), "tnsgrid", 4, 5);
      grid(s, work, "authgrid", 5, 7);
      for (const char* name : {"host", "port", "sid", "servicename", "servername"}) watch(s, name);
    } else {
      grid(s, frame(work, "stdframe", 24043), "stdgrid", 0, f.fieldCount);
    }
  }
  return true;
}

void wipeFree(char* p) { freeClearValue(p); }

// The pointer is reset as well, so a second call finds nothing to free and copyValue reads a
// missing buffer as an empty password.
void wipeClear(State* s) {
  wipeFree(s->clear);
  s->clear = nullptr;
}

// OK: the field's text (for the password the clear text) as a new copy in
// *copy; *keep when the caller's value stays. False when memory ran out.
bool copyValue(State* s, int i, char** copy, bool* keep) {
  // An empty field has three outcomes. kEmptyText allocates a one-byte "", kEmptyNull leaves *copy
  // null and still succeeds, so the caller's slot becomes null, and kEmptyKeep sets *keep, which
  // makes takeValues pass the slot over.
  const FieldDef& d = kFamilies[indexOf(s)].fields[i];
  const EmptyRule rule = kFamilies[indexOf(s)].empty;
  std::string value = d.password ? (s->clear ? s->clear : "") : fieldText(s->fields[i]);
  *copy = nullptr;
  *keep = value.empty() && rule == kEmptyKeep;
  bool made = true;
  if (!*keep && (!value.empty() || rule == kEmptyText)) {
    *copy = static_cast<char*>(malloc(value.size() + 1));
    if (*copy)
      memcpy(*copy, value.c_str(), value.size() + 1);
    else
      made = false;
  }
  if (d.password) memset(&value[0], 0, value.size());
  return made;
}

// OK: every value copied before any is handed back, so that a copy memory
// refuses leaves the caller's values as they were (1, not OK).
int takeValues(State* s, char** args[]) {
  // Two passes: the first allocates and may fail, the second just swaps pointers and cannot. After
  // a failure the copies not reached are still null from the initialisation, so the cleanup can
  // run over all fields.
  const Family& f = kFamilies[indexOf(s)];
  char* copies[kMaxFields] = {};
  bool keep[kMaxFields] = {};
  bool made = true;
  for (int i = 0; i < f.fieldCount && made; i++) made = copyValue(s, i, &copies[i], &keep[i]);
  if (!made) {
    for (int i = 0; i < f.fieldCount; i++) wipeFree(copies[i]);
    ZuErrorKeeper::addMemoryError();
    return 1;
  }
  for (int i = 0; i < f.fieldCount; i++) {
    if (keep[i]) continue;
    // The slot comes from arg, not from i. The old string is released here, so the caller must not
    // keep another pointer to it across a call that returns 0.
    char** slot = args[f.fields[i].arg];
    wipeFree(*slot);
    *slot = copies[i];
  }
  return 0;
}

// Returns 0 when the values were handed back and 1 for a missing slot or when memory ran out. It
// returns -1 for Cancel, without a parent, while another of these dialogs is open, or when the
// dialog could not be built.
int runDialog(int family, Widget parent, char** args[]) {
  State* s = &states[family];
  const Family& f = kFamilies[family];
  if (!parent || current_dialog) return -1;
  // A missing slot has nowhere to take its value from or give it back to.
  for (int i = 0; i < f.fieldCount; i++)
    if (!args[f.fields[i].arg]) return 1;
  bosSetInstallDir(nullptr);
  // Before buildDialog, which reads the labels and titles. The matching free at the end depends on
  // the same field of the row, so a return added between the two would skip it for the kOpenClose
  // families.
  if (f.catalogue != kNeither) bosLoadResourceDLL(kCatalogue, 0, nullptr, nullptr);
  // A dialog built on another display cannot be shown on this one.
  if (s->dialog && XtDisplay(s->dialog) != XtDisplay(parent)) {
    Widget old = s->dialog;
    s->dialog = nullptr;
    for (Widget& w : s->fields) w = nullptr;
    XtDestroyWidget(old);
  }
  int rc = -1;
  // A dialog from an earlier call is used again, even with another parent on the same display;
  // just the field contents are set anew.
  if (s->dialog || buildDialog(s, parent)) {
    wipeClear(s);
    s->filling = true;
    for (int i = 0; i < f.fieldCount; i++) {
      const char* v = *args[f.fields[i].arg];
      XmTextFieldSetString(s->fields[i], const_cast<char*>(v ? v : ""));
    }
    s->filling = false;
    if (f.layout == kDrda) drdaDepend(s, nullptr);
    if (f.layout == kOraclewp) oraclewpDepend(s);
    // Preset to Cancel, so a loop that ends by any way other than OK leaves the caller's values
    // alone.
    s->exitCode = -1;
    XtManageChild(s->dialog);
    dialogMainLoop(s->dialog);
    rc = s->exitCode;
    // Help left open goes with the dialog.
    if (helpdialog) XtDestroyWidget(helpdialog);
    // Null when the dialog was destroyed during the loop, for instance together with its parent;
    // there are no fields left to read or clear then.
    if (s->dialog) {
      if (rc == 0) rc = takeValues(s, args);
      // The password leaves the field and the buffer.
      for (int i = 0; i < f.fieldCount; i++)
        if (f.fields[i].password) XmTextFieldSetString(s->fields[i], const_cast<char*>(""));
      XtUnmanageChild(s->dialog);
    }
    wipeClear(s);
  }
  if (f.catalogue == kOpenClose) bosFreeResourceDLL(nullptr, nullptr);
  return rc;
}

}  // namespace

// The order of the list is what FieldDef::arg counts, from 0. The array holds the addresses of the
// caller's pointers, and it may be local because runDialog returns only after the dialog has
// ended.
#define ARGS(...) \
  char** args[] = {__VA_ARGS__}; \
  (void)connection

LOGON_EXPORT int db2_connect_dialog_back(Widget parent, void* connection, char** a1, char** a2, char** a3) {
  ARGS(a1, a2, a3);
  return runDialog(kDb2, parent, args);
}

// a8 is the authentication method, which has a field in the wide build alone. In the narrow build
// it is neither checked for null nor changed.
LOGON_EXPORT int drda_connect_dialog_back(Widget parent, void* connection, char** a1, char** a2, char** a3, char** a4,
                                          char** a5, char** a6, char** a7, char** a8) {
  ARGS(a1, a2, a3, a4, a5, a6, a7, a8);
  return runDialog(kDrdaF, parent, args);
}

#ifndef SETUPBACKW
// Interbase is exported by the narrow library and mysql by the wide one, though kFamilies has both
// rows in either build so that the indexes agree.
LOGON_EXPORT int interbase_connect_dialog_back(Widget parent, void* connection, char** a1, char** a2, char** a3,
                                               char** a4) {
  ARGS(a1, a2, a3, a4);
  return runDialog(kInterbase, parent, args);
}
#else
LOGON_EXPORT int mysql_connect_dialog_back(Widget parent, void* connection, char** a1, char** a2, char** a3, char** a4,
                                           char** a5) {
  ARGS(a1, a2, a3, a4, a5);
  return runDialog(kMysqlF, parent, args);
}
#endif

LOGON_EXPORT int ifcl_connect_dialog_back(Widget parent, void* connection, char** a1, char** a2, char** a3, char** a4,
                                          char** a5, char** a6) {
  ARGS(a1, a2, a3, a4, a5, a6);
  return runDialog(kIfcl, parent, args);
}

LOGON_EXPORT int informix_connect_dialog_back(Widget parent, void* connection, char** a1, char** a2, char** a3,
                                              char** a4) {
  ARGS(a1, a2, a3, a4);
  return runDialog(kInformix, parent, args);
}

// The arguments are server, database, user id and password, whereas the dialog shows database
// last; the arg numbers in the table make the translation.
LOGON_EXPORT int ingres_connect_dialog_back(Widget parent, void* connection, char** a1, char** a2, char** a3,
                                            char** a4) {
  ARGS(a1, a2, a3, a4);
  return runDialog(kIngres, parent, args);
}

LOGON_EXPORT int oracle_connect_dialog_back(Widget parent, void* connection, char** a1, char** a2, char** a3) {
  ARGS(a1, a2, a3);
  return runDialog(kOracle, parent, args);
}

// The arguments are host, port, sid, user, password, service name and server name. The last two
// come after the password here but before the user on screen.
LOGON_EXPORT int oraclewp_connect_dialog_back(Widget parent, void* connection, char** a1, char** a2, char** a3,
                                              char** a4, char** a5, char** a6, char** a7) {
  ARGS(a1, a2, a3, a4, a5, a6, a7);
  return runDialog(kOraclewpF, parent, args);
}

LOGON_EXPORT int kel10_connect_dialog_back(Widget parent, void* connection, char** a1, char** a2, char** a3, char** a4,
                                           char** a5) {
  ARGS(a1, a2, a3, a4, a5);
  return runDialog(kKel10, parent, args);
}

LOGON_EXPORT int kel9_connect_dialog_back(Widget parent, void* connection, char** a1, char** a2, char** a3, char** a4,
                                          char** a5) {
  ARGS(a1, a2, a3, a4, a5);
  return runDialog(kKel9, parent, args);
}

LOGON_EXPORT int sybase_connect_dialog_back(Widget parent, void* connection, char** a1, char** a2, char** a3,
                                            char** a4) {
  ARGS(a1, a2, a3, a4);
  return runDialog(kSybase, parent, args);
}

LOGON_EXPORT int tds_connect_dialog_back(Widget parent, void* connection, char** a1, char** a2, char** a3, char** a4) {
  ARGS(a1, a2, a3, a4);
  return runDialog(kTds, parent, args);
}

// a3 has no field: it may be null, is not shown and is handed back untouched.
LOGON_EXPORT int tera_connect_dialog_back(Widget parent, void* connection, char** a1, char** a2, char** a3, char** a4,
                                          char** a5, char** a6) {
  ARGS(a1, a2, a3, a4, a5, a6);
  return runDialog(kTera, parent, args);
}
