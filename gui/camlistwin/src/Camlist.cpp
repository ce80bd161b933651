#include "korv/camlistwin/Camlist.h"

#include <QAction>
#include <QCollator>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "korv/forms/dialogs.h"
#include "korvdat.h"

namespace {

constexpr char kDeleteQuestion[] = "選択された%1 個の項目を削除してもよいですか?";

QString Q(const std::string& s) { return QString::fromStdString(s); }

QTreeWidget* MakeList(QWidget* parent, const char* name, const QStringList& columns, const QList<int>& widths) {
  auto* lv = new QTreeWidget(parent);
  lv->setObjectName(name);
  lv->setRootIsDecorated(false);
  lv->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lv->setSelectionBehavior(QAbstractItemView::SelectRows);
  lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lv->setHeaderLabels(columns);
  lv->header()->setSectionsClickable(true);
  for (int i = 0; i < widths.size(); ++i) lv->setColumnWidth(i, widths[i]);
  lv->setContextMenuPolicy(Qt::CustomContextMenu);
  return lv;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}

int SelectedCount(QTreeWidget* lv) { return int(lv->selectedItems().size()); }

int FirstSelected(QTreeWidget* lv) {
  for (int i = 0; i < lv->topLevelItemCount(); ++i)
    if (lv->topLevelItem(i)->isSelected()) return i;
  return -1;
}

// Rows by their captions, locale-aware and case-sensitive; descending when asked.
void SortByCaption(QTreeWidget* lv, bool descending) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseSensitive);
  QList<QTreeWidgetItem*> rows;
  while (lv->topLevelItemCount() > 0) rows.push_back(lv->takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = collator.compare(a->text(0), b->text(0));
    return descending ? c > 0 : c < 0;
  });
  lv->addTopLevelItems(rows);
}

// Ctrl+A selects every row with the change handler held back.
class SelectAllFilter : public QObject {
 public:
  SelectAllFilter(QTreeWidget* lv, bool* flag, std::function<void()> after)
      : QObject(lv), lv_(lv), flag_(flag), after_(std::move(after)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() != Qt::Key_A || !(k->modifiers() & Qt::ControlModifier)) return false;
    *flag_ = true;
    lv_->selectAll();
    *flag_ = false;
    after_();
    return true;
  }

 private:
  QTreeWidget* lv_;
  bool* flag_;
  std::function<void()> after_;
};

}  // namespace

// ---- TfmCamProp ----

