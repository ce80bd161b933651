#include "korv/chainedit/BoardAct.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "korv/chainedit/BoardProp.h"
#include "korv/chainedit/EditMsg.h"
#include "korv/chainedit/ceutil.h"
#include "korv/chainedit/updown.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "korvdat.h"
#include "monhelper.h"
#include "netdat.h"

using namespace korv::chainedit;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

template <class T>
T* Named(T* w, const QString& name) {
  w->setObjectName(name);
  return w;
}

// A length limit for typing that leaves a longer text already in the box
// as it is (it may still be shortened): the box's own limit follows the
// text, never below the limit, so it never cuts what is there.
class TKorvTypingLimit : public QObject {
 public:
  TKorvTypingLimit(QLineEdit* edit, int limit) : QObject(edit), edit_(edit), limit_(limit) {
    setObjectName("typingLimit");
    connect(edit, &QLineEdit::textChanged, this, [this] { Apply(); });
    Apply();
  }
  void SetLimit(int limit) {
    limit_ = limit;
    Apply();
  }

 private:
  void Apply() { edit_->setMaxLength(std::max(limit_, static_cast<int>(edit_->text().size()))); }
  QLineEdit* edit_;
  int limit_;
};

// Puts a text of any length into a limited message box.
void SetMessageText(QLineEdit* edit, const QString& text) {
  edit->setMaxLength(std::max(edit->maxLength(), static_cast<int>(text.size())));
  edit->setText(text);
}

void LimitMessage(QLineEdit* edit, bool file) {
  edit->findChild<TKorvTypingLimit*>("typingLimit", Qt::FindDirectChildrenOnly)->SetLimit(file ? 520 : 400);
}

// Radios of a value table: the one of the value checked, none for a value
// outside it.
template <size_t N>
void CheckValue(QRadioButton* const (&buttons)[N], int value) {
  QButtonGroup* g = buttons[0]->group();
  g->setExclusive(false);
  for (size_t i = 0; i < N; ++i) buttons[i]->setChecked(static_cast<int>(i) == value);
  g->setExclusive(true);
}

QGroupBox* RadioPanel(QWidget* parent, const QString& name, const char* caption,
                      std::initializer_list<std::pair<QRadioButton**, std::pair<const char*, QString>>> buttons) {
  auto* box = Named(new QGroupBox(U(caption), parent), name);
  auto* row = new QHBoxLayout(box);
  auto* group = new QButtonGroup(box);
  for (const auto& [slot, entry] : buttons) {
    *slot = Named(new QRadioButton(U(entry.first), box), entry.second);
    group->addButton(*slot);
    row->addWidget(*slot);
  }
  row->addStretch(1);
  return box;
}

}  // namespace

