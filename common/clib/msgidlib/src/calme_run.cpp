// The run object: rules, common settings, variables, gates and dispatch.
#include <sys/utsname.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "envdata/mailsrv.h"
#include "korv/path.h"
#include "msgid_internal.h"

#if __has_include("iplib.h")
#include "iplib.h"
#define KORV_MSGID_HAVE_IPLIB 1
#endif

namespace korv::msgid {

using korv::helpers::CKorvRegException;
using korv::helpers::CKorvRegKey;
using korv::helpers::EqualsNoCase;

namespace {
constexpr std::string_view kProductRoot = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";
constexpr size_t kHead = 22;

std::string RootKey(std::string_view sub) { return std::string(kProductRoot) + "\\" + std::string(sub); }

bool StartsWithNoCase(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && EqualsNoCase(s.substr(0, p.size()), p);
}
}  // namespace

std::string FromChar22(const std::string& line) { return line.size() > kHead ? line.substr(kHead) : std::string(); }

std::string WithoutLast(const std::string& s) { return s.empty() ? s : s.substr(0, s.size() - 1); }

int LeadingNumber(std::string_view s) {
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    if (v > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(v);
}

std::string InstPathExpand(const std::string& text, const std::string& install) {
  CKorvMsgVarArray vars;
  vars.Add(std::make_unique<CKorvMsgVar>("~KorvInstPath~", install));
  return korv::path::MapWindowsPath(korv::helpers::ExpandVariables(vars, text));
}

UseTriple ParseTriple(const std::string& text, UseTriple def) {
  CKorvTokenArray t(text, ',');
  UseTriple r = def;
  if (t.size() > 0) r.info = LeadingNumber(t[0]);
  if (t.size() > 1) r.warn = LeadingNumber(t[1]);
  if (t.size() > 2) r.error = LeadingNumber(t[2]);
  return r;
}

// ---------------------------------------------------------------------------

CKorvMsgIdCmn::CKorvMsgIdCmn(std::string line, RegRoot root, std::string monitorKey,
                             std::string itemKey)
    : m_strLine(std::move(line)), m_hRoot(root), m_strMonitorKey(std::move(monitorKey)),
      m_strItemKey(std::move(itemKey)) {}

bool CKorvMsgIdCmn::IsProductMessage() const {
  std::string rest = FromChar22(m_strLine);
  size_t best = std::string::npos;
  for (const char* m : {"-E", "-I", "-W"}) best = std::min(best, rest.find(m));
  if (best == std::string::npos || best == 0) return false;
  return korv::helpers::IsDigitString(rest.substr(0, best));
}

bool CKorvMsgIdCmn::IsShownInLogViewer() const {
  try {
    CKorvRegKey key(m_hRoot);
    key.Open(m_strMonitorKey + "\\" + m_strItemKey, false);
    return key.GetDWord("ShowLogViewer", true, 0) == 1;
  } catch (const CKorvRegException&) {
    return false;
  }
}

void CKorvMsgIdCmn::SetRuleFiles() {
  if (m_strInstall.empty()) {
    try {
      m_strInstall = korv::helpers::GetInstallFolder();
    } catch (const CKorvRegException&) {
      m_strInstall.clear();
    }
  }
  std::string folder = korv::path::Join(m_strInstall, "service/lib/MsgMon");
  m_strCommonFile = korv::path::Join(folder, "korcalme.dat");
  m_strIdFile = korv::path::Join(folder, "kormsgid.dat");
}

void CKorvMsgIdCmn::LoadRules() {
  CKorvProfile common(m_strCommonFile), ids(m_strIdFile);
  m_keywords.clear();
  std::string rest = FromChar22(m_strLine);
  m_strMsgId = rest.substr(0, rest.find(' '));

  // Exact entry, else the one under the product prefix.
  auto exact = std::make_unique<CKorvMsgId>(this, m_strMsgId, 0);
  exact->Load(common);
  if (exact->m_bNotify || exact->HasKorvaneCmd()) {
    AddTail(std::move(exact));
  } else {
    auto pre = std::make_unique<CKorvMsgId>(this, "Krvnex" + m_strMsgId, 0);
    pre->Load(common);
    if (pre->m_bNotify || pre->HasKorvaneCmd()) AddTail(std::move(pre));
  }

  // Range and general entries.
  std::vector<std::string> sections;
  ids.GetSectionNames(sections);
  size_t hy = rest.find('-');
  int number = hy == std::string::npos ? 0 : LeadingNumber(rest.substr(0, hy));
  for (const auto& name : sections) {
    int kind;
    if (StartsWithNoCase(name, "all")) {
      kind = 1;
    } else {
      size_t first = name.find('-');
      size_t last = name.rfind('-');
      int from = LeadingNumber(name.substr(0, first));
      int to = (first == std::string::npos || last == first)
                   ? 0
                   : LeadingNumber(name.substr(first + 1, last - first - 1));
      if (hy == std::string::npos || number < from || number > to) continue;
      kind = 2;
    }
    auto e = std::make_unique<CKorvMsgId>(this, name, kind);
    e->Load(ids);
    if (e->m_bNotify || e->HasKorvaneCmd()) AddTail(std::move(e));
  }
}

bool CKorvMsgIdCmn::IsDontNotifyId() {
  try {
    CKorvRegKey key(m_hRoot);
    key.Open(m_strMonitorKey, false);
    m_dontNotifyId.Split(key.GetString("$DontNotifyID"), ',');
  } catch (const CKorvRegException&) {
    m_dontNotifyId.clear();
  }
  for (const auto& id : m_dontNotifyId)
    if (EqualsNoCase(id, m_strMsgId)) return true;
  return false;
}

void CKorvMsgIdCmn::ReadHoldFlags() {
  CKorvProfile p(m_strCommonFile);
  const char* s = "_$KorcalmeCmn";
  m_holdMail = p.GetBool(s, "HoldMail", 0);
  m_holdMessenger = p.GetBool(s, "HoldMessenger", 0);
  m_holdWavFile = p.GetBool(s, "HoldWavFile", 0);
  m_holdSmart = p.GetBool(s, "HoldSmart", 0);
  m_holdCmd = p.GetBool(s, "HoldCmd", 0);
  m_holdPLamp = p.GetBool(s, "HoldPLamp", 0);
  m_holdSyslog = p.GetBool(s, "HoldSyslog", 0);
  m_holdFileOutput = p.GetBool(s, "HoldFileOutput", 0);
  m_nNotifyType = p.GetInt(s, "NotifyType", 0);
}

void CKorvMsgIdCmn::GetCommonInfo() {
  if (m_strInstall.empty()) {
    try {
      m_strInstall = korv::helpers::GetInstallFolder();
    } catch (const CKorvRegException&) {
    }
  }
  m_strTemp = korv::path::Join(m_strInstall, "temp");

  try {
    CKorvRegKey key(korv::helpers::kHKeyLocalMachine);
    key.Open(RootKey("Config"));
    m_bJapanese = EqualsNoCase(key.GetString("Language"), "E") ? 0 : 1;
    key.Open(RootKey("Setting"));
    m_strAdminName = key.GetString("Admin User Name");
    key.Close();

    CKorvProfile users(korv::path::Join(m_strInstall, "service/lib/group/userlib.dat"));
    m_strAdminMail = users.GetString(m_strAdminName, "MailAddress1", "");
    for (const char* k : {"MailAddress2", "MailAddress3"}) {
      std::string a = users.GetString(m_strAdminName, k, "");
      if (!a.empty()) m_strAdminMail += "," + a;
    }

    // A template key that is missing (a fresh installation) leaves its
    // template empty; the settings read after it still count.
    auto templateOf = [&](const char* sub) {
      try {
        key.Open(RootKey(sub));
        const std::string name = key.GetString("CustomFileName");
        key.Close();
        return korv::path::Join(m_strInstall, "service/" + name);
      } catch (const CKorvRegException&) {
        key.Close();
        return std::string();
      }
    };
    m_strMailTemplate = templateOf("Setting\\CustomFile\\CallmeMail");
    m_strMsgerTemplate = templateOf("Setting\\CustomFile\\CallmeMsger");

    try {
      CKorvRegKey mon(m_hRoot);
      mon.Open(m_strMonitorKey);
      m_nMonUsedExeCmd = static_cast<int>(mon.GetDWord("$UsedExeCmd", true, 1));
      m_dontUsedExeCmdId.Split(mon.GetString("$DontUsedExeCmdID", ""), ',');
      try {
        m_nMaxPrefixLength = static_cast<int>(mon.GetDWord("$MaxPrefixLength"));
      } catch (const CKorvRegException&) {
        m_nMaxPrefixLength = -1;
        mon.Open(m_strMonitorKey);  // the failed read closed the key
      }
      m_dontNotifyMail.Split(mon.GetString("$DontNotifyID_Mail", ""), ',');
      m_dontNotifyCmd.Split(mon.GetString("$DontNotifyID_Cmd", ""), ',');
      m_mailUsed = ParseTriple(mon.GetString("MultiId_MailUsed", "0,1,1"), {0, 1, 1});
      m_voiceUsed = ParseTriple(mon.GetString("MultiId_VoiceUsed", "0,0,0"), {0, 0, 0});
      m_plampUsed = ParseTriple(mon.GetString("MultiId_PLampUsed", "0,1,1"), {0, 1, 1});
      m_messengerUsed = ParseTriple(mon.GetString("MultiId_MessengerUsed", "0,0,0"), {0, 0, 0});
      m_cmdUsed = ParseTriple(mon.GetString("MultiId_CmdUsed", "0,1,1"), {0, 1, 1});
    } catch (const CKorvRegException&) {
    }

    try {
      CKorvRegKey item(m_hRoot);
      item.Open(m_strMonitorKey + "\\" + m_strItemKey);
      m_nSyslogSend = static_cast<int>(item.GetDWord("$SyslogSend", true, 1));
      m_strItemFileName = item.GetString("FileName", "");
      m_nItemUsedExeCmd = static_cast<int>(item.GetDWord("$UsedExeCmd", true, 1));
      m_strShortLogName = item.GetString("ShortLogName", "");
    } catch (const CKorvRegException&) {
    }
  } catch (const CKorvRegException&) {
  }

  m_bVoice = 1;
  // Both layouts of the mail servers (MServEntry_<i>, or the old single one).
  TKorvMailSrvDat servers;
  try {
    servers.LoadServers(korv::path::Join(m_strInstall, "service/lib/Network/network.dat"));
  } catch (const std::exception&) {
    // An unreadable file: no mail server.
  }
  m_strMailServer = servers.Count() > 0 ? servers.Get(0)->Address : std::string();
  m_bMailServerUse = servers.Use ? 1 : 0;
}

bool CKorvMsgIdCmn::LoadCommonSyslog() {
  if (m_bSyslogLoaded) return true;
  try {
    CKorvRegKey key(korv::helpers::kHKeyLocalMachine);
    key.Open(RootKey("Setting\\Syslog"));
    m_commonSyslog.specify = static_cast<int>(key.GetDWord("UseSyslog"));
    if (m_commonSyslog.specify != 0) {
      m_commonSyslog.sendToType = static_cast<int>(key.GetDWord("SendToType"));
      m_commonSyslog.sendTo = key.GetString("SendTo");
      m_commonSyslog.portNo = key.GetString("PortNo");
    }
    m_bSyslogLoaded = 1;
  } catch (const CKorvRegException&) {
  }
  return m_bSyslogLoaded != 0;
}

// ---------------------------------------------------------------------------
// Variables

namespace {

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

void HostAndAddress(std::string& host, std::string& addr) {
#ifdef KORV_MSGID_HAVE_IPLIB
  if (KorvIP_IsIPvSix()) {
    if (KorvIP_SOCK_Startup(0, nullptr)) {
      host = HostName();
      char buf[KORVIP_ADDR_MAX + 1] = {};
      if (KorvIP_GetOwnIPAddr(buf)) addr = buf;
      KorvIP_SOCK_Cleanup();
    }
    return;
  }
#endif
  host = HostName();
  if (host.empty()) return;
  struct addrinfo hints{};
  hints.ai_family = AF_INET;
  struct addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return;
  char text[INET_ADDRSTRLEN] = {};
  auto* sin = reinterpret_cast<struct sockaddr_in*>(res->ai_addr);
  if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) addr = text;
  ::freeaddrinfo(res);
}

std::string SystemVersion() {
  struct utsname u{};
  if (::uname(&u) != 0) return "**********";
  return std::string(u.sysname) + " " + u.release;
}

std::string Fmt(const char* f, unsigned a, unsigned b, unsigned c) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

}  // namespace

void CKorvMsgIdCmn::EntryVarList() {
  std::time_t now = std::time(nullptr);
  struct tm lt{};
  localtime_r(&now, &lt);
  unsigned y = lt.tm_year + 1900, mo = lt.tm_mon + 1, d = lt.tm_mday;
  unsigned h = lt.tm_hour, mi = lt.tm_min, s = lt.tm_sec;

  std::string host, addr;
  HostAndAddress(host, addr);

  std::string owner = "**********", org = "**********";
  try {
    CKorvRegKey key(korv::helpers::kHKeyLocalMachine);
    key.Open("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    std::string o = key.GetString("RegisteredOwner");
    std::string g = key.GetString("RegisteredOrganization");
    owner = o;
    org = g;
  } catch (const CKorvRegException&) {
  }
  std::string version = SystemVersion();
  const char* fmt = m_bJapanese
                        ? "コンピュータ名：%s\r\nシステムオーナー：%s %s\r\nシステムバージョン：%s\r\nIPアドレス：%s"
                        : "ComputerName:%s\r\nSystemOwner:%s %s\r\nSystemVersion:%s\r\nIP Address:%s";
  char info[2048];
  std::snprintf(info, sizeof info, fmt, host.c_str(), owner.c_str(), org.c_str(), version.c_str(),
                addr.c_str());

  auto add = [&](const char* name, std::string value) {
    m_commonVars.Add(std::make_unique<CKorvMsgVar>(name, std::move(value)));
  };
  add("~date~", Fmt("%04u %02u/%02u", y, mo, d));
  add("~date1~", Fmt("%04u年%02u月%02u日", y, mo, d));
  add("~date2~", Fmt("%04u/%02u/%02u", y, mo, d));
  add("~time~", Fmt("%02u:%02u:%02u", h, mi, s));
  add("~time1~", Fmt("%02u時%02u分%02u秒", h, mi, s));
  add("~ComputerName~", host);
  add("~IPaddress~", addr);
  add("~SystemInformation~", info);
  std::string m1 = FromChar22(m_strLine);
  add("~KorvaneMessage1~", m1);
  add("~KorvaneMessage11~", WithoutLast(m1));
  add("~KorvaneMessage3~", m_strLine);
  add("~KorvaneMessage31~", WithoutLast(m_strLine));
}

// ---------------------------------------------------------------------------
// Gates

namespace {
bool Excluded(const CKorvTokenArray& list, const std::string& id, const std::string& item) {
  for (const auto& e : list) {
    if (EqualsNoCase(e, id) || e == "*") return true;
    if (!e.empty() && e[0] == '*' && EqualsNoCase(std::string_view(e).substr(1), item)) return true;
  }
  return false;
}
}  // namespace

bool CKorvMsgIdCmn::IsMailExcluded() {
  if (!m_bMailDecided) {
    m_bMailExcluded = Excluded(m_dontNotifyMail, m_strMsgId, m_strItemKey);
    m_bMailDecided = 1;
  }
  return m_bMailExcluded != 0;
}

bool CKorvMsgIdCmn::IsCmdExcluded() {
  if (!m_bCmdDecided) {
    m_bCmdExcluded = Excluded(m_dontNotifyCmd, m_strMsgId, m_strItemKey);
    m_bCmdDecided = 1;
  }
  return m_bCmdExcluded != 0;
}

bool CKorvMsgIdCmn::UseFor(const UseTriple& t, int level, int kind) const {
  if (kind == 0) return true;
  int v = level == 2 ? t.warn : level == 3 ? t.error : t.info;
  return v != 0;
}

bool CKorvMsgIdCmn::IsCmdQueueAllowed() {
  if (!m_bExeCmdDecided) {
    m_bExeCmd = 0;
    if (m_nMonUsedExeCmd != 0 && m_nItemUsedExeCmd != 0) {
      m_bExeCmd = 1;
      for (const auto& id : m_dontUsedExeCmdId)
        if (EqualsNoCase(id, m_strMsgId)) m_bExeCmd = 0;
    }
    m_bExeCmdDecided = 1;
  }
  return m_bExeCmd != 0;
}

// ---------------------------------------------------------------------------
// Dispatch

void CKorvMsgIdCmn::NotifyEntry(CKorvMsgId& e, bool& varsEntered) {
  if (!varsEntered && (e.m_bUseMail || e.m_bUseMessenger || e.m_bUseCommand)) {
    EntryVarList();
    varsEntered = true;
  }
  e.Notify();
}

void CKorvMsgIdCmn::Notify() {
  CalmeLog("%s: Notify Start. HoldData:(Mail,Wav,Sma,PLamp,Msg,Cmd,Syslog,File)=(%d,%d,%d,%d,%d,%d,%d,%d)",
           "CKorvMsgIdCmn::Notify", m_holdMail, m_holdWavFile, m_holdSmart, m_holdPLamp,
           m_holdMessenger, m_holdCmd, m_holdSyslog, m_holdFileOutput);
  bool varsEntered = false;
  if (m_nNotifyType != 0) {
    for (auto& e : *this) NotifyEntry(*e, varsEntered);
    return;
  }
  CKorvMsgId* best = nullptr;
  for (auto& e : *this)
    if (!best || e->m_nListIndex < best->m_nListIndex) best = e.get();
  if (best) NotifyEntry(*best, varsEntered);
}

}  // namespace korv::msgid
