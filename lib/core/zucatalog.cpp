// Message texts by number. No catalogue is opened yet, so a text reads as its number.
#include <cstdio>

#include "zuerror.h"

int LoadString(const char*, uint16_t number, unsigned char* buffer, int size) {
  char tmp[8];
  int n = snprintf(tmp, sizeof tmp, "%u", number);
  if (size > 0 && n > size - 1) n = size - 1;
  for (int i = 0; i < n; i++) buffer[i] = static_cast<unsigned char>(tmp[i]);
  if (size != 0 || n >= 0) buffer[n < 0 ? 0 : n] = 0;
  return n;
}

int LoadStringW(const char* module, uint16_t number, unsigned short* buffer, int size) {
  unsigned char tmp[16];
  int n = LoadString(module, number, tmp, size > 0 && size < 16 ? size : 16);
  for (int i = 0; i <= n; i++) buffer[i] = tmp[i];
  return n;
}
