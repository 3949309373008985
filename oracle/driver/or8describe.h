// What a called procedure's arguments are, and the pieces of describing it
// that need no server: Oracle type codes of the dictionary's type names,
// the dictionary queries' texts, the argument records, and the rewrite of
// a call so that each REF CURSOR argument gets a placeholder of its own.
#pragma once
#include <cstdint>

#include "or8parser.h"
#include "zuobject.h"
#include "zustringw.h"

// One argument of the called procedure, in position order.
struct ProcArgument {
  uint32_t dataLength;  // 0 when NULL
  uint16_t nameLength;  // UTF-16 units, at most 29; 0: the return value
  uint16_t oraType;     // 102 REF CURSOR, 116 once it has a placeholder
  uint8_t direction;    // 0 IN, 1 OUT, 2 IN/OUT
  unsigned short name[30];
  uint16_t precision;  // 0 when NULL
  uint16_t scale;      // 0 when NULL
  uint8_t charsetForm;  // 1, or 2 for the national types
};

// The argument description of a statement's called procedure (new gives
// null with the memory error posted).
struct ProcColInfo : public ZuObject {
  ~ProcColInfo() override;
  // Replaces the records by count zeroed ones (at most
  // OR8_MAX_ARGUMENT_ROWS); 1 when they cannot be allocated (posted).
  int allocArguments(uint32_t count);

  uint16_t currentMember = 0;
  uint16_t memberLimit = 0;
  uint16_t refCursorCount = 0;
  uint32_t argCount = 512;
  ProcArgument* args = nullptr;  // owned
};

enum : uint16_t {
  OR8_TYPE_REF_CURSOR = 102,
  OR8_TYPE_RESULT_CURSOR = 116,
  OR8_MAX_ARGUMENT_NAME = 29,
  // Rows of one argument fetch: longer lists are described from these.
  OR8_MAX_ARGUMENT_ROWS = 513,
  // Synonyms followed for one name before the lookup counts as failed.
  OR8_MAX_SYNONYM_STEPS = 16,
  // The name handed to name resolution, in database bytes.
  OR8_MAX_RESOLVE_NAME = 128,
};

class TTCBind;
class TTCDefine;

// One defined column of a driver's own query: one heap block holds its
// indicators, returned lengths and data.
struct objectType {
  TTCDefine* define;
  unsigned char* data;
  uint16_t oraType;
  uint16_t elementLength;
  int16_t* indicators;
  uint16_t* lengths;
};

// One bound parameter of a driver's own block; the buffer is a heap block.
struct bindType {
  TTCBind* bind;
  void* buffer;
  uint16_t oraType;
  uint32_t maxLength;
  int16_t indicator;
  uint16_t length;
  uint16_t third;
};

// The argument query's select list as defined: OVERLOAD, POSITION,
// DATA_LEVEL, ARGUMENT_NAME, DATA_TYPE, DEFAULT_LENGTH, IN_OUT,
// DATA_LENGTH, DATA_PRECISION, DATA_SCALE, LENGTH(ARGUMENT_NAME).
enum : uint16_t { OR8_ARGUMENT_COLUMNS = 11 };
void or8ArgumentColumns(objectType* columns);
// The argument records of rows fetched into those columns (at most
// OR8_MAX_ARGUMENT_ROWS); names in codePage. 0, or 1 (posted).
int or8ArgumentsFromRows(const objectType* columns, uint32_t rows, int32_t codePage, ProcColInfo* info);

// A text of row as fetched into a column, cut to its room; null when NULL.
const unsigned char* or8FetchedText(const objectType& column, uint32_t row, uint32_t* length);

// What name resolution found a name to be.
enum : int { OR8_KIND_OTHER = 0, OR8_KIND_PROCEDURE = 3, OR8_KIND_FUNCTION = 4, OR8_KIND_PACKAGE = 5 };
// Results of describing a called procedure beside 0 and -1.
enum : int { OR8_DESCRIBE_NO_SYNONYM = 100, OR8_DESCRIBE_FAILED = 1000 };
// UTF-16 units of a resolved package member.
const uint16_t OR8_MAX_MEMBER = 129;

// The Oracle type code of a DATA_TYPE name of the argument view, by its
// whole name (0 for names without a code here); *form 2 for the national
// character types, else 1.
uint16_t getNativeDataType(const unsigned char* name, uint32_t length, uint8_t* form);

// The synonym lookup of an owner (empty: any) and a name (cut at its first
// "."), both written as literals with their quotes doubled. 0 or 1.
int or8SynonymQueryText(bool dbaViews, const unsigned short* owner, ZUSIZE_T ownerLength, const unsigned short* name,
                        ZUSIZE_T nameLength, ZuStringW* out);

// "OWNER"."NAME" of a synonym's base object, in database bytes, into out
// (room bytes); 1 when it does not fit.
int or8BaseObjectName(const unsigned char* owner, uint32_t ownerLength, const unsigned char* name,
                      uint32_t nameLength, unsigned char* out, uint32_t room, uint32_t* length);

// Whether a call's procedure name names a resolved package member: the
// name's package prefix (through its second ".", else its first, else the
// whole name), the member (in double quotes when the call quotes it),
// compared ignoring case.
bool or8CallNamesMember(const unsigned short* name, ZUSIZE_T length, const unsigned short* member,
                        ZUSIZE_T memberLength);

// The argument query of an object; for a package (kind 5) member the
// member's arguments only (a member in double quotes taken without them).
int or8ArgumentQueryText(uint32_t objectNumber, int kind, const unsigned short* member, ZUSIZE_T memberLength,
                         ZuStringW* out);

// One argument record from its row: the name's bytes in codePage as
// fetched and its length in characters (negative: NULL), the DATA_TYPE and
// IN_OUT texts, the numbers (negative: NULL). The name is cut at 29 units.
void or8SetArgument(ProcArgument* a, const unsigned char* name, uint32_t nameBytes, int32_t nameChars,
                    int32_t codePage, const unsigned char* dataType, uint32_t dataTypeLength,
                    const unsigned char* inOut, uint32_t inOutLength, int64_t dataLength, int64_t precision,
                    int64_t scale);

// The call's rewrite once its arguments are described: the replacement
// name (may be null) in place of the object name, REF CURSOR arguments
// marked 116 with :C1 ... placeholders (named notation while possible), a
// REF CURSOR return value assigned to :RC1. *hasResults 1 when there are
// REF CURSORs, else 0 with the text untouched. 0, or 1 (posted).
int or8PlaceResultCursors(Or8Parser* parser, ProcColInfo* info, const unsigned short* replacement,
                          ZUSIZE_T replacementLength, int* hasResults);
