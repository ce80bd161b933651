// The trap list's copy dialog: name checks, the overwrite question, the
// refusal while the group is open in an editor of another process, and the
// copy itself as the group list makes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <thread>

#include "SnmpMonDat.h"
#include "forms_test_support.h"
#include "korv/test/fixture.h"
#include "korv/traplist/snmpmoncopy.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;

void Pump(const std::function<bool()>& done) {
  for (int i = 0; i < 300 && !done(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

class SnmpCopy : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    folder_ = (Install() / "lib" / "SnmpMon").string();
    TKorvSnmpMonGrpList list(folder_);
    for (const char* id : {"ルータ", "既存"}) {
      TKorvSnmpMonGrp g(folder_);
      g.Id = id;
      g.Comment = std::string(id) + "の説明";
      g.Save();
      sections_[id] = g.Section;
    }
  }
  // Runs the dialog with the typed name; the boxes it showed.
  std::vector<formstest::SeenBox> Copy(const char* typed, std::deque<QString> answers, int* result = nullptr) {
    BoxAnswerer boxes(std::move(answers));
    auto dlg = MakeSnmpMonCopy(nullptr, QString::fromUtf8("ルータ"), folder_);
    dlg->show();
    dlg->edtCopyTo->setText(QString::fromUtf8(typed));
    dlg->btnOK->click();
    Pump([&] { return !dlg->isVisible() || !boxes.seen.empty(); });
    Pump([&] { return !dlg->isVisible(); });
    if (result) *result = dlg->isVisible() ? -1 : dlg->result();
    return boxes.seen;
  }
  std::string folder_;
  std::map<std::string, std::string> sections_;
};

TEST_F(SnmpCopy, NamesOverwriteAndAGroupOpenInAnotherProcess) {
  int result = 0;
  for (const char* bad : {"", "   ", "a b", "x*y"}) {
    SCOPED_TRACE(bad);
    const auto seen = Copy(bad, {}, &result);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text.toStdString(), "名称が不正です");
    EXPECT_EQ(result, -1);
  }
  // Blanks around the name are dropped; a new name makes a new group.
  EXPECT_TRUE(Copy("  コピー ", {}, &result).empty());
  EXPECT_EQ(result, QDialog::Accepted);
  TKorvSnmpMonGrpList list(folder_);
  list.LoadCommonSettings();
  ASSERT_TRUE(list.FindById("コピー"));
  EXPECT_EQ(list.FindById("コピー")->Comment, "ルータの説明");
  // Declined overwrite: nothing changes.
  auto seen = Copy("既存", {"btnNo"}, &result);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text.toStdString(), "既存 はすでに存在します。\n上書きしてよろしいですか?");
  EXPECT_EQ(seen[0].defaultButton.toStdString(), "btnYes");
  EXPECT_EQ(result, -1);

  // The existing group open in an editor of another process: refused.
  const fs::path held = Install() / "held", done = Install() / "done";
  const std::string lockName = std::string(kSnmpMonGrpLockPrefix) + sections_["既存"];
  korv::test::Child child = korv::test::ForkChild([&] {
    TKorvLocker lock(lockName);
    if (!lock.Lock()) return 1;
    korv::test::WriteFileBytes(held, "");
    while (!fs::exists(done)) ::usleep(10000);
    return 0;
  });
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(held); }));
  seen = Copy("既存", {"btnYes"}, &result);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].text.toStdString(), "既存の情報は編集中のため，上書きできません");
  EXPECT_EQ(result, -1);
  korv::test::WriteFileBytes(done, "");
  EXPECT_EQ(korv::test::WaitChild(child), 0);
  // Freed: the copy replaces the group in its own section.
  seen = Copy("既存", {"btnYes"}, &result);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(result, QDialog::Accepted);
  TKorvSnmpMonGrp g(folder_);
  g.Load(sections_["既存"]);
  EXPECT_EQ(g.Id, "既存");
  EXPECT_EQ(g.Comment, "ルータの説明");
  // The probe took no lasting lock.
  TKorvLocker probe(lockName);
  EXPECT_TRUE(probe.Lock());
}

}  // namespace
