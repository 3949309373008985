// Password-like values as the data-source dialogs keep them in the ODBC
// configuration files: 0xFF, then the upper-case hexadecimal text of the
// value's bytes scrambled with method 3 (obfuscation, not encryption: the
// key is built into every reader). A value without the marker is clear
// text; an empty value is stored empty.
#pragma once
#include <cstddef>

const unsigned char SETUP_STORED_MARKER = 0xFF;

// 0 with *out a new buffer (ramMalloc) in stored form; *out untouched when
// clear is null or already begins with the marker. 1 without out, or
// after the memory error with *out null.
int getEncryptedHexifiedValue(const char* clear, char** out);
// 0 with *out a new buffer holding the clear value (null for a null
// stored value); 1 without out, for a character that is no hexadecimal
// digit (error 2708) or after the memory error, *out null.
int getDehexifiedDecryptedValue(const char* stored, char** out);
// The stored form of clear into destination (size bytes), empty when there
// is nothing to store; 1 when it does not fit or memory runs out.
int setEncryptedHexifiedValue(const char* clear, char* destination, size_t size);
// Wipes and frees a buffer that held a clear value.
void freeClearValue(char* value);
