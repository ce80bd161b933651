#include "korv/msgeditor/msgeditor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QToolBar>
#include <QVBoxLayout>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <optional>
#include <thread>

#include "clibutil/prodtemp.h"
#include "korv/forms/dialogs.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "msgtools/msghist.h"
#include "msgtools/msgsend.h"

namespace korv::msgeditor {

using namespace msgtools;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

const char* kFilter = "Kor Mail Files(*.kvm);;Text Files(*.txt);;All Files(*.*)";

QDialogButtonBox* OkCancel(QDialog* d) {
  auto* box = new QDialogButtonBox(d);
  auto* ok = box->addButton("OK", QDialogButtonBox::AcceptRole);
  auto* cancel = box->addButton("ｷｬﾝｾﾙ", QDialogButtonBox::RejectRole);
  ok->setObjectName("btnOK");
  cancel->setObjectName("btnCancel");
  ok->setDefault(true);
  QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return box;
}

// A setting the person made that could not be kept is said, never dropped.
void Kept(bool written, const std::string& file) {
  if (!written) ::ShowInfoMessage(Q(SaveFailure(file.empty() ? std::string("msgeditor.ini") : file, errno)));
}

}  // namespace

HistoryCombo::HistoryCombo(std::string section, std::string prefix, QWidget* parent)
    : QComboBox(parent), section_(std::move(section)), prefix_(std::move(prefix)) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
}

void HistoryCombo::Reload() {
  const QString typed = currentText();
  clear();
  for (const auto& e : LoadHistory(SettingsFile(), section_, prefix_)) addItem(Q(e));
  setCurrentIndex(-1);
  setEditText(typed);
}

void HistoryCombo::showPopup() {
  Reload();
  QComboBox::showPopup();
}

UpDownEdit::UpDownEdit(int minimum, int maximum, QWidget* parent)
    : QAbstractSpinBox(parent), min_(minimum), max_(maximum) {}

void UpDownEdit::stepBy(int steps) {
  const long v = std::clamp<long>(static_cast<long>(ToInt(S(text()))) + steps, min_, max_);
  Edit()->setText(QString::number(v));
}

// As a spin box sizes itself: the wider end of the range, a blank and the
// cursor, in the style's frame and arrows.
QSize UpDownEdit::HintFor(int editHeight) const {
  ensurePolished();
  const QFontMetrics fm = fontMetrics();
  int w = 0;
  for (int v : {min_, max_}) w = std::max(w, fm.horizontalAdvance(QString::number(v) + ' '));
  QStyleOptionSpinBox opt;
  initStyleOption(&opt);
  return style()->sizeFromContents(QStyle::CT_SpinBox, &opt, QSize(w + 2, editHeight), this);
}

QSize UpDownEdit::sizeHint() const { return HintFor(lineEdit()->sizeHint().height()); }

QSize UpDownEdit::minimumSizeHint() const { return HintFor(lineEdit()->minimumSizeHint().height()); }

QAbstractSpinBox::StepEnabled UpDownEdit::stepEnabled() const {
  if (!isEnabled()) return StepNone;
  const int v = ToInt(S(text()));
  // Out of range, either arrow brings the number back within it.
  if (v < min_ || v > max_) return StepUpEnabled | StepDownEnabled;
  StepEnabled e = StepNone;
  if (v < max_) e |= StepUpEnabled;
  if (v > min_) e |= StepDownEnabled;
  return e;
}

