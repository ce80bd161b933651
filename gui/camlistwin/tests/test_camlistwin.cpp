// The camera list on an installation made by korvinit: a REGEDIT4 fixture
// loads, edits made through the widgets are read back from an export, the
// older location moves, a failing save keeps the stored list, and a second
// start of the real program leaves the first running alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <string>

#include "forms_test_support.h"
#include "korv/camlistwin/Camlist.h"
#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/forms/hidewnd.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;

class CamList : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void Import(const std::string& name, const std::string& fromRoot = "", const std::string& toRoot = "") {
    std::string text = korv::test::ReadFileBytes(fs::path(KORV_CAMLIST_FIXTURES) / name);
    if (!fromRoot.empty())
      for (size_t at; (at = text.find(fromRoot)) != std::string::npos;) text.replace(at, fromRoot.size(), toRoot);
    const fs::path file = SysRoot().parent_path() / "import.reg";
    korv::test::WriteFileBytes(file, text);
    std::string error;
    ASSERT_EQ(korv::reg::ImportReg(file.string(), &error), korv::reg::Status::Ok) << error;
  }
  // The stored list as REGEDIT4 text (UTF-8 for the comparison).
  std::string Export() {
    const fs::path file = SysRoot().parent_path() / "export.reg";
    std::error_code ec;
    fs::remove(file, ec);
    if (korv::reg::ExportReg(kVMonCameraRoot, file.string()) != korv::reg::Status::Ok) return "";
    std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(file));
    for (size_t at; (at = text.find('\r')) != std::string::npos;) text.erase(at, 1);
    return text;
  }
};

const std::string kRoot = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\ViewMonitor\\Camera";

TEST_F(CamList, FixtureLoadsInRegistryOrderWithCamerasByDisplayOrder) {
  Import("cameras.reg");
  TKorvVMonHostList list;
  list.Load();
  ASSERT_EQ(list.Hosts.size(), 2u);
  const TKorvVMonHost& gate = *list.Hosts[0];
  EXPECT_EQ(gate.HostName, "gate-pc");
  EXPECT_EQ(gate.Comment, "正門");
  ASSERT_EQ(gate.Cameras.size(), 2u);
  EXPECT_EQ(gate.Cameras[0]->Id, 2);
  EXPECT_EQ(gate.Cameras[0]->GetImageInterval, 500);
  EXPECT_EQ(gate.Cameras[1]->Id, 10);
  EXPECT_EQ(gate.Cameras[1]->Title, "南側");
  EXPECT_EQ(gate.Cameras[1]->GetImageInterval, 100);  // absent: the default
  EXPECT_EQ(list.Hosts[1]->Port, "41010");
  EXPECT_EQ(list.FindHost("GATE-PC"), list.Hosts[0].get());
  EXPECT_EQ(list.FindHost("gate"), nullptr);
}

TEST_F(CamList, OlderLocationIsReadAndGoneAfterASave) {
  Import("cameras.reg", "Korvane\\Korvane\\Setting\\ViewMonitor", "Korvane\\Sentrova\\ViewMonitor");
  ASSERT_FALSE(korv::reg::Key::Exists(kVMonCameraRoot));
  TKorvVMonHostList list;
  list.Load();
  ASSERT_EQ(list.Hosts.size(), 2u);
  list.Save();
  EXPECT_FALSE(korv::reg::Key::Exists(std::string(kVMonOldRoot) + "\\ViewMonitor"));
  EXPECT_TRUE(korv::reg::Key::Exists(kVMonOldRoot));
  TKorvVMonHostList again;
  again.Load();
  ASSERT_EQ(again.Hosts.size(), 2u);
  EXPECT_EQ(again.Hosts[0]->Cameras[1]->GetImageInterval, 100);
  EXPECT_NE(Export().find(kRoot + "\\gate-pc\\10]\n\"DispIndex\"=dword:00000001\n\"title\"=\"南側\"\n"
                                  "\"GetImageInterval\"=dword:00000064\n"),
            std::string::npos);
}

TEST_F(CamList, ACameraWithoutDisplayOrderFailsTheWholeLoad) {
  Import("cameras.reg");
  std::unique_ptr<korv::reg::Key> key;
  ASSERT_EQ(korv::reg::Key::Open(std::string(kVMonCameraRoot) + "\\gate-pc\\10", key), korv::reg::Status::Ok);
  ASSERT_EQ(key->DeleteValue("DispIndex"), korv::reg::Status::Ok);
  TKorvVMonHostList list;
  try {
    list.Load();
    FAIL() << "loaded";
  } catch (const TKorvException& e) {
    EXPECT_EQ(e.Message().rfind(kVMonReadError, 0), 0u) << e.Message();
  }
}

