// Services, their texts, the enumeration and the status file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <map>

#include "korv/filemode.h"
#include "drvinfolib.h"
#include "korv/codec.h"
#include "korv/sync.h"
#include "korvdat.h"
#include "korvhelpers/korvhelpers.h"
#include "korvsrvmon/srvmon.h"

namespace korv::srvmon {

std::string CKorvSrvItem::GetStateText() const {
  if (bDeleted) return "-----";
  std::string t;
  if (StartType == 4) {
    t = "無効";
  } else {
    switch (State()) {
      case 1: t = "停止状態"; break;
      case 2: t = "開始途中"; break;
      case 3: t = "停止途中"; break;
      case 4: t = "開始状態"; break;
      default: break;
    }
  }
  if (bNowAddSrv) t += "(追加)";
  return t;
}

std::string CKorvSrvItem::GetAccountName() const {
  return ServiceStartName.empty() ? std::string("LocalSystemAccount") : ServiceStartName;
}

std::string CKorvSrvItem::GetStartTypeText() const {
  switch (StartType) {
    case 2: return "自動";
    case 3: return "手動";
    case 4: return "無効";
    default: return {};
  }
}

CKorvSrvItem* CKorvSrvItemArray::Find(const std::string& name) const {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : (*this)[i].get();
}

int CKorvSrvItemArray::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < size(); ++i)
    if (helpers::EqualsNoCase((*this)[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

void CKorvSrvItemArray::CopyFrom(const CKorvSrvItemArray& other) {
  for (const auto& p : other) Append(*p);
}

bool LoadServiceList(CKorvSrvItemArray& out) {
  KorServiceDriverInfo* head = nullptr;
  if (!KorGetServiceDriverInfoList(&head, KOR_SERVICE_WIN32_OWN_PROCESS | KOR_SERVICE_WIN32_SHARE_PROCESS))
    return false;
  for (const KorServiceDriverInfo* p = head; p; p = p->next) {
    CKorvSrvItem s;
    s.Name = p->lpServiceName;
    s.DispName = p->lpDisplayName;
    s.Status = {p->dwServiceType,    p->dwCurrentState,           p->dwControlsAccepted, p->dwWin32ExitCode,
                p->dwServiceSpecificExitCode, p->dwCheckPoint, p->dwWaitHint};
    s.ServiceType = p->dwConfigServiceType;
    s.StartType = p->dwStartType;
    s.ErrorControl = p->dwErrorControl;
    s.BinaryPathName = p->lpBinaryPathName;
    s.LoadOrderGroup = p->lpLoadOrderGroup;
    s.TagId = p->dwTagId;
    s.Dependencies = p->lpDependencies;
    s.ServiceStartName = p->lpServiceStartName;
    s.ConfigDisplayName = p->lpConfigDisplayName;
    out.Append(s);
  }
  FreeServiceDriverInfoList(head);
  out.created = std::time(nullptr);
  return true;
}

// ---- status file ----

namespace {

constexpr const char* kStatusMutex = "KorvaneSrvMonMutex_ForStatusFile";

class StatusLock {
 public:
  StatusLock() : m_(NamedMutex::Create(kStatusMutex)) {
    if (m_) locked_ = m_->Lock() == WaitResult::Signaled;
  }
  ~StatusLock() {
    if (m_ && locked_) m_->Unlock();
  }

 private:
  std::unique_ptr<NamedMutex> m_;
  bool locked_ = false;
};

using Lines = std::vector<std::pair<std::string, std::string>>;

// Writes the whole file to a temporary file beside it and renames it over
// the old one, so a reader never sees half a file.
bool SaveLines(const std::string& path, const Lines& lines) {
  std::string text = "[SrvcMon]\r\n";
  for (const auto& [k, v] : lines) text += k + "=" + v + "\r\n";
  const std::string bytes = codec::StoredText(text);
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  const int fd = korv::files::OpenOrCreate(tmp, korv::files::Kind::File, O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::pair<std::string, std::string>* FindLine(Lines& lines, const std::string& name) {
  for (auto& l : lines)
    if (helpers::EqualsNoCase(l.first, name)) return &l;
  return nullptr;
}

}  // namespace

Lines StatusFile::ReadLines(const std::string& path) {
  Lines out;
  helpers::CKorvProfile ini(path);
  std::vector<std::string> keys;
  ini.GetKeyNames("SrvcMon", keys);
  for (const auto& k : keys) out.emplace_back(k, ini.GetString("SrvcMon", k, ""));
  return out;
}

void StatusFile::Write(const CKorvSrvItemArray& monitored, const CKorvSrvItemArray& cur) const {
  if (cur.empty()) return;
  StatusLock lock;
  Lines old = ReadLines(path_);
  Lines out;
  const std::string t = std::to_string(static_cast<uint32_t>(cur.created));
  for (const auto& s : monitored) {
    const CKorvSrvItem* c = cur.Find(s->Name);
    if (!c) continue;  // not found: its line goes
    const auto* line = FindLine(old, s->Name);
    helpers::CKorvTokenArray f(line ? line->second : std::string(), ',');
    const bool hadState = !f.empty();
    const std::string oldState = f.At(0);
    helpers::CKorvTokenArray n;
    n.push_back(std::to_string(c->State()));
    n.push_back(std::to_string(c->StartType));
    n.push_back(t);
    n.push_back(s->DispName);
    n.push_back(f.At(4));
    n.push_back(f.At(5));
    const bool changed = !hadState || oldState != std::to_string(c->State());
    n.push_back(changed || f.size() < 7 ? t : f.At(6));
    // Comma text as its readers split it: a control character in a display
    // name ends a bare field there too, so the name is quoted for it.
    out.emplace_back(s->Name, KorvCommaText(n));
  }
  SaveLines(path_, out);
}

void StatusFile::Rewrite(const CKorvSrvItemArray& monitored) const {
  StatusLock lock;
  ::unlink(path_.c_str());
  CKorvSrvItemArray cur;
  if (LoadServiceList(cur)) Write(monitored, cur);
}

void StatusFile::StampAction(const std::string& name, int action) const {
  StatusLock lock;
  Lines lines = ReadLines(path_);
  auto* line = FindLine(lines, name);
  if (!line || line->second.empty()) return;
  helpers::CKorvTokenArray f(line->second, ',');
  while (f.size() < 7) f.push_back("");
  f[4] = std::to_string(action);
  f[5] = std::to_string(static_cast<long>(std::time(nullptr)));
  line->second = KorvCommaText(f);
  SaveLines(path_, lines);
}

long StatusFile::LastActionTime(const std::string& name) const {
  StatusLock lock;
  Lines lines = ReadLines(path_);
  auto* line = FindLine(lines, name);
  if (!line) return -1;
  helpers::CKorvTokenArray f(line->second, ',');
  if (f.size() < 6 || f.At(4).empty()) return -1;
  return std::strtol(f.At(5).c_str(), nullptr, 10);
}

// ---- texts ----

std::string SrvText(int id) {
  static const std::map<int, std::string> table = {
      {1250, "1250-I サービス監視を開始します。"},
      {1251, "1251-I サービス監視を終了します。"},
      {1252, "1252-I [%s] %s,%s,%s"},
      {1253, "1253-I 現在、監視抑止時間帯です。"},
      {1254, "1254-I [%s] %s に発信しました。"},
      {1255, "1255-E [%s] %s への発信ができませんでした。"},
      {1256, "1256-E レジストリの読み込みエラーが発生しました。[%d]"},
      {1257, "1257-E メモリ不足が発生しました。"},
      {1258, "1258-E サービス監視を終了させます[%d]。"},
      {1259, "1259-I [%s] 現在、監視抑止時間帯です。"},
      {1260, "1260-I [%s] コマンドを実行しました。実行コマンド[%s]"},
      {1261, "1261-E [%s] コマンドの実行ができませんでした。実行コマンド[%s]"},
      {1262, "1262-I [%s] Windowsを操作できないようにしました。"},
      {1263, "1263-E [%s] Windows操作ができませんでした。"},
      {1264, "1264-I [%s] サービス[%s,%s]の再起動を行いました。"},
      {1265, "1265-E [%s] サービス[%s,%s]の再起動ができませんでした。"},
      {1266, "1266-I [%s] サービス[%s,%s]の停止を行いました。"},
      {1267, "1267-E [%s] サービス[%s,%s]の停止ができませんでした。"},
      {1268, "1268-E [%s] 統計情報の出力ができませんでした。"},
      {1269, "1269-I [%s] サービス[%s,%s]は現在、監視抑止中です"},
      {1270, "1270-E [%s] スケジュール情報が不正のためスケジュールを無効にします"},
      {1271, "1271-I 監視を開始するまで%d 秒間待機します"},
      {1272, "1272-I 監視を再開します"},
      {1001, "電話"},
      {1002, "SMS"},
      {1003, "メール"},
      {1004, "エージェント(ネットワーク)"},
      {1005, "エージェント(回線)"},
      {1006, "連絡網"},
      {1007, "パトランプ"},
      {1008, "ＦＡＸ"},
      {1009, "コマンド"},
      {1010, "メッセンジャー通知"},
  };
  auto it = table.find(id);
  if (it != table.end()) return it->second;
  char buf[96];
  std::snprintf(buf, sizeof buf, "999-E メッセージが見つかりません（メッセージＩＤ=%03dE）", id);
  return buf;
}

void SrvMonLogs::Message(int id, ...) const {
  if (!operation) return;
  const std::string format = SrvText(id);
  va_list ap;
  va_start(ap, id);
  operation->VPrintf(format.c_str(), ap);
  va_end(ap);
}

void SrvMonLogs::MessageNote(const std::string& note, int id, ...) const {
  if (!operation) return;
  std::string format = SrvText(id);
  for (char c : note) {
    if (c == '%') format += '%';
    format += c;
  }
  va_list ap;
  va_start(ap, id);
  operation->VPrintf(format.c_str(), ap);
  va_end(ap);
}

void SrvMonLogs::Debug(const char* format, ...) const {
  if (!debug) return;
  va_list ap;
  va_start(ap, format);
  debug->VPrintf(format, ap);
  va_end(ap);
}

}  // namespace korv::srvmon
