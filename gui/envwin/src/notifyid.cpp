// The dial restriction rule dialog.
#include "korv/envwin/notifyid.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "bprop_common.h"
#include "dialrulelib.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"
#include "monhelper.h"

using namespace envwin;

namespace {

// Plain characters are ASCII digits; '*' and '?' pass only when wildcards is set. An empty string
// passes, so the callers test for emptiness or an exact length themselves.
bool AllOf(std::string_view s, bool wildcards) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (wildcards && (c == '*' || c == '?')))) return false;
  return true;
}
bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }
// Exactly four digits; the number.
int FourDigits(std::string_view s) {
  // The length and digit tests come before std::stoi, which throws on text without a number. They
  // also bound the result to 0..9999, so -1 can stand for "not an ID": "0001" gives 1, "12" gives
  // -1.
  if (s.size() != 4 || !AllOf(s, false)) return -1;
  return std::stoi(std::string(s));
}

// Every item of the comma text passes; an empty field has none.
bool AllItemsPass(const QString& text, bool (*check)(std::string_view)) {
  const std::string s = S(text);
  // Blank text means the rule does not filter on this field, so it counts as correct. The early
  // return also keeps an empty string away from compact.front() below, which must not be called on
  // one.
  if (TrimBlanks(s).empty()) return true;
  for (const std::string& item : KorvSplitCommaText(s))
    if (!check(item)) return false;
  // Two commas in a row leave an empty item the split may drop.
  const std::string compact = [&] {
    // Builds a copy without the blanks outside quotes, so that an empty item shows up as two
    // adjacent commas: "0001, ,0002" becomes "0001,,0002" and is rejected. Blanks inside quotes
    // belong to the item and stay.
    std::string out;
    bool quoted = false;
    for (char c : s) {
      if (c == '"') quoted = !quoted;
      if (!quoted && (c == ' ' || c == '\t')) continue;
      out += c;
    }
    return out;
  }();
  // A leading comma is an empty first item and has no second comma beside it, hence the separate
  // test of the first character.
  return compact.find(",,") == std::string::npos && compact.front() != ',';
}

}  // namespace

bool TfmNotifyIdDlg::CheckNetIdItem(std::string_view item) {
  // The item is cut at the first slash. A second slash ends up in the net part, where AllOf
  // rejects it.
  const size_t slash = item.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view group = item.substr(0, slash), net = item.substr(slash + 1);
  if (group.empty() || group.size() > 3 || !AllOf(group, true)) return false;
  // The ID check applies to complete IDs only; a pattern is held to its length and characters. In
  // "002/100*" the group 002 goes through IsValidGroupId, while 100* has four permitted characters
  // and skips IsValidNetId.
  if (!HasWildcard(group) && !IsValidGroupId(group)) return false;
  if (net.empty() || net.size() > 4 || !AllOf(net, true)) return false;
  if (!HasWildcard(net) && !IsValidNetId(net)) return false;
  return true;
}

// Accepts a single four-digit ID, a range such as "1000-2000", or an open range such as "1000-".
// Both ends need all four digits.
bool TfmNotifyIdDlg::CheckNotifyIdItem(std::string_view item) {
  const size_t dash = item.find('-');
  if (dash == std::string_view::npos) return FourDigits(item) >= 0;
  const int first = FourDigits(item.substr(0, dash));
  if (first < 0) return false;
  const std::string_view rest = item.substr(dash + 1);
  if (rest.empty()) return true;
  const int last = FourDigits(rest);
  // A malformed end comes back as -1 and so fails the same comparison, as first is at least 0
  // here: "1000-20" compares -1 with 1000. The comparison is strict, so "1000-1000" is refused
  // too.
  return last > first;
}

