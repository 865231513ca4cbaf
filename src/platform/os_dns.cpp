// The host's name service: getaddrinfo, getnameinfo and the resolver library's MX query, with
// their errors turned into the resolver's system codes, and the swap to a test resolver.
#include "platform/os_dns.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// The test resolver and the calls running into each one that was installed.
std::mutex gLock;
// Signalled after each test resolver call ends; OS_DNS_SET_TEST_RESOLVER waits on it.
std::condition_variable gIdle;
OS_DNS_RESOLVER gResolver{};
bool gHaveResolver = false;
// Moves on with every OS_DNS_SET_TEST_RESOLVER, so calls are counted against the table they
// started with.
std::uint64_t gGeneration = 0;
// Calls in progress by generation. An entry is erased when its count reaches 0, so a missing key
// means that none is running.
std::map<std::uint64_t, int> gRunning;

// Runs call(table) when a test resolver is installed; answers false when none is.
template <typename F>
bool _OS_DNS_WITH_TEST(F&& call) {
  OS_DNS_RESOLVER table;
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> hold(gLock);
    if (!gHaveResolver) return false;
    // The table is copied and the call counted under one hold of the lock, so a replacement cannot
    // slip in between and miss this call.
    table = gResolver;
    generation = gGeneration;
    ++gRunning[generation];
  }
  // Runs without the lock, so a slow resolver holds up neither other lookups nor the installing of
  // a new table.
  call(table);
  {
    std::lock_guard<std::mutex> hold(gLock);
    if (--gRunning[generation] == 0) gRunning.erase(generation);
  }
  // Wakes all waiters, since several replacements may be waiting for different generations.
  gIdle.notify_all();
  return true;
}

// Errors without a case of their own, such as EAI_AGAIN, become kOS_DNS_FAILED. The guarded names
// are not defined on every platform.
int _OS_DNS_FROM_EAI(int e) {
  switch (e) {
    case 0: return kOS_DNS_OK;
    case EAI_NONAME: return kOS_DNS_BAD_NAME;
#ifdef EAI_NODATA
    case EAI_NODATA: return kOS_DNS_NO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kOS_DNS_NO_DATA;
#endif
    default: return kOS_DNS_FAILED;
  }
}

// Cuts to fit and terminates the result: "abcdef" into 4 bytes gives "abc". A null source gives an
// empty string.
void _OS_DNS_COPY(char* to, std::size_t size, const char* from) {
  if (!to || size == 0) return;
  std::size_t n = from ? strnlen(from, size - 1) : 0;
  if (n) std::memcpy(to, from, n);
  to[n] = 0;
}

int _OS_DNS_HOST_NAME_TO_ADDRESS(const char* name, OS_DNS_HOST* out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  int e = getaddrinfo(name, nullptr, &hints, &list);
  if (e) return _OS_DNS_FROM_EAI(e);
  for (addrinfo* a = list; a; a = a->ai_next) {
    // Taken before the address filter, so the name is kept even if its entry is skipped below; the
    // first one found wins.
    if (a->ai_canonname && !out->canonical[0]) _OS_DNS_COPY(out->canonical, sizeof out->canonical, a->ai_canonname);
    if (a->ai_family != AF_INET || !a->ai_addr || a->ai_addrlen < sizeof(sockaddr_in)) continue;
    std::uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
    bool seen = false;
    for (int i = 0; i < out->count; ++i) seen |= out->addresses[i] == ip;
    // Once the array is full, further addresses are dropped without an error.
    if (!seen && out->count < kOS_DNS_MAX_ADDRESSES) out->addresses[out->count++] = ip;
  }
  freeaddrinfo(list);
  return out->count ? kOS_DNS_OK : kOS_DNS_NO_DATA;
}

int _OS_DNS_HOST_ADDRESS_TO_NAME(std::uint32_t ip, char* name, std::size_t size) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes an address without a name an error; otherwise the numeric text would come
  // back as if it were a name.
  int e = getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (e) return _OS_DNS_FROM_EAI(e);
  _OS_DNS_COPY(name, size, host);
  return kOS_DNS_OK;
}

int _OS_DNS_HOST_MAIL_EXCHANGE(const char* name, OS_DNS_MX* out, int max, int* count) {
  // A private resolver state per call: the worker threads never share one.
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return kOS_DNS_FAILED;
  unsigned char answer[NS_PACKETSZ * 16];
  int n = res_nquery(&state, name, ns_c_in, ns_t_mx, answer, sizeof answer);
  // Read before res_nclose gives up the state that holds it.
  int herr = state.res_h_errno;
  res_nclose(&state);
  if (n < 0) {
    switch (herr) {
      case HOST_NOT_FOUND: return kOS_DNS_BAD_NAME;
      case NO_DATA: return kOS_DNS_NO_DATA;
      default: return kOS_DNS_FAILED;
    }
  }
  // A reply larger than the buffer comes back cut; only the part held is decoded.
  std::size_t length = std::size_t(n) < sizeof answer ? std::size_t(n) : sizeof answer;
  int e = OS_DNS_MX_DECODE(answer, length, out, max, count);
  // A well-formed reply without a usable mail-exchange record counts as no data, not as success.
  if (e == kOS_DNS_OK && *count == 0) return kOS_DNS_NO_DATA;
  return e;
}

}  // namespace

