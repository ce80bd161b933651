#include "korv/filemode.h"
#include "mailxfer/settings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "MailMonDat.h"
#include "logcore.h"
#include "iplib.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "mailxfer/productsource.h"
#include "mailxfer/texts.h"
#include "strlistlib.h"

namespace korv::mxfer {

namespace fs = std::filesystem;

namespace {

constexpr size_t kFolderMax = 520;
constexpr size_t kNameMax = 255;

std::string Cap(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

std::string RegString(const std::string& keyPath, const char* value) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(keyPath, key) != reg::Status::Ok) return {};
  std::string out;
  if (key->GetString(value, out) != reg::Status::Ok) return {};
  return out;
}

std::string IniString(const std::string& file, const char* section, const char* key, const char* def,
                      size_t cap) {
  return Cap(profile::ReadString(file, section, key, def), cap);
}
int IniInt(const std::string& file, const char* section, const char* key, int def) {
  return profile::ReadInt(file, section, key, def);
}
bool IniOnOff(const std::string& file, const char* section, const char* key, bool def) {
  return profile::ReadInt(file, section, key, def ? 1 : 0) == 1;
}

void SetTarget(LogTarget& t, const std::string& keyPath, const char* file, const char* mutex) {
  t.root = LOGCORE_HKEY_LOCAL_MACHINE;
  t.keyPath = keyPath;
  t.valueName = "System";
  t.fileName = file;
  t.mutexName = mutex;
}

void SetLogTargets(MailTransferSettings& s, const std::string& keyPath) {
  const bool recv = s.ProgramKind == kProgramReceiver;
  SetTarget(s.PublicLog, keyPath, recv ? "smtprecv.log" : "mailxfer.log",
            recv ? "Korvane_SmtpServer_Mutex_Log" : "Korvane_SmtpClient_Mutex_Log");
  SetTarget(s.DebugLog, keyPath, recv ? "smtprecvdbg.log" : "mailxferdbg.log",
            recv ? "Korvane_SmtpServer_Mutex_DbgLog" : "Korvane_SmtpClient_Mutex_DbgLog");
  SetTarget(s.CommandLog, keyPath, recv ? "smtprecvdbgcmd.log" : "mailxferdbgcmd.log",
            recv ? "Korvane_SmtpServer_Mutex_DbgLog_Smtp" : "Korvane_SmtpClient_Mutex_DbgLog_Smtp");
  SetTarget(s.DnsLog, keyPath, "mailxferdbgdns.log", "Korvane_SmtpClient_Mutex_DbgLog_Dns");
  SetTarget(s.SettingLog, keyPath, "kvsmtpsetting.log", "Korvane_SmtpClient_Mutex_DbgLog_Setting");
  s.DnsLog.shared = true;
  s.SettingLog.shared = true;
}

void DeriveBoxes(MailTransferSettings& s) {
  const std::string base = JoinPath(s.MsgBox, "MTABox");
  s.RecvFolder = JoinPath(base, "RecvMail");
  s.ResendFolder = JoinPath(base, "RsndMail");
  s.ReturnFolder = JoinPath(base, "RtrnMail");
  s.SendErrFolder = JoinPath(base, "ErrMail");
  s.BackupFolder = JoinPath(base, "BackUpMail");
  s.TrashFolder = JoinPath(base, "TrashMail");
}

bool IsLoopbackOrOwn(const std::string& addr, const StringList& own) {
  if (addr == "127.0.0.1" || addr == "::1") return true;
  for (const auto& o : own)
    if (EqualNoCase(o, addr)) return true;
  return false;
}

std::vector<std::string> Resolve(const std::string& host) {
  std::vector<std::string> out;
  KORV_STRINGLIST* list = Korv_StringList();
  if (list == nullptr) return out;
  if (KorvIP_SOCK_GetIPAddrFromHost(host.c_str(), list, 0, nullptr)) {
    for (int i = 0; i < Korv_StringList_Count(list); ++i) out.emplace_back(Korv_StringList_GetString(list, i));
  }
  Delete_Korv_StringList(list);
  return out;
}

void ReadTransferContext(MailTransferSettings& s) {
  MailTransferContext& c = s.Context;
  // this machine's name and addresses
  char host[256] = {0};
  if (::gethostname(host, sizeof host - 1) == 0) c.HostName = Cap(host, kNameMax);
  if (KorvIP_SOCK_Startup(0, nullptr)) {
    if (!c.HostName.empty()) c.OwnIPAddrs = Resolve(c.HostName);
    KorvIP_SOCK_Cleanup();
  }
  if (c.OwnIPAddrs.empty() && !c.HostName.empty()) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (::getaddrinfo(c.HostName.c_str(), nullptr, &hints, &res) == 0) {
      for (addrinfo* a = res; a; a = a->ai_next) {
        char buf[INET_ADDRSTRLEN];
        auto* sin = reinterpret_cast<sockaddr_in*>(a->ai_addr);
        if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) c.OwnIPAddrs.emplace_back(buf);
      }
      ::freeaddrinfo(res);
    }
  }

  const std::string root(reg::kProductRoot);
  c.InstallPath = Cap(LocalPath(RegString(root + "\\0100\\PathName", "PATH00")), kFolderMax);
  c.MsgBoxPath = Cap(LocalPath(RegString(root + "\\Mail\\Path", "MsgBoxPath")), kFolderMax);
  std::string tempMail = RegString(root + "\\Mail\\Path\\MsgBoxFile\\TempMail", "FolderName");
  if (!c.MsgBoxPath.empty() && !tempMail.empty()) {
    c.SaveMail = Cap(path::MailBoxFolder(c.MsgBoxPath, tempMail, c.InstallPath), kFolderMax);
    std::error_code ec;
    if (!fs::is_directory(c.SaveMail, ec)) c.SaveMail.clear();
  }
  c.LogFolder = Cap(LocalPath(RegString(root + "\\Setting\\Log", "LogFolder")), kFolderMax);
  c.ProductName = Cap(RegString(root + "\\ProductsInfo", "ProductName"), kNameMax);
  if (!c.MsgBoxPath.empty()) c.MwRecordFile = JoinPath(JoinPath(JoinPath(c.MsgBoxPath, "MTABox"), "RecvMail"), "kvsmtpmw.ini");

  // the product's SMTP servers that are neither this machine nor need a login
  if (!c.InstallPath.empty()) {
    for (const ProductMailServer& m : ReadProductMailServers(c.InstallPath)) {
      if (m.NeedSMTPAuth || m.DialupNetworkUsed || m.SMTPServer.empty()) continue;
      std::vector<std::string> addrs = Resolve(m.SMTPServer);
      if (addrs.empty()) continue;
      bool own = false;
      for (const auto& a : addrs) own = own || IsLoopbackOrOwn(a, c.OwnIPAddrs);
      if (own) continue;
      c.SmtpServers->Add(m.SMTPServer, "", std::string_view(), m.SMTPPort);
      if (c.ErrMailFromAddr.empty()) c.ErrMailFromAddr = Cap(m.Address, 255);
      if (c.ErrMailFromName.empty()) c.ErrMailFromName = Cap(m.From, 1024);
    }

    // the mail-monitor accounts of the system's own reception
    try {
      TKorvMailMonList list(JoinPath(JoinPath(JoinPath(c.InstallPath, "service"), "lib"), "mailchk"));
      list.Load();
      for (int i = 0; i < list.Count(); ++i) {
        TKorvMailMonView* v = list.GetItem(i);
        if (v == nullptr || v->MonitorType != 0) continue;
        std::string account = Cap(v->Account, kFolderMax);
        std::string address = Cap(MailAddressToPattern(v->MailAddress), kFolderMax);
        if (!account.empty() && !address.empty()) c.MailMonAccounts.push_back(account + " " + address);
      }
    } catch (...) {
      // an unreadable account folder leaves no accounts
    }
  }
}