ScheduleDialog::ScheduleDialog(const SendSchedule& start, QWidget* parent) : QDialog(parent), result_(start) {
  setObjectName("dlgSchedule");
  setWindowTitle("期日指定設定");
  auto* kindBox = new QGroupBox("送信方法", this);
  auto* kl = new QVBoxLayout(kindBox);
  const char* kindNames[] = {"特定日時送信", "毎週送信", "毎日送信", "毎月送信", "時間間隔送信"};
  for (int i = 0; i < 5; ++i) {
    kinds_[i] = new QRadioButton(kindNames[i], kindBox);
    kinds_[i]->setObjectName(QString("rbKind%1").arg(i + 1));
    kl->addWidget(kinds_[i]);
    connect(kinds_[i], &QRadioButton::clicked, this, [this] { ApplyKind(); });
  }
  auto* dayBox = new QGroupBox("指定曜日", this);
  auto* dl = new QHBoxLayout(dayBox);
  const char* dayNames[] = {"日", "月", "火", "水", "木", "金", "土"};
  for (int i = 0; i < 7; ++i) {
    days_[i] = new QRadioButton(dayNames[i], dayBox);
    days_[i]->setObjectName(QString("rbDay%1").arg(i + 1));
    dl->addWidget(days_[i]);
  }
  auto edit = [this](const char* name, int minimum, int maximum) {
    auto* e = new UpDownEdit(minimum, maximum, this);
    e->setObjectName(QString("spn") + name);
    e->Edit()->setObjectName(QString("edt") + name);
    return e;
  };
  year_ = edit("Year", 0, 32767);
  month_ = edit("Month", 1, 12);
  day_ = edit("Day", 1, 31);
  hour_ = edit("Hour", 0, 23);
  minute_ = edit("Minute", 0, 59);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("指定年", this), 0, 0);
  grid->addWidget(year_, 0, 1);
  grid->addWidget(new QLabel("指定月", this), 1, 0);
  grid->addWidget(month_, 1, 1);
  grid->addWidget(new QLabel("指定日", this), 2, 0);
  grid->addWidget(day_, 2, 1);
  grid->addWidget(new QLabel("指定時間", this), 3, 0);
  auto* hm = new QHBoxLayout;
  hm->addWidget(hour_);
  hm->addWidget(new QLabel(":", this));
  hm->addWidget(minute_);
  grid->addLayout(hm, 3, 1);
  auto* top = new QHBoxLayout;
  top->addWidget(kindBox);
  top->addLayout(grid);
  auto* v = new QVBoxLayout(this);
  v->addLayout(top);
  v->addWidget(dayBox);
  v->addWidget(OkCancel(this));

  SendSchedule s = start;
  if (s.kind == 0) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    s.year = tm.tm_year + 1900;
    s.month = tm.tm_mon + 1;
    s.day = tm.tm_mday;
    s.hour = tm.tm_hour;
    s.minute = tm.tm_min;
  }
  year_->Edit()->setText(QString::number(s.year));
  month_->Edit()->setText(QString::number(s.month));
  day_->Edit()->setText(QString::number(s.day));
  hour_->Edit()->setText(QString::number(s.hour));
  minute_->Edit()->setText(QString::number(s.minute));
  days_[s.weekday >= 1 && s.weekday <= 7 ? s.weekday - 1 : 0]->setChecked(true);
  kinds_[s.kind >= 1 && s.kind <= 5 ? s.kind - 1 : 0]->setChecked(true);
  ApplyKind();
}

int ScheduleDialog::Kind() const {
  for (int i = 0; i < 5; ++i)
    if (kinds_[i]->isChecked()) return i + 1;
  return 1;
}

void ScheduleDialog::ApplyKind() {
  const int k = Kind();
  for (auto* d : days_) d->setEnabled(k == 2);
  year_->setEnabled(k == 1);
  month_->setEnabled(k == 1);
  day_->setEnabled(k == 1 || k == 4);
}

void ScheduleDialog::accept() {
  ScheduleInput in;
  in.kind = Kind();
  in.weekday = 0;
  for (int i = 0; i < 7; ++i)
    if (days_[i]->isChecked()) in.weekday = i + 1;
  in.year = S(year_->text());
  in.month = S(month_->text());
  in.day = S(day_->text());
  in.hour = S(hour_->text());
  in.minute = S(minute_->text());
  SendSchedule out;
  const std::string message = CheckSchedule(in, out);
  result_ = out;
  if (!message.empty()) {
    ::ShowInfoMessage(Q(message));
    return;
  }
  QDialog::accept();
}

BasicSettingsDialog::BasicSettingsDialog(const std::string& sender, bool confirm, QWidget* parent) : QDialog(parent) {
  setObjectName("dlgBasic");
  setWindowTitle("基本設定");
  auto* group = new QGroupBox("送信者設定", this);
  auto* gl = new QGridLayout(group);
  sender_ = new HistoryCombo(std::string(kSenderSection), std::string(kSenderPrefix), group);
  sender_->setObjectName("cmbSender");
  // Room for a whole address of the usual length; the row gives it the rest.
  sender_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  sender_->setMinimumContentsLength(40);
  sender_->setEditText(Q(sender));
  auto* clear = new QPushButton("履歴削除", group);
  clear->setObjectName("btnClearSender");
  gl->addWidget(new QLabel("送信者ｱﾄﾞﾚｽ", group), 0, 0);
  gl->addWidget(sender_, 0, 1);
  gl->addWidget(clear, 0, 2);
  gl->setColumnStretch(1, 1);
  confirm_ = new QCheckBox("送信時、確認ダイアログを表示する", this);
  confirm_->setObjectName("chkConfirm");
  confirm_->setChecked(confirm);
  auto* v = new QVBoxLayout(this);
  v->addWidget(group);
  v->addWidget(confirm_);
  v->addWidget(OkCancel(this));
  connect(clear, &QPushButton::clicked, this, [this] {
    if (!::ShowConfirmMessage("送信者履歴をすべて削除します。いいですか？")) return;
    const QString typed = sender_->currentText();
    const std::string file = SettingsFile();
    Kept(ClearHistory(file, kSenderSection), file);
    sender_->clear();
    sender_->setEditText(typed);
  });
}

