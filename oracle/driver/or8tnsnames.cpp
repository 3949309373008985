#include "or8tnsnames.h"

#include <cstring>

#include "baseerr.h"
#include "bosfile.h"
#include "bospath.h"
#include "zuerror.h"
#include "zumemory.h"
#include "zustrcmp.h"

namespace {

// Lines are read in pieces of at most this many bytes.
const uint32_t kPiece = 4096;

enum : uint32_t {
  kEnd = ZuScanner::KindEnd,
  kWord = ZuScanner::KindWord,
  kOpen = '(',
  kClose = ')',
  kComma = ',',
  kEquals = '=',
};

uint32_t next(ZuScanner* s, ZuToken& t) {
  s->getToken(t);
  return t.type;
}

// Structure keywords match exactly, in upper case.
bool is(const ZuToken& t, const char* word) {
  size_t n = strlen(word);
  return t.length == n && memcmp(t.data, word, n) == 0;
}
bool isCi(const ZuToken& t, const char* word) {
  return strEqualCi(t.data, t.length, reinterpret_cast<const unsigned char*>(word), strlen(word)) != 0;
}

// Whether "=" comes next; else the token stays unread.
bool equalsNext(ZuScanner* s) {
  ZuToken t;
  if (next(s, t) == kEquals) return true;
  s->unGetToken(t);
  return false;
}

// "=" and the source text of the value after it: from its first token up to
// the end of the token before the next parenthesis, which stays unread.
// False (the token read instead of "=" left unread) when either is missing.
bool valueText(ZuScanner* s, const unsigned char** text, ZUSIZE_T* length) {
  if (!equalsNext(s)) return false;
  ZuToken t;
  ZUSIZE_T start = 0, end = 0;
  bool any = false;
  for (;;) {
    uint32_t type = next(s, t);
    if (type == kEnd || type == kClose || type == kOpen) {
      s->unGetToken(t);
      break;
    }
    if (!any) start = t.position;
    end = t.position + t.length;
    any = true;
  }
  if (!any) return false;
  *text = s->text + start;
  *length = end - start;
  return true;
}

bool setValue(unsigned short** field, ZuScanner* s) {
  unsigned short* v = allocateValueW(s);
  if (!v) return false;
  ramFree(*field);
  *field = v;
  return true;
}

bool sameText(const unsigned char* text, ZUSIZE_T length, const char* word) {
  return strEqualCi(text, length, reinterpret_cast<const unsigned char*>(word), strlen(word)) != 0;
}

// The parts of a group after its "=", up to the group's closing
// parenthesis (which takes one off the caller's *depth) or the end of the
// text (what is still open is added): word(token, local depth) handles the
// words and answers 1 to fail the parse.
template <class Word>
int walkGroup(ZuScanner* s, long* depth, Word word) {
  ZuToken t;
  long local = 0;
  for (;;) {
    uint32_t type = next(s, t);
    if (type == kEnd) {
      *depth += local;
      return 0;
    }
    if (type == kOpen) {
      local++;
    } else if (type == kClose) {
      if (local == 0) {
        *depth -= 1;
        return 0;
      }
      local--;
    } else if (word(t, &local)) {
      return 1;
    }
  }
}

// CONNECT_DATA after its keyword: the service's names and its server kind;
// every other part, nested parentheses included, is passed over.
int populateConnectData(TTCConnData* d, ZuScanner* s, long* depth) {
  if (!equalsNext(s)) return 0;
  return walkGroup(s, depth, [d, s](const ZuToken& t, long* local) {
    if (*local != 1) return 0;
    if (is(t, "SID")) return setValue(&d->sid, s) ? 0 : 1;
    if (is(t, "SERVICE_NAME")) return setValue(&d->serviceName, s) ? 0 : 1;
    if (is(t, "UR")) return setValue(&d->ur, s) ? 0 : 1;
    if (is(t, "SERVER")) {
      const unsigned char* v = nullptr;
      ZUSIZE_T n = 0;
      d->serverMode = 0;
      if (valueText(s, &v, &n)) {
        if (n == 6 && memcmp(v, "SHARED", 6) == 0) d->serverMode = 1;
        if (n == 9 && memcmp(v, "DEDICATED", 9) == 0) d->serverMode = 2;
      }
    }
    return 0;
  });
}

// The descriptions of an entry after its opening parenthesis.
int readEntry(ZuArray* descriptors, ZuScanner* s) {
  long depth = 1;
  ZuToken t;
  next(s, t);
  auto describe = [descriptors]() -> TTCConnData* {
    auto* d = new TTCConnData;
    if (d && descriptors->add(d)) {
      delete d;
      return nullptr;
    }
    return d;
  };
  if (is(t, "DESCRIPTION")) {
    TTCConnData* d = describe();
    return d ? populateDescriptor(d, s, &depth) : 1;
  }
  if (!is(t, "DESCRIPTION_LIST") || next(s, t) != kEquals) return 0;
  // The list's switches reach the descriptions that follow them.
  int8_t failover = -128, loadBalance = -128;
  TTCConnData* last = nullptr;
  for (;;) {
    uint32_t type = next(s, t);
    if (type == kEnd) return 0;
    if (type == kOpen) {
      depth++;
    } else if (type == kClose) {
      if (--depth == 0) return 0;
    } else if (is(t, "DESCRIPTION")) {
      if (!(last = describe())) return 1;
      last->failover = failover;
      last->loadBalance = loadBalance;
      if (populateDescriptor(last, s, &depth)) return 1;
    } else if (is(t, "FAILOVER")) {
      failover = static_cast<int8_t>(isTrue(s));
    } else if (is(t, "LOAD_BALANCE")) {
      loadBalance = static_cast<int8_t>(isTrue(s));
    } else if (is(t, "SOURCE_ROUTE")) {
      int8_t v = static_cast<int8_t>(isTrue(s));
      if (last) last->sourceRoute = v;
    }
  }
}

// The 8-bit path into *file as UTF-16; false when it does not fit a file name.
bool keepPath(const char* dir, const char* tail, unsigned short** file) {
  size_t n = strlen(dir);
  if (n > 1 && dir[n - 1] == '/') n--;
  size_t total = n + strlen(tail);
  if (total >= BOS_NAME_SIZE) return false;
  char path[BOS_NAME_SIZE];
  memcpy(path, dir, n);
  memcpy(path + n, tail, strlen(tail) + 1);
  auto* wide = static_cast<unsigned short*>(ramMalloc((total + 1) * sizeof(unsigned short)));
  if (!wide) {
    ramAddMemoryError();
    return false;
  }
  if (zuGetUTF16StrFromANSIStr(path, wide, static_cast<int32_t>(total + 1)) < 0) {
    ramFree(wide);
    return false;
  }
  *file = wide;
  return true;
}

}  // namespace

