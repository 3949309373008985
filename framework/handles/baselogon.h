// The logon bridge: the logon back end's dialog for a connection that must
// prompt, and the edited values handed to the connection.
#pragma once

class BaseConnection;

// The back end's file and its dialog entry.
#define BASE_LOGON_BACKEND "libsetupbackw.so"
#define BASE_LOGON_ENTRY "oraclewp_connect_dialog_back"

// Runs the dialog on the seven texts (host, port, SID, user id, password,
// service name, server name for the Oracle back end): the result of the
// connection's setConnectParams with the edited texts when the user
// confirmed; -1 without a parent or a connection, on Cancel, and when the
// back end or its entry is missing (the reason on standard error).
int oraclewp_connect_dialog(void* parent, BaseConnection* connection, unsigned char** text1, unsigned char** text2,
                            unsigned char** text3, unsigned char** text4, unsigned char** text5,
                            unsigned char** text6, unsigned char** text7);
// Loads the back end once per process, found only where configured
// libraries are: 0, or -1 (the reason on standard error).
int load_backend();

// Tests only: forget the loaded back end and its entry (not unloaded).
void baseLogonForget();
