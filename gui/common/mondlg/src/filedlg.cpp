#include "korv/mondlg/filedlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLineEdit>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "korv/forms/dialogs.h"
#include "korvdat.h"
#include "mondlg_util.h"

namespace fs = std::filesystem;
using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

std::vector<std::string_view> SplitBar(std::string_view text) {
  std::vector<std::string_view> out;
  size_t b = 0;
  for (;;) {
    size_t e = text.find('|', b);
    out.push_back(text.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  return out;
}

}  // namespace

std::vector<TKorvFileFilter> ParseFileFilter(std::string_view filter) {
  std::vector<TKorvFileFilter> out;
  if (filter.empty()) return out;
  const auto parts = SplitBar(filter);
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    TKorvFileFilter f;
    f.Caption = Q(parts[i]);
    for (const QString& p : Q(parts[i + 1]).split(';', Qt::SkipEmptyParts)) f.Patterns << p.trimmed();
    if (!f.Patterns.isEmpty()) out.push_back(std::move(f));
  }
  return out;
}

QStringList QtNameFilters(const std::vector<TKorvFileFilter>& filters) {
  QStringList out;
  for (const auto& f : filters) out << f.Caption + " (" + f.Patterns.join(' ') + ")";
  return out;
}

TKorvOpenDlg::TKorvOpenDlg(QWidget* owner) : QFileDialog(owner) {
  setObjectName("KorvOpenDlg");
  setOption(QFileDialog::DontUseNativeDialog, true);
  setOption(QFileDialog::HideNameFilterDetails, true);
  setAcceptMode(QFileDialog::AcceptOpen);
  setFileMode(QFileDialog::ExistingFiles);
  setWindowTitle(QString::fromUtf8("ファイルの指定"));
}

void TKorvOpenDlg::SetFilter(std::string_view filter) {
  filter_ = filter;
  filters_ = ParseFileFilter(filter);
  setNameFilters(QtNameFilters(filters_));
}

void TKorvOpenDlg::SetSingleSelection() {
  MaxFiles = 1;
  setFileMode(QFileDialog::ExistingFile);
}

void TKorvOpenDlg::OfferExecutablesOnly() {
  // Programs here have no extension of their own: every executable file is
  // offered under the command filter's caption.
  for (auto& f : filters_) f.Patterns = QStringList{"*"};
  setNameFilters(QtNameFilters(filters_));
  setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
}

bool TKorvOpenDlg::Execute() {
  for (;;) {
    files_.clear();
    if (exec() != QDialog::Accepted) return false;
    const QStringList chosen = selectedFiles();
    if (chosen.size() <= MaxFiles) {
      for (const QString& f : chosen) files_.push_back(S(f));
      return true;
    }
    char text[128];
    std::snprintf(text, sizeof text, "指定できるファイルは %dつまでです", MaxFiles);
    ShowWarningMessage(QString::fromUtf8(text));
  }
}

TKorvTelFileDlg::TKorvTelFileDlg(QWidget* owner) : TKorvOpenDlg(owner) {
  setWindowTitle(QString::fromUtf8("電話ﾒｯｾｰｼﾞの指定"));
  SetFilter("TPﾌｧｲﾙ(*.tp)|*.tp|ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|WAVﾌｧｲﾙ(*.wav)|*.wav");
}

TKorvBellFileDlg::TKorvBellFileDlg(QWidget* owner) : TKorvOpenDlg(owner) {
  setWindowTitle(QString::fromUtf8("SMSメッセージの指定"));
  SetFilter("ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|SMSｺｰﾄﾞﾌｧｲﾙ(*.bel)|*.bel");
}

TKorvTelFileDlg::TKorvTelFileDlg(QWidget* owner, const QString& title, std::string_view filter)
    : TKorvOpenDlg(owner) {
  setWindowTitle(title);
  SetFilter(filter);
}

TKorvBellFileDlg::TKorvBellFileDlg(QWidget* owner, const QString& title, std::string_view filter)
    : TKorvOpenDlg(owner) {
  setWindowTitle(title);
  SetFilter(filter);
}

TKorvMailFileDlg::TKorvMailFileDlg(QWidget* owner) : TKorvOpenDlg(owner) {
  setWindowTitle(QString::fromUtf8("電子メールファイルの指定"));
  SetFilter("ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt");
}