std::string BasicSettingsDialog::Sender() const { return TrimLower(S(sender_->currentText())); }

void BasicSettingsDialog::accept() {
  const std::string file = SettingsFile();
  Kept(AddHistory(file, kSenderSection, kSenderPrefix, S(sender_->currentText())) &&
           MoveHistoryToEnd(file, kSenderSection, kSenderPrefix, S(sender_->currentText())),
       file);
  QDialog::accept();
}

RequestDialog::RequestDialog(const MessageDoc& doc, QWidget* parent) : QDialog(parent) {
  setObjectName("dlgRequest");
  setWindowTitle("受信側への要求設定");
  const char* names[] = {"転送先指定", "ｺﾏﾝﾄﾞ指定", "ﾊﾟﾄﾗﾝﾌﾟ通知指定", "FAX送信先指定"};
  const char* ids[] = {"Forward", "Command", "Lamp", "Fax"};
  const RequestHeader* recs[] = {&doc.forwardTo, &doc.command, &doc.lamp, &doc.fax};
  auto* grid = new QGridLayout;
  for (int i = 0; i < 4; ++i) {
    checks_[i] = new QCheckBox(names[i], this);
    checks_[i]->setObjectName(QString("chk") + ids[i]);
    checks_[i]->setChecked(recs[i]->enabled);
    edits_[i] = new QLineEdit(Q(recs[i]->value), this);
    edits_[i]->setObjectName(QString("edt") + ids[i]);
    grid->addWidget(checks_[i], i, 0);
    grid->addWidget(edits_[i], i, 1);
    connect(checks_[i], &QCheckBox::clicked, this, [this] { Enable(); });
  }
  auto* more = new QPushButton("...", this);
  forwardButton_ = more;
  grid->addWidget(more, 0, 2);
  auto* v = new QVBoxLayout(this);
  v->addLayout(grid);
  v->addWidget(OkCancel(this));
  Enable();
}

void RequestDialog::Enable() {
  for (int i = 0; i < 4; ++i) edits_[i]->setEnabled(checks_[i]->isChecked());
  forwardButton_->setEnabled(checks_[0]->isChecked());
}

void RequestDialog::Store(MessageDoc& doc) const {
  RequestHeader* recs[] = {&doc.forwardTo, &doc.command, &doc.lamp, &doc.fax};
  for (int i = 0; i < 4; ++i) {
    recs[i]->enabled = checks_[i]->isChecked();
    recs[i]->value = S(edits_[i]->text());
  }
}

