// The message record folders of the agent window.
#include <sys/stat.h>

#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "korv/agentwin/NfgDlg.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"
#include "korv/text.h"

namespace fs = std::filesystem;
using korv::mondlg::Q;

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }

bool IsDrive(const std::string& p) { return p.size() == 2 && p[1] == ':'; }

std::string WithSlashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}
}  // namespace

bool TfmNfgDlg::Status(KorvServiceStatus& s, uint32_t& error) {
  s = {};
  error = 0;
  return QueryService(&s, &error) != 0;
}

bool TfmNfgDlg::ForceFolder(const std::string& path) {
  if (IsDrive(path)) return true;
  if (path.empty()) return false;
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  // A bare name has no parent to force: it is not made in whatever the
  // current folder happens to be.
  if (path.find_first_of("/\\") == std::string::npos) return false;
  return KorvForceDirectories(path);
}

bool TfmNfgDlg::EnsureFolder(const std::string& path) {
  std::error_code ec;
  if (IsDrive(path) || fs::is_directory(path, ec)) return true;
  if (!ShowConfirmMessage(U("フォルダを作成しますか\nフォルダ名：") + Q(path), true)) return false;
  if (ForceFolder(path)) return true;
  ShowWarningMessage(U("フォルダの作成に失敗しました"));
  return false;
}

void TfmNfgDlg::GetMessageBoxFolderNames(std::vector<std::string>& list) {
  try {
    TRegistryEx r;
    if (!r.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\Mail\\Path\\MsgBoxFile")) return;
    for (const std::string& sub : r.GetKeyNames()) {
      TRegistryEx k;
      if (!k.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\Mail\\Path\\MsgBoxFile\\" + sub)) break;
      list.push_back(k.ReadString("FolderName"));
    }
  } catch (const std::exception&) {
    // The names read so far stay.
  }
  if (!list.empty()) list.push_back("受信箱\\attachmentfile");
}

bool TfmNfgDlg::EnsureMessageBoxFolders(const std::string& path) {
  if (!EnsureFolder(path)) return false;
  std::vector<std::string> names;
  GetMessageBoxFolderNames(names);
  for (const std::string& name : names) {
    const std::string folder = path + "/" + WithSlashes(name);
    if (!ForceFolder(folder)) {
      ShowWarningMessage(U("フォルダの作成に失敗しました\nフォルダ名 : ") + Q(folder));
      return false;
    }
  }
  return true;
}

bool TfmNfgDlg::MoveMessageBoxFolder(const std::string& newPath) {
  KorvServiceStatus s;
  uint32_t error = 0;
  if (!Status(s, error)) {
    ShowWarningMessage(U("サービスの状態取得に失敗しました。\n詳細 : ") + Q(ServiceErrorText(error)));
    return false;
  }
  if (s.dwCurrentState == KORV_SERVICE_START_PENDING || s.dwCurrentState == KORV_SERVICE_RUNNING) {
    ShowWarningMessage(U("Korvaneサービスを停止してください"));
    return false;
  }
  // A target inside the source would copy itself without end.
  std::error_code ec;
  const std::string from = Agent().MsgBoxPath;
  if (!from.empty() && fs::exists(from, ec)) {
    const fs::path src = fs::weakly_canonical(from, ec);
    const fs::path dst = fs::weakly_canonical(newPath, ec);
    auto [a, b] = std::mismatch(src.begin(), src.end(), dst.begin(), dst.end());
    if (a == src.end()) {
      ShowWarningMessage(U("フォルダの作成に失敗しました\nフォルダ名 : ") + Q(newPath));
      return false;
    }
  }
  if (!EnsureMessageBoxFolders(newPath)) return false;
  return CopyFolderTree(from, newPath);
}

bool TfmNfgDlg::CopyFolderTree(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (from.empty() || !fs::is_directory(fs::symlink_status(from, ec))) return true;
  for (const fs::directory_entry& e : fs::directory_iterator(from, ec)) {
    const fs::file_status st = e.symlink_status(ec);
    const std::string name = e.path().filename().string();
    const std::string target = to + "/" + name;
    if (fs::is_directory(st)) {
      if (!ForceFolder(target) || !CopyFolderTree(e.path().string(), target)) return false;
    } else if (fs::is_regular_file(st)) {
      errno = 0;
      if (!KorvCopyFile(e.path().string(), target)) {
        char text[1024];
        std::snprintf(text, sizeof text, "ファイル(%s)のコピーに失敗しました.(%d)", name.c_str(), errno);
        ShowWarningMessage(QString::fromUtf8(text));
        return false;
      }
    }
    // Links and special files are not copied: a link could lead out of the folder.
  }
  return !ec;
}

std::string TfmNfgDlg::ServiceErrorText(uint32_t code) {
  switch (code) {
    case 5: return "アクセスが拒否されました";
    case 123:
    case 1060: return "サービスが見つかりません";
    case 1053: return "サービスが制御要求に時間内に応答しませんでした";
    default: return "予期せぬエラー  エラーコード = " + std::to_string(code);
  }
}

void TfmNfgDlg::ApplyRecordFolderLock() {
  KorvServiceStatus s;
  uint32_t error = 0;
  bool locked = false;
  if (!Status(s, error)) {
    ShowWarningMessage(U("サービスの状態取得に失敗しました。\n詳細 : ") + Q(ServiceErrorText(error)));
  } else {
    locked = s.dwCurrentState == KORV_SERVICE_START_PENDING || s.dwCurrentState == KORV_SERVICE_RUNNING;
    for (const std::string& name : ProcessNames())
      if (korv::text::EqualNoCase(fs::path(name).stem().string(), "deskconsole")) locked = true;
  }
  if (locked) {
    edtMsgBoxDir->setEnabled(false);
    lblMsgBoxDir->setEnabled(false);
    btnMsgBoxDir->setEnabled(false);
  }
}

bool TfmNfgDlg::CanCloseWindow() {
  KorvServiceStatus s;
  uint32_t error = 0;
  if (!Status(s, error)) return true;
  if (s.dwCurrentState != KORV_SERVICE_STOPPED && s.dwCurrentState != KORV_SERVICE_STOP_PENDING) return true;
  if (EnsureMessageBoxFolders(Agent().MsgBoxPath)) return true;
  // Shown without the check of the page being left: the close is refused already.
  switching_ = true;
  pgcPages->setCurrentIndex(kStorage);
  switching_ = false;
  shownPage_ = kStorage;
  edtMsgBoxDir->setFocus();
  return false;
}
