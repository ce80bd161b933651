// The service start group dialog, the version information and the up-down
// buttons of the edits, with the helpers the dialogs share.
#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdarg>
#include <cstdio>

#include "korv/forms/dialogs.h"
#include "korv/mainwin/dialogs.h"
#include "mainwin_util.h"
#include "netdat.h"

namespace korv::mainwin {

// Works like printf on UTF-8 text. Arguments go through C varargs, so a std::string has to be
// passed as c_str(). The result is cut at 2047 bytes, the buffer less its terminator.
QString Format(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return QString::fromUtf8(buf);
}

QPushButton* OkButton(QWidget* parent) {
  auto* b = new QPushButton("OK", parent);
  b->setObjectName("btnOk");
  // As the default button it also answers the Enter key in the dialog.
  b->setDefault(true);
  return b;
}

QPushButton* CancelButton(QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8("キャンセル"), parent);
  b->setObjectName("btnCancel");
  return b;
}

// An auto-exclusive button that is the checked one of its group ignores setChecked(false).
// Switching exclusivity off for the moment makes clearing work, so a group can end up with nothing
// checked; it must be switched on again for later clicks.
void CheckRadio(QRadioButton* radio, bool checked) {
  if (checked) {
    radio->setChecked(true);
    return;
  }
  radio->setAutoExclusive(false);
  radio->setChecked(false);
  radio->setAutoExclusive(true);
}

void CenterOnScreen(QWidget* window) {
  // Without a primary screen the window stays where it is.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    window->move(screen->geometry().center() - window->rect().center());
}

}  // namespace korv::mainwin

using namespace korv::mainwin;

// ---------------------------------------------------------------------------

TKorvEditSteps::TKorvEditSteps(QWidget* parent, QLineEdit* associate) : QWidget(parent), edit_(associate) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  btnUp = new QToolButton(this);
  btnUp->setArrowType(Qt::UpArrow);
  btnUp->setFixedSize(16, 11);
  btnDown = new QToolButton(this);
  btnDown->setArrowType(Qt::DownArrow);
  btnDown->setFixedSize(16, 11);
  v->addWidget(btnUp);
  v->addWidget(btnDown);
  // Both buttons go through Step, so typed text and clicks obey the same limits.
  connect(btnUp, &QToolButton::clicked, this, [this] { Step(1); });
  connect(btnDown, &QToolButton::clicked, this, [this] { Step(-1); });
}

// Sets the limits but leaves the text alone; an out-of-range text is corrected at the next
// SetPosition. The minimum must not exceed the maximum, as std::clamp requires.
void TKorvEditSteps::SetRange(int minimum, int maximum) {
  Min = minimum;
  Max = maximum;
}

// Text that is not an integer, including an empty edit, counts as the minimum. With a range of 1
// to 60, "75" gives 60 and "abc" gives 1.
int TKorvEditSteps::Position() const {
  bool ok = false;
  const int v = edit_->text().trimmed().toInt(&ok);
  if (!ok) return Min;
  return std::clamp(v, Min, Max);
}

void TKorvEditSteps::SetPosition(int value) { edit_->setText(QString::number(std::clamp(value, Min, Max))); }

// Starts from the clamped value: at 60 of 60, a step up stays at 60, and an empty edit with
// minimum 1 steps up to 2.
void TKorvEditSteps::Step(int delta) { SetPosition(Position() + delta); }

// ---------------------------------------------------------------------------
// Service start group

// ---------------------------------------------------------------------------
// Version information

TfmAbout::TfmAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("fmAbout");
  setWindowTitle(QString::fromUtf8("バージョン情報"));
  setModal(true);
  auto* top = new QVBoxLayout(this);
  // The texts of both labels are placeholders until FormShow sets the real ones.
  lvProducts = new QLabel("Product", this);
  lvProducts->setObjectName("lvProducts");
  lvProducts->setAlignment(Qt::AlignCenter);
  lvProducts->setFixedWidth(320);
  lbCopyright = new QLabel("Copyright", this);
  lbCopyright->setObjectName("lbCopyright");
  lbCopyright->setAlignment(Qt::AlignCenter);
  lbCopyright->setFixedWidth(320);
  Button1 = new QPushButton("OK", this);
  Button1->setObjectName("Button1");
  Button1->setDefault(true);
  top->addWidget(lvProducts);
  top->addWidget(lbCopyright);
  top->addWidget(Button1, 0, Qt::AlignCenter);
  connect(Button1, &QPushButton::clicked, this, [this] { accept(); });
}

void TfmAbout::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TfmAbout::FormShow() {
  std::string name, version, rights;
  // The three reads share one try block: the first failure leaves its own string and the later
  // ones empty, and the dialog still opens.
  try {
    name = TKorvRegDat::GetProductName();
    version = TKorvRegDat::GetVersionNumber();
    rights = TKorvRegDat::GetCopyright();
  } catch (const std::exception&) {
  }
  lvProducts->setText(Q(name) + " " + Q(version));
  lbCopyright->setText(Q(rights));
  CenterOnOwner(this);
}
