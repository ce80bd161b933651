// The service start group dialog, the version information and the up-down
// buttons of the edits, with the helpers the dialogs share.
#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdarg>
#include <cstdio>

#include "korv/forms/dialogs.h"
#include "korv/mainwin/dialogs.h"
#include "mainwin_util.h"
#include "netdat.h"

namespace korv::mainwin {

QString Format(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return QString::fromUtf8(buf);
}

QPushButton* OkButton(QWidget* parent) {
  auto* b = new QPushButton("OK", parent);
  b->setObjectName("btnOk");
  b->setDefault(true);
  return b;
}

QPushButton* CancelButton(QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8("キャンセル"), parent);
  b->setObjectName("btnCancel");
  return b;
}

void CheckRadio(QRadioButton* radio, bool checked) {
  if (checked) {
    radio->setChecked(true);
    return;
  }
  radio->setAutoExclusive(false);
  radio->setChecked(false);
  radio->setAutoExclusive(true);
}

void CenterOnScreen(QWidget* window) {
  if (QScreen* screen = QGuiApplication::primaryScreen())
    window->move(screen->geometry().center() - window->rect().center());
}

}  // namespace korv::mainwin

using namespace korv::mainwin;

// ---------------------------------------------------------------------------

TKorvUpDown::TKorvUpDown(QWidget* parent, QLineEdit* associate) : QWidget(parent), edit_(associate) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  btnUp = new QToolButton(this);
  btnUp->setArrowType(Qt::UpArrow);
  btnUp->setFixedSize(16, 11);
  btnDown = new QToolButton(this);
  btnDown->setArrowType(Qt::DownArrow);
  btnDown->setFixedSize(16, 11);
  v->addWidget(btnUp);
  v->addWidget(btnDown);
  connect(btnUp, &QToolButton::clicked, this, [this] { Step(1); });
  connect(btnDown, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TKorvUpDown::SetRange(int minimum, int maximum) {
  Min = minimum;
  Max = maximum;
}

int TKorvUpDown::Position() const {
  bool ok = false;
  const int v = edit_->text().trimmed().toInt(&ok);
  if (!ok) return Min;
  return std::clamp(v, Min, Max);
}

void TKorvUpDown::SetPosition(int value) { edit_->setText(QString::number(std::clamp(value, Min, Max))); }

void TKorvUpDown::Step(int delta) { SetPosition(Position() + delta); }

// ---------------------------------------------------------------------------
// Service start group

TfmStrtDlg::TfmStrtDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("fmStrtDlg");
  setModal(true);
  setFixedSize(333, 283);
  auto* top = new QVBoxLayout(this);
  chkDefault = new QCheckBox(QString::fromUtf8("標準のグループで起動する"), this);
  chkDefault->setObjectName("chkDefault");
  chkDefault->setChecked(true);
  chkSpecify = new QCheckBox(QString::fromUtf8("グループを指定して起動する"), this);
  chkSpecify->setObjectName("chkSpecify");
  top->addWidget(chkDefault);
  top->addWidget(chkSpecify);
  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName("GroupBox1");
  auto* g = new QVBoxLayout(GroupBox1);
  lvGroup = new QTreeWidget(GroupBox1);
  lvGroup->setObjectName("lvGroup");
  lvGroup->setRootIsDecorated(false);
  lvGroup->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvGroup->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvGroup->setHeaderLabels({QString::fromUtf8("ｸﾞﾙｰﾌﾟID"), QString::fromUtf8("説明")});
  lvGroup->setColumnWidth(0, 60);
  lvGroup->setColumnWidth(1, 190);
  lvGroup->header()->setSectionsClickable(false);
  g->addWidget(lvGroup);
  top->addWidget(GroupBox1, 1);
  chkCanData = new QCheckBox(QString::fromUtf8("未発信を全て取り消して起動する"), this);
  chkCanData->setObjectName("chkCanData");
  top->addWidget(chkCanData);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOk = OkButton(this);
  btnCancel = CancelButton(this);
  row->addWidget(btnOk);
  row->addWidget(btnCancel);
  top->addLayout(row);
  CenterOnScreen(this);
  connect(chkDefault, &QCheckBox::clicked, this, [this] { chkDefaultClick(); });
  connect(chkSpecify, &QCheckBox::clicked, this, [this] { chkSpecifyClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

TfmStrtDlg::~TfmStrtDlg() = default;

void TfmStrtDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shown_) return;
  try {
    FormShow();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    QTimer::singleShot(0, this, [this] { reject(); });
  }
}

void TfmStrtDlg::FormShow() {
  shown_ = true;
  TKorvGUILog log("$guidebug", "", "TfmStrtDlg");
  log.Write("SendMessage");
  lvGroup->setSelectionBehavior(QAbstractItemView::SelectRows);
  groups_ = std::make_unique<TKorvGroupList>();
  log.Write("getGroup");
  groups_->LoadFromDir(TKorvRegDat::GetGroupDir());
  log.Write("DispStdGroup");
  chkDefault->setText(QString::fromUtf8("標準のグループ(%1)で起動する").arg(Q(TKorvGroupList::GetDefaultGroup())));
  log.Write("AddListView");
  lvGroup->setUpdatesEnabled(false);
  lvGroup->clear();
  for (const auto& gr : *groups_) lvGroup->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(gr->GroupId), Q(gr->Title)}));
  lvGroup->sortItems(0, Qt::AscendingOrder);
  lvGroup->setUpdatesEnabled(true);
  log.Write("Set InitialState");
  bool found = false;
  for (int i = 0; i < lvGroup->topLevelItemCount() && !found; ++i)
    found = S(lvGroup->topLevelItem(i)->text(0)) == Selection;
  if (found) {
    chkSpecify->setChecked(true);
    chkSpecifyClick();
  } else {
    chkDefault->setChecked(true);
    chkDefaultClick();
  }
  log.Write("Set HelpContext");
  log.Write("regDat->Load()");
  std::string product;
  try {
    TKorvRegDat fresh;
    fresh.Load();
  } catch (const std::exception&) {
  }
  try {
    product = TKorvRegDat::GetProductName();
  } catch (const std::exception&) {
  }
  log.Write("FormSize Setting");
  log.Write("FormTitle Setting");
  setWindowTitle(Q(product) + QString::fromUtf8("サービスの起動"));
  log.Write("TfmStrtDlg::FormShow End");
}

