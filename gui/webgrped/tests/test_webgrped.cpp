// The web service group editor driven as a person would: the interfaces
// of a private network namespace with a veth pair, the port and address
// checks, conditions from the installation's template through the filter
// dialog, and the saved bytes against the data tests' CP932 fixture.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>

#include "WebSrvMonDat.h"
#include "forms_test_support.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/webgrped/pktmongrp.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

QString U(const char* s) { return QString::fromUtf8(s); }

std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_WEBMONDAT_FIXTURES) / name); }

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class WebGrpEd : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "WebSrvMon";
    ASSERT_TRUE(korv::test::OwnWebFilterTemplate(Install(), Fixture("template.dat")));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Dat() const { return folder_ / "websrvmon.dat"; }
  std::unique_ptr<TfmPktMonGrp> Editor(const std::vector<std::string>& args = {}, bool ok = true) {
    auto fm = std::make_unique<TfmPktMonGrp>();
    fm->Interfaces = [] { return std::vector<std::string>{"10.88.0.9", "10.88.0.1", "192.0.2.7"}; };
    EXPECT_EQ(fm->FormCreate(args), ok);
    fm->show();
    QApplication::processEvents();
    return fm;
  }
  fs::path folder_;
};

// The addresses of the interfaces that are up, in the system's order,
// loopback left out: a veth pair in a network namespace of a child.
TEST(WebInterfaces, VethAddressesInSystemOrder) {
  if (std::system("command -v ip >/dev/null") != 0) GTEST_SKIP() << "no ip command";
  const fs::path out = fs::temp_directory_path() / ("korv-webif-" + std::to_string(::getpid()));
  korv::test::Child child = korv::test::ForkChild([&] {
    if (::unshare(CLONE_NEWNET) != 0) return 3;
    const char* steps[] = {"ip link set lo up", "ip link add wgv0 type veth peer name wgv1",
                           "ip addr add 10.77.0.2/24 dev wgv0", "ip addr add 10.77.0.1/24 dev wgv0",
                           "ip addr add 10.78.0.5/16 dev wgv0", "ip addr add 10.79.0.1/24 dev wgv1",
                           "ip link set wgv0 up", "ip link set wgv1 up"};
    for (const char* s : steps)
      if (std::system((std::string(s) + " 2>/dev/null").c_str()) != 0) return 4;
    std::string text;
    for (const std::string& a : LocalIPv4Addresses()) text += a + "\n";
    // A link that is down gives nothing.
    (void)std::system("ip link set wgv1 down 2>/dev/null");
    text += "--\n";
    for (const std::string& a : LocalIPv4Addresses()) text += a + "\n";
    WriteFileBytes(out, text);
    return 0;
  });
  const int code = korv::test::WaitChild(child);
  if (code == 3 || code == 4) GTEST_SKIP() << "no network namespace here";
  ASSERT_EQ(code, 0);
  // The kernel's order: by link (the peer was made first), then the
  // primary addresses of each subnet before the secondary ones.
  EXPECT_EQ(ReadFileBytes(out), "10.79.0.1\n10.77.0.2\n10.78.0.5\n10.77.0.1\n--\n10.77.0.2\n10.78.0.5\n10.77.0.1\n");
  fs::remove(out);
}

// Why a machine offers no address, as the box says it: no interface but
// loopback, one that is down, one up without an IPv4 address.
TEST(WebInterfaces, TheCauseOfNoAddressInWords) {
  if (std::system("command -v ip >/dev/null") != 0) GTEST_SKIP() << "no ip command";
  const fs::path out = fs::temp_directory_path() / ("korv-webcause-" + std::to_string(::getpid()));
  korv::test::Child child = korv::test::ForkChild([&] {
    if (::unshare(CLONE_NEWNET) != 0) return 3;
    std::string text = NoInterfaceCause() + "\n";
    if (std::system("ip link add wgc0 type veth peer name wgc1 2>/dev/null") != 0) return 4;
    text += NoInterfaceCause() + "\n";
    if (std::system("ip link set wgc0 up 2>/dev/null") != 0) return 4;
    text += NoInterfaceCause() + "\n";
    WriteFileBytes(out, text);
    return 0;
  });
  const int code = korv::test::WaitChild(child);
  if (code == 3 || code == 4) GTEST_SKIP() << "no network namespace here";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(out),
            "ループバック以外のネットワークインターフェースがありません\n"
            "ループバック以外のインターフェース(wgc0, wgc1)が起動していません\n"
            "起動しているインターフェース(wgc0)にIPv4アドレスがありません\n");
  fs::remove(out);
}

