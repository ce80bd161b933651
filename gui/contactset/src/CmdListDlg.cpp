#include "korv/contactset/CmdListDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <filesystem>

#include "RelayMonDat.h"
#include "korv/cmdline.h"
#include "korv/contactset/DialcmdDlg.h"
#include "dialcmdline.h"
#include "korv/contactset/TestRun.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/qtext.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

template <class W>
W* Named(W* w, const QString& name) {
  w->setObjectName(name);
  return w;
}

TKorvRlMonCmdInfo* RowCommand(QTreeWidgetItem* row) {
  return static_cast<TKorvRlMonCmdInfo*>(row->data(0, Qt::UserRole).value<void*>());
}

}  // namespace

// ---- TCmdPropDlg

TCmdPropDlg::TCmdPropDlg(QWidget* owner, TKorvRlMonCmdInfo& command) : QDialog(owner), command_(command) {
  setObjectName("CmdPropDlg");
  setWindowTitle(QStringLiteral("コマンドのプロパティ"));
  auto* top = new QVBoxLayout(this);
  auto* g = new QGridLayout;
  edtComment = Named(new QLineEdit(this), "edtComment");
  edtCmdName = Named(new QLineEdit(this), "edtCmdName");
  edtParameter = Named(new QLineEdit(this), "edtParameter");
  btnFileOpen = Named(new QPushButton(QStringLiteral("..."), this), "btnFileOpen");
  btnDialcmd = Named(new QPushButton(QStringLiteral("ﾀﾞｲｱﾙｺﾏﾝﾄﾞ"), this), "btnDialcmd");
  g->addWidget(new QLabel(QStringLiteral("説明"), this), 0, 0);
  g->addWidget(edtComment, 0, 1, 1, 3);
  g->addWidget(new QLabel(QStringLiteral("コマンド名"), this), 1, 0);
  g->addWidget(edtCmdName, 1, 1);
  g->addWidget(btnFileOpen, 1, 2);
  g->addWidget(btnDialcmd, 1, 3);
  g->addWidget(new QLabel(QStringLiteral("パラメタ"), this), 2, 0);
  g->addWidget(edtParameter, 2, 1, 1, 3);
  top->addLayout(g);
  auto* row = new QHBoxLayout;
  btnPropTest = Named(new QPushButton(QStringLiteral("テスト"), this), "btnPropTest");
  btnPropOk = Named(new QPushButton(QStringLiteral("OK"), this), "btnPropOk");
  btnPropCancel = Named(new QPushButton(QStringLiteral("キャンセル"), this), "btnPropCancel");
  btnPropOk->setDefault(true);
  row->addWidget(btnPropTest);
  row->addStretch();
  row->addWidget(btnPropOk);
  row->addWidget(btnPropCancel);
  top->addLayout(row);
  resize(404, 183);

  edtComment->setText(Q(command_.Comment));
  edtCmdName->setText(Q(command_.Command));
  edtParameter->setText(Q(command_.Parameter));
  UpdateButtons();
  connect(edtCmdName, &QLineEdit::textChanged, this, &TCmdPropDlg::UpdateButtons);
  connect(btnFileOpen, &QPushButton::clicked, this, &TCmdPropDlg::btnFileOpenClick);
  connect(btnDialcmd, &QPushButton::clicked, this, &TCmdPropDlg::btnDialcmdClick);
  connect(btnPropTest, &QPushButton::clicked, this, &TCmdPropDlg::btnPropTestClick);
  connect(btnPropOk, &QPushButton::clicked, this, &TCmdPropDlg::btnPropOkClick);
  connect(btnPropCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TCmdPropDlg::UpdateButtons() {
  const bool named = !TrimBlanks(edtCmdName->text()).isEmpty();
  btnPropOk->setEnabled(named);
  btnPropTest->setEnabled(named);
}

void TCmdPropDlg::btnFileOpenClick() {
  TKorvCmdFileDlg d(this);
  d.setObjectName("dlgCmdFile");
  d.SetFilter("実行ﾌｧｲﾙ(*.exe,*.bat,*.cmd)|*.exe;*.bat;*.cmd|すべてのﾌｧｲﾙ(*.*)|*.*");
  if (d.Execute()) edtCmdName->setText(Q(JoinWithPlus(d.Files())));
}

void TCmdPropDlg::btnDialcmdClick() {
  TKorvRlMonCmdInfo made;
  TDialcmdDlg d(this, made);
  if (d.ShowModal() != QDialog::Accepted) return;
  edtCmdName->setText(TrimBlanks(Q(made.Command)));
  edtParameter->setText(TrimBlanks(Q(made.Parameter)));
}

void TCmdPropDlg::btnPropTestClick() {
  const std::string name = S(TrimBlanks(edtCmdName->text()));
  const std::string params = S(TrimBlanks(edtParameter->text()));
  const std::string line =
      (name.find(' ') != std::string::npos ? "\"" + name + "\"" : name) + " " + params;
  // The line's words as an argument vector: the program is the first one,
  // nothing passes through a shell.
  std::vector<std::string> argv = korv::SplitCommandWords(line);
  if (argv.empty()) return;
  // A dialcmd line runs as the contact monitor runs it, and tells what
  // dialcmd answered.
  const bool request = korv::dialcmdline::IsRequestProgram(argv[0]);
  if (request && !CheckRequestWords(std::vector<std::string>(argv.begin() + 1, argv.end()))) return;
  int code = -1;
  std::string why;
  const int failure = request ? RunRequestForTest(this, argv, TestBoundMs, &code, &why)
                              : RunCommandForTest(this, argv, TestBoundMs, &code);
  if (!why.empty()) {
    LastTestOutcome = Q(why);
    ShowErrorMessage(LastTestOutcome);
    return;
  }
  if (failure == 0) {
    LastTestOutcome = TestRunText(line, request, code);
    ShowInfoMessage(LastTestOutcome);
    return;
  }
  LastTestOutcome = failure == ENOENT ? QStringLiteral("指定されたコマンドファイルが存在しないため、実行できませんでした。")
                                      : QStringLiteral("プロセスの生成に失敗しました\nエラーコード = ") +
                                            QString::number(failure);
  ShowErrorMessage(LastTestOutcome);
}

void TCmdPropDlg::btnPropOkClick() {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(S(edtCmdName->text()), ec)) {
    ShowWarningMessage(QStringLiteral("指定されたコマンドファイルは存在しません"));
    return;
  }
  // A dialcmd line is stored only as dialcmd will take it.
  if (korv::dialcmdline::IsRequestProgram(S(TrimBlanks(edtCmdName->text()))) &&
      !CheckRequestWords(korv::SplitCommandWords(S(TrimBlanks(edtParameter->text())))))
    return;
  command_.Set(S(TrimBlanks(edtCmdName->text())), S(TrimBlanks(edtParameter->text())),
               S(TrimBlanks(edtComment->text())));
  accept();
}

// ---- TCmdListDlg

TCmdListDlg::TCmdListDlg(QWidget* owner, int pageSelector, TKorvRlMonRelayItem& offList,
                         TKorvRlMonRelayItem& onList)
    : QDialog(owner), onList_(onList), offList_(offList) {
  setObjectName("CmdListDlg");
  setWindowTitle(QStringLiteral("コマンド一覧"));
  auto* top = new QVBoxLayout(this);
  ptCmdSet = Named(new QTabWidget(this), "ptCmdSet");
  stOnSet = BuildPage(0);
  stOffSet = BuildPage(1);
  ptCmdSet->addTab(stOnSet, QStringLiteral("オンの設定"));
  ptCmdSet->addTab(stOffSet, QStringLiteral("オフの設定"));
  top->addWidget(ptCmdSet);
  auto* row = new QHBoxLayout;
  btnListOk = Named(new QPushButton(QStringLiteral("OK"), this), "btnListOk");
  btnListCancel = Named(new QPushButton(QStringLiteral("キャンセル"), this), "btnListCancel");
  btnListOk->setDefault(true);
  row->addStretch();
  row->addWidget(btnListOk);
  row->addWidget(btnListCancel);
  top->addLayout(row);
  setFixedSize(524, 406);
  connect(btnListOk, &QPushButton::clicked, this, &TCmdListDlg::btnListOkClick);
  connect(btnListCancel, &QPushButton::clicked, this, &QDialog::reject);

  Fill(0, onList_);
  Fill(1, offList_);
  ptCmdSet->setCurrentIndex(pageSelector == -99 ? 1 : 0);
  for (int i = 0; i < 2; ++i) {
    const bool parallel = (i == 0 ? onList_ : offList_).ExeParallel;
    (parallel ? pages_[i].parallel : pages_[i].serial)->setChecked(true);
    UpdateButtons(i);
  }
}

TCmdListDlg::~TCmdListDlg() = default;

QWidget* TCmdListDlg::BuildPage(int index) {
  Page& p = pages_[index];
  const QString end = index == 0 ? "On" : "Off";
  const QString endLower = index == 0 ? "_on" : "_off";
  p.sheet = Named(new QWidget(this), index == 0 ? "stOnSet" : "stOffSet");
  auto* v = new QVBoxLayout(p.sheet);
  auto* how = new QGroupBox(QStringLiteral("コマンドの実行方法"), p.sheet);
  auto* hl = new QHBoxLayout(how);
  p.serial = Named(new QRadioButton(QStringLiteral("順次実行"), how), "optSerial" + endLower);
  p.parallel = Named(new QRadioButton(QStringLiteral("並行実行"), how), "optParallel" + endLower);
  p.serial->setChecked(true);
  hl->addWidget(p.serial);
  hl->addWidget(p.parallel);
  v->addWidget(how);
  v->addWidget(new QLabel(QStringLiteral("実行コマンド一覧"), p.sheet));
  auto* mid = new QHBoxLayout;
  auto* arrows = new QVBoxLayout;
  p.up = Named(new QPushButton(QStringLiteral("↑"), p.sheet), "btnUp" + end);
  p.down = Named(new QPushButton(QStringLiteral("↓"), p.sheet), "btnDown" + end);
  arrows->addStretch();
  arrows->addWidget(p.up);
  arrows->addWidget(p.down);
  arrows->addStretch();
  mid->addLayout(arrows);
  p.list = Named(new QTreeWidget(p.sheet), "lvCmd" + end + "List");
  p.list->setRootIsDecorated(false);
  p.list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  p.list->setSelectionBehavior(QAbstractItemView::SelectRows);
  p.list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  p.list->setHeaderLabels({QStringLiteral("コマンド"), QStringLiteral("パラメタ"), QStringLiteral("説明")});
  for (int c = 0; c < 3; ++c) p.list->setColumnWidth(c, 150);
  p.list->header()->setSectionsClickable(true);
  p.list->setContextMenuPolicy(Qt::CustomContextMenu);
  mid->addWidget(p.list);
  v->addLayout(mid);
  auto* buttons = new QHBoxLayout;
  p.prop = Named(new QPushButton(QStringLiteral("プロパティ(&P)..."), p.sheet), "btnProp" + end);
  p.add = Named(new QPushButton(QStringLiteral("追加(&A)..."), p.sheet), "btnAdd" + end);
  p.del = Named(new QPushButton(QStringLiteral("削除(&D)..."), p.sheet), "btnDelete" + end);
  buttons->addStretch();
  buttons->addWidget(p.prop);
  buttons->addWidget(p.add);
  buttons->addWidget(p.del);
  v->addLayout(buttons);
  p.menu = Named(new QMenu(p.sheet), "pmnu" + end);
  p.menuProp = p.menu->addAction(QStringLiteral("プロパティ(&P)..."));
  p.menuDelete = p.menu->addAction(QStringLiteral("削除(&D)..."));
  p.menu->addSeparator();
  p.menuAdd = p.menu->addAction(QStringLiteral("追加(&A)..."));

  connect(p.add, &QPushButton::clicked, this, [this, index] { Add(index); });
  connect(p.menuAdd, &QAction::triggered, this, [this, index] { Add(index); });
  connect(p.prop, &QPushButton::clicked, this, [this, index] { Edit(index); });
  connect(p.menuProp, &QAction::triggered, this, [this, index] { Edit(index); });
  connect(p.list, &QTreeWidget::itemDoubleClicked, this, [this, index] { Edit(index); });
  connect(p.del, &QPushButton::clicked, this, [this, index] { Delete(index); });
  connect(p.menuDelete, &QAction::triggered, this, [this, index] { Delete(index); });
  connect(p.up, &QPushButton::clicked, this, [this, index] { Move(index, -1); });
  connect(p.down, &QPushButton::clicked, this, [this, index] { Move(index, 1); });
  connect(p.list->header(), &QHeaderView::sectionClicked, this, [this, index](int c) { Sort(index, c); });
  connect(p.list, &QTreeWidget::itemSelectionChanged, this, [this, index] { UpdateButtons(index); });
  connect(p.serial, &QRadioButton::toggled, this, [this, index] { UpdateButtons(index); });
  connect(p.list, &QWidget::customContextMenuRequested, this, [this, index](const QPoint& at) {
    UpdateButtons(index);
    pages_[index].menu->popup(pages_[index].list->viewport()->mapToGlobal(at));
  });
  return p.sheet;
}

void TCmdListDlg::SetRow(QTreeWidgetItem* row, const TKorvRlMonCmdInfo& c, bool placeholders) {
  auto column = [&](const std::string& v) {
    return placeholders && TrimBlanks(Q(v)).isEmpty() ? QStringLiteral(" ") : Q(v);
  };
  row->setText(0, Q(c.Command));
  row->setText(1, column(c.Parameter));
  row->setText(2, column(c.Comment));
  row->setData(0, Qt::UserRole, QVariant::fromValue<void*>(const_cast<TKorvRlMonCmdInfo*>(&c)));
}

void TCmdListDlg::Fill(int index, const TKorvRlMonRelayItem& source) {
  for (int i = 0; i < source.Count(); ++i) {
    const TKorvRlMonCmdInfo* c = source.Get(i);
    if (!c) continue;
    owned_.push_back(std::make_unique<TKorvRlMonCmdInfo>(*c));
    SetRow(new QTreeWidgetItem(pages_[index].list), *owned_.back(), false);
  }
}

void TCmdListDlg::UpdateButtons(int index) {
  Page& p = pages_[index];
  const int n = p.list->topLevelItemCount();
  const QList<QTreeWidgetItem*> sel = p.list->selectedItems();
  const int s = static_cast<int>(sel.size());
  const int i = s == 1 ? p.list->indexOfTopLevelItem(sel.front()) : -1;
  const bool serial = p.serial->isChecked();
  p.up->setEnabled(s == 1 && n > 1 && i > 0 && serial);
  p.down->setEnabled(s == 1 && n > 1 && i < n - 1 && serial);
  p.prop->setEnabled(s == 1);
  p.menuProp->setEnabled(s == 1);
  p.del->setEnabled(s > 0);
  p.menuDelete->setEnabled(s > 0);
  p.add->setEnabled(true);
  p.menuAdd->setEnabled(true);
}

void TCmdListDlg::Add(int index) {
  auto c = std::make_unique<TKorvRlMonCmdInfo>();
  TCmdPropDlg d(this, *c);
  if (d.exec() == QDialog::Accepted) {
    QTreeWidget* list = pages_[index].list;
    owned_.push_back(std::move(c));
    auto* row = new QTreeWidgetItem(list);
    SetRow(row, *owned_.back(), true);
    list->clearSelection();
    row->setSelected(true);
    list->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
  }
  UpdateButtons(0);
  UpdateButtons(1);
}

void TCmdListDlg::Edit(int index) {
  const QList<QTreeWidgetItem*> sel = pages_[index].list->selectedItems();
  if (sel.size() != 1) return;
  QTreeWidgetItem* row = sel.front();
  TKorvRlMonCmdInfo* c = RowCommand(row);
  TCmdPropDlg d(this, *c);
  if (d.exec() == QDialog::Accepted) SetRow(row, *c, false);
  UpdateButtons(0);
  UpdateButtons(1);
}

void TCmdListDlg::Delete(int index) {
  QTreeWidget* list = pages_[index].list;
  for (int i = list->topLevelItemCount() - 1; i >= 0; --i)
    if (list->topLevelItem(i)->isSelected()) delete list->takeTopLevelItem(i);
  UpdateButtons(index);
}

void TCmdListDlg::Move(int index, int step) {
  QTreeWidget* list = pages_[index].list;
  const QList<QTreeWidgetItem*> sel = list->selectedItems();
  const int n = list->topLevelItemCount();
  if (n < 2 || sel.size() != 1) return;
  const int i = list->indexOfTopLevelItem(sel.front());
  const int j = i + step;
  if (j < 0 || j >= n) return;
  QTreeWidgetItem* a = list->topLevelItem(i);
  QTreeWidgetItem* b = list->topLevelItem(j);
  for (int c = 0; c < 3; ++c) {
    const QString t = a->text(c);
    a->setText(c, b->text(c));
    b->setText(c, t);
  }
  const QVariant d = a->data(0, Qt::UserRole);
  a->setData(0, Qt::UserRole, b->data(0, Qt::UserRole));
  b->setData(0, Qt::UserRole, d);
  a->setSelected(false);
  b->setSelected(true);
  UpdateButtons(index);
}

void TCmdListDlg::Sort(int index, int column) {
  if (column != 0) return;
  Page& p = pages_[index];
  QTreeWidget* list = p.list;
  const bool ascending = p.sortState == 1;
  p.sortState = ascending ? 2 : 1;
  struct Entry {
    TKorvRlMonCmdInfo* command;
    bool selected;
  };
  std::vector<Entry> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    rows.push_back({RowCommand(list->topLevelItem(i)), list->topLevelItem(i)->isSelected()});
  auto key = [](const Entry& e) { return TrimBlanks(Q(e.command->Command)); };
  // Selection sort, as the rows were always ordered.
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    size_t best = i;
    for (size_t k = i + 1; k < rows.size(); ++k) {
      const int cmp = QString::localeAwareCompare(key(rows[k]).toLower(), key(rows[best]).toLower());
      if (ascending ? cmp < 0 : cmp > 0) best = k;
    }
    std::swap(rows[i], rows[best]);
  }
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    SetRow(row, *rows[i].command, false);
    row->setSelected(rows[i].selected);
  }
  UpdateButtons(index);
}

void TCmdListDlg::btnListOkClick() {
  for (int index = 0; index < 2; ++index) {
    TKorvRlMonRelayItem& target = index == 0 ? onList_ : offList_;
    ClearRlMonCmdInfoList(target);
    QTreeWidget* list = pages_[index].list;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = list->topLevelItem(i);
      auto c = std::make_unique<TKorvRlMonCmdInfo>();
      c->Set(S(row->text(0)), S(row->text(1)), S(row->text(2)));
      target.Add(std::move(c));
    }
    target.ExeParallel = pages_[index].parallel->isChecked();
  }
  accept();
}
