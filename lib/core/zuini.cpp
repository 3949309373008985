// INI store: shared file caches, lookups over the cached text and rewrites
// through a temporary file renamed over the original.
#include "zuini.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "bosfile.h"
#include "bosproc.h"
#include "zuerror.h"
#include "zumemory.h"
#include "zunumtext.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

namespace {

// Longest section name and key the store looks for; longer ones are "not found".
const size_t kMaxSection = 525;
const size_t kMaxKey = 510;
// Longest name of a UTF-16 caller's text once narrowed.
const int32_t kNarrowSize = 1024;

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

struct Span {
  const char* p = nullptr;
  size_t n = 0;
};

bool equalCi(const char* a, size_t lenA, const char* b, size_t lenB) {
  if (lenA != lenB) return false;
  if (lenA == 0) return true;
  return strEqualCi(reinterpret_cast<const unsigned char*>(a), static_cast<ZUSIZE_T>(lenA),
                    reinterpret_cast<const unsigned char*>(b), static_cast<ZUSIZE_T>(lenB)) != 0;
}

// Keys whose values never reach a trace.
bool isSecretKey(const char* key) {
  if (!key) return false;
  static const char* const kWords[] = {"pwd", "passw", "secret", "token", "credential"};
  for (const char* w : kWords)
    if (strcasestr(key, w)) return true;
  return false;
}

const char* shown(const char* key, const char* value) {
  if (!value) return "NULL";
  return isSecretKey(key) ? "********" : value;
}

// Bounded copy with the lookup's result rule: the length when it fits,
// size when it was cut to size-1 characters.
int32_t copyOut(const char* v, size_t len, char* buffer, ZUSIZE_T size) {
  if (!buffer || size == 0) return 0;
  if (size > INT32_MAX) size = INT32_MAX;
  if (len < size) {
    memcpy(buffer, v, len);
    buffer[len] = 0;
    return static_cast<int32_t>(len);
  }
  memcpy(buffer, v, size - 1);
  buffer[size - 1] = 0;
  return static_cast<int32_t>(size);
}

int32_t copyOutW(const unsigned short* v, size_t len, unsigned short* buffer, ZUSIZE_T size) {
  if (!buffer || size == 0) return 0;
  if (size > INT32_MAX) size = INT32_MAX;
  size_t n = len < size ? len : size - 1;
  memcpy(buffer, v, n * sizeof(unsigned short));
  buffer[n] = 0;
  return static_cast<int32_t>(len < size ? len : size);
}

// Latin-1 form of a UTF-16 text (characters beyond it become 0x1A); -1 when
// it does not fit, which the callers treat as "not found".
int32_t toLatin1(const unsigned short* s, char* out, int32_t size) {
  if (!s) return -1;
  int32_t n = 0;
  for (size_t i = 0; s[i]; i++) {
    unsigned short u = s[i];
    if (n >= size - 1) return -1;
    if (u >= 0xD800 && u < 0xDC00 && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) i++;
    out[n++] = static_cast<char>(u < 0x100 ? u : 0x1A);
  }
  out[n] = 0;
  return n;
}

// Skipped at the start of a line; a line of nothing else is blank.
inline bool isLead(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A line whose first character after its lead is '[' ends a section.
bool endsSection(const char* p, const char* end) {
  while (p < end && isLead(*p)) p++;
  return p < end && *p == '[';
}

const char* sectionEnd(const char* p, const char* end) {
  for (;;) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!nl) return end;
    p = nl + 1;
    if (endsSection(p, end)) return p;
  }
}

struct Section {
  const char* start = nullptr;      // its '['
  const char* headerEnd = nullptr;  // after its ']'
  const char* end = nullptr;
};

inline bool holdsNul(const char* open, const char* close) {
  return memchr(open, 0, static_cast<size_t>(close - open)) != nullptr;
}

// Header candidates: a '[' at the start of the text or of a line, up to the
// first ']' after it; "[]" names no section. A header ends with its line, so
// a candidate that runs over a line feed is none: the search goes on from
// the '[' (finding the headers inside it), and the callers drop it.
template <typename F>
void forEachHeader(const char* text, const char* end, F f) {
  const char* p = text;
  const char* close = nullptr;  // the first ']' after the last '['
  while (p < end) {
    const char* open = static_cast<const char*>(memchr(p, '[', static_cast<size_t>(end - p)));
    if (!open) return;
    p = open + 1;
    if (open != text && open[-1] != '\n') continue;
    if (!close || close < p) {
      close = static_cast<const char*>(memchr(p, ']', static_cast<size_t>(end - p)));
      if (!close) return;
    }
    // A NUL makes the line malformed, not a header (it would list as two
    // names, neither of which a lookup finds).
    if (close != p && !holdsNul(open, close) && f(open, close)) return;
  }
}

inline bool spansLines(const char* open, const char* close) {
  return memchr(open, '\n', static_cast<size_t>(close - open)) != nullptr;
}

bool findSection(const char* text, const char* end, const char* name, size_t nameLen, Section* s) {
  // No header holds a line feed, so no candidate that does is ever equal.
  if (!nameLen || memchr(name, '\n', nameLen)) return false;
  bool found = false;
  forEachHeader(text, end, [&](const char* open, const char* close) {
    if (!equalCi(open + 1, static_cast<size_t>(close - open - 1), name, nameLen)) return false;
    s->start = open;
    s->headerEnd = close + 1;
    s->end = sectionEnd(close + 1, end);
    found = true;
    return true;
  });
  return found;
}

// One line of a section's body. Lookups and key lists read lines only
// through readLine, so that both see the same entries.
struct Line {
  const char* start = nullptr;
  const char* key = nullptr;  // null: blank, comment or no "key=" on the line
  const char* keyEnd = nullptr;  // before the blanks that precede '='
  const char* eq = nullptr;
};

// Reads the line at p; returns where the next line starts.
const char* readLine(const char* p, const char* end, Line* ln) {
  ln->start = p;
  ln->key = nullptr;
  while (p < end && isLead(*p)) p++;
  if (p < end && *p != ';' && *p != '#') {
    const char* k = p;
    while (p < end && *p != '=' && *p != '\n' && *p) p++;
    if (p < end && *p == '=') {
      const char* ke = p;
      while (ke > k && isBlank(ke[-1])) ke--;
      if (ke > k) {
        ln->key = k;
        ln->keyEnd = ke;
        ln->eq = p;
      }
    }
  }
  const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
  return nl ? nl + 1 : end;
}

// The first line of a section's body, or null when the header ends the text.
const char* bodyStart(const Section& s) {
  const char* nl = static_cast<const char*>(memchr(s.headerEnd, '\n', static_cast<size_t>(s.end - s.headerEnd)));
  return nl ? nl + 1 : nullptr;
}

struct Entry {
  const char* lineStart = nullptr;
  const char* keyStart = nullptr;
  const char* valueStart = nullptr;
  const char* valueEnd = nullptr;  // its line feed or the end of the section
};

