// The device monitor settings window on installations made by korvinit:
// the saved fixture through every page and back byte for byte, the page
// checks, the modem rows from Setting\Port, entries added through the real
// dialogs and read back by the service's own reader, the kind calendar's
// first start, a failed save, and a second start of the real program.
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>

#include "devmondlg_test.h"
#include "korv/devmongui/DevMonDlgs.h"
#include "korv/devmongui/DevMonMain.h"
#include "korv/forms/calmain.h"
#include "korv/gui/frame.h"
#include "korv/forms/hidewnd.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "korvdevmon/kind.h"
#include "korvdevmon/kinds.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

QString U(const char* s) { return QString::fromUtf8(s); }
const fs::path kFixtures = KORV_DEVMONDAT_FIXTURES;

using devmondlgtest::OnNextModal;

class DevMonMain : public devmondlgtest::DevMonDlg {
 protected:
  fs::path Dir() const { return Install() / "lib" / "DevMon"; }
  fs::path Dat() const { return Dir() / "DevMon.dat"; }
  std::string DatBytes() const { return fs::exists(Dat()) ? ReadFileBytes(Dat()) : std::string(); }
  std::unique_ptr<TfmDevMonMain> Open() {
    auto fm = std::make_unique<TfmDevMonMain>();
    BoxAnswerer boxes;
    EXPECT_TRUE(fm->FormCreate());
    fm->show();
    QApplication::processEvents();
    for (const auto& b : boxes.seen) ADD_FAILURE() << "box at start-up: " << b.text.toStdString();
    return fm;
  }
  void PutSavedFixture() {
    fs::create_directories(Dir());
    WriteFileBytes(Dat(), ReadFileBytes(kFixtures / "devmon_saved.dat"));
    for (const char* c : {"caldev_serv.tca", "caldev_modem.tca", "caldev.tca"})
      TKorvCalender().SaveToFile((Dir() / c).string());
    for (const char* s : {"schdev_plamp.tsh", "schdev_modem.tsh"}) TKorvMonSchedule().SaveToFile((Dir() / s).string());
  }
  static void Port(const std::string& name, int modemType, int portType, const std::string& line) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Port\\" + name, k),
              korv::reg::Status::Ok);
    k->SetDword("ModemType", static_cast<uint32_t>(modemType));
    k->SetDword("PortType", static_cast<uint32_t>(portType));
    k->SetString("LineNumber", line);
  }
  static void DropPort(const std::string& name) {
    TRegistryEx reg;
    ASSERT_TRUE(reg.DeleteKey(std::string(kKorvRootKey) + "\\Setting\\Port\\" + name));
  }
  // Leaves the shown page of tabs for another: true when the check let it go.
  static bool Leave(QTabWidget* tabs, int to) {
    tabs->setCurrentIndex(to);
    QApplication::processEvents();
    return tabs->currentIndex() == to;
  }
  static QStringList Column(QTreeWidget* list, int col) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(col);
    return out;
  }
};

