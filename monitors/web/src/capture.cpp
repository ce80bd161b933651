/*
 * Captures IPv4 TCP packets per network interface and hands them over as files of fixed-size
 * records, one copy for each group on that interface. CapturePrepare fills the slots and removes
 * old files, then CaptureStart runs a CaptureThread per slot. That thread filters packets into a
 * locked file, closes it when it is full or old, and sets a named event. HandOverThread wakes on
 * it, scans the receive folder and starts a CopyThread per file. They share the CaptureSlot, whose
 * selection and captureTid must be set before the hand-over thread starts.
 */
#include "korv/filemode.h"
#include "korvwebmon/capture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "korv/path.h"

namespace korv::webmon {

namespace fs = std::filesystem;

namespace {

// An empty string is not a number here. The range is tested by hand, so the locale and a sign play
// no part.
bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// The name must be longer than the extension: ".tmp" alone does not count.
bool EndsWithNoCase(const std::string& s, const char* ext) {
  const size_t n = std::strlen(ext);
  return s.size() > n && helpers::EqualsNoCase(std::string_view(s).substr(s.size() - n), ext);
}

// Empty fields are kept, so "a__b" gives three parts and an empty string gives one.
// ParseCaptureName depends on this to refuse names with a missing field.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(sep, from);
    out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

// CaptureThread creates the event and HandOverThread opens it by this name, so both must pass the
// capture thread's id, not their own.
std::string NotifyEventName(pid_t captureTid) {
  return "Korvane_WebSrvMonCap_Notify_Cap_" + std::to_string(static_cast<int>(captureTid));
}

}  // namespace

// ---- selection -------------------------------------------------------------------

CaptureSelection BuildSelection(const helpers::CKorvProfile& ini, const std::vector<std::string>& sections,
                                const std::string& iface, const LogRecord* log, const char* me) {
  // The result is the union over all sections of this interface. With port 80 to address A in one
  // section and port 443 to B in another, a packet from port 80 to B is kept as well, and both
  // groups get the same file.
  CaptureSelection sel;
  for (const std::string& s : sections) {
    if (!helpers::EqualsNoCase(ini.GetString(s, "InterfaceString", ""), iface)) continue;
    sel.sections.push_back(s);
    const std::string port = ini.GetString(s, "SrcPort", "");
    if (port.empty() || port == "*") {
      // At most five digits keep stoi within an int; the second test then refuses values such as
      // 70000. "080" and "80" give the same port and are stored once.
      sel.allPorts = true;
    } else if (AllDigits(port) && port.size() <= 5 && std::stoi(port) <= 65535) {
      const auto p = static_cast<uint16_t>(std::stoi(port));
      if (std::find(sel.ports.begin(), sel.ports.end(), p) == sel.ports.end()) sel.ports.push_back(p);
    }
    const std::string addr = ini.GetString(s, "DstAddr", "");
    if (addr.empty() || addr == "*") {
      sel.allAddrs = true;
    } else {
      in_addr a{};
      // An address that cannot be read is kept in the list as one that no
      // packet has: the group then takes nothing, as it could match nothing.
      const uint32_t v = ::inet_pton(AF_INET, addr.c_str(), &a) == 1 ? a.s_addr : 0xFFFFFFFFu;
      if (std::find(sel.addrs.begin(), sel.addrs.end(), v) == sel.addrs.end()) sel.addrs.push_back(v);
    }
  }
  // One section that takes everything makes the lists of the others pointless. After these four
  // lines a flag is set exactly when its list is empty, which KeepPacket and the log lines below
  // build on.
  if (sel.allPorts) sel.ports.clear();
  if (sel.allAddrs) sel.addrs.clear();
  if (sel.ports.empty()) sel.allPorts = true;
  if (sel.addrs.empty()) sel.allAddrs = true;
  for (const std::string& s : sel.sections) LogPrintfTo(log, "%s :Interface(%s).Section[%s]", me, iface.c_str(), s.c_str());
  if (sel.allPorts)
    LogPrintfTo(log, "%s :Interface(%s).SrcPort[ALL]", me, iface.c_str());
  for (uint16_t p : sel.ports) LogPrintfTo(log, "%s :Interface(%s).SrcPort[%u]", me, iface.c_str(), p);
  if (sel.allAddrs) LogPrintfTo(log, "%s :Interface(%s).DstAddr[ALL]", me, iface.c_str());
  for (uint32_t a : sel.addrs) {
    char text[INET_ADDRSTRLEN] = "";
    in_addr in{a};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    LogPrintfTo(log, "%s :Interface(%s).DstAddr[%s]", me, iface.c_str(), text);
  }
  return sel;
}

// Byte 0 must be 0x45, that is version 4 with a header of 20 bytes, because the ports are read at
// fixed offsets; a header with options is refused. 24 bytes cover this header and both TCP ports,
// and protocol 6 is TCP.
bool KeepPacket(const uint8_t* ip, size_t len, const CaptureSelection& sel) {
  if (len < 24 || ip[0] != 0x45 || ip[9] != 6) return false;
  if (!sel.allPorts) {
    // Ports are compared in host order: bytes 31 and 144 give 31 * 256 + 144 = 8080.
    const uint16_t port = static_cast<uint16_t>(ip[20] << 8 | ip[21]);
    if (std::find(sel.ports.begin(), sel.ports.end(), port) == sel.ports.end()) return false;
  }
  if (!sel.allAddrs) {
    // The address stays in network order, as inet_pton stored it in the selection. memcpy is used
    // since the packet need not be aligned.
    uint32_t dst;
    std::memcpy(&dst, ip + 16, 4);
    if (std::find(sel.addrs.begin(), sel.addrs.end(), dst) == sel.addrs.end()) return false;
  }
  return true;
}

// ---- names -----------------------------------------------------------------------

std::string CaptureBaseName(int slot, pid_t pid, pid_t tid, const std::tm& t, int millis) {
  // The milliseconds take four digits, so 13:05:09 and 42 ms become 1305090042. CaptureThread adds
  // the file number and ".tmp", which completes the seven fields that ParseCaptureName wants.
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s_%d_%d_%d_%04d%02d%02d_%02d%02d%02d%04d", kCapPrefix, slot, static_cast<int>(pid),
                static_cast<int>(tid), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                millis);
  return buf;
}