void TfmStrtDlg::chkSpecifyClick() {
  chkDefault->setChecked(!chkSpecify->isChecked());
  lvGroup->setEnabled(chkSpecify->isChecked());
  lvGroup->setBackgroundRole(chkSpecify->isChecked() ? QPalette::Base : QPalette::Button);
}

void TfmStrtDlg::chkDefaultClick() {
  chkSpecify->setChecked(!chkDefault->isChecked());
  lvGroup->setEnabled(chkSpecify->isChecked());
  lvGroup->setBackgroundRole(chkSpecify->isChecked() ? QPalette::Base : QPalette::Button);
}

void TfmStrtDlg::btnOkClick() {
  QTreeWidgetItem* selected = lvGroup->selectedItems().isEmpty() ? nullptr : lvGroup->selectedItems().first();
  if (chkSpecify->isChecked() && selected == nullptr) {
    lvGroup->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(QString::fromUtf8("起動するグループを選択して下さい"));
    return;
  }
  Selection = chkDefault->isChecked() ? std::string() : S(selected->text(0));
  Selection += chkCanData->isChecked() ? ",1" : ",0";
  accept();
}

// ---------------------------------------------------------------------------
// Version information

TfmAbout::TfmAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("fmAbout");
  setWindowTitle(QString::fromUtf8("バージョン情報"));
  setModal(true);
  auto* top = new QVBoxLayout(this);
  lvProducts = new QLabel("Product", this);
  lvProducts->setObjectName("lvProducts");
  lvProducts->setAlignment(Qt::AlignCenter);
  lvProducts->setFixedWidth(320);
  lbCopyright = new QLabel("Copyright", this);
  lbCopyright->setObjectName("lbCopyright");
  lbCopyright->setAlignment(Qt::AlignCenter);
  lbCopyright->setFixedWidth(320);
  Button1 = new QPushButton("OK", this);
  Button1->setObjectName("Button1");
  Button1->setDefault(true);
  top->addWidget(lvProducts);
  top->addWidget(lbCopyright);
  top->addWidget(Button1, 0, Qt::AlignCenter);
  connect(Button1, &QPushButton::clicked, this, [this] { accept(); });
}

void TfmAbout::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TfmAbout::FormShow() {
  std::string name, version, rights;
  try {
    name = TKorvRegDat::GetProductName();
    version = TKorvRegDat::GetVersionNumber();
    rights = TKorvRegDat::GetCopyright();
  } catch (const std::exception&) {
  }
  lvProducts->setText(Q(name) + " " + Q(version));
  lbCopyright->setText(Q(rights));
  CenterOnOwner(this);
}
