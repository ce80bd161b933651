/*
 * Builds the power action and usage condition controls as shared parts that a dialog places on its
 * own pages, and moves usage values between those controls and plain numbers. A dialog first calls
 * the build methods, which create the widgets and fill the pointers; after that it may wire, load,
 * store and enable them. Combo boxes are read and set by index, so the order of their entries is
 * part of the stored data. The small factory functions at the top give each widget a parent, which
 * owns it, and an object name.
 */
#include "korv/powergrped/powerctl.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cctype>

#include "Pwrmondat.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/updown.h"
#include "korv/powergrped/defdlgs.h"

namespace korv::powergrped {

// The parent deletes the field, so the caller keeps a plain pointer. maxLength counts QString
// units, not bytes, which is why byte limits need a check of their own.
QLineEdit* Edit(QWidget* parent, const char* name, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setMaxLength(maxLength);
  return e;
}

// Filling an empty combo box makes Qt select entry 0, so a new box has a valid index even before
// anything is loaded.
QComboBox* Combo(QWidget* parent, const char* name, const QStringList& items) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItems(items);
  return c;
}

// Radio buttons with the same parent exclude each other in Qt, so the parent passed here decides
// which options form one choice.
QRadioButton* Radio(QWidget* parent, const char* text, const char* name) {
  auto* r = new QRadioButton(QString::fromUtf8(text), parent);
  r->setObjectName(name);
  return r;
}

}  // namespace korv::powergrped

using korv::powergrped::Combo;
using korv::powergrped::Edit;
using korv::powergrped::Radio;

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

// Creates the controls for a computer's power action and returns the group box for the caller to
// place. Must run before WireCountdownMessage and before any of these fields is loaded.
QGroupBox* TKorvPowerControls::BuildPcPowerGroup(QWidget* parent, const QString& title) {
  auto* pc = new QGroupBox(title, parent);
  auto* pcf = new QFormLayout(pc);
  cbxPCPwrAction = Combo(pc, "cbxPCPwrAction", PowerActionItems());
  pcf->addRow(U("電源制御方法(&T):"), cbxPCPwrAction);
  cbxPCPwrApp = Combo(pc, "cbxPCPwrApp", {U("終了するまで待つ"), U("強制終了する")});
  pcf->addRow(U("起動中のｱﾌﾟﾘｹｰｼｮﾝ(&A):"), cbxPCPwrApp);
  cbxPCPwrShdCode = Combo(pc, "cbxPCPwrShdCode", ShutdownReasonItems());
  pcf->addRow(U("終了ｺｰﾄﾞ(&E):"), cbxPCPwrShdCode);
  auto* wt = new QHBoxLayout;
  // Two characters are enough for the largest wait, 60, in either unit; the unit box stores 0 for
  // seconds and 1 for minutes.
  edtPCPwrWaitTime = Edit(pc, "edtPCPwrWaitTime", 2);
  udPCPwrWaitTime = new TKorvEditUpDown(edtPCPwrWaitTime, "udPCPwrWaitTime", 0, 60);
  cbxPCPwrWaitTime = Combo(pc, "cbxPCPwrWaitTime", {U("秒"), U("分")});
  wt->addWidget(edtPCPwrWaitTime);
  wt->addWidget(udPCPwrWaitTime);
  wt->addWidget(cbxPCPwrWaitTime);
  wt->addStretch(1);
  pcf->addRow(BuddyLabel(U("待機時間(&W):"), edtPCPwrWaitTime, pc), wt);
  auto* mh = new QHBoxLayout;
  edtPCPwrCdMsg = Edit(pc, "edtPCPwrCdMsg", 32767);
  btnPCPwrCdMsg = new QPushButton("...", pc);
  btnPCPwrCdMsg->setObjectName("btnPCPwrCdMsg");
  // Push buttons in a dialog are automatic defaults, so without this Enter in the message field
  // could open the file dialog.
  btnPCPwrCdMsg->setAutoDefault(false);
  mh->addWidget(edtPCPwrCdMsg, 1);
  mh->addWidget(btnPCPwrCdMsg);
  pcf->addRow(BuddyLabel(U("表示ﾒｯｾｰｼﾞ(&M):"), edtPCPwrCdMsg, pc), mh);
  auto* kh = new QHBoxLayout;
  // Both options have the group box as parent and so exclude each other without a button group.
  optPCPwrCdMsg_String = Radio(pc, "文字(&C)", "optPCPwrCdMsg_String");
  optPCPwrCdMsg_File = Radio(pc, "ﾌｧｲﾙ(&F)", "optPCPwrCdMsg_File");
  kh->addWidget(optPCPwrCdMsg_String);
  kh->addWidget(optPCPwrCdMsg_File);
  kh->addStretch(1);
  pcf->addRow(QString(), kh);
  return pc;
}