TKorvCmdFileDlg::TKorvCmdFileDlg(QWidget* owner) : TKorvOpenDlg(owner) {
  setWindowTitle(QString::fromUtf8("コマンドの指定"));
  SetFilter("実行ﾌｧｲﾙ(*.exe,*.bat,*.cmd)|*.exe;*.bat;*.cmd");
  OfferExecutablesOnly();
}

TKorvFaxFileDlg::TKorvFaxFileDlg(QWidget* owner) : TKorvOpenDlg(owner) {
  setWindowTitle(QString::fromUtf8("FAXファイルの指定"));
  SetFilter("ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt");
}

TKorvSouncFileDlg::TKorvSouncFileDlg(QWidget* owner) : TKorvOpenDlg(owner) {
  setWindowTitle(QString::fromUtf8("サウンドファイルの指定"));
  SetFilter("WAVﾌｧｲﾙ(*.wav)|*.wav");
  SetSingleSelection();
}

TKorvBoardMsgFileDlg::TKorvBoardMsgFileDlg(QWidget* owner)
    : TKorvBoardMsgFileDlg(owner, "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|すべてのﾌｧｲﾙ(*.*)|*.*") {}

TKorvBoardMsgFileDlg::TKorvBoardMsgFileDlg(QWidget* owner, std::string_view filter) : TKorvOpenDlg(owner) {
  setWindowTitle(QString::fromUtf8("表示ボードメッセージファイルの指定"));
  SetFilter(filter);
}

TKorvReadFileDlg::TKorvReadFileDlg(QWidget* owner) : TKorvOpenDlg(owner) {
  setWindowTitle(QString::fromUtf8("音声読み上げファイルの指定"));
  SetFilter("ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt");
}

TKorvUserInfoDlg::TKorvUserInfoDlg(QWidget* owner) : TKorvOpenDlg(owner) {
  setWindowTitle(QString::fromUtf8("ユーザ付加情報ファイルの指定"));
  SetFilter("ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt");
}

TKorvAttachFileDlg::TKorvAttachFileDlg(QWidget* owner) : TKorvOpenDlg(owner) {
  setWindowTitle(QString::fromUtf8("添付ファイルの指定"));
  SetFilter("すべてのﾌｧｲﾙ(*.*)|*.*");
}

TKorvMHarborFileDlg::TKorvMHarborFileDlg(QWidget* owner) : TKorvOpenDlg(owner) {
  setWindowTitle(QString::fromUtf8("ｴｰｼﾞｪﾝﾄ送信ﾌｧｲﾙの指定"));
  SetFilter("ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt");
}

TKorvPhoneBookDlg::TKorvPhoneBookDlg(QWidget* owner) : TKorvOpenDlg(owner) {
  setWindowTitle(QString::fromUtf8("電話帳ファイルの指定"));
  SetFilter("電話帳ﾌｧｲﾙ(*.pbk)|*.pbk");
}

std::string JoinWithPlus(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += '+';
    out += list[i];
  }
  return out;
}

void SplitPlusSeparatedList(std::string_view text, std::vector<std::string>& list) {
  list.clear();
  size_t b = 0;
  for (size_t e; (e = text.find('+', b)) != std::string_view::npos; b = e + 1) list.emplace_back(text.substr(b, e - b));
  if (b < text.size()) list.emplace_back(text.substr(b));
}

// ---------------------------------------------------------------------------
// Network drives

bool IsNetworkFileSystemType(std::string_view t) {
  static constexpr std::string_view kNetwork[] = {"nfs",   "nfs4",  "cifs",   "smb3",  "smbfs",     "smb",
                                                  "9p",    "ceph",  "afs",    "lustre", "glusterfs", "ncpfs",
                                                  "coda",  "davfs", "gpfs",   "beegfs", "orangefs",  "pvfs2"};
  // FUSE mounts that reach another machine.
  static constexpr std::string_view kNetworkFuse[] = {
      "sshfs",  "curlftpfs", "rclone", "s3fs",  "gcsfuse",  "goofys",     "davfs2",    "smbnetfs",
      "glusterfs", "ceph-fuse", "gvfsd-fuse", "httpdirfs", "ftpfs", "webdavfs", "cifs", "nfs"};
  for (std::string_view n : kNetwork)
    if (t == n) return true;
  if (t.substr(0, 5) == "fuse.") {
    std::string_view sub = t.substr(5);
    for (std::string_view n : kNetworkFuse)
      if (sub == n) return true;
  }
  return false;
}

