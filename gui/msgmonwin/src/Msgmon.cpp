// The message monitor window.
#include "korv/msgmonwin/Msgmon.h"

#include <alsa/asoundlib.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/MonProp.h"
#include "korv/mondlg/grouplock.h"
#include "korv/mondlg/grouptree.h"
#include "korv/mondlg/qtext.h"
#include "korv/msgmonwin/Change.h"
#include "korv/msgmonwin/Msgidcopy.h"
#include "korv/msgmonwin/Msgidprop.h"
#include "korv/sync.h"
#include "korvdat.h"
#include "monhelper.h"

using korv::mondlg::Q;

namespace {

// The item data role on column 0 that ties a row to its data: the two group lists store a section
// name under it, the rule list stores a TKorvMsgId address as a quintptr.
constexpr int kRowRole = Qt::UserRole + 1;

QString U(const char* s) { return QString::fromUtf8(s); }

QString E(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

// Two registry keys decide the result. The LogGether key is only opened, never read; if that
// throws, the answer is false. An exception while reading the syslog mode counts as 0. Modes 0 and
// 3 give false and other values true, so a mode of 1 yields true and a mode of 3 yields false.
bool IsSyslogGatheringEnabled() {
  try {
    TKorvRegistry log;
    log.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\Setting\\Log\\LogGether");
  } catch (const std::exception&) {
    return false;
  }
  int mode = 0;
  try {
    TKorvRegistry syslog;
    syslog.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\Setting\\Syslog");
    mode = syslog.Registry->ReadInteger("$SyslogEnabled");
  } catch (const std::exception&) {
    mode = 0;
  }
  return mode != 0 && mode != 3;
}

bool HasSoundOutput() {
  snd_pcm_t* pcm = nullptr;
  // Opening in non-blocking mode keeps the window from waiting for a device that another program
  // holds. Such a busy device reports an error and therefore counts as no sound output. The handle
  // is needed only for this test and is closed at once.
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  snd_pcm_close(pcm);
  return true;
}

// The caller owns sortColumn and ascending, and they carry the state from one click to the next: a
// repeated click on a column flips the direction, while another column starts ascending.
void SortTreeByColumn(QTreeWidget* tree, int column, int& sortColumn, bool& ascending) {
  TKorvWaitCursor wait;
  if (column == sortColumn) {
    ascending = !ascending;
  } else {
    sortColumn = column;
    ascending = true;
  }
  // takeTopLevelItem() detaches rows without deleting them, so the item pointers and the data they
  // carry survive the sort. Detaching does drop the selection, which is why the header handler
  // calls UpdateButtons() afterwards.
  QList<QTreeWidgetItem*> rows;
  while (tree->topLevelItemCount() > 0) rows.push_back(tree->takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = QString::localeAwareCompare(a->text(column), b->text(column));
    // Both directions return false for equal texts, as std::stable_sort requires of its
    // comparison, so equal rows keep their relative order. Negating the ascending result for the
    // descending case would break that.
    return ascending ? c < 0 : c > 0;
  });
  tree->addTopLevelItems(rows);
}

TfmMsgMon::TfmMsgMon() {
  setObjectName("fmMsgMon");
  setWindowTitle(U(kMsgMonTitle));
  Build();
}

TfmMsgMon::~TfmMsgMon() = default;

// Creates the widgets first and connects the signals last, so adding the tabs does not yet run
// PageChange(). The lists stay empty here; FormCreate() loads the data and fills them.
void TfmMsgMon::Build() {
  auto* root = new QVBoxLayout(this);
  grpMonGrp = new QGroupBox(U("ﾒｯｾｰｼﾞ監視ｸﾞﾙｰﾌﾟ"), this);
  grpMonGrp->setObjectName("grpMonGrp");
  auto* box = new QVBoxLayout(grpMonGrp);
  PageGrpList = new QTabWidget(grpMonGrp);
  PageGrpList->setObjectName("PageGrpList");
  auto page = [&](const char* name, const char* caption) {
    auto* w = new QWidget(PageGrpList);
    w->setObjectName(name);
    PageGrpList->addTab(w, U(caption));
    return w;
  };
  tabFileMsg = page("tabFileMsg", "ﾒｯｾｰｼﾞ監視");
  tabEvent = page("tabEvent", "ｲﾍﾞﾝﾄﾛｸﾞ監視");
  tabKorcalme = page("tabKorcalme", "Korvaneﾒｯｾｰｼﾞ通知");
  auto tree = [&](QWidget* parent, const char* name, const QStringList& headers, const std::vector<int>& widths) {
    QTreeWidget* t = korv::mondlg::NewMonGroupTree(parent, headers);
    t->setObjectName(name);
    // QHeaderView emits sectionClicked only for clickable sections, and sorting hangs on that
    // signal.
    t->header()->setSectionsClickable(true);
    for (size_t i = 0; i < widths.size(); ++i) t->setColumnWidth(static_cast<int>(i), widths[i]);
    t->setContextMenuPolicy(Qt::CustomContextMenu);
    t->setMinimumSize(420, 220);
    return t;
  };
  lvFileMsgMon = tree(tabFileMsg, "lvFileMsgMon", {U("監視グループ名称"), U("説明")}, {150, 250});
  (new QVBoxLayout(tabFileMsg))->addWidget(lvFileMsgMon);
  lvEventLogMon = tree(tabEvent, "lvEventLogMon", {U("監視グループ名称"), U("説明")}, {150, 250});
  (new QVBoxLayout(tabEvent))->addWidget(lvEventLogMon);

  auto* rulePage = new QVBoxLayout(tabKorcalme);
  auto* ruleRow = new QHBoxLayout;
  lvMsgId = tree(tabKorcalme, "lvMsgId", {U("ﾒｯｾｰｼﾞID"), U("説明"), U("簡略ﾒｯｾｰｼﾞ")}, {80, 170, 160});
  ruleRow->addWidget(lvMsgId);
  auto* order = new QVBoxLayout;
  btnUp = new QPushButton(U("↑"), tabKorcalme);
  btnUp->setObjectName("btnUp");
  btnDown = new QPushButton(U("↓"), tabKorcalme);
  btnDown->setObjectName("btnDown");
  order->addStretch();
  order->addWidget(btnUp);
  order->addWidget(btnDown);
  order->addStretch();
  ruleRow->addLayout(order);
  rulePage->addLayout(ruleRow);
  grpMethodCalme = new QGroupBox(U("通知の方法"), tabKorcalme);
  grpMethodCalme->setObjectName("grpMethodCalme");
  auto* method = new QVBoxLayout(grpMethodCalme);
  optNotifyFirst = new QRadioButton(U("一覧で最初に一致したものだけ通知する"), grpMethodCalme);
  optNotifyFirst->setObjectName("optNotifyFirst");
  optNotifyAll = new QRadioButton(U("該当するものは全て通知する"), grpMethodCalme);
  optNotifyAll->setObjectName("optNotifyAll");
  method->addWidget(optNotifyFirst);
  method->addWidget(optNotifyAll);
  rulePage->addWidget(grpMethodCalme);
  grpHold = new QGroupBox(U("通知の抑止選択:"), tabKorcalme);
  grpHold->setObjectName("grpHold");
  auto* holds = new QGridLayout(grpHold);
  // Lays the boxes out four to a row: position 5 goes to row 5 / 4 = 1, column 5 % 4 = 1.
  auto check = [&](const char* name, const char* text, int at) {
    auto* c = new QCheckBox(U(text), grpHold);
    c->setObjectName(name);
    holds->addWidget(c, at / 4, at % 4);
    return c;
  };
  // The positions 0 to 6 double as the medium numbers used by HoldBox(), HoldClick() and
  // rules_->Holds, so the order here has to match theirs.
  chkHoldMail = check("chkHoldMail", "ﾒｰﾙ通知", 0);
  chkHoldMsg = check("chkHoldMsg", "ﾒｯｾﾝｼﾞｬｰ通知", 1);
  chkHoldWav = check("chkHoldWav", "WAV通知", 2);
  chkHoldCmd = check("chkHoldCmd", "ｺﾏﾝﾄﾞ通知", 3);
  chkPLamp = check("chkPLamp", "ﾊﾟﾄﾗﾝﾌﾟ通知", 4);
  chkSyslog = check("chkSyslog", "syslog", 5);
  chkFile = check("chkFile", "ﾌｧｲﾙ出力", 6);
  rulePage->addWidget(grpHold);
  box->addWidget(PageGrpList);

  auto button = [&](const char* name, const char* text, QWidget* parent) {
    auto* b = new QPushButton(U(text), parent);
    b->setObjectName(name);
    // In a QDialog, push buttons are auto-default unless told otherwise, and Enter would then
    // press one of them.
    b->setAutoDefault(false);
    return b;
  };
  auto* row = new QHBoxLayout;
  btnAdd = button("btnAdd", "追加(&A)", grpMonGrp);
  btnProp = button("btnProp", "ﾌﾟﾛﾊﾟﾃｨ(&P)", grpMonGrp);
  btnDel = button("btnDel", "削除(&D)", grpMonGrp);
  for (QPushButton* b : {btnAdd, btnProp, btnDel}) row->addWidget(b);
  row->addStretch();
  box->addLayout(row);
  root->addWidget(grpMonGrp);
  auto* bottom = new QHBoxLayout;
  btnCalSch = button("btnCalSch", "ｶﾚﾝﾀﾞｰ･ｽｹｼﾞｭｰﾙの設定", this);
  btnChange = button("btnChange", "監視の抑止と再開", this);
  btnClose = button("btnClose", "閉じる(&C)", this);
  bottom->addWidget(btnCalSch);
  bottom->addWidget(btnChange);
  bottom->addStretch();
  bottom->addWidget(btnClose);
  root->addLayout(bottom);

  QAction *edit = nullptr, *copy = nullptr, *del = nullptr, *add = nullptr;
  pmnuMonGrp = korv::mondlg::NewMonGroupMenu(this, edit, copy, del, add);
  pmnuMonGrp->setObjectName("pmnuMonGrp");
  pmnuEdit = edit;
  pmnuCopy = copy;
  pmnuDel = del;
  pmnuAdd = add;
  pmnuEdit->setObjectName("pmnuEdit");
  pmnuCopy->setObjectName("pmnuCopy");
  pmnuDel->setObjectName("pmnuDel");
  pmnuAdd->setObjectName("pmnuAdd");

  connect(PageGrpList, &QTabWidget::currentChanged, this, [this] { PageChange(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(pmnuAdd, &QAction::triggered, this, [this] { btnAddClick(); });
  connect(btnProp, &QPushButton::clicked, this, [this] { btnPropClick(); });
  connect(pmnuEdit, &QAction::triggered, this, [this] { btnPropClick(); });
  connect(btnDel, &QPushButton::clicked, this, [this] { btnDelClick(); });
  connect(pmnuDel, &QAction::triggered, this, [this] { btnDelClick(); });
  connect(pmnuCopy, &QAction::triggered, this, [this] { pmnuCopyClick(); });
  connect(btnUp, &QPushButton::clicked, this, [this] { btnUpClick(); });
  connect(btnDown, &QPushButton::clicked, this, [this] { btnDownClick(); });
  connect(btnCalSch, &QPushButton::clicked, this, [this] { btnCalSchClick(); });
  connect(btnChange, &QPushButton::clicked, this, [this] { btnChangeClick(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  // The signal is clicked, not toggled, so a setChecked() from code writes nothing. FillRuleList()
  // relies on this and calls HoldClick() itself where a write is wanted.
  for (int m = 0; m < 7; ++m)
    connect(HoldBox(m), &QCheckBox::clicked, this, [this, m](bool on) { HoldClick(m, on); });
  connect(optNotifyFirst, &QRadioButton::clicked, this, [this] { NotifyMethodClick(); });
  connect(optNotifyAll, &QRadioButton::clicked, this, [this] { NotifyMethodClick(); });
  int index = 0;
  for (QTreeWidget* t : {lvFileMsgMon, lvEventLogMon, lvMsgId}) {
    connect(t, &QTreeWidget::itemDoubleClicked, this, [this] { btnPropClick(); });
    connect(t, &QTreeWidget::itemSelectionChanged, this, [this] {
      if (!selectingAll_) UpdateButtons();
    });
    // The buttons are refreshed before the popup so that the menu actions match the current
    // selection. For a scroll area the position arrives in viewport coordinates, hence the mapping
    // through viewport().
    connect(t, &QWidget::customContextMenuRequested, this, [this, t](const QPoint& p) {
      UpdateButtons();
      pmnuMonGrp->popup(t->viewport()->mapToGlobal(p));
    });
    // index is captured by value, giving each list its own sort state: 0 for lvFileMsgMon, 1 for
    // lvEventLogMon, 2 for lvMsgId. Sorting the rule list changes only the display; the shown
    // order is written later, by MoveRule() or DeleteRules().
    connect(t->header(), &QHeaderView::sectionClicked, this, [this, t, index](int column) {
      SortTreeByColumn(t, column, sortColumn_[index], ascending_[index]);
      UpdateButtons();
    });
    ++index;
  }
}

// medium indexes the array directly and must lie in 0 to 6. The order must agree with the holds
// and releases tables in HoldClick().
QCheckBox* TfmMsgMon::HoldBox(int medium) const {
  QCheckBox* boxes[7] = {chkHoldMail, chkHoldMsg, chkHoldWav, chkHoldCmd, chkPLamp, chkSyslog, chkFile};
  return boxes[medium];
}

// Closing is queued rather than done here, so the handler that led to the failure can return
// through its remaining steps before the dialog ends.
void TfmMsgMon::Fail(const QString& text) {
  ShowErrorMessage(text);
  // The program ends: its lists no longer say what the files hold.
  QMetaObject::invokeMethod(this, [this] { done(QDialog::Rejected); }, Qt::QueuedConnection);
}

// Must succeed before the dialog is used, because the constructor leaves groups_ and rules_ unset
// and the handlers dereference them. A load failure is shown to the user and returned as false; a
// malformed tab argument is only reported, and the first tab opens.
bool TfmMsgMon::FormCreate(const std::vector<std::string>& args) {
  try {
    TKorvRegDat reg;
    reg.Load();
    const std::string folder = MsgMonSettingsFolder();
    groups_ = std::make_unique<TKorvMsgMonGrpList>(folder);
    groups_->LoadCommonSettings();
    rules_ = std::make_unique<TKorvMsgIdList>(KorvJoinPath(folder, std::string(kCalmeFileName)),
                                              KorvJoinPath(folder, std::string(kMsgIdFileName)));
    rules_->Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(E(e));
    return false;
  }
  FillGroupLists();
  FillRuleList();
  int tab = 0;
  if (!args.empty()) {
    bool ok = false;
    // The first argument picks the tab: "1" opens the event log page, "2" the rule page, and
    // another number such as "7" falls back to 0. Surrounding blanks are trimmed first.
    const int n = QString::fromStdString(args[0]).trimmed().toInt(&ok);
    if (!ok)
      ShowErrorMessage(U("'%1' は有効な整数値ではありません").arg(QString::fromStdString(args[0])));
    else
      tab = n == 1 ? 1 : n == 2 ? 2 : 0;
  }
  // currentChanged fires only when the index really changes, so when the wanted tab is already
  // current, PageChange() has to be called directly to set the buttons and the title.
  if (PageGrpList->currentIndex() == tab)
    PageChange();
  else
    PageGrpList->setCurrentIndex(tab);
  return true;
}

// Qt delivers a show event again when the window reappears, so shownOnce_ limits the mail and
// sound checks to the first one.
void TfmMsgMon::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  chkHoldMail->setEnabled(IsMailServerUsed());
  chkHoldWav->setEnabled(HasSoundOutput());
}

// Valid only for rows of lvMsgId. The row does not own the rule: the pointer holds as long as
// rules_ keeps that object, so the rows have to be rebuilt whenever the rules are reloaded. A null
// row or a row without data gives nullptr.
TKorvMsgId* TfmMsgMon::RowRule(QTreeWidgetItem* row) {
  return row ? reinterpret_cast<TKorvMsgId*>(row->data(0, kRowRole).value<quintptr>()) : nullptr;
}

// Valid only for rows of the two group lists; a row of lvMsgId holds an address under the same
// role. A null row gives an empty string.
std::string TfmMsgMon::RowSection(QTreeWidgetItem* row) {
  return row ? row->data(0, kRowRole).toString().toStdString() : std::string();
}

bool TfmMsgMon::OnRuleTab() const { return PageGrpList->currentWidget() == tabKorcalme; }
bool TfmMsgMon::OnEventTab() const { return PageGrpList->currentWidget() == tabEvent; }

QTreeWidget* TfmMsgMon::ActiveList() const {
  if (OnRuleTab()) return lvMsgId;
  return OnEventTab() ? lvEventLogMon : lvFileMsgMon;
}

// A rule of kind 2 is shown by its bounds, so 100 and 200 become "100から200まで". Kind 1 has a fixed
// caption, and the other kinds show their section name.
QString TfmMsgMon::RuleCaption(const TKorvMsgId& rule) {
  if (rule.RuleKind == 2) return U("%1から%2まで").arg(Q(rule.RangeFrom), Q(rule.RangeTo));
  if (rule.RuleKind == 1) return U("全て");
  return Q(rule.SectionName);
}

// MonType 1 goes to the event list and other values to the message list. clear() deletes the old
// rows, so item pointers fetched before this call must not be used after it.
void TfmMsgMon::FillGroupLists() {
  lvFileMsgMon->clear();
  lvEventLogMon->clear();
  for (int i = 0; i < groups_->Count(); ++i) {
    const TKorvMsgMonGrpVItem* g = groups_->Get(i);
    if (!g) continue;
    auto* row = new QTreeWidgetItem(g->MonType == 1 ? lvEventLogMon : lvFileMsgMon);
    row->setText(0, Q(g->Id));
    row->setText(1, Q(g->Comment));
    // The section, not the displayed Id, is the key for locking, editing, copying and deleting a
    // group.
    row->setData(0, kRowRole, Q(g->Section));
  }
}

// Used both when the list is filled and after a rule is edited in place, so the two show the same
// texts. It stores the rule's address without taking ownership.
void TfmMsgMon::SetRuleRow(QTreeWidgetItem* row, TKorvMsgId* rule) {
  row->setText(0, RuleCaption(*rule));
  row->setText(1, Q(rule->Comment));
  row->setText(2, Q(rule->SimpleMsg));
  row->setData(0, kRowRole, QVariant::fromValue(reinterpret_cast<quintptr>(rule)));
}

void TfmMsgMon::FillRuleList() {
  filling_ = true;
  lvMsgId->clear();
  for (int i = 0; i < rules_->Count(); ++i) SetRuleRow(new QTreeWidgetItem(lvMsgId), rules_->Get(i));
  // As if clicked: a hold that is set is written again (so the service copy
  // gets it too) and the shown method is written.
  for (int m = 0; m < 7; ++m) {
    HoldBox(m)->setChecked(rules_->Holds[static_cast<size_t>(m)]);
    if (rules_->Holds[static_cast<size_t>(m)]) HoldClick(m, true);
  }
  chkFile->setVisible(IsSyslogGatheringEnabled());
  (rules_->GetNotifyType() == 1 ? optNotifyAll : optNotifyFirst)->setChecked(true);
  NotifyMethodClick();
  // The notification method can be chosen only while HasMsgIdRules() is true. DeleteRules()
  // disables the same three widgets once that no longer holds.
  const bool ranges = rules_->HasMsgIdRules();
  grpMethodCalme->setEnabled(ranges);
  optNotifyFirst->setEnabled(ranges);
  optNotifyAll->setEnabled(ranges);
  filling_ = false;
  UpdateOrderButtons();
}

// A failed load empties both lists and closes the dialog through Fail(), so the user cannot go on
// working with rows that may no longer match the files.
void TfmMsgMon::ReloadGroups() {
  try {
    groups_->LoadGroups();
  } catch (const std::exception& e) {
    lvFileMsgMon->clear();
    lvEventLogMon->clear();
    Fail(E(e));
    return;
  }
  FillGroupLists();
  UpdateButtons();
}

// The rows carry raw rule pointers, so after LoadRules() the list is either refilled or, on an
// exception, cleared before the dialog closes. No row is left to lead to a rule that may be gone.
void TfmMsgMon::ReloadRules() {
  try {
    rules_->LoadRules();
  } catch (const std::exception& e) {
    lvMsgId->clear();
    Fail(E(e));
    return;
  }
  FillRuleList();
  UpdateButtons();
}

// Derives the button and menu states afresh from the active tab and its selection, so handlers
// call it at their end instead of adjusting single buttons. Properties and copy need exactly one
// selected row, deletion at least one.
void TfmMsgMon::UpdateButtons() {
  QTreeWidget* list = ActiveList();
  const int selected = static_cast<int>(list->selectedItems().size());
  btnAdd->setEnabled(true);
  pmnuAdd->setEnabled(true);
  btnProp->setEnabled(selected == 1);
  pmnuEdit->setEnabled(selected == 1);
  btnDel->setEnabled(selected >= 1);
  pmnuDel->setEnabled(selected >= 1);
  pmnuCopy->setEnabled(selected == 1);
  if (OnRuleTab()) {
    // A single rule that is not a user rule in the selection turns btnDel off. The menu action
    // keeps its state, so DeleteRules() tests IsUserRule again for each row.
    for (QTreeWidgetItem* row : list->selectedItems())
      if (TKorvMsgId* r = RowRule(row); r && !r->IsUserRule) btnDel->setEnabled(false);
  }
  // An empty list is disabled; adding stays possible through btnAdd, which is enabled regardless
  // of the list.
  list->setEnabled(list->topLevelItemCount() > 0);
  btnCalSch->setEnabled(!OnRuleTab());
  btnChange->setEnabled(!OnRuleTab());
  if (OnRuleTab()) UpdateOrderButtons();
}

// Needs exactly one selected row. With three rows, row 0 can only move down, row 2 only up, and
// row 1 both ways.
void TfmMsgMon::UpdateOrderButtons() {
  bool up = false, down = false;
  if (rules_ && rules_->HasMsgIdRules()) {
    const QList<QTreeWidgetItem*> sel = lvMsgId->selectedItems();
    if (sel.size() == 1) {
      const int at = lvMsgId->indexOfTopLevelItem(sel.front());
      up = at > 0;
      down = at < lvMsgId->topLevelItemCount() - 1;
    }
  }
  btnUp->setEnabled(up);
  btnDown->setEnabled(down);
}

void TfmMsgMon::PageChange() {
  UpdateButtons();
  grpMonGrp->setTitle(U(OnEventTab() ? "ｲﾍﾞﾝﾄﾛｸﾞ監視ｸﾞﾙｰﾌﾟ" : OnRuleTab() ? "ﾒｯｾｰｼﾞID一覧" : "ﾒｯｾｰｼﾞ監視ｸﾞﾙｰﾌﾟ"));
}

void TfmMsgMon::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::SelectAll)) {
    QTreeWidget* list = ActiveList();
    if (list->hasFocus()) {
      // Selecting many rows can signal selection changes; selectingAll_ silences their handler,
      // and one UpdateButtons() afterwards covers the result.
      selectingAll_ = true;
      list->selectAll();
      selectingAll_ = false;
      UpdateButtons();
      return;
    }
  }
  QDialog::keyPressEvent(event);
}

void TfmMsgMon::btnAddClick() {
  if (OnRuleTab()) {
    // The new rule is a temporary that only the dialog works on. After acceptance the list is read
    // again from the files, and the temporary is destroyed when this block ends. The folder is
    // taken from the path of the rule file, so /a/b/x gives /a/b.
    const std::string folder = std::filesystem::path(rules_->CalmeFile()).parent_path().string();
    auto rule = std::make_unique<TKorvMsgId>(folder);
    TfmMsgIdProp dlg(this, true, rule.get(), rules_.get());
    if (dlg.exec() == QDialog::Accepted) ReloadRules();
    UpdateButtons();
    return;
  }
  // The first argument is the kind, "1" for event log and "0" for message groups. Leaving out the
  // section is what distinguishes adding from the edit call in btnPropClick().
  if (!RunGroupEditor(kMsgGroupEditor, {OnEventTab() ? "1" : "0"})) {
    ShowWarningMessage(U("プログラムの起動に失敗しました"));
  }
  UpdateButtons();
}

void TfmMsgMon::btnPropClick() {
  QTreeWidget* list = ActiveList();
  const QList<QTreeWidgetItem*> sel = list->selectedItems();
  if (sel.isEmpty()) return;
  if (OnRuleTab()) {
    TKorvMsgId* rule = RowRule(sel.front());
    if (!rule) return;
    // The dialog edits the very object the row points to, so after acceptance refreshing this one
    // row is enough and no reload is needed.
    TfmMsgIdProp dlg(this, false, rule, rules_.get());
    if (dlg.exec() == QDialog::Accepted) SetRuleRow(sel.front(), rule);
    UpdateButtons();
    return;
  }
  const std::string section = RowSection(sel.front());
  const std::string lock = MakeGroupMutexName(kMsgMonGrpLock, section);
  // Only a probe: the editor holds the lock while the group is open.
  if (korv::NamedMutex::Exists(lock)) {
    // The lock name also serves as the message address, so the editor that already has this group
    // open is contacted instead of a second one being started.
    TKorvCliIpc::Send(lock, KORV_IPC_TO_FRONT, 0);
  } else if (!RunGroupEditor(kMsgGroupEditor, {OnEventTab() ? "1" : "0", section})) {
    ShowWarningMessage(U("プログラムの起動に失敗しました"));
  }
  list->setFocus();
  UpdateButtons();
}

void TfmMsgMon::pmnuCopyClick() {
  QTreeWidget* list = ActiveList();
  const QList<QTreeWidgetItem*> sel = list->selectedItems();
  if (sel.isEmpty()) return;
  if (OnRuleTab()) {
    TfmMsgIdCopy dlg(this);
    dlg.Source = RowRule(sel.front());
    dlg.List = rules_.get();
    if (dlg.Source && dlg.exec() == QDialog::Accepted) ReloadRules();
    UpdateButtons();
    return;
  }
  const TKorvMsgMonGrpVItem* g = groups_->FindBySection(RowSection(sel.front()));
  // The kind comes from the group itself; the current tab decides only when the section is not
  // found.
  const bool event = g ? g->MonType == 1 : OnEventTab();
  TfmGrpCopy dlg(this);
  dlg.SourceName = sel.front()->text(0);
  dlg.SourceKindText = U(event ? "イベントログ監視" : "メッセージ監視");
  dlg.Kind = event ? 1 : 0;
  if (dlg.exec() == QDialog::Accepted) {
    ReloadGroups();
    // Kind is read back from the dialog, so the tab shown follows the kind it holds after exec(),
    // not the source's. The rows in sel were deleted by ReloadGroups() and are no longer touched
    // here.
    PageGrpList->setCurrentWidget(dlg.Kind == 1 ? tabEvent : tabFileMsg);
  }
  UpdateButtons();
}

void TfmMsgMon::btnDelClick() {
  if (OnRuleTab())
    DeleteRules();
  else
    DeleteGroups();
  UpdateButtons();
}

// Deletes the selected groups from the bottom up and stops at the first one being edited. With
// rows 0, 2 and 4 selected and row 2 locked, row 4 is deleted, row 2 brings the warning and row 0
// stays. A deletion that throws is reported and the loop goes on. The rows themselves change only
// in the final reload, which shows what is left.
void TfmMsgMon::DeleteGroups() {
  QTreeWidget* list = ActiveList();
  const QList<QTreeWidgetItem*> sel = list->selectedItems();
  if (sel.isEmpty()) return;
  const QString ask = sel.size() == 1 ? sel.front()->text(0) + U("を削除します。よろしいですか?")
                                      : U("選択された%1個のグループを削除してもよろしいですか?").arg(sel.size());
  if (!ShowConfirmMessage(ask, false)) return;
  for (int i = list->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    if (!row->isSelected()) continue;
    const std::string section = RowSection(row);
    if (korv::NamedMutex::Exists(MakeGroupMutexName(kMsgMonGrpLock, section))) {
      ShowWarningMessage(row->text(0) + U("は編集中のため，削除することができません"));
      break;
    }
    try {
      groups_->DeleteGroup(section, [](const std::string& m) { ShowErrorMessage(QString::fromUtf8(m)); });
    } catch (const std::exception& e) {
      ShowErrorMessage(E(e));
    }
  }
  ReloadGroups();
}

void TfmMsgMon::DeleteRules() {
  const QList<QTreeWidgetItem*> sel = lvMsgId->selectedItems();
  if (sel.isEmpty()) return;
  const QString ask = sel.size() == 1 ? "\"" + sel.front()->text(0) + U("\"を削除します。よろしいですか?")
                                      : U("選択された%1個の項目を削除してもよろしいですか？").arg(sel.size());
  if (!ShowConfirmMessage(ask, false)) return;
  try {
    TKorvStoreTurn turn(kMsgIdRecord);  // before the files: a save elsewhere waits
    // Declared after turn, so both file objects are destroyed before the turn is given up.
    TKorvMemIniFile calme(rules_->CalmeFile());
    TKorvMemIniFile msgid(rules_->MsgIdFile());
    // Going upwards keeps the remaining indexes valid: deleting row 3 leaves rows 0 to 2 in place.
    // The loop asks the live rows for their selection instead of walking sel, whose pointers
    // dangle once their rows are deleted.
    for (int i = lvMsgId->topLevelItemCount() - 1; i >= 0; --i) {
      QTreeWidgetItem* row = lvMsgId->topLevelItem(i);
      if (!row->isSelected()) continue;
      TKorvMsgId* rule = RowRule(row);
      if (!rule) continue;
      if (!rule->IsUserRule) {
        ShowWarningMessage(Q(rule->SectionName) + U(" は削除できません。"));
        continue;
      }
      // Rules of kind 0 live in the calme file and the other kinds in the msgid file; the
      // renumbering below makes the same choice.
      rule->Delete(rule->RuleKind == 0 ? calme : msgid,
                   [](const std::string& m) { ShowErrorMessage(QString::fromUtf8(m)); });
      // Gone from the file: the row and the rule go too (not before, so a
      // failed deletion leaves no row without its rule).
      delete row;
      // The rule is released only after its row, because UpdateButtons() may run on the selection
      // change and reads rules through the rows still present. The pointer is searched for because
      // Delete() takes an index into rules_, which can differ from the shown row after a sort.
      for (int k = 0; k < rules_->Count(); ++k)
        if (rules_->Get(k) == rule) {
          rules_->Delete(k);
          break;
        }
    }
    // The remaining rules keep the order shown.
    for (int i = 0; i < lvMsgId->topLevelItemCount(); ++i) {
      // One numbering runs across both files. If row 1 of rows 0 to 2 was deleted, the former row
      // 2 is written as 1.
      TKorvMsgId* rule = RowRule(lvMsgId->topLevelItem(i));
      if (rule) rule->WriteListIndex(rule->RuleKind == 0 ? calme : msgid, i);
    }
  } catch (const std::exception& e) {
    ShowWarningMessage(E(e));
  }
  if (!rules_->HasMsgIdRules()) {
    grpMethodCalme->setEnabled(false);
    optNotifyFirst->setEnabled(false);
    optNotifyAll->setEnabled(false);
  }
  UpdateOrderButtons();
}

void TfmMsgMon::RenumberShownRules() {
  // Every rule takes its shown row as ListIndex, so the priorities stay a
  // permutation also after a sort.
  for (int i = 0; i < lvMsgId->topLevelItemCount(); ++i) {
    TKorvMsgId* rule = RowRule(lvMsgId->topLevelItem(i));
    // Unchanged indexes are skipped, so swapping two neighbours in an already ordered list writes
    // just two rules, while the first move after a column sort may write many. An exception leaves
    // the loop with the earlier rows already renumbered.
    if (rule && rule->ListIndex != i) rule->SetListIndex(i);
  }
}

// Moves the single selected row by one place and then stores the shown order. A target outside the
// list is ignored. If storing fails, the user is warned and the row stays where it was moved.
void TfmMsgMon::MoveRule(int by) {
  const QList<QTreeWidgetItem*> sel = lvMsgId->selectedItems();
  if (sel.size() != 1) return;
  const int at = lvMsgId->indexOfTopLevelItem(sel.front());
  const int to = at + by;
  if (to < 0 || to >= lvMsgId->topLevelItemCount()) return;
  QTreeWidgetItem* row = lvMsgId->takeTopLevelItem(at);
  // The target index also fits the list without the row: moving row 1 down gives to = 2, the old
  // row 2 has slid to 1, and inserting at 2 lands just below it.
  lvMsgId->insertTopLevelItem(to, row);
  lvMsgId->setFocus();
  // Taking the row out lost its selection, so it is selected again; repeated clicks on the same
  // arrow then keep moving the same rule.
  lvMsgId->clearSelection();
  lvMsgId->setCurrentItem(row);
  row->setSelected(true);
  try {
    RenumberShownRules();
  } catch (const std::exception& e) {
    ShowWarningMessage(E(e));
  }
  UpdateOrderButtons();
}

void TfmMsgMon::btnUpClick() { MoveRule(-1); }
void TfmMsgMon::btnDownClick() { MoveRule(1); }

// Picks the operation by medium number from two parallel tables: medium 3 runs HoldCmd when
// checked and ReleaseCmd when not. Exceptions end in a warning here, so the loop in FillRuleList()
// continues with the next medium.
void TfmMsgMon::HoldClick(int medium, bool checked) {
  using Op = void (TKorvMsgIdList::*)();
  static constexpr Op holds[7] = {&TKorvMsgIdList::HoldMail,    &TKorvMsgIdList::HoldMessenger,
                                  &TKorvMsgIdList::HoldWavFile, &TKorvMsgIdList::HoldCmd,
                                  &TKorvMsgIdList::HoldPLamp,   &TKorvMsgIdList::HoldSyslog,
                                  &TKorvMsgIdList::HoldFileOutput};
  static constexpr Op releases[7] = {&TKorvMsgIdList::ReleaseMail,    &TKorvMsgIdList::ReleaseMessenger,
                                     &TKorvMsgIdList::ReleaseWavFile, &TKorvMsgIdList::ReleaseCmd,
                                     &TKorvMsgIdList::ReleasePLamp,   &TKorvMsgIdList::ReleaseSyslog,
                                     &TKorvMsgIdList::ReleaseFileOutput};
  try {
    (rules_.get()->*(checked ? holds : releases)[medium])();
  } catch (const std::exception& e) {
    ShowWarningMessage(E(e));
  }
}

// Writes 1 for notifying on all matches and 0 for the first match only, the reverse of the mapping
// with which FillRuleList() sets the radio buttons.
void TfmMsgMon::NotifyMethodClick() {
  try {
    rules_->SetNotifyType(optNotifyAll->isChecked() ? 1 : 0);
  } catch (const std::exception& e) {
    ShowWarningMessage(E(e));
  }
}

void TfmMsgMon::btnCalSchClick() {
  TKorvMonKindSettings s;
  // The dialog receives pointers into groups_ and a callback that saves through it, so groups_
  // must stay alive and unreplaced until exec() returns. That is also why the dialog's result is
  // not examined.
  s.CalendarType = &groups_->CalendarType;
  s.ScheduleType = &groups_->ScheduleType;
  s.CalendarFile = KorvJoinPath(groups_->Folder(), "calfile.000");
  s.ScheduleFile = KorvJoinPath(groups_->Folder(), "schfile.000");
  s.ScheduleTitle = U("メッセージ監視全般");
  s.SaveCommonSettings = [this] { groups_->SaveCommonSettings(); };
  s.CommonRecord = &kMsgMonCmnRecord;
  TfmMonProp dlg(this, std::move(s));
  dlg.exec();
}

void TfmMsgMon::btnChangeClick() {
  TfmChange dlg(this);
  // UpdateButtons() disables this button on the rule tab, so 0 stands for the message group tab.
  dlg.StartPage = OnEventTab() ? 1 : 0;
  dlg.exec();
}