TEST_F(CamList, AFailingSaveKeepsTheStoredList) {
  Import("cameras.reg");
  const std::string before = Export();
  TKorvVMonHostList list;
  list.Load();
  list.Hosts.erase(list.Hosts.begin());
  list.Hosts.push_back(std::make_unique<TKorvVMonHost>(""));  // no key can hold it
  try {
    list.Save();
    FAIL() << "saved";
  } catch (const TKorvException& e) {
    EXPECT_EQ(e.Message().rfind(kVMonWriteError, 0), 0u) << e.Message();
  }
  EXPECT_EQ(Export(), before);
}

// Fills the dialog's fields and registers the cameras as a person would.
void AddCamera(TfmCamProp* dlg, const QString& id, const QString& title, const QString& interval) {
  dlg->edtCameraID->setText(id);
  dlg->edtTitle->setText(title);
  dlg->edtGetInt->setText(interval);
  dlg->btnAddCamera->click();
}

TEST_F(CamList, EditsThroughTheWidgetsAreSavedAsTheViewerReadsThem) {
  Import("cameras.reg");
  TfmCamlst form;
  form.show();
  form.FormShow();
  ASSERT_EQ(form.lvCamList->topLevelItemCount(), 2);
  formstest::DialogDriver driver;
  driver.Expect("TfmCamProp", [](QWidget* w) {
    auto* dlg = static_cast<TfmCamProp*>(w);
    EXPECT_EQ(dlg->windowTitle(), "監視ｶﾒﾗﾓﾆﾀ - 新規");
    EXPECT_EQ(dlg->edtPortNo->text(), "41000");
    dlg->edtHostName->setText("cam-server");
    dlg->edtComment->setText("倉庫");
    AddCamera(dlg, "007", "入口", "0");
    AddCamera(dlg, "3", "奥", "1000");
    // The second camera moved in front of the first.
    dlg->lvCameraList->clearSelection();
    dlg->lvCameraList->topLevelItem(1)->setSelected(true);
    dlg->btnUpCamera->click();
    dlg->btnOk->click();
  });
  form.btnAdd->click();
  ASSERT_TRUE(driver.Done());
  ASSERT_EQ(form.lvCamList->topLevelItemCount(), 3);
  EXPECT_EQ(form.lvCamList->topLevelItem(2)->text(0), "cam-server");

  // The first host loses its camera 2 through its property dialog.
  form.lvCamList->setCurrentItem(form.lvCamList->topLevelItem(0));
  driver.Expect("TfmCamProp", [](QWidget* w) {
    auto* dlg = static_cast<TfmCamProp*>(w);
    EXPECT_EQ(dlg->windowTitle(), "監視ｶﾒﾗﾓﾆﾀ -正門");
    dlg->lvCameraList->clearSelection();
    dlg->lvCameraList->topLevelItem(0)->setSelected(true);
    formstest::BoxAnswerer yes({"btnYes"});
    dlg->btnDelCamera->click();
    dlg->btnOk->click();
  });
  form.btnProp->click();
  ASSERT_TRUE(driver.Done());

  formstest::BoxAnswerer boxes;
  form.btnOk->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, "設定は次回のウィンドウ起動時に有効になります");

  const std::string text = Export();
  EXPECT_NE(text.find(kRoot + "\\cam-server]\n\"Port\"=\"41000\"\n\"Comment\"=\"倉庫\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find(kRoot + "\\cam-server\\3]\n\"DispIndex\"=dword:00000000\n\"title\"=\"奥\"\n"
                              "\"GetImageInterval\"=dword:000003e8\n"),
            std::string::npos);
  EXPECT_NE(text.find(kRoot + "\\cam-server\\7]\n\"DispIndex\"=dword:00000001\n\"title\"=\"入口\"\n"
                              "\"GetImageInterval\"=dword:00000000\n"),
            std::string::npos);
  EXPECT_EQ(text.find(kRoot + "\\gate-pc\\2]"), std::string::npos);
  EXPECT_NE(text.find(kRoot + "\\gate-pc\\10]\n\"DispIndex\"=dword:00000000\n"), std::string::npos);

  // The next start shows 007 as 7, in the saved order.
  TKorvVMonHostList list;
  list.Load();
  ASSERT_EQ(list.Hosts.size(), 3u);
  TKorvVMonHost* cam = list.FindHost("cam-server");
  ASSERT_NE(cam, nullptr);
  TfmCamProp dlg(nullptr, &list, cam);
  ASSERT_EQ(dlg.lvCameraList->topLevelItemCount(), 2);
  EXPECT_EQ(dlg.lvCameraList->topLevelItem(1)->text(0), "7");
}

