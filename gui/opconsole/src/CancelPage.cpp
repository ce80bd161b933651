// The cancel page: pending call-outs, choosing rows, and cancelling them
// one by one through dialcancel or all at once through cancelcmd.
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "dialcancel.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/columns.h"
#include "korv/opconsole/HostEdit.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korvdat.h"

using namespace korv::opconsole;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

struct OptionInfo {
  CallOutOption option;
  const char* name;
  const char* caption;
  int row;         // of the option group; -1: not shown
  int fieldWidth;  // 0: no field
  const char* label;
};

// In the order they are shown, row by row (the user name, when shown,
// before the notify ID).
const OptionInfo kOptions[] = {
    {CallOutOption::All, "OptionAll", "全て", 0, 0, ""},
    {CallOutOption::Seq, "OptionSeq", "通し番号", 0, 48, "通し番号"},
    {CallOutOption::Net, "OptionNet", "連絡網", 0, 30, "連絡網ID"},
    {CallOutOption::Direct, "OptionDirect", "直接発信全て", 0, 0, ""},
    {CallOutOption::Network, "OptionNetwork", "ネットワーク監視", 0, 200, "ホスト名"},
    {CallOutOption::Tel, "OptionTel", "電話", 1, 100, "電話番号"},
    {CallOutOption::User, "OptionUser", "ユーザ名", 1, 170, "ユーザ名"},
    {CallOutOption::NotifyId, "OptionNotifyId", "通知ID", 1, 30, "通知ID"},
    {CallOutOption::Bell, "OptionBell", "SMS", 1, 100, "SMS番号"},
    {CallOutOption::Fax, "OptionFax", "FAX", 1, 100, "FAX番号"},
    {CallOutOption::Mail, "OptionMail", "メール", 1, 200, "メールアドレス"},
    {CallOutOption::Agent, "OptionAgent", "エージェント", 1, 200, "通知先エージェント"},
    {CallOutOption::PLamp, "OptionPLamp", "パトランプ", 2, 200, "発信先パトランプ"},
    {CallOutOption::Command, "OptionCommand", "コマンド", 2, 200, "コマンドライン"},
    {CallOutOption::Mouse, "OptionMouse", "マウス選択", -1, 0, ""},
};

const OptionInfo& InfoOf(CallOutOption o) {
  for (const auto& i : kOptions)
    if (i.option == o) return i;
  return kOptions[0];
}

// Leading blanks up to 18 stored (CP932) bytes.
QString PaddedLabel(const char* text) {
  const size_t bytes = korv::codec::Cp932Size(text);
  return QString(static_cast<int>(bytes < 18 ? 18 - bytes : 0), ' ') + U(text);
}

bool SignInOption(const std::string& name) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\" + kSignInKey, k) != korv::reg::Status::Ok)
    return false;
  uint32_t v = 0;
  return k->GetDword(name, v) == korv::reg::Status::Ok && v != 0;
}

// Column texts compared as the list compares them: locale-aware, case-sensitive.
int CompareTexts(const QString& a, const QString& b) { return QString::localeAwareCompare(a, b); }

}  // namespace

