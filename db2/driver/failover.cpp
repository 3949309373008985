// The DB2 connection's failover keys: what an entry of AlternateServers may
// name, with the short names and the defaults, in the framework's list form.
#include "db2connection.h"

namespace {
inline const unsigned short* W(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// One item per key in each list, each list ended by an empty item (the
// literal's own NUL). Location and Database may be left out of an entry.
const char16_t kLongNames[] = u"IpAddress\0TcpPort\0*Location\0*Database\0";
const char16_t kShortNames[] = u"IP\0PORT\0*LOC\0*DB\0";
const char16_t kDefaults[] =
    u"localhost\0"
    u"50000\0\0\0";
}  // namespace

const unsigned short* DB2Connection::getFailoverAttributes() { return W(kLongNames); }
const unsigned short* DB2Connection::getFailoverShortAttributes() { return W(kShortNames); }
const unsigned short* DB2Connection::getFailoverDefaultValues() { return W(kDefaults); }
