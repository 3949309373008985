/*
 * Finds a code page number by trying the connection string first, then keys in two INI texts held
 * in memory. A static object fills iniCopy and instCopy at load and frees them at unload, so
 * lookups open no file. String and integer lookups share one scanner, ucnvNWGetProfileString, and
 * give the caller's default when a copy is absent. The integer lookups pass a marker as default to
 * tell a missing key from a number, and ucnvGetAppCodePageFromDSN tries them in a fixed order.
 */
#include "zuappcp.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ucnv.h>

#include <cstdlib>
#include <cstring>

#include "zucodepage.h"
#include "zumemory.h"

namespace {
// Limits of the lookup's work buffers; longer names are not found.
const size_t kSectionMax = 144;  // "[" name "]" and its NUL
const size_t kKeyMax = 156;
const size_t kValueMax = 256;

// A null text marks a copy that was not read. Lookups test it before using size - 1, which would
// wrap at size 0.
struct IniCopy {
  char* text = nullptr;
  ZUSIZE_T size = 0;  // bytes + 1, 0 when not read
};
IniCopy iniCopy, instCopy;

void dropCopy(IniCopy& c) {
  ramFree(c.text);
  c.text = nullptr;
  c.size = 0;
}

// An empty variable counts as unset. A variable whose path does not fit fails the call instead of
// falling back to HOME. With HOME=/home/u and .odbc.ini, 7 + 1 + 9 = 17 characters must be below
// size, which leaves room for the NUL.
bool filePath(const char* var1, const char* var2, const char* name, char* out, size_t size) {
  const char* v = getenv(var1);
  if (!v || !*v) v = getenv(var2);
  if (v && *v) {
    if (strlen(v) >= size) return false;
    strcpy(out, v);
    return true;
  }
  const char* home = getenv("HOME");
  if (!home || !*home) return false;
  size_t n = strlen(home);
  bool slash = home[n - 1] == '/';
  if (n + (slash ? 0 : 1) + strlen(name) >= size) return false;
  strcpy(out, home);
  if (!slash) strcat(out, "/");
  strcat(out, name);
  return true;
}

// False means only that the file could not be opened; any later failure returns true and leaves c
// as it was. The caller must have dropped c first, because its pointer is overwritten.
bool readCopy(const char* path, IniCopy& c) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The upper limit keeps size + 1 within 0x7FFFFFFF.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > 0x7FFFFFFE) {
    close(fd);
    return true;  // opened, but nothing usable
  }
  size_t size = static_cast<size_t>(st.st_size);
  char* text = static_cast<char*>(ramMalloc(size + 1));
  if (!text) {
    close(fd);
    return true;
  }
  size_t got = 0;
  // A read may return fewer bytes than asked, so it repeats until end of file or an error. What
  // arrived by then is kept, and the stored size counts got, not the size fstat reported.
  while (got < size) {
    ssize_t r = read(fd, text + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  text[got] = 0;
  c.text = text;
  c.size = static_cast<ZUSIZE_T>(got + 1);
  return true;
}

struct IniInitialize {
  IniInitialize() { ucnvReadIniCopies(); }
  ~IniInitialize() {
    dropCopy(iniCopy);
    dropCopy(instCopy);
  }
} iniInitialize;

// Cuts the value to size - 1 bytes and returns the length without the NUL: 10 bytes into a buffer
// of 4 give 3 bytes, a NUL and the result 3. With size 0 or less the buffer is not touched.
int32_t copyOut(const char* value, size_t len, char* buffer, int32_t size) {
  if (size <= 0) return 0;
  if (len >= static_cast<size_t>(size)) len = static_cast<size_t>(size) - 1;
  memcpy(buffer, value, len);
  buffer[len] = 0;
  return static_cast<int32_t>(len);
}

int32_t copyDefault(const char* def, char* buffer, int32_t size) {
  // Bounded like a found value: the caller's buffer is all there is.
  return copyOut(def ? def : "", def ? strlen(def) : 0, buffer, size);
}

bool atLineStart(const char* text, const char* p) { return p == text || p[-1] == '\n'; }

// End of a section body: the next line whose first non-blank character is '['.
const char* sectionEnd(const char* body, const char* end) {
  const char* p = body;
  while (p < end) {
    const char* q = p;
    while (q < end && (*q == ' ' || *q == '\t')) q++;
    // body begins right after the header's ']', so the first pass looks at the rest of the header
    // line; p != body keeps a '[' there from ending the section.
    if (q < end && *q == '[' && atLineStart(body, p) && p != body) return p;
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!nl) return end;
    p = nl + 1;
  }
  return end;
}

