// The statistics record dialog.
#include "korv/envwin/statis.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <filesystem>

#include "bprop_common.h"
#include "envdata/envutil.h"
#include "envdata/statis.h"
#include "korv/forms/dialogs.h"
#include "korv/path.h"
#include "korvdat.h"

using namespace envwin;

namespace {

constexpr const char* kInstVariable = "~KorvInstPath~";

bool Refuse(QLineEdit* edit, const char* text) {
  if (edit) edit->setFocus();
  ShowWarningMessage(U(text));
  return false;
}

bool FolderExists(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(korv::path::MapWindowsPath(folder), ec);
}

}  // namespace

bool IsInInstallation(const std::string& folder, const std::string& install) {
  namespace fs = std::filesystem;
  if (install.empty() || folder.empty()) return false;
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(korv::path::MapWindowsPath(install), ec);
  if (ec) return false;
  const fs::path p = fs::weakly_canonical(korv::path::MapWindowsPath(folder), ec);
  if (ec) return false;
  return p == base || korv::path::IsInside(base, p);
}

TfmStatProp::TfmStatProp(QWidget* owner, TKorvStatis* statis) : QDialog(owner, DialogFlags()), statis_(statis) {
  setObjectName("fmStatProp");
  setModal(true);
  setWindowTitle(U("プロパティ"));
  auto* top = new QVBoxLayout(this);
  auto* nameRow = new QGridLayout;
  edtDispName = new QLineEdit(this);
  edtDispName->setObjectName("edtDispName");
  edtDispName->setReadOnly(true);
  SetEditWritable(edtDispName, false);
  nameRow->addWidget(new QLabel(U("統計名称"), this), 0, 0);
  nameRow->addWidget(edtDispName, 0, 1);
  top->addLayout(nameRow);
  chkOutput = new QCheckBox(U("統計情報を出力する"), this);
  chkOutput->setObjectName("chkOutput");
  top->addWidget(chkOutput);
  auto* grp = new QGroupBox(this);
  auto* gl = new QGridLayout(grp);
  optDay = new QRadioButton(U("日毎に保存する"), grp);
  optDay->setObjectName("optDay");
  optDay->setChecked(true);
  optMonth = new QRadioButton(U("月毎に保存する"), grp);
  optMonth->setObjectName("optMonth");
  optYear = new QRadioButton(U("年毎に保存する"), grp);
  optYear->setObjectName("optYear");
  gl->addWidget(optDay, 0, 0);
  gl->addWidget(optMonth, 0, 1);
  gl->addWidget(optYear, 0, 2);
  lblPrefix = new QLabel(U("ﾌｧｲﾙ名の先頭に付加する文字列"), grp);
  edtPrefix = new QLineEdit(grp);
  edtPrefix->setObjectName("edtPrefix");
  SetBuddy(lblPrefix, edtPrefix);
  gl->addWidget(lblPrefix, 1, 0, 1, 3);
  gl->addWidget(edtPrefix, 2, 0, 1, 3);
  lblFolder = new QLabel(U("保存ﾌｫﾙﾀﾞ"), grp);
  edtFolder = new QLineEdit(grp);
  edtFolder->setObjectName("edtFolder");
  SetBuddy(lblFolder, edtFolder);
  btnFolder = new QPushButton(U("__"), grp);
  btnFolder->setObjectName("btnFolder");
  btnFolder->setAutoDefault(false);
  btnFolder->setFixedWidth(28);
  gl->addWidget(lblFolder, 3, 0, 1, 3);
  gl->addWidget(edtFolder, 4, 0, 1, 2);
  gl->addWidget(btnFolder, 4, 2);
  lblExtent = new QLabel(U("ﾌｧｲﾙ拡張子"), grp);
  edtExtent = new QLineEdit(grp);
  edtExtent->setObjectName("edtExtent");
  SetBuddy(lblExtent, edtExtent);
  gl->addWidget(lblExtent, 5, 0);
  gl->addWidget(edtExtent, 5, 1);
  chkQuote = new QCheckBox(U("数字項目には先頭にｼﾝｸﾞﾙｺｰﾃｰｼｮﾝをつける"), grp);
  chkQuote->setObjectName("chkQuote");
  gl->addWidget(chkQuote, 6, 0, 1, 3);
  chkAllNotify = new QCheckBox(U("繰り返し毎に記録"), grp);
  chkAllNotify->setObjectName("chkAllNotify");
  gl->addWidget(chkAllNotify, 7, 0, 1, 3);
  top->addWidget(grp);
  AddOkCancel(this, top, btnOk, btnCancel);

  ChooseFolder = [this](const QString& start) {
    TfmFolder dlg(this);
    dlg.setDirectory(start);
    return dlg.exec() == QDialog::Accepted ? Q(dlg.GetDirectory()) : QString();
  };
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(chkOutput, &QCheckBox::clicked, this, [this] { UpdateControls(); });
  connect(btnFolder, &QPushButton::clicked, this, [this] { btnFolderClick(); });

  try {
    TKorvRegDat reg;
    reg.Load();
    install_ = TKorvRegDat::GetInstallDir();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    btnOk->setEnabled(false);
  }
  const TKorvStatis& s = *statis_;
  chkOutput->setChecked(s.CycleType != 0);
  if (s.CycleType == 1) optDay->setChecked(true);
  if (s.CycleType == 2) optMonth->setChecked(true);
  if (s.CycleType == 3) optYear->setChecked(true);
  std::string folder = s.FolderPath;
  ReplaceAllText(folder, kInstVariable, install_);
  edtFolder->setText(Q(folder));
  edtDispName->setText(Q(s.DispName));
  edtPrefix->setText(Q(s.PrefixName));
  edtExtent->setText(Q(s.FileExtention));
  chkQuote->setChecked(s.NumberType == 1);
  chkAllNotify->setChecked(s.AllNotifyReport == 1 && s.AllNotifyReportEnabled);
  UpdateControls();
}

