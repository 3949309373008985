// The transaction identifier an XA entry received, written to the trace.
#include <cstdlib>

#include "basetrace.h"
#include "zumemory.h"

namespace {
char* hexBytes(char* out, const char* data, long count) {
  static const char kDigits[] = "0123456789abcdef";
  char* p = out;
  for (long i = 0; i < count; i++) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 15];
    *p++ = ' ';
  }
  *p = 0;
  return out;
}

void line(__trcState* state, unsigned char* context, const char* format, long value) {
  // The fields are 32-bit quantities in a long.
  TraceExtendedData(state, context, const_cast<char*>(format), 4, static_cast<unsigned>(value),
                    static_cast<int>(value));
}
}  // namespace

int traceXid(__trcState* state, unsigned char* context, xid_t* xid) {
  if (!state || !state->active) return 1;
  if (!xid) {
    TraceExtendedData(state, context, const_cast<char*>("xid: NULL"));
    return 0;
  }
  // The lengths come from the transaction manager: nothing is read beyond
  // the identifier's data.
  long g = xid->gtrid_length, b = xid->bqual_length;
  if (g < 0 || g > MAXGTRIDSIZE || b < 0 || b > MAXBQUALSIZE || g + b > XIDDATASIZE) {
    TraceExtendedData(state, context, const_cast<char*>("xid: invalid"));
    return 0;
  }
  char* text = static_cast<char*>(calloc(static_cast<size_t>(3 * (g + b) + 1), 1));
  if (!text) {
    ramAddMemoryError();
    return 1;
  }
  line(state, context, "xid->formatID: 0x%0*x (%d)", xid->formatID);
  line(state, context, "xid->gtrid_length: 0x%0*x (%d)", g);
  TraceExtendedData(state, context, const_cast<char*>("xid->gtrid: %s"), hexBytes(text, xid->data, g));
  line(state, context, "xid->bqual_length: 0x%0*x (%d)", b);
  TraceExtendedData(state, context, const_cast<char*>("xid->bqual: %s"), hexBytes(text, xid->data + g, b));
  free(text);
  return 0;
}
