// The fax data buffer and error object.
#include <gtest/gtest.h>

#include <cstring>

#include "faxpage/faxerr.h"

TEST(FaxErr, DetailsAndMessages) {
  KSFaxErr e;
  EXPECT_EQ(e.GetLastError(), 0u);
  e.SetLastError(5, "(kept)");
  EXPECT_EQ(e.GetDetail(), "(kept)");
  e.SetLastError(5, "BUSY");
  EXPECT_EQ(e.GetDetail(), "(BUSY)");
  e.SetLastError(5, "");
  EXPECT_EQ(e.GetDetail(), "");
  const std::string m2 = e.GetMessageText(2, nullptr);
  EXPECT_EQ(m2.rfind("0002:", 0), 0u) << m2;
  EXPECT_EQ(e.GetLastError(), 2u);
  EXPECT_EQ(e.GetMessageText(87, "x"), "0087:The parameter is incorrect.(x)");
  EXPECT_EQ(e.GetMessageText(), "0087:The parameter is incorrect.(x)");  // the current error
  EXPECT_EQ(e.GetMessageText(0x7FFF1234u, nullptr), "An error occurred. Error code is 2147422772.");
  errno = 13;
  EXPECT_EQ(e.SetLastError(), 13u);
}

TEST(FaxData, GrowsInPlaceAndKeepsItsBytes) {
  KSFaxData d;
  EXPECT_EQ(d.GetMaxAllocSize(), 1024u * 1024u);
  EXPECT_EQ(d.GetAllocPtr(), nullptr);
  ASSERT_TRUE(d.Create(10, "0123456789"));
  EXPECT_EQ(d.GetSize(), 10u);
  EXPECT_EQ(d.GetAllocSize(), d.GetPageSize());
  void* base = d.GetAllocPtr();
  // Beyond the committed pages: the range is committed further, data stays.
  ASSERT_TRUE(d.SetData("xy", 2, 3 * d.GetPageSize()));
  EXPECT_EQ(d.GetSize(), 3 * d.GetPageSize() + 2);
  EXPECT_EQ(d.GetAllocPtr(), base);
  EXPECT_EQ(std::memcmp(d.Bytes(), "0123456789", 10), 0);
  EXPECT_EQ(d[10], 0);  // newly committed memory reads as zero
  ASSERT_TRUE(d.AddData("z", 1));
  char out[3] = {};
  ASSERT_TRUE(d.GetData(out, 3, 3 * d.GetPageSize()));
  EXPECT_EQ(std::string(out, 3), "xyz");
  // One byte past the end.
  EXPECT_FALSE(d.GetData(out, 1, d.GetSize()));
  EXPECT_EQ(d.GetLastError(), 14u);
  // The reserve cannot change while data are held.
  EXPECT_FALSE(d.SetMaxAllocSize(4 * 1024 * 1024));
  EXPECT_EQ(d.GetLastError(), 14u);
  // Beyond the reserve while holding data fails and the data stay.
  EXPECT_FALSE(d.SetSize(2 * 1024 * 1024));
  EXPECT_EQ(d.GetAllocPtr(), base);
  EXPECT_EQ(d.Bytes()[0], '0');
  // Shrinking only changes the data size.
  ASSERT_TRUE(d.SetSize(4));
  EXPECT_EQ(d.GetSize(), 4u);
  EXPECT_EQ(d.GetAllocSize(), 4 * d.GetPageSize());
}

TEST(FaxData, SetDataAtAnOffsetBeyondTheEnd) {
  KSFaxData d;
  ASSERT_TRUE(d.SetData("ab", 2, 0));
  ASSERT_TRUE(d.SetData("cd", 2, 100));
  EXPECT_EQ(d.GetSize(), 102u);
  EXPECT_EQ(d[100], 'c');
}

TEST(FaxData, ReserveSetBeforeTheFirstData) {
  KSFaxData d(3 * 1024 * 1024, 0);  // larger than the default reserve
  EXPECT_GE(d.GetMaxAllocSize(), 3u * 1024u * 1024u);
  ASSERT_TRUE(d.Create(3 * 1024 * 1024));
  d[3 * 1024 * 1024 - 1] = 7;
  EXPECT_FALSE(d.SetSize(d.GetMaxAllocSize() + d.GetPageSize()));
}

TEST(FaxData, CreateEmptiesAndAccessCounts) {
  KSFaxData d;
  EXPECT_EQ(d.Access(), nullptr);
  EXPECT_EQ(d.GetLastError(), 14u);
  ASSERT_TRUE(d.Create(5, "hello"));
  EXPECT_NE(d.Access(), nullptr);
  EXPECT_EQ(d.GetAccessCount(), 1u);
  d.UnAccess();
  d.UnAccess();
  EXPECT_EQ(d.GetAccessCount(), 0u);
  ASSERT_TRUE(d.Create(5));
  EXPECT_EQ(d[0], 0);  // recommitted memory is zero again
  d.Release();
  EXPECT_EQ(d.GetSize(), 0u);
  EXPECT_EQ(d.GetAllocPtr(), nullptr);
  // SetSize without a committed range sets 14, then creates.
  KSFaxData e;
  ASSERT_TRUE(e.SetSize(20));
  EXPECT_EQ(e.GetSize(), 20u);
}

TEST(FaxData, CopyAndMove) {
  KSFaxData a;
  ASSERT_TRUE(a.Create(3, "abc"));
  KSFaxData b;
  using Base = korv::fax::BasicFaxData<KSFaxErr, 0, 14>;
  const int copied = static_cast<Base&>(b).operator=(a);
  EXPECT_EQ(copied, 1);
  EXPECT_EQ(std::string(static_cast<char*>(b), 3), "abc");
  EXPECT_NE(b.GetAllocPtr(), a.GetAllocPtr());
  KSFaxData c;
  EXPECT_EQ(c << a, 1);
  EXPECT_EQ(std::string(static_cast<char*>(c), 3), "abc");
  EXPECT_EQ(a.GetSize(), 0u);
  EXPECT_EQ(a.GetAllocPtr(), nullptr);
  // The emptied source can be used again.
  ASSERT_TRUE(a.Create(2, "zz"));
  EXPECT_EQ(c[0], 'a');
}
