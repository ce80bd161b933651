// The motion-detection detail levels and the zoom capture of one position.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/motiongui/motiongui.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
QSlider* Track(QWidget* p) {
  auto* t = new QSlider(Qt::Horizontal, p);
  t->setRange(0, 15);
  t->setTickInterval(1);
  t->setTickPosition(QSlider::TicksBelow);
  return t;
}
}  // namespace

QString TfmMDDetail::YLevelText(int pos) {
  if (pos >= 15) return U("検出しない");
  return QString("%1").arg(4 * (pos + 1), 2);
}
QString TfmMDDetail::HueLevelText(int pos) {
  if (pos >= 15) return U("検出しない");
  return QString("%1").arg(5 * (pos + 1), 2);
}
QString TfmMDDetail::SizeItemText(int i) {
  const int k = i + 2;
  return QString("%1(%2x%3)").arg(k * k, 3).arg(k).arg(k);
}
QString TfmMDDetail::TimeItemText(int i, bool dispTime) {
  static const char* items[] = {"0.07[秒]", " 0.2[秒]", " 0.5[秒]", "   1[秒]", "   2[秒]", "   5[秒]",
                                "  10[秒]", "  15[秒]", "  30[秒]", "   1[分]", "   2[分]", "   5[分]",
                                "  10[分]", "  15[分]", "  30[分]", "  60[分]"};
  if (i == 15 && dispTime) return U("連続");
  return U(items[i]);
}

