// The driver monitor group editor offscreen on an installation the real
// korvinit made: a new group with drivers of a module-tree fixture chosen
// in the selection dialog (both filter kinds), a hand-written group
// through every page saved back unchanged, and the general page's checks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest/QTest>

#include "DrvProcDat.h"
#include "drvinfolib.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/drvgrped/drvmongrp.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

QString U(const char* s) { return QString::fromUtf8(s); }

// The REGEDIT4 export of the product's registry tree.
std::string RegistryExport(const fs::path& file) {
  EXPECT_EQ(korv::reg::ExportReg(korv::reg::kProductRoot, file.string()), korv::reg::Status::Ok);
  std::string bytes = ReadFileBytes(file);
  fs::remove(file);
  return bytes;
}

std::vector<QString> Lines(QTreeWidget* v) {
  std::vector<QString> out;
  for (int i = 0; i < v->topLevelItemCount(); ++i) out.push_back(v->topLevelItem(i)->text(0));
  return out;
}

class DrvGrpEd : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat().Load();
    // The modules of a fixture kernel tree, without descriptions.
    const fs::path root = Install().parent_path() / "modroot";
    const fs::path mods = root / "lib/modules/6.1.0-test";
    fs::create_directories(mods);
    fs::create_directories(root / "proc/sys/kernel");
    WriteFileBytes(root / "proc/sys/kernel/osrelease", "6.1.0-test\n");
    WriteFileBytes(mods / "modules.dep",
                   "kernel/drivers/net/e1000e.ko:\nkernel/fs/ext4/ext4.ko:\nkernel/drivers/nvme/nvme.ko:\n"
                   "kernel/drivers/net/netfront.ko:\n");
    WriteFileBytes(root / "proc/modules", "ext4 100 0 - Live 0x0\n");
    KorSetDriverInfoRoot(root.c_str());
    TfmEditDrv::SelectionConfirmed = false;
  }
  void TearDown() override {
    KorSetDriverInfoRoot(nullptr);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Folder() const { return Install() / "lib" / "DrvMon"; }
  fs::path Dat() const { return Folder() / "DrvMon.dat"; }
};

TEST_F(DrvGrpEd, NewGroupChoosesDriversWithBothFilterKinds) {
  const std::string network = ReadFileBytes(Install() / "lib" / "Network" / "network.dat");
  const std::string registry = RegistryExport(Install().parent_path() / "before.reg");
  ASSERT_FALSE(fs::exists(Dat()));
  TfmDrvMonGrp fm;
  ASSERT_TRUE(fm.FormCreate({}));
  fm.show();
  // A new group starts with every installed driver.
  EXPECT_EQ(Lines(fm.lvDrvList), (std::vector<QString>{"e1000e", "ext4", "netfront", "nvme"}));
  fm.edtGrpName->setText(U("ネット系"));
  fm.cbxMonType->setCurrentIndex(1);

  TfmEditDrv dlg(&fm, 0, true, fm.Group());
  dlg.FormShow();
  EXPECT_TRUE(Lines(dlg.lvMonDrv).empty());  // first use of a new group
  EXPECT_EQ(Lines(dlg.lvCurrentDrv).size(), 4u);
  dlg.optFilter->setChecked(true);
  dlg.edtFilterStr->setText("NET,e1000");
  dlg.btnUpdate->click();
  EXPECT_EQ(Lines(dlg.lvCurrentDrv), (std::vector<QString>{"e1000e", "netfront"}));
  dlg.cmbFilterKind->setCurrentIndex(1);
  dlg.btnUpdate->click();
  EXPECT_EQ(Lines(dlg.lvCurrentDrv), (std::vector<QString>{"ext4", "nvme"}));
  dlg.cmbFilterKind->setCurrentIndex(0);
  dlg.btnUpdate->click();
  dlg.btnAddDrvAll->click();
  dlg.btnAddDrvAll->click();  // taken again: replaced, never twice
  EXPECT_EQ(Lines(dlg.lvMonDrv), (std::vector<QString>{"e1000e", "netfront"}));
  dlg.chkMonAddDrv->setChecked(true);
  dlg.btnOKClick();
  fm.FillDriverList();
  EXPECT_EQ(Lines(fm.lvDrvList), (std::vector<QString>{"e1000e", "netfront"}));

  fm.btnOK->click();
  EXPECT_EQ(fm.result(), QDialog::Accepted);
  TKorvDrvmonGrpList list(Folder().string());
  list.Load();
  ASSERT_EQ(list.Count(), 1);
  TKorvDrvmonGrp g(Folder().string());
  g.Load(list[0]->Section);
  EXPECT_EQ(g.Id, "ネット系");
  EXPECT_EQ(g.DrvMonType, 0);
  EXPECT_TRUE(g.MonAddDrv);
  const std::string text = ReadFileBytes(Dat());
  EXPECT_NE(text.find("\r\nMonAddDrv=1\r\nCount=2\r\nEntry0=e1000e,e1000e\r\nEntry1=netfront,netfront\r\n"),
            std::string::npos);
  // Nothing else changed.
  EXPECT_EQ(ReadFileBytes(Install() / "lib" / "Network" / "network.dat"), network);
  EXPECT_EQ(RegistryExport(Install().parent_path() / "after.reg"), registry);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(Folder())) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"DrvMon.dat"});
}

