// The speech settings window and its dialogs, driven offscreen on
// installations korvinit made: registry values and word files read back as
// bytes, the saved TP settings followed to the line daemon's speech loader,
// Cancel leaving everything untouched.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/speechset/ReadDialogs.h"
#include "korv/speechset/SpeechSet.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/sipp.h"
#include "logcore.h"
#include "korvdat.h"
#include "linedaemon/daemon.h"
#include "linedaemon/letter.h"
#include "linedaemon/state.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;

// Goes through Create, so the key need not exist yet: the console mark test deletes its key and
// then writes to it through this helper.
std::unique_ptr<korv::reg::Key> Hklm(const std::string& below) {
  std::unique_ptr<korv::reg::Key> k;
  EXPECT_EQ(korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\" + below, k), korv::reg::Status::Ok);
  return k;
}

// A failed read gives -1, which no stored value can look like where long has 64 bits: 0xFFFFFFFF
// comes back as 4294967295.
long Dword(const std::string& below, const char* name) {
  uint32_t v = 0;
  return Hklm(below)->GetDword(name, v) == korv::reg::Status::Ok ? static_cast<long>(v) : -1;
}

// Runs act on the first visible top-level widget of type T, once.
template <class T>
void OnDialog(std::function<void(T*)> act) {
  // OnDialog has to be called before the click that opens the dialog: a modal exec() blocks the
  // caller, and its nested event loop is what lets this timer fire. It polls every 10 ms until a
  // visible T turns up.
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<T*>(w); d != nullptr && d->isVisible()) {
        // Stopped before act runs, because act may open a further dialog whose event loop would
        // fire the same timer again. deleteLater() is used because this very lambda belongs to the
        // timer's connection.
        timer->stop();
        timer->deleteLater();
        act(d);
        return;
      }
  });
  timer->start(10);
}

class SpeechSetTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    fs::create_directories(korv::SystemDir());
    // The speech software's values as a first save of this window leaves them.
    TKorvIPphoneVoiceConfig(Install().string()).Save();
    // Just the registry values are to be in place, so the word file goes; remove() returns false
    // without throwing when there is none.
    fs::remove(IpWords());
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  static fs::path TpWords() { return korv::SystemDir() / "speechtalk.wrd"; }
  fs::path IpWords() const { return Install() / "lib" / "Other" / "koripvic.wrd"; }
  // Both keys as REGEDIT4 text and both word files.
  std::string Snapshot() const {
    std::string all;
    for (const std::string& k : {TKorvTalk::KeyPath(), TKorvIPphoneVoiceConfig::KeyPath()}) {
      const fs::path f = Install() / "snap.reg";
      // Both keys are exported to the same file name, so the old file goes first: after a failed
      // export the previous key's text would otherwise be taken for this one's.
      fs::remove(f);
      (void)korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\" + k, f.string());
      all += fs::exists(f) ? korv::test::ReadFileBytes(f) : "<none>";
    }
    // The marker keeps a missing file apart from an empty one, so merely creating an empty word
    // file changes the snapshot too.
    for (const fs::path& f : {TpWords(), IpWords()}) all += fs::exists(f) ? korv::test::ReadFileBytes(f) : "<none>";
    return all;
  }
};

