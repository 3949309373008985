/*
 * Builds the Security page as a Motif form with an authentication frame above an encryption frame.
 * The kind picks the drop-down items and the rows. createSecurityTab clears what an earlier page
 * left, lets build fill the file's shared widget pointers, then calls both selection handlers
 * itself so that the greying is right before the page shows. The handlers work from those pointers
 * alone, so a destroyed page has to reset them, through its destroy callback or
 * releaseSecurityTab. The remaining functions turn stored values into an item text or into field
 * text.
 */
#include "securitytab.h"

#include <Xm/ComboBox.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/Notebook.h>
#include <Xm/PushB.h>
#include <Xm/ToggleB.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "setupdialogs.h"
#include "setuphelp.h"
#include "setupstrings.h"
#include "setupwidgets.h"
#include "storedpassword.h"

Widget formSecurityTab = nullptr;
Widget txtUserNameSectab = nullptr;
Widget cbAuthMethodSectab = nullptr;
Widget txtServicePrnNameSectab = nullptr;
Widget txtGssLibSectab = nullptr;
Widget cbEncryptMethodSectab = nullptr;
Widget tgValidServerCertSectab = nullptr;
Widget txtTrustStoreSectab = nullptr;
Widget txtTrustStorePwdSecTab = nullptr;
Widget txtHostNameCertSectab = nullptr;
Widget txtKeyStoreSectab = nullptr;
Widget txtKeyStorePassSectab = nullptr;
Widget txtKeyPasswordSectab = nullptr;
Widget btnSectabHelp = nullptr;
// build hands the addresses of these pointers to the password fields, so they are tied to the page
// and are wiped before another one is built.
char* truststorePasssword = nullptr;
char* keystorePasssword = nullptr;
char* keyPasssword = nullptr;

// The order counts: kKinds picks entries by index, and authMethodChanged tests for entry 4.
const char* const kSecurityAuthenticationItems[] = {"0 - No Encryption",
                                                    "1 - Encrypt Password",
                                                    "2 - Encrypt UserID and Password",
                                                    "3 - Client",
                                                    "4 - Kerberos",
                                                    "5 - Kerberos with UID & PWD",
                                                    nullptr};
// The index is also the stored number that decodeEncryption looks up, so a new item may not be put
// between the others.
const char* const kSecurityEncryptionItems[] = {"0 - No Encryption", "1 - SSL Auto", "2 - Database Encryption",
                                                "3 - SSL3",          "4 - SSL2",     "5 - TLS1",
                                                nullptr};

