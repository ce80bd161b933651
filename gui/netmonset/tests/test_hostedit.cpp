// The host editor driven offscreen: candidates from a hosts_o.dat fixture
// and, imported through hostlistlib, from a hosts-file fixture; the group
// it hands back saved by the group class.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/netmonset/hostdlgs.h"
#include "korv/netmonset/hostedit.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;

QString U(const char* s) { return QString::fromUtf8(s); }

std::string Rows(QTreeWidget* l) {
  std::string s;
  for (int i = 0; i < l->topLevelItemCount(); ++i)
    s += l->topLevelItem(i)->text(0).toStdString() + "," + l->topLevelItem(i)->text(1).toStdString() + "," +
         l->topLevelItem(i)->text(2).toStdString() + ";";
  return s;
}

std::string Items(QComboBox* c) {
  std::string s;
  for (int i = 0; i < c->count(); ++i) s += c->itemText(i).toStdString() + ";";
  return s;
}

void Select(QTreeWidget* l, std::initializer_list<int> rows) {
  l->clearSelection();
  for (int r : rows) l->topLevelItem(r)->setSelected(true);
}

class HostEdit : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    dir_ = Install() / "lib" / "NetMon";
    fs::create_directories(dir_);
    Put("Segment.dat", "S1,本社,,,\r\nS2,大阪,,,\r\n");
    Put("hosts_o.dat", "srv02,10.0.0.2,,,,S1,,\r\nSRV01,10.0.0.1,,,,S1,,\r\ngw-osaka,10.2.0.1,,,,S2,,\r\n"
                       "srv01,10.0.0.9,,,,S1,,\r\n");
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  void Put(const std::string& name, const std::string& utf8) {
    korv::test::WriteFileBytes(dir_ / name, korv::codec::TextToCp932(utf8));
  }
  std::unique_ptr<TfmHostEdit> Editor() {
    auto e = std::make_unique<TfmHostEdit>(nullptr, &group_, &state_);
    e->FormShow();
    return e;
  }
  fs::path dir_;
  TKorvNMonGroup group_;
  TNetMonRunState state_;
};

TEST_F(HostEdit, NodeManagerOnlyShowsTheSortedCandidatesAndItsImportItem) {
  auto e = Editor();
  // Case counts in the order (the tests run in the C locale).
  EXPECT_EQ(Rows(e->lvHosts), "SRV01,10.0.0.1,本社;gw-osaka,10.2.0.1,大阪;srv01,10.0.0.9,本社;srv02,10.0.0.2,本社;");
  EXPECT_EQ(e->HostFileName(), (dir_ / "hosts_o.dat").string());
  EXPECT_FALSE(e->btnHostName->isEnabled());
  EXPECT_TRUE(e->pmnuOVwImport->isEnabled());
  EXPECT_FALSE(e->pmnuHostsImport->isEnabled());
  EXPECT_FALSE(e->pmnuTextImport->isEnabled());
  EXPECT_TRUE(e->optNoSpecify->isChecked());
  EXPECT_FALSE(e->cmbParentNode->isEnabled());
  // Names differing only in case give one entry.
  EXPECT_EQ(Items(e->cmbParentNode), "gw-osaka;SRV01;srv02;");
  EXPECT_EQ(Items(e->cmbParentIP), "10.0.0.1;10.0.0.2;10.0.0.9;10.2.0.1;");

  state_.OvwOnly = false;
  auto all = Editor();
  EXPECT_TRUE(all->pmnuHostsImport->isEnabled());
  EXPECT_TRUE(all->pmnuTextImport->isEnabled());
  EXPECT_FALSE(all->btnHostName->isEnabled());

  // An import followed by cancel still leaves the kind of the import.
  all->pmnuHostsImport->trigger();
  EXPECT_EQ(all->HostFileName(), (dir_ / "hosts_p.dat").string());
  all->btnCancel->click();
  EXPECT_EQ(state_.HostFileKind, 1);
  EXPECT_EQ(group_.Count(), 0);
}

