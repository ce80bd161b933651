// Backups of detected files (a local folder or a file server's agent) and
// the attachment files of notifications.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>

#include "base64lib.h"
#include "korv/filemode.h"
#include "cablib.h"
#include "internal.h"
#include "korv/path.h"
#include "korvhelpers/tempfile.h"
#include "korvmon/frame.h"
#include "korvmon/safeio.h"
#include "sendnotify.h"
#include "strcipher.h"

namespace korv::filemon {

using helpers::CKorvFileException;
using helpers::CKorvMsgVar;
using helpers::CKorvMsgVarArray;
using helpers::CKorvTokenArray;

namespace {

std::string Replace(std::string s, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

std::string Parent(const std::string& p) {
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : p.substr(0, slash);
}

std::string Stem(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

void DropTrailingSeparator(std::string& s) {
  if (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
}

std::string Now(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[128];
  std::snprintf(buf, sizeof buf, format, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string TimeOnly(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[128];
  std::snprintf(buf, sizeof buf, format, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// Copies source over target through a new file in target's folder and a
// rename, so a link planted at target is replaced, never written through.
int CopyReplacing(const std::string& source, const std::string& target) {
  int in = mon::OpenMonitoredFile(source);
  if (in < 0) return errno;
  std::string temp = Parent(target) + "/.fmonXXXXXX";
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  int err = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && !err;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) err = errno;
      else done += w;
    }
    if (err) break;
  }
  ::close(in);
  if (!err && ::fchmod(out, 0660) != 0) err = errno;
  if (::close(out) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err) ::unlink(temp.c_str());
  return err;
}

}  // namespace

std::string FileFolderVariable(const std::string& p) {
  std::string dir = Parent(p);
  while (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string FileFolder2Variable(const std::string& p, const std::string& entryFolder) {
  const std::string dir = Parent(p);
  std::string root = entryFolder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (dir.size() <= root.size() || dir.compare(0, root.size(), root) != 0) return {};
  std::string rest = dir.substr(root.size());
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  return rest;
}

bool MakeBackupFolder(const std::string& p) {
  std::string folder = p;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return false;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeBackupFolder(folder.substr(0, slash))) return false;
  return korv::files::MkDir(folder) == 0 || errno == EEXIST;
}

void CKorvFMonBackupLocation::Parse(const std::string& text) {
  CKorvTokenArray items(text, ',');
  type = std::atoi(items.At(0).c_str());
  folder = items.At(1);
  address = items.At(2);
  port.clear();
  const size_t colon = address.rfind(':');
  if (colon != std::string::npos && address.find(':') == colon) {
    port = address.substr(colon + 1);
    address.resize(colon);
  }
  password.clear();
  const std::string stored = items.At(3);
  if (!stored.empty()) {
    std::vector<char> plain(stored.size() / 2 + 2, '\0');
    if (DecodeStrEx(stored.c_str(), plain.data(), plain.size()) == 0) password = plain.data();
  }
  nameMode = std::atoi(items.At(4).c_str());
  sharedPath = items.size() >= 6 ? items.At(5) : std::string();
}

bool CKorvFMonBackupLocation::Exec(const std::string& path, CKorvFMonGroup& group, const CKorvFMonEntry& entry) {
  const FileMonContext& ctx = group.Context();
  std::string backupName, location;
  bool ok = false;
  if (type == 0) {
    location = mon::LoadResString(FileMonTexts(), 4210);
    ok = BackupLocal(path, group, entry, backupName);
  } else if (type == 1) {
    const std::string p = port.empty() ? ctx.agentPort : port;
    location = p.empty() ? address : address + ":" + p;
    ok = BackupServer(path, group, entry, backupName);
  } else {
    ctx.Debug("[Error] Unknown location type detected. (type:%d)", type);
  }
  backupName = Replace(Replace(backupName, "~RootDepositFolder~", "<FileServerRootDir>"), "~FileserverComputerName~",
                       "<SecretFileServerRootDir>");
  ctx.BackupMessage(ok ? 415 : 416, {group.m_strId, path, location, backupName});
  CKorvRecord record("FlMonBackup", {}, stats::MonitorRecordField);
  record.assign({group.m_strId, ctx.computerName, GetMonTypeName(group), path, location, backupName,
                 group.m_bFileTreatment ? "保管" : "削除", ok ? "○" : "×"});
  if (record.WriteRecord() != 1)
    ctx.Debug("[%s] CKorvRecord::WriteRecord error.[%s:%d]", "BackupExec", record.FailedStep().c_str(),
              record.FailedError());
  return ok;
}

bool CKorvFMonBackupLocation::BackupLocal(const std::string& path, CKorvFMonGroup& group, const CKorvFMonEntry& entry,
                                          std::string& out) {
  static const char* op = "BackupLocal";
  const FileMonContext& ctx = group.Context();
  CKorvMsgVarArray vars;
  vars.Add(std::make_unique<CKorvMsgVar>("~FMonFileFolder~", FileFolderVariable(path)));
  vars.Add(std::make_unique<CKorvMsgVar>("~FMonFileFolder2~", FileFolder2Variable(path, entry.folder)));
  std::string dest = path::MapWindowsPath(helpers::ExpandVariables(vars, folder));
  DropTrailingSeparator(dest);
  const std::string name = detail::FileName(path);
  const std::string ext = detail::Extension(path);
  std::string base = Stem(name);
  if (nameMode == 0) {
    const std::string stamp = Now("%04d%02d%02d%02d%02d%02d");
    base = GetMonTypeName(group) + "_" + stamp + "_" + base;
  }
  out = dest + "/" + base + ext;
  if (!MakeBackupFolder(dest)) {
    ctx.Debug("[%s] MakeDirectry(%s) error.", op, dest.c_str());
    return false;
  }
  if (const int err = CopyReplacing(path, out)) {
    ctx.Debug("[%s] CopyFile(%s->%s) error. code=%d", op, path.c_str(), out.c_str(), err);
    return false;
  }
  // "保管後削除する": the stored file leaves the folder, and the operation
  // log says so either way.
  if (!group.m_bFileTreatment) {
    if (::unlink(path.c_str()) == 0) {
      ctx.Debug("[%s] DeleteFile(%s) success.", op, path.c_str());
      ctx.Message(420, {group.m_strId, path});
    } else {
      const int err = errno;
      ctx.Debug("[%s] DeleteFile(%s) error. code=%d", op, path.c_str(), err);
      ctx.Message(421, {group.m_strId, path, std::strerror(err)});
    }
  }
  return true;
}

bool CKorvFMonBackupLocation::BackupServer(const std::string& path, CKorvFMonGroup& group,
                                           const CKorvFMonEntry& entry, std::string& out) {
  static const char* op = "BackupServer";
  const FileMonContext& ctx = group.Context();
  const std::string fileFolder = FileFolderVariable(path), fileFolder2 = FileFolder2Variable(path, entry.folder);
  CKorvMsgVarArray folderVars;
  folderVars.Add(std::make_unique<CKorvMsgVar>("~FMonFileFolder~", fileFolder));
  folderVars.Add(std::make_unique<CKorvMsgVar>("~FMonFileFolder2~", fileFolder2));
  std::string dest = helpers::ExpandVariables(folderVars, folder);
  DropTrailingSeparator(dest);
  const std::string name = detail::FileName(path);
  // The server's folder keeps its own notation.
  const char sep = dest.find('\\') != std::string::npos ? '\\' : '/';
  out = dest + sep + name;

  std::string cab;
  if (!group.CreateCompressAttach(path, cab)) {
    ctx.Debug("[%s] CreateCompressAttach() error.", op);
    return false;
  }
  std::string b64;
  try {
    b64 = helpers::CreateUniqueTempFile(ctx.TempFolder(), path);
  } catch (const CKorvFileException& e) {
    ctx.Debug("[%s] CFileException!(%s) error. code=%d", op, e.m_strFileName.c_str(), e.m_lOsError);
    ::unlink(cab.c_str());
    return false;
  }
  if (!FileEncodeBase64(cab.c_str(), b64.c_str())) {
    ctx.Debug("[%s] FileEncodeBase64() error.", op);
    ::unlink(cab.c_str());
    ::unlink(b64.c_str());
    return false;
  }

  const std::string dir = Parent(path);
  const std::string p = port.empty() ? ctx.agentPort : port;
  const char* saveForm = nameMode == 1   ? "_$BackupFileSaveDir_OriginalOW[%s]"
                         : nameMode == 2 ? "_$BackupFileSaveDir_OriginalNewOW[%s]"
                                         : "_$BackupFileSaveDir_Original[%s]";
  char saveLine[4096];
  std::snprintf(saveLine, sizeof saveLine, saveForm, dest.c_str());
  std::string replyDelete;
  if (!group.m_bFileTreatment) replyDelete = "_$Reply_DeleteFile[" + (dir == "/" ? dir : dir + "/") + "]";
  std::string replyShared;
  if (!sharedPath.empty()) {
    std::string used;
    if (folder.find("~FMonFileFolder~") != std::string::npos)
      used = fileFolder;
    else if (folder.find("~FMonFileFolder2~") != std::string::npos)
      used = fileFolder2;
    const char shareSep = sharedPath.find('\\') != std::string::npos ? '\\' : '/';
    replyShared = used.empty() ? "_$Reply_SharedPathName[" + sharedPath + "]"
                               : "_$Reply_SharedPathName[" + sharedPath + shareSep + used + "]";
  }
  CKorvMsgVarArray vars;
  auto add = [&](const char* n, std::string v, bool file = false) {
    vars.Add(std::make_unique<CKorvMsgVar>(n, std::move(v), file));
  };
  add("~DateTime~", Now("%04d%02d%02d%02d%02d%02d"));
  add("~date1~", Now("%04d年%02d月%02d日"));
  add("~time1~", TimeOnly("%02d時%02d分%02d秒"));
  add("~FMonFilePath~", path);
  add("~FMonFile~", name);
  add("~FMonFileFolder~", fileFolder);
  add("~FMonFileFolder2~", fileFolder2);
  add("~FMonMethod~", GetMonTypeName(group));
  add("~$CabFileName~", detail::FileName(cab));
  add("~$CabBase64FileContent~", b64, true);
  add("~ComputerName~", ctx.computerName);
  add("~IPaddress~", ctx.ownAddress);
  add("~OwnPort~", ctx.agentPort);
  add("~$AttFileSaveDirRequestCommand~", saveLine);
  add("~$ReplyDelFileCommand~", replyDelete);
  add("~$ReplySharedPathNameCommand~", replyShared);
  add("~KorvaneAgentPassword~", password.empty() ? std::string() : password + "\n");

  std::string request;
  try {
    const std::string templ = helpers::GetCustomFile("FlmonZsave");
    request = helpers::WriteLinesToNewFile(vars, templ, ctx.TempFolder(), nullptr);
  } catch (const helpers::CKorvRegException& e) {
    ctx.Debug("[%s] GetCustomFileName!() error. code=%d", op, static_cast<int>(e.m_lRegError));
    ::unlink(cab.c_str());
    ::unlink(b64.c_str());
    return false;
  } catch (const CKorvFileException& e) {
    ctx.Debug("[%s] CFileException!(%s) error. code=%d", op, e.m_strFileName.c_str(), e.m_lOsError);
    ::unlink(cab.c_str());
    ::unlink(b64.c_str());
    return false;
  }

  bool sent = false;
  const int attempts = group.m_nBackupRetryNum < 0 ? 0 : group.m_nBackupRetryNum + 1;
  for (int i = 0; i < attempts; ++i) {
    const int ret = KormSendn_To_MessCatch(address.c_str(), request.c_str(), 0, 1, p.empty() ? nullptr : p.c_str());
    if (ret == 0) {
      ctx.Debug("[%s] sendnotify(%s) completed.", op, address.c_str());
      sent = true;
      break;
    }
    ctx.Debug("[%s] sendnotify(%s) error. ret=%d", op, address.c_str(), ret);
    if (i + 1 < attempts &&
        mon::ProcessStop().Sleep(std::chrono::seconds(group.m_nBackupRetryInterval > 0 ? group.m_nBackupRetryInterval : 0)))
      break;
  }
  ::unlink(cab.c_str());
  ::unlink(b64.c_str());
  if (!sent) ::unlink(request.c_str());
  return sent;
}

bool CKorvFMonGroup::CreateAttach(const std::string& source, std::string& attachment) {
  static const char* label = "FMonGroup_CreateAttach";
  attachment.clear();
  // The copy keeps the found file's name, which the mail gives the
  // attachment, in a folder of its own that goes when the copy is deleted.
  std::string dir = path::Join(ctx_.TempFolder(), "TFAXXXXXX");
  if (!::mkdtemp(dir.data())) {
    ctx_.Debug("[%s] CopyFile(%s->%s) error. code=%d", label, source.c_str(), ctx_.TempFolder().c_str(), errno);
    return false;
  }
  const std::string copy = path::Join(dir, detail::FileName(source));
  int err = CopyReplacing(source, copy);
  // What the monitored file holds is the owner's only.
  if (!err && ::chmod(copy.c_str(), 0600) != 0) err = errno;
  if (err) {
    ctx_.Debug("[%s] CopyFile(%s->%s) error. code=%d", label, source.c_str(), copy.c_str(), err);
    ::unlink(copy.c_str());
    ::rmdir(dir.c_str());
    return false;
  }
  attachment = copy;
  return true;
}

bool CKorvFMonGroup::CreateCompressAttach(const std::string& source, std::string& attachment) {
  static const char* label = "FMonGroup_CreateCompressAttach";
  attachment.clear();
  // The packed file is a copy taken without following links, kept under
  // its own name in a private folder for the length of the packing.
  std::string dir = path::Join(ctx_.TempFolder(), "TFMXXXXXX");
  if (!::mkdtemp(dir.data())) {
    ctx_.Debug("[%s] GetTempFileName(fname-list) error. code=%d", label, errno);
    return false;
  }
  const std::string copy = path::Join(dir, detail::FileName(source));
  auto cleanup = [&] {
    ::unlink(copy.c_str());
    ::rmdir(dir.c_str());
  };
  if (const int err = CopyReplacing(source, copy)) {
    ctx_.Debug("[%s] CopyFile(%s->%s) error. code=%d", label, source.c_str(), copy.c_str(), err);
    ::rmdir(dir.c_str());
    return false;
  }
  std::string list, cab;
  try {
    list = helpers::CreateUniqueTempFile(ctx_.TempFolder(), "", ".tmp", "TMP");
  } catch (const CKorvFileException& e) {
    ctx_.Debug("[%s] GetTempFileName(fname-list) error. code=%d", label, e.m_lOsError);
    cleanup();
    return false;
  }
  try {
    const int fd = ::open(list.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    const std::string line = copy + "\n";
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      const int err = errno;
      if (fd >= 0) ::close(fd);
      throw CKorvFileException(helpers::FileCauseFromErrno(err), err, list);
    }
    ::close(fd);
    cab = helpers::CreateUniqueTempFile(ctx_.TempFolder(), "temp.cab", ".cab");
  } catch (const CKorvFileException& e) {
    ctx_.Debug("[%s] CFileException!(%s) error. code=%d", label, e.m_strFileName.c_str(), e.m_lOsError);
    ::unlink(list.c_str());
    cleanup();
    return false;
  }
  const int ok = CAB_Compress(cab.c_str(), cab.c_str(), list.c_str(), 0);
  const int err = errno;
  ::unlink(list.c_str());
  cleanup();
  if (!ok) {
    ctx_.Debug("[%s] Korv_Compress_CabFile() error. code=%d", label, err);
    ::unlink(cab.c_str());
    return false;
  }
  // The cabinet may hold what the monitored file holds: owner only.
  ::chmod(cab.c_str(), 0600);
  attachment = cab;
  return true;
}

}  // namespace korv::filemon