MsgEditorWindow::MsgEditorWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName("wndMsgEditor");
  resize(540, 540);
  settings_ = SettingsFile();
  doc_.sender = GetLastHistory(settings_, kSenderSection, kSenderPrefix);
  confirm_ = ReadConfirmSetting(settings_);

  auto* header = new QWidget(this);
  auto* hl = new QGridLayout(header);
  to_ = new HistoryCombo(std::string(kSendToSection), std::string(kSendToPrefix), header);
  to_->setObjectName("cmbTo");
  auto* clearTo = new QPushButton("履歴削除", header);
  clearTo->setObjectName("btnClearTo");
  subject_ = new QLineEdit(header);
  subject_->setObjectName("edtSubject");
  hl->addWidget(new QLabel("宛先", header), 0, 0);
  hl->addWidget(to_, 0, 1);
  hl->addWidget(clearTo, 0, 2);
  hl->addWidget(new QLabel("件名", header), 1, 0);
  hl->addWidget(subject_, 1, 1, 1, 2);
  body_ = new QPlainTextEdit(this);
  body_->setObjectName("edtBody");
  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(header);
  split->addWidget(body_);
  split->setStretchFactor(1, 6);
  setCentralWidget(split);

  connect(subject_, &QLineEdit::textEdited, this, [this] { SetModified(); });
  connect(to_, &QComboBox::editTextChanged, this, [this] { SetModified(); });
  connect(body_, &QPlainTextEdit::textChanged, this, [this] { SetModified(); });
  connect(clearTo, &QPushButton::clicked, this, [this] {
    if (!::ShowConfirmMessage("宛先履歴をすべて削除します。いいですか")) return;
    const QString typed = to_->currentText();
    Kept(ClearHistory(settings_, kSendToSection), settings_);
    const bool was = modified_;
    to_->clear();
    to_->setEditText(typed);
    modified_ = was;
  });

  auto add = [this](QMenu* m, const char* text, const char* name, auto fn, QKeySequence keys = {}) {
    QAction* a = m->addAction(text);
    a->setObjectName(name);
    if (!keys.isEmpty()) a->setShortcut(keys);
    connect(a, &QAction::triggered, this, fn);
    return a;
  };
  QMenu* file = menuBar()->addMenu("ﾌｧｲﾙ(&F)");
  QAction* aNew = add(file, "新規作成(&N)", "actNew", [this] { OnNew(); }, QKeySequence::New);
  QAction* aOpen = add(file, "開く(&O)...", "actOpen", [this] { OnOpen(); }, QKeySequence::Open);
  QAction* aSave = add(file, "上書き保存(&S)", "actSave", [this] { SaveFile(); }, QKeySequence::Save);
  add(file, "名前を付けて保存(&A)...", "actSaveAs", [this] { SaveFileAs(); });
  add(file, "ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)", "actExit", [this] { OnExit(); });
  QMenu* send = menuBar()->addMenu("送信(&S)");
  add(send, "即時送信", "actSendNow", [this] { OnSend(false); })->setStatusTip("表示しているﾒｰﾙを送信");
  add(send, "期日指定送信", "actSendLater", [this] { OnSend(true); })->setStatusTip("指定された日時に送信");
  QAction* pw = send->addAction("ﾊﾟｽﾜｰﾄﾞをつける");
  pw->setCheckable(true);
  pw->setChecked(true);
  pw->setEnabled(false);
  QMenu* set = menuBar()->addMenu("設定(&P)");
  add(set, "ｽｹｼﾞｭｰﾙ設定", "actSchedule", [this] { OnSchedule(); })->setStatusTip("期日指定送信でのｽｹｼﾞｭｰﾙを設定");
  set->addSeparator();
  add(set, "基本設定", "actBasic", [this] { OnBasicSettings(); })->setStatusTip("送信者設定やｴｰｼﾞｪﾝﾄの設定");
  add(set, "受信側への要求設定", "actRequests", [this] { OnRequests(); })->setStatusTip("受信側で行なわせるものを設定");
  QMenu* edit = menuBar()->addMenu("編集(&E)");
  add(edit, "元に戻す(&U)", "actUndo", [this] { body_->undo(); }, QKeySequence::Undo);
  QAction* aCut = add(edit, "切り取り(&T)", "actCut", [this] { body_->cut(); }, QKeySequence::Cut);
  QAction* aCopy = add(edit, "ｺﾋﾟｰ(&C)", "actCopy", [this] { body_->copy(); }, QKeySequence::Copy);
  QAction* aPaste = add(edit, "貼り付け(&P)", "actPaste", [this] { body_->paste(); }, QKeySequence::Paste);
  QToolBar* tb = addToolBar("toolbar");
  tb->addAction(aNew);
  tb->addAction(aOpen);
  tb->addAction(aSave);
  tb->addSeparator();
  tb->addAction(aCut);
  tb->addAction(aCopy);
  tb->addAction(aPaste);
  QMenu* view = menuBar()->addMenu("表示(&V)");
  QAction* showTb = tb->toggleViewAction();
  showTb->setText("ﾂｰﾙ ﾊﾞｰ(&T)");
  view->addAction(showTb);
  QAction* showSb = view->addAction("ｽﾃｰﾀｽ ﾊﾞｰ(&S)");
  showSb->setCheckable(true);
  showSb->setChecked(true);
  connect(showSb, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
  QMenu* help = menuBar()->addMenu("製品情報(&H)");
  QAction* about = add(help, "ﾊﾞｰｼﾞｮﾝ情報(&A)...", "actAbout", [this] { OnAbout(); });
  tb->addSeparator();
  tb->addAction(about);
  statusBar();
  SetTitle("無題");
  Refresh();
  // Wide enough that every command of the tool bar shows, none behind "»".
  ensurePolished();
  const int need = tb->sizeHint().width() + 2 * style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent) + 8;
  if (width() < need) resize(need, height());
}

