// Paths, environment, machine and user.
#include "bospath.h"

#include <ctype.h>
#include <errno.h>
#include <mntent.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <unicode/ucnv.h>

#include "bosfile.h"
#include "bosproc.h"
#include "zuerror.h"
#include "zumemory.h"

namespace {

bool readCwd(char* buffer) { return getcwd(buffer, BOS_NAME_SIZE) != nullptr; }

// dst = a + b + c when it fits the path buffer; false (dst unchanged) otherwise.
bool join3(char* dst, const char* a, const char* b, const char* c) {
  size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
  if (la + lb + lc >= BOS_NAME_SIZE) return false;
  // Building the text in tmp lets dst also be one of the parts, as in bosfpath, which puts the
  // directory in front of path itself.
  char tmp[BOS_NAME_SIZE];
  memcpy(tmp, a, la);
  memcpy(tmp + la, b, lb);
  memcpy(tmp + la + lb, c, lc + 1);
  memcpy(dst, tmp, la + lb + lc + 1);
  return true;
}

// Copies the first size-1 bytes of text at most, always terminated.
void copyCut(char* buffer, uint32_t size, const char* text) {
  size_t n = strlen(text);
  // size must be at least 1, since size - 1 would wrap at 0. With size 5, "abcdef" is cut to
  // "abcd" and its NUL.
  if (n + 1 >= size) n = size - 1;
  memcpy(buffer, text, n);
  buffer[n] = 0;
}

}  // namespace

// The directory is put in front as plain text, so "." and ".." stay in the path. When it cannot be
// read or the result does not fit, path stays relative and the caller is not told.
void bosfpath(char* path, int) {
  if (path[0] == '/') return;
  char cwd[BOS_NAME_SIZE];
  if (!readCwd(cwd)) return;
  join3(path, cwd, "/", path);
}

// Cleans the end of the name, then adds dir, the default extension and the current directory, in
// that order. The result is emptied before the name is read, so it must not share storage with the
// inputs. Dir "/data", name "report. " and ext "txt" give "/data/report.txt".
void bospath(char* result, const char* dir, const char* name, const char* ext) {
  bosTrace(BOS_TRACE_PATH, "BOSPATH: dir:%s name:%s default_ext:%s\n", dir ? dir : "", name ? name : "",
           ext ? ext : "");
  result[0] = 0;
  if (name) copyCut(result, BOS_NAME_SIZE, name);
  size_t len = strlen(result);
  while (len && isspace(static_cast<unsigned char>(result[len - 1]))) result[--len] = 0;
  // One closing dot goes, but a dot that follows another stays, so ".." survives.
  if (len && result[len - 1] == '.' && (len == 1 || result[len - 2] != '.')) result[--len] = 0;
  const char* slash = strrchr(result, '/');
  const char* base = slash ? slash + 1 : result;
  if (!slash && dir && *dir) {
    char copy[BOS_NAME_SIZE];
    memcpy(copy, result, len + 1);
    size_t dl = strlen(dir);
    // base must follow the name to its new place: a dot in dir, as in "/lib.d/report", would
    // otherwise count as an extension and keep ext from being added.
    if (join3(result, dir, dir[dl - 1] == '/' ? "" : "/", copy)) base = result + strlen(result) - len;
  }
  if (!strchr(base, '.') && ext && *ext) join3(result, result, ".", ext);
  bosfpath(result);
  bosTrace(BOS_TRACE_PATH, "bospath: after bosfpath path:%s\n", result);
}

// The result is emptied before the parts are read, so it must be separate from them; it needs room
// for BOS_NAME_SIZE units.
int32_t bospath(unsigned short* result, const unsigned short* dir, const unsigned short* name,
                const unsigned short* ext) {
  char d[BOS_NAME_SIZE], n[BOS_NAME_SIZE], e[BOS_NAME_SIZE], r[BOS_NAME_SIZE];
  result[0] = 0;
  if (zuGetANSIStrFromUTF16Str(dir, d, sizeof d) <= 0 || zuGetANSIStrFromUTF16Str(name, n, sizeof n) <= 0 ||
      zuGetANSIStrFromUTF16Str(ext, e, sizeof e) <= 0)
    return 0;
  bospath(r, d, n, e);
  int32_t units = zuGetUTF16StrFromANSIStr(r, result, BOS_NAME_SIZE);
  return units < 0 ? 0 : units;
}