// Follows one set of values from the controls through btnOK to the registry and word files, then
// into the line daemon's own loader. Tone, Volume, Speed and Accent get four different numbers, so
// a mix-up between them would show.
TEST_F(SpeechSetTest, OkSavesBothPagesWordFilesInCrLfAndTheLineDaemonReadsThem) {
  TfmSpeechSet fm;
  fm.FormShow();
  fm.show();
  EXPECT_EQ(fm.stSetting->currentWidget(), fm.tsIpPhone);
  EXPECT_EQ(fm.edtRepeat->text(), "0");  // Setting\TpRepeatCount as installed
  fm.rgVoice->button(1)->setChecked(true);
  fm.tbTone->setValue(6);
  fm.tbVolume->setValue(5);
  fm.tbSpeed->setValue(8);
  fm.tbAccent->setValue(0);
  fm.rgNumeral->button(1)->setChecked(true);
  fm.rgUnvoiced->button(1)->setChecked(true);
  fm.edtRepeat->setText("3");
  fm.cmbEngineType->setCurrentIndex(1);
  fm.edtEnginePath->setText("/opt/voice");
  fm.chkUseTPVoiceSet->setChecked(false);
  // setChecked() emits toggled() but not clicked(), so the form is told by hand; btnIpLoadRule,
  // clicked further down, ignores click() while it is disabled.
  fm.SetIPPhoneVic();

  // TP word lists through the dialog as a person fills it.
  OnDialog<TfmReadMethod>([](TfmReadMethod* d) {
    // Each inner handler is armed before the click that opens its dialog, so the three nest in the
    // order the dialogs appear.
    OnDialog<TfmNoReadEdit>([d](TfmNoReadEdit* e) {
      e->edtNoRead->setText(QStringLiteral("えー"));
      e->btnEntry->click();
      OnDialog<TfmChangeEdit>([d](TfmChangeEdit* c) {
        c->edtBefore->setText("NW");
        c->edtAfter->setText(QStringLiteral("ネットワーク"));
        c->btnEntry->click();
        // Queued for the same reason as the btnAddChg click below: the edit dialog's exec() has
        // not returned yet, and OK belongs to the list dialog beneath it.
        QTimer::singleShot(0, d->btnOK, &QPushButton::click);
      });
      // A direct click would open the next dialog inside the event loop of the one just accepted.
      // A zero timer waits until this handler has returned and the list dialog's loop is running
      // again.
      QTimer::singleShot(0, d->btnAddChg, &QPushButton::click);
    });
    d->btnAddNo->click();
  });
  fm.btnSetRule->click();
  ASSERT_EQ(fm.Talk().NotRead, std::vector<std::string>{"えー"});
  ASSERT_EQ(fm.Talk().Count(), 1);

  // IP word lists copied from the TP ones.
  {
    BoxAnswerer yes({"btnYes"});
    // The lists were entered a moment ago and btnOK has not been clicked, yet the copy must
    // contain them, as the IpWords() bytes below show. The voice values copied by btnIpLoadVoice
    // come from the last save instead.
    fm.btnIpLoadRule->click();
    ASSERT_EQ(yes.seen.size(), 1u);
    EXPECT_EQ(yes.seen[0].text, QStringLiteral("「TPでの読み上げ」の設定を読み込みます。\n"
                                               "現在の音声合成ソフトウェア用の設定は削除されます。\n続行しますか？"));
    // The copy deletes the software's present lists, so No is the default and pressing Enter by
    // reflex changes nothing.
    EXPECT_EQ(yes.seen[0].defaultButton, "btnNo");
  }
  {
    BoxAnswerer none;
    fm.btnOK->click();
    QApplication::processEvents();
    EXPECT_TRUE(none.seen.empty());
  }
  EXPECT_FALSE(fm.isVisible());

  const std::string tp = TKorvTalk::KeyPath();
  EXPECT_EQ(Dword(tp, "VoiceType"), 1);
  EXPECT_EQ(Dword(tp, "Tone"), 6);
  EXPECT_EQ(Dword(tp, "Volume"), 5);
  EXPECT_EQ(Dword(tp, "Speed"), 8);
  EXPECT_EQ(Dword(tp, "Accent"), 0);
  EXPECT_EQ(Dword(tp, "RuleForNumeral"), 1);
  EXPECT_EQ(Dword(tp, "UnvoicedVowel"), 1);
  // The repeat count is the TP reading's, read by the line daemon.
  EXPECT_EQ(Dword(TKorvTalk::RepeatKeyPath(), "TpRepeatCount"), 3);
  // Both files must hold the same CP932 bytes: section headers on lines of their own, word and
  // reading two blanks apart, and CRLF after every line.
  const std::string words = korv::codec::TextToCp932("[DeleteWord]\r\nえー\r\n[ChangeWord]\r\nNW  ネットワーク\r\n");
  EXPECT_EQ(korv::test::ReadFileBytes(TpWords()), words);
  EXPECT_EQ(korv::test::ReadFileBytes(IpWords()), words);
  // A new object, so the values compared come from what was stored and not from the form's memory.
  TKorvIPphoneVoiceConfig back(Install().string());
  back.Load();
  EXPECT_EQ(back.VS_EngineType, 1);
  EXPECT_EQ(back.VS_EnginePATH, "/opt/voice");
  EXPECT_FALSE(back.VS_UseTPVoiceSet);

  using namespace korv::linedaemon;
  ResetDm();
  Dm().ModemType = kTpSerial;
  ASSERT_EQ(mdmn_speechset_init(), 0);
  // H6 is the Tone, P5 the Volume, T8 the Speed and A0 the Accent set on the sliders above; V1, D1
  // and U1 come from the three switches set to 1.
  EXPECT_EQ(Dm().dm_tp_speechhead, "{V1}{H6}{P5}{T8}{A0}[D1]{U1}");
  std::string out;
  // Both lists act on one text: NW is replaced by its reading, and えー, a word not to be read,
  // drops out at the end.
  bel_letter_speech_filter("NWが停止えー", out);
  EXPECT_EQ(out, "ネットワークが停止");
  ResetDm();
}

