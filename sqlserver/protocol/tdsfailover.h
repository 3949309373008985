// Before the login: an Address naming an instance is resolved to its port
// through the server's browser service (UDP), and the failover loop picks
// the server to log on to among the connection's own address and the
// AlternateServers list.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace tdsw {

struct ConnectionRecord;
struct AttributeEntry;

// The browser service's UDP port (1434); tests point it elsewhere.
extern uint16_t browserPort;
// Seed of the load-balancing choice, process-wide; -1 at load.
extern int32_t FailoverLastServer;

enum : uint16_t {
  kMsgInstanceUnresolved = 20800,
  kMsgFailedOver = 20900,
  kMsgAlternateSyntax = 20902,
  kMsgAlternateUnknown = 20903,
  kMsgAlternateRepeated = 20904,
  kMsgAlternateNoAddress = 20905,
  kMsgAlternateTooLong = 20906,
};
enum { kServerListBytes = 1025 };

// A browser reply's text (after its 3-byte head): the "tcp" value of the
// first record whose ServerName/InstanceName pair names `instance`,
// ignoring case (null or empty: the first such record), into port (16
// bytes). 1 when found, else 0.
int FindInstancePort(const char* text, size_t length, const char* instance, char* port);
// The Address entry "host\instance" (or "host") becomes "host,port" when
// the browser names the port; otherwise 20800 is posted and it stays.
void mapInstanceNameToPort(ConnectionRecord* connection, AttributeEntry* entries);

// The failover keywords: AlternateServers narrowed into serverList (1025
// bytes), the retry count and delay, load balancing (1 unless the text
// begins with "0"). 0, or -1 with 20906 posted for a list longer than
// 1024 bytes.
int processConnectionFailoverLoadBalancing(char* serverList, int32_t* retryCount, int32_t* retryDelay,
                                           int32_t* loadBalancing, ConnectionRecord* connection,
                                           AttributeEntry* entries);
// The AlternateServers list: 0 and the entries' addresses, or the message
// id of the first fault with the text it names.
uint16_t ParseAlternateServers(const char* list, std::vector<std::string>* addresses, std::string* offending);
// Logs on to the first server of the loop that accepts: the login's result
// (0, 1), or -1 with the connection's diagnostics.
int16_t failoverLoadBalance(const char* serverList, int32_t retryCount, int32_t retryDelay, int32_t loadBalancing,
                            ConnectionRecord* connection, AttributeEntry* entries);

}  // namespace tdsw
