// The connect dialog: the dialog library tdsdialog, found and bound once,
// is handed the whole connect-attribute record; the failure of a first
// attempt becomes the dialog's message text and field focus.
#pragma once
#include "tdskeywords.h"

namespace tdsw {

// The library opened with lazy binding: the file from the configured
// library directories (absolute paths only), else the bare name for the
// system loader. Null on failure, with message 20700 on standard error.
void* load_dialog_library(const char* name, const char* module);
// 1 connected, 0 the user cancelled, -1 failure (no window, no library or
// entry, the dialog or the login after it failed).
int sqlserver_connect_dialog_frontend(void* window, ConnectAttributes* attributes, const char* module);
// The connection's diagnostics as the record's message lines and focus;
// they are cleared unless the errors are final.
void ProcessErrors(void* window, ConnectAttributes* attributes);

// Test seam: the library is closed and looked for again at the next prompt.
void ResetDialogLibraryForTesting();

}  // namespace tdsw