TEST_F(SpeechSetTest, CancelAfterChangesOnBothPagesWritesNothing) {
  {
    BoxAnswerer none;
    TfmSpeechSet first;
    first.FormShow();
    first.btnRenewClick();  // the defaults stored once, word files included
    EXPECT_TRUE(none.seen.empty());
  }
  // Taken after a full save, so the comparison is between real contents and not between two
  // markers for missing files.
  const std::string before = Snapshot();
  TfmSpeechSet fm;
  fm.FormShow();
  fm.show();
  fm.tbTone->setValue(1);
  fm.cmbEngineType->setCurrentIndex(3);
  fm.edtRepeat->setText("9");
  // Changes the list in memory, as an accepted word dialog does; Cancel must keep this out of the
  // word file too.
  fm.Talk().NotRead.push_back("x");
  fm.btnCancel->click();
  EXPECT_FALSE(fm.isVisible());
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(SpeechSetTest, RepeatCountRangeAndDictionaryChecks) {
  TfmSpeechSet fm;
  fm.FormShow();
  fm.show();
  // Covers both ends of 0 - 30, the first value past each end, text that is no number, and an
  // empty field.
  struct Case {
    const char* repeat;
    bool saved;
  } cases[] = {{"31", false}, {"-1", false}, {"x", false}, {"", false}, {"0", true}, {"30", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repeat);
    // Starting from the TP page gives the page check below its meaning: a refused count has to
    // turn the window to tsIpPhone, where it can be corrected.
    fm.stSetting->setCurrentWidget(fm.tsTp);
    fm.edtRepeat->setText(c.repeat);
    BoxAnswerer boxes;
    EXPECT_EQ(fm.btnRenewClick(), c.saved);
    if (!c.saved) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, QStringLiteral("標準の読み上げ繰り返し回数は0 - 30の範囲で指定してください。"));
      EXPECT_EQ(fm.stSetting->currentWidget(), fm.tsIpPhone);
    } else {
      EXPECT_EQ(Dword(TKorvTalk::RepeatKeyPath(), "TpRepeatCount"), std::stol(c.repeat));
    }
  }

  // Unchecked: paths stored as typed, unchecked.
  fm.chkDictionaryUse->setChecked(false);
  fm.edtDict[0]->setText("/nowhere/ja.dic");
  EXPECT_TRUE(fm.btnRenewClick());
  TKorvIPphoneVoiceConfig back(Install().string());
  back.Load();
  EXPECT_EQ(back.VS_UerDictionaryPath, "/nowhere/ja.dic");

  // Checked: an empty path passes, a missing file asks; No stops the save.
  fm.chkDictionaryUse->setChecked(true);
  const fs::path en = Install() / "en.dic";
  korv::test::WriteFileBytes(en, "d");
  fm.edtDict[1]->setText(QString::fromStdString(en.string()));
  // Blanks alone count as empty. The first field still holds the missing Japanese path and the
  // second names a real file, so exactly one question is expected.
  fm.edtDict[2]->setText("  ");
  {
    BoxAnswerer no({"btnNo"});
    EXPECT_FALSE(fm.btnRenewClick());
    ASSERT_EQ(no.seen.size(), 1u);
    EXPECT_EQ(no.seen[0].text, QStringLiteral("日本語辞書ファイルがみつからないため、日本語辞書は使用できません。"
                                              "設定を保存してよろしいですか?"));
    EXPECT_EQ(no.seen[0].defaultButton, "btnNo");
  }
  {
    BoxAnswerer yes({"btnYes"});
    // Yes accepts the missing file, and the save goes through with the dictionary switch on and
    // the paths as entered.
    EXPECT_TRUE(fm.btnRenewClick());
    EXPECT_EQ(yes.seen.size(), 1u);
  }
  back.Load();
  EXPECT_TRUE(back.VS_DictionaryUse);
  EXPECT_EQ(back.VS_UerEnDictionaryPath, en.string());
  EXPECT_FALSE(TfmSpeechSet::IsRemotePath(en.string()));
}

