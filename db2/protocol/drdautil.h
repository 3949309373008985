// Small helpers of the DRDA layer: CCSIDs and converter numbers, and
// big-endian integers on byte pointers.
#pragma once
#include <cstdint>

// A CCSID's character-set number (IANA MIBenum, or 2000000000 + CCSID for
// sets without one); 0 when the table has no row for it.
int32_t IBMToIANA(uint16_t ccsid);
// A character-set number's CCSID; 0 when the table has no row for it. The
// two tables are not inverses: several CCSIDs share a number.
int32_t IANAToIBM(int32_t number);

// The converter number used to convert server text of a CCSID: the UTF-16
// CCSIDs are big-endian on the wire (1013, where 1015 would be the library's
// little-endian UTF-16); a CCSID without a row gets the private number.
int32_t drdaCcsidToCodePage(uint16_t ccsid);
// The converter number of text of a CCSID held in memory: the table's, so
// that UTF-16 (1200) is in host order; the private number without a row.
int32_t drdaHostCodePage(uint16_t ccsid);
inline bool drdaIsUtf16Ccsid(uint16_t ccsid) { return ccsid == 1200 || ccsid == 13488; }

// Date, time and timestamp texts of DRDA ("2009-03-07", "13.45.30",
// "2009-03-07-13.45.30.123456") and the ODBC records (SQL_DATE_STRUCT,
// SQL_TIME_STRUCT, SQL_TIMESTAMP_STRUCT, fraction in nanoseconds). A date
// text with no '-' at 4 or 7 is read as "03/07/2009" (month first). The
// digits are not validated. Always 0.
int DrdaDtoInternalDate(unsigned char* out, const unsigned char* text);
int DrdaTtoInternalTime(unsigned char* out, const unsigned char* text);
int DrdaTStoInternalTimestamp(unsigned char* out, const unsigned char* text);
// Records to NUL-terminated text in fields of these sizes (the NUL
// included); a value too wide for its field is cut, never written beyond.
const uint32_t DRDA_DATE_TEXT_SIZE = 11;
const uint32_t DRDA_TIME_TEXT_SIZE = 9;
const uint32_t DRDA_TIMESTAMP_TEXT_SIZE = 27;
int InternalDatetoDrdaD(unsigned char* out, const unsigned char* date);
int InternalTimetoDrdaT(unsigned char* out, const unsigned char* time);
int InternalTimestamptoDrdaTS(unsigned char* out, const unsigned char* timestamp);
// The value of 2, 4 or 6 ASCII digits, each (character - '0') times its
// place value. Always 0.
int convertString2(const unsigned char* text, uint16_t* out);
int convertString4(const unsigned char* text, int16_t* out);
int convertString6(const unsigned char* text, uint32_t* out);

// The framework's ODBC error number for a server error with this SQLCODE.
uint16_t errSqlState(int32_t sqlcode);
// The driver message id of an SQLCODE; 8307 for one without its own text.
uint16_t errResourceId(int32_t sqlcode);
const uint16_t DRDA_RES_SQLCODE_GENERIC = 8307;
// The IANA encoding name of the XML declaration for a CCSID; "UTF-8" for an
// unknown CCSID with code page 1208, else a description of the two numbers.
// Texts that are not constants live in a buffer of the calling thread,
// valid until its next call.
const char* GetXMLEncodingName(uint16_t ccsid, int32_t codePage);
// The printable name of a DDM code point: "AGNPRMRM" for 0x1232, else "%X"
// (in a buffer of the calling thread, valid until its next call).
const unsigned char* getNameForCPType(uint16_t codePoint);

inline uint16_t drdaGetU16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t drdaGetU32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint64_t drdaGetU64(const unsigned char* p) {
  return (static_cast<uint64_t>(drdaGetU32(p)) << 32) | drdaGetU32(p + 4);
}
inline void drdaPutU16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
// Replaces *field by an owned copy of value (ramMalloc; null value: no
// change). 0, or 1 with the memory error posted.
int drdaReplaceText(char** field, const char* value);

inline void drdaPutU32(unsigned char* p, uint32_t v) {
  drdaPutU16(p, static_cast<uint16_t>(v >> 16));
  drdaPutU16(p + 2, static_cast<uint16_t>(v));
}