TEST_F(DevMonMain, SavedFileShowsOnEveryPageAndSavesBackByteForByte) {
  // The fixture names a request target: a model that relays (not the
  // default 1, which refuses targets) takes it as saved.
  ASSERT_TRUE(korv::test::UseProductModel(2));
  PutSavedFixture();
  const std::string before = DatBytes();
  auto fm = Open();
  auto& sv = fm->Pages[kDevKindService];
  EXPECT_EQ(sv.edtMonInterval->text(), "5");
  EXPECT_TRUE(sv.optMonParallel->isChecked());
  EXPECT_TRUE(sv.edtMonParallelCount->isEnabled());
  EXPECT_EQ(sv.edtMonParallelCount->text(), "3");
  EXPECT_TRUE(sv.chkFirstNotify->isChecked());
  EXPECT_TRUE(sv.optCalSet->isChecked() && sv.btnCalSet->isEnabled());
  EXPECT_TRUE(sv.optSchNone->isChecked() && !sv.btnSchSet->isEnabled());
  EXPECT_EQ(sv.edtNetID[0]->text(), "0001");
  EXPECT_EQ(sv.cbxDtopFrame[0]->currentText(), U("ﾌﾚｰﾑ-2"));
  EXPECT_EQ(sv.edtTo[0]->text(), "192.0.2.1:1800");
  EXPECT_EQ(Column(sv.list, 1).value(1), U("説明, \"引用\" 付き"));
  EXPECT_EQ(fm->Pages[kDevKindPlamp].cbxDtopFrame[1]->currentText(), U("ﾌﾚｰﾑ-8"));
  EXPECT_EQ(Column(fm->Pages[kDevKindPlamp].list, 1).value(2), U("ISA 信号灯"));
  // The modem page's dependent controls follow what was loaded.
  auto& mo = fm->Pages[kDevKindModem];
  const auto& mk = fm->Data().Kinds[kDevKindModem];
  EXPECT_EQ(mo.edtMonParallelCount->isEnabled(), mk.MonitorType == 2);
  EXPECT_EQ(mo.btnCalSet->isEnabled(), mk.UseCalendar);
  EXPECT_EQ(mo.btnSchSet->isEnabled(), mk.UseSchedule);
  ASSERT_EQ(mo.list->topLevelItemCount(), mk.Items->Count());
  for (int i = 0; i < mo.list->topLevelItemCount(); ++i)
    EXPECT_EQ(mo.list->topLevelItem(i)->checkState(0) == Qt::Checked,
              static_cast<TKorvDevMonItemModem*>(mk.Items->Get(i))->Monitored);
  EXPECT_EQ(fm->pageMain->currentWidget(), fm->tabCommon);

  BoxAnswerer boxes;
  fm->btnApply->click();
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(fm->isVisible());
  EXPECT_EQ(DatBytes(), before);
  // OK ends the window with the same file.
  fm->btnOK->click();
  EXPECT_FALSE(fm->isVisible());
  EXPECT_EQ(fm->result(), QDialog::Accepted);
  EXPECT_EQ(DatBytes(), before);
}

TEST_F(DevMonMain, PageChecksRefuseInOrderAndWriteNothing) {
  auto fm = Open();
  auto& p = fm->Pages[kDevKindService];
  fm->pageMain->setCurrentWidget(p.tab);
  const char* kInterval = "監視間隔には 1 - 100 の値を指定して下さい";
  const char* kParallel = "同時監視数には 1 - 10 の値を指定して下さい";
  const char* kNet = "連絡網IDには 0001 - 9998 の数値を指定して下さい";
  const char* kId = "通知IDには4桁の半角数字を指定して下さい";
  struct Row {
    const char *interval, *parallel;
    bool parallelOn;
    const char *netId, *notifyId;
    int sub;
    const char* message;
    int focus;  // 0 interval, 1 parallel, 2 net ID, 3 notify ID
  };
  const Row rows[] = {
      {"0", "5", false, "", "", 0, kInterval, 0},
      {"101", "5", false, "", "", 0, kInterval, 0},
      {"abc", "abc", true, "0000", "", 0, kInterval, 0},
      {"1", "abc", false, "", "", 0, nullptr, 0},  // 順次: the count is not checked
      {"100", "0", true, "", "", 0, kParallel, 1},
      {"100", "11", true, "", "", 0, kParallel, 1},
      {"100", "10", true, "0000", "", 0, kNet, 2},
      {"1", "1", true, "9999", "", 1, kNet, 2},
      {"1", "1", true, "123", "", 0, kNet, 2},
      {"1", "1", true, "12a4", "", 1, kNet, 2},
      {"1", "1", true, " 0001", "", 0, kNet, 2},
      {"1", "1", true, "0001", "12", 0, kId, 3},
      {"1", "1", true, "", "12a4", 1, kId, 3},
      {"1", "1", true, "9998", "0000", 1, nullptr, 0},
      {"1", "1", true, "", "", 0, nullptr, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.interval) + "/" + r.parallel + "/" + r.netId + "/" + r.notifyId);
    fs::remove(Dat());
    p.edtMonInterval->setText(r.interval);
    (r.parallelOn ? p.optMonParallel : p.optMonSequential)->click();
    p.edtMonParallelCount->setText(r.parallel);
    for (int s = 0; s < 2; ++s) {
      p.edtNetID[s]->clear();
      p.edtNotifyID[s]->clear();
    }
    p.pageNotify->setCurrentIndex(r.sub);
    p.edtNetID[r.sub]->setText(r.netId);
    p.edtNotifyID[r.sub]->setText(r.notifyId);
    BoxAnswerer boxes;
    const bool ok = fm->OnSetAndCloseClick(false);
    QApplication::processEvents();
    if (!r.message) {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_TRUE(fs::exists(Dat()));
      continue;
    }
    EXPECT_FALSE(ok);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(r.message));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    QLineEdit* focus[] = {p.edtMonInterval, p.edtMonParallelCount, p.edtNetID[r.sub], p.edtNotifyID[r.sub]};
    EXPECT_EQ(fm->focusWidget(), focus[r.focus]);
    EXPECT_FALSE(fs::exists(Dat()));
  }
  // With 順次 the count is stored as shown.
  p.optMonSequential->click();
  p.edtMonParallelCount->setText("7");
  ASSERT_TRUE(fm->OnSetAndCloseClick(false));
  TKorvDevMon back;
  back.Load();
  EXPECT_EQ(back.Kinds[kDevKindService].MonitorType, 1);
  EXPECT_EQ(back.Kinds[kDevKindService].MonitorCount, 7);
}

