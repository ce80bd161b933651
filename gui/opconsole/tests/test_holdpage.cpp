// The hold page on a korvinit installation: holds chosen on the hold view
// and released on the release view land in lib/kvnnthld.ini as the
// notification service reads them; a hand-written file shows in both views.
#include <QTest>

#include <filesystem>
#include <map>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/opconsole/HostEdit.h"
#include "korv/opconsole/NotifyIdDlg.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/snapshot.h"
#include "korvdat.h"
#include "korvnotify/nothold.h"
#include "opdata/NotifyHold.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
constexpr const char* kPassword = "Hold#Pass1";
// Positions in mediaH and mediaR, not the media codes of the notification service: kMail is 5
// here, while the service asks for mail with 2 and 262.
constexpr int kTel = 0, kPBel = 1, kPLamp = 2, kCommd = 3, kFax = 4, kMail = 5, kAgent = 6, kWeb = 7, kBoard = 8,
              kDesktop = 9, kAll = 10;

// Adds a CR before each LF and converts to CP932, so callers write their texts with a bare "\n".
void WriteCp932(const fs::path& p, const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  fs::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
}

// A list with more than one column gives "first/second", as in "0001/001" for net and group; a
// list with one column, like that of the notify IDs, gives the bare text.
std::vector<std::string> Rows(QTreeWidget* l) {
  std::vector<std::string> out;
  for (int i = 0; i < l->topLevelItemCount(); ++i) {
    std::string row = l->topLevelItem(i)->text(0).toStdString();
    if (l->columnCount() > 1) row += "/" + l->topLevelItem(i)->text(1).toStdString();
    out.push_back(row);
  }
  return out;
}

class HoldPage : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting", k), korv::reg::Status::Ok);
    // Needed before any window is made, as the hold tab stays hidden without a non-zero DWORD
    // here.
    k->SetDword("ShowSuspendTabOnOpconsole", 1);
    ASSERT_TRUE(korv::test::OperatorWithPin(Install(), "demo", kPassword));
    // Net 0005 is in both groups, while 0001 is only in 001 and 0007 only in 002. That lets the
    // tests tell a hold in one group from a hold in every group.
    korv::test::OwnGroupFile(Install(), "group.001",
                             "[Settings]\n[0001]\nCount=1\nEntry0=demo,2\n[0005]\nCount=1\nEntry0=demo,2\n");
    korv::test::OwnGroupFile(Install(), "group.002",
               "[Settings]\n[0005]\nCount=1\nEntry0=demo,2\n[0007]\nCount=1\nEntry0=demo,2\n");
  }
  void TearDown() override {
    win_.reset();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path HoldFile() const { return Install() / "lib/kvnnthld.ini"; }
  // The raw bytes, which is why the expected texts spell out "\r\n". Comparing the whole file also
  // catches keys that should not be there.
  std::string File() const { return korv::test::ReadFileBytes(HoldFile()); }
  // Fills in an operator that passes the check, since both Hold and Release are refused without
  // one. The window is left on whatever page it starts with.
  void Open() {
    win_ = std::make_unique<TcHostEdit>();
    win_->show();
    win_->edtUserName->setText("demo");
    win_->edtPassWord->setText(kPassword);
  }
  // Answers yes to the question and expects no other box. When something is refused after the
  // question, the text of the second box goes into the failure message; the size test keeps that
  // from reading past the end.
  void Hold() {
    BoxAnswerer boxes({"btnYes"});
    ASSERT_TRUE(win_->btnToHold->isEnabled());
    win_->btnToHold->click();
    QTest::qWait(30);
    ASSERT_EQ(boxes.seen.size(), 1u) << (boxes.seen.size() > 1 ? boxes.seen[1].text.toStdString() : "");
    EXPECT_EQ(boxes.seen[0].text, U("発信抑止の設定をしてもいいですか？"));
  }
  void Release() {
    BoxAnswerer boxes({"btnYes"});
    ASSERT_TRUE(win_->btnToRelease->isEnabled());
    win_->btnToRelease->click();
    QTest::qWait(30);
    ASSERT_EQ(boxes.seen.size(), 1u) << (boxes.seen.size() > 1 ? boxes.seen[1].text.toStdString() : "");
    EXPECT_EQ(boxes.seen[0].text, U("発信抑止の解除をしてもいいですか？"));
  }
  std::unique_ptr<TcHostEdit> win_;
};

