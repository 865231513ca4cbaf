// Pooled, reference-counted objects: reuse, the free limit, references, walks and threads.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "framework/mem.h"
#include "framework/mem_obj.h"

namespace {

class MemObjTest : public ::testing::Test {
 protected:
  MEMOBJPOOL pool{};
  void SetUp() override { MEM_OBJ_POOL_CREATE(&pool); }
  void TearDown() override { MEM_OBJ_POOL_DISPOSE(&pool); }
};

TEST_F(MemObjTest, ReleasedObjectIsReusedWithRefconClearedAndBytesAsAsked) {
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
    MEMOBJ* kept = o;
    MEM_OBJ_REFCOUNT_DEC(&o);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(pool.freeList, kept);
    MEMOBJ* again = MEM_OBJ_NEW(&pool, 80, k.flags);
    ASSERT_EQ(again, kept) << "flags " << k.flags;
    EXPECT_EQ(MEM_OBJ_GET_REFCON(again), 0u);
    EXPECT_EQ(again->refCount, 1u);
    EXPECT_EQ(MEM_OBJ_GET_SIZE(again), 100u);
    auto* b = static_cast<u8*>(MEM_OBJ_GET_BASE(again));
    EXPECT_EQ(b[0], k.zeroed ? 0 : 0xAB);
    EXPECT_EQ(b[99], k.zeroed ? 0 : 0xAB);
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
  MEMOBJ* a = MEM_OBJ_NEW(&pool, 50, 0);
  EXPECT_EQ(a, bigKept);
  MEMOBJ* b = MEM_OBJ_NEW(&pool, 5, 0);
  EXPECT_EQ(b, smallKept);
  EXPECT_EQ(pool.freeCount, 1u);
  EXPECT_EQ(pool.inUse, 2u);
  MEM_OBJ_REFCOUNT_DEC(&a);
  MEM_OBJ_REFCOUNT_DEC(&b);
}

TEST_F(MemObjTest, BeyondTheFreeLimitReleasedObjectsAreFreed) {
  std::vector<MEMOBJ*> objs;
  for (u32 i = 0; i <= kMEMOBJPOOL_FREE_LIMIT; ++i) objs.push_back(MEM_OBJ_NEW(&pool, 16, 0));
  EXPECT_EQ(pool.inUse, kMEMOBJPOOL_FREE_LIMIT + 1);
  for (MEMOBJ*& o : objs) MEM_OBJ_REFCOUNT_DEC(&o);
  EXPECT_EQ(pool.freeCount, kMEMOBJPOOL_FREE_LIMIT);
  EXPECT_EQ(pool.inUse, 0u);
}

TEST_F(MemObjTest, PoolOnlyAndUnreferencedObjects) {
  EXPECT_EQ(MEM_OBJ_NEW(&pool, 8, 64 | 1), nullptr);
  MEMOBJ* o = MEM_OBJ_NEW(&pool, 8, 32 | 1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->refCount, 0u);
  EXPECT_EQ(pool.inUse, 0u);
  MEMOBJWALK walk;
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
  u8 junk[sizeof(MEMOBJ) + 8] = {};
  auto* fake = reinterpret_cast<MEMOBJ*>(junk);
  MEMOBJ* h = fake;
  MEM_OBJ_REFCOUNT_DEC(&h);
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
  MEMOBJ* o = MEM_OBJ_NEW(nullptr, 4, 0);
  MEM_OBJ_SET_REFCON(o, 5);
  EXPECT_TRUE(MEM_OBJ_TEST_REFCON(o, 5, 7));
  EXPECT_EQ(MEM_OBJ_GET_REFCON(o), 7u);
  EXPECT_FALSE(MEM_OBJ_TEST_REFCON(o, 5, 9));
  EXPECT_EQ(MEM_OBJ_GET_REFCON(o), 7u);
  MEM_OBJ_REFCOUNT_DEC(&o);
}

TEST_F(MemObjTest, SetDataStaysInsideTheCapacity) {
  MEMOBJ* o = MEM_OBJ_NEW(&pool, 10, 0);
  const u8 src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    const void* source;
    u32 length, offset;
    bool ok;
  } cases[] = {{src, 10, 0, true}, {src, 4, 6, true},  {src, 5, 6, false},
               {src, 0, 0, false}, {nullptr, 1, 0, false}, {src, 2, 0xFFFFFFFF, false}};
  for (const Case& k : cases) EXPECT_EQ(MEM_OBJ_SET_DATA(o, k.source, k.length, k.offset), k.ok);
  auto* b = static_cast<u8*>(MEM_OBJ_GET_BASE(o));
  EXPECT_EQ(b[5], 6);
  EXPECT_EQ(b[6], 1);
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
  EXPECT_EQ(used->pool, nullptr);
  EXPECT_TRUE(MEM_OBJ_SET_DATA(used, "ok", 2, 0));
  MEM_OBJ_REFCOUNT_DEC(&used);  // freed now: the sanitizer sees no leak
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
        MEMOBJ* second = o;
        MEM_OBJ_REFCOUNT_DEC(&o);
        MEM_OBJ_REFCOUNT_DEC(&second);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(pool.inUse, 0u);
  EXPECT_EQ(pool.freeCount, MEM_LLD_COUNT(pool.freeList));
}

}  // namespace