void TfmStatProp::UpdateControls() {
  const bool on = chkOutput->isChecked();
  const TKorvStatis& s = *statis_;
  for (QWidget* w : std::initializer_list<QWidget*>{optDay, optMonth, optYear, lblPrefix, edtPrefix, lblFolder,
                                                    edtFolder, btnFolder})
    w->setEnabled(on);
  lblExtent->setEnabled(on && s.CanSetExtension());
  edtExtent->setEnabled(on && s.CanSetExtension());
  chkQuote->setEnabled(s.NumberType != 2 && on && s.CanQuoteNumbers());
  chkAllNotify->setEnabled(on && s.AllNotifyReportEnabled);
}

void TfmStatProp::btnFolderClick() {
  const QString dir = ChooseFolder(edtFolder->text());
  if (!dir.isEmpty()) edtFolder->setText(dir);
}

bool TfmStatProp::CheckInput() {
  if (!chkOutput->isChecked()) return true;
  if (TrimBlanks(edtPrefix->text()).isEmpty())
    return Refuse(edtPrefix, "ﾌｧｲﾙ名の先頭に付加する文字列を指定してください");
  if (TrimBlanks(edtFolder->text()).isEmpty()) return Refuse(edtFolder, "保存フォルダを指定してください");
  const std::string folder = S(edtFolder->text());
  if (!FolderExists(folder)) {
    const std::string mapped = korv::path::MapWindowsPath(folder);
    if (IsInInstallation(folder, install_)) {
      if (!ForceDirectory(mapped)) return Refuse(edtFolder, "指定された保存フォルダは存在しません。");
    } else {
      if (!ShowConfirmMessage(U("指定された保存フォルダは存在しません。\n保存フォルダを作成しますか？"), true))
        return Refuse(edtFolder, "再度、保存フォルダを指定してください");
      if (!ForceDirectory(mapped))
        return Refuse(edtFolder, "保存フォルダを作成できませんでした。\n再度、保存フォルダを指定してください");
    }
  }
  if (edtExtent->isEnabled() && TrimBlanks(edtExtent->text()).isEmpty())
    return Refuse(nullptr, "ファイル拡張子を指定してください");
  return true;
}

void TfmStatProp::btnOkClick() {
  if (!CheckInput()) return;
  TKorvStatis& s = *statis_;
  if (!chkOutput->isChecked())
    s.CycleType = 0;
  else if (optDay->isChecked())
    s.CycleType = 1;
  else if (optMonth->isChecked())
    s.CycleType = 2;
  else if (optYear->isChecked())
    s.CycleType = 3;
  s.PrefixName = S(edtPrefix->text());
  s.FolderPath = S(edtFolder->text());
  s.FileExtention = S(edtExtent->text());
  if (s.NumberType != 2) s.NumberType = chkQuote->isChecked() ? 1 : 0;
  if (s.AllNotifyReportEnabled) s.AllNotifyReport = chkAllNotify->isChecked() ? 1 : 0;
  accept();
}
