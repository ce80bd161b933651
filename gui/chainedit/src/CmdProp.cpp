/*
 * Lets the user edit one command item in a modal dialog. The constructor builds the widgets, the
 * first show loads item_ into them, and OK copies them back once the value checks and the dialcmd
 * check have passed. A command line is split on load into a listed program and its arguments and
 * joined again on OK, so both sides must agree on a quoted path followed by one blank. The
 * handlers react to user input, which is why loading calls them by hand and in a fixed order.
 * item_ is a raw pointer and must outlive the dialog.
 */
#include "korv/chainedit/CmdProp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <climits>
#include <filesystem>

#include "dialcmdline.h"
#include "korv/chainedit/ceutil.h"
#include "korv/cmdline.h"
#include "korv/chainedit/updown.h"
#include "korv/envdlg/opendlg.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"
#include "netdat.h"

using namespace korv::chainedit;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// One entry of the program list: the text shown and the file name that is joined to the program
// folder. A null file means that no program is fixed and the whole command line is typed by hand.
struct Program {
  const char* entry;
  const char* file;
};
// Programs carry no extension here.
constexpr Program kPrograms[TfmCmdProp::kProgramCount] = {
    {"その他のコマンド", nullptr},
    {"ダイヤルコマンド(dialcmd)", "dialcmd"},
    {"発信取り消しコマンド(cancelcmd)", "cancelcmd"},
    {"発信抑止コマンド(suspendcmd)", "suspendcmd"},
    {"ネットワーク監視抑止と抑止解除コマンド(netholdcmd)", "netholdcmd"},
    {"定義情報のバックアップコマンド(defbackupcmd)", "defbackupcmd"},
    {"電源オン・オフ監視コマンド(pingcmd)", "pingcmd"},
    {"WAVファイル再生コマンド(lampsend)", "lampsend"},
    {"テキスト読み上げコマンド(speechcmd)", "speechcmd"},
    {"ユーザインポートコマンド(userimportcmd)", "userimportcmd"},
    {"その他運用ツールコマンド(opstoolcmd)", "opstoolcmd"},
    {"電源制御コマンド(pwrctlcmd)", "pwrctlcmd"},
};

// The position in this list is stored as CommandType for a single return value, so the order must
// not change: equal is 0, not equal 1, smaller 2, larger 3, timeout 4.
const char* const kUniqueConditions[] = {
    "ｺﾏﾝﾄﾞ戻り値に一致するとき実行する", "ｺﾏﾝﾄﾞ戻り値に一致しないとき実行する",
    "ｺﾏﾝﾄﾞ戻り値より小さい値のとき実行する", "ｺﾏﾝﾄﾞ戻り値より大きい値のとき実行する",
    "終了待ち時間以内に終了しないとき実行する"};
// For a range, positions 0 (inside) and 1 (outside) are stored as they are. The timeout stands at
// 2 here but is stored as 4, so loading and saving have to translate it.
const char* const kRangeConditions[] = {"ｺﾏﾝﾄﾞ戻り値範囲以内のとき実行する", "ｺﾏﾝﾄﾞ戻り値範囲外のとき実行する",
                                        "終了待ち時間以内に終了しないとき実行する"};

constexpr int kRangeTimeoutIndex = 2;
// Equals the position of the timeout in kUniqueConditions, so the list for a single value needs no
// translation.
constexpr int kTimeoutCode = 4;

// An empty prefix matches any text, so callers must keep the empty path of program entry 0 away
// from here.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  // The cast to unsigned char is needed because bytes of non-ASCII text can be negative as char,
  // which tolower does not accept.
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Returns the widget it has named, so that creating, naming and assigning fit in one expression.
// The names are more than labels: btnActionClick picks its edit by one of them.
template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

// Blanks around the number are accepted, as in " 12 ". On false the caller must not rely on out.
bool ToInt(const QLineEdit* edit, int& out) { return KorvTryStrToInt(S(edit->text().trimmed()), out); }

