// The host editor's filter, host name and search dialogs driven offscreen,
// the searched hosts read from a candidate list and segment file by the
// network monitor's own loaders.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <filesystem>

#include "forms_test_support.h"
#include "hostlist.h"
#include "korv/codec.h"
#include "korv/netmonset/hostdlgs.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;

// These tests drive three dialogs without user input: each test fills the public fields, calls
// FormShow to bring them into the widgets, clicks, then reads the result back from the fields.
// HostDlgs gives each test a temporary installation with a lib/NetMon folder. SearchHost builds on
// it, writing a segment file and a candidate list there and loading the candidates into list_. The
// search dialog works on that same list_ through a pointer, and OK writes the chosen host into its
// HostName and IPAddress.
QString U(const char* s) { return QString::fromUtf8(s); }

class HostDlgs : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // Reset is called on the class, not on an object of the test, so it runs at both ends to keep
    // one test's state from reaching the next.
    TKorvRegDat::Reset();
    dir_ = Install() / "lib" / "NetMon";
    fs::create_directories(dir_);
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // Literals here are UTF-8 while the data files are CP932, hence the conversion. dir_ must
  // already exist.
  void Put(const std::string& name, const std::string& utf8) {
    korv::test::WriteFileBytes(dir_ / name, korv::codec::TextToCp932(utf8));
  }
  // Joins the three columns with commas and ends each row with a semicolon, so one string
  // comparison checks the number, order and content of rows. An empty list gives "".
  static std::string Rows(QTreeWidget* l) {
    std::string s;
    for (int i = 0; i < l->topLevelItemCount(); ++i)
      s += l->topLevelItem(i)->text(0).toStdString() + "," + l->topLevelItem(i)->text(1).toStdString() + "," +
           l->topLevelItem(i)->text(2).toStdString() + ";";
    return s;
  }
  fs::path dir_;
};

TEST_F(HostDlgs, FilterEnablesItsEditWithTheChoiceAndHandsTheTextBackUntrimmed) {
  TfmHFilter f;
  f.FilterOn = false;
  f.FilterText = "srv";
  f.FormShow();
  EXPECT_TRUE(f.optFilterOff->isChecked());
  EXPECT_FALSE(f.edtFilter->isEnabled());
  EXPECT_FALSE(f.lblContains->isEnabled());
  EXPECT_EQ(f.edtFilter->text(), "srv");
  f.optFilterOn->click();
  EXPECT_TRUE(f.edtFilter->isEnabled());
  EXPECT_TRUE(f.lblContains->isEnabled());
  // The blanks on both sides must survive OK, unlike in the host name dialog, which trims them.
  f.edtFilter->setText(U(" 大阪 "));
  f.btnOk->click();
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_TRUE(f.FilterOn);
  EXPECT_EQ(f.FilterText, " 大阪 ");

  TfmHFilter again;
  again.FilterOn = true;
  again.FormShow();
  EXPECT_TRUE(again.optFilterOn->isChecked());
  EXPECT_TRUE(again.edtFilter->isEnabled());
  again.optFilterOff->click();
  EXPECT_FALSE(again.edtFilter->isEnabled());
}

TEST_F(HostDlgs, HostNameRefusesBlanksAndTrimsTheRest) {
  // A null second member marks input that must be refused; otherwise it is the name expected after
  // trimming.
  const std::pair<const char*, const char*> cases[] = {{"   ", nullptr}, {"", nullptr}, {"  srv01 ", "srv01"}};
  for (const auto& [typed, taken] : cases) {
    // Created afresh for each case, so seen holds only the boxes of this click.
    BoxAnswerer boxes;
    TfmHostName d;
    d.FormShow();
    EXPECT_EQ(d.edtHostName->maxLength(), 256);
    d.edtHostName->setText(U(typed));
    d.btnOk->click();
    if (taken) {
      EXPECT_TRUE(boxes.seen.empty()) << typed;
      EXPECT_EQ(d.result(), QDialog::Accepted);
      EXPECT_EQ(d.HostName, taken);
    } else {
      ASSERT_EQ(boxes.seen.size(), 1u) << typed;
      EXPECT_EQ(boxes.seen[0].text, U("ホスト名を指定して下さい"));
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
      EXPECT_NE(d.result(), QDialog::Accepted);
      EXPECT_EQ(d.HostName, "");
    }
  }
}

