// The group list: common settings, the trap session (opened as the trap
// service is started, checked periodically), the administrator mail when it
// stops, and the reception loop that posts every trap to every group.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <poll.h>
#include <sys/socket.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <mutex>
#include <vector>

#include "eventlib.h"
#include "netrecv/datagram.h"
#include "korv/front.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korvhelpers/korvhelpers.h"
#include "korvmon/frame.h"
#include "korvmon/reqqueue.h"
#include "korvmon/safeio.h"
#include "korvtrapmon/trapmon.h"
#include "logcore.h"
#include "svcctllib.h"

namespace korv::trapmon {

using helpers::CKorvProfile;

namespace {

const char* const kCommon = "_$SnmpMonCmn";

// The datagram last read on the reading thread was a v1 trap whose agent
// address is not 4 bytes: the library would read it padded with zeros.
thread_local bool t_badAgentAddr = false;
// The datagram the door handed on, for the session's read of it, and
// whether that read gave a trap.
struct Pending {
  const char* data = nullptr;
  size_t size = 0;
  const sockaddr_storage* from = nullptr;
};
thread_local Pending t_pending;
thread_local bool t_trap = false;

// One BER length at p (within end); false when it does not fit.
bool BerLength(const unsigned char*& p, const unsigned char* end, size_t& len) {
  if (p >= end) return false;
  const unsigned char first = *p++;
  if (first < 0x80) {
    len = first;
  } else {
    const int n = first & 0x7F;
    if (n == 0 || n > 4 || end - p < n) return false;
    len = 0;
    for (int i = 0; i < n; ++i) len = (len << 8) | *p++;
  }
  return len <= static_cast<size_t>(end - p);
}

// True when the message is a v1 Trap-PDU whose agent-addr is not 4 bytes.
bool V1AgentAddrMalformed(const unsigned char* p, size_t size) {
  const unsigned char* end = p + size;
  size_t len = 0;
  auto enter = [&](unsigned char tag) { return p < end && *p++ == tag && BerLength(p, end, len); };
  if (!enter(0x30)) return false;
  end = p + len;
  if (!enter(0x02) || len != 1 || *p != 0) return false;  // version 0: SNMPv1
  p += len;
  if (!enter(0x04)) return false;  // community
  p += len;
  if (!enter(0xA4)) return false;  // Trap-PDU
  if (!enter(0x06)) return false;  // enterprise
  p += len;
  if (!enter(0x40)) return true;   // agent-addr must be an IpAddress
  return len != 4;
}

// The session's transport over the door's socket: it reads only what the
// door has handed on, one datagram at a time.
int DoorRecv(netsnmp_transport*, void* buf, int size, void** opaque, int* olength) {
  Pending p = t_pending;
  t_pending = {};
  if (!p.data || size <= 0) {
    errno = EAGAIN;
    return -1;
  }
  const int n = static_cast<int>(std::min(p.size, static_cast<size_t>(size)));
  std::memcpy(buf, p.data, static_cast<size_t>(n));
  auto* pair = static_cast<netsnmp_indexed_addr_pair*>(std::calloc(1, sizeof(netsnmp_indexed_addr_pair)));
  if (pair) {
    const size_t len = p.from->ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    std::memcpy(&pair->remote_addr, p.from, std::min(len, sizeof pair->remote_addr));
  }
  *opaque = pair;
  *olength = pair ? static_cast<int>(sizeof(netsnmp_indexed_addr_pair)) : 0;
  t_badAgentAddr = V1AgentAddrMalformed(static_cast<const unsigned char*>(buf), static_cast<size_t>(n));
  return n;
}

// An answer the session gives (a report): to the sender of the datagram.
int DoorSend(netsnmp_transport* t, const void* buf, int size, void** opaque, int* olength) {
  if (!opaque || !*opaque || !olength || *olength < static_cast<int>(sizeof(netsnmp_indexed_addr_pair))) return -1;
  const auto* pair = static_cast<const netsnmp_indexed_addr_pair*>(*opaque);
  const socklen_t len = pair->remote_addr.sa.sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  return static_cast<int>(::sendto(t->sock, buf, static_cast<size_t>(size), MSG_DONTWAIT, &pair->remote_addr.sa, len));
}

// The socket is the list's: closed with its session.
int DoorClose(netsnmp_transport* t) {
  if (t->sock >= 0) ::close(t->sock);
  t->sock = -1;
  return 0;
}

netsnmp_transport* DoorTransport(int fd) {
  auto* t = static_cast<netsnmp_transport*>(std::calloc(1, sizeof(netsnmp_transport)));
  if (!t) return nullptr;
  t->domain = netsnmpUDPDomain;
  t->domain_length = static_cast<int>(netsnmpUDPDomain_len);
  t->sock = fd;
  t->flags = 0;  // a datagram socket: nothing to accept
  t->msgMaxSize = 0xffff - 8 - 20;  // what a UDP datagram over IPv4 holds
  t->f_recv = DoorRecv;
  t->f_send = DoorSend;
  t->f_close = DoorClose;
  t->f_fmtaddr = netsnmp_udp_fmtaddr;
  return t;
}

// "udp:162", "udp:0.0.0.0:162", "162": the address (IPv4, any when none) and port.
bool ListenAddress(const std::string& listen, std::string& addr, int& port) {
  std::string s = listen;
  if (s.rfind("udp:", 0) == 0) s = s.substr(4);
  const size_t colon = s.rfind(':');
  addr = colon == std::string::npos ? "0.0.0.0" : s.substr(0, colon);
  const std::string p = colon == std::string::npos ? s : s.substr(colon + 1);
  char* end = nullptr;
  const long v = std::strtol(p.c_str(), &end, 10);
  port = static_cast<int>(v);
  return !p.empty() && end && *end == '\0' && v > 0 && v < 65536 && !addr.empty();
}

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // No MIB modules, configuration or persistent files: numbers only.
    ::setenv("MIBS", "", 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
    init_snmp("trapmonsvc");
  });
}