QGroupBox* TKorvPowerControls::BuildAcPowerGroup(QWidget* parent, const QString& title) {
  auto* ac = new QGroupBox(title, parent);
  auto* acf = new QFormLayout(ac);
  cbxACPwrAction = Combo(ac, "cbxACPwrAction", PowerActionItems());
  acf->addRow(U("電源制御方法(&S):"), cbxACPwrAction);
  return ac;
}

// Connects what BuildPcPowerGroup created. The callback and title are captured by value because
// the handlers run long after this call has returned; the owner as context ends the connections
// when it is destroyed.
void TKorvPowerControls::WireCountdownMessage(QWidget* owner, const QString& pickTitle,
                                              const std::function<void()>& changed) {
  for (QRadioButton* r : {optPCPwrCdMsg_String, optPCPwrCdMsg_File})
    QObject::connect(r, &QRadioButton::clicked, owner, [changed] { changed(); });
  QObject::connect(btnPCPwrCdMsg, &QPushButton::clicked, owner, [this, owner, pickTitle] {
    // Cancelling yields an empty name, and the text already in the field is then kept.
    const QString f = QFileDialog::getOpenFileName(owner, pickTitle, QString(), U("ﾃｷｽﾄﾌｧｲﾙ(*.txt)"));
    if (!f.isEmpty()) edtPCPwrCdMsg->setText(f);
  });
}

// Adds the memory and disk conditions to the caller's column. The two condition options are
// children of the page, so they exclude each other and other options placed directly on it;
// kindLabel only adds a caption before the memory kinds.
void TKorvUsageControls::BuildUsageRows(QWidget* page, QVBoxLayout* column, bool kindLabel) {
  const QStringList range{U("以下"), U("以上")};
  auto row = [&] {
    auto* h = new QHBoxLayout;
    column->addLayout(h);
    return h;
  };
  auto* r3 = row();
  optPCMonTypeMem = Radio(page, "ﾒﾓﾘ使用率が", "optPCMonTypeMem");
  edtPCMonTypeMemVal = Edit(page, "edtPCMonTypeMemVal", 3);
  cbxPCMonTypeMemValRange = Combo(page, "cbxPCMonTypeMemValRange", range);
  // The memory kinds get a panel of their own. As direct children of the page they would share one
  // exclusive choice with the conditions, and picking a kind would uncheck the memory condition.
  auto* kind = new QWidget(page);
  auto* kh = new QHBoxLayout(kind);
  kh->setContentsMargins(0, 0, 0, 0);
  if (kindLabel) kh->addWidget(new QLabel(U("ﾒﾓﾘ種別:"), kind));
  optMemTypeVir = Radio(kind, "仮想ﾒﾓﾘ", "optMemTypeVir");
  optMemTypePhy = Radio(kind, "物理ﾒﾓﾘ", "optMemTypePhy");
  kh->addWidget(optMemTypeVir);
  kh->addWidget(optMemTypePhy);
  r3->addWidget(optPCMonTypeMem);
  r3->addWidget(edtPCMonTypeMemVal);
  r3->addWidget(new QLabel("%", page));
  r3->addWidget(cbxPCMonTypeMemValRange);
  r3->addWidget(kind);
  r3->addStretch(1);
  optPCMonTypeDisk = Radio(page, "ﾃﾞｨｽｸ使用率が条件に一致するとき", "optPCMonTypeDisk");
  column->addWidget(optPCMonTypeDisk);
  auto* r4 = row();
  QStringList drives;
  // One entry per letter, A at index 0 to Z at index 25.
  for (char c = 'A'; c <= 'Z'; ++c) drives << QString(QChar(c));
  cbxPCMonTypeDiskDrive = Combo(page, "cbxPCMonTypeDiskDrive", drives);
  edtPCMonTypeDiskVal = Edit(page, "edtPCMonTypeDiskVal", 3);
  cbxPCMonTypeDiskValRange = Combo(page, "cbxPCMonTypeDiskValRange", range);
  r4->addSpacing(20);
  r4->addWidget(new QLabel(U("監視するﾄﾞﾗｲﾌﾞ:"), page));
  r4->addWidget(cbxPCMonTypeDiskDrive);
  r4->addWidget(new QLabel(U("監視条件:"), page));
  r4->addWidget(edtPCMonTypeDiskVal);
  r4->addWidget(new QLabel("%", page));
  r4->addWidget(cbxPCMonTypeDiskValRange);
  r4->addStretch(1);
}