bool findEntry(const Section& s, const char* key, size_t keyLen, Entry* e) {
  // The wanted key as a line holds it: without blanks round it.
  while (keyLen && isLead(*key)) {
    key++;
    keyLen--;
  }
  while (keyLen && isBlank(key[keyLen - 1])) keyLen--;
  // The limit is on that key, so that every listed name is found.
  if (!keyLen || keyLen > kMaxKey) return false;
  const char* end = s.end;
  const char* p = bodyStart(s);
  Line ln;
  while (p && p < end) {
    const char* next = readLine(p, end, &ln);
    if (ln.key && equalCi(ln.key, static_cast<size_t>(ln.keyEnd - ln.key), key, keyLen)) {
      const char* v = ln.eq;
      while (v < end && (isBlank(*v) || *v == '=')) v++;
      e->lineStart = ln.start;
      e->keyStart = ln.key;
      e->valueStart = v;
      const char* vnl = static_cast<const char*>(memchr(v, '\n', static_cast<size_t>(end - v)));
      e->valueEnd = vnl ? vnl : end;
      return true;
    }
    p = next;
  }
  return false;
}

// The key names of a section as NUL-ended names and a final NUL; the bytes
// written including it (0 when the section lists nothing). A name keeps the
// blanks before its '='.
int32_t listKeys(const Section& s, char* buffer, ZUSIZE_T size) {
  if (!buffer || size == 0) return 0;
  if (size > INT32_MAX) size = INT32_MAX;
  const char* end = s.end;
  const char* p = bodyStart(s);
  ZUSIZE_T out = 0;
  Line ln;
  while (p && p < end && out < size - 1) {
    p = readLine(p, end, &ln);
    if (!ln.key) continue;
    for (const char* c = ln.key; c < ln.eq && out < size - 1; c++) buffer[out++] = *c;
    if (out < size - 1) buffer[out++] = 0;
  }
  if (out == 0) {
    buffer[0] = 0;
    return 0;
  }
  buffer[out] = 0;
  return static_cast<int32_t>(out + 1);
}

}  // namespace

// Sections and keys of one text by name. Every header the scan could find,
// with its range as the scan takes it, and every key of those sections with
// its value. A name of ASCII bytes is found through a hash table that holds
// the first of each name (ASCII case folds alike in every locale); a name
// with a byte beyond ASCII folds by the locale of the moment, so such names
// are kept apart in file order and compared as the scan compares them.
struct ZuIniIndex {
  struct Sec {
    uint32_t open, headerEnd, end;  // the '[', after the ']', the section's end
    uint32_t nameLen, hash;
    uint32_t slowFirst, slowCount;  // its keys beyond ASCII, in slowEntries
  };
  struct Ent {
    uint32_t key, keyLen, value, valueLen;
    uint32_t section, hash;
  };
  Sec* sections = nullptr;
  Ent* entries = nullptr;
  uint32_t* sectionSlots = nullptr;  // number + 1 of a section, 0 free
  uint32_t* entrySlots = nullptr;
  uint32_t* slowSections = nullptr;  // numbers, ascending
  uint32_t* slowEntries = nullptr;
  uint32_t sectionMask = 0, entryMask = 0;
  uint32_t sectionCount = 0, entryCount = 0, slowSectionCount = 0, slowEntryCount = 0;
};

namespace {

const uint32_t kNoIndex = UINT32_MAX;

// FNV-1a over the name with ASCII letters folded; false when the name has a
// byte beyond ASCII.
inline bool asciiHash(const char* p, size_t n, uint32_t* h) {
  uint32_t x = 2166136261u;
  unsigned char any = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    any |= c;
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    x = (x ^ c) * 16777619u;
  }
  *h = x;
  return any < 0x80;
}

inline uint32_t entrySlot(uint32_t keyHash, uint32_t section) {
  uint32_t h = keyHash ^ (section * 0x9E3779B1u);
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  return h;
}

inline uint32_t tableSize(uint32_t count) {
  uint32_t n = 8;
  while (n < count * 2) n *= 2;
  return n;
}

// Walks the headers the scan can find, in file order: a line that starts
// with '[' and has a ']' after it on the same line, not right after it.
// f(open, close, end of the section) returns where the walk goes on.
template <typename F>
void forEachSection(const char* text, const char* end, F f) {
  const char* p = text;
  while (p < end) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* lineEnd = nl ? nl : end;
    if (*p == '[') {
      const char* close = static_cast<const char*>(memchr(p + 1, ']', static_cast<size_t>(lineEnd - p - 1)));
      if (close && close != p + 1 && !holdsNul(p, close)) {
        p = f(p, close, sectionEnd(close + 1, end));
        continue;
      }
    }
    p = nl ? nl + 1 : end;
  }
}

