// The host's name service for the resolver: forward (name to IPv4 addresses and canonical name),
// reverse (address to name) and mail-exchange lookups. Every call blocks until the service answers,
// so callers run them on a worker thread. Results are the resolver's system codes below. Tests put
// a resolver of their own in place of the host's.
#pragma once

#include <cstddef>
#include <cstdint>

// Results.
enum : int {
  kOS_DNS_OK = 0,
  kOS_DNS_NO_DATA = -3162,   // the name exists but has no record of the kind asked for
  kOS_DNS_BAD_NAME = -3170,  // no such name
  kOS_DNS_FAILED = -3199,    // the service gave no answer (unreachable, refused, out of memory)
};

// Names are zero-terminated and at most this long with their zero.
constexpr std::size_t kOS_DNS_NAME_MAX = 256;
constexpr int kOS_DNS_MAX_ADDRESSES = 4;

// A forward lookup's answer.
typedef struct OS_DNS_HOST {
  char canonical[kOS_DNS_NAME_MAX];             // the canonical name; empty when none came
  std::uint32_t addresses[kOS_DNS_MAX_ADDRESSES];  // IPv4, host order, distinct, in answer order
  int count;                                    // addresses filled
} OS_DNS_HOST;

// One mail-exchange record: 258 bytes.
typedef struct OS_DNS_MX {
  std::uint16_t preference;       // lower is tried first
  char name[kOS_DNS_NAME_MAX];    // the exchanger, without trailing dot; empty for "no mail here"
} OS_DNS_MX;
static_assert(sizeof(OS_DNS_MX) == 258);

// ---- lookups (blocking; any thread) ----
int OS_DNS_NAME_TO_ADDRESS(const char* name, OS_DNS_HOST* out);
int OS_DNS_ADDRESS_TO_NAME(std::uint32_t ip, char* name, std::size_t size);
// At most max records, in the order of the answer; *count gets how many.
int OS_DNS_MAIL_EXCHANGE(const char* name, OS_DNS_MX* out, int max, int* count);

// ---- answer decoding ----
// The mail-exchange records of a DNS answer message (as the resolver library hands it over): at
// most max, in answer order. Every length and compression pointer is checked against the message;
// records that do not decode are skipped. kOS_DNS_OK with *count records (possibly 0), or
// kOS_DNS_FAILED for a message that is not a DNS message.
int OS_DNS_MX_DECODE(const unsigned char* answer, std::size_t length, OS_DNS_MX* out, int max, int* count);

// ---- test control ----
// A resolver answering in place of the host's. Its functions run on the callers' threads.
typedef struct OS_DNS_RESOLVER {
  int (*nameToAddress)(void* refcon, const char* name, OS_DNS_HOST* out);
  int (*addressToName)(void* refcon, std::uint32_t ip, char* name, std::size_t size);
  int (*mailExchange)(void* refcon, const char* name, OS_DNS_MX* out, int max, int* count);
  void* refcon;
} OS_DNS_RESOLVER;

// Copies the table (NULL: the host's service again). When it returns, no call into the resolver it
// replaces is running or follows, so that resolver may go away.
void OS_DNS_SET_TEST_RESOLVER(const OS_DNS_RESOLVER* resolver);
