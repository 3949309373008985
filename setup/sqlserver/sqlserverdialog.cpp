/*
 * Builds the SQL Server data-source dialog from Motif widgets and describes it to the shared table
 * engine through one constant, kSqlServerDialog. invokeBackend and the four button callbacks pass
 * that constant on, so this code supplies the layout, the key table and the widget pointers while
 * the engine does the work behind them. create_shell1 builds shell, form, notebook and pages in
 * that order and gives up with false at the first piece that fails. The widget pointers are shared
 * state that the builders fill and release sets back to null. iniids, idtype and kWidgetNames run
 * in parallel: one index means the same key in each.
 */
#include "sqlserverdialog.h"

#include <Xm/Form.h>
#include <Xm/Notebook.h>

#include "setupabout.h"
#include "setupdialogs.h"
#include "setupwidgets.h"

namespace {
enum : int32_t {
  kMsgTestConnect = 24050,
  kLabelDsn = 24052,
  kLabelDatabase = 24053,
  kLabelCodePage = 24054,
  kTabGeneral = 24055,
  kTabAdvanced = 24056,
  kLabelQuotedId = 24063,
  kLabelUser = 24067,
  kLabelWorkstation = 24068,
  kLabelApplication = 24070,
  kLabelLanguage = 24071,
  kLabelLoadBalancing = 24083,
  kLabelAlternateServers = 24084,
  kLabelRetryCount = 24085,
  kLabelRetryDelay = 24086,
  kTabFailover = 24087,
  kLabelApply = 24088,
  kLabelDescription = 24091,
  kTabAbout = 24092,
  kLabelAddress = 24146,
  kTitle = 24192,
  kLabelSnapshot = 24193
};

Widget form1, tabManager1, txtDSN, lbtxtDSN, txtDesc, txtServername, txtDbname, txtAppName, txtDefUserName, txtlang,
    txtwokid, tgenableidentifiers, tgsnapshottrans, txtappCodePage, tgloadbal, txtaltservers, txtretrycnt,
    txtretrydelay;

// The order must follow iniids, and the strings repeat the names the page builders give their
// widgets. Slot 9 is null because Trusted_Connection has no widget on the pages; slot 11,
// "txtappCodePage", belongs to IANAAppCodePage.
const char* const kWidgetNames[16] = {
    "txtDSN",    "txtDesc",       "txtServername",       "txtDbname",    "txtAppName",      "txtDefUserName",
    "txtlang",   "txtwokid",      "tgenableidentifiers", nullptr,        "tgsnapshottrans", "txtappCodePage",
    "tgloadbal", "txtaltservers", "txtretrycnt",         "txtretrydelay"};

// The || chain creates the rows from top to bottom and stops at the first failure, leaving the
// page unmanaged. The DSN row also keeps its label widget, because kSqlServerDialog hands out both
// the field and the label.
bool buildGeneral() {
  Widget p = setupPage(tabManager1, "frmGen", kTabGeneral, 1);
  if (!p || !setupRow(p, "txtDSN", kLabelDsn, 10, &txtDSN, &lbtxtDSN) ||
      !setupRow(p, "txtDesc", kLabelDescription, 40, &txtDesc) ||
      !setupRow(p, "txtServername", kLabelAddress, 70, &txtServername) ||
      !setupRow(p, "txtDbname", kLabelDatabase, 100, &txtDbname) || !tableHelpButton(p, "sqlserwpgeneral"))
    return false;
  XtManageChild(p);
  return true;
}

bool buildAdvanced() {
  Widget p = setupPage(tabManager1, "frmAdv", kTabAdvanced, 2);
  if (!p || !setupRow(p, "txtAppName", kLabelApplication, 10, &txtAppName) ||
      !setupRow(p, "txtDefUserName", kLabelUser, 40, &txtDefUserName) ||
      !setupRow(p, "txtlang", kLabelLanguage, 70, &txtlang) ||
      !setupRow(p, "txtwokid", kLabelWorkstation, 100, &txtwokid) ||
      !setupRow(p, "txtappCodePage", kLabelCodePage, 130, &txtappCodePage) ||
      !(tgenableidentifiers = setupToggle(p, "tgenableidentifiers", kLabelQuotedId, 165, 5, False)) ||
      !(tgsnapshottrans = setupToggle(p, "tgsnapshottrans", kLabelSnapshot, 190, 5, False)) ||
      !tableHelpButton(p, "sqlserwpadvanced"))
    return false;
  setupSetFieldText(txtappCodePage, "4");
  XtManageChild(p);
  return true;
}

bool buildFailover() {
  Widget p = setupPage(tabManager1, "frmFail", kTabFailover, 3);
  // setupToggle returns its widget where setupRow stores it through a pointer, so the assignment
  // sits inside the condition and a null toggle ends the chain like a failed row.
  if (!p || !(tgloadbal = setupToggle(p, "tgloadbal", kLabelLoadBalancing, 10, 5, False)) ||
      !setupScrolledRow(p, "txtaltservers", kLabelAlternateServers, 40, &txtaltservers) ||
      !setupRow(p, "txtretrycnt", kLabelRetryCount, 130, &txtretrycnt) ||
      !setupRow(p, "txtretrydelay", kLabelRetryDelay, 160, &txtretrydelay) || !tableHelpButton(p, "sqlserwpfail"))
    return false;
  setupSetFieldText(txtretrycnt, "0");
  setupSetFieldText(txtretrydelay, "3");
  XtManageChild(p);
  return true;
}

// A false return destroys nothing here: sqlserverwp is assigned first, so a half-built shell can
// still be reached through kSqlServerDialog.
bool create_shell1(Widget parent, const char* libraryPath, const char*) {
  sqlserverwp = setupShell(parent, "sqlserverwp", kTitle, 500, 450);
  if (!sqlserverwp) return false;
  form1 = XtVaCreateManagedWidget("form1", xmFormWidgetClass, sqlserverwp, nullptr);
  if (!form1) return false;
  // Created unmanaged and managed after its four pages and tabs exist, so the notebook does not
  // lay itself out again for each child.
  tabManager1 =
      XtVaCreateWidget("tabManager1", xmNotebookWidgetClass, form1, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment,
                       XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM,
                       XmNbindingType, XmNONE, XmNbackPagePlacement, XmTOP_RIGHT, XmNorientation, XmVERTICAL, nullptr);
  if (!tabManager1 || !buildGeneral() || !buildAdvanced() || !buildFailover()) return false;
  Widget about = createAbtForm(tabManager1, libraryPath);
  if (!about) return false;
  // The builders used page numbers 1 to 3. The About form and its tab must carry the same number,
  // since a notebook matches a tab to its page by XmNpageNumber.
  XtVaSetValues(about, XmNpageNumber, 4, nullptr);
  if (!setupAddTab(tabManager1, "AboutFormTab", kTabAbout, 4)) return false;
  XtManageChild(tabManager1);
  Widget test = setupButton(sqlserverwp, "btnTestConnect", kMsgTestConnect, btnTestConnect_Clicked);
  Widget ok = setupButton(sqlserverwp, "btnOK", SETUP_MSG_OK, btnOK_Clicked);
  Widget cancel = setupButton(sqlserverwp, "btnCancel", SETUP_MSG_CANCEL, btnCancel_Clicked);
  Widget apply = setupButton(sqlserverwp, "btnApply", kLabelApply, btnApply_Clicked);
  if (!test || !ok || !cancel || !apply) return false;
  XtVaSetValues(sqlserverwp, XmNdefaultButton, ok, XmNcancelButton, cancel, nullptr);
  return true;
}

// Clears the pointers without destroying widgets. sqlserverwp and iddlgname are left alone, and a
// widget variable added above has to be added to this list too.
void release() {
  for (Widget* w : {&form1, &tabManager1, &txtDSN, &lbtxtDSN, &txtDesc, &txtServername, &txtDbname, &txtAppName,
                    &txtDefUserName, &txtlang, &txtwokid, &tgenableidentifiers, &tgsnapshottrans, &txtappCodePage,
                    &tgloadbal, &txtaltservers, &txtretrycnt, &txtretrydelay})
    *w = nullptr;
}
}  // namespace