void ReadRootServers(MailTransferSettings& s) {
  std::ifstream in(s.RootServerFile, std::ios::binary);
  if (!in) return;
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.size() > 522) line.resize(522);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty() && line[0] == ';') continue;
    if (!line.empty() && line[0] == '.' && line.find(" NS ") != std::string::npos) {
      std::string v = line.substr(line.find(" NS ") + 4);
      size_t b = v.find_first_not_of(" \t");
      name = b == std::string::npos ? std::string() : v.substr(b);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
      continue;
    }
    if (!name.empty() && line.find(name) != std::string::npos && line.find(" A ") != std::string::npos) {
      std::string v = line.substr(line.find(" A ") + 3);
      size_t b = v.find_first_not_of(" \t");
      std::string addr = b == std::string::npos ? std::string() : v.substr(b);
      size_t e = addr.find_first_of(" \t");
      if (e != std::string::npos) addr.resize(e);
      if (!addr.empty()) {
        s.RootServers->Add(name, addr, std::string_view(), 53);
        name.clear();
      }
    }
  }
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) { return path::Join(folder, name); }

std::string LocalPath(std::string value) {
  if (value.find('\\') != std::string::npos) value = path::MapWindowsPath(value);
  return value;
}

void ResetTransferSettings(MailTransferSettings& s) { s = MailTransferSettings{}; }

