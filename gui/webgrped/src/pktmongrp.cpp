// The web service group editor window and the filter condition dialog.
#include "korv/webgrped/pktmongrp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "cascdat.h"
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/grppages/notifypages.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korvdat.h"
#include "monhelper.h"

using korv::mondlg::Q;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

constexpr int kRowRole = Qt::UserRole + 1;

// A second start on a group is not answered: the list window brings the
// editor up itself.
const grppages::EditorKind kWebKind{
    kWebEditorTitle, kWebEditorTitle, &kWebSrvMonRecord, kWebSrvMonMainLock, kWebSrvMonReadErrorPrefix,
    kWebSrvMonCalendarFile, kWebSrvMonScheduleFile, kWebEditorTitle, grppages::LockStyle::ByTitle,
    kWebGrpEdExitLoadFailed, kWebGrpEdExitLocked, false};

// The target as the lists show it: without its first character and its last tilde.
QString TargetCaption(const std::string& target) {
  std::string t = target;
  if (!t.empty()) t.erase(0, 1);
  if (const size_t last = t.rfind('~'); last != std::string::npos) t.erase(last, 1);
  return Q(t);
}

}  // namespace

std::vector<std::string> LocalIPv4Addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

std::string NoInterfaceCause() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::string("インターフェースの一覧を取得できません(") + std::strerror(errno) + ")";
  std::set<std::string> up, down;
  for (const ifaddrs* a = list; a; a = a->ifa_next)
    if (!(a->ifa_flags & IFF_LOOPBACK)) ((a->ifa_flags & IFF_UP) ? up : down).insert(a->ifa_name);
  ::freeifaddrs(list);
  auto names = [](const std::set<std::string>& s) {
    std::string t;
    for (const auto& n : s) t += (t.empty() ? "" : ", ") + n;
    return t;
  };
  if (!up.empty()) return "起動しているインターフェース(" + names(up) + ")にIPv4アドレスがありません";
  if (!down.empty()) return "ループバック以外のインターフェース(" + names(down) + ")が起動していません";
  return "ループバック以外のネットワークインターフェースがありません";
}

