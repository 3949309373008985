// The logon bridge: the logon back end's dialog for a connection that must
// prompt, and the edited values handed to the connection.
#pragma once

class BaseConnection;

// The back end's file and its dialog entry.
#define BASE_LOGON_BACKEND "libsetupbackw.so"
#define BASE_LOGON_ENTRY "oraclewp_connect_dialog_back"

// A logon back end: its file, the entry a driver calls and the catalogue of
// the loader's messages; the library and the entry once found.
struct BaseLogonBackend {
  const char* file;
  const char* entry;
  const char* catalogue;
  void* library;
  void* function;
};

// libsetupbackw.so with oraclewp_connect_dialog_back ("uxmfrontw").
extern BaseLogonBackend baseLogonOracle;

// Loads the back end once per process, found only where configured
// libraries are: 0, or -1 (the reason on standard error).
int baseLogonLoad(BaseLogonBackend* backend);
// Its entry, looked up once per process; null when the back end or the
// entry is missing (the reason on standard error).
void* baseLogonEntry(BaseLogonBackend* backend);

// Result of oraclewp_connect_dialog when no dialog could be shown.
const int BASE_LOGON_NO_DIALOG = -2;

// Runs the dialog on the seven texts (host, port, SID, user id, password,
// service name, server name for the Oracle back end; malloc'ed, the back
// end frees what it replaces): the result of the connection's
// setConnectParams with the edited texts when the user confirmed; -1 on
// Cancel; BASE_LOGON_NO_DIALOG without a parent or a connection and when the
// back end or its entry is missing (the reason on standard error). Only
// after -1 or BASE_LOGON_NO_DIALOG are the texts still the caller's.
int oraclewp_connect_dialog(void* parent, BaseConnection* connection, unsigned char** text1, unsigned char** text2,
                            unsigned char** text3, unsigned char** text4, unsigned char** text5,
                            unsigned char** text6, unsigned char** text7);
// baseLogonLoad of the Oracle back end.
int load_backend();

// Tests only: forget the loaded back end and its entry (not unloaded).
void baseLogonForget();
void baseLogonForget(BaseLogonBackend* backend);
