// Failover and load balancing: the process-wide seed of the load-balancing
// order, and the seams tests replace (the wait between passes).
#pragma once
#include <atomic>
#include <cstdint>

// Driver messages of failover.
enum : uint16_t {
  BASE_MSG_ALTERNATE_USED = 6097,
  BASE_MSG_NO_FAILOVER = 6098,
  BASE_MSG_SERVERS_SYNTAX = 6099,
  BASE_MSG_SERVERS_UNKNOWN_KEY = 6100,
  BASE_MSG_SERVERS_REPEATED_KEY = 6101,
  BASE_MSG_SERVERS_MISSING_KEY = 6102,
  BASE_MSG_FAILOVER_PROMPT = 6103
};
// The errors after which the next server or pass is tried (besides 21 and
// BASE_ERR_LINK_FAILURE, 27).
enum : uint16_t { BASE_ERR_CONNECT_FAILED = 27, BASE_ERR_CONNECT_REJECTED = 103 };
// A refused connection's "08001": tried elsewhere as well.
enum : uint16_t { BASE_ERR_UNABLE_TO_CONNECT = 24 };

// The seed of the load-balancing order, shared by every connection of the
// process (-1 until the first balanced connect).
extern std::atomic<int32_t> baseFailoverLastServer;
// The wait before each extra pass (bossleep unless a test replaces it).
extern void (*baseFailoverSleep)(uint16_t ms);

// One balanced connect call's seed: advances baseFailoverLastServer (a
// negative value becomes the low 31 bits of threadId) and returns it.
uint32_t baseFailoverSeed(uint64_t threadId);
// The entry an attempt tries (seed mod count), stepping the seed.
uint32_t baseFailoverPick(uint32_t* seed, uint32_t count);