// A leading '&' is the marker from intLookup and selects def. Otherwise parsing stops at the first
// non-digit: "-12x" gives -12, and text without digits gives 0.
int32_t intFrom(const char* value, int32_t def) {
  if (value[0] == '&') return def;
  const char* p = value;
  while (*p == ' ') p++;
  bool neg = *p == '-';
  if (neg) p++;
  // Unsigned, so that a long digit string wraps instead of overflowing a signed integer.
  uint32_t n = 0;
  while (*p >= '0' && *p <= '9') n = n * 10 + static_cast<uint32_t>(*p++ - '0');
  return static_cast<int32_t>(neg ? 0u - n : n);
}

int32_t intLookup(const IniCopy& c, const char* section, const char* key, int32_t def) {
  char value[100];
  if (c.text)
    ucnvNWGetProfileString(c.text, c.size - 1, section, key, "&", value, sizeof value);
  else
    copyDefault("&", value, sizeof value);
  return intFrom(value, def);
}

// A -1 written in the file counts as not set, just like a missing key.
bool isSet(int32_t v) { return v != ZU_CP_NOT_SET && v != -1; }
}  // namespace

// Both copies are dropped first, so a failure below leaves them empty rather than stale. No lookup
// may run meanwhile, since lookups read the freed text in place.
void ucnvReadIniCopies() {
  dropCopy(iniCopy);
  dropCopy(instCopy);
  char path[1024];
  // When the first file cannot be opened, the second is not tried; one that opens but is unusable
  // does not stop it.
  if (!filePath("ODBCINI", "ODBC_INI", ".odbc.ini", path, sizeof path) || !readCopy(path, iniCopy)) return;
  if (filePath("ODBCINST", "ODBCINSTINI", ".odbcinst.ini", path, sizeof path)) readCopy(path, instCopy);
}

// The searches are bounded by textSize, so text needs no NUL, but section and key do. The first
// matching section and key win, ignoring case, and a null key yields the default.
int32_t ucnvNWGetProfileString(const char* text, ZUSIZE_T textSize, const char* section, const char* key,
                               const char* def, char* buffer, int32_t size) {
  if (!section || !buffer) return copyDefault(def, buffer, size);
  if (!text) return copyDefault(def, buffer, size);
  size_t slen = strlen(section);
  if (slen + 3 > kSectionMax || (key && strlen(key) + 1 > kKeyMax)) return copyDefault(def, buffer, size);
  char wanted[kSectionMax];
  wanted[0] = '[';
  memcpy(wanted + 1, section, slen);
  wanted[slen + 1] = ']';
  wanted[slen + 2] = 0;

  const char* end = text + textSize;
  const char* body = nullptr;
  for (const char* p = text; p < end && (p = static_cast<const char*>(memchr(p, '[', static_cast<size_t>(end - p))));
       p++) {
    const char* close = static_cast<const char*>(memchr(p, ']', static_cast<size_t>(end - p)));
    // Without a ']' from here on, no later '[' can form a header either.
    if (!close) break;
    if (!atLineStart(text, p)) continue;
    size_t n = static_cast<size_t>(close - p) + 1;
    // Comparing lengths first demands the whole name: "ODBC" needs n == 6, so "[ODBC Drivers]"
    // does not match.
    if (n == slen + 2 && strncasecmp(p, wanted, n) == 0) {
      body = close + 1;
      break;
    }
  }
  if (!body) return copyDefault(def, buffer, size);
  const char* stop = sectionEnd(body, end);
  if (!key) return copyDefault(def, buffer, size);

  // Starting at the line feed that ends the header line keeps text after the ']' from being read
  // as an entry.
  const char* line = static_cast<const char*>(memchr(body, '\n', static_cast<size_t>(stop - body)));
  while (line && line < stop) {
    const char* p = line;
    while (p < stop && *p == '\n') p++;
    while (p < stop && (*p == ' ' || *p == '\t')) p++;
    if (p >= stop || *p == '[') break;
    const char* eol = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(stop - p)));
    if (!eol) eol = stop;
    if (*p != ';' && *p != '#') {
      const char* eq = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(stop - p)));
      // Blanks before the '=' count as part of the name: "AppCodePage =" measures 12 against a key
      // of 11 and does not match.
      if (eq && static_cast<size_t>(eq - p) == strlen(key) && strncasecmp(p, key, static_cast<size_t>(eq - p)) == 0) {
        // The key may run over line feeds up to its '='; the value ends with the '=''s line.
        const char* vend = static_cast<const char*>(memchr(eq, '\n', static_cast<size_t>(stop - eq)));
        if (!vend) vend = stop;
        const char* v = eq + 1;
        while (v < vend && (*v == ' ' || *v == '\t' || *v == '=')) v++;
        size_t vlen = static_cast<size_t>(vend - v);
        // An empty value, or one of 256 bytes or more, ends the search with the default; a later
        // duplicate of the key is not tried.
        if (vlen == 0 || vlen >= kValueMax) return copyDefault(def, buffer, size);
        return copyOut(v, vlen, buffer, size);
      }
    }
    line = eol;
  }
  return copyDefault(def, buffer, size);
}