TEST_F(HoldPage, HeldAndReleasedThroughBothViews) {
  Open();
  const int hold = win_->PageControl1->indexOf(win_->stHold), release = win_->PageControl1->indexOf(win_->stRelease);
  EXPECT_TRUE(win_->PageControl1->isTabVisible(hold));
  EXPECT_FALSE(win_->PageControl1->isTabVisible(release));
  // The state with no holds: just the common section. Releasing everything must lead back to
  // exactly this text.
  EXPECT_EQ(File(), "[_$NotifyHoldCommon]\r\nNewFormat=1\r\n");
  win_->PageControl1->setCurrentWidget(win_->stHold);
  // The default group's nets, the selector ending in "全て".
  EXPECT_EQ(win_->cmbNetGrpId_h->currentText(), "001");
  EXPECT_EQ(win_->cmbNetGrpId_h->itemText(win_->cmbNetGrpId_h->count() - 1), U("全て"));
  EXPECT_EQ(Rows(win_->lvNetId_h), (std::vector<std::string>{"0001/001", "0005/001"}));

  // Media, notify IDs through the dialog, and a typed net.
  win_->mediaH[kTel]->click();
  win_->mediaH[kMail]->click();
  DialogDriver driver;
  // Set up before the click that opens the dialog, because the dialog has to be filled in and
  // closed while that click is still being handled.
  driver.Expect("fmNotifyIdDlg", [](QWidget* w) {
    auto* d = static_cast<TfmNotifyIdDlg*>(w);
    d->edtNotifyId->setText("0042, 0100");
    d->btnOK->click();
  });
  win_->btnAddNotifyId->click();
  ASSERT_TRUE(driver.Done());
  // The blank typed after the comma is gone once the dialog has passed the list back.
  EXPECT_EQ(win_->edtNotifyId_h->text(), "0042,0100");
  // Typing a net without a group selects its row in the chosen group, here 0005/001.
  QTest::keyClicks(win_->edtNetId_h, "0005");
  EXPECT_EQ(win_->lvNetId_h->selectedItems().size(), 1);
  Hold();
  // The file puts the group first, "001/0005", where the list shows "0005/001".
  EXPECT_EQ(File(),
            "[_$NotifyHoldCommon]\r\nNewFormat=1\r\n[Media]\r\nTel=1\r\nMail=1\r\n[NotifyId]\r\n0042=1\r\n0100=1\r\n"
            "[NetId]\r\n001/0005=1\r\n");
  // A net that is held leaves the hold list, so it cannot be chosen twice.
  EXPECT_EQ(Rows(win_->lvNetId_h), std::vector<std::string>{"0001/001"});
  EXPECT_FALSE(win_->mediaH[kTel]->isEnabled()) << "a held medium cannot be held again";

  // Group 002 wholly held.
  win_->cmbNetGrpId_h->setCurrentText("002");
  // Qt sends activated only when a user picks an entry, not for setCurrentText, so the test emits
  // it by hand to make the page change groups.
  win_->cmbNetGrpId_h->activated(win_->cmbNetGrpId_h->currentIndex());
  EXPECT_EQ(Rows(win_->lvNetId_h), (std::vector<std::string>{"0005/002", "0007/002"}));
  win_->optNetIdAll_h->click();
  EXPECT_EQ(win_->lvNetId_h->selectedItems().size(), 2);
  Hold();
  // Holding every net of a group writes one key, "002/All", and not one key for each net. The
  // earlier hold in group 001 stays.
  EXPECT_EQ(korv::profile::KeyNames(HoldFile().string(), "NetId"), (std::vector<std::string>{"001/0005", "002/All"}));
  EXPECT_EQ(win_->lvNetId_h->topLevelItemCount(), 0);

  // What the notification service reads of it.
  EXPECT_EQ(korv::notify::GetMediaHold(0), 1);
  // Codes 0 and 2 are the telephone and mail held above; 3 is fax, which was never chosen.
  EXPECT_EQ(korv::notify::GetMediaHold(2), 1);
  EXPECT_EQ(korv::notify::GetMediaHold(3), 0);
  EXPECT_EQ(korv::notify::isHoldNetId("0005", "001"), 1);
  EXPECT_EQ(korv::notify::isHoldNetId("0001", "001"), 0);
  // Net 0007 has no key of its own; it counts as held through "002/All".
  EXPECT_EQ(korv::notify::isHoldNetId("0007", "002"), 1);

  // The release view lists every group's holds at first.
  win_->btnDispRelease->click();
  EXPECT_FALSE(win_->PageControl1->isTabVisible(hold));
  EXPECT_TRUE(win_->PageControl1->isTabVisible(release));
  EXPECT_EQ(win_->cmbNetGrpId_r->currentText(), U("全て"));
  // The key "002/All" shows as one row with 全て in the place of the net, since the nets are not
  // listed singly.
  EXPECT_EQ(Rows(win_->lvNetId_r), (std::vector<std::string>{"0005/001", "全て/002"}));
  EXPECT_EQ(Rows(win_->lvNotifyId_r), (std::vector<std::string>{"0042", "0100"}));
  EXPECT_TRUE(win_->mediaR[kTel]->isEnabled());
  // The release view is the mirror of the hold view: a box can be used only if its medium is held.
  EXPECT_FALSE(win_->mediaR[kFax]->isEnabled());
  win_->mediaR[kTel]->click();
  QTest::keyClicks(win_->edtNotifyId_r, "0042");
  // The word "all" typed before the slash stands for the 全て row of that group.
  QTest::keyClicks(win_->edtNetId_r, "all/002");
  EXPECT_EQ(win_->lvNetId_r->selectedItems().size(), 1);
  Release();
  EXPECT_EQ(File(), "[_$NotifyHoldCommon]\r\nNewFormat=1\r\n[Media]\r\nMail=1\r\n[NotifyId]\r\n0100=1\r\n"
                    "[NetId]\r\n001/0005=1\r\n");
  EXPECT_EQ(Rows(win_->lvNetId_r), std::vector<std::string>{"0005/001"});

  // Everything that is left, all at once.
  win_->mediaR[kAll]->click();
  // Mail, notify ID 0100 and net 0005 are what is left. They are held by single keys, and the
  // "all" choices must remove those as well as an All key.
  win_->optNotifyIdAll_r->click();
  win_->optNetIdAll_r->click();
  Release();
  EXPECT_EQ(File(), "[_$NotifyHoldCommon]\r\nNewFormat=1\r\n");
  win_->btnDispHold->click();
  // The hold view still has the group chosen before the switch, and the nets of that group are
  // free again.
  EXPECT_EQ(win_->cmbNetGrpId_h->currentText(), "002");
  EXPECT_EQ(Rows(win_->lvNetId_h), (std::vector<std::string>{"0005/002", "0007/002"}));
}

