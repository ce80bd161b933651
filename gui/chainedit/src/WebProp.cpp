/*
 * Lets the user edit one web notification item in a modal dialog. The constructor builds the
 * widgets without reading the item, FormShow fills them from item_ on the first show, and
 * btnOKClick checks the input and writes it back before accepting. Four pairs of radio buttons
 * hold 0/1 settings, and their click handlers enable the buttons that depend on the choice. The
 * calendar and schedule buttons work on the item's own Calender and Schedule objects, so that data
 * does not pass through the widgets.
 */
#include "korv/chainedit/WebProp.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "korv/chainedit/ceutil.h"
#include "korv/envdlg/opendlg.h"
#include "korv/forms/dialogs.h"
#include "monhelper.h"
#include "netdat.h"

using namespace korv::chainedit;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

constexpr int kWebScheduleColumn = 10;

// A pair of radio buttons in their own group: neither may be checked.
void SetPair(QRadioButton* first, QRadioButton* second, int value) {
  // An exclusive group does not let its checked button be unchecked from code, so exclusiveness is
  // off while both states are set. With value 2, for example, both end up unchecked.
  QButtonGroup* group = first->group();
  group->setExclusive(false);
  first->setChecked(value == 0);
  second->setChecked(value == 1);
  group->setExclusive(true);
}

// Inverse of SetPair. If neither button is checked, the stored value comes back as it was: an item
// loaded with 2 and not clicked is saved with 2 again.
int PairValue(QRadioButton* first, QRadioButton* second, int unchanged) {
  return first->isChecked() ? 0 : second->isChecked() ? 1 : unchanged;
}

}  // namespace