TfmCamProp::TfmCamProp(QWidget* owner, TKorvVMonHostList* hosts, TKorvVMonHost* host)
    : QDialog(owner), hosts_(hosts), host_(host) {
  setObjectName("TfmCamProp");
  auto* top = new QVBoxLayout(this);
  auto* form = new QGridLayout;
  edtHostName = MakeEdit(this, "edtHostName");
  edtPortNo = MakeEdit(this, "edtPortNo");
  edtComment = MakeEdit(this, "edtComment");
  auto addRow = [&](int row, const char* name, const QString& text, QLineEdit* edit) {
    auto* l = new QLabel(text, this);
    l->setObjectName(name);
    SetBuddy(l, edit);
    form->addWidget(l, row, 0);
    form->addWidget(edit, row, 1);
  };
  addRow(0, "lbHostName", "ﾎｽﾄ名(&H)", edtHostName);
  addRow(1, "lbPortNo", "ﾎﾟｰﾄ番号(&P)", edtPortNo);
  addRow(2, "lbComment", "説明(&C)", edtComment);
  top->addLayout(form);

  auto* group = new QGroupBox("表示ｶﾒﾗ一覧(&L)", this);
  auto* g = new QGridLayout(group);
  edtCameraID = MakeEdit(group, "edtCameraID");
  edtTitle = MakeEdit(group, "edtTitle");
  edtGetInt = MakeEdit(group, "edtGetInt");
  edtGetInt->setText("100");
  auto* lbId = new QLabel("ｶﾒﾗID(&I)", group);
  lbId->setObjectName("lbCameraId");
  SetBuddy(lbId, edtCameraID);
  auto* lbTitle = new QLabel("表示ﾀｲﾄﾙ(&T)", group);
  lbTitle->setObjectName("lbTitle");
  SetBuddy(lbTitle, edtTitle);
  auto* lbInt = new QLabel("画像取得間隔(&N)", group);
  SetBuddy(lbInt, edtGetInt);
  g->addWidget(lbId, 0, 0);
  g->addWidget(edtCameraID, 0, 1);
  g->addWidget(lbTitle, 1, 0);
  g->addWidget(edtTitle, 1, 1, 1, 2);
  g->addWidget(lbInt, 2, 0);
  g->addWidget(edtGetInt, 2, 1);
  g->addWidget(new QLabel("ﾐﾘ秒", group), 2, 2);
  btnAddCamera = MakeButton(group, "btnAddCamera", "登録");
  g->addWidget(btnAddCamera, 2, 3);
  lvCameraList = MakeList(group, "lvCameraList", {"ｶﾒﾗID", "表示ﾀｲﾄﾙ", "画像取得間隔"}, {45, 170, 84});
  g->addWidget(lvCameraList, 3, 0, 1, 3);
  auto* side = new QVBoxLayout;
  btnUpCamera = MakeButton(group, "btnUpCamera", "↑");
  btnDownCamera = MakeButton(group, "btnDownCamera", "↓");
  btnDelCamera = MakeButton(group, "btnDelCamera", "削除");
  side->addWidget(btnUpCamera);
  side->addWidget(btnDownCamera);
  side->addWidget(btnDelCamera);
  side->addStretch();
  g->addLayout(side, 3, 3);
  top->addWidget(group);

  auto* bottom = new QHBoxLayout;
  auto* help = MakeButton(this, "btnHelp", "ヘルプ");
  help->hide();
  btnOk = MakeButton(this, "btnOk", "OK");
  btnCancel = MakeButton(this, "btnCancel", "キャンセル");
  bottom->addStretch();
  bottom->addWidget(help);
  bottom->addWidget(btnOk);
  bottom->addWidget(btnCancel);
  top->addLayout(bottom);
  btnOk->setDefault(true);

  connect(btnOk, &QPushButton::clicked, this, &TfmCamProp::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnAddCamera, &QPushButton::clicked, this, &TfmCamProp::btnAddCameraClick);
  connect(btnDelCamera, &QPushButton::clicked, this, &TfmCamProp::btnDelCameraClick);
  connect(btnUpCamera, &QPushButton::clicked, this, &TfmCamProp::btnUpCameraClick);
  connect(btnDownCamera, &QPushButton::clicked, this, &TfmCamProp::btnDownCameraClick);
  connect(edtCameraID, &QLineEdit::textChanged, this, &TfmCamProp::edtCameraIDChange);
  connect(lvCameraList, &QTreeWidget::itemDoubleClicked, this, &TfmCamProp::lvCameraListDblClick);
  connect(lvCameraList->header(), &QHeaderView::sectionClicked, this, &TfmCamProp::lvCameraListColumnClick);
  connect(lvCameraList, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!selectingAll_) UpdateCameraButtons();
  });
  lvCameraList->installEventFilter(new SelectAllFilter(lvCameraList, &selectingAll_, [this] { UpdateCameraButtons(); }));
  FormShow();
}

void TfmCamProp::FormShow() {
  if (host_->HostName.empty())
    setWindowTitle("監視ｶﾒﾗﾓﾆﾀ - 新規");
  else
    setWindowTitle("監視ｶﾒﾗﾓﾆﾀ -" + Q(host_->Comment.empty() ? host_->HostName : host_->Comment));
  edtGetInt->setText("100");
  edtHostName->setText(Q(host_->HostName));
  edtComment->setText(Q(host_->Comment));
  edtPortNo->setText(Q(host_->Port));
  lvCameraList->clear();
  for (const auto& c : host_->Cameras)
    lvCameraList->addTopLevelItem(new QTreeWidgetItem(
        QStringList{QString::number(c->Id), Q(c->Title), QString::number(c->GetImageInterval)}));
  editing_ = false;
  editIndex_ = -1;
  edtCameraIDChange();
  UpdateCameraButtons();
}

void TfmCamProp::UpdateCameraButtons() {
  const int n = SelectedCount(lvCameraList);
  const int i = FirstSelected(lvCameraList);
  btnDelCamera->setEnabled(n > 0);
  btnUpCamera->setEnabled(n == 1 && i != 0);
  btnDownCamera->setEnabled(n == 1 && i != lvCameraList->topLevelItemCount() - 1);
}

void TfmCamProp::edtCameraIDChange() { btnAddCamera->setEnabled(!edtCameraID->text().trimmed().isEmpty()); }

void TfmCamProp::lvCameraListColumnClick() {
  sortDescending_ = !sortDescending_;
  SortByCaption(lvCameraList, sortDescending_);
  UpdateCameraButtons();
}