// The index of text, or null when there is no memory for it.
ZuIniIndex* buildIndex(const char* text, uint32_t size) {
  const char* end = text + size;
  // Bounds first: every header and every key line of its body.
  uint64_t headers = 0, lines = 0;
  forEachSection(text, end, [&](const char* open, const char* close, const char* sEnd) {
    headers++;
    Section s{open, close + 1, sEnd};
    Line ln;
    for (const char* p = bodyStart(s); p && p < sEnd;) {
      p = readLine(p, sEnd, &ln);
      if (ln.key) lines++;
    }
    return sEnd;
  });
  if (headers > UINT32_MAX / 4 || lines > UINT32_MAX / 4) return nullptr;
  uint32_t h = static_cast<uint32_t>(headers), n = static_cast<uint32_t>(lines);
  uint32_t sm = tableSize(h), em = tableSize(n);
  size_t bytes = sizeof(ZuIniIndex) + h * sizeof(ZuIniIndex::Sec) + n * sizeof(ZuIniIndex::Ent) +
                 (static_cast<size_t>(sm) + em + h + n) * sizeof(uint32_t);
  char* block = static_cast<char*>(ramMalloc(bytes));
  if (!block) return nullptr;
  ZuIniIndex* ix = new (block) ZuIniIndex();
  char* at = block + sizeof(ZuIniIndex);
  ix->sections = reinterpret_cast<ZuIniIndex::Sec*>(at);
  at += h * sizeof(ZuIniIndex::Sec);
  ix->entries = reinterpret_cast<ZuIniIndex::Ent*>(at);
  at += n * sizeof(ZuIniIndex::Ent);
  ix->sectionSlots = reinterpret_cast<uint32_t*>(at);
  ix->entrySlots = ix->sectionSlots + sm;
  ix->slowSections = ix->entrySlots + em;
  ix->slowEntries = ix->slowSections + h;
  memset(ix->sectionSlots, 0, (static_cast<size_t>(sm) + em) * sizeof(uint32_t));
  ix->sectionMask = sm - 1;
  ix->entryMask = em - 1;

  forEachSection(text, end, [&](const char* open, const char* close, const char* sEnd) {
    const char* name = open + 1;
    size_t nameLen = static_cast<size_t>(close - name);
    // Longer names are never asked for.
    if (nameLen > kMaxSection) return sEnd;
    uint32_t hash;
    bool ascii = asciiHash(name, nameLen, &hash);
    uint32_t slot = 0;
    if (ascii) {
      for (slot = hash & ix->sectionMask;; slot = (slot + 1) & ix->sectionMask) {
        uint32_t v = ix->sectionSlots[slot];
        if (!v) break;
        const ZuIniIndex::Sec& o = ix->sections[v - 1];
        // A later section of a name the file already has is never found.
        if (o.hash == hash && equalCi(text + o.open + 1, o.nameLen, name, nameLen)) return sEnd;
      }
    }
    uint32_t sid = ix->sectionCount++;
    ZuIniIndex::Sec& sec = ix->sections[sid];
    sec.open = static_cast<uint32_t>(open - text);
    sec.headerEnd = static_cast<uint32_t>(close + 1 - text);
    sec.end = static_cast<uint32_t>(sEnd - text);
    sec.nameLen = static_cast<uint32_t>(nameLen);
    sec.hash = hash;
    if (ascii) ix->sectionSlots[slot] = sid + 1;
    else ix->slowSections[ix->slowSectionCount++] = sid;
    sec.slowFirst = ix->slowEntryCount;

    Section s{open, close + 1, sEnd};
    Line ln;
    for (const char* p = bodyStart(s); p && p < sEnd;) {
      p = readLine(p, sEnd, &ln);
      if (!ln.key) continue;
      size_t keyLen = static_cast<size_t>(ln.keyEnd - ln.key);
      if (keyLen > kMaxKey) continue;
      uint32_t kh;
      bool kAscii = asciiHash(ln.key, keyLen, &kh);
      uint32_t ks = 0;
      bool repeated = false;
      if (kAscii) {
        for (ks = entrySlot(kh, sid) & ix->entryMask;; ks = (ks + 1) & ix->entryMask) {
          uint32_t v = ix->entrySlots[ks];
          if (!v) break;
          const ZuIniIndex::Ent& o = ix->entries[v - 1];
          if (o.section == sid && o.hash == kh && equalCi(text + o.key, o.keyLen, ln.key, keyLen)) {
            repeated = true;  // the first of a key wins
            break;
          }
        }
        if (repeated) continue;
      }
      // The value as findEntry takes it.
      const char* v = ln.eq;
      while (v < sEnd && (isBlank(*v) || *v == '=')) v++;
      const char* vnl = static_cast<const char*>(memchr(v, '\n', static_cast<size_t>(sEnd - v)));
      const char* ve = vnl ? vnl : sEnd;
      uint32_t eid = ix->entryCount++;
      ZuIniIndex::Ent& e = ix->entries[eid];
      e.key = static_cast<uint32_t>(ln.key - text);
      e.keyLen = static_cast<uint32_t>(keyLen);
      e.value = static_cast<uint32_t>(v - text);
      e.valueLen = static_cast<uint32_t>(ve - v);
      e.section = sid;
      e.hash = kh;
      if (kAscii) ix->entrySlots[ks] = eid + 1;
      else ix->slowEntries[ix->slowEntryCount++] = eid;
    }
    sec.slowCount = ix->slowEntryCount - sec.slowFirst;
    return sEnd;
  });
  return ix;
}

// The section findSection finds; *sid its number in the index, or kNoIndex
// when it was found by the scan (no index, or a name beyond ASCII).
bool locateSection(const ZuIniIndex* ix, const char* text, uint32_t size, const char* name, size_t len, Section* s,
                   uint32_t* sid) {
  *sid = kNoIndex;
  uint32_t hash;
  if (!ix || !asciiHash(name, len, &hash)) return findSection(text, text + size, name, len, s);
  if (!len || memchr(name, '\n', len)) return false;
  uint32_t best = kNoIndex;
  for (uint32_t slot = hash & ix->sectionMask;; slot = (slot + 1) & ix->sectionMask) {
    uint32_t v = ix->sectionSlots[slot];
    if (!v) break;
    const ZuIniIndex::Sec& c = ix->sections[v - 1];
    if (c.hash == hash && equalCi(text + c.open + 1, c.nameLen, name, len)) {
      best = v - 1;
      break;
    }
  }
  // An earlier name beyond ASCII may equal it in this locale.
  for (uint32_t i = 0; i < ix->slowSectionCount && ix->slowSections[i] < best; i++) {
    const ZuIniIndex::Sec& c = ix->sections[ix->slowSections[i]];
    if (equalCi(text + c.open + 1, c.nameLen, name, len)) {
      best = ix->slowSections[i];
      break;
    }
  }
  if (best == kNoIndex) return false;
  const ZuIniIndex::Sec& c = ix->sections[best];
  s->start = text + c.open;
  s->headerEnd = text + c.headerEnd;
  s->end = text + c.end;
  *sid = best;
  return true;
}

// The value findEntry finds in section s (number sid); false when the key
// is not there.
bool locateValue(const ZuIniIndex* ix, const char* text, const Section& s, uint32_t sid, const char* key,
                 size_t keyLen, const char** value, const char** valueEnd) {
  // The wanted key as a line holds it, as findEntry takes it.
  while (keyLen && isLead(*key)) {
    key++;
    keyLen--;
  }
  while (keyLen && isBlank(key[keyLen - 1])) keyLen--;
  if (!keyLen || keyLen > kMaxKey) return false;
  uint32_t hash;
  if (!ix || sid == kNoIndex || !asciiHash(key, keyLen, &hash)) {
    Entry e;
    if (!findEntry(s, key, keyLen, &e)) return false;
    *value = e.valueStart;
    *valueEnd = e.valueEnd;
    return true;
  }
  uint32_t best = kNoIndex;
  for (uint32_t slot = entrySlot(hash, sid) & ix->entryMask;; slot = (slot + 1) & ix->entryMask) {
    uint32_t v = ix->entrySlots[slot];
    if (!v) break;
    const ZuIniIndex::Ent& e = ix->entries[v - 1];
    if (e.section == sid && e.hash == hash && equalCi(text + e.key, e.keyLen, key, keyLen)) {
      best = v - 1;
      break;
    }
  }
  const ZuIniIndex::Sec& sec = ix->sections[sid];
  for (uint32_t i = sec.slowFirst; i < sec.slowFirst + sec.slowCount && ix->slowEntries[i] < best; i++) {
    const ZuIniIndex::Ent& e = ix->entries[ix->slowEntries[i]];
    if (equalCi(text + e.key, e.keyLen, key, keyLen)) {
      best = ix->slowEntries[i];
      break;
    }
  }
  if (best == kNoIndex) return false;
  const ZuIniIndex::Ent& e = ix->entries[best];
  *value = text + e.value;
  *valueEnd = *value + e.valueLen;
  return true;
}

bool isDriverFileName(const char* name) {
  if (!strcasecmp(name, "ODBCINST.INI") || !strcasecmp(name, ".odbcinst.ini")) return true;
  if (!ZuErrorKeeper::getErrorList()) return false;
  const char* env = getenv("ODBCINST");
  return env && *env && !strcmp(env, name);
}

