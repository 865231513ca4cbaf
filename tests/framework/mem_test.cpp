// Memory blocks, lists and arrays.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/mem.h"

// A size of 0 gives no block whatever the kind, and of the kinds tried 2, 8 and 12 are refused
// while 0, 1 and 5 are accepted. The dispose call runs in the refused cases too, with a null
// pointer.
TEST(MemBlocks, NewPtrKinds) {
  struct Case {
    u32 size;
    MEMKIND kind;
    bool block;
  } cases[] = {{0, 5, false}, {100, 8, false}, {100, 2, false}, {100, 0, true},
               {100, 1, true}, {100, 5, true}, {1, 4 | 8, false}};
  for (const Case& c : cases) {
    void* p = MEM_NEW_PTR(c.size, c.kind);
    EXPECT_EQ(p != nullptr, c.block) << "size " << c.size << " kind " << c.kind;
    if (p) {
      EXPECT_EQ(MEM_GET_SIZE_PTR(p), c.size);
    }
    MEM_DISPOSE_PTR(&p);
  }
}

TEST(MemBlocks, KindZeroIsZeroFilled) {
  u8* p = static_cast<u8*>(MEM_NEW_PTR(100, 0));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  // Takes the address of the pointer in order to null it, which is what makes the second call
  // below harmless.
  MEM_DISPOSE_PTR(&p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(MEM_DISPOSE_PTR(&p), 0);  // NULL is accepted
}

TEST(MemBlocks, SetSizeGrowsShrinksAndFrees) {
  u8* p = static_cast<u8*>(MEM_NEW_PTR(10, 1));
  for (int i = 0; i < 10; ++i) p[i] = u8(i + 1);
  // Growing may move the block, so the call gets the pointer's address and other copies of the
  // pointer must be treated as stale. The 10 new bytes are zero although the block was made with
  // kind 1.
  ASSERT_TRUE(MEM_SET_SIZE_PTR(&p, 20));
  EXPECT_EQ(MEM_GET_SIZE_PTR(p), 20u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], i + 1);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(p[i], 0);
  // Shrinking, unlike growing, is expected to leave the block where it is.
  u8* before = p;
  ASSERT_TRUE(MEM_SET_SIZE_PTR(&p, 10));
  EXPECT_EQ(p, before);
  EXPECT_EQ(MEM_GET_SIZE_PTR(p), 10u);
  // Size 0 frees the block, nulls the pointer and still counts as success, so a true answer does
  // not promise a usable block.
  EXPECT_TRUE(MEM_SET_SIZE_PTR(&p, 0));
  EXPECT_EQ(p, nullptr);
  ASSERT_TRUE(MEM_SET_SIZE_PTR(&p, 4));  // no block yet: a zero-filled one
  EXPECT_EQ(std::memcmp(p, "\0\0\0\0", 4), 0);
  MEM_DISPOSE_PTR(&p);
}

TEST(MemBlocks, InsertDataClampsOffset) {
  char* p = static_cast<char*>(MEM_COPY_MEM("abcd", 4, 1));
  ASSERT_TRUE(MEM_INSERT_DATA(&p, "XY", 2, 2, 1));
  EXPECT_EQ(std::string(p, MEM_GET_SIZE_PTR(p)), "abXYcd");
  // Offset 999 is past the 6 bytes present and is cut to 6, which appends.
  ASSERT_TRUE(MEM_INSERT_DATA(&p, "!", 1, 999, 1));
  EXPECT_EQ(std::string(p, MEM_GET_SIZE_PTR(p)), "abXYcd!");
  ASSERT_TRUE(MEM_INSERT_DATA(&p, nullptr, 2, 0, 5));  // a zeroed gap at the front
  EXPECT_EQ(std::string(p, MEM_GET_SIZE_PTR(p)), std::string("\0\0abXYcd!", 9));
  // Inserting zero bytes succeeds and leaves the 9 bytes as they are.
  EXPECT_TRUE(MEM_INSERT_DATA(&p, "zz", 0, 0, 1));
  EXPECT_EQ(MEM_GET_SIZE_PTR(p), 9u);
  MEM_DISPOSE_PTR(&p);
}