TEST_F(SpeechSetTest, ButtonRulesFollowPageEngineAndCheckBoxes) {
  TfmSpeechSet fm;
  fm.FormShow();
  fm.show();
  // The two buttons trade places with the page: defaults can be restored on the TP page, a test
  // reading started on the software page.
  EXPECT_FALSE(fm.btnInit->isEnabled());
  EXPECT_TRUE(fm.btnTest->isEnabled());
  fm.stSetting->setCurrentWidget(fm.tsTp);
  EXPECT_TRUE(fm.btnInit->isEnabled());
  EXPECT_FALSE(fm.btnTest->isEnabled());
  fm.stSetting->setCurrentWidget(fm.tsIpPhone);
  // Index 1 alone lets a path be entered and index 2 alone offers the light version; 3 leaves both
  // off, as 0 does.
  for (int idx : {0, 1, 2, 3}) {
    fm.cmbEngineType->setCurrentIndex(idx);
    EXPECT_EQ(fm.edtEnginePath->isEnabled(), idx == 1);
    EXPECT_EQ(fm.btnOpenDir->isEnabled(), idx == 1);
    EXPECT_EQ(fm.chkUseLightVer->isEnabled(), idx == 2);
  }
  fm.chkUseOption->click();  // on by default: now off
  EXPECT_TRUE(fm.btnIpSetVoice->isEnabled());
  EXPECT_TRUE(fm.btnIpLoadVoice->isEnabled());
  fm.chkUseTPVoiceSet->click();
  EXPECT_TRUE(fm.btnIpSetRule->isEnabled());
  EXPECT_FALSE(fm.edtDict[0]->isEnabled());
  fm.chkDictionaryUse->click();
  EXPECT_TRUE(fm.edtDict[2]->isEnabled());

  // 標準値 resets the TP page only.
  fm.stSetting->setCurrentWidget(fm.tsTp);
  // Tone and voice are moved away from their defaults of 4 and 0, so the reset has something to
  // undo. The page switch comes first because btnInit is disabled on the other page and would
  // ignore the click.
  fm.tbTone->setValue(0);
  fm.rgVoice->button(1)->setChecked(true);
  fm.btnInit->click();
  EXPECT_EQ(fm.tbTone->value(), 4);
  EXPECT_EQ(fm.tbVolume->value(), 7);
  EXPECT_EQ(fm.rgVoice->checkedId(), 0);
}

TEST_F(SpeechSetTest, EngineTypeFourShowsAsNoneAndIsSavedAsZero) {
  {
    // The TP key has to be readable: FormShow leaves the software configuration unread when it is
    // not, and index 0 would then prove nothing about the stored 4.
    TKorvTalk t(korv::SystemDir().string());
    t.Save();
    TKorvIPphoneVoiceConfig c(Install().string());
    c.VS_EngineType = 4;
    c.Save();
  }
  TfmSpeechSet fm;
  fm.FormShow();
  // A stored 4 is shown as index 0, and the save writes what the box shows, so 4 turns into 0 in
  // the registry although the user changed nothing.
  EXPECT_EQ(fm.cmbEngineType->currentIndex(), 0);
  EXPECT_EQ(fm.cmbEngineType->currentText(), QStringLiteral("音声合成ｿﾌﾄｳｪｱを使用しない"));
  EXPECT_TRUE(fm.btnRenewClick());
  EXPECT_EQ(Dword(TKorvIPphoneVoiceConfig::KeyPath(), "VS_EngineType"), 0);
}