int Received(int op, netsnmp_session*, int, netsnmp_pdu* pdu, void* magic) {
  if (op != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || !pdu) return 1;
  if (t_badAgentAddr) {
    t_badAgentAddr = false;
    static_cast<CKorvTrapmonGrpList*>(magic)->m_malformed++;
    t_trap = true;  // counted as such
    return 1;
  }
  std::string source(4, '\xff');
  // The datagram's sender (IPv4 only).
  if (pdu->transport_data && pdu->transport_data_length >= static_cast<int>(sizeof(netsnmp_indexed_addr_pair))) {
    const auto* pair = static_cast<const netsnmp_indexed_addr_pair*>(pdu->transport_data);
    if (pair->remote_addr.sa.sa_family == AF_INET)
      source.assign(reinterpret_cast<const char*>(&pair->remote_addr.sin.sin_addr), 4);
  }
  static_cast<CKorvTrapmonGrpList*>(magic)->OnPdu(*pdu, source);
  return 1;
}

}  // namespace

namespace {

void OperationLine(CKorvLogFile& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void OperationLine(CKorvLogFile& log, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  mon::LogLine(log, format, ap);
  va_end(ap);
}

}  // namespace

CKorvTrapmonGrpList::CKorvTrapmonGrpList(const TrapMonLogs& logs, std::string install)
    : m_logs(logs), m_strInstall(std::move(install)) {
  m_strMonitorFolder = path::Join(m_strInstall, "service/lib/SnmpMon");
}

CKorvTrapmonGrpList::~CKorvTrapmonGrpList() {
  SuspendGroupThreads();
  m_groups.clear();
  CloseSession();
}

std::string CKorvTrapmonGrpList::DatPath() const { return path::Join(m_strMonitorFolder, "SnmpMon.dat"); }

int CKorvTrapmonGrpList::Init() {
  CKorvProfile ini(DatPath());
  ReadCommonSettings(ini);
  LoadGroups(ini);
  return CheckSnmpTrapService(ini, true);
}

void CKorvTrapmonGrpList::ReadCommonSettings(const CKorvProfile& ini) {
  if (m_logs.debug) m_logs.debug->SetLevel(ini.GetInt(kCommon, "LogLevel", 2));
  NoAutoStart = ini.GetBool(kCommon, "NoAutoStart", 0);
  NoNotify = ini.GetBool(kCommon, "NoNotify", 0);
  MonitorInterval = ini.GetInt(kCommon, "MonitorInterval", 10);
  NoLimitation = ini.GetBool(kCommon, "NoLimitation", 1);
}

void CKorvTrapmonGrpList::LoadGroups(const CKorvProfile& ini) {
  std::vector<std::string> sections;
  ini.GetSectionNames(sections);
  for (const auto& s : sections) {
    if (s == kCommon) continue;
    auto g = std::make_unique<CKorvTrapmonGrp>(m_logs, m_strMonitorFolder, NoLimitation);
    g->m_strInstallPath = m_strInstall;
    g->Read(ini, s);
    m_groups.push_back(std::move(g));
  }
}

bool CKorvTrapmonGrpList::IsSnmpTrapRunning(int& error) const {
  error = 0;
  if (!m_session || m_sock < 0) {
    m_logs.Debug(1, "SNMPTRAP service stopped.");
    return false;
  }
  int soError = 0;
  socklen_t len = sizeof soError;
  if (m_readError || ::getsockopt(m_sock, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
    error = soError ? soError : errno;
    m_logs.Debug(1, "SNMPTRAP service status get error.");
    return false;
  }
  return true;
}

// The operation log and the terminal name the port that could not be
// taken and, when another process holds it, that process.
void CKorvTrapmonGrpList::SayPortRefused(int port, int err, const std::string& why) const {
  std::string line;
  if (err == EADDRINUSE) {
    line = "SNMPトラップ受信ポート[" + std::to_string(port) + "/udp]で受信できません。" + KorvPortHeldText(port, true);
  } else {
    line = "SNMPトラップ受信ポート[" + std::to_string(port) + "/udp]で受信できません。[" + why + "]";
  }
  if (m_logs.operation) OperationLine(*m_logs.operation, "%s", line.c_str());
  korv::front::Refuse(line);
}

bool CKorvTrapmonGrpList::StartSnmpTrapService() {
  m_exitCode = 3;
  InitLibrary();
  std::string addr, why;
  int port = 0;
  if (!ListenAddress(m_listen, addr, port)) {
    m_logs.Debug(0, "StartService(SNMPTRAP) error. Listen[%s] is no address.", m_listen.c_str());
    return false;
  }
  // The port's door binds it and reads it; the session parses what it hands on.
  std::vector<int> fds = netrecv::BindDatagrams(addr, port, why);
  if (fds.empty()) {
    const int err = errno;
    m_logs.Debug(0, "StartService(SNMPTRAP) error. Code=%d %s", err, why.c_str());
    SayPortRefused(port, err, why);
    return false;
  }
  for (size_t i = 1; i < fds.size(); ++i) ::close(fds[i]);
  netsnmp_transport* t = DoorTransport(fds[0]);
  if (!t) {
    ::close(fds[0]);
    m_logs.Debug(0, "StartService(SNMPTRAP) error. Code=%d", errno);
    return false;
  }
  m_port = port;
  if (!m_door) {
    m_door = std::make_unique<netrecv::DatagramDoor>(kTrapBounds);
    m_door->SetPublic([this](const std::string&, const std::string& text) { m_logs.Message(24, m_port, text.c_str()); });
  }
  netsnmp_session sess;
  snmp_sess_init(&sess);
  sess.peername = nullptr;
  sess.version = SNMP_DEFAULT_VERSION;
  sess.community_len = SNMP_DEFAULT_COMMUNITY_LEN;
  sess.retries = SNMP_DEFAULT_RETRIES;
  sess.timeout = SNMP_DEFAULT_TIMEOUT;
  sess.callback = Received;
  sess.callback_magic = this;
  sess.isAuthoritative = SNMP_SESS_UNKNOWNAUTH;
  m_session = snmp_sess_add(&sess, t, nullptr, nullptr);
  if (!m_session) {
    m_logs.Debug(0, "StartService(SNMPTRAP) error. Code=%d", errno);
    return false;
  }
  m_sock = t->sock;
  m_readError = false;
  m_logs.Debug(2, "SNMPTRAP service started.");
  m_exitCode = 0;
  return true;
}

void CKorvTrapmonGrpList::CloseSession() {
  if (m_session) snmp_sess_close(m_session);
  m_session = nullptr;
  m_sock = -1;
}

void CKorvTrapmonGrpList::ReportSnmpTrapStarted() {
  const char* texts[] = {"SNMPTRAP"};
  EventLog_Report(EVENTLOG_TYPE_INFORMATION, 0x40000019u, 1, texts);
}

int CKorvTrapmonGrpList::CheckSnmpTrapService(const CKorvProfile& ini, bool startAllowed) {
  if (korv::mon::ProcessStop().IsSet()) return 1;
  int error = 0;
  if (IsSnmpTrapRunning(error)) return 1;
  // The session is this process's own: at start it is opened whatever
  // NoAutoStart says (there is nothing running that could be waited for).
  if (startAllowed) {
    if (StartSnmpTrapService()) {
      ReportSnmpTrapStarted();
      m_logs.Message(3);
      return 1;
    }
    m_logs.Message(5);
    m_exitCode = 2;
    if (!NoNotify) NotifyServiceStop(ini);
    return 0;
  }
  m_logs.Message(4);
  m_exitCode = NoAutoStart ? 2 : 1;
  if (!NoNotify) NotifyServiceStop(ini);
  return 0;
}

void CKorvTrapmonGrpList::NotifyServiceStop(const CKorvProfile& ini) {
  std::string file = ini.GetString(kCommon, "MessageForStop", "");
  if (file.empty()) {
    try {
      file = helpers::GetCustomFile("snmpMonSrvStop");
    } catch (const helpers::CKorvRegException& e) {
      m_logs.Debug(0, "GetCustomFile() error. Key=[%s] Code=%d", "snmpMonSrvStop", static_cast<int>(e.m_lRegError));
      m_logs.Message(21, "");
      return;
    }
  }
  std::string admin;
  {
    std::unique_ptr<reg::Key> k;
    reg::Status st = reg::Key::Open(std::string(reg::kProductRoot) + "\\Setting", k);
    if (st == reg::Status::Ok) st = k->GetString("Admin User Name", admin);
    if (st != reg::Status::Ok) {
      m_logs.Debug(0, "Registry open error. Key=[%s] Code=%d", "Setting", static_cast<int>(st));
      m_logs.Message(21, "");
      return;
    }
  }
  CKorvProfile users(path::Join(m_strInstall, "service/lib/group/userlib.dat"));
  std::string addrs;
  for (const char* key : {"MailAddress1", "MailAddress2", "MailAddress3"}) {
    const std::string a = users.GetString(admin, key, "");
    if (a.empty()) continue;
    if (!addrs.empty()) addrs += ",";
    addrs += a;
  }
  if (addrs.empty()) {
    m_logs.Debug(1, "Manager's EMailAddr address is not set.");
    m_logs.Debug(1, "\"SNMPTRAP service non-operation\" notification was not done.");
    m_logs.Message(21, "");
    return;
  }
  std::vector<std::string> argv = {path::Join(m_strInstall, "program/dialcmd"), "+nolimitation", "-e", addrs,
                                   "-fm", file};
  // The message file is an installed or chosen one: dialcmd takes files from
  // the temp folder only, and the request's -d deletes what it names.
  dialcmdline::Copies copies;
  std::string why;
  if (!mon::MakeRequestCopies(argv, m_strInstall, copies, why)) {
    m_logs.Debug(1, "dialcmd Entry Error. %s", why.c_str());
    m_logs.Message(21, "");
    return;
  }
  const std::string shown = mon::DisplayCommand(argv);
  // The command queue starts the request later: a refusal there would reach nobody.
  if (const std::string refused = mon::RequestRefusal(argv); !refused.empty()) {
    m_logs.Debug(1, "dialcmd Refuses The Request. %s Cmd[%s]", refused.c_str(), shown.c_str());
    dialcmdline::RemoveCopies(copies);
    m_logs.Message(21, ("(dialcmdが受け付けません: " + refused + ")").c_str());
    return;
  }
  if (mon::QueueCommand("Dialcmd", argv, 0)) {
    m_logs.Debug(2, "dialcmd Entry Success. Cmd[%s]", shown.c_str());
    m_logs.Message(20);
  } else {
    m_logs.Debug(1, "dialcmd Entry Error. Code[%d] Cmd[%s]", errno, shown.c_str());
    dialcmdline::RemoveCopies(copies);
    m_logs.Message(21, "");
  }
}

void CKorvTrapmonGrpList::SuspendGroupThreads() {
  for (auto& g : m_groups) g->Suspend();
}

void CKorvTrapmonGrpList::OnPdu(const snmp_pdu& pdu, const std::string& source) {
  CKorvSnmpTrap trap;
  if (!DecodeTrapPdu(pdu, source, m_counter, trap)) return;
  t_trap = true;
  auto shared = std::make_shared<const QueuedTrap>(std::move(trap));
  {
    std::lock_guard<std::mutex> lock(m_rxMu);
    // A flood beyond what the logs and groups can follow is bounded here,
    // not by the memory of the machine; what is refused is counted.
    if (m_rx.size() >= kMaxQueued || QueuedTrap::HeldBytes() > QueuedTrap::kBudget) {
      ++m_rxDropped;
      return;
    }
    m_rx.push_back(std::move(shared));
  }
  m_rxCv.notify_one();
}

void CKorvTrapmonGrpList::PostToGroups(const CKorvSnmpTrap& trap) {
  PostToGroups(std::make_shared<const QueuedTrap>(trap));
}

void CKorvTrapmonGrpList::PostToGroups(const std::shared_ptr<const QueuedTrap>& shared) {
  const CKorvSnmpTrap& trap = shared->trap;
  auto dash = [](std::string s) { return s.empty() ? std::string("-") : s; };
  const std::string ent = trap.GetEnterpriseText(), agent = trap.GetAgentAddrText(),
                    src = trap.GetSourceAddrText(), name = trap.GetGenericTrapName();
  if (trap.IsEnterpriseSpecific())
    m_logs.Message(22, dash(ent).c_str(), dash(agent).c_str(), dash(src).c_str(), name.c_str(), trap.specificTrap);
  else
    m_logs.Message(7, dash(ent).c_str(), dash(agent).c_str(), dash(src).c_str(), name.c_str());
  if (m_logs.debug && m_logs.debug->Level() >= 2) {
    // The trap's debug lines go out together: one stamp and one hold of the
    // log for all of them.
    std::vector<std::string> lines;
    lines.reserve(2 + shared->lines.size());
    char buf[4096];
    std::snprintf(buf, sizeof buf, "------- Trap Received.ID=<%d> -------", trap.id);
    lines.push_back(buf);
    // The community is a secret: never in a log.
    std::snprintf(buf, sizeof buf, "enterprise=[%s], community=[%s], agentIPaddr=[%s], sourceIPAddr=[%s], trap=[%s-%d]",
                  ent.c_str(), kCommunityMask, agent.c_str(), src.c_str(), name.c_str(), trap.specificTrap);
    lines.push_back(mon::LogText(buf));
    for (size_t i = 0; i < shared->lines.size(); ++i) {
      // A text value may hold line breaks: escaped, so it cannot forge lines.
      const std::string line = "vbl[" + std::to_string(i) + "][" + mon::LogText(shared->lines[i]) + "]";
      for (size_t at = 0; at < line.size(); at += 512) lines.push_back(mon::LogText(line.substr(at, 512)));
    }
    m_logs.debug->WriteLines(lines);
  }
  for (auto& g : m_groups) g->PostTrap(shared);
}

bool CKorvTrapmonGrpList::KernelDrops(uint64_t& drops) const {
  struct stat st {};
  if (m_sock < 0 || ::fstat(m_sock, &st) != 0) return false;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      // sl local rem st tx:rx tr:when retr uid timeout inode ref pointer drops
      std::istringstream f(line);
      std::string col[13];
      int n = 0;
      while (n < 13 && f >> col[n]) ++n;
      if (n < 13 || col[9] != std::to_string(st.st_ino)) continue;
      drops = std::strtoull(col[12].c_str(), nullptr, 10);
      return true;
    }
  }
  return false;
}

