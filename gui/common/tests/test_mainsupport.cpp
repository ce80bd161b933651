// Main window support routines on a main form with the named menu entries.
#include <QAction>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>

#include <filesystem>
#include <set>

#include "forms_test_support.h"
#include "korv/forms/mainsupport.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "netdat.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;

namespace {

class MainSupportTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    using namespace korvmain;
    QMenu* menu = form.menuBar()->addMenu("ファイル(&F)");
    QToolBar* bar = form.addToolBar("tools");
    for (const char* name : {mnProperty, mnCopy, mnDelete, mnNewNet, mnPreview, mnMsgAgent, mnCommand,
                             mnNetMon, mnRecViewer, mnMsgViewer, mnEventConfig}) {
      QAction* a = menu->addAction(name);
      a->setObjectName(name);
    }
    for (const char* name : {tbNewNet, tbProperty, tbMsgAgent, tbCommand, tbNetMon, tbRecViewer, tbMsgViewer}) {
      QAction* a = bar->addAction(name);
      a->setObjectName(name);
    }
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  bool On(const char* name) { return form.findChild<QAction*>(name)->isEnabled(); }
  QMainWindow form;
};

TEST_F(MainSupportTest, ResetSelectionMenusDetachesAndDisables) {
  using namespace korvmain;
  int fired = 0;
  QObject::connect(form.findChild<QAction*>(mnDelete), &QAction::triggered, [&] { ++fired; });
  ResetSelectionMenus(&form);
  for (const char* name : {mnProperty, mnCopy, mnDelete, mnNewNet, mnPreview, tbNewNet, tbProperty})
    EXPECT_FALSE(On(name)) << name;
  EXPECT_TRUE(On(mnMsgAgent));
  form.findChild<QAction*>(mnDelete)->setEnabled(true);
  form.findChild<QAction*>(mnDelete)->trigger();
  EXPECT_EQ(fired, 0);
}

TEST_F(MainSupportTest, MenusByProductModel) {
  using namespace korvmain;
  struct Case {
    int model;
    bool agent, command, netMon, msgViewer, eventConfig;
  } cases[] = {
      {2, true, true, true, true, true},  {12, true, true, true, true, true}, {4, true, false, false, true, true},
      {1, true, true, true, false, true}, {3, true, true, true, true, false}, {7, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    for (QAction* a : form.findChildren<QAction*>()) a->setEnabled(true);  // a fresh main window
    ApplyProductModelMenus(&form, c.model);
    EXPECT_EQ(On(mnMsgAgent), c.agent);
    EXPECT_EQ(On(tbMsgAgent), c.agent);
    EXPECT_EQ(On(mnCommand), c.command);
    EXPECT_EQ(On(tbCommand), c.command);
    EXPECT_EQ(On(mnNetMon), c.netMon);
    EXPECT_EQ(On(mnMsgViewer), c.msgViewer);
    EXPECT_EQ(On(tbMsgViewer), c.msgViewer);
    EXPECT_EQ(On(mnEventConfig), c.eventConfig);
  }
  ApplyProductModelMenus(&form, 1);
  EXPECT_EQ(form.findChild<QAction*>(mnMsgAgent)->text(), "サーバとの通信設定(&N)");
  EXPECT_EQ(form.findChild<QAction*>(tbMsgAgent)->toolTip(), "サーバとの通信設定");
  EXPECT_TRUE(On(mnRecViewer));

  // From the installation's product model.
  ASSERT_TRUE(korv::test::UseProductModel(3));
  TKorvRegDat::Reset();
  ApplyProductModelMenus(&form);
  EXPECT_FALSE(On(mnEventConfig));
}

TEST_F(MainSupportTest, DeleteGroupItemFilesOfOneGroupOnly) {
  const fs::path dir = TKorvRegDat::GetGroupDir();
  const char* names[] = {"CMD_1234.001", "CMD_77.002", "DESKTOP5.001", "MAILGRP01.001", "SIPIMGRP9.001",
                         "SIPIMGRP9.002", "USER.001", ".CMD_hidden.001"};
  for (const char* n : names) korv::test::WriteFileBytes(dir / n, "x");
  fs::create_directories(dir / "CMD_folder.001");
  // Detail files as the items' own savers write them, in groups 001 and 002.
  std::set<std::string> kept;
  for (const char* group : {"001", "002"}) {
    const std::string netFile = (dir / (std::string("group.") + group)).string();
    TKorvNetItemIpTelGroup ipTel;
    ipTel.Entries = {"1,Taro"};
    ipTel.Write(netFile, "0001", group);
    TKorvNetItemMailGroup mail;
    mail.Write(netFile, "0001", group);
    TKorvNetItemCmd cmd;
    cmd.Write(netFile, "0001", group);
    for (const std::string& f : {ipTel.DetailFile, mail.DetailFile, cmd.CommandFile}) {
      ASSERT_TRUE(fs::exists(dir / f)) << f;
      if (std::string(group) == "002") kept.insert(f);
    }
  }
  DeleteGroupItemFiles(&form, "001");
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  std::set<std::string> expected{"CMD_77.002", "SIPIMGRP9.002", "USER.001", "group.001", ".CMD_hidden.001",
                                 "CMD_folder.001", "usergrp.dat", "userlib.dat"};
  expected.insert(kept.begin(), kept.end());
  EXPECT_EQ(left, expected);
  // A pattern in place of an id deletes nothing.
  DeleteGroupItemFiles(&form, "*");
  EXPECT_TRUE(fs::exists(dir / "CMD_77.002"));
}

TEST_F(MainSupportTest, BoardConverterTypeIsWritten) {
  WriteBoardConvType(&form, 2);
  std::unique_ptr<korv::reg::Key> key;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\DisplayBoard", key),
            korv::reg::Status::Ok);
  uint32_t v = 0;
  ASSERT_EQ(key->GetDword("ConvType", v), korv::reg::Status::Ok);
  EXPECT_EQ(v, 2u);
}

TEST_F(MainSupportTest, SplashShowsThePictureAndClosesByItself) {
  BoxAnswerer none;
  ShowSplash(&form);  // no picture: nothing shown
  EXPECT_TRUE(none.seen.empty());

  fs::create_directories(Install() / "data");
  QImage img(120, 80, QImage::Format_RGB32);
  img.fill(Qt::blue);
  ASSERT_TRUE(img.save(QString::fromStdString((Install() / "data" / "Splash.bmp").string()), "BMP"));

  TfmSplash fm(&form, QString::fromStdString((Install() / "data" / "Splash.bmp").string()), 150, true);
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(fm.exec(), QDialog::Accepted);
  EXPECT_GE(t.elapsed(), 140);
  EXPECT_EQ(fm.size(), QSize(120, 80));
  EXPECT_EQ(fm.Image->pixmap().size(), QSize(120, 80));

  t.restart();
  ShowSplash(&form);
  EXPECT_GE(t.elapsed(), 1900);  // two seconds
}

}  // namespace
