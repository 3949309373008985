// Parameter binding: the chunk kinds the framework passes to bindParam, the
// driver messages of the binds and the helpers that need no statement.
#pragma once
#include <cstdint>

// The framework declares this opaque and passes the values by cast.
enum ParamBindChunkType : int32_t {
  PARAM_CHUNK_COMPLETE = 0,  // a complete value of one row
  PARAM_CHUNK_FIRST = 1,     // the first piece of a long value
  PARAM_CHUNK_NEXT = 2,      // a further piece
  PARAM_CHUNK_END = 3,       // end of the pieces, no data
  PARAM_CHUNK_ARRAY = 5      // the whole array from the APD
};

// Driver messages of the binds (text after ODBC error 34).
enum : uint16_t { OR8_MSG_NUMBER_TOO_SMALL = 1201, OR8_MSG_NUMBER_TOO_LARGE = 1202 };

// 1 when the 8-bit text of length bytes is a date (yyyy-mm-dd) or a
// timestamp (date, hh:mm:ss, optional fraction) and nothing but blanks
// follow; *hasFraction 1 for a non-zero fraction.
int stringLooksLikeDate(const unsigned char* text, uint32_t length, int* hasFraction);

// The column size reported for a described parameter or procedure column
// of sqlType; varcharSize and charSize: the type table's VARCHAR2 and CHAR
// sizes.
int64_t or8DescribedPrecision(int16_t sqlType, int64_t size, int16_t precision, bool smallProcColVarchar,
                              bool reportBinaryPrecision, int64_t varcharSize, int64_t charSize);

// DATE bytes (7) and TIMESTAMP bytes (11) of a timestamp's fields.
void or8DateBytes(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                  unsigned char* out);
void or8TimestampBytes(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                       uint32_t nanoseconds, unsigned char* out);
