/*
 * Runs the Motif dialog that edits a DB2 data source, from the key list handed in to the saved
 * one. invokeBackend builds the shell and its notebook pages, fills the widgets from the list and
 * stays in the dialog's loop until OK or Cancel ends it. One table ties the keys to their widgets,
 * and filling and rebuilding the list both walk it. Test Connect and Bind save through applyAction
 * first and go no further when that fails. The state is kept in global variables, so one dialog
 * can run at a time.
 */
#include "db2dialog.h"

#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/Notebook.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <odbcinst.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boscatalog.h"
#include "bosfile.h"
#include "bosload.h"
#include "securitytab.h"
#include "setupabout.h"
#include "setupdialogs.h"
#include "setuphelp.h"
#include "setupstrings.h"
#include "setupwidgets.h"
#include "storedpassword.h"
#include "testconnect.h"
#include "zuerror.h"

// Belongs to the dialog once invokeBackend has stored it, and goes back to null when freed.
// applyAction, helpClicked and btnModLogin_Clicked do nothing while it is null.
driverDSNName* driDsnNameL = nullptr;
nd* keyValNodeHeadL = nullptr;
// Clear password of the bind logon: setupLoginDialog gets the address of this pointer and
// btnModLogin_Clicked reads the text. Release it with wipeFree, not with a plain free.
char* passwd = nullptr;
// The answer of invokeBackend. noMemory and a failed build set 1; a later Cancel or successful OK
// sets it back to 0.
int exit_code = 0;
Widget shellDB2Config = nullptr;
Widget shellModBindLogon = nullptr;