namespace {
const char* const* const A = kSecurityAuthenticationItems;
const char* const* const E = kSecurityEncryptionItems;

// The counts give the length of each list, because the arrays have no end mark. Five is the
// longest list either array can hold.
struct KindItems {
  const char* auth[5];
  int authCount;
  const char* encrypt[5];
  int encryptCount;
};
// Indexed by the page's kind, so the rows stay in the order 0, 1, 2. A position in a drop-down is
// not the item's number: the third encryption choice of kind 2 is E[3], "3 - SSL3".
const KindItems kKinds[] = {
    {{A[0], A[1], A[2], A[3], A[4]}, 5, {E[0], E[1], E[2]}, 3},
    {{A[0], A[1], A[4]}, 3, {E[0], E[1]}, 2},
    {{A[1], A[3], A[4], A[5]}, 4, {E[0], E[1], E[3], E[4], E[5]}, 5},
};

const int32_t kLabelServicePrincipal = 7317;
const int32_t kLabelGssLibrary = 7318;
const int32_t kTitleEncryption = 7319;
const int32_t kLabelEncryption = 7320;
const int32_t kLabelValidate = 7321;
const int32_t kLabelTrustStore = 7322;
const int32_t kLabelTrustStorePassword = 7323;
const int32_t kLabelHostName = 7324;
const int32_t kLabelKeyStore = 7325;
const int32_t kLabelKeyStorePassword = 7326;
const int32_t kLabelKeyPassword = 7327;
const int32_t kLabelUserName = 7328;
const int32_t kLabelAuthentication = 7329;
const int32_t kTitleAuthentication = 7330;

// Labels of the fields whose sensitivity follows a selection.
Widget lbServicePrincipal = nullptr, lbGssLibrary = nullptr, lbTrustStore = nullptr, lbTrustStorePassword = nullptr,
       lbHostName = nullptr, lbKeyStore = nullptr, lbKeyStorePassword = nullptr, lbKeyPassword = nullptr;
// Copies, because helpClicked reads them at the click, long after createSecurityTab has returned
// and its arguments may be gone.
std::string helpDescription, helpTopicText;

// Takes the pointer by reference so that the global itself becomes null and a second release
// cannot free the same buffer again.
void wipe(char*& buffer) {
  freeClearValue(buffer);
  buffer = nullptr;
}

// A widget pointer added to this file has to be added here too, or it would still point at a
// destroyed widget after the page is gone. The clear-text buffers are left alone.
void forgetWidgets() {
  for (Widget* w : {&formSecurityTab, &txtUserNameSectab, &cbAuthMethodSectab, &txtServicePrnNameSectab,
                    &txtGssLibSectab, &cbEncryptMethodSectab, &tgValidServerCertSectab, &txtTrustStoreSectab,
                    &txtTrustStorePwdSecTab, &txtHostNameCertSectab, &txtKeyStoreSectab, &txtKeyStorePassSectab,
                    &txtKeyPasswordSectab, &btnSectabHelp, &lbServicePrincipal, &lbGssLibrary, &lbTrustStore,
                    &lbTrustStorePassword, &lbHostName, &lbKeyStore, &lbKeyStorePassword, &lbKeyPassword})
    *w = nullptr;
}

// The page's widgets go with the page: nothing may reach them afterwards.
void pageDestroyed(Widget w, XtPointer, XtPointer) {
  // Xt may run destroy callbacks later than XtDestroyWidget, when the pointers are already null or
  // belong to a newer page. The test keeps such a late call from clearing them.
  if (w == formSecurityTab) forgetWidgets();
}

void helpClicked(Widget w, XtPointer, XtPointer) {
  zuDisplayHelp(helpDescription.c_str(), helpTopicText.c_str(), w);
}

Widget titledFrame(Widget page, const char* name, const char* formName, int32_t title, int top, int height) {
  return setupFrame(page, name, title, top, height, formName);
}

// Stops at the first widget that cannot be made and returns false with the page half built and
// some pointers set. The caller then destroys the page and resets the pointers.
bool build(Widget page, int kind) {
  // A kind outside 0 to 2 gets no list: its authentication drop-down is empty and its encryption
  // drop-down has just "0 - No Encryption".
  const KindItems* items = kind >= 0 && kind <= 2 ? &kKinds[kind] : nullptr;
  // The row for the service principal name exists on the middle kind alone. Each row takes 30, so
  // the frame is 140 high there and 110 otherwise.
  const int authRows = kind == SECURITY_KIND_MIDDLE ? 4 : 3;
  Widget auth = titledFrame(page, "frameAuthentication", "formAuthentication", kTitleAuthentication, 5,
                            authRows * 30 + 20);
  if (!auth) return false;
  int y = 5;
  if (!setupLabel(auth, "lbUserNameSectab", kLabelUserName, y, 5, SETUP_LABEL_WIDTH) ||
      !(txtUserNameSectab = setupTextField(auth, "txtUserNameSectab", y, SETUP_FIELD_LEFT, 375)))
    return false;
  y += 30;
  if (!setupLabel(auth, "lbAuthMethodSectab", kLabelAuthentication, y, 5, SETUP_LABEL_WIDTH) ||
      !(cbAuthMethodSectab = setupDropDown(auth, "cbAuthMethodSectab", items ? items->auth : nullptr,
                                           items ? items->authCount : 0, y, SETUP_FIELD_LEFT, 375)))
    return false;
  y += 30;
  if (kind == SECURITY_KIND_MIDDLE) {
    if (!(lbServicePrincipal = setupLabel(auth, "lbServicePrnNameSectab", kLabelServicePrincipal, y, 5, SETUP_LABEL_WIDTH)) ||
        !(txtServicePrnNameSectab = setupTextField(auth, "txtServicePrnNameSectab", y, SETUP_FIELD_LEFT, 375)))
      return false;
    y += 30;
  }
  if (!(lbGssLibrary = setupLabel(auth, "lbGssLibSectab", kLabelGssLibrary, y, 5, SETUP_LABEL_WIDTH)) ||
      !(txtGssLibSectab = setupTextField(auth, "txtGssLibSectab", y, SETUP_FIELD_LEFT, 375)))
    return false;
  setupSetFieldText(txtGssLibSectab, "native");

  // Rows are the drop-down, the toggle and six or three fields, which must agree with rowCount
  // below. The frame starts 15 below the first one: with three authentication rows that one ends
  // at 5 + 110 = 115 and this one begins at 130.
  const int encryptRows = kind == SECURITY_KIND_ORACLE ? 8 : 5;
  Widget enc = titledFrame(page, "frameEncryption", "formEncryption", kTitleEncryption, authRows * 30 + 40,
                           encryptRows * 30 + 20);
  if (!enc) return false;
  // Positions are relative to the frame's own form, so the count starts again.
  y = 5;
  if (!setupLabel(enc, "lbEncryptMethodSectab", kLabelEncryption, y, 5, SETUP_LABEL_WIDTH) ||
      !(cbEncryptMethodSectab = setupDropDown(enc, "cbEncryptMethodSectab", items ? items->encrypt : E,
                                              items ? items->encryptCount : 1, y, SETUP_FIELD_LEFT, 375)))
    return false;
  y += 30;
  if (!(tgValidServerCertSectab = setupToggle(enc, "tgValidServerCertSectab", kLabelValidate, y, 5, True)))
    return false;
  y += 25;
  // One label and field pair. The addresses of the globals let the loop below store each widget
  // where the handlers look for it, and a non-null clear makes the field a password field that
  // keeps its text there.
  struct Row {
    const char* labelName;
    int32_t label;
    Widget* labelWidget;
    const char* name;
    Widget* field;
    char** clear;
  };
  const Row rows[] = {
      {"lbTrustStoreSectab", kLabelTrustStore, &lbTrustStore, "txtTrustStoreSectab", &txtTrustStoreSectab, nullptr},
      {"lbTrustStorePwdSecTab", kLabelTrustStorePassword, &lbTrustStorePassword, "txtTrustStorePwdSecTab",
       &txtTrustStorePwdSecTab, &truststorePasssword},
      {"lbHostNameCertSectab", kLabelHostName, &lbHostName, "txtHostNameCertSectab", &txtHostNameCertSectab,
       nullptr},
      {"lbKeyStoreSectab", kLabelKeyStore, &lbKeyStore, "txtKeyStoreSectab", &txtKeyStoreSectab, nullptr},
      {"lbKeyStorePassSectab", kLabelKeyStorePassword, &lbKeyStorePassword, "txtKeyStorePassSectab",
       &txtKeyStorePassSectab, &keystorePasssword},
      {"lbKeyPasswordSectab", kLabelKeyPassword, &lbKeyPassword, "txtKeyPasswordSectab", &txtKeyPasswordSectab,
       &keyPasssword},
  };
  // The other kinds take the first three rows only, so the key store rows must stay at the end of
  // the table. Their pointers then remain null.
  const int rowCount = kind == SECURITY_KIND_ORACLE ? 6 : 3;
  for (int i = 0; i < rowCount; i++, y += 30) {
    const Row& r = rows[i];
    if (!(*r.labelWidget = setupLabel(enc, r.labelName, r.label, y, 5, SETUP_LABEL_WIDTH))) return false;
    *r.field = r.clear ? setupPasswordField(enc, r.name, y, SETUP_FIELD_LEFT, 375, r.clear) : setupTextField(enc, r.name, y, SETUP_FIELD_LEFT, 375);
    if (!*r.field) return false;
  }

  char t[SETUP_TEXT_SIZE];
  XmString s = XmStringCreateLocalized(setupText(SETUP_MSG_HELP, t));
  if (!s) return false;
  btnSectabHelp = XtVaCreateManagedWidget("btnSectabHelp", xmPushButtonWidgetClass, page, XmNlabelString, s,
                                          XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 5,
                                          XmNrightAttachment, XmATTACH_FORM, XmNrightOffset,
                                          kind == SECURITY_KIND_ORACLE ? 5 : 65, XmNwidth, 70, nullptr);
  // The button keeps its own copy of the label, so the string is freed whether or not the button
  // was made.
  XmStringFree(s);
  if (!btnSectabHelp) return false;
  XtAddCallback(btnSectabHelp, XmNactivateCallback, helpClicked, nullptr);
  // Connected last, when the widgets these handlers change have been made.
  XtAddCallback(cbAuthMethodSectab, XmNselectionCallback, authMethodChanged, nullptr);
  XtAddCallback(cbEncryptMethodSectab, XmNselectionCallback, encryptMethodChanged, nullptr);
  return true;
}
}  // namespace