// The default installation's model refuses a request naming a target: the
// box is not offered, a target loaded from a file is refused at OK on its
// page and sub-page until it is cleared; a relaying model takes it.
TEST_F(DevMonMain, RequestTargetIsOfferedOnlyWhereTheModelTakesIt) {
  {
    auto fm = Open();
    for (auto& p : fm->Pages)
      for (int s = 0; s < 2; ++s) EXPECT_FALSE(p.edtTo[s]->isEnabled());
  }
  TKorvDevMon dm;
  dm.Load();
  dm.Kinds[kDevKindMServ].DownNetID = "0001";
  dm.Kinds[kDevKindMServ].DownTo = "office#192.0.2.1";  // as an imported file holds it
  dm.Save();
  const std::string before = DatBytes();
  auto fm = Open();
  auto& p = fm->Pages[kDevKindMServ];
  EXPECT_TRUE(p.edtTo[1]->isEnabled()) << "a loaded target can be cleared";
  EXPECT_FALSE(p.edtTo[0]->isEnabled());
  {
    BoxAnswerer boxes;
    EXPECT_FALSE(fm->OnSetAndCloseClick(true));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("この製品では発信依頼先を指定できません。発信依頼先を空にして下さい"));
    EXPECT_EQ(fm->pageMain->currentWidget(), p.tab);
    EXPECT_EQ(p.pageNotify->currentIndex(), 1);
    EXPECT_EQ(fm->focusWidget(), p.edtTo[1]);
    EXPECT_EQ(DatBytes(), before);
  }
  p.edtTo[1]->clear();
  {
    BoxAnswerer boxes;
    EXPECT_TRUE(fm->OnSetAndCloseClick(false));
    EXPECT_TRUE(boxes.seen.empty());
  }
  TKorvDevMon back;
  back.Load();
  EXPECT_EQ(back.Kinds[kDevKindMServ].DownTo, "");
  EXPECT_EQ(back.Kinds[kDevKindMServ].DownNetID, "0001");

  ASSERT_TRUE(korv::test::UseProductModel(2));  // a relaying model
  auto relay = Open();
  auto& r = relay->Pages[kDevKindMServ];
  EXPECT_TRUE(r.edtTo[0]->isEnabled() && r.edtTo[1]->isEnabled());
  r.edtTo[1]->setText("office#192.0.2.1");
  {
    BoxAnswerer boxes;
    EXPECT_TRUE(relay->OnSetAndCloseClick(false));
    EXPECT_TRUE(boxes.seen.empty());
  }
  TKorvDevMon kept;
  kept.Load();
  EXPECT_EQ(kept.Kinds[kDevKindMServ].DownTo, "office#192.0.2.1");
}

