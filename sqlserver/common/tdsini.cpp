/*
 * Reads and edits INI files for two profile-string calls, and finds files along search
 * directories. A load reads the whole file into one buffer and cuts it in place into typed line
 * records, whose names and values point into that buffer. A search then leaves the found section
 * and entry in the context, where copying and editing pick them up, so the order is init, path,
 * load, search, use, free. A write also holds a lock on the file from before the load until the
 * context is freed, and replaces the file by renaming a finished temporary over it.
 */
#include "tdsini.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "tdsruntime.h"

namespace tdsw {

namespace {
const char kEmpty[] = "";
const size_t kPathMax = 4096;
// How long a writer waits for another writer of the same file.
const int kLockWaitMs = 30000;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Lets a record's writable pointer refer to the shared empty constant, so nothing may write
// through a name or value obtained this way.
char* emptyText() { return const_cast<char*>(kEmpty); }

// The password database's home of the real user, never HOME.
bool userHome(char* out, size_t size) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char work[4096];
  // A user without an entry gives return code 0 with found left null, hence both tests. The
  // directory's text lives in work, so it is copied out before returning.
  if (getpwuid_r(getuid(), &entry, work, sizeof work, &found) != 0 || !found || !found->pw_dir ||
      !found->pw_dir[0])
    return false;
  int n = snprintf(out, size, "%s", found->pw_dir);
  return n > 0 && static_cast<size_t>(n) < size;
}
}  // namespace

// Returns a pointer into the same text and moves nothing, so the result must not be freed on its
// own.
char* iniTrimLeading(char* text) {
  while (isBlank(*text)) ++text;
  return text;
}

// Shortens the text in place by writing NULs over its trailing blanks, so it needs writable
// memory.
char* iniTrimTrailing(char* text) {
  size_t n = strlen(text);
  while (n > 0 && isBlank(text[n - 1])) text[--n] = '\0';
  return text;
}

char* iniTrim(char* text) { return iniTrimTrailing(iniTrimLeading(text)); }

void iniInit(IniContext* ini) {
  memset(ini, 0, sizeof *ini);
  // 0 is a valid descriptor, so the zeroed field would make iniFree close a file this context
  // never opened.
  ini->fd = -1;
}

// An absolute name is used as it stands; otherwise a non-empty environment variable wins, then the
// home directory, then the bare name, relative to the current directory. With ODBCINI unset and
// home /home/u, "odbc.ini" becomes /home/u/odbc.ini. Returns 0 when the path does not fit.
int iniPath(const char* name, char* path, size_t size) {
  const char* chosen = nullptr;
  if (name[0] == '/') {
    chosen = name;
  } else if (strcmp(name, ".odbc.ini") == 0 || strcmp(name, "odbc.ini") == 0) {
    const char* v = getenv("ODBCINI");
    if (v && *v) chosen = v;
  } else if (strcmp(name, "odbcinst.ini") == 0) {
    const char* v = getenv("ODBCINST");
    if (v && *v) chosen = v;
  }
  int n;
  char home[kPathMax];
  if (chosen) {
    n = snprintf(path, size, "%s", chosen);
  } else if (userHome(home, sizeof home)) {
    n = snprintf(path, size, "%s/%s", home, name);
  } else {
    n = snprintf(path, size, "%s", name);
  }
  return n >= 0 && static_cast<size_t>(n) < size;
}

int cntLines(const char* text) {
  int n = 0;
  for (; *text; ++text) n += *text == '\n';
  return n;
}

// Classifies one line by cutting it in place: S for a section, E for an entry, N for the rest,
// which is kept as text so that a rewrite preserves it. "a = b = c" splits at the first equals
// sign into name "a" and value "b = c".
void initLine(IniLine* line, char* text) {
  char* p = iniTrimLeading(text);
  if (*p == '[' && p[1]) {
    // The search begins after the first character of the name, so "[]" is no section.
    char* close = strchr(p + 2, ']');
    if (close) {
      *close = '\0';
      line->type = 'S';
      line->name = iniTrim(p + 1);
      line->value = emptyText();
      return;
    }
  }
  // Starting at p + 1 means a name has at least one character: "=x" stays an N line.
  char* equals = *p ? strchr(p + 1, '=') : nullptr;
  if (equals) {
    *equals = '\0';
    line->type = 'E';
    line->name = iniTrimTrailing(p);
    line->value = iniTrim(equals + 1);
    return;
  }
  line->type = 'N';
  line->name = emptyText();
  line->value = iniTrimTrailing(p);
}