TEST_F(SpeechSetTest, TpValuesCopiedIntoTheRuleAsLastSaved) {
  {
    TKorvTalk t(korv::SystemDir().string());
    t.VoiceType = 1;
    t.Speed = 2;
    t.Accent = 2;
    t.RuleForNumeral = 1;
    t.UnvoicedVowel = 1;
    t.Tone = 3;
    t.Save();
  }
  TfmSpeechSet fm;
  fm.FormShow();
  fm.tbSpeed->setValue(9);  // unsaved: not taken
  // btnIpLoadVoice has to be enabled by this before the click below can have an effect.
  fm.chkUseOption->click();  // the rule's own buttons come on
  BoxAnswerer yes({"btnYes"});
  fm.btnIpLoadVoice->click();
  const TKorvIPphoneVoiceRule& r = *fm.Config()->Rule;
  // The scales differ between the two configurations. Speed 2 becomes 9 - 2 = 7, where the unsaved
  // 9 would have given 0. VoiceType, RuleForNumeral and UnvoicedVowel are saved as 1 and arrive as
  // 0, Accent 2 becomes 9, and Tone 3 stays 3.
  EXPECT_EQ(r.VS_SpeakerName, 0);
  EXPECT_EQ(r.VS_Speed, 7);
  EXPECT_EQ(r.VS_Intonation, 9);
  EXPECT_EQ(r.VS_Pitch, 3);
  EXPECT_EQ(r.VS_ReadNumberType, 0);
  EXPECT_EQ(r.VS_UnVoicingType, 0);
  EXPECT_EQ(r.VS_ReadDateType, 1);
  // Answered No: unchanged.
  BoxAnswerer no({"btnNo"});
  // Differs from the 7 that a copy would bring, so copying in spite of No would show.
  fm.Config()->Rule->VS_Speed = 1;
  fm.btnIpLoadVoice->click();
  EXPECT_EQ(fm.Config()->Rule->VS_Speed, 1);
}

TEST_F(SpeechSetTest, AnUnreadableTpKeyLeavesTheIpConfigurationUnreadAndShowsDefaults) {
  TKorvIPphoneVoiceConfig c(Install().string());
  // A stored 3 makes the later index 0 meaningful: it can appear only if this configuration was
  // not taken over.
  c.VS_EngineType = 3;
  c.Save();
  (void)korv::reg::Key::DeleteTree("HKEY_LOCAL_MACHINE\\" + TKorvTalk::KeyPath());
  // Has to exist before FormShow, which raises the error box itself while loading.
  BoxAnswerer boxes;
  TfmSpeechSet fm;
  fm.FormShow();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(boxes.seen[0].text.contains(QString::fromStdString(TKorvTalk::KeyPath())));
  EXPECT_EQ(fm.cmbEngineType->currentIndex(), 0);
  EXPECT_EQ(fm.tbTone->value(), 4);
}