TEST_F(HoldPage, TheHoldTabShowsOnlyWhenTheSettingAsks) {
  // The tab needs a DWORD other than 0: 7 shows it as well as 1, while the string "1" does not.
  // For the string case the value is used only in the trace.
  struct Case {
    int kind;  // 0 missing, 1 DWORD, 2 string
    uint32_t value;
    bool shown;
  } cases[] = {{0, 0, false}, {1, 0, false}, {2, 1, false}, {1, 1, true}, {1, 7, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.value));
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting", k), korv::reg::Status::Ok);
    // Removes what SetUp or the case before left behind; the missing-value case rests on this
    // alone.
    k->DeleteValue("ShowSuspendTabOnOpconsole");
    if (c.kind == 1) k->SetDword("ShowSuspendTabOnOpconsole", c.value);
    if (c.kind == 2) k->SetString("ShowSuspendTabOnOpconsole", "1");
    TcHostEdit w;
    w.show();
    EXPECT_EQ(w.PageControl1->isTabVisible(w.PageControl1->indexOf(w.stHold)), c.shown);
    EXPECT_FALSE(w.PageControl1->isTabVisible(w.PageControl1->indexOf(w.stRelease)));
    EXPECT_TRUE(w.PageControl1->isTabVisible(w.PageControl1->indexOf(w.Kanshisousa)));
  }
}

