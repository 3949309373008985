// Text reshaping shared by the 8-bit and the UTF-16 strings. Internal header.
#pragma once
#include <type_traits>

#include "zumemory.h"
#include "zutypes.h"

// Quote state of the reshaping functions: a first quote of 0 turns quoting off;
// outside quotes one of the three opens a stretch that only the same one closes.
template <typename Ch>
struct ZuQuoteTracker {
  Ch q1, q2, q3;
  Ch open = 0;
  // True when the unit lies inside a quoted stretch (its quotes included).
  bool step(Ch b) {
    if (!q1) return false;
    if (open) {
      if (b == open) open = 0;
      return true;
    }
    if (b == q1 || (q2 && b == q2) || (q3 && b == q3)) {
      open = b;
      return true;
    }
    return false;
  }
};

inline bool zuInRun(const char* runChars, unsigned u) {
  for (; *runChars; runChars++)
    if (static_cast<unsigned char>(*runChars) == u) return true;
  return false;
}

// True when the text holds a run of runChars outside quotes.
template <typename Ch>
bool zuHasRuns(const Ch* data, ZUSIZE_T length, const char* runChars, Ch q1, Ch q2, Ch q3) {
  ZuQuoteTracker<Ch> qt{q1, q2, q3};
  for (ZUSIZE_T i = 0; i < length; i++)
    if (!qt.step(data[i]) && zuInRun(runChars, data[i])) return true;
  return false;
}

// Writes into out (room for length units) the text with every run outside
// quotes replaced by one blank, or by nothing at the end; returns its length.
// step(p, avail) gives the units of the character at p.
template <typename Ch, typename Step>
ZUSIZE_T zuCollapseRuns(const Ch* data, ZUSIZE_T length, Ch* out, const char* runChars, Ch q1, Ch q2, Ch q3,
                        Step step) {
  ZuQuoteTracker<Ch> qt{q1, q2, q3};
  ZUSIZE_T w = 0;
  for (ZUSIZE_T i = 0; i < length;) {
    if (!qt.step(data[i]) && zuInRun(runChars, data[i])) {
      ZUSIZE_T j = i;
      while (j < length && zuInRun(runChars, data[j])) j++;
      if (j < length) out[w++] = ' ';
      i = j;
      continue;
    }
    ZUSIZE_T n = step(data + i, length - i);
    for (ZUSIZE_T k = 0; k < n; k++) out[w++] = data[i + k];
    i += n;
  }
  return w;
}

// Cuts lines longer than width characters at their last blank outside
// quotes. A cut turns the blank into a newline, so it works in place.
template <typename Ch, typename Step>
void zuInsertLineBreaks(Ch* data, ZUSIZE_T length, ZUSIZE_T width, Ch q1, Ch q2, Ch q3, Step step) {
  ZuQuoteTracker<Ch> qt{q1, q2, q3};
  ZUSIZE_T lineChars = 0;
  ZUSIZE_T blank = length, blankChars = 0;
  for (ZUSIZE_T i = 0; i < length;) {
    ZUSIZE_T n = step(data + i, length - i);
    bool quoted = qt.step(data[i]);
    if (!quoted && data[i] == '\n') {
      lineChars = 0;
      blank = length;
      i += n;
      continue;
    }
    lineChars++;
    if (!quoted && data[i] == ' ') {
      blank = i;
      blankChars = lineChars;
    }
    if (lineChars > width && blank < length) {
      data[blank] = '\n';
      lineChars -= blankChars;
      blank = length;
    }
    i += n;
  }
}

// Drops the first and last unit and undoubles the quote (the first unit)
// inside; returns the new length.
template <typename Ch>
ZUSIZE_T zuStripQuotes(Ch* data, ZUSIZE_T length) {
  if (length < 2) return length;
  Ch q = data[0];
  ZUSIZE_T w = 0, end = length - 1;
  for (ZUSIZE_T r = 1; r < end; r++) {
    data[w++] = data[r];
    if (data[r] == q && r + 1 < end && data[r + 1] == q) r++;
  }
  return w;
}

// Appends to out the inner text of a quoted view (first unit the quote,
// last unit the closing one), each doubled quote made single. O has data,
// length and ensure(); step(p, avail) gives the units of the character at p.
template <typename O, typename Ch, typename Step>
int zuAppendUnquoted(O& out, const Ch* data, ZUSIZE_T length, Step step) {
  if (out.ensure(out.length + length + 1)) return 1;
  if (length < 2) return 0;
  Ch q = data[0];
  const Ch* end = data + length - 1;  // the closing quote
  for (const Ch* p = data + 1; p < end;) {
    if (*p == q) {
      // A doubled quote becomes one.
      out.data[out.length++] = q;
      p += (p + 1 < end && p[1] == q) ? 2 : 1;
      continue;
    }
    ZUSIZE_T n = step(p, static_cast<ZUSIZE_T>(end - p));
    __builtin_memcpy(out.data + out.length, p, static_cast<size_t>(n) * sizeof(Ch));
    out.length += n;
    p += n;
  }
  return 0;
}

// Removes "--" line comments, then "/* */" block comments (quotes are not
// considered). S offers findSubString, data, length; change(pos, n) deletes.
template <typename S, typename Ch, typename Del>
void zuRemoveComments(S& s, Del del) {
  static const Ch dashes[] = {'-', '-', 0}, open[] = {'/', '*', 0}, close[] = {'*', '/', 0};
  for (ZUSIZE_T pos = s.findSubString(dashes, 0); pos < s.length; pos = s.findSubString(dashes, pos)) {
    ZUSIZE_T stop = pos;
    while (stop < s.length && s.data[stop] != '\n') stop++;
    del(pos, stop - pos);
  }
  for (ZUSIZE_T pos = s.findSubString(open, 0); pos < s.length; pos = s.findSubString(open, pos)) {
    ZUSIZE_T stop = pos + 2;
    while (stop + 1 < s.length && !(s.data[stop] == close[0] && s.data[stop + 1] == close[1])) stop++;
    ZUSIZE_T cut = stop + 1 < s.length ? stop + 2 - pos : s.length - pos;
    del(pos, cut);
  }
}