TEST_F(SpeechSetTest, WordListDialogDuplicatesDeleteMoveAndCancel) {
  std::vector<std::string> notRead{"abc", "def"};
  TKorvTalkChgWordList entries;
  for (auto [w, r] : {std::pair{"a", "1"}, std::pair{"b", "2"}, std::pair{"c", "3"}}) {
    // Add takes the unique_ptr, so the entry belongs to the list from then on.
    auto e = std::make_unique<TKorvTalkChgWord>();
    e->Word = w;
    e->Reading = r;
    entries.Add(std::move(e));
  }
  // Add dialog: exact duplicates refused, another letter case accepted.
  for (auto [text, accepted] : {std::pair{"abc", false}, std::pair{"ABC", true}}) {
    std::string out;
    // Adding passes -1 as the index. Changing passes the entry's own index, which the duplicate
    // check then skips.
    TfmNoReadEdit d(nullptr, notRead, -1, out);
    d.edtNoRead->setText(text);
    BoxAnswerer boxes;
    d.btnEntryClick();
    EXPECT_EQ(d.result() == QDialog::Accepted, accepted) << text;
    EXPECT_EQ(boxes.seen.size(), accepted ? 0u : 1u);
    if (!accepted) EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(kDuplicateText));
  }
  {
    std::string out = "abc";
    TfmNoReadEdit same(nullptr, notRead, 0, out);
    EXPECT_TRUE(same.btnEntry->isEnabled());
    same.btnEntryClick();  // unchanged: passes over itself
    EXPECT_EQ(same.result(), QDialog::Accepted);
    EXPECT_EQ(out, "abc");
    // Index 0 excuses only "abc" itself; "def" sits at index 1 and is refused as a duplicate.
    TfmNoReadEdit other(nullptr, notRead, 0, out);
    other.edtNoRead->setText("def");
    BoxAnswerer boxes;
    other.btnEntryClick();
    EXPECT_NE(other.result(), QDialog::Accepted);
    EXPECT_EQ(boxes.seen.size(), 1u);
  }
  {
    TKorvTalkChgWord fresh;
    TfmChangeEdit add(nullptr, entries, -1, fresh);
    EXPECT_FALSE(add.btnEntry->isEnabled());
    add.edtBefore->setText("z");
    // The word z is new, but reading 2 belongs to b. A match in either field is enough to refuse,
    // and the target entry stays unfilled.
    add.edtAfter->setText("2");  // a reading already used
    BoxAnswerer boxes;
    add.btnEntryClick();
    EXPECT_NE(add.result(), QDialog::Accepted);
    EXPECT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(fresh.Word.empty());
  }

  // The dialog edits copies of both lists. The move and the deletion made here vanish with
  // reject(), and the caller's lists keep their first contents.
  TfmReadMethod d(nullptr, notRead, entries);
  d.show();
  EXPECT_FALSE(d.btnUp->isEnabled());
  d.lvChgWord->item(0)->setSelected(true);
  EXPECT_FALSE(d.btnUp->isEnabled());
  EXPECT_TRUE(d.btnDown->isEnabled());
  // Moving needs a single selected row: with two selected, both buttons go off, whichever rows
  // they are.
  d.lvChgWord->item(1)->setSelected(true);
  EXPECT_FALSE(d.btnUp->isEnabled());
  EXPECT_FALSE(d.btnDown->isEnabled());
  d.lvChgWord->clearSelection();
  d.lvChgWord->item(2)->setSelected(true);
  EXPECT_FALSE(d.btnDown->isEnabled());
  // c moves from the last row to the middle and stays selected, so repeated clicks carry the same
  // entry further up.
  d.btnUpClick();
  EXPECT_EQ(d.lvChgWord->item(1)->text(), "c  3");
  EXPECT_TRUE(d.lvChgWord->item(1)->isSelected());
  {
    d.lvNoRead->clearSelection();
    BoxAnswerer yes({"btnYes"});
    // With nothing selected the question still comes, counting 0, and Yes then removes nothing.
    d.btnDelNoClick();
    ASSERT_EQ(yes.seen.size(), 1u);
    EXPECT_EQ(yes.seen[0].text, QStringLiteral("選択されている0個の文字列を削除してよろしいですか?"));
    EXPECT_EQ(d.lvNoRead->count(), 2);
  }
  {
    d.lvNoRead->item(0)->setSelected(true);
    BoxAnswerer yes({"btnYes"});
    d.btnDelNoClick();
    EXPECT_EQ(d.lvNoRead->count(), 1);
  }
  d.reject();
  EXPECT_EQ(notRead, (std::vector<std::string>{"abc", "def"}));
  EXPECT_EQ(entries.Get(1)->Word, "b");

  // Same edits on the untouched lists, this time kept by OK: a, b, c becomes a, c, b, and notRead
  // loses "def".
  TfmReadMethod ok(nullptr, notRead, entries);
  ok.lvChgWord->item(2)->setSelected(true);
  ok.btnUpClick();
  ok.lvNoRead->item(1)->setSelected(true);
  {
    BoxAnswerer yes({"btnYes"});
    ok.btnDelNoClick();
  }
  ok.btnOKClick();
  EXPECT_EQ(notRead, std::vector<std::string>{"abc"});
  ASSERT_EQ(entries.Count(), 3);
  EXPECT_EQ(entries.Get(1)->Word, "c");
  EXPECT_EQ(entries.Get(2)->Word, "b");
}

// What the line daemon would split or cut is refused at "登録" with the
// reason, the field focused: a blank, a tab, more than 256 stored bytes.
TEST_F(SpeechSetTest, WordDialogsRefuseWhatTheReadersWouldMisread) {
  std::vector<std::string> notRead;
  TKorvTalkChgWordList entries;
  // Each w takes one byte when stored, so 257 letters is the shortest text over the limit and 256
  // the longest one accepted. A null reason marks the accepted row.
  const std::string w257(257, 'w');
  struct Row {
    std::string text;
    const char* why;
  } rows[] = {{"New York", "空白や制御文字を含む文字列は指定できません"},
              {"a\tb", "空白や制御文字を含む文字列は指定できません"},
              {w257, "256バイトを超える文字列は指定できません"},
              {std::string(256, 'w'), nullptr}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    {
      std::string out;
      TfmNoReadEdit d(nullptr, notRead, -1, out);
      d.edtNoRead->setText(QString::fromStdString(r.text));
      BoxAnswerer boxes;
      d.btnEntryClick();
      EXPECT_EQ(d.result() == QDialog::Accepted, r.why == nullptr);
      if (r.why) {
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(r.why));
        EXPECT_TRUE(out.empty());
      }
    }
    // The text is tried first as the word, then as the reading, with a valid text in the other
    // field, so a refusal can only be due to the field under test.
    for (bool inReading : {false, true}) {
      TKorvTalkChgWord fresh;
      TfmChangeEdit d(nullptr, entries, -1, fresh);
      d.edtBefore->setText(inReading ? QStringLiteral("NY") : QString::fromStdString(r.text));
      d.edtAfter->setText(inReading ? QString::fromStdString(r.text) : QStringLiteral("にゅーよーく"));
      BoxAnswerer boxes;
      d.btnEntryClick();
      EXPECT_EQ(d.result() == QDialog::Accepted, r.why == nullptr) << inReading;
      if (r.why) {
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(r.why));
        EXPECT_TRUE(fresh.Word.empty());
      }
    }
  }
}