namespace {
// Catalogue ids of the dialog.
enum : int32_t {
  kMsgInvalidName = 24049,
  kMsgTestConnect = 24050,
  kLabelDsn = 24052,
  kLabelDatabase = 24053,
  kLabelCodePage = 24054,
  kTabGeneral = 24055,
  kTabAdvanced = 24056,
  kLabelConversionErrors = 24061,
  kLabelThreads = 24062,
  kLabelLoadBalancing = 24083,
  kLabelAlternateServers = 24084,
  kLabelRetryCount = 24085,
  kLabelRetryDelay = 24086,
  kTabFailover = 24087,
  kLabelApply = 24088,
  kLabelDescription = 24091,
  kTabAbout = 24092,
  kMsgConnected = 24094,
  kMsgNoLibrary = 24122,
  kTitle = 24171,
  kLabelHost = 24172,
  kLabelLocation = 24173,
  kLabelCollection = 24174,
  kFrameLocation = 24175,
  kFrameDatabase = 24176,
  kLabelPort = 24177,
  kLabelCreateTable = 24178,
  kLabelAlternateId = 24179,
  kLabelIsolation = 24180,
  kLabelCharset = 24181,
  kLabelCurrentSchema = 24182,
  kLabelWithHold = 24183,
  kLabelCatalogSchema = 24185,
  kTabBind = 24186,
  kLabelDynamicSections = 24187,
  kLabelPackageCollection = 24188,
  kLabelPackageOwner = 24189,
  kLabelGrantExecute = 24190,
  kLabelBindOptions = 24191,
  kMsgNoUser = 24250,
  kMsgNoPassword = 24251,
  kTabSecurity = 24253,
  kLabelXmlType = 24254,
  kLabelPackagePrefix = 24265,
  kMsgUnreadableStored = 24300,
  kMsgNoBindOutput = 24301
};

// Longest user, data source name or password handed to the bind call. Longer text is cut, not
// refused: of 130 characters the first 128 are passed.
const size_t kBindArgumentMax = 128;
// Bytes taken from the bind output; the buffer there is one larger for the closing NUL.
const size_t kBindLineMax = 511;

// Set while the pages are built and put back to null through kDb2Keys when the dialog ends, so
// that no variable outlives its widget.
Widget txtdb2DSN, txtdb2Desc, txtipaddr, txttcpport, txtlocname, txtdbname, txtcolname, txtaddcreate, txtaltid,
    txtcatschema, txtcharset, cbdefisolevel, cbconverr, cbXMLDescType, tgapp, tgcurschema, tgholdcur,
    txtianaappcodepage, txtpackagenameprefix, txtgrantexec, txtdynsec, txtpackCol, txtpackowner, tggrantexec,
    txtconretrydelay, txtaltservers, txtconretrycnt, lbloadbal;
Widget lbdb2DSN, lblocname, lbcolname, lbdbname, tabManager1, txtModUserName, txtModPassword;
// Filled by setupFillFromList and handed to setupBuildList at each save. It is separate from
// keyValNodeHeadL, which is freed and rebuilt many times during one dialog.
nd* carriedKeys = nullptr;
// An error found while filling, shown once the dialog is managed.
std::string pendingMessage;
// A copy that outlives the record, which OK frees while the widgets still exist. createSecurityTab
// is given a pointer into it, so it must not change while the dialog is up.
std::string driverDescription;

// The order matters: buildAdvanced selects the item at index 1 as the default.
const char* const kIsolation[] = {"0 - READ UNCOMMITED", "1 - READ COMMITED", "2 - REPEATABLE READ",
                                  "3 - SERIALIZABLE", "4 - NONE", nullptr};
const char* const kConversion[] = {"0 - Ignore Errors", "1 - Return Errors", "2 - Return Warning", nullptr};
const char* const kXmlType[] = {"-10 - SQL_WLONGVARCHAR", "-4 - SQL_LONGVARBINARY", nullptr};
// The shared items copied into an array of its own with a closing null, the form the other
// drop-down lists here have.
const char* const kDb2Authentication[] = {kSecurityAuthenticationItems[0], kSecurityAuthenticationItems[1],
                                          kSecurityAuthenticationItems[2], kSecurityAuthenticationItems[3],
                                          kSecurityAuthenticationItems[4], nullptr};
const char* const kDb2Encryption[] = {kSecurityEncryptionItems[0], kSecurityEncryptionItems[1],
                                      kSecurityEncryptionItems[2], kSecurityEncryptionItems[3],
                                      kSecurityEncryptionItems[4], nullptr};

// Makes a list the current error list for one scope and gives it up on each way out, early returns
// included. Declare it after the list it names: it is then destroyed first, while the list still
// exists.
struct CurrentList {
  explicit CurrentList(ZuErrorList* list) { ZuErrorKeeper::setErrorList(list); }
  ~CurrentList() { ZuErrorKeeper::giveUpErrorList(); }
  CurrentList(const CurrentList&) = delete;
  CurrentList& operator=(const CurrentList&) = delete;
};

// Returns a string of its own because t ends with the call. In text(id).c_str() the characters
// last until the end of the full expression, which is enough for an argument but not for a stored
// pointer.
std::string text(int32_t id) {
  char t[SETUP_TEXT_SIZE];
  return setupText(id, t);
}

// Takes the pointer by reference so that the caller's own variable becomes null and a later call
// cannot free the same buffer again.
void wipeFree(char*& p) {
  freeClearValue(p);
  p = nullptr;
}

// Callers pass kind 1 with a success text and 2 with an error text. Managing the dialog does not
// wait for an answer, so the caller's next lines run while the message is up.
void message(int kind, const std::string& body, int32_t title) {
  Widget d = createMessageDialog(shellDB2Config, kind, body.c_str(), text(SETUP_MSG_OK).c_str(), "",
                                 text(title).c_str());
  if (d) XtManageChild(d);
}

void noMemory() {
  exit_code = 1;
  showOutOfMemoryError(shellDB2Config);
}

// Each pointer is nulled after its release because this runs twice after Cancel: in the button's
// callback and again at the end of invokeBackend.
void freeAllocatedMemory() {
  FreeLinkedList(keyValNodeHeadL);
  keyValNodeHeadL = nullptr;
  FreeDriverDsnStruct(driDsnNameL);
  driDsnNameL = nullptr;
  FreeLinkedList(carriedKeys);
  carriedKeys = nullptr;
}

// Hides the dialog and ends its loop but destroys nothing: the button whose callback is running
// must outlive it. invokeBackend destroys the widgets after the loop.
void endDialog() {
  if (shellDB2Config) XtUnmanageChild(shellDB2Config);
  exit_dialog_loop();
}

// ---- building the dialog ----

// The notebook's tab of page number.
void helpClicked(Widget w, XtPointer topic, XtPointer) {
  // topic is the string given to setupHelpButton, such as "db2general". The record is null once OK
  // or Cancel has freed it, and the click is then ignored.
  if (driDsnNameL) zuDisplayHelp(driverDescription.c_str(), static_cast<const char*>(topic), w);
}


bool buildGeneral() {
  Widget p = setupPage(tabManager1, "formGeneral", kTabGeneral, 1);
  if (!p) return false;
  if (!setupRow(p, "txtdb2DSN", kLabelDsn, 10, &txtdb2DSN, &lbdb2DSN) ||
      !setupRow(p, "txtdb2Desc", kLabelDescription, 40, &txtdb2Desc) ||
      !setupRow(p, "txtipaddr", kLabelHost, 70, &txtipaddr) ||
      !setupRow(p, "txttcpport", kLabelPort, 100, &txttcpport))
    return false;
  Widget loc = setupFrame(p, "frameLocation", kFrameLocation, 135, 85);
  if (!loc || !setupRow(loc, "txtlocname", kLabelLocation, 5, &txtlocname, &lblocname) ||
      !setupRow(loc, "txtcolname", kLabelCollection, 35, &txtcolname, &lbcolname))
    return false;
  Widget db = setupFrame(p, "frameDatabase", kFrameDatabase, 230, 55);
  if (!db || !setupRow(db, "txtdbname", kLabelDatabase, 5, &txtdbname, &lbdbname)) return false;
  // Defaults go in while the page is built, before initialize fills the fields, so that a stored
  // value replaces them.
  setupSetFieldText(txtipaddr, "localhost");
  setupSetFieldText(txttcpport, "50000");
  // One callback serves all three fields, since what is typed in one decides which of the others
  // can be used.
  for (Widget w : {txtlocname, txtcolname, txtdbname})
    XtAddCallback(w, XmNvalueChangedCallback, locNameOrColNameChange_Reported, nullptr);
  if (!setupHelpButton(p, 65, helpClicked, "db2general")) return false;
  XtManageChild(p);
  return true;
}

bool buildAdvanced() {
  Widget p = setupPage(tabManager1, "formAdvanced", kTabAdvanced, 2);
  if (!p) return false;
  if (!setupRow(p, "txtaddcreate", kLabelCreateTable, 10, &txtaddcreate) ||
      !setupRow(p, "txtaltid", kLabelAlternateId, 40, &txtaltid) ||
      !setupRow(p, "txtcatschema", kLabelCatalogSchema, 70, &txtcatschema) ||
      !setupRow(p, "txtcharset", kLabelCharset, 100, &txtcharset) ||
      !setupDropRow(p, "cbdefisolevel", kLabelIsolation, 130, kIsolation, &cbdefisolevel) ||
      !setupDropRow(p, "cbconverr", kLabelConversionErrors, 160, kConversion, &cbconverr) ||
      !setupDropRow(p, "cbXMLDescType", kLabelXmlType, 190, kXmlType, &cbXMLDescType) ||
      !setupRow(p, "txtianaappcodepage", kLabelCodePage, 220, &txtianaappcodepage) ||
      !setupRow(p, "txtpackagenameprefix", kLabelPackagePrefix, 250, &txtpackagenameprefix) ||
      !(tgapp = setupToggle(p, "tgapp", kLabelThreads, 285, 5, True)) ||
      !(tgcurschema = setupToggle(p, "tgcurschema", kLabelCurrentSchema, 310, 5, False)) ||
      !(tgholdcur = setupToggle(p, "tgholdcur", kLabelWithHold, 335, 5, True)))
    return false;
  if (!setupSelectItem(cbdefisolevel, kIsolation[1])) return false;
  setupSetFieldText(txtianaappcodepage, "4");
  setupSetFieldText(txtpackagenameprefix, "KW");
  if (!setupHelpButton(p, 65, helpClicked, "db2advanced")) return false;
  XtManageChild(p);
  return true;
}

bool buildBind() {
  Widget p = setupPage(tabManager1, "formBind", kTabBind, 4);
  if (!p) return false;
  if (!setupRow(p, "txtdynsec", kLabelDynamicSections, 10, &txtdynsec) ||
      !setupRow(p, "txtpackCol", kLabelPackageCollection, 40, &txtpackCol) ||
      !setupRow(p, "txtpackowner", kLabelPackageOwner, 70, &txtpackowner) ||
      !setupLabel(p, "lbBindOptions", kLabelBindOptions, 105, 5, SETUP_LABEL_WIDTH) ||
      !(tggrantexec = setupToggle(p, "tggrantexec", kLabelGrantExecute, 130, 5, True)) ||
      !(txtgrantexec = setupTextField(p, "txtgrantexec", 130, SETUP_FIELD_LEFT, 440)))
    return false;
  setupSetFieldText(txtdynsec, "200");
  setupSetFieldText(txtpackCol, "NULLID");
  setupSetFieldText(txtgrantexec, "PUBLIC");
  XtAddCallback(tggrantexec, XmNvalueChangedCallback, grantExecuteStateChanged, nullptr);
  Widget bind = setupButton(p, "btndb2modBind", kTabBind, btndb2modBind_Clicked);
  if (!bind) return false;
  // Placed by hand because setupButton takes no position: 175 below the form's top, clear of the
  // toggle row at 130, and in line with the fields above.
  XtVaSetValues(bind, XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 175, XmNleftAttachment, XmATTACH_FORM,
                XmNleftOffset, SETUP_FIELD_LEFT, nullptr);
  if (!setupHelpButton(p, 65, helpClicked, "db2bind")) return false;
  XtManageChild(p);
  return true;
}

bool buildFailover() {
  Widget p = setupPage(tabManager1, "formFailover", kTabFailover, 5);
  if (!p) return false;
  if (!(lbloadbal = setupToggle(p, "lbloadbal", kLabelLoadBalancing, 10, 5, False)) ||
      !setupLabel(p, "lbtxtaltservers", kLabelAlternateServers, 40, 5, SETUP_LABEL_WIDTH))
    return false;
  if (!(txtaltservers = setupScrolledField(p, "txtaltservers", 40))) return false;
  if (!setupRow(p, "txtconretrycnt", kLabelRetryCount, 130, &txtconretrycnt) ||
      !setupRow(p, "txtconretrydelay", kLabelRetryDelay, 160, &txtconretrydelay))
    return false;
  setupSetFieldText(txtconretrycnt, "0");
  setupSetFieldText(txtconretrydelay, "3");
  if (!setupHelpButton(p, 65, helpClicked, "db2fail")) return false;
  XtManageChild(p);
  return true;
}

// False may leave a partly built shell in shellDB2Config. invokeBackend shows the error over it
// and then destroys it with whatever children it has.
bool createConfigShell(Widget parent, const char* libraryPath) {
  shellDB2Config = setupShell(parent, "shDB2", kTitle, 500, 530);
  if (!shellDB2Config) return false;
  Widget form = XtVaCreateManagedWidget("formDB2", xmFormWidgetClass, shellDB2Config, nullptr);
  if (!form) return false;
  // Created unmanaged and managed once the pages are in, so that the layout is not worked out
  // again for each page added.
  tabManager1 = XtVaCreateWidget("tabManager1", xmNotebookWidgetClass, form, XmNtopAttachment, XmATTACH_FORM,
                                 XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                                 XmNbottomAttachment, XmATTACH_FORM, XmNbindingType, XmNONE, XmNbackPagePlacement,
                                 XmTOP_RIGHT, XmNorientation, XmVERTICAL, nullptr);
  if (!tabManager1) return false;
  if (!buildGeneral() || !buildAdvanced()) return false;
  if (!createSecurityTab(tabManager1, SECURITY_KIND_DB2, driverDescription.c_str(), "db2security") ||
      !setupAddTab(tabManager1, "tabSecurity", kTabSecurity, 3))
    return false;
  // A notebook pairs a page with its tab by equal page numbers. createSecurityTab is not given
  // one, so it is set here to match the 3 of the tab; the About page gets its 6 the same way.
  XtVaSetValues(formSecurityTab, XmNpageNumber, 3, nullptr);
  if (!buildBind() || !buildFailover()) return false;
  Widget about = createAbtForm(tabManager1, libraryPath);
  if (!about) return false;
  XtVaSetValues(about, XmNpageNumber, 6, nullptr);
  if (!setupAddTab(tabManager1, "formAboutTab", kTabAbout, 6)) return false;
  XtManageChild(tabManager1);
  Widget test = setupButton(shellDB2Config, "btnTestConnect", kMsgTestConnect, btnTestConnect_Clicked);
  Widget ok = setupButton(shellDB2Config, "btnOK", SETUP_MSG_OK, btnOK_Clicked);
  Widget cancel = setupButton(shellDB2Config, "btnCancel", SETUP_MSG_CANCEL, btnCancel_Clicked);
  Widget apply = setupButton(shellDB2Config, "btnApply", kLabelApply, btnApply_Clicked);
  if (!ok || !test || !cancel || !apply) return false;
  XtVaSetValues(shellDB2Config, XmNdefaultButton, ok, XmNcancelButton, cancel, nullptr);
  return true;
}

// ---- filling and saving ----

bool populateUIFromLinkedList() {
  const bool fileDsn = driDsnNameL->fileDsnFlag == 1;
  for (nd* node = keyValNodeHeadL; node; node = node->next) {
    // The walk goes on to the end, so with several DSN entries the last one becomes
    // previousDsnName.
    if (strcasecmp(node->key, "DSN")) continue;
    snprintf(driDsnNameL->previousDsnName, sizeof driDsnNameL->previousDsnName, "%s", node->value);
  }
  // A file data source's name field shows its path, not a DSN attribute.
  nd* dsn = nullptr;
  // link is the address of the pointer that leads to the current node, so the head is unlinked
  // like any other. After a removal link stays where it is, as it already leads to the following
  // node; two DSN entries in a row are both taken out.
  nd** link = &keyValNodeHeadL;
  if (fileDsn)
    while (*link) {
      if (!strcasecmp((*link)->key, "DSN")) {
        dsn = *link;
        *link = dsn->next;
        free(dsn);
        continue;
      }
      link = &(*link)->next;
    }
  std::string unreadable;
  int rc = setupFillFromList(kDb2Keys, kDb2KeyCount, keyValNodeHeadL, &carriedKeys, &unreadable);
  // From here on the widgets and carriedKeys are the source. The next save builds a fresh list
  // from them.
  FreeLinkedList(keyValNodeHeadL);
  keyValNodeHeadL = nullptr;
  // Filling may have changed the toggle and the location fields, so what depends on them is worked
  // out again. Null arguments will do, as neither callback reads its own.
  grantExecuteStateChanged(nullptr, nullptr, nullptr);
  locNameOrColNameChange_Reported(nullptr, nullptr, nullptr);
  if (rc) return false;
  // Said once the dialog is up: a message made now would open beneath it.
  if (!unreadable.empty()) pendingMessage = text(kMsgUnreadableStored) + " " + unreadable;
  return true;
}

bool initialize(driverDSNName* record, nd* list) {
  // Both are stored before anything can fail, so that freeAllocatedMemory finds them at the end
  // whatever this returns.
  driDsnNameL = record;
  keyValNodeHeadL = list;
  if (record->fileDsnFlag == 1) {
    // The field shows the path for information; it is made insensitive because the path cannot be
    // changed here.
    setupSetFieldText(txtdb2DSN, record->fileDsnPath);
    setupSensitive(txtdb2DSN, lbdb2DSN, false);
  }
  return populateUIFromLinkedList();
}

int populateLinkedListFromUI() {
  FreeLinkedList(keyValNodeHeadL);
  keyValNodeHeadL = nullptr;
  nd* list = nullptr;
  // Mind the opposite answers: setupBuildList gives non-zero for a failure, this method gives 0.
  // keyValNodeHeadL is null by then, so no stale list is left to be saved.
  if (setupBuildList(kDb2Keys, kDb2KeyCount, carriedKeys, &list)) return 0;
  keyValNodeHeadL = list;
  const char* dsn = getValueOfKey(list, "DSN");
  // A list without a DSN gives an empty name; one too long for the array is cut and still ends
  // with a NUL.
  snprintf(driDsnNameL->dsnName, sizeof driDsnNameL->dsnName, "%s", dsn ? dsn : "");
  return 1;
}

void testConnectClicked(Widget window) {
  // applyAction has already shown its own message when it fails.
  if (!applyAction()) return;
  char* connection = createConnectionString(driverDescription.c_str(), keyValNodeHeadL);
  if (!connection) {
    noMemory();
    return;
  }
  {
    // The inner block ends test, which only borrows the string, before the string is wiped and
    // freed.
    TestConnect test(window, connection);
    if (test.testConnect()) {
      message(1, text(kMsgConnected), kMsgTestConnect);
    } else if (*test.getErrorMsgFromTestConnect()) {
      message(2, test.getErrorMsgFromTestConnect(), kMsgTestConnect);
    }
  }
  // The driver runs inside this process, where a locale change it makes would last, so character
  // handling is set to the C locale again.
  setlocale(LC_CTYPE, "C");
  freeConnectionString(connection);
}

// ---- binding ----

void destroyLogon() {
  // The parent is the shell around the logon form, so both go together. Inside a callback Xt puts
  // the real destruction off until the event has been dispatched; the variables are cleared at
  // once so that nothing uses the dying widgets meanwhile.
  if (shellModBindLogon) XtDestroyWidget(XtParent(shellModBindLogon));
  shellModBindLogon = nullptr;
  txtModUserName = txtModPassword = nullptr;
}

void logonDestroyed(Widget w, XtPointer, XtPointer) {
  // The callback of an old logon can arrive late, after createShellModBindLogon has stored a new
  // one. The comparison keeps it from clearing the new one's variables.
  if (w == shellModBindLogon) shellModBindLogon = txtModUserName = txtModPassword = nullptr;
}

void createShellModBindLogon() {
  destroyLogon();
  std::string user = setupFieldText(txtUserNameSectab);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // non-ASCII byte has where char is signed.
  for (char& c : user) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const SetupLogin l = setupLoginDialog(shellDB2Config, user, &passwd, btnModLogin_Clicked, btnModCancel_Clicked);
  if (!l.dialog) {
    noMemory();
    return;
  }
  shellModBindLogon = l.dialog;
  txtModUserName = l.user;
  txtModPassword = l.password;
  XtAddCallback(shellModBindLogon, XmNdestroyCallback, logonDestroyed, nullptr);
  XtManageChild(shellModBindLogon);
}

std::string cut(const std::string& s) { return s.size() > kBindArgumentMax ? s.substr(0, kBindArgumentMax) : s; }

// The first line of the package command's output file, read without
// following a link; the file is removed.
bool readFirstLine(const char* path, std::string* line) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // Unlinking straight after the open removes the file whatever happens next; the open descriptor
  // still reads its content.
  unlink(path);
  if (fd < 0) return false;
  char buffer[kBindLineMax + 1];
  ssize_t n;
  // Repeats only when a signal broke the read off before any data came. An empty file gives 0 and
  // counts as having no line.
  while ((n = read(fd, buffer, kBindLineMax)) < 0 && errno == EINTR) {
  }
  close(fd);
  if (n <= 0) return false;
  buffer[n] = 0;
  // Ends at the first CR or LF, or at the NUL when there is neither: "done\r\nmore" gives "done".
  line->assign(buffer, strcspn(buffer, "\r\n"));
  return true;
}