// Bytes compare as signed values: 0x80 is -128 and sorts below 1, the reverse of memcmp. Callers
// that order data with both would get two different orders.
TEST(MemBytes, CompareIsSignedAndEqualNeedsAddresses) {
  const u8 a[] = {0x80}, b[] = {0x01};
  EXPECT_LT(MEM_COMPARE(a, b, 1), 0);
  EXPECT_GT(MEM_COMPARE(b, a, 1), 0);
  EXPECT_EQ(MEM_COMPARE(a, b, 0), 0);
  // A null address is unequal even for zero bytes, while two real addresses with zero bytes to
  // compare are equal whatever they hold.
  EXPECT_FALSE(MEM_EQUAL(nullptr, a, 0));
  EXPECT_TRUE(MEM_EQUAL(a, b, 0));
  EXPECT_TRUE(MEM_EQUAL("same", "same", 4));
  EXPECT_EQ(MEM_COPY_PTR(nullptr, 1), nullptr);
  EXPECT_EQ(MEM_COPY_MEM("x", 0, 1), nullptr);
}

namespace {
// The list calls get node addresses and no link offsets, so next and then prev have to stay the
// first two fields, with the payload behind them.
struct Node {
  Node* next;
  Node* prev;
  char name;
};
}  // namespace

// The list is circular in one direction only: the head's prev points to the last node, while the
// last node's next is null. Forward loops end on null, and the end is reached without a walk.
TEST(MemLists, LinkAndUnlinkKeepTheLastNodeReachable) {
  Node a{nullptr, nullptr, 'A'}, b{nullptr, nullptr, 'B'}, c{nullptr, nullptr, 'C'};
  Node* head = nullptr;
  MEM_LLD_LINK_END(&a, &head);
  MEM_LLD_LINK_END(&b, &head);
  MEM_LLD_LINK_BEFORE(&c, &head);
  EXPECT_EQ(head, &c);
  EXPECT_EQ(c.next, &a);
  EXPECT_EQ(a.next, &b);
  EXPECT_EQ(c.prev, &b);
  EXPECT_EQ(MEM_LLD_COUNT(head), 3u);
  // Positions count from 0, so in C A B position 2 is B and position 3 is past the end.
  EXPECT_EQ(MEM_LLD_GET_Nth(head, 2), &b);
  EXPECT_EQ(MEM_LLD_GET_Nth(head, 3), nullptr);
  // B is the last node, so the head's prev has to move back to A. B's own links are cleared, which
  // lets the second unlink below do nothing.
  MEM_LLD_UNLINK(&b, &head);
  EXPECT_EQ(c.prev, &a);
  EXPECT_EQ(a.next, nullptr);
  EXPECT_EQ(b.next, nullptr);
  EXPECT_EQ(b.prev, nullptr);
  MEM_LLD_UNLINK(&b, &head);  // not linked: nothing happens
  // Removing the head moves head to A, which as the single node is also the last one and so points
  // back to itself.
  MEM_LLD_UNLINK(&c, &head);
  EXPECT_EQ(head, &a);
  EXPECT_EQ(a.prev, &a);
  EXPECT_EQ(MEM_LLD_COUNT(nullptr), 0u);
}

TEST(MemLists, InsertBeforeExistingOrAtFront) {
  Node a{nullptr, nullptr, 'A'}, b{nullptr, nullptr, 'B'}, c{nullptr, nullptr, 'C'}, d{nullptr, nullptr, 'D'};
  Node* head = nullptr;
  MEM_LLD_LINK_END(&a, &head);
  MEM_LLD_LINK_END(&b, &head);
  MEM_LLD_LINK_INSERT(&c, &head, &b);        // A C B
  MEM_LLD_LINK_INSERT(&d, &head, nullptr);   // D A C B
  std::string order;
  for (Node* n = head; n; n = n->next) order += n->name;
  EXPECT_EQ(order, "DACB");
  // D became the head, so it must take over the pointer to the last node from A.
  EXPECT_EQ(head->prev, &b);
  EXPECT_EQ(b.prev, &c);
}

// Here the list calls allocate the nodes and free them again. The tests above link nodes on the
// stack, which may be unlinked but must not go to MEM_LLD_DELETE or MEM_LLD_DISPOSE.
TEST(MemLists, CreateAndDisposeOwnNodes) {
  Node* head = nullptr;
  for (char ch : {'x', 'y', 'z'}) static_cast<Node*>(MEM_LLD_CREATE_END(&head, sizeof(Node), 5))->name = ch;
  static_cast<Node*>(MEM_LLD_CREATE_BEFORE(&head, sizeof(Node), 5))->name = 'w';
  std::string order;
  for (Node* n = head; n; n = n->next) order += n->name;
  EXPECT_EQ(order, "wxyz");
  MEM_LLD_DELETE(head->next, &head);
  EXPECT_EQ(MEM_LLD_COUNT(head), 3u);
  MEM_LLD_DISPOSE(&head);
  EXPECT_EQ(head, nullptr);
}