TEST_F(HoldPage, HandWrittenFileShowsInBothViews) {
  // Every net of group 002, an old net-only key, net 0001 of group 001.
  WriteCp932(HoldFile(), "[_$NotifyHoldCommon]\nNewFormat=1\n[Media]\nAll=1\n[NotifyId]\nAll=1\n0042=1\n"
                         "[NetId]\n002/All=1\n0005=1\n001/0001=1,comment\n");
  // Kept to show further down that opening the window and switching views leave a hand-written
  // file alone, byte for byte.
  const std::string before = File();
  Open();
  EXPECT_EQ(Rows(win_->lvNetId_h), std::vector<std::string>{}) << "0001 held, 0005 held in every group";
  // With All set for both media and notify IDs, and both nets of group 001 held, nothing is left
  // to hold, so the button is off too.
  EXPECT_FALSE(win_->lblCmt_Media_h->isEnabled());
  EXPECT_FALSE(win_->lblCmt_NotifyId_h->isEnabled());
  EXPECT_FALSE(win_->btnToHold->isEnabled());
  win_->btnDispRelease->click();
  EXPECT_EQ(Rows(win_->lvNetId_r), (std::vector<std::string>{"0001/001", "0005/全て", "全て/002"}));
  // The file has 0042 beside All, yet the list shows the single "all held" row. As the next checks
  // tell, such a hold can be released only as a whole.
  EXPECT_EQ(Rows(win_->lvNotifyId_r), std::vector<std::string>{"全て抑止中"});
  EXPECT_TRUE(win_->optNotifyIdAll_r->isEnabled());
  EXPECT_FALSE(win_->optNotifyId_r->isEnabled());
  EXPECT_TRUE(win_->mediaR[kAll]->isEnabled());
  EXPECT_FALSE(win_->mediaR[kTel]->isEnabled());
  EXPECT_EQ(File(), before) << "showing writes nothing";
  // The old key releases the net in every group.
  korv::profile::WriteString(HoldFile().string(), "NetId", "002/0005", "1");
  // The file was changed behind the window's back; emitting the signal makes the page go through
  // its group choice again before the row is picked.
  win_->cmbNetGrpId_r->activated(win_->cmbNetGrpId_r->currentIndex());
  QTest::keyClicks(win_->edtNetId_r, "0005/all");
  ASSERT_EQ(win_->lvNetId_r->selectedItems().size(), 1);
  Release();
  // One release took away two keys, the old "0005" and the "002/0005" just added. "002/All" also
  // covers net 0005 but is a different row, so it stays.
  EXPECT_EQ(korv::profile::KeyNames(HoldFile().string(), "NetId"), (std::vector<std::string>{"002/All", "001/0001"}));
  // With a single group chosen, the old key is not listed.
  win_->cmbNetGrpId_r->setCurrentText("001");
  win_->cmbNetGrpId_r->activated(win_->cmbNetGrpId_r->currentIndex());
  EXPECT_EQ(Rows(win_->lvNetId_r), std::vector<std::string>{"0001/001"});
}

