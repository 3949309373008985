// The server-free pieces of describing a called procedure: type codes of
// the argument view's type names, the dictionary queries' texts, argument
// records and the placeholders of REF CURSOR arguments in the call.
#include "or8describe.h"

#include <cstring>
#include <string>

#include "baseerr.h"
#include "zuerror.h"
#include "zustrcmp.h"
#include "zumemory.h"

namespace {

// The cast relies on char16_t and unsigned short having the same width, so a u"" literal can be
// handed to the string and parser calls unconverted.
const unsigned short* W(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// Non-zero means the append failed, which lets callers chain several pieces with || and stop at
// the first failure.
int put(ZuStringW* out, const char16_t* text) {
  ZUSIZE_T n = 0;
  while (text[n]) n++;
  return out->concat(W(text), n);
}

// text written as a string literal, its quotes doubled.
int putLiteral(ZuStringW* out, const unsigned short* text, ZUSIZE_T n) {
  ZuSubStringW value(text, n);
  return out->addQuotedChars(value, '\'');
}

// The length is compared before the bytes, so a NULL column given as a null pointer with length 0
// fails on length and never reaches memcmp. The comparison is case-sensitive.
bool equals(const unsigned char* a, uint32_t n, const char* b) { return strlen(b) == n && memcmp(a, b, n) == 0; }

}  // namespace

ProcColInfo::~ProcColInfo() { ramFree(args); }

int ProcColInfo::allocArguments(uint32_t count) {
  // The old records go first and argCount is raised only after a successful allocation, so a
  // failure or a count of 0 leaves an empty description with args null.
  ramFree(args);
  args = nullptr;
  argCount = 0;
  if (count > OR8_MAX_ARGUMENT_ROWS) count = OR8_MAX_ARGUMENT_ROWS;
  if (!count) return 0;
  args = static_cast<ProcArgument*>(ramCalloc(count, sizeof(ProcArgument)));
  if (!args) {
    ramAddMemoryError();
    return 1;
  }
  argCount = count;
  return 0;
}

// Compares whole names, so "LONG" does not match "LONG RAW". CHAR and NCHAR share code 96 and
// differ only in *form.
uint16_t getNativeDataType(const unsigned char* name, uint32_t length, uint8_t* form) {
  static const struct {
    const char* name;
    uint16_t code;
    uint8_t form;
  } kTypes[] = {{"BLOB", 113, 1},      {"BFILE", 114, 1},       {"CHAR", 96, 1},
                {"CLOB", 112, 1},      {"DATE", 12, 1},         {"FLOAT", 4, 1},
                {"LONG", 8, 1},        {"LONG RAW", 24, 1},     {"NCHAR", 96, 2},
                {"NCLOB", 112, 2},     {"NVARCHAR2", 1, 2},     {"NUMBER", 2, 1},
                {"RAW", 23, 1},        {"ROWID", 11, 1},        {"REF CURSOR", OR8_TYPE_REF_CURSOR, 1},
                {"VARCHAR2", 1, 1},    {"TIMESTAMP", 180, 1},   {"TIMESTAMP WITH TIME ZONE", 181, 1},
                {"TIMESTAMP WITH LOCAL TIME ZONE", 231, 1},     {"BINARY_FLOAT", 100, 1},
                {"BINARY_DOUBLE", 101, 1}};
  *form = 1;
  if (!name) return 0;
  for (const auto& t : kTypes) {
    if (!equals(name, length, t.name)) continue;
    *form = t.form;
    return t.code;
  }
  return 0;
}

// Starts from an always-true condition so that the owner and the name can each be added as an AND
// clause, or left out, independently.
int or8SynonymQueryText(bool dbaViews, const unsigned short* owner, ZUSIZE_T ownerLength, const unsigned short* name,
                        ZUSIZE_T nameLength, ZuStringW* out) {
  out->length = 0;
  if (put(out, u"SELECT TABLE_OWNER, TABLE_NAME FROM SYS.") || put(out, dbaViews ? u"DBA" : u"ALL") ||
      put(out, u"_SYNONYMS WHERE 1=1"))
    return 1;
  if (owner && ownerLength) {
    static const char16_t kUser[] = u" USER ";
    // An owner of exactly " USER " (6 units, 12 bytes) is written bare, so the server evaluates it
    // as the USER function; any other owner becomes a quoted literal.
    const bool user = ownerLength == 6 && memcmp(owner, kUser, 12) == 0;
    if (put(out, u" AND OWNER = ") || (user ? put(out, kUser) : putLiteral(out, owner, ownerLength))) return 1;
  }
  if (name && nameLength) {
    // For "PKG.PROC" the cut is 3, so the synonym looked up is 'PKG'.
    ZUSIZE_T cut = 0;
    while (cut < nameLength && name[cut] != '.') cut++;
    if (put(out, u" AND SYNONYM_NAME = ") || putLiteral(out, name, cut)) return 1;
  }
  return 0;
}

int or8BaseObjectName(const unsigned char* owner, uint32_t ownerLength, const unsigned char* name,
                      uint32_t nameLength, unsigned char* out, uint32_t room, uint32_t* length) {
  // The 5 extra bytes are the outer quotes and the three bytes between the parts: SCOTT and EMP
  // need 5 + 3 + 5 = 13. The 64-bit sum cannot wrap, and no terminator is written.
  const uint64_t need = uint64_t{ownerLength} + nameLength + 5;
  if (need > room) return 1;
  uint32_t w = 0;
  out[w++] = '"';
  if (ownerLength) memcpy(out + w, owner, ownerLength);
  w += ownerLength;
  memcpy(out + w, "\".\"", 3);
  w += 3;
  if (nameLength) memcpy(out + w, name, nameLength);
  w += nameLength;
  out[w++] = '"';
  *length = w;
  return 0;
}

bool or8CallNamesMember(const unsigned short* name, ZUSIZE_T length, const unsigned short* member,
                        ZUSIZE_T memberLength) {
  // Builds the name the call would have if it named the member, then compares the two. For
  // "SCOTT.PKG.PROC" the dots are at 5 and 9, so the prefix is the first 10 units, "SCOTT.PKG.",
  // and the member follows it.
  ZUSIZE_T first = 0;
  while (first < length && name[first] != '.') first++;
  ZUSIZE_T second = first < length ? first + 1 : length;
  while (second < length && name[second] != '.') second++;
  // The prefix keeps the dot that ends it; the member part begins behind.
  const ZUSIZE_T prefix = second < length ? second + 1 : first < length ? first + 1 : length;
  // Only a quote directly behind the prefix counts, and the member is then quoted too, since the
  // comparison covers the quotes as well.
  const bool quoted = prefix < length && prefix > 0 && name[prefix] == '"';
  ZuStringW candidate;
  static const unsigned short kQuote = '"';
  // Two units beyond prefix and member leave room for the quotes. A failure while building counts
  // as no match.
  if (candidate.initialize(prefix + memberLength + 2) ||
      (candidate.length = 0, candidate.concat(name, prefix)) || (quoted && candidate.concat(&kQuote, 1)) ||
      candidate.concat(member, memberLength) || (quoted && candidate.concat(&kQuote, 1)))
    return false;
  return strEqualCi(candidate.data, candidate.length, name, length) != 0;
}

int or8ArgumentQueryText(uint32_t objectNumber, int kind, const unsigned short* member, ZUSIZE_T memberLength,
                         ZuStringW* out) {
  out->length = 0;
  // The select list must keep the order of ArgColumn and of the widths in or8ArgumentColumns,
  // because the fetched columns are read by index. DATA_LEVEL=0 leaves out the components of
  // composite arguments.
  if (put(out,
          u"SELECT OVERLOAD,POSITION,DATA_LEVEL,ARGUMENT_NAME,DATA_TYPE,DEFAULT_LENGTH,IN_OUT,DATA_LENGTH,"
          u"DATA_PRECISION,DATA_SCALE,LENGTH(ARGUMENT_NAME) FROM SYS.ALL_ARGUMENTS WHERE DATA_LEVEL=0 AND OBJECT_ID=") ||
      out->concat(objectNumber))
    return 1;
  // The object number identifies only the package, so its member has to be picked by name.
  if (kind == 5 && member && memberLength) {
    if (memberLength >= 2 && member[0] == '"' && member[memberLength - 1] == '"') {
      member++;
      memberLength -= 2;
    }
    if (put(out, u" AND OBJECT_NAME = ") || putLiteral(out, member, memberLength)) return 1;
  }
  // A function's return value has position 0 and so becomes the first record, where
  // or8PlaceResultCursors looks for it.
  return put(out, u" ORDER BY POSITION");
}

void or8SetArgument(ProcArgument* a, const unsigned char* name, uint32_t nameBytes, int32_t nameChars,
                    int32_t codePage, const unsigned char* dataType, uint32_t dataTypeLength,
                    const unsigned char* inOut, uint32_t inOutLength, int64_t dataLength, int64_t precision,
                    int64_t scale) {
  // Zeroing also terminates the name: it has 30 units and at most 29 are filled. A NULL name keeps
  // nameLength 0, which marks the return value.
  memset(a, 0, sizeof *a);
  if (name && nameChars > 0) {
    // In code pages 2064 to 2078 the name is always converted; in others only when it has a byte
    // above 127, since pure ASCII can be widened byte by byte.
    bool plain = codePage < 2064 || codePage > 2078;
    for (uint32_t i = 0; plain && i < nameBytes; i++) plain = name[i] <= 127;
    ZuStringW wide;
    ZuErrorList* list = ZuErrorKeeper::getErrorList();
    // The count taken before the conversion ensures that only an error it posted itself is
    // removed, not an earlier one.
    const ZUSIZE_T before = list ? list->getCount() : 0;
    if (!plain && wide.initialize(name, nameBytes, codePage)) {
      // Not convertible: the bytes as they are, without the conversion's error.
      if (list && list->getCount() > before) ZuErrorKeeper::clearLastError();
      plain = true;
    }
    const ZUSIZE_T limit = static_cast<ZUSIZE_T>(nameChars < int32_t{OR8_MAX_ARGUMENT_NAME} ? nameChars : int32_t{OR8_MAX_ARGUMENT_NAME});
    ZUSIZE_T n = 0, chars = 0;
    if (plain) {
      for (; n < nameBytes && n < limit; n++) a->name[n] = name[n];
    } else {
      // nameChars counts characters, so a surrogate pair uses up one character but two units.
      while (n < wide.length && chars < limit) {
        const bool pair = wide.data[n] >= 0xD800 && wide.data[n] <= 0xDBFF && n + 1 < wide.length;
        const ZUSIZE_T step = pair ? 2 : 1;
        // Stops before a pair that would not fit whole: with 28 units stored, a pair would need
        // 30, so the name ends at 28.
        if (n + step > OR8_MAX_ARGUMENT_NAME) break;
        for (ZUSIZE_T k = 0; k < step; k++) a->name[n + k] = wide.data[n + k];
        n += step;
        chars++;
      }
    }
    a->nameLength = static_cast<uint16_t>(n);
  }
  a->oraType = getNativeDataType(dataType, dataTypeLength, &a->charsetForm);
  // Anything other than exactly "IN" or "OUT", a NULL text included, is taken as direction 2.
  a->direction = equals(inOut, inOutLength, "IN") ? 0 : equals(inOut, inOutLength, "OUT") ? 1 : 2;
  // NULL numbers arrive as -1 and become 0; values too large for the field are held at its maximum
  // instead of wrapping.
  auto clip32 = [](int64_t v) { return v < 0 ? 0u : v > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(v); };
  auto clip16 = [](int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v); };
  a->dataLength = clip32(dataLength);
  a->precision = clip16(precision);
  a->scale = clip16(scale);
}

