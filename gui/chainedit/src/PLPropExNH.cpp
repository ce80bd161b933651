#include "korv/chainedit/PLPropExNH.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "korv/chainedit/ceutil.h"
#include "korv/chainedit/updown.h"
#include "korv/forms/dialogs.h"
#include "netdat.h"

using namespace korv::chainedit;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

// The index a digit of an action text stands for; out-of-list digits show
// no choice.
int DigitIndex(const std::string& text, size_t pos, int count) {
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return 0;
  const int d = text[pos] - '0';
  return d < count ? d : -1;
}

bool Warn(QLineEdit* edit, const char* text) {
  edit->setFocus(Qt::OtherFocusReason);
  edit->selectAll();
  ShowWarningMessage(U(text));
  return false;
}

}  // namespace

bool IsNothingOrOff(const QComboBox* list) { return list->currentIndex() == 0 || list->currentIndex() == 1; }

bool ReadWholeNumber(const QLineEdit* edit, int& out) {
  const std::string t = S(edit->text());
  size_t i = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i >= t.size() || t.size() - i > 9) return false;
  for (size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return false;
  out = std::stoi(t);
  return true;
}

PLActionForm::PLActionForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setModal(true);
}

TKorvLampColourForm::TKorvLampColourForm(QWidget* owner, TKorvNetItemPLanp* item, bool isa)
    : PLActionForm(owner), item_(item), isa_(isa) {
  setObjectName(isa ? "fmPLPropExIsa" : "fmPLPropExNH");
  setWindowTitle(U(isa ? "制御方法（ISA社製信号灯）" : "制御方法（NHシリーズ）"));
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  const QStringList states = {U("（何もしない）"), U("消灯"), U("点灯"), U("点滅1"), U("点滅2")};
  struct Row {
    const char* label;
    const char* name;
    QComboBox** list;
  } rows[] = {{"赤(&R)", "cbxRed", &cbxRed},     {"黄(&Y)", "cbxYellow", &cbxYellow}, {"緑(&G)", "cbxGreen", &cbxGreen},
              {"青(&B)", "cbxBlue", &cbxBlue}, {"白(&W)", "cbxWhite", &cbxWhite}};
  int r = 0;
  for (const Row& row : rows) {
    *row.list = Named(new QComboBox(this), row.name);
    (*row.list)->addItems(states);
    auto* l = new QLabel(U(row.label), this);
    SetBuddy(l, *row.list);
    grid->addWidget(l, r, 0);
    grid->addWidget(*row.list, r++, 1);
  }
  cbxBuzzer = Named(new QComboBox(this), "cbxBuzzer");
  cbxBuzzer->addItems({U("（何もしない）"), U("オフ"), U("パターン1"), U("パターン2"), U("パターン3")});
  if (!isa) cbxBuzzer->addItem(U("パターン4"));
  auto* lbBuzzer = new QLabel(U("ブザー(&Z)"), this);
  SetBuddy(lbBuzzer, cbxBuzzer);
  grid->addWidget(lbBuzzer, r, 0);
  grid->addWidget(cbxBuzzer, r++, 1);
  top->addLayout(grid);
  if (isa) {
    cbxSound = Named(new QComboBox(this), "cbxSound");
    cbxSound->addItems({U("（何もしない）"), U("停止"), U("再生")});
    auto* lbSound = new QLabel(U("音声ファイル再生(&S)"), this);
    SetBuddy(lbSound, cbxSound);
    grid->addWidget(lbSound, r, 0);
    grid->addWidget(cbxSound, r++, 1);
    grpSoundFile = Named(new QGroupBox(U("音声ファイル再生方法"), this), "grpSoundFile");
    auto* sg = new QGridLayout(grpSoundFile);
    edtSoundFileno = Named(new QLineEdit(grpSoundFile), "edtSoundFileno");
    udSoundFileno = Named(new TKorvUpDown(edtSoundFileno, 1, 20, grpSoundFile), "udSoundFileno");
    udSoundFileno->SetPosition(1);
    edtSoundPlayCount = Named(new QLineEdit(grpSoundFile), "edtSoundPlayCount");
    udSoundPlayCount = Named(new TKorvUpDown(edtSoundPlayCount, 0, 99, grpSoundFile), "udSoundPlayCount");
    udSoundPlayCount->SetPosition(0);
    edtSoundPlayCount->setToolTip(U("0を指定すると無限ループ再生します"));
    auto* lbNo = new QLabel(U("音声ファイルNo. (&F)"), grpSoundFile);
    SetBuddy(lbNo, edtSoundFileno);
    auto* lbCount = new QLabel(U("再生回数 (&P)"), grpSoundFile);
    SetBuddy(lbCount, edtSoundPlayCount);
    sg->addWidget(lbNo, 0, 0);
    sg->addWidget(edtSoundFileno, 0, 1);
    sg->addWidget(udSoundFileno, 0, 2);
    sg->addWidget(lbCount, 1, 0);
    sg->addWidget(edtSoundPlayCount, 1, 1);
    sg->addWidget(udSoundPlayCount, 1, 2);
    top->addWidget(grpSoundFile);
  }
  chkAsync = Named(new QCheckBox(U("動作の完了を待たない(&I)"), this), "chkAsync");
  top->addWidget(chkAsync);
  chkAutoOff = Named(new QCheckBox(U("自動的に消灯する(&O)"), this), "chkAutoOff");
  top->addWidget(chkAutoOff);
  grpAutoOff = Named(new QGroupBox(this), "grpAutoOff");
  auto* ag = new QHBoxLayout(grpAutoOff);
  edtAutoOffTime = Named(new QLineEdit(grpAutoOff), "edtAutoOffTime");
  udAutoOffTime = Named(new TKorvUpDown(edtAutoOffTime, 1, 300, grpAutoOff), "udAutoOffTime");
  lbAutoOffTime = new QLabel(U("消灯までの待ち時間(秒)(&T)"), grpAutoOff);
  SetBuddy(lbAutoOffTime, edtAutoOffTime);
  ag->addWidget(lbAutoOffTime);
  ag->addWidget(edtAutoOffTime);
  ag->addWidget(udAutoOffTime);
  top->addWidget(grpAutoOff);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOk = Named(new QPushButton("OK", this), "btnOk");
  btnOk->setDefault(true);
  btnCancel = Named(new QPushButton(U("キャンセル"), this), "btnCancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);

  for (QComboBox* list : {cbxRed, cbxYellow, cbxGreen, cbxBlue, cbxWhite, cbxBuzzer, cbxSound})
    if (list) connect(list, &QComboBox::currentIndexChanged, this, [this] { UpdateControls(); });
  connect(chkAutoOff, &QCheckBox::clicked, this, [this] { UpdateControls(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  FormCreate();
}

QComboBox* TKorvLampColourForm::Colours(int i) const {
  QComboBox* const lists[] = {cbxRed, cbxYellow, cbxGreen, cbxBlue, cbxWhite};
  return lists[i];
}

void TKorvLampColourForm::FormCreate() {
  for (int i = 0; i < 5; ++i) Colours(i)->setCurrentIndex(DigitIndex(item_->NHLamp, i, 5));
  cbxBuzzer->setCurrentIndex(DigitIndex(item_->NHBuzzer, 0, cbxBuzzer->count()));
  if (isa_) {
    cbxSound->setCurrentIndex(item_->SoundAction == 1 ? 1 : item_->SoundAction == 2 ? 2 : 0);
    udSoundFileno->SetPosition(item_->SoundFileNo);
    udSoundPlayCount->SetPosition(item_->SoundCount);
  }
  chkAsync->setChecked(item_->NoWaitOfAction);
  chkAutoOff->setChecked(item_->EnableAutoOff);
  udAutoOffTime->SetPosition(item_->AutoOffTime);
  UpdateControls();
}

void TKorvLampColourForm::UpdateControls() {
  bool quiet = IsNothingOrOff(cbxBuzzer) && (!isa_ || IsNothingOrOff(cbxSound));
  for (int i = 0; i < 5; ++i) quiet = quiet && IsNothingOrOff(Colours(i));
  const bool timed = !quiet && chkAutoOff->isChecked();
  chkAutoOff->setEnabled(!quiet);
  for (QWidget* w : std::initializer_list<QWidget*>{grpAutoOff, lbAutoOffTime, edtAutoOffTime, udAutoOffTime})
    w->setEnabled(timed);
  if (!isa_) return;
  SetControlsEnabled(grpSoundFile, cbxSound->currentIndex() == 2);
  bool any = cbxBuzzer->currentIndex() > 0 || cbxSound->currentIndex() > 0;
  for (int i = 0; i < 5; ++i) any = any || Colours(i)->currentIndex() > 0;
  btnOk->setEnabled(any);
}

bool TKorvLampColourForm::CheckInput() {
  if (!isa_) {
    bool nothing = cbxBuzzer->currentIndex() == 0;
    for (int i = 0; i < 5; ++i) nothing = nothing && Colours(i)->currentIndex() == 0;
    if (nothing) {
      cbxRed->setFocus(Qt::OtherFocusReason);
      ShowWarningMessage(U("1つ以上のランプまたはブザーの動作を指定してください"));
      return false;
    }
  }
  int n = 0;
  if (edtAutoOffTime->isEnabled() && (!ReadWholeNumber(edtAutoOffTime, n) || n < 1 || n > 300))
    return Warn(edtAutoOffTime, "自動消灯時間は1 - 300秒で指定してください");
  if (isa_ && edtSoundFileno->isEnabled() && (!ReadWholeNumber(edtSoundFileno, n) || n < 1 || n > 20))
    return Warn(edtSoundFileno, "音声ファイルの番号は1 - 20の範囲で指定してください");
  if (isa_ && edtSoundPlayCount->isEnabled() && (!ReadWholeNumber(edtSoundPlayCount, n) || n < 0 || n > 99))
    return Warn(edtSoundPlayCount, "音声ファイルの再生回数は0 - 99の範囲で指定してください");
  return true;
}

void TKorvLampColourForm::StoreInput() {
  std::string lamp;
  for (int i = 0; i < 5; ++i) lamp += static_cast<char>('0' + std::max(0, Colours(i)->currentIndex()));
  item_->NHLamp = lamp;
  item_->NHBuzzer = std::string(1, static_cast<char>('0' + std::max(0, cbxBuzzer->currentIndex())));
  if (isa_) {
    item_->SoundAction = cbxSound->currentIndex() == 1 ? 1 : cbxSound->currentIndex() == 2 ? 2 : 0;
    item_->SoundFileNo = udSoundFileno->Position();
    item_->SoundCount = udSoundPlayCount->Position();
  }
  item_->NoWaitOfAction = chkAsync->isChecked();
  item_->EnableAutoOff = chkAutoOff->isChecked();
  item_->AutoOffTime = udAutoOffTime->Position();
}

void TKorvLampColourForm::btnOkClick() {
  if (!CheckInput()) return;
  StoreInput();
  accept();
}
