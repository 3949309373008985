/*
 * Builds the Motif setup dialog for a database driver's data source and describes it to shared
 * table-driven code. The build functions create the notebook pages and store their widgets in
 * file-level variables, which the sensitivity handler and the release step also use. Parallel
 * arrays, all indexed by the same key number, tie each stored setting to a widget name, a kind and
 * optional hooks. One constant record gathers those arrays and the create, refresh and release
 * functions; the entry point and the button callbacks just pass that record on. Creation must
 * succeed before the widget variables can be relied on, and release sets them back to null.
 */
#include "oracledialog.h"

#include <Xm/Form.h>
#include <Xm/Notebook.h>

#include "securitytab.h"
#include "setupabout.h"
#include "setupdialogs.h"
#include "setupwidgets.h"

namespace {
// Numeric ids handed to the setup helpers in place of label text. The underlying type is fixed so
// that the ids fit the int32_t half of the pairs that toggles() takes.
enum : int32_t {
  kFrameStandard = 24043,
  kFrameTnsNames = 24044,
  kMsgTestConnect = 24050,
  kLabelDsn = 24052,
  kLabelCodePage = 24054,
  kTabGeneral = 24055,
  kTabAdvanced = 24056,
  kLabelInitString = 24060,
  kLabelConversionErrors = 24061,
  kLabelThreads = 24062,
  kTabPerformance = 24082,
  kLabelLoadBalancing = 24083,
  kLabelAlternateServers = 24084,
  kLabelRetryCount = 24085,
  kLabelRetryDelay = 24086,
  kTabFailover = 24087,
  kLabelApply = 24088,
  kLabelDescription = 24091,
  kTabAbout = 24092,
  kTitle = 24141,
  kLabelHost = 24142,
  kLabelPort = 24143,
  kLabelSid = 24144,
  kLabelServiceName = 24145,
  kLabelServerName = 24146,
  kLabelTnsNames = 24147,
  kLabelTimeZone = 24149,
  kLabelTimestampTz = 24150,
  kLabelBufferSize = 24151,
  kLabelCatalogOptions = 24152,
  kLabelDescribeParam = 24153,
  kLabelProcedureResults = 24154,
  kLabelDescribeAtPrepare = 24155,
  kLabelNchar = 24156,
  kLabelRecycleBin = 24157,
  kLabelEscapeMapping = 24158,
  kLabelServerType = 24159,
  kLabelWireMode = 24160,
  kLabelCurrentSchema = 24161,
  kLabelSynonyms = 24162,
  kLabelScrollable = 24163,
  kLabelStaticLong = 24164,
  kLabelCursorLimit = 24165,
  kLabelDescLimit = 24166,
  kLabelArraySize = 24167,
  kLabelLockTimeout = 24198,
  kTabSecurity = 24253
};

// Null until the page builders fill them and null again after release(). Labels are kept only for
// the data source name and the six connection fields, the latter so that a label can be greyed
// together with its field.
Widget frmorawp, tabMorawp, txtowpDSN, lbtxtowpDSN, txtdesc, txthost, txtport, txtsid, txtservname, txtservername,
    txttnsnames, lbtxthost, lbtxtport, lbtxtsid, lbtxtservname, lbtxtservername, lbtxttnsnames;
Widget txttimezoneoffset, tgtimezone, txtbufsize, tgappusingthreads, tgcatopts, tgenablesql, tgproc, tgdesc, tgnchar,
    tgbin, cbescmap, cbcodeerr, cbservertype, txtianaappcodepage, txtInitString;
Widget txtArraySize, txtlocktimeout, cbwpmode, tgcurschema, tgincsyn, tgenablecursors, tglongData, txtCursLimit,
    txtDescLimit, tgLoadBal, txtAltServers, txtconretrycount, txtConRetDelay;

// Each item list ends in nullptr because it is passed on without a length. The same array goes to
// both setupDropRow and the drops table, so the list on screen and the one in the table cannot
// drift apart.
const char* const kEscapeMapping[] = {"0 - Version Specific", "1 - 8i Compatible", nullptr};
const char* const kConversion[] = {"0 - Ignore Errors", "1 - Return Errors", "2 - Return Warning", nullptr};
const char* const kServerType[] = {"0 - Server Default", "1 - Shared", "2 - Dedicated", nullptr};
const char* const kWireMode[] = {"1", "2", nullptr};

// The position in this list is the key number shared with iniids, idtype, iddlgname, drops and
// clearBuffers. Key 22, for example, is "cbwpmode" here, "WireProtocolMode" in iniids and kind 2
// in idtype. Inserting or moving an entry means changing all of these arrays, and the literal
// indexes in Hooks, in step. The order is not that of the pages: txtsid sits at 33, far from
// txthost at 2.
const char* const kWidgetNames[kOracleKeyCount] = {"txtowpDSN",
                                      "txtdesc",
                                      "txthost",
                                      "txtport",
                                      "txtservername",
                                      "txttnsnames",
                                      "txtUserNameSectab",
                                      "txttimezoneoffset",
                                      "tgtimezone",
                                      "txtbufsize",
                                      "tgappusingthreads",
                                      "tgcatopts",
                                      "tgenablesql",
                                      "tgproc",
                                      "tgdesc",
                                      "tgnchar",
                                      "tgbin",
                                      "cbescmap",
                                      "cbcodeerr",
                                      "cbservertype",
                                      "txtArraySize",
                                      "txtlocktimeout",
                                      "cbwpmode",
                                      "tgcurschema",
                                      "tgincsyn",
                                      "tgenablecursors",
                                      "tglongData",
                                      "txtCursLimit",
                                      "txtDescLimit",
                                      "tgLoadBal",
                                      "txtAltServers",
                                      "txtconretrycount",
                                      "txtConRetDelay",
                                      "txtsid",
                                      "txtservname",
                                      "txtianaappcodepage",
                                      "cbAuthMethodSectab",
                                      "txtGssLibSectab",
                                      "cbEncryptMethodSectab",
                                      "tgValidServerCertSectab",
                                      "txtTrustStoreSectab",
                                      "txtTrustStorePwdSecTab",
                                      "txtHostNameCertSectab",
                                      "txtKeyStoreSectab",
                                      "txtKeyStorePassSectab",
                                      "txtKeyPasswordSectab",
                                      "txtInitString"};

// Filled for the drop-down keys only, which are those with kind 2 in idtype: 17, 18, 19, 22, 36
// and 38.
TableDrop drops[kOracleKeyCount];
// Holds addresses of the password pointers rather than their values, so whoever follows an entry
// sees the buffer that is current at that moment. Keys without a password buffer stay null.
char** clearBuffers[kOracleKeyCount];

// The six connection fields report here.
void watch(Widget w) { XtAddCallback(w, XmNvalueChangedCallback, stdConn_ChangeReported, nullptr); }

// Toggles below top, in columns columns (each sized to its label).
bool toggles(Widget p, int top, int columns,
             std::initializer_list<std::pair<Widget*, std::pair<const char*, int32_t>>> list,
             std::initializer_list<bool> on) {
  // Counts entries to derive the grid cell. With top 220 and two columns, entry 7 lands in row 3
  // at 220 + 75 = 295, in the right-hand column at 260. Any column but the first is placed at 260,
  // so more than two columns would overlap.
  int i = 0;
  auto state = on.begin();
  // The on list is walked in parallel without an end check, so it needs at least as many values as
  // list has entries.
  for (auto& t : list) {
    *t.first = setupToggle(p, t.second.first, t.second.second, top + (i / columns) * 25, i % columns ? 260 : 5,
                           *state++ ? True : False);
    // Stops at the first failure; toggles made before it keep their variables set, and the caller
    // gives up on the page.
    if (!*t.first) return false;
    i++;
  }
  return true;
}

bool buildGeneral() {
  // The last argument is the notebook page number. The builders use 1, 2, 4 and 5, while
  // create_shell1 assigns 3 and 6 to the pages that come from other modules.
  Widget p = setupPage(tabMorawp, "General", kTabGeneral, 1);
  if (!p || !setupRow(p, "txtowpDSN", kLabelDsn, 10, &txtowpDSN, &lbtxtowpDSN) ||
      !setupRow(p, "txtdesc", kLabelDescription, 40, &txtdesc))
    return false;
  // Rows in this frame are 30 apart, from 5 to 95. The frame spans 75 to 225, which leaves a gap
  // of 10 before the next one at 235. Adding a row means enlarging this frame and moving the
  // other.
  Widget std = setupFrame(p, "frameStdCon", kFrameStandard, 75, 150);
  if (!std || !setupRow(std, "txthost", kLabelHost, 5, &txthost, &lbtxthost) ||
      !setupRow(std, "txtport", kLabelPort, 35, &txtport, &lbtxtport) ||
      !setupRow(std, "txtsid", kLabelSid, 65, &txtsid, &lbtxtsid) ||
      !setupRow(std, "txtservname", kLabelServiceName, 95, &txtservname, &lbtxtservname))
    return false;
  Widget tns = setupFrame(p, "frametnsname", kFrameTnsNames, 235, 90);
  if (!tns || !setupRow(tns, "txtservername", kLabelServerName, 5, &txtservername, &lbtxtservername) ||
      !setupRow(tns, "txttnsnames", kLabelTnsNames, 35, &txttnsnames, &lbtxttnsnames) ||
      !tableHelpButton(p, "orawpgeneral"))
    return false;
  // Attached only once all six fields exist, since the handler looks at the whole set on each
  // change and returns early if one is missing.
  for (Widget w : {txthost, txtport, txtsid, txtservname, txtservername, txttnsnames}) watch(w);
  // The page is managed last, after its content is in place, and stays unmanaged if a step above
  // failed.
  XtManageChild(p);
  return true;
}

bool buildAdvanced() {
  // The chain of || stops at the first helper that fails, so later rows are not attempted. The
  // seven rows run from 5 to 185 in steps of 30, and the toggle grid follows at 220. Of the
  // toggles, only tgappusingthreads starts switched on.
  Widget p = setupPage(tabMorawp, "frmowpadv", kTabAdvanced, 2);
  if (!p || !setupRow(p, "txttimezoneoffset", kLabelTimeZone, 5, &txttimezoneoffset) ||
      !setupRow(p, "txtbufsize", kLabelBufferSize, 35, &txtbufsize) ||
      !setupDropRow(p, "cbescmap", kLabelEscapeMapping, 65, kEscapeMapping, &cbescmap) ||
      !setupDropRow(p, "cbcodeerr", kLabelConversionErrors, 95, kConversion, &cbcodeerr) ||
      !setupDropRow(p, "cbservertype", kLabelServerType, 125, kServerType, &cbservertype) ||
      !setupRow(p, "txtianaappcodepage", kLabelCodePage, 155, &txtianaappcodepage) ||
      !setupRow(p, "txtInitString", kLabelInitString, 185, &txtInitString) ||
      !toggles(p, 220, 2,
               {{&tgtimezone, {"tgtimezone", kLabelTimestampTz}},
                {&tgappusingthreads, {"tgappusingthreads", kLabelThreads}},
                {&tgcatopts, {"tgcatopts", kLabelCatalogOptions}},
                {&tgenablesql, {"tgenablesql", kLabelDescribeParam}},
                {&tgproc, {"tgproc", kLabelProcedureResults}},
                {&tgdesc, {"tgdesc", kLabelDescribeAtPrepare}},
                {&tgnchar, {"tgnchar", kLabelNchar}},
                {&tgbin, {"tgbin", kLabelRecycleBin}}},
               {false, true, false, false, false, false, false, false}) ||
      !tableHelpButton(p, "orawpadvanced"))
    return false;
  // Starting values go in after the whole chain has succeeded, when both field variables are known
  // to be set.
  setupSetFieldText(txtbufsize, "1024");
  setupSetFieldText(txtianaappcodepage, "4");
  XtManageChild(p);
  return true;
}

bool buildPerformance() {
  // Single-column toggles start at 160 and take 25 each, so the last of the four sits at 235. The
  // first three start on and tglongData starts off, matching the order of the two lists.
  Widget p = setupPage(tabMorawp, "frmowpperf", kTabPerformance, 4);
  if (!p || !setupRow(p, "txtArraySize", kLabelArraySize, 5, &txtArraySize) ||
      !setupRow(p, "txtlocktimeout", kLabelLockTimeout, 35, &txtlocktimeout) ||
      !setupDropRow(p, "cbwpmode", kLabelWireMode, 65, kWireMode, &cbwpmode) ||
      !setupRow(p, "txtCursLimit", kLabelCursorLimit, 95, &txtCursLimit) ||
      !setupRow(p, "txtDescLimit", kLabelDescLimit, 125, &txtDescLimit) ||
      !toggles(p, 160, 1,
               {{&tgcurschema, {"tgcurschema", kLabelCurrentSchema}},
                {&tgincsyn, {"tgincsyn", kLabelSynonyms}},
                {&tgenablecursors, {"tgenablecursors", kLabelScrollable}},
                {&tglongData, {"tglongData", kLabelStaticLong}}},
               {true, true, true, false}) ||
      !tableHelpButton(p, "orawpperform"))
    return false;
  setupSetFieldText(txtArraySize, "60000");
  setupSetFieldText(txtlocktimeout, "-1");
  setupSetFieldText(txtCursLimit, "32");
  setupSetFieldText(txtDescLimit, "0");
  XtManageChild(p);
  return true;
}

bool buildFailover() {
  Widget p = setupPage(tabMorawp, "frmowpfailover", kTabFailover, 5);
  // setupToggle returns its widget instead of filling a pointer, hence the assignment inside the
  // condition. The scrolled field at 40 is given 90 units before the next row at 130, where
  // ordinary rows take 30.
  if (!p || !(tgLoadBal = setupToggle(p, "tgLoadBal", kLabelLoadBalancing, 10, 5, False)) ||
      !setupScrolledRow(p, "txtAltServers", kLabelAlternateServers, 40, &txtAltServers) ||
      !setupRow(p, "txtconretrycount", kLabelRetryCount, 130, &txtconretrycount) ||
      !setupRow(p, "txtConRetDelay", kLabelRetryDelay, 160, &txtConRetDelay) || !tableHelpButton(p, "orawpfail"))
    return false;
  setupSetFieldText(txtconretrycount, "0");
  setupSetFieldText(txtConRetDelay, "3");
  XtManageChild(p);
  return true;
}

// Creates the window from the outside in and returns false at the first failure, without
// destroying what already exists. On success the pages, the tabs and the four buttons are all in
// place.
bool create_shell1(Widget parent, const char* libraryPath, const char* description) {
  oraclewp = setupShell(parent, "oraclewp", kTitle, 580, 580);
  if (!oraclewp) return false;
  frmorawp = XtVaCreateManagedWidget("frmorawp", xmFormWidgetClass, oraclewp, nullptr);
  if (!frmorawp) return false;
  // Created unmanaged, unlike its parent form, so the notebook is laid out once with its pages
  // rather than again for each one added.
  tabMorawp =
      XtVaCreateWidget("tabMorawp", xmNotebookWidgetClass, frmorawp, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment,
                       XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM,
                       XmNbindingType, XmNONE, XmNbackPagePlacement, XmTOP_RIGHT, XmNorientation, XmVERTICAL, nullptr);
  if (!tabMorawp || !buildGeneral() || !buildAdvanced()) return false;
  // createSecurityTab takes no page number, so its tab is added here as number 3 and the page gets
  // the same number below. XmNotebook matches a tab to its page by that number; if they differed,
  // the tab would not lead to this page.
  if (!createSecurityTab(tabMorawp, SECURITY_KIND_ORACLE, description, "orawpsecurity") ||
      !setupAddTab(tabMorawp, "tabSecurity", kTabSecurity, 3))
    return false;
  XtVaSetValues(formSecurityTab, XmNpageNumber, 3, nullptr);
  if (!buildPerformance() || !buildFailover()) return false;
  // As with the security page, the number is set after creation and has to equal the one given to
  // the tab, here 6.
  Widget about = createAbtForm(tabMorawp, libraryPath);
  if (!about) return false;
  XtVaSetValues(about, XmNpageNumber, 6, nullptr);
  if (!setupAddTab(tabMorawp, "AboutFormTab", kTabAbout, 6)) return false;
  XtManageChild(tabMorawp);
  Widget test = setupButton(oraclewp, "btnTestConnect", kMsgTestConnect, btnTestConnect_Clicked);
  Widget ok = setupButton(oraclewp, "btnOK", SETUP_MSG_OK, btnOK_Clicked);
  Widget cancel = setupButton(oraclewp, "btnCancel", SETUP_MSG_CANCEL, btnCancel_Clicked);
  Widget apply = setupButton(oraclewp, "btnApply", kLabelApply, btnApply_Clicked);
  if (!test || !ok || !cancel || !apply) return false;
  // Names the buttons that Return and Escape activate. Both are known to be non-null after the
  // check above.
  XtVaSetValues(oraclewp, XmNdefaultButton, ok, XmNcancelButton, cancel, nullptr);
  return true;
}

// The handler ignores its three arguments, so it can be called directly to bring the greying in
// line with the current field texts.
void refresh() { stdConn_ChangeReported(nullptr, nullptr, nullptr); }

// Forgets the widgets without destroying them. Once the variables are null, a late change report
// returns at its first check instead of touching dead widgets. A new widget variable has to be
// added to this list as well; oraclewp is not in it, and the dialog record exposes that one by
// address.
void release() {
  releaseSecurityTab();
  for (Widget* w : {&frmorawp,
                    &tabMorawp,
                    &txtowpDSN,
                    &lbtxtowpDSN,
                    &txtdesc,
                    &txthost,
                    &txtport,
                    &txtsid,
                    &txtservname,
                    &txtservername,
                    &txttnsnames,
                    &lbtxthost,
                    &lbtxtport,
                    &lbtxtsid,
                    &lbtxtservname,
                    &lbtxtservername,
                    &lbtxttnsnames,
                    &txttimezoneoffset,
                    &tgtimezone,
                    &txtbufsize,
                    &tgappusingthreads,
                    &tgcatopts,
                    &tgenablesql,
                    &tgproc,
                    &tgdesc,
                    &tgnchar,
                    &tgbin,
                    &cbescmap,
                    &cbcodeerr,
                    &cbservertype,
                    &txtianaappcodepage,
                    &txtInitString,
                    &txtArraySize,
                    &txtlocktimeout,
                    &cbwpmode,
                    &tgcurschema,
                    &tgincsyn,
                    &tgenablecursors,
                    &tglongData,
                    &txtCursLimit,
                    &txtDescLimit,
                    &tgLoadBal,
                    &txtAltServers,
                    &txtconretrycount,
                    &txtConRetDelay})
    *w = nullptr;
}

// A missing widget counts as empty, so the text is read only from one that exists.
bool empty(Widget w) { return !w || setupFieldText(w).empty(); }

// The per-index hooks, set up before main runs.
struct Hooks {
  // Runs during static initialisation. The security item arrays are defined elsewhere and elements
  // of them are read here, so they must be constant-initialised to hold their values by then.
  Hooks() {
    drops[17] = {kEscapeMapping, kEscapeMapping[0], nullptr, false};
    drops[18] = {kConversion, kConversion[0], nullptr, false};
    drops[19] = {kServerType, kServerType[0], nullptr, false};
    // The only drop-down here that names no default item and sets the last flag; its items are
    // also bare values with no description after a dash.
    drops[22] = {kWireMode, nullptr, nullptr, true};
    drops[36] = {kSecurityAuthenticationItems, kSecurityAuthenticationItems[1], authMethodChanged, false};
    drops[38] = {kSecurityEncryptionItems, kSecurityEncryptionItems[0], encryptMethodChanged, false};
    // Keys 41, 44 and 45 are exactly the ones with kind 5 in idtype.
    clearBuffers[41] = &truststorePasssword;
    clearBuffers[44] = &keystorePasssword;
    clearBuffers[45] = &keyPasssword;
  }
} hooks;
}  // namespace