TEST_F(DevMonMain, LeavingAPageOrSubPageRunsItsCheck) {
  auto fm = Open();
  auto& mo = fm->Pages[kDevKindModem];
  ASSERT_TRUE(Leave(fm->pageMain, fm->pageMain->indexOf(mo.tab)));
  // The modem page's shown sub-page is the one checked.
  ASSERT_TRUE(Leave(mo.pageNotify, 1));
  mo.edtNetID[0]->setText("0000");  // on the hidden sub-page: not checked
  mo.edtNotifyID[1]->setText("abcd");
  {
    BoxAnswerer boxes;
    EXPECT_FALSE(Leave(fm->pageMain, 0));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("通知IDには4桁の半角数字を指定して下さい"));
    EXPECT_EQ(fm->pageMain->currentWidget(), mo.tab);
  }
  mo.edtNotifyID[1]->setText("");
  {
    BoxAnswerer boxes;
    EXPECT_TRUE(Leave(mo.pageNotify, 0)) << "the down sub-page passes, so it may be left";
  }
  // The alive sub-page is shown now and its net ID refuses leaving it.
  ASSERT_EQ(mo.pageNotify->currentIndex(), 0);
  {
    BoxAnswerer boxes;
    EXPECT_FALSE(Leave(mo.pageNotify, 1));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("連絡網IDには 0001 - 9998 の数値を指定して下さい"));
  }
  mo.edtNetID[0]->setText("0001");
  EXPECT_TRUE(Leave(fm->pageMain, 0));
}