void TcHostEdit::BuildCancelPage() {
  DispatchCancel = new QWidget;
  DispatchCancel->setObjectName("DispatchCancel");
  PageControl1->addTab(DispatchCancel, U("発信取り消し"));
  auto* caption = new QLabel(U("発信中・発信待機中及び確認待ち一覧"), DispatchCancel);
  WaitDispatchListView = new QTreeWidget(DispatchCancel);
  WaitDispatchListView->setObjectName("WaitDispatchListView");
  WaitDispatchListView->setRootIsDecorated(false);
  WaitDispatchListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  WaitDispatchListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  WaitDispatchListView->setHeaderLabels({U("発信日時"), U("通し番号"), U("通知ID"), U("発信先種別"), U("発信先"),
                                         U("連絡網ｸﾞﾙｰﾌﾟID"), U("監視ホスト名")});
  const int widths[] = {140, 43, 47, 70, 75, 95, 85};
  for (int i = 0; i < 7; ++i) WaitDispatchListView->setColumnWidth(i, widths[i]);
  korv::forms::FitColumns(WaitDispatchListView);
  WaitDispatchListView->header()->setSectionsClickable(true);
  WaitDispatchListView->setContextMenuPolicy(Qt::CustomContextMenu);
  WaitDispatchListView->setMinimumSize(570, 150);

  lbMaxNotifCount = new QLabel(U("表示する発信情報の数"), DispatchCancel);
  MaxNotifCountUpDown = new QSpinBox(DispatchCancel);
  MaxNotifCountUpDown->setObjectName("MaxNotifCountUpDown");
  MaxNotifCountUpDown->setRange(0, 32767);
  MaxNotifCountUpDown->setValue(100);
  MaxNotifCountUpDown->setWrapping(false);
  MaxNotifCountUpDown->setGroupSeparatorShown(false);
  MaxNotifCountUpDown->setAlignment(Qt::AlignRight);
  MaxNotifCountUpDown->setToolTip(U("発信情報の先頭何個分の情報を取得するか指定します。0を指定するとすべて取得します。"));
  ReNew_Page1 = new QPushButton(U("最新の情報を表示"), DispatchCancel);
  ReNew_Page1->setObjectName("ReNew_Page1");

  OptionGroup = new QGroupBox(U("発信取り消し選択"), DispatchCancel);
  OptionGroup->setObjectName("OptionGroup");
  auto* optionRows = new QVBoxLayout(OptionGroup);
  QHBoxLayout* row[3];
  for (auto*& r : row) {
    r = new QHBoxLayout;
    optionRows->addLayout(r);
  }
  for (const auto& i : kOptions) {
    auto* b = new QRadioButton(U(i.caption), OptionGroup);
    b->setObjectName(i.name);
    if (i.row >= 0) row[i.row]->addWidget(b);
    options[i.option] = b;
    connect(b, &QRadioButton::clicked, this, [this, o = i.option] { ChooseOption(o); });
  }
  options[CallOutOption::Mouse]->setVisible(false);
  OptionLabel = new QLabel(OptionGroup);
  OptionLabel->setObjectName("OptionLabel");
  OptionEdit = new QLineEdit(OptionGroup);
  OptionEdit->setObjectName("OptionEdit");
  for (QHBoxLayout* r : row) r->addStretch(1);
  row[2]->addWidget(OptionLabel);
  row[2]->addWidget(OptionEdit);
  // The label and field hold the room of the widest option's, so the page
  // keeps its size whichever is chosen.
  int labelWidth = 0, fieldWidth = 0;
  for (const auto& i : kOptions) {
    labelWidth = std::max(labelWidth, OptionLabel->fontMetrics().horizontalAdvance(U(i.label)));
    fieldWidth = std::max(fieldWidth, i.fieldWidth);
  }
  OptionLabel->setMinimumWidth(labelWidth);
  OptionEdit->setFixedWidth(fieldWidth);
  chkGrpId = new QCheckBox(U("連絡網ｸﾞﾙｰﾌﾟID指定"), DispatchCancel);
  chkGrpId->setObjectName("chkGrpId");
  cmbGrpId = new QComboBox(DispatchCancel);
  cmbGrpId->setObjectName("cmbGrpId");
  cmbGrpId->setEnabled(false);
  cmbGrpId->setMinimumWidth(60);
  CancelButton = new QPushButton(U("発信取り消し"), DispatchCancel);
  CancelButton->setObjectName("CancelButton");
  PopupCancel = new QMenu(this);
  PopDispatchCancel = PopupCancel->addAction(U("発信取り消し"));

  auto* page = new QVBoxLayout(DispatchCancel);
  auto* head = new QHBoxLayout;
  head->addWidget(caption);
  head->addStretch(1);
  head->addWidget(lbMaxNotifCount);
  head->addWidget(MaxNotifCountUpDown);
  head->addWidget(ReNew_Page1);
  page->addLayout(head);
  page->addWidget(WaitDispatchListView, 1);
  page->addWidget(OptionGroup);
  auto* foot = new QHBoxLayout;
  foot->addWidget(chkGrpId);
  foot->addWidget(cmbGrpId);
  foot->addStretch(1);
  foot->addWidget(CancelButton);
  page->addLayout(foot);

  // $DeleteByUserName shows the user option (before the notify-ID one).
  const bool byUser = SignInOption("$DeleteByUserName");
  options[CallOutOption::User]->setVisible(byUser);

  connect(ReNew_Page1, &QPushButton::clicked, this, [this] { ReNew_Page1Click(); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(PopDispatchCancel, &QAction::triggered, this, [this] { btnCancelClick(); });
  connect(WaitDispatchListView, &QTreeWidget::itemDoubleClicked, this, [this] { btnCancelClick(); });
  connect(WaitDispatchListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    PopDispatchCancel->setEnabled(CancelButton->isEnabled());
    PopupCancel->popup(WaitDispatchListView->viewport()->mapToGlobal(p));
  });
  connect(WaitDispatchListView, &QTreeWidget::itemClicked, this, [this] {
    UpdateCallOutListView();
    UpdateCancelButton();
    options[CallOutOption::Mouse]->setChecked(true);
    chosen_ = CallOutOption::Mouse;
  });
  connect(WaitDispatchListView, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateCancelButton(); });
  connect(WaitDispatchListView->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    sortAscending_ = column == sortColumn_ ? !sortAscending_ : true;
    sortColumn_ = column;
    SortCallOuts(column, sortAscending_);
  });
  connect(OptionEdit, &QLineEdit::textChanged, this, [this] { OptionEditChange(); });
  connect(chkGrpId, &QCheckBox::clicked, this, [this] { chkGrpIdClick(); });
  connect(cmbGrpId, &QComboBox::currentIndexChanged, this, [this] {
    if (cmbGrpId->isEnabled()) cmbGrpIdChange();
  });
  ChooseOption(CallOutOption::Mouse);
}