std::optional<CaptureName> ParseCaptureName(const std::string& fileName) {
  if (!EndsWithNoCase(fileName, ".tmp")) return std::nullopt;
  // Splitting at each underscore works only while kCapPrefix has none itself. A file still named
  // ".tmp.new" has already been refused by its ending.
  const std::vector<std::string> p = Split(fileName.substr(0, fileName.size() - 4), '_');
  if (p.size() != 7 || p[0] != kCapPrefix) return std::nullopt;
  for (size_t i = 1; i < 7; ++i)
    if (!AllDigits(p[i]) || p[i].size() > 18) return std::nullopt;
  CaptureName c;
  c.slot = std::stoi(p[1]);
  c.pid = p[2];
  c.tid = p[3];
  c.date = p[4];
  c.time = p[5];
  c.number = std::stoi(p[6]);
  return c;
}

// The hand-over thread's id takes the place of the capture thread's id; the other fields pass on
// unchanged, so the copy can be traced to its source.
std::string GroupBaseName(const std::string& section, const CaptureName& c, pid_t handOverTid) {
  return std::string(kFilPrefix) + "_" + section + "_" + std::to_string(c.slot) + "_" + c.pid + "_" +
         std::to_string(static_cast<int>(handOverTid)) + "_" + c.date + "_" + c.time + "_" +
         std::to_string(c.number);
}

std::optional<std::string> GroupFileSection(const std::string& fileName) {
  const std::string head = std::string(kFilPrefix) + "_";
  if (fileName.compare(0, head.size(), head) != 0 || !EndsWithNoCase(fileName, ".txt")) return std::nullopt;
  std::string rest = fileName.substr(head.size(), fileName.size() - head.size() - 4);
  // The six numeric fields are taken off from the right, because a section name may hold
  // underscores itself: "web_a_0_12_34_5_6_7" leaves "web_a". Reading from the left could not tell
  // where the section ends.
  for (int i = 0; i < 6; ++i) {
    const size_t at = rest.rfind('_');
    if (at == std::string::npos || !AllDigits(rest.substr(at + 1))) return std::nullopt;
    rest.resize(at);
  }
  if (rest.empty()) return std::nullopt;
  return rest;
}

// ---- files -----------------------------------------------------------------------

CaptureFile::~CaptureFile() { Close(); }

bool CaptureFile::Create(const std::string& path) {
  Close();
  // The file is locked before its name appears: a copy thread never sees
  // it unlocked while it is being written.
  const std::string fresh = path + ".new";
  fd_ = korv::files::OpenOrCreate(fresh, korv::files::Kind::File, O_WRONLY | O_TRUNC);
  if (fd_ < 0) return false;
  // The lock belongs to the open file, not to its name, so it lasts through the rename. The errno
  // of the failed call is kept for the caller's log, since close and unlink may change it.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::close(fd_);
    ::unlink(fresh.c_str());
    fd_ = -1;
    errno = e;
    return false;
  }
  path_ = path;
  records_ = 0;
  return true;
}

