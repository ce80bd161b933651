// What a SysEnvSet stores is what the settings window opens with: on an
// installation made by korvinit create, the window (offscreen) shows the
// values the web console saved, raises no box, and OK without a change
// leaves the registry and network.dat as the web console wrote them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/envwin/envdlg.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;

const std::string kMaker = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane";

std::string Request(const std::vector<std::string>& body) {
  return korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                     "_%Korvane_WEBCONSOLE_REQUEST: SysEnvSet",
                                     "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
                                     "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
                                    body);
}

// "[section]name" -> value, for the lines of an ini file or a registry export.
std::map<std::string, std::string> Entries(const std::string& cp932) {
  std::map<std::string, std::string> out;
  std::istringstream in(korv::codec::TextFromCp932(cp932));
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 1 && line.front() == '[') section = line;
    else if (const size_t eq = line.find('='); eq != std::string::npos) out[section + line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

class WcenvEnvwin : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    inst_.reset();
  }
  fs::path Install() const { return inst_->Install(); }
  std::string Registry() const {
    const std::string file = (inst_->Base() / "export.reg").string();
    EXPECT_EQ(korv::reg::ExportReg(kMaker, file), korv::reg::Status::Ok);
    std::string bytes = korv::test::ReadFileBytes(file);
    fs::remove(file);
    return bytes;
  }
  std::string Network() const { return korv::test::ReadFileBytes(Install() / "lib/Network/network.dat"); }
  std::unique_ptr<korv::test::TempInstallation> inst_;
};

TEST_F(WcenvEnvwin, TheWindowOpensWithWhatSysEnvSetStoredAndOkKeepsIt) {
  const fs::path log2 = Install() / "log2";
  fs::create_directories(log2);
  korv::test::WebRun set = korv::test::RunWebProgram(
      Install(), "wcenv",
      Request({"[Common]", "NotifyAdmin=1", "NotifyAdminCmd=1", "NotifyAdminCycle=45", "NotifyAdminCmdLine=\"/opt/x y/run\" -v",
               "[Log]", "LogFolder=" + log2.string(),
               "[E-Mail]", "SMTPServer=127.0.0.1", "SMTPPort=2626", "From=Korvane", "Address=korvane@localhost",
               "Return=ret@localhost"}));
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
  const std::string regSaved = Registry();
  const std::string netSaved = Network();

  TKorvRegDat::Reset();
  TKorvRegDat load;
  auto w = std::make_unique<TfmEnvDlg>();
  w->QueryService = [](KorvServiceStatus* s, uint32_t*) {
    s->dwCurrentState = 4;
    return 1;
  };
  w->Launch = [](const std::vector<std::string>&) { return true; };
  {
    formstest::BoxAnswerer boxes;
    ASSERT_TRUE(w->FormCreate());
    QApplication::processEvents();
    for (const auto& b : boxes.seen) ADD_FAILURE() << "at start: " << b.text.toStdString();
  }
  // The pages show the saved values.
  EXPECT_TRUE(w->findChild<QCheckBox*>("chkNotifyAdmin")->isChecked());
  EXPECT_EQ(w->findChild<QLineEdit*>("edtNotifyAdmin")->text().toStdString(), "45");
  EXPECT_TRUE(w->findChild<QCheckBox*>("chkByCmd")->isChecked());
  EXPECT_EQ(w->findChild<QLineEdit*>("edtExeCmd")->text().toStdString(), "\"/opt/x y/run\" -v");
  EXPECT_EQ(w->findChild<QLineEdit*>("edtLogFolder")->text().toStdString(), log2.string());

  w->show();
  formstest::BoxAnswerer boxes;
  QTest::mouseClick(w->btnOk, Qt::LeftButton);
  // The service runs: the one box says that it takes the settings at its next start.
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text.toStdString(), "実行中のサービスには、サービスを再起動すると反映されます。");
  // OK without a change: every stored value as the web console wrote it.
  const auto regBefore = Entries(regSaved), regAfter = Entries(Registry());
  for (const auto& [k, v] : regBefore) {
    auto it = regAfter.find(k);
    if (it == regAfter.end()) ADD_FAILURE() << "registry lost " << k;
    else EXPECT_EQ(it->second, v) << k;
  }
  for (const auto& [k, v] : regAfter)
    if (!regBefore.count(k)) ADD_FAILURE() << "registry gained " << k;
  const auto netBefore = Entries(netSaved), netAfter = Entries(Network());
  for (const auto& [k, v] : netBefore) {
    auto it = netAfter.find(k);
    if (it == netAfter.end()) ADD_FAILURE() << "network.dat lost " << k;
    else EXPECT_EQ(it->second, v) << k;
  }
  for (const auto& [k, v] : netAfter)
    if (!netBefore.count(k)) ADD_FAILURE() << "network.dat gained " << k;
  EXPECT_EQ(netAfter.at("[MServEntry_0]SMTPPort"), "2626");
}

}  // namespace
