// The desktop agent switch on a korvinit installation: the states it offers,
// what OK writes and whom it tells, and a second copy of the real program.
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "desktop/dtopregdat.h"
#include "desktop/inboxwatch.h"
#include "forms_test_support.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/deskagentctl/DtpUse.h"
#include "korv/forms/hidewnd.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/xdisplay.h"
#include "korvdat.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::desktop::TKorvDtopRegDat;
using korv::test::WaitFor;

namespace {

class DeskAgentCtl : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvDtopRegDat::Reset();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvDtopRegDat dat;
    dat.Load();
  }
  void TearDown() override {
    TKorvDtopRegDat::Reset();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  std::unique_ptr<korv::reg::Key> Info() {
    std::unique_ptr<korv::reg::Key> k;
    EXPECT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\ProductsInfo", k),
              korv::reg::Status::Ok);
    return k;
  }
  void SetState(std::optional<uint32_t> used, std::optional<uint32_t> bak, const std::string& hist = "01.00.A") {
    ASSERT_TRUE(korv::test::DesktopAgentState(used, bak, hist));
  }
  bool EventSet() {
    KorvHandle ev = KorvXPOpenEvent(KORV_SYNCHRONIZE, 0, korv::desktop::kFromKorvaneEvent);
    if (!ev) return false;
    const bool set = KorvWaitForSingleObject(ev, 0) == KORV_WAIT_OBJECT_0;
    KorvCloseHandle(ev);
    return set;
  }
};

TEST_F(DeskAgentCtl, OffersTheChangeFromTheCurrentState) {
  struct Case {
    std::optional<uint32_t> used, bak;
    const char* hist;
    bool offered, useChecked;
    const char* current;
  } cases[] = {
      {1, std::nullopt, "01.00.A", true, false, "使用する"},
      {0, 1, "01.00.A", true, true, "使用しない"},
      {1, 1, "01.00.A", true, true, "使用しない"},
      {0, std::nullopt, "01.00.A", false, false, ""},
      // Missing: the reading stops at once.
      {std::nullopt, 1, "01.00.A", false, false, ""},
      {1, std::nullopt, "07.00.0B", false, false, ""},
      {1, std::nullopt, "07.00.1", true, false, "使用する"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hist + std::string(" ") + std::to_string(c.used.value_or(9)) + std::to_string(c.bak.value_or(9)));
    SetState(c.used, c.bak, c.hist);
    BoxAnswerer boxes;
    TfmDtpUse form;
    EXPECT_EQ(form.FormCreate(), c.offered);
    if (c.offered) {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(form.optUse->isChecked(), c.useChecked);
      EXPECT_EQ(form.optNoUse->isChecked(), !c.useChecked);
      EXPECT_EQ(form.lbCurrent->text(), QString::fromUtf8(c.current));
      EXPECT_EQ(form.grpUse->title(), "Korvane Desktop Agentを");
      EXPECT_EQ(form.lbProductName->text(), "Korvane 1.0");
      EXPECT_EQ(form.windowTitle(), "Korvane Desktop Agent");
    } else {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text.toStdString(),
                c.used ? "現在使用中の製品ではこのﾌﾟﾛｸﾞﾗﾑを実行できません。\n現在のｲﾝｽﾄｰﾙ製品:Korvane 1.0"
                       : "現在使用中の製品ではこのﾌﾟﾛｸﾞﾗﾑを実行できません。\n現在のｲﾝｽﾄｰﾙ製品: ");
      EXPECT_EQ(boxes.seen[0].title, "Korvane Desktop Agent");
    }
  }
}

// As korvinit leaves it: installed, switched off here.
TEST_F(DeskAgentCtl, TheInstallationIsOfferedTheUse) {
  BoxAnswerer boxes;
  TfmDtpUse form;
  ASSERT_TRUE(form.FormCreate());
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(form.optUse->isChecked());
  EXPECT_EQ(form.lbCurrent->text(), QString::fromUtf8("使用しない"));
}

TEST_F(DeskAgentCtl, OffWritesThePairAndEndsTheConsole) {
  SetState(1, std::nullopt);
  // The console's end event, as a running console holds it.
  KorvHandle held = KorvXPCreateEvent(nullptr, 1, 0, korv::desktop::kFromKorvaneEvent);
  ASSERT_TRUE(held);
  TfmDtpUse form;
  ASSERT_TRUE(form.FormCreate());
  ASSERT_TRUE(form.optNoUse->isChecked());
  QTest::mouseClick(form.btnOk, Qt::LeftButton);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(KorvWaitForSingleObject(held, 0), KORV_WAIT_OBJECT_0);
  KorvCloseHandle(held);
  uint32_t v = 9;
  ASSERT_EQ(Info()->GetDword(kAgentUsedValue, v), korv::reg::Status::Ok);
  EXPECT_EQ(v, 0u);
  ASSERT_EQ(Info()->GetDword(kAgentUsedBakValue, v), korv::reg::Status::Ok);
  EXPECT_EQ(v, 1u);
  // What the rest of the product reads.
  TKorvRegDat::Reset();
  TKorvRegDat dat;
  EXPECT_EQ(TKorvRegDat::GetConsolierUsed(), 0);
  EXPECT_EQ(TKorvRegDat::GetConsolierUsedBak(), 1);
  // And the next start proposes switching back on.
  TfmDtpUse again;
  ASSERT_TRUE(again.FormCreate());
  EXPECT_TRUE(again.optUse->isChecked());
}

