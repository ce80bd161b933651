/*
 * Builds the colour dialog and moves colours between the counter's settings and a working copy.
 * Each show refills the copy, the colour buttons change just that copy and the samples, and OK or
 * 適用 writes it back and has the main window redraw. Cancel leaves the stored colours as they were.
 * The index kept in each list row ties the parts together: it is the position in the working copy,
 * and sample bar b shows index b + 1.
 */
#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "korv/mailconfviewc/CounterMain.h"

namespace mcv = korv::mailconfvw;

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
// Stored colours have red in the lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255. The
// top byte is ignored.
QColor Bgr(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
// Inverse of Bgr for the 24 colour bits. Alpha is dropped, so the top byte of the result is 0.
uint32_t ToBgr(const QColor& c) {
  return static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) | (static_cast<uint32_t>(c.blue()) << 16);
}
}  // namespace

TfmColorSetting::TfmColorSetting(TfmMain* owner, mcv::TMailVcCntInfo& info)
    : QDialog(owner, Qt::Dialog), owner_(owner), info_(info) {
  setObjectName("TfmColorSetting");
  setWindowTitle(U("表示色設定"));
  auto* top = new QVBoxLayout(this);
  rbViewer = new QRadioButton(U("ﾒｰﾙ開封一覧ﾋﾞｭｰｱの表示色で表示"), this);
  rbViewer->setObjectName("rbViewer");
  rbIndividual = new QRadioButton(U("個別に設定"), this);
  rbIndividual->setObjectName("rbIndividual");
  top->addWidget(rbViewer);
  top->addWidget(rbIndividual);
  gbItems = new QGroupBox(this);
  auto* grid = new QGridLayout(gbItems);
  lvItem = new QTreeWidget(gbItems);
  lvItem->setObjectName("lvItem");
  lvItem->setHeaderLabels({U("項目名")});
  lvItem->setColumnWidth(0, 80);
  lvItem->setRootIsDecorated(false);
  lvItem->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvItem->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvItem->setMouseTracking(true);
  for (int i = 0; i < 9; ++i) {
    auto* item = new QTreeWidgetItem(lvItem, {QString::fromStdString(mcv::TMailVcCntInfo::ItemName(i))});
    // The row carries its own colour index, so ColorButton and ShowColors need neither its
    // position nor its text to find the entry.
    item->setData(0, Qt::UserRole, i);
    if (i == 8) item->setToolTip(0, U("開封状況ﾒｯｾｰｼﾞ登録ﾌｧｲﾙ使用率"));
  }
  grid->addWidget(lvItem, 0, 0, 6, 1);
  lbList = new QLabel(U("一覧："), gbItems);
  btnItemChar = new QPushButton(U("文字色"), gbItems);
  btnItemChar->setObjectName("btnItemChar");
  btnItemBack = new QPushButton(U("背景色"), gbItems);
  btnItemBack->setObjectName("btnItemBack");
  lbBar = new QLabel(U("%表示："), gbItems);
  btnBarBar = new QPushButton(U("ﾊﾞｰ色"), gbItems);
  btnBarBar->setObjectName("btnBarBar");
  btnBarBack = new QPushButton(U("背景色"), gbItems);
  btnBarBack->setObjectName("btnBarBack");
  grid->addWidget(lbList, 0, 1);
  grid->addWidget(btnItemChar, 1, 1);
  grid->addWidget(btnItemBack, 1, 2);
  grid->addWidget(lbBar, 2, 1);
  grid->addWidget(btnBarBar, 3, 1);
  grid->addWidget(btnBarBack, 3, 2);
  gbSample = new QGroupBox(U("% 表示："), gbItems);
  auto* sl = new QVBoxLayout(gbSample);
  // Eight bars for nine rows: row 0, the total, has no bar.
  for (int b = 0; b < 8; ++b) {
    Bars[b].back = new QFrame(gbSample);
    Bars[b].back->setObjectName(QString("pnSampleBack%1").arg(b));
    Bars[b].back->setFixedSize(104, 11);
    Bars[b].bar = new QFrame(Bars[b].back);
    Bars[b].bar->setObjectName(QString("pnSampleBar%1").arg(b));
    sl->addWidget(Bars[b].back);
  }
  grid->addWidget(gbSample, 4, 1, 2, 2);
  top->addWidget(gbItems);
  auto* row = new QHBoxLayout;
  btnOK = new QPushButton(U("OK"), this);
  btnOK->setObjectName("btnOK");
  btnCancel = new QPushButton(U("ｷｬﾝｾﾙ"), this);
  btnCancel->setObjectName("btnCancel");
  btnApply = new QPushButton(U("適用"), this);
  btnApply->setObjectName("btnApply");
  row->addStretch();
  for (auto* b : {btnOK, btnCancel, btnApply}) row->addWidget(b);
  top->addLayout(row);

  // A dialog left without a choice returns an invalid QColor. That becomes nullopt, on which
  // ColorButton leaves the colour alone.
  PickColor = [this](uint32_t current) -> std::optional<uint32_t> {
    const QColor c = QColorDialog::getColor(Bgr(current), this, QString(), QColorDialog::DontUseNativeDialog);
    if (!c.isValid()) return std::nullopt;
    return ToBgr(c);
  };
  // setChecked does not emit clicked, which is why Prepare has to call ApplyRadio itself.
  connect(rbViewer, &QRadioButton::clicked, this, &TfmColorSetting::ApplyRadio);
  connect(rbIndividual, &QRadioButton::clicked, this, &TfmColorSetting::ApplyRadio);
  connect(lvItem, &QTreeWidget::itemSelectionChanged, this, &TfmColorSetting::ListClicked);
  for (auto* b : {btnItemChar, btnItemBack, btnBarBar, btnBarBack})
    connect(b, &QPushButton::clicked, this, [this, b] { ColorButton(b); });
  for (auto* b : {btnOK, btnCancel, btnApply})
    connect(b, &QPushButton::clicked, this, [this, b] { CloseButton(b); });
}

