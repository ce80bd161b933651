/*
 * Edits one watched event log entry: the log, the source, the event types and whether string
 * filters apply. The caller runs LoadSources before exec, because the first showEvent fills the
 * source box from what log_ has read. That showEvent copies entry_ into the controls, CheckInput
 * tests them and StoreInput copies them back. The string filters do not take that path: the filter
 * list dialog works on entry_->Filters directly.
 */
#include "korv/msggrped/Eventprop.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"
#include "korv/msggrped/Filterlist.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

TfmEventProp::TfmEventProp(QWidget* owner, TKorvMsgMonEvent* entry)
    : TKorvOkDialog(owner), entry_(entry), log_(std::make_unique<TKorvEventLog>()) {
  setObjectName("fmEventProp");
  setWindowTitle(U("監視するｲﾍﾞﾝﾄﾛｸﾞの編集"));
  auto* top = new QVBoxLayout(this);
  auto radio = [&](QWidget* parent, QLayout* layout, QButtonGroup* group, const char* name, const char* text) {
    auto* r = new QRadioButton(U(text), parent);
    r->setObjectName(name);
    layout->addWidget(r);
    group->addButton(r);
    return r;
  };
  auto* grpLog = new QGroupBox(U("イベントログ種別"), this);
  auto* gl = new QHBoxLayout(grpLog);
  auto* logs = new QButtonGroup(this);
  optSystem = radio(grpLog, gl, logs, "optSystem", "システム");
  optSecurity = radio(grpLog, gl, logs, "optSecurity", "セキュリティ");
  optApplication = radio(grpLog, gl, logs, "optApplication", "アプリケーション");
  top->addWidget(grpLog);

  auto* grpSource = new QGroupBox(U("イベントソース"), this);
  auto* gs = new QHBoxLayout(grpSource);
  auto* sources = new QButtonGroup(this);
  optSourceAll = radio(grpSource, gs, sources, "optSourceAll", "全て");
  optSourceFilter = radio(grpSource, gs, sources, "optSourceFilter", "個別指定");
  cmbSourceFilter = new QComboBox(grpSource);
  cmbSourceFilter->setObjectName("cmbSourceFilter");
  cmbSourceFilter->setEditable(true);
  // A source missing from the list can be typed; NoInsert keeps Enter from adding it to the list.
  cmbSourceFilter->setInsertPolicy(QComboBox::NoInsert);
  cmbSourceFilter->setMinimumWidth(220);
  gs->addWidget(cmbSourceFilter, 1);
  top->addWidget(grpSource);

  auto* grpKind = new QGroupBox(U("イベントの種類"), this);
  auto* gk = new QVBoxLayout(grpKind);
  auto* kindRow = new QHBoxLayout;
  auto* kinds = new QButtonGroup(this);
  optInfoAll = radio(grpKind, kindRow, kinds, "optInfoAll", "全て");
  optInfoFilter = radio(grpKind, kindRow, kinds, "optInfoFilter", "個別指定");
  kindRow->addStretch(1);
  gk->addLayout(kindRow);
  grpInfoKind = new QGroupBox(grpKind);
  grpInfoKind->setObjectName("grpInfoKind");
  auto* gi = new QHBoxLayout(grpInfoKind);
  auto check = [&](const char* name, const char* text) {
    auto* c = new QCheckBox(U(text), grpInfoKind);
    c->setObjectName(name);
    gi->addWidget(c);
    return c;
  };
  chkInfo = check("chkInfo", "情報");
  chkAlarm = check("chkAlarm", "警告");
  chkError = check("chkError", "エラー");
  chkSuccess = check("chkSuccess", "成功の監査");
  chkFailure = check("chkFailure", "失敗の監査");
  gk->addWidget(grpInfoKind);
  top->addWidget(grpKind);

  auto* grpStr = new QGroupBox(U("フィルタリング条件"), this);
  auto* gt = new QHBoxLayout(grpStr);
  auto* strs = new QButtonGroup(this);
  optStrAll = radio(grpStr, gt, strs, "optStrAll", "指定しない");
  optStrFilter = radio(grpStr, gt, strs, "optStrFilter", "指定する");
  btnMsgEdit = new QPushButton(U("ﾌｨﾙﾀﾘﾝｸﾞ条件の編集"), grpStr);
  btnMsgEdit->setObjectName("btnMsgEdit");
  btnMsgEdit->setAutoDefault(false);
  gt->addWidget(btnMsgEdit);
  top->addWidget(grpStr);
  AddOkCancel(this);

  // clicked fires for the user's clicks and not for setChecked, so showEvent has to call
  // FillSources and ApplyEnabling itself after it sets the buttons.
  for (QRadioButton* r : {optSystem, optSecurity, optApplication})
    connect(r, &QRadioButton::clicked, this, [this] { optSrcKindClick(); });
  for (QRadioButton* r : {optSourceAll, optSourceFilter, optInfoAll, optInfoFilter, optStrAll, optStrFilter})
    connect(r, &QRadioButton::clicked, this, [this] { ApplyEnabling(); });
  connect(btnMsgEdit, &QPushButton::clicked, this, [this] { btnMsgEditClick(); });
}

