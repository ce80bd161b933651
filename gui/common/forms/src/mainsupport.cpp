#include "korv/forms/mainsupport.h"
#include "korv/filemode.h"

#include <fnmatch.h>

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <filesystem>

#include "korv/forms/dialogs.h"
#include "korvdat.h"

namespace fs = std::filesystem;
using namespace korvmain;

namespace {

QAction* FindAction(QWidget* form, const char* name) { return form->findChild<QAction*>(name); }

// A menu entry or tool button, whichever the form has under that name.
void Enable(QWidget* form, const char* name, bool enabled) {
  if (QAction* a = FindAction(form, name)) a->setEnabled(enabled);
  if (QWidget* w = form->findChild<QWidget*>(name)) w->setEnabled(enabled);
}

}  // namespace

void ResetSelectionMenus(QWidget* mainForm) {
  for (const char* name : {mnProperty, mnCopy, mnDelete}) {
    if (QAction* a = FindAction(mainForm, name)) {
      QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
      a->setEnabled(false);
    }
  }
  for (const char* name : {mnNewNet, mnPreview, tbNewNet, tbProperty}) Enable(mainForm, name, false);
}

void ApplyProductModelMenus(QWidget* mainForm) {
  int model = 1;
  try {
    if (!TKorvRegDat::IsLoaded()) TKorvRegDat load;
    model = TKorvRegDat::GetProductModel();
  } catch (const std::exception&) {
  }
  ApplyProductModelMenus(mainForm, model);
}

void ApplyProductModelMenus(QWidget* mainForm, int model) {
  auto agent = [&](bool on) {
    Enable(mainForm, mnMsgAgent, on);
    Enable(mainForm, tbMsgAgent, on);
  };
  auto command = [&](bool on) {
    Enable(mainForm, mnCommand, on);
    Enable(mainForm, tbCommand, on);
  };
  switch (model) {
    case 2:
    case 12:
      agent(true);
      command(true);
      break;
    case 4:
      agent(true);
      command(false);
      Enable(mainForm, mnNetMon, false);
      Enable(mainForm, tbNetMon, false);
      Enable(mainForm, mnRecViewer, true);
      Enable(mainForm, tbRecViewer, true);
      break;
    case 1:
      agent(false);
      command(true);
      break;
    default:
      agent(true);
      command(true);
      break;
  }
  if (model == 1) {
    Enable(mainForm, mnMsgViewer, false);
    Enable(mainForm, tbMsgViewer, false);
    agent(true);
    if (QAction* a = FindAction(mainForm, mnMsgAgent)) a->setText("サーバとの通信設定(&N)");
    if (QAction* a = FindAction(mainForm, tbMsgAgent)) a->setToolTip("サーバとの通信設定");
    if (QWidget* w = mainForm->findChild<QWidget*>(tbMsgAgent)) w->setToolTip("サーバとの通信設定");
    Enable(mainForm, mnRecViewer, true);
    Enable(mainForm, tbRecViewer, true);
  } else {
    Enable(mainForm, mnMsgViewer, true);
    Enable(mainForm, tbMsgViewer, true);
  }
  Enable(mainForm, mnEventConfig, model != 3);
}

void ShowSplash(QWidget* owner) {
  std::string file;
  try {
    file = KorvJoinPath(KorvJoinPath(TKorvRegDat::GetInstallDir(), "data"), "Splash.bmp");
  } catch (const std::exception&) {
    return;
  }
  if (!KorvFileExists(file)) return;
  TfmSplash splash(owner, QString::fromStdString(file), 2000, true);
  splash.exec();
}

void WriteBoardConvType(QWidget*, int kind) {
  try {
    TKorvRegistry reg;
    reg.OpenKey(std::string(kKorvRootKey) + "\\Setting\\DisplayBoard", true);
    reg.Registry->WriteInteger("ConvType", kind);
  } catch (const TKorvException& e) {
    ShowWarningMessage(QString::fromStdString(e.Message()));
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8("システム標準のコンバータの書き込みに失敗しました。\n詳細:") +
                       QString::fromUtf8(e.what()));
  }
}

void DeleteGroupItemFiles(QWidget*, const std::string& groupId) {
  // The id becomes part of a name pattern: only a plain id may.
  if (groupId.empty() || groupId.find_first_of("*?[]/\\") != std::string::npos) return;
  std::string dir;
  try {
    dir = TKorvRegDat::GetGroupDir();
  } catch (const std::exception&) {
    return;
  }
  std::error_code ec;
  // IP telephone groups keep their addressees in detail files too.
  for (const char* prefix : {"DESKTOP", "MAILGRP", "SIPIMGRP", "CMD_", "IPTELGRP"}) {
    const std::string pattern = std::string(prefix) + "*" + groupId;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.') continue;  // hidden
      if (!entry.is_regular_file(ec)) continue;      // folders and special files
      if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
      (void)korv::files::Remove(entry.path());
    }
  }
}

TfmSplash::TfmSplash(QWidget* owner, const QString& pictureFile, int displayMs, bool timerOn)
    : QDialog(owner, Qt::SplashScreen | Qt::FramelessWindowHint),
      picture_(pictureFile),
      displayMs_(displayMs),
      timerOn_(timerOn) {
  setObjectName("fmSplash");
  Image = new QLabel(this);
  Image->setObjectName("Image");
  Image->setScaledContents(true);
  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setSingleShot(true);
  // A coarse timer may fire up to 5% early; the splash shows at least its time.
  Timer->setTimerType(Qt::PreciseTimer);
  connect(Timer, &QTimer::timeout, this, [this] { accept(); });
}

void TfmSplash::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  QPixmap pic;
  if (!picture_.isEmpty() && pic.load(picture_)) {
    Image->setPixmap(pic);
    Image->setGeometry(0, 0, pic.width(), pic.height());
    setFixedSize(pic.size());
  }
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
  Timer->setInterval(displayMs_);
  if (timerOn_) Timer->start();
}