TEST_F(CamList, HostNameChecks) {
  TKorvVMonHostList list;
  list.Hosts.push_back(std::make_unique<TKorvVMonHost>("gate-pc"));
  struct Case {
    const char* name;
    const char* warning;  // null: accepted
  } cases[] = {{"", "ホスト名を指定してください。"},
               {"cam server", "IPｱﾄﾞﾚｽの指定が不正です"},
               {"a&b", "IPｱﾄﾞﾚｽの指定が不正です"},
               {"x$", "IPｱﾄﾞﾚｽの指定が不正です"},
               {"a/b", "IPｱﾄﾞﾚｽの指定が不正です"},
               {"GATE-PC", "GATE-PC は既に登録されています"},
               {"cam-server", nullptr},
               {"192.168.0.5", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKorvVMonHost host;
    TfmCamProp dlg(nullptr, &list, &host);
    dlg.edtHostName->setText(QString::fromUtf8(c.name));
    formstest::BoxAnswerer boxes;
    dlg.btnOkClick();
    QApplication::processEvents();
    if (c.warning == nullptr) {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      EXPECT_EQ(host.HostName, c.name);
    } else {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.warning));
      EXPECT_TRUE(host.HostName.empty());
    }
  }
  // Its own name is no clash.
  TfmCamProp own(nullptr, &list, list.Hosts[0].get());
  formstest::BoxAnswerer boxes;
  own.btnOkClick();
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(CamList, CameraChecks) {
  TKorvVMonHostList list;
  TKorvVMonHost host("h");
  auto seven = std::make_unique<TKorvVMonCamera>();
  seven->Id = 7;
  host.Cameras.push_back(std::move(seven));
  struct Case {
    const char* id;
    const char* interval;
    const char* warning;
  } cases[] = {{"", "100", "ｶﾒﾗIDを指定してください"},
               {"0", "100", "ｶﾒﾗIDの指定が不正です"},
               {"-1", "100", "ｶﾒﾗIDの指定が不正です"},
               {"1a", "100", "ｶﾒﾗIDの指定が不正です"},
               {"7", "100", "ｶﾒﾗID\"7\"は既に登録されています"},
               {"5", "1001", "画像取得間隔は 0 - 1000 の値を指定してください"},
               {"5", "", "画像取得間隔の指定が不正です"},
               {"5", "x", "画像取得間隔の指定が不正です"},
               {"07", "100", nullptr},
               {"5", "0", nullptr},
               {"6", "1000", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + "/" + c.interval);
    TfmCamProp dlg(nullptr, &list, &host);
    formstest::BoxAnswerer boxes;
    dlg.edtCameraID->setText(c.id);
    dlg.edtTitle->setText("t");
    dlg.edtGetInt->setText(c.interval);
    EXPECT_EQ(dlg.btnAddCamera->isEnabled(), *c.id != '\0');
    dlg.btnAddCameraClick();  // the disabled button's command, too
    QApplication::processEvents();
    if (c.warning == nullptr) {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(dlg.lvCameraList->topLevelItemCount(), 2);
    } else {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.warning));
      EXPECT_EQ(dlg.lvCameraList->topLevelItemCount(), 1);
    }
  }
}

TEST_F(CamList, TenHostsAtMost) {
  TfmCamlst form;
  form.FormShow();
  for (int i = 0; i < 10; ++i) {
    auto host = std::make_unique<TKorvVMonHost>("h" + std::to_string(i));
    auto* row = new QTreeWidgetItem(QStringList{QString::fromStdString(host->HostName)});
    row->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(host.get())));
    form.lvCamList->addTopLevelItem(row);
    form.HostList().Hosts.push_back(std::move(host));
    form.UpdateButtons();
    EXPECT_EQ(form.btnAdd->isEnabled(), i < 9);
  }
  formstest::BoxAnswerer boxes;
  form.btnAddClick();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, "設定できるカメラの個数は10個までです");
  // The first click on a header sorts descending.
  form.lvCamListColumnClick();
  EXPECT_EQ(form.lvCamList->topLevelItem(0)->text(0), "h9");
}

TEST_F(CamList, ASecondStartLeavesTheFirstAlone) {
  constexpr char kInstance[] = "QMD_camlistwinWindow_Mutex";
  korv::SpawnOptions o;
  o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  o.stderrSpec = korv::StdioSpec::Null();
  auto first = korv::Process::Spawn({korv::test::BuiltProgram("camlistwin").string()}, o);
  ASSERT_TRUE(first);
  ASSERT_TRUE(korv::test::WaitFor([&] { return TKorvCliIpc::FindReceiver(kInstance); }, std::chrono::seconds(60)));
  EXPECT_TRUE(korv::NamedMutex::Exists(kInstance));
  auto second = korv::Process::Spawn({korv::test::BuiltProgram("camlistwin").string()}, o);
  ASSERT_TRUE(second);
  auto status = second->Wait(30000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Exited());
  EXPECT_EQ(status->code, korv::gui::kExitAlreadyRunning);
  EXPECT_TRUE(first->IsRunning());
  first->Terminate(10000, SIGTERM);
}

}  // namespace