TEST_F(DeskAgentCtl, OnWritesThePairAndStartsTheConsole) {
  SetState(0, 1);
  // Stands in for the console program, which records its start.
  const fs::path marker = Install() / "console-started";
  const fs::path console = TKorvDtopRegDat::GetProgramDir() + "/deskconsole";
  korv::test::WriteFileBytes(console, "#!/bin/sh\necho \"$#\" > '" + marker.string() + ".part' && mv '" + marker.string() +
                                          ".part' '" + marker.string() + "'\n");
  fs::permissions(console, fs::perms::owner_all);
  TfmDtpUse form;
  ASSERT_TRUE(form.FormCreate());
  ASSERT_TRUE(form.optUse->isChecked());
  QTest::mouseClick(form.btnOk, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
  EXPECT_EQ(korv::test::ReadFileBytes(marker), "0\n");
  uint32_t v = 9;
  ASSERT_EQ(Info()->GetDword(kAgentUsedValue, v), korv::reg::Status::Ok);
  EXPECT_EQ(v, 1u);
  EXPECT_FALSE(Info()->HasValue(kAgentUsedBakValue));
  EXPECT_FALSE(EventSet());
  TKorvRegDat::Reset();
  TKorvRegDat dat;
  EXPECT_EQ(TKorvRegDat::GetConsolierUsed(), 1);
}

TEST_F(DeskAgentCtl, CancelChangesNothing) {
  SetState(1, std::nullopt);
  TfmDtpUse form;
  ASSERT_TRUE(form.FormCreate());
  QTest::mouseClick(form.btnCancel, Qt::LeftButton);
  EXPECT_EQ(form.result(), QDialog::Rejected);
  uint32_t v = 9;
  ASSERT_EQ(Info()->GetDword(kAgentUsedValue, v), korv::reg::Status::Ok);
  EXPECT_EQ(v, 1u);
  EXPECT_FALSE(Info()->HasValue(kAgentUsedBakValue));
  EXPECT_FALSE(EventSet());
}

TEST_F(DeskAgentCtl, SecondCopyBringsTheFirstForward) {
  SetState(1, std::nullopt);
  const std::string program = korv::test::BuiltProgram("deskagentctl").string();
  korv::SpawnOptions o;
  o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  auto first = korv::Process::Spawn({program}, o);
  ASSERT_TRUE(first);
  // The first holds the lock once its activation receiver is up.
  ASSERT_TRUE(WaitFor([] { return TKorvCliIpc::FindReceiver(kDtpUseInstanceName); }, std::chrono::seconds(60)));
  ASSERT_TRUE(first->IsRunning());
  auto second = korv::Process::Spawn({program}, o);
  ASSERT_TRUE(second);
  auto st = second->Wait(30000);
  ASSERT_TRUE(st && st->Exited());
  EXPECT_EQ(st->code, 0);
  EXPECT_TRUE(first->IsRunning());
  bool brought = false;
  WaitFor([&] {
    for (auto& e : fs::recursive_directory_iterator(Install()))
      if (e.path().filename() == "deskagentctldbg.log" &&
          korv::codec::TextFromCp932(korv::test::ReadFileBytes(e.path())).find("brought to the front") !=
              std::string::npos)
        brought = true;
    return brought;
  });
  EXPECT_TRUE(brought);
  first->Terminate(5000, SIGTERM);
}

TEST_F(DeskAgentCtl, RefusedWithoutAdministratorRights) {
  SetState(1, std::nullopt);
  korv::test::XServer x(Install().parent_path());
  ASSERT_FALSE(x.Display().empty());
  // The installation handed to the ordinary user nobody (not root, not in the service group).
  const fs::path base = Install().parent_path();
  for (fs::path p = base; p != p.root_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  for (const auto& e : fs::recursive_directory_iterator(base)) ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::lchown(base.c_str(), 65534, 65534), 0);
  korv::SpawnOptions o;
  o.env = {{"DISPLAY", x.Display()}, {"QT_QPA_PLATFORM", "xcb"}, {"HOME", base.string()}};
  o.stdoutSpec = korv::StdioSpec::ToFile(base / "ctl.out", true);
  o.stderrSpec = korv::StdioSpec::ToFile(base / "ctl.out", true);
  auto ctl = korv::Process::Spawn({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                   korv::test::BuiltProgram("deskagentctl").string()},
                                  o);
  ASSERT_TRUE(ctl);
  std::vector<std::pair<std::string, std::string>> w;
  ASSERT_TRUE(WaitFor([&] { return !(w = x.Windows("Korvane Desktop Agent", ctl->Pid())).empty(); },
                      std::chrono::seconds(30)))
      << korv::test::ReadFileBytes(base / "ctl.out");
  // Only the box: no switch form was shown.
  EXPECT_EQ(x.Windows("Korvane Desktop Agent", ctl->Pid()).size(), 1u);
  // Answered as a person would; the box's text cannot be read from the X server.
  x.Run({"xdotool", "windowfocus", "--sync", w[0].first});
  x.Run({"xdotool", "key", "--window", w[0].first, "Return"});
  EXPECT_EQ(korv::test::EndCode(*ctl, 30000), 1);
  std::string log;
  for (auto& e : fs::recursive_directory_iterator(base))
    if (e.path().filename() == "deskagentctldbg.log") log += korv::test::ReadFileBytes(e.path());
  EXPECT_NE(log.find("] no administrator rights"), std::string::npos) << log;
  uint32_t v = 9;
  ASSERT_EQ(Info()->GetDword(kAgentUsedValue, v), korv::reg::Status::Ok);
  EXPECT_EQ(v, 1u);
  EXPECT_FALSE(Info()->HasValue(kAgentUsedBakValue));
  EXPECT_FALSE(EventSet());
}

}  // namespace