void ReadTransferSettings(int programKind, MailTransferSettings& s, bool serverMode, bool withProduct) {
  s.ProgramKind = programKind;
  s.ServerMode = serverMode;
  s.WithKorvane = withProduct;
  ReadTransferContext(s);

  const std::string key(kMailTransferKey);
  s.InstFolder = Cap(LocalPath(RegString(key + "\\PathName", "InstallFolder")), kFolderMax);
  s.MsgBox = Cap(LocalPath(RegString(key + "\\PathName", "MsgBoxPath")), kFolderMax);
  if (!s.MsgBox.empty()) DeriveBoxes(s);
  s.LogFolder = Cap(LocalPath(RegString(key + "\\Setting\\Log", "LogFolder")), kFolderMax);
  s.ProductName = Cap(RegString(key + "\\ProductsInfo", "ProductName"), kNameMax);
  if (s.ProductName.empty()) s.ProductName = "Korvane Mail Transfer";
  s.ProductVer = Cap(RegString(key + "\\ProductsInfo", "VersionHist"), kNameMax);
  if (s.ProductVer.empty()) s.ProductVer = "03.00.0.0.0";

  std::string logKey = kMailTransferLogKeyPath;
  if (withProduct) {
    if (!s.Context.MsgBoxPath.empty()) {
      s.MsgBox = s.Context.MsgBoxPath;
      DeriveBoxes(s);
    }
    if (!s.Context.LogFolder.empty()) {
      s.LogFolder = s.Context.LogFolder;
      logKey = kProductLogKeyPath;
    }
  }
  SetLogTargets(s, logKey);

  const std::string mta = JoinPath(JoinPath(s.InstFolder, "Lib"), "MTAMon");
  s.RecvDatFile = JoinPath(mta, "smtprecv.dat");
  s.SendDatFile = JoinPath(mta, "mailxfer.dat");
  s.DnsDatFile = JoinPath(mta, "kvsmtpdns.dat");
  const char* C = "_$Common";

  // receiver
  const std::string& r = s.RecvDatFile;
  s.SmtpServerName = IniString(r, C, "SmtpServerName", "localhost", 1024);
  s.AdminDomain = IniString(r, C, "AdminDomain", "", 1024);
  s.SelectTimeOut = IniInt(r, C, "SelectTimeOut", 5000);
  s.WaitConnectQueCnt = IniInt(r, C, "WaitConnectQueCnt", 50);
  s.IOTimeOutRecv = IniInt(r, C, "IOTimeOutRecv", 30000);
  s.RecvWaitTimeChildThread = IniInt(r, C, "WaitTimeChildThread", 120000);
  s.RecvWaitTimeSockThread = IniInt(r, C, "WaitTimeSockThread", 60000);
  s.RecvWaitTimeSockMutex = IniInt(r, C, "WaitTimeSockMutex", 1000);
  s.BannarMsg = IniString(r, C, "BannarMsg", "~HostName~ ~SmtpType~ ~AppName~ ~AppVersion~; ~Date~", 1024);
  s.RecvThreadCnt = IniInt(r, C, "ThreadCnt", 60);
  if (s.RecvThreadCnt > kReceiverMaxThreads) {
    s.Notes.push_back("smtprecv.dat ThreadCnt " + std::to_string(s.RecvThreadCnt) + " limited to " +
                      std::to_string(kReceiverMaxThreads) + ".");
    s.RecvThreadCnt = kReceiverMaxThreads;
  }
  s.BackupMailFile = IniOnOff(r, C, "BackupMailFile", false);
  s.BackupMailByMw = IniOnOff(r, C, "BackupMailByMw", false);
  s.NotDelErrMailFile = IniOnOff(r, C, "NotDelErrMailFile", true);
  {
    const std::string size = IniString(r, C, "MaxMailSize", "10485760", 64);
    char* end = nullptr;
    const long long v = std::strtoll(size.c_str(), &end, 10);
    if (end && *end == '\0' && v > 0) {
      s.MaxMailSize = v;
    } else {
      s.Notes.push_back("smtprecv.dat MaxMailSize " + size + " is no size: 10485760 used.");
      s.MaxMailSize = 10485760;
    }
    s.MaxRecipients = IniInt(r, C, "MaxRecipients", 1000);
    if (s.MaxRecipients < 1) {
      s.Notes.push_back("smtprecv.dat MaxRecipients " + std::to_string(s.MaxRecipients) + " is below 1: 1000 used.");
      s.MaxRecipients = 1000;
    }
  }
  s.RelayClientNetworks = IniString(r, C, "RelayClientNetworks", "127.0.0.0/8,::1/128", 4096);
  s.RelayDomains = IniString(r, C, "RelayDomains", "", 4096);
  if (!s.RecvFolder.empty()) {
    for (const ReceivePortSection& p : ReadReceivePorts(s)) {
      if (!p.UsePort) continue;
      std::error_code ec;
      ec = korv::files::MakeFolder(JoinPath(s.RecvFolder, std::to_string(p.PortNo))) ? std::error_code() : std::error_code(errno, std::generic_category());
    }
  }

  // sender
  const std::string& x = s.SendDatFile;
  s.IOTimeOutSend = IniInt(x, C, "IOTimeOutSend", 30000);
  s.ConnectTimeOut = IniInt(x, C, "ConnectTimeOut", 60000);
  s.CheckFileTime = IniInt(x, C, "CheckFileTime", 5000);
  s.AllSendRetryInterval = IniInt(x, C, "AllSendRetryInterval", 5000);
  s.SendWaitTimeChildThread = IniInt(x, C, "WaitTimeChildThread", 120000);
  s.SendWaitTimeSockThread = IniInt(x, C, "WaitTimeSockThread", 60000);
  s.SendWaitTimeSockMutex = IniInt(x, C, "WaitTimeSockMutex", 1000);
  s.AllSendRetryCnt = IniInt(x, C, "AllSendRetryCnt", 3);
  s.SendRetryCnt = IniInt(x, C, "SendRetryCnt", 0);
  s.SendThreadCnt = IniInt(x, C, "ThreadCnt", 20);
  if (s.SendThreadCnt > kSenderMaxThreads) {
    s.Notes.push_back("mailxfer.dat ThreadCnt " + std::to_string(s.SendThreadCnt) + " limited to " +
                      std::to_string(kSenderMaxThreads) + ".");
    s.SendThreadCnt = kSenderMaxThreads;
  }
  s.UseTypeSmtpInfo = IniInt(x, C, "UseTypeSmtpInfo", 0);
  s.ErrMailExit = IniString(x, C, "ErrMailExit", "eml", 4);
  s.RecvHeaderMsg = IniString(x, C, "RecvHeaderMsg", s.RecvHeaderMsg.c_str(), 1024);
  s.ErrMailFromName = IniString(x, C, "ErrMailFromName", "", 1024);
  s.ErrMailFromAddr = IniString(x, C, "ErrMailFromAddr", "", 255);
  if (s.ErrMailFromAddr.empty()) {
    s.ErrMailFromAddr = s.Context.ErrMailFromAddr;
    s.ErrMailFromName = s.Context.ErrMailFromName;
  }
  {
    std::string tpl = JoinPath(JoinPath(JoinPath(s.InstFolder, "Data"), "TEMPLATE"), "$mtaerrmail.txt");
    std::error_code ec;
    s.ErrMailFile = !s.InstFolder.empty() && fs::is_regular_file(tpl, ec) ? tpl : std::string();
  }
  if (s.UseTypeSmtpInfo == 0 || s.UseTypeSmtpInfo == 1) {
    profile::NameList sections = profile::GetNames(x, std::nullopt, 2048);
    if (!sections.cut) {
      for (const std::string& sec : sections.names) {
        if (sec == C) continue;
        const bool use = IniOnOff(x, sec.c_str(), "UsePort", false);
        const int port = IniInt(x, sec.c_str(), "PortNo", 0);
        std::string name = IniString(x, sec.c_str(), "ServerName", "", 256);
        std::string addr = IniString(x, sec.c_str(), "ServerAddr", "", 31);
        std::string dom = IniString(x, sec.c_str(), "ServerDomain", "", 1024);
        if (use && port != 0 && !name.empty()) s.SmtpServers->Add(name, addr, dom, port);
      }
    }
    if (s.UseTypeSmtpInfo == 0) {
      for (const ListEntry& e : s.Context.SmtpServers->Snapshot()) s.SmtpServers->Add(e.text1, "", "", e.number);
    }
  }
  s.BackupBySmtp = IniOnOff(x, C, "BackupBySmtp", true);
  s.BackupByMWatch = IniOnOff(x, C, "BackupByMWatch", true);

  // DNS
  const std::string& d = s.DnsDatFile;
  s.DNSUseWayType = IniOnOff(d, C, "DNSUseWayType", false);
  s.DNSCacheMaxSize = IniInt(d, C, "DNSCacheMaxSize", 100);
  s.DNSCacheMaxTTL = static_cast<uint32_t>(IniInt(d, C, "DNSCacheMaxTTL", 86400));
  s.UseTypeNSInfo = IniInt(d, C, "UseTypeNSInfo", 0);
  s.DNSCacheUse = IniOnOff(d, C, "DNSCacheUse", true);
  s.RootServerFile = JoinPath(JoinPath(s.InstFolder, "Data"), "named.root");
  ReadRootServers(s);
  GetCrtDns(*s.MachineDns, nullptr);
}