TEST_F(DevMonMain, ModemRowsComeFromThePortsAndReloadKeepsTheirMarks) {
  Port("IP4_192.0.2.7", 2, 1, "0312345678");
  Port("3", 0, 2, "0311112222");
  for (const char* bad : {"0", "abc", "-1"}) Port(bad, 1, 1, "x");
  // An empty modem list is filled from the ports at start.
  auto fm = Open();
  auto& mo = fm->Pages[kDevKindModem];
  QStringList ports = Column(mo.list, 0);
  ports.sort();
  EXPECT_EQ(ports, (QStringList{"192.0.2.7", "COM3"}));
  const int ip = Column(mo.list, 0).indexOf("192.0.2.7");
  const int com = 1 - ip;
  EXPECT_EQ(mo.list->topLevelItem(com)->text(1), U("音声"));
  EXPECT_EQ(mo.list->topLevelItem(com)->text(2), U("受発信"));
  EXPECT_EQ(mo.list->topLevelItem(com)->text(3), "0311112222");
  EXPECT_EQ(mo.list->topLevelItem(ip)->text(1), U("TP"));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(mo.list->topLevelItem(i)->checkState(0), Qt::Unchecked);

  // The IP port watched, its first-notify set through the modem dialog.
  mo.list->topLevelItem(ip)->setCheckState(0, Qt::Checked);
  mo.list->setCurrentItem(mo.list->topLevelItem(ip));
  OnNextModal<TfmModemEntry>([](TfmModemEntry& d) { d.chkFirstNotify->setChecked(true); });
  mo.btnProp->click();
  // COM3 gone, COM5 new, the IP port's line changed.
  DropPort("3");
  Port("5", 3, 0, "09000000000");
  Port("IP4_192.0.2.7", 4, 2, "0399999999");
  mo.btnAdd->click();
  ASSERT_EQ(Column(mo.list, 0), (QStringList{"192.0.2.7", "COM5"}));
  EXPECT_EQ(mo.list->topLevelItem(0)->checkState(0), Qt::Checked);
  EXPECT_EQ(mo.list->topLevelItem(0)->text(1), U("TP2"));
  EXPECT_EQ(mo.list->topLevelItem(0)->text(3), "0399999999");
  EXPECT_EQ(mo.list->topLevelItem(1)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(mo.list->topLevelItem(1)->text(1), U("SMS"));

  ASSERT_TRUE(fm->OnSetAndCloseClick(false));
  // What the service reads of it: only the watched port, with its values.
  korv::devmon::DevMonKindParm parm;
  ASSERT_EQ(korv::devmon::LoadKindParm(Dat().string(), "MODEM", parm), 0);
  ASSERT_EQ(parm.entryLines.size(), 2u);
  auto watched = korv::devmon::ParseModemEntry(parm.entryLines[0]);
  ASSERT_TRUE(watched);
  EXPECT_EQ(watched->portName.rfind("IP4_", 0), 0u);
  EXPECT_EQ(watched->line, "0399999999");
  EXPECT_EQ(watched->firstNotify, 1);
  EXPECT_FALSE(korv::devmon::ParseModemEntry(parm.entryLines[1]));
}

TEST_F(DevMonMain, EntriesAddedChangedMovedAndDeletedReachTheServiceReader) {
  auto fm = Open();
  auto& sv = fm->Pages[kDevKindService];
  fm->pageMain->setCurrentWidget(sv.tab);
  EXPECT_FALSE(sv.btnProp->isEnabled() || sv.btnDel->isEnabled() || sv.btnUp->isEnabled() || sv.btnDown->isEnabled());
  auto add = [&](const char* addr, const char* port, const char* comment) {
    OnNextModal<TfmServiceEntryDlg>([=](TfmServiceEntryDlg& d) {
      d.edtIPAddress->setText(addr);
      d.edtPortNo->setText(port);
      d.edtComment->setText(U(comment));
      d.edtPassword->setText("pw-" + QString(port));
    });
    sv.btnAdd->click();
  };
  add("192.0.2.21", "1801", "一番");
  add("192.0.2.22", "1802", "二番");
  add("192.0.2.23", "1803", "三番");
  ASSERT_EQ(Column(sv.list, 0), (QStringList{"192.0.2.21", "192.0.2.22", "192.0.2.23"}));
  // A cancelled add leaves the list.
  auto* cancel = new QTimer;
  QObject::connect(cancel, &QTimer::timeout, [cancel] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      cancel->stop();
      cancel->deleteLater();
      d->reject();
    }
  });
  cancel->start(10);
  sv.btnAdd->click();
  EXPECT_EQ(sv.list->topLevelItemCount(), 3);

  // The last row up to the top; the buttons follow the selection.
  sv.list->clearSelection();
  sv.list->setCurrentItem(sv.list->topLevelItem(2));
  EXPECT_FALSE(sv.btnDown->isEnabled());
  sv.btnUp->click();
  sv.btnUp->click();
  EXPECT_EQ(Column(sv.list, 0), (QStringList{"192.0.2.23", "192.0.2.21", "192.0.2.22"}));
  EXPECT_FALSE(sv.btnUp->isEnabled());
  EXPECT_TRUE(sv.btnDown->isEnabled() && sv.btnDel->isEnabled());
  // Changed through the dialog; the row shows it.
  OnNextModal<TfmServiceEntryDlg>([](TfmServiceEntryDlg& d) { d.edtIPAddress->setText("host.example"); });
  sv.btnProp->click();
  EXPECT_EQ(sv.list->topLevelItem(0)->text(0), "host.example");
  // Nothing reaches the data before a store.
  EXPECT_EQ(fm->Data().Kinds[kDevKindService].Items->Count(), 0);
  sv.list->clearSelection();
  sv.list->topLevelItem(1)->setSelected(true);
  sv.btnDel->click();
  EXPECT_EQ(Column(sv.list, 0), (QStringList{"host.example", "192.0.2.22"}));
  sv.edtMonInterval->setText("7");
  sv.optMonParallel->click();
  sv.edtMonParallelCount->setText("2");
  sv.edtNetID[1]->setText("0042");
  sv.cbxDtopFrame[1]->setCurrentIndex(3);
  ASSERT_TRUE(fm->OnSetAndCloseClick(false));

  korv::devmon::DevMonKindParm parm;
  ASSERT_EQ(korv::devmon::LoadKindParm(Dat().string(), "SERVICE", parm), 0);
  EXPECT_EQ(parm.intervalMs, 7 * 60000);
  EXPECT_EQ(parm.monitorType, 2);
  EXPECT_EQ(parm.monitorCount, 2);
  EXPECT_EQ(parm.down.netId, "0042");
  EXPECT_EQ(parm.down.dtopFrame, 3);
  ASSERT_EQ(parm.entryLines.size(), 2u);
  const auto first = korv::devmon::ParseServEntry(parm.entryLines[0]);
  EXPECT_EQ(first.host, "host.example");
  EXPECT_EQ(first.port, "1803");
  EXPECT_EQ(first.password, "pw-1803");  // deciphered by the service's reader
  EXPECT_EQ(first.comment, "三番");
  EXPECT_EQ(korv::devmon::ParseServEntry(parm.entryLines[1]).host, "192.0.2.22");
}