ZuIniStamp stampOf(const struct stat& st) {
  ZuIniStamp s;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
  return s;
}

char* dupText(const char* s) {
  size_t n = strlen(s);
  char* d = static_cast<char*>(ramMalloc(n + 1));
  if (!d) {
    ramAddMemoryError();
    return nullptr;
  }
  memcpy(d, s, n + 1);
  return d;
}

// Nanoseconds: a deadline in whole milliseconds could end up to one short.
int64_t monotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Opens the file at real for writing, creating it (mode 0600) when missing.
int openForWrite(const char* real) {
  for (;;) {
    int fd = bosMoveAboveStd(open(real, O_RDWR | O_CLOEXEC));
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = bosMoveAboveStd(open(real, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd >= 0 || errno != EEXIST) return fd;
    // Another writer created it meanwhile, or a link points nowhere.
    struct stat ls;
    if (lstat(real, &ls) == 0 && S_ISLNK(ls.st_mode)) {
      errno = ENOENT;
      return -1;
    }
  }
}

// The exclusive lock on byte 1 of the file that stands at real now. The lock
// belongs to the open file, so threads of this process exclude one another
// too. A writer that holds it replaces the file, so a lock won on a file that
// is no longer there is taken again on the new one. Waits at most
// zuIniLockWaitMs; returns the locked descriptor and its status, or -1 with
// an error posted.
int lockCurrent(const char* real, const char* name, struct stat* fs) {
  const int64_t deadline = monotonicNs() + static_cast<int64_t>(zuIniLockWaitMs) * 1000000;
  uint16_t pause = 1;
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 1;
  fl.l_len = 1;
  int fd = -1;
  for (;;) {
    if (fd < 0 && (fd = openForWrite(real)) < 0) {
      bosMapError(errno, name);
      return -1;
    }
    bool won = fcntl(fd, F_OFD_SETLK, &fl) == 0;
    if (!won && errno != EAGAIN && errno != EACCES && errno != EINTR) break;
    struct stat ps;
    if (fstat(fd, fs) != 0) break;
    bool current = stat(real, &ps) == 0 && ps.st_dev == fs->st_dev && ps.st_ino == fs->st_ino;
    if (won && current) return fd;
    if (!current) {
      // Replaced: try the new file at once.
      ::close(fd);
      fd = -1;
    }
    if (monotonicNs() >= deadline) {
      if (fd >= 0) ::close(fd);
      if (ZuError* e = addError(ZU_ERR_INI_LOCK)) *e << name << static_cast<uint32_t>((zuIniLockWaitMs + 999) / 1000);
      return -1;
    }
    if (current) {
      bossleep(pause);
      if (pause < 16) pause = static_cast<uint16_t>(pause * 2);
    }
  }
  bosMapError(errno, name);
  ::close(fd);
  return -1;
}

// The error of a write whose texts would not read back as written, or 0.
uint16_t refusal(const char* section, const char* key, const char* value) {
  size_t sl = strlen(section);
  if (sl == 0 || sl > kMaxSection || strpbrk(section, "]\n")) return ZU_ERR_INI_SECTION;
  if (key) {
    size_t kl = strlen(key);
    const char* k = key;
    while (isLead(*k)) k++;
    const char* ke = key + kl;
    while (ke > k && isBlank(ke[-1])) ke--;
    // A line that starts so is a header, a comment or no entry at all.
    if (ke == k || kl > kMaxKey || *k == '[' || *k == ';' || *k == '#' || strpbrk(key, "=\n"))
      return ZU_ERR_INI_KEY;
  }
  // The reader skips blanks, tabs and '=' before a value; a scrambled value
  // starts with 0xFF and is not touched by that.
  if (value && (*value == ' ' || *value == '\t' || *value == '=' || strchr(value, '\n'))) return ZU_ERR_INI_VALUE;
  return 0;
}

void traceLookupEnd(const char* key, int32_t len, const char* buffer) {
  if (!BOS_RUNTIME_DEBUG.on(BOS_TRACE_INIREAD)) return;
  bosTrace(BOS_TRACE_INIREAD, "%s Return Len=%d returnBuf=%s\n", "GetProfileString:", len,
           buffer ? shown(key, buffer) : "NULL");
}

}  // namespace

uint32_t zuIniLockWaitMs = 30000;
bool zuIniIndexed = true;

ZUSIZE_T zustrlcpy(char* dst, const char* src, ZUSIZE_T size) {
  if (!dst || size == 0) return 0;
  size_t n = src ? strlen(src) : 0;
  if (n > size - 1) n = size - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
  return static_cast<ZUSIZE_T>(n);
}

// ---------------------------------------------------------------- cache

ZuIniFileCache::ZuIniFileCache() = default;

ZuIniFileCache::~ZuIniFileCache() { Close(); }

void ZuIniFileCache::dropIndexLocked() {
  ramFree(index);
  index = nullptr;
  indexTried = false;
}

const ZuIniIndex* ZuIniFileCache::indexLocked() {
  if (!zuIniIndexed || !text) return nullptr;
  if (!indexTried) {
    indexTried = true;
    // Without it the lookups scan, with the same results.
    index = buildIndex(text, size);
  }
  return index;
}

void ZuIniFileCache::clearLocked() {
  dropIndexLocked();
  ramFree(fileName);
  ramFree(text);
  fileName = nullptr;
  text = nullptr;
  size = 0;
  stamp = ZuIniStamp();
  state = 0;
}

void ZuIniFileCache::Close() {
  lock.wait();
  clearLocked();
  lock.post();
}

void ZuIniFileCache::incrementUseCount() {
  lock.wait();
  useCount++;
  lock.post();
}

uint32_t ZuIniFileCache::decrementUseCount() {
  lock.wait();
  if (useCount) useCount--;
  uint32_t n = useCount;
  lock.post();
  return n;
}

int ZuIniFileCache::readFromFd(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    bosMapError(errno, fileName);
    return 1;
  }
  if (static_cast<uint64_t>(st.st_size) >= UINT32_MAX) {
    bosMapError(EFBIG, fileName);
    return 1;
  }
  uint32_t want = static_cast<uint32_t>(st.st_size);
  char* buf = static_cast<char*>(ramMalloc(static_cast<size_t>(want) + 1));
  if (!buf) {
    ramAddMemoryError();
    return 1;
  }
  uint32_t got = 0;
  while (got < want) {
    uint32_t n = 0;
    if (bosFileRead(fd, got == 0 ? 0 : -1, buf + got, want - got, &n)) {
      ramFree(buf);
      return 1;
    }
    if (n == 0) break;
    got += n;
  }
  buf[got] = 0;
  dropIndexLocked();
  ramFree(text);
  text = buf;
  size = got;
  stamp = stampOf(st);
  state = 1;
  changeCount++;
  return 0;
}

