// The installer's setup entry of the driver and the logon prompt.
#pragma once
#include <cstdint>

// ConfigDSN (isFileDsn 0) and ConfigFileDSN (1): the setup library
// orawire23r runs its dialog; every error goes to the installer's queue.
// The installer's BOOL.
int commonConfigDSN(void* window, uint16_t request, const char* driverDescription, const char* attributes,
                    int isFileDsn, const char* fileDsnPath);

// The room of each text the logon dialog edits.
const uint32_t kOr8PromptRoom = 128;