// Returns a descriptor that holds the lock until it is closed, or -1. The lock goes with each open
// call, so two copy threads of this same process shut each other out as well.
int LockForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // Held: still written, or read by another thread. No link left: another
  // thread has read and removed it while we waited to open it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
    ::close(fd);
    errno = EBUSY;
    return -1;
  }
  return fd;
}

bool CaptureFile::Write(const uint8_t* packet, size_t len) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // A longer packet is cut to one record. Record n starts at n * kRecordSize, so a reader finds it
  // without an index.
  len = std::min(len, kRecordSize);
  const off_t at = static_cast<off_t>(records_) * static_cast<off_t>(kRecordSize);
  // The rest of the record stays a hole until the size is fixed.
  if (::pwrite(fd_, packet, len, at) != static_cast<ssize_t>(len)) return false;
  // Counted only after a full write: after a failed one the next packet goes to the same place,
  // and Close cuts off what lies behind the last counted record.
  ++records_;
  return true;
}

// The size is fixed before close gives up the lock, so a copy thread that gets the lock sees whole
// records, the last one included. A second call does nothing.
void CaptureFile::Close() {
  if (fd_ < 0) return;
  (void)!::ftruncate(fd_, static_cast<off_t>(records_) * static_cast<off_t>(kRecordSize));
  ::close(fd_);
  fd_ = -1;
}

// Opens the source for CopySparseFd and takes no lock. CopyThread uses the descriptor form
// instead, as it already holds the locked file.
bool CopySparse(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const bool ok = CopySparseFd(in, to);
  const int e = errno;
  ::close(in);
  errno = e;
  return ok;
}