void TfmCamProp::lvCameraListDblClick() {
  QTreeWidgetItem* row = lvCameraList->currentItem();
  if (row == nullptr || !row->isSelected()) return;
  edtCameraID->setText(row->text(0));
  edtTitle->setText(row->text(1));
  edtGetInt->setText(row->text(2));
  editIndex_ = lvCameraList->indexOfTopLevelItem(row);
  editing_ = true;
}

QTreeWidgetItem* TfmCamProp::FindCaption(const QString& caption) const {
  for (int i = 0; i < lvCameraList->topLevelItemCount(); ++i)
    if (lvCameraList->topLevelItem(i)->text(0) == caption) return lvCameraList->topLevelItem(i);
  return nullptr;
}

bool TfmCamProp::ValidateCamera() {
  const QString id = edtCameraID->text().trimmed();
  auto fail = [](QLineEdit* e, const QString& text) {
    ShowWarningMessage(text);
    e->setFocus();
    return false;
  };
  if (id.isEmpty()) return fail(edtCameraID, "ｶﾒﾗIDを指定してください");
  if (!IsAllDigits(id.toStdString()) || id.size() > 9 || id.toInt() == 0)
    return fail(edtCameraID, "ｶﾒﾗIDの指定が不正です");
  if (QTreeWidgetItem* same = FindCaption(id)) {
    if (!(editing_ && lvCameraList->indexOfTopLevelItem(same) == editIndex_))
      return fail(edtCameraID, QString("ｶﾒﾗID\"%1\"は既に登録されています").arg(id.toInt()));
  }
  const std::string interval = edtGetInt->text().toStdString();
  if (!IsAllDigits(interval)) return fail(edtGetInt, "画像取得間隔の指定が不正です");
  return CheckIntegerRange(edtGetInt, 0, 1000, "画像取得間隔は %d - %d の値を指定してください");
}

void TfmCamProp::btnAddCameraClick() {
  if (!ValidateCamera()) return;
  const QString id = edtCameraID->text();
  QTreeWidgetItem* row = editing_ ? FindCaption(id.trimmed()) : nullptr;
  if (row == nullptr) {
    row = new QTreeWidgetItem;
    lvCameraList->addTopLevelItem(row);
  }
  row->setText(0, id.trimmed());
  row->setText(1, edtTitle->text());
  row->setText(2, edtGetInt->text());
  edtCameraID->clear();
  edtTitle->clear();
  editing_ = false;
  editIndex_ = -1;
  UpdateCameraButtons();
}

void TfmCamProp::btnDelCameraClick() {
  const int n = SelectedCount(lvCameraList);
  if (n == 0 || !ShowConfirmMessage(QString(kDeleteQuestion).arg(n), false)) return;
  for (int i = lvCameraList->topLevelItemCount() - 1; i >= 0; --i)
    if (lvCameraList->topLevelItem(i)->isSelected()) delete lvCameraList->takeTopLevelItem(i);
  UpdateCameraButtons();
}

void TfmCamProp::MoveRow(int by) {
  if (SelectedCount(lvCameraList) != 1) return;
  const int i = FirstSelected(lvCameraList);
  const int to = i + by;
  if (to < 0 || to >= lvCameraList->topLevelItemCount()) return;
  QTreeWidgetItem* row = lvCameraList->takeTopLevelItem(i);
  lvCameraList->insertTopLevelItem(to, row);
  lvCameraList->setFocus();
  lvCameraList->clearSelection();
  lvCameraList->setCurrentItem(row);
  row->setSelected(true);
  UpdateCameraButtons();
}

void TfmCamProp::btnUpCameraClick() { MoveRow(-1); }
void TfmCamProp::btnDownCameraClick() { MoveRow(1); }

bool TfmCamProp::ValidateHost() {
  const QString name = edtHostName->text().trimmed();
  auto fail = [this](const QString& text) {
    ShowWarningMessage(text);
    edtHostName->setFocus();
    return false;
  };
  if (name.isEmpty()) return fail("ホスト名を指定してください。");
  static const QString reserved = "\"\\/ *?[]=<>!'$%&";
  for (QChar c : name)
    if (reserved.contains(c)) return fail("IPｱﾄﾞﾚｽの指定が不正です");
  TKorvVMonHost* other = hosts_->FindHost(name.toStdString());
  if (other != nullptr && other != host_) return fail(QString("%1 は既に登録されています").arg(name));
  return true;
}