int ZuIniFileCache::loadLocked(const char* name, uint32_t mode) {
  clearLocked();
  openMode = mode;
  bosTrace(BOS_TRACE_INIOPEN, "ZuIniOpen: File:%s \n", name);

  char path[BOS_NAME_SIZE];
  if (strlen(name) >= sizeof path) return 1;
  memcpy(path, name, strlen(name) + 1);
  int fd = -1;
  if (bosFileOpen(path, BOS_OPEN_CONFIG_NAME | BOS_OPEN_RESOLVE_ONLY, &fd)) return 1;
  fileName = dupText(path);
  if (!fileName) return 1;

  if (mode & ZU_INI_CREATE) {
    // A file that may come to hold passwords is private from its first byte.
    int c = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (c >= 0) ::close(c);
  }
  fd = bosMoveAboveStd(open(path, O_RDONLY | O_CLOEXEC));
  if (fd < 0) {
    int err = errno;
    bool haveList = ZuErrorKeeper::getErrorList() != nullptr;
    if (haveList) bosMapError(err, name);
    if (isDriverFileName(name)) {
      // A missing driver file reads as an empty file.
      if (!haveList) return 0;
      if (ZuErrorKeeper::getLastErrorNumber() == 1509) {
        ZuErrorKeeper::clearLastError();
        return 0;
      }
      return 1;
    }
    if (haveList) ZuErrorKeeper::setLastErrorType(ZU_WARNING);
    return 1;
  }
  descriptor = fd;
  int rc = readFromFd(fd);
  ::close(fd);
  descriptor = 0;
  if (rc) {
    ramFree(fileName);
    fileName = nullptr;
    return 1;
  }
  bosTrace(BOS_TRACE_INIOPEN, "ZuIniOpen: File:%s FileSize %u\n", fileName, size);
  return 0;
}

int ZuIniFileCache::bosZuIniOpen(const char* name, uint32_t mode) {
  if (!name) return 1;
  lock.wait();
  int rc = loadLocked(name, mode);
  lock.post();
  return rc;
}

int ZuIniFileCache::syncLocked(const ZuIniStamp* seen) {
  if (!fileName) return 1;
  ZuIniStamp now;
  if (seen && *seen != ZuIniStamp()) {
    now = *seen;
  } else {
    struct stat st;
    if (stat(fileName, &st) != 0) return 1;
    now = stampOf(st);
  }
  if (state == 1 && now == stamp) return 0;
  char path[BOS_NAME_SIZE];
  zustrlcpy(path, fileName, sizeof path);
  return loadLocked(path, 0);
}

int ZuIniFileCache::proFileSync() {
  lock.wait();
  int rc = syncLocked();
  lock.post();
  return rc;
}

int32_t ZuIniFileCache::listSections(char* buffer, ZUSIZE_T size) {
  if (size > INT32_MAX) size = INT32_MAX;
  ZUSIZE_T out = 0;
  forEachHeader(text, text + this->size, [&](const char* open, const char* close) {
    if (spansLines(open, close)) return false;
    size_t n = static_cast<size_t>(close - open - 1);
    ZUSIZE_T room = size - 1 - out;  // before the final NUL
    if (room < 2) return true;
    if (n > size - 2) n = size - 2;
    if (n > room - 1) n = room - 1;
    memcpy(buffer + out, open + 1, n);
    out += static_cast<ZUSIZE_T>(n);
    buffer[out++] = 0;
    return out >= size - 1;
  });
  buffer[out] = 0;
  return static_cast<int32_t>(out + 1);
}

int32_t ZuIniFileCache::bosGetProfileString(const char* section, const char* key, const char* def, char* buffer,
                                            ZUSIZE_T size, const ZuIniStamp* seen) {
  if (!def) def = "";
  if (!buffer || size == 0) return 0;
  if (BOS_RUNTIME_DEBUG.on(BOS_TRACE_INIREAD)) {
    bosTrace(BOS_TRACE_INIREAD, "GetProfileString: File:%s Section:[%s] Entry:%s\n", fileName ? fileName : "<NULL>",
             section ? section : "NULL", key ? key : "NULL");
    if (*def) bosTrace(BOS_TRACE_INIREAD, "%s defaultStr:%s\n", "GetProfileString:", shown(key, def));
  }
  int32_t result = -1;
  lock.wait();
  if (state == 1 && syncLocked(seen) == 0 && state == 1) {
    if (!section) {
      result = listSections(buffer, size);
    } else {
      size_t sectionLen = strlen(section);
      Section s;
      uint32_t sid;
      const ZuIniIndex* ix = indexLocked();
      if (sectionLen <= kMaxSection && locateSection(ix, text, this->size, section, sectionLen, &s, &sid)) {
        if (!key) {
          bosTrace(BOS_TRACE_INIWRITE, "%s Fecthing all entries for [%s]\n", "GetProfileString:", section);
          int32_t n = listKeys(s, buffer, size);
          if (n > 0) result = n;
        } else {
          const char* v;
          const char* ve;
          if (locateValue(ix, text, s, sid, key, strlen(key), &v, &ve) && ve > v)
            result = copyOut(v, static_cast<size_t>(ve - v), buffer, size);
        }
      } else {
        bosTrace(BOS_TRACE_INIREAD, "%s Section [%s] not found.\n", "GetProfileString:", section);
      }
    }
  }
  lock.post();
  if (result < 0) result = copyOut(def, strlen(def), buffer, size);
  traceLookupEnd(key, result, buffer);
  return result;
}

int32_t ZuIniFileCache::bosGetProfileStringW(const unsigned short* section, const unsigned short* key,
                                             const unsigned short* def, unsigned short* buffer, ZUSIZE_T size,
                                             const ZuIniStamp* seen) {
  static const unsigned short kEmpty[1] = {0};
  if (!def) def = kEmpty;
  if (!buffer || size == 0) return 0;
  char s8[kNarrowSize];
  char k8[kNarrowSize];
  int32_t result = -1;
  if (section && key && toLatin1(section, s8, sizeof s8) > 0 && toLatin1(key, k8, sizeof k8) > 0) {
    lock.wait();
    Section s;
    uint32_t sid;
    const char* v;
    const char* ve;
    size_t sl = strlen(s8), kl = strlen(k8);
    if (state == 1 && syncLocked(seen) == 0 && state == 1 && sl <= kMaxSection &&
        locateSection(indexLocked(), text, this->size, s8, sl, &s, &sid) &&
        locateValue(indexLocked(), text, s, sid, k8, kl, &v, &ve) && ve > v) {
      // The file's bytes are Latin-1: each becomes one unit.
      size_t len = static_cast<size_t>(ve - v);
      ZUSIZE_T cap = size > INT32_MAX ? INT32_MAX : size;
      size_t n = len < cap ? len : cap - 1;
      for (size_t i = 0; i < n; i++) buffer[i] = static_cast<unsigned char>(v[i]);
      buffer[n] = 0;
      result = static_cast<int32_t>(len < cap ? len : cap);
    }
    lock.post();
  }
  if (result < 0) result = copyOutW(def, strLen(def), buffer, size);
  return result;
}

