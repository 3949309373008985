// Files, configuration-file names and system error mapping.
#include "bosfile.h"
#include "bosload.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ustring.h>

#include <algorithm>

#include "bosproc.h"
#include "zuerror.h"
#include "zuparamstring.h"
#include "zumemory.h"

namespace {

// Opens, creates, locks, reads, writes, renames and lists files, and turns system error codes into
// numbered error records. bosFileOpen takes one of three ways: a temporary file, a create, or an
// open of a file expected to exist; the last two first send the name through resolveName, which
// swaps configuration names for paths from HOME or the environment. Open descriptors it hands out
// are above 2, so 0 can stand for a name resolved with no file left open. The UTF-16 overloads
// taking a file name convert it and call the narrow ones. The two listing calls keep their place
// in a handle between calls.
const char* const kModule = "uxutl23";

const char* envValue(const char* name) {
  // An empty variable counts as unset, so callers can index the last character of a result without
  // testing its length.
  const char* v = getenv(name);
  return v && *v ? v : nullptr;
}

// Copies src into dst of size bytes; false (dst untouched) when it does not fit.
bool copyBounded(char* dst, size_t size, const char* src) {
  size_t n = strlen(src);
  if (n >= size) return false;
  memcpy(dst, src, n + 1);
  return true;
}

// Record lock on byte 1 (set, never waited for).
int lockByteOne(int fd, short type) {
  // Record locks belong to the process, and closing any descriptor of the file drops them; a lock
  // must therefore come after bosMoveAboveStd, which closes the original descriptor. A read lock
  // needs a descriptor open for reading, a write lock one open for writing.
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 1;
  fl.l_len = 1;
  return fcntl(fd, F_SETLK, &fl);
}

// kNone leaves a name as it is; the other kinds decide in resolveName which environment variables
// may replace the path and whether the home file goes first.
enum ConfigKind { kNone, kDataSources, kDrivers, kLibrary, kSystem };

ConfigKind configKind(const char* name) {
  // The two ODBC names match in any letter case, the two names below them only exactly as written.
  if (!strcasecmp(name, "ODBC.INI") || !strcasecmp(name, ".odbc.ini")) return kDataSources;
  if (!strcasecmp(name, "ODBCINST.INI") || !strcasecmp(name, ".odbcinst.ini")) return kDrivers;
  if (!strcmp(name, ".zulib.ini")) return kLibrary;
  if (!strcmp(name, ".system.defaults")) return kSystem;
  return kNone;
}

// Common failure exit of the open calls: sets the descriptor to -1 and returns 1. Without an error
// list the code is not recorded, and the return value alone tells of the failure. Callers pass
// errno by value, so later calls here cannot change it.
int failOpen(int code, char* name, int* fd) {
  *fd = -1;
  if (ZuErrorKeeper::getErrorList()) bosMapError(code, name);
  return 1;
}

void systemText(int code, char* buffer, size_t size) {
  // This form of strerror_r may return a text of its own and leave the buffer unused, so that text
  // is copied in; one that does not fit gives an empty string.
  const char* text = strerror_r(code, buffer, size);
  if (text != buffer && !copyBounded(buffer, size, text)) buffer[0] = 0;
}

// The detail line of 30041: the catalogue's format with its first two %s
// filled by the system text and the name; other '%' stay as they are (the
// format is data, never handed to printf).
void appendDetail(int code, const char* name) {
  char sys[256];
  systemText(code, sys, sizeof sys);
  // With no name to show, the system text goes in alone and the catalogue's format is not loaded.
  if (!name || !*name) {
    if (*sys) ZuErrorKeeper::appendTextToLastError(reinterpret_cast<const unsigned char*>(sys));
    return;
  }
  unsigned char format[512];
  int n = LoadString(kModule, 30050, format, sizeof format);
  if (n < 0) n = 0;
  // The index is held to 0 to 511, so the terminator stays inside the 512 bytes whatever length
  // was returned.
  format[std::min(n, 511)] = 0;
  // The detail's markers are filled like any message parameter, never as a printf format.
  ZuParamString detail;
  if (detail.initialize(format)) return;
  detail << reinterpret_cast<const unsigned char*>(sys) << reinterpret_cast<const unsigned char*>(name);
  if (detail.length) {
    detail.data[detail.length] = 0;
    ZuErrorKeeper::appendTextToLastError(detail.data);
  }
}

// Number of a system code, and whether the name is its parameter; 0: the general error.
uint16_t mappedNumber(int code, bool* withName) {
  *withName = false;
  switch (code) {
    case ENOMEM: return 1503;
    case ENOSPC: *withName = true; return 1506;
    case EBADF: return 1507;
    case EACCES: *withName = true; return 1508;
    case ENOENT: *withName = true; return 1509;
    case EAGAIN: return 1512;
    case ENOLCK: return 1514;
    case EPERM: *withName = true; return 1519;
    case EEXIST: *withName = true; return 1520;
    case EDEADLK: *withName = true; return 1521;
    case EMFILE: return 30045;
    case EROFS: *withName = true; return 30049;
    default: return 0;
  }
}

// The configuration-name and home-directory part of bosFileOpen: leaves the
// path to open in path (and, for a home-directory name, in name). When the
// file at that path had to be looked at and was a regular file, its status
// is left in *st and *statted set. 0, or 1 with the mapped error.
int resolveName(char* name, uint32_t& flags, char* path, int* fd, struct stat* st, bool* statted) {
  *statted = false;
  ConfigKind kind = kNone;
  // A recognised name switches on the home-directory treatment; flags is a reference, so the
  // caller sees the added bit too.
  if (flags & BOS_OPEN_CONFIG_NAME) {
    kind = configKind(name);
    if (kind != kNone) flags |= BOS_OPEN_HOME;
  }
  const char* home = (flags & BOS_OPEN_HOME) ? envValue("HOME") : nullptr;
  if (home) {
    size_t homeLen = strlen(home);
    // The separator counts as 0 or 1 in the lengths below. HOME "/home/u" with ".odbc.ini" gives 7
    // + 1 + 9 = 17 bytes, while HOME "/" adds no second slash.
    bool slash = home[homeLen - 1] != '/';
    size_t nameLen = strlen(name);
    // Equality is refused as well, since the terminator needs one more byte.
    if (homeLen + slash + nameLen >= BOS_NAME_SIZE) return failOpen(ENAMETOOLONG, name, fd);
    memcpy(path, home, homeLen);
    if (slash) path[homeLen] = '/';
    memcpy(path + homeLen + slash, name, nameLen + 1);
  } else if (!copyBounded(path, BOS_NAME_SIZE, name)) {
    return failOpen(ENAMETOOLONG, name, fd);
  }

  if (flags & BOS_OPEN_HOME) {
    bosTrace(BOS_TRACE_FILEOPEN, "bosfopen: Replacing %s ", name);
    const char* replacement = nullptr;
    bool mustExist = false;
    // For data sources and drivers the environment wins over the home directory, and the file it
    // names must exist. For the library and system files the home file wins, and the environment
    // is asked only when no regular file is there.
    switch (kind) {
      case kDataSources:
        replacement = envValue("ODBCINI");
        if (!replacement) replacement = envValue("ODBC_INI");
        mustExist = replacement != nullptr;
        break;
      case kDrivers:
        replacement = envValue("ODBCINST");
        if (!replacement) replacement = envValue("ODBCINSTINI");
        mustExist = replacement != nullptr;
        break;
      case kLibrary:
      case kSystem:
        // The file in the home directory, else the one the environment names.
        *statted = stat(path, st) == 0 && S_ISREG(st->st_mode);
        if (!*statted) replacement = envValue(kind == kLibrary ? "ZULIB_INI" : "ZU_SYSTEM_INI");
        break;
      case kNone:
        break;
    }
    // The replacement takes the place of the whole path; an over-long one fails rather than being
    // cut to a different file's name.
    if (replacement && !copyBounded(path, BOS_NAME_SIZE, replacement)) return failOpen(ENAMETOOLONG, name, fd);
    bosTrace(BOS_TRACE_FILEOPEN, "with %s\n", path);
    if (mustExist) {
      // name still holds what the caller asked for here, so the error shows that and not the path
      // from the environment.
      if (stat(path, st) != 0) return failOpen(errno, name, fd);
      *statted = S_ISREG(st->st_mode);
    }
    // The caller gets the resolved path back in its own buffer, which must therefore be writable
    // and hold BOS_NAME_SIZE bytes, however short the name passed in.
    memcpy(name, path, strlen(path) + 1);
  }
  return 0;
}

}  // namespace