TfmMDDetail::TfmMDDetail(QWidget* owner, TKorvCaminf* position, TKorvEVICtrl*) : QDialog(owner), Position(position) {
  setObjectName("fmMDDetail");
  setWindowTitle(U("監視方法の詳細設定"));
  auto* top = new QVBoxLayout(this);
  auto* md = new QGroupBox(U("MD検出詳細(&D):"), this);
  auto* f = new QFormLayout(md);
  auto* modes = new QWidget(md);
  auto* ml = new QHBoxLayout(modes);
  ml->setContentsMargins(0, 0, 0, 0);
  optRefreshMode1 = new QRadioButton(U("周期的"), modes);
  optRefreshMode2 = new QRadioButton(U("画面変化がないとき"), modes);
  optRefreshMode3 = new QRadioButton(U("更新しない"), modes);
  for (auto* r : {optRefreshMode1, optRefreshMode2, optRefreshMode3}) {
    ml->addWidget(r);
    connect(r, &QRadioButton::toggled, this, [this] { OnRefreshModeClick(); });
  }
  f->addRow(BuddyLabel(U("基準画面の更新(&M):"), optRefreshMode1, modes->parentWidget()), modes);
  auto trackRow = [&](QSlider*& t, QLineEdit*& e, const char* label) {
    auto* w = new QWidget(md);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    t = Track(w);
    e = new QLineEdit(w);
    e->setReadOnly(true);
    e->setMaximumWidth(90);
    l->addWidget(t);
    l->addWidget(e);
    f->addRow(BuddyLabel(U(label), t, md), w);
  };
  trackRow(trkYLevel, edtYLevel, "検出輝度ﾚﾍﾞﾙ(&Y):");
  trackRow(trkHueLevel, edtHueLevel, "検出色相ﾚﾍﾞﾙ(&H):");
  connect(trkYLevel, &QSlider::valueChanged, this, [this](int v) { edtYLevel->setText(YLevelText(v)); });
  connect(trkHueLevel, &QSlider::valueChanged, this, [this](int v) { edtHueLevel->setText(HueLevelText(v)); });
  cbxSize = new QComboBox(md);
  cbxRefreshTime = new QComboBox(md);
  cbxDispTime = new QComboBox(md);
  for (int i = 0; i < 16; ++i) {
    cbxSize->addItem(SizeItemText(i));
    cbxRefreshTime->addItem(TimeItemText(i, false));
    cbxDispTime->addItem(TimeItemText(i, true));
  }
  f->addRow(U("検出面積ﾚﾍﾞﾙ(&S):"), cbxSize);
  lblRefreshTime = BuddyLabel(U("更新周期ﾚﾍﾞﾙ(&R):"), cbxRefreshTime, md);
  f->addRow(lblRefreshTime, cbxRefreshTime);
  f->addRow(U("信号出力持続時間ﾚﾍﾞﾙ(&D):"), cbxDispTime);
  top->addWidget(md);

  auto* cap = new QGroupBox(U("ｷｬﾌﾟﾁｬｰ詳細(&C):"), this);
  auto* cl = new QHBoxLayout(cap);
  udZoomCapCnt = new QSpinBox(cap);
  udZoomCapCnt->setRange(1, 10);
  cl->addWidget(BuddyLabel(U("ｷｬﾌﾟﾁｬｰ枚数(&N):"), udZoomCapCnt, cap));
  cl->addWidget(udZoomCapCnt);
  cl->addWidget(new QLabel(U("画面"), cap));
  udZoomCapInterval = new QSpinBox(cap);
  udZoomCapInterval->setRange(1, 120);
  cl->addWidget(udZoomCapInterval);
  cl->addWidget(new QLabel(U("秒間隔にｷｬﾌﾟﾁｬｰ"), cap));
  chkCapZoomChange = new QCheckBox(U("ｽﾞｰﾑを変更してｷｬﾌﾟﾁｬｰする"), cap);
  cl->addWidget(chkCapZoomChange);
  top->addWidget(cap);

  auto* row = new QHBoxLayout;
  btnResetMD = new QPushButton(U("標準に戻す"), this);
  btnSetDetail = new QPushButton(U("設定"), this);
  btnCancel = new QPushButton(U("キャンセル"), this);
  btnSetDetail->setDefault(true);
  row->addWidget(btnResetMD);
  row->addStretch();
  row->addWidget(btnSetDetail);
  row->addWidget(btnCancel);
  top->addLayout(row);
  SetLabelBuddies(this);
  connect(btnResetMD, &QPushButton::clicked, this, &TfmMDDetail::btnResetMDClick);
  connect(btnSetDetail, &QPushButton::clicked, this, &TfmMDDetail::btnSetDetailClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmMDDetail::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void TfmMDDetail::FormShow() {
  for (auto* r : {optRefreshMode1, optRefreshMode2, optRefreshMode3}) {
    r->setAutoExclusive(false);
    r->setChecked(false);
    r->setAutoExclusive(true);
  }
  if (Position->RefreshMode == 0) optRefreshMode1->setChecked(true);
  else if (Position->RefreshMode == 1) optRefreshMode2->setChecked(true);
  else if (Position->RefreshMode == 2) optRefreshMode3->setChecked(true);
  trkYLevel->setValue(Position->YLevel);
  edtYLevel->setText(YLevelText(trkYLevel->value()));
  trkHueLevel->setValue(Position->HueLevel);
  edtHueLevel->setText(HueLevelText(trkHueLevel->value()));
  cbxSize->setCurrentIndex(Position->SizeLevel);
  cbxRefreshTime->setCurrentIndex(Position->RefreshTimeLevel);
  cbxDispTime->setCurrentIndex(Position->DispTimeLevel);
  udZoomCapCnt->setValue(Position->CaptureCount);
  udZoomCapInterval->setValue(Position->CaptureInterval);
  chkCapZoomChange->setChecked(Position->ZoomChange);
  OnRefreshModeClick();
}

void TfmMDDetail::OnRefreshModeClick() {
  const bool on = !optRefreshMode3->isChecked();
  lblRefreshTime->setEnabled(on);
  cbxRefreshTime->setEnabled(on);
}

void TfmMDDetail::btnResetMDClick() {
  optRefreshMode1->setChecked(true);
  trkYLevel->setValue(2);
  trkHueLevel->setValue(15);
  cbxSize->setCurrentIndex(0);
  cbxRefreshTime->setCurrentIndex(1);
  cbxDispTime->setCurrentIndex(3);
}

void TfmMDDetail::btnSetDetailClick() {
  if (optRefreshMode1->isChecked()) Position->RefreshMode = 0;
  else if (optRefreshMode2->isChecked()) Position->RefreshMode = 1;
  else if (optRefreshMode3->isChecked()) Position->RefreshMode = 2;
  Position->RefreshTimeLevel = cbxRefreshTime->currentIndex();
  Position->YLevel = trkYLevel->value();
  Position->HueLevel = trkHueLevel->value();
  Position->SizeLevel = cbxSize->currentIndex();
  Position->DispTimeLevel = cbxDispTime->currentIndex();
  Position->CaptureCount = udZoomCapCnt->value();
  Position->CaptureInterval = udZoomCapInterval->value();
  Position->ZoomChange = chkCapZoomChange->isChecked();
  accept();
}
