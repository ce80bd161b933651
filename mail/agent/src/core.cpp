// The agent service's spine: logs, settings, worker slots, supervision.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "korv/filemode.h"
#include "agent/agent.h"
#include "envdata/network.h"
#include "iplib.h"
#include "korv/codec.h"
#include "korv/codecreplace.h"
#include "korv/jis.h"
#include "korv/folderwatch.h"
#include "korv/front.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/resident.h"
#include "korv/sync.h"
#include "korvmail/boxes.h"
#include "logcore.h"
#include "maillib.h"
#include "netrecvlib.h"
#include "svcctllib.h"

namespace korv::agent {

namespace fs = std::filesystem;

const char* const kTerminateEvent = "KOR-Agent-Terminate-Event";

namespace {

std::string VFormat(const char* format, va_list ap) {
  char buf[4096];
  std::vsnprintf(buf, sizeof buf, format, ap);
  return std::string(buf, codec::CutUtf8(buf, 4095));
}

std::string VText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VText(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string t = VFormat(format, ap);
  va_end(ap);
  return t;
}

void Write(const char* kind, const char* file, const std::string& line) {
  if (KorvLogHandle h = LogOpen(kind, file)) {
    LogPut(h, line.c_str());
    LogClose(h);
  }
}

}  // namespace

void Pub(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string t = VFormat(format, ap);
  va_end(ap);
  Write("Agent", "agent.log", t);
}

void Dbg(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string t = VFormat(format, ap);
  va_end(ap);
  char head[32];
  std::snprintf(head, sizeof head, "[%d] ", static_cast<int>(::gettid()));
  Write("System", "agentdbg.log", head + t);
}

// A header value of a mail file as a person reads it in a log line: its
// encoded words decoded (a subject msgboxcmd stored in its wire form), the
// text between them UTF-8 in a mail stored so, else CP932.
std::string U8(const std::string& stored) { return codec::DecodeEncodedWordsUtf8(stored); }

std::string ShortDest(const std::string& dest) {
  const std::string u = U8(dest);
  if (dest.size() <= 255) return u;
  return U8(dest.substr(0, codec::CutCp932(dest, 251))) + "....";
}

std::optional<uint32_t> RegInt(const char* key, const char* value, std::optional<uint32_t> def) {
  auto v = mail::RegDword(key, value);
  if (v) return v;
  if (!def) Dbg("RegData Get Error! : Key[%s] Name[%s]", key, value);
  return def;
}

std::optional<std::string> RegText(const char* key, const char* value) { return mail::RegString(key, value); }

std::string NetworkDat() {
  auto inst = mail::InstallFolder();
  return inst ? *inst + "/service/lib/Network/network.dat" : std::string();
}

// A value of network.dat in the agent's form of its files and wire: CP932
// while CP932 holds it exactly, else whole in UTF-8 (an address as written,
// never marked).
std::string IniText(const std::string& section, const std::string& key, const std::string& def) {
  const std::string v = IniUtf8(section, key, def);
  std::string cp;
  return codec::ExactToCp932(v, cp) ? cp : v;
}

std::string IniUtf8(const std::string& section, const std::string& key, const std::string& def) {
  return profile::ReadString(NetworkDat(), section, key, def);
}

int IniInt(const std::string& section, const std::string& key, int def) {
  return profile::ReadInt(NetworkDat(), section, key, def);
}

int OwnKind() {
  const std::string addr = IniText("Own", "Addr"), number = IniText("Own", "Number");
  const int kind = !addr.empty() && !number.empty() ? 2 : !number.empty() ? 1 : 0;
  Dbg("Own Info : IPAddr[%s],LineNo[%s],Type[%d]", U8(addr).c_str(), U8(number).c_str(), kind);
  return kind;
}

std::string HostName() {
  char h[256] = {};
  if (::gethostname(h, sizeof h - 1) != 0 || !*h) return "Korvane";
  return h;
}

std::string AgentPassword() {
  std::string pw;
  const std::string dat = NetworkDat();
  if (dat.empty() || !KorvAgentPassword(dat, pw)) return {};
  // Compared and sent as CP932 bytes: one CP932 cannot hold exactly is none.
  std::string stored;
  if (!codec::ExactToCp932(pw, stored)) Dbg("AgentPassword holds a character CP932 cannot hold: taken as not set.");
  return stored;
}

bool TerminateRequested() {
  static thread_local std::unique_ptr<NamedEvent> ev;
  if (!ev) ev = NamedEvent::Create(kTerminateEvent, true, false);
  return ev && ev->IsSet();
}

struct FolderWaiter::Impl {
  std::string folder;
  std::unique_ptr<FolderWatch> watch;
};

FolderWaiter::FolderWaiter(std::string folder) : impl_(new Impl) {
  impl_->folder = std::move(folder);
  int err = 0;
  impl_->watch = FolderWatch::Create(impl_->folder, &err);
  if (!impl_->watch && err != ENOENT && err != ENOTDIR)
    Dbg("Change Notification Error. Code[%d] Folder[%s] (rescanning by time)", err, impl_->folder.c_str());
}

FolderWaiter::~FolderWaiter() { delete impl_; }

bool FolderWaiter::Watching() const { return impl_->watch != nullptr; }

Wake FolderWaiter::Wait(uint32_t seconds, NamedEvent* extra) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (TerminateRequested()) return Wake::Stop;
    if (extra && extra->TryAcquire() == WaitResult::Signaled) return Wake::Change;
    if (impl_->watch) {
      pollfd p{impl_->watch->PollFd(), POLLIN, 0};
      ::poll(&p, 1, 200);
      const WaitResult r = impl_->watch->TryAcquire();
      if (impl_->watch->FolderGone() || r == WaitResult::Failed) return Wake::Gone;
      if (r == WaitResult::Signaled) return Wake::Change;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::error_code ec;
      if (!fs::is_directory(impl_->folder, ec)) return Wake::Gone;
    }
    if (std::chrono::steady_clock::now() >= until) return impl_->watch ? Wake::Timeout : Wake::Change;
  }
}