// Keeps item as a plain pointer, so the item must outlive the dialog. NetId and GroupId are not
// set here, although the calendar and schedule buttons pass them on.
TfmWebProp::TfmWebProp(QWidget* owner, TKorvNetItemWeb* item)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      item_(item) {
  setObjectName("fmWebProp");
  setModal(true);
  setWindowTitle(U("Web通知のプロパティ"));
  auto* top = new QVBoxLayout(this);
  auto* titleRow = new QHBoxLayout;
  edtCaption = Named(new QLineEdit(this), "edtCaption");
  auto* lbCaption = new QLabel(U("ﾀｲﾄﾙ(&T):"), this);
  SetBuddy(lbCaption, edtCaption);
  titleRow->addWidget(lbCaption);
  titleRow->addWidget(edtCaption);
  top->addLayout(titleRow);

  auto* grpNotifyFile = Named(new QGroupBox(U("通知ﾒｯｾｰｼﾞﾌｧｲﾙ(&N)"), this), "grpNotifyFile");
  auto* notify = new QGridLayout(grpNotifyFile);
  edtNotifyFile = Named(new QLineEdit(grpNotifyFile), "edtNotifyFile");
  btnSelNotify = Named(new QPushButton("...", grpNotifyFile), "btnSelNotify");
  chkAutoRead = Named(new QCheckBox(U("自動的に読み上げる(&R)"), grpNotifyFile), "chkAutoRead");
  notify->addWidget(edtNotifyFile, 0, 0);
  notify->addWidget(btnSelNotify, 0, 1);
  notify->addWidget(chkAutoRead, 1, 0);
  top->addWidget(grpNotifyFile);

  auto* grpImage = Named(new QGroupBox(U("ﾏﾙﾁﾒﾃﾞｨｱ情報の設定(&I):"), this), "grpImage");
  auto* image = new QGridLayout(grpImage);
  // first and second are references to the member pointers, which this lambda fills. The four
  // image buttons share one parent, and Qt would treat them as a single exclusive set; a
  // QButtonGroup per row keeps location and type independent.
  auto pair = [&](int row, const char* label, const char* a, const char* aName, const char* b, const char* bName,
                  QRadioButton*& first, QRadioButton*& second) {
    first = Named(new QRadioButton(U(a), grpImage), aName);
    second = Named(new QRadioButton(U(b), grpImage), bName);
    auto* group = new QButtonGroup(grpImage);
    group->addButton(first);
    group->addButton(second);
    auto* l = new QLabel(U(label), grpImage);
    SetBuddy(l, first);
    auto* r = new QHBoxLayout;
    r->addWidget(first);
    r->addWidget(second);
    r->addStretch(1);
    image->addWidget(l, row, 0);
    image->addLayout(r, row, 1);
  };
  pair(0, "ﾏﾙﾁﾒﾃﾞｨｱ情報の場所(&L):", "ﾛｰｶﾙ", "optImgLocal", "Webｻｰﾊﾞ", "optImgServer", optImgLocal, optImgServer);
  pair(1, "ﾏﾙﾁﾒﾃﾞｨｱ情報の種別(&T):", "文字", "optImgString", "ﾌｧｲﾙ", "optImgFile", optImgString, optImgFile);
  edtImgFile = Named(new QLineEdit(grpImage), "edtImgFile");
  btnSelImg = Named(new QPushButton("...", grpImage), "btnSelImg");
  auto* lbImg = new QLabel(U("ﾏﾙﾁﾒﾃﾞｨｱ情報(&F):"), grpImage);
  SetBuddy(lbImg, edtImgFile);
  auto* imgRow = new QHBoxLayout;
  imgRow->addWidget(edtImgFile);
  imgRow->addWidget(btnSelImg);
  image->addWidget(lbImg, 2, 0);
  image->addLayout(imgRow, 2, 1);
  top->addWidget(grpImage);

  // SetPair uses group() of the first button without a null test, so these pairs need a
  // QButtonGroup too, even though each box holds just two radio buttons.
  auto option = [&](const char* caption, const char* groupName, const char* button, const char* noneName,
                    const char* setName, const char* buttonName, QRadioButton*& none, QRadioButton*& set,
                    QPushButton*& b) {
    auto* box = Named(new QGroupBox(U(caption), this), groupName);
    auto* row = new QHBoxLayout(box);
    none = Named(new QRadioButton(U("指定しない"), box), noneName);
    set = Named(new QRadioButton(U("個別に設定"), box), setName);
    auto* group = new QButtonGroup(box);
    group->addButton(none);
    group->addButton(set);
    b = Named(new QPushButton(U(button), box), buttonName);
    row->addWidget(none);
    row->addWidget(set);
    row->addWidget(b);
    return box;
  };
  auto* calsch = new QHBoxLayout;
  calsch->addWidget(
      option("ｶﾚﾝﾀﾞｰ(&C):", "grpWebCal", "設定(&A)...", "optNoCal", "optDefCal", "btnDefCal", optNoCal, optDefCal, btnDefCal));
  calsch->addWidget(
      option("ｽｹｼﾞｭｰﾙ(&S):", "grpWebSch", "設定(&H)...", "optNoSch", "optDefSch", "btnDefSch", optNoSch, optDefSch, btnDefSch));
  top->addLayout(calsch);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOK = Named(new QPushButton("OK", this), "btnOK");
  btnOK->setDefault(true);
  btnClose = Named(new QPushButton(U("キャンセル"), this), "btnClose");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnClose);
  top->addLayout(buttons);

  // clicked comes from the user's clicks and not from setChecked, so FormShow has to call these
  // handlers itself after setting the buttons.
  for (QRadioButton* r : {optImgLocal, optImgServer, optImgString, optImgFile})
    connect(r, &QRadioButton::clicked, this, [this] { OnImgTypeCheck(); });
  connect(optNoCal, &QRadioButton::clicked, this, [this] { OnWebCalCheck(); });
  connect(optDefCal, &QRadioButton::clicked, this, [this] { OnWebCalCheck(); });
  connect(optNoSch, &QRadioButton::clicked, this, [this] { OnWebSchCheck(); });
  connect(optDefSch, &QRadioButton::clicked, this, [this] { OnWebSchCheck(); });
  connect(btnSelNotify, &QPushButton::clicked, this, [this] { btnSelNotifyClick(); });
  connect(btnSelImg, &QPushButton::clicked, this, [this] { btnSelImgClick(); });
  connect(btnDefCal, &QPushButton::clicked, this, [this] { btnDefCalClick(); });
  connect(btnDefSch, &QPushButton::clicked, this, [this] { btnDefSchClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
}

void TfmWebProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window can receive several show events, for instance when it is hidden and shown again.
  // Filling the fields once keeps text the user has already typed.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TfmWebProp::FormShow() {
  CenterOnOwner(this);
  edtCaption->setText(Q(item_->Title));
  edtNotifyFile->setText(Q(item_->WebMessage));
  chkAutoRead->setChecked(item_->AutoRead);
  SetPair(optImgLocal, optImgServer, item_->ImageLocationType);
  SetPair(optImgString, optImgFile, item_->WebImageType);
  edtImgFile->setText(Q(item_->WebImage));
  // Reads both image pairs, so it has to follow both SetPair calls.
  OnImgTypeCheck();
  SetPair(optNoCal, optDefCal, item_->UseCalender);
  OnWebCalCheck();
  SetPair(optNoSch, optDefSch, item_->UseSchedule);
  OnWebSchCheck();
}

