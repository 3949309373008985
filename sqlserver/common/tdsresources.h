// String resources: texts built into the driver by id, the driver's message
// catalogue tdswire23.mo read one message at a time, and the module-name
// helpers behind the driver's own file name.
#pragma once
#include <stdint.h>

namespace tdsw {

struct ConnectionRecord;

struct BuiltInText {
  int32_t id;
  const char* text;  // 8-bit, NUL-terminated
};
extern const BuiltInText kBuiltInTexts[];  // sorted by id
extern const int kBuiltInTextCount;
// The pieces of SQLGetTypeInfo's batches, sorted by id.
extern const BuiltInText kTypeInfoTexts[];
extern const int kTypeInfoTextCount;
// The built-in text of an id, null when the id is a catalogue message.
const char* BuiltInTextOf(uint32_t id);

enum : uint32_t { kResDriverBaseName = 1106, kResServerNumberBase = 10001 };

// The UTF-16 text of an id in the connection's client code page (none: the
// default converter) into buffer of bufferUnits units, terminator included;
// its length, or 0 with an empty buffer when the id has no text, the text
// does not fit or cannot be converted.
int LoadString(ConnectionRecord* connection, void* resources, uint32_t id, uint16_t* buffer, int bufferUnits);
// The catalogue text of an id (set 1 of <InstallDir>/locale/<language>/
// LC_MESSAGES/tdswire23.mo, else of the en_US one), or, when no catalogue
// opens, the id three times in five digits; cut to bufferBytes - 1 bytes and
// terminated. Returns the length.
int LoadStringA(void* resources, uint32_t id, char* buffer, int bufferBytes);

// Module names: a module is its name text ("tdswire23").
void zuGetModName(const char* module, char* buffer, int size);
int zuGetModFileName(const char* module, int size, char* buffer);
// The driver library's file name without directory ("tdswire23.so");
// buffer holds 1025 bytes. Returns the length.
int getDllName(char* buffer);
// Splits path in place: path keeps its directory (with the "/"), name (129
// bytes) gets the file name up to its first "." (at most 128 bytes),
// extension (4 bytes) what follows the "." (at most 3). 1 when flag is set
// and the name was cut, else 0.
int bosParseName(char* path, char* name, char* extension, int flag);
int bospname(char* path, char* name, char* extension);
char* strCopy(char* destination, const char* source);
void strCopy3(char* destination, int size, const char* source);
char* strCat(char* destination, const char* source);
int strLen(const char* text);

}  // namespace tdsw