// Called like a main function, with the argument count and a null-terminated argument array.
typedef int (*CreatePackage)(int, char**);
}  // namespace

// A new field needs a row here, a widget variable and a widget made on one of the pages. Keep
// Location before Database and Database before Collection: createConnectionString decides which of
// them to send from the order in which it meets them.
const SetupKey kDb2Keys[] = {
    {"DSN", "txtdb2DSN", &txtdb2DSN, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"Description", "txtdb2Desc", &txtdb2Desc, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"IpAddress", "txtipaddr", &txtipaddr, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"TcpPort", "txttcpport", &txttcpport, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"Location", "txtlocname", &txtlocname, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"Database", "txtdbname", &txtdbname, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"Collection", "txtcolname", &txtcolname, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"AddStringToCreateTable", "txtaddcreate", &txtaddcreate, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"AlternateID", "txtaltid", &txtaltid, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"CatalogSchema", "txtcatschema", &txtcatschema, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"LogonID", "txtUserNameSectab", &txtUserNameSectab, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"CharsetFor65535", "txtcharset", &txtcharset, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"GSSClient", "txtGssLibSectab", &txtGssLibSectab, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"DefaultIsolationLevel", "cbdefisolevel", &cbdefisolevel, SETUP_KEY_DROPDOWN, kIsolation, nullptr, nullptr,
     false},
    {"ReportCodePageConversionErrors", "cbconverr", &cbconverr, SETUP_KEY_DROPDOWN, kConversion, nullptr, nullptr,
     false},
    {"AuthenticationMethod", "cbAuthMethodSectab", &cbAuthMethodSectab, SETUP_KEY_DROPDOWN, kDb2Authentication,
     nullptr, authMethodChanged, false},
    {"XMLDescribeType", "cbXMLDescType", &cbXMLDescType, SETUP_KEY_DROPDOWN, kXmlType, nullptr, nullptr, false},
    {"ApplicationUsingThreads", "tgapp", &tgapp, SETUP_KEY_TOGGLE, nullptr, nullptr, nullptr, false},
    {"UseCurrentSchema", "tgcurschema", &tgcurschema, SETUP_KEY_TOGGLE, nullptr, nullptr, nullptr, false},
    {"WithHold", "tgholdcur", &tgholdcur, SETUP_KEY_TOGGLE, nullptr, nullptr, nullptr, false},
    {"IANAAppCodePage", "txtianaappcodepage", &txtianaappcodepage, SETUP_KEY_TEXT, nullptr, nullptr, nullptr,
     false},
    {"PackageNamePrefix", "txtpackagenameprefix", &txtpackagenameprefix, SETUP_KEY_TEXT, nullptr, nullptr, nullptr,
     false},
    {"GrantAuthid", "txtgrantexec", &txtgrantexec, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"DynamicSections", "txtdynsec", &txtdynsec, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"PackageCollection", "txtpackCol", &txtpackCol, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"PackageOwner", "txtpackowner", &txtpackowner, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"GrantExecute", "tggrantexec", &tggrantexec, SETUP_KEY_TOGGLE, nullptr, nullptr, nullptr, false},
    {"ConnectionRetryDelay", "txtconretrydelay", &txtconretrydelay, SETUP_KEY_TEXT, nullptr, nullptr, nullptr,
     false},
    {"AlternateServers", "txtaltservers", &txtaltservers, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"ConnectionRetryCount", "txtconretrycnt", &txtconretrycnt, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"LoadBalancing", "lbloadbal", &lbloadbal, SETUP_KEY_TOGGLE, nullptr, nullptr, nullptr, false},
    {"TrustStore", "txtTrustStoreSectab", &txtTrustStoreSectab, SETUP_KEY_TEXT, nullptr, nullptr, nullptr, false},
    {"TrustStorePassword", "txtTrustStorePwdSecTab", &txtTrustStorePwdSecTab, SETUP_KEY_PASSWORD, nullptr,
     &truststorePasssword, nullptr, false},
    {"HostNameInCertificate", "txtHostNameCertSectab", &txtHostNameCertSectab, SETUP_KEY_TEXT, nullptr, nullptr,
     nullptr, false},
    {"ValidateServerCertificate", "tgValidServerCertSectab", &tgValidServerCertSectab, SETUP_KEY_TOGGLE, nullptr,
     nullptr, nullptr, false},
    {"EncryptionMethod", "cbEncryptMethodSectab", &cbEncryptMethodSectab, SETUP_KEY_DROPDOWN, kDb2Encryption,
     nullptr, encryptMethodChanged, true},
};
const size_t kDb2KeyCount = sizeof kDb2Keys / sizeof kDb2Keys[0];

