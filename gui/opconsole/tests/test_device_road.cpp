// The device page against the real service: korvanesvc runs alertcore,
// which starts devmonsvc for the services of DevMon.dat. An item held on
// the page gets its inhibit value (3), devmonsvc goes on checking it and
// logs its down and, once the item is back, its alive notification as
// inhibited; the item beside it is notified both times. The states devmonsvc
// wrote show on the page.
#include <QTest>

#include "agent_catcher.h"
#include "forms_test_support.h"
#include "korv/opconsole/HostEdit.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "logcore.h"
#include "opdata/DevmonHold.h"
#include "service_programs.h"
#include "service_road.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::test::WaitFor;

namespace {

constexpr const char* kPassword = "Dev#Pass1";

class DeviceRoad : public korv::test::ServiceRoad {
 protected:
  void SetUp() override {
    ServiceRoad::SetUp();
    if (HasFatalFailure()) return;
    TKorvRegDat::Reset();
    UseOwnServicePrograms(program_);
    // devmonsvc's checks after the first run sendnotify, one per item.
    fs::remove(program_ / "sendnotify");
    fs::copy_file(korv::test::BuiltProgram("sendnotify"), program_ / "sendnotify");
    ASSERT_TRUE(korv::test::OperatorWithPin(Install(), "demo", kPassword));
    std::string enc;
    ASSERT_EQ(korv::strcipher::Encode("agent-pw", enc), 0);
    // The service copies the editors' files at its start: both get them.
    ASSERT_TRUE(korv::test::UseAgentSecret(Install(), "agent-pw"));
    ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/Network/network.dat"));
    pa_ = korv::test::FreePort();
    pb_ = korv::test::FreePort();
    const std::string dat = "[SERVICE]\nEntryCount=2\nMonitorType=2\nMonitorInterval=1\nDownNetID=0007\nAliveNetID=0008\n"
                            "Entry_0=127.0.0.1," + std::to_string(pa_) + "," + enc + ",held,1\nEntry_1=127.0.0.1," +
                            std::to_string(pb_) + "," + enc + ",free,1\n";
    for (const char* root : {"lib", "service/lib"}) WriteCp932(Install() / root / "DevMon/DevMon.dat", dat);
  }
  void TearDown() override {
    win_.reset();
    a_.Stop();
    b_.Stop();
    TKorvRegDat::Reset();
    ServiceRoad::TearDown();
  }
  static std::string DebugLog() {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "DevMonDbg.log")));
  }
  std::string Inhibits() const {
    const fs::path file = inst_->Base() / "inhibit.reg";
    std::error_code ec;
    fs::remove(file, ec);
    if (korv::reg::ExportReg(std::string(korv::reg::kProductRoot) + "\\Service\\DevMon\\Inhibit", file.string()) !=
        korv::reg::Status::Ok)
      return "";
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(file));
  }
  std::string Inhibited(int port, int state) const {
    return "Notify Manual Inhibit. Service[127.0.0.1," + std::to_string(port) + "] Status[" + std::to_string(state) + "]";
  }
  std::string Notified(int port, const char* net) const {
    return "Service[127.0.0.1:" + std::to_string(port) + "], NetID[" + net + "]";
  }
  std::vector<std::string> Ports(QTreeWidget* l) const {
    std::vector<std::string> out;
    for (int i = 0; i < l->topLevelItemCount(); ++i) out.push_back(l->topLevelItem(i)->text(2).toStdString());
    return out;
  }
  int pa_ = 0, pb_ = 0;
  devmontest::AgentCatcher a_, b_;
  std::unique_ptr<TcHostEdit> win_;
};