TEST_F(HostEdit, FilterThroughItsDialog) {
  auto e = Editor();
  DialogDriver driver;
  driver.Expect("fmHFilter", [](QWidget* w) {
    auto* f = static_cast<TfmHFilter*>(w);
    f->optFilterOn->click();
    f->edtFilter->setText("srv");
    f->btnOk->click();
  });
  e->btnFilter->click();
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(Rows(e->lvHosts), "srv01,10.0.0.9,本社;srv02,10.0.0.2,本社;");
  EXPECT_TRUE(state_.FilterOn);
  EXPECT_EQ(state_.FilterText, "srv");
  state_.FilterText.clear();  // the filter on with no text shows nothing
  e->UpdateHostList();
  EXPECT_EQ(e->lvHosts->topLevelItemCount(), 0);
}

TEST_F(HostEdit, AddRemoveAndOkStoreTheHostsAndTheParent) {
  auto e = Editor();
  Select(e->lvHosts, {1});
  e->btnAdd->click();
  e->btnAdd->click();  // added twice: two equal rows
  Select(e->lvHosts, {0});
  e->btnAdd->click();
  EXPECT_EQ(Rows(e->lvGroup), "SRV01,10.0.0.1,本社;gw-osaka,10.2.0.1,大阪;gw-osaka,10.2.0.1,大阪;");
  Select(e->lvGroup, {1});
  e->btnDelete->click();
  EXPECT_EQ(Rows(e->lvGroup), "SRV01,10.0.0.1,本社;gw-osaka,10.2.0.1,大阪;");
  e->btnAdd->click();  // the candidate SRV01 is still selected

  // Parent node typed by hand and not in either list is refused.
  BoxAnswerer boxes;
  e->optSpecify->click();
  EXPECT_TRUE(e->cmbParentNode->isEnabled());
  e->cmbParentNode->setEditText("");
  e->btnOk->click();
  e->cmbParentNode->setEditText("router9");
  e->cmbParentIP->setEditText("10.9.9.9");
  e->btnOk->click();
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[0].text, U("親ノードホスト名を指定してください"));
  EXPECT_EQ(boxes.seen[1].text, U("親ノード指定が正しくありません"));
  EXPECT_NE(e->result(), QDialog::Accepted);

  // A name from the list pairs its address.
  e->cmbParentNode->setEditText("GW-OSAKA");
  EXPECT_EQ(e->cmbParentIP->currentText(), "10.2.0.1");
  e->btnOk->click();
  EXPECT_EQ(e->result(), QDialog::Accepted);
  ASSERT_EQ(group_.Count(), 3);
  EXPECT_FALSE(group_.Get(0)->IsParent);
  EXPECT_TRUE(group_.Get(2)->IsParent);
  EXPECT_EQ(group_.Get(2)->SegmentName, "大阪");
  ASSERT_EQ(group_.GetParentCount(), 1);
  EXPECT_EQ(group_.GetParent(0)->HostName, "GW-OSAKA");

  // Shown again, the group's hosts and parent come back.
  auto again = Editor();
  EXPECT_EQ(Rows(again->lvGroup), "SRV01,10.0.0.1,本社;SRV01,10.0.0.1,本社;gw-osaka,10.2.0.1,大阪;");
  EXPECT_TRUE(again->optSpecify->isChecked());
  EXPECT_EQ(again->cmbParentNode->currentText(), "GW-OSAKA");

  // Cancel leaves the group as it was.
  again->btnAllDelete->click();
  again->btnCancel->click();
  EXPECT_EQ(group_.Count(), 3);
}

