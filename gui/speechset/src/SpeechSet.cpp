// The text-to-speech settings window.
#include "korv/speechset/SpeechSet.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include <linux/magic.h>
#include <sys/vfs.h>

#include "korv/forms/dialogs.h"
#include "korv/forms/updown.h"
#include "korv/speechset/ReadDialogs.h"
#include "korv/sysroot.h"
#include "korvdat.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

QPushButton* Button(const QString& text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}

// Each button's id is its index in texts, so the order of the captions is part of the data
// mapping: FormShow picks buttons by that id and Save turns checkedId() back into the stored
// value. Reordering captions would change what gets stored.
QButtonGroup* Radios(QGroupBox* box, const QStringList& texts) {
  auto* g = new QButtonGroup(box);
  auto* l = new QHBoxLayout(box);
  for (int i = 0; i < texts.size(); ++i) {
    auto* r = new QRadioButton(texts[i], box);
    g->addButton(r, i);
    l->addWidget(r);
  }
  return g;
}

// The slider and labels are created without a parent. They get one when the constructor adds the
// grid to the page's layout, which reparents them to the page and so gives them an owner.
QSlider* Slider(QGridLayout* g, int row, const QString& cap, int max, const QString& lo, const QString& hi) {
  auto* s = new QSlider(Qt::Horizontal);
  s->setRange(0, max);
  s->setPageStep(1);
  s->setTickPosition(QSlider::TicksBelow);
  g->addWidget(new QLabel(cap), row, 0);
  g->addWidget(new QLabel(lo), row, 1);
  g->addWidget(s, row, 2);
  g->addWidget(new QLabel(hi), row, 3);
  return s;
}

void ShowFailure(const std::exception& e, std::string_view prefix) {
  // The pointer form of dynamic_cast yields null for other exception types instead of throwing. A
  // TKorvException is shown with its own message alone; anything else gets the prefix followed by
  // what().
  if (auto* k = dynamic_cast<const TKorvException*>(&e))
    ShowErrorMessage(Q(k->Message()));
  else
    ShowErrorMessage(Q(std::string(prefix) + e.what()));
}

}  // namespace