TEST_F(DrvGrpEd, HandGroupThroughTheEditorSavesBackUnchanged) {
  fs::create_directories(Folder());
  WriteFileBytes(Dat(), ReadFileBytes(fs::path(KORV_DRVPROCDAT_FIXTURES) / "drv_hand.dat"));
  TKorvCalender().SaveToFile((Folder() / "CAL0042.cal").string());
  TKorvMonSchedule().SaveToFile((Folder() / "SCH0042.sch").string());
  const TKorvCrypt crypt;
  {
    TKorvStoreTurn turn(kDrvMonRecord);  // one writer: its load and save in one turn
    TKorvDrvmonGrp g(Folder().string());
    g.Load("0042");
    g.CatcherPassword = crypt.Encode("agentpw");
    g.PLampPass = crypt.Encode("lamppw");
    g.PwSourcePass = crypt.Encode("powerpw");
    g.PLampType = 1;  // a converter lamp keeps no password
    g.BellCorp = "FreeWord";  // an SMS service korvinit creates
    g.Save();
  }
  const std::string before = ReadFileBytes(Dat());
  {
    TfmDrvMonGrp fm;
    ASSERT_TRUE(fm.FormCreate({"0042"}));
    fm.show();
    EXPECT_EQ(fm.windowTitle(), U("ﾄﾞﾗｲﾊﾞ監視 - ドライバ監視"));
    EXPECT_TRUE(fm.edtGrpName->isReadOnly());
    fm.btnOK->click();
    EXPECT_EQ(fm.result(), QDialog::Accepted);
  }
  TKorvDrvmonGrp g(Folder().string());
  g.Load("0042");
  EXPECT_EQ(crypt.Decode(g.CatcherPassword), "agentpw");
  EXPECT_EQ(crypt.Decode(g.PLampPass), "lamppw");
  EXPECT_EQ(crypt.Decode(g.PwSourcePass), "powerpw");
  // Enciphering is not one-to-one: put the first forms back and compare.
  TKorvStoreTurn turn(kDrvMonRecord);  // one writer: its load and save in one turn
  TKorvDrvmonGrp first(Folder().string());
  first.Load("0042");
  {
    TKorvDrvmonGrp orig(Folder().string());
    WriteFileBytes(Install() / "saved.dat", ReadFileBytes(Dat()));
    WriteFileBytes(Dat(), before);
    orig.Load("0042");
    first.CatcherPassword = orig.CatcherPassword;
    first.PLampPass = orig.PLampPass;
    first.PwSourcePass = orig.PwSourcePass;
    WriteFileBytes(Dat(), ReadFileBytes(Install() / "saved.dat"));
  }
  first.Save();
  EXPECT_EQ(ReadFileBytes(Dat()), before);
}