int or8PlaceResultCursors(Or8Parser* p, ProcColInfo* info, const unsigned short* replacement,
                          ZUSIZE_T replacementLength, int* hasResults) {
  // args is tested rather than argCount, because argCount starts at 512 before any records exist.
  if (!info->args) return or8ParserFail(" no argument description");
  // The name is replaced before the cursors are counted, so a call without REF CURSORs gets its
  // new name too.
  if (replacement && p->replaceObjectName(replacement, replacementLength)) return 1;
  // Code 116 counts as well, so records marked by an earlier run are still recognised.
  auto isCursor = [](uint16_t t) { return t == OR8_TYPE_REF_CURSOR || t == OR8_TYPE_RESULT_CURSOR; };
  uint16_t cursors = 0;
  for (uint32_t i = 0; i < info->argCount; i++) cursors += isCursor(info->args[i].oraType);
  info->refCursorCount = cursors;
  if (!cursors) {
    if (hasResults) *hasResults = 0;
    return 0;
  }
  uint32_t first = 0;
  ProcArgument& returned = info->args[0];
  // A first record without a name is the return value. It has no place in the argument list, so
  // the loop below starts behind it.
  if (!returned.nameLength) {
    first = 1;
    if (isCursor(returned.oraType)) {
      returned.oraType = OR8_TYPE_RESULT_CURSOR;
      // A call that already assigns its result to a marker keeps that marker; otherwise one is
      // inserted.
      if (!(p->argFlags & Or8Parser::ReturnsIntoMarker) && p->insertRefCursorReturnValue()) return 1;
    }
  }
  if (p->findArgList()) return 1;
  const bool hadList = p->argFlags & Or8Parser::HasArgList;
  uint16_t n = 0;
  if (!hadList) {
    if (p->insertString(W(u"("), 1)) return 1;
  } else if (p->findNextArg(&n)) {
    return 1;
  }
  // current means the parser stands on an argument the call itself wrote. It turns false once
  // those run out, and later placeholders are appended at the end.
  bool current = hadList && n != 0;
  // Only a list with an argument in it needs a comma before what follows.
  const bool listed = current;
  // Named notation is given up when the call returns into a marker, or once one of its own
  // arguments begins with ":".
  bool named = !(p->argFlags & Or8Parser::ReturnsIntoMarker);
  bool pendingComma = false, inserted = false;
  unsigned number = 0;
  for (uint32_t i = first; i < info->argCount; i++) {
    ProcArgument& a = info->args[i];
    if (isCursor(a.oraType)) {
      a.oraType = OR8_TYPE_RESULT_CURSOR;
      ZuStringW text;
      // With cursor, IN, cursor and a call of (:V1), the first placeholder needs no comma, the
      // step for :V1 puts one before it, and the last brings its own: (:C1,:V1,:C2).
      const bool comma = pendingComma || (listed && !current);
      if (comma && put(&text, u",")) return 1;
      if (!current && named &&
          (put(&text, u"\"") || text.concat(a.name, a.nameLength) || put(&text, u"\"=>")))
        return 1;
      // Numbers run over the list's cursors only; a returned cursor does not use one up.
      if (put(&text, u":C") || text.concat(static_cast<uint32_t>(++number))) return 1;
      if (p->insertString(&text)) return 1;
      inserted = true;
      // Remembers that a separator is owed if one of the call's own arguments, or another
      // placeholder, follows this one.
      if (!comma) pendingComma = true;
    } else if (current) {
      if (p->isArgFound(W(u":"), 1)) named = false;
      if (pendingComma) {
        if (p->insertString(W(u","), 1)) return 1;
        pendingComma = false;
      }
      if (p->findNextArg(&n)) return 1;
      current = n != 0;
    }
  }
  if (!hadList) {
    if (p->insertString(W(u")"), 1)) return 1;
    // The flag is set only when a placeholder went in; empty parentheses alone leave it clear.
    if (inserted) p->argFlags |= Or8Parser::HasArgList;
  }
  if (hasResults) *hasResults = 1;
  return 0;
}