// Relies on iniLoad having ended the text with a newline, since a last line without one would get
// no record.
void initLines(IniContext* ini) {
  int n = 0;
  char* start = ini->text;
  for (char* p = ini->text; *p; ++p) {
    if (*p != '\n') continue;
    *p = '\0';
    initLine(&ini->lines[n++], start);
    start = p + 1;
  }
  ini->lineCount = n;
  // A null name marks the end of the array. It takes one record beyond lineCount, which the
  // allocation in iniLoad provides.
  ini->lines[n].name = nullptr;
}

// Closing the descriptor also gives up the writer's lock, so this comes after the rename. Names
// and values taken from the text are invalid afterwards. Resetting the fields lets a caller run it
// again after a failed load has already done so.
void iniFree(IniContext* ini) {
  if (ini->fd >= 0) close(ini->fd);
  ini->fd = -1;
  SQLFreeMemory(nullptr, ini->text);
  SQLFreeMemory(nullptr, ini->lines);
  ini->text = nullptr;
  ini->lines = nullptr;
  ini->lineCount = 0;
  ini->sectionLine = ini->entryLine = nullptr;
}

// A descriptor already in the context is read from its start and left open, because it carries the
// writer's lock; one opened here is closed again. On failure everything is released, including a
// descriptor the caller supplied.
int iniLoad(IniContext* ini) {
  bool opened = false;
  if (ini->fd < 0) {
    ini->fd = open(ini->path, O_RDONLY | O_CLOEXEC);
    if (ini->fd < 0) return 0;
    opened = true;
  }
  struct stat st;
  bool ok = fstat(ini->fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < INT_MAX / 2 &&
            lseek(ini->fd, 0, SEEK_SET) == 0;
  size_t size = ok ? static_cast<size_t>(st.st_size) : 0;
  // Room for a final newline and the NUL.
  if (ok) ini->text = static_cast<char*>(SQLAllocateMemory(nullptr, size + 2));
  ok = ok && ini->text;
  size_t got = 0;
  while (ok && got < size) {
    ssize_t n = read(ini->fd, ini->text + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the file shrank: what was read
    got += static_cast<size_t>(n);
  }
  if (ok) {
    // A NUL inside ends the text, as the reader sees it.
    got = strnlen(ini->text, got);
    // An empty file becomes a single newline and so one blank N line.
    if (got == 0 || ini->text[got - 1] != '\n') ini->text[got++] = '\n';
    ini->text[got] = '\0';
    int lines = cntLines(ini->text);
    // The four spare records cover the largest edit in iniModify, which adds three lines, plus the
    // end marker.
    ini->lines = static_cast<IniLine*>(SQLAllocateMemory(nullptr, sizeof(IniLine) * (static_cast<size_t>(lines) + 4)));
    ok = ini->lines != nullptr;
  }
  if (!ok) {
    iniFree(ini);
    return 0;
  }
  initLines(ini);
  if (opened) {
    close(ini->fd);
    ini->fd = -1;
  }
  return 1;
}

// Returns 0 only when the section is missing. A missing key still gives 1 with entryLine null, so
// callers must test entryLine. Names match without regard to case, and the first section of that
// name is the one searched.
int iniSearch(IniContext* ini, const char* section, const char* key) {
  ini->sectionLine = ini->entryLine = nullptr;
  int i = 0;
  for (; i < ini->lineCount; ++i) {
    if (ini->lines[i].type == 'S' && strcasecmp(ini->lines[i].name, section) == 0) break;
  }
  if (i == ini->lineCount) return 0;
  ini->sectionLine = &ini->lines[i];
  if (!key || !*key) return 1;
  for (++i; i < ini->lineCount && ini->lines[i].type != 'S'; ++i) {
    if (ini->lines[i].type == 'E' && strcasecmp(ini->lines[i].name, key) == 0) {
      ini->entryLine = &ini->lines[i];
      return 1;
    }
  }
  return 1;
}

// Key and value set the entry, a key alone deletes it, and no key deletes the section. Returns 1
// if the records changed and 0 if there is nothing to write. New records borrow the caller's
// strings, which must stay alive until iniWrite is done.
int iniModify(IniContext* ini, const char* section, const char* key, const char* value) {
  IniLine* lines = ini->lines;
  if (key && value) {
    if (!ini->sectionLine) {
      int n = ini->lineCount;
      // A blank line separates the new section from what stands before it.
      lines[n] = IniLine{'N', emptyText(), emptyText()};
      lines[n + 1] = IniLine{'S', const_cast<char*>(section), emptyText()};
      lines[n + 2] = IniLine{'E', const_cast<char*>(key), const_cast<char*>(value)};
      ini->lineCount = n + 3;
      lines[ini->lineCount].name = nullptr;
      return 1;
    }
    if (ini->entryLine) {
      if (strcmp(ini->entryLine->value, value) == 0) return 0;
      ini->entryLine->value = const_cast<char*>(value);
      return 1;
    }
    // After the section's last entry, or its header.
    int at = static_cast<int>(ini->sectionLine - lines);
    for (int i = at + 1; i < ini->lineCount && lines[i].type != 'S'; ++i) {
      if (lines[i].type == 'E') at = i;
    }
    // With the header at 2, entries at 3 and 4, a blank line at 5 and the next header at 6, at is
    // 4: records 5 and 6 move up by one and the new entry takes 5, ahead of the blank line.
    memmove(&lines[at + 2], &lines[at + 1], sizeof(IniLine) * static_cast<size_t>(ini->lineCount - at - 1));
    lines[at + 1] = IniLine{'E', const_cast<char*>(key), const_cast<char*>(value)};
    ++ini->lineCount;
    lines[ini->lineCount].name = nullptr;
    return 1;
  }
  if (key) {
    if (!ini->entryLine) return 0;
    // D records stay in the array, and iniWrite leaves them out because it prints only E, N and S.
    ini->entryLine->type = 'D';
    return 1;
  }
  if (!ini->sectionLine) return 0;
  ini->sectionLine->type = 'D';
  // N lines are not marked, so comments and blank lines of a deleted section remain in the file.
  for (IniLine* l = ini->sectionLine + 1; l < lines + ini->lineCount && l->type != 'S'; ++l) {
    if (l->type == 'E') l->type = 'D';
  }
  return 1;
}

namespace {
// Opens the file that stands at path now and holds the writers' lock on it
// (byte 1, per open file, so threads exclude one another too). A writer
// replaces the file, so a lock won on a replaced file is taken again.
int lockExisting(const char* path) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 1;
  fl.l_len = 1;
  const int64_t deadline = MonotonicMs() + kLockWaitMs;
  int pauseMs = 1;
  for (;;) {
    // A write lock needs a writable descriptor. Without O_CREAT a missing file fails here, so a
    // write never creates one.
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    for (;;) {
      bool won = fcntl(fd, F_OFD_SETLK, &fl) == 0;
      // These errors mean the lock is held elsewhere or the call was interrupted, and are worth
      // another try; others end the attempt. errno is read here, before fstat and stat can change
      // it.
      if (!won && errno != EAGAIN && errno != EACCES && errno != EINTR) {
        close(fd);
        return -1;
      }
      struct stat held, now;
      // Compared after the lock attempt, because the file may have been replaced between open and
      // fcntl. Device and inode together tell whether path still names the opened file.
      bool current = fstat(fd, &held) == 0 && stat(path, &now) == 0 && held.st_dev == now.st_dev &&
                     held.st_ino == now.st_ino;
      if (won && current) return fd;
      if (!current) break;
      if (MonotonicMs() >= deadline) {
        close(fd);
        return -1;
      }
      struct timespec pause = {0, pauseMs * 1000000L};
      nanosleep(&pause, nullptr);
      // Pauses grow 1, 2, 4, 8, 16 ms and then stay at 16.
      if (pauseMs < 16) pauseMs *= 2;
    }
    close(fd);
    if (MonotonicMs() >= deadline) return -1;
  }
}

// write may accept only part of the text, so it continues from where the last call stopped.
bool writeAll(int fd, const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    text += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Makes the rename itself durable. Failures are ignored because the new file is already in place
// by then.
void syncDirectory(const char* path) {
  char dir[kPathMax];
  const char* slash = strrchr(path, '/');
  // "/etc/x" gives "/etc", "/x" keeps its slash as "/", and a bare "x" gives ".".
  size_t n = !slash ? 1 : slash == path ? 1 : static_cast<size_t>(slash - path);
  if (n >= sizeof dir) return;
  memcpy(dir, slash ? path : ".", n);
  dir[n] = '\0';
  int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  fsync(d);
  close(d);
}
}  // namespace

int iniWrite(IniContext* ini) {
  // Starts at 1 for the NUL that the last sprintf writes. The sums below must match the formats
  // further down: "a=b" and its newline take 1 + 1 + 2 bytes.
  size_t total = 1;
  for (int i = 0; i < ini->lineCount; ++i) {
    const IniLine& l = ini->lines[i];
    if (l.type == 'E') total += strlen(l.name) + strlen(l.value) + 2;
    if (l.type == 'N') total += strlen(l.value) + 1;
    if (l.type == 'S') total += strlen(l.name) + 3;
  }
  char* text = static_cast<char*>(SQLAllocateMemory(nullptr, total));
  if (!text) return 0;
  char* p = text;
  for (int i = 0; i < ini->lineCount; ++i) {
    const IniLine& l = ini->lines[i];
    if (l.type == 'E') p += sprintf(p, "%s=%s\n", l.name, l.value);
    if (l.type == 'N') p += sprintf(p, "%s\n", l.value);
    if (l.type == 'S') p += sprintf(p, "[%s]\n", l.name);
  }
  size_t length = static_cast<size_t>(p - text);
  // The file keeps its mode; the temporary beside it is private until then.
  struct stat st;
  char temporary[kPathMax];
  int fd = -1;
  bool ok = ini->fd >= 0 && fstat(ini->fd, &st) == 0 &&
            snprintf(temporary, sizeof temporary, "%s.XXXXXX", ini->path) < static_cast<int>(sizeof temporary);
  if (ok) {
    fd = mkostemp(temporary, O_CLOEXEC);
    ok = fd >= 0;
  }
  if (ok) {
    // The data is synced before the rename, so that after a crash the name does not lead to a file
    // whose contents never reached the disk.
    ok = fchmod(fd, st.st_mode & 07777) == 0 && writeAll(fd, text, length) && fsync(fd) == 0;
    // close stands first so that it runs even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary, ini->path) == 0;
    if (!ok) unlink(temporary);
    if (ok) syncDirectory(ini->path);
  }
  SQLFreeMemory(nullptr, text);
  return ok ? 1 : 0;
}

// Needs size of at least 1. Returns the length without the NUL: "abcdef" into 4 bytes gives "abc"
// and 3.
int iniCopy(char* buffer, int size, const char* text) {
  size_t n = strlen(text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

int iniCopyValue(char* buffer, int size, const char* value) {
  size_t n = strlen(value);
  // Strips one pair of equal quotes. The length test keeps a lone quote character from counting as
  // both ends.
  if (n >= 2 && (value[0] == '\'' || value[0] == '"') && value[n - 1] == value[0]) {
    size_t inner = n - 2;
    if (inner > static_cast<size_t>(size - 1)) inner = static_cast<size_t>(size - 1);
    memcpy(buffer, value + 1, inner);
    buffer[inner] = '\0';
    return static_cast<int>(inner);
  }
  return iniCopy(buffer, size, value);
}

// Needs sectionLine set by iniSearch. For "ab" and "cdef" with size 10, used goes 3, then 8, the
// last NUL lands at 8 and 8 is returned. With size 6 the second name is cut to "c" and the result
// is 5.
int iniCopyNames(IniContext* ini, char* buffer, int size) {
  // Each name with its NUL, and one more NUL at the end.
  int used = 0;
  bool any = false;
  for (IniLine* l = ini->sectionLine + 1; l < ini->lines + ini->lineCount && l->type != 'S'; ++l) {
    if (l->type != 'E') continue;
    any = true;
    int room = size - used - 1;  // keeps the final NUL
    if (room < 2) break;
    int n = iniCopy(buffer + used, room, l->name);
    used += n + 1;
    if (l->name[n]) break;  // cut: the buffer is full
  }
  if (!any) {
    buffer[0] = '\0';
    if (size >= 2) buffer[1] = '\0';
    return size >= 2 ? 1 : 0;
  }
  buffer[used] = '\0';
  return used;
}

int iniCopyList(char* buffer, int size, const char* list) {
  // Reserves two bytes for the closing NULs. With size 1 the limit is negative and nothing is
  // copied.
  int limit = size - 2;
  int n = 0;
  if (list) {
    // The list ends with an empty string.
    while (n < limit && !(list[n] == '\0' && (n == 0 || list[n - 1] == '\0'))) {
      buffer[n] = list[n];
      ++n;
    }
  }
  if (size >= 2) {
    buffer[n] = '\0';
    buffer[n + 1] = '\0';
  } else {
    buffer[0] = '\0';
  }
  return n + 1;
}

void iniDebug(IniContext* ini) {
  printf("\n***** DEBUG %s, path = %s, nlines = %d *****\n", "iniops", ini->path, ini->lineCount);
  // Deleted records are listed too, with type D.
  for (int i = 0; i < ini->lineCount; ++i) {
    // Passwords stay out of the trace.
    const char* name = ini->lines[i].name;
    bool secret = name && (strcasecmp(name, "PWD") == 0 || strcasecmp(name, "Password") == 0);
    printf("[%2d] type = %c, name = (%s), value = (%s)\n", i, ini->lines[i].type, name,
           secret ? "****" : ini->lines[i].value);
  }
}

// A null key asks for the names in the section. The default is a plain string when a key is given,
// but a list closed by an empty string when the key is null or empty.
int MSSQLGetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* buffer,
                                 int size, const char* file) {
  if (!buffer || size < 1) return 0;
  if (section && *section && file) {
    IniContext ini;
    iniInit(&ini);
    if (iniPath(file, ini.path, sizeof ini.path) && iniLoad(&ini)) {
      // Stays -1 until something is found, so that an entry with an empty value returns 0 and does
      // not fall through to the default.
      int result = -1;
      iniSearch(&ini, section, key);
      if (key && ini.entryLine) {
        result = iniCopyValue(buffer, size, ini.entryLine->value);
      } else if (!key && ini.sectionLine) {
        result = iniCopyNames(&ini, buffer, size);
      }
      iniFree(&ini);
      if (result >= 0) return result;
    }
  }
  if (key && *key) return iniCopy(buffer, size, defaultText ? defaultText : "");
  return iniCopyList(buffer, size, defaultText);
}

namespace {
// Texts the reader would not give back as written: refused, so that a
// write either reads back or changes nothing.
bool unreadable(const char* section, const char* key, const char* value) {
  // The caller has already refused an empty section or key, which the n - 1 and k - 1 indexes
  // depend on. An empty value is allowed.
  size_t n = strlen(section);
  if (strpbrk(section, "]\n\r") || isBlank(section[0]) || isBlank(section[n - 1])) return true;
  if (key) {
    size_t k = strlen(key);
    // Key "a=b" with value "c" would read back as key "a" with value "b=c".
    if (strpbrk(key, "=\n\r") || key[0] == '[' || isBlank(key[0]) || isBlank(key[k - 1])) return true;
  }
  if (value) {
    size_t v = strlen(value);
    if (strpbrk(value, "\n\r") || (v > 0 && (isBlank(value[0]) || isBlank(value[v - 1])))) return true;
  }
  return false;
}
}  // namespace

int MSSQLWritePrivateProfileString(const char* section, const char* key, const char* value, const char* file) {
  if (!section) return file && !key && !value ? 1 : 0;
  if (!*section || (key && !*key) || !file) return 0;
  if (unreadable(section, key, value)) return 0;
  IniContext ini;
  iniInit(&ini);
  if (!iniPath(file, ini.path, sizeof ini.path)) return 0;
  // Write where a link points, so that the link stays.
  char real[PATH_MAX];
  if (realpath(ini.path, real)) {
    if (strlen(real) >= sizeof ini.path) return 0;
    strcpy(ini.path, real);
  }
  // The lock holds from the read to the rename: writers of the same file
  // see one another's changes.
  ini.fd = lockExisting(ini.path);
  if (ini.fd < 0 || !iniLoad(&ini)) {
    iniFree(&ini);
    return 0;
  }
  iniSearch(&ini, section, key);
  int ok = 1;
  // When nothing changes, as with an equal value or a missing entry to delete, the file is left
  // alone and the call still succeeds.
  if (iniModify(&ini, section, key, value)) ok = iniWrite(&ini);
  iniFree(&ini);
  return ok;
}

// Takes over list and returns its replacement; if memory runs out, the old list comes back without
// the addition. Each addition ends in a colon, as in "/a:/b:", and may itself be a colon-separated
// list such as PATH.
char* appendPath(char* list, const char* directory) {
  if (!directory) return list;
  size_t old = list ? strlen(list) : 0;
  size_t n = strlen(directory);
  char* joined = static_cast<char*>(SQLAllocateMemory(nullptr, old + n + 2));
  if (!joined) return list;
  if (old) memcpy(joined, list, old);
  memcpy(joined + old, directory, n);
  joined[old + n] = ':';
  joined[old + n + 1] = '\0';
  SQLFreeMemory(nullptr, list);
  return joined;
}

int bosfattr(const char* path) {
  if (strcmp(path, "..") == 0) return kAttrDirectory;
  struct stat st;
  if (stat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? kAttrMissing : kAttrStatFailed;
  if (S_ISDIR(st.st_mode)) return kAttrDirectory;
  if (!S_ISREG(st.st_mode)) return kAttrOther;
  mode_t write;
  // One class of permission bits decides: a file of mode 0464 owned by the caller is read-only,
  // even though its group may write.
  if (st.st_uid == geteuid()) {
    write = S_IWUSR;
  } else if (st.st_gid == getegid()) {
    write = S_IWGRP;
  } else {
    write = S_IWOTH;
  }
  return (st.st_mode & write) ? kAttrFile : kAttrFile | kAttrReadOnly;
}

// found may be null for a plain yes or no; otherwise it must hold kPathMax bytes. The name is
// tried as given first, unless absolute-only is set, then against each directory in the order the
// list is built, and the first regular file wins.
int bosLocateFile(char* found, const char* name, int mask) {
  if (found) found[0] = '\0';
  if (!name || !*name) return 0;
  if (!(mask & kSearchAbsoluteOnly) && (bosfattr(name) & kAttrFile)) {
    if (found) snprintf(found, kPathMax, "%s", name);
    return 1;
  }
  char* list = nullptr;
  char cwd[kPathMax];
  if ((mask & kSearchCurrent) && getcwd(cwd, sizeof cwd)) list = appendPath(list, cwd);
  if (mask & kSearchHome) list = appendPath(list, getenv("HOME"));
  if (mask & kSearchZu) {
    list = appendPath(list, getenv("ZU"));
    list = appendPath(list, getenv("ZULIB"));
  }
  if (mask & kSearchLibraries) {
    list = appendPath(list, getenv("LD_LIBRARY_PATH"));
    list = appendPath(list, getenv("LD_RUN_PATH"));
    list = appendPath(list, "/usr/local/lib");
  }
  if (mask & kSearchPath) list = appendPath(list, getenv("PATH"));
  int result = 0;
  // The list's trailing colon leaves an empty last element, which ends the loop; an empty element
  // in the middle has n of 0 and is skipped.
  for (char* element = list; element && *element && !result;) {
    char* end = strchr(element, ':');
    size_t n = end ? static_cast<size_t>(end - element) : strlen(element);
    if (n > 0 && (!(mask & kSearchAbsoluteOnly) || element[0] == '/')) {
      const char* slash = element[n - 1] == '/' ? "" : "/";
      char candidate[kPathMax];
      // A library search also tries each directory's parent: /usr/local/lib/x, then
      // /usr/local/lib/../x.
      for (int parent = 0; parent < ((mask & kSearchLibraries) ? 2 : 1) && !result; ++parent) {
        int len = snprintf(candidate, sizeof candidate, "%.*s%s%s%s", static_cast<int>(n), element, slash,
                           parent ? "../" : "", name);
        // A candidate that was cut to fit is skipped, since the shortened path could name a
        // different file.
        if (len > 0 && static_cast<size_t>(len) < sizeof candidate && (bosfattr(candidate) & kAttrFile)) {
          if (found) snprintf(found, kPathMax, "%s", candidate);
          result = 1;
        }
      }
    }
    element = end ? end + 1 : nullptr;
  }
  SQLFreeMemory(nullptr, list);
  return result;
}

}  // namespace tdsw
