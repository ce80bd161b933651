// The web notification item dialog: a new item's controls, the enable
// rules, the reserved-name checks and what OK writes; editing the fixture
// net's web item from the window, and the calendar it starts from.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "chainedit_test_support.h"
#include "korv/chainedit/WebProp.h"
#include "korv/chainedit/ceutil.h"
#include "korv/chainedit/defNet.h"
#include "korv/mondlg/qtext.h"
#include "netdat.h"

using namespace chainedittest;
using formstest::BoxAnswerer;
using korv::mondlg::S;

namespace {

// Drives the web notification dialog alone and from the net window, and checks which calendar file
// is picked as a starting point. Refused input leaves the item untouched and the dialog open,
// while an accepted OK fills the item, which the window then shows in its list and writes to the
// group file. The window test reads that file back through a separate net object.
TEST_F(ChainEditTest, WebItemDialogControlsAndChecks) {
  TKorvNetItemWeb item;
  TfmWebProp dlg(nullptr, &item);
  dlg.show();
  dlg.activateWindow();
  EXPECT_EQ(S(dlg.edtCaption->text()), "Web通知");
  EXPECT_TRUE(dlg.optImgLocal->isChecked());
  EXPECT_TRUE(dlg.optImgString->isChecked());
  EXPECT_TRUE(dlg.optNoCal->isChecked());
  EXPECT_TRUE(dlg.optNoSch->isChecked());
  EXPECT_FALSE(dlg.btnSelImg->isEnabled());
  EXPECT_FALSE(dlg.btnDefCal->isEnabled());
  EXPECT_FALSE(dlg.btnDefSch->isEnabled());
  dlg.optImgFile->click();
  EXPECT_TRUE(dlg.btnSelImg->isEnabled());
  // The server choice turns the file picker off but leaves the name editable, so the name can
  // still be typed. It also stays selected through the loop below, which is where the final
  // ImageLocationType of 1 comes from.
  dlg.optImgServer->click();
  EXPECT_FALSE(dlg.btnSelImg->isEnabled());
  EXPECT_TRUE(dlg.edtImgFile->isEnabled());

  // One dialog serves all the cases, so the passing one must stay last: it fills the item and ends
  // the dialog, while the refused ones expect WebMessage to be still empty. Blanks, a folder,
  // lower case or an extension don't hide a reserved name, as " PRN " and "msg/aux.txt" show.
  struct Case {
    const char* notify;
    bool file;
    const char* image;
    const char* focus;  // nullptr: passes
  } cases[] = {
      {" PRN ", false, "", "edtNotifyFile"},
      {"msg/aux.txt", false, "", "edtNotifyFile"},
      {"msg.txt", true, "COM1", "edtImgFile"},
      {"msg.txt", false, "COM1", nullptr},  // a text, not a file
  };
  for (const Case& c : cases) {
    dlg.edtNotifyFile->setText(c.notify);
    (c.file ? dlg.optImgFile : dlg.optImgString)->click();
    dlg.edtImgFile->setText(c.image);
    BoxAnswerer boxes;
    dlg.btnOK->click();
    if (c.focus == nullptr) {
      EXPECT_TRUE(boxes.seen.empty()) << c.notify;
      continue;
    }
    ASSERT_EQ(boxes.seen.size(), 1u) << c.notify;
    EXPECT_EQ(boxes.seen[0].text, U("このファイル名は指定できません"));
    EXPECT_EQ(dlg.focusWidget()->objectName(), c.focus);
    EXPECT_EQ(item.WebMessage, "") << "nothing written";
  }
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(item.WebMessage, "msg.txt");
  EXPECT_EQ(item.WebImage, "COM1");
  EXPECT_EQ(item.WebImageType, 0);
  EXPECT_EQ(item.ImageLocationType, 1);
}

TEST_F(ChainEditTest, WebItemEditedFromTheWindowAndSaved) {
  TfmDefNet w;
  ASSERT_TRUE(w.OnFormCreate({"001", "0001"}));
  const int row = 4;
  // Pins the fixed row to the web item before anything is edited. The same index is used later to
  // fetch the item from the reloaded net, so list rows and net items must keep the same order.
  ASSERT_EQ(w.lvNet->topLevelItem(row)->text(1), U("Web通知"));
  w.lvNet->topLevelItem(row)->setSelected(true);
  OnShow edit("TfmWebProp", [](QWidget* d) {
    auto* dlg = static_cast<TfmWebProp*>(d);
    EXPECT_EQ(S(dlg->edtNotifyFile->text()), "msg.txt");
    EXPECT_TRUE(dlg->chkAutoRead->isChecked());
    dlg->edtNotifyFile->setText("alarm.txt");
    dlg->optDefSch->click();
    dlg->btnOK->click();
  });
  w.OnNetItemProp();
  EXPECT_EQ(w.lvNet->topLevelItem(row)->text(2), U("alarm.txt")) << "the summary is the message file";
  w.Net->UseMailConfirm = true;  // the fixture net's confirmation item
  BoxAnswerer boxes;
  ASSERT_TRUE(w.WriteNet());
  TKorvNet back("001");
  back.Load(GroupFile().string(), "0001");
  auto* web = dynamic_cast<TKorvNetItemWeb*>(back.Get(row));
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->WebMessage, "alarm.txt");
  EXPECT_EQ(web->UseSchedule, 1);
}

TEST_F(ChainEditTest, OwnCalendarStartsFromTheNetsTheGroupsOrTheDefault) {
  const fs::path cal = Lib("calender");
  fs::remove_all(cal);
  fs::create_directories(cal);
  // The item's own calendar wins even though no such file is created here. After it come the net's
  // file, the group's and the default, each taken only if it exists: with net 0005 but no
  // 0005.001, the answer is Calgrp.001.
  struct Case {
    std::vector<std::string> files;
    std::string own, net, want;
  } cases[] = {
      {{"0005.001", "Calgrp.001", "calgrp.000"}, "own.tca", "0005", "own.tca"},
      {{"0005.001", "Calgrp.001", "calgrp.000"}, "", "0005", "0005.001"},
      {{"Calgrp.001", "calgrp.000"}, "", "0005", "Calgrp.001"},
      {{"Calgrp.001", "calgrp.000"}, "", "", "Calgrp.001"},
      {{"calgrp.000"}, "", "", "calgrp.000"},
  };
  for (const Case& c : cases) {
    // Emptied for each case, or a file left from an earlier one would be found first and hide the
    // fallback.
    fs::remove_all(cal);
    fs::create_directories(cal);
    // Empty files are enough, as only the chosen path is compared.
    for (const std::string& f : c.files) korv::test::WriteFileBytes(cal / f, "");
    EXPECT_EQ(korv::chainedit::OwnCalenderSource(c.own, c.net, "001"), (cal / c.want).string()) << c.want;
  }
}

}  // namespace