int OS_DNS_NAME_TO_ADDRESS(const char* name, OS_DNS_HOST* out) {
  if (!name || !out) return kOS_DNS_FAILED;
  // The host lookup relies on this: it appends from count 0 and fills canonical only while it is
  // empty.
  std::memset(out, 0, sizeof *out);
  int result = kOS_DNS_FAILED;
  if (_OS_DNS_WITH_TEST([&](const OS_DNS_RESOLVER& r) {
        // A function missing from an installed table fails the lookup; it does not fall back to
        // the host's service.
        result = r.nameToAddress ? r.nameToAddress(r.refcon, name, out) : kOS_DNS_FAILED;
      }))
    return result;
  return _OS_DNS_HOST_NAME_TO_ADDRESS(name, out);
}

int OS_DNS_ADDRESS_TO_NAME(std::uint32_t ip, char* name, std::size_t size) {
  if (!name || size == 0) return kOS_DNS_FAILED;
  name[0] = 0;
  int result = kOS_DNS_FAILED;
  if (_OS_DNS_WITH_TEST([&](const OS_DNS_RESOLVER& r) {
        result = r.addressToName ? r.addressToName(r.refcon, ip, name, size) : kOS_DNS_FAILED;
      })) {
    // The test resolver may have filled the whole buffer, so the terminator is forced.
    name[size - 1] = 0;
    return result;
  }
  return _OS_DNS_HOST_ADDRESS_TO_NAME(ip, name, size);
}

int OS_DNS_MAIL_EXCHANGE(const char* name, OS_DNS_MX* out, int max, int* count) {
  if (!name || !out || !count || max <= 0) return kOS_DNS_FAILED;
  *count = 0;
  std::memset(out, 0, sizeof(OS_DNS_MX) * std::size_t(max));
  int result = kOS_DNS_FAILED;
  if (_OS_DNS_WITH_TEST([&](const OS_DNS_RESOLVER& r) {
        result = r.mailExchange ? r.mailExchange(r.refcon, name, out, max, count) : kOS_DNS_FAILED;
      })) {
    // The count comes from the test resolver and bounds the loop below, so it is clamped to 0 to
    // max first.
    if (*count < 0) *count = 0;
    if (*count > max) *count = max;
    for (int i = 0; i < *count; ++i) out[i].name[kOS_DNS_NAME_MAX - 1] = 0;
    return result;
  }
  return _OS_DNS_HOST_MAIL_EXCHANGE(name, out, max, count);
}

int OS_DNS_MX_DECODE(const unsigned char* answer, std::size_t length, OS_DNS_MX* out, int max, int* count) {
  if (count) *count = 0;
  // A DNS message length fits in 16 bits, so anything longer is refused before the conversion to
  // int.
  if (!answer || !out || !count || max <= 0 || length > 0xFFFF) return kOS_DNS_FAILED;
  ns_msg message;
  if (ns_initparse(answer, int(length), &message) < 0) return kOS_DNS_FAILED;
  int records = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < records && *count < max; ++i) {
    ns_rr rr;
    if (ns_parserr(&message, ns_s_an, i, &rr) < 0) break;  // the rest of the section is unreadable
    // An answer section can also hold other kinds, such as the CNAME records that led to the name.
    if (ns_rr_type(rr) != ns_t_mx || ns_rr_class(rr) != ns_c_in) continue;
    // Preference (2 bytes), then at least the root label.
    if (ns_rr_rdlen(rr) < 3) continue;
    const unsigned char* data = ns_rr_rdata(rr);
    if (data < answer || data + ns_rr_rdlen(rr) > answer + length) continue;
    OS_DNS_MX& mx = out[*count];
    char name[NS_MAXDNAME];
    // Compression pointers refer back into the message, so its start and end are passed, not just
    // the record's data. On failure the count stays put and the next record reuses the slot.
    if (dn_expand(ns_msg_base(message), ns_msg_end(message), data + 2, name, sizeof name) < 0) continue;
    // Big-endian: bytes 0x00 0x0A give preference 10.
    mx.preference = std::uint16_t((data[0] << 8) | data[1]);
    _OS_DNS_COPY(mx.name, sizeof mx.name, name);
    std::size_t n = std::strlen(mx.name);
    // A name that is just a dot becomes empty.
    if (n && mx.name[n - 1] == '.') mx.name[n - 1] = 0;
    ++*count;
  }
  return kOS_DNS_OK;
}

// Installs the new table first, then waits for calls counted under the old generation; later calls
// already count under the new one. Must not be called from inside a resolver function, as it would
// wait for that very call to end.
void OS_DNS_SET_TEST_RESOLVER(const OS_DNS_RESOLVER* resolver) {
  std::unique_lock<std::mutex> hold(gLock);
  std::uint64_t old = gGeneration++;
  gHaveResolver = resolver != nullptr;
  gResolver = resolver ? *resolver : OS_DNS_RESOLVER{};
  // The wait releases the lock, which the running calls need in order to count themselves out.
  gIdle.wait(hold, [&] { return gRunning.count(old) == 0; });
}