TfmSpeechSet::TfmSpeechSet(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("テキスト音声変換の設定"));
  std::string sysDir;
  try {
    sysDir = korv::SystemDir().string();
  } catch (const std::exception&) {
    ShowErrorMessage(QString());
  }
  // talk_ exists from construction on, while config_ is created only in FormShow. That is why some
  // of the handlers below test config_ but use talk_ directly.
  talk_ = std::make_unique<TKorvTalk>(sysDir);

  auto* central = new QWidget(this);
  auto* lay = new QVBoxLayout(central);
  stSetting = new QTabWidget(central);
  stSetting->setObjectName("stSetting");
  lay->addWidget(stSetting);

  // Page 音声合成ｿﾌﾄｳｪｱ
  tsIpPhone = new QWidget;
  auto* ip = new QVBoxLayout(tsIpPhone);
  auto* gEngine = new QGroupBox(QStringLiteral("使用する音声合成ｿﾌﾄｳｪｱ"), tsIpPhone);
  auto* ge = new QGridLayout(gEngine);
  cmbEngineType = new QComboBox(gEngine);
  cmbEngineType->setObjectName("cmbEngineType");
  ge->addWidget(cmbEngineType, 0, 0, 1, 3);
  lblEnginePath = new QLabel(QStringLiteral("ｲﾝｽﾄｰﾙﾌｫﾙﾀﾞ:"), gEngine);
  edtEnginePath = new QLineEdit(gEngine);
  btnOpenDir = Button("...", "btnOpenDir", gEngine);
  ge->addWidget(lblEnginePath, 1, 0);
  ge->addWidget(edtEnginePath, 1, 1);
  ge->addWidget(btnOpenDir, 1, 2);
  chkUseLightVer = new QCheckBox(QStringLiteral("省ﾘｿｰｽ版を使用する"), gEngine);
  ge->addWidget(chkUseLightVer, 2, 0, 1, 3);
  ip->addWidget(gEngine);

  auto* gRead = new QGroupBox(QStringLiteral("文字の読み方"), tsIpPhone);
  auto* gr = new QHBoxLayout(gRead);
  chkUseOption = new QCheckBox(QStringLiteral("音声合成ｿﾌﾄｳｪｱの設定を使用する"), gRead);
  btnIpSetVoice = Button(QStringLiteral("文字の読み方の設定..."), "btnIpSetVoice", gRead);
  btnIpLoadVoice = Button(QStringLiteral("「TPでの読み上げ」の設定を読み込む"), "btnIpLoadVoice", gRead);
  for (QWidget* w : std::initializer_list<QWidget*>{chkUseOption, btnIpSetVoice, btnIpLoadVoice}) gr->addWidget(w);
  ip->addWidget(gRead);

  auto* gWords = new QGroupBox(QStringLiteral("読み上げない文字列・読み替える文字列"), tsIpPhone);
  auto* gw = new QGridLayout(gWords);
  chkUseTPVoiceSet = new QCheckBox(QStringLiteral("「TPでの読み上げ」の設定を使用する"), gWords);
  btnIpSetRule = Button(QStringLiteral("読み上げない文字列・読み替える文字列の設定..."), "btnIpSetRule", gWords);
  btnIpLoadRule = Button(QStringLiteral("「TPでの読み上げ」の設定を読み込む"), "btnIpLoadRule", gWords);
  gw->addWidget(chkUseTPVoiceSet, 0, 0);
  gw->addWidget(btnIpSetRule, 0, 1);
  gw->addWidget(btnIpLoadRule, 0, 2);
  chkDictionaryUse = new QCheckBox(QStringLiteral("ﾕｰｻﾞ辞書を使用する"), gWords);
  gw->addWidget(chkDictionaryUse, 1, 0, 1, 3);
  const QString dictCaps[3] = {QStringLiteral("日本語辞書の場所:"), QStringLiteral("英語辞書の場所:"),
                               QStringLiteral("中国語辞書の場所:")};
  // Index 0 is Japanese, 1 English and 2 Chinese. FormShow, Validate and Save rely on the same
  // order when they pair these fields with config_ paths and questions.
  for (int i = 0; i < 3; ++i) {
    lblDict[i] = new QLabel(dictCaps[i], gWords);
    edtDict[i] = new QLineEdit(gWords);
    edtDict[i]->setObjectName(QStringLiteral("edtDict%1").arg(i));
    btnDict[i] = Button("...", "btnDict", gWords);
    gw->addWidget(lblDict[i], 2 + i, 0);
    gw->addWidget(edtDict[i], 2 + i, 1);
    gw->addWidget(btnDict[i], 2 + i, 2);
  }
  ip->addWidget(gWords);

  auto* gOther = new QGroupBox(QStringLiteral("その他"), tsIpPhone);
  auto* go = new QHBoxLayout(gOther);
  go->addWidget(new QLabel(QStringLiteral("標準の読み上げ繰り返し回数:"), gOther));
  edtRepeat = new QLineEdit("1", gOther);
  edtRepeat->setObjectName("edtRepeat");
  udRepeat = new TKorvUpDownArrows(gOther);
  // The limits 0 and 30 are repeated in the textEdited handler, in FormShow's clamp and in
  // Validate; a change here has to be made in all of them.
  udRepeat->setRange(0, 30);
  udRepeat->setValue(1);
  go->addWidget(edtRepeat);
  go->addWidget(udRepeat);
  go->addStretch();
  ip->addWidget(gOther);
  ip->addStretch();
  stSetting->addTab(tsIpPhone, QStringLiteral("音声合成ｿﾌﾄｳｪｱ"));

  // Page TPでの読み上げ
  tsTp = new QWidget;
  auto* tp = new QVBoxLayout(tsTp);
  auto* gVoice = new QGroupBox(QStringLiteral("読み上げる人"), tsTp);
  rgVoice = Radios(gVoice, {QStringLiteral("男声"), QStringLiteral("女声")});
  tp->addWidget(gVoice);
  auto* sliders = new QGridLayout;
  tbTone = Slider(sliders, 0, QStringLiteral("声の高低"), 7, QStringLiteral("低い"), QStringLiteral("高い"));
  tbVolume = Slider(sliders, 1, QStringLiteral("声の音量"), 7, QStringLiteral("小"), QStringLiteral("大"));
  tbSpeed = Slider(sliders, 2, QStringLiteral("読みの速さ"), 9, QStringLiteral("遅い"), QStringLiteral("速い"));
  tbAccent = Slider(sliders, 3, QStringLiteral("抑揚の大きさ"), 2, QStringLiteral("小"), QStringLiteral("大"));
  tp->addLayout(sliders);
  auto* gNum = new QGroupBox(QStringLiteral("数字の読み方"), tsTp);
  rgNumeral = Radios(gNum, {QStringLiteral("自動判定"), QStringLiteral("棒読み"), QStringLiteral("桁読み")});
  tp->addWidget(gNum);
  auto* gUnv = new QGroupBox(QStringLiteral("無声化母音の扱い"), tsTp);
  rgUnvoiced = Radios(gUnv, {QStringLiteral("無音化する"), QStringLiteral("無音化しない")});
  tp->addWidget(gUnv);
  btnSetRule = Button(QStringLiteral("読み上げない文字列・読み替える文字列の設定..."), "btnSetRule", tsTp);
  tp->addWidget(btnSetRule);
  tp->addStretch();
  stSetting->addTab(tsTp, QStringLiteral("TPでの読み上げ"));
  // Checking one button per group up front means checkedId() has a real id even before FormShow
  // has loaded anything.
  rgVoice->button(0)->setChecked(true);
  rgNumeral->button(0)->setChecked(true);
  rgUnvoiced->button(0)->setChecked(true);

  auto* bottom = new QHBoxLayout;
  btnOK = Button("OK", "btnOK", central);
  btnOK->setDefault(true);
  btnCancel = Button(QStringLiteral("ｷｬﾝｾﾙ"), "btnCancel", central);
  // A QMainWindow, unlike a QDialog, does not close on Escape by itself, so the key is bound to
  // this button.
  btnCancel->setShortcut(Qt::Key_Escape);
  btnInit = Button(QStringLiteral("標準値"), "btnInit", central);
  btnRenew = Button(QStringLiteral("適用"), "btnRenew", central);
  btnTest = Button(QStringLiteral("テスト"), "btnTest", central);
  bottom->addWidget(btnTest);
  bottom->addWidget(btnInit);
  bottom->addStretch();
  for (auto* b : {btnOK, btnCancel, btnRenew}) bottom->addWidget(b);
  lay->addLayout(bottom);
  setCentralWidget(central);

  // Signals are connected only after all widgets exist. Adding the first tab already emits
  // currentChanged, and stSettingChange would then reach btnInit and btnTest before they were
  // created.
  connect(btnOK, &QPushButton::clicked, this, &TfmSpeechSet::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfmSpeechSet::btnCancelClick);
  connect(btnRenew, &QPushButton::clicked, this, &TfmSpeechSet::btnRenewClick);
  connect(btnInit, &QPushButton::clicked, this, &TfmSpeechSet::btnInitClick);
  connect(btnTest, &QPushButton::clicked, this, &TfmSpeechSet::btnTestClick);
  connect(stSetting, &QTabWidget::currentChanged, this, &TfmSpeechSet::stSettingChange);
  connect(cmbEngineType, &QComboBox::currentIndexChanged, this, &TfmSpeechSet::IpPageRules);
  for (QCheckBox* c : {chkUseOption, chkUseTPVoiceSet, chkDictionaryUse})
    connect(c, &QCheckBox::clicked, this, &TfmSpeechSet::SetIPPhoneVic);
  connect(btnOpenDir, &QPushButton::clicked, this, &TfmSpeechSet::btnOpenDirClick);
  for (int i = 0; i < 3; ++i)
    connect(btnDict[i], &QPushButton::clicked, this, [this, i] {
      // i is captured by value because the lambda runs long after the loop has ended. A cancelled
      // file dialog returns an empty string, which leaves the field as it was.
      const QString f = QFileDialog::getOpenFileName(this, QString(), edtDict[i]->text(),
                                                     QStringLiteral("辞書 ﾌｧｲﾙ(*.dic);;全てのﾌｧｲﾙ(*)"));
      if (!f.isEmpty()) edtDict[i]->setText(f);
    });
  connect(btnSetRule, &QPushButton::clicked, this, &TfmSpeechSet::btnSetRuleClick);
  connect(btnIpSetRule, &QPushButton::clicked, this, &TfmSpeechSet::btnIpSetRuleClick);
  connect(btnIpLoadRule, &QPushButton::clicked, this, &TfmSpeechSet::btnIpLoadRuleClick);
  connect(btnIpSetVoice, &QPushButton::clicked, this, &TfmSpeechSet::btnIpSetVoiceClick);
  connect(btnIpLoadVoice, &QPushButton::clicked, this, &TfmSpeechSet::btnIpLoadVoiceClick);
  // The arrows and the text field mirror each other. This direction cannot loop back, because
  // setText does not emit textEdited; that signal comes from user edits only.
  connect(udRepeat, &QSpinBox::valueChanged, this, [this](int v) { edtRepeat->setText(QString::number(v)); });
  connect(edtRepeat, &QLineEdit::textEdited, this, [this](const QString& t) {
    bool ok = false;
    const int v = t.toInt(&ok);
    if (ok && v >= 0 && v <= 30) {
      // Without the blocker, valueChanged would rewrite the text while the user types: entering
      // "05" sets the arrows to 5 and would turn the field into "5". Text that is not a number
      // from 0 to 30 leaves the arrows alone, so typing "45" keeps them at the 4 from the first
      // key, and Validate rejects the text later.
      const QSignalBlocker b(udRepeat);
      udRepeat->setValue(v);
    }
  });
}