TEST_F(DrvGrpEd, GeneralPageChecks) {
  TfmDrvMonGrp fm;
  ASSERT_TRUE(fm.FormCreate({}));
  fm.show();
  struct Case {
    const char* name;
    bool leave;
    const char* message;
  } cases[] = {{"a/b", true, "ドライバ監視グループの名称が不正です"},
               {"a b", false, "ドライバ監視グループの名称が不正です"},
               {"", true, ""},
               {"", false, "名称を指定して下さい"}};
  for (const Case& c : cases) {
    fm.Page->setCurrentWidget(fm.tabCommon);
    fm.edtGrpName->setText(U(c.name));
    BoxAnswerer boxes;
    if (c.leave) fm.Page->setCurrentWidget(fm.tabOther);
    else fm.btnOK->click();
    QApplication::processEvents();
    if (!*c.message) {
      EXPECT_TRUE(boxes.seen.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(boxes.seen.size(), 1u) << c.name;
    EXPECT_EQ(boxes.seen[0].text, U(c.message)) << c.name;
    EXPECT_EQ(fm.Page->currentWidget(), fm.tabCommon) << c.name;
    EXPECT_EQ(fm.focusWidget(), fm.edtGrpName) << c.name;
  }
  // The addition kind watches drivers yet to come: no list to edit.
  fm.cbxMonType->setCurrentIndex(3);
  EXPECT_FALSE(fm.btnEditDrv->isEnabled());
  EXPECT_FALSE(fs::exists(Dat()));
}

// The name is limited to 20 bytes of its stored CP932 form: what a person
// types or pastes is cut there, and the file holds exactly those bytes.
TEST_F(DrvGrpEd, NameKeepsTwentyStoredBytesTypedOrPasted) {
  struct Case {
    const char* typed;   // typed key by key first
    const char* pasted;  // then pasted through the clipboard
    const char* stored;  // the Id the file holds
  } cases[] = {
      {"abcdefghijklmnopqrstuvwxyz", "", "abcdefghijklmnopqrst"},
      {"", "監視対象のドライバ一覧表", "監視対象のドライバ一"},  // ten kanji fill it
      {"ab", "ドライバ監視グループ名", "abドライバ監視グルー"},  // 2 + 18: the tenth would split
      {"ｶﾅ", "ﾄﾞﾗｲﾊﾞｶﾝｼｸﾞﾙｰﾌﾟﾉﾅﾏｴ", "ｶﾅﾄﾞﾗｲﾊﾞｶﾝｼｸﾞﾙｰﾌﾟﾉﾅﾏ"},  // half-width: one byte each
      {"ネット", "ｗｅｂ監視ですよ", "ネットｗｅｂ監視です"},  // full-width letters: two bytes
      {"ドライバ監視グループ", "x", "ドライバ監視グループ"},  // full: the paste is refused
  };
  fs::create_directories(Folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    fs::remove(Dat());
    TfmDrvMonGrp fm;
    ASSERT_TRUE(fm.FormCreate({}));
    fm.show();
    fm.edtGrpName->setFocus();
    formstest::TypeText(fm.edtGrpName, U(c.typed));
    if (*c.pasted) {
      QApplication::clipboard()->setText(U(c.pasted));
      QTest::keyClick(fm.edtGrpName, Qt::Key_V, Qt::ControlModifier);
    }
    fm.btnOK->click();
    ASSERT_EQ(fm.result(), QDialog::Accepted);
    const std::string id = "\r\nId=" + korv::codec::TextToCp932(c.stored) + "\r\n";
    EXPECT_NE(ReadFileBytes(Dat()).find(id), std::string::npos) << ReadFileBytes(Dat());
    EXPECT_LE(korv::codec::Cp932Size(c.stored), 20u);
  }
}

}  // namespace

namespace {

// A kernel that loads no modules (no /proc/modules, as on this kind of
// virtual machine): the new group opens with a box that names the file it
// could not read, why, and where the driver monitor can be set up; the
// editor's list of drivers says the same.
TEST_F(DrvGrpEd, WithoutTheKernelsModuleListTheBoxesSayWhyAndWhatToDo) {
  const fs::path root = Install().parent_path() / "modroot";
  fs::remove(root / "proc/modules");
  BoxAnswerer boxes;
  TfmDrvMonGrp fm;
  ASSERT_TRUE(fm.FormCreate({}));
  ASSERT_EQ(boxes.seen.size(), 1u);
  const std::string text = boxes.seen[0].text.toStdString();
  EXPECT_EQ(text.rfind("監視可能ドライバの取得に失敗しました。\n原因: " + (root / "proc/modules").string() +
                           ": No such file or directory\n対処: ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("カーネルモジュールを読み込むシステム"), std::string::npos) << text;
  TfmEditDrv dlg(&fm, 0, true, fm.Group());
  dlg.FormShow();
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_NE(boxes.seen[1].text.toStdString().find((root / "proc/modules").string() + ": No such file or directory"),
            std::string::npos)
      << boxes.seen[1].text.toStdString();
}

}  // namespace
