// The Security page on a private X server: the widgets and items of each
// kind, the sensitivity that follows the two selections, stored values
// placed into masked fields.
#include "xtest.h"

#include <Xm/ComboBox.h>
#include <Xm/PushB.h>
#include <Xm/Notebook.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <fstream>

#include "scrambled.h"
#include "securitytab.h"
#include "setupwidgets.h"
#include "wwhelp.h"

namespace {

// Builds the page on a bare notebook with createSecurityTab and inspects it through the module's
// global widget pointers. One table drives the checks of what each kind contains at creation, a
// second the sensitivity after a pair of selections, and single tests cover stored passwords,
// decoding, destruction and help. The widgets and the clear-text passwords are globals shared by
// all of these tests, so TearDown releases them before the base class cleans up.
class SecurityTabTest : public XTest {
 protected:
  void SetUp() override {
    XTest::SetUp();
    notebook_ = XtVaCreateManagedWidget("tabManager1", xmNotebookWidgetClass, shell_, nullptr);
  }
  void TearDown() override {
    releaseSecurityTab();
    XTest::TearDown();
  }
  // A missing widget counts as insensitive, so expecting true also demands that the widget exists.
  // XtIsSensitive takes the ancestors into account as well.
  static bool sensitive(Widget w) { return w && XtIsSensitive(w); }
  Widget notebook_ = nullptr;
};

// What a page of one kind must hold right after creation. The two flags say whether the service
// principal field and the three key store fields exist at all, not whether they are sensitive.
struct KindRow {
  int kind;
  const char* auth;  // items, each ending in '\n'
  const char* authSelected;
  const char* encrypt;
  bool servicePrincipal;
  bool keyStore;
};

// The number in an item is part of its text and not its position: kind 2 starts its authentication
// list at 1 and preselects that item. Kind 7 shows what a kind without lists of its own gets, an
// empty authentication list and "0 - No Encryption" alone.
const KindRow kKindRows[] = {
    {0,
     "0 - No Encryption\n1 - Encrypt Password\n2 - Encrypt UserID and Password\n3 - Client\n4 - Kerberos\n",
     "0 - No Encryption", "0 - No Encryption\n1 - SSL Auto\n2 - Database Encryption\n", false, false},
    {1, "0 - No Encryption\n1 - Encrypt Password\n4 - Kerberos\n", "0 - No Encryption",
     "0 - No Encryption\n1 - SSL Auto\n", true, false},
    {2, "1 - Encrypt Password\n3 - Client\n4 - Kerberos\n5 - Kerberos with UID & PWD\n", "1 - Encrypt Password",
     "0 - No Encryption\n1 - SSL Auto\n3 - SSL3\n4 - SSL2\n5 - TLS1\n", false, true},
    {7, "", "", "0 - No Encryption\n", false, false},
};

class SecurityKindTest : public SecurityTabTest, public ::testing::WithParamInterface<KindRow> {};

TEST_P(SecurityKindTest, WidgetsItemsDefaults) {
  const KindRow& r = GetParam();
  Widget page = createSecurityTab(notebook_, r.kind, "Desc", "db2security");
  ASSERT_NE(page, nullptr);
  EXPECT_STREQ(XtName(page), "formSecurityTab");
  EXPECT_EQ(page, formSecurityTab);
  unsigned char type = 0;
  // The notebook lays out a child by this resource, so the form has to be registered as a page and
  // not as a tab.
  XtVaGetValues(page, XmNnotebookChildType, &type, nullptr);
  EXPECT_EQ(type, XmPAGE);
  // These widgets are required for each kind in the table; the optional ones are compared with the
  // row's flags below.
  for (Widget w : {txtUserNameSectab, cbAuthMethodSectab, txtGssLibSectab, cbEncryptMethodSectab,
                   tgValidServerCertSectab, txtTrustStoreSectab, txtTrustStorePwdSecTab, txtHostNameCertSectab,
                   btnSectabHelp})
    EXPECT_NE(w, nullptr);
  EXPECT_EQ(XtNameToWidget(page, "*frameAuthentication") != nullptr, true);
  EXPECT_EQ(XtNameToWidget(page, "*frameEncryption") != nullptr, true);
  // An optional field that the kind lacks must leave its global pointer null, because other code
  // tells the kinds apart by that.
  EXPECT_EQ(txtServicePrnNameSectab != nullptr, r.servicePrincipal);
  EXPECT_EQ(txtKeyStoreSectab != nullptr, r.keyStore);
  EXPECT_EQ(txtKeyStorePassSectab != nullptr, r.keyStore);
  EXPECT_EQ(txtKeyPasswordSectab != nullptr, r.keyStore);
  EXPECT_EQ(setupItems(cbAuthMethodSectab), r.auth);
  EXPECT_EQ(setupSelectedItem(cbAuthMethodSectab), r.authSelected);
  EXPECT_EQ(setupItems(cbEncryptMethodSectab), r.encrypt);
  EXPECT_EQ(setupSelectedItem(cbEncryptMethodSectab), "0 - No Encryption");
  EXPECT_EQ(setupFieldText(txtGssLibSectab), "native");
  EXPECT_EQ(setupFieldText(txtUserNameSectab), "");
  EXPECT_TRUE(XmToggleButtonGetState(tgValidServerCertSectab));
  // Neither Kerberos nor an encryption is preselected.
  EXPECT_FALSE(sensitive(txtGssLibSectab));
  EXPECT_FALSE(sensitive(XtNameToWidget(page, "*lbGssLibSectab")));
  for (Widget w : {tgValidServerCertSectab, txtTrustStoreSectab, txtTrustStorePwdSecTab, txtHostNameCertSectab,
                   txtKeyStoreSectab, txtKeyStorePassSectab, txtKeyPasswordSectab}) {
    // The key store fields are null except for kind 2, and XtName may not be given a null widget.
    if (w) {
      EXPECT_FALSE(sensitive(w)) << XtName(w);
    }
  }
  EXPECT_FALSE(sensitive(XtNameToWidget(page, "*lbTrustStoreSectab")));
  if (r.servicePrincipal) {
    EXPECT_FALSE(sensitive(txtServicePrnNameSectab));
  }
}

// The kind becomes the end of the test's name, so the numbers in the table have to be unique.
INSTANTIATE_TEST_SUITE_P(Kinds, SecurityKindTest, ::testing::ValuesIn(kKindRows),
                         [](const ::testing::TestParamInfo<KindRow>& i) { return std::to_string(i.param.kind); });

// A pair of selections and what follows from it: gss for the GSS library and service principal
// fields, certificate for the validation toggle and the trust store, host name and key store
// fields.
struct SelectRow {
  const char* name;
  int kind;
  const char* auth;
  const char* encrypt;
  bool gss;
  bool certificate;
};

// The two results are independent, as MiddleKerberos with both set shows. Only "4 - Kerberos"
// turns gss on; "5 - Kerberos with UID & PWD" does not. For certificate, "2 - Database Encryption"
// counts just like the SSL and TLS items.
const SelectRow kSelectRows[] = {
    {"Db2Kerberos", 0, "4 - Kerberos", "0 - No Encryption", true, false},
    {"Db2Client", 0, "3 - Client", "1 - SSL Auto", false, true},
    {"Db2DatabaseEncryption", 0, "2 - Encrypt UserID and Password", "2 - Database Encryption", false, true},
    {"MiddleKerberos", 1, "4 - Kerberos", "1 - SSL Auto", true, true},
    {"OracleKerberosWithPassword", 2, "5 - Kerberos with UID & PWD", "5 - TLS1", false, true},
    {"OracleKerberos", 2, "4 - Kerberos", "0 - No Encryption", true, false},
};

class SecuritySelectTest : public SecurityTabTest, public ::testing::WithParamInterface<SelectRow> {};

// A selection made through the list runs the callbacks; one made by a
// dialog is followed by a direct call.
TEST_P(SecuritySelectTest, SensitivityFollowsSelection) {
  const SelectRow& r = GetParam();
  ASSERT_NE(createSecurityTab(notebook_, r.kind, "Desc", "topic"), nullptr);
  // Selecting fails when the item is not in the list, so a row that names an item its kind does
  // not offer stops here.
  ASSERT_TRUE(setupSelectItem(cbAuthMethodSectab, r.auth));
  ASSERT_TRUE(setupSelectItem(cbEncryptMethodSectab, r.encrypt));
  // All three arguments are null, so the handlers have to work from the global widgets alone.
  authMethodChanged(nullptr, nullptr, nullptr);
  encryptMethodChanged(nullptr, nullptr, nullptr);
  EXPECT_EQ(sensitive(txtGssLibSectab), r.gss);
  EXPECT_EQ(sensitive(XtNameToWidget(formSecurityTab, "*lbGssLibSectab")), r.gss);
  // Of the kinds in the table only kind 1 has this field, and there it follows the authentication
  // method together with the GSS library.
  if (txtServicePrnNameSectab) {
    EXPECT_EQ(sensitive(txtServicePrnNameSectab), r.gss);
  }
  for (Widget w : {tgValidServerCertSectab, txtTrustStoreSectab, txtTrustStorePwdSecTab, txtHostNameCertSectab,
                   txtKeyStoreSectab, txtKeyStorePassSectab, txtKeyPasswordSectab}) {
    if (w) {
      EXPECT_EQ(sensitive(w), r.certificate) << XtName(w);
    }
  }
  // Back to the first items: insensitive again.
  ASSERT_TRUE(setupSelectItem(cbEncryptMethodSectab, "0 - No Encryption"));
  // Sensitivity has to be withdrawn as well as granted; the rows that began without encryption
  // pass through here unchanged.
  encryptMethodChanged(nullptr, nullptr, nullptr);
  EXPECT_FALSE(sensitive(txtTrustStoreSectab));
}

// Takes the test's suffix from the row's name, which therefore has to be unique and made of
// characters gtest accepts.
INSTANTIATE_TEST_SUITE_P(Selections, SecuritySelectTest, ::testing::ValuesIn(kSelectRows),
                         [](const ::testing::TestParamInfo<SelectRow>& i) { return std::string(i.param.name); });

TEST_F(SecurityTabTest, StoredValueIntoMaskedField) {
  ASSERT_NE(createSecurityTab(notebook_, SECURITY_KIND_ORACLE, "Desc", "topic"), nullptr);
  // The scrambled form of "tp" is decoded, the clear text is kept in the global that belongs to
  // the given field, and the field itself shows two asterisks. A result of 0 means that the value
  // was accepted.
  EXPECT_EQ(setDehexifiedDecryptedValue(scrambledValue("tp").c_str(), nullptr, txtTrustStorePwdSecTab), 0);
  ASSERT_NE(truststorePasssword, nullptr);
  EXPECT_STREQ(truststorePasssword, "tp");
  EXPECT_EQ(setupFieldText(txtTrustStorePwdSecTab), "**");
  // Clear text as it stands; an empty value leaves the field.
  EXPECT_EQ(setDehexifiedDecryptedValue("kp", nullptr, txtKeyPasswordSectab), 0);
  EXPECT_STREQ(keyPasssword, "kp");
  EXPECT_EQ(setDehexifiedDecryptedValue("", nullptr, txtKeyPasswordSectab), 0);
  EXPECT_STREQ(keyPasssword, "kp");
  // A null value is an error and returns 1, unlike the empty one above, which returns 0.
  EXPECT_EQ(setDehexifiedDecryptedValue(nullptr, nullptr, txtKeyPasswordSectab), 1);
  // A value beginning with the byte 0xFF is refused, and the field's password stays null instead
  // of holding a partial result.
  EXPECT_EQ(setDehexifiedDecryptedValue("\xff" "zz", nullptr, txtKeyStorePassSectab), 1);
  EXPECT_EQ(keystorePasssword, nullptr);
  // Frees the stored passwords and resets the pointers. TearDown calls it once more, so a second
  // release must do no harm.
  releaseSecurityTab();
  EXPECT_EQ(truststorePasssword, nullptr);
  EXPECT_EQ(txtTrustStorePwdSecTab, nullptr);
}

// Covers the stored digits 1 to 5 and the fallback: 0, the out-of-range 6, the non-digit x and
// null all come back as "0 - No Encryption", so a caller gets a usable item for each of them.
TEST_F(SecurityTabTest, DecodeEncryption) {
  const char* rows[][2] = {{"1", "1 - SSL Auto"}, {"2", "2 - Database Encryption"}, {"3", "3 - SSL3"},
                           {"4", "4 - SSL2"},     {"5", "5 - TLS1"},                {"0", "0 - No Encryption"},
                           {"6", "0 - No Encryption"}, {"x", "0 - No Encryption"}, {nullptr, "0 - No Encryption"}};
  for (auto& r : rows) {
    XmString s = decodeEncryption(r[0]);
    ASSERT_NE(s, nullptr);
    // The result is a new string that the caller releases with XtFree, apart from the XmString,
    // which needs XmStringFree.
    char* t = static_cast<char*>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    EXPECT_STREQ(t, r[1]) << (r[0] ? r[0] : "null");
    XtFree(t);
    XmStringFree(s);
  }
}

// The page goes with its notebook: its widgets are forgotten.
TEST_F(SecurityTabTest, DestroyedWithTheDialog) {
  ASSERT_NE(createSecurityTab(notebook_, SECURITY_KIND_DB2, "Desc", "topic"), nullptr);
  // Destroying the parent takes the page with it without a call to releaseSecurityTab. The events
  // still queued are handled before the pointers are checked.
  XtDestroyWidget(notebook_);
  while (XtAppPending(app_)) XtAppProcessEvent(app_, XtIMAll);
  EXPECT_EQ(formSecurityTab, nullptr);
  EXPECT_EQ(cbAuthMethodSectab, nullptr);
  // With the widgets gone the handlers must return without touching them; the test passes here
  // simply by not crashing.
  authMethodChanged(nullptr, nullptr, nullptr);
  encryptMethodChanged(nullptr, nullptr, nullptr);
}

// The help button opens the page's topic of the driver given at build
// time (copied: the caller's strings may be gone).
TEST_F(SecurityTabTest, HelpShowsTheTopic) {
  setenv("ODBCINST", (home() + "/.odbcinst.ini").c_str(), 1);
  // The section name must equal the description passed to createSecurityTab, since that is how the
  // driver's help directory is found.
  std::ofstream(home() + "/.odbcinst.ini") << "[Drv]\nDriver=/x.so\nHelpRootDirectory=/h\n";
  wwHelpForget();
  {
    std::string description = "Drv", topic = "db2security";
    ASSERT_NE(createSecurityTab(notebook_, SECURITY_KIND_DB2, description.c_str(), topic.c_str()), nullptr);
  }
  XtCallCallbacks(btnSectabHelp, XmNactivateCallback, nullptr);
  EXPECT_EQ(wwHelpCalls(), "Startup(File:////h)\nDisplayHelp(ODBC,db2security)\nShutdown()\n");
}

}  // namespace