TEST(WebChecks, PortsAndAddresses) {
  const struct {
    const char* text;
    bool port;
  } ports[] = {{"0", true}, {"65535", true}, {"65536", false}, {"*", false}, {"", false}, {"8a", false}, {"-1", false}};
  for (const auto& c : ports) EXPECT_EQ(IsValidPortText(c.text), c.port) << c.text;
  const struct {
    const char* text;
    bool ok;
  } addrs[] = {{"*", true},         {"10.88.0.2", true},  {"256.1.1.1", false}, {"1.2.3", false},
               {"1.2.3.4.5", false}, {"1..3.4", false},   {"1.2.3.", false},    {"1234.1.1.1", false},
               {"a.b.c.d", false},   {"1.2.3.0004", false}};
  for (const auto& c : addrs) EXPECT_EQ(IsValidDestinationAddress(c.text), c.ok) << c.text;
}

TEST_F(WebGrpEd, StoredInterfaceGoneWarnsAndTakesTheFirst) {
  TKorvWebSrvmonGrpList list(folder_.string());
  TKorvWebSrvmonGrp g(folder_.string());
  g.Id = "a";
  g.InterfaceString = "10.88.0.1";
  g.Save();
  {
    BoxAnswerer quiet;
    auto fm = Editor({g.Section});
    EXPECT_EQ(fm->cbxInterface->currentText(), "10.88.0.1");
    for (const auto& b : quiet.seen) ADD_FAILURE() << b.text.toStdString();
  }
  TKorvMemIniFile(Dat().string()).WriteString(g.Section, "InterfaceString", "172.16.0.1");
  BoxAnswerer boxes;
  auto fm = Editor({g.Section});
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("設定済インターフェース(172.16.0.1)が存在しません。\n再度インターフェースを設定してください。"));
  EXPECT_EQ(fm->cbxInterface->currentIndex(), 0);
  // No address at all: the program ends.
  TfmPktMonGrp none;
  none.Interfaces = [] { return std::vector<std::string>{}; };
  EXPECT_FALSE(none.FormCreate({}));
  ASSERT_EQ(boxes.seen.size(), 2u);
  // It says why and what to do.
  const QString text = boxes.seen.back().text;
  EXPECT_TRUE(text.startsWith(U("インターフェースを取得できないため、\nWebサービス監視を使用できません。\n原因: ")))
      << text.toStdString();
  EXPECT_NE(text.indexOf(U("\n対処: ネットワークインターフェースを起動してIPv4アドレスを設定し")), -1) << text.toStdString();
}

TEST_F(WebGrpEd, PageChecksInOrder) {
  auto fm = Editor();
  const struct {
    const char *name, *port, *addr;
    const char* warning;  // null: passes
  } cases[] = {
      {"a,b", "80", "*", "Webサービス監視グループの名称が不正です。"},
      {"ok", "*", "*", "送信元のポート番号が不正です。"},
      {"ok", "65536", "*", "送信元のポート番号が不正です。"},
      {"ok", "0", "256.1.1.1", "送信先のIPアドレスが不正です。"},
      {"ok", "65535", "1.2.3", "送信先のIPアドレスが不正です。"},
      {"a;b", "80", "10.0.0.1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.port + " " + c.addr);
    BoxAnswerer boxes;
    fm->edtGrpName->setText(U(c.name));
    fm->edtPortSrc->setText(c.port);
    fm->edtAddrDst->setText(c.addr);
    const bool ok = fm->CheckCommonPage(false, true);
    QApplication::processEvents();
    EXPECT_EQ(ok, c.warning == nullptr);
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.warning));
    }
  }
  // OK needs one checked condition, and a new name without reserved characters.
  BoxAnswerer boxes;
  fm->btnOKClick();
  QApplication::processEvents();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("有効なフィルタリング条件が設定されていません。\n有効なフィルタリング条件を設定してください。"));
  EXPECT_FALSE(fs::exists(Dat()));
}