Widget createSecurityTab(Widget notebook, int kind, const char* driverDescription, const char* helpTopic) {
  if (!notebook) return nullptr;
  // Must come before build: it wipes the old passwords and takes the destroy callback off an
  // earlier page that still exists.
  releaseSecurityTab();
  // Copying the strings can throw when memory runs out; that ends in the same dialog and null
  // result as a failed widget.
  try {
    helpDescription = driverDescription ? driverDescription : "";
    helpTopicText = helpTopic ? helpTopic : "";
  } catch (...) {
    showOutOfMemoryError(notebook);
    return nullptr;
  }
  // Left unmanaged until it is complete, so that the layout is not worked out again for each
  // child.
  formSecurityTab = XtVaCreateWidget("formSecurityTab", xmFormWidgetClass, notebook, nullptr);
  if (!formSecurityTab) {
    showOutOfMemoryError(notebook);
    return nullptr;
  }
  if (XmIsNotebook(notebook)) XtVaSetValues(formSecurityTab, XmNnotebookChildType, XmPAGE, nullptr);
  XtAddCallback(formSecurityTab, XmNdestroyCallback, pageDestroyed, nullptr);
  if (!build(formSecurityTab, kind)) {
    XtDestroyWidget(formSecurityTab);
    // The destroy callback may not have run yet, so the pointers are cleared here at once. Doing
    // it twice does no harm.
    forgetWidgets();
    showOutOfMemoryError(notebook);
    return nullptr;
  }
  // No selection event has happened yet. The handlers ignore their arguments and read the
  // drop-downs, so null will do.
  encryptMethodChanged(nullptr, nullptr, nullptr);
  authMethodChanged(nullptr, nullptr, nullptr);
  XtManageChild(formSecurityTab);
  return formSecurityTab;
}

