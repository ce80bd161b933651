// Holds written by the store are honoured by a real notification service on
// an installation made by korvinit create: a held notification is logged and
// not carried out; after the release the next one is.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "korv/profile.h"
#include "korv/test/nondefault.h"
#include "korvrecords/mrb.h"
#include "opdata/NotifyHold.h"
#include "service_road.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

class HoldRoad : public korv::test::ServiceRoad {
 protected:
  void SetUp() override {
    ServiceRoad::SetUp();
    if (HasFatalFailure()) return;
    for (const char* copy : {"lib/group/userlib.dat", "service/lib/group/userlib.dat"})
      ASSERT_TRUE(korv::test::OwnGroupValue(Install() / copy, "hanako", "MailAddress1", "hanako@example.com"));
    WriteGroup("001", "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n");
    WriteCp932(Install() / "temp" / "m.txt", "本文\n");
  }
  int Mail() {
    return Run({(program_ / "dialcmd").string(), "-e", "ops@example.com", "-fm", (Install() / "temp" / "m.txt").string()});
  }
  int Net() { return Run({(program_ / "dialcmd").string(), "-ni", "001/0001", "-v", "disk low"}); }
  std::string Daemon() const { return ReadFileBytes(SysRoot() / "linedouble" / "daemon1.log"); }
  std::string MessageLog() const {
    return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "Message.log"));
  }
  bool Sent(int nstkid) const {
    return Daemon().find("mrb type=" + std::to_string(KORV_MRB_MAIL) + " nstkid=" + std::to_string(nstkid) + " ") !=
           std::string::npos;
  }
};

TEST_F(HoldRoad, AHeldMediumAndAHeldNetAreLoggedAndReleasedAgain) {
  TKorvNotifyHold store;
  store.Media().Hold(TKorvHoldMedium::Mail);
  Start();

  ASSERT_EQ(Mail(), 0);
  ASSERT_TRUE(StoredBecomes({})) << SmainLog();
  EXPECT_TRUE(WaitFor([&] { return SmainLog().find("Media[2] is hold.") != std::string::npos; },
                      std::chrono::seconds(30)))
      << SmainLog();
  EXPECT_NE(MessageLog().find("通知番号[1] 保留中のため[ops@example.com]へのメールによる通知を行いませんでした。"),
            std::string::npos)
      << MessageLog();
  EXPECT_FALSE(Sent(1)) << Daemon();

  store.Media().Release(TKorvHoldMedium::Mail);
  ASSERT_EQ(Mail(), 0);
  ASSERT_TRUE(WaitFor([&] { return Sent(2); }, std::chrono::seconds(60))) << Daemon() << SmainLog();

  // A net of a group held through the net part.
  store.NetIds().HoldKey("001/0001");
  ASSERT_EQ(Net(), 0);
  ASSERT_TRUE(WaitFor(
      [&] {
        return MessageLog().find("通知番号[3] 001,0001,**** 保留中のため[hanako]へのメールによる通知を行いませんでした。") !=
               std::string::npos;
      },
      std::chrono::seconds(60)))
      << MessageLog();
  ASSERT_TRUE(StoredBecomes({})) << SmainLog();
  EXPECT_FALSE(Sent(3)) << Daemon();
  store.NetIds().ReleaseGroup("001");
  ASSERT_EQ(Net(), 0);
  ASSERT_TRUE(WaitFor([&] { return Sent(4); }, std::chrono::seconds(60))) << Daemon() << MessageLog();
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