void MsgEditorWindow::SetTitle(const QString& t) {
  title_ = t;
  setWindowTitle(t + " - ﾒｯｾｰｼﾞの作成");
}

void MsgEditorWindow::SetModified() {
  if (!refreshing_) modified_ = true;
}

void MsgEditorWindow::CollectViewTexts() {
  doc_.recipient = TrimLower(S(to_->currentText()));
  doc_.subject = S(subject_->text());
  doc_.body = S(body_->toPlainText());
}

void MsgEditorWindow::Refresh() {
  refreshing_ = true;
  to_->setEditText(Q(doc_.recipient));
  subject_->setText(Q(doc_.subject));
  std::string body = doc_.body;
  for (size_t at; (at = body.find("\r\n")) != std::string::npos;) body.erase(at, 1);
  body_->setPlainText(Q(body));
  refreshing_ = false;
  modified_ = false;
}

bool MsgEditorWindow::SavePrompt() {
  if (!modified_) return true;
  QMessageBox box(QMessageBox::Warning, KorvApplicationTitle(), title_ + "への変更を保存しますか？",
                  QMessageBox::NoButton, this);
  QPushButton* yes = box.addButton("はい(&Y)", QMessageBox::YesRole);
  QPushButton* no = box.addButton("いいえ(&N)", QMessageBox::NoRole);
  QPushButton* cancel = box.addButton("ｷｬﾝｾﾙ", QMessageBox::RejectRole);
  yes->setObjectName("btnYes");
  no->setObjectName("btnNo");
  cancel->setObjectName("btnCancel");
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == yes) return SaveFile();
  return box.clickedButton() == no;
}

QString MsgEditorWindow::AskFileName(bool save) {
  if (ChooseFile) return ChooseFile(save);
  QFileDialog dlg(this, save ? "名前を付けて保存" : "開く", QString(), kFilter);
  dlg.setObjectName(save ? "dlgSaveFile" : "dlgOpenFile");
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setDefaultSuffix("kvm");
  dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().front();
}

void MsgEditorWindow::OnNew() {
  if (!SavePrompt()) return;
  doc_.ClearContents();
  SetTitle("無題");
  Refresh();
  path_.clear();
}

void MsgEditorWindow::OnOpen() {
  if (!SavePrompt()) return;
  const QString name = AskFileName(false);
  if (!name.isEmpty()) OpenFile(name);
}

bool MsgEditorWindow::OpenFile(const QString& name) {
  // Read into a copy: a file that cannot be read leaves the shown message
  // and its path as they were, so a later Save cannot overwrite that file.
  MessageDoc next = doc_;
  next.ClearContents();
  if (ReadMessageFile(S(name), next) != 0) return false;
  doc_ = next;
  path_ = S(name);
  SetTitle(name);
  Refresh();
  return true;
}

bool MsgEditorWindow::SaveFile() {
  if (Trim(doc_.sender).empty()) {
    ::ShowInfoMessage("送信者アドレスの設定がありません\n設定メニューの基本設定で送信者アドレスの設定をしてください");
    return false;
  }
  if (path_.empty()) return SaveFileAs();
  CollectViewTexts();
  if (WriteMessageFile(path_, doc_) != 0) return false;
  modified_ = false;
  Kept(AddHistory(settings_, kSendToSection, kSendToPrefix, S(to_->currentText())), settings_);
  return true;
}

bool MsgEditorWindow::SaveFileAs() {
  if (Trim(doc_.sender).empty()) {
    ::ShowInfoMessage("送信者アドレスの設定がありません\n設定メニューの基本設定で送信者アドレスの設定をしてください");
    return false;
  }
  const QString name = AskFileName(true);
  if (name.isEmpty()) return false;
  const std::string old = path_;
  path_ = S(name);
  if (!SaveFile()) {
    path_ = old;
    return false;
  }
  SetTitle(name);
  return true;
}