// Codes known to mappedNumber get their own number, with the name as parameter where the message
// takes one. Any other code becomes 30041 with the code as parameter and a detail line; EIO
// without a name gets no detail.
void bosMapError(int code, const char* name) {
  if (!name) name = "";
  bool withName;
  if (uint16_t number = mappedNumber(code, &withName)) {
    ZuError* e = addError(number);
    if (withName && e) *e << name;
    return;
  }
  ZuError* e = addError(30041);
  if (e) *e << static_cast<int32_t>(code);
  if (code == EIO && !*name) return;
  appendDetail(code, name);
}

void bosMapError(int code, const unsigned short* name) {
  // A UTF-16 unit takes at most three bytes in UTF-8, so a name shorter than BOS_NAME_SIZE units
  // fits with its terminator. The narrow copy serves the detail line; the mapped messages take the
  // UTF-16 name itself.
  char narrow[BOS_NAME_SIZE * 3];
  narrow[0] = 0;
  if (name && zuGetUTF8StrFromUTF16Str(name, narrow, sizeof narrow) < 0) narrow[0] = 0;
  bool withName;
  if (uint16_t number = mappedNumber(code, &withName)) {
    ZuError* e = addError(number);
    if (withName && e) *e << (name ? name : reinterpret_cast<const unsigned short*>(u""));
    return;
  }
  ZuError* e = addError(30041);
  if (e) *e << static_cast<int32_t>(code);
  if (code == EIO && !*narrow) return;
  appendDetail(code, narrow);
}

