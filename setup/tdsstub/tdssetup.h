// tdswire23's setup entry: the body of its ConfigDSN and ConfigFileDSN.
#pragma once
#include <cstdint>

// Runs the setup glue for moduleName's dialog library under an error list
// of its own, current for the call only and discarded after it: the caller's
// list is current again on return and sees none of the call's errors.
// 1 (TRUE) when the request succeeded, 0 (FALSE) otherwise; fileDsnFlag set
// hands fileName (null as empty) to the dialog.
int commonConfigDSN(void* window, uint16_t request, const char* driverDescription, const char* attributes,
                    int fileDsnFlag, const char* fileName, const char* moduleName);