// Fixed-width rows, because the record passes the address of the first character and a row size of
// 50. A name may have at most 49 characters plus its terminator.
char iniids[kOracleKeyCount][50] = {"DSN",
                       "Description",
                       "HostName",
                       "PortNumber",
                       "ServerName",
                       "TNSNamesFile",
                       "LogonID",
                       "LocalTimeZoneOffset",
                       "EnableTimestampWithTimeZone",
                       "DefaultLongDataBuffLen",
                       "ApplicationUsingThreads",
                       "CatalogOptions",
                       "EnableDescribeParam",
                       "ProcedureRetResults",
                       "DescribeAtPrepare",
                       "EnableNcharSupport",
                       "ReportRecycleBin",
                       "TimestampEscapeMapping",
                       "ReportCodePageConversionErrors",
                       "ServerType",
                       "ArraySize",
                       "LockTimeOut",
                       "WireProtocolMode",
                       "UseCurrentSchema",
                       "CatalogIncludesSynonyms",
                       "EnableScrollableCursors",
                       "EnableStaticCursorsForLongData",
                       "CachedCursorLimit",
                       "CachedDescLimit",
                       "LoadBalancing",
                       "AlternateServers",
                       "ConnectionRetryCount",
                       "ConnectionRetryDelay",
                       "SID",
                       "ServiceName",
                       "IANAAppCodePage",
                       "AuthenticationMethod",
                       "GSSClient",
                       "EncryptionMethod",
                       "ValidateServerCertificate",
                       "TrustStore",
                       "TrustStorePassword",
                       "HostNameInCertificate",
                       "KeyStore",
                       "KeyStorePassword",
                       "KeyPassword",
                       "InitializationString"};
