/*
 * Checks order, removal and ownership, first with one thread and then with four adding at once.
 * Stack items go with a null free function, heap items with one that deletes them.
 */
#include "listlib.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

std::vector<int> Walk(KorvList* l) {
  std::vector<int> out;
  for (KorvListPos p = ListGetHead(l); p;) out.push_back(*static_cast<int*>(ListGetNext(l, &p)));
  return out;
}

TEST(ListLib, AddWalkRemoveAnywhere) {
  KorvList* l = ListInit();
  int v[4] = {1, 2, 3, 4};
  KorvListPos pos[4];
  for (int i = 0; i < 4; ++i) pos[i] = ListAddTail(l, &v[i]);
  EXPECT_EQ(Walk(l), (std::vector<int>{1, 2, 3, 4}));
  // This order reaches each unlink case: two neighbours, no prev, no next, and finally a node that
  // is alone.
  EXPECT_EQ(ListRemoveAt(l, pos[1]), &v[1]);  // middle
  EXPECT_EQ(ListRemoveAt(l, pos[0]), &v[0]);  // head
  EXPECT_EQ(ListRemoveAt(l, pos[3]), &v[3]);  // tail
  EXPECT_EQ(Walk(l), (std::vector<int>{3}));
  EXPECT_EQ(ListGetCount(l), 1);
  EXPECT_EQ(ListRemoveAt(l, pos[2]), &v[2]);
  EXPECT_EQ(ListGetHead(l), nullptr);
  ListAddTail(l, &v[0]);
  EXPECT_EQ(Walk(l), (std::vector<int>{1}));
  ListDestory(l, nullptr);
}

TEST(ListLib, DestroyFreesWhatIsLeftAndThreadsMayAdd) {
  KorvList* l = ListInit();
  std::vector<std::thread> t;
  for (int i = 0; i < 4; ++i)
    t.emplace_back([l] {
      for (int k = 0; k < 1000; ++k) ListAddTail(l, new int(k));
    });
  for (auto& th : t) th.join();
  // The threads interleave freely, so the total is checked and not the order: 4 * 1000 = 4000.
  EXPECT_EQ(ListGetCount(l), 4000);
  ListDestory(l, [](void* p) { delete static_cast<int*>(p); });
}

}  // namespace