void TcHostEdit::SetCallOutRows(std::vector<CallOutRow> rows) {
  rows_ = std::move(rows);
  FillCallOutList();
  UpdateCallOutListView();
  UpdateCancelButton();
  UpdateCancelOptions();
}

void TcHostEdit::FillCallOutList() {
  WaitDispatchListView->clear();
  auto blank = [](const std::string& s) { return s.empty() ? QString(" ") : Q(s); };
  for (size_t i = 0; i < rows_.size(); ++i) {
    const CallOutRow& r = rows_[i];
    auto* item = new QTreeWidgetItem(WaitDispatchListView);
    item->setText(0, blank(r.date));
    item->setText(1, QString::number(r.sequence));
    item->setText(2, blank(r.notifyId == " " ? "" : r.notifyId));
    item->setText(3, blank(r.kind));
    item->setText(4, blank(r.destination));
    item->setText(5, blank(r.group));
    item->setText(6, blank(r.host));
    item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
  }
  // The remembered sort column stays; the dates are put in order.
  SortCallOuts(0, sortAscending_);
  korv::forms::FitColumns(WaitDispatchListView);
}

void TcHostEdit::SortCallOuts(int column, bool ascending) {
  std::vector<QTreeWidgetItem*> items;
  while (WaitDispatchListView->topLevelItemCount() > 0) items.push_back(WaitDispatchListView->takeTopLevelItem(0));
  std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = CompareTexts(a->text(column), b->text(column));
    return ascending ? c < 0 : c > 0;
  });
  for (auto* i : items) WaitDispatchListView->addTopLevelItem(i);
}

std::vector<uint32_t> TcHostEdit::SelectedSequences() const {
  std::vector<uint32_t> out;
  for (int i = 0; i < WaitDispatchListView->topLevelItemCount(); ++i)
    if (WaitDispatchListView->topLevelItem(i)->isSelected())
      out.push_back(WaitDispatchListView->topLevelItem(i)->text(1).toUInt());
  return out;
}

void TcHostEdit::ApplySelection(const std::vector<bool>& picked) {
  for (int i = 0; i < WaitDispatchListView->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = WaitDispatchListView->topLevelItem(i);
    const size_t row = item->data(0, Qt::UserRole).toULongLong();
    item->setSelected(row < picked.size() && picked[row]);
  }
}

void TcHostEdit::ClearCallOutSelection() { WaitDispatchListView->clearSelection(); }