TEST_F(HostEdit, OtherKindImportsAHostsFileAndTakesNamesTypedByHand) {
  state_ = TNetMonRunState{};
  state_.IsOKind = false;
  state_.OvwOnly = false;
  state_.HostFileKind = 1;
  auto e = Editor();
  EXPECT_EQ(e->lvHosts->topLevelItemCount(), 0);
  EXPECT_TRUE(e->optNoSpecify->isChecked());
  EXPECT_FALSE(e->optSpecify->isEnabled());
  EXPECT_TRUE(e->btnHostName->isEnabled());
  EXPECT_FALSE(e->pmnuOVwImport->isEnabled());

  // The hosts file item reads the system's hosts file through hostlistlib.
  state_.HostFileKind = 0;
  e->pmnuHostsImport->trigger();
  ASSERT_GT(e->lvHosts->topLevelItemCount(), 0);
  EXPECT_NE(Rows(e->lvHosts).find("localhost,"), std::string::npos) << Rows(e->lvHosts);
  EXPECT_EQ(state_.HostFileKind, 1);
  EXPECT_TRUE(fs::exists(dir_ / "hosts_p.dat"));

  // A text file chosen in the file dialog.
  const fs::path hosts = Install() / "import.txt";
  korv::test::WriteFileBytes(hosts, "127.0.0.1 localhost\n192.0.2.10 web1 web1.example.test\n192.0.2.11 Web2\n");
  formstest::WhenShown<QFileDialog>([hosts](QFileDialog* d) {
    EXPECT_EQ(d->windowTitle(), U("インポートファイルの指定"));
    d->setDirectory(QString::fromStdString(hosts.parent_path().string()));
    QTimer::singleShot(100, d, [d, hosts] {
      if (auto* name = d->findChild<QLineEdit*>("fileNameEdit")) name->setText(QString::fromStdString(hosts.filename().string()));
      QMetaObject::invokeMethod(d, "accept");
    });
  });
  e->pmnuTextImport->trigger();
  EXPECT_EQ(Rows(e->lvHosts), "Web2,192.0.2.11,;localhost,127.0.0.1,;web1,192.0.2.10,;");
  EXPECT_TRUE(e->optSpecify->isEnabled());

  // Typed by hand: replaces a row of the same name in other case, no address.
  e->lvGroup->addTopLevelItem(new QTreeWidgetItem({"WEB2", "192.0.2.11", ""}));
  DialogDriver driver;
  driver.Expect("fmHostName", [](QWidget* w) {
    auto* d = static_cast<TfmHostName*>(w);
    d->edtHostName->setText(" web2 ");
    d->btnOk->click();
  });
  e->btnHostName->click();
  EXPECT_EQ(Rows(e->lvGroup), "web2,,;");
  // Already offered as Web2: no second item differing only in case.
  EXPECT_EQ(e->cmbParentNode->findText("web2", Qt::MatchFixedString), e->cmbParentNode->findText("Web2"));
  EXPECT_NE(e->cmbParentNode->findText("Web2"), -1);

  // Any non-empty parent name passes in this kind.
  e->optSpecify->click();
  e->cmbParentNode->setEditText("anything");
  e->cmbParentIP->setEditText("");
  e->btnOk->click();
  EXPECT_EQ(e->result(), QDialog::Accepted);
  ASSERT_EQ(group_.GetParentCount(), 1);
  EXPECT_EQ(group_.GetParent(0)->HostName, "anything");
  EXPECT_EQ(group_.Get(0)->HostName, "web2");
}

TEST_F(HostEdit, SearchHandsTheRowsAndTakesTheChoice) {
  auto e = Editor();
  e->optSpecify->click();
  DialogDriver driver;
  driver.Expect("fmSearchHost", [](QWidget* w) {
    auto* d = static_cast<TfmSearchHost*>(w);
    EXPECT_TRUE(d->cmbSegmentList->isEnabled());
    d->edtHostName->setText("gw-osaka");
    d->btnSearch->click();
    ASSERT_EQ(d->lvHostList->topLevelItemCount(), 1);
    d->lvHostList->topLevelItem(0)->setSelected(true);
    d->btnOK->click();
  });
  e->btnSearch->click();
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(e->cmbParentNode->currentText(), "gw-osaka");
  EXPECT_EQ(e->cmbParentIP->currentText(), "10.2.0.1");
}

}  // namespace
