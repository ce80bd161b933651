// A command number saved in the window, after the service's start has
// copied lib to service/lib, run by the real line daemon, one after the
// other, when a pager message on the modem simulator's line keys it.
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <sys/stat.h>

#include <fstream>

#include "forms_test_support.h"
#include "korv/remotecmdset/CmdProp.h"
#include "korvdat.h"
#include "korvusnt/usnt.h"
#include "modem_fixture.h"

namespace ldtest {
namespace {

class RemoteCmdLine : public ModemLineTest {
 protected:
  void SetUp() override {
    ModemLineTest::SetUp();
    if (HasFatalFailure()) return;
    TKorvRegDat::Reset();
    SetDword("Setting\\Port\\3", "ModemType", 3);  // a pager receiver port
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    ModemLineTest::TearDown();
  }
};

TEST_F(RemoteCmdLine, TheCommandsOfANumberSavedHereRunInOrderWhenAMessageKeysIt) {
  const fs::path script = Install() / "program" / "record.sh";
  fs::create_directories(script.parent_path());
  std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << (Install() / "ran.txt").string() << "'\n";
  ::chmod(script.c_str(), 0755);
  {
    TfmCmdProp form;
    ASSERT_TRUE(form.FormCreate());
    form.FormShow();
    form.show();
    form.Pages->setCurrentWidget(form.tabPort);
    formstest::DialogDriver d;
    d.Expect("fmEntryCmdNo", [&script](QWidget* dlg) {
      auto* no = static_cast<TfmEntryCmdNo*>(dlg);
      formstest::TypeText(no->edtCmdNo, "0042");
      formstest::TypeText(no->edtComment, "記録");
      formstest::DialogDriver inner;
      for (const char* parm : {"first", "\"two words\""}) {
        inner.Expect("fmDefCmd", [&script, parm](QWidget* def) {
          formstest::TypeText(def->findChild<QLineEdit*>("edtCmdName"), QString::fromStdString(script.string()));
          formstest::TypeText(def->findChild<QLineEdit*>("edtCmdParm"), parm);
          QTest::mouseClick(def->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
        });
        QTest::mouseClick(no->btnCmdAdd, Qt::LeftButton);
      }
      QTest::mouseClick(no->btnOK, Qt::LeftButton);
    });
    QTest::mouseClick(form.btnCmdNoAdd, Qt::LeftButton);
    ASSERT_TRUE(d.Done());
    formstest::BoxAnswerer boxes;
    QTest::mouseClick(form.btnOK, Qt::LeftButton);
    ASSERT_TRUE(boxes.seen.empty());
  }
  const fs::path saved = Install() / "lib" / "Command" / "cmddef1.ini";
  ASSERT_TRUE(fs::exists(saved));
  // What the service's start does with lib before the line daemon runs.
  const fs::path service = Install() / "service" / "lib" / "Command" / "cmddef1.ini";
  fs::create_directories(service.parent_path());
  fs::copy_file(saved, service, fs::copy_options::overwrite_existing);

  StartLine();
  korv::usnt::ReceptionUser u;
  u.userName = "taro";
  ASSERT_TRUE(korv::usnt::Store("7391", u));
  sim_.Control("send 12345678 7391 10042 2");
  EXPECT_TRUE(LogHas("PkCmd_Data_Func:request[1][0042] accept from taro")) << Log();
  const fs::path ran = Install() / "ran.txt";
  EXPECT_TRUE(korv::test::WaitFor([&] { return korv::test::ReadFileBytes(ran).rfind("first\ntwo words\n", 0) == 0; }))
      << korv::test::ReadFileBytes(ran) << Log();
}

}  // namespace
}  // namespace ldtest