// Drops the leading directories shared with the current one: in "/home/ann", "/home/ann/notes.txt"
// becomes "notes.txt". The cut falls only behind a separator, so "annex" does not lose the letters
// it shares with "ann".
void bosmpath(char* path) {
  char cwd[BOS_NAME_SIZE];
  bosgtcwd(cwd, 1);
  size_t keep = 0;
  for (size_t i = 0; path[i] && cwd[i] && path[i] == cwd[i]; i++) {
    if (path[i] == ':' || (path[i] == '/' && i != 2)) keep = i + 1;
  }
  if (keep) memmove(path, path + keep, strlen(path + keep) + 1);
}

// Splits path in place, leaving it the directory with its slash: "/lib.d/a.b.text" gives
// "/lib.d/", "a.b" and "tex". The slash is found first so that dots in directories do not count.
// An overlong extension is cut without notice, an overlong name gives 1 only when report is set.
int bosParseName(char* path, char* name, char* ext, int report) {
  ext[0] = 0;
  char* slash = strrchr(path, '/');
  char* part = slash ? slash + 1 : path;
  if (char* dot = strchr(part, '.')) {
    *dot = 0;
    size_t n = strnlen(dot + 1, BOS_PARSE_EXT_MAX);
    memcpy(ext, dot + 1, n);
    ext[n] = 0;
  }
  int result = 0;
  size_t len = strlen(part);
  if (len > BOS_PARSE_NAME_MAX) {
    part[BOS_PARSE_NAME_MAX] = 0;
    len = BOS_PARSE_NAME_MAX;
    if (report) {
      if (ZuError* e = addError(1524)) *e << part;
      result = 1;
    }
  }
  memmove(name, part, len + 1);
  *part = 0;
  return result;
}

int bosParseName(unsigned short* path, unsigned short* name, unsigned short* ext, int report) {
  char p[BOS_NAME_SIZE], n[BOS_NAME_SIZE], e[BOS_NAME_SIZE];
  if (zuGetANSIStrFromUTF16Str(path, p, sizeof p) <= 0) return 1;
  int result = bosParseName(p, n, e, report);
  bool empty = zuGetUTF16StrFromANSIStr(p, path, BOS_NAME_SIZE) <= 0;
  // The |= does not short-circuit, so name and ext are still written when path converts to
  // nothing.
  empty |= zuGetUTF16StrFromANSIStr(n, name, BOS_PARSE_NAME_MAX + 1) <= 0;
  empty |= zuGetUTF16StrFromANSIStr(e, ext, BOS_PARSE_EXT_MAX + 1) <= 0;
  return empty ? 1 : result;
}

// Tries HOME, then ZU, then the current directory. A variable that is set but empty still counts
// and gives "/name".
void boshpath(char* name) {
  char cwd[BOS_NAME_SIZE];
  const char* base = getenv("HOME");
  if (!base) base = getenv("ZU");
  if (!base) {
    if (!readCwd(cwd)) return;  // nowhere to anchor the name: leave it as it is
    base = cwd;
  }
  join3(name, base, "/", name);
}

// On failure the old list is freed too and null comes back, so the caller must replace its pointer
// with the result. "/a:" and "/b" take 3 + 2 + 2 bytes, the last two for the colon and the NUL.
char* appendPath(char* list, const char* text) {
  if (!text) return list;
  size_t ll = list ? strlen(list) : 0, tl = strlen(text);
  char* out = static_cast<char*>(ramMalloc(ll + tl + 2));
  if (!out) {
    ramAddMemoryError();
    ramFree(list);
    return nullptr;
  }
  if (ll) memcpy(out, list, ll);
  memcpy(out + ll, text, tl);
  out[ll + tl] = ':';
  out[ll + tl + 1] = 0;
  ramFree(list);
  return out;
}

void bosgtcwd(char* buffer, int slash) {
  if (!readCwd(buffer)) {
    buffer[0] = 0;
    return;
  }
  size_t n = strlen(buffer);
  // The root already ends in a slash; a directory of 1023 bytes has no room for one and comes back
  // without it.
  if (slash && (n == 0 || buffer[n - 1] != '/') && n + 1 < BOS_NAME_SIZE) {
    buffer[n] = '/';
    buffer[n + 1] = 0;
  }
}

int bosstcwd(const char* dir, short) {
  if (chdir(dir) == 0) return 0;
  if (ZuError* e = addError(1504)) *e << dir;
  return 1;
}

const char* bosGetEnv(const char* name) { return getenv(name); }