// Copies just the ranges that hold data, so short packets in large records do not fill the disk in
// the copy either. Reads and writes give their offsets, and the search starts at 0 each time, so
// one descriptor can be copied again and again.
bool CopySparseFd(int in, const std::string& to) {
  struct stat st {};
  if (::fstat(in, &st) != 0) return false;
  const int out = korv::files::OpenOrCreate(to, korv::files::Kind::File, O_WRONLY | O_TRUNC);
  if (out < 0) return false;
  bool ok = true;
  off_t pos = 0;
  std::vector<char> buf;
  while (ok && pos < st.st_size) {
    // ENXIO means there is no data from pos to the end; any other error fails the copy.
    const off_t data = ::lseek(in, pos, SEEK_DATA);
    if (data < 0) {
      if (errno != ENXIO) ok = false;
      break;  // only a hole is left
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = st.st_size;
    for (off_t at = data; ok && at < hole;) {
      const size_t n = static_cast<size_t>(std::min<off_t>(hole - at, 1 << 20));
      buf.resize(n);
      const ssize_t r = ::pread(in, buf.data(), n, at);
      if (r <= 0) {
        // The file ended earlier than the hole search said. Setting hole to the current offset
        // makes the outer loop search on from there instead of skipping ahead.
        ok = r == 0 ? (hole = at, true) : false;
        break;
      }
      if (::pwrite(out, buf.data(), static_cast<size_t>(r), at) != r) ok = false;
      at += r;
    }
    pos = hole;
  }
  // Holes were never written, so a hole at the end would be missing from the copy. This gives it
  // the full size of the source.
  if (ok && ::ftruncate(out, st.st_size) != 0) ok = false;
  const int e = errno;
  if (::close(out) != 0) ok = false;
  // A partial copy is not left behind, and the caller gets the errno from before the clean-up.
  if (!ok) {
    ::unlink(to.c_str());
    errno = e;
  }
  return ok;
}

// Goes by the prefix alone, so unfinished ".new" and ".tmp" files and finished ".txt" files are
// all removed. It takes no locks and must therefore run before a capture thread writes to this
// folder.
void DeleteLeftOverFiles(const std::string& recvBox, const LogRecord* log) {
  static const char* me = "TDelF";
  std::error_code ec;
  for (const char* prefix : {kCapPrefix, kFilPrefix}) {
    const std::string head = std::string(prefix) + "_";
    for (fs::directory_iterator it(recvBox, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code e2;
      if (name.compare(0, head.size(), head) != 0 || it->is_directory(e2)) continue;
      if (::unlink(it->path().c_str()) == 0)
        LogPrintfTo(log, "%s :DeleteFile() Success. [%s]", me, it->path().c_str());
      else
        LogPrintfTo(log, "%s :DeleteFile() Failed. ErrCode=%d. [%s]", me, errno, it->path().c_str());
    }
  }
}

// ---- the packet source ------------------------------------------------------------

PacketSource::~PacketSource() {
  if (pcap_) pcap_close(static_cast<pcap_t*>(pcap_));
}

// On failure the result is null and the code is 7 for an address that is malformed or on no
// interface, 9 for promiscuous mode refused or the filter, and 5 for the rest. CaptureThread
// returns this code as its own.
std::unique_ptr<PacketSource> PacketSource::Open(const std::string& addr, int* result, std::string* error) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  auto fail = [&](int code, const std::string& why) -> std::unique_ptr<PacketSource> {
    if (result) *result = code;
    if (error) *error = why;
    return nullptr;
  };
  in_addr want{};
  if (::inet_pton(AF_INET, addr.c_str(), &want) != 1) return fail(7, "not an IPv4 address");
  pcap_if_t* all = nullptr;
  if (pcap_findalldevs(&all, errbuf) != 0) return fail(5, errbuf);
  std::string device;
  for (pcap_if_t* d = all; d != nullptr && device.empty(); d = d->next)
    for (pcap_addr_t* a = d->addresses; a != nullptr; a = a->next)
      if (a->addr && a->addr->sa_family == AF_INET &&
          reinterpret_cast<const sockaddr_in*>(a->addr)->sin_addr.s_addr == want.s_addr) {
        // Copied into a string, because the list with its names is freed below.
        device = d->name;
        break;
      }
  pcap_freealldevs(all);
  if (device.empty()) return fail(7, "no interface has this address");
  auto src = std::unique_ptr<PacketSource>(new PacketSource);
  src->device_ = device;
  pcap_t* p = pcap_create(device.c_str(), errbuf);
  if (p == nullptr) return fail(5, errbuf);
  // From here on the destructor closes the handle, so the later failures can simply return.
  src->pcap_ = p;
  // These options count only when set before pcap_activate. The 64 extra bytes leave room for the
  // link header, at most 20 bytes here, in front of a packet of full record size.
  pcap_set_snaplen(p, static_cast<int>(kRecordSize) + 64);
  pcap_set_promisc(p, 1);
  pcap_set_timeout(p, 100);
  // Room for bursts while a file is being written.
  pcap_set_buffer_size(p, 32 << 20);
  const int act = pcap_activate(p);
  if (act == PCAP_ERROR_PROMISC_PERM_DENIED) return fail(9, pcap_geterr(p));
  // Values above zero are warnings, and the capture goes on with them.
  if (act < 0) return fail(5, pcap_geterr(p));
  src->linkType_ = pcap_datalink(p);
  // The length of the link header depends on the device, and OnPacket skips this many bytes to
  // reach the IP header. An unknown type is refused, since a wrong length would shift each field
  // that KeepPacket reads.
  switch (src->linkType_) {
    case DLT_EN10MB: src->linkHeader_ = 14; break;
    case DLT_LINUX_SLL: src->linkHeader_ = 16; break;
#ifdef DLT_LINUX_SLL2
    case DLT_LINUX_SLL2: src->linkHeader_ = 20; break;
#endif
    case DLT_NULL:
    case DLT_LOOP: src->linkHeader_ = 4; break;
    case DLT_RAW:
#ifdef DLT_IPV4
    case DLT_IPV4:
#endif
      src->linkHeader_ = 0;
      break;
    default: return fail(5, "link type " + std::to_string(src->linkType_) + " not supported");
  }
  bpf_program prog{};
  if (pcap_compile(p, &prog, "ip and tcp", 1, PCAP_NETMASK_UNKNOWN) != 0) return fail(9, pcap_geterr(p));
  const int set = pcap_setfilter(p, &prog);
  pcap_freecode(&prog);
  if (set != 0) return fail(9, pcap_geterr(p));
  // The descriptor is waited on together with the stop events, so a dispatch must return when no
  // packet is there and not block the thread.
  if (pcap_setnonblock(p, 1, errbuf) != 0) return fail(5, errbuf);
  src->fd_ = pcap_get_selectable_fd(p);
  if (src->fd_ < 0) return fail(5, "no selectable descriptor");
  if (result) *result = 0;
  return src;
}

namespace {
// Lives on the stack of DispatchRaw, which is enough as pcap_dispatch makes its callbacks before
// it returns.
struct DispatchCtx {
  void (*cb)(void*, const uint8_t*, size_t);
  void* user;
  size_t linkHeader;
};
void OnPacket(u_char* user, const pcap_pkthdr* h, const u_char* bytes) {
  auto* c = reinterpret_cast<DispatchCtx*>(user);
  if (h->caplen <= c->linkHeader) return;
  const uint8_t* ip = bytes + c->linkHeader;
  size_t len = h->caplen - c->linkHeader;
  // The packet ends at its total length: link-layer padding is no part of it.
  if (len >= 4 && (ip[0] >> 4) == 4) {
    const size_t total = static_cast<size_t>(ip[2] << 8 | ip[3]);
    if (total >= 20 && total < len) len = total;
  }
  c->cb(c->user, ip, len);
}
}  // namespace

// Returns the number of packets handled, 0 when none was waiting, or a negative value with the
// text in error. The callback gets a pointer into the capture buffer, so it must use or copy the
// bytes before it returns.
int PacketSource::DispatchRaw(void (*cb)(void*, const uint8_t*, size_t), void* user, std::string* error) {
  DispatchCtx ctx{cb, user, linkHeader_};
  const int n = pcap_dispatch(static_cast<pcap_t*>(pcap_), -1, OnPacket, reinterpret_cast<u_char*>(&ctx));
  if (n < 0 && error) *error = pcap_geterr(static_cast<pcap_t*>(pcap_));
  return n;
}

long long PacketSource::Dropped() const {
  pcap_stat st{};
  // -1 says that the count could not be read, which is not the same as 0 lost packets.
  if (pcap_stats(static_cast<pcap_t*>(pcap_), &st) != 0) return -1;
  return st.ps_drop;
}

// ---- threads ---------------------------------------------------------------------

namespace {

const LogRecord* CapLog() { return &Logs().capture; }

// The capture file being written.
struct OpenFile {
  CaptureFile file;
  time_t openTime = 0;
};

}  // namespace

// Each set-up step runs only while rc is 0, so the first failure decides the return code. The end
// of the function is reached in every case and stops the hand-over thread if it was started.
int CaptureThread(CaptureSlot& slot) {
  static const char* me = "TCapt";
  const LogRecord* log = CapLog();
  const MainInfo& info = *slot.info;
  // Set first, as the event name and the file names are built from it. On Linux setpriority with
  // this id changes this thread alone; if it fails, the capture runs on at normal priority.
  slot.captureTid = mxfer::CurrentTid();
  if (info.procPriority == kHigh && ::setpriority(PRIO_PROCESS, static_cast<id_t>(slot.captureTid), -10) != 0)
    LogPrintfTo(log, "%s :SetThreadPriority() Failed. ErrCode=%d.", me, errno);
  LogPrintfTo(log, "%s :Start. IPAddress=[%s]", me, slot.address.c_str());
  int rc = 0;
  if (!helpers::FileExists(info.defFile)) {
    LogPrintfTo(log, "%s :new CKorvIni() Failed. ErrCode=%d.", me, ENOENT);
    rc = 2;
  }
  std::unique_ptr<PacketSource> src;
  std::unique_ptr<NamedEvent> notify;
  EndWatch watch;
  std::unique_ptr<Thread> handOver;
  if (rc == 0) {
    // Written before the hand-over thread exists and only read afterwards, so the copy threads
    // need no lock for it.
    slot.selection = BuildSelection(helpers::CKorvProfile(info.defFile), info.sections, slot.address, log, me);
    std::string why;
    src = PacketSource::Open(slot.address, &rc, &why);
    if (!src) {
      if (rc == 7)
        LogPrintfTo(log, "%s :IPAddress=[%s] Not Exists.", me, slot.address.c_str());
      else if (rc == 9)
        LogPrintfTo(log, "%s :WSAIoctl() Set[promiscuous mode] Failed. ErrCode=%d. [%s]", me, errno, why.c_str());
      else
        LogPrintfTo(log, "%s :WSASocket() Failed. ErrCode=%d. [%s]", me, errno, why.c_str());
    } else {
      LogPrintfTo(log, "%s :Capture device [%s] for IPAddress=[%s]", me, src->Device().c_str(), slot.address.c_str());
    }
  }
  if (rc == 0) {
    // Must exist before the hand-over thread starts, because that thread opens it by name and
    // gives up when it is not there.
    notify = NamedEvent::Create(NotifyEventName(slot.captureTid), false, false);
    if (!notify) {
      LogPrintfTo(log, "%s :KorvXPCreateEvent() Failed. ErrCode=%d. Event[%s].", me, errno,
                  NotifyEventName(slot.captureTid).c_str());
      rc = 10;
    }
  }
  if (rc == 0) {
    const int w = watch.Open(info.managerPid, log, me);
    if (w != 0) rc = w == 1 ? 11 : 12;
  }
  if (rc == 0) {
    handOver = Thread::Start([&slot] { return HandOverThread(slot); });
    if (!handOver) {
      LogPrintfTo(log, "%s :_beginthreadex() Failed. ErrCode=%d.", me, errno);
      rc = 13;
    }
  }
  if (rc == 0) {
    OpenFile cur;
    int fileNumber = 0;
    FdWaitable packets(src->Fd());
    // The order matters: closing releases the file lock, and a thread woken before that would find
    // the file still held and pass over it.
    auto closeFile = [&] {
      cur.file.Close();
      notify->Set();
    };
    auto onPacket = [&](const uint8_t* ip, size_t len) {
      const time_t received = ::time(nullptr);
      // One dispatch can bring many packets, so the limits are checked here as well as after each
      // wait. Times are whole seconds: a file opened at 100 still takes a packet at 101 and is
      // closed by one at 102.
      if (cur.file.IsOpen() && (cur.file.Records() >= kMaxRecordsPerFile || received - cur.openTime > 1)) closeFile();
      if (!KeepPacket(ip, len, slot.selection)) return;
      // A file is opened only for a packet that is kept, so a quiet interface makes no empty
      // files. If it cannot be created this packet is lost and the next one tries again.
      if (!cur.file.IsOpen()) {
        // The number keeps apart files opened within the same millisecond. It runs up to and
        // including kMaxFileNumber, then starts again at 0.
        if (fileNumber > kMaxFileNumber) fileNumber = 0;
        timeval tv{};
        ::gettimeofday(&tv, nullptr);
        std::tm t{};
        localtime_r(&tv.tv_sec, &t);
        const std::string name =
            CaptureBaseName(slot.index, ::getpid(), slot.captureTid, t, static_cast<int>(tv.tv_usec / 1000)) + "_" +
            std::to_string(fileNumber) + ".tmp";
        const std::string path = path::Join(info.recvBox, name);
        if (!cur.file.Create(path)) {
          LogPrintfTo(log, "%s :CreateFile() Failed. ErrCode=%d. [%s]", me, errno, path.c_str());
          return;
        }
        cur.openTime = ::time(nullptr);
        ++fileNumber;
      }
      if (!cur.file.Write(ip, len))
        LogPrintfTo(log, "%s :WriteFile() Failed. ErrCode=%d. [%s]", me, errno, cur.file.Path().c_str());
    };
    try {
      for (;;) {
        // The order fixes the meaning of idx below: the watch objects come first, 3 is the end of
        // the hand-over thread and 4 the packets. A change in the number of watch objects would
        // shift both.
        std::vector<Waitable*> objs = watch.Objects();
        objs.push_back(&handOver->Ended());
        objs.push_back(&packets);
        size_t idx = 0;
        // At most a second: a file is handed over and the end seen on a
        // quiet interface too.
        const WaitResult r = WaitAny(objs, 1000, &idx);
        if (r == WaitResult::Failed || (r == WaitResult::Signaled && idx < 4)) {
          LogPrintfTo(log, "%s :WaitForMultipleObjects() End. RetCode=%d. ErrCode=%d.", me,
                      r == WaitResult::Failed ? -1 : static_cast<int>(idx), r == WaitResult::Failed ? errno : 0);
          if (r == WaitResult::Failed) {
            rc = 99;
          } else if (idx == 0) {
            LogPrintfTo(log, "%s :webmonmgr.exe Terminated.", me);
            rc = 14;
          } else if (idx == 1) {
            LogPrintfTo(log, "%s :Signaled.[%s]", me, kEndEventName);
          } else if (idx == 3) {
            handOver->Join();
            LogPrintfTo(log, "%s :Thread End. TreadID=%d. RetCode=%d.", me, static_cast<int>(handOver->Tid()),
                        handOver->ExitCode());
            rc = 15;
          }
          break;
        }
        // Runs after a timeout too, so the last packets before a pause are handed over without
        // waiting for the next packet.
        if (cur.file.IsOpen() && (cur.file.Records() >= kMaxRecordsPerFile || ::time(nullptr) - cur.openTime > 1))
          closeFile();
        if (r != WaitResult::Signaled) continue;
        std::string why;
        if (src->Dispatch(onPacket, &why) < 0) LogPrintfTo(log, "%s :WSARecv() Failed. ErrCode=%d. [%s]", me, errno, why.c_str());
      }
    } catch (const std::exception& e) {
      LogPrintfTo(log, "%s :while( bContinue ) Failed. [%s]", me, e.what());
      rc = 99;
    }
    // A file still open stays for the next start, which removes it.
    cur.file.Close();
    const long long dropped = src->Dropped();
    if (dropped > 0) LogPrintfTo(log, "%s :Packets dropped by the kernel=[%lld]", me, dropped);
  }
  src.reset();
  // Wakes the hand-over thread when this thread ends for a reason that thread cannot see itself,
  // such as a failed wait.
  slot.stop.Set();
  if (handOver && handOver->IsActive()) {
    ThreadSlots one;
    one.push_back(std::move(handOver));
    // A result other than 0 gives the thread back to handOver, and the Join below then waits
    // without a limit. It works on slot, so it must not be left running.
    if (Wait_EndThread(one, info.waitEndThreadTime / 2, log) != 0) handOver = std::move(one[0]);
  }
  if (handOver) handOver->Join();
  LogPrintfTo(log, "%s :End. IPAddress=[%s] RetCode=%d.", me, slot.address.c_str(), rc);
  return rc;
}

// Ends with 0 on the end event or the slot's stop event, with 4 when the manager is gone and with
// 99 when the wait fails.
int HandOverThread(CaptureSlot& slot) {
  static const char* me = "TFile";
  const LogRecord* log = CapLog();
  const MainInfo& info = *slot.info;
  const pid_t tid = mxfer::CurrentTid();
  LogPrintfTo(log, "%s :Start. IPAddress=[%s]", me, slot.address.c_str());
  EndWatch watch;
  int rc = 0;
  const int w = watch.Open(info.managerPid, log, me);
  if (w != 0) rc = w == 1 ? 2 : 3;
  std::unique_ptr<NamedEvent> notify;
  if (rc == 0) {
    notify = NamedEvent::Open(NotifyEventName(slot.captureTid));
    if (!notify) {
      LogPrintfTo(log, "%s :KorvXPOpenEvent() Failed. ErrCode=%d. Event[%s].", me, 2,
                  NotifyEventName(slot.captureTid).c_str());
      rc = 3;
    }
  }
  std::vector<std::unique_ptr<Thread>> copies(kMaxCopyThreads);
  // The underscore after the index keeps slot 1 from taking the files of slot 10.
  const std::string head = std::string(kCapPrefix) + "_" + std::to_string(slot.index) + "_";
  while (rc == 0) {
    std::vector<Waitable*> objs = watch.Objects();
    objs.push_back(&slot.stop.AsWaitable());
    objs.push_back(notify.get());
    size_t idx = 0;
    const WaitResult r = WaitAny(objs, kInfinite, &idx);
    if (r != WaitResult::Signaled) {
      rc = 99;
      break;
    }
    if (idx == 0) {
      LogPrintfTo(log, "%s :webmonmgr.exe Terminated.", me);
      rc = 4;
      break;
    }
    if (idx == 1) {
      LogPrintfTo(log, "%s :Signaled.[%s]", me, kEndEventName);
      break;
    }
    // Index 4 is the capture thread's event. A lower index that is left here, slot.stop at 3 among
    // them, ends the loop.
    if (idx < 4) break;
    std::error_code ec;
    // Every wake-up scans the whole folder and not one named file, so files passed over earlier
    // get another try. A file already being copied may be started twice; the second thread fails
    // to lock it and returns.
    for (fs::directory_iterator it(info.recvBox, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code e2;
      if (name.compare(0, head.size(), head) != 0 || !EndsWithNoCase(name, ".tmp") || it->is_directory(e2)) continue;
      // Finished threads are cleared before the search for a free place, so that at most
      // kMaxCopyThreads run at once.
      for (auto& c : copies)
        if (c && !c->IsActive()) {
          c->Join();
          c.reset();
        }
      auto freeSlot = std::find_if(copies.begin(), copies.end(), [](const auto& c) { return !c; });
      if (freeSlot == copies.end()) break;  // the rest waits for the next file
      const std::string file = it->path().string();
      *freeSlot = Thread::Start([&slot, file, tid] {
        CopyThread(slot, file, tid);
        return 0;
      });
      if (!*freeSlot) LogPrintfTo(log, "%s: _beginthreadex() Failed. ErrCode=%d. [%s]", "TExeT", errno, file.c_str());
      size_t look = 0;
      // A look without waiting, so a long list of files does not hold up the end. It leaves only
      // the scan; the wait above decides what to do.
      std::vector<Waitable*> ends = watch.Objects();
      if (WaitAny(ends, 0, &look) != WaitResult::Timeout) break;
    }
  }
  // The copy threads hold a reference to slot, so they must be done before this thread returns.
  for (auto& c : copies)
    if (c) c->Join();
  LogPrintfTo(log, "%s :End. IPAddress=[%s] RetCode=%d.", me, slot.address.c_str(), rc);
  return rc;
}

// Runs without a return value: a file that another thread holds or has removed is passed over in
// silence, as that is a normal case.
void CopyThread(const CaptureSlot& slot, const std::string& file, pid_t handOverTid) {
  static const char* me = "TCopy";
  const LogRecord* log = CapLog();
  const std::string name = fs::path(file).filename().string();
  const auto parts = ParseCaptureName(name);
  if (!parts) return;
  const int fd = LockForReading(file);
  if (fd < 0) return;  // still being written, or gone
  for (const std::string& section : slot.selection.sections) {
    // Both names are in the receive folder, so the rename below stays within one directory. The
    // ".txt" name appears only once the copy is complete, and GroupFileSection accepts no other
    // ending.
    const std::string base = path::Join(slot.info->recvBox, GroupBaseName(section, *parts, handOverTid));
    const std::string tmp = base + ".tmp", txt = base + ".txt";
    if (!CopySparseFd(fd, tmp)) {
      LogPrintfTo(log, "%s :CopyFile() Failed. ErrCode=%d.[%s]->[%s]", me, errno, file.c_str(), tmp.c_str());
      continue;
    }
    if (::rename(tmp.c_str(), txt.c_str()) != 0) {
      LogPrintfTo(log, "%s :rename() Failed. ErrCode=%d. [%s]->[%s]", me, errno, tmp.c_str(), txt.c_str());
      if (::unlink(tmp.c_str()) != 0)
        LogPrintfTo(log, "%s :DeleteFile() Failed. ErrCode=%d. [%s]", me, errno, tmp.c_str());
    }
  }
  // Removed while the lock is still held: a thread that has already opened the file gets the lock
  // only after the close, and then sees that no link is left.
  if (::unlink(file.c_str()) != 0) LogPrintfTo(log, "%s :DeleteFile() Failed. ErrCode=%d. [%s]", me, errno, file.c_str());
  ::close(fd);
}

// ---- the program's part of the main routine -----------------------------------------

void CapturePrepare(MainInfo& info, std::vector<std::unique_ptr<CaptureSlot>>& slots) {
  const LogRecord* log = CapLog();
  for (size_t i = 0; i < info.captureIfs.size(); ++i) {
    const std::string& itf = info.captureIfs[i];
    LogPrintfTo(log, "%s :Capturing Interface(%d)=[%s].", "TMain", static_cast<int>(i), itf.c_str());
    // An interface beyond the limit is reported in the public log and left out; the others are
    // still captured.
    if (slots.size() >= static_cast<size_t>(kMaxSlots)) {
      LogPrintfTo(&Logs().pub, "2054-E インターフェース(%s)を監視できません。", itf.c_str());
      continue;
    }
    auto s = std::make_unique<CaptureSlot>();
    // Only the address is kept, so info must outlive the slots and the threads that use them.
    s->info = &info;
    s->index = static_cast<int>(slots.size());
    s->address = itf;
    slots.push_back(std::move(s));
  }
  DeleteLeftOverFiles(info.recvBox, log);
  KorWebMon_Cmn_MainInfo_OutLog(info, &Logs().setting);
}

int CaptureStart(std::vector<std::unique_ptr<CaptureSlot>>& slots, ThreadSlots& threads) {
  for (auto& s : slots) {
    // The slots are allocated one by one, so this pointer stays valid even if the vector moves its
    // elements. The slot must live until its thread has ended.
    CaptureSlot* raw = s.get();
    auto t = Thread::Start([raw] { return CaptureThread(*raw); });
    if (!t) {
      LogPrintfTo(CapLog(), "%s :_beginthreadex() Failed. ErrCode=%d.", "TMain", errno);
      LogPrintfTo(&Logs().pub, "2054-E インターフェース(%s)を監視できません。", raw->address.c_str());
      // Stops at the first failure. Threads started before it are already in threads, so the
      // caller can still end them.
      return 10;
    }
    threads.push_back(std::move(t));
  }
  return 0;
}

}  // namespace korv::webmon
