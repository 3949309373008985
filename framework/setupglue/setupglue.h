// The setup bridge, shared by the drivers (ConfigDSN, ConfigFileDSN) and the
// setup libraries (applyChanges): one declaration of the data-source record
// and the key/value list that cross between them.
//
// unixODBC 2.3.13 and later hold their configuration mutex across a
// driver's ConfigDSN, so installer calls made from inside it (applyChanges
// called back by the setup library's dialog) wait there for ever; written
// and tested against 2.3.11.
#pragma once
#include <cstddef>
#include <cstdint>

const int SETUP_NAME_SIZE = 1024;
const int SETUP_KEY_SIZE = 512;
const int SETUP_VALUE_SIZE = 1024;

// Native code and message number of a setup library or entry that is missing.
const int32_t SETUP_MSG_NOT_LOADED = 7452;
const int32_t SETUP_MSG_NO_ENTRY = 7453;

// One data source, malloc'ed by PopulateDriverDSNStruct.
struct driverDSNName {
  char driverDescription[SETUP_NAME_SIZE];
  // The name the data source had when the dialog opened it.
  char previousDsnName[SETUP_NAME_SIZE];
  uint16_t request;  // 1 add, 2 configure
  char dsnName[SETUP_NAME_SIZE];
  // Driver= of the description's section in .odbcinst.ini.
  char driverLibraryPath[SETUP_NAME_SIZE];
  char fileDsnPath[SETUP_NAME_SIZE];
  int32_t fileDsnFlag;  // 1 for ConfigFileDSN
};

// One key/value pair, malloc'ed; keys compare byte for byte.
struct nd {
  char key[SETUP_KEY_SIZE];
  char value[SETUP_VALUE_SIZE];
  nd* next;
};

// Null when memory runs out. A name longer than its field gives null too
// (nothing is cut). The second and fifth arguments are not used.
driverDSNName* PopulateDriverDSNStruct(const char* driverDescription, char* ignored, unsigned short request,
                                       char* dsnName, const char* attributes, int fileDsnFlag,
                                       const char* fileDsnPath);
void FreeDriverDsnStruct(driverDSNName* record);

// "key=value\0...\0\0" into *head, in order. 0 when done (a null or empty
// text gives an empty list); 1 with *head null when a pair has no '=', a key
// or value does not fit its field or a node cannot be allocated.
int convertAttributeStringToLinkedList(nd** head, const char* attributes);
char* getValueOfKey(nd* head, const char* key);
void AddNodeToList(nd** head, nd* node);
void FreeLinkedList(nd* head);

// Loads the caller's setup library (base name, "s" dropped, "r" added) once
// per process and hands it the record and the list: 0 when its dialog ran,
// 1 otherwise. When the dialog was never reached the record and the list
// are freed here; else they belong to the setup library.
int motifbackend_invoke_dialog(void* parent, driverDSNName* record, nd* list, const unsigned char* callerBaseName);
int loadResourceLib(unsigned char* name);
int callBackendFunc(void* parent, driverDSNName* record, nd* list);

// Writes the data source of the record and the list (the setup library
// calls it when the user saves): non-zero when written. A data-source name
// the installer would not take as a section is refused before anything is
// written; a failed write puts the previous section back.
int applyChanges(nd** list, driverDSNName** record);
// Why applyChanges wrote nothing: the installer failed, or it refused a
// key or name (empty, a line break, "[", "]" or "="), a value with a line
// break, or a value that makes its line "key=value" SETUP_LONGEST_LINE
// bytes or more, before writing.
enum SetupRefusal { SETUP_WRITE_FAILED = 0, SETUP_REFUSED_NAME, SETUP_REFUSED_LINE_BREAK, SETUP_REFUSED_LONG_VALUE };
const size_t SETUP_LONGEST_LINE = 1000;
// The same, saying why when it returns 0: the reason, and in what
// (SETUP_KEY_SIZE bytes) the key or name refused. Either may be null.
int applyChanges(nd** list, driverDSNName** record, SetupRefusal* why, char* what);

// The body of ConfigDSN/ConfigFileDSN (fileDsnPath null for ConfigDSN):
// requests 1 and 2 run the dialog, 3 removes the named data source, any
// other request gives FALSE. Malformed attributes: FALSE and an installer
// error, no dialog.
int setupConfigDSN(void* parent, uint16_t request, const char* driverDescription, const char* attributes,
                   const unsigned char* callerBaseName, const char* fileDsnPath);

// ConfigDSN (isFileDsn 0) and ConfigFileDSN (1) of a driver: setupConfigDSN
// under an error list of its own, each record of which goes to the
// installer's queue, oldest first. An add or configure that fails without
// one is still reported, naming the setup library. No exception leaves it.
int driverConfigDSN(void* parent, uint16_t request, const char* driverDescription, const char* attributes,
                    const unsigned char* callerBaseName, int isFileDsn, const char* fileDsnPath);

// Tests only: forget the loaded setup library and its entry (not unloaded).
void setupGlueForget();