unsigned short* bosGetEnv(const unsigned short* name, unsigned short* buffer, int32_t size) {
  if (!name || !buffer || size <= 0) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  char narrow[BOS_NAME_SIZE];
  // One byte is held back so that narrow[n] stays inside the array even when the name fills the
  // rest.
  int32_t n = ucnv_fromUChars(cnv, narrow, sizeof narrow - 1, reinterpret_cast<const UChar*>(name), -1, &status);
  unsigned short* result = nullptr;
  if (U_SUCCESS(status) && n < static_cast<int32_t>(sizeof narrow)) {
    narrow[n] = 0;
    if (const char* value = getenv(narrow)) {
      status = U_ZERO_ERROR;
      int32_t units = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(buffer), size, value, -1, &status);
      // A value that fills the buffer leaves no room for the NUL: it does not fit.
      if (U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING && units < size) result = buffer;
    }
  }
  ucnv_close(cnv);
  return result;
}

int bosGetMachineName(char* buffer, uint32_t size) {
  if (!buffer || !size) return 0;
  // gethostname may leave a cut name without its NUL; the zeroed last byte ends it.
  char host[257] = {};
  if (gethostname(host, 256) != 0) {
    bosMapError(errno, static_cast<const char*>(nullptr));
    return 1;
  }
  copyCut(buffer, size, host);
  return 0;
}

int bosGetMachineName(unsigned short* buffer, uint32_t size) {
  char host[257];
  if (bosGetMachineName(host, sizeof host) != 0) return 1;
  return zuGetUTF16StrFromANSIStr(host, buffer, static_cast<int32_t>(size)) <= 0 ? 1 : 0;
}

int bosGetHostUser(char* buffer, uint32_t size) {
  if (!buffer || !size) return 0;
  struct passwd pw;
  struct passwd* found = nullptr;
  char work[1024];
  // The error code is the return value, not errno. pw_name points into work, so it has to be
  // copied out before returning.
  int rc = getpwuid_r(getuid(), &pw, work, sizeof work, &found);
  if (rc != 0) {
    bosMapError(rc, static_cast<const char*>(nullptr));
    return 1;
  }
  if (!found || !found->pw_name) return 1;
  copyCut(buffer, size, found->pw_name);
  return 0;
}

int bosGetHostUser(unsigned short* buffer, uint32_t size) {
  char user[257];
  if (bosGetHostUser(user, sizeof user) != 0) return 1;
  return zuGetUTF16StrFromANSIStr(user, buffer, static_cast<int32_t>(size)) <= 0 ? 1 : 0;
}

struct ZuBosMountDesc {
  FILE* table;
  char work[4096];
};

// Start with a null *handle and call until it is null again: only the call that runs out of
// entries closes the table and frees the descriptor. A table that cannot be opened looks like an
// empty list, with result 0.
int bosGetFileSystems(ZuBosMountDesc** handle, char* buffer) {
  buffer[0] = 0;
  if (!*handle) {
    ZuBosMountDesc* d = static_cast<ZuBosMountDesc*>(ramCalloc(1, sizeof(ZuBosMountDesc)));
    if (!d) {
      ramAddMemoryError();
      return 1;
    }
    d->table = setmntent("/proc/self/mounts", "r");
    if (!d->table) d->table = setmntent("/etc/mtab", "r");
    if (!d->table) {
      ramFree(d);
      return 0;
    }
    *handle = d;
  }
  ZuBosMountDesc* d = *handle;
  struct mntent entry;
  while (getmntent_r(d->table, &entry, d->work, sizeof d->work)) {
    // An overlong mount point is skipped, since a cut path would name another directory.
    if (!entry.mnt_dir || strlen(entry.mnt_dir) >= BOS_NAME_SIZE) continue;
    memcpy(buffer, entry.mnt_dir, strlen(entry.mnt_dir) + 1);
    return 0;
  }
  endmntent(d->table);
  ramFree(d);
  *handle = nullptr;
  return 0;
}

void UpperText(unsigned char* text, uint32_t maxLength) {
  for (uint32_t i = 0; i < maxLength && text[i]; i++)
    if (islower(text[i])) text[i] = static_cast<unsigned char>(toupper(text[i]));
}

void LowerText(unsigned char* text, uint32_t maxLength) {
  for (uint32_t i = 0; i < maxLength && text[i]; i++) text[i] = static_cast<unsigned char>(tolower(text[i]));
}
