// Files: opening by flag bits, configuration-file names, 64-bit offsets,
// attributes, searching and the mapping of system errors to error numbers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "zutypes.h"

struct stat;

// Size of the name buffers callers pass (a path of up to 1023 bytes).
const uint32_t BOS_NAME_SIZE = 1024;

// Open flags of bosFileOpen.
enum : uint32_t {
  BOS_OPEN_CREATE = 0x0001,         // read-write, created when missing
  BOS_OPEN_READWRITE = 0x0002,
  BOS_OPEN_CREATE_MISSING = 0x0004,
  BOS_OPEN_HOME = 0x0008,           // prefix the home directory
  BOS_OPEN_SEARCH_PATH = 0x0010,    // retry once along PATH
  BOS_OPEN_EXCLUSIVE = 0x0020,      // with CREATE: must not exist yet
  BOS_OPEN_TEMP = 0x0040,           // new private temporary file
  BOS_OPEN_RESOLVE_ONLY = 0x0100,
  BOS_OPEN_CONFIG_NAME = 0x0200,
  BOS_OPEN_NO_SHARED_LOCK = 0x0400,
  BOS_OPEN_SHARED_LOCK = 0x0800,
  BOS_OPEN_EXCL_LOCK = 0x1000,      // with READWRITE
  BOS_OPEN_TRUNCATE = 0x2000        // with CREATE
};

// Results of bosfattr.
enum : int {
  BOS_ATTR_FILE = 1,
  BOS_ATTR_DIR = 2,
  BOS_ATTR_READONLY = 4,
  BOS_ATTR_MISSING = 8,
  BOS_ATTR_UNKNOWN = 16,
  BOS_ATTR_OTHER = 32
};

// Directory for temporary files: ZU_TMPDIR, else TMPDIR (unset or empty ones
// skipped), else /tmp.
const char* bosTempDirectory();
// Creates a new private file "<dir>/<prefix>XXXXXXXXXXXX<suffix>" (twelve
// random characters) exclusively, never through a link, with mode 0600, and
// leaves its name in name (size bytes). An empty dir is the current one.
// 0 with *fd, or an errno value (nothing posted).
int bosCreateUniqueFile(const char* dir, const char* prefix, const char* suffix, char* name, size_t size, int* fd);
// Gives the complete file finished the name target in one step: an existing
// target (a symbolic link too, not what it points to) is replaced only now,
// and stays as it was when the rename fails. The directory entry is synced.
// 0, or an errno value (nothing posted).
int bosReplaceByRename(const char* finished, const char* target);

// name: in/out buffer of BOS_NAME_SIZE bytes; receives the resolved or the
// temporary name. 0 with *fd set, or 1 with the mapped error.
int bosFileOpen(char* name, uint32_t flags, int* fd);
int bosFileOpen(const unsigned short* name, uint32_t flags, int* fd);
// bosFileOpen(name, BOS_OPEN_CONFIG_NAME | BOS_OPEN_RESOLVE_ONLY, ...) that
// also hands back the status of the resolved file when resolving it had to
// look at it and found a regular file (*statted 1), so that the caller need
// not ask again.
int bosResolveConfigName(char* name, struct stat* st, int* statted);
int bosFileClose(int fd);
// A descriptor below 3 would be taken for "no file" (0) or receive the
// process's standard output: moves fd above them (closing the old one, errno
// kept). Negative fds pass through; -1 when the move fails.
int bosMoveAboveStd(int fd);

// Offset -1 reads or writes at the current position.
int bosFileRead(int fd, int64_t offset, void* buffer, uint32_t count, uint32_t* countRead);
int bosFileWrite(int fd, int64_t offset, const void* data, uint32_t count);
// utf8 set: text up to its NUL as UTF-8; clear: count bytes unchanged.
int bosFileWrite(int fd, int64_t offset, const unsigned short* text, uint32_t count, int utf8);
int64_t bosFileSeek(int fd, int64_t offset, int origin);
int bosFileSize(int fd, int64_t length);
int bosFileTruncate(int fd, uint32_t length);
int bosFileTruncate(const char* name, uint32_t length);
int bosFileDateSize(const char* name, int64_t* modified, uint32_t* size);

int bosexist(const char* name);
int bosexist(const unsigned short* name);
int bosfattr(const char* name);
int bosftest(const char* path);
int bosFileDelete(const char* name);
int bosFileDelete(const unsigned short* name);
int bosrname(const char* oldName, const char* newName);
int bosrname(const unsigned short* oldName, const unsigned short* newName);

struct ZuBosFileFindDesc;
struct ZuBosDirDesc;
// buffer (BOS_NAME_SIZE bytes): the pattern on the first call, then each name;
// empty with a null handle at the end.
int bosFindFiles(ZuBosFileFindDesc** handle, char* buffer);
int bosGetDirectoryNames(ZuBosDirDesc** handle, char* buffer);

// Adds the error of a system code (name may be null).
void bosMapError(int code, const char* name);
void bosMapError(int code, const unsigned short* name);

// Latin-1 and UTF-8 forms of UTF-16 names; -1 on failure.
int32_t zuGetANSIStrFromUTF16Str(const unsigned short* text, char* buffer, int32_t size);
int32_t zuGetANSIStrFromUTF16Str(const unsigned short* text, char* buffer);
int32_t zuGetUTF16StrFromANSIStr(const char* text, unsigned short* buffer, int32_t size);
int32_t zuGetUTF16StrFromANSIStr(const char* text, unsigned short* buffer);
int32_t zuGetUTF8StrFromUTF16Str(const unsigned short* text, char* buffer, int32_t size);
int32_t zuGetUTF8StrFromUTF16Str(const unsigned short* text, char* buffer);