TEST_F(HoldPage, EachMediumAsTheServiceReadsIt) {
  Open();
  // One box can stand for several service codes: telephone must hold both 0 and 263, the desktop
  // both 6 and 260.
  struct Case {
    int box;
    std::vector<int> codes;
  } cases[] = {{kTel, {0, 263}},  {kPBel, {1}}, {kPLamp, {257}}, {kCommd, {256}}, {kFax, {3}},
               {kMail, {2, 262}}, {kAgent, {5}}, {kWeb, {258}},  {kBoard, {259}}, {kDesktop, {6, 260}}};
  // Also has 4, 261 and 7, which belong to no single box. They must stay free in each round of the
  // loop and be held only by the All box at the end.
  const int all[] = {0, 1, 2, 3, 5, 6, 256, 257, 258, 259, 260, 262, 263, 4, 261, 7};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    win_->mediaH[c.box]->click();
    Hold();
    for (int code : all) {
      // Checked both ways: the codes of the box must be held and all the others must not.
      const bool want = std::find(c.codes.begin(), c.codes.end(), code) != c.codes.end();
      EXPECT_EQ(korv::notify::GetMediaHold(code) != 0, want) << code;
    }
    // Each round releases its own medium again; if it stayed held, the next round would find codes
    // held that are not in its list.
    win_->btnDispRelease->click();
    win_->mediaR[c.box]->click();
    Release();
    win_->btnDispHold->click();
  }
  win_->mediaH[kAll]->click();
  EXPECT_FALSE(win_->mediaH[kTel]->isEnabled());
  Hold();
  for (int code : all) EXPECT_EQ(korv::notify::GetMediaHold(code), 1) << code;
  EXPECT_FALSE(win_->lblCmt_Media_h->isEnabled());
}

TEST_F(HoldPage, InputChecksWriteNothing) {
  Open();
  // The first two lie just outside 0001 to 9998, the third is too long, and the fourth has a good
  // net but a bad group. The last is well formed and fails only because no group has net 0009.
  struct Case {
    const char* nets;
    const char* warning;
  } cases[] = {
      {"0000", "不正な連絡網ID指定があります。\n連絡網IDは0001 - 9998 の半角数字４桁で指定してください。"},
      {"9999", "不正な連絡網ID指定があります。\n連絡網IDは0001 - 9998 の半角数字４桁で指定してください。"},
      {"12345", "不正な連絡網ID指定があります。\n連絡網IDは0001 - 9998 の半角数字４桁で指定してください。"},
      {"0005/000", "不正な連絡網ID指定があります。\n連絡網IDは0001 - 9998 の半角数字４桁で指定してください。"},
      {"0001,0001", "同一の連絡網IDを複数指定することはできません"},
      {"0009", "連絡網0009は登録されていないので抑止設定できません"},
  };
  // A valid choice made alongside the bad nets. The file check at the end shows that a refusal
  // does not write the fax hold either.
  win_->mediaH[kFax]->click();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nets);
    win_->edtNetId_h->setText(c.nets);
    BoxAnswerer boxes;
    win_->btnToHold->click();
    QTest::qWait(30);
    // The one box is the warning, so the input is refused before the question whether to set the
    // hold is asked.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.warning));
  }
  // A wrong password: the operator check's warning.
  win_->edtNetId_h->clear();
  // The net field was emptied and fax is still chosen, so the password is the only thing wrong
  // now.
  win_->edtPassWord->setText("nope");
  {
    BoxAnswerer boxes;
    win_->btnToHold->click();
    QTest::qWait(30);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("パスワードがないか、またはパスワードとユーザ名の指定に誤りがあります"));
  }
  EXPECT_EQ(File(), "[_$NotifyHoldCommon]\r\nNewFormat=1\r\n");
  // The notify-ID dialog refuses what is not four digits.
  std::vector<std::string> list{"0001"};
  // The dialog writes its result into this list when OK is accepted, so the list is declared first
  // and outlives it. After a refusal the list keeps its old content.
  TfmNotifyIdDlg dlg(win_.get(), list);
  dlg.show();
  EXPECT_EQ(dlg.edtNotifyId->text(), "0001");
  // Too short, not all digits, and the same ID twice.
  for (const char* bad : {"123", "12a4", "0001,0001"}) {
    dlg.edtNotifyId->setText(bad);
    BoxAnswerer boxes;
    dlg.btnOK->click();
    QTest::qWait(30);
    ASSERT_EQ(boxes.seen.size(), 1u) << bad;
  }
  EXPECT_EQ(list, std::vector<std::string>{"0001"});
  // Both ends of the four-digit range are good notify IDs, although 0000 and 9999 are refused as
  // nets.
  dlg.edtNotifyId->setText("0000,9999");
  dlg.btnOK->click();
  EXPECT_EQ(list, (std::vector<std::string>{"0000", "9999"}));
}

