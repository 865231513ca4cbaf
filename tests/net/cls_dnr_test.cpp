// Name resolution against a scripted resolver: answers that need no lookup, forward, reverse and
// mail-exchange lookups, result mapping, the time-out and the late answer after it, the cache file
// and its expiry, asynchronous pipe opens by name, and the decoders of outside bytes.
#include <arpa/nameser.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "framework/ft_io.h"
#include "framework/mem.h"
#include "framework/qvt.h"
#include "net/cls_dnr.h"
#include "net_fixture.h"
#include "platform/os_dns.h"
#include "platform/os_event.h"

namespace {

// Builds the text from the length byte, since a Pascal string has no closing zero.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// A resolver that answers from tables on the workers' threads; a held name answers only once the
// test releases it.
class FakeDns {
 public:
  // The result is handed back together with whatever names and addresses are set, so a test can
  // pair kOS_DNS_OK with an empty name or no address at all.
  struct Host {
    int result = kOS_DNS_OK;
    std::string canonical;
    std::vector<u32> ips;
  };
  // Records are given out in the order listed here, not by preference, which leaves the sorting to
  // the code under test.
  struct Mail {
    int result = kOS_DNS_OK;
    std::vector<std::pair<u16, std::string>> records;
  };

  // The table holds plain function pointers, so the lambdas capture nothing and find their object
  // through refcon. That ties the table to this object's address; the mutex member already rules
  // out copying it.
  FakeDns() {
    table_.nameToAddress = [](void* self, const char* name, OS_DNS_HOST* out) {
      return static_cast<FakeDns*>(self)->Forward(name, out);
    };
    table_.addressToName = [](void* self, u32 ip, char* name, std::size_t size) {
      return static_cast<FakeDns*>(self)->Reverse(ip, name, size);
    };
    table_.mailExchange = [](void* self, const char* name, OS_DNS_MX* out, int max, int* count) {
      return static_cast<FakeDns*>(self)->Exchangers(name, out, max, count);
    };
    table_.refcon = this;
  }
  // Takes the table out of use before its memory goes, even if a test never called Uninstall
  // itself.
  ~FakeDns() { Uninstall(); }

  void Install() { OS_DNS_SET_TEST_RESOLVER(&table_); }
  // Held names are released first, because a worker waiting in Enter would otherwise have nobody
  // left to wake it. A second call, as from the destructor after TearDown, changes nothing
  // further.
  void Uninstall() {
    ReleaseAll();
    OS_DNS_SET_TEST_RESOLVER(nullptr);
  }

  // Replaces an earlier answer for the same name. The lock is needed because workers may be
  // reading the maps while the test sets them.
  void SetHost(const std::string& name, Host h) {
    std::lock_guard<std::mutex> l(lock_);
    hosts_[name] = std::move(h);
  }
  void SetReverse(u32 ip, int result, const std::string& name) {
    std::lock_guard<std::mutex> l(lock_);
    reverse_[ip] = {result, name};
  }
  void SetMail(const std::string& name, Mail m) {
    std::lock_guard<std::mutex> l(lock_);
    mail_[name] = std::move(m);
  }
  // The text must match the gate the lookup passes to Enter: the bare name for forward lookups,
  // "mx:" and the name for mail exchangers, and "rev" for reverse lookups. Hold before starting
  // the resolution, or the worker may answer first.
  void Hold(const std::string& name) {
    std::lock_guard<std::mutex> l(lock_);
    held_.insert(name);
  }
  void Release(const std::string& name) {
    {
      std::lock_guard<std::mutex> l(lock_);
      held_.erase(name);
    }
    // Waiting workers can have different gates, so all are woken and each checks its own.
    // Notifying after the inner block has given up the lock lets them take it straight away.
    changed_.notify_all();
  }
  void ReleaseAll() {
    {
      std::lock_guard<std::mutex> l(lock_);
      held_.clear();
    }
    changed_.notify_all();
  }
  // Every name asked for, in order ("mx:" before mail-exchange questions, "rev:" before reverse).
  std::vector<std::string> Asked() {
    // Hands out a copy made under the lock, so the caller can go through it while workers add
    // further questions.
    std::lock_guard<std::mutex> l(lock_);
    return asked_;
  }
  // The match is exact, including case and the "mx:" or "rev:" prefix.
  bool WasAsked(const std::string& q) {
    auto a = Asked();
    return std::find(a.begin(), a.end(), q) != a.end();
  }

 private:
  // The question is recorded before the wait, so a test can see that a held lookup has reached the
  // worker. The wait gives up the lock while it sleeps, which lets Release and Asked get in. The
  // lock ends with this method, so each caller takes it again before reading its map.
  void Enter(const std::string& q, const std::string& gate) {
    std::unique_lock<std::mutex> l(lock_);
    asked_.push_back(q);
    changed_.wait(l, [&] { return held_.count(gate) == 0; });
  }
  int Forward(const char* name, OS_DNS_HOST* out) {
    Enter(name, name);
    std::lock_guard<std::mutex> l(lock_);
    auto it = hosts_.find(name);
    // A name with no table entry counts as one that does not exist, so tests need no set-up for
    // unknown hosts.
    if (it == hosts_.end()) return kOS_DNS_BAD_NAME;
    std::snprintf(out->canonical, sizeof out->canonical, "%s", it->second.canonical.c_str());
    // Addresses are added from out->count on, so the count has to come in already set; those
    // beyond kOS_DNS_MAX_ADDRESSES are dropped.
    for (u32 ip : it->second.ips)
      if (out->count < kOS_DNS_MAX_ADDRESSES) out->addresses[out->count++] = ip;
    return it->second.result;
  }
  int Reverse(u32 ip, char* name, std::size_t size) {
    Enter("rev:" + std::to_string(ip), "rev");
    std::lock_guard<std::mutex> l(lock_);
    auto it = reverse_.find(ip);
    if (it == reverse_.end()) return kOS_DNS_BAD_NAME;
    std::snprintf(name, size, "%s", it->second.second.c_str());
    return it->second.first;
  }
  int Exchangers(const char* name, OS_DNS_MX* out, int max, int* count) {
    Enter(std::string("mx:") + name, std::string("mx:") + name);
    std::lock_guard<std::mutex> l(lock_);
    auto it = mail_.find(name);
    if (it == mail_.end()) return kOS_DNS_BAD_NAME;
    for (auto& [pref, n] : it->second.records) {
      // Records are written from *count on, which the caller must have set beforehand, and stop at
      // max so that nothing lands behind the array.
      if (*count >= max) break;
      out[*count].preference = pref;
      std::snprintf(out[*count].name, sizeof out[*count].name, "%s", n.c_str());
      ++*count;
    }
    return it->second.result;
  }