void TfmCamProp::btnOkClick() {
  if (!ValidateHost()) return;
  // Stored trimmed: the name is a registry key and the list compares it trimmed.
  host_->HostName = edtHostName->text().trimmed().toStdString();
  host_->Comment = edtComment->text().toStdString();
  host_->Port = edtPortNo->text().toStdString();
  host_->Cameras.clear();
  for (int i = 0; i < lvCameraList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lvCameraList->topLevelItem(i);
    auto c = std::make_unique<TKorvVMonCamera>();
    c->Id = row->text(0).toInt();
    c->Title = row->text(1).toStdString();
    c->GetImageInterval = row->text(2).isEmpty() ? kVMonDefaultInterval : row->text(2).toInt();
    c->DispIndex = i;
    host_->Cameras.push_back(std::move(c));
  }
  accept();
}

// ---- TfmCamlst ----

TfmCamlst::TfmCamlst(QWidget* parent) : QDialog(parent) {
  setObjectName("TfmCamlst");
  setWindowTitle("監視カメラの編集");
  auto* top = new QVBoxLayout(this);
  auto* group = new QGroupBox("ﾎｽﾄ一覧", this);
  group->setObjectName("grpCamlst");
  auto* g = new QHBoxLayout(group);
  lvCamList = MakeList(group, "lvCamList", {"ﾎｽﾄ名", "ﾎﾟｰﾄ番号", "説明"}, {100, 65, 185});
  g->addWidget(lvCamList);
  auto* side = new QVBoxLayout;
  btnUp = MakeButton(group, "btnUp", "↑");
  btnDown = MakeButton(group, "btnDown", "↓");
  btnUp->hide();
  btnDown->hide();
  btnAdd = MakeButton(group, "btnAdd", "追加(&A)");
  btnProp = MakeButton(group, "btnProp", "プロパティ(&P)");
  btnDel = MakeButton(group, "btnDel", "削除(&D)");
  for (QPushButton* b : {btnUp, btnDown, btnAdd, btnProp, btnDel}) side->addWidget(b);
  side->addStretch();
  g->addLayout(side);
  top->addWidget(group);
  auto* bottom = new QHBoxLayout;
  auto* help = MakeButton(this, "btnHelp", "ヘルプ");
  help->hide();
  btnOk = MakeButton(this, "btnOk", "OK");
  btnCancel = MakeButton(this, "btnCancel", "キャンセル");
  bottom->addStretch();
  bottom->addWidget(help);
  bottom->addWidget(btnOk);
  bottom->addWidget(btnCancel);
  top->addLayout(bottom);

  pmnuCamList = new QMenu(this);
  pmnuCamList->setObjectName("pmnuCamList");
  pmnuProp = pmnuCamList->addAction("ﾌﾟﾛﾊﾟﾃｨ(&P)");
  pmnuDel = pmnuCamList->addAction("削除(&D)");
  pmnuCamList->addSeparator();
  pmnuAdd = pmnuCamList->addAction("追加(&A)");
  connect(lvCamList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmnuCamList->popup(lvCamList->viewport()->mapToGlobal(p)); });
  connect(pmnuProp, &QAction::triggered, this, &TfmCamlst::btnPropClick);
  connect(pmnuDel, &QAction::triggered, this, &TfmCamlst::btnDelClick);
  connect(pmnuAdd, &QAction::triggered, this, &TfmCamlst::btnAddClick);
  connect(btnAdd, &QPushButton::clicked, this, &TfmCamlst::btnAddClick);
  connect(btnProp, &QPushButton::clicked, this, &TfmCamlst::btnPropClick);
  connect(btnDel, &QPushButton::clicked, this, &TfmCamlst::btnDelClick);
  connect(btnOk, &QPushButton::clicked, this, &TfmCamlst::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfmCamlst::btnCancelClick);
  connect(btnUp, &QPushButton::clicked, this, [this] { MoveRow(-1); });
  connect(btnDown, &QPushButton::clicked, this, [this] { MoveRow(1); });
  connect(lvCamList, &QTreeWidget::itemDoubleClicked, this, &TfmCamlst::btnPropClick);
  connect(lvCamList->header(), &QHeaderView::sectionClicked, this, &TfmCamlst::lvCamListColumnClick);
  connect(lvCamList, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!selectingAll_) UpdateButtons();
  });
  lvCamList->installEventFilter(new SelectAllFilter(lvCamList, &selectingAll_, [this] { UpdateButtons(); }));
  hosts_ = std::make_unique<TKorvVMonHostList>();
}

TfmCamlst::~TfmCamlst() = default;

