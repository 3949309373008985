// Scrambling of values the system keeps in its own files (stored passwords,
// query-file lines). This is OBFUSCATION, NOT ENCRYPTION: the key and the
// method are fixed and known to every reader, so a scrambled value only hides
// from a casual look and protects nothing from anyone who has the file.
//
// Methods: 1 complement every unit; 2 complement every unit except the line
// feed and its complement, so line ends stay where they are; 3 keyed mixing
// of unit pairs. Any other method leaves the buffer unchanged; so does a
// count of 0. Each form works in place, on bytes or on UTF-16 units, and
// decrypt undoes encrypt with the same method and key.
#pragma once
#include <cstdint>

#include "zutypes.h"

// key: NULL uses the process-wide scramble key of the form; otherwise its
// first units (up to 14, to its NUL) are laid over that key. Only the first
// four units of the result take part in method 3.
void encrypt(unsigned char* buffer, ZUSIZE_T count, unsigned short method, const unsigned char* key);
void decrypt(unsigned char* buffer, ZUSIZE_T count, unsigned short method, const unsigned char* key);
void encrypt(unsigned short* buffer, ZUSIZE_T count, unsigned short method, const unsigned short* key);
void decrypt(unsigned short* buffer, ZUSIZE_T count, unsigned short method, const unsigned short* key);

// Units of a scramble key.
const ZUSIZE_T ZU_SCRAMBLE_KEY_UNITS = 16;
// Step of the running sum of method 3 (both forms).
const unsigned char ZU_SCRAMBLE_DELTA = 0x9E;

// The process-wide scramble keys (one per form), used when a caller gives no
// key. They start as the built-in values, which every writer and reader of
// stored values shares: change them only when all readers change too.
// A null key restores the built-in value. Set them before scrambling starts;
// each call reads the key under a lock.
void zuSetScrambleKey(const unsigned char* key);   // 16 bytes
void zuSetScrambleKey(const unsigned short* key);  // 16 units
void zuGetScrambleKey(unsigned char* key);         // receives 16 bytes
void zuGetScrambleKey(unsigned short* key);        // receives 16 units