  OS_DNS_RESOLVER table_{};
  // Guards the three answer maps, the held names and the list of questions, which the test thread
  // and the workers share.
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Host> hosts_;
  std::map<u32, std::pair<int, std::string>> reverse_;
  std::map<std::string, Mail> mail_;
  std::set<std::string> held_;
  std::vector<std::string> asked_;
};

// Puts the first number in the highest byte: IP(10, 1, 2, 3) is 0x0A010203.
constexpr u32 IP(u32 a, u32 b, u32 c, u32 d) { return a << 24 | b << 16 | c << 8 | d; }

// The callback writes into this through its refcon, so an Answer must live until the callback has
// come. Until then called stays false and result -1.
struct Answer {
  bool called = false;
  i16 result = -1;
  CLS_ADR address{};
};

// Copies the whole record, so that a test can look at it after the callback has returned.
void OnAnswer(CLS_ADR* resolved, i16 result, void* refcon) {
  auto* a = static_cast<Answer*>(refcon);
  a->called = true;
  a->result = result;
  a->address = *resolved;
}

class DnrTest : public NetTest {
 protected:
  FakeDns dns;

  // The resolver goes in after the base fixture is up and comes out before that is torn down, so
  // lookups still held are let go while the rest of the fixture stands.
  void SetUp() override {
    NetTest::SetUp();
    dns.Install();
  }
  void TearDown() override {
    dns.Uninstall();
    NetTest::TearDown();
  }

  // The port also picks the kind of lookup: 25 asks for mail exchangers first, while the default
  // 8026 goes straight to the host name.
  static CLS_ADR Tcp(const std::string& host, u16 port = 8026) {
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, host.c_str());
    a.port = i16(port);
    return a;
  }
  // Starts an asynchronous resolution; the answer is filled in when the callback comes.
  void Start(const std::string& host, Answer* answer, u16 port = 8026, u8 reverse = 0) {
    // This record is gone when Start returns, possibly with the lookup still running, so results
    // are read from the one the callback receives.
    CLS_ADR a = Tcp(host, port);
    ASSERT_TRUE(CLS_DNR_RESOLVE_ADRES_CB(&a, reverse, OnAnswer, answer));
  }
  // Works for both kinds of answer: one given inside Start ends the pumping at once, a looked-up
  // one arrives while the events are pumped.
  Answer Resolve(const std::string& host, u16 port = 8026, u8 reverse = 0) {
    Answer answer;
    Start(host, &answer, port, reverse);
    EXPECT_TRUE(PumpUntil([&] { return answer.called; }));
    return answer;
  }
  bool PumpUntilAsked(const std::string& q) {
    return PumpUntil([&] { return dns.WasAsked(q); });
  }