// Null stands for a memory failure or a stored password that does not decode. The caller releases
// the result with freeConnectionString, as it may hold a clear password.
char* createConnectionString(const char* description, const nd* list) {
  try {
    std::string out;
    // Room for the whole string is reserved first, since a string that grows frees its old buffer,
    // and a password already in it would stay behind unwiped.
    out.reserve(setupConnectionBound(description, list));
    setupAppendDriver(&out, description, false);
    bool skipDatabase = false, skipCollection = false;
    for (const nd* node = list; node; node = node->next) {
      const char* key = node->key;
      std::string value = node->value;
      // The empty branch is deliberate: an entry that setupFailoverOff accepts, with the value it
      // may have changed, skips the tests below and is sent even when empty.
      if (setupFailoverOff(key, &value)) {
      } else if (!strcasecmp(key, "TrustStorePassword")) {
        char* clear = nullptr;
        if (getDehexifiedDecryptedValue(node->value, &clear)) {
          setupWipeString(&out);
          return nullptr;
        }
        // Copied before the decoded buffer is wiped and freed; a null buffer counts as an empty
        // password, which is left out of the string.
        value = clear ? clear : "";
        freeClearValue(clear);
        if (value.empty()) continue;
      } else if (value.empty() || (!strcasecmp(key, "Database") && skipDatabase) ||
                 (!strcasecmp(key, "Collection") && skipCollection)) {
        continue;
      }
      // With Location=L, Database=D and Collection=C, Location rules D out, and as D is skipped
      // before the next line, C is still sent: "Location=L;Collection=C;". Without a Location, D
      // is sent and C left out. Empty values never get here, so they rule nothing out.
      if (!strcasecmp(key, "Location")) skipDatabase = true;
      if (!strcasecmp(key, "Database")) skipCollection = true;
      // A key cannot be braced: one that would split the string stays out.
      if (strpbrk(key, ";={}")) continue;
      out += key;
      out += '=';
      setupAppendValue(&out, value, false);
      out += ';';
      // Wiped whatever the key is, because value may hold the decoded password.
      setupWipeString(&value);
    }
    char* result = static_cast<char*>(malloc(out.size() + 1));
    // When malloc fails the null result is returned after the same wipe as on success.
    if (result) memcpy(result, out.c_str(), out.size() + 1);
    setupWipeString(&out);
    return result;
  } catch (...) {
    return nullptr;
  }
}

