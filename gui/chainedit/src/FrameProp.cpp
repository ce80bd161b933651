/*
 * Modal dialog that sets whether a frame shows a plain colour or an image file. The first show
 * copies the frame's settings into the controls and CurrentColor, and changes stay there until OK.
 * Both radio buttons lead to one handler that enables the panel of the chosen kind. OK checks the
 * file name if the image kind is chosen, then writes everything back through frame_, which the
 * dialog does not own and which must outlive it.
 */
#include <QButtonGroup>
#include <QColorDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "korv/chainedit/DTopProp.h"
#include "korv/chainedit/ceutil.h"
#include "korv/envdlg/opendlg.h"
#include "korv/forms/dialogs.h"
#include "monhelper.h"
#include "netdat.h"

using namespace korv::chainedit;

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

TfmFrameProp::TfmFrameProp(QWidget* owner, TKorvDesktopItemFrame* frame)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      frame_(frame) {
  setObjectName("fmFrameProp");
  setModal(true);
  setWindowTitle(U("ﾃﾞｽｸﾄｯﾌﾟﾊﾟﾄﾗﾝﾌﾟの表示設定"));
  auto* grid = new QGridLayout(this);
  optSetColor = new QRadioButton(U("色の表示(&C):"), this);
  optSetColor->setObjectName("optSetColor");
  optBmp = new QRadioButton(U("ｲﾒｰｼﾞの表示(&B):"), this);
  optBmp->setObjectName("optBmp");
  auto* g = new QButtonGroup(this);
  g->addButton(optSetColor);
  g->addButton(optBmp);
  pnlColor = new QWidget(this);
  pnlColor->setObjectName("pnlColor");
  auto* colour = new QHBoxLayout(pnlColor);
  colour->addWidget(new QLabel(U("現在の色:"), pnlColor));
  pnlColorCurrent = new QFrame(pnlColor);
  pnlColorCurrent->setObjectName("pnlColorCurrent");
  pnlColorCurrent->setFrameShape(QFrame::Box);
  pnlColorCurrent->setFixedSize(40, 20);
  // Paint() only changes the palette's Window colour; without auto fill the swatch would not paint
  // that colour as its background.
  pnlColorCurrent->setAutoFillBackground(true);
  btnColor = new QPushButton(U("変更"), pnlColor);
  btnColor->setObjectName("btnColor");
  colour->addWidget(pnlColorCurrent);
  colour->addWidget(btnColor);
  pnlBmp = new QWidget(this);
  pnlBmp->setObjectName("pnlBmp");
  auto* bmp = new QHBoxLayout(pnlBmp);
  edtBmpFile = new QLineEdit(pnlBmp);
  edtBmpFile->setObjectName("edtBmpFile");
  auto* lbBmp = new QLabel(U("ﾌｧｲﾙ(&F):"), pnlBmp);
  SetBuddy(lbBmp, edtBmpFile);
  btnBmpFile = new QPushButton("...", pnlBmp);
  btnBmpFile->setObjectName("btnBmpFile");
  bmp->addWidget(lbBmp);
  bmp->addWidget(edtBmpFile);
  bmp->addWidget(btnBmpFile);
  grid->addWidget(optSetColor, 0, 0);
  grid->addWidget(pnlColor, 1, 0);
  grid->addWidget(optBmp, 2, 0);
  grid->addWidget(pnlBmp, 3, 0);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(U("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  grid->addLayout(buttons, 4, 0);
  // toggled fires for setChecked() too, and for the button going off as well as the one going on.
  // One switch therefore runs OnTypeClick twice, which is fine because it only derives the panels'
  // state from the buttons.
  connect(optSetColor, &QRadioButton::toggled, this, [this] { OnTypeClick(); });
  connect(optBmp, &QRadioButton::toggled, this, [this] { OnTypeClick(); });
  connect(btnColor, &QPushButton::clicked, this, [this] { btnColorClick(); });
  connect(btnBmpFile, &QPushButton::clicked, this, [this] { btnBmpFileClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TfmFrameProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Being shown again must not reload the frame's settings over what the user has entered.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TfmFrameProp::FormShow() {
  CenterOnOwner(this);
  if (frame_->FrameType == 0) optSetColor->setChecked(true);
  else if (frame_->FrameType == 1) optBmp->setChecked(true);
  // The mask keeps each part within the 0 to 255 that QColor accepts: a stored 300 becomes 44.
  CurrentColor = QColor(frame_->FrameColor[0] & 0xFF, frame_->FrameColor[1] & 0xFF, frame_->FrameColor[2] & 0xFF);
  Paint();
  edtBmpFile->setText(Q(frame_->FrameImage));
  // A FrameType other than 0 or 1 checks neither button, so toggled does not fire; this call then
  // disables both panels.
  OnTypeClick();
}

void TfmFrameProp::Paint() {
  QPalette p = pnlColorCurrent->palette();
  p.setColor(QPalette::Window, CurrentColor);
  pnlColorCurrent->setPalette(p);
}

void TfmFrameProp::OnTypeClick() {
  SetControlsEnabled(pnlColor, optSetColor->isChecked());
  SetControlsEnabled(pnlBmp, optBmp->isChecked());
}

void TfmFrameProp::btnColorClick() {
  QColorDialog dlg(CurrentColor, this);
  dlg.setObjectName("dlgColor");
  // A cancelled colour dialog keeps the old colour. An accepted one changes only CurrentColor and
  // the swatch; the frame gets it on OK.
  if (dlg.exec() == QDialog::Accepted) {
    CurrentColor = dlg.selectedColor();
    Paint();
  }
}

void TfmFrameProp::btnBmpFileClick() {
  TKorvSingleOpenDlg dlg(this, "dlgBmpFile", U("ﾋﾞｯﾄﾏｯﾌﾟﾌｧｲﾙの選択"), "ｲﾒｰｼﾞ ﾌｧｲﾙ(*.bmp,*.jpg)|*.bmp;*.jpg");
  if (dlg.Execute(edtBmpFile->text())) edtBmpFile->setText(dlg.FileName);
}

void TfmFrameProp::btnOKClick() {
  // The file rules apply only to the image kind. A field of nothing but blanks counts as empty,
  // and that test comes first, so the reserved name test sees only non-empty names. A refusal
  // returns before anything is written to the frame.
  if (optBmp->isChecked()) {
    const std::string file = TrimBlanks(S(edtBmpFile->text()));
    const char* problem = file.empty()                    ? "ビットマップファイルを指定してください"
                          : PathContainsReservedName(file) ? "このファイル名は指定できません"
                                                           : nullptr;
    if (problem) {
      edtBmpFile->setFocus(Qt::OtherFocusReason);
      ShowWarningMessage(U(problem));
      return;
    }
  }
  // With neither button checked, FrameType keeps its value. Colour and file are stored whichever
  // kind is chosen, so switching kinds does not lose the other one's setting.
  if (optSetColor->isChecked()) frame_->FrameType = 0;
  else if (optBmp->isChecked()) frame_->FrameType = 1;
  frame_->FrameColor = {CurrentColor.red(), CurrentColor.green(), CurrentColor.blue()};
  frame_->FrameImage = S(edtBmpFile->text());
  frame_->SendFrameImage = 0;
  accept();
}