TfmSpeechSet::~TfmSpeechSet() = default;

// Loads the stored settings into talk_ and config_ and copies them to the widgets. It has to run
// before Save, which dereferences config_ without a test.
void TfmSpeechSet::FormShow() {
  try {
    regDat_ = std::make_unique<TKorvRegDat>();
  } catch (const std::exception&) {
  }
  std::string install;
  try {
    install = TKorvRegDat::GetInstallDir();
  } catch (const std::exception&) {
  }
  config_ = std::make_unique<TKorvIPphoneVoiceConfig>(install);
  try {
    // The lock is requested before either load, so the records are read only once it is held.
    if (!editLock_.Lock()) throw TKorvException(KorvRecordInUseText(kSpeechRecord, ""));
    talk_->Load();
    config_->Load();
  } catch (const std::exception& e) {
    ShowFailure(e, kTalkReadErrorPrefix);
  }

  // Any nonzero VoiceType selects the second button. The numeral and vowel groups below likewise
  // fall back to button 0 for values they don't know, so a RuleForNumeral of 5 shows as 0 and is
  // written back as 0 by the next Save.
  rgVoice->button(talk_->VoiceType != 0 ? 1 : 0)->setChecked(true);
  tbTone->setValue(talk_->Tone);
  tbVolume->setValue(talk_->Volume);
  tbSpeed->setValue(talk_->Speed);
  tbAccent->setValue(talk_->Accent);
  rgNumeral->button(talk_->RuleForNumeral == 1 ? 1 : talk_->RuleForNumeral == 2 ? 2 : 0)->setChecked(true);
  rgUnvoiced->button(talk_->UnvoicedVowel == 1 ? 1 : 0)->setChecked(true);

  edtEnginePath->setText(Q(config_->VS_EnginePATH));
  cmbEngineType->clear();
  // The items must be in place before setCurrentIndex, which cannot select an entry in an empty
  // combo box. Their order is also fixed by IpPageRules, which tests for positions 1 and 2, and by
  // the two index conversion functions.
  cmbEngineType->addItems({QStringLiteral("音声合成ｿﾌﾄｳｪｱを使用しない"),
                           QStringLiteral("音声合成ｿﾌﾄｳｪｱのｲﾝｽﾄｰﾙﾌｫﾙﾀﾞを指定する"),
                           QStringLiteral("VoxCellarを使用する"), QStringLiteral("VoxCellar ﾌﾟﾗｽを使用する")});
  cmbEngineType->setCurrentIndex(EngineTypeToComboIndex(config_->VS_EngineType));
  chkUseLightVer->setChecked(config_->VS_UseLightVer);
  chkUseOption->setChecked(config_->VS_UseOption);
  chkUseTPVoiceSet->setChecked(config_->VS_UseTPVoiceSet);
  chkDictionaryUse->setChecked(config_->VS_DictionaryUse);
  edtDict[0]->setText(Q(config_->VS_UerDictionaryPath));
  edtDict[1]->setText(Q(config_->VS_UerEnDictionaryPath));
  edtDict[2]->setText(Q(config_->VS_UerZhDictionaryPath));
  edtRepeat->setText(QString::number(talk_->RepeatCount));
  {
    // The field shows the stored count even when it is out of range, while the arrows take the
    // nearest legal value. For a stored 50 the field reads "50" and the arrows hold 30; unblocked,
    // the arrows' signal would replace the text with "30".
    const QSignalBlocker b(udRepeat);
    udRepeat->setValue(std::clamp(talk_->RepeatCount, 0, 30));
  }
  stSetting->setCurrentWidget(tsIpPhone);
  // Called explicitly because nothing above is sure to trigger it: setCurrentWidget is silent if
  // the page is already current, and setChecked does not emit clicked.
  IpPageRules();
}