uint32_t ZuIniFileCache::bosGetProfileInt(const char* section, const char* key, uint32_t def,
                                          const ZuIniStamp* seen) {
  if (!section || !key) return def;
  char value[20];
  if (bosGetProfileString(section, key, "", value, sizeof value, seen) == 0) return def;
  char digits[21];
  size_t n = 0;
  while (n < sizeof value && value[n] >= '0' && value[n] <= '9') {
    digits[n] = value[n];
    n++;
  }
  if (n == 0) return def;
  digits[n] = 0;
  uint32_t out = 0;
  if (convert(reinterpret_cast<const unsigned char*>(digits), &out)) return def;
  return out;
}

int32_t ZuIniFileCache::bosGetProfileSection(const char* section, char* buffer, ZUSIZE_T size,
                                             const ZuIniStamp* seen) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  if (!section) return 0;
  int32_t result = 0;
  lock.wait();
  if (fileName) bosTrace(BOS_TRACE_INIREAD, "GetProfileSection: File:%s Section:[%s] \n", fileName, section);
  size_t sl = strlen(section);
  Section s;
  uint32_t sid;
  if (state == 1 && syncLocked(seen) == 0 && state == 1 && sl <= kMaxSection &&
      locateSection(indexLocked(), text, this->size, section, sl, &s, &sid))
    result = listKeys(s, buffer, size);
  lock.post();
  return result;
}

int ZuIniFileCache::bosPutProfileString(const char* section, const char* key, const char* value) {
  // A cache left unloaded for a missing driver file can still be written:
  // the write reads the file as it is under its lock.
  if (state != 1 && !fileName) return 0;
  if (!section) section = "";
  if (uint16_t n = refusal(section, key, value)) {
    // Never the value: it may be a password.
    if (ZuError* e = addError(n)) *e << (n == ZU_ERR_INI_SECTION ? section : key) << (fileName ? fileName : "");
    return 0;
  }
  size_t sl = strlen(section);
  size_t kl = key ? strlen(key) : 0;
  if (BOS_RUNTIME_DEBUG.on(BOS_TRACE_INIWRITE)) {
    bosTrace(BOS_TRACE_INIWRITE, "PutProfileString: File:%s Section:[%s] Entry:%s\n", fileName ? fileName : "<NULL>",
             section, key ? key : "NULL");
    bosTrace(BOS_TRACE_INIWRITE, "%s newStr:%s\n", "PutProfileString:", shown(key, value));
  }

  lock.wait();
  int ok = 0;
  int fd = -1;
  char* out = nullptr;
  char tmp[PATH_MAX + 32];
  tmp[0] = 0;
  char real[PATH_MAX];
  struct stat fs;
  do {
    if (!fileName) break;
    // Rewrite the file a link points to, not the link.
    if (!realpath(fileName, real)) {
      if (errno != ENOENT || strlen(fileName) >= sizeof real) {
        bosMapError(errno, fileName);
        break;
      }
      memcpy(real, fileName, strlen(fileName) + 1);
    }
    fd = lockCurrent(real, fileName, &fs);
    if (fd < 0) break;
    // The text as it is now, under the lock.
    if (stampOf(fs) != stamp && readFromFd(fd)) break;

    const char* end = text + size;
    Section s;
    bool haveSection = findSection(text, end, section, sl, &s);
    const char* cut = end;
    const char* rest = end;
    bool addHeader = false;
    bool addLine = key && value;
    bool replacing = false;
    if (!haveSection) {
      if (!addLine) {  // nothing to delete
        ok = 1;
        break;
      }
      addHeader = true;
      bosTrace(BOS_TRACE_INIWRITE, "%s Section missing adding it.\n|->[%s]\n", "PutProfileString:", section);
    } else if (!key) {
      bosTrace(BOS_TRACE_INIWRITE, "%s Deleting section [%s]\n", "PutProfileString:", section);
      cut = s.start;
      rest = s.end;
    } else {
      Entry e;
      if (findEntry(s, key, kl, &e)) {
        bosTrace(BOS_TRACE_INIWRITE, "%s %s %s\n", "PutProfileString:",
                 value ? "Updating Entry Value with:" : "Deleting Entry:", value ? shown(key, value) : key);
        // A new value takes the place of the old one's key, after the
        // line's indentation; a deleted entry takes its whole line.
        replacing = value != nullptr;
        cut = replacing ? e.keyStart : e.lineStart;
        rest = e.valueEnd < s.end ? e.valueEnd + 1 : e.valueEnd;
      } else {
        if (!value) {
          ok = 1;
          break;
        }
        bosTrace(BOS_TRACE_INIWRITE, "%s Entry missing adding it.\n|->%s=%s\n", "PutProfileString:", key,
                 shown(key, value));
        // Right after the header line, which stays as it was.
        const char* body = bodyStart(s);
        cut = rest = body ? body : end;
      }
    }
    size_t vl = value ? strlen(value) : 0;
    size_t head = static_cast<size_t>(cut - text);
    bool needBreak = !replacing && (addHeader || addLine) && head > 0 && text[head - 1] != '\n';
    size_t total = head + (needBreak ? 1 : 0) + (addHeader ? sl + 3 : 0) + (addLine ? kl + vl + 2 : 0) +
                   static_cast<size_t>(end - rest);
    if (total >= UINT32_MAX) {
      bosMapError(EFBIG, fileName);
      break;
    }
    out = static_cast<char*>(ramMalloc(total + 1));
    if (!out) {
      ramAddMemoryError();
      break;
    }
    char* w = out;
    memcpy(w, text, head);
    w += head;
    if (needBreak) *w++ = '\n';
    if (addHeader) {
      *w++ = '[';
      memcpy(w, section, sl);
      w += sl;
      *w++ = ']';
      *w++ = '\n';
    }
    if (addLine) {
      memcpy(w, key, kl);
      w += kl;
      *w++ = '=';
      memcpy(w, value, vl);
      w += vl;
      *w++ = '\n';
    }
    memcpy(w, rest, static_cast<size_t>(end - rest));
    w += end - rest;
    *w = 0;

    // The new text goes to a private file beside the original, which then
    // replaces it whole: a failure half-way leaves the original as it was.
    const char* slash = strrchr(real, '/');
    char dir[PATH_MAX];
    size_t dirLen = !slash ? 0 : slash == real ? 1 : static_cast<size_t>(slash - real);
    const char* base = slash ? slash + 1 : real;
    char prefix[NAME_MAX + 3];
    if (dirLen >= sizeof dir || strlen(base) + 3 > sizeof prefix) {
      bosMapError(ENAMETOOLONG, fileName);
      break;
    }
    memcpy(dir, real, dirLen);
    dir[dirLen] = 0;
    const size_t baseLen = strlen(base);
    prefix[0] = '.';
    memcpy(prefix + 1, base, baseLen);
    prefix[baseLen + 1] = '.';
    prefix[baseLen + 2] = 0;
    int t = -1;
    if (int err = bosCreateUniqueFile(dir, prefix, "", tmp, sizeof tmp, &t)) {
      bosMapError(err, fileName);
      tmp[0] = 0;
      break;
    }
    struct stat ts;
    bool written = t >= 0 && fchmod(t, fs.st_mode & 07777) == 0;
    if (written && (fs.st_uid != geteuid() || fs.st_gid != getegid())) {
      if (fchown(t, fs.st_uid, fs.st_gid) != 0) {
        // Keep the owner's group at least; never widen access.
      }
    }
    if (written) written = bosFileWrite(t, 0, out, static_cast<uint32_t>(total)) == 0;
    else bosMapError(errno, fileName);
    if (written && fsync(t) != 0) {
      bosMapError(errno, fileName);
      written = false;
    }
    if (written && fstat(t, &ts) != 0) written = false;
    if (t >= 0) ::close(t);
    if (!written) break;
    if (int err = bosReplaceByRename(tmp, real)) {
      bosMapError(err, fileName);
      break;
    }
    tmp[0] = 0;
    // The cache takes the written text as it is; its stamp is the new file's.
    dropIndexLocked();
    ramFree(text);
    text = out;
    out = nullptr;
    size = static_cast<uint32_t>(total);
    stamp = stampOf(ts);
    changeCount++;
    ok = 1;
    bosTrace(BOS_TRACE_INIWRITE, "%s Updated FileCache: Len=%u\n", "PutProfileString:", size);
  } while (false);
  if (tmp[0]) unlink(tmp);
  ramFree(out);
  if (fd >= 0) ::close(fd);  // releases the lock
  lock.post();
  return ok;
}