// Because the copy is refilled here, edits dropped by Cancel do not come back when the dialog is
// shown again.
void TfmColorSetting::showEvent(QShowEvent* e) {
  Prepare();
  QDialog::showEvent(e);
}

void TfmColorSetting::mousePressEvent(QMouseEvent* e) {
  KeepPosition();
  QDialog::mousePressEvent(e);
}

// Stores the position in the shared info, where Prepare reads it to place the dialog at the next
// show.
void TfmColorSetting::KeepPosition() {
  info_.ColorWinPosX = pos().x();
  info_.ColorWinPosY = pos().y();
}

void TfmColorSetting::Prepare() {
  work_.clear();
  // Copies the entries, not pointers to them, so edits stay out of the live set until CloseButton
  // writes them.
  for (const auto& c : info_.IndividualColors) work_.push_back(*c);
  rbViewer->setEnabled(true);
  if (info_.ColorSetType == 0) {
    rbViewer->setChecked(true);
  } else {
    rbIndividual->setChecked(true);
    // With type 2 the individual colours are the only choice: the viewer radio is greyed out here,
    // and CloseButton keeps the type at 2.
    if (info_.ColorSetType == 2) rbViewer->setEnabled(false);
  }
  ApplyRadio();
  move(info_.ColorWinPosX, info_.ColorWinPosY);
  ShowColors();
}

void TfmColorSetting::ApplyRadio() {
  const bool own = rbIndividual->isChecked();
  gbItems->setEnabled(own);
  for (QWidget* w : std::initializer_list<QWidget*>{lvItem, lbList, lbBar, gbSample, btnItemChar, btnItemBack,
                                                     btnBarBar, btnBarBack})
    w->setEnabled(own);
  // The loop has just enabled all four colour buttons; the selection now decides which of them
  // stay enabled.
  if (own) ListClicked();
}

void TfmColorSetting::ListClicked() {
  if (rbViewer->isChecked()) return;
  const auto sel = lvItem->selectedItems();
  const bool any = !sel.isEmpty();
  // Index 0 is the total row. It has list colours but no bar, so both bar buttons stay disabled
  // for it.
  const bool total = any && sel.front()->data(0, Qt::UserRole).toInt() == 0;
  btnItemChar->setEnabled(any);
  btnItemBack->setEnabled(any);
  btnBarBar->setEnabled(any && !total);
  btnBarBack->setEnabled(any && !total);
}

void TfmColorSetting::ColorButton(QPushButton* button) {
  const auto sel = lvItem->selectedItems();
  if (sel.isEmpty()) return;
  // Relies on Prepare having filled the working copy with an entry for this row's index.
  mcv::TMailVcColor& c = work_[sel.front()->data(0, Qt::UserRole).toInt()];
  const QString name = button->objectName();
  uint32_t* field = name == "btnItemChar"   ? &c.CharChar
                    : name == "btnItemBack" ? &c.CharBack
                    : name == "btnBarBar"   ? &c.BarBar
                                            : &c.BarBack;
  if (auto chosen = PickColor(*field)) {
    *field = *chosen;
    ShowColors();
  }
}

void TfmColorSetting::CloseButton(QPushButton* button) {
  KeepPosition();
  const QString name = button->objectName();
  if (name == "btnCancel") {
    close();
    return;
  }
  // Overwrites the four colours inside the live entries, so the entries themselves stay in place.
  // This also happens when the viewer radio is chosen, which keeps the individual colours for a
  // later switch.
  for (size_t i = 0; i < work_.size() && i < static_cast<size_t>(info_.IndividualColors.Count()); ++i) {
    mcv::TMailVcColor* live = info_.IndividualColors.Get(static_cast<int>(i));
    live->CharBack = work_[i].CharBack;
    live->CharChar = work_[i].CharChar;
    live->BarBack = work_[i].BarBack;
    live->BarBar = work_[i].BarBar;
  }
  // Set before the redraw below, so DoUpdateBars runs with the new type as well as the new
  // colours.
  if (info_.ColorSetType != 2) info_.ColorSetType = rbViewer->isChecked() ? 0 : 1;
  owner_->DoUpdateBars();
  if (name == "btnOK") close();
}

void TfmColorSetting::ShowColors() {
  // The highest index used below is 8 (bar 7 reads entry 7 + 1), so fewer than nine entries cannot
  // be drawn.
  if (work_.size() < 9) return;
  QPalette pal = lvItem->palette();
  // The list area outside the rows takes the total's background, as DoUpdateBars does for the main
  // lists.
  pal.setColor(QPalette::Base, Bgr(work_[0].CharBack));
  lvItem->setPalette(pal);
  for (int i = 0; i < lvItem->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvItem->topLevelItem(i);
    const auto& c = work_[item->data(0, Qt::UserRole).toInt()];
    item->setForeground(0, Bgr(c.CharChar));
    item->setBackground(0, Bgr(c.CharBack));
  }
  // Half-filled samples show both colours at once: 50 of the 100 pixels inside the frame.
  for (int b = 0; b < 8; ++b) Bars[b].Set(50, work_[b + 1].BarBar, work_[b + 1].BarBack);
}