class SearchHost : public HostDlgs {
 protected:
  void SetUp() override {
    HostDlgs::SetUp();
    // Hosts refer to a segment by its first field. The expected rows show the third field for S1
    // (本社 LAN) but the second for S2 (大阪), whose third is empty.
    Put("Segment.dat", "S1,本社,\"本社 LAN\",,\nS2,大阪,,,\n");
    Put("hosts_o.dat",
        "SRV01,10.0.0.1,a,b,c,S1,d,e\nsrv02,10.0.0.2,,,,S1,,\ngw-osaka,10.2.0.1,,,,S2,,\npc-101,10.2.1.101,,,,S2,,\n");
    TKorvNMonItemList hosts;
    LoadHostListFile(hosts, (dir_ / "hosts_o.dat").string(), false);
    // The items are moved out, so hosts must not be used after this loop.
    for (auto& h : hosts.Items()) list_.Hosts.Add(std::move(h));
  }
  std::unique_ptr<TfmSearchHost> Dialog(bool oKind) {
    auto d = std::make_unique<TfmSearchHost>(nullptr, &list_);
    // The kind has to be set before FormShow, which enables or disables the segment controls by
    // it.
    d->IsOKind = oKind;
    d->FormShow();
    return d;
  }
  TNetMonHostList list_;
};

TEST_F(SearchHost, ShowFillsSegmentsAndEnablesByKindAndTexts) {
  auto d = Dialog(true);
  ASSERT_EQ(d->cmbSegmentList->count(), 3);
  EXPECT_EQ(d->cmbSegmentList->itemText(0), "");
  EXPECT_EQ(d->cmbSegmentList->itemText(1), U("本社 LAN"));
  EXPECT_EQ(d->cmbSegmentList->itemText(2), "");  // the third field of its line is empty
  EXPECT_EQ(d->cmbHostName->currentText(), U("と一致する"));
  EXPECT_EQ(d->cmbCondition->currentText(), U("全てを満たす"));
  EXPECT_TRUE(d->cmbSegmentList->isEnabled());
  EXPECT_FALSE(d->btnSearch->isEnabled());
  EXPECT_FALSE(d->cmbCondition->isEnabled());
  // Blanks alone do not enable the button, although Search itself does not trim: " srv01" finds
  // nothing in the table below.
  d->edtIPAddr->setText("  ");
  EXPECT_FALSE(d->btnSearch->isEnabled());
  d->edtIPAddr->setText("10");
  EXPECT_TRUE(d->btnSearch->isEnabled());
  EXPECT_EQ(d->lvHostList->topLevelItemCount(), 0) << "nothing is searched before the button";

  auto p = Dialog(false);
  EXPECT_FALSE(p->cmbSegmentList->isEnabled());
  EXPECT_FALSE(p->cmbSegment->isEnabled());
  EXPECT_FALSE(p->lblSegment->isEnabled());
}