  std::string CachePath() { return SettingsDir() + "/DNR-Cache.dat"; }
  // A missing file gives an empty vector, not a failure.
  std::vector<u8> CacheBytes() {
    std::ifstream f(CachePath(), std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
  }
  // Builds a cache file with a 12-byte header of tag, entry size and count, swapped by
  // FT_TAG_SWIXEL, followed by the entries as they lie in memory. A negative count means the true
  // number; other values let a header claim something else. The count is 64 bits wide so that
  // 0xFFFFFFFF stays distinct from the -1 default.
  static std::vector<u8> CacheFile(const std::vector<CLS_DNR_CACHE_ENTRY>& entries, u32 tag = kCLS_DNR_CACHE_TAG,
                                   u32 size = sizeof(CLS_DNR_CACHE_ENTRY), i64 count = -1) {
    FTTAG t{tag, size, count < 0 ? u32(entries.size()) : u32(count)};
    FT_TAG_SWIXEL(&t);
    std::vector<u8> bytes(sizeof t + entries.size() * sizeof(CLS_DNR_CACHE_ENTRY));
    std::memcpy(bytes.data(), &t, sizeof t);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!entries.empty()) std::memcpy(bytes.data() + sizeof t, entries.data(), entries.size() * sizeof entries[0]);
    return bytes;
  }
  void WriteCache(const std::vector<u8>& bytes) {
    std::filesystem::create_directories(SettingsDir());
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // read that follows finds the whole file.
    std::ofstream(CachePath(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    CLS_DNR_CACHE_READ();
  }
  static i32 Today() {
    QVT now;
    QVT_GET(&now);
    return i32(now.day);
  }
  // Makes an entry as a finished lookup would leave it. The resolved name is the host with ".net"
  // added, so a test can search by either text and tell which one matched.
  static CLS_DNR_CACHE_ENTRY Entry(const std::string& host, u32 ip, i32 daysAgo) {
    CLS_DNR_CACHE_ENTRY e{};
    e.address = Tcp(host);
    e.address.resolved = 1;
    e.address.ip = ip;
    CLS_IP2IPS(ip, e.address.ipText);
    QV_PSTR_FROM_C(e.address.resolvedName, (host + ".net").c_str());
    QVT_GET(&e.stamp);
    e.stamp.day = u32(Today() - daysAgo);
    e.lifetime = kCLS_DNR_LIFETIME;
    return e;
  }
  // Counts the entries in memory; CacheBytes looks at the file instead.
  u32 CacheCount() { return MEM_DB_OBJCOUNT(gCLS->cache, sizeof(CLS_DNR_CACHE_ENTRY)); }
  // Index of the first logged line holding the text, or -1.
  static int Find(const std::vector<std::string>& lines, const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return int(i);
    return -1;
  }
};

// ---- answers without a lookup ----

TEST_F(DnrTest, LoopbackAndDottedTextAnswerAtOnceWithoutLookup) {
  struct Case {
    const char* host;
    u32 ip;
    const char* name;
  } cases[] = {
      {"localhost", IP(127, 0, 0, 1), "localhost"},
      {"LocalHost", IP(127, 0, 0, 1), "localhost"},
      {"127.0.0.1", IP(127, 0, 0, 1), "localhost"},
      {"10.0.0.5", IP(10, 0, 0, 5), "10.0.0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Answer answer;
    Start(c.host, &answer);
    ASSERT_TRUE(answer.called);  // before the call returned
    EXPECT_EQ(answer.result, kCLS_DNR_OK);
    EXPECT_EQ(answer.address.resolved, 1);
    EXPECT_EQ(answer.address.ip, c.ip);
    EXPECT_EQ(S(answer.address.resolvedName), c.name);
    // The synchronous call has to give the same address for the same text.
    CLS_ADR a = Tcp(c.host);
    EXPECT_TRUE(CLS_DNR_RESOLVE_ADRES(&a, 0));
    EXPECT_EQ(a.ip, c.ip);
  }
  // An empty queue shows that these answers never became a queued lookup.
  EXPECT_EQ(gDNRQ, nullptr);
  EXPECT_TRUE(dns.Asked().empty());
}

TEST_F(DnrTest, LocalhostIgnoresTheCache) {
  // The planted entry holds a wrong address, so an answer taken from the cache would show up as
  // 10.9.9.9. Comparing the bytes before and after shows that the file was not rewritten either.
  WriteCache(CacheFile({Entry("localhost", IP(10, 9, 9, 9), 0)}));
  auto before = CacheBytes();
  CLS_ADR a = Tcp("localhost");
  ASSERT_TRUE(CLS_DNR_RESOLVE_ADRES(&a, 0));
  EXPECT_EQ(a.ip, IP(127, 0, 0, 1));
  EXPECT_EQ(CacheBytes(), before);
  EXPECT_TRUE(dns.Asked().empty());
}

TEST_F(DnrTest, NonTcpKindsAreResolvedAndBadReverseTextIsNot) {
  CLS_ADR serial;
  CLS_ADR_INIT(&serial);
  serial.kind = kCLS_ADR_SERIAL;
  EXPECT_TRUE(CLS_DNR_RESOLVE_ADRES(&serial, 0));
  EXPECT_EQ(serial.resolved, 1);

  for (const char* host : {"studio.example", "1.2.3"}) {
    SCOPED_TRACE(host);
    Answer answer;
    // strcmp returns 0 for "1.2.3", so that text is asked forward, while "studio.example" is asked
    // in reverse, where a host name is no address to start from. Both fail inside the call,
    // without a lookup.
    Start(host, &answer, 8026, std::strcmp(host, "1.2.3") ? 1 : 0);
    ASSERT_TRUE(answer.called);
    EXPECT_EQ(answer.result, kCLS_DNR_FAILED);
    EXPECT_EQ(answer.address.resolved, 0);
  }
  EXPECT_TRUE(dns.Asked().empty());
}

// ---- forward lookups ----

TEST_F(DnrTest, ForwardLookupFillsTheRecordAndIsCached) {
  // Of the two addresses the first becomes the record's ip.
  dns.SetHost("studio.example", {kOS_DNS_OK, "studio.example.net.", {IP(10, 1, 2, 3), IP(10, 1, 2, 4)}});
  Answer answer = Resolve("studio.example");
  EXPECT_EQ(answer.result, kCLS_DNR_OK);
  EXPECT_EQ(answer.address.resolved, 1);
  EXPECT_EQ(answer.address.ip, IP(10, 1, 2, 3));
  EXPECT_EQ(S(answer.address.ipText), "10.1.2.3");
  EXPECT_EQ(S(answer.address.resolvedName), "studio.example.net");  // trailing dot dropped
  EXPECT_EQ(S(answer.address.host), "studio.example");
  EXPECT_EQ(gDNRQ, nullptr);

  auto bytes = CacheBytes();
  // One entry is 468 bytes behind the 12 of the header.
  ASSERT_EQ(bytes.size(), 12u + 468u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "CASH");
  // Header numbers are stored high byte first: 468 is 0x01D4, followed by a count of 1.
  EXPECT_EQ((std::vector<u8>(bytes.begin() + 4, bytes.begin() + 12)), (std::vector<u8>{0, 0, 1, 0xD4, 0, 0, 0, 1}));

  // Later resolutions by host text or by resolved name come from the cache, also after a restart.
  CLS_DNR_CACHE_READ();
  for (const char* host : {"studio.example", "STUDIO.example.net"}) {
    Answer again;
    Start(host, &again);
    ASSERT_TRUE(again.called) << host;
    EXPECT_EQ(again.address.ip, IP(10, 1, 2, 3));
    EXPECT_EQ(S(again.address.resolvedName), "studio.example.net");
  }
  // One question in all: neither of the two later resolutions reached the resolver.
  EXPECT_EQ(dns.Asked(), std::vector<std::string>{"studio.example"});
}

TEST_F(DnrTest, ShortHostTextsAreBadNames) {
  // One character is still too short for a host name. The answer is a failure delivered through
  // the callback, and the resolver is never asked.
  for (const char* host : {"", "a"}) {
    SCOPED_TRACE(host);
    Logged();
    Answer answer = Resolve(host);
    EXPECT_EQ(answer.result, kCLS_DNR_BAD_NAME);
    EXPECT_EQ(answer.address.resolved, 0);
    auto lines = Logged();
    EXPECT_GE(Find(lines, "[OT DNR] [101]"), 0);
  }
  EXPECT_TRUE(dns.Asked().empty());
}

TEST_F(DnrTest, SystemFailuresAreMappedLoggedAndNotCached) {
  struct Case {
    FakeDns::Host answer;
    i16 result;
  } cases[] = {
      {{kOS_DNS_NO_DATA, "", {}}, kCLS_DNR_NOT_FOUND},
      {{kOS_DNS_BAD_NAME, "", {}}, kCLS_DNR_BAD_NAME},
      {{kOS_DNS_FAILED, "", {}}, kCLS_DNR_FAILED},
      {{kOS_DNS_OK, "", {IP(10, 0, 0, 1)}}, kCLS_DNR_NOT_FOUND},    // an answer without a name
      {{kOS_DNS_OK, "named.example", {}}, kCLS_DNR_NOT_FOUND},      // nor an address
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new name for each case keeps one answer from standing in for the next.
    std::string host = "fail" + std::to_string(n++) + ".example";
    SCOPED_TRACE(host);
    dns.SetHost(host, c.answer);
    Logged();
    Answer answer = Resolve(host);
    EXPECT_EQ(answer.result, c.result);
    // The number in the second brackets is the result code handed to the callback.
    EXPECT_GE(Find(Logged(), "[OT DNR] [" + std::to_string(c.result) + "]"), 0);
  }
  EXPECT_EQ(CacheCount(), 0u);
}

TEST_F(DnrTest, SynchronousCallWaitsForTheQueueInOrder) {
  dns.SetHost("first.example", {kOS_DNS_OK, "first.example", {IP(10, 0, 0, 1)}});
  dns.SetHost("second.example", {kOS_DNS_OK, "second.example", {IP(10, 0, 0, 2)}});
  Answer first;
  Start("first.example", &first);
  CLS_ADR a = Tcp("second.example");
  // Nothing is pumped here by the test. The synchronous call has to serve the queue itself, and
  // since the earlier request is ahead of its own, that one is finished too when it returns.
  ASSERT_TRUE(CLS_DNR_RESOLVE_ADRES(&a, 0));
  EXPECT_EQ(a.ip, IP(10, 0, 0, 2));
  EXPECT_EQ(S(a.ipText), "10.0.0.2");
  EXPECT_TRUE(first.called);  // queued earlier, served first
  EXPECT_EQ(dns.Asked(), (std::vector<std::string>{"first.example", "second.example"}));
  CLS_ADR unknown = Tcp("nowhere.example");
  EXPECT_FALSE(CLS_DNR_RESOLVE_ADRES(&unknown, 0));
}

TEST_F(DnrTest, AUserAbortEndsTheSynchronousWaitButNotTheLookup) {
  dns.SetHost("held.example", {kOS_DNS_OK, "held.example", {IP(10, 5, 5, 5)}});
  dns.Hold("held.example");
  CLS_ADR a = Tcp("held.example");
  // The name is held, so without the cancel this call would have no answer to return with. The
  // cancel is switched off again before the release, so the pumping below runs without it.
  OS_EVENT_SET_USER_CANCEL(true);
  EXPECT_FALSE(CLS_DNR_RESOLVE_ADRES(&a, 0));
  OS_EVENT_SET_USER_CANCEL(false);
  dns.Release("held.example");
  ASSERT_TRUE(PumpUntil([] { return gDNRQ == nullptr; }));
  EXPECT_EQ(CacheCount(), 1u);  // the answer still came and was kept
}

TEST_F(DnrTest, WithTheCacheOffNothingIsKeptOrWritten) {
  gCLS->cacheOff = 1;
  dns.SetHost("studio.example", {kOS_DNS_OK, "studio.example", {IP(10, 1, 2, 3)}});
  // With nothing kept, the second round has to ask again, which makes two questions for one name.
  for (int i = 0; i < 2; ++i) {
    CLS_ADR a = Tcp("studio.example");
    ASSERT_TRUE(CLS_DNR_RESOLVE_ADRES(&a, 0));
  }
  EXPECT_EQ(dns.Asked().size(), 2u);
  EXPECT_EQ(CacheCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(CachePath()));
}

// ---- time-out and late answers ----

TEST_F(DnrTest, NoAnswerFor120SecondsTimesOutAndTheLateAnswerIsIgnored) {
  dns.SetHost("slow.example", {kOS_DNS_OK, "slow.example", {IP(10, 6, 6, 6)}});
  dns.SetHost("next.example", {kOS_DNS_OK, "next.example", {IP(10, 7, 7, 7)}});
  dns.Hold("slow.example");
  Answer slow;
  Start("slow.example", &slow);
  // Waiting until the worker has the question makes sure the lookup is under way before the clock
  // is moved.
  ASSERT_TRUE(PumpUntilAsked("slow.example"));
  // 119 seconds must not be enough; the one second added below reaches the limit of 120.
  Advance(119);
  for (int i = 0; i < 5; ++i) Pump();
  EXPECT_FALSE(slow.called);
  Logged();
  Advance(1);
  ASSERT_TRUE(PumpUntil([&] { return slow.called; }));
  EXPECT_EQ(slow.result, kCLS_DNR_TIMEOUT);
  EXPECT_EQ(slow.address.resolved, 0);
  auto lines = Logged();
  int timeout = Find(lines, "[DNR] Timeout after 120 seconds");
  ASSERT_GE(timeout, 0);
  // The time-out is logged before the failed result. A missing result line gives -1 and fails this
  // check as well.
  EXPECT_GT(Find(lines, "[OT DNR] [102]"), timeout);

  // The next lookup is outstanding when the first one's answer finally comes: it must not be taken.
  dns.Hold("next.example");
  Answer next;
  Start("next.example", &next);
  ASSERT_TRUE(PumpUntilAsked("next.example"));
  dns.Release("slow.example");
  // The log line is the sign that the late answer has been handled; checking next before that
  // would prove nothing.
  ASSERT_TRUE(PumpUntil([&] { return WasLogged("[DNR] Late answer ignored"); }));
  EXPECT_FALSE(next.called);
  dns.Release("next.example");
  ASSERT_TRUE(PumpUntil([&] { return next.called; }));
  EXPECT_EQ(next.result, kCLS_DNR_OK);
  EXPECT_EQ(next.address.ip, IP(10, 7, 7, 7));
  EXPECT_EQ(S(next.address.resolvedName), "next.example");
}

// ---- cache expiry ----

TEST_F(DnrTest, CachedNamesExpireAfterTheirLifetime) {
  struct Case {
    i32 daysAgo;
    bool lookedUp;
  } cases[] = {{8, true}, {7, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.daysAgo);
    std::string host = "aged" + std::to_string(c.daysAgo) + ".example";
    dns.SetHost(host, {kOS_DNS_OK, host, {IP(10, 2, 2, 2)}});
    WriteCache(CacheFile({Entry(host, IP(10, 1, 1, 1), c.daysAgo)}));
    CLS_ADR a = Tcp(host);
    ASSERT_TRUE(CLS_DNR_RESOLVE_ADRES(&a, 0));
    EXPECT_EQ(dns.WasAsked(host), c.lookedUp);
    EXPECT_EQ(a.ip, c.lookedUp ? IP(10, 2, 2, 2) : IP(10, 1, 1, 1));
    // The stale entry is gone from the file, replaced by the fresh answer.
    u32 count = 0;
    auto bytes = CacheBytes();
    // The decoder returns an array that belongs to the caller, hence the MEM_DISPOSE_PTR below.
    CLS_DNR_CACHE_ENTRY* entries = CLS_DNR_CACHE_DECODE(bytes.data(), bytes.size(), &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(entries[0].address.ip, a.ip);
    MEM_DISPOSE_PTR(&entries);
  }
}

// The cache answers by host text or resolved name, case-blind, with the first entry that matches,
// and keeps answering right as entries come and go.
TEST_F(DnrTest, TheCacheAnswersTheFirstMatchByHostOrResolvedNameWhateverItsCase) {
  std::vector<CLS_DNR_CACHE_ENTRY> entries;
  for (u32 i = 0; i < 50; ++i) entries.push_back(Entry("host" + std::to_string(i) + ".example", IP(10, 4, 0, u8(i + 1)), 1));
  entries.push_back(Entry("host7.example", IP(10, 4, 9, 9), 0));  // a later copy
  // The literal is split because the c of "cole" is a hex digit and would otherwise be read as
  // part of the escape. The search below uses 0xC9 for 0xE9, so letters outside ASCII must match
  // without regard to case too.
  entries.push_back(Entry("\xe9" "cole.example", IP(10, 4, 8, 8), 0));
  WriteCache(CacheFile(entries));
  struct Case {
    const char* host;
    u32 ip;
  } cases[] = {
      {"host7.example", IP(10, 4, 0, 8)},     {"HOST7.Example", IP(10, 4, 0, 8)},
      {"host49.example.net", IP(10, 4, 0, 50)}, {"\xc9" "COLE.example", IP(10, 4, 8, 8)},
  };
  for (const Case& c : cases) {
    CLS_ADR a = Tcp(c.host);
    ASSERT_TRUE(CLS_DNR_RESOLVE_ADRES(&a, 0)) << c.host;
    EXPECT_EQ(a.ip, c.ip) << c.host;
  }
  EXPECT_TRUE(dns.Asked().empty());
  // A name looked up and added is found from then on; one that expires is looked up again.
  dns.SetHost("new.example", {kOS_DNS_OK, "new.example", {IP(10, 5, 5, 5)}});
  CLS_ADR fresh = Tcp("new.example");
  ASSERT_TRUE(CLS_DNR_RESOLVE_ADRES(&fresh, 0));
  CLS_ADR again = Tcp("NEW.example");
  ASSERT_TRUE(CLS_DNR_RESOLVE_ADRES(&again, 0));
  EXPECT_EQ(again.ip, IP(10, 5, 5, 5));
  EXPECT_EQ(dns.Asked().size(), 1u);
  // Entries keep the order of the file, so index 3 is host3. Ageing it in memory to 8 days puts it
  // past its lifetime without another read of the file.
  MEM_DB_AT<CLS_DNR_CACHE_ENTRY>(gCLS->cache, 3)->stamp.day = u32(Today() - 8);
  dns.SetHost("host3.example", {kOS_DNS_OK, "host3.example", {IP(10, 6, 6, 6)}});
  CLS_ADR aged = Tcp("host3.example");
  ASSERT_TRUE(CLS_DNR_RESOLVE_ADRES(&aged, 0));
  EXPECT_EQ(aged.ip, IP(10, 6, 6, 6));
  // 52 entries were loaded and new.example makes 53. The fresh answer for host3 takes the place of
  // the expired one, so it adds nothing.
  EXPECT_EQ(CacheCount(), u32(entries.size()) + 1);
}

TEST_F(DnrTest, EntriesWithoutLifetimeNeverExpire) {
  // At 4000 days the entry would be long expired under the normal lifetime; a lifetime of 0
  // switches the check off.
  CLS_DNR_CACHE_ENTRY e = Entry("forever.example", IP(10, 3, 3, 3), 4000);
  e.lifetime = 0;
  WriteCache(CacheFile({e}));
  CLS_ADR a = Tcp("forever.example");
  ASSERT_TRUE(CLS_DNR_RESOLVE_ADRES(&a, 0));
  EXPECT_EQ(a.ip, IP(10, 3, 3, 3));
  EXPECT_TRUE(dns.Asked().empty());
}

// ---- mail exchangers ----

TEST_F(DnrTest, MailExchangersResolveInPreferenceOrder) {
  // The records are listed with 20 before 10, so asking mx1 first proves the sorting. The
  // preferred host fills ip and resolvedName, the next one goes to moreIp[0], and the dot after
  // mx2's name is dropped before it is looked up.
  dns.SetMail("post.example", {kOS_DNS_OK, {{20, "mx2.post.example."}, {10, "mx1.post.example"}}});
  dns.SetHost("mx1.post.example", {kOS_DNS_OK, "mx1.post.example", {IP(10, 0, 0, 10)}});
  dns.SetHost("mx2.post.example", {kOS_DNS_OK, "mx2.post.example", {IP(10, 0, 0, 20)}});
  Answer answer = Resolve("post.example", 25);
  EXPECT_EQ(answer.result, kCLS_DNR_OK);
  EXPECT_EQ(answer.address.ip, IP(10, 0, 0, 10));
  EXPECT_EQ(answer.address.moreIp[0], IP(10, 0, 0, 20));
  EXPECT_EQ(S(answer.address.moreIpText[0]), "10.0.0.20");
  EXPECT_EQ(S(answer.address.resolvedName), "mx1.post.example");
  EXPECT_EQ(dns.Asked(), (std::vector<std::string>{"mx:post.example", "mx1.post.example", "mx2.post.example"}));
}

TEST_F(DnrTest, WithoutExchangersTheHostItselfIsLookedUp) {
  dns.SetMail("plain.example", {kOS_DNS_NO_DATA, {}});
  // A record with an empty name counts as no exchanger at all, just like an answer without data.
  dns.SetMail("nameless.example", {kOS_DNS_OK, {{5, ""}}});
  for (const char* host : {"plain.example", "nameless.example"}) {
    SCOPED_TRACE(host);
    dns.SetHost(host, {kOS_DNS_OK, host, {IP(10, 0, 0, 30)}});
    Answer answer = Resolve(host, 25);
    EXPECT_EQ(answer.result, kCLS_DNR_OK);
    EXPECT_EQ(answer.address.ip, IP(10, 0, 0, 30));
    EXPECT_TRUE(dns.WasAsked(host));
  }
}

TEST_F(DnrTest, LongExchangerNamesAreCutToTheirHostSlot) {
  // The name is 78 characters long and a host field holds 63, so what gets looked up is 63 times
  // the letter m.
  std::string longName = std::string(70, 'm') + ".example";
  std::string cut = longName.substr(0, 63);
  dns.SetMail("long.example", {kOS_DNS_OK, {{10, longName}}});
  dns.SetHost(cut, {kOS_DNS_OK, "mail.example", {IP(10, 0, 0, 40)}});
  Answer answer = Resolve("long.example", 25);
  EXPECT_EQ(answer.address.ip, IP(10, 0, 0, 40));
  EXPECT_TRUE(dns.WasAsked(cut));
}

// ---- reverse lookups ----

TEST_F(DnrTest, ReverseLookupNamesTheAddressOrLeavesThePlaceholder) {
  dns.SetReverse(IP(10, 0, 1, 5), kOS_DNS_OK, "studio.example.net.");
  Answer named = Resolve("10.0.1.5", 0, 1);
  EXPECT_EQ(named.result, kCLS_DNR_OK);
  EXPECT_EQ(S(named.address.resolvedName), "studio.example.net");
  EXPECT_EQ(named.address.ip, IP(10, 0, 1, 5));
  EXPECT_EQ(CacheCount(), 1u);

  // No reverse entry exists for this address, so the resolver reports a bad name and the
  // placeholder stays in resolvedName.
  Answer unknown = Resolve("10.0.1.6", 0, 1);
  EXPECT_EQ(unknown.result, kCLS_DNR_BAD_NAME);
  EXPECT_EQ(S(unknown.address.resolvedName), "unknown.machine.name");
  EXPECT_EQ(unknown.address.resolved, 1);  // the address itself is known
  EXPECT_EQ(CacheCount(), 1u);             // a failed lookup is not kept

  // The cached name answers the next reverse lookup of that address at once.
  Answer again;
  Start("10.0.1.5", &again, 0, 1);
  ASSERT_TRUE(again.called);
  EXPECT_EQ(S(again.address.resolvedName), "studio.example.net");
  EXPECT_EQ(dns.Asked().size(), 2u);
}

TEST_F(DnrTest, ThisMachinesHostNameComesFromTheReverseLookup) {
  OS_NET_IDENTITY id;
  id.machineName = "studio";
  id.ip = IP(10, 0, 1, 5);
  id.addresses = {id.ip};
  OS_NET_SET_TEST_IDENTITY(&id);
  // The library is shut down and started again so that it comes up with the test identity set just
  // before.
  _CLS_KILL(nullptr);
  ASSERT_TRUE(CLS_INIT());
  dns.SetReverse(id.ip, kOS_DNS_OK, "studio.example.net");
  Str255 dotted, host;
  EXPECT_EQ(CLS_GET_LOCAL_IPADR(dotted, host), id.ip);
  EXPECT_EQ(S(host), "studio.example.net");
}

// ---- opening pipes by name ----

class DnrPipeTest : public DnrTest {
 protected:
  Recorder server, client;
};

TEST_F(DnrPipeTest, AnAsyncOpenByNameDoesNotWaitForTheLookup) {
  CLS_EAR* ear = Listen();
  ASSERT_NE(ear, nullptr);
  ASSERT_NE(ListeningPipe(ear, &server), nullptr);
  dns.SetHost("studio.example", {kOS_DNS_OK, "studio.example", {IP(127, 0, 0, 1)}});
  dns.Hold("studio.example");
  CLS_PIPE* pipe = CLS_PIPE_NEW(&pipes, kCLS_PIPE_TCPIP, RecordStatus, &client, 0, 0);
  ASSERT_NE(pipe, nullptr);
  CLS_ADR a = Tcp("studio.example", ear->port);
  ASSERT_TRUE(CLS_PIPE_OPEN_ASYNC(pipe, &a));  // returns while the lookup is held
  EXPECT_TRUE(pipe->flags & kCLS_PIPE_F_OPENING);
  // A repeated open on a pipe that is already opening succeeds without a second lookup, as the
  // count of questions at the end confirms.
  EXPECT_TRUE(CLS_PIPE_OPEN_ASYNC(pipe, &a));  // already opening
  ASSERT_TRUE(PumpUntilAsked("studio.example"));
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(pipe));
  dns.Release("studio.example");
  ASSERT_TRUE(PumpUntil([&] { return client.Count(kCLS_PIPE_OPENED) == 1; }));
  EXPECT_EQ(pipe->address.ip, IP(127, 0, 0, 1));
  EXPECT_EQ(S(pipe->address.resolvedName), "studio.example");
  EXPECT_EQ(dns.Asked().size(), 1u);
}

TEST_F(DnrPipeTest, AnUnknownNameEndsTheOpenWithConnectFailed) {
  CLS_PIPE* pipe = CLS_PIPE_NEW(&pipes, kCLS_PIPE_TCPIP, RecordStatus, &client, 0, 0);
  ASSERT_NE(pipe, nullptr);
  CLS_ADR a = Tcp("nowhere.example", 9);
  // The call still returns true, since nothing is known about the name yet; the failure arrives
  // later as a status, and the opening flag is cleared with it.
  ASSERT_TRUE(CLS_PIPE_OPEN_ASYNC(pipe, &a));
  ASSERT_TRUE(PumpUntil([&] { return client.Count(kCLS_PIPE_CONNECT_FAILED) == 1; }));
  EXPECT_FALSE(pipe->flags & kCLS_PIPE_F_OPENING);
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(pipe));
}

TEST_F(DnrPipeTest, APipeKilledDuringItsLookupIsLeftAlone) {
  dns.SetHost("gone.example", {kOS_DNS_OK, "gone.example", {IP(127, 0, 0, 1)}});
  dns.Hold("gone.example");
  CLS_PIPE* pipe = CLS_PIPE_NEW(&pipes, kCLS_PIPE_TCPIP, RecordStatus, &client, 0, 0);
  CLS_ADR a = Tcp("gone.example", 9);
  ASSERT_TRUE(CLS_PIPE_OPEN_ASYNC(pipe, &a));
  ASSERT_TRUE(PumpUntilAsked("gone.example"));
  // The lookup outlives its pipe. When its answer comes, the pipe must not be touched and no
  // status may reach its owner, so the queue is run empty before the check.
  CLS_PIPE_KILL(pipe, &pipes);
  dns.Release("gone.example");
  ASSERT_TRUE(PumpUntil([] { return gDNRQ == nullptr; }));
  EXPECT_TRUE(client.statuses.empty());
}

TEST_F(DnrPipeTest, AnAsyncOpenOfDottedTextStartsAtOnce) {
  CLS_EAR* ear = Listen();
  ASSERT_NE(ear, nullptr);
  ASSERT_NE(ListeningPipe(ear, &server), nullptr);
  CLS_PIPE* pipe = CLS_PIPE_NEW(&pipes, kCLS_PIPE_TCPIP, RecordStatus, &client, 0, 0);
  CLS_ADR a = Tcp("127.0.0.1", ear->port);
  ASSERT_TRUE(CLS_PIPE_OPEN_ASYNC(pipe, &a));
  EXPECT_EQ(a.resolved, 1);  // resolved in place, as before
  ASSERT_TRUE(PumpUntil([&] { return client.Count(kCLS_PIPE_OPENED) == 1; }));
  // Text that is neither an address nor a name is refused inside the call, so the result is false
  // and the pipe is not left marked as opening.
  CLS_ADR bad = Tcp("1.2.3", ear->port);
  CLS_PIPE* other = CLS_PIPE_NEW(&pipes, kCLS_PIPE_TCPIP, RecordStatus, &client, 0, 0);
  EXPECT_FALSE(CLS_PIPE_OPEN_ASYNC(other, &bad));
  EXPECT_FALSE(other->flags & kCLS_PIPE_F_OPENING);
}

// ---- outside bytes ----

TEST_F(DnrTest, CacheFilesThatDoNotHoldWhatTheyClaimAreIgnored) {
  CLS_DNR_CACHE_ENTRY e = Entry("file.example", IP(10, 4, 4, 4), 0);
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    u32 count;
  } cases[] = {
      {"good", CacheFile({e, e}), 2},
      {"other tag", CacheFile({e}, FOURCC("ADDR")), 0},
      {"other size", CacheFile({e}, kCLS_DNR_CACHE_TAG, 456), 0},
      {"no entries", CacheFile({}), 0},
      {"count beyond the data", CacheFile({e}, kCLS_DNR_CACHE_TAG, 468, 2), 0},
      {"huge count", CacheFile({e}, kCLS_DNR_CACHE_TAG, 468, 0xFFFFFFFF), 0},
      {"cut tag", std::vector<u8>{'C', 'A', 'S', 'H', 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from 99 shows that the count is set to 0 for refused files too, not just left
    // alone.
    u32 count = 99;
    CLS_DNR_CACHE_ENTRY* entries = CLS_DNR_CACHE_DECODE(c.bytes.data(), c.bytes.size(), &count);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(entries != nullptr, c.count != 0);
    MEM_DISPOSE_PTR(&entries);
    // The same bytes go through the file as well, so the reader must accept and refuse the same
    // cases as the decoder.
    WriteCache(c.bytes);
    EXPECT_EQ(CacheCount(), c.count);
  }
  // Length bytes beyond their fields are cut before anything reads them.
  e.address.resolvedName[0] = 200;
  e.address.ipText[0] = 255;
  auto bytes = CacheFile({e});
  u32 count = 0;
  CLS_DNR_CACHE_ENTRY* entries = CLS_DNR_CACHE_DECODE(bytes.data(), bytes.size(), &count);
  ASSERT_EQ(count, 1u);
  // The limits are the most characters each field can hold: 65 for the resolved name and 32 for
  // the address text.
  EXPECT_LE(entries[0].address.resolvedName[0], 65);
  EXPECT_LE(entries[0].address.ipText[0], 32);
  MEM_DISPOSE_PTR(&entries);
}

// A DNS answer with the given MX records (name labels as text; "@12" makes a pointer to offset 12).
std::vector<u8> MxAnswer(const std::vector<std::pair<u16, std::vector<std::string>>>& records) {
  // The header takes 12 bytes: an identifier, the flags of an answer, one question and the number
  // of answers. That number is written as a single byte, so at most 255 records fit.
  std::vector<u8> m = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, u8(records.size()), 0, 0, 0, 0};
  auto name = [&](const std::vector<std::string>& labels) {
    for (const auto& l : labels) {
      if (l[0] == '@') {
        int at = std::stoi(l.substr(1));
        // A pointer has its two top bits set and the offset in the other 14: "@4000" becomes 0xCF
        // 0xA0. It ends the name, so no zero byte follows.
        m.push_back(u8(0xC0 | (at >> 8)));
        m.push_back(u8(at));
        return;
      }
      m.push_back(u8(l.size()));
      m.insert(m.end(), l.begin(), l.end());
    }
    m.push_back(0);
  };
  // The question's name starts right behind the header, which is why "@12" stands for
  // post.example.
  name({"post", "example"});
  m.insert(m.end(), {0, 15, 0, 1});  // question: MX, IN
  for (const auto& [pref, labels] : records) {
    // Each record has a pointer to the question's name, type 15, class 1, a lifetime of 60 and two
    // zero bytes for the data length, which is known only once the name is written.
    m.insert(m.end(), {0xC0, 12, 0, 15, 0, 1, 0, 0, 0, 60, 0, 0});
    size_t lengthAt = m.size() - 2;
    m.push_back(u8(pref >> 8));
    m.push_back(u8(pref));
    name(labels);
    // The length covers the preference and the name: for "mx2" and a pointer that is 2 + 4 + 2 =
    // 8.
    size_t rdlen = m.size() - lengthAt - 2;
    m[lengthAt] = u8(rdlen >> 8);
    m[lengthAt + 1] = u8(rdlen);
  }
  return m;
}

TEST(DnsAnswer, MailExchangeRecordsDecodeWithCompressedNames) {
  auto m = MxAnswer({{20, {"mx2", "@12"}}, {10, {"mx1", "post", "example"}}});
  OS_DNS_MX mx[4];
  int count = 0;
  ASSERT_EQ(OS_DNS_MX_DECODE(m.data(), m.size(), mx, 4, &count), kOS_DNS_OK);
  ASSERT_EQ(count, 2);
  // The decoder keeps the order of the answer, so 20 still comes before 10 here.
  EXPECT_EQ(mx[0].preference, 20);
  EXPECT_STREQ(mx[0].name, "mx2.post.example");
  EXPECT_EQ(mx[1].preference, 10);
  EXPECT_STREQ(mx[1].name, "mx1.post.example");
  // At most the number asked for.
  ASSERT_EQ(OS_DNS_MX_DECODE(m.data(), m.size(), mx, 1, &count), kOS_DNS_OK);
  EXPECT_EQ(count, 1);
}

TEST(DnsAnswer, BrokenAnswersGiveNoRecordsAndNeverReadPastTheEnd) {
  auto good = MxAnswer({{10, {"mx1", "post", "example"}}});
  // The header ends at 12, the question at 30 and the record's fixed part at 42; with 2 bytes of
  // preference and 3 for "mx" the pointer itself lies at 47.
  auto loop = MxAnswer({{10, {"mx", "@47"}}});  // a pointer that points at itself
  struct Case {
    const char* what;
    std::vector<u8> bytes;
  } cases[] = {
      {"empty", {}},
      {"header only", std::vector<u8>(good.begin(), good.begin() + 12)},
      {"cut in the record", std::vector<u8>(good.begin(), good.end() - 3)},
      {"pointer loop", loop},
      {"pointer past the end", MxAnswer({{10, {"mx", "@4000"}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OS_DNS_MX mx[4];
    // Starting from -1 proves that the decoder sets the count itself, even for an empty answer.
    int count = -1;
    OS_DNS_MX_DECODE(c.bytes.data(), c.bytes.size(), mx, 4, &count);
    EXPECT_EQ(count, 0);
  }
}

}  // namespace
