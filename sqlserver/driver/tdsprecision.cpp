/*
 * Rewrites long numeric literals of a SELECT list as quoted text under numbered aliases, and later
 * recognises the result columns by those aliases. The rewrite records precision, scale and the
 * application's own alias on the statement, at the index that the generated alias carries. A
 * column name is then turned back into that index, which holds only until the next rewrite or
 * release clears the records.
 */
#include "tdsprecision.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tdscolumns.h"
#include "tdshandles.h"
#include "tdsstrelem.h"

namespace tdsw {

namespace {

const char kAlias[] = "Veltr_Numeric_Emulation";

uint16_t lower(uint16_t u) { return u >= 'A' && u <= 'Z' ? u + 32 : u; }

// Takes a count of units and writes twice as many bytes; an empty piece counts as written.
bool write(StatementRecord* s, ExtBuffer** buffer, const uint16_t* units, long n) {
  return n <= 0 || WriteToExtBuffer(s, buffer, units, 2 * n, 0) == 0;
}
bool writeAscii(StatementRecord* s, ExtBuffer** buffer, const char* text) {
  uint16_t units[64];
  long n = 0;
  for (; text[n] && n < 64; n++) units[n] = static_cast<unsigned char>(text[n]);
  return write(s, buffer, units, n);
}

// The whole item is one numeric literal, with an optional sign: a longer
// expression keeps its own text (sent as a literal it would come back as
// that text, and an inner quote would break the statement).
bool numericLiteral(const ConnectionRecord* c, const uint16_t* item, int n) {
  int from = item[0] == '-' || item[0] == '+' ? 1 : 0;
  if (from >= n) return false;
  int length = 0;
  // The number must start right behind the sign and fill the rest, so "1+2" is refused.
  const int at = GetStringElement(c, item + from, n - from, kElemNumber, &length);
  return at == 0 && length == n - from;
}

// " as " and an alias behind the item: the alias's start and length.
bool aliasBehind(const uint16_t* text, int length, int at, int* aliasAt, int* aliasLength) {
  // Exactly one space must stand on each side of the word, with at least one unit behind it.
  if (at + 4 >= length || text[at] != ' ' || lower(text[at + 1]) != 'a' || lower(text[at + 2]) != 's' ||
      text[at + 3] != ' ')
    return false;
  int start = at + 4, end = start;
  while (end < length && text[end] != ',' && text[end] > 0x20) end++;
  if (end == start) return false;
  *aliasAt = start;
  *aliasLength = end - start;
  return true;
}

}  // namespace

void FreeLargePrecision(StatementRecord* s) {
  for (uint32_t i = 0; i < s->largePrecisionCount && i < kEmulatedColumnsMax; i++) {
    free(s->largePrecisionAliases[i]);
    s->largePrecisionAliases[i] = nullptr;
  }
  s->largePrecisionCount = 0;
}

int DoLargePrecision(StatementRecord* s, ConnectionRecord* c, ExtBuffer** buffer, const uint16_t* text,
                     int* lengthInOut) {
  FreeLargePrecision(s);
  const int length = *lengthInOut;
  // The buffer may already hold text, so the new length is counted from here.
  const uint32_t start = (*buffer)->used;
  if (c->uxDebugging) TraceStatementText("DoLargePrecision", "", text, length);
  int wordLength = 0;
  const int word = GetStringElement(c, text, length, kElemSelectWord, &wordLength);
  if (word < 0) return -1;
  int at = word + wordLength;
  if (!write(s, buffer, text, at)) return -1;
  for (;;) {
    int ignored = 0;
    const int item = at < length ? GetStringElement(c, text + at, length - at, kElemListItem, &ignored) : 0;
    if (at >= length || item == kElemItemIsFrom || at + item >= length) {
      if (!write(s, buffer, text + at, length - at)) return -1;
      break;
    }
    // A separator is copied one unit at a time; without this step the loop would not move on.
    if (item == 0) {
      if (!write(s, buffer, text + at, 1)) return -1;
      at++;
      continue;
    }
    const uint32_t n = s->largePrecisionCount;
    // An item under 39 units cannot have more than 38 digits. Once 512 columns are recorded,
    // further literals stay as they are.
    if (item < kEmulationMinItem || n >= kEmulatedColumnsMax || !numericLiteral(c, text + at, item)) {
      if (!write(s, buffer, text + at, item)) return -1;
      at += item;
      continue;
    }
    char alias[48];
    snprintf(alias, sizeof alias, "' as %s%u", kAlias, n);
    const uint16_t quote = '\'';
    if (!write(s, buffer, &quote, 1) || !write(s, buffer, text + at, item) || !writeAscii(s, buffer, alias)) return -1;
    int point = -1;
    for (int i = 0; i < item; i++)
      if (text[at + i] == '.') point = i;
    // Point and minus are not digits: a minus, 30 digits, a point and 10 digits make 42 units,
    // hence precision 40 and scale 10.
    const uint32_t precision = static_cast<uint32_t>(item - (point >= 0 ? 1 : 0) - (text[at] == '-' ? 1 : 0));
    const uint32_t scale = point >= 0 ? static_cast<uint32_t>(item - point - 1) : 0;
    s->largePrecisionInfo[2 * n] = precision;
    s->largePrecisionInfo[2 * n + 1] = scale;
    s->largePrecisionAliases[n] = nullptr;
    s->largePrecisionCount = n + 1;
    at += item;
    int aliasAt = 0, aliasLength = 0;
    // The application's alias is kept on the statement and skipped in the text, because the
    // generated one already stands there.
    if (aliasBehind(text, length, at, &aliasAt, &aliasLength)) {
      uint16_t* own = static_cast<uint16_t*>(malloc(2 * (static_cast<size_t>(aliasLength) + 1)));
      if (!own) return -1;
      memcpy(own, text + aliasAt, 2 * static_cast<size_t>(aliasLength));
      own[aliasLength] = 0;
      s->largePrecisionAliases[n] = own;
      at = aliasAt + aliasLength;
    }
  }
  *lengthInOut = static_cast<int>(((*buffer)->used - start) / 2);
  return 0;
}

int EmulatedColumn(const StatementRecord* s, const ColumnRecord& r) {
  if (!s->connection || s->connection->numericPrecisionAbove38 != 1 || s->largePrecisionCount == 0) return -1;
  const size_t prefix = sizeof kAlias - 1;
  for (size_t i = 0; i < prefix; i++)
    if (r.columnName[i] != static_cast<unsigned char>(kAlias[i])) return -1;
  uint32_t n = 0;
  size_t i = prefix;
  if (r.columnName[i] < '0' || r.columnName[i] > '9') return -1;
  for (; r.columnName[i] >= '0' && r.columnName[i] <= '9'; i++) {
    n = n * 10 + (r.columnName[i] - '0');
    // Checking after each digit keeps a long run of digits from overflowing n.
    if (n >= s->largePrecisionCount) return -1;
  }
  // Anything behind the digits means the name is not a generated alias.
  return r.columnName[i] == 0 ? static_cast<int>(n) : -1;
}

}  // namespace tdsw