TEST_F(SearchHost, CriteriaAsTable) {
  // The kinds are combo box indexes: 0 is equal, 1 is contains. For condition, 0 asks for all
  // criteria and 1 for any. A criterion with empty text is left out, so "10.2" alone gives the
  // same two rows under either condition.
  struct Case {
    bool oKind;
    const char* name;
    int nameKind;
    const char* ip;
    int ipKind;
    const char* seg;
    int segKind;
    int condition;
    const char* rows;
  };
  const Case cases[] = {
      {true, "srv01", 0, "", 0, "", 0, 0, "SRV01,10.0.0.1,本社 LAN;"},  // equal ignores case
      {true, "srv0", 1, "", 0, "", 0, 0, "srv02,10.0.0.2,本社 LAN;"},   // contains counts case
      {true, "", 0, "10.2", 1, "", 0, 0, "gw-osaka,10.2.0.1,大阪;pc-101,10.2.1.101,大阪;"},
      {true, "", 0, "10.2", 1, "", 0, 1, "gw-osaka,10.2.0.1,大阪;pc-101,10.2.1.101,大阪;"},
      {true, "gw-osaka", 0, "10.0.0.2", 0, "", 0, 0, ""},
      {true, "gw-osaka", 0, "10.0.0.2", 0, "", 0, 1, "srv02,10.0.0.2,本社 LAN;gw-osaka,10.2.0.1,大阪;"},
      {true, "", 0, "", 0, "大阪", 0, 0, "gw-osaka,10.2.0.1,大阪;pc-101,10.2.1.101,大阪;"},
      {true, "pc", 1, "", 0, "大阪", 0, 0, "pc-101,10.2.1.101,大阪;"},
      {false, "pc", 1, "", 0, "本社 LAN", 0, 0, "pc-101,10.2.1.101,大阪;"},  // no segment in the other kind
      {true, " srv01", 0, "", 0, "", 0, 0, ""},  // the text as typed
  };
  for (const auto& c : cases) {
    auto d = Dialog(c.oKind);
    d->edtHostName->setText(U(c.name));
    d->cmbHostName->setCurrentIndex(c.nameKind);
    d->edtIPAddr->setText(U(c.ip));
    d->cmbIPAddr->setCurrentIndex(c.ipKind);
    // Typed rather than picked, because the list offers only a blank item for S2 and 大阪 could not
    // be chosen from it.
    d->cmbSegmentList->setEditText(U(c.seg));
    d->cmbSegment->setCurrentIndex(c.segKind);
    d->cmbCondition->setCurrentIndex(c.condition);
    d->Search();
    EXPECT_EQ(Rows(d->lvHostList), c.rows) << c.name << "|" << c.ip << "|" << c.seg << "|" << c.condition;
  }
}

TEST_F(SearchHost, SortingAndTheChosenHost) {
  auto d = Dialog(true);
  // Every IPv4 address contains a dot, so this search returns all four hosts.
  d->edtIPAddr->setText(".");
  d->cmbIPAddr->setCurrentIndex(1);
  d->btnSearch->click();
  ASSERT_EQ(d->lvHostList->topLevelItemCount(), 4);
  const std::string asc = "SRV01,10.0.0.1,本社 LAN;srv02,10.0.0.2,本社 LAN;gw-osaka,10.2.0.1,大阪;pc-101,10.2.1.101,大阪;";
  EXPECT_EQ(Rows(d->lvHostList), asc);
  // Emitting the header's signal stands in for a mouse click. The file order is already ascending
  // by address, so only the second click changes the rows.
  emit d->lvHostList->header()->sectionClicked(1);  // another column: ascending
  EXPECT_EQ(Rows(d->lvHostList), asc);
  emit d->lvHostList->header()->sectionClicked(1);  // same column: turned
  EXPECT_EQ(Rows(d->lvHostList),
            "pc-101,10.2.1.101,大阪;gw-osaka,10.2.0.1,大阪;srv02,10.0.0.2,本社 LAN;SRV01,10.0.0.1,本社 LAN;");

  list_.HostName = "old";
  list_.IPAddress = "1.1.1.1";
  // Row 1 is counted in the turned order: pc-101 is row 0 and gw-osaka row 1.
  d->lvHostList->topLevelItem(1)->setSelected(true);
  d->btnOK->click();
  EXPECT_EQ(list_.HostName, "gw-osaka");
  EXPECT_EQ(list_.IPAddress, "10.2.0.1");

  // Without a search there is no row to select, and OK then overwrites the gw-osaka stored above
  // with empty strings.
  auto none = Dialog(true);
  none->btnOK->click();
  EXPECT_EQ(list_.HostName, "") << "no row chosen clears the parent node";
  EXPECT_EQ(list_.IPAddress, "");

  list_.HostName = "kept";
  auto cancelled = Dialog(true);
  cancelled->btnCancel->click();
  EXPECT_EQ(list_.HostName, "kept");
}

}  // namespace