void freeConnectionString(char* s) { wipeFree(s); }

int applyAction() {
  if (!driDsnNameL || !shellDB2Config) return 0;
  const std::string name = setupFieldText(txtdb2DSN);
  // For a file data source the field holds a path, so the rules for data source names do not apply
  // to it.
  if (driDsnNameL->fileDsnFlag != 1 && (name.empty() || !SQLValidDSN(name.c_str()))) {
    Widget d = createMessageDialog(shellDB2Config, 2, text(kMsgInvalidName).c_str(), text(SETUP_MSG_OK).c_str(), "",
                                   text(SETUP_MSG_ERROR_TITLE).c_str());
    if (d) XtManageChild(d);
    return 0;
  }
  if (!populateLinkedListFromUI()) {
    noMemory();
    return 0;
  }
  // Set beforehand so that showApplyError has a reason to show even if applyChanges names none.
  SetupRefusal why = SETUP_WRITE_FAILED;
  char what[SETUP_KEY_SIZE];
  // Both pointers are passed by address and may come back changed, so the record is read through
  // driDsnNameL again afterwards, not through a copy.
  int rc = applyChanges(&keyValNodeHeadL, &driDsnNameL, &why, what);
  if (!rc) showApplyError(shellDB2Config, driDsnNameL->fileDsnFlag == 1, why, what);
  return rc;
}