void releaseSecurityTab() {
  wipe(truststorePasssword);
  wipe(keystorePasssword);
  wipe(keyPasssword);
  // The callback has to go while formSecurityTab still names the page, hence before forgetWidgets.
  // The widgets themselves are not destroyed here.
  if (formSecurityTab) XtRemoveCallback(formSecurityTab, XmNdestroyCallback, pageDestroyed, nullptr);
  forgetWidgets();
}

void authMethodChanged(Widget, XtPointer, XtPointer) {
  if (!cbAuthMethodSectab) return;
  // "5 - Kerberos with UID & PWD" does not count as Kerberos here, so it leaves both fields
  // greyed.
  const bool kerberos = setupSelectedItem(cbAuthMethodSectab) == A[4];
  setupSensitive(txtGssLibSectab, lbGssLibrary, kerberos);
  setupSensitive(txtServicePrnNameSectab, lbServicePrincipal, kerberos);
}

void encryptMethodChanged(Widget, XtPointer, XtPointer) {
  if (!cbEncryptMethodSectab) return;
  // Each item but the first switches the fields on, "2 - Database Encryption" included. On pages
  // without key store rows those pointers are null in the calls below.
  const bool on = setupSelectedItem(cbEncryptMethodSectab) != E[0];
  setupSensitive(tgValidServerCertSectab, nullptr, on);
  setupSensitive(txtTrustStoreSectab, lbTrustStore, on);
  setupSensitive(txtTrustStorePwdSecTab, lbTrustStorePassword, on);
  setupSensitive(txtHostNameCertSectab, lbHostName, on);
  setupSensitive(txtKeyStoreSectab, lbKeyStore, on);
  setupSensitive(txtKeyStorePassSectab, lbKeyStorePassword, on);
  setupSensitive(txtKeyPasswordSectab, lbKeyPassword, on);
}

// Compares whole texts instead of parsing a number: "3" gives "3 - SSL3", while "03", "6" and null
// keep index 0.
XmString decodeEncryption(const char* value) {
  int index = 0;
  if (value)
    for (int i = 1; i <= 5; i++)
      if (!strcasecmp(value, std::to_string(i).c_str())) index = i;
  return XmStringCreateLocalized(const_cast<char*>(E[index]));
}

int setDehexifiedDecryptedValue(const char* stored, void*, Widget text) {
  if (!stored) return 1;
  if (!*stored) return 0;
  char* clear = nullptr;
  // A value that cannot be read leaves the field as it was, whereas one that decodes to nothing
  // empties it.
  if (getDehexifiedDecryptedValue(stored, &clear)) return 1;
  setupSetFieldText(text, clear ? clear : "");
  // The clear copy is needed only until the field has been set.
  freeClearValue(clear);
  return 0;
}