// ---------------------------------------------------------------- list

ZuIniFileCacheList::ZuIniFileCacheList() = default;

ZuIniFileCacheList::~ZuIniFileCacheList() {
  lock.wait();
  for (ZUSIZE_T i = 0; i < caches.getCount(); i++) delete static_cast<ZuIniFileCache*>(caches.at(i));
  caches.count = 0;
  lock.post();
}

ZuIniFileCache* ZuIniFileCacheList::open(const char* file, uint32_t mode, ZuIniStamp* seen) {
  if (seen) *seen = ZuIniStamp();
  if (!file) return nullptr;
  char resolved[BOS_NAME_SIZE];
  size_t n = strlen(file);
  if (n >= sizeof resolved) return nullptr;  // an over-long name is not found
  memcpy(resolved, file, n + 1);
  struct stat st;
  int statted = 0;
  if (bosResolveConfigName(resolved, &st, &statted)) return nullptr;
  // The lookup that follows takes this status rather than asking again.
  if (statted && seen) *seen = stampOf(st);
  lock.wait();
  ZuIniFileCache* found = nullptr;
  for (ZUSIZE_T i = 0; i < caches.getCount() && !found; i++) {
    ZuIniFileCache* c = static_cast<ZuIniFileCache*>(caches.at(i));
    if (c->fileName && !strcmp(c->fileName, resolved)) found = c;
  }
  if (found) {
    found->incrementUseCount();
  } else {
    found = new ZuIniFileCache();
    if (found && (found->bosZuIniOpen(file, mode) || caches.add(found))) {
      delete found;
      found = nullptr;
    }
  }
  lock.post();
  return found;
}

void ZuIniFileCacheList::remove(ZuIniFileCache* cache) {
  for (ZUSIZE_T i = 0; i < caches.getCount(); i++) {
    if (caches.at(i) == cache) {
      caches.removeAtIndex(i);
      return;
    }
  }
}

void ZuIniFileCacheList::close(ZuIniFileCache* cache) {
  if (!cache) return;
  // A cache nobody holds stays in the list with its text: the next caller of
  // the same file finds it and reloads only when the file changed.
  lock.wait();
  cache->decrementUseCount();
  lock.post();
}

ZuIniFileCacheList* zuIniCacheList() {
  void** slot = mdsGetPerTaskDataAddress(PTD_INI_CACHE);
  void* cur = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (cur) return static_cast<ZuIniFileCacheList*>(cur);
  ZuIniFileCacheList* made = new ZuIniFileCacheList();
  if (!made) return nullptr;
  void* expected = nullptr;
  // Two first callers at once: one list wins, the other is dropped.
  if (!__atomic_compare_exchange_n(slot, &expected, static_cast<void*>(made), false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    delete made;
    return static_cast<ZuIniFileCacheList*>(expected);
  }
  return made;
}

// ---------------------------------------------------------------- profile functions

namespace {

ZuIniFileCache* openShared(const char* file, uint32_t mode, ZuIniStamp* seen = nullptr) {
  ZuIniFileCacheList* list = zuIniCacheList();
  if (!list) {
    if (seen) *seen = ZuIniStamp();
    return nullptr;
  }
  return list->open(file, mode, seen);
}

void giveBack(ZuIniFileCache* cache) {
  if (ZuIniFileCacheList* list = zuIniCacheList()) list->close(cache);
}

int32_t copyDefault(const char* def, char* buffer, ZUSIZE_T size) {
  if (!def) def = "";
  return copyOut(def, strlen(def), buffer, size);
}

bool narrowFile(const unsigned short* file, char* out) { return file && toLatin1(file, out, kNarrowSize) > 0; }

}  // namespace

int32_t zuGetProfileString(const char* section, const char* key, const char* def, char* buffer, ZUSIZE_T size,
                           const char* file) {
  ZuIniStamp seen;
  ZuIniFileCache* c = openShared(file, ZU_INI_READ, &seen);
  if (!c) return copyDefault(def, buffer, size);
  return c->bosGetProfileString(section, key, def, buffer, size, &seen);
}

uint32_t zuGetProfileInt(const char* section, const char* key, uint32_t def, const char* file) {
  ZuIniStamp seen;
  ZuIniFileCache* c = openShared(file, ZU_INI_READ, &seen);
  return c ? c->bosGetProfileInt(section, key, def, &seen) : def;
}

int zuWriteProfileString(const char* section, const char* key, const char* value, const char* file) {
  ZuIniFileCache* c = openShared(file, ZU_INI_CREATE);
  return c ? c->bosPutProfileString(section, key, value) : 0;
}

ZuIniFileCache* zuProfileInit(const char* file) { return openShared(file, ZU_INI_CREATE); }
ZuIniFileCache* zuPrivateProfileInit(const char* file) { return openShared(file, ZU_INI_CREATE); }
void zuPrivateProfileTerm(ZuIniFileCache* cache) { giveBack(cache); }

int32_t zuGetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                  ZUSIZE_T size, ZuIniFileCache* cache) {
  if (!cache) return copyDefault(def, buffer, size);
  return cache->bosGetProfileString(section, key, def, buffer, size);
}

