#include "korvcontact/service.h"

#include <cctype>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <new>
#include <thread>

#include "korv/path.h"
#include "korv/profile.h"
#include "korv/services.h"
#include "korv/sync.h"
#include "korvcontact/protocol.h"
#include "korvcontact/texts.h"
#include "korvhelpers/korvhelpers.h"
#include "korvhelpers/msgformat.h"
#include "korvmon/frame.h"
#include "svcctllib.h"

namespace korv::contact {

namespace {

constexpr const char* kCommon = "Common";
constexpr const char* kProductKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";

bool IsDottedAddress(const std::string& s) {
  in_addr a{};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// The first IPv4 address of a name; empty with *err set when there is none.
std::string ResolveName(const std::string& name, int* err) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int r = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (r != 0 || !res) {
    *err = r;
    return {};
  }
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof buf);
  ::freeaddrinfo(res);
  return buf;
}

// The settings class writes the digit in upper case, the unit takes it in
// lower case: read either (B or b is 11).
char SamplingChar(const std::string& v) {
  if (v.empty()) return '0';
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(v[0])));
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) return c;
  return '0';  // anything else is never sent
}

}  // namespace

Unit::Unit() {
  samplingTimer.fill('0');
  firstDetection.fill(true);
  for (auto& ch : inputs) ch.fill(kInputOff);
}

std::string Unit::DisplayName(int channel) const {
  return channel > 0 ? name + " CHN" + std::to_string(channel) : name;
}

int Unit::State(int channel) {
  std::lock_guard<std::mutex> l(stateMutex);
  return deviceState[channel];
}

void Unit::SetState(int channel, int state) {
  std::lock_guard<std::mutex> l(stateMutex);
  deviceState[channel] = state;
}

int64_t LivenessSeconds(int time, int unit) {
  const int64_t t = time;
  if (unit == 0) return t * 60;
  if (unit == 2) return t * 86400;
  return t * 3600;
}

int ResolvePort(const std::string& text) {
  if (text.empty()) return 0;
  if (korv::helpers::IsDigitString(text)) {
    if (text.size() > 5) return 0;
    const int p = std::stoi(text);
    return p > 0 && p <= 65535 ? p : 0;
  }
  const auto p = korv::ServicePort(text, "tcp");
  return p ? *p : 0;
}

ContactMonitor::ContactMonitor() = default;

ContactMonitor::~ContactMonitor() {
  if (listenFd_ >= 0) ::close(listenFd_);
  for (KorvLogHandle* h : {&debug_, &public_}) {
    if (*h) LogClose(*h);
    *h = nullptr;
  }
}

int ContactMonitor::StopFd() const { return mon::ProcessStop().Fd(); }
bool ContactMonitor::Stopping() const { return mon::ProcessStop().IsSet(); }

void ContactMonitor::Debug(const char* format, ...) {
  if (!debug_) return;
  va_list a;
  va_start(a, format);
  const std::string text = korv::helpers::FormatText(format, a);
  va_end(a);
  LogPrintf(debug_, "[%d] %s", static_cast<int>(::gettid()), text.c_str());
}

void ContactMonitor::Public(int id, ...) {
  va_list a;
  va_start(a, id);
  const std::string line = VMessage(id, a);
  va_end(a);
  if (public_) LogPut(public_, line.c_str());
}

void ContactMonitor::PublicNote(const std::string& note, int id, ...) {
  va_list a;
  va_start(a, id);
  const std::string line = VMessage(id, a) + note;
  va_end(a);
  if (public_) LogPut(public_, line.c_str());
}

void ContactMonitor::PublicText(const std::string& line) {
  if (public_) LogPut(public_, line.c_str());
}

void ContactMonitor::OpenLogs() {
  if (!debug_) debug_ = LogOpen("System", "rindebug.log");
  if (!public_) public_ = LogOpen("Varazu", nullptr);
}

bool ContactMonitor::StartWorker(std::function<void()> fn) {
  workers_.fetch_add(1);
  try {
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard<std::mutex> l(workersMu_);
      workers_.fetch_sub(1);
      workersCv_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    workers_.fetch_sub(1);
    return false;
  }
  return true;
}

void ContactMonitor::EndThreads() {
  // Every wait of the workers watches the stop; a command being waited for
  // is not, so the wait for them is bounded.
  std::unique_lock<std::mutex> l(workersMu_);
  workersCv_.wait_for(l, std::chrono::seconds(2), [this] { return workers_.load() == 0; });
}

bool ContactMonitor::InitService() {
  OpenLogs();
  Debug("%s", "Initialize start.");
  reading_ = "0100\\PathName";
  install_ = korv::helpers::GetInstallPath();
  stop_ = mon::OpenServiceStopEvent();
  if (!stop_) {
    Debug("Termination event open error. [%d]", 2);
    Public(107);
    return false;
  }
  return LoadSettings();
}

