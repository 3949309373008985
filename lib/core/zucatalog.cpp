// Install directory and message catalogues.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unicode/ucnv.h>

#include "boscatalog.h"
#include "bosproc.h"
#include "zuerror.h"
#include "zuini.h"
#include "zulock.h"
#include "zumemory.h"

namespace {
const int kDirSize = 1025;
const int kPathSize = 4096;
const int kLangSize = 256;

// Guarded by CritOpen.
char InstallDirLocation[kDirSize] = "";
// Written under CritOpen and CritCatalog both, read under either.
nl_catd CatFD = ZU_NO_CATALOG;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The install directory from the INI store ([ODBC] InstallDir of .odbc.ini,
// then of .odbcinst.ini), for when neither a caller nor KW_INSTALLDIR names
// one. A cut path would name another place, so it counts as none.
void installDirFromIni(char* out, int size) {
  out[0] = 0;
  if (size <= 0) return;
  // What the reads post (a missing file ...) is not the caller's diagnostic.
  ZuErrorList quiet(nullptr, 1);
  // The list lives on this stack frame, so giveUpErrorList below has to take it off the thread
  // before the function returns; the errors it gathered go with it.
  ZuErrorKeeper::setErrorList(&quiet);
  // A result of size or more is taken as a cut value and dropped, which also lets the second file
  // be tried.
  if (zuGetPrivateProfileString("ODBC", "InstallDir", "", out, static_cast<ZUSIZE_T>(size), ".odbc.ini") >= size) out[0] = 0;
  if (!out[0] && zuGetPrivateProfileString("ODBC", "InstallDir", "", out, static_cast<ZUSIZE_T>(size), ".odbcinst.ini") >= size)
    out[0] = 0;
  ZuErrorKeeper::giveUpErrorList();
}

// A usable language name: set, not "C", short, and not a path.
bool usableLanguage(const char* v) {
  return v && *v && strcmp(v, "C") != 0 && strlen(v) < static_cast<size_t>(kLangSize) && !strchr(v, '/');
}

// The language directory of the catalogues.
void chooseLanguage(char* out, const char* module) {
  const char* current = setlocale(LC_MESSAGES, nullptr);
  bosTrace(BOS_TRACE_CATALOG, "OpenStrings: HINST=%s\n", module ? module : "");
  bosTrace(BOS_TRACE_CATALOG, "OpenStrings: Default LC_MESSAGES=%s\n", current ? current : "");
  const char* chosen = nullptr;
  // A program that never called setlocale runs in the "C" locale, so the environment decides then:
  // LC_MESSAGES unset and LANG=de_DE give de_DE. In a named locale the environment is not
  // consulted, and an unusable name falls to en_US.
  if (current && strcmp(current, "C") == 0) {
    const char* env = getenv("LC_MESSAGES");
    if (usableLanguage(env)) {
      chosen = env;
    } else {
      env = getenv("LANG");
      chosen = usableLanguage(env) ? env : "en_US";
    }
  } else if (usableLanguage(current)) {
    chosen = current;
  } else {
    chosen = "en_US";
  }
  snprintf(out, kLangSize, "%s", chosen);
  bosTrace(BOS_TRACE_CATALOG, "OpenStrings: Using LC_MESSAGES=%s\n", out);
}

nl_catd openOne(const char* dir, const char* language, const char* module, const char* file) {
  char path[kPathSize];
  int n = file ? snprintf(path, sizeof path, "%s/locale/%s/LC_MESSAGES/%s", dir, language, file)
               : snprintf(path, sizeof path, "%s/locale/%s/LC_MESSAGES/%s.mo", dir, language, module ? module : "");
  // snprintf returns the length it needed, so a result of kPathSize or more means the path was cut
  // and might name another file.
  if (n < 0 || n >= kPathSize) return ZU_NO_CATALOG;
  return catopen(path, NL_CAT_LOCALE);
}

// The language's catalogue, else the en_US one.
nl_catd openCatalogue(const char* dir, const char* module, const char* file) {
  if (!dir[0]) return ZU_NO_CATALOG;
  char language[kLangSize];
  chooseLanguage(language, module);
  nl_catd cat = openOne(dir, language, module, file);
  if (cat == ZU_NO_CATALOG && strcmp(language, "en_US") != 0) cat = openOne(dir, "en_US", module, file);
  return cat;
}

// Caller holds CritCatalog: the catalogue reader is not re-entrant.
int lookup(nl_catd cat, int32_t number, unsigned char* buffer, int size) {
  if (!buffer || size < 0) return 0;
  char fallback[16];
  // The number in digits replaces a missing text: without a catalogue, or without message 1234 in
  // set 1, the caller gets "1234".
  snprintf(fallback, sizeof fallback, "%d", static_cast<int>(number));
  const char* text = fallback;
  if (cat != ZU_NO_CATALOG) text = catgets(cat, 1, number, fallback);
  // A size of 0 means that buffer holds ZU_MAX_MESSAGE bytes. One byte is kept for the NUL, so a
  // size of 1 gives an empty text.
  size_t limit = static_cast<size_t>(size ? size : ZU_MAX_MESSAGE) - 1;
  size_t n = strnlen(text, limit);
  // Copied while CritCatalog is held, because text may point into the catalogue, which catclose
  // releases.
  memcpy(buffer, text, n);
  buffer[n] = 0;
  bosTrace(BOS_TRACE_CATALOG, "LoadStringFromOpenFile: idResource=%s\n", fallback);
  bosTrace(BOS_TRACE_CATALOG, "LoadStringFromOpenFile: Lookup returns: %s\n", reinterpret_cast<char*>(buffer));
  return static_cast<int>(n);
}
}  // namespace

int bosSetInstallDir(const char* dir) {
  ZuCritGuard guard(CritOpen);
  char value[kDirSize];
  value[0] = 0;
  // A non-null dir, even an empty one, keeps KW_INSTALLDIR and the INI files from being asked.
  const char* src = dir ? dir : getenv("KW_INSTALLDIR");
  if (src) {
    // A cut directory would name another place: refuse it.
    if (strlen(src) < static_cast<size_t>(kDirSize)) strcpy(value, src);
  } else {
    installDirFromIni(value, kDirSize);
  }
  size_t n = strlen(value);
  while (n > 1 && isBlank(value[n - 1])) n--;
  // Blanks are cut first so that the slash in front of them is found: "/opt/kw/ " becomes
  // "/opt/kw".
  if (n > 0 && value[n - 1] == '/') n--;
  value[n] = 0;
  memcpy(InstallDirLocation, value, n + 1);
  return n ? 0 : 1;
}

int bosGetInstallDir(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  ZuCritGuard guard(CritOpen);
  snprintf(buffer, static_cast<size_t>(size), "%s", InstallDirLocation);
  return static_cast<int>(strlen(buffer));
}

int bosLoadResourceDLL(const char* module, int, void**, int* count) {
  ZuCritGuard guard(CritOpen);
  if (CatFD != ZU_NO_CATALOG) {
    if (count) ++*count;
    return 0;
  }
  if (!InstallDirLocation[0]) return 1;
  nl_catd cat = openCatalogue(InstallDirLocation, module, nullptr);
  {
    // CritCatalog is taken inside CritOpen here and in bosFreeResourceDLL; the reverse order
    // elsewhere could deadlock. Opening the file before taking it lets lookups go on meanwhile.
    ZuCritGuard lookups(CritCatalog);
    CatFD = cat;
  }
  // A catalogue that could not be opened still counts as loaded. CatFD then stays ZU_NO_CATALOG,
  // so the next call tries again and lookups return numbers meanwhile.
  if (count) ++*count;
  return 0;
}

int bosFreeResourceDLL(void*, int* count) {
  ZuCritGuard guard(CritOpen);
  if (count && *count > 0) --*count;
  // Without a counter the catalogue is closed at once; with one, only when the last user leaves.
  if (!count || *count == 0) {
    nl_catd cat;
    {
      // No lookup may be reading the catalogue while it goes away.
      ZuCritGuard lookups(CritCatalog);
      cat = CatFD;
      CatFD = ZU_NO_CATALOG;
    }
    if (cat != ZU_NO_CATALOG) catclose(cat);
  }
  return 0;
}

bool bosResourceDLLOpen() {
  ZuCritGuard guard(CritOpen);
  return CatFD != ZU_NO_CATALOG;
}

int LoadString(const char*, uint16_t number, unsigned char* buffer, int size) {
  ZuCritGuard guard(CritCatalog);
  return lookup(CatFD, number, buffer, size);
}

int LoadStringW(const char* module, uint16_t number, unsigned short* buffer, int size) {
  if (!buffer || size < 0) return 0;
  int limit = size == 0 || size > ZU_MAX_MESSAGE ? ZU_MAX_MESSAGE : size;
  unsigned char text[ZU_MAX_MESSAGE];
  int n = LoadString(module, number, text, limit);
  if (n < 1) {
    buffer[0] = 0;
    return n;
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(nullptr, &status);
  int32_t units = 0;
  if (U_SUCCESS(status)) {
    // ICU may fill all limit - 1 units without a NUL, which is only a warning; the last unit is
    // reserved for the terminator set below. Text that needs more counts as a failure.
    units = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(buffer), limit - 1, reinterpret_cast<const char*>(text), n,
                          &status);
    ucnv_close(cnv);
  }
  if (U_FAILURE(status) || units > limit - 1) {
    static const char kFailed[] = "Failed!";
    int i = 0;
    // The substitute is cut to fit as well: with a size of 5 the buffer gets "Fail" and the result
    // is 4.
    for (; i < limit - 1 && kFailed[i]; i++) buffer[i] = static_cast<unsigned char>(kFailed[i]);
    buffer[i] = 0;
    return i;
  }
  buffer[units] = 0;
  return units;
}

ZuCatalog OpenStrings(const char* module, const char* file) {
  char dir[kDirSize];
  bosGetInstallDir(dir, kDirSize);
  // The handle belongs to the caller, who ends it with CloseStrings. It is separate from CatFD, so
  // bosLoadResourceDLL is not needed first.
  return openCatalogue(dir, module, file);
}

void CloseStrings(ZuCatalog catalogue) {
  if (catalogue != ZU_NO_CATALOG) catclose(catalogue);
}

int LoadStringFromOpenFile(ZuCatalog catalogue, int32_t number, unsigned char* buffer, int size) {
  ZuCritGuard guard(CritCatalog);
  return lookup(catalogue, number, buffer, size);
}

int bosCatalogueText(const char* module, int32_t number, const char* a1, const char* a2, char* out, int size) {
  if (!out || size <= 0) return 0;
  unsigned char text[ZU_MAX_MESSAGE];
  ZuCatalog catalogue = OpenStrings(module, nullptr);
  LoadStringFromOpenFile(catalogue, number, text, sizeof text);
  CloseStrings(catalogue);
  const char* args[2] = {a1, a2};
  int next = 0;
  size_t n = 0, limit = static_cast<size_t>(size) - 1;
  auto put = [&](const char* piece, size_t len) {
    if (len > limit - n) len = limit - n;
    memcpy(out + n, piece, len);
    n += len;
  };
  for (const char* p = reinterpret_cast<const char*>(text); *p;) {
    while (next < 2 && !args[next]) next++;
    // Null arguments are skipped before each character, so the first %s takes a2 when a1 is null.
    // Inserted text is not scanned again, and a %s left without an argument is copied as it
    // stands.
    if (p[0] == '%' && p[1] == 's' && next < 2) {
      put(args[next], strlen(args[next]));
      next++;
      p += 2;
    } else {
      put(p++, 1);
    }
  }
  // Arguments the text had no %s for are added behind it: "42" with a1 "x" becomes "42 x".
  for (; next < 2; next++)
    if (args[next]) {
      put(" ", 1);
      put(args[next], strlen(args[next]));
    }
  out[n] = 0;
  return static_cast<int>(n);
}

int winGetString(unsigned char* buffer, uint16_t number) {
  if (!buffer) return 0;
  // The buffer comes without a size, so callers must provide 1024 bytes.
  int n = LoadString(BZUHINST, number, buffer, 1024);
  if (n < 1) {
    buffer[0] = 0;
    return 0;
  }
  return n;
}

int winGetString(unsigned short* buffer, uint16_t number) {
  if (!buffer) return 0;
  int n = LoadStringW(BZUHINST, number, buffer, 1024);
  if (n < 1) {
    buffer[0] = 0;
    return 0;
  }
  return n;
}