TEST_F(DevMonMain, KindCalendarStartsFromTheSystemCalendarAndIsSaved) {
  auto fm = Open();
  auto& sv = fm->Pages[kDevKindService];
  fm->pageMain->setCurrentWidget(sv.tab);
  sv.optCalSet->click();
  ASSERT_TRUE(sv.btnCalSet->isEnabled());
  QString caption;
  OnNextModal<TfmCalMain>([&](TfmCalMain& d) { caption = d.windowTitle(); });
  sv.btnCalSet->click();
  EXPECT_TRUE(caption.endsWith(U(" - サービス監視カレンダー")));
  ASSERT_TRUE(fm->Data().Kinds[kDevKindService].Calendar);
  ASSERT_TRUE(fm->OnSetAndCloseClick(false));
  const std::string file = fm->Data().Kinds[kDevKindService].CalendarFile;
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(ReadFileBytes(Dir() / file), ReadFileBytes(Install() / "lib" / "calender" / "calgrp.000"));
  TKorvDevMon back;
  back.Load();
  EXPECT_TRUE(back.Kinds[kDevKindService].UseCalendar);
  EXPECT_EQ(back.Kinds[kDevKindService].CalendarFile, file);
}

TEST_F(DevMonMain, CommonCalendarAndScheduleAreMadeOnFirstUseAndSaved) {
  auto fm = Open();
  const fs::path sys = Install() / "lib" / "calender" / "calgrp.000";
  const std::string sysBytes = ReadFileBytes(sys);
  // The system calendar unreadable: its message, no calendar window, nothing made.
  ASSERT_TRUE(korv::test::DefaultFileAside(Install(), "lib/calender/calgrp.000"));
  {
    BoxAnswerer boxes;
    fm->btnCmnCalendar->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  }
  EXPECT_FALSE(fm->Data().CmnCalendar);
  ASSERT_TRUE(korv::test::DefaultFileBack(Install(), "lib/calender/calgrp.000"));
  QString caption, title;
  OnNextModal<TfmCalMain>([&](TfmCalMain& d) { caption = d.windowTitle(); });
  fm->btnCmnCalendar->click();
  EXPECT_TRUE(caption.endsWith(U(" - 機器稼動監視カレンダー")));
  OnNextModal<TfmMonSchDlg>([&](TfmMonSchDlg& d) {
    title = d.windowTitle();
    d.gdTable->setCurrentCell(3, 0);
    d.btnNotUse->click();
  });
  fm->btnCmnSchedule->click();
  EXPECT_NE(title.indexOf(U("機器稼動監視")), -1);
  ASSERT_TRUE(fm->OnSetAndCloseClick(false));
  EXPECT_EQ(ReadFileBytes(Dir() / "caldev.tca"), sysBytes);
  TKorvDevMon back;
  back.Load();
  ASSERT_TRUE(back.CmnSchedule);
  EXPECT_TRUE(back.CmnSchedule->Get(3, korv::DayType::WorkingDay));
}