bool IsValidPortText(const std::string& text) {
  if (text.empty() || text == "*" || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoi(text) <= 65535;
}

bool IsValidDestinationAddress(const std::string& text) {
  if (text == "*") return true;
  // Only a real address: a stored 256 or a long part would break the capture filter.
  in_addr a{};
  return std::count(text.begin(), text.end(), '.') == 3 && ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// ---------------------------------------------------------------------------
// The filter condition dialog

TfmFilter::TfmFilter(QWidget* owner, bool isNew, const TKorvWebSrvmonGrp& group, TKorvWebSrvmonFilter& condition)
    : QDialog(owner), group_(group), condition_(condition) {
  setObjectName("fmFilter");
  setWindowTitle(U("ﾌｨﾙﾀﾘﾝｸﾞ条件の設定"));
  auto* root = new QGridLayout(this);
  cbxFilterString = new QComboBox(this);
  cbxFilterString->setObjectName("cbxFilterString");
  edtFilterValue = new QLineEdit(this);
  edtFilterValue->setObjectName("edtFilterValue");
  edtFilterValue->setMaxLength(static_cast<int>(kWebFilterTextMax));
  cbxFilterType = new QComboBox(this);
  cbxFilterType->setObjectName("cbxFilterType");
  cbxFilterType->addItems({U("含む"), U("含まない")});
  root->addWidget(new QLabel(U("ﾌｨﾙﾀﾘﾝｸﾞの対象："), this), 0, 0);
  root->addWidget(cbxFilterString, 0, 1);
  root->addWidget(new QLabel(U("ﾌｨﾙﾀﾘﾝｸﾞ文字列："), this), 1, 0);
  root->addWidget(edtFilterValue, 1, 1);
  root->addWidget(new QLabel(U("ﾌｨﾙﾀﾘﾝｸﾞの方法："), this), 2, 0);
  root->addWidget(cbxFilterType, 2, 1);
  root->addLayout(MakeOkCancelRow(this, btnOK, btnCancel, U("設定")), 3, 0, 1, 2);
  for (int i = 0; i < group_.Templates.Count(); ++i)
    cbxFilterString->addItem(TargetCaption(group_.Templates.Get(i)->String));
  if (cbxFilterString->count() > 0) cbxFilterString->setCurrentIndex(0);
  cbxFilterType->setCurrentIndex(0);
  if (!isNew) {
    int at = 0;
    for (int i = 0; i < cbxFilterString->count(); ++i)
      if ((U("~") + cbxFilterString->itemText(i) + U("~")).toStdString() == condition_.String) {
        at = i;
        break;
      }
    if (cbxFilterString->count() > 0) cbxFilterString->setCurrentIndex(at);
    edtFilterValue->setText(Q(condition_.Value));
    cbxFilterType->setCurrentIndex(condition_.Type == 1 ? 1 : 0);
  }
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmFilter::btnOKClick() {
  if (edtFilterValue->text().trimmed().isEmpty()) {
    ShowWarningMessage(U("フィルタリング文字列を指定してください。"));
    edtFilterValue->setFocus();
    return;
  }
  condition_.String = "~" + cbxFilterString->currentText().toStdString() + "~";
  condition_.Value = korv::codec::HeadForCp932(edtFilterValue->text().toStdString(), kWebFilterTextMax);
  condition_.Type = cbxFilterType->currentIndex() == 1 ? 1 : 0;
  // The last template entry of this target, case ignored, gives the tags.
  for (int i = 0; i < group_.Templates.Count(); ++i) {
    const TKorvWebSrvmonFilter& t = *group_.Templates.Get(i);
    if (EqualNamesNoCase(t.String, condition_.String)) {
      condition_.TagSrt = t.TagSrt;
      condition_.TagEnd = t.TagEnd;
    }
  }
  accept();
}

// ---------------------------------------------------------------------------
// The editor window

TfmPktMonGrp::TfmPktMonGrp() : GroupEditor(this, kWebKind) {
  setObjectName("fmPktMonGrp");
  setWindowTitle(U(kWebEditorTitle));
  Build();
}

TfmPktMonGrp::~TfmPktMonGrp() = default;

void TfmPktMonGrp::Build() {
  auto* root = new QVBoxLayout(this);
  Page = new QTabWidget(this);
  Page->setObjectName("Page");
  tabCommon = new QWidget(Page);
  tabCommon->setObjectName("tabCommon");
  Page->addTab(tabCommon, U("全般"));
  root->addWidget(Page);
  auto* v = new QVBoxLayout(tabCommon);
  auto* top = new QGridLayout;
  auto edit = [&](QLayout*, QGridLayout* g, int row, const char* label, const char* name, QWidget* parent) {
    auto* l = new QLabel(U(label), parent);
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setToolTipDuration(30000);
    SetBuddy(l, e);
    g->addWidget(l, row, 0);
    g->addWidget(e, row, 1);
    return e;
  };
  edtGrpName = edit(nullptr, top, 0, "名称(&N)：", "edtGrpName", tabCommon);
  edtGrpName->setMaxLength(20);
  edtGrpComment = edit(nullptr, top, 1, "説明(&C)：", "edtGrpComment", tabCommon);
  cbxInterface = new QComboBox(tabCommon);
  cbxInterface->setObjectName("cbxInterface");
  auto* lbInterface = new QLabel(U("ｲﾝﾀｰﾌｪｰｽ(&I)："), tabCommon);
  SetBuddy(lbInterface, cbxInterface);
  top->addWidget(lbInterface, 2, 0);
  top->addWidget(cbxInterface, 2, 1);
  v->addLayout(top);
  auto* data = new QGroupBox(U("監視対象データの設定"), tabCommon);
  auto* dg = new QGridLayout(data);
  edtPortSrc = edit(nullptr, dg, 0, "送信元ﾎﾟｰﾄ番号(&S)：", "edtPortSrc", data);
  edtPortSrc->setMaxLength(5);
  edtPortSrc->setToolTip(U("指定可能な値：0～65535"));
  edtPortDst = edit(nullptr, dg, 1, "送信先ﾎﾟｰﾄ番号(&D)：", "edtPortDst", data);
  edtPortDst->setToolTip(U("指定可能な値：0～65535, *(アスタリスク)"));
  // Hidden with its label: the editor keeps the value read.
  edtPortDst->setVisible(false);
  dg->itemAtPosition(1, 0)->widget()->setVisible(false);
  edtAddrDst = edit(nullptr, dg, 2, "送信先IPｱﾄﾞﾚｽ(&Ａ)：", "edtAddrDst", data);
  edtAddrDst->setMaxLength(15);
  edtAddrDst->setToolTip(U("指定可能な値：IPv4形式IPアドレス, *(アスタリスク)"));
  v->addWidget(data);
  auto* cs = new QHBoxLayout;
  AddCalSchBoxes(tabCommon, true, [&](QGroupBox* box) { cs->addWidget(box); }, "ｶﾚﾝﾀﾞｰ", "ｽｹｼﾞｭｰﾙ");
  v->addLayout(cs);
  auto* fil = new QGroupBox(U("ﾌｨﾙﾀﾘﾝｸﾞ条件の設定"), tabCommon);
  auto* fl = new QGridLayout(fil);
  lvPktMonList = new QTreeWidget(fil);
  lvPktMonList->setObjectName("lvPktMonList");
  lvPktMonList->setRootIsDecorated(false);
  lvPktMonList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvPktMonList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvPktMonList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvPktMonList->setHeaderLabels({U("対象"), U("文字列"), U("方法")});
  lvPktMonList->setColumnWidth(0, 150);
  lvPktMonList->setColumnWidth(1, 120);
  lvPktMonList->setColumnWidth(2, 80);
  lvPktMonList->setMinimumSize(360, 140);
  lvPktMonList->setContextMenuPolicy(Qt::CustomContextMenu);
  lvPktMonList->installEventFilter(this);
  fl->addWidget(lvPktMonList, 0, 0, 3, 1);
  auto button = [&](const char* name, const char* text) {
    auto* b = new QPushButton(U(text), fil);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
  };
  btnAddFilter = button("btnAddFilter", "追加");
  btnPropFilter = button("btnPropFilter", "ﾌﾟﾛﾊﾟﾃｨ");
  btnDelFilter = button("btnDelFilter", "削除");
  fl->addWidget(btnAddFilter, 0, 1);
  fl->addWidget(btnPropFilter, 1, 1);
  fl->addWidget(btnDelFilter, 2, 1);
  auto* match = new QHBoxLayout;
  cbxFilterType = new QComboBox(fil);
  cbxFilterType->setObjectName("cbxFilterType");
  cbxFilterType->setEditable(true);
  cbxFilterType->addItems({U("全て"), U("いずれか")});
  match->addWidget(new QLabel(U("条件一覧の"), fil));
  match->addWidget(cbxFilterType);
  match->addWidget(new QLabel(U("に一致する"), fil));
  match->addStretch();
  fl->addLayout(match, 3, 0, 1, 2);
  v->addWidget(fil);
  pmFilList = new QMenu(this);
  pmFilList->setObjectName("pmFilList");
  QAction* pmProp = pmFilList->addAction(U("プロパティ(&E)"));
  QAction* pmCopy = pmFilList->addAction(U("コピー(&C)"));
  QAction* pmDel = pmFilList->addAction(U("削除(&D)"));
  QAction* pmAdd = pmFilList->addAction(U("追加(&N)"));
  pages_ = new TKorvNotifyPages(this, TKorvNotifyPageOptions::ForWeb());
  pages_->AddPagesTo(Page);
  FinishFrame(root);
  setFixedSize(sizeHint());

  connect(btnAddFilter, &QPushButton::clicked, this, [this] { btnAddFilterClick(); });
  connect(pmAdd, &QAction::triggered, this, [this] { btnAddFilterClick(); });
  connect(btnPropFilter, &QPushButton::clicked, this, [this] { btnPropFilterClick(); });
  connect(pmProp, &QAction::triggered, this, [this] { btnPropFilterClick(); });
  connect(lvPktMonList, &QTreeWidget::itemDoubleClicked, this, [this] { btnPropFilterClick(); });
  connect(pmCopy, &QAction::triggered, this, [this] { pmCopyClick(); });
  connect(btnDelFilter, &QPushButton::clicked, this, [this] { btnDelFilterClick(); });
  connect(pmDel, &QAction::triggered, this, [this] { btnDelFilterClick(); });
  connect(lvPktMonList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmFilList->popup(lvPktMonList->viewport()->mapToGlobal(p)); });
}

bool TfmPktMonGrp::FormCreate(const std::vector<std::string>& args) {
  if (!OpenFolder(&WebSrvMonDataDir)) return false;
  // The argument names a lock and a section: four digits, nothing else.
  if (!args.empty() && !OpenSection(args[0])) return false;
  ShowTitle();
  Page->setCurrentWidget(tabCommon);
  LoadCommonPage();
  pages_->SetBlock(group_.get());
  try {
    pages_->LoadPages();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
  }
  if (cbxInterface->currentIndex() < 0) {
    ShowErrorMessage(U("インターフェースを取得できないため、\nWebサービス監視を使用できません。\n原因: ") +
                     Q(NoInterfaceCause()) +
                     U("。\n対処: ネットワークインターフェースを起動してIPv4アドレスを設定し(ip addr)、"
                       "もう一度開いてください。"));
    exitCode_ = kWebGrpEdExitLoadFailed;
    return false;
  }
  if (group_->TemplateFile.empty() || !KorvFileExists(group_->TemplateFile)) {
    ShowErrorMessage(U("設定ファイルがないため、Webサービス監視を使用できません。"));
    exitCode_ = kWebGrpEdExitLoadFailed;
    return false;
  }
  return true;
}

void TfmPktMonGrp::LoadCommonPage() {
  SetEditWritable(edtGrpName, group_->Section.empty());
  edtGrpName->setText(Q(group_->Id));
  edtGrpComment->setText(Q(group_->Comment));
  FillInterfaceList();
  edtPortSrc->setText(Q(group_->SrcPort));
  edtPortDst->setText(Q(group_->DstPort));
  edtAddrDst->setText(Q(group_->DstAddr));
  (group_->CalendarType == 1 ? optCalSet : optCalNone)->setChecked(true);
  (group_->ScheduleType == 1 ? optSchSet : optSchNone)->setChecked(true);
  btnDefCal->setEnabled(optCalSet->isChecked());
  btnDefSch->setEnabled(optSchSet->isChecked());
  lvPktMonList->clear();
  rows_.clear();
  for (int i = 0; i < group_->Filters.Count(); ++i) AddRow(*group_->Filters.Get(i));
  cbxFilterType->setCurrentIndex(group_->FilterAllType == 0 || group_->FilterAllType == 1 ? group_->FilterAllType : -1);
}

void TfmPktMonGrp::FillInterfaceList() {
  cbxInterface->clear();
  for (const std::string& a : Interfaces()) cbxInterface->addItem(Q(a));
  if (cbxInterface->count() == 0) return;
  if (group_->Section.empty()) {
    cbxInterface->setCurrentIndex(0);
    return;
  }
  const int at = cbxInterface->findText(Q(group_->InterfaceString), Qt::MatchFixedString);
  if (at < 0) {
    ShowWarningMessage(U("設定済インターフェース(%1)が存在しません。\n再度インターフェースを設定してください。")
                           .arg(Q(group_->InterfaceString)));
    cbxInterface->setCurrentIndex(0);
    return;
  }
  cbxInterface->setCurrentIndex(at);
}

TKorvWebSrvmonFilter* TfmPktMonGrp::ConditionOf(QTreeWidgetItem* item) const {
  return reinterpret_cast<TKorvWebSrvmonFilter*>(item->data(0, kRowRole).value<quintptr>());
}

void TfmPktMonGrp::ShowRow(QTreeWidgetItem* item) {
  const TKorvWebSrvmonFilter& c = *ConditionOf(item);
  item->setText(0, TargetCaption(c.String));
  item->setText(1, Q(c.Value));
  item->setText(2, c.Type == 0 ? U("含む") : U("含まない"));
}

QTreeWidgetItem* TfmPktMonGrp::AddRow(const TKorvWebSrvmonFilter& condition) {
  auto c = std::make_unique<TKorvWebSrvmonFilter>(condition);
  auto* item = new QTreeWidgetItem(lvPktMonList);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(0, condition.Active ? Qt::Checked : Qt::Unchecked);
  item->setData(0, kRowRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(c.get())));
  rows_.push_back(std::move(c));
  ShowRow(item);
  return item;
}

bool TfmPktMonGrp::RunFilterDialog(bool isNew, TKorvWebSrvmonFilter& condition) {
  if (EditCondition) return EditCondition(isNew, condition);
  TfmFilter dlg(this, isNew, *group_, condition);
  return dlg.exec() == QDialog::Accepted;
}

void TfmPktMonGrp::btnAddFilterClick() {
  if (group_->Templates.Count() == 0) {
    ShowErrorMessage(U("設定ファイルが不正なため、フィルタリング条件を設定できません。"));
    return;
  }
  TKorvWebSrvmonFilter c;
  c.Active = 1;
  if (RunFilterDialog(true, c)) AddRow(c);
}

void TfmPktMonGrp::btnPropFilterClick() {
  QTreeWidgetItem* item = lvPktMonList->currentItem();
  if (!item || !item->isSelected()) {
    const auto sel = lvPktMonList->selectedItems();
    if (sel.isEmpty()) return;
    item = sel.front();
  }
  if (group_->Templates.Count() == 0) {
    ShowErrorMessage(U("設定ファイルが不正なため、フィルタリング条件を設定できません。"));
    return;
  }
  TKorvWebSrvmonFilter* c = ConditionOf(item);
  c->Active = item->checkState(0) == Qt::Checked ? 1 : 0;
  if (RunFilterDialog(false, *c)) ShowRow(item);
}

void TfmPktMonGrp::pmCopyClick() {
  const auto sel = lvPktMonList->selectedItems();
  if (sel.isEmpty()) return;
  QTreeWidgetItem* from = sel.front();
  TKorvWebSrvmonFilter copy = *ConditionOf(from);
  copy.Active = from->checkState(0) == Qt::Checked ? 1 : 0;
  AddRow(copy);
}

void TfmPktMonGrp::btnDelFilterClick() {
  const auto sel = lvPktMonList->selectedItems();
  for (QTreeWidgetItem* item : sel) delete lvPktMonList->takeTopLevelItem(lvPktMonList->indexOfTopLevelItem(item));
}

bool TfmPktMonGrp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvPktMonList && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
      lvPktMonList->selectAll();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

bool TfmPktMonGrp::CheckCommonPage(bool needCondition, bool focus) {
  auto fail = [&](QWidget* control, const QString& text) {
    if (focus) control->setFocus();
    ShowWarningMessage(text);
    return false;
  };
  const std::string name = edtGrpName->text().toStdString();
  if (name.find_first_of("\"\\/ *?[]=<>!'$%&,") != std::string::npos)
    return fail(edtGrpName, U("Webサービス監視グループの名称が不正です。"));
  if (!IsValidPortText(edtPortSrc->text().trimmed().toStdString()))
    return fail(edtPortSrc, U("%1のポート番号が不正です。").arg(U("送信元")));
  if (!IsValidDestinationAddress(edtAddrDst->text().toStdString()))
    return fail(edtAddrDst, U("%1のIPアドレスが不正です。").arg(U("送信先")));
  if (needCondition) {
    bool any = false;
    for (int i = 0; i < lvPktMonList->topLevelItemCount() && !any; ++i)
      any = lvPktMonList->topLevelItem(i)->checkState(0) == Qt::Checked;
    if (!any)
      return fail(btnAddFilter, U("有効なフィルタリング条件が設定されていません。\n有効なフィルタリング条件を設定してください。"));
  }
  return true;
}

bool TfmPktMonGrp::CheckNotifyPage(QWidget* page) { return pages_->CheckPage(page); }

bool TfmPktMonGrp::CheckForSave() {
  // Only the page in front takes the focus.
  if (!CheckCommonPage(true, Page->currentWidget() == tabCommon)) return false;
  if (!pages_->CheckNetPage() || !pages_->CheckPLampPage() || !pages_->CheckOtherPage()) return false;
  return !group_->Section.empty() || CheckNewName();
}

void TfmPktMonGrp::SaveCommonPage() {
  group_->Id = edtGrpName->text().toStdString();
  group_->Comment = edtGrpComment->text().toStdString();
  group_->InterfaceNo = cbxInterface->currentIndex();
  group_->InterfaceString = cbxInterface->currentText().toStdString();
  group_->SrcPort = edtPortSrc->text().toStdString();
  group_->DstPort = edtPortDst->text().toStdString();
  group_->DstAddr = edtAddrDst->text().toStdString();
  if (optCalNone->isChecked() || optCalSet->isChecked()) group_->CalendarType = optCalSet->isChecked() ? 1 : 0;
  if (optSchNone->isChecked() || optSchSet->isChecked()) group_->ScheduleType = optSchSet->isChecked() ? 1 : 0;
  const int typed = cbxFilterType->findText(cbxFilterType->currentText());
  group_->FilterAllType = typed;
  // Made anew from the rows at every save: a second OK writes each once.
  group_->ClearFiltersToSave();
  for (int i = 0; i < lvPktMonList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvPktMonList->topLevelItem(i);
    const TKorvWebSrvmonFilter& c = *ConditionOf(item);
    group_->AddFilter(item->checkState(0) == Qt::Checked ? 1 : 0, c.TagSrt, c.TagEnd, c.String, c.Value,
                      item->text(2) == U("含む") ? 0 : 1);
  }
}

void TfmPktMonGrp::StorePages() {
  SaveCommonPage();
  pages_->SavePages();
}