// Kind of each key, in line with the widget name prefixes: 1 for plain text fields, 2 for
// drop-downs, 3 for toggles and 5 for the three password fields. A wrong kind would make the entry
// disagree with the widget of the same index.
int32_t idtype[kOracleKeyCount] = {1, 1, 1, 1, 1, 1, 1, 1, 3, 1, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 1, 1, 2, 3,
                      3, 3, 3, 1, 1, 3, 1, 1, 1, 1, 1, 1, 2, 1, 2, 3, 1, 5, 1, 1, 5, 5, 1};
Widget iddlgname[kOracleKeyCount];
Widget oraclewp = nullptr;

// Constant itself, but it holds addresses of the widget variables rather than their values. The
// shared code can therefore be given the record before any widget exists and still find the ones
// create_shell1 stores later.
const TableDialog kOracleDialog = {
    {&iniids[0][0], sizeof iniids[0], idtype, iddlgname, kWidgetNames, kOracleKeyCount, drops, clearBuffers, "1", "0", false, -1},
    TABLE_BRACES_DOUBLED,
    create_shell1,
    refresh,
    release,
    &oraclewp,
    &txtowpDSN,
    &lbtxtowpDSN,
    nullptr};

int invokeBackend(Widget parent, driverDSNName* record, nd* list) {
  return tableInvokeBackend(kOracleDialog, parent, record, list);
}