TfmBoardAct::TfmBoardAct(QWidget* owner, TKorvNetItemBoard* item)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      item_(item) {
  WorkItem = std::make_unique<TKorvNetItemBoard>();
  WorkItem->CopySettings(*item);
  setObjectName("fmBoardAct");
  setModal(true);
  setWindowTitle(U("動作設定"));
  auto* top = new QVBoxLayout(this);
  chkNoWait = Named(new QCheckBox(U("動作の完了を待たない(&N)"), this), "chkNoWait");
  top->addWidget(chkNoWait);
  pnlDelSec = Named(new QWidget(this), "pnlDelSec");
  auto* del = new QHBoxLayout(pnlDelSec);
  del->setContentsMargins(0, 0, 0, 0);
  edtDelSec = Named(new QLineEdit(pnlDelSec), "edtDelSec");
  udDelSec = Named(new TKorvUpDown(edtDelSec, 1, 300, pnlDelSec), "udDelSec");
  udDelSec->SetPosition(1);
  del->addWidget(new QLabel(U("表示後"), pnlDelSec));
  del->addWidget(edtDelSec);
  del->addWidget(udDelSec);
  del->addWidget(new QLabel(U("秒後に消灯する"), pnlDelSec));
  del->addStretch(1);
  top->addWidget(pnlDelSec);
  stAction = Named(new QTabWidget(this), "stAction");
  for (int s = 0; s < 2; ++s) {
    Step& st = Steps[s];
    const QString n = QString::number(s + 1);
    st.page = Named(new QWidget(stAction), "stStep" + n);
    auto* v = new QVBoxLayout(st.page);
    st.chkDispMsg = Named(new QCheckBox(U(s == 0 ? "１段目の動作を行う" : "２段目の動作を行う"), st.page), "chkDispMsg" + n);
    v->addWidget(st.chkDispMsg);
    st.grpMsg = Named(new QGroupBox(U("ﾒｯｾｰｼﾞ(&M)"), st.page), "grpMsg" + n);
    auto* mg = new QGridLayout(st.grpMsg);
    st.edtMsg = Named(new QLineEdit(st.grpMsg), "edtMsg" + n);
    new TKorvTypingLimit(st.edtMsg, 400);
    st.OpenMsg = Named(new QPushButton("...", st.grpMsg), "OpenMsg" + n);
    st.optMsgStr = Named(new QRadioButton(U("文字指定"), st.grpMsg), "optMsgStr" + n);
    st.optMsgFile = Named(new QRadioButton(U("ﾌｧｲﾙ指定"), st.grpMsg), "optMsgFile" + n);
    auto* kind = new QButtonGroup(st.grpMsg);
    kind->addButton(st.optMsgStr);
    kind->addButton(st.optMsgFile);
    mg->addWidget(st.edtMsg, 0, 0, 1, 3);
    mg->addWidget(st.OpenMsg, 0, 3);
    mg->addWidget(st.optMsgStr, 1, 0);
    mg->addWidget(st.optMsgFile, 1, 1);
    v->addWidget(st.grpMsg);
    st.pnlAct = RadioPanel(st.page, "pnlAct" + n, "動作方法(&A)",
                           {{&st.optDisp, {"表示", "optDisp" + n}},
                            {&st.optDel, {"消去", "optDel" + n}},
                            {&st.optDispDel, {"表示後消去", "optDispDel" + n}}});
    st.pnlDisp = RadioPanel(st.page, "pnlDisp" + n, "表示方法(&D)",
                            {{&st.optNormal, {"点灯表示", "optNormal" + n}}, {&st.optBlink, {"点滅表示", "optBlink" + n}}});
    st.pnlBack = RadioPanel(st.page, "pnlBack" + n, "背景色(&B)",
                            {{&st.optBack[0], {"黒", "optBackBlack" + n}},
                             {&st.optBack[1], {"赤", "optBackRed" + n}},
                             {&st.optBack[2], {"緑", "optBackGreen" + n}},
                             {&st.optBack[3], {"橙", "optBackOrange" + n}}});
    st.chkScroll = Named(new QCheckBox(U("ｽｸﾛｰﾙする(&R)"), st.page), "chkScroll" + n);
    st.pnlDecorate = RadioPanel(st.page, "pnlDecorate" + n, "文字修飾(&E)",
                                {{&st.optDecorate[0], {"標準", "optStandard" + n}},
                                 {&st.optDecorate[1], {"強調", "optEmpha" + n}},
                                 {&st.optDecorate[2], {"影付き", "optShadow" + n}}});
    st.pnlSize = RadioPanel(st.page, "pnlSize" + n, "文字の大きさ(&S)",
                            {{&st.optOneTimes, {"１倍", "optOneTimes" + n}}, {&st.optTwoTimes, {"２倍", "optTwoTimes" + n}}});
    st.pnlCharColor = RadioPanel(st.page, "pnlCharColor" + n, "文字の色(&C)",
                                 {{&st.optChar[0], {"黒", "optCharBlack" + n}},
                                  {&st.optChar[1], {"赤", "optCharRed" + n}},
                                  {&st.optChar[2], {"緑", "optCharGreen" + n}},
                                  {&st.optChar[3], {"橙", "optCharOrange" + n}}});
    // The choices in pairs: seven rows of them would not fit a 768-line screen.
    auto* choices = new QGridLayout;
    choices->addWidget(st.pnlAct, 0, 0);
    choices->addWidget(st.pnlDisp, 0, 1);
    choices->addWidget(st.pnlBack, 1, 0);
    choices->addWidget(st.pnlCharColor, 1, 1);
    choices->addWidget(st.pnlDecorate, 2, 0);
    choices->addWidget(st.pnlSize, 2, 1);
    choices->addWidget(st.chkScroll, 3, 0, 1, 2);
    v->addLayout(choices);
    stAction->addTab(st.page, U(s == 0 ? "１段目" : "２段目"));

    for (QRadioButton* r : {st.optDisp, st.optDel, st.optDispDel})
      connect(r, &QRadioButton::clicked, this, [this] {
        UpdateShownStep();
        UpdateTestButton();
      });
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{st.optNormal, st.optBlink, st.chkScroll, st.chkDispMsg})
      connect(b, &QAbstractButton::clicked, this, [this, s] { UpdateStepControls(s); });
    connect(st.optMsgStr, &QRadioButton::clicked, this, [this, s] { LimitMessage(Steps[s].edtMsg, false); });
    connect(st.optMsgFile, &QRadioButton::clicked, this, [this, s] { LimitMessage(Steps[s].edtMsg, true); });
    connect(st.OpenMsg, &QPushButton::clicked, this, [this, s] { Guarded([this, s] { OpenMsgClick(s); }); });
  }
  top->addWidget(stAction);
  auto* buttons = new QHBoxLayout;
  btnTest = Named(new QPushButton(U("テスト"), this), "btnTest");
  buttons->addWidget(btnTest);
  buttons->addStretch(1);
  btnOk = Named(new QPushButton("OK", this), "btnOk");
  btnOk->setDefault(true);
  btnCancel = Named(new QPushButton(U("キャンセル"), this), "btnCancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);
  connect(stAction, &QTabWidget::currentChanged, this, [this](int index) { stActionChange(index); });
  connect(btnTest, &QPushButton::clicked, this, [this] { Guarded([this] { btnTestClick(); }); });
  connect(btnOk, &QPushButton::clicked, this, [this] { Guarded([this] { btnOkClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

TfmBoardAct::~TfmBoardAct() = default;

int TfmBoardAct::Model() const { return item_->GetBoardModel(); }

int TfmBoardAct::ShownStep() const { return stAction->currentIndex() == 1 ? 1 : 0; }

void TfmBoardAct::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TfmBoardAct::FormShow() {
  if (Model() <= 1) stAction->setTabVisible(1, false);
  LoadControls();
  UpdateShownStep();
  UpdateTestButton();
}

void TfmBoardAct::LoadControls() {
  chkNoWait->setChecked(item_->NoWaitOfAction);
  edtDelSec->setText(QString::number(item_->Options[0]->AutoOffTime));
  LoadStep(0, *item_->Options[0]);
  LoadStep(1, *item_->Options[1]);
}

void TfmBoardAct::LoadStep(int step, const TKorvNetItemBoardAct& act) {
  Step& st = Steps[step];
  st.chkDispMsg->setChecked(act.Enabled || (step == 0 && Model() == 1));
  SetMessageText(st.edtMsg, Q(act.Message));
  QRadioButton* const kinds[] = {st.optMsgStr, st.optMsgFile};
  CheckValue(kinds, act.MessageType);
  if (act.MessageType == 0 || act.MessageType == 1) LimitMessage(st.edtMsg, act.MessageType == 1);
  QRadioButton* const actions[] = {st.optDel, st.optDisp, st.optDispDel};
  CheckValue(actions, act.Action);
  QRadioButton* const blink[] = {st.optNormal, st.optBlink};
  CheckValue(blink, act.DisplayMode1);
  CheckValue(st.optBack, act.BgColor);
  CheckValue(st.optDecorate, act.DisplayMode2);
  QRadioButton* const zoom[] = {st.optOneTimes, st.optTwoTimes};
  CheckValue(zoom, act.ZoomRate);
  CheckValue(st.optChar, act.FontColor);
  st.chkScroll->setChecked(act.Scroll);
}

void TfmBoardAct::UpdateShownStep() { UpdateStepControls(ShownStep()); }

void TfmBoardAct::UpdateStepControls(int step) {
  Step& st = Steps[step];
  const bool p = st.chkDispMsg->isChecked();
  const bool e = st.optDel->isChecked();
  if (step == 0) st.chkDispMsg->setEnabled(Model() != 1);
  for (QWidget* w : std::initializer_list<QWidget*>{st.grpMsg, st.pnlDisp, st.pnlBack, st.pnlDecorate, st.pnlSize,
                                                    st.pnlCharColor})
    SetControlsEnabled(w, p && !e);
  st.chkScroll->setEnabled(p && !e);
  SetControlsEnabled(st.pnlAct, p);
  // Blinking and scrolling exclude each other.
  if (st.optBlink->isEnabled() && st.optBlink->isChecked()) st.chkScroll->setEnabled(false);
  if (st.chkScroll->isEnabled() && st.chkScroll->isChecked()) st.optBlink->setEnabled(false);
  const bool delay = st.optDispDel->isChecked() && p;
  SetControlsEnabled(pnlDelSec, delay);
  if (delay) chkNoWait->setChecked(true);
  st.optTwoTimes->setEnabled(Model() > 1 && p && !e);
}

void TfmBoardAct::UpdateTestButton() { btnTest->setEnabled(!(item_->IsRemote && item_->RemoteType != 2)); }

void TfmBoardAct::stActionChange(int index) {
  if (switching_) return;
  const int from = shownPage_;
  if (index != from) {
    // Leaving a page needs its input to pass.
    switching_ = true;
    stAction->setCurrentIndex(from);
    const bool ok = ValidateStep(from);
    if (ok) stAction->setCurrentIndex(index);
    switching_ = false;
    if (!ok) return;
  }
  shownPage_ = stAction->currentIndex();
  UpdateShownStep();
}

bool TfmBoardAct::ValidateStep(int step) {
  if (step == 1 && Model() <= 1) return true;
  Step& st = Steps[step];
  auto fail = [](QWidget* focus, const char* text) {
    focus->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U(text));
    return false;
  };
  if ((st.optDisp->isChecked() || st.optDispDel->isChecked()) && st.optMsgStr->isChecked() &&
      !FitsBoardMessage(S(st.edtMsg->text())))
    return fail(st.edtMsg, "メッセージ文字列が長すぎます。");
  if (st.optDispDel->isChecked() && !CheckIntegerRange(edtDelSec, 1, 300, "消去時間は%d - %d秒で指定してください。"))
    return false;
  if (st.optMsgFile->isEnabled() && st.edtMsg->isEnabled() && st.optMsgFile->isChecked() &&
      HoldsReservedName(S(st.edtMsg->text())))
    return fail(st.edtMsg, "このファイル名は指定できません");
  return true;
}

bool TfmBoardAct::ValidateCurrentPage() { return ValidateStep(ShownStep()); }

bool TfmBoardAct::CheckSomeStepPerformed() {
  if (Model() > 1 && !Steps[0].chkDispMsg->isChecked() && !Steps[1].chkDispMsg->isChecked()) {
    Steps[ShownStep()].chkDispMsg->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U("１段目・２段目両方の動作を行わなくすることはできません。"));
    return false;
  }
  return true;
}

bool TfmBoardAct::ValidateAll() { return ValidateCurrentPage() && CheckSomeStepPerformed(); }

void TfmBoardAct::StoreStep(int step, TKorvNetItemBoardAct& act) {
  const Step& st = Steps[step];
  act.Enabled = st.chkDispMsg->isChecked();
  act.Message = S(st.edtMsg->text());
  act.MessageType = st.optMsgFile->isChecked() ? 1 : 0;
  act.Action = st.optDel->isChecked() ? 0 : st.optDispDel->isChecked() ? 2 : 1;
  act.DisplayMode1 = st.optBlink->isChecked() ? 1 : 0;
  act.BgColor = st.optBack[1]->isChecked() ? 1 : st.optBack[2]->isChecked() ? 2 : st.optBack[3]->isChecked() ? 3 : 0;
  act.Scroll = st.chkScroll->isChecked();
  act.DisplayMode2 = st.optDecorate[1]->isChecked() ? 1 : st.optDecorate[2]->isChecked() ? 2 : 0;
  act.ZoomRate = st.optTwoTimes->isChecked() ? 1 : 0;
  act.FontColor = st.optChar[0]->isChecked() ? 0 : st.optChar[1]->isChecked() ? 1 : st.optChar[3]->isChecked() ? 3 : 2;
}

void TfmBoardAct::StoreAll(TKorvNetItemBoard& target) {
  const std::string text = S(edtDelSec->text());
  int seconds = 10;
  if (IsAllDigits(text)) seconds = std::clamp(KorvStrToInt(text), 1, 300);
  target.NoWaitOfAction = chkNoWait->isChecked();
  for (int s = 0; s < 2; ++s) {
    target.Options[s]->AutoOffTime = seconds;
    StoreStep(s, *target.Options[s]);
  }
}

void TfmBoardAct::OpenMsgClick(int step) {
  Step& st = Steps[step];
  if (!st.optMsgFile->isChecked()) {
    std::string text = S(st.edtMsg->text());
    TfmEditMsg dlg(this, text);
    if (dlg.exec() == QDialog::Accepted) SetMessageText(st.edtMsg, Q(text));
    return;
  }
  TKorvOpenDlg dlg(this);
  dlg.SetFilter("ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|すべてのﾌｧｲﾙ(*.*)|*.*");
  if (dlg.Execute()) SetMessageText(st.edtMsg, Q(JoinWithPlus(dlg.Files())));
}

void TfmBoardAct::btnTestClick() {
  if (!ValidateAll()) return;
  StoreAll(*WorkItem);
  RunBoardTest(*WorkItem);
}

void TfmBoardAct::btnOkClick() {
  if (!ValidateAll()) return;
  StoreAll(*item_);
  accept();
}