int32_t zuGetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                  ZUSIZE_T size, const char* file) {
  ZuIniStamp seen;
  ZuIniFileCache* c = file ? openShared(file, ZU_INI_READ, &seen) : nullptr;
  if (!c) return copyDefault(def, buffer, size);
  int32_t r = c->bosGetProfileString(section, key, def, buffer, size, &seen);
  giveBack(c);
  return r;
}

int32_t zuGetPrivateProfileStringW(const unsigned short* section, const unsigned short* key,
                                   const unsigned short* def, unsigned short* buffer, ZUSIZE_T size,
                                   ZuIniFileCache* cache) {
  if (!cache) {
    static const unsigned short kEmpty[1] = {0};
    if (!def) def = kEmpty;
    return copyOutW(def, strLen(def), buffer, size);
  }
  return cache->bosGetProfileStringW(section, key, def, buffer, size);
}

int32_t zuGetPrivateProfileStringW(const unsigned short* section, const unsigned short* key,
                                   const unsigned short* def, unsigned short* buffer, ZUSIZE_T size,
                                   const unsigned short* file) {
  char f8[kNarrowSize];
  if (!narrowFile(file, f8)) return 0;
  ZuIniStamp seen;
  ZuIniFileCache* c = openShared(f8, ZU_INI_READ, &seen);
  int32_t r = c ? c->bosGetProfileStringW(section, key, def, buffer, size, &seen)
                : zuGetPrivateProfileStringW(section, key, def, buffer, size, c);
  giveBack(c);
  return r;
}

int zuWritePrivateProfileString(const char* section, const char* key, const char* value, ZuIniFileCache* cache) {
  return cache ? cache->bosPutProfileString(section, key, value) : 0;
}

int zuWritePrivateProfileString(const char* section, const char* key, const char* value, const char* file) {
  ZuIniFileCache* c = file ? openShared(file, ZU_INI_CREATE) : nullptr;
  if (!c) return 0;
  int r = c->bosPutProfileString(section, key, value);
  giveBack(c);
  return r;
}

int zuWritePrivateProfileStringW(const unsigned short* section, const unsigned short* key,
                                 const unsigned short* value, ZuIniFileCache* cache) {
  char s8[kNarrowSize], k8[kNarrowSize], v8[kNarrowSize];
  if (!cache || toLatin1(section, s8, sizeof s8) <= 0 || toLatin1(key, k8, sizeof k8) <= 0 ||
      toLatin1(value, v8, sizeof v8) < 0)
    return 0;
  return cache->bosPutProfileString(s8, k8, v8);
}

int zuWritePrivateProfileStringW(const unsigned short* section, const unsigned short* key,
                                 const unsigned short* value, const unsigned short* file) {
  char f8[kNarrowSize];
  if (!narrowFile(file, f8)) return 0;
  ZuIniFileCache* c = openShared(f8, ZU_INI_CREATE);
  if (!c) return 0;
  int r = zuWritePrivateProfileStringW(section, key, value, c);
  giveBack(c);
  return r;
}

uint32_t zuGetPrivateProfileInt(const char* section, const char* key, uint32_t def, ZuIniFileCache* cache) {
  return cache ? cache->bosGetProfileInt(section, key, def) : def;
}

uint32_t zuGetPrivateProfileInt(const char* section, const char* key, uint32_t def, const char* file) {
  ZuIniStamp seen;
  ZuIniFileCache* c = file ? openShared(file, ZU_INI_READ, &seen) : nullptr;
  if (!c) return def;
  uint32_t r = c->bosGetProfileInt(section, key, def, &seen);
  giveBack(c);
  return r;
}

uint32_t zuGetPrivateProfileIntW(const unsigned short* section, const unsigned short* key, uint32_t def,
                                 ZuIniFileCache* cache) {
  char s8[kNarrowSize], k8[kNarrowSize];
  if (!cache || toLatin1(section, s8, sizeof s8) <= 0 || toLatin1(key, k8, sizeof k8) <= 0) return def;
  return cache->bosGetProfileInt(s8, k8, def);
}

uint32_t zuGetPrivateProfileIntW(const unsigned short* section, const unsigned short* key, uint32_t def,
                                 const unsigned short* file) {
  char f8[kNarrowSize];
  if (!narrowFile(file, f8)) return def;
  ZuIniFileCache* c = openShared(f8, ZU_INI_READ);
  uint32_t r = zuGetPrivateProfileIntW(section, key, def, c);
  giveBack(c);
  return r;
}

int32_t zuGetPrivateProfileSection(const char* section, char* buffer, ZUSIZE_T size, const char* file) {
  ZuIniStamp seen;
  ZuIniFileCache* c = openShared(file, ZU_INI_READ, &seen);
  if (!c) {
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  return c->bosGetProfileSection(section, buffer, size, &seen);
}

// ---------------------------------------------------------------- ZuIni

ZuIni::~ZuIni() { ZuIni::close(); }

int ZuIni::open(const char* file) {
  close();
  if (!file) return 1;
  cache = zuPrivateProfileInit(file);
  if (!cache) return 1;
  fileName = dupText(file);
  if (!fileName) {
    zuPrivateProfileTerm(cache);
    cache = nullptr;
    return 1;
  }
  return 0;
}

int ZuIni::close() {
  if (cache) zuPrivateProfileTerm(cache);
  cache = nullptr;
  ramFree(fileName);
  fileName = nullptr;
  return 0;
}

int ZuIni::validState() {
  if (cache) return 0;
  addError(ZU_ERR_INI_NOT_OPEN);
  return 1;
}

int ZuIni::getEntry(const char* section, const char* key, char* buffer, uint16_t size, const char* def) {
  getEntryWithLen(section, key, buffer, size, def);
  return 0;
}

int32_t ZuIni::getEntryWithLen(const char* section, const char* key, char* buffer, uint16_t size,
                               const char* def) {
  if (validState()) {
    copyDefault(def, buffer, size);
    return 0;
  }
  if (buffer && size) buffer[0] = 0;
  return zuGetPrivateProfileString(section, key, def, buffer, size, cache);
}

int ZuIni::getEntry(const char* section, const char* key, int16_t* out, int16_t def) {
  if (validState()) {
    *out = def;
    return 0;
  }
  *out = static_cast<int16_t>(
      zuGetPrivateProfileInt(section, key, static_cast<uint32_t>(static_cast<int32_t>(def)), cache));
  return 0;
}

int32_t ZuIni::getSectionWithValues(const char* section, char* buffer, uint16_t size, const char* def) {
  if (validState()) {
    copyDefault(def, buffer, size);
    return 0;
  }
  if (buffer && size) buffer[0] = 0;
  return cache->bosGetProfileSection(section, buffer, size);
}

int ZuIni::writeEntry(const char* section, const char* key, const char* value) {
  if (validState()) return 0;
  return zuWritePrivateProfileString(section, key, value, cache);
}

int ZuIni::deleteEntry(const char* section, const char* key) {
  if (validState()) return 0;
  return zuWritePrivateProfileString(section, key, nullptr, cache);
}