void CKorvTrapmonGrpList::ReportLosses(bool atStop) {
  size_t rxDropped;
  {
    std::lock_guard<std::mutex> lock(m_rxMu);
    rxDropped = m_rxDropped;
  }
  if (rxDropped != m_rxDroppedLogged) {
    m_logs.Debug(0, "trap queue full: %zu traps dropped.", rxDropped - m_rxDroppedLogged);
    m_rxDroppedLogged = rxDropped;
  }
  m_groupDroppedLogged.resize(m_groups.size(), 0);
  for (size_t i = 0; i < m_groups.size(); ++i) {
    const size_t d = m_groups[i]->Dropped();
    if (d == m_groupDroppedLogged[i]) continue;
    m_logs.Debug(0, "[%s] group trap queue full: %zu traps dropped.", m_groups[i]->Id.c_str(),
                 d - m_groupDroppedLogged[i]);
    m_groupDroppedLogged[i] = d;
  }
  const size_t malformed = m_malformed.load();
  if (malformed != m_malformedLogged) {
    m_logs.Debug(0, "malformed trap refused (agent address not 4 bytes): %zu traps.", malformed - m_malformedLogged);
    m_malformedLogged = malformed;
  }
  uint64_t drops = 0;
  if (KernelDrops(drops)) {
    if (!m_kernelDropsKnown) {
      m_kernelDropsKnown = true;
      m_kernelDropsLogged = 0;
    }
    if (drops > m_kernelDropsLogged) {
      m_logs.Debug(0, "receive buffer full: the system dropped %llu traps.",
                   static_cast<unsigned long long>(drops - m_kernelDropsLogged));
      m_kernelDropsLogged = drops;
    }
  }
  if (!atStop) return;
  if (m_door) {
    const auto d = m_door->Total();
    m_logs.Debug(1, "stop: %llu datagrams dropped by the port's bounds, %llu that were no traps.",
                 static_cast<unsigned long long>(d.dropped), static_cast<unsigned long long>(d.junk));
  }
  if (m_kernelDropsKnown)
    m_logs.Debug(1, "stop: %d traps received, %llu dropped by the system.", m_counter,
                 static_cast<unsigned long long>(m_kernelDropsLogged));
  size_t left;
  {
    std::lock_guard<std::mutex> lock(m_rxMu);
    left = m_rx.size();
  }
  if (left) m_logs.Debug(0, "stop: %zu received traps not handed to the groups.", left);
  for (auto& g : m_groups)
    if (const size_t q = g->Queued()) m_logs.Debug(0, "[%s] stop: %zu traps left unhandled.", g->Id.c_str(), q);
}

