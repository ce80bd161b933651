// Saves of what the running service reads only at its start, made while it
// runs on an installation korvinit made (korvanesvc, alertcore, its line
// daemon mailing an aiosmtpd sink): the device monitor window's new watch
// the contact list's common settings and the service monitor list's
// common properties and copy each say, through the window frame, that they
// take effect at the next start. The watch is not checked
// by the running service (it decided at its start that no device monitor
// runs); once the service started again, its down mail arrives.
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <thread>

#include <chrono>
#include <filesystem>
#include <functional>

#include "devmondlg_test.h"
#include "forms_test_support.h"
#include "korv/contactlist/RelayMonList.h"
#include "korv/devmongui/DevMonDlgs.h"
#include "korv/devmongui/DevMonMain.h"
#include "korv/gui/frame.h"
#include "korv/mondlg/MonProp.h"
#include "korv/mondlg/moncopy.h"
#include "korv/profile.h"
#include "korv/svclist/srvmon.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/serviceroad.h"
#include "korv/test/ports.h"
#include "korv/codec.h"
#include "korvdevmon/kind.h"
#include "RelayMonDat.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using formstest::BoxAnswerer;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

const QString kNote = QString::fromUtf8("実行中のサービスには、サービスを再起動すると反映されます。");

class StartReadRoad : public korv::test::ServiceRoadTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceRoadTest::SetUp());
    sink_ = korv::test::SmtpSink::Start(inst_->Base() / "sink");
    ASSERT_TRUE(sink_);
    ASSERT_TRUE(korv::test::UseMailSink(Install(), sink_->Port()));
    StartService();
  }
  void TearDown() override {
    StopService();
    sink_.reset();
    ServiceRoadTest::TearDown();
  }
  // Lets the frame's deferred note show; the boxes seen meanwhile.
  static std::vector<QString> Turn(BoxAnswerer& boxes) {
    WaitFor(
        [&] {
          QApplication::processEvents();
          return !boxes.seen.empty();
        },
        3s);
    std::vector<QString> texts;
    for (const auto& b : boxes.seen) texts.push_back(b.text);
    return texts;
  }
  std::unique_ptr<korv::test::SmtpSink> sink_;
};

using devmondlgtest::OnNextModal;

TEST_F(StartReadRoad, SavesTheRunningServiceTakesAtItsStartSayItAndTheNewWatchIsMailedAfterTheRestart) {
  int argc = 1;
  char arg0[] = "devmongui";
  char* argv[] = {arg0, nullptr};
  // A service monitor group to copy, there before any window.
  fs::create_directories(Install() / "lib" / "SrvcMon");
  ASSERT_TRUE(korv::profile::WriteString((Install() / "lib" / "SrvcMon" / "SrvMon.dat").string(), "0100", "Id",
                                         "監視群"));
  korv::gui::KorvApplication app(argc, argv, {.name = "devmongui", .title = "Korvane", .instanceName = "",
                                              .needsAdmin = false});
  ASSERT_TRUE(app.Start());

  // The device monitor window: a watch of a station whose port nothing
  // listens on, its down notification to the demo net.
  {
    TfmDevMonMain fm;
    {
      BoxAnswerer quiet;
      ASSERT_TRUE(fm.FormCreate());
    }
    fm.show();
    auto& sv = fm.Pages[kDevKindService];
    fm.pageMain->setCurrentWidget(sv.tab);
    const QString port = QString::number(korv::test::FreePort());
    OnNextModal<TfmServiceEntryDlg>([&](TfmServiceEntryDlg& d) {
      d.edtIPAddress->setText("127.0.0.1");
      d.edtPortNo->setText(port);
      d.edtComment->setText(QString::fromUtf8("本社"));
      d.edtPassword->setText("pw");
      d.chkFirstNotify->setChecked(true);  // its first check's state is notified
    });
    sv.btnAdd->click();
    ASSERT_EQ(sv.list->topLevelItemCount(), 1);
    sv.edtMonInterval->setText("1");
    sv.edtNetID[1]->setText("0001");
    BoxAnswerer boxes;
    ASSERT_TRUE(fm.OnSetAndCloseClick(false));
    const std::vector<QString> seen = Turn(boxes);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], kNote);
  }
  // The contact list's common settings (the relay monitor reads them at its start).
  {
    TKorvRegDat::Reset();
    TKorvRelayMonList list(KorvInputChkDir());
    list.LoadSettings();
    TfmRlMonEnv d(nullptr, &list);
    d.show();
    QApplication::processEvents();
    d.edtIValTime->setText("7");
    BoxAnswerer boxes;
    d.btnOKClick();
    const std::vector<QString> seen = Turn(boxes);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], kNote);
  }
  // The lists' common properties and copy dialog: the service monitor's
  // file decides at the start whether it runs.
  {
    TKorvRegDat::Reset();
    TfmSrvMon fm;
    ASSERT_TRUE(fm.FormCreate());
    fm.show();
    QApplication::processEvents();
    formstest::DialogDriver props;
    props.Expect("fmMonProp", [](QWidget* w) {
      auto* d = static_cast<TfmMonProp*>(w);
      d->edtMonInterval->setText("120");
      d->btnOK->click();
    });
    {
      BoxAnswerer boxes;
      fm.btnMonProp->click();
      EXPECT_TRUE(props.Done());
      const std::vector<QString> seen = Turn(boxes);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0], kNote);
    }
    for (int i = 0; i < fm.lvMonGrp->topLevelItemCount(); ++i) {
      QTreeWidgetItem* it = fm.lvMonGrp->topLevelItem(i);
      it->setSelected(it->text(0) == QString::fromUtf8("監視群"));
      if (it->isSelected()) fm.lvMonGrp->setCurrentItem(it);
    }
    ASSERT_NE(fm.lvMonGrp->currentItem(), nullptr);
    formstest::DialogDriver copy;
    copy.Expect("fmSrvmonCopy", [](QWidget* w) {
      auto* d = static_cast<TfmMonCopy*>(w);
      d->edtCopyTo->setText(QString::fromUtf8("複製"));
      d->btnOK->click();
    });
    BoxAnswerer boxes;
    fm.pmnCopy->trigger();
    EXPECT_TRUE(copy.Done());
    const std::vector<QString> seen = Turn(boxes);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], kNote);
  }
  // The running service decided at its start: no device monitor, no mail.
  std::this_thread::sleep_for(20s);
  EXPECT_TRUE(sink_->Messages(0, 0).empty());

  // Its next start runs the watch: the down mail comes.
  StopService();
  ASSERT_NO_FATAL_FAILURE(StartService());
  const auto mails = sink_->Messages(1, 180000);
  ASSERT_FALSE(mails.empty()) << korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "Message.log"));
  EXPECT_NE(ReadFileBytes(mails[0]).find("demo@localhost"), std::string::npos) << ReadFileBytes(mails[0]);
}

}  // namespace