TEST_F(SpeechSetTest, AnEmptiedWordIsGoneWhenTheFileIsReadAgain) {
  TKorvTalk t(korv::SystemDir().string());
  t.NotRead = {"one", "two"};
  t.Save();
  std::string out = "one";
  TfmNoReadEdit chg(nullptr, t.NotRead, 0, out);
  chg.edtNoRead->clear();
  // Called directly, so the entry is processed whatever state the button has for an empty field.
  chg.btnEntryClick();
  ASSERT_EQ(chg.result(), QDialog::Accepted);
  // The dialog writes to out alone; putting the result into the list is the caller's part. The
  // list now holds an empty string and "two", and a fresh load returns just "two".
  t.NotRead[0] = out;
  t.Save();
  TKorvTalk again(korv::SystemDir().string());
  again.Load();
  EXPECT_EQ(again.NotRead, std::vector<std::string>{"two"});
}

TEST_F(SpeechSetTest, ReadingRuleDialogShowsAndStoresTheTables) {
  TKorvIPphoneVoiceRule rule;
  rule.VS_ReadEnglishType = 2;
  rule.VS_Speed = 0;
  rule.VS_ReadDateType = 7;
  rule.VS_UnVoicingType = 0;
  {
    TfmIPphoneVoice d(nullptr, rule);
    EXPECT_EQ(d.rgEnglish->checkedButton()->text(), QStringLiteral("英語読み"));
    // The slider runs against the stored speed: 0 is shown as 9 - 0 = 9, and the 6 set below is
    // stored as 9 - 6 = 3.
    EXPECT_EQ(d.tbSpeed->value(), 9);
    EXPECT_EQ(d.rgDate->checkedButton()->text(), QStringLiteral("自動"));
    EXPECT_EQ(d.rgUnVoicing->checkedButton()->text(), QStringLiteral("無声化しない"));
    d.tbSpeed->setValue(6);
    d.btnOkClick();
  }
  // 2 and 7 each had a button to show them, but OK stores that button's own code, so they come
  // back as 1 and 2 although neither group was touched.
  EXPECT_EQ(rule.VS_ReadEnglishType, 1);
  EXPECT_EQ(rule.VS_ReadDateType, 2);
  EXPECT_EQ(rule.VS_Speed, 3);
  EXPECT_EQ(rule.VS_UnVoicingType, 0);
  {
    TfmIPphoneVoice d(nullptr, rule);
    d.btnDefaultClick();
    EXPECT_EQ(rule.VS_Speed, 3);  // the given rule untouched until OK
    EXPECT_EQ(d.rgUnVoicing->checkedButton()->text(), QStringLiteral("無声化する"));
    d.reject();
  }
  EXPECT_EQ(rule.VS_Speed, 3);
}

TEST_F(SpeechSetTest, TestDialogCommandVectorAndConsoleMark) {
  const auto plain = TfmReadTest::CommandFor("/p", " a \"b\" c", false);
  // The text is one element of the argument vector, so its leading blank and double quotes arrive
  // unchanged without any quoting.
  EXPECT_EQ(plain, (std::vector<std::string>{"/p/speechcmd", "-t", " a \"b\" c", "-n", "1"}));
  EXPECT_EQ(TfmReadTest::CommandFor("/p", "x", true).back(), "-x");
  const std::string talkKey = "SOFTWARE\\Vantora soft\\Korvane\\Pelorin\\Setting\\Talk";
  (void)korv::reg::Key::DeleteTree("HKEY_LOCAL_MACHINE\\" + talkKey);
  EXPECT_FALSE(TfmReadTest::SpeechcmdExecuted());
  // A missing value and a stored 0 both mean that the command has not been run; the stored 1 turns
  // the answer to true.
  Hklm(talkKey)->SetDword("SpeechcmdExecuted", 0);
  EXPECT_FALSE(TfmReadTest::SpeechcmdExecuted());
  Hklm(talkKey)->SetDword("SpeechcmdExecuted", 1);
  EXPECT_TRUE(TfmReadTest::SpeechcmdExecuted());

  TfmReadTest d(nullptr);
  EXPECT_EQ(d.edtMessage->text(), QStringLiteral("こちらは、Korvaneです。システムから通報がありましたのでお知らせします。"));
  // Blanks alone count as no message.
  d.edtMessage->setText("   ");
  BoxAnswerer boxes;
  d.btnPlayClick();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QStringLiteral("メッセージ文字列を指定してください。"));
}