namespace {

// "\040" style escapes of the mount table.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    auto oct = [&](size_t k) { return s[k] >= '0' && s[k] <= '7'; };
    if (s[i] == '\\' && i + 3 < s.size() && oct(i + 1) && oct(i + 2) && oct(i + 3)) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool UnderMount(const std::string& path, const std::string& mountPoint) {
  if (mountPoint == "/") return true;
  if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

// The file system type of the mount that holds the path (the innermost; the
// later of two at one place).
std::optional<std::string> MountTypeOf(const std::string& path, const std::string& mountinfo) {
  std::ifstream in(mountinfo);
  if (!in) return std::nullopt;
  std::string line, bestType;
  size_t bestLen = 0;
  bool found = false;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string id, parent, devno, root, mountPoint;
    if (!(ls >> id >> parent >> devno >> root >> mountPoint)) continue;
    std::string word, type;
    while (ls >> word)
      if (word == "-") break;
    if (!(ls >> type)) continue;
    const std::string mp = Unescape(mountPoint);
    if (!UnderMount(path, mp)) continue;
    if (!found || mp.size() >= bestLen) {
      found = true;
      bestLen = mp.size();
      bestType = type;
    }
  }
  if (!found) return std::nullopt;
  return bestType;
}

}  // namespace

bool IsOnNetworkDrive(const std::string& path, const std::string& mountinfo) {
  if (path.size() >= 2 && ((path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/' && path.size() > 2 && path[2] != '/')))
    return true;  // a share named by server (UNC)
  std::error_code ec;
  fs::path p = fs::path(path).is_absolute() ? fs::path(path) : fs::current_path(ec) / path;
  // The nearest folder that exists decides for a name that does not.
  while (!p.empty() && !fs::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  fs::path canon = fs::weakly_canonical(p, ec);
  if (ec) canon = p.lexically_normal();
  auto type = MountTypeOf(canon.string(), mountinfo);
  return type && IsNetworkFileSystemType(*type);
}

// ---------------------------------------------------------------------------
// Entry checks

namespace {

bool CheckPath(QLineEdit* edit, const QString& given, const char* networkText, const char* missingFormat) {
  const QString text = TrimBlanks(given.isEmpty() && edit ? edit->text() : given);
  if (text.isEmpty()) return true;
  const std::string path = S(text);
  if (IsOnNetworkDrive(path)) {
    ShowWarningMessage(QString::fromUtf8(networkText));
    if (edit) edit->setFocus(Qt::OtherFocusReason);
    return false;
  }
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (!ShowConfirmMessage(QString::fromUtf8(missingFormat).arg(text), false)) {
      if (edit) edit->setFocus(Qt::OtherFocusReason);
      return false;
    }
  }
  return true;
}

}  // namespace

bool CheckFileControl(QLineEdit* edit, const QString& text) {
  return CheckPath(edit, text, "ﾈｯﾄﾜｰｸﾄﾞﾗｲﾌﾞ上のﾌｧｲﾙは指定できません", "%1\nﾌｧｲﾙは存在しません。よろしいですか？");
}

bool CheckCommandControl(QLineEdit* edit) {
  return CheckPath(edit, QString(), "ﾈｯﾄﾜｰｸﾄﾞﾗｲﾌﾞ上のｺﾏﾝﾄﾞは指定できません",
                   "%1\nｺﾏﾝﾄﾞは存在しません。よろしいですか？");
}

// ---------------------------------------------------------------------------

namespace {
std::mutex g_speechMu;
std::optional<bool> g_speech;
}  // namespace

bool IsSpeechEngineInstalled() {
  std::lock_guard lk(g_speechMu);
  if (g_speech) return *g_speech;
  try {
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\Setting\\Other")) return false;
    g_speech = reg.ValueExists("SpeechMaxPath");
    return *g_speech;
  } catch (const std::exception&) {
    return false;
  }
}

void ResetSpeechEngineAnswer() {
  std::lock_guard lk(g_speechMu);
  g_speech.reset();
}