TEST_F(DeviceRoad, AnItemHeldOnThePageIsCheckedButNotNotified) {
  auto count = [&](const std::string& what) {
    const std::string log = DebugLog();
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  // Held on the page before the service starts (the buttons wait for the
  // service; the page's move does not).
  win_ = std::make_unique<TcHostEdit>();
  win_->show();
  win_->edtUserName->setText("demo");
  win_->edtPassWord->setText(kPassword);
  win_->PageControl1->setCurrentWidget(win_->stDevmon);
  ASSERT_TRUE(win_->optService->isChecked());
  EXPECT_FALSE(win_->optService->isEnabled()) << "the service does not run yet";
  ASSERT_EQ(win_->lvMonDev->topLevelItemCount(), 2);
  EXPECT_EQ(win_->lbMonDev->text(), QString::fromUtf8("現在監視中のｱﾄﾞﾚｽ一覧"));
  for (int i = 0; i < 2; ++i)
    win_->lvMonDev->topLevelItem(i)->setSelected(win_->lvMonDev->topLevelItem(i)->text(2) == QString::number(pa_));
  {
    BoxAnswerer boxes;
    win_->DevmonToHold(false);
    QTest::qWait(30);
    EXPECT_TRUE(boxes.seen.empty());
  }
  EXPECT_EQ(Ports(win_->lvHoldDev), std::vector<std::string>{std::to_string(pa_)});
  const std::string kind = "[" + std::string(korv::reg::kProductRoot) + "\\Service\\DevMon\\Inhibit\\Service]\r\n";
  const std::string inhibits = Inhibits();
  ASSERT_NE(inhibits.find(kind), std::string::npos) << inhibits;
  EXPECT_EQ(inhibits.substr(inhibits.find(kind) + kind.size()),
            "\"127.0.0.1_" + std::to_string(pa_) + "\"=dword:00000003\r\n\r\n")
      << inhibits;

  // Both down at the start: only the free one is notified, the held one checked.
  Start();
  ASSERT_TRUE(WaitFor([&] { return count(Notified(pb_, "0007")) > 0; }, std::chrono::seconds(60))) << DebugLog();
  EXPECT_TRUE(WaitFor([&] { return count(Inhibited(pa_, 1)) > 0; }, std::chrono::seconds(30))) << DebugLog();
  EXPECT_EQ(count(Notified(pa_, "0007")), 0u) << DebugLog();
  win_->btnRenewDev->click();
  EXPECT_TRUE(win_->optService->isEnabled()) << "the service runs";
  ASSERT_EQ(win_->lvHoldDev->topLevelItemCount(), 1);
  EXPECT_EQ(win_->lvHoldDev->topLevelItem(0)->text(4), QString::fromUtf8("非稼動")) << "the state devmonsvc wrote";
  EXPECT_FALSE(win_->lvHoldDev->topLevelItem(0)->icon(0).isNull()) << "the failed mark";
  EXPECT_FALSE(win_->lvHoldDev->topLevelItem(0)->text(5).isEmpty());

  // Both come alive (the next check, a minute on): again only the free one.
  ASSERT_TRUE(a_.Start(pa_));
  ASSERT_TRUE(b_.Start(pb_));
  ASSERT_TRUE(WaitFor([&] { return count(Notified(pb_, "0008")) > 0; }, std::chrono::seconds(150))) << DebugLog();
  EXPECT_TRUE(WaitFor([&] { return count(Inhibited(pa_, 0)) > 0; }, std::chrono::seconds(30))) << DebugLog();
  EXPECT_EQ(count(Notified(pa_, "0008")), 0u) << DebugLog();
  win_->btnRenewDev->click();
  ASSERT_EQ(win_->lvHoldDev->topLevelItemCount(), 1);
  EXPECT_EQ(win_->lvHoldDev->topLevelItem(0)->text(4), QString::fromUtf8("稼動")) << "the state devmonsvc wrote";

  // Released on the page: the value goes.
  win_->btnAddAllDev->click();
  EXPECT_EQ(win_->lvHoldDev->topLevelItemCount(), 0);
  EXPECT_EQ(Inhibits().find("127.0.0.1_"), std::string::npos) << Inhibits();
  win_->optPLamp->click();
  win_->close();
  TKorvDevmonHold again;
  again.Load();
  EXPECT_EQ(again.DefaultKind, 2) << "the kind shown at the close";
}

}  // namespace
