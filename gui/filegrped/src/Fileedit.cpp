// The monitored file dialog: new entries (several names joined by ",") or
// one entry of the group.
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <filesystem>

#include "korv/filegrped/Grpmain.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korv/path.h"
#include "korvstrings.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

constexpr int kMaxNotifyLength = 520;

QString Folded(const std::string& s) { return Q(s).toCaseFolded(); }

}  // namespace

TfmFileProp::TfmFileProp(QWidget* owner, TKorvFileMonGrp* group, TKorvFileMonFileInfo* entry)
    : QDialog(owner), group_(group), entry_(entry) {
  setObjectName("fmFileProp");
  setWindowTitle(U("監視するファイルの編集"));
  auto* v = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(U("ファイル名:"), this), 0, 0);
  edtFileName = new QLineEdit(this);
  edtFileName->setObjectName("edtFileName");
  edtFileName->setMinimumWidth(320);
  grid->addWidget(edtFileName, 0, 1);
  btnFile = new QPushButton("_", this);
  btnFile->setObjectName("btnFile");
  btnFile->setAutoDefault(false);
  grid->addWidget(btnFile, 0, 2);
  grid->addWidget(new QLabel(U("説明:"), this), 1, 0);
  edtComment = new QLineEdit(this);
  edtComment->setObjectName("edtComment");
  grid->addWidget(edtComment, 1, 1, 1, 2);
  v->addLayout(grid);
  // A folder the monitor cannot list is said here, as the name is typed.
  lblFolderNote = new QLabel(this);
  lblFolderNote->setObjectName("lblFolderNote");
  lblFolderNote->setWordWrap(true);
  lblFolderNote->hide();
  v->addWidget(lblFolderNote);
  connect(edtFileName, &QLineEdit::textChanged, this, [this] { UpdateFolderNote(); });
  auto* len = new QGroupBox(U("ファイル名通知:"), this);
  auto* lh = new QHBoxLayout(len);
  lh->addWidget(new QLabel(U("通知する文字数:"), len));
  edtFileLength = new QLineEdit(QString::number(kMaxNotifyLength), len);
  edtFileLength->setObjectName("edtFileLength");
  lh->addWidget(edtFileLength);
  lh->addWidget(new QLabel(U("文字"), len));
  v->addWidget(len);
  auto* part = new QGroupBox(U("種別:"), this);
  auto* ph = new QHBoxLayout(part);
  optTop = new QRadioButton(U("先頭を通知する"), part);
  optTop->setObjectName("optTop");
  optTop->setChecked(true);
  optEnd = new QRadioButton(U("末尾を通知する"), part);
  optEnd->setObjectName("optEnd");
  ph->addWidget(optTop);
  ph->addWidget(optEnd);
  v->addWidget(part);
  chkDelFile = new QCheckBox(U("検出時、ファイルを削除する"), this);
  chkDelFile->setObjectName("chkDelFile");
  v->addWidget(chkDelFile);
  v->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnFile, &QPushButton::clicked, this, [this] { btnFileClick(); });
  if (entry_) {
    edtFileName->setText(Q(entry_->FileName));
    edtComment->setText(Q(entry_->Comment));
    edtFileLength->setText(QString::number(entry_->NotifyLength));
    chkDelFile->setChecked(entry_->DeleteOnDetect);
    (entry_->NotifyPart == 1 ? optEnd : optTop)->setChecked(true);
  }
}

QString TfmFileProp::FolderNote(const QString& names) {
  std::vector<std::string> list;
  SplitString(S(names), list, ",");
  for (const std::string& n : list) {
    if (TrimBlanks(Q(n)).isEmpty()) continue;
    const std::string folder = FileMonSplitPath(korv::path::MapWindowsPath(n)).first;
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(folder, ec);
    if (folder.empty() || std::filesystem::is_directory(st)) continue;
    const QString why = st.type() == std::filesystem::file_type::not_found ? U("がありません")
                        : std::filesystem::is_symlink(st)                ? U("はリンクです")
                                                                          : U("はフォルダではありません");
    return U("監視するフォルダ %1 %2。監視できるようになるまで、このフォルダのファイルは検出されません。")
        .arg(Q(folder), why);
  }
  return {};
}