std::optional<Headers> ReadHeaders(const std::string& path) {
  HMAILFILE h = MF_OpenMailFile(path.c_str());
  if (h == MF_INVALID_HANDLE) return std::nullopt;
  Headers out;
  auto get = [&](const char* name, std::string& v, bool ex) {
    char buf[MF_LINE_SIZE];
    const int ok = ex ? MF_SearchHeaderEx(h, name, buf, sizeof buf) : MF_SearchHeader(h, name, buf, sizeof buf);
    if (!ok) return;
    std::string s(buf);
    s = s.size() >= std::strlen(name) ? s.substr(std::strlen(name)) : std::string();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    v = s.substr(i);
  };
  get("To: ", out.to, false);
  get("_$To: ", out.underTo, true);
  get("From: ", out.from, false);
  get("Subject: ", out.subject, false);
  get("Message-ID: ", out.messageId, false);
  MF_CloseMailFile(h);
  return out;
}

bool AppendNote(const std::string& path, const std::string& note) {
  (void)korv::files::EnsureFile(path, korv::files::Kind::File);  // by the rule, not the umask
  const std::string text = "\r\n---------- Korvane Message Agent からのメッセージ ----------\r\n" + note;
  // The mail keeps one form: a note CP932 holds is appended to a CP932 mail
  // as it is; one it lacks turns the whole mail to UTF-8 after the mark,
  // through the one writer. Nothing is marked.
  std::string held;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const bool read = fd >= 0 && korv::path::ReadWholeFd(fd, held);
  if (fd >= 0) ::close(fd);
  if (!read) return false;
  std::string bytes;
  if (codec::KeepsUtf8(held)) {
    bytes = text;
  } else if (!codec::ExactToCp932(text, bytes)) {
    const std::string whole = codec::StoredText(codec::ReadText(held, codec::Origin::HandedIn, path) + text, true);
    return korv::files::Replace(path, whole, korv::files::Kind::File) == 0;
  }
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
  return static_cast<bool>(out.flush());
}

