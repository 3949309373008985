// The Security page of the DB2 and Oracle data-source dialogs: user name,
// authentication and encryption settings. The page keeps its widgets
// consistent; the dialog that owns it reads and writes their keys.
#pragma once
#include <Xm/Xm.h>

// Kinds of the page: the DB2 dialog, the unused middle form, the Oracle
// dialog.
const int SECURITY_KIND_DB2 = 0;
const int SECURITY_KIND_MIDDLE = 1;
const int SECURITY_KIND_ORACLE = 2;

// The page's widgets (process-wide, one dialog at a time); a widget the
// kind does not make stays null.
extern Widget formSecurityTab;
extern Widget txtUserNameSectab;
extern Widget cbAuthMethodSectab;
extern Widget txtServicePrnNameSectab;
extern Widget txtGssLibSectab;
extern Widget cbEncryptMethodSectab;
extern Widget tgValidServerCertSectab;
extern Widget txtTrustStoreSectab;
extern Widget txtTrustStorePwdSecTab;
extern Widget txtHostNameCertSectab;
extern Widget txtKeyStoreSectab;
extern Widget txtKeyStorePassSectab;
extern Widget txtKeyPasswordSectab;
extern Widget btnSectabHelp;
// Clear text of the three masked fields (malloc'ed, null when empty).
extern char* truststorePasssword;
extern char* keystorePasssword;
extern char* keyPasssword;

// The page form "formSecurityTab" (a page when the parent is a notebook),
// or null after the out-of-memory dialog. The two strings are copied for
// the help button.
Widget createSecurityTab(Widget notebook, int kind, const char* driverDescription, const char* helpTopic);
// Wipes and frees the clear buffers and forgets the widgets (the dialog
// destroys them): the end of the dialog.
void releaseSecurityTab();

// Selection callbacks, also called with null arguments after a dialog
// changes a selection: the GSS library (and service principal name) only
// with "4 - Kerberos"; the certificate and store fields only with an
// encryption other than "0 - No Encryption".
void authMethodChanged(Widget widget, XtPointer client, XtPointer call);
void encryptMethodChanged(Widget widget, XtPointer client, XtPointer call);

// The encryption item of a stored value: 1 to 5, else "0 - No Encryption";
// the caller frees it.
XmString decodeEncryption(const char* value);
// The item texts behind decodeEncryption, 0 to 5 in order.
extern const char* const kSecurityEncryptionItems[];
// Every authentication item, 0 to 5 in order, and the end null.
extern const char* const kSecurityAuthenticationItems[];

// A stored value into a (masked) text widget as clear text: 1 for a null
// value or one that cannot be read; an empty value leaves the widget.
int setDehexifiedDecryptedValue(const char* stored, void* ignored, Widget text);