void btnOK_Clicked(Widget, XtPointer, XtPointer) {
  if (applyAction()) {
    endDialog();
    FreeDriverDsnStruct(driDsnNameL);
    driDsnNameL = nullptr;
    exit_code = 0;
  }
  // Also after a failed save, when the dialog stays open with its record: the next attempt
  // rebuilds the list from the widgets.
  FreeLinkedList(keyValNodeHeadL);
  keyValNodeHeadL = nullptr;
}

// What an earlier Apply has written stays written; Cancel only drops the record and the lists.
void btnCancel_Clicked(Widget, XtPointer, XtPointer) {
  endDialog();
  freeAllocatedMemory();
  exit_code = 0;
}

void btnApply_Clicked(Widget, XtPointer, XtPointer) { applyAction(); }

void btnTestConnect_Clicked(Widget, XtPointer, XtPointer) { testConnectClicked(shellDB2Config); }

void btndb2modBind_Clicked(Widget, XtPointer, XtPointer) {
  // The bind call gets the data source by name, so the values on the pages must be saved before
  // it.
  if (!applyAction()) return;
  // Drops a password left by an earlier logon, so that the new dialog starts without one.
  wipeFree(passwd);
  createShellModBindLogon();
}

void btnModCancel_Clicked(Widget, XtPointer, XtPointer) {
  destroyLogon();
  wipeFree(passwd);
}