int32_t ucnvGetProfileString(const char* section, const char* key, const char* def, char* buffer, int32_t size) {
  if (!iniCopy.text) return copyDefault(def, buffer, size);
  return ucnvNWGetProfileString(iniCopy.text, iniCopy.size - 1, section, key, def, buffer, size);
}

int32_t ucnvGetProfileStringInst(const char* section, const char* key, const char* def, char* buffer,
                                 int32_t size) {
  if (!instCopy.text) return copyDefault(def, buffer, size);
  return ucnvNWGetProfileString(instCopy.text, instCopy.size - 1, section, key, def, buffer, size);
}

int32_t ucnvGetProfileInt(const char* section, const char* key, int32_t def) {
  return intLookup(iniCopy, section, key, def);
}

int32_t ucnvGetProfileIntInst(const char* section, const char* key, int32_t def) {
  return intLookup(instCopy, section, key, def);
}

// The DSN's own section comes first, then [ODBC] in iniCopy, then [ODBC] in instCopy. Within each,
// IANAAppCodePage is returned as it stands, while AppCodePage is mapped and, if it has no mapping,
// the next step is tried. So a mappable AppCodePage in the DSN beats an IANAAppCodePage in [ODBC].
int32_t ucnvGetAppCodePageFromDSN(const char* dsn) {
  struct Step {
    const IniCopy* copy;
    bool fromDsn;
    const char* key;
    bool mapped;
  } steps[] = {
      {&iniCopy, true, "IANAAppCodePage", false}, {&iniCopy, true, "AppCodePage", true},
      {&iniCopy, false, "IANAAppCodePage", false}, {&iniCopy, false, "AppCodePage", true},
      {&instCopy, false, "IANAAppCodePage", false}, {&instCopy, false, "AppCodePage", true},
  };
  for (const Step& s : steps) {
    if (s.fromDsn && !dsn) continue;
    int32_t v = intLookup(*s.copy, s.fromDsn ? dsn : "ODBC", s.key, ZU_CP_NOT_SET);
    if (!isSet(v)) continue;
    if (!s.mapped) return v;
    int32_t m = ucnvUnilibToIANA(v);
    if (m != ZU_NO_CODE_PAGE) return m;
  }
  return 4;
}

int32_t ucnvGetAppCodePage(const unsigned char* text, ZUSIZE_T length, unsigned char** dsn) {
  int32_t cp = ucnvAnsiIANAAppCodePage(text, length, dsn);
  if (cp != ZU_NO_CODE_PAGE) return cp;
  return ucnvGetAppCodePageFromDSN(dsn && *dsn ? reinterpret_cast<const char*>(*dsn) : nullptr);
}

// The INI lookup takes bytes, so the DSN is converted with ICU's default converter. If that fails,
// the search goes on without the DSN's section. *dsn stays with the caller; only the narrow copy
// is freed here.
int32_t ucnvGetAppCodePageW(const unsigned short* text, ZUSIZE_T length, unsigned short** dsn) {
  int32_t cp = ucnvUnicodeIANAAppCodePage(text, length, dsn);
  if (cp != ZU_NO_CODE_PAGE) return cp;
  if (!dsn || !*dsn) return ucnvGetAppCodePageFromDSN(nullptr);
  int32_t units = 0;
  while ((*dsn)[units]) units++;
  // Four bytes per UTF-16 unit plus the NUL: 5 units get 21 bytes.
  size_t room = static_cast<size_t>(units) * 4 + 1;
  char* narrow = static_cast<char*>(ramMalloc(room));
  if (!narrow) return ucnvGetAppCodePageFromDSN(nullptr);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(nullptr, &status);
  int32_t n = 0;
  if (U_SUCCESS(status))
    n = ucnv_fromUChars(conv, narrow, static_cast<int32_t>(room), reinterpret_cast<const UChar*>(*dsn), units,
                        &status);
  if (conv) ucnv_close(conv);
  int32_t result;
  // ICU reports an exact fit without a NUL only as a warning, so n is also checked against room
  // before narrow[n] is written.
  if (U_FAILURE(status) || n < 0 || static_cast<size_t>(n) >= room) {
    result = ucnvGetAppCodePageFromDSN(nullptr);
  } else {
    narrow[n] = 0;
    result = ucnvGetAppCodePageFromDSN(narrow);
  }
  ramFree(narrow);
  return result;
}