// What dialcmd refuses in a request line, for a person ("" when it takes it
// or the line is not a request). The line daemon hands the words to dialcmd
// as they stand, the installation folder filled in: every file must lie in
// the temp folders already.
std::string RequestRefusal(const std::string& program, std::vector<std::string> words) {
  // Other programs are not judged here; their lines pass as typed.
  if (!korv::dialcmdline::IsRequestProgram(program)) return {};
  // The installation folder is the parent of the program folder: /x/bin gives /x.
  const std::string install = std::filesystem::path(TKorvRegDat::GetProgramDir()).parent_path().string();
  static const std::string kInstall = "~KorvInstPath~";
  // words is a copy, so filling in the folder affects the check and not the line that is stored
  // later. The inner loop runs until the marker is gone, since one word can hold it several times.
  for (std::string& w : words)
    for (size_t at; (at = w.find(kInstall)) != std::string::npos;) w.replace(at, kInstall.size(), install);
  const korv::dialcmdline::Verdict v = korv::dialcmdline::Check(words, korv::dialcmdline::Files::AsGiven);
  // A verdict that converts to true means the line is accepted, which the caller sees as an empty
  // text.
  if (v) return {};
  return "dialcmdはこのコマンドを受け付けません。\n" + v.reason + (v.subject.empty() ? "" : "：" + v.subject);
}

}  // namespace

