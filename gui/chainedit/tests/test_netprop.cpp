// The net properties dialog: OK without changes keeps every property of the
// fixture net (the saved group file is byte for byte the fixture), and the
// repeat count check.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "korvstore.h"
#include "chainedit_test_support.h"
#include "envdata/mailconf.h"
#include "korv/chainedit/NetProp.h"
#include "korv/mondlg/qtext.h"
#include "netdat.h"

using namespace chainedittest;
using formstest::BoxAnswerer;
using korv::mondlg::S;

namespace {

TEST_F(ChainEditTest, NetPropertiesOkWithoutChangesKeepsTheNet) {
  // The receive address the fixture net names is configured (in the
  // environment's turn, which comes before the nets').
  TKorvMailConfirmList settings;
  auto entry = std::make_unique<TKorvMailConfirmEntry>();
  entry->MailAddress = "other@example.com";
  settings.Add(std::move(entry));
  entry = std::make_unique<TKorvMailConfirmEntry>();
  entry->MailAddress = "reply@example.com";
  settings.Add(std::move(entry));
  settings.Save();
  TKorvStoreTurn turn(kNetRecord);  // one writer: its loads and saves in one turn
  const auto before = formstest::ReadIni(GroupFile());
  TKorvNet net("001");
  net.Load(GroupFile().string(), "0001");
  {
    TfmNetProp dlg(nullptr, &net);
    dlg.show();
    BoxAnswerer boxes;
    dlg.btnOK->click();
    EXPECT_TRUE(boxes.seen.empty()) << S(boxes.seen.front().text);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  }
  net.Save();
  EXPECT_EQ(formstest::ReadIni(GroupFile()), before);
}

TEST_F(ChainEditTest, NetPropertiesRepeatCount) {
  struct Case {
    const char* text;
    bool ok;
    int stored;
  } cases[] = {{"0", false, 0}, {"31", false, 0}, {"a", false, 0}, {"-1", false, 0},
               {"", false, 0},  {"1", true, 1},   {"30", true, 30}};
  for (const Case& c : cases) {
    TKorvNet net("001");
    net.Load(GroupFile().string(), "0002");
    TfmNetProp dlg(nullptr, &net);
    dlg.show();
    dlg.activateWindow();
    dlg.edtRenotify->setText(c.text);
    BoxAnswerer boxes;
    dlg.btnOK->click();
    if (c.ok) {
      EXPECT_TRUE(boxes.seen.empty()) << c.text;
      EXPECT_EQ(net.ReNotify, c.stored) << c.text;
      continue;
    }
    ASSERT_EQ(boxes.seen.size(), 1u) << c.text;
    EXPECT_EQ(boxes.seen[0].text, U("連絡網繰り返し回数には1-30の値を指定して下さい"));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(dlg.focusWidget(), dlg.edtRenotify) << c.text;
    EXPECT_EQ(net.ReNotify, 1) << "nothing written";
  }
}

// The dialog takes each text to its key's size, counted as every writer
// and reader of nets counts it (two bytes a kanji), and no further; what it
// takes is what the net saves and loads back.
TEST_F(ChainEditTest, NetPropertiesTakeTextsToTheirKeysSize) {
  auto kanji = [](size_t n) {
    QString s;
    for (size_t i = 0; i < n; ++i) s += QString::fromUtf8("漢");
    return s;
  };
  struct Row {
    QLineEdit* TfmNetProp::*edit;
    const char* key;
    std::string TKorvNet::*field;
  };
  const Row rows[] = {{&TfmNetProp::edtComment, "Comment", &TKorvNet::Comment},
                      {&TfmNetProp::edtReplyMsg, "ReplyRequestMsg", &TKorvNet::ReplyRequestMsg},
                      {&TfmNetProp::edtWebMsg, "WebRequestMsg", &TKorvNet::WebRequestMsg},
                      {&TfmNetProp::edtVoice, "Voice", &TKorvNet::Voice}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    const size_t size = kNetKeyTable.SizeOf(r.key);
    TKorvStoreTurn turn(kNetRecord);  // the editor's load and save
    TKorvNet net("001");
    net.Load(GroupFile().string(), "0002");
    {
      TfmNetProp dlg(nullptr, &net);
      dlg.show();
      QLineEdit* edit = dlg.*r.edit;
      edit->setEnabled(true);
      edit->clear();
      edit->insert(kanji(size / 2) + QString::fromUtf8("漢"));  // pasted
      EXPECT_EQ(edit->text(), kanji(size / 2)) << "the kanji past the size is cut off";
      QTest::keyClicks(edit, "x");
      EXPECT_EQ(edit->text(), kanji(size / 2)) << "the byte past the size is refused";
      BoxAnswerer boxes;
      dlg.btnOK->click();
    }
    EXPECT_EQ(net.*r.field, S(kanji(size / 2)));
    net.Save();
    TKorvNet back("001");
    back.Load(GroupFile().string(), "0002");
    EXPECT_EQ(back.*r.field, S(kanji(size / 2)));
  }
}

}  // namespace
