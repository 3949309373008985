// The XA connections' extended trace through the external trace library,
// the handling of a dead XA session, and the retry of a failed XA attach
// against the data source's alternate servers.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "basetrace.h"

class TTCXaServer;

// Set once any open string asked for "+Trace"; never cleared.
extern std::atomic<bool> or8XaTraceFromOpenString;

void TraceExtendedInit(__trcState* state, unsigned long level, char* traceFile, unsigned long traceFileLength,
                       unsigned char* traceDll, unsigned long traceDllLength, char* initText);
void TraceExtendedEntry(__trcState* state, unsigned char* function, char* format, ...);
void TraceExtendedExit(__trcState* state, unsigned char* function, char* format, ...);

// The trace lines of the XA code: nothing unless the XA connection traces.
void xaTraceEntry(TTCXaServer* xa, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void xaTraceExit(TTCXaServer* xa, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void xaTraceData(TTCXaServer* xa, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The settings chosen at xa_open, and the trace started when they ask for it.
void xaTraceSetup(TTCXaServer* xa);
// The open string as a data line, its password as asterisks.
void xaTraceOpenString(TTCXaServer* xa, const char* function, const char* info);
// The open string with the "+ACC" password replaced by asterisks (out of
// room bytes, always terminated).
void or8XaMaskPassword(const char* info, char* out, size_t room);

int processDeadXaConnection(TTCXaServer* xa, int rmid);

// One entry of an AlternateServers list, each value a slice of the text
// (length 0: absent).
struct Or8XaAlternate {
  size_t host, hostLength, port, portLength, sid, sidLength, service, serviceLength;
  bool wellFormed;
};
// The next entry from *pos: 1 with *out filled, 0 at the end of the list.
int or8XaNextAlternate(const char* text, size_t length, size_t* pos, Or8XaAlternate* out);