// To be called before exec. False means the user has been told already, and the caller just drops
// the dialog.
bool TfmEventProp::LoadSources() {
  try {
    // A large system journal takes a while to read.
    TKorvWaitCursor wait;
    log_->LoadEventSources();
  } catch (const TKorvException& e) {
    // The wait cursor is already gone here: unwinding the try block destroys it before the message
    // shows.
    ShowWarningMessage(Q(e.Message()));
    return false;
  }
  return true;
}

// Returns the fixed English log names, not the labels on the buttons: the result is both the
// stored LogType and the key for log_->ListOf.
QString TfmEventProp::ChosenLog() const {
  if (optSecurity->isChecked()) return "Security";
  if (optApplication->isChecked()) return "Application";
  return "System";
}

void TfmEventProp::showEvent(QShowEvent* event) {
  TKorvOkDialog::showEvent(event);
  // A dialog can be shown again, for example after being minimised; loading entry_ a second time
  // would overwrite what the user has typed.
  if (shown_) return;
  shown_ = true;
  // The compare ignores case, so "SECURITY" selects the security log and is stored as "Security"
  // on OK. Any other name, an empty one too, selects the system log.
  const QString log = Q(entry_->LogType);
  if (log.compare("Security", Qt::CaseInsensitive) == 0)
    optSecurity->setChecked(true);
  else if (log.compare("Application", Qt::CaseInsensitive) == 0)
    optApplication->setChecked(true);
  else
    optSystem->setChecked(true);
  (entry_->SourceFilter ? optSourceFilter : optSourceAll)->setChecked(true);
  (entry_->EventTypeFilter ? optInfoFilter : optInfoAll)->setChecked(true);
  (entry_->MonStrFilter ? optStrFilter : optStrAll)->setChecked(true);
  chkInfo->setChecked(entry_->Information);
  chkAlarm->setChecked(entry_->Warnning);
  chkError->setChecked(entry_->Error);
  chkSuccess->setChecked(entry_->Success);
  chkFailure->setChecked(entry_->Failure);
  // Must come before FillSources, which keeps the text it finds in the box.
  cmbSourceFilter->setEditText(Q(entry_->SourceName));
  FillSources();
  ApplyEnabling();
}

void TfmEventProp::FillSources() {
  // clear and addItem change the edit text, so it is kept aside and put back. A typed "Disk" thus
  // survives a change of log even when the new log has no such source.
  const QString typed = cmbSourceFilter->currentText();
  cmbSourceFilter->clear();
  for (const auto& s : log_->ListOf(S(ChosenLog()))) cmbSourceFilter->addItem(Q(s->SourceName));
  cmbSourceFilter->setEditText(typed);
}

void TfmEventProp::optSrcKindClick() { FillSources(); }

void TfmEventProp::ApplyEnabling() {
  cmbSourceFilter->setEnabled(optSourceFilter->isChecked());
  SetControlsEnabled(grpInfoKind, optInfoFilter->isChecked());
  btnMsgEdit->setEnabled(optStrFilter->isChecked());
}

// The result of exec is not needed: TfmFilterList writes to entry_->Filters on OK, and CheckInput
// counts what is there.
void TfmEventProp::btnMsgEditClick() {
  TfmFilterList dlg(this, &entry_->Filters);
  dlg.exec();
}

bool TfmEventProp::CheckInput() {
  auto refuse = [](QWidget* w, const QString& text) {
    w->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(text);
    return false;
  };
  // Each test applies only when its narrowing choice is on: an empty source box passes under 全て,
  // while one holding only blanks is refused under 個別指定.
  if (optSourceFilter->isChecked() && TrimBlanks(cmbSourceFilter->currentText()).isEmpty())
    return refuse(cmbSourceFilter, U("イベントソースを指定して下さい"));
  if (optInfoFilter->isChecked() && !chkInfo->isChecked() && !chkAlarm->isChecked() && !chkError->isChecked() &&
      !chkSuccess->isChecked() && !chkFailure->isChecked())
    return refuse(chkInfo, U("情報種別を指定して下さい"));
  if (optStrFilter->isChecked() && entry_->Filters.Count() == 0)
    return refuse(btnMsgEdit, U("監視する文字列を指定して下さい"));
  return true;
}

// The source name and type flags are stored even when their filter is off; SourceFilter and
// EventTypeFilter tell whether they count.
void TfmEventProp::StoreInput() {
  entry_->LogType = S(ChosenLog());
  entry_->SourceFilter = optSourceFilter->isChecked();
  entry_->EventTypeFilter = optInfoFilter->isChecked();
  entry_->MonStrFilter = optStrFilter->isChecked();
  entry_->SourceName = S(cmbSourceFilter->currentText());
  entry_->Information = chkInfo->isChecked();
  entry_->Warnning = chkAlarm->isChecked();
  entry_->Error = chkError->isChecked();
  entry_->Success = chkSuccess->isChecked();
  entry_->Failure = chkFailure->isChecked();
}