// Builds the widgets and their wiring; item_ is not read before FormShow.
TfmCmdProp::TfmCmdProp(QWidget* owner, TKorvNetItemCmd* item)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      item_(item) {
  setObjectName("fmCmdProp");
  setModal(true);
  setWindowTitle(U("コマンドのプロパティ"));
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  edtTitle = Named(new QLineEdit(this), "edtTitle");
  auto* lbTitle = new QLabel(U("ﾀｲﾄﾙ(&T):"), this);
  SetBuddy(lbTitle, edtTitle);
  cbxTelCmd = Named(new QComboBox(this), "cbxTelCmd");
  edtCommand = Named(new QLineEdit(this), "edtCommand");
  auto* lbCommand = new QLabel(U("ｺﾏﾝﾄﾞ(&C):"), this);
  SetBuddy(lbCommand, edtCommand);
  btnBrwCmd = Named(new QPushButton("...", this), "btnBrwCmd");
  cbxCmdNum = Named(new QCheckBox(U("ｺﾏﾝﾄﾞ番号で指定"), this), "cbxCmdNum");
  // The box stays hidden, yet FormShow sets it and btnOkClick reads it, so a CommandNoMode of 1
  // survives an edit without being offered to the user.
  cbxCmdNum->setVisible(false);
  grid->addWidget(lbTitle, 0, 0);
  grid->addWidget(edtTitle, 0, 1, 1, 2);
  grid->addWidget(cbxTelCmd, 1, 1, 1, 2);
  grid->addWidget(lbCommand, 2, 0);
  grid->addWidget(edtCommand, 2, 1);
  grid->addWidget(btnBrwCmd, 2, 2);
  top->addLayout(grid);

  gbxRtnAction = Named(new QGroupBox(U("戻り値に応じたｱｸｼｮﾝを指定する"), this), "gbxRtnAction");
  auto* g = new QGridLayout(gbxRtnAction);
  edtWaitEndTime = Named(new QLineEdit(gbxRtnAction), "edtWaitEndTime");
  edtWaitEndTime->setMaxLength(3);
  lbWaitEndTime = Named(new QLabel(U("ｺﾏﾝﾄﾞ終了待ち時間(&M):"), gbxRtnAction), "lbWaitEndTime");
  SetBuddy(lbWaitEndTime, edtWaitEndTime);
  // The range starts out as seconds and is swapped by cbxWaitEndTimeUnitChange. The three
  // characters allowed in the edit are enough for the largest value, 300.
  udWaitEndTime = Named(new TKorvUpDown(edtWaitEndTime, 1, 300, gbxRtnAction), "udWaitEndTime");
  udWaitEndTime->SetPosition(60);
  cbxWaitEndTimeUnit = Named(new QComboBox(gbxRtnAction), "cbxWaitEndTimeUnit");
  cbxWaitEndTimeUnit->addItems({U("秒"), U("分")});
  auto* waitRow = new QHBoxLayout;
  waitRow->addWidget(edtWaitEndTime);
  waitRow->addWidget(udWaitEndTime);
  waitRow->addWidget(cbxWaitEndTimeUnit);
  waitRow->addStretch(1);
  g->addWidget(lbWaitEndTime, 0, 0);
  g->addLayout(waitRow, 0, 1);
  lbRtnValType = Named(new QLabel(U("ｺﾏﾝﾄﾞ戻り値種別(&P):"), gbxRtnAction), "lbRtnValType");
  // Both radios have gbxRtnAction as parent, and Qt makes sibling radios exclusive by itself, so
  // no button group is needed.
  optRtnValTypeUnique = Named(new QRadioButton(U("特定の値"), gbxRtnAction), "optRtnValTypeUnique");
  optRtnValTypeRange = Named(new QRadioButton(U("範囲指定"), gbxRtnAction), "optRtnValTypeRange");
  SetBuddy(lbRtnValType, optRtnValTypeUnique);
  auto* typeRow = new QHBoxLayout;
  typeRow->addWidget(optRtnValTypeUnique);
  typeRow->addWidget(optRtnValTypeRange);
  typeRow->addStretch(1);
  g->addWidget(lbRtnValType, 1, 0);
  g->addLayout(typeRow, 1, 1);
  edtRtnValMin = Named(new QLineEdit(gbxRtnAction), "edtRtnValMin");
  edtRtnValMax = Named(new QLineEdit(gbxRtnAction), "edtRtnValMax");
  lbRtnVal = Named(new QLabel(U("ｺﾏﾝﾄﾞ戻り値(&V):"), gbxRtnAction), "lbRtnVal");
  SetBuddy(lbRtnVal, edtRtnValMin);
  lbRtnValRange = Named(new QLabel(U("～"), gbxRtnAction), "lbRtnValRange");
  auto* valRow = new QHBoxLayout;
  valRow->addWidget(edtRtnValMin);
  valRow->addWidget(lbRtnValRange);
  valRow->addWidget(edtRtnValMax);
  g->addWidget(lbRtnVal, 2, 0);
  g->addLayout(valRow, 2, 1);
  // Builds one action block on two grid rows, row and row + 1, hence the calls with 3 and 5. The
  // last four parameters are references to the member pointers, which are filled here.
  auto action = [&](int row, const char* chk, const char* cbx, const char* edt, const char* btn, QCheckBox*& c,
                    QComboBox*& b, QLineEdit*& e, QPushButton*& p) {
    c = Named(new QCheckBox(gbxRtnAction), chk);
    b = Named(new QComboBox(gbxRtnAction), cbx);
    e = Named(new QLineEdit(gbxRtnAction), edt);
    p = Named(new QPushButton("...", gbxRtnAction), btn);
    auto* r1 = new QHBoxLayout;
    r1->addWidget(c);
    r1->addWidget(b, 1);
    auto* r2 = new QHBoxLayout;
    r2->addWidget(e, 1);
    r2->addWidget(p);
    g->addLayout(r1, row, 0, 1, 2);
    g->addLayout(r2, row + 1, 0, 1, 2);
  };
  action(3, "chkAction1", "cbxAction1", "edtAction1", "btnAction1", chkAction1, cbxAction1, edtAction1, btnAction1);
  action(5, "chkAction2", "cbxAction2", "edtAction2", "btnAction2", chkAction2, cbxAction2, edtAction2, btnAction2);
  top->addWidget(gbxRtnAction);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOk = Named(new QPushButton("OK", this), "btnOk");
  btnOk->setDefault(true);
  btnCancel = Named(new QPushButton(U("キャンセル"), this), "btnCancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);

  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(btnBrwCmd, &QPushButton::clicked, this, [this] { btnBrwCmdClick(); });
  // clicked and activated report user input but not setChecked or setCurrentIndex. FormShow can
  // therefore fill the widgets without setting these handlers off, and has to call them itself.
  connect(cbxCmdNum, &QCheckBox::clicked, this, [this] { cbxCmdNumClick(); });
  connect(cbxWaitEndTimeUnit, &QComboBox::activated, this, [this] { cbxWaitEndTimeUnitChange(); });
  connect(optRtnValTypeUnique, &QRadioButton::clicked, this, [this] { optRtnValTypeUniqueClick(); });
  connect(optRtnValTypeRange, &QRadioButton::clicked, this, [this] { optRtnValTypeUniqueClick(); });
  connect(chkAction1, &QCheckBox::clicked, this, [this] { chkActionClick(); });
  connect(chkAction2, &QCheckBox::clicked, this, [this] { chkActionClick(); });
  connect(btnAction1, &QPushButton::clicked, this, [this] { btnActionClick(btnAction1); });
  connect(btnAction2, &QPushButton::clicked, this, [this] { btnActionClick(btnAction2); });
}

// Qt sends a show event whenever the dialog appears. shown_ limits loading to the first one, so a
// later show does not overwrite what the user has typed.
void TfmCmdProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

// Fills the program list and CommandPaths, then looks for the program whose path opens the command
// and leaves the text after it in rest. Returns 0 with an empty rest when nothing matches. The
// list is filled before the early return, so an empty command still gets the full choice.
int TfmCmdProp::MatchProductCommand(const std::string& command, std::string& rest) {
  rest.clear();
  const std::string dir = TKorvRegDat::GetProgramDir();
  cbxTelCmd->clear();
  for (int i = 0; i < kProgramCount; ++i) {
    CommandPaths[i] = kPrograms[i].file ? KorvJoinPath(dir, kPrograms[i].file) : std::string();
    cbxTelCmd->addItem(U(kPrograms[i].entry), Q(CommandPaths[i]));
  }
  if (command.empty()) return 0;
  // Starts at 1 because entry 0 has an empty path, which would match every command.
  for (int i = 1; i < kProgramCount; ++i) {
    const std::string& p = CommandPaths[i];
    // With the path /k/pingcmd, the command /k/pingcmd -t leaves " -t" with its leading blank.
    // /k/pingcmd2 matches as well and leaves "2", which FormShow then turns down.
    for (const std::string& prefix : {p, "\"" + p + "\""}) {
      if (StartsWithNoCase(command, prefix)) {
        rest = command.substr(prefix.size());
        return i;
      }
    }
  }
  return 0;
}

// Empty for entry 0 and for no selection (-1). The paths exist only after MatchProductCommand has
// run.
std::string TfmCmdProp::GetCommandPath() const {
  const int k = cbxTelCmd->currentIndex();
  return k >= 1 && k < kProgramCount ? CommandPaths[k] : std::string();
}

// Loads item_ into the widgets. The value type has to be set before the conditions, because its
// handler empties and refills both condition lists.
void TfmCmdProp::FormShow() {
  CenterOnOwner(this);
  std::string rest;
  int k = MatchProductCommand(item_->CommandLine, rest);
  edtTitle->setText(Q(item_->Title));
  if (k > 0) {
    // A match counts only if a blank follows the path; otherwise the full command line goes back
    // to entry 0. A listed command loses just the one blank that btnOkClick inserts, so further
    // blanks typed by the user are kept.
    const bool blank = !rest.empty() && rest.front() == ' ';
    if (item_->ListedCommand && blank) {
      rest.erase(0, 1);
    } else if (!blank) {
      rest = item_->CommandLine;
      k = 0;
    }
    edtCommand->setText(Q(rest));
  } else {
    edtCommand->setText(Q(item_->CommandLine));
  }
  cbxTelCmd->setCurrentIndex(k);
  cbxCmdNum->setChecked(item_->CommandNoMode == 1);
  cbxCmdNumClick();
  cbxWaitEndTimeUnit->setCurrentIndex(item_->WaitEndTimeUnit == 1 ? 1 : 0);
  cbxWaitEndTimeUnitChange();
  // Set after the range has changed with the unit, so the stored time is what ends up in the edit.
  edtWaitEndTime->setText(QString::number(item_->WaitEndTime));
  optRtnValTypeRange->setChecked(item_->RtnValueType != 0);
  optRtnValTypeUnique->setChecked(item_->RtnValueType == 0);
  optRtnValTypeUniqueClick();
  edtRtnValMin->setText(QString::number(item_->RtnValueMin));
  edtRtnValMax->setText(QString::number(item_->RtnValueMax));
  // The two Get calls below and those in btnOkClick rely on two actions being there. A shorter
  // list is replaced by two fresh actions in the item itself, even if the dialog is cancelled
  // later.
  if (item_->Actions.Count() < 2) {
    item_->Actions.FreeAll();
    item_->Actions.Add(std::make_unique<TKorvNetItemCmdRtnAction>());
    item_->Actions.Add(std::make_unique<TKorvNetItemCmdRtnAction>());
  }
  const bool range = optRtnValTypeRange->isChecked();
  auto show = [range](const TKorvNetItemCmdRtnAction& a, QCheckBox* c, QComboBox* b, QLineEdit* e) {
    c->setChecked(a.DoAction);
    // In the range list the stored code 4 is shown at position 2; in the other list code and
    // position are the same.
    b->setCurrentIndex(range && a.CommandType == kTimeoutCode ? kRangeTimeoutIndex : a.CommandType);
    e->setText(Q(a.CommandLine));
  };
  show(*item_->Actions.Get(0), chkAction1, cbxAction1, edtAction1);
  show(*item_->Actions.Get(1), chkAction2, cbxAction2, edtAction2);
  UpdateControls();
}

void TfmCmdProp::cbxCmdNumClick() { btnBrwCmd->setEnabled(!cbxCmdNum->isChecked()); }

// Both limits come to five minutes: 5 as minutes, 300 as seconds. ValidateInput reads them back
// from the up-down, so this must run whenever the unit changes.
void TfmCmdProp::cbxWaitEndTimeUnitChange() {
  udWaitEndTime->SetRange(1, cbxWaitEndTimeUnit->currentIndex() == 1 ? 5 : 300);
}

// Serves both radios. Rebuilding the lists puts both conditions back to the first entry, since a
// position can mean something else in the other list.
void TfmCmdProp::optRtnValTypeUniqueClick() {
  const bool unique = optRtnValTypeUnique->isChecked();
  for (QComboBox* list : {cbxAction1, cbxAction2}) {
    list->clear();
    if (unique)
      for (const char* t : kUniqueConditions) list->addItem(U(t));
    else
      for (const char* t : kRangeConditions) list->addItem(U(t));
    list->setCurrentIndex(0);
  }
  UpdateControls();
}

void TfmCmdProp::chkActionClick() { UpdateControls(); }

// The wait time and the return value are shared by both actions, so they open as soon as one is
// checked. The upper bound needs the range type as well.
void TfmCmdProp::UpdateControls() {
  const bool used = chkAction1->isChecked() || chkAction2->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{lbWaitEndTime, edtWaitEndTime, udWaitEndTime, cbxWaitEndTimeUnit,
                                                    lbRtnValType, optRtnValTypeUnique, optRtnValTypeRange, lbRtnVal,
                                                    edtRtnValMin})
    w->setEnabled(used);
  const bool range = used && optRtnValTypeRange->isChecked();
  lbRtnValRange->setEnabled(range);
  edtRtnValMax->setEnabled(range);
  for (QWidget* w : std::initializer_list<QWidget*>{cbxAction1, edtAction1, btnAction1})
    w->setEnabled(chkAction1->isChecked());
  for (QWidget* w : std::initializer_list<QWidget*>{cbxAction2, edtAction2, btnAction2})
    w->setEnabled(chkAction2->isChecked());
}