std::vector<ReceivePortSection> ReadReceivePorts(const MailTransferSettings& s) {
  std::vector<ReceivePortSection> out;
  profile::NameList sections = profile::GetNames(s.RecvDatFile, std::nullopt, 2048);
  if (sections.cut) return out;
  for (const std::string& sec : sections.names) {
    if (sec == "_$Common" || sec == "_$FromSetting") continue;
    ReceivePortSection p;
    p.Section = sec;
    p.UsePort = IniOnOff(s.RecvDatFile, sec.c_str(), "UsePort", false);
    p.PortNo = IniInt(s.RecvDatFile, sec.c_str(), "PortNo", 0);
    p.WaitNetWork = IniString(s.RecvDatFile, sec.c_str(), "WaitNetWork", "", 1024);
    out.push_back(std::move(p));
  }
  return out;
}

bool CheckTransferFolders(const MailTransferSettings& s) {
  for (const std::string* f : {&s.InstFolder, &s.MsgBox, &s.RecvFolder, &s.ResendFolder, &s.ReturnFolder,
                               &s.SendErrFolder, &s.LogFolder})
    if (f->empty()) return false;
  std::error_code ec;
  if (!fs::is_directory(s.InstFolder, ec)) return false;
  auto make = [](const std::string& f) {
    std::error_code e;
    if (fs::is_directory(f, e)) return true;
    e = korv::files::MakeFolder(f) ? std::error_code() : std::error_code(errno, std::generic_category());
    return fs::is_directory(f, e);
  };
  if (!fs::is_directory(s.RecvFolder, ec)) {
    if (!make(s.RecvFolder)) return false;
    make(JoinPath(s.RecvFolder, "25"));
  }
  for (const std::string* f : {&s.ResendFolder, &s.ReturnFolder, &s.SendErrFolder})
    if (!make(*f)) return false;
  for (const std::string* f : {&s.BackupFolder, &s.TrashFolder})
    if (!f->empty() && !make(*f)) return false;
  return make(s.LogFolder);
}