void CKorvTrapmonGrpList::Run() {
  for (auto& g : m_groups) g->StartThread();
  TrapReceiveLoop();
}

void CKorvTrapmonGrpList::TrapReceiveLoop() {
  const mon::StopSignal& stop = mon::ProcessStop();
  // The socket is read on a thread of its own that only decodes, so the
  // logs and the groups never make the kernel drop datagrams.
  if (m_sock >= 0) {
    // As large a buffer as the system allows (beyond its limit where we
    // may), so a burst waits in the kernel rather than being dropped.
    int want = 64 << 20;
    if (::setsockopt(m_sock, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0) {
      std::ifstream max("/proc/sys/net/core/rmem_max");
      int limit = 0;
      if (max >> limit && limit > 0) want = std::min(want, limit);
      ::setsockopt(m_sock, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    }
    socklen_t len = sizeof m_rcvbuf;
    ::getsockopt(m_sock, SOL_SOCKET, SO_RCVBUF, &m_rcvbuf, &len);
    m_logs.Debug(2, "receive buffer %d bytes.", m_rcvbuf);
    uint64_t drops = 0;
    if (KernelDrops(drops)) {
      m_kernelDropsKnown = true;
      m_kernelDropsLogged = drops;
    }
  }
  std::atomic<bool> readerEnd{false};
  std::thread reader([&] {
    while (!readerEnd && m_sock >= 0) {
      pollfd fds[2] = {{stop.Fd(), POLLIN, 0}, {m_sock, POLLIN, 0}};
      const int n = ::poll(fds, 2, 200);
      if (n < 0 && errno != EINTR) {
        m_readError = true;
        return;
      }
      // The poll itself says whether the stop came: no second call per trap.
      if (n > 0 && fds[0].revents) return;
      if (n > 0 && (fds[1].revents & (POLLIN | POLLERR))) {
        m_door->Drain(m_sock, [this](const char* data, size_t size, const sockaddr_storage& from) {
          t_pending = Pending{data, size, &from};
          t_trap = false;
          fd_set set;
          FD_ZERO(&set);
          FD_SET(m_sock, &set);
          snmp_sess_read(m_session, &set);
          t_pending = {};
          if (!t_trap) m_door->Junk(from);
        });
      }
      m_door->Flush();
    }
  });
  // An interval of 0 checks at every pass of the loop, but never busy-loops.
  const auto interval = std::chrono::milliseconds(std::max(std::max(MonitorInterval, 0) * 1000, 100));
  auto quiet = std::chrono::steady_clock::now();
  auto reported = std::chrono::steady_clock::now();
  // Groups gather traps a few milliseconds before they handle them; once
  // the stream pauses this long they are told to go on at once.
  constexpr auto kPause = std::chrono::milliseconds(1);
  // After a batch the traps are let gather this long: a steady stream is
  // then taken a few traps at a time (one wake and one write per log for
  // them) rather than one at a time. The reader alone keeps up with the
  // socket meanwhile.
  constexpr auto kCollect = std::chrono::milliseconds(5);
  bool gathered = false;
  constexpr size_t kBatchMax = 256;
  for (;;) {
    std::deque<std::shared_ptr<const QueuedTrap>> batch;
    bool backlog = false;
    {
      std::unique_lock<std::mutex> lock(m_rxMu);
      m_rxCv.wait_for(lock, gathered ? kPause : std::chrono::milliseconds(100), [&] { return !m_rx.empty(); });
      // A bounded batch: its log lines are held until it is done.
      if (m_rx.size() <= kBatchMax) {
        batch.swap(m_rx);
      } else {
        batch.assign(std::make_move_iterator(m_rx.begin()), std::make_move_iterator(m_rx.begin() + kBatchMax));
        m_rx.erase(m_rx.begin(), m_rx.begin() + kBatchMax);
        backlog = true;
      }
    }
    const bool stopping = stop.IsSet();
    if (stopping && !batch.empty()) {
      // Not handed over: counted as left at the stop.
      std::lock_guard<std::mutex> lock(m_rxMu);
      batch.insert(batch.end(), std::make_move_iterator(m_rx.begin()), std::make_move_iterator(m_rx.end()));
      m_rx.swap(batch);
      batch.clear();
    }
    if (batch.empty() && gathered) {
      for (auto& g : m_groups) g->Flush();
      gathered = false;
    }
    if (stopping) {
      SuspendGroupThreads();
      break;
    }
    // Losses are logged once a second at most: one line per burst and kind.
    if (std::chrono::steady_clock::now() - reported >= std::chrono::seconds(1)) {
      reported = std::chrono::steady_clock::now();
      ReportLosses(false);
    }
    if (!batch.empty()) {
      {
        // The lines of the batch's traps in one write per log.
        logcore::HeldLines held;
        for (auto& t : batch) {
          PostToGroups(t);
          t.reset();
        }
      }
      gathered = true;
      quiet = std::chrono::steady_clock::now();
      if (!backlog) (void)stop.Sleep(kCollect);  // a stop is seen at the top
      continue;
    }
    if (std::chrono::steady_clock::now() - quiet >= interval) {
      quiet = std::chrono::steady_clock::now();
      CKorvProfile ini(DatPath());
      if (!CheckSnmpTrapService(ini, false)) {
        SuspendGroupThreads();
        break;
      }
    }
  }
  readerEnd = true;
  reader.join();
  if (m_door) m_door->Flush(true);
  ReportLosses(true);
  CloseSession();
}

}  // namespace korv::trapmon