TEST_F(WebGrpEd, FilterDialogTakesTargetsAndTagsFromTheTemplate) {
  TKorvWebSrvmonGrp g(folder_.string());
  ASSERT_EQ(g.Templates.Count(), 3);
  TKorvWebSrvmonFilter c;
  {
    TfmFilter dlg(nullptr, true, g, c);
    EXPECT_EQ(dlg.cbxFilterString->count(), 3);
    EXPECT_EQ(dlg.cbxFilterString->itemText(0), "errorcode");
    BoxAnswerer boxes;
    dlg.edtFilterValue->setText("   ");
    dlg.btnOKClick();
    QApplication::processEvents();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("フィルタリング文字列を指定してください。"));
    dlg.cbxFilterString->setCurrentIndex(1);
    dlg.edtFilterValue->setText(U(" 保守 中 "));
    dlg.cbxFilterType->setCurrentIndex(1);
    dlg.btnOKClick();
  }
  EXPECT_EQ(c.String, "~title~");
  EXPECT_EQ(c.TagSrt, "<title>");
  EXPECT_EQ(c.TagEnd, "</title>");
  EXPECT_EQ(c.Value, " 保守 中 ");
  EXPECT_EQ(c.Type, 1);
  // A target the template no longer has shows the first; "設定" stores it with its tags.
  TKorvWebSrvmonFilter old;
  old.String = "~gone~";
  old.Value = "x";
  TfmFilter dlg(nullptr, false, g, old);
  EXPECT_EQ(dlg.cbxFilterString->currentIndex(), 0);
  dlg.btnOKClick();
  EXPECT_EQ(old.String, "~errorcode~");
  EXPECT_EQ(old.TagSrt, "<httpcode>");
}

TEST_F(WebGrpEd, NewGroupSavesTheFixtureBytesAndASecondOkWritesEachConditionOnce) {
  auto fm = Editor();
  fm->edtGrpName->setText(U("ショップ"));
  fm->edtGrpComment->setText(U("販売 サイト"));
  fm->cbxInterface->setCurrentIndex(1);
  fm->edtPortSrc->setText("8080");
  fm->edtAddrDst->setText("10.88.0.2");
  fm->cbxFilterType->setCurrentIndex(1);
  int step = 0;
  fm->EditCondition = [&](bool isNew, TKorvWebSrvmonFilter& c) {
    EXPECT_TRUE(isNew);
    c.TagSrt = step == 0 ? "<httpcode>" : "<title>";
    c.TagEnd = step == 0 ? "</httpcode>" : "</title>";
    c.String = step == 0 ? "~errorcode~" : "~title~";
    c.Value = step == 0 ? "500" : " 保守 中 ";
    c.Type = step == 0 ? 0 : 1;
    ++step;
    return true;
  };
  fm->btnAddFilterClick();
  fm->btnAddFilterClick();
  ASSERT_EQ(fm->lvPktMonList->topLevelItemCount(), 2);
  EXPECT_EQ(fm->lvPktMonList->topLevelItem(1)->text(2), U("含まない"));
  fm->lvPktMonList->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  // The conditions to save are made anew at every OK: an earlier copy of
  // the page (a failed OK) adds nothing.
  fm->SaveCommonPage();
  fm->btnOKClick();
  QApplication::processEvents();
  const std::string section = fm->Group().Section;
  ASSERT_EQ(section.size(), 4u);
  EXPECT_EQ(ReadFileBytes(Dat()), Replaced(Fixture("built.dat"), "SECTION", section));
}

TEST_F(WebGrpEd, MissingTemplateEndsTheEditor) {
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "data/Template/webmonfil.dat"));
  BoxAnswerer boxes;
  auto fm = Editor({}, false);
  ASSERT_FALSE(boxes.seen.empty());
  EXPECT_EQ(boxes.seen.back().text, U("設定ファイルがないため、Webサービス監視を使用できません。"));
}

// A real editor process holds the group: the second editor warns and ends.
TEST_F(WebGrpEd, SecondEditorOnTheSameGroupEnds) {
  TKorvWebSrvmonGrpList list(folder_.string());
  TKorvWebSrvmonGrp g(folder_.string());
  g.Id = "a";
  g.Save();
  korv::SpawnOptions opt;
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto first = korv::Process::Spawn({korv::test::BuiltProgram("webgrped").string(), g.Section}, opt, &err);
  ASSERT_TRUE(first) << err.Message();
  ASSERT_TRUE(korv::test::WaitFor(
      [&] { return korv::NamedMutex::Exists(std::string(kWebSrvMonGrpLock) + "_" + g.Section); },
      std::chrono::seconds(20)));
  BoxAnswerer boxes;
  TfmPktMonGrp fm;
  EXPECT_FALSE(fm.FormCreate({g.Section}));
  EXPECT_EQ(fm.ExitCode(), kWebGrpEdExitLocked);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("現在編集中です"));
  first->Terminate(5000, SIGTERM);
}

}  // namespace