// A null rule means a new one is being entered. In that case rule_ stays null until btnOKClick has
// added the rule to the set of dialLimit. The widgets are built first, then filled from the rule
// or with defaults.
TfmNotifyIdDlg::TfmNotifyIdDlg(QWidget* owner, TKorvDialLimit* dialLimit, KorvDlimRule* rule)
    : QDialog(owner, DialogFlags()), dialLimit_(dialLimit), rule_(rule) {
  setObjectName("fmNotifyIdDlg");
  setModal(true);
  setWindowTitle(U("通知IDの指定"));
  auto* top = new QVBoxLayout(this);
  auto* comment = new QHBoxLayout;
  auto* commentLabel = new QLabel(U("説明(&D)"), this);
  edtComment = new QLineEdit(this);
  edtComment->setObjectName("edtComment");
  SetBuddy(commentLabel, edtComment);
  comment->addWidget(commentLabel);
  comment->addWidget(edtComment, 1);
  top->addLayout(comment);
  // Builds one filter group. The edit is passed as a reference to the pointer, so the dialog's own
  // member is set.
  auto filter = [&](const char* title, const char* label, QLineEdit*& edit, const char* name, const char* hint,
                    const char* example) {
    auto* grp = new QGroupBox(U(title), this);
    auto* gl = new QGridLayout(grp);
    auto* l = new QLabel(U(label), grp);
    edit = new QLineEdit(grp);
    edit->setObjectName(name);
    SetBuddy(l, edit);
    gl->addWidget(l, 0, 0);
    gl->addWidget(edit, 0, 1);
    for (const char* t : {hint, example}) {
      auto* h = new QLabel(U(t), grp);
      h->setStyleSheet("color: gray");
      // rowCount() is the next free row: the hint goes to row 1, the example to row 2, both under
      // the edit in column 1.
      gl->addWidget(h, gl->rowCount(), 1);
    }
    top->addWidget(grp);
  };
  filter("連絡網IDで制限対象を絞り込む", "連絡網ID(&N)", edtLimitNid, "edtLimitNid",
         "カンマ区切りでの複数指定や、ワイルドカード指定も可能です。", "（例）001/1000,002/100*");
  filter("通知IDで制限対象を絞り込む", "通知ID(&I)", edtLimitNotifyId, "edtLimitNotifyId",
         "カンマ区切りでの複数指定や、「最小値-最大値」という書式での範囲指定も可能です。", "（例）0001,1000-2000");
  auto* ap = new QGroupBox(U("dialcmdコマンドの優先度で制限対象を絞り込む"), this);
  auto* al = new QGridLayout(ap);
  // Box i stands for priority i + 1, in its caption, its shortcut and its object name. Loading and
  // saving use the same zero-based index for the flags.
  for (int i = 0; i < 5; ++i) {
    chkLimitAp[i] = new QCheckBox(QStringLiteral("&%1").arg(i + 1), ap);
    chkLimitAp[i]->setObjectName(QStringLiteral("chkLimitAp%1").arg(i + 1));
    al->addWidget(chkLimitAp[i], 0, i);
  }
  al->addWidget(new QLabel(U("高"), ap), 1, 0);
  al->addWidget(new QLabel(U("低"), ap), 1, 4, Qt::AlignRight);
  top->addWidget(ap);
  chkLimitCond = new QCheckBox(U("条件（発生頻度）(&O)"), this);
  chkLimitCond->setObjectName("chkLimitCond");
  top->addWidget(chkLimitCond);
  auto* cond = new QGridLayout;
  // The pattern lets only digits in but also accepts an empty field, and five digits reach 99999.
  // The real limits are therefore tested in CheckInput.
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
  lblRuleSec = new QLabel(U("単位時間(秒)(&T)"), this);
  edtRuleSec = new QLineEdit(this);
  edtRuleSec->setObjectName("edtRuleSec");
  edtRuleSec->setMaxLength(5);
  lblRuleCount = new QLabel(U("回数(&C)"), this);
  edtRuleCount = new QLineEdit(this);
  edtRuleCount->setObjectName("edtRuleCount");
  edtRuleCount->setMaxLength(4);
  for (QLineEdit* e : {edtRuleSec, edtRuleCount}) {
    e->setValidator(digits);
    e->setAlignment(Qt::AlignRight);
  }
  SetBuddy(lblRuleSec, edtRuleSec);
  SetBuddy(lblRuleCount, edtRuleCount);
  chkCountRestricted = new QCheckBox(U("発信制限したdialcmdコマンドも数える(&R)"), this);
  chkCountRestricted->setObjectName("chkCountRestricted");
  cond->addWidget(lblRuleSec, 0, 0);
  cond->addWidget(edtRuleSec, 0, 1);
  cond->addWidget(lblRuleCount, 0, 2);
  cond->addWidget(edtRuleCount, 0, 3);
  cond->addWidget(chkCountRestricted, 1, 0, 1, 4);
  top->addLayout(cond);
  auto* row = new QHBoxLayout;
  row->addStretch();
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(U("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  row->addWidget(btnOK);
  row->addWidget(btnCancel);
  top->addLayout(row);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  // clicked comes from the operator only; setChecked in the code does not emit it. That is why the
  // constructor ends with its own call of UpdateCondControls.
  connect(chkLimitCond, &QCheckBox::clicked, this, [this] { chkLimitCondClick(); });

  // Load.
  if (rule_ != nullptr) {
    setWindowTitle(U("発信制限ルールのプロパティ - %1").arg(Korv_DlimRule_GetLid(rule_)));
    auto text = [](const char* s) { return Q(s ? s : ""); };
    edtComment->setText(text(Korv_DlimRule_GetComment(rule_)));
    edtLimitNid->setText(text(Korv_DlimRule_GetNid(rule_)));
    edtLimitNotifyId->setText(text(Korv_DlimRule_GetNotifyID(rule_)));
    // The array must have room for the five boxes, as the loop below and the one in btnOKClick run
    // over indexes 0 to 4.
    int32_t flags[KORV_DLIM_AP_COUNT] = {};
    Korv_DlimRule_GetAp(rule_, flags);
    for (int i = 0; i < 5; ++i) chkLimitAp[i]->setChecked(flags[i] != 0);
    const int seconds = Korv_DlimRule_GetCondSecond(rule_), count = Korv_DlimRule_GetCondCount(rule_),
              method = Korv_DlimRule_GetMeth(rule_);
    // The condition counts as present only if all three values are usable. With 60 seconds and a
    // count of 0 the box is cleared and both fields stay empty.
    if (seconds < 1 || count < 1 || method == -1) {
      chkLimitCond->setChecked(false);
      chkCountRestricted->setChecked(false);
    } else {
      chkLimitCond->setChecked(true);
      edtRuleSec->setText(QString::number(seconds));
      edtRuleCount->setText(QString::number(count));
      chkCountRestricted->setChecked(method == 1);
    }
  } else {
    setWindowTitle(U("発信制限ルールのプロパティ - 新規"));
    // All priorities start checked, so a new rule passes the "at least one" test in CheckInput
    // without further input.
    for (QCheckBox* c : chkLimitAp) c->setChecked(true);
    chkLimitCond->setChecked(false);
    chkCountRestricted->setChecked(false);
  }
  UpdateCondControls();
}

// Only the enabled state changes. The typed values survive, so clearing the box and checking it
// again brings them back into use.
void TfmNotifyIdDlg::UpdateCondControls() {
  const bool on = chkLimitCond->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{lblRuleSec, edtRuleSec, lblRuleCount, edtRuleCount,
                                                    chkCountRestricted})
    w->setEnabled(on);
}

void TfmNotifyIdDlg::chkLimitCondClick() { UpdateCondControls(); }

// Stops at the first failing field, so the operator deals with one message at a time. The two ID
// fields come first, then the priorities, then the condition.
bool TfmNotifyIdDlg::CheckInput() {
  if (!AllItemsPass(edtLimitNid->text(), &CheckNetIdItem)) {
    ShowWarningMessage(U("連絡網IDの指定に誤りがあります"));
    return false;
  }
  if (!AllItemsPass(edtLimitNotifyId->text(), &CheckNotifyIdItem)) {
    ShowWarningMessage(U("通知IDの指定に誤りがあります"));
    return false;
  }
  if (std::none_of(std::begin(chkLimitAp), std::end(chkLimitAp), [](QCheckBox* c) { return c->isChecked(); })) {
    ShowWarningMessage(U("優先度は一つ以上選択してください。"));
    return false;
  }
  // Without the condition the seconds and count may be blank and are not saved, so they are not
  // checked.
  if (!chkLimitCond->isChecked()) return true;
  return CheckIntegerRange(edtRuleSec, 1, 86400, "単位時間は %d - %d の値を指定して下さい") &&
         CheckIntegerRange(edtRuleCount, 1, 3600, "回数は %d - %d の値を指定してください");
}

void TfmNotifyIdDlg::btnOKClick() {
  // Nothing has been written to a rule yet, so a failed check leaves the dialog open and the rule
  // as it was.
  if (!CheckInput()) return;
  const bool created = rule_ == nullptr;
  KorvDlimRule* rule = created ? Korv_DlimRule_Create() : rule_;
  if (rule == nullptr) {
    ShowErrorMessage(U("予期せぬエラーが発生しました"));
    QApplication::exit(1);
    return;
  }
  // From here an existing rule is changed directly, not through a copy. All checks of the input
  // must therefore lie above this line.
  Korv_DlimRule_SetComment(rule, S(edtComment->text()).c_str());
  Korv_DlimRule_SetNid(rule, S(edtLimitNid->text()).c_str());
  Korv_DlimRule_SetNotifyID(rule, S(edtLimitNotifyId->text()).c_str());
  int32_t flags[KORV_DLIM_AP_COUNT] = {};
  for (int i = 0; i < 5; ++i) flags[i] = chkLimitAp[i]->isChecked() ? 1 : 0;
  Korv_DlimRule_SetAp(rule, flags);
  if (chkLimitCond->isChecked()) {
    Korv_DlimRule_SetCondSecond(rule, edtRuleSec->text().trimmed().toInt());
    Korv_DlimRule_SetCondCount(rule, edtRuleCount->text().trimmed().toInt());
    Korv_DlimRule_SetMeth(rule, chkCountRestricted->isChecked() ? 1 : 0);
  } else {
    Korv_DlimRule_DisableCond(rule);
  }
  if (created) {
    if (Korv_Dlim_Add_Rule(dialLimit_->Handle(), rule) != 0) {
      // A rule the set refused still belongs to this method and is freed here. rule_ is still
      // null, so another press of OK starts again with a fresh rule.
      Korv_DlimRule_Free(rule);
      ShowErrorMessage(U("発信制限ルールを追加できません"));
      return;
    }
    // Set only after the set has taken the rule, so that the update below has a rule on both
    // paths.
    rule_ = rule;
  }
  Korv_DlimRule_Update(rule_);
  accept();
}