// Browsing fits a file on this machine: location 0 with type 1 enables the button, while location
// 1 with type 1 leaves the path to be typed.
void TfmWebProp::OnImgTypeCheck() { btnSelImg->setEnabled(optImgFile->isChecked() && optImgLocal->isChecked()); }
void TfmWebProp::OnWebCalCheck() { btnDefCal->setEnabled(optDefCal->isChecked()); }
void TfmWebProp::OnWebSchCheck() { btnDefSch->setEnabled(optDefSch->isChecked()); }

void TfmWebProp::btnSelNotifyClick() {
  TKorvSingleOpenDlg dlg(this, "dlgSelNotify", U("通知メッセージの指定"), "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt");
  if (dlg.Execute(edtNotifyFile->text())) edtNotifyFile->setText(dlg.FileName);
}

void TfmWebProp::btnSelImgClick() {
  TKorvSingleOpenDlg dlg(this, "dlgSelImg", U("ﾏﾙﾁﾒﾃﾞｨｱﾌｧｲﾙの指定"),
                         "ﾏﾙﾁﾒﾃﾞｨｱﾌｧｲﾙ(*.gif,*.jpg,*.wav,*.mid,*.rmi,*.avi)|*.gif;*.jpg;*.wav;*.mid;*.rmi;*.avi|"
                         "すべてのﾌｧｲﾙ(*.*)|*.*");
  if (dlg.Execute(edtImgFile->text())) edtImgFile->setText(dlg.FileName);
}

void TfmWebProp::btnDefCalClick() {
  // Calender is handed over as a reference to the owning pointer, since EditOwnCalender creates
  // the object when the item has none yet.
  EditOwnCalender(this, item_->Calender, item_->CalenderFile, NetId, GroupId);
}

void TfmWebProp::btnDefSchClick() {
  EditOwnSchedule(this, item_->Schedule, item_->ScheduleFile, NetId, GroupId, U("Web通知"), kWebScheduleColumn);
}

// Stops at the first refused field, so the user sees one message at a time and the focus lands on
// the field it is about.
bool TfmWebProp::ValidateInput() {
  auto refused = [](QLineEdit* edit) {
    // Blanks are trimmed for the test alone; btnOKClick stores the text as typed.
    const std::string name = TrimBlanks(S(edit->text()));
    // An empty field names no file.
    if (name.empty() || !PathContainsReservedName(name)) return false;
    edit->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U("このファイル名は指定できません"));
    return true;
  };
  if (refused(edtNotifyFile)) return false;
  // With the text type chosen the same field holds plain text, not a path, so it is not tested.
  if (optImgFile->isChecked() && refused(edtImgFile)) return false;
  return true;
}

// The fields reach the item only after the input has passed. A refusal returns without accept(),
// which leaves the dialog open for correction.
void TfmWebProp::btnOKClick() {
  if (!ValidateInput()) return;
  item_->Title = S(edtCaption->text());
  item_->WebMessage = S(edtNotifyFile->text());
  item_->AutoRead = chkAutoRead->isChecked();
  item_->WebImage = S(edtImgFile->text());
  item_->ImageLocationType = PairValue(optImgLocal, optImgServer, item_->ImageLocationType);
  item_->WebImageType = PairValue(optImgString, optImgFile, item_->WebImageType);
  item_->UseCalender = PairValue(optNoCal, optDefCal, item_->UseCalender);
  item_->UseSchedule = PairValue(optNoSch, optDefSch, item_->UseSchedule);
  accept();
}