// Virtual memory is the default when neither kind is chosen, while a choice the caller has made
// stays. A range of 1 selects "or more"; any other number selects "or less".
void TKorvUsageControls::LoadUsage(int memVal, int memRange, int diskVal, int diskRange, const std::string& drive) {
  if (!optMemTypeVir->isChecked() && !optMemTypePhy->isChecked()) optMemTypeVir->setChecked(true);
  edtPCMonTypeMemVal->setText(QString::number(memVal));
  cbxPCMonTypeMemValRange->setCurrentIndex(memRange == 1 ? 1 : 0);
  edtPCMonTypeDiskVal->setText(QString::number(diskVal));
  cbxPCMonTypeDiskValRange->setCurrentIndex(diskRange == 1 ? 1 : 0);
  cbxPCMonTypeDiskDrive->setCurrentIndex(DriveLetterToIndex(drive));
}

// Does not store the memory kind, which the caller reads from the options itself. Unusable
// percentages become 20: "75" gives 75, while "101" and an empty field both give 20.
void TKorvUsageControls::StoreUsage(int& memVal, int& memRange, int& diskVal, int& diskRange,
                                    std::string& drive) const {
  const auto number = [](const QLineEdit* e) {
    bool ok = false;
    const int v = e->text().trimmed().toInt(&ok);
    return ok && v >= 0 && v <= 100 ? v : 20;
  };
  memVal = number(edtPCMonTypeMemVal);
  memRange = cbxPCMonTypeMemValRange->currentIndex();
  diskVal = number(edtPCMonTypeDiskVal);
  diskRange = cbxPCMonTypeDiskValRange->currentIndex();
  drive = DriveIndexToLetter(cbxPCMonTypeDiskDrive->currentIndex());
  // Drive letters are stored in lower case. The cast to unsigned char is needed because tolower is
  // undefined for negative char values.
  for (char& c : drive) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Leaves the two condition options alone, since the user needs them to switch between conditions.
void TKorvUsageControls::EnableUsage(bool mem, bool disk) {
  for (QWidget* w : std::initializer_list<QWidget*>{edtPCMonTypeMemVal, cbxPCMonTypeMemValRange, optMemTypeVir,
                                                    optMemTypePhy})
    w->setEnabled(mem);
  for (QWidget* w : std::initializer_list<QWidget*>{cbxPCMonTypeDiskDrive, edtPCMonTypeDiskVal,
                                                    cbxPCMonTypeDiskValRange})
    w->setEnabled(disk);
}
