// Growable buffers: the growth and shrink rule, appends, deletes and hand-overs.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/mem.h"
#include "framework/mem_buf.h"

namespace {

TEST(MemBuf, DataSizeGrowsByStepsAndShrinksNotBelowTheMinimum) {
  MEMBUF* b = MEM_BUF_NEW(100, 64);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->allocated, 100u);
  EXPECT_EQ(MEM_BUF_GET_DATASIZE(b), 0u);
  // Each size is rounded up to a multiple of the step, 64, then raised to the minimum, 100, if it
  // is lower: 150 gives 192, 90 gives 128, while 50 gives 64 and so 100. The rows run in order on
  // one buffer, so 50 after 150 also checks that the block shrinks, and 0 that it is not given up.
  struct Step {
    u32 size, allocated;
  } steps[] = {{150, 192}, {50, 100}, {120, 128}, {90, 128}, {0, 100}, {300, 320}};
  for (const Step& s : steps) {
    ASSERT_TRUE(MEM_BUF_SET_DATASIZE(b, s.size));
    EXPECT_EQ(b->allocated, s.allocated) << "size " << s.size;
    EXPECT_EQ(MEM_GET_SIZE_PTR(b->data), s.allocated);
    EXPECT_EQ(MEM_BUF_GET_DATASIZE(b), s.size);
  }
  MEM_BUF_DISPOSE(&b);
  EXPECT_EQ(b, nullptr);
}

TEST(MemBuf, AppendGrowsByAtLeastAStepAndKeepsTheBytes) {
  MEMBUF* b = MEM_BUF_NEW(0, 16);
  ASSERT_NE(b, nullptr);
  // With a minimum of 0 there is no block until the first append.
  EXPECT_EQ(MEM_BUF_GET_DATA(b), nullptr);
  ASSERT_TRUE(MEM_BUF_ADD_MEM(b, "0123456789", 10));
  // An append that does not fit takes the larger of allocated + step and data + length: 0 + 16
  // beats 10 here, and 16 + 16 beats 20 next.
  EXPECT_EQ(b->allocated, 16u);
  ASSERT_TRUE(MEM_BUF_ADD_MEM(b, "abcdefghij", 10));
  EXPECT_EQ(b->allocated, 32u);
  ASSERT_TRUE(MEM_BUF_ADD_MEM(b, nullptr, 40));  // room only
  EXPECT_EQ(b->allocated, 60u);                  // data + length beats allocated + step
  EXPECT_EQ(MEM_BUF_GET_DATASIZE(b), 60u);
  EXPECT_EQ(std::memcmp(MEM_BUF_GET_DATA(b), "0123456789abcdefghij", 20), 0);
  MEM_BUF_DISPOSE(&b);
}

TEST(MemBuf, DeleteMovesTheTailOrCutsAtTheOffset) {
  // A range running past the end cuts the data at the offset, so 10 bytes at 95 leave 95. One
  // inside pulls the tail down: deleting 3 at 2 puts "56789" right behind "01". An offset at or
  // past the end still answers true and changes nothing.
  struct Case {
    u32 offset, length, size;
    const char* head;
  } cases[] = {{95, 10, 95, "0123456789"}, {2, 3, 97, "0156789012"}, {0, 100, 0, ""},
               {100, 5, 100, "0123456789"}, {200, 5, 100, "0123456789"}};
  for (const Case& k : cases) {
    MEMBUF* b = MEM_BUF_NEW(100, 64);
    for (int i = 0; i < 10; ++i) MEM_BUF_ADD_MEM(b, "0123456789", 10);
    ASSERT_TRUE(MEM_BUF_DELETE(b, k.offset, k.length));
    EXPECT_EQ(MEM_BUF_GET_DATASIZE(b), k.size) << k.offset << "+" << k.length;
    EXPECT_EQ(std::memcmp(MEM_BUF_GET_DATA(b), k.head, std::strlen(k.head)), 0);
    MEM_BUF_DISPOSE(&b);
  }
}

TEST(MemBuf, CopyStealSetAndCopyData) {
  MEMBUF* b = MEM_BUF_NEW(100, 64);
  MEM_BUF_ADD_MEM(b, "hello", 5);
  MEMBUF* c = MEM_BUF_COPY(b);
  ASSERT_NE(c, nullptr);
  // The copy's block fits the 5 data bytes, although the minimum of 100 is carried over.
  EXPECT_EQ(c->allocated, 5u);
  EXPECT_EQ(c->minimum, 100u);
  EXPECT_EQ(c->step, 64u);
  EXPECT_EQ(std::memcmp(MEM_BUF_GET_DATA(c), "hello", 5), 0);

  char small[3] = {};
  EXPECT_EQ(MEM_BUF_COPY_DATA(b, small, 3), small);
  EXPECT_EQ(std::memcmp(small, "hel", 3), 0);
  // Without a destination a new block is allocated, which the caller must free; the 1000 asked for
  // is cut to the 5 bytes held.
  void* fresh = MEM_BUF_COPY_DATA(b, nullptr, 1000);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(MEM_GET_SIZE_PTR(fresh), 5u);
  MEM_DISPOSE_PTR(&fresh);

  void* stolen = MEM_BUF_STEAL_DATA(b);
  EXPECT_EQ(MEM_BUF_GET_DATA(b), nullptr);
  EXPECT_EQ(MEM_BUF_GET_DATASIZE(b), 0u);
  EXPECT_EQ(b->allocated, 0u);
  ASSERT_TRUE(MEM_BUF_SET_DATA(c, stolen));  // frees c's old block
  // The size becomes that of the whole block, 100, not the 5 bytes once written to it.
  EXPECT_EQ(MEM_BUF_GET_DATASIZE(c), 100u);
  ASSERT_TRUE(MEM_BUF_SET_DATA(c, nullptr));
  EXPECT_EQ(MEM_BUF_GET_DATASIZE(c), 0u);

  MEMBUF* empty = MEM_BUF_COPY(b);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(MEM_BUF_GET_DATA(empty), nullptr);
  MEM_BUF_DISPOSE(&empty);
  MEM_BUF_DISPOSE(&b);
  MEM_BUF_DISPOSE(&c);
}

TEST(MemBuf, NullBufferAnswersNothing) {
  EXPECT_EQ(MEM_BUF_COPY(nullptr), nullptr);
  EXPECT_EQ(MEM_BUF_GET_DATA(nullptr), nullptr);
  EXPECT_EQ(MEM_BUF_GET_DATASIZE(nullptr), 0u);
  EXPECT_FALSE(MEM_BUF_SET_DATASIZE(nullptr, 1));
  EXPECT_FALSE(MEM_BUF_ADD_MEM(nullptr, "x", 1));
  EXPECT_EQ(MEM_BUF_COPY_DATA(nullptr, nullptr, 4), nullptr);
  MEMBUF* none = nullptr;
  MEM_BUF_DISPOSE(&none);
  MEM_BUF_DISPOSE(nullptr);
}

}  // namespace