// The result points into the environment or at a constant: the caller must not free it, and a
// later change of the environment may invalidate it.
const char* bosTempDirectory() {
  const char* d = envValue("ZU_TMPDIR");
  if (!d) d = envValue("TMPDIR");
  return d ? d : "/tmp";
}

// Returns 0 or an errno value and records no error itself; *fd is set only on success. Uniqueness
// comes from O_EXCL, not from the random part: a taken name makes the next attempt draw new
// characters, up to 100 times.
int bosCreateUniqueFile(const char* dir, const char* prefix, const char* suffix, char* name, size_t size, int* fd) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const size_t kSuffix = 12;
  if (!dir || !*dir) dir = ".";
  size_t dirLen = strlen(dir);
  while (dirLen > 1 && dir[dirLen - 1] == '/') dirLen--;
  // For the root directory the slash is already the whole directory text, so none is added between
  // it and the prefix.
  bool root = dirLen == 1 && dir[0] == '/';
  size_t prefixLen = strlen(prefix);
  size_t suffixLen = strlen(suffix);
  // "/tmp" with prefix "zu" and no suffix gives 4 + 1 + 2 + 12 = 19 characters, so the buffer must
  // have at least 20 bytes.
  size_t total = dirLen + (root ? 0 : 1) + prefixLen + kSuffix + suffixLen;
  if (total >= size) return ENAMETOOLONG;
  for (int attempt = 0; attempt < 100; attempt++) {
    unsigned char random[kSuffix];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return EIO;
    char* p = name;
    memcpy(p, dir, dirLen);
    p += dirLen;
    if (!root) *p++ = '/';
    memcpy(p, prefix, prefixLen);
    p += prefixLen;
    for (size_t i = 0; i < kSuffix; i++) *p++ = kChars[random[i] % (sizeof kChars - 1)];
    memcpy(p, suffix, suffixLen);
    p[suffixLen] = 0;
    // O_EXCL and O_NOFOLLOW keep an existing file or link of that name from being opened, and mode
    // 0600 limits access to the owner.
    int f = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f >= 0) {
      f = bosMoveAboveStd(f);
      if (f < 0) {
        // unlink may overwrite errno, so the reason is kept first; the file is removed because no
        // descriptor for it can be handed out.
        int e = errno;
        unlink(name);
        return e;
      }
      *fd = f;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Swaps the finished file in under the target's name in one step, so readers see the old or the
// new file. Both must be on one file system. The finished file's own contents are not synced here.
// Returns 0 or an errno value.
int bosReplaceByRename(const char* finished, const char* target) {
  if (rename(finished, target) != 0) return errno;
  // The new entry survives a crash only once its directory is on disk.
  const char* slash = strrchr(target, '/');
  char dir[BOS_NAME_SIZE];
  // "a/b" gives directory "a", "/b" gives "/", and a plain "b" gives ".".
  size_t len = !slash ? 1 : slash == target ? 1 : static_cast<size_t>(slash - target);
  // The rename has already happened, so a directory that cannot be named, opened or synced no
  // longer turns the result into a failure.
  if (len >= sizeof dir) return 0;
  if (slash) memcpy(dir, target, len);
  else dir[0] = '.';
  dir[len] = 0;
  int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
  return 0;
}

// Keeps files off descriptors 0 to 2, where output meant for a standard stream would land in them.
// A negative value passes through with errno untouched, so the result of open can be handed in
// directly.
int bosMoveAboveStd(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // The old descriptor is closed even when duplicating fails; errno is put back so that the caller
  // sees the reason from fcntl.
  int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

// Returns 0, or 1 with *fd at -1. name is also an output: temporary files and home-directory names
// are written back into it, so it needs BOS_NAME_SIZE bytes.
int bosFileOpen(char* name, uint32_t flags, int* fd) {
  bosTrace(BOS_TRACE_FILEOPEN, "bosfopen - File:%s\n", name);
  if (flags & BOS_OPEN_TEMP) {
    int tfd = -1;
    if (int err = bosCreateUniqueFile(bosTempDirectory(), "zu", "", name, BOS_NAME_SIZE, &tfd)) return failOpen(err, name, fd);
    bosTrace(BOS_TRACE_FILEOPEN, "bosfopen: Temp File %s ", name);
    // The empty file stays on disk after the close and so keeps the name reserved for the caller.
    if (flags & BOS_OPEN_RESOLVE_ONLY) {
      close(tfd);
      *fd = 0;
      return 0;
    }
    lockByteOne(tfd, F_RDLCK);
    *fd = tfd;
    return 0;
  }

  char path[BOS_NAME_SIZE];
  struct stat seen;
  bool statted = false;
  if (resolveName(name, flags, path, fd, &seen, &statted)) return 1;

  if (flags & BOS_OPEN_RESOLVE_ONLY) {
    *fd = 0;
    return 0;
  }

  if (flags & BOS_OPEN_CREATE) {
    int oflags = O_RDWR | O_CREAT | O_CLOEXEC;
    if (flags & BOS_OPEN_EXCLUSIVE) oflags |= O_EXCL;
    if (flags & BOS_OPEN_TRUNCATE) oflags |= O_TRUNC;
    // The mode is reduced by the process's umask. Moving the descriptor comes before the lock,
    // since its close would drop one already taken.
    int f = bosMoveAboveStd(open(path, oflags, 0666));
    if (f < 0) return failOpen(errno, name, fd);
    lockByteOne(f, F_RDLCK);  // a refused shared lock does not stop a create
    *fd = f;
    return 0;
  }

  int f;
  // Runs at most twice: a failed open may lead to one search of the path, which clears its flag
  // before the second try.
  for (;;) {
    int oflags = ((flags & BOS_OPEN_READWRITE) ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    // Asked again on the second pass, because path may by then name another file.
    if ((flags & BOS_OPEN_CREATE_MISSING) && bosfattr(path) == BOS_ATTR_MISSING) oflags |= O_CREAT;
    f = bosMoveAboveStd(open(path, oflags, 0666));
    if (f >= 0) break;
    // Kept before the search, whose own system calls may change errno; the reported error is that
    // of the open.
    int err = errno;
    char found[BOS_NAME_SIZE];
    // A name holding a slash is not searched for, and that includes one resolveName has joined to
    // the home directory.
    if ((flags & BOS_OPEN_SEARCH_PATH) && (!strchr(name, '/') && bosLocateFile(found, name, BOS_LOCATE_PATH) == 0)) {
      flags &= ~BOS_OPEN_SEARCH_PATH;
      memcpy(path, found, strlen(found) + 1);
      continue;
    }
    return failOpen(err, name, fd);
  }
  int rc = 0;
  // The exclusive lock is tried only on a read-write descriptor, as a write lock requires one;
  // otherwise the shared lock applies if it is asked for and not ruled out.
  if ((flags & BOS_OPEN_READWRITE) && (flags & BOS_OPEN_EXCL_LOCK))
    rc = lockByteOne(f, F_WRLCK);
  else if ((flags & BOS_OPEN_SHARED_LOCK) && !(flags & BOS_OPEN_NO_SHARED_LOCK))
    rc = lockByteOne(f, F_RDLCK);
  // Here a refused lock fails the open, unlike in the temporary and create branches, which ignore
  // the result.
  if (rc != 0) {
    int err = errno;
    close(f);
    return failOpen(err, name, fd);
  }
  *fd = f;
  return 0;
}

// Does the name part of bosFileOpen without opening anything and passes on the file status if
// resolving had to fetch it. *st may be used only when *statted is 1; otherwise the caller has to
// look at the file itself.
int bosResolveConfigName(char* name, struct stat* st, int* statted) {
  bosTrace(BOS_TRACE_FILEOPEN, "bosfopen - File:%s\n", name);
  uint32_t flags = BOS_OPEN_CONFIG_NAME | BOS_OPEN_RESOLVE_ONLY;
  char path[BOS_NAME_SIZE];
  int fd = 0;
  bool seen = false;
  int rc = resolveName(name, flags, path, &fd, st, &seen);
  *statted = !rc && seen;
  return rc;
}

// The resolved or temporary name stays in the local copy and does not reach the caller. An empty
// or unconvertible name gives 1 without an error record.
int bosFileOpen(const unsigned short* name, uint32_t flags, int* fd) {
  char narrow[BOS_NAME_SIZE];
  if (zuGetANSIStrFromUTF16Str(name, narrow, sizeof narrow) <= 0) {
    *fd = -1;
    return 1;
  }
  return bosFileOpen(narrow, flags, fd);
}

int bosFileClose(int fd) {
  // Covers both -1 from a failed open and 0 from a resolve-only one, so callers may close either
  // without a test.
  if (fd < 1) return 0;
  if (close(fd) != 0) {
    bosMapError(errno, static_cast<const char*>(nullptr));
    return 1;
  }
  return 0;
}

// An offset of -1 reads from the current position. One successful read is made, so *countRead may
// be below count, and 0 at the end of the file is still success.
int bosFileRead(int fd, int64_t offset, void* buffer, uint32_t count, uint32_t* countRead) {
  *countRead = 0;
  if (offset != -1 && lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    bosMapError(errno, static_cast<const char*>(nullptr));
    return 1;
  }
  ssize_t n;
  do n = read(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    bosMapError(errno, static_cast<const char*>(nullptr));
    return 1;
  }
  *countRead = static_cast<uint32_t>(n);
  return 0;
}

int bosFileWrite(int fd, int64_t offset, const void* data, uint32_t count) {
  if (offset != -1 && lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    bosMapError(errno, static_cast<const char*>(nullptr));
    return 1;
  }
  const char* p = static_cast<const char*>(data);
  uint32_t done = 0;
  // write may take only part: of 10 bytes it may store 6, and the next round then sends the other
  // 4. An interrupted call is repeated; bytes already written stay in the file after a failure.
  while (done < count) {
    ssize_t n = write(fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      bosMapError(errno, static_cast<const char*>(nullptr));
      return 1;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (done == count) return 0;
  // Reached when write returned 0. With nothing stored the error is 1506, the number mappedNumber
  // gives for ENOSPC; after a partial write it is 30041.
  if (done == 0) {
    addError(1506);
  } else if (ZuError* e = addError(30041)) {
    *e << static_cast<uint32_t>(616);
  }
  return 1;
}

// With utf8 zero, count is the number of bytes, written unconverted. Otherwise count is ignored,
// text must end with a NUL, and an empty text returns 1 with nothing written.
int bosFileWrite(int fd, int64_t offset, const unsigned short* text, uint32_t count, int utf8) {
  if (!utf8) return bosFileWrite(fd, offset, static_cast<const void*>(text), count);
  size_t units = 0;
  while (text[units]) units++;
  // Four bytes per unit is more than UTF-8 needs, so the converter's cut for an exactly full
  // buffer cannot occur here.
  size_t size = units * 4 + 1;
  if (size > INT32_MAX) return 1;
  char* buffer = static_cast<char*>(ramMalloc(size));
  if (!buffer) return 1;
  int32_t len = zuGetUTF8StrFromUTF16Str(text, buffer, static_cast<int32_t>(size));
  int rc = len > 0 ? bosFileWrite(fd, offset, static_cast<const void*>(buffer), static_cast<uint32_t>(len)) : 1;
  ramFree(buffer);
  return rc;
}

int64_t bosFileSeek(int fd, int64_t offset, int origin) {
  // Origin 1 is the current position, 2 the end, and any other value the start; a failure comes
  // back as -1 without an error record.
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  return static_cast<int64_t>(lseek(fd, static_cast<off_t>(offset), whence));
}

// Shortens or extends the file like bosFileTruncate, but a failure leaves no error record.
int bosFileSize(int fd, int64_t length) { return ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : 1; }

int bosFileTruncate(int fd, uint32_t length) {
  if (ftruncate(fd, static_cast<off_t>(length)) == 0) return 0;
  bosMapError(errno, static_cast<const char*>(nullptr));
  return 1;
}

int bosFileTruncate(const char* name, uint32_t length) {
  if (truncate(name, static_cast<off_t>(length)) == 0) return 0;
  bosMapError(errno, static_cast<const char*>(nullptr));
  return 1;
}

int bosFileDateSize(const char* name, int64_t* modified, uint32_t* size) {
  struct stat st;
  if (stat(name, &st) != 0) return 1;
  *modified = static_cast<int64_t>(st.st_mtime);
  *size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
  return 0;
}

int bosfattr(const char* name) {
  if (!strcmp(name, "..")) return BOS_ATTR_DIR;
  struct stat st;
  // A path that cannot be examined for another reason, such as a directory without search
  // permission, is reported as unknown rather than missing.
  if (stat(name, &st) != 0) return errno == ENOENT ? BOS_ATTR_MISSING : BOS_ATTR_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return BOS_ATTR_DIR;
  if (!S_ISREG(st.st_mode)) return BOS_ATTR_OTHER;
  mode_t writable;
  // One permission class decides, owner before group before others: a file of mode 0464 owned by
  // the caller is read-only although its group may write.
  if (st.st_uid == geteuid())
    writable = st.st_mode & S_IWUSR;
  else if (st.st_gid == getegid())
    writable = st.st_mode & S_IWGRP;
  else
    writable = st.st_mode & S_IWOTH;
  return writable ? BOS_ATTR_FILE : BOS_ATTR_FILE | BOS_ATTR_READONLY;
}

int bosexist(const char* name) {
  bosTrace(BOS_TRACE_EXIST, "bosexist: Name=%s ", name);
  // A read-only file still has the BOS_ATTR_FILE bit and so exists.
  int exists = (bosfattr(name) & BOS_ATTR_FILE) ? 1 : 0;
  bosTrace(BOS_TRACE_EXIST, " exists: %d\n", exists);
  return exists;
}

int bosexist(const unsigned short* name) {
  char narrow[BOS_NAME_SIZE];
  if (zuGetANSIStrFromUTF16Str(name, narrow, sizeof narrow) <= 0) return 0;
  return bosexist(narrow);
}

// Tells whether a file can be created in the directory part of path, by creating one and removing
// it. A path without a slash gives 0.
int bosftest(const char* path) {
  const char* slash = strrchr(path, '/');
  if (!slash) return 0;
  char dir[BOS_NAME_SIZE];
  size_t len = static_cast<size_t>(slash - path);
  if (len >= sizeof dir) return 0;
  memcpy(dir, path, len);
  dir[len] = 0;
  // For "/x" the part before the slash is empty, and the directory meant is the root.
  if (len == 0) strcpy(dir, "/");
  // A unique probe name: a fixed one left behind would make the test fail.
  char probe[BOS_NAME_SIZE];
  int fd;
  if (bosCreateUniqueFile(dir, "zu$", "", probe, sizeof probe, &fd) != 0) return 0;
  close(fd);
  unlink(probe);
  return 1;
}

int bosFileDelete(const char* name) {
  // A file that is already gone counts as deleted.
  if (unlink(name) == 0 || errno == ENOENT) return 0;
  if (ZuError* e = addError(1502)) *e << name;
  return 1;
}

int bosFileDelete(const unsigned short* name) {
  char narrow[BOS_NAME_SIZE];
  if (zuGetANSIStrFromUTF16Str(name, narrow, sizeof narrow) <= 0) return 1;
  return bosFileDelete(narrow);
}

int bosrname(const char* oldName, const char* newName) {
  // link fails when the new name exists, where rename would replace that file. Both names must lie
  // on the same file system.
  if (link(oldName, newName) != 0) {
    if (ZuError* e = addError(30042)) *e << oldName << newName;
    return 1;
  }
  unlink(oldName);
  return 0;
}

int bosrname(const unsigned short* oldName, const unsigned short* newName) {
  char o[BOS_NAME_SIZE], n[BOS_NAME_SIZE];
  if (zuGetANSIStrFromUTF16Str(oldName, o, sizeof o) <= 0 || zuGetANSIStrFromUTF16Str(newName, n, sizeof n) <= 0)
    return 1;
  return bosrname(o, n);
}

// Owns the array and its strings; next is the index of the name the following call returns.
struct ZuBosFileFindDesc {
  char** names;
  uint32_t count;
  uint32_t next;
};

static void freeFind(ZuBosFileFindDesc* d) {
  if (!d) return;
  // count grows only after a copy is stored, so a list abandoned halfway is freed exactly as far
  // as it was filled.
  for (uint32_t i = 0; i < d->count; i++) ramFree(d->names[i]);
  ramFree(d->names);
  ramFree(d);
}

// The first call, with *handle null, takes the pattern from buffer and returns the first match
// there; later calls return the rest. The end is 0 with an empty buffer and a null handle, and so
// is no match at all; 1 means out of memory. buffer needs BOS_NAME_SIZE bytes.
int bosFindFiles(ZuBosFileFindDesc** handle, char* buffer) {
  if (!*handle) {
    ZuBosFileFindDesc* d = static_cast<ZuBosFileFindDesc*>(ramCalloc(1, sizeof(ZuBosFileFindDesc)));
    if (!d) {
      ramAddMemoryError();
      buffer[0] = 0;
      return 1;
    }
    bosTrace(BOS_TRACE_FINDFILES, "bosFindFiles: Search for %s\n", buffer);
    glob_t g;
    memset(&g, 0, sizeof g);
    // glob expands wildcards itself: the pattern never reaches a shell.
    int rc = glob(buffer, GLOB_NOSORT, nullptr, &g);
    buffer[0] = 0;
    if (rc == 0 && g.gl_pathc) {
      d->names = static_cast<char**>(ramCalloc(g.gl_pathc, sizeof(char*)));
      if (!d->names) {
        ramAddMemoryError();
        globfree(&g);
        ramFree(d);
        return 1;
      }
      for (size_t i = 0; i < g.gl_pathc; i++) {
        size_t len = strlen(g.gl_pathv[i]);
        // A name too long for the caller's buffer is left out of the list.
        if (len >= BOS_NAME_SIZE) continue;
        char* copy = static_cast<char*>(ramMalloc(len + 1));
        if (!copy) {
          ramAddMemoryError();
          globfree(&g);
          freeFind(d);
          return 1;
        }
        memcpy(copy, g.gl_pathv[i], len + 1);
        d->names[d->count++] = copy;
      }
      // glob was told not to sort; comparing bytes gives an order that does not depend on the
      // locale.
      std::sort(d->names, d->names + d->count, [](const char* a, const char* b) { return strcmp(a, b) < 0; });
    }
    globfree(&g);
    if (!d->count) {
      freeFind(d);
      return 0;
    }
    *handle = d;
  }
  ZuBosFileFindDesc* d = *handle;
  // The list is released by the call after the last name, so a caller has to go on until the
  // buffer comes back empty.
  if (d->next >= d->count) {
    freeFind(d);
    *handle = nullptr;
    buffer[0] = 0;
    return 0;
  }
  memcpy(buffer, d->names[d->next], strlen(d->names[d->next]) + 1);
  d->next++;
  bosTrace(BOS_TRACE_FINDFILES, "bosFindFiles: returns fileName=%s\n", buffer);
  return 0;
}

struct ZuBosDirDesc {
  DIR* dir;
};

// Returns one subdirectory name of the current directory per call, in the order readdir gives. An
// empty buffer with result 0 is the end, which also closes the handle; a directory that cannot be
// opened looks the same.
int bosGetDirectoryNames(ZuBosDirDesc** handle, char* buffer) {
  buffer[0] = 0;
  if (!*handle) {
    ZuBosDirDesc* d = static_cast<ZuBosDirDesc*>(ramCalloc(1, sizeof(ZuBosDirDesc)));
    if (!d) {
      ramAddMemoryError();
      return 1;
    }
    d->dir = opendir(".");
    if (!d->dir) {
      ramFree(d);
      return 0;
    }
    *handle = d;
  }
  ZuBosDirDesc* d = *handle;
  while (struct dirent* e = readdir(d->dir)) {
    // Skips "." and ".." along with hidden directories.
    if (e->d_name[0] == '.') continue;
    struct stat st;
    // The name is looked up relative to the current directory, which must not change between
    // calls; a symbolic link to a directory counts as one.
    if (stat(e->d_name, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!copyBounded(buffer, BOS_NAME_SIZE, e->d_name)) continue;
    return 0;
  }
  closedir(d->dir);
  ramFree(d);
  *handle = nullptr;
  return 0;
}

// Writes Latin-1 and returns its length, or -1 with an empty buffer when the text does not fit. An
// empty text returns 0, which the callers here treat as a failed name.
int32_t zuGetANSIStrFromUTF16Str(const unsigned short* text, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return -1;
  buffer[0] = 0;
  if (!text) return -1;
  int32_t out = 0;
  int32_t i = 0;
  for (; i < 1023 && text[i]; i++) {
    unsigned short u = text[i];
    unsigned char b;
    if (u < 0x100) {
      b = static_cast<unsigned char>(u);
    } else {
      b = 0x1A;  // the Latin-1 converter's substitution character
      // A surrogate pair is one character and becomes one substitution byte, so its second unit is
      // skipped.
      if (u >= 0xD800 && u < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000 && i + 1 < 1023) i++;
    }
    // Keeps the last byte for the terminator: with size 4, "ABC" fits and "ABCD" is refused.
    if (out >= size - 1) {
      buffer[0] = 0;
      return -1;
    }
    buffer[out++] = static_cast<char>(b);
  }
  if (i == 1023 && text[i]) {
    // A longer name would silently become another, shorter one.
    buffer[0] = 0;
    return -1;
  }
  buffer[out] = 0;
  return out;
}

int32_t zuGetANSIStrFromUTF16Str(const unsigned short* text, char* buffer) {
  return zuGetANSIStrFromUTF16Str(text, buffer, BOS_NAME_SIZE);
}

int32_t zuGetUTF16StrFromANSIStr(const char* text, unsigned short* buffer, int32_t size) {
  if (!buffer || size <= 0) return -1;
  buffer[0] = 0;
  if (!text) return -1;
  int32_t n = 0;
  // Going through unsigned char keeps byte 0xE9 as unit 0x00E9 instead of a sign-extended 0xFFE9.
  // A text longer than size - 1 is cut here, not refused.
  for (; n < size - 1 && text[n]; n++) buffer[n] = static_cast<unsigned char>(text[n]);
  buffer[n] = 0;
  return n;
}

int32_t zuGetUTF16StrFromANSIStr(const char* text, unsigned short* buffer) {
  return zuGetUTF16StrFromANSIStr(text, buffer, BOS_NAME_SIZE);
}

int32_t zuGetUTF8StrFromUTF16Str(const unsigned short* text, char* buffer, int32_t size) {
  if (!text || !buffer || size <= 0) return -1;
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = 0;
  u_strToUTF8(buffer, size, &len, reinterpret_cast<const UChar*>(text), -1, &status);
  // With size 4, "A" and the euro sign make the bytes 41 E2 82 AC and leave no room for the NUL;
  // stepping back from index 3 to E2 at index 1 leaves "A" and returns 1. A text needing more than
  // size bytes is refused below.
  if (status == U_STRING_NOT_TERMINATED_WARNING) {
    // Exactly full: cut to size-1 bytes, back to the start of a character.
    len = size - 1;
    while (len > 0 && (static_cast<unsigned char>(buffer[len]) & 0xC0) == 0x80) len--;
    buffer[len] = 0;
    return len;
  }
  if (U_FAILURE(status)) {
    buffer[0] = 0;
    return -1;
  }
  return len;
}

int32_t zuGetUTF8StrFromUTF16Str(const unsigned short* text, char* buffer) {
  return zuGetUTF8StrFromUTF16Str(text, buffer, BOS_NAME_SIZE);
}