void TfmFileProp::UpdateFolderNote() {
  const QString note = FolderNote(edtFileName->text());
  lblFolderNote->setText(note);
  lblFolderNote->setVisible(!note.isEmpty());
}

bool TfmFileProp::IsInSystemFolder(const std::string& path) {
  static const char* const kSystem[] = {"/etc", "/usr", "/bin", "/sbin", "/lib", "/boot", "/proc", "/sys", "/dev"};
  const std::string mapped = korv::path::MapWindowsPath(path);
  const std::string folder = FileMonSplitPath(mapped).first;
  for (const char* s : kSystem) {
    const std::string root(s);
    if (folder == root || folder.rfind(root + "/", 0) == 0) return true;
  }
  return false;
}

void TfmFileProp::btnFileClick() {
  QFileDialog dlg(this);
  dlg.setNameFilter(U("全てのﾌｧｲﾙ (*)"));
  dlg.setFileMode(entry_ ? QFileDialog::AnyFile : QFileDialog::ExistingFiles);
  dlg.setOption(QFileDialog::DontConfirmOverwrite);
  dlg.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  const QString text = TrimBlanks(edtFileName->text());
  if (text.isEmpty()) {
    dlg.selectFile("*.*");
  } else {
    std::vector<std::string> parts;
    SplitString(S(text), parts, ",");
    const std::string first = parts.empty() ? std::string() : parts.front();
    dlg.selectFile(std::filesystem::exists(first) ? Q(first) : Q(std::filesystem::path(first).filename().string()));
  }
  if (dlg.exec() != QDialog::Accepted) return;
  std::vector<std::string> chosen;
  for (const QString& f : dlg.selectedFiles()) chosen.push_back(S(f));
  edtFileName->setText(Q(JoinStrings(chosen, ",")));
}

bool TfmFileProp::CheckInput() {
  auto refuse = [](QWidget* w, const QString& text) {
    w->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(text);
    return false;
  };
  if (TrimBlanks(edtFileName->text()).isEmpty()) return refuse(edtFileName, U("ファイル名を指定してください"));
  if (!IsAllDigits(S(edtFileLength->text()))) return refuse(edtFileLength, U("ファイル名の有効長の指定が不正です"));
  bool ok = false;
  const int length = edtFileLength->text().toInt(&ok);
  if (!ok || length > kMaxNotifyLength)
    return refuse(edtFileLength, U("ファイル名の有効長は%1 までです").arg(kMaxNotifyLength));
  std::vector<std::string> names;
  SplitString(S(edtFileName->text()), names, ",");
  for (const std::string& n : names)
    if (IsInSystemFolder(n)) {
      if (!ShowConfirmMessage(U("指定ファイルはシステムディレクトリ内のファイルです\n監視しますか？"), false)) {
        edtFileName->setFocus(Qt::OtherFocusReason);
        return false;
      }
      break;
    }
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; j < names.size(); ++j)
      if (Folded(names[i]) == Folded(names[j])) return refuse(edtFileName, U("同一ファイルの複数指定はできません。"));
  for (const std::string& n : names)
    for (const auto& f : group_->Files)
      if (f.get() != entry_ && Folded(f->FileName) == Folded(n))
        return refuse(edtFileName, U("%1 は既に登録されています。").arg(Q(f->FileName)));
  return true;
}

void TfmFileProp::btnOKClick() {
  if (!CheckInput()) return;
  const int length = edtFileLength->text().toInt();
  auto fill = [&](TKorvFileMonFileInfo& e) {
    e.Comment = S(edtComment->text());
    e.NotifyLength = length;
    e.DeleteOnDetect = chkDelFile->isChecked();
    e.NotifyPart = optEnd->isChecked() ? 1 : 0;
  };
  if (entry_) {
    entry_->FileName = S(edtFileName->text());
    fill(*entry_);
  } else {
    std::vector<std::string> names;
    SplitString(S(edtFileName->text()), names, ",");
    for (const std::string& n : names) {
      auto e = std::make_unique<TKorvFileMonFileInfo>();
      e->FileName = n;
      e->MonType = group_->FileMonType;
      fill(*e);
      group_->Files.Add(std::move(e));
    }
  }
  accept();
}