namespace {

// Text rows lie at multiples of four bytes: a 30-byte column has a stride of 32, so row 2 starts
// at byte 64.
uint32_t roundUp4(uint32_t n) { return (n + 3) & ~3u; }

enum ArgColumn { kOverload, kPosition, kLevel, kArgName, kDataType, kDefault, kInOut, kLength, kPrecision, kScale,
                 kNameLength };

// NULL is reported as -1, the negative value or8SetArgument expects. Rows are elementLength apart,
// which or8ArgumentColumns sets to the 4 bytes copied here.
int64_t intAt(const objectType& c, uint32_t row) {
  if (c.indicators[row] == -1) return -1;
  int32_t v = 0;
  memcpy(&v, c.data + static_cast<size_t>(row) * c.elementLength, 4);
  return v;
}

}  // namespace

const unsigned char* or8FetchedText(const objectType& c, uint32_t row, uint32_t* length) {
  if (c.indicators[row] == -1) {
    *length = 0;
    return nullptr;
  }
  *length = c.lengths[row] < c.elementLength ? c.lengths[row] : c.elementLength;
  return c.data + static_cast<size_t>(row) * roundUp4(c.elementLength);
}

void or8ArgumentColumns(objectType* columns) {
  // DATA_TYPE takes the longest type name whole ("TIMESTAMP WITH LOCAL TIME
  // ZONE"): its code is looked up by the whole name.
  static const uint16_t kText[OR8_ARGUMENT_COLUMNS] = {40, 0, 0, 30, 30, 0, 9, 0, 0, 0, 0};
  // A width of 0 in the table marks a number, defined as type 3 with 4 bytes; the others are
  // fetched as text, type 1, of that width.
  for (uint16_t i = 0; i < OR8_ARGUMENT_COLUMNS; i++)
    columns[i] = {nullptr, nullptr, static_cast<uint16_t>(kText[i] ? 1 : 3), static_cast<uint16_t>(kText[i] ? kText[i] : 4),
                  nullptr, nullptr};
}

int or8ArgumentsFromRows(const objectType* columns, uint32_t rows, int32_t codePage, ProcColInfo* info) {
  if (info->allocArguments(rows)) return 1;
  // Runs to argCount rather than rows, because allocArguments may have cut the count to its
  // maximum.
  for (uint32_t i = 0; i < info->argCount; i++) {
    uint32_t nameBytes = 0, typeBytes = 0, inOutBytes = 0;
    const unsigned char* argName = or8FetchedText(columns[kArgName], i, &nameBytes);
    const unsigned char* dataType = or8FetchedText(columns[kDataType], i, &typeBytes);
    const unsigned char* inOut = or8FetchedText(columns[kInOut], i, &inOutBytes);
    const int64_t chars = intAt(columns[kNameLength], i);
    or8SetArgument(&info->args[i], argName, nameBytes, chars > INT32_MAX ? INT32_MAX : static_cast<int32_t>(chars),
                   codePage, dataType, typeBytes, inOut, inOutBytes, intAt(columns[kLength], i),
                   intAt(columns[kPrecision], i), intAt(columns[kScale], i));
  }
  return 0;
}