// The test reading runs the real speechcmd of the program folder korvinit
// linked: its WAV (the ALSA default device is a file through ~/.asoundrc)
// is read by sox, and a text with a double quote and "-x" in it reaches the
// command as one argument (its log line), with -x after it when the console
// has run the command.
TEST_F(SpeechSetTest, TestReadingRunsTheRealSpeechCommand) {
  namespace fs = std::filesystem;
  const fs::path home = Install() / "home";
  fs::create_directories(home);
  const fs::path wav = home / "spoken.wav";
  korv::test::WriteFileBytes(home / ".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                                                     wav.string() + "\"\n  format \"wav\"\n}\n");
  // Copied before setenv(), which may overwrite what getenv() points to. It is put back afterwards
  // because the environment is shared by the whole test process.
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("PULSE_SERVER", "/nonexistent", 1);
  const std::string talkKey = "SOFTWARE\\Vantora soft\\Korvane\\Pelorin\\Setting\\Talk";
  Hklm(talkKey)->SetDword("SpeechcmdExecuted", 1);
  // One dialog serves all three readings. The command starts anew with each btnPlayClick(), so it
  // sees HOME and .asoundrc as they are at that moment.
  TfmReadTest d(nullptr);
  d.edtMessage->setText(QStringLiteral("障害 \"A\" -x です"));
  {
    BoxAnswerer boxes;
    d.btnPlayClick();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("メッセージの再生を終了しました。"));
  }
  ::setenv("HOME", oldHome.c_str(), 1);
  ASSERT_TRUE(fs::exists(wav));
  const std::string secs = korv::test::RunOutput({"soxi", "-D", wav.string()});
  // atof() gives 0 for text that is no number, so a failed soxi call fails this check as well.
  EXPECT_GT(std::atof(secs.c_str()), 0.3) << secs;
  const std::string log =
      korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "speechcmd.log")));
  EXPECT_NE(log.find("speak text [障害 \"A\" -x です] count 1 after the console"), std::string::npos) << log;
  // Without a sound device (the default one a card that is not there) the
  // warning gives what the speech command said.
  korv::test::WriteFileBytes(home / ".asoundrc", "pcm.!default {\n  type hw\n  card 99\n}\nctl.!default {\n  type hw\n  card 99\n}\n");
  ::setenv("HOME", home.c_str(), 1);
  {
    BoxAnswerer boxes;
    d.btnPlayClick();
    ASSERT_EQ(boxes.seen.size(), 1u);
    const std::string text = boxes.seen[0].text.toStdString();
    // rfind() with position 0 can match only at the start, so the warning has to begin with this
    // text, including the command's own name.
    EXPECT_EQ(text.rfind("メッセージ再生ができませんでした。\n詳細: speechcmd: ", 0), 0u) << text;
    EXPECT_NE(text.find("snd_pcm_open"), std::string::npos) << text;  // the device it could not open
  }
  ::setenv("HOME", oldHome.c_str(), 1);
  // Without the program the reading fails with the warning and why.
  fs::remove(Install() / "program" / "speechcmd");
  BoxAnswerer boxes;
  d.btnPlayClick();
  ASSERT_EQ(boxes.seen.size(), 1u);
  // Here the detail begins with the program's full path and not with "speechcmd: ", since no
  // command ran that could report anything itself.
  EXPECT_EQ(boxes.seen[0].text.toStdString().rfind("メッセージ再生ができませんでした。\n詳細: " +
                                                   (Install() / "program" / "speechcmd").string() + ": ",
                                               0),
            0u)
      << boxes.seen[0].text.toStdString();
}

}  // namespace
