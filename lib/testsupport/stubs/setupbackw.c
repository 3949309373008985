/* A logon back end for the tests: records the seven texts it was handed;
   WD_SETUPBACK_CANCEL set: Cancel (-1), or 1 (an OK memory refused) when
   it is "fail"; else OK with each text replaced by
   a new "new1" ... "new7", or by a new empty text for the positions (1 to
   7) whose digits WD_SETUPBACK_CLEAR lists: the fields the user cleared.
   As a real back end, it frees each text it replaces: callers pass
   malloc'ed texts or null.
   WD_SETUPBACK_TEXTS ("a|b|..."): the typed texts in place of "newN", in
   order; positions it leaves out stay "newN".
   Built once without the entry. */
#include "loadlog.h"
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT struct {
  int calls;
  void* parent;
  char texts[7][64];
} wdSetupBackStub;

#if !defined(WD_SETUPBACK_NO_ENTRY)
EXPORT int oraclewp_connect_dialog_back(void* parent, void* connection, unsigned char** t1, unsigned char** t2,
                                        unsigned char** t3, unsigned char** t4, unsigned char** t5,
                                        unsigned char** t6, unsigned char** t7) {
  (void)connection;
  unsigned char** texts[7] = {t1, t2, t3, t4, t5, t6, t7};
  wdSetupBackStub.calls++;
  wdSetupBackStub.parent = parent;
  for (int i = 0; i < 7; i++)
    snprintf(wdSetupBackStub.texts[i], sizeof wdSetupBackStub.texts[i], "%s",
             *texts[i] ? (const char*)*texts[i] : "(null)");
  const char* cancel = getenv("WD_SETUPBACK_CANCEL");
  if (cancel) return strcmp(cancel, "fail") ? -1 : 1;
  const char* clear = getenv("WD_SETUPBACK_CLEAR");
  const char* typed = getenv("WD_SETUPBACK_TEXTS");
  for (int i = 0; i < 7; i++) {
    char given[64];
    snprintf(given, sizeof given, "new%d", i + 1);
    if (typed) {
      size_t n = strcspn(typed, "|");
      if (n < sizeof given) {
        memcpy(given, typed, n);
        given[n] = 0;
      }
      typed = typed[n] ? typed + n + 1 : NULL;
    }
    char* text = (char*)malloc(strlen(given) + 1);
    if (!text) return -1;
    memcpy(text, given, strlen(given) + 1);
    if (clear && strchr(clear, '1' + i)) text[0] = 0;
    free(*texts[i]);
    *texts[i] = (unsigned char*)text;
  }
  return 0;
}
#endif
