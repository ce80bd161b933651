// Arrays of fixed-size items and string maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "clibutil/qu.h"

namespace {

struct Item {
  int key;
  char tag[13];
};

std::vector<int> Keys(QU_ARY* a) {
  std::vector<int> out;
  for (size_t i = 0; i < QU_Ary_GetCount(a); ++i) {
    Item it{};
    EXPECT_EQ(QU_Ary_GetAt(a, i, &it), E_OK);
    out.push_back(it.key);
  }
  return out;
}

TEST(QuAry, InsertDeleteAndSortKeepItemsWhole) {
  QU_ARY* a = QU_Ary_Create(sizeof(Item), 0);
  ASSERT_NE(a, nullptr);
  std::vector<int> model;
  std::mt19937 rng(7);
  // Many insertions at random places force several doublings of the buffer.
  for (int i = 0; i < 500; ++i) {
    size_t at = model.empty() ? 0 : rng() % (model.size() + 1);
    Item it{i, {}};
    std::snprintf(it.tag, sizeof it.tag, "item%d", i);
    ASSERT_EQ(QU_Ary_Insert(a, at, &it), E_OK);
    model.insert(model.begin() + static_cast<long>(at), i);
  }
  EXPECT_EQ(Keys(a), model);
  ASSERT_EQ(QU_Ary_DeleteRange(a, 10, 110), E_OK);
  model.erase(model.begin() + 10, model.begin() + 110);
  ASSERT_EQ(QU_Ary_Delete(a, 0), E_OK);
  model.erase(model.begin());
  EXPECT_EQ(Keys(a), model);
  ASSERT_EQ(QU_Ary_Sort(a, [](const void* x, const void* y) {
              return static_cast<const Item*>(x)->key - static_cast<const Item*>(y)->key;
            }),
            E_OK);
  std::sort(model.begin(), model.end());
  EXPECT_EQ(Keys(a), model);
  Item it{};
  ASSERT_EQ(QU_Ary_GetAt(a, 3, &it), E_OK);
  EXPECT_EQ(std::string(it.tag), "item" + std::to_string(it.key));

  // Bounds.
  const size_t n = QU_Ary_GetCount(a);
  EXPECT_EQ(QU_Ary_GetAt(a, n, &it), E_INVALID_ARGS);
  EXPECT_EQ(QU_Ary_SetAt(a, n, &it), E_INVALID_ARGS);
  EXPECT_EQ(QU_Ary_Insert(a, n + 1, &it), E_INVALID_ARGS);
  EXPECT_EQ(QU_Ary_DeleteRange(a, 5, 4), E_INVALID_ARGS);
  EXPECT_EQ(QU_Ary_DeleteRange(a, 0, n + 1), E_INVALID_ARGS);
  EXPECT_EQ(QU_Ary_Insert(a, n, &it), E_OK);  // at the count is an append
  EXPECT_EQ(QU_Ary_Clear(a), E_OK);
  EXPECT_EQ(QU_Ary_GetCount(a), 0u);
  QU_Ary_Free(a);
  EXPECT_EQ(QU_Ary_Create(0, 10), nullptr);
}

TEST(QuAry, ForeignHandleIsRefused) {
  QU_STRMAP* m = QU_StrMap_Create();
  auto* wrong = reinterpret_cast<QU_ARY*>(m);
  int x = 1;
  EXPECT_EQ(QU_Ary_Add(wrong, &x), E_INVALID_ARGS);
  EXPECT_EQ(QU_Ary_GetCount(wrong), 0u);
  QU_Ary_Free(wrong);  // does nothing
  EXPECT_EQ(QU_StrMap_Set(m, "still", nullptr), E_OK);
  QU_StrMap_Free(m);
}

TEST(QuStrMap, BehavesLikeAMapUnderManyKeys) {
  QU_STRMAP* m = QU_StrMap_Create();
  std::map<std::string, intptr_t> model;
  for (int i = 0; i < 2000; ++i) {
    std::string k = "key" + std::to_string(i % 1500);  // some keys set twice
    ASSERT_EQ(QU_StrMap_Set(m, k.c_str(), reinterpret_cast<void*>(static_cast<intptr_t>(i))), E_OK);
    model[k] = i;
  }
  ASSERT_EQ(QU_StrMap_Set(m, "Key1", reinterpret_cast<void*>(intptr_t{-1})), E_OK);  // case matters
  model["Key1"] = -1;
  for (int i = 0; i < 1500; i += 3) {
    std::string k = "key" + std::to_string(i);
    ASSERT_EQ(QU_StrMap_Remove(m, k.c_str()), E_OK);
    model.erase(k);
  }
  EXPECT_EQ(QU_StrMap_Remove(m, "key0"), E_NOT_FOUND);
  EXPECT_EQ(QU_StrMap_GetCount(m), model.size());
  for (const auto& [k, v] : model) {
    void* got = nullptr;
    ASSERT_EQ(QU_StrMap_Find(m, k.c_str(), &got), E_OK) << k;
    EXPECT_EQ(reinterpret_cast<intptr_t>(got), v);
  }
  void* got = nullptr;
  EXPECT_EQ(QU_StrMap_Find(m, "missing", &got), E_NOT_FOUND);
  std::set<std::string> seen;
  for (QU_STRMAP_ENTRY* e = QU_StrMap_First(m); e; e = QU_StrMap_Next(m, e))
    EXPECT_TRUE(seen.insert(QU_StrMap_GetKey(e)).second) << "visited twice";
  EXPECT_EQ(seen.size(), model.size());
  QU_StrMap_Free(m);
}

TEST(ErrorNames, BothSpellings) {
  struct Case {
    int code;
    const char* library;
    const char* utility;
  };
  const Case cases[] = {
      {0, "E_OK", "E_OK"},
      {1000, "E_UNEXPECTED", "E_UNEXPECTED_ERROR"},
      {1004, "E_BAD_FORMAT", "E_BADFORMAT"},
      {1008, "E_NOT_SUPPORTED", "E_NOTSUPPORTED"},
      {1016, "E_TERMINATED", "E_TERMINATED"},
      {1020, "E_CERT_INVALID", "UNKNOWN_ERROR"},
      {1101, "UNKNOWN_ERROR", "E_NOT_SUPPORTED_AUTH"},
      {1205, "E_DISCONNECTED", "E_DISCONNECTED"},
      {9004, "E_INVALID_ADDRESS", "E_INVALID_ADDRESS"},
      {-1, "UNKNOWN_ERROR", "UNKNOWN_ERROR"},
      {1102, "UNKNOWN_ERROR", "UNKNOWN_ERROR"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(KorvGetErrorName(c.code), c.library) << c.code;
    EXPECT_STREQ(QU_GetErrorName(c.code), c.utility) << c.code;
  }
}

}  // namespace