// The defaults button works only on the tsTp page, whose widgets are the ones btnInitClick resets;
// the test button works only on the other page.
void TfmSpeechSet::stSettingChange() {
  if (stSetting->currentWidget() == tsTp) {
    btnInit->setEnabled(true);
    btnTest->setEnabled(false);
  } else {
    IpPageRules();
  }
}

void TfmSpeechSet::SetIPPhoneVic() { IpPageRules(); }

// Derives the enabled state of the first page's controls from the widgets alone, not from config_,
// so it can run at any time after construction and as often as needed. Disabled fields keep their
// contents, and Save still stores them.
void TfmSpeechSet::IpPageRules() {
  const int idx = cmbEngineType->currentIndex();
  for (QWidget* w : std::initializer_list<QWidget*>{lblEnginePath, edtEnginePath, btnOpenDir}) w->setEnabled(idx == 1);
  chkUseLightVer->setEnabled(idx == 2);
  btnIpSetVoice->setEnabled(!chkUseOption->isChecked());
  btnIpLoadVoice->setEnabled(!chkUseOption->isChecked());
  btnIpSetRule->setEnabled(!chkUseTPVoiceSet->isChecked());
  btnIpLoadRule->setEnabled(!chkUseTPVoiceSet->isChecked());
  for (int i = 0; i < 3; ++i)
    for (QWidget* w : std::initializer_list<QWidget*>{lblDict[i], edtDict[i], btnDict[i]})
      w->setEnabled(chkDictionaryUse->isChecked());
  // The combo box can signal while the other tab is showing, for example when FormShow refills it.
  // The test keeps that from overwriting the button states that belong to the tsTp page.
  if (stSetting->currentWidget() == tsIpPhone) {
    btnInit->setEnabled(false);
    btnTest->setEnabled(true);
  }
}