// ---- in-place rewriting (ZuReplaceString and its UTF-16 twin) ----
// R has target (with data, length, capacity, ensure), data, length, readPos,
// writePos and advance(n); units are counted in Ch.

template <typename R, typename Ch>
int zuReplaceConcat(R& r, const Ch* bytes, ZUSIZE_T len) {
  if (r.readPos - r.writePos < len) {
    auto* t = r.target;
    ZUSIZE_T grow = len + 512;
    Ch* old = t->data;
    bool inside = bytes >= old && bytes < old + t->capacity;
    ZUSIZE_T offset = inside ? static_cast<ZUSIZE_T>(bytes - old) : 0;
    t->length = r.readPos + r.length;
    if (t->ensure(t->length + grow + 1)) return 1;
    __builtin_memmove(t->data + r.readPos + grow, t->data + r.readPos, static_cast<size_t>(r.length) * sizeof(Ch));
    // Units of the unread rest moved up with it; units of the output stayed.
    if (inside) bytes = t->data + offset + (offset >= r.readPos ? grow : 0);
    r.readPos += grow;
    r.data = t->data + r.readPos;
  }
  __builtin_memmove(r.target->data + r.writePos, bytes, static_cast<size_t>(len) * sizeof(Ch));
  r.writePos += len;
  return 0;
}

// Writes the units quoted, expanding them where they stand: they become
// unread input again right before the rest and move to the output one
// character at a time, each quote doubled.
template <typename R, typename Ch, typename Step>
int zuReplaceQuoted(R& r, const Ch* bytes, ZUSIZE_T len, Ch quote, Step step) {
  if (zuReplaceConcat(r, bytes, len)) return 1;
  r.writePos -= len;
  if (r.writePos + len != r.readPos)
    __builtin_memmove(r.target->data + r.readPos - len, r.target->data + r.writePos,
                      static_cast<size_t>(len) * sizeof(Ch));
  r.readPos -= len;
  r.data = r.target->data + r.readPos;
  r.length += len;
  if (zuReplaceConcat(r, &quote, 1)) return 1;
  for (ZUSIZE_T left = len; left;) {
    ZUSIZE_T n = step(r.data, left);
    if (*r.data == quote && zuReplaceConcat(r, &quote, 1)) return 1;
    if (zuReplaceConcat(r, r.data, n)) return 1;
    r.advance(n);
    left -= n;
  }
  return zuReplaceConcat(r, &quote, 1);
}

// Closes the gap between output and unread rest; the buffer ends at length + 1 units.
template <typename R>
void zuReplaceFinish(R& r) {
  auto* t = r.target;
  typedef typename std::remove_pointer<decltype(t->data)>::type Ch;
  ZUSIZE_T newLen = r.writePos + r.length;
  t->length = newLen;
  if (r.writePos == r.readPos) return;
  if (r.length)
    __builtin_memmove(t->data + r.writePos, t->data + r.readPos, static_cast<size_t>(r.length) * sizeof(Ch));
  Ch* shrunk = static_cast<Ch*>(ramRealloc(t->data, (static_cast<size_t>(newLen) + 1) * sizeof(Ch)));
  if (shrunk) {
    t->data = shrunk;
    t->capacity = newLen + 1;
  } else {
    ramAddMemoryError();
  }
}

// ---- quoting and line ends shared by ZuString and ZuStringW ----
// S has data, length, ensure() and concat(Ch).

// Appends q, the text with every q doubled, and q.
template <typename S, typename Ch>
int zuAppendQuoted(S& s, const Ch* text, ZUSIZE_T len, Ch q) {
  ZUSIZE_T quotes = 0;
  for (ZUSIZE_T i = 0; i < len; i++) quotes += text[i] == q;
  if (s.ensure(s.length + len + quotes + 3)) return 1;
  s.data[s.length++] = q;
  for (ZUSIZE_T i = 0; i < len; i++) {
    if (text[i] == q) s.data[s.length++] = q;
    s.data[s.length++] = text[i];
  }
  s.data[s.length++] = q;
  return 0;
}

// Encloses the string's own text in q, doubling every q inside, in place
// (filled from the end so the text moves up), and terminates it.
template <typename S, typename Ch>
int zuQuoteInPlace(S& s, Ch q) {
  ZUSIZE_T quotes = 0;
  for (ZUSIZE_T i = 0; i < s.length; i++) quotes += s.data[i] == q;
  if (s.ensure(s.length + quotes + 3)) return 1;
  ZUSIZE_T newLen = s.length + quotes + 2;
  ZUSIZE_T w = newLen;
  s.data[w--] = 0;
  s.data[w--] = q;
  for (ZUSIZE_T i = s.length; i-- > 0;) {
    s.data[w--] = s.data[i];
    if (s.data[i] == q) s.data[w--] = q;
  }
  s.data[w] = q;
  s.length = newLen;
  return 0;
}

// Appends newlines until the text ends with at least n of them.
template <typename S, typename Ch>
int zuForceEol(S& s, int n) {
  int have = 0;
  while (static_cast<ZUSIZE_T>(have) < s.length && s.data[s.length - 1 - have] == '\n') have++;
  for (; have < n; have++)
    if (s.concat(static_cast<Ch>('\n'))) return 1;
  return 0;
}