// Cancelling leaves the edit untouched and returns false. A chosen file replaces the whole text,
// including arguments typed there.
bool TfmCmdProp::BrowseInto(QLineEdit* edit) {
  TKorvSingleOpenDlg dlg(this, "dlgOpen", U("コマンドの指定"),
                         "実行ﾌｧｲﾙ(*.exe,*,bat,*.cmd)|*.exe;*.bat;*.cmd|すべてのﾌｧｲﾙ(*.*)|*.*");
  dlg.OfferCommands();
  if (!dlg.Execute(edit->text())) return false;
  edit->setText(dlg.FileName);
  return true;
}

void TfmCmdProp::btnBrwCmdClick() { BrowseInto(edtCommand); }

// Picks the edit by object name, so the name given to btnAction1 in the constructor must stay as
// it is.
void TfmCmdProp::btnActionClick(QPushButton* button) {
  BrowseInto(button->objectName() == "btnAction1" ? edtAction1 : edtAction2);
}

// Stops at the first bad field, shows an error and puts the focus there. With no action checked
// these fields are not checked at all, which is why btnOkClick has fallback values for them.
bool TfmCmdProp::ValidateInput() {
  if (!chkAction1->isChecked() && !chkAction2->isChecked()) return true;
  int v = 0;
  const int lo = udWaitEndTime->Min(), hi = udWaitEndTime->Max();
  if (!ToInt(edtWaitEndTime, v) || v < lo || v > hi) {
    ShowErrorMessage(QString::asprintf(S(U("コマンド終了待ち時間には %d - %dの値を指定して下さい")).c_str(), lo, hi));
    edtWaitEndTime->setFocus();
    return false;
  }
  const QString valueText =
      QString::asprintf(S(U("コマンド戻り値には %d から %d の値を指定して下さい")).c_str(), INT_MIN, INT_MAX);
  int minimum = 0, maximum = 0;
  if (!ToInt(edtRtnValMin, minimum)) {
    ShowErrorMessage(valueText);
    edtRtnValMin->setFocus();
    return false;
  }
  if (optRtnValTypeRange->isChecked()) {
    if (!ToInt(edtRtnValMax, maximum)) {
      ShowErrorMessage(valueText);
      edtRtnValMax->setFocus();
      return false;
    }
    // The bounds must differ: 5 to 6 passes, 5 to 5 is refused.
    if (minimum >= maximum) {
      ShowErrorMessage(U("コマンド戻り値の範囲指定が不正です"));
      edtRtnValMin->setFocus();
      return false;
    }
  }
  return true;
}