std::map<std::string, std::string> Tree(const fs::path& root) { return korv::test::TakeTree(root); }

// The product key as REGEDIT4 text, one block per key.
std::map<std::string, std::string> Export(const fs::path& file) {
  // An export left from an earlier call is removed so that it cannot be read as the new one. The
  // error code keeps a missing file from throwing.
  std::error_code ec;
  fs::remove(file, ec);
  EXPECT_EQ(korv::reg::ExportReg(korv::reg::kProductRoot, file.string()), korv::reg::Status::Ok);
  const std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(file));
  std::map<std::string, std::string> keys;
  std::string key;
  size_t b = 0;
  // Walks the text line by line, stepping over the two bytes of each CRLF; text after the last
  // CRLF is not looked at.
  for (size_t e; (e = text.find("\r\n", b)) != std::string::npos; b = e + 2) {
    const std::string line = text.substr(b, e - b);
    // The key line is kept with its brackets and becomes the map key. An entry is made only when a
    // value line follows, so a key without values is not in the map. Lines before the first key
    // are gathered under an empty name.
    if (!line.empty() && line[0] == '[') key = line;
    else if (!line.empty()) keys[key] += line + "\n";
  }
  return keys;
}

TEST_F(HoldPage, OnAFreshInstallationEveryPageLoadsAndOnlyTheSavedValuesChange) {
  // Lies outside lib, so that the export does not show up in the comparison of the lib tree.
  const fs::path reg = inst_->Base() / "product.reg";
  const auto regBefore = Export(reg);
  const auto libBefore = Tree(Install() / "lib");
  {
    // Watches from before the window is made: a page that raises a box while loading fails the
    // test.
    BoxAnswerer boxes;
    Open();
    for (int i = 0; i < win_->PageControl1->count(); ++i)
      if (win_->PageControl1->isTabVisible(i)) {
        win_->PageControl1->setCurrentIndex(i);
        // Gives the page just chosen a chance to do its loading before the next one takes over.
        QApplication::processEvents();
      }
    QTest::qWait(30);
    // The message is built only when the check fails, and then there is at least one box to quote.
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
  }
  win_->PageControl1->setCurrentWidget(win_->stHold);
  win_->mediaH[kMail]->click();
  Hold();
  // Closing is what saves the sign-in, so it has to come before the second export.
  win_->close();
  win_.reset();
  // The hold reaches the service's reader; the sign-in is kept without the password.
  EXPECT_EQ(korv::notify::GetMediaHold(2), 1);
  auto regAfter = Export(reg);
  const std::string signIn = "[" + std::string(korv::reg::kProductRoot) + "\\" + kSignInKey + "]";
  ASSERT_TRUE(regAfter.count(signIn)) << signIn;
  EXPECT_NE(regAfter[signIn].find("\"UserName\"=\"demo\""), std::string::npos) << regAfter[signIn];
  EXPECT_NE(regAfter[signIn].find("\"SavePassWord\"=dword:00000000"), std::string::npos) << regAfter[signIn];
  // The first "PassWord" found must be the tail of "SavePassWord", which starts four letters later
  // than the whole name. A PassWord value standing ahead of it would be found sooner.
  EXPECT_EQ(regAfter[signIn].find("PassWord\"="), regAfter[signIn].find("SavePassWord\"=") + 4);
  // The sign-in key is the one place in the registry that may differ, so it is taken out of both
  // sides before they are compared.
  regAfter.erase(signIn);
  auto regWas = regBefore;
  regWas.erase(signIn);
  EXPECT_EQ(regAfter, regWas);
  auto libAfter = Tree(Install() / "lib");
  EXPECT_EQ(libAfter["kvnnthld.ini"], "[_$NotifyHoldCommon]\r\nNewFormat=1\r\n[Media]\r\nMail=1\r\n");
  // Taken out of the later tree only, so the comparison also asks that the file was not there
  // before the window opened.
  libAfter.erase("kvnnthld.ini");
  EXPECT_EQ(libAfter, libBefore);
}

}  // namespace