bool MsgEditorWindow::RunMailBoxCommand() {
  SpawnOptions o;
  o.stdoutSpec = StdioSpec::Null();
  auto p = Process::Spawn(lastCommand_, o);
  if (!p) return false;
  // The window stays painted but takes no input while the command files the
  // mail; one still running at the bound is stopped and counts as failed.
  sending_ = true;
  setEnabled(false);
  std::optional<ExitStatus> st;
  std::atomic<bool> done{false};
  QEventLoop loop;
  const auto bound = static_cast<uint32_t>(SendBound.count());
  std::thread waiter([&] {
    st = p->Wait(bound);
    if (!st) {
      p->Terminate(2000, SIGTERM);
      st.reset();
    }
    done = true;
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  while (!done) loop.exec();
  waiter.join();
  setEnabled(true);
  sending_ = false;
  return st && st->Exited() && st->code == 0;
}

void MsgEditorWindow::OnSend(bool scheduled) {
  if (sending_) return;
  CollectViewTexts();
  const std::string check = CheckSendConditions(doc_, scheduled);
  if (!check.empty()) {
    ::ShowInfoMessage(Q(check));
    return;
  }
  if (confirm_ && !::ShowConfirmMessage(Q(ConfirmText(doc_)))) return;
  if (!path_.empty() && modified_) SaveFile();
  lastCommand_.clear();
  const std::string dir = clibutil::ProductTempPath();
  const std::string program = ProgramFolder();
  std::string sendFile;
  bool sent = false;
  if (!dir.empty() && !program.empty() && CreateSendFile(dir, doc_, scheduled, sendFile) == 0) {
    lastCommand_ = MailBoxCommandArgs(program, sendFile, scheduled);
    sent = RunMailBoxCommand();
  }
  if (!sent) {
    // The message stays in the window; its copy in the temporary folder
    // goes (msgboxcmd removes it only once the mail is in the box).
    if (!sendFile.empty()) ::unlink(sendFile.c_str());
    ::ShowInfoMessage("メッセージの送信に失敗しました");
    return;
  }
  Kept(AddHistory(settings_, kSendToSection, kSendToPrefix, S(to_->currentText())), settings_);
  Kept(SaveConfirmSetting(settings_, confirm_), settings_);
  confirmStored_ = true;
  modified_ = false;
  close();
}

void MsgEditorWindow::OnSchedule() {
  ScheduleDialog dlg(doc_.schedule, this);
  if (dlg.exec() != QDialog::Accepted) return;
  doc_.schedule = dlg.Result();
  modified_ = true;
}

void MsgEditorWindow::OnBasicSettings() {
  BasicSettingsDialog dlg(doc_.sender, confirm_, this);
  if (dlg.exec() != QDialog::Accepted) return;
  doc_.sender = dlg.Sender();
  confirm_ = dlg.Confirm();
}

void MsgEditorWindow::OnRequests() {
  RequestDialog dlg(doc_, this);
  if (dlg.exec() != QDialog::Accepted) return;
  dlg.Store(doc_);
  modified_ = true;
}

void MsgEditorWindow::OnAbout() {
  std::string name = "Message Editor", version = "01-00", rights = "Copyright (C) Korvane developers";
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\ProductsInfo", key) == reg::Status::Ok && key) {
    std::string v;
    if (key->GetString("ProductName", v) == reg::Status::Ok) name = v;
    if (key->GetString("VersionNumber", v) == reg::Status::Ok) version = v;
    if (key->GetString("Copyright", v) == reg::Status::Ok) rights = v;
  }
  QDialog dlg(nullptr);
  dlg.setObjectName("dlgAbout");
  dlg.setWindowTitle("ﾊﾞｰｼﾞｮﾝ情報");
  auto* v = new QVBoxLayout(&dlg);
  auto* l1 = new QLabel(Q(name + " " + version), &dlg);
  l1->setObjectName("lblProduct");
  auto* l2 = new QLabel(Q(rights), &dlg);
  l2->setObjectName("lblRights");
  v->addWidget(l1);
  v->addWidget(l2);
  auto* ok = new QPushButton("OK", &dlg);
  ok->setObjectName("btnOK");
  connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
  v->addWidget(ok);
  dlg.exec();
}

void MsgEditorWindow::OnExit() { close(); }

void MsgEditorWindow::closeEvent(QCloseEvent* e) {
  if (sending_) {
    e->ignore();
    return;
  }
  if (!confirmStored_ && !SavePrompt()) {
    e->ignore();
    return;
  }
  if (!confirmStored_) Kept(SaveConfirmSetting(settings_, confirm_), settings_);
  confirmStored_ = true;
  e->accept();
}

}  // namespace korv::msgeditor