int Or8FindTNSFile(unsigned short** file) {
  if (*file) return 0;
  const char* admin = bosGetEnv("TNS_ADMIN");
  const char* home = bosGetEnv("ORACLE_HOME");
  bool ok = false;
  if (admin && *admin)
    ok = keepPath(admin, "/tnsnames.ora", file);
  else if (home && *home)
    ok = keepPath(home, "/network/admin/tnsnames.ora", file);
  if (ok) return 0;
  // A file in the working directory would let whoever controls that
  // directory choose the server the password goes to.
  addOdbcError(OR8_ERR_GENERAL, OR8_MSG_NO_TNSNAMES);
  return 1;
}

int or8FindServerSection(int fd, const unsigned char* name, ZuString* text, ZuScanner* scanner) {
  // The file without its comment lines: a piece ends after its line feed or
  // after kPiece bytes, and a piece whose first byte is "#" is left out.
  unsigned char chunk[kPiece];
  uint32_t inPiece = 0;
  bool skipping = false;
  for (int64_t offset = 0;;) {
    uint32_t n = 0;
    if (bosFileRead(fd, offset, chunk, sizeof chunk, &n)) return 1;
    if (n == 0) break;
    offset += n;
    uint32_t runStart = 0;
    for (uint32_t i = 0; i < n; i++) {
      if (inPiece == 0) {
        if (!skipping && i > runStart && text->concat(chunk + runStart, i - runStart)) return 1;
        skipping = chunk[i] == '#';
        runStart = i;
      }
      inPiece++;
      if (chunk[i] == '\n' || inPiece == kPiece) inPiece = 0;
    }
    if (!skipping && n > runStart && text->concat(chunk + runStart, n - runStart)) return 1;
  }

  scanner->setScanString(text->data, text->length);
  // Names may start with a digit and hold "-" and "." while the entry is
  // looked for; the caller's character sets come back afterwards.
  ZuString savedFirst, savedMiddle, first, middle;
  if (scanner->validFirstChars.length &&
      savedFirst.initialize(scanner->validFirstChars.data, scanner->validFirstChars.length))
    return 1;
  if (scanner->validMiddleChars.length &&
      savedMiddle.initialize(scanner->validMiddleChars.data, scanner->validMiddleChars.length))
    return 1;
  if ((savedFirst.length && first.concat(savedFirst.data, savedFirst.length)) ||
      first.concat(reinterpret_cast<const unsigned char*>("0123456789")) ||
      (savedMiddle.length && middle.concat(savedMiddle.data, savedMiddle.length)) ||
      middle.concat(reinterpret_cast<const unsigned char*>("-.")))
    return 1;
  scanner->setValidFirstChars(&first);
  scanner->setValidMiddleChars(&middle);
  size_t nameLength = strlen(reinterpret_cast<const char*>(name));
  int found = 1;
  ZuToken t;
  while (found && next(scanner, t) != kEnd) {
    if (t.type != kWord || !strEqualCi(t.data, t.length, name, nameLength)) continue;
    // Aliases before the "=": ", NAME" pairs.
    while (next(scanner, t) == kComma) next(scanner, t);
    if (t.type == kEquals) {
      next(scanner, t);  // the entry's opening parenthesis
      found = 0;
    } else {
      scanner->unGetToken(t);
    }
  }
  scanner->setValidFirstChars(&savedFirst);
  scanner->setValidMiddleChars(&savedMiddle);
  return found;
}

