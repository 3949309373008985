#include "tdspeer.h"

namespace tdspeer {

Bytes Peer::sqlReply(Connection*, const Request&, uint8_t) { return done(); }
void Peer::sqlEnd(Connection*) {}

}  // namespace tdspeer