// Greys out whichever way of naming the server is not in use: the four standard fields or the two
// TNS fields. It recomputes everything from the current texts, so it keeps no state and may be
// called at any time.
void stdConn_ChangeReported(Widget, XtPointer, XtPointer) {
  // Covers calls before the page is complete and after release().
  if (!txthost || !txtport || !txtsid || !txtservname || !txtservername || !txttnsnames) return;
  const bool standardEmpty = empty(txthost) && empty(txtport) && empty(txtsid) && empty(txtservname);
  const bool tnsEmpty = empty(txtservername) && empty(txttnsnames);
  auto standard = [&](bool on) {
    setupSensitive(txthost, lbtxthost, on);
    setupSensitive(txtport, lbtxtport, on);
    setupSensitive(txtsid, lbtxtsid, on);
    setupSensitive(txtservname, lbtxtservname, on);
  };
  auto tns = [&](bool on) {
    setupSensitive(txtservername, lbtxtservername, on);
    setupSensitive(txttnsnames, lbtxttnsnames, on);
  };
  if (standardEmpty) {
    // With no standard field filled, the TNS pair stays open and the standard group is open only
    // while that pair is empty too. A blank form thus has all six fields enabled, and typing a
    // server name greys the other four.
    standard(tnsEmpty);
    tns(true);
    return;
  }
  // A filled TNSNames field stays editable so that it can be cleared.
  tns(!tnsEmpty);
  // Must come before the two checks below, since it enables all four fields and would undo their
  // greying.
  standard(true);
  // SID and service name exclude each other: entering one greys the other while that is empty. If
  // both already hold text, neither is greyed, so the user can clear either one.
  if (!empty(txtsid) && empty(txtservname)) setupSensitive(txtservname, lbtxtservname, false);
  if (!empty(txtservname) && empty(txtsid)) setupSensitive(txtsid, lbtxtsid, false);
}

// The button callbacks hold no logic of their own; each passes the dialog record to the shared
// action, so behaviour specific to this dialog belongs in the record or its functions.
void btnOK_Clicked(Widget, XtPointer, XtPointer) { tableOk(kOracleDialog); }
void btnCancel_Clicked(Widget, XtPointer, XtPointer) { tableCancel(kOracleDialog); }
void btnApply_Clicked(Widget, XtPointer, XtPointer) { tableApplyAction(kOracleDialog); }
void btnTestConnect_Clicked(Widget, XtPointer, XtPointer) { tableTestConnect(kOracleDialog); }