void TfmCamlst::FormShow() {
  hosts_ = std::make_unique<TKorvVMonHostList>();
  lvCamList->clear();
  try {
    TKorvWaitCursor wait;
    hosts_->Load();
  } catch (const TKorvException& e) {
    ShowWarningMessage(Q(e.Message()));
    UpdateButtons();
    return;
  }
  for (const auto& h : hosts_->Hosts) {
    auto* row = new QTreeWidgetItem(QStringList{Q(h->HostName), Q(h->Port), Q(h->Comment)});
    row->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(h.get())));
    lvCamList->addTopLevelItem(row);
  }
  UpdateButtons();
}

void TfmCamlst::UpdateButtons() {
  const int n = SelectedCount(lvCamList);
  const int i = FirstSelected(lvCamList);
  btnAdd->setEnabled(lvCamList->topLevelItemCount() < kVMonMaxHosts);
  btnProp->setEnabled(n == 1);
  pmnuProp->setEnabled(n == 1);
  btnDel->setEnabled(n > 0);
  pmnuDel->setEnabled(n > 0);
  btnUp->setEnabled(n == 1 && i != 0);
  btnDown->setEnabled(n == 1 && i != lvCamList->topLevelItemCount() - 1);
}

void TfmCamlst::lvCamListColumnClick() {
  sortDescending_ = !sortDescending_;
  SortByCaption(lvCamList, sortDescending_);
  UpdateButtons();
}

void TfmCamlst::btnAddClick() {
  if (lvCamList->topLevelItemCount() >= kVMonMaxHosts) {
    ShowWarningMessage(QString::asprintf("設定できるカメラの個数は%d個までです", kVMonMaxHosts));
    return;
  }
  auto host = std::make_unique<TKorvVMonHost>();
  TfmCamProp dlg(this, hosts_.get(), host.get());
  if (dlg.exec() != QDialog::Accepted) return;
  auto* row = new QTreeWidgetItem(QStringList{Q(host->HostName), Q(host->Port), Q(host->Comment)});
  row->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(host.get())));
  lvCamList->addTopLevelItem(row);
  hosts_->Hosts.push_back(std::move(host));
  UpdateButtons();
}

void TfmCamlst::btnPropClick() {
  QTreeWidgetItem* row = lvCamList->currentItem();
  if (row == nullptr || !row->isSelected()) {
    const auto sel = lvCamList->selectedItems();
    if (sel.isEmpty()) return;
    row = sel.front();
  }
  auto* host = reinterpret_cast<TKorvVMonHost*>(row->data(0, Qt::UserRole).value<quintptr>());
  TfmCamProp dlg(this, hosts_.get(), host);
  if (dlg.exec() != QDialog::Accepted) return;
  row->setText(0, Q(host->HostName));
  row->setText(1, Q(host->Port));
  row->setText(2, Q(host->Comment));
  UpdateButtons();
}

void TfmCamlst::btnDelClick() {
  const int n = SelectedCount(lvCamList);
  if (n == 0 || !ShowConfirmMessage(QString(kDeleteQuestion).arg(n), false)) return;
  for (int i = lvCamList->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = lvCamList->topLevelItem(i);
    if (!row->isSelected()) continue;
    auto* host = reinterpret_cast<TKorvVMonHost*>(row->data(0, Qt::UserRole).value<quintptr>());
    delete lvCamList->takeTopLevelItem(i);
    auto& list = hosts_->Hosts;
    list.erase(std::remove_if(list.begin(), list.end(), [host](const auto& h) { return h.get() == host; }),
               list.end());
  }
  UpdateButtons();
}

void TfmCamlst::MoveRow(int by) {
  if (SelectedCount(lvCamList) != 1) return;
  const int i = FirstSelected(lvCamList);
  const int to = i + by;
  if (to < 0 || to >= lvCamList->topLevelItemCount()) return;
  QTreeWidgetItem* row = lvCamList->takeTopLevelItem(i);
  lvCamList->insertTopLevelItem(to, row);
  lvCamList->setFocus();
  lvCamList->clearSelection();
  lvCamList->setCurrentItem(row);
  row->setSelected(true);
  UpdateButtons();
}

void TfmCamlst::btnOkClick() {
  try {
    TKorvWaitCursor wait;
    hosts_->Save();
  } catch (const TKorvException& e) {
    ShowWarningMessage(Q(e.Message()));
  }
  ShowInfoMessage("設定は次回のウィンドウ起動時に有効になります");
  accept();
}

void TfmCamlst::btnCancelClick() { reject(); }