std::vector<ListEntry> MachineNameServers() {
  std::vector<ListEntry> out;
  std::ifstream in("/etc/resolv.conf");
  std::string line;
  while (std::getline(in, line)) {
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line.compare(b, 10, "nameserver") != 0) continue;
    std::string rest = line.substr(b + 10);
    size_t s = rest.find_first_not_of(" \t");
    if (s == std::string::npos) continue;
    std::string addr = rest.substr(s);
    size_t e = addr.find_first_of(" \t\r#;");
    if (e != std::string::npos) addr.resize(e);
    in_addr a{};
    // The exchange speaks IPv4 only; other servers cannot be asked.
    if (::inet_pton(AF_INET, addr.c_str(), &a) != 1) continue;
    ListEntry entry;
    entry.number = 53;
    entry.text2 = addr;
    entry.hasText3 = false;
    out.push_back(std::move(entry));
  }
  return out;
}

bool GetCrtDns(LockedList& list, const LogTarget* log) {
  std::vector<ListEntry> found = MachineNameServers();
  for (const ListEntry& e : found) list.Add("", e.text2, std::nullopt, 53);
  if (found.empty()) LogPrintf(log, "%s :No DNS server in the resolver configuration.", "GetCrtDns");
  return !found.empty();
}

void KorSmtp_Cmn_PutCmnInfo(const MailTransferSettings& s) {
  std::error_code ec;
  // Through the log writers, so that the dump's first lines go to the new file.
  if (!s.LogFolder.empty()) LogDeleteFile(JoinPath(s.LogFolder, "kvsmtpsetting.log").c_str());
  const LogTarget* t = &s.SettingLog;
  auto kv = [&](const char* label, const std::string& v) { LogPrintf(t, "%s=%s", label, v.c_str()); };
  auto ki = [&](const char* label, long long v) { LogPrintf(t, "%s=%lld", label, v); };
  auto servers = [&](const char* label, const LockedList& l) {
    size_t i = 0;
    for (const ListEntry& e : l.Snapshot())
      LogPrintf(t, "%s%zu=%s,%s,%s,%d", label, i++, e.text1.c_str(), e.text2.c_str(), e.text3.c_str(), e.number);
  };
  WriteLogLine(t, "==================== Setting Info Start ====================");
  WriteLogLine(t, "[TabBasicInfo]");
  ki("ProgramKind", s.ProgramKind);
  ki("ServerMode", s.ServerMode);
  ki("WithKorvane", s.WithKorvane);
  kv("InstFolder", s.InstFolder);
  kv("MsgBox", s.MsgBox);
  kv("RecvFolder", s.RecvFolder);
  kv("ResendFolder", s.ResendFolder);
  kv("ReturnFolder", s.ReturnFolder);
  kv("SendErrFolder", s.SendErrFolder);
  kv("BackupFolder", s.BackupFolder);
  kv("TrashFolder", s.TrashFolder);
  kv("LogFolder", s.LogFolder);
  kv("ProductName", s.ProductName);
  kv("ProductVer", s.ProductVer);
  WriteLogLine(t, "[TabRecvInfo]");
  kv("RecvFile", s.RecvDatFile);
  kv("SmtpServerName", s.SmtpServerName);
  kv("AdminDomain", s.AdminDomain);
  ki("SelectTimeOut", s.SelectTimeOut);
  ki("WaitConnectQueCnt", s.WaitConnectQueCnt);
  ki("IOTimeOutRecv", s.IOTimeOutRecv);
  ki("WaitTimeChildThread", s.RecvWaitTimeChildThread);
  ki("WaitTimeSockThread", s.RecvWaitTimeSockThread);
  ki("WaitTimeSockMutex", s.RecvWaitTimeSockMutex);
  kv("BannarMsg", s.BannarMsg);
  ki("ThreadCnt", s.RecvThreadCnt);
  ki("BackupMailFile", s.BackupMailFile);
  ki("BackupMailByMw", s.BackupMailByMw);
  ki("NotDelErrMailFile", s.NotDelErrMailFile);
  ki("MaxMailSize", s.MaxMailSize);
  ki("MaxRecipients", s.MaxRecipients);
  kv("RelayClientNetworks", s.RelayClientNetworks);
  kv("RelayDomains", s.RelayDomains);
  for (const ReceivePortSection& p : ReadReceivePorts(s))
    LogPrintf(t, "Port[%s]=%d,%d,%s", p.Section.c_str(), p.UsePort ? 1 : 0, p.PortNo, p.WaitNetWork.c_str());
  WriteLogLine(t, "[TabSendInfo]");
  kv("SendFile", s.SendDatFile);
  ki("IOTimeOutSend", s.IOTimeOutSend);
  ki("ConnectTimeOut", s.ConnectTimeOut);
  ki("CheckFileTime", s.CheckFileTime);
  ki("AllSendRetryInterval", s.AllSendRetryInterval);
  ki("WaitTimeChildThread", s.SendWaitTimeChildThread);
  ki("WaitTimeSockThread", s.SendWaitTimeSockThread);
  ki("WaitTimeSockMutex", s.SendWaitTimeSockMutex);
  ki("AllSendRetryCnt", s.AllSendRetryCnt);
  ki("SendRetryCnt", s.SendRetryCnt);
  ki("ThreadCnt", s.SendThreadCnt);
  ki("UseTypeSmtpInfo", s.UseTypeSmtpInfo);
  kv("ErrMailExit", s.ErrMailExit);
  kv("RecvHeaderMsg", s.RecvHeaderMsg);
  kv("ErrMailFromName", s.ErrMailFromName);
  kv("ErrMailFromAddr", s.ErrMailFromAddr);
  kv("ErrMailFile", s.ErrMailFile);
  ki("BackupBySmtp", s.BackupBySmtp);
  ki("BackupByMWatch", s.BackupByMWatch);
  servers("SmtpServer", *s.SmtpServers);
  WriteLogLine(t, "[TabOptionInfo]");
  kv("DnsFile", s.DnsDatFile);
  kv("RootServerFile", s.RootServerFile);
  ki("DNSUseWayType", s.DNSUseWayType);
  ki("DNSCacheMaxSize", s.DNSCacheMaxSize);
  ki("DNSCacheMaxTTL", s.DNSCacheMaxTTL);
  ki("UseTypeNSInfo", s.UseTypeNSInfo);
  ki("DNSCacheUse", s.DNSCacheUse);
  kv("MacNsMutex", s.MachineDns->MutexName());
  servers("MacNs", *s.MachineDns);
  servers("RootNs", *s.RootServers);
  for (auto [label, target] : {std::pair{"[LogInfo]", &s.PublicLog}, std::pair{"[DebugLogInfo]", &s.DebugLog}}) {
    WriteLogLine(t, label);
    kv("KeyPath", target->keyPath);
    kv("ValueName", target->valueName);
    kv("FileName", target->fileName);
    kv("MutexName", target->mutexName);
  }
  WriteLogLine(t, "[KorvaneInfo]");
  kv("HostName", s.Context.HostName);
  for (size_t i = 0; i < s.Context.OwnIPAddrs.size(); ++i)
    LogPrintf(t, "OwnIPAddr%zu=%s", i, s.Context.OwnIPAddrs[i].c_str());
  kv("InstallPath", s.Context.InstallPath);
  kv("MsgBoxPath", s.Context.MsgBoxPath);
  kv("LogFolder", s.Context.LogFolder);
  kv("ProductName", s.Context.ProductName);
  kv("SaveMail", s.Context.SaveMail);
  kv("ErrMailFromName", s.Context.ErrMailFromName);
  kv("ErrMailFromAddr", s.Context.ErrMailFromAddr);
  servers("KorvaneSmtpServer", *s.Context.SmtpServers);
  for (size_t i = 0; i < s.Context.MailMonAccounts.size(); ++i)
    LogPrintf(t, "MailMonAccount%zu=%s", i, s.Context.MailMonAccounts[i].c_str());
  kv("MwRecordFile", s.Context.MwRecordFile);
  WriteLogLine(t, "==================== Setting Info End ====================");
}

}  // namespace korv::mxfer