bool ContactMonitor::LoadSettings() {
  Settings& s = settings_;
  {
    reading_ = "Setting\\RLMon";
    korv::helpers::CKorvRegKey k;
    k.Open(std::string(kProductKey) + "\\Setting\\RLMon");
    s.maxRelayNo = static_cast<int>(k.GetDWord("MaxRelayNo", true, 4));
    s.connectMode = static_cast<int>(k.GetDWord("ConnectMode", true, 2));
    s.portText = k.GetString("Port", "kor_rmon");
    s.convType = static_cast<int>(k.GetDWord("ConvType", true, 1));
    s.inputType = static_cast<int>(k.GetDWord("InputType", true, 0));
    if (s.Polling()) s.intervalTime = static_cast<int>(k.GetDWord("IntervalTime", true, 180));
    s.resTimeout = static_cast<int>(k.GetDWord("ResTimeout", true, 1));
    s.sendRRetry = static_cast<int>(k.GetDWord("SendRRetry", true, 3));
    s.exeParallel = static_cast<int>(k.GetDWord("ExeParallel", true, 1));
    s.monIntervalTime = static_cast<int>(k.GetDWord("MonIntervalTime", true, 1));
    s.monIntervalUnit = static_cast<int>(k.GetDWord("MonIntervalUnit", true, 1));
  }
  s.port = ResolvePort(s.portText);
  if (s.port == 0) {
    Debug("getservebyname(%s) error. [%d]", s.portText.c_str(), 0);
    if (s.connectMode != 1) {
      Public(112, s.portText.c_str());
      return false;
    }
  }
  s.livenessSeconds = LivenessSeconds(s.monIntervalTime, s.monIntervalUnit);
  {
    reading_ = "Setting\\Log";
    korv::helpers::CKorvRegKey k;
    k.Open(std::string(kProductKey) + "\\Setting\\Log");
    const std::string folder = korv::path::MapWindowsPath(k.GetString("LogFolder"));
    s.stateFile = folder + "/input.dat";
  }
  korv::profile::EraseSection(s.stateFile, "unit");
  reading_.clear();

  Debug("%s", "--- configuration information ---");
  Debug("Port         = %d", s.port);
  Debug("RelayMaxNo   = %d", s.maxRelayNo);
  if (s.connectMode == 1) Debug("IntervalTime = %d", s.intervalTime);
  Debug("ConnectMode  = %s", s.connectMode == 1 ? "Server-Mode" : s.connectMode == 2 ? "Client-Mode" : "Demand-Mode");
  Debug("ExeParallel  = %d", s.exeParallel);
  Debug("%s", "--- configuration end. ---");

  const std::string folder = install_ + "/service/lib/inputchk";
  const std::string list = folder + "/rincn.dat";
  for (const std::string& sec : korv::profile::SectionNames(list)) {
    auto u = std::make_unique<Unit>();
    const std::string fileName = korv::profile::ReadString(list, sec, "FileName", "");
    const int type = korv::profile::ReadInt(list, sec, "Type", 1);
    // The unit file lies in the same folder, whatever the entry holds.
    u->filePath = folder + "/" + std::filesystem::path(fileName).filename().string();
    const std::string& f = u->filePath;
    u->comment[0] = korv::profile::ReadString(f, kCommon, "Comment", "");
    int protocol = korv::profile::ReadInt(f, kCommon, "InputType", -1);
    if (protocol == -1) protocol = s.inputType;
    protocol = protocol == 1 ? kBinaryProtocol : kTextProtocol;
    if (type == 2 || (type != 1 && protocol != kBinaryProtocol)) {
      u->serial = true;
      protocol = kTextProtocol;
      u->comNumber = korv::profile::ReadInt(f, kCommon, "COMNO", 1);
      u->name = "COM" + std::to_string(u->comNumber);
    } else {
      if (IsDottedAddress(sec)) {
        // Units are known by their address; a name from a reverse lookup
        // is the peer's to choose, so the section stays the name.
        u->address = sec;
        u->name = sec;
      } else {
        int err = 0;
        u->name = sec;
        u->address = ResolveName(sec, &err);
        if (u->address.empty()) {
          Debug("gethostbyname(%s) error. [%d]", sec.c_str(), err);
          Debug("I don't do monitor of this(%s) device.", sec.c_str());
          Public(104, sec.c_str());
          continue;
        }
      }
      const int conv = korv::profile::ReadInt(f, kCommon, "ConvType", s.convType);
      u->framed = (conv == 1 || conv == 2 ? conv : s.convType) == 1;
    }
    u->protocol = protocol;
    u->useChannel = korv::profile::ReadInt(f, kCommon, "UseChannel", 0) == 1;
    if (u->useChannel && protocol == kBinaryProtocol) {
      Debug("[%s] SYSMEX-RA Unit cannot use Selector unit.", u->name.c_str());
      Public(119, u->name.c_str());
      continue;
    }
    if (u->useChannel) {
      for (const std::string& item : SplitCommaText(korv::profile::ReadString(f, kCommon, "Channel", ""))) {
        if (!korv::helpers::IsDigitString(item) || item.empty() || item.size() > 2) continue;
        const int n = std::stoi(item);
        if (n >= 1 && n <= 8) u->channels |= static_cast<uint16_t>(1u << n);
      }
    }
    if (s.connectMode == 1 && (!u->serial || protocol == kBinaryProtocol)) {
      const std::string p = korv::profile::ReadString(f, kCommon, "Port", "");
      if (!p.empty()) {
        u->port = ResolvePort(p);
        if (u->port == 0) Debug("getservbyname(%s) error. [%d]", p.c_str(), 0);
      } else {
        u->port = s.port;
        Debug("[%s] port number is omitted.", u->name.c_str());
      }
      if (u->port == 0) {
        Debug("[%s] I cannot decide port number.", u->name.c_str());
        Public(115, u->name.c_str());
        continue;
      }
    } else {
      u->port = s.port;
    }
    if (protocol == kTextProtocol) {
      u->samplingTimer[0] = SamplingChar(korv::profile::ReadString(f, kCommon, "SamplingTimer", "0"));
      for (int n = 1; n <= 8; ++n)
        if (u->ChannelInUse(n))
          u->samplingTimer[n] = SamplingChar(
              korv::profile::ReadString(f, kCommon, "CHN" + std::to_string(n) + "-SamplingTimer", "0"));
    }
    u->notifyStart[0] = korv::profile::ReadInt(f, kCommon, "NotifyStart", 0) == 1;
    if (u->useChannel) {
      for (int n = 1; n <= 8; ++n) {
        if (!u->ChannelInUse(n)) continue;
        const std::string p = "CHN" + std::to_string(n) + "-";
        u->notifyStart[n] = korv::profile::ReadInt(f, kCommon, p + "NotifyStart", 0) == 1;
        u->comment[n] = korv::profile::ReadString(f, kCommon, "Comment_CHN" + std::to_string(n), "");
        u->detectActive[n] = korv::profile::ReadInt(f, kCommon, p + "DetectActive", 0) == 1;
        u->detectDie[n] = korv::profile::ReadInt(f, kCommon, p + "DetectDie", 0) == 1;
      }
    } else {
      u->detectActive[0] = korv::profile::ReadInt(f, kCommon, "DetectActive", 0) == 1;
      u->detectDie[0] = korv::profile::ReadInt(f, kCommon, "DetectDie", 0) == 1;
    }
    s.units.push_back(std::move(u));
  }
  return true;
}