// Puts the command and the checked actions through RequestRefusal and stops at the first refusal.
// The text of an unchecked action is not judged, although btnOkClick still stores it.
bool TfmCmdProp::CheckRequestLines() {
  // Returns true when the line is refused and the message has been shown. For a listed program the
  // words are arguments only; otherwise the first word is taken off as the program, and an empty
  // line passes.
  auto refused = [this](QLineEdit* edit, const std::string& listedProgram) {
    std::vector<std::string> words = korv::SplitCommandWords(S(edit->text()));
    std::string program = listedProgram;
    if (program.empty()) {
      if (words.empty()) return false;
      program = words.front();
      words.erase(words.begin());
    }
    const std::string why = RequestRefusal(program, words);
    if (why.empty()) return false;
    ShowErrorMessage(Q(why));
    edit->setFocus();
    return true;
  };
  if (refused(edtCommand, cbxTelCmd->currentIndex() > 0 ? GetCommandPath() : std::string())) return false;
  if (chkAction1->isChecked() && refused(edtAction1, {})) return false;
  if (chkAction2->isChecked() && refused(edtAction2, {})) return false;
  return true;
}

// Nothing is written before both checks pass, so a refused OK leaves the item unchanged and the
// dialog open.
void TfmCmdProp::btnOkClick() {
  if (!ValidateInput() || !CheckRequestLines()) return;
  const bool used = chkAction1->isChecked() || chkAction2->isChecked();
  const bool range = optRtnValTypeRange->isChecked();
  item_->Title = S(edtTitle->text());
  if (cbxTelCmd->currentIndex() <= 0) {
    item_->CommandLine = S(edtCommand->text());
    item_->ListedCommand = false;
  } else {
    item_->ListedCommand = true;
    // The blank after the closing quote is written even without arguments. On the next load rest
    // is then " ", which FormShow accepts and cuts to an empty text; without it the program would
    // not be recognised.
    item_->CommandLine = "\"" + GetCommandPath() + "\" " + S(edtCommand->text());
  }
  item_->CommandNoMode = cbxCmdNum->isChecked() ? 1 : 0;
  item_->WaitEndTimeUnit = cbxWaitEndTimeUnit->currentIndex() == 1 ? 1 : 0;
  int v = 0;
  // Text that cannot be used becomes one minute in either unit: 1 for minutes, 60 for seconds.
  if (ToInt(edtWaitEndTime, v) && v >= udWaitEndTime->Min() && v <= udWaitEndTime->Max())
    item_->WaitEndTime = v;
  else  // only reached without an action (checked before otherwise)
    item_->WaitEndTime = item_->WaitEndTimeUnit == 1 ? 1 : 60;
  item_->RtnValueType = range ? 1 : 0;
  int minimum = 0;
  item_->RtnValueMin = ToInt(edtRtnValMin, minimum) ? minimum : 0;
  int maximum = 0;
  const bool maxOk = ToInt(edtRtnValMax, maximum);
  // For a range in use ValidateInput has proved the maximum to be above the minimum. Otherwise an
  // unfit maximum is replaced: minimum 3 with maximum 2 stores 4. At INT_MAX the + 1 would
  // overflow, so the minimum is repeated.
  if (used && range)
    item_->RtnValueMax = maximum;
  else if (maxOk && maximum > item_->RtnValueMin)
    item_->RtnValueMax = maximum;
  else
    item_->RtnValueMax = item_->RtnValueMin == INT_MAX ? INT_MAX : item_->RtnValueMin + 1;
  auto store = [range](TKorvNetItemCmdRtnAction& a, QCheckBox* c, QComboBox* b, QLineEdit* e) {
    a.DoAction = c->isChecked();
    const int index = b->currentIndex();
    // Reverses the mapping of FormShow: position 2 of the range list becomes 4. max turns the -1
    // of an empty selection into 0.
    a.CommandType = range && index == kRangeTimeoutIndex ? kTimeoutCode : std::max(index, 0);
    a.CommandLine = S(e->text());
  };
  store(*item_->Actions.Get(0), chkAction1, cbxAction1, edtAction1);
  store(*item_->Actions.Get(1), chkAction2, cbxAction2, edtAction2);
  accept();
}
