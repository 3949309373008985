// Install directory and message catalogues: texts read by number from
// <install dir>/locale/<language>/LC_MESSAGES/<module>.mo (set 1).
#pragma once
#include <nl_types.h>

#include <cstdint>

// Handle of a catalogue opened with OpenStrings; ZU_NO_CATALOG when none.
typedef nl_catd ZuCatalog;
#define ZU_NO_CATALOG ((nl_catd)-1)

// Longest message text read (with its NUL).
const int ZU_MAX_MESSAGE = 4096;

// Sets the install directory from dir, else from KW_INSTALLDIR; trailing
// white space and one trailing '/' are removed. 0 when it is known afterwards,
// else 1 (a directory of 1025 bytes or more is refused and leaves it empty).
int bosSetInstallDir(const char* dir);
// Copies the install directory (empty when unknown); returns its length.
int bosGetInstallDir(char* buffer, int size);

// Opens the process-wide catalogue of the module unless one is open and adds
// 1 to *count (count may be null). 1 when the install directory is unknown
// (count unchanged, nothing opened), else 0 (also when no file was found).
int bosLoadResourceDLL(const char* module, int unused, void** handle, int* count);
// Subtracts 1 from a positive *count; closes the process-wide catalogue when
// the count reaches 0 or when count is null. Always 0.
int bosFreeResourceDLL(void* handle, int* count);
// Whether the process-wide catalogue is open (an environment's, say), so
// that a caller that did not open it leaves it open.
bool bosResourceDLLOpen();

// Text of the number from the process-wide catalogue, the number in decimal
// when there is none. At most size-1 bytes and a NUL; size 0 takes the whole
// text (at most ZU_MAX_MESSAGE-1 bytes: the buffer must hold ZU_MAX_MESSAGE).
// Returns the length.
int LoadString(const char* module, uint16_t number, unsigned char* buffer, int size);
// The same in UTF-16 (platform code page), size in units; "Failed!" when the
// text cannot be converted.
int LoadStringW(const char* module, uint16_t number, unsigned short* buffer, int size);

// A catalogue of the caller's own: file (or <module>.mo when null) in the
// language's directory, then in en_US. ZU_NO_CATALOG when neither opens.
ZuCatalog OpenStrings(const char* module, const char* file);
void CloseStrings(ZuCatalog catalogue);
int LoadStringFromOpenFile(ZuCatalog catalogue, int32_t number, unsigned char* buffer, int size);

// Text of the number for the linking deliverable into a buffer of 1024 bytes
// (units); its length, 0 with empty text when there is none.
int winGetString(unsigned char* buffer, uint16_t number);
int winGetString(unsigned short* buffer, uint16_t number);

// Text number of the module's own catalogue (OpenStrings) into out (size
// bytes, cut there): each "%s" in turn takes the next of a1, a2 (null ones
// skipped); arguments no "%s" took follow after a blank (so a missing
// catalogue gives the number and the arguments). The text is never used as
// a format. Returns the length.
int bosCatalogueText(const char* module, int32_t number, const char* a1, const char* a2, char* out, int size);
