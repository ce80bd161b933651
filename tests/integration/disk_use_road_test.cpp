// A disk's use as df shows it, from the editor to the mail: a real ext4
// volume whose file system keeps 30 % of its blocks for root, filled so
// that df's use and the share of all blocks in use lie far apart. The disk
// monitor's group editor shows df's figure and sets a threshold between
// the two; the disk monitor of the real service tree (installation korvinit
// made, network and mount namespaces of the test's own, an aiosmtpd sink
// on the installation's mail server) mails it; the power monitor's reading
// of the same disk is the same figure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "forms_test_support.h"
#include "korv/diskgrped/Kvdskgrpmain.h"
#include "korv/diskgrped/Kvdskgrpprop.h"
#include "korv/mondlg/mailprop.h"
#include "korv/test/dfspace.h"
#include "korv/test/installedtree.h"
#include "korv/test/loopvolume.h"
#include "korvpowermon/target.h"
#include "logcore.h"
#include "powerlib/powerlib.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::WaitFor;
using namespace std::chrono_literals;

QString U(const char* s) { return QString::fromUtf8(s); }

constexpr const char* kAddress = "ops@example.test";

class DiskUseRoad : public korv::test::InstalledTreeTest {
 protected:
  void SetUp() override {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
    InstalledTreeTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    std::string why;
    // Not mkfs's 5 %: 30 % kept for root, so that the two counts differ by
    // far more than their rounding.
    if (!korv::test::MountLoopExt4(inst_->Base() / "disk", 64, why, 30)) GTEST_SKIP() << why;
    disk_ = inst_->Base() / "disk";
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    if (!disk_.empty()) ::umount2(disk_.c_str(), MNT_DETACH);
    InstalledTreeTest::TearDown();
  }
  // Fills the disk until df's use is about pct percent.
  void FillToDfUse(int pct) {
    const auto df = korv::test::Df(disk_);
    ASSERT_TRUE(df);
    const uint64_t room = df->usedBytes + df->availBytes;
    const off_t more = static_cast<off_t>(room * static_cast<uint64_t>(pct) / 100 - df->usedBytes);
    const int fd = ::open((disk_ / "fill").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fallocate(fd, 0, 0, more), 0) << std::strerror(errno);
    ::fsync(fd);
    ::close(fd);
  }
  // The share of all blocks in use: what the disk monitor read before.
  int AllBlocksUse() const {
    struct statvfs v {};
    if (::statvfs(disk_.c_str(), &v) != 0) return -1;
    return static_cast<int>((v.f_blocks - v.f_bfree) * 100 / v.f_blocks);
  }
  // The power monitor's measure of a computer's disk, this computer asked locally.
  int PowerMonitorReading() const {
    KorvLogHandle log = LogOpen("System", "pwcmondbg.log");
    EXPECT_EQ(Powerlib_Init(log, -1, 2000), 0);
    korv::powermon::MeasureContext ctx;
    ctx.debugLog = ctx.accessLog = log;
    ctx.stopFd = ::eventfd(0, EFD_CLOEXEC);
    korv::powermon::ComputerTarget t;
    t.name = "this";
    t.monitorType = korv::powermon::kDiskUse;
    t.infoSource = 1;  // the machine's own figures
    t.address = "127.0.0.1";
    t.drive = disk_.string();
    const bool measured = t.Monitor(ctx);
    Powerlib_Term();
    ::close(ctx.stopFd);
    LogClose(log);
    return measured ? t.value : -2;
  }
  std::string Why() const { return Logs({"Message.log", "DiskcapMon.log", "diskmondbg.log", "smtpsend.log"}); }

  fs::path disk_;
};