// Loads the driver's library, calls its createPackage entry with the logon and shows the first
// line of the file the call wrote. Once loaded, the library is closed on each way out.
void btnModLogin_Clicked(Widget, XtPointer, XtPointer) {
  if (!driDsnNameL) return;
  ZuErrorList list(nullptr, 1);
  CurrentList current(&list);
  void* library = bosLoadConfiguredLibrary(driDsnNameL->driverLibraryPath, 0);
  if (!library) {
    destroyLogon();
    wipeFree(passwd);
    message(2, text(kMsgNoLibrary), SETUP_MSG_ERROR_TITLE);
    return;
  }
  auto entry = reinterpret_cast<CreatePackage>(dlsym(library, "createPackage"));
  if (!entry) {
    // Said, not left silent: the logon dialog stays for another try.
    dlclose(library);
    message(2, text(kMsgNoLibrary), SETUP_MSG_ERROR_TITLE);
    return;
  }
  std::string user = cut(setupFieldText(txtModUserName));
  std::string dsn = cut(setupFieldText(txtdb2DSN));
  // Built in place: a temporary copy would be freed unwiped.
  std::string password(passwd ? passwd : "", passwd ? std::min(strlen(passwd), kBindArgumentMax) : 0);
  // Starts out as an error; only a bind call that answers something other than -1 turns it into a
  // success message.
  int kind = 2;
  int32_t title = SETUP_MSG_ERROR_TITLE;
  std::string shown;
  if (user.empty()) {
    shown = text(kMsgNoUser);
  } else if (password.empty()) {
    shown = text(kMsgNoPassword);
  } else {
    char path[BOS_NAME_SIZE];
    int fd = -1;
    // The file is created here under a unique name and the entry gets that name as its -output
    // argument. A non-zero answer means that no file could be made.
    if (bosCreateUniqueFile(bosTempDirectory(), "pack", ".txt", path, sizeof path, &fd)) {
      shown = text(kMsgNoBindOutput);
    } else {
      close(fd);
      std::string parts[8] = {"createPackage", dsn, "-uid", user, "-pwd", password, "-output", path};
      char* argv[9] = {};
      bool made = true;
      // The entry wants writable strings, hence the copies. The trailing "&& made" keeps an
      // earlier failure: if the third copy fails and the fourth succeeds, made stays false.
      for (int i = 0; i < 8; i++) made = (argv[i] = strdup(parts[i].c_str())) && made;
      // argv now has its own copy of the password, so this one is wiped before the call.
      setupWipeString(&parts[5]);
      if (!made) {
        // This path returns early, so it releases by hand what the normal end would: the copies,
        // the output file, the library, the logon dialog and the password. argv started zeroed, so
        // a failed copy is a null slot.
        for (char*& a : argv) wipeFree(a);
        unlink(path);
        dlclose(library);
        destroyLogon();
        setupWipeString(&password);
        wipeFree(passwd);
        noMemory();
        return;
      }
      int rc = entry(8, argv);
      setlocale(LC_CTYPE, "C");
      std::string line;
      // Read whatever rc says, because readFirstLine is also what removes the file.
      if (!readFirstLine(path, &line)) line = text(kMsgNoBindOutput);
      shown = line;
      if (rc != -1) {
        kind = 1;
        title = kTabBind;
      }
      for (char*& a : argv) wipeFree(a);
    }
  }
  for (char& c : password) c = 0;
  destroyLogon();
  message(kind, shown, title);
  wipeFree(passwd);
  dlclose(library);
}