std::string ChangeFileName(const std::string& path) {
  const fs::path p(path);
  std::string target;
  for (int n = 1; n <= 999; ++n) {
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%03d", n);
    const fs::path c = fs::path(p).replace_extension(ext);
    if (!fs::exists(c)) {
      target = c.string();
      break;
    }
  }
  if (target.empty()) target = fs::path(p).replace_extension(".000").string();
  if (::rename(path.c_str(), target.c_str()) != 0) Dbg("ChangeFileName Error : Code[%d] File[%s]", errno, path.c_str());
  return target;
}

bool MoveInto(const std::string& path, const std::string& folder, bool replace, std::string* dest) {
  const std::string to = (fs::path(folder) / fs::path(path).filename()).string();
  if (dest) *dest = to;
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), replace ? 0 : RENAME_NOREPLACE) == 0) return true;
  Dbg("MoveFile Error! Code[%d], [%s] -> [%s]", errno, path.c_str(), to.c_str());
  return false;
}

std::vector<std::string> TxtFiles(const std::string& folder, bool anyCase) {
  std::vector<std::string> v;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::string ext = e.path().extension().string();
    if (anyCase)
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".txt" && e.is_regular_file()) v.push_back(e.path().string());
  }
  std::sort(v.begin(), v.end());
  return v;
}

bool MessageGone(const std::string& path, const char* what) {
  std::error_code ec;
  if (fs::exists(path, ec) || ec) return false;
  Dbg("%s message gone. [%s]", what, fs::path(path).filename().c_str());
  return true;
}

int AddressKind(const std::string& addr) {
  const size_t p = addr.find_first_of("@#*");
  if (p == std::string::npos || addr[p] == '@') return 1;
  return addr[p] == '#' ? 2 : 3;
}

// ---- the network receive slot ----

// The port another process holds (0: none): the agent's end then says so
// with its own exit code.
std::atomic<int> g_portInUse{0};

// The service's start waits for this before it says it runs.
void TellReady() {
  if (!KorvChildSayReady("agentsvc")) Dbg("Ready Event Set Error! Code[%d]", errno);
}

