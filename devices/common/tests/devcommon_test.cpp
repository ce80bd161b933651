// Shared device pieces: frames, dumps, text cuts and the device lock.
#include <gtest/gtest.h>

#include <string>

#include "devcommon/devlock.h"
#include "devcommon/devlog.h"
#include "devcommon/dump.h"
#include "devcommon/frame.h"
#include "korv/test/fixture.h"

namespace {

TEST(DevFrame, EncodeAndClassify) {
  EXPECT_EQ(korv::dev::EncodeFrame("Y"), std::string("\0\0\0\0\0\x01Y", 7));
  const uint8_t filler[6] = {0, 0, 0, 0, 0, 0}, ctl[6] = {0, 0, 8, 1, 0, 0}, other[6] = {1, 0, 0, 0, 0, 0},
                data[6] = {0, 0, 0, 0, 0x05, 0xAE};
  EXPECT_EQ(korv::dev::DecodeFrameHeader(filler).Kind(), korv::dev::FrameKind::Filler);
  EXPECT_EQ(korv::dev::DecodeFrameHeader(ctl).Kind(), korv::dev::FrameKind::Control);
  EXPECT_EQ(korv::dev::DecodeFrameHeader(other).Kind(), korv::dev::FrameKind::OtherEmpty);
  EXPECT_EQ(korv::dev::DecodeFrameHeader(data).length, 1454);
}

TEST(DevDump, LinesFoldRepeatsAndShowDoubleByteCharacters) {
  std::string bytes(48, 'A');
  bytes += "\x82\xa0z";  // あ in CP932
  auto lines = korv::dev::DumpLines(7, "SEND", bytes.data(), bytes.size(), true);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 20), "[7] ----- [SEND] Add");
  EXPECT_NE(lines[0].find("Len=51 -----"), std::string::npos);
  EXPECT_EQ(lines[1], "[7] 00000000  41414141 41414141 41414141 41414141  [ AAAAAAAA AAAAAAAA ]");
  EXPECT_EQ(lines[2], "[7]       same as above 00000010 - 0000002f");
  EXPECT_EQ(lines[3].substr(0, 45), "[7] 00000030  82a07a                         ");
  EXPECT_NE(lines[3].find("[ あz"), std::string::npos) << lines[3];
  auto plain = korv::dev::DumpLines(7, "RECV", "\x06", 1, false);
  EXPECT_NE(plain[1].find("[ .       "), std::string::npos) << plain[1];
}

TEST(DevLog, CutsAtCharacterBoundaries) {
  EXPECT_EQ(korv::dev::CutUtf8("abcあ", 5), "abc");
  EXPECT_EQ(korv::dev::CutUtf8("abc", 5), "abc");
  EXPECT_EQ(korv::dev::Format(4, "%d-%s", 12, "xyz"), "12-x");
}

class DevLock : public korv::test::KorvTest {};

TEST_F(DevLock, OneHolderAtATime) {
  korv::dev::DeviceLock a, b;
  ASSERT_TRUE(a.Take("netlampdrv_IP127.0.0.1.lock"));
  auto child = korv::test::ForkChild([] {
    korv::dev::DeviceLock c;
    if (!c.Create("netlampdrv_IP127.0.0.1.lock")) return 1;
    return c.TryTake() ? 2 : 0;
  });
  EXPECT_EQ(korv::test::WaitChild(child), 0);
  a.Release();
  ASSERT_TRUE(b.Create("netlampdrv_IP127.0.0.1.lock"));
  EXPECT_TRUE(b.TryTake());
}

}  // namespace