void TcHostEdit::UpdateCallOutListView() { WaitDispatchListView->setEnabled(WaitDispatchListView->topLevelItemCount() > 0); }

void TcHostEdit::UpdateCancelButton() {
  ReNew_Page1->setEnabled(true);
  CancelButton->setEnabled(WaitDispatchListView->topLevelItemCount() > 0 &&
                           !WaitDispatchListView->selectedItems().isEmpty());
}

void TcHostEdit::UpdateCancelOptions() {
  for (auto& [o, b] : options) b->setEnabled(false);
  chkGrpId->setEnabled(false);
  cmbGrpId->setEnabled(false);
  const AvailableOptions a = OptionsFor(rows_);
  const std::pair<CallOutOption, bool> on[] = {
      {CallOutOption::All, a.all},       {CallOutOption::Seq, a.seq},       {CallOutOption::Net, a.net},
      {CallOutOption::NotifyId, a.notifyId}, {CallOutOption::Direct, a.direct}, {CallOutOption::Network, a.network},
      {CallOutOption::Tel, a.tel},       {CallOutOption::Bell, a.bell},     {CallOutOption::Fax, a.fax},
      {CallOutOption::Mail, a.mail},     {CallOutOption::Agent, a.agent},   {CallOutOption::PLamp, a.plamp},
      {CallOutOption::Command, a.command}, {CallOutOption::User, a.user}};
  for (auto& [o, enabled] : on) options[o]->setEnabled(enabled);
  if (a.net && chosen_ == CallOutOption::Net) {
    chkGrpId->setEnabled(true);
    cmbGrpId->setEnabled(chkGrpId->isChecked());
  }
}

void TcHostEdit::ChooseOption(CallOutOption option) {
  const OptionInfo& info = InfoOf(option);
  chosen_ = option;
  options[option]->setChecked(true);
  if (option == CallOutOption::Mouse) {
    OptionLabel->setEnabled(false);
    OptionEdit->setEnabled(false);
    return;
  }
  if (info.fieldWidth > 0) {
    const QSignalBlocker quiet(OptionEdit);
    OptionEdit->clear();
    OptionEdit->setFixedWidth(std::max(info.fieldWidth, OptionEdit->minimumSizeHint().width()));
  }
  ClearCallOutSelection();
  ApplySelection(RowsOfOption(option, rows_, {chkGrpId->isChecked(), cmbGrpId->currentText().toStdString()}));
  UpdateCancelButton();
  UpdateCancelOptions();
  options[option]->setChecked(true);
  const bool field = info.fieldWidth > 0;
  OptionLabel->setText(field ? PaddedLabel(info.label) : QString());
  OptionLabel->setEnabled(field);
  OptionEdit->setEnabled(field);
  if (option == CallOutOption::Net) {
    chkGrpId->setEnabled(true);
    cmbGrpId->setEnabled(chkGrpId->isChecked());
  }
}

void TcHostEdit::ReapplyOption() {
  const CallOutOption o = chosen_;
  ChooseOption(CallOutOption::Mouse);
  ChooseOption(o);
}

bool TcHostEdit::LengthCheck(size_t limit, const QString& message) {
  if (static_cast<size_t>(OptionEdit->text().size()) <= limit) return true;
  OptionEdit->setEnabled(false);
  {
    const QSignalBlocker quiet(OptionEdit);
    OptionEdit->setText(lastAccepted_[chosen_]);
  }
  ShowWarningMessage(message);
  OptionEdit->setEnabled(true);
  return false;
}

bool TcHostEdit::CharacterCheck(const QString& message) {
  const QString t = OptionEdit->text();
  for (int i = 0; i < t.size(); ++i) {
    const QChar c = t[i];
    if ((c >= '0' && c <= '9') || c == '*') continue;
    QString corrected = t;
    corrected.remove(i, 1);
    OptionEdit->setEnabled(false);
    // Setting the text runs the change again, which checks the corrected text.
    OptionEdit->setText(corrected);
    ShowWarningMessage(message);
    OptionEdit->setEnabled(true);
    return false;
  }
  return true;
}

