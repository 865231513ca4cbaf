// Pooled, reference-counted objects: reuse, the free limit, references, walks and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/mem.h"
#include "framework/mem_obj.h"

namespace {

// The nodes of a pool list in order, after checking its links: each node's prev is the node
// before it, the head's prev is the last node and the last node's next is NULL.
std::vector<MEMOBJ*> _ListOf(MEMOBJ* head) {
  std::vector<MEMOBJ*> nodes;
  // The bound ends the loop if a broken list runs in a circle, so that the test fails instead of
  // hanging.
  for (MEMOBJ* o = head; o && nodes.size() <= 2 * kMEMOBJPOOL_FREE_LIMIT; o = o->next) nodes.push_back(o);
  for (size_t i = 1; i < nodes.size(); ++i) {
    EXPECT_EQ(nodes[i]->prev, nodes[i - 1]) << "node " << i;
  }
  if (!nodes.empty()) {
    EXPECT_EQ(head->prev, nodes.back());
  }
  return nodes;
}

// Gives each test a fresh pool. TearDown disposes it, so a test that disposes the pool itself must
// create it again before it ends.
class MemObjTest : public ::testing::Test {
 protected:
  MEMOBJPOOL pool{};
  void SetUp() override { MEM_OBJ_POOL_CREATE(&pool); }
  void TearDown() override { MEM_OBJ_POOL_DISPOSE(&pool); }
};

TEST_F(MemObjTest, ReleasedObjectIsReusedWithRefconClearedAndBytesAsAsked) {
  // Flag 1 asks for the bytes as they are, 0 for zeroed ones, and in 5 the added bit 4 wins over
  // bit 1.
  struct Case {
    u32 flags;
    bool zeroed;
  } cases[] = {{1, false}, {0, true}, {5, true}};
  for (const Case& k : cases) {
    MEMOBJ* o = MEM_OBJ_NEW(&pool, 100, 1);
    ASSERT_NE(o, nullptr);
    std::memset(MEM_OBJ_GET_BASE(o), 0xAB, 100);
    MEM_OBJ_SET_ACTUAL_SIZE(o, 60);
    MEM_OBJ_SET_REFCON(o, 9);
    // Dropping a reference clears the handle passed in, so the address is kept apart to recognise
    // the object later.
    MEMOBJ* kept = o;
    MEM_OBJ_REFCOUNT_DEC(&o);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(pool.freeList, kept);
    MEMOBJ* again = MEM_OBJ_NEW(&pool, 80, k.flags);
    ASSERT_EQ(again, kept) << "flags " << k.flags;
    EXPECT_EQ(MEM_OBJ_GET_REFCON(again), 0u);
    EXPECT_EQ(again->refCount, 1u);
    // Reuse keeps the full capacity: 80 bytes were asked for, but the object still has its 100,
    // and zeroing reaches byte 99 too.
    EXPECT_EQ(MEM_OBJ_GET_SIZE(again), 100u);
    auto* b = static_cast<u8*>(MEM_OBJ_GET_BASE(again));
    EXPECT_EQ(b[0], k.zeroed ? 0 : 0xAB);
    EXPECT_EQ(b[99], k.zeroed ? 0 : 0xAB);
    // Zeroing also resets the actual size, while an object taken with flag 1 still carries the 60
    // of its former use.
    EXPECT_EQ(MEM_OBJ_GET_ACTUAL_SIZE(again), k.zeroed ? 0u : 60u);
    MEM_OBJ_REFCOUNT_DEC(&again);
  }
}

TEST_F(MemObjTest, NewTakesTheFirstReleasedObjectThatFitsMostRecentFirst) {
  MEMOBJ* small = MEM_OBJ_NEW(&pool, 10, 0);
  MEMOBJ* big = MEM_OBJ_NEW(&pool, 100, 0);
  MEMOBJ* big2 = MEM_OBJ_NEW(&pool, 100, 0);
  MEM_OBJ_REFCOUNT_DEC(&big2);
  MEMOBJ* bigKept = big;
  MEM_OBJ_REFCOUNT_DEC(&big);
  MEMOBJ* smallKept = small;
  MEM_OBJ_REFCOUNT_DEC(&small);  // free list: small, big, big2
  EXPECT_EQ(pool.freeCount, 3u);
  // The search starts at the front: small has 10 bytes and is skipped, and big is taken before
  // big2, which is just as large but was released earlier.
  MEMOBJ* a = MEM_OBJ_NEW(&pool, 50, 0);
  EXPECT_EQ(a, bigKept);
  MEMOBJ* b = MEM_OBJ_NEW(&pool, 5, 0);
  EXPECT_EQ(b, smallKept);
  EXPECT_EQ(pool.freeCount, 1u);
  EXPECT_EQ(pool.inUse, 2u);
  MEM_OBJ_REFCOUNT_DEC(&a);
  MEM_OBJ_REFCOUNT_DEC(&b);
}

TEST_F(MemObjTest, ListsKeepTheirOrderAndLinksThroughTakesAndReleases) {
  // Objects of sizes 10, 20, 30, 40, 50; then releases from the middle, the front and the end of
  // the used list, and takes that fit the front, the middle and the end of the free list.
  MEMOBJ* o[5];
  for (u32 i = 0; i < 5; ++i) o[i] = MEM_OBJ_NEW(&pool, 10 * (i + 1), 1);
  // A release puts the object at the front of the free list, a take appends it to the used list.
  // Both lists are compared after each step, so a row depends on all the rows before it. In the
  // first take the free sizes are 50, 10 and 30: 25 gets the 50 in front, although the 30 would be
  // a closer fit.
  struct Step {
    int release;  // index of o to release, or -1
    u32 take;     // size to take when not releasing
    int expect;   // index of the object the take must answer
    std::vector<int> used, free;
  } steps[] = {
      {2, 0, -1, {0, 1, 3, 4}, {2}},
      {0, 0, -1, {1, 3, 4}, {0, 2}},
      {4, 0, -1, {1, 3}, {4, 0, 2}},
      {-1, 25, 4, {1, 3, 4}, {0, 2}},   // first fit: the front
      {-1, 5, 0, {1, 3, 4, 0}, {2}},
      {1, 0, -1, {3, 4, 0}, {1, 2}},
      {-1, 30, 2, {3, 4, 0, 2}, {1}},  // skips 1 (20 bytes): the end
      {3, 0, -1, {4, 0, 2}, {3, 1}},
      {-1, 15, 3, {4, 0, 2, 3}, {1}},
      {4, 0, -1, {0, 2, 3}, {4, 1}},
      {0, 0, -1, {2, 3}, {0, 4, 1}},
      {-1, 45, 4, {2, 3, 4}, {0, 1}},  // skips 0 (10 bytes): the middle
  };
  MEMOBJ* kept[5];
  std::memcpy(kept, o, sizeof o);
  for (size_t n = 0; n < std::size(steps); ++n) {
    const Step& k = steps[n];
    if (k.release >= 0) {
      // The release goes through a copy because it clears its handle, and kept must go on naming
      // all five objects for the later rows.
      MEMOBJ* h = kept[k.release];
      MEM_OBJ_REFCOUNT_DEC(&h);
    } else {
      EXPECT_EQ(MEM_OBJ_NEW(&pool, k.take, 1), kept[k.expect]) << "step " << n;
    }
    std::vector<MEMOBJ*> used, free;
    for (int i : k.used) used.push_back(kept[i]);
    for (int i : k.free) free.push_back(kept[i]);
    EXPECT_EQ(_ListOf(pool.usedList), used) << "step " << n;
    EXPECT_EQ(_ListOf(pool.freeList), free) << "step " << n;
    EXPECT_EQ(pool.inUse, used.size());
    EXPECT_EQ(pool.freeCount, free.size());
  }
  // An object handed out without a reference is in no list, and its first reference links it at
  // the end of the used list.
  MEMOBJ* loose = MEM_OBJ_NEW(&pool, 20, 32 | 1);
  EXPECT_EQ(loose, kept[1]);
  EXPECT_EQ(loose->next, nullptr);
  EXPECT_EQ(loose->prev, nullptr);
  EXPECT_EQ(_ListOf(pool.freeList), std::vector<MEMOBJ*>{kept[0]});
  MEM_OBJ_REFCOUNT_INC(loose);
  EXPECT_EQ(_ListOf(pool.usedList), (std::vector<MEMOBJ*>{kept[2], kept[3], kept[4], kept[1]}));
  for (int i : {2, 3, 4, 1}) MEM_OBJ_REFCOUNT_DEC(&kept[i]);
  EXPECT_EQ(pool.usedList, nullptr);
  EXPECT_EQ(_ListOf(pool.freeList).size(), 5u);
}

TEST_F(MemObjTest, BeyondTheFreeLimitReleasedObjectsAreFreed) {
  std::vector<MEMOBJ*> objs;
  // One object more than the limit is made, so the last release finds the free list full and frees
  // its object instead of listing it.
  for (u32 i = 0; i <= kMEMOBJPOOL_FREE_LIMIT; ++i) objs.push_back(MEM_OBJ_NEW(&pool, 16, 0));
  EXPECT_EQ(pool.inUse, kMEMOBJPOOL_FREE_LIMIT + 1);
  for (MEMOBJ*& o : objs) MEM_OBJ_REFCOUNT_DEC(&o);
  EXPECT_EQ(pool.freeCount, kMEMOBJPOOL_FREE_LIMIT);
  EXPECT_EQ(pool.inUse, 0u);
}

TEST_F(MemObjTest, PoolOnlyAndUnreferencedObjects) {
  // Flag 64 takes from the free list alone: with nothing released yet the answer is NULL, not a
  // new object.
  EXPECT_EQ(MEM_OBJ_NEW(&pool, 8, 64 | 1), nullptr);
  MEMOBJ* o = MEM_OBJ_NEW(&pool, 8, 32 | 1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->refCount, 0u);
  EXPECT_EQ(pool.inUse, 0u);
  MEMOBJWALK walk;
  // The walk follows the used list, which an object without references has not joined.
  EXPECT_EQ(MEM_OBJ_POOL_WALK_FIRST(&pool, &walk, nullptr, nullptr), nullptr);
  MEM_OBJ_REFCOUNT_INC(o);
  EXPECT_EQ(pool.inUse, 1u);
  MEMOBJ* first = nullptr;
  EXPECT_EQ(MEM_OBJ_POOL_WALK_FIRST(&pool, &walk, &first, nullptr), MEM_OBJ_GET_BASE(o));
  EXPECT_EQ(first, o);
  MEMOBJ* keep = o;
  MEM_OBJ_REFCOUNT_DEC(&o);
  EXPECT_EQ(MEM_OBJ_NEW(&pool, 8, 64 | 1), keep);  // now the pool has one to give
  MEM_OBJ_REFCOUNT_DEC(&keep);
}

TEST_F(MemObjTest, HandlesThatAreNoObjectsAreIgnored) {
  // A whole zeroed header with room behind it, so that the check which turns the handle away reads
  // memory that exists.
  u8 junk[sizeof(MEMOBJ) + 8] = {};
  auto* fake = reinterpret_cast<MEMOBJ*>(junk);
  MEMOBJ* h = fake;
  MEM_OBJ_REFCOUNT_DEC(&h);
  // The handle is cleared even though there was nothing to release.
  EXPECT_EQ(h, nullptr);
  h = nullptr;
  MEM_OBJ_REFCOUNT_DEC(&h);
  MEM_OBJ_REFCOUNT_DEC(nullptr);
  EXPECT_FALSE(MEM_OBJ_CHECK(fake));
  EXPECT_EQ(MEM_OBJ_GET_BASE(fake), nullptr);
  EXPECT_EQ(MEM_OBJ_GET_SIZE(fake), 0u);
  EXPECT_FALSE(MEM_OBJ_TEST_REFCON(fake, 0, 1));
  u8 byte = 1;
  EXPECT_FALSE(MEM_OBJ_SET_DATA(fake, &byte, 1, 0));
}

TEST_F(MemObjTest, TestRefconSwapsOnlyOnAMatch) {
  // Without a pool the object stands alone, and its last release has no free list to go to.
  MEMOBJ* o = MEM_OBJ_NEW(nullptr, 4, 0);
  MEM_OBJ_SET_REFCON(o, 5);
  // Works as a compare and swap: 5 matches and becomes 7, so the second try, which still expects
  // 5, must leave the 7 in place.
  EXPECT_TRUE(MEM_OBJ_TEST_REFCON(o, 5, 7));
  EXPECT_EQ(MEM_OBJ_GET_REFCON(o), 7u);
  EXPECT_FALSE(MEM_OBJ_TEST_REFCON(o, 5, 9));
  EXPECT_EQ(MEM_OBJ_GET_REFCON(o), 7u);
  MEM_OBJ_REFCOUNT_DEC(&o);
}

TEST_F(MemObjTest, SetDataStaysInsideTheCapacity) {
  MEMOBJ* o = MEM_OBJ_NEW(&pool, 10, 0);
  const u8 src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // 4 bytes at 6 end exactly at the capacity of 10, while 5 end at 11 and are refused. In the last
  // row offset + length wraps to 1 in 32 bits, so a plain sum would wrongly seem to fit.
  struct Case {
    const void* source;
    u32 length, offset;
    bool ok;
  } cases[] = {{src, 10, 0, true}, {src, 4, 6, true},  {src, 5, 6, false},
               {src, 0, 0, false}, {nullptr, 1, 0, false}, {src, 2, 0xFFFFFFFF, false}};
  for (const Case& k : cases) EXPECT_EQ(MEM_OBJ_SET_DATA(o, k.source, k.length, k.offset), k.ok);
  auto* b = static_cast<u8*>(MEM_OBJ_GET_BASE(o));
  // Byte 5 is still from the first copy and byte 6 is the start of the second: the refused calls
  // wrote nothing.
  EXPECT_EQ(b[5], 6);
  EXPECT_EQ(b[6], 1);
  // Copying data in leaves the actual size alone; it has to be set separately.
  EXPECT_EQ(MEM_OBJ_GET_ACTUAL_SIZE(o), 0u);
  MEM_OBJ_REFCOUNT_DEC(&o);
}

TEST_F(MemObjTest, WalkEndsWhenThePoolChangesButNotForItsOwnReleases) {
  MEMOBJ* o[3];
  for (auto& p : o) p = MEM_OBJ_NEW(&pool, 8, 0);
  MEMOBJWALK walk;
  MEMOBJ* h = nullptr;
  u8 more = 0;
  EXPECT_EQ(MEM_OBJ_POOL_WALK_FIRST(&pool, &walk, &h, &more), MEM_OBJ_GET_BASE(o[0]));
  EXPECT_EQ(more, 1);
  // A new object changes the pool behind the walk's back, so the next step ends the walk although
  // two more of the first three objects were still to come.
  MEMOBJ* fourth = MEM_OBJ_NEW(&pool, 8, 0);
  EXPECT_EQ(MEM_OBJ_POOL_WALK_NEXT(&pool, &walk, &h, 0), nullptr);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(MEM_OBJ_POOL_WALK_NEXT(&pool, &walk, &h, 0), nullptr);  // stays ended
  MEM_OBJ_REFCOUNT_DEC(&fourth);

  // Releasing each visited object: all three are visited and the pool ends up empty.
  std::vector<MEMOBJ*> seen;
  void* data = MEM_OBJ_POOL_WALK_FIRST(&pool, &walk, &h, nullptr);
  while (data) {
    seen.push_back(h);
    // The last argument, 1, makes the step drop the reference of the object just visited. That
    // changes the used list too, but the walk accounts for its own release and goes on.
    data = MEM_OBJ_POOL_WALK_NEXT(&pool, &walk, &h, 1);
  }
  EXPECT_EQ(seen, (std::vector<MEMOBJ*>{o[0], o[1], o[2]}));
  EXPECT_EQ(pool.inUse, 0u);
}

TEST_F(MemObjTest, DisposedPoolLetsItsUsedObjectsLiveOn) {
  MEMOBJ* used = MEM_OBJ_NEW(&pool, 8, 0);
  MEMOBJ* released = MEM_OBJ_NEW(&pool, 8, 0);
  MEM_OBJ_REFCOUNT_DEC(&released);
  MEM_OBJ_POOL_DISPOSE(&pool);
  // Disposing the pool cuts the link from objects still in use, so their last release does not
  // reach for a pool that is gone.
  EXPECT_EQ(used->pool, nullptr);
  EXPECT_TRUE(MEM_OBJ_SET_DATA(used, "ok", 2, 0));
  MEM_OBJ_REFCOUNT_DEC(&used);  // freed now: the sanitizer sees no leak
  // TearDown disposes the pool once more and needs a valid one.
  MEM_OBJ_POOL_CREATE(&pool);
  EXPECT_EQ(pool.freeLimit, kMEMOBJPOOL_FREE_LIMIT);
}

TEST_F(MemObjTest, ObjectsPassBetweenThreads) {
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        MEMOBJ* o = MEM_OBJ_NEW(&pool, u32(8 + i % 64), 0);
        ASSERT_NE(o, nullptr);
        MEM_OBJ_REFCOUNT_INC(o);
        // Each round takes two references and drops two, through two handles because a release
        // clears the one it is given.
        MEMOBJ* second = o;
        MEM_OBJ_REFCOUNT_DEC(&o);
        MEM_OBJ_REFCOUNT_DEC(&second);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(pool.inUse, 0u);
  // Counting the nodes shows whether a race lost or doubled a link, which the counter alone would
  // hide.
  EXPECT_EQ(pool.freeCount, MEM_LLD_COUNT(pool.freeList));
}

TEST_F(MemObjTest, ObjectsTakenOnOneThreadAreReleasedOnAnotherWhileTheUsedListIsWalked) {
  constexpr int kProducers = 3, kRounds = 3000;
  std::mutex m;
  std::condition_variable cv;
  std::deque<MEMOBJ*> queue;
  int producersDone = 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers;
  for (int t = 0; t < kProducers; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        MEMOBJ* o = MEM_OBJ_NEW(&pool, u32(16 + (i + t) % 48), 1);
        ASSERT_NE(o, nullptr);
        MEM_OBJ_SET_REFCON(o, u32(t));
        // The extra reference must be taken before the push: the consumer may drop its own at
        // once, and the producer still uses o until its release below. Either side can be the one
        // that drops the last reference.
        MEM_OBJ_REFCOUNT_INC(o);  // one reference for the consumer, one dropped here
        {
          std::lock_guard<std::mutex> g(m);
          queue.push_back(o);
        }
        cv.notify_one();
        MEM_OBJ_REFCOUNT_DEC(&o);
      }
      // The count changes under the mutex because the consumer's wait reads it there. Waking one
      // thread is enough, as there is a single consumer.
      std::lock_guard<std::mutex> g(m);
      ++producersDone;
      cv.notify_one();
    });
  u32 consumed = 0;
  std::thread consumer([&] {
    std::unique_lock<std::mutex> g(m);
    for (;;) {
      // The time limit turns a lost wake-up into a failure instead of a hang. An empty queue after
      // the wait means that all producers are done, so nothing more can arrive.
      ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30),
                              [&] { return !queue.empty() || producersDone == kProducers; }));
      if (queue.empty()) return;
      MEMOBJ* o = queue.front();
      queue.pop_front();
      // The object is released outside the mutex, so pool calls overlap with the producers'. The
      // lock must be held again before the next wait.
      g.unlock();
      EXPECT_LT(MEM_OBJ_GET_REFCON(o), u32(kProducers));
      MEM_OBJ_REFCOUNT_DEC(&o);
      ++consumed;
      g.lock();
    }
  });
  std::thread walker([&] {
    while (!stop.load()) {
      MEMOBJWALK walk;
      MEMOBJ* h = nullptr;
      // Walks without releasing (last argument 0) while the other threads change the used list, so
      // a walk may end early; what counts is that each pair it answers belongs together.
      for (void* d = MEM_OBJ_POOL_WALK_FIRST(&pool, &walk, &h, nullptr); d;
           d = MEM_OBJ_POOL_WALK_NEXT(&pool, &walk, &h, 0))
        // Not read through the handle: a released object past the free limit is freed at once.
        EXPECT_EQ(d, reinterpret_cast<u8*>(h) + sizeof(MEMOBJ));
    }
  });
  // The consumer can finish only after the producers, and the walker is stopped last so that it
  // runs during the whole exchange. After the joins, consumed can be read without a lock.
  for (auto& th : producers) th.join();
  consumer.join();
  stop = true;
  walker.join();
  EXPECT_EQ(consumed, u32(kProducers * kRounds));
  EXPECT_EQ(pool.inUse, 0u);
  EXPECT_EQ(pool.usedList, nullptr);
  EXPECT_EQ(pool.freeCount, _ListOf(pool.freeList).size());
}

}  // namespace
