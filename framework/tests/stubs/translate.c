/* A translation library for the tests: upper-cases ASCII letters in both
   directions. Variants (compile definitions) fail in one way each. */
#include "loadlog.h"
#include <stdint.h>
#include <string.h>

/* Both exported entries run this body, so the two directions behave alike. It handles the smaller
   of inLength and outCapacity, so longer input is cut with no error: 10 bytes into a capacity of 4
   give *outLength 4. The compile definitions change only what is reported after the copy. */
static int translate(uint32_t option, int16_t sqlType, void* in, int32_t inLength, void* out, int32_t outCapacity,
                     int32_t* outLength, unsigned char* message, int16_t messageCapacity, int16_t* messageLength) {
  (void)sqlType;
  int32_t n = inLength < outCapacity ? inLength : outCapacity;
  unsigned char* o = (unsigned char*)out;
  const unsigned char* i = (const unsigned char*)in;
  /* Only a to z change, 97 becoming 65 for instance; digits and bytes from 128 up pass through, so
     the length stays the same. */
  for (int32_t k = 0; k < n; k++) o[k] = (i[k] >= 'a' && i[k] <= 'z') ? (unsigned char)(i[k] - 32) : i[k];
  *outLength = n;
  *messageLength = 0;
  /* The option lands in the first byte, so that tests see it arrived. */
  if (option == 7 && n > 0) o[0] = '7';
#if defined(WD_TRANSLATE_MESSAGE)
  {
    const char* text = "cannot translate";
    int16_t len = (int16_t)strlen(text);
    /* One byte is kept for the terminator: the text has 16 characters, so a capacity of 10 gives 9
       of them and a zero. */
    if (len >= messageCapacity) len = (int16_t)(messageCapacity - 1);
    memcpy(message, text, (size_t)len);
    message[len] = 0;
    *messageLength = len;
  }
#elif defined(WD_TRANSLATE_GROW)
  *outLength = n + 1;
#elif defined(WD_TRANSLATE_FALSE)
  (void)message;
  (void)messageCapacity;
  /* The output is already filled here, so the caller sees a failure with data and an empty
     message. */
  return 0;
#else
  (void)message;
  (void)messageCapacity;
#endif
  return 1;
}

__attribute__((visibility("default"))) int SQLDriverToDataSource(uint32_t option, int16_t sqlType, void* in, int32_t inLength, void* out,
                          int32_t outCapacity, int32_t* outLength, unsigned char* message, int16_t messageCapacity,
                          int16_t* messageLength) {
  return translate(option, sqlType, in, inLength, out, outCapacity, outLength, message, messageCapacity,
                   messageLength);
}

#if !defined(WD_TRANSLATE_ONE_ENTRY)
/* With WD_TRANSLATE_ONE_ENTRY defined, the library exports SQLDriverToDataSource alone. */
__attribute__((visibility("default"))) int SQLDataSourceToDriver(uint32_t option, int16_t sqlType, void* in, int32_t inLength, void* out,
                          int32_t outCapacity, int32_t* outLength, unsigned char* message, int16_t messageCapacity,
                          int16_t* messageLength) {
  return translate(option, sqlType, in, inLength, out, outCapacity, outLength, message, messageCapacity,
                   messageLength);
}
#endif