// Rows have a fixed width because the engine gets the first character and sizeof iniids[0], 30, as
// the row size. A name may have 29 characters at most; the longest here have 20.
char iniids[16][30] = {"DSN",
                       "Description",
                       "Address",
                       "Database",
                       "APP",
                       "UID",
                       "Language",
                       "WSID",
                       "QuotedID",
                       "Trusted_Connection",
                       "SnapshotSerializable",
                       "IANAAppCodePage",
                       "LoadBalancing",
                       "AlternateServers",
                       "ConnectionRetryCount",
                       "ConnectionRetryDelay"};
// 3 marks the on/off keys (indexes 8, 9, 10 and 12) and 1 the keys edited as text.
int32_t idtype[16] = {1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 1, 3, 1, 1, 1};
Widget iddlgname[16];
Widget sqlserverwp = nullptr;

// Shell, DSN field and label go in by address because the widgets do not exist yet when this
// constant is initialized.
const TableDialog kSqlServerDialog = {
    {&iniids[0][0], sizeof iniids[0], idtype, iddlgname, kWidgetNames, 16, nullptr, nullptr, "YES", "NO", true, 9},
    TABLE_BRACES_FIRST_CLOSE,
    create_shell1,
    nullptr,
    release,
    &sqlserverwp,
    &txtDSN,
    &lbtxtDSN,
    "UID"};

int invokeBackend(Widget parent, driverDSNName* record, nd* list) {
  return tableInvokeBackend(kSqlServerDialog, parent, record, list);
}

void btnOK_Clicked(Widget, XtPointer, XtPointer) { tableOk(kSqlServerDialog); }
void btnCancel_Clicked(Widget, XtPointer, XtPointer) { tableCancel(kSqlServerDialog); }
void btnApply_Clicked(Widget, XtPointer, XtPointer) { tableApplyAction(kSqlServerDialog); }
void btnTestConnect_Clicked(Widget, XtPointer, XtPointer) { tableTestConnect(kSqlServerDialog); }