// Decides by the type of the file system that holds the path. When that cannot be determined the
// answer is false, meaning the path is treated as local.
bool TfmSpeechSet::IsRemotePath(const std::string& path) {
  std::error_code ec;
  // The file itself may not exist, so the path is shortened to its nearest existing ancestor:
  // /mnt/share/new.dic is judged by /mnt/share if only that exists. Making it absolute first lets
  // the walk end at the root, which is its own parent and stops the loop.
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  while (!p.empty() && !std::filesystem::exists(p, ec) && p != p.parent_path()) p = p.parent_path();
  struct statfs st {};
  if (p.empty() || ::statfs(p.c_str(), &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL:  // cifs
    case 0xFE534D42UL:  // smb2
    case CODA_SUPER_MAGIC:
    // This number is the same whatever backs the mount, so all FUSE mounts count as remote.
    case 0x65735546UL:  // fuse (sshfs and the like)
    case 0x6B414653UL:  // afs
      return true;
    default:
      return false;
  }
}

// Returns true if saving may go on. An empty field passes without a question, a remote path is
// refused outright, and a missing file is left to the user's answer.
bool TfmSpeechSet::CheckFile(QLineEdit* control, const char* question) {
  const QString text = control->text().trimmed();
  if (text.isEmpty()) return true;
  // Tested before existence, so a file that is present on a network mount is refused as well.
  if (IsRemotePath(S(text))) {
    // The field's page has to be in front before setFocus, since the user may have pressed OK from
    // the other tab.
    stSetting->setCurrentWidget(tsIpPhone);
    ShowWarningMessage(QStringLiteral("ﾈｯﾄﾜｰｸﾄﾞﾗｲﾌﾞ上のﾌｧｲﾙは指定できません"));
    control->setFocus();
    return false;
  }
  std::error_code ec;
  // A directory or a failed lookup also gives false here and leads to the question, because the
  // error_code overload does not throw.
  if (std::filesystem::is_regular_file(S(text), ec)) return true;
  stSetting->setCurrentWidget(tsIpPhone);
  if (ShowConfirmMessage(QString::fromUtf8(question), false)) return true;
  control->setFocus();
  return false;
}

// Stops at the first problem, so the user sees one message at a time. Dictionary paths are checked
// only while their check box is on.
bool TfmSpeechSet::Validate() {
  bool ok = false;
  const int n = edtRepeat->text().trimmed().toInt(&ok);
  if (!ok || n < 0 || n > 30) {
    stSetting->setCurrentWidget(tsIpPhone);
    ShowWarningMessage(QString::asprintf("標準の読み上げ繰り返し回数は%d - %dの範囲で指定してください。", 0, 30));
    edtRepeat->setFocus();
    return false;
  }
  if (chkDictionaryUse->isChecked()) {
    const char* questions[3] = {
        "日本語辞書ファイルがみつからないため、日本語辞書は使用できません。設定を保存してよろしいですか?",
        "英語辞書ファイルがみつからないため、英語辞書は使用できません。設定を保存してよろしいですか?",
        "中国語辞書ファイルがみつからないため、中国語辞書は使用できません。設定を保存してよろしいですか?"};
    for (int i = 0; i < 3; ++i)
      if (!CheckFile(edtDict[i], questions[i])) return false;
  }
  return true;
}

// Expects Validate to have passed: the repeat text is converted at the end without looking for
// errors, and toInt would turn unreadable text into 0.
void TfmSpeechSet::Save() {
  talk_->VoiceType = rgVoice->checkedId() == 0 ? 0 : 1;
  talk_->Tone = tbTone->value();
  talk_->Volume = tbVolume->value();
  talk_->Speed = tbSpeed->value();
  talk_->Accent = tbAccent->value();
  talk_->RuleForNumeral = rgNumeral->checkedId() == 1 ? 1 : rgNumeral->checkedId() == 2 ? 2 : 0;
  talk_->UnvoicedVowel = rgUnvoiced->checkedId() == 1 ? 1 : 0;
  config_->VS_EnginePATH = S(edtEnginePath->text());
  config_->VS_EngineType = ComboIndexToEngineType(cmbEngineType->currentIndex());
  config_->VS_UseLightVer = chkUseLightVer->isChecked();
  config_->VS_UseOption = chkUseOption->isChecked();
  config_->VS_UseTPVoiceSet = chkUseTPVoiceSet->isChecked();
  config_->VS_DictionaryUse = chkDictionaryUse->isChecked();
  config_->VS_UerDictionaryPath = S(edtDict[0]->text());
  config_->VS_UerEnDictionaryPath = S(edtDict[1]->text());
  config_->VS_UerZhDictionaryPath = S(edtDict[2]->text());
  talk_->RepeatCount = edtRepeat->text().trimmed().toInt();
  try {
    talk_->Save();
    config_->Save();
  } catch (const std::exception& e) {
    ShowFailure(e, kTalkWriteErrorPrefix);
  }
}

// The result lets btnOKClick keep the window open when Validate refuses the input.
bool TfmSpeechSet::btnRenewClick() {
  if (!Validate()) return false;
  Save();
  return true;
}

void TfmSpeechSet::btnOKClick() {
  if (!btnRenewClick()) return;
  close();
}

void TfmSpeechSet::btnCancelClick() { close(); }

// Only the widgets change; talk_ takes these values over at the next Save, so cancelling still
// discards them. Each number must fit its slider's range, as setValue would clamp it.
void TfmSpeechSet::btnInitClick() {
  rgVoice->button(0)->setChecked(true);
  tbTone->setValue(4);
  tbVolume->setValue(7);
  tbSpeed->setValue(4);
  tbAccent->setValue(1);
  rgNumeral->button(0)->setChecked(true);
  rgUnvoiced->button(0)->setChecked(true);
}

void TfmSpeechSet::btnTestClick() {
  TfmReadTest dlg(this);
  dlg.exec();
}

void TfmSpeechSet::btnOpenDirClick() {
  TfmFolder dlg(this);
  CenterOnOwner(&dlg);
  if (dlg.exec() == QDialog::Accepted) edtEnginePath->setText(Q(dlg.GetDirectory()));
}

// The dialog works on copies of both lists, so leaving it without accepting changes nothing. After
// acceptance the results replace the caller's lists in memory, and reach storage only through
// Save.
void TfmSpeechSet::EditWords(std::vector<std::string>& notRead, TKorvTalkChgWordList& entries) {
  TKorvTalkChgWordList work;
  for (const auto& e : entries) {
    auto c = std::make_unique<TKorvTalkChgWord>();
    c->Assign(*e);
    work.Add(std::move(c));
  }
  std::vector<std::string> words = notRead;
  TfmReadMethod dlg(this, words, work);
  if (dlg.exec() != QDialog::Accepted) return;
  notRead = std::move(words);
  // The old entries go first; Add would otherwise put the edited list behind them and leave
  // duplicates.
  entries.FreeAll();
  for (const auto& e : work) {
    auto c = std::make_unique<TKorvTalkChgWord>();
    c->Assign(*e);
    entries.Add(std::move(c));
  }
}

// talk_ is itself the list of replacement entries, whereas config_ keeps its list in Changed.
void TfmSpeechSet::btnSetRuleClick() { EditWords(talk_->NotRead, *talk_); }

void TfmSpeechSet::btnIpSetRuleClick() {
  if (config_) EditWords(config_->NotRead, *config_->Changed);
}

void TfmSpeechSet::btnIpSetVoiceClick() {
  if (!config_) return;
  TfmIPphoneVoice dlg(this, *config_->Rule);
  dlg.exec();
}

bool TfmSpeechSet::AskLoadTp() {
  return ShowConfirmMessage(QStringLiteral("「TPでの読み上げ」の設定を読み込みます。\n"
                                           "現在の音声合成ソフトウェア用の設定は削除されます。\n続行しますか？"),
                            false);
}

void TfmSpeechSet::btnIpLoadVoiceClick() {
  // config_ is tested first, so the question is not asked when there is nothing to load into.
  if (!config_ || !AskLoadTp()) return;
  // The values as last read or saved, not the sliders' unsaved positions.
  const TKorvTalk& t = *talk_;
  TKorvIPphoneVoiceRule& r = *config_->Rule;
  r.VS_SpeakerName = t.VoiceType != 0 ? 0 : 3;
  r.VS_Pitch = t.Tone;
  r.VS_Volume = t.Volume;
  // The two speed scales run in opposite directions: 0 becomes 9, 4 becomes 5 and 9 becomes 0.
  r.VS_Speed = 9 - t.Speed;
  // Three steps are spread over a wider scale: 0 stays 0, 1 becomes 5 and 2 becomes 9.
  r.VS_Intonation = t.Accent == 0 ? 0 : t.Accent == 1 ? 5 : 9;
  // Only rule 1 maps to 0; rules 0 and 2 both become 1, so that distinction is lost in the copy.
  r.VS_ReadNumberType = t.RuleForNumeral == 1 ? 0 : 1;
  // These four are set to a fixed 1 and take nothing from talk_, so earlier choices for them are
  // overwritten.
  r.VS_ReadEnglishType = r.VS_ReadDateType = r.VS_ReadTimeType = r.VS_ReadDayWType = 1;
  r.VS_UnVoicingType = t.UnvoicedVowel == 1 ? 0 : 1;
}

void TfmSpeechSet::btnIpLoadRuleClick() {
  if (!config_ || !AskLoadTp()) return;
  config_->Changed->FreeAll();
  // Unlike the slider values, the word lists in talk_ already include edits accepted in the
  // btnSetRule dialog, even if they have not been saved yet.
  config_->NotRead = talk_->NotRead;
  for (const auto& e : *talk_) {
    // Each entry is a new object owned by config_, so talk_ keeps its own list intact.
    auto c = std::make_unique<TKorvTalkChgWord>();
    c->Assign(*e);
    config_->Changed->Add(std::move(c));
  }
}