TEST_F(DevMonMain, AFailedSaveKeepsTheWindowAndItsEdits) {
  auto fm = Open();
  auto& sv = fm->Pages[kDevKindService];
  sv.edtMonInterval->setText("9");
  // The folder cannot be made: a file stands in its place.
  fs::remove_all(Dir());
  WriteFileBytes(Dir(), "not a folder");
  {
    BoxAnswerer boxes;
    fm->btnOK->click();
    QApplication::processEvents();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes.seen[0].text.startsWith(U("機器監視情報の書き込みに失敗しました。\n詳細：フォルダを作成できません")))
        << boxes.seen[0].text.toStdString();
  }
  EXPECT_TRUE(fm->isVisible());
  fs::remove(Dir());
  {
    BoxAnswerer boxes;
    fm->btnOK->click();
    EXPECT_TRUE(boxes.seen.empty());
  }
  EXPECT_FALSE(fm->isVisible());
  TKorvDevMon back;
  back.Load();
  EXPECT_EQ(back.Kinds[kDevKindService].MonitorInterval, 9);
}

TEST_F(DevMonMain, CancelWritesNothing) {
  auto fm = Open();
  fm->Pages[kDevKindPlamp].edtMonInterval->setText("4");
  fm->btnCancel->click();
  EXPECT_FALSE(fm->isVisible());
  EXPECT_FALSE(fs::exists(Dat()));
}

TEST_F(DevMonMain, ASecondStartBringsTheFirstForwardAndEnds) {
  PutSavedFixture();
  auto start = [] {
    korv::SpawnOptions opt;
    opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    opt.stderrSpec = korv::StdioSpec::Null();
    korv::SpawnError err;
    auto p = korv::Process::Spawn({korv::test::BuiltProgram("devmongui").string()}, opt, &err);
    EXPECT_TRUE(p) << err.Message();
    return p;
  };
  auto first = start();
  ASSERT_TRUE(first);
  ASSERT_TRUE(korv::test::WaitFor([] { return TKorvCliIpc::FindReceiver(kDevMonInstance); }, std::chrono::seconds(60)));
  auto second = start();
  ASSERT_TRUE(second);
  auto status = second->Wait(30000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Exited());
  EXPECT_EQ(status->code, korv::gui::kExitAlreadyRunning);
  EXPECT_TRUE(first->IsRunning());
  const std::string log = ReadFileBytes(Install() / "log" / "devmonguidbg.log");
  EXPECT_NE(log.find("already running: brought to the front"), std::string::npos);
  first->Terminate(10000, SIGTERM);
}

TEST_F(DevMonMain, ASecondStartRestoresTheWindowOfThisProcess) {
  int argc = 1;
  char name[] = "devmongui";
  char* argv[] = {name, nullptr};
  korv::gui::KorvApplication app(
      argc, argv, {.name = "devmongui", .title = U(kDevMonTitle), .instanceName = kDevMonInstance, .needsAdmin = true});
  ASSERT_TRUE(app.Start());
  auto fm = Open();
  app.SetMainWindow(fm.get());
  fm->showMinimized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fm->isMinimized(); }, 30000));
  korv::SpawnOptions opt;
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto second = korv::Process::Spawn({korv::test::BuiltProgram("devmongui").string()}, opt, &err);
  ASSERT_TRUE(second) << err.Message();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !second->IsRunning(); }, 60000));
  EXPECT_EQ(second->Status()->code, korv::gui::kExitAlreadyRunning);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !fm->isMinimized() && fm->isVisible(); }, 30000));
}

}  // namespace