TEST_F(DiskUseRoad, AThresholdBetweenDfsUseAndAllBlocksInUseIsReachedAndMailed) {
  FillToDfUse(60);
  const auto df = korv::test::Df(disk_);
  ASSERT_TRUE(df);
  const int allBlocks = AllBlocksUse();
  ASSERT_GE(df->usePercent - allBlocks, 10) << "df " << df->usePercent << " %, all blocks " << allBlocks << " %";
  const int threshold = (df->usePercent + allBlocks) / 2;

  auto ed = std::make_unique<TfmDskMonGrp>();
  ed->NotifyWindow = [] {};
  ASSERT_TRUE(ed->FormCreate({}));
  ed->show();
  QApplication::processEvents();
  ed->edtGrpName->setText("dfuse");
  // Not the editor's default: a check every second, so the test need not wait.
  ed->edtInterval->setText("1");
  ed->cbxIntervalType->setCurrentIndex(0);
  ed->cbxIntervalTypeChange();
  const int used = ed->cbxMonType->findText(U("使用監視"));
  ASSERT_GE(used, 0);
  ed->cbxMonType->setCurrentIndex(used);
  emit ed->cbxMonType->activated(used);
  ASSERT_EQ(ed->cbxMonBy->currentText(), U("率(%)"));
  QTreeWidgetItem* row = nullptr;
  for (int i = 0; i < ed->lvDiskMonList->topLevelItemCount(); ++i)
    if (ed->lvDiskMonList->topLevelItem(i)->text(0) == QString::fromStdString(disk_.string()))
      row = ed->lvDiskMonList->topLevelItem(i);
  ASSERT_NE(row, nullptr) << "the mounted disk is not in the list";
  // The list's use column and the threshold dialog's figures are df's.
  EXPECT_EQ(row->text(3).toStdString(), std::to_string(df->usePercent));
  {
    DialogDriver driver;
    driver.Expect("fmDskProp", [&](QWidget* w) {
      auto* d = static_cast<TfmDskProp*>(w);
      std::map<std::string, std::string> shown;
      for (int i = 0; i < d->lvDiskDetail->topLevelItemCount(); ++i)
        shown[d->lvDiskDetail->topLevelItem(i)->text(0).toStdString()] =
            d->lvDiskDetail->topLevelItem(i)->text(1).toStdString();
      EXPECT_EQ(shown["使用率"], std::to_string(df->usePercent) + " %");
      EXPECT_EQ(shown["未使用率"], std::to_string(100 - df->usePercent) + " %");
      EXPECT_EQ(shown["未使用量"].substr(0, shown["未使用量"].find(' ')), std::to_string(df->availBytes >> 20))
          << shown["未使用量"];
      EXPECT_EQ(shown["使用量"].substr(0, shown["使用量"].find(' ')), std::to_string(df->usedBytes >> 20))
          << shown["使用量"];
      d->edtLimitRate->setText(QString::number(threshold));
      BoxAnswerer boxes;
      d->btnOK->click();
      EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
    });
    row->setCheckState(0, Qt::Checked);
    ASSERT_TRUE(driver.Done());
  }
  ed->chkSendMail->click();
  ed->UpdateOtherControls();
  {
    DialogDriver driver;
    driver.Expect("fmMailProp", [](QWidget* w) {
      auto* dlg = static_cast<TfmMailProp*>(w);
      dlg->edtMailAddr->setText(kAddress);
      dlg->btnOK->click();
    });
    ed->btnMailAdd->click();
    ASSERT_TRUE(driver.Done());
  }
  for (QCheckBox* c : ed->cbxMailLev) c->setChecked(false);
  ed->cbxMailLev[0]->setChecked(true);
  {
    BoxAnswerer boxes;
    ed->btnOK->click();
    ASSERT_EQ(ed->result(), QDialog::Accepted) << (boxes.seen.empty() ? "" : boxes.seen[0].text.toStdString());
  }
  ed.reset();

  StartService();
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& m : Mails(0, 0))
          if (m.recipients == std::vector<std::string>{kAddress}) return true;
        return false;
      },
      180s))
      << Why();
  bool reached = false;
  for (const auto& m : Mails(0, 0))
    reached = reached || m.subject == "ディスク容量監視 " + disk_.string() + " しきい値 監視値に到達しました";
  EXPECT_TRUE(reached) << Why();
  EXPECT_NE(Log("DiskcapMon.log").find("[dfuse]"), std::string::npos) << Why();

  // The power monitor reads the disk as the disk monitor and df do.
  const auto now = korv::test::Df(disk_);
  ASSERT_TRUE(now);
  EXPECT_EQ(PowerMonitorReading(), now->usePercent);
}

}  // namespace
