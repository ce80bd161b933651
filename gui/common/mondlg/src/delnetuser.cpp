#include "korv/forms/dialogs.h"
#include "korv/mondlg/delnetuser.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "korvdat.h"
#include "korvuser.h"
#include "monhelper.h"
#include "netdat.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

struct Buttons {
  QPushButton *del, *keep, *back, *details;
};

Buttons AddButtons(QDialog* dlg, QVBoxLayout* top, int* choice, const char* detailsName) {
  auto* row = new QHBoxLayout;
  Buttons b{new QPushButton(U("削除する"), dlg), new QPushButton(U("削除しない"), dlg),
            new QPushButton(U("定義画面に戻る"), dlg), new QPushButton(U("詳細を表示しない"), dlg)};
  b.del->setObjectName("btnDelSave");
  b.keep->setObjectName("btnNotDelSave");
  b.back->setObjectName("btnCancel");
  b.details->setObjectName(detailsName);
  row->addWidget(b.del);
  row->addWidget(b.keep);
  row->addWidget(b.back);
  top->addLayout(row);
  auto* line = new QFrame(dlg);
  line->setFrameShape(QFrame::HLine);
  top->addWidget(line);
  top->addWidget(b.details, 0, Qt::AlignLeft);
  QObject::connect(b.del, &QPushButton::clicked, dlg, [dlg, choice] {
    *choice = kDeleteChoiceDelete;
    dlg->accept();
  });
  QObject::connect(b.keep, &QPushButton::clicked, dlg, [dlg, choice] {
    *choice = kDeleteChoiceKeep;
    dlg->accept();
  });
  QObject::connect(b.back, &QPushButton::clicked, dlg, [dlg, choice] {
    *choice = kDeleteChoiceBack;
    dlg->accept();
  });
  return b;
}

void ToggleDetails(QDialog* dlg, QPushButton* button, bool& details, int small, int large) {
  dlg->resize(dlg->width(), details ? small : large);
  button->setText(details ? U("詳細を表示する") : U("詳細を表示しない"));
  details = !details;
}

}  // namespace

TfmDelNet::TfmDelNet(std::string netEntries, const TKorvGroupList* groups, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      text_(std::move(netEntries)),
      groups_(groups) {
  setObjectName("fmDelNet");
  setWindowTitle(KorvApplicationTitle());
  setModal(true);
  auto* top = new QVBoxLayout(this);
  top->addWidget(new QLabel(U("現在システムに存在しない連絡網が定義情報に含まれています。"), this));
  top->addWidget(new QLabel(U("定義から削除しますか？"), this));
  const Buttons b = AddButtons(this, top, &DeleteChoice, "btnDispDelNet");
  btnDelSave = b.del;
  btnNotDelSave = b.keep;
  btnCancel = b.back;
  btnDispDelNet = b.details;
  lvDelNet = new QTreeWidget(this);
  lvDelNet->setObjectName("lvDelNet");
  lvDelNet->setRootIsDecorated(false);
  lvDelNet->setHeaderLabels({U("連絡網ID"), U("ｸﾞﾙｰﾌﾟID")});
  top->addWidget(lvDelNet);
  resize(420, 360);
  connect(btnDispDelNet, &QPushButton::clicked, this,
          [this] { ToggleDetails(this, btnDispDelNet, details_, 170, 360); });
}

bool TfmDelNet::CheckNets() {
  Kept.clear();
  Missing.clear();
  const std::string defaultGroup = ReadDefaultGroupId();
  for (const std::string& entry : KorvSplitCommaText(text_)) {
    const size_t slash = entry.find('/');
    const std::string group = slash == std::string::npos ? defaultGroup : entry.substr(0, slash);
    const std::string net = slash == std::string::npos ? entry : entry.substr(slash + 1);
    if (groups_ && groups_->FindNet(group, net)) Kept.push_back(entry);
    else Missing.push_back({net, group});
  }
  return !Missing.empty();
}

std::string TfmDelNet::KeptCommaText() const { return KorvCommaText(Kept); }

void TfmDelNet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  lvDelNet->clear();
  for (const auto& m : Missing)
    new QTreeWidgetItem(lvDelNet, {QString::fromStdString(m.NetID), QString::fromStdString(m.GroupID)});
}

TfmDelUser::TfmDelUser(std::string userNames, const TKorvUserGroupList* groups, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      text_(std::move(userNames)),
      groups_(groups) {
  setObjectName("fmDelUser");
  setWindowTitle(KorvApplicationTitle());
  setModal(true);
  auto* top = new QVBoxLayout(this);
  top->addWidget(new QLabel(U("現在システムに存在しないユーザ、またはﾒｰﾙｱﾄﾞﾚｽを持たないユーザが"), this));
  top->addWidget(new QLabel(U("定義情報に含まれています。"), this));
  top->addWidget(new QLabel(U("削除しますか？"), this));
  const Buttons b = AddButtons(this, top, &DeleteChoice, "btnDispDelUser");
  btnDelSave = b.del;
  btnNotDelSave = b.keep;
  btnCancel = b.back;
  btnDispDelUser = b.details;
  auto list = [this, top](const char* caption, const char* name) {
    top->addWidget(new QLabel(U(caption), this));
    auto* l = new QTreeWidget(this);
    l->setObjectName(name);
    l->setRootIsDecorated(false);
    l->setHeaderLabels({U("ユーザ名")});
    top->addWidget(l);
    return l;
  };
  lvDelUser = list("存在しないユーザ一覧", "lvDelUser");
  lvNonMailUser = list("ﾒｰﾙｱﾄﾞﾚｽをもたないユーザ一覧", "lvNonMailUser");
  resize(420, 394);
  connect(btnDispDelUser, &QPushButton::clicked, this,
          [this] { ToggleDetails(this, btnDispDelUser, details_, 191, 394); });
}

bool TfmDelUser::CheckUsers() {
  MissingUsers.clear();
  NoMailUsers.clear();
  Kept.clear();
  for (const std::string& name : KorvSplitCommaText(text_)) {
    const TKorvNetUserList* group = groups_ ? groups_->Find(name) : nullptr;
    const TKorvNetUser* user = group ? group->FindNetUser(name) : nullptr;
    if (!user) {
      MissingUsers.push_back(name);
      continue;
    }
    bool mail = false;
    for (const auto& a : user->MailAddress) mail = mail || !a.empty();
    (mail ? Kept : NoMailUsers).push_back(name);
  }
  return !MissingUsers.empty() || !NoMailUsers.empty();
}

std::string TfmDelUser::KeptCommaText() const { return KorvCommaText(Kept); }

void TfmDelUser::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  lvDelUser->clear();
  lvNonMailUser->clear();
  for (const auto& n : MissingUsers) new QTreeWidgetItem(lvDelUser, {QString::fromStdString(n)});
  for (const auto& n : NoMailUsers) new QTreeWidgetItem(lvNonMailUser, {QString::fromStdString(n)});
}