int ContactMonitor::RunMode() {
  if (settings_.connectMode == 2 || settings_.connectMode == 3) return RunListener();
  // Polling holds no port: the service's start need not wait.
  if (!KorvChildSayReady("contactmonsvc")) Debug("the ready event cannot be set. [%d]", errno);
  return RunPolling();
}

int ContactMonMain() {
  // Workers still busy at the end (a command being waited for) keep using
  // the context until the process ends: it is only freed when none is left.
  auto* mp = new ContactMonitor;
  ContactMonitor& m = *mp;
  int code = kExitInit;
  try {
    if (m.InitService()) {
      m.Debug("%s", "Initialize complete.");
      m.Public(101);
      // The stop event is watched once; every wait of the program watches
      // the process stop it sets.
      std::thread([] {
        auto ev = mon::OpenServiceStopEvent();
        if (!ev || !mon::WaitServiceStop(*ev)) mon::ProcessStop().Set();
      }).detach();
      const int r = m.RunMode();
      code = r == 1 ? kExitStopped : r;
    } else {
      m.Debug("%s", "Initialize failure.");
      delete mp;
      return kExitInit;
    }
  } catch (const korv::helpers::CKorvRegException& e) {
    m.OpenLogs();
    m.Debug("registory error! code=%ld [%u]", e.m_lRegError, e.m_dwLastError);
    // The operator reads the public log: it names the key the start lacked.
    if (m.Reading().empty())
      m.Public(105, static_cast<int>(e.m_lRegError));
    else
      m.PublicNote(korv::helpers::MissingValueNote(m.Reading()), 105, static_cast<int>(e.m_lRegError));
  } catch (const std::bad_alloc&) {
    m.OpenLogs();
    m.Debug("%s", "Memory allocation error!");
    m.Public(106);
  }
  mon::ProcessStop().Set();
  m.EndThreads();
  m.Public(114);
  m.Debug("%s", "process end.");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (m.RunningWorkers() == 0) delete mp;
  return code;
}

}  // namespace korv::contact