TEST(MemArrays, AddDeleteAndInsert) {
  struct E {
    u32 a, b, c;
  };
  E* arr = nullptr;
  for (u32 i = 0; i < 3; ++i) {
    ASSERT_TRUE(MEM_DB_ADD_AT_END(&arr, sizeof(E), 5));
    arr[i] = E{i, i, i};
  }
  EXPECT_EQ(MEM_GET_SIZE_PTR(arr), 36u);
  // An array has no stored count: it is the block's size divided by the element size, here 36 /
  // 12. Each call must therefore pass the same element size.
  EXPECT_EQ(MEM_DB_OBJCOUNT(arr, sizeof(E)), 3u);
  E* at = arr;
  // Element 2 moves down into the gap and the block shrinks in place to 24 bytes.
  EXPECT_EQ(MEM_DB_DELETE_BY_INDEX(&arr, sizeof(E), 1), 1);
  EXPECT_EQ(arr, at);
  EXPECT_EQ(MEM_GET_SIZE_PTR(arr), 24u);
  EXPECT_EQ(arr[1].a, 2u);
  // out of range changes nothing
  EXPECT_EQ(MEM_DB_DELETE_BY_INDEX(&arr, sizeof(E), 2), 0);
  EXPECT_EQ(MEM_DB_OBJCOUNT(arr, sizeof(E)), 2u);
  // An index past the end is no error for an insert, although it is one for a delete.
  ASSERT_TRUE(MEM_DB_ADD_INSERT(&arr, 100, sizeof(E), 5));  // appends
  EXPECT_EQ(arr[2].a, 0u);
  arr[2].a = 9;
  ASSERT_TRUE(MEM_DB_ADD_INSERT(&arr, 0, sizeof(E), 5));    // shifts all up
  EXPECT_EQ(arr[0].a, 0u);
  EXPECT_EQ(arr[1].a, 0u);
  EXPECT_EQ(arr[2].a, 2u);
  EXPECT_EQ(arr[3].a, 9u);
  while (arr) MEM_DB_DELETE_BY_INDEX(&arr, sizeof(E), 0);
  EXPECT_EQ(MEM_DB_OBJCOUNT(arr, sizeof(E)), 0u);
}

TEST(MemArrays, OutOfRangeDeleteOnOneElementKeepsIt) {
  u32* arr = nullptr;
  ASSERT_TRUE(MEM_DB_ADD_AT_END(&arr, 4, 5));
  arr[0] = 77;
  EXPECT_EQ(MEM_DB_DELETE_BY_INDEX(&arr, 4, 5), 0);
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(arr[0], 77u);
  // Removing the last element frees the array and answers 0, the same as an index out of range.
  // Only the null pointer tells the two apart, and loops that empty an array have to test it.
  EXPECT_EQ(MEM_DB_DELETE_BY_INDEX(&arr, 4, 0), 0);
  EXPECT_EQ(arr, nullptr);
}

TEST(MemArrays, AddAtEndZeroesOnlyTheNewElement) {
  u8* arr = nullptr;
  ASSERT_TRUE(MEM_DB_ADD_AT_END(&arr, 2, 5));
  arr[0] = 1;
  arr[1] = 2;
  // With 2-byte elements, bytes 0 and 1 are the old element and bytes 2 and 3 the new one.
  ASSERT_TRUE(MEM_DB_ADD_AT_END(&arr, 2, 5));
  EXPECT_EQ(arr[0], 1);
  EXPECT_EQ(arr[1], 2);
  EXPECT_EQ(arr[2], 0);
  EXPECT_EQ(arr[3], 0);
  MEM_DISPOSE_PTR(&arr);
}

// A refused lock shows as a null block, so the unlock is checked only when there is one, and
// before the block is freed.
TEST(MemBlocks, HardwiredBlockLocksAndUnlocks) {
  void* p = MEM_NEW_PTR(64, 17);
  // Locking can be refused by the host's limits; either way the answer is consistent.
  if (p) {
    EXPECT_TRUE(MEM_HARDWIRE_PTR(p, false));
    MEM_DISPOSE_PTR(&p);
  }
  EXPECT_FALSE(MEM_HARDWIRE_PTR(nullptr, true));
  EXPECT_GT(MEM_GET_FREE(false), 0u);
}
