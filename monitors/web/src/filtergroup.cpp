#include "KvNotify.h"
#include "korvwebmon/filtergroup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "korv/folderwatch.h"
#include "korv/path.h"
#include "korvwebmon/capture.h"

namespace korv::webmon {

namespace fs = std::filesystem;

namespace {

const LogRecord* FilLog() { return &Logs().filter; }
const LogRecord* PubLog() { return &Logs().pub; }

const char* kAll = "全て";

std::string AllOr(const std::string& key) { return key.empty() || key == "*" ? std::string(kAll) : key; }

std::string ProtocolText(int type) {
  if (type == 0) return "TCP";
  if (type == 1) return "UDP";
  return kAll;
}

}  // namespace

mon::CustomFileKeys WebCustomKeys() {
  mon::CustomFileKeys k;
  k.tel = "WebSrvMonTel";
  k.msg = "WebSrvMonMsg";
  k.speech = "WebSrvMonSpeech";
  k.board = "WebSrvMonBoard";
  k.fax = "WebSrvMonFAX";
  k.messenger = "WebSrvMonMsnger";
  return k;
}

// ---- notification -------------------------------------------------------------------

WebNotifyGroup::WebNotifyGroup(std::string id) : id_(std::move(id)) {
  m_strKind = "web";
  m_bNoLimitation = true;
  m_bJapanese = true;
}

void WebNotifyGroup::LogPrintf(const char* format, va_list args) { VLogPrintfTo(FilLog(), format, args); }

void WebNotifyGroup::LogCommandResult(bool success, const std::string& command) {
  if (success)
    LogPrintfTo(PubLog(), "2062-I [%s] コマンドを実行しました。実行コマンド[%s]", id_.c_str(), command.c_str());
  else
    LogPrintfTo(PubLog(), "2063-E [%s] コマンドの実行ができませんでした。実行コマンド[%s]", id_.c_str(),
                command.c_str());
}

// A web group reads its media from its own section in Load; nothing is
// left for the shared per-file read.
void WebNotifyGroup::ReadNotifySettings(const helpers::CKorvProfile&) {}

void WebNotifyGroup::Load(const helpers::CKorvProfile& ini, const std::string& section) {
  ReadGroupMedia(ini, section, WebCustomKeys());
  // An entry without a message file of its own takes the custom one.
  for (std::string& m : m_mailMsgs)
    if (m.empty()) m = CustomFile("WebSrvMonMsg");
}

void WebNotifyGroup::CopyFrom(const WebNotifyGroup& from) {
  CopyNotifySettings(from);
  id_ = from.id_;
}

void WebNotifyGroup::SetVariables(const WebGroupDef& g, const MatchRecord* match, const PacketData* packet) {
  m_vars.RemoveAllObjects();
  auto add = [this](const char* name, std::string value) {
    m_vars.Add(std::make_unique<helpers::CKorvMsgVar>(name, std::move(value)));
  };
  std::string watch, value, type;
  if (match && match->found) {
    watch = match->entry.target;
    watch.erase(std::remove(watch.begin(), watch.end(), '~'), watch.end());
    value = match->entry.value;
    if (!match->entry.target.empty() && !match->entry.value.empty())
      type = match->entry.type == 1 ? "含まない" : "含む";
  }
  add("~WebSrvMonGroupName~", g.id);
  add("~WebSrvMonExplanation~", g.comment);
  add("~WebSrvMonExplanation1~", g.comment.empty() ? std::string() : "\"" + g.comment + "\"");
  add("~WebSrvMonProtocolType~", ProtocolText(g.protocolType));
  add("~WebSrvMonInterface~", g.interfaceString);
  add("~WebSrvMonFromPort~", AllOr(g.srcPort));
  add("~WebSrvMonToPort~", AllOr(g.dstPort));
  add("~WebSrvMonFromIPAddress~", AllOr(g.srcAddr));
  add("~WebSrvMonToIPAddress~", AllOr(g.dstAddr));
  add("~WebSrvMonFilterType~", g.filterAllType != 0 ? "いずれか" : kAll);
  add("~WebSrvMonFilterCount~", std::to_string(g.filterCnt));
  add("~WebSrvMonWatchFilterString~", watch);
  add("~WebSrvMonMatchFilterString~", value);
  add("~WebSrvMonMatchFilterType~", type);
  add("~WebSrvMonDataProtocolType~", packet ? std::string("TCP") : ProtocolText(g.protocolType));
  add("~WebSrvMonDataFromPort~", packet ? packet->srcPort : AllOr(g.srcPort));
  add("~WebSrvMonDataToPort~", packet ? packet->dstPort : AllOr(g.dstPort));
  add("~WebSrvMonDataFromIPAddress~", packet ? packet->srcAddr : AllOr(g.srcAddr));
  add("~WebSrvMonDataToIPAddress~", packet ? packet->dstAddr : AllOr(g.dstAddr));
  // Last: the captured text is outside input and must not be expanded again.
  add("~WebSrvMonData~", packet ? packet->text : std::string());
}

void WebNotifyGroup::Notify(const WebGroupDef& g, const MatchRecord& match, const PacketData& packet) {
  SetVariables(g, &match, &packet);
  auto report = [&](const char* word, int ok) {
    if (ok)
      LogPrintfTo(PubLog(), "2060-I [%s] %sに発信しました。", g.id.c_str(), MediumText(word).c_str());
    else
      LogPrintfTo(PubLog(), "2061-E [%s] %sへの発信ができませんでした。", g.id.c_str(), MediumText(word).c_str());
  };
  if (UseNet) report("連絡網", NotifyToNet());
  if (UseMail) report("メール", NotifyExToMail());
  if (UsePLamp) report("パトランプ", NotifyToPLamp());
  if (UseCommand) ToCmd();
  if (UseMessenger) report("Messengerサービス", NotifyToMessanger());
  m_vars.RemoveAllObjects();
}

void LogOutPktMonGroupInfo(const char* me, const WebGroupDef& g, const WebNotifyGroup& n) {
  const LogRecord* log = &Logs().setting;
  auto s = [&](const char* key, const std::string& v) { LogPrintfTo(log, "%s: %s=[%s]", me, key, v.c_str()); };
  auto i = [&](const char* key, long long v) { LogPrintfTo(log, "%s: %s=[%lld]", me, key, v); };
  s("Id", g.id);
  s("Comment", g.comment);
  i("ProtocolType", g.protocolType);
  i("InterfaceNo", g.interfaceNo);
  s("InterfaceString", g.interfaceString);
  s("SrcPort", g.srcPort);
  s("DstPort", g.dstPort);
  s("SrcAddr", g.srcAddr);
  s("DstAddr", g.dstAddr);
  i("CalendarType", g.calendarType);
  s("CalendarFile", g.calendarFile);
  i("ScheduleType", g.scheduleType);
  s("ScheduleFile", g.scheduleFile);
  i("FilterAllType", g.filterAllType);
  i("FilterCnt", g.filterCnt);
  for (size_t k = 0; k < g.filters.size(); ++k) {
    const FilterEntry& e = g.filters[k];
    LogPrintfTo(log, "%s: Fil[%d]=[%s][%s][%s][%s][%d]", me, static_cast<int>(k), e.tagStart.c_str(),
                e.tagEnd.c_str(), e.target.c_str(), e.value.c_str(), e.type);
  }
  // The notification block as read, key by key through its table (a secret masked).
  struct Dump final : TKorvKeyWriter {
    const LogRecord* log;
    const char* me;
    void Str(const TKorvKeyDef& d, std::string_view key, const std::string& v) override {
      LogPrintfTo(log, "%s: %.*s=[%s]", me, static_cast<int>(key.size()), key.data(), d.Secret ? "********" : v.c_str());
    }
    void Num(const TKorvKeyDef&, std::string_view key, int v) override {
      LogPrintfTo(log, "%s: %.*s=[%d]", me, static_cast<int>(key.size()), key.data(), v);
    }
    void Flag(const TKorvKeyDef&, std::string_view key, bool v) override {
      LogPrintfTo(log, "%s: %.*s=[%d]", me, static_cast<int>(key.size()), key.data(), v ? 1 : 0);
    }
  } dump;
  dump.log = log;
  dump.me = me;
  if (const TKorvNotifyCmn* b = n.Block()) KorvWriteKeys(KorvNotifyKeys().All(), dump, *b);
  s("MessengerMsg", n.m_strMessengerMsg);
}

// ---- the group thread --------------------------------------------------------------------

WebFilterGroup::WebFilterGroup(const MainInfo& info, std::string section)
    : info_(info), section_(std::move(section)), me_("TMGrp[" + section_ + "]") {}

WebFilterGroup::~WebFilterGroup() {
  for (auto& t : files_)
    if (t) t->Join();
}

int WebFilterGroup::Run() {
  const char* me = me_.c_str();
  const LogRecord* log = FilLog();
  if (!helpers::FileExists(info_.defFile)) {
    LogPrintfTo(log, "%s :No define information in websrvmon.dat. [%s]", me, info_.defFile.c_str());
    return 2;
  }
  const helpers::CKorvProfile ini(info_.defFile);
  def_ = ReadWebGroup(ini, section_);
  notify_.SetId(def_.id);
  notify_.Load(ini, section_);
  calendar_ = GroupCalendarPath(def_, info_.installPath, ini.GetInt(kCommonSection, "CalendarType", 0));
  schedule_ = GroupSchedulePath(def_, info_.installPath, ini.GetInt(kCommonSection, "ScheduleType", 0));
  LogOutPktMonGroupInfo(me, def_, notify_);
  LogPrintfTo(PubLog(), "2055-I [%s] 監視を開始します。", def_.id.c_str());
  int rc = 0;
  EndWatch watch;
  const int w = watch.Open(info_.managerPid, log, me);
  if (w != 0) rc = w == 1 ? 3 : 4;
  auto reportEnd = [&](size_t idx) {
    if (idx == 0) {
      LogPrintfTo(log, "%s :webmonmgr.exe Terminated.", me);
      rc = 8;
    } else if (idx == 1) {
      LogPrintfTo(log, "%s :Signaled.[%s]", me, kEndEventName);
    }
  };
  if (rc == 0 && !ContainsNoCase(info_.captureIfs, def_.interfaceString)) {
    LogPrintfTo(PubLog(), "2058-E [%s] インターフェース(%s)を監視できません。", def_.id.c_str(),
                def_.interfaceString.c_str());
    std::vector<Waitable*> objs = watch.Objects();
    size_t idx = 0;
    const WaitResult r = WaitAny(objs, kInfinite, &idx);
    LogPrintfTo(log, "%s :WaitForMultipleObjects() End. RetCode=%d. ErrCode=%d.", me,
                r == WaitResult::Signaled ? static_cast<int>(idx) : -1, r == WaitResult::Failed ? errno : 0);
    if (r == WaitResult::Signaled) reportEnd(idx);
    rc = 7;
  }
  std::unique_ptr<FolderWatch> folder;
  if (rc == 0) {
    int err = 0;
    folder = FolderWatch::Create(info_.recvBox, &err);
    if (!folder) {
      LogPrintfTo(log, "%s :FindFirstChangeNotification() Failed. ErrCode=%d. Folder[%s].", me, err,
                  info_.recvBox.c_str());
      rc = 5;
    }
  }
  files_.resize(kMaxFileThreads);
  copies_.resize(kMaxFileThreads);
  while (rc == 0) {
    std::vector<Waitable*> objs = watch.Objects();
    objs.push_back(folder.get());
    size_t idx = 0;
    const WaitResult r = WaitAny(objs, 5000, &idx);
    if (r == WaitResult::Signaled && idx < 3) {
      LogPrintfTo(log, "%s :WaitForMultipleObjects() End. RetCode=%d. ErrCode=%d.", me, static_cast<int>(idx), 0);
      reportEnd(idx);
      break;
    }
    if (r != WaitResult::Signaled && r != WaitResult::Timeout) {
      rc = 99;
      break;
    }
    std::error_code ec;
    for (fs::directory_iterator it(info_.recvBox, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const auto section = GroupFileSection(name);
      std::error_code e2;
      if (!section || *section != section_ || it->is_directory(e2)) continue;
      for (size_t k = 0; k < files_.size(); ++k)
        if (files_[k] && !files_[k]->IsActive()) {
          files_[k]->Join();
          files_[k].reset();
          copies_[k].reset();
        }
      size_t k = 0;
      while (k < files_.size() && files_[k]) ++k;
      if (k == files_.size()) break;  // the rest waits for the next scan
      copies_[k] = std::make_unique<WebNotifyGroup>();
      copies_[k]->CopyFrom(notify_);
      const std::string file = it->path().string();
      WebNotifyGroup* settings = copies_[k].get();
      files_[k] = Thread::Start([this, file, settings] {
        FilterFile(file, *settings);
        return 0;
      });
      if (!files_[k]) LogPrintfTo(log, "%s: _beginthreadex() Failed. ErrCode=%d. [%s]", "TExeT", errno, file.c_str());
      std::vector<Waitable*> ends = watch.Objects();
      size_t look = 0;
      if (WaitAny(ends, 0, &look) != WaitResult::Timeout) break;
    }
    if (r == WaitResult::Signaled && !folder->Rearm()) {
      LogPrintfTo(log, "%s :FindNextChangeNotification() Failed. ErrCode=%d. Folder[%s]", me, ENOENT,
                  info_.recvBox.c_str());
      rc = 6;
    }
  }
  for (auto& t : files_)
    if (t) t->Join();
  if (rc != 0)
    LogPrintfTo(PubLog(), "2057-E [%s] 監視を終了させます。[%d]", def_.id.c_str(), rc);
  else
    LogPrintfTo(PubLog(), "2056-I [%s] 監視を終了します。", def_.id.c_str());
  return rc;
}

void WebFilterGroup::FilterFile(const std::string& path, WebNotifyGroup& notify) {
  static const char* me = "TFile";
  const LogRecord* log = FilLog();
  auto end = NamedEvent::Open(kEndEventName);
  if (!end) {
    LogPrintfTo(log, "%s :KorvXPOpenEvent() Failed. ErrCode=%d. Event[%s].", me, 2, kEndEventName);
    return;
  }
  // One thread per file: the lock is held until the file is read and removed.
  const int fd = LockForReading(path);
  if (fd < 0) return;
  std::vector<uint8_t> rec(kRecordSize);
  const LogRecord* dataLog = &Logs().data;
  const DataLogger logData = [dataLog](const std::vector<std::string>& lines) { LogLinesTo(dataLog, lines); };
  for (;;) {
    if (end->IsSet() || ProcessStop().IsSet()) break;
    std::fill(rec.begin(), rec.end(), 0);
    size_t got = 0;
    while (got < rec.size()) {
      const ssize_t n = ::read(fd, rec.data() + got, rec.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        LogPrintfTo(log, "%s :ReadFile() Failed. ErrCode=%d. [%s]", me, errno, path.c_str());
        got = 0;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == 0) break;
    PacketData data;
    MatchRecord match;
    if (IsMatchData(&def_, rec.data(), rec.size(), &data, &match, logData) != 0) continue;
    const std::time_t when = std::time(nullptr);
    LogPrintfTo(PubLog(), "2065-I [%s] %s でフィルタリング条件( %s を %s )を検出しました。", def_.id.c_str(),
                def_.interfaceString.c_str(), match.entry.value.c_str(), match.entry.type == 1 ? "含まない" : "含む");
    if (IsMonitorTime(calendar_, schedule_, when)) {
      LogPrintfTo(log, "%s :Execute Notify().", me);
      notify.Notify(def_, match, data);
    } else {
      LogPrintfTo(log, "%s :Not Execute Notify().", me);
      LogPrintfTo(PubLog(), "2064-I [%s] 現在、監視抑止時間帯です。", def_.id.c_str());
    }
  }
  ::close(fd);
  if (::unlink(path.c_str()) != 0) LogPrintfTo(log, "%s :DeleteFile() Failed. ErrCode=%d. [%s]", me, errno, path.c_str());
}

// ---- the program's part of the main routine -----------------------------------------------

void FilterPrepare(MainInfo& info) { KorWebMon_Cmn_MainInfo_OutLog(info, &Logs().setting); }

int FilterStart(MainInfo& info, std::vector<std::unique_ptr<WebFilterGroup>>& groups, ThreadSlots& threads) {
  for (const std::string& s : info.sections) {
    auto g = std::make_unique<WebFilterGroup>(info, s);
    WebFilterGroup* raw = g.get();
    auto t = Thread::Start([raw] { return raw->Run(); });
    if (!t) {
      LogPrintfTo(FilLog(), "%s :_beginthreadex() Failed. ErrCode=%d.", "TMain", errno);
      continue;
    }
    groups.push_back(std::move(g));
    threads.push_back(std::move(t));
  }
  return 0;
}

}  // namespace korv::webmon