void TcHostEdit::OptionEditChange() {
  const CallOutOption o = chosen_;
  const GroupFilter filter{chkGrpId->isChecked(), cmbGrpId->currentText().toStdString()};
  auto match = [&] { ApplySelection(MatchRows(o, OptionEdit->text().toStdString(), rows_, filter)); };
  switch (o) {
    case CallOutOption::Net:
    case CallOutOption::NotifyId: {
      const bool net = o == CallOutOption::Net;
      if (OptionEdit->text().isEmpty()) {
        ReapplyOption();
      } else if (LengthCheck(4, net ? U("連絡網IDは半角数字４桁で指定してください") : U("通知IDは半角数字４桁で指定してください")) &&
                 CharacterCheck(net ? U("連絡網IDは0から9までの半角文字で指定しなくてはいけません")
                                    : U("通知IDは0から9までの半角文字で指定しなくてはいけません"))) {
        match();
      }
      lastAccepted_[o] = OptionEdit->text();
      break;
    }
    case CallOutOption::Seq:
      if (LengthCheck(7, U("通し番号は半角数字７桁で指定してください"))) {
        const bool valid = CharacterCheck(U("通し番号は0から9までの半角文字で指定しなくてはいけません"));
        ClearCallOutSelection();
        if (valid) match();
      }
      lastAccepted_[o] = OptionEdit->text();
      break;
    case CallOutOption::User:
      if (OptionEdit->text().isEmpty()) ReapplyOption();
      match();
      break;
    case CallOutOption::Network:
    case CallOutOption::Tel:
    case CallOutOption::Bell:
    case CallOutOption::Fax:
    case CallOutOption::Mail:
    case CallOutOption::Agent:
    case CallOutOption::PLamp:
    case CallOutOption::Command:
      if (OptionEdit->text().isEmpty()) ReapplyOption();
      else match();
      break;
    default: break;
  }
  UpdateCancelButton();
}

void TcHostEdit::chkGrpIdClick() {
  if (chkGrpId->isChecked()) {
    cmbGrpId->setEnabled(true);
    cmbGrpIdChange();
    return;
  }
  cmbGrpId->setEnabled(false);
  if (!OptionEdit->text().isEmpty())
    ApplySelection(MatchRows(CallOutOption::Net, OptionEdit->text().toStdString(), rows_, {}));
  else
    ApplySelection(RowsOfOption(CallOutOption::Net, rows_, {}));
  UpdateCancelButton();
  UpdateCancelOptions();
}

void TcHostEdit::cmbGrpIdChange() {
  ClearCallOutSelection();
  const std::string group = cmbGrpId->currentText().toStdString();
  if (OptionEdit->text().isEmpty()) {
    ApplySelection(RowsOfGroup(rows_, group));
    UpdateCancelButton();
    UpdateCancelOptions();
  } else {
    ApplySelection(MatchRows(CallOutOption::Net, OptionEdit->text().toStdString(), rows_, {true, group}));
  }
}

void TcHostEdit::FillGroupIdSelector(const std::string& startGroup) {
  const QSignalBlocker quiet(cmbGrpId);
  cmbGrpId->clear();
  groupIds_.clear();
  const std::string inst = korv::reg::InstallPath();
  std::error_code ec;
  if (!inst.empty())
    for (const auto& e : std::filesystem::directory_iterator(korv::path::Join(inst, "lib/group"), ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("group.", 0) != 0) continue;
      groupIds_.push_back(name.substr(6, 3));
    }
  for (const auto& g : groupIds_) cmbGrpId->addItem(Q(g));
  int at = cmbGrpId->findText(Q(startGroup), Qt::MatchExactly | Qt::MatchCaseSensitive);
  cmbGrpId->setCurrentIndex(at >= 0 ? at : cmbGrpId->count() - 1);
}

void TcHostEdit::btnCancelClick() {
  if (!CheckOperator(edtUserName->text(), edtPassWord->text())) return;
  if (chosen_ == CallOutOption::All) {
    if (!ShowConfirmMessage(U("画面に表示されていない発信も全て取り消されます。\nよろしいですか？"), false)) return;
    ShowBusyCursor();
    CancelAllByCommand();
  } else {
    if (!ShowConfirmMessage(U("選択したものの発信を取り消してもよいですか？"), false)) return;
    ShowBusyCursor();
    CancelSelected();
  }
  ClearCallOutSelection();
  ChooseOption(CallOutOption::Mouse);
  UpdateCallOutListView();
  UpdateCancelButton();
  UpdateCancelOptions();
  ShowNormalCursor();
}