int isTrue(ZuScanner* scanner) {
  const unsigned char* v = nullptr;
  ZUSIZE_T n = 0;
  if (!valueText(scanner, &v, &n)) return 0;
  return sameText(v, n, "ON") || sameText(v, n, "YES") || sameText(v, n, "TRUE") ? 1 : 0;
}

unsigned short* allocateValueW(ZuScanner* scanner) {
  const unsigned char* v = nullptr;
  ZUSIZE_T n = 0;
  if (!valueText(scanner, &v, &n)) return nullptr;
  // A NUL byte would cut the text short: such a value counts as missing.
  if (memchr(v, 0, n)) return nullptr;
  return ramAllocStrW(v, n);
}

int populateAddress(TTCAddress* a, ZuScanner* s, long* depth) {
  ZuToken t;
  if (next(s, t) != kEquals) return 1;
  return walkGroup(s, depth, [a, s](const ZuToken& w, long*) {
    if (isCi(w, "PROTOCOL")) return setValue(&a->protocol, s) ? 0 : 1;
    if (isCi(w, "HOST")) return setValue(&a->hostName, s) ? 0 : 1;
    if (isCi(w, "PORT")) return setValue(&a->portNumber, s) ? 0 : 1;
    return 0;
  });
}

int populateDescriptor(TTCConnData* d, ZuScanner* s, long* depth) {
  if (!equalsNext(s)) return 0;
  return walkGroup(s, depth, [d, s](const ZuToken& t, long* local) {
    if (is(t, "ADDRESS")) {
      auto* a = new TTCAddress;
      if (!a) return 1;
      if (d->addresses.add(a)) {
        delete a;
        return 1;
      }
      return populateAddress(a, s, local);
    }
    if (is(t, "ADDRESS_LIST")) {
      // Its addresses are collected like direct ones.
      equalsNext(s);
    } else if (is(t, "CONNECT_DATA")) {
      return populateConnectData(d, s, local);
    } else if (is(t, "FAILOVER")) {
      d->failover = static_cast<int8_t>(isTrue(s));
    } else if (is(t, "LOAD_BALANCE")) {
      d->loadBalance = static_cast<int8_t>(isTrue(s));
    } else if (is(t, "SOURCE_ROUTE")) {
      d->sourceRoute = static_cast<int8_t>(isTrue(s));
    } else if (is(t, "SDU")) {
      ramFree(allocateValueW(s));
    } else if (is(t, "TYPE_OF_SERVICE")) {
      return setValue(&d->typeOfService, s) ? 0 : 1;
    }
    return 0;
  });
}

int or8GetServerSection(unsigned short** currentTnsFile, ZuArray* descriptors, const unsigned char* name,
                        int* again) {
  if (Or8FindTNSFile(currentTnsFile)) return 1;
  int fd = -1;
  if (bosFileOpen(*currentTnsFile, 0, &fd)) {
    ZuErrorKeeper::clearLastError();
    *again = 1;
    return 1;
  }
  ZuString text;
  ZuScanner scanner;
  int rc = or8FindServerSection(fd, name, &text, &scanner) ? 0 : readEntry(descriptors, &scanner);
  bosFileClose(fd);
  return rc;
}
