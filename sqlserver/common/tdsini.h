// The driver's own reader and writer of the ODBC configuration files and
// its file search over directory lists from the environment.
#pragma once
#include <stddef.h>

namespace tdsw {

struct IniLine {
  char type;  // 'S' section, 'E' entry, 'N' other line, 'D' deleted
  char* name;
  char* value;
};

// One per profile call.
struct IniContext {
  char path[1028];
  int fd;
  char* text;
  IniLine* lines;
  int lineCount;
  IniLine* sectionLine;
  IniLine* entryLine;
};

void iniInit(IniContext* ini);
// The path of a configuration file name; 0 when it does not fit.
int iniPath(const char* name, char* path, size_t size);
// Reads the file of the context's path (from fd when it is open); 0 on any
// failure, with the context released.
int iniLoad(IniContext* ini);
void iniFree(IniContext* ini);
int iniSearch(IniContext* ini, const char* section, const char* key);
// 1 when the lines changed, 0 when there was nothing to do.
int iniModify(IniContext* ini, const char* section, const char* key, const char* value);
// Replaces the file with the lines: a temporary file in the same directory,
// synced and renamed over it, with the original's mode. 1 on success.
int iniWrite(IniContext* ini);
int iniCopy(char* buffer, int size, const char* text);
int iniCopyValue(char* buffer, int size, const char* value);
int iniCopyNames(IniContext* ini, char* buffer, int size);
int iniCopyList(char* buffer, int size, const char* list);
void initLine(IniLine* line, char* text);
void initLines(IniContext* ini);
int cntLines(const char* text);
char* iniTrimLeading(char* text);
char* iniTrimTrailing(char* text);
char* iniTrim(char* text);
void iniDebug(IniContext* ini);

int MSSQLGetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* buffer,
                                 int size, const char* file);
int MSSQLWritePrivateProfileString(const char* section, const char* key, const char* value, const char* file);

// bosLocateFile mask bits
// (kSearchAbsoluteOnly: the name itself and relative directories are never
// taken, so that nothing is found through the working directory.)
enum : int {
  kSearchPath = 1,
  kSearchHome = 2,
  kSearchZu = 4,
  kSearchLibraries = 8,
  kSearchCurrent = 16,
  kSearchAbsoluteOnly = 32
};
// bosfattr bits
enum : int {
  kAttrFile = 1,
  kAttrDirectory = 2,
  kAttrReadOnly = 4,
  kAttrMissing = 8,
  kAttrStatFailed = 16,
  kAttrOther = 32
};

// 1 found (path copied to found, 4096 bytes), 0 not found.
int bosLocateFile(char* found, const char* name, int mask);
// list + directory + ":" as a new process-heap text; the old list is freed.
char* appendPath(char* list, const char* directory);
int bosfattr(const char* path);

}  // namespace tdsw
