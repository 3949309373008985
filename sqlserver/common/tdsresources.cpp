/*
 * Supplies the driver's texts by number and holds the small string and file name helpers this
 * needs. LoadString takes a text from the driver's own name, from the built-in tables or, failing
 * those, through LoadStringA from a message catalogue under the configured install directory, and
 * converts it to UTF-16. The converter is cached in the connection and used under its stateLock.
 */
#include "tdsresources.h"

#include <locale.h>
#include <nl_types.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/ucnv.h>

#include "tdscodepage.h"
#include "tdsdiag.h"
#include "tdshandles.h"
#include "tdsini.h"

namespace tdsw {

namespace {
const char kModule[] = "tdswire23";
const int kWorkBytes = 2056;

// The language part of the catalogue path.
void catalogueLanguage(char* language, size_t size) {
  const char* locale = setlocale(LC_MESSAGES, nullptr);
  const char* chosen = "en_US";
  // "C" is also what a program has that never called setlocale, so the environment is asked then:
  // LC_MESSAGES first, LANG second.
  if (locale && strcmp(locale, "C") == 0) {
    const char* messages = getenv("LC_MESSAGES");
    const char* lang = getenv("LANG");
    if (messages && *messages && strcmp(messages, "C") != 0)
      chosen = messages;
    else if (lang && *lang && strcmp(lang, "C") != 0)
      chosen = lang;
  } else if (locale && *locale) {
    chosen = locale;
  }
  snprintf(language, size, "%s", chosen);
}

// InstallDir of [ODBC], from .odbc.ini, else odbcinst.ini, with trailing
// blanks and then one "/" cut; false when neither names one.
bool installDirectory(char* directory, int size) {
  if (MSSQLGetPrivateProfileString("ODBC", "InstallDir", "", directory, size, ".odbc.ini") <= 0 &&
      MSSQLGetPrivateProfileString("ODBC", "InstallDir", "", directory, size, "odbcinst.ini") <= 0)
    return false;
  size_t n = strlen(directory);
  while (n > 0 && (directory[n - 1] == ' ' || directory[n - 1] == '\t')) n--;
  // openCatalogue puts its own "/" behind the directory.
  if (n > 0 && directory[n - 1] == '/') n--;
  directory[n] = 0;
  return true;
}

nl_catd openCatalogue(const char* directory, const char* language) {
  char path[4096 + 512];
  int n = snprintf(path, sizeof path, "%s/locale/%s/LC_MESSAGES/%s.mo", directory, language, kModule);
  // A path that was cut could name another file, so it counts as a failed open, with the same
  // value catopen returns.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return reinterpret_cast<nl_catd>(-1);
  // A name containing "/" is taken by catopen as a path, so NLSPATH plays no part.
  return catopen(path, 0);
}

bool opened(nl_catd catalogue) { return catalogue != reinterpret_cast<nl_catd>(-1); }
}  // namespace

namespace {
// Binary search: the table must be sorted by id in ascending unsigned order, or entries will be
// missed.
const char* findText(const BuiltInText* texts, int count, uint32_t id) {
  int low = 0, high = count - 1;
  while (low <= high) {
    int middle = low + (high - low) / 2;
    uint32_t key = static_cast<uint32_t>(texts[middle].id);
    if (key == id) return texts[middle].text;
    if (id < key)
      high = middle - 1;
    else
      low = middle + 1;
  }
  return nullptr;
}
}  // namespace

// The general table wins when both hold the id. The result points into the tables and must not be
// freed; it is null for an unknown id.
const char* BuiltInTextOf(uint32_t id) {
  const char* text = findText(kBuiltInTexts, kBuiltInTextCount, id);
  return text ? text : findText(kTypeInfoTexts, kTypeInfoTextCount, id);
}

int LoadStringA(void*, uint32_t id, char* buffer, int bufferBytes) {
  if (!buffer || bufferBytes < 1) return 0;
  char directory[4096];
  char language[256];
  catalogueLanguage(language, sizeof language);
  nl_catd catalogue = reinterpret_cast<nl_catd>(-1);
  if (installDirectory(directory, sizeof directory)) {
    catalogue = openCatalogue(directory, language);
    if (!opened(catalogue)) catalogue = openCatalogue(directory, "en_US");
  }
  if (opened(catalogue)) {
    // The text belongs to the catalogue, so it is copied before catclose. An id the catalogue
    // lacks gives an empty text and a result of 0.
    strCopy3(buffer, bufferBytes, catgets(catalogue, 1, static_cast<int>(id), ""));
    catclose(catalogue);
  } else {
    char fallback[48];
    int i = static_cast<int>(id);
    // Without a catalogue the number itself, three times, stands in for the text: id 401 gives
    // "004010040100401".
    snprintf(fallback, sizeof fallback, "%05d%05d%05d", i, i, i);
    strCopy3(buffer, bufferBytes, fallback);
  }
  return strLen(buffer);
}

// Returns the length in UTF-16 units without the closing zero, or 0 with an empty buffer when
// there is no text or the conversion fails.
int LoadString(ConnectionRecord* connection, void* resources, uint32_t id, uint16_t* buffer, int bufferUnits) {
  if (!buffer) return 0;
  if (bufferUnits < 1) return 0;
  buffer[0] = 0;
  int32_t codePage = connection ? connection->clientCodePage : 0;
  char work[kWorkBytes];
  if (id == kResDriverBaseName) {
    char path[1025], name[129], extension[4];
    getDllName(path);
    bospname(path, name, extension);
    strCopy3(work, sizeof work, name);
  } else if (const char* text = BuiltInTextOf(id)) {
    strCopy3(work, sizeof work, text);
  } else {
    LoadStringA(resources, id, work, sizeof work);
  }
  if (!work[0]) return 0;

  UConverter* converter = nullptr;
  UErrorCode status = U_ZERO_ERROR;
  // The connection's converter serves its statements on every thread.
  struct Held {
    CRITICAL_SECTION* lock;
    ~Held() {
      if (lock) CriticalSectionLeave(lock);
    }
  } held{connection ? &connection->stateLock : nullptr};
  // Held gives the lock back on every return below, the error paths included.
  if (held.lock) CriticalSectionEnter(held.lock);
  if (connection && connection->resourceConverter && connection->resourceConverterCodePage == codePage) {
    converter = connection->resourceConverter;
    // The last use may have left state in the converter, so it is reset before this text.
    ucnv_reset(converter);
  } else {
    if (connection && connection->resourceConverter) {
      ucnv_close(connection->resourceConverter);
      // Cleared before the new open, so that a failure there leaves no pointer to a closed
      // converter.
      connection->resourceConverter = nullptr;
    }
    converter = ucnv_open(ucnvIANAidToICUname(codePage), &status);
    if (U_FAILURE(status)) {
      if (converter) ucnv_close(converter);
      if (connection) addICUError(connection, status);
      return 0;
    }
    if (connection) {
      connection->resourceConverter = converter;
      connection->resourceConverterCodePage = codePage;
    }
  }
  UChar* target = reinterpret_cast<UChar*>(buffer);
  const char* source = work;
  // The whole text is given at once, hence the flush flag. A text longer than the buffer is an
  // overflow error and yields 0, not a shortened text.
  ucnv_toUnicode(converter, &target, reinterpret_cast<UChar*>(buffer) + bufferUnits, &source, work + strlen(work),
                 nullptr, 1, &status);
  // Without a connection the converter lives for this call only.
  if (!connection) ucnv_close(converter);
  if (U_FAILURE(status)) {
    buffer[0] = 0;
    return 0;
  }
  int length = static_cast<int>(target - reinterpret_cast<UChar*>(buffer));
  // A text that exactly fills the buffer loses its last unit to the closing zero: 10 units in a
  // buffer of 10 return 9.
  if (length == bufferUnits) length = bufferUnits - 1;
  buffer[length] = 0;
  return length;
}

void zuGetModName(const char* module, char* buffer, int size) {
  strCopy3(buffer, size, module);
  // The suffix is added only when it fits with the closing zero; otherwise the bare name stays.
  if (strLen(buffer) + 3 < size) strCat(buffer, ".so");
}

int zuGetModFileName(const char* module, int size, char* buffer) {
  zuGetModName(module, buffer, size);
  return strLen(buffer);
}

// The buffer's size is not passed; it must hold the file name and its closing zero.
int getDllName(char* buffer) {
  char path[1025];
  zuGetModFileName(kModule, sizeof path, path);
  const char* slash = strrchr(path, '/');
  strCopy(buffer, slash ? slash + 1 : path);
  return strLen(buffer);
}

// Takes the path apart in place: afterwards it holds only the directory with its "/". The name
// needs 129 bytes and the extension 4.
int bosParseName(char* path, char* name, char* extension, int flag) {
  char* slash = strrchr(path, '/');
  char* file = slash ? slash + 1 : path;
  // The first dot divides, not the last: "libx.so.1" gives the name "libx" and the extension
  // "so.", cut to three characters.
  char* dot = strchr(file, '.');
  extension[0] = 0;
  if (dot) {
    *dot = 0;
    strCopy3(extension, 4, dot + 1);
  }
  bool cut = strlen(file) > 128;
  strCopy3(name, 129, file);
  *file = 0;
  return cut && flag ? 1 : 0;
}

int bospname(char* path, char* name, char* extension) { return bosParseName(path, name, extension, 0); }

// Returns the end of the copy, not its start, so that copies can be chained. The destination must
// have room for the whole source.
char* strCopy(char* destination, const char* source) {
  size_t n = strlen(source);
  memcpy(destination, source, n + 1);
  return destination + n;
}

// Cuts the source to size - 1 bytes and closes it with a zero; a size below 1 leaves the
// destination untouched.
void strCopy3(char* destination, int size, const char* source) {
  if (size < 1) return;
  destination[size - 1] = 0;
  size_t n = strnlen(source, static_cast<size_t>(size - 1));
  memcpy(destination, source, n);
  destination[n] = 0;
}

// Unlike strcat, returns the new end of the text.
char* strCat(char* destination, const char* source) { return strCopy(destination + strlen(destination), source); }

int strLen(const char* text) { return static_cast<int>(strlen(text)); }

}  // namespace tdsw