bool NetReceiveSlot() {
  auto stop = NamedEvent::Create(NETRECV_STOP_EVENT, true, false);
  auto term = NamedEvent::Create(kTerminateEvent, true, false);
  if (!stop || !term) {
    Dbg("Event Open Error! Code[%d] Event[%s]", errno, NETRECV_STOP_EVENT);
    return false;
  }
  stop->Reset();
  // The port: a number after ":" in Own Addr, else the agent port settings.
  NETRECV_PARAM prm{};
  std::vector<char> text(NETRECV_TEXT_SIZE);
  prm.text = text.data();
  const std::string addr = IniText("Own", "Addr");
  const size_t colon = addr.rfind(':');
  if (colon != std::string::npos && colon + 1 < addr.size() &&
      addr.find_first_not_of("0123456789", colon + 1) == std::string::npos && addr.find(':') == colon) {
    prm.portSet = 1;
    prm.port = std::atoi(addr.c_str() + colon + 1);
  } else {
    prm.portSet = 1;
    prm.port = KorvAgentPort(NetworkDat());
  }
  std::atomic<bool> ended{false};
  void* result = nullptr;
  std::thread t([&] {
    result = NetRecv_Thread(&prm);
    ended = true;
  });
  bool ok = true;
  bool told = false;
  while (!term->IsSet()) {
    if (!told && __atomic_load_n(&prm.listening, __ATOMIC_ACQUIRE) != 0) {
      TellReady();
      told = true;
    }
    if (ended) {
      Dbg("Recieve Thread Ended. [%s]", text.data());
      ok = false;
      // Its operation log and the terminal say why, naming the port and
      // whoever holds it: the agent alone ends, the service runs on.
      const std::string why = text.data();
      if (prm.error == EADDRINUSE) {
        g_portInUse = prm.port;
        const std::string line =
            VText("メッセージエージェントは受信ポート[%d]で待ち受けできないため終了します。[%s] "
                  "%sポートはメッセージエージェントの構成の設定（通信設定のポート）で"
                  "変更できます。通知サービスはメッセージエージェントなしで動作を続けます。",
                  prm.port, why.c_str(), KorvPortHeldText(prm.port, false).c_str());
        Write("Message", nullptr, line);
        korv::front::Refuse(line, korv::logcore::LogFilePath("Message"));
      } else if (why.rfind("bind()", 0) == 0 || why.rfind("socket()", 0) == 0) {
        Write("Message", nullptr,
              VText("メッセージエージェントは受信ポート[%d]で待ち受けできないため終了します。[%s] "
                    "ポートはメッセージエージェントの構成の設定（通信設定のポート）で変更できます。",
                    prm.port, why.c_str()));
      } else {
        Write("Message", nullptr, VText("メッセージエージェントのネットワーク受信が終了しました。[%s]", why.c_str()));
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(told ? 200 : 10));
  }
  stop->Set();
  t.join();
  return ok && result == nullptr;
}

// ---- start-up, supervision, stop ----

namespace {

struct Slot {
  const char* debug;
  const char* label;
  const char* event;
};
const Slot kSlots[7] = {
    {"POP3 Dir Monitor", "メールメッセージ", "KOR-Agent-FilePop3-Term-Event"},
    {"AGENT Dir Monitor", "ネットワークメッセージ", "KOR-Agent-FileAgent-Term-Event"},
    {"Recieve Mail", "メール受信", "KOR-Agent-RecvE-mail-Term-Event"},
    {"Recieve Network", "ネットワーク受信", "KOR-Agent-RecvLAN-Term-Event"},
    {"SEND Dir Monitor", "メッセージ送信", "KOR-Agent-SendWait-Term-Event"},
    {"SEND WAIT Dir Monitor", "送信待機登録", "KOR-Agent-SendWatch-Term-Event"},
    {"Send Schedule", "送信スケジューリング", "KOR-Agent-SendSchedule-Term-Event"},
};

bool RunSlot(int i) {
  switch (i) {
    case 0: return RecvWatcher(0);
    case 1: return RecvWatcher(1);
    case 3: return NetReceiveSlot();
    case 4: return SendWatcher();
    case 5: return SendWaitWatcher();
    case 6: return ScheduleThread();
    default: return true;
  }
}

// Writes the own address into both copies of network.dat.
bool RegisterOwnAddress() {
  char ip[64] = {};
  const std::string host = HostName();
  if (!KorvIP_SOCK_GetIPAddrFromHost(host.c_str(), ip, 1, nullptr) || !*ip) {
    Dbg("Get Own IP Addr Error. Host[%s]", host.c_str());
    return false;
  }
  Dbg("Get Own IP Addr. [%s/%s]", host.c_str(), ip);
  auto inst = mail::InstallFolder();
  if (!inst) return false;
  for (const std::string& f : {*inst + "/lib/Network/network.dat", *inst + "/service/lib/Network/network.dat"}) {
    if (!profile::WriteString(f, "Own", "Addr", ip)) {
      Dbg("Write IPAddr Error.Code[%d] File[%s]", errno, f.c_str());
      return false;
    }
  }
  return true;
}

bool CheckMsgBoxDir() {
  auto root = mail::MsgBoxPath();
  if (!root) return false;
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\Mail\\Path\\MsgBoxFile", key) != reg::Status::Ok) return false;
  for (const auto& box : key->SubKeys()) {
    auto f = mail::BoxFolder(box);
    if (!f || !fs::is_directory(*f)) {
      Dbg("CheckMsgBoxDir Error. Box[%s]", box.c_str());
      return false;
    }
  }
  auto inbox = mail::BoxFolder("InBox");
  return inbox && fs::is_directory(*inbox + "/attachmentfile");
}

}  // namespace

namespace {

std::atomic<bool> g_serviceGone{false};
void OnServiceGone(int) { g_serviceGone = true; }

// Started by the service (its PID in the environment), which starts us with
// SIGTERM as our parent-death signal: the agent ends with it, as on a stop,
// so that the agent of the service's next start finds the receiving port
// free. A service already gone (we were reparented) gives false.
bool EndWithTheService() {
  const char* v = std::getenv(KORV_SERVICE_PID_ENV);
  if (!v || !*v) return true;
  char* end = nullptr;
  const long pid = std::strtol(v, &end, 10);
  if (!end || *end != '\0' || pid <= 1) return true;
  struct sigaction sa {};
  sa.sa_handler = OnServiceGone;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  return ::getppid() == static_cast<pid_t>(pid);
}

}  // namespace

int RunAgent() {
  int result = 1;
  Dbg("----- Message Agent Start -----");
  Pub("800-I : メッセージ エージェントが処理を開始しました。");
  const bool sock = KorvIP_SOCK_Startup(0, nullptr) != 0;
  std::vector<std::unique_ptr<NamedEvent>> ev(7);
  std::vector<std::thread> threads;
  std::vector<bool> started(7, false);
  std::unique_ptr<NamedEvent> stop, term;
  auto finish = [&] {
    if (term) {
      if (term->Set()) Dbg("Notify End Process Completed!");
      else result = 0;
    }
    for (auto& t : threads)
      if (t.joinable()) t.join();
    Dbg("Wait For End Thread : Count[%zu]", threads.size());
    if (sock) KorvIP_SOCK_Cleanup();
    Pub("801-I : メッセージ エージェントが%s終了しました。", result == 1 ? "正常" : "異常");
    Dbg("----- Message Agent Terminate -----");
    return result;
  };
  if (!sock) {
    Dbg("KorvIP_SOCK_Startup() Error. Code = %d", errno);
    result = 0;
    return finish();
  }
  stop = NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  term = NamedEvent::Create(kTerminateEvent, true, false);
  if (!stop || !term) {
    result = 0;
    return finish();
  }
  term->Reset();
  if (!EndWithTheService()) {
    Dbg("The service that started the agent has ended.");
    result = 0;
    return finish();
  }
  auto wait = RegInt("mail\\Config", "WaitForTerminationCheck");
  const std::string dat = NetworkDat();
  if (!wait || dat.empty()) {
    result = 0;
    return finish();
  }
  const bool useMail = IniInt("MailServer", "Use", 0) != 0;
  bool identity = !IniText("Own", "Addr").empty() || !IniText("Own", "Number").empty();
  if (!identity) identity = RegisterOwnAddress();
  if ((!useMail && !identity) || !CheckMsgBoxDir()) {
    Pub("829-E : メッセージエージェントの環境が設定されていません。処理を終了します。");
    result = 0;
    return finish();
  }
  for (int i = 0; i < 7; ++i) {
    ev[i] = NamedEvent::Create(kSlots[i].event, true, false);
    if (!ev[i]) {
      result = 0;
      return finish();
    }
    ev[i]->Reset();
    Dbg("Create Event Complete! : %s", kSlots[i].event);
    if (i == 2 || ((i == 1 || i == 3) && !identity)) {
      ev[i]->Set();
      Dbg("Set Event Complete! : %s", kSlots[i].event);
      continue;
    }
    started[i] = true;
    threads.emplace_back([i, e = ev[i].get()] {
      Pub("802-I : %s 処理スレッドが起動されました。", kSlots[i].label);
      const bool ok = RunSlot(i);
      Dbg("%s %s", kSlots[i].debug, ok ? "Normal End" : "ABEND");
      Pub("803-I : %s 処理スレッドが%s終了しました。", kSlots[i].label, ok ? "正常" : "異常");
      e->Set();
    });
    Dbg("Thread Created : %s", kSlots[i].debug);
  }
  // Without a network identity there is no port to hold.
  if (!started[3]) TellReady();
  // The workers' starts run beside the first wait; what they and ours
  // touched only then is given back after it.
  bool settled = false;
  while (!stop->IsSet() && !g_serviceGone) {
    bool bad = false;
    for (int i = 0; i < 7 && !bad; ++i)
      if (started[i] && ev[i]->IsSet() && !term->IsSet()) {
        Dbg("%s Abnormal Ended.", kSlots[i].debug);
        bad = true;
      }
    if (bad) {
      result = g_portInUse.load() != 0 ? KORV_CHILD_PORT_IN_USE : 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(*wait));
    if (!settled) {
      korv::resident::Settle();
      settled = true;
    }
  }
  return finish();
}

}  // namespace korv::agent