void TcHostEdit::CancelAllByCommand() {
  try {
    regDat_->Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(U("発信の取り消しに失敗しました。詳細：") + QString::fromUtf8(e.what()));
    return;
  }
  // The password goes to the program on its standard input, never in its arguments.
  const std::string program = korv::path::Join(TKorvRegDat::GetInstallDir(), "program/cancelcmd");
  int fds[2];
  bool started = false;
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    korv::SpawnOptions o;
    o.stdinSpec = korv::StdioSpec::FromFd(fds[0]);
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn({program, "-u", edtUserName->text().toStdString(), "-p", "-"}, o);
    ::close(fds[0]);
    if (p) {
      started = true;
      std::string line = TypedPassword(edtPassWord->text()).Text() + "\n";
      const ssize_t n = ::write(fds[1], line.data(), line.size());
      (void)n;
      korv::dialcancel::WipeSecret(line);
      p->Detach();
    }
    ::close(fds[1]);
  }
  if (started) {
    rows_.clear();
    WaitDispatchListView->clear();
  } else {
    QMessageBox box(QMessageBox::NoIcon, KorvApplicationTitle(), U("取り消しに失敗しました"),
                    QMessageBox::Ok, this);
    box.button(QMessageBox::Ok)->setObjectName("btnOK");
    box.exec();
  }
}

void TcHostEdit::CancelSelected() {
  const std::string user = edtUserName->text().toStdString();
  const TypedPassword pw(edtPassWord->text());
  for (int i = WaitDispatchListView->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* item = WaitDispatchListView->topLevelItem(i);
    if (!item->isSelected()) continue;
    const size_t row = item->data(0, Qt::UserRole).toULongLong();
    const int32_t seq = item->text(1).toInt();
    if (KORCancelOfSequenceNo(seq, user.c_str(), pw.c_str())) {
      delete item;
      continue;
    }
    const uint32_t err = KorvGetLastError();
    if (err == KORV_DIALCANCEL_E_OPERATOR) {
      ShowWarningMessage(U("ユーザ名、パスワードが未登録または間違いのため発信取消できません"));
      return;
    }
    const QString reason = err == KORV_DIALCANCEL_E_BADREQ   ? U("発信の取消内容に誤りがあるため発信取消できませんでした")
                           : err == KORV_DIALCANCEL_E_NOSERVICE ? U("発信の取消指示ができませんでした")
                                                                : U("発信は取消できませんでした");
    const bool command = row < rows_.size() && rows_[row].media == 256;
    if (command)
      ShowWarningMessage(U("通し番号") + item->text(1) + U("、コマンドライン") + item->text(4) + U("の") + reason);
    else
      ShowWarningMessage(U("通し番号") + item->text(1) + U("、発信先") + item->text(4) + U("への") + item->text(3) + reason);
  }
}

void TcHostEdit::ReNew_Page1Click() {
  if (!shown_) return;
  int count = MaxNotifCountUpDown->value();
  if (count == 0) count = -1;
  if (static_cast<uint32_t>(count) >= 1000u) {
    QMessageBox box(QMessageBox::Warning, KorvApplicationTitle(),
                    U("大量の発信情報をリストアップするには長い時間がかかります。\n本当によろしいですか？"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.button(QMessageBox::Ok)->setObjectName("btnOK");
    box.button(QMessageBox::Cancel)->setObjectName("btnNo");
    if (box.exec() != QMessageBox::Ok) {
      MaxNotifCountUpDown->setValue(lastCount_);
      return;
    }
  }
  ShowBusyCursor();
  WaitDispatchListView->clear();
  SetCallOutRows(LoadCallOuts(count));
  lastCount_ = MaxNotifCountUpDown->value();
  ChooseOption(CallOutOption::Mouse);
  UpdateCallOutListView();
  UpdateCancelButton();
  UpdateCancelOptions();
  UpdateServiceStatus();
  ShowNormalCursor();
}