// Without the toggle the authorization field has no use, so it follows the toggle's state. The
// pointer tests cover a call made while either widget does not exist.
void grantExecuteStateChanged(Widget, XtPointer, XtPointer) {
  if (tggrantexec && txtgrantexec) setupSensitive(txtgrantexec, nullptr, XmToggleButtonGetState(tggrantexec));
}

// Location and collection form one side, database the other, and a filled side greys out the
// other. With only a location typed, the database field is off; with only a database, the other
// two are off. When a stored list fills both sides all three stay usable, so that the user can
// clear one; when all are empty they are usable too.
void locNameOrColNameChange_Reported(Widget, XtPointer, XtPointer) {
  if (!txtlocname || !txtcolname || !txtdbname) return;
  const bool location = !setupFieldText(txtlocname).empty() || !setupFieldText(txtcolname).empty();
  const bool database = !setupFieldText(txtdbname).empty();
  if (location) {
    setupSensitive(txtlocname, lblocname, true);
    setupSensitive(txtcolname, lbcolname, true);
    setupSensitive(txtdbname, lbdbname, database);
  } else {
    setupSensitive(txtdbname, lbdbname, true);
    setupSensitive(txtlocname, lblocname, !database);
    setupSensitive(txtcolname, lbcolname, !database);
  }
}

// Takes over record and list: both are freed here or by the button callbacks, whatever the result,
// so the caller must not touch them afterwards.
int invokeBackend(Widget parent, driverDSNName* record, nd* list) {
  // Without a display there is nothing to show the dialog on.
  if (!parent || !record || !XtDisplayOfObject(parent)) {
    FreeDriverDsnStruct(record);
    FreeLinkedList(list);
    return 1;
  }
  ZuErrorList errors(nullptr, 1);
  CurrentList current(&errors);
  exit_code = 0;
  bosSetInstallDir(nullptr);
  // Must come before the widgets are made, as their labels are read through the catalogue;
  // closeSetupStrings below is its counterpart.
  openSetupStrings();
  try {
    driverDescription = record->driverDescription;
  } catch (...) {
    exit_code = 1;
  }
  driDsnNameL = record;
  if (exit_code == 0) {
    if (!createConfigShell(parent, record->driverLibraryPath)) {
      // Said over the dialog's own shell, never over the caller's window,
      // which the dialog's OK would hide.
      exit_code = 1;
      // The list has not reached keyValNodeHeadL yet, as initialize is what stores it there, so
      // freeAllocatedMemory below would miss it.
      FreeLinkedList(list);
      if (shellDB2Config) showOutOfMemoryError(shellDB2Config);
    } else if (!initialize(record, list)) {
      noMemory();
    }
    if (shellDB2Config && exit_code == 0) {
      XtManageChild(shellDB2Config);
      if (!pendingMessage.empty()) message(2, pendingMessage, SETUP_MSG_ERROR_TITLE);
    }
    pendingMessage.clear();
    // Also entered after a failure, with the dialog itself not shown: the error message over its
    // shell still needs its events handled.
    if (shellDB2Config) dialog_main_loop(shellDB2Config);
  } else {
    FreeLinkedList(list);
  }
  closeSetupStrings();
  wipeFree(passwd);
  releaseSecurityTab();
  freeAllocatedMemory();
  // Before the main shell, because the logon is made over that shell and would be destroyed along
  // with it.
  destroyLogon();
  if (shellDB2Config) XtDestroyWidget(XtParent(shellDB2Config));
  shellDB2Config = nullptr;
  tabManager1 = nullptr;
  // The table also names the Security page's widgets, so these are forgotten here too.
  for (const SetupKey& k : kDb2Keys) *k.widget = nullptr;
  return exit_code;
}
