// webcapture: one capture thread per watched interface keeps the TCP
// packets a monitor group of that interface may want (by source port and
// destination address) in capture files of at most 100 records; beside it a
// hand-over thread turns each finished capture file into one group file per
// monitor group of the interface, which webfilter takes.
//
// Files in the receive folder:
//   capture  WEBCAP_<slot>_<pid>_<tid>_<yyyymmdd>_<hhmmssmmmm>_<n>.tmp
//            (locked while written; the lock is taken before the name
//            appears)
//   group    WEBFIL_<section>_<slot>_<pid>_<hand-over tid>_<yyyymmdd>_<hhmmssmmmm>_<n>.txt
//            (written as .tmp, then renamed)
// Both are whole 65535-byte records: an IPv4 packet from the first byte of
// its header, then zero bytes. The zero tail of a record is left as a hole
// of a sparse file: it reads back as zeros without taking disk space.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include "korvhelpers/korvhelpers.h"
#include "korvwebmon/webcommon.h"

namespace korv::webmon {

inline constexpr int kMaxSlots = 60;
inline constexpr int kMaxRecordsPerFile = 100;
inline constexpr int kMaxFileNumber = 999;
inline constexpr int kMaxCopyThreads = 64;

// What one interface's capture keeps: its groups, their source ports and
// destination addresses (an "all" flag means every one).
struct CaptureSelection {
  std::vector<std::string> sections;
  std::vector<uint16_t> ports;
  bool allPorts = false;
  std::vector<uint32_t> addrs;  // network byte order
  bool allAddrs = false;
};

// The selection of the interface address over the given sections (the
// keys InterfaceString, SrcPort and DstAddr), with the lines of the capture
// debug log. A port that is no number 0-65535 is left out of the list.
CaptureSelection BuildSelection(const helpers::CKorvProfile& ini, const std::vector<std::string>& sections,
                                const std::string& iface, const LogRecord* log, const char* me);

// True when the IPv4 packet is kept: a 20-byte header (first byte 0x45),
// protocol TCP, a selected source port and destination address.
bool KeepPacket(const uint8_t* ip, size_t len, const CaptureSelection& sel);

// The parts of a capture file name.
struct CaptureName {
  int slot = 0;
  std::string pid, tid, date, time;
  int number = 0;
};
// "WEBCAP_<slot>_<pid>_<tid>_<date>_<time>" of a moment of local time.
std::string CaptureBaseName(int slot, pid_t pid, pid_t tid, const std::tm& local, int millis);
// The seven parts of "WEBCAP_..._<n>.tmp"; nullopt for any other name.
std::optional<CaptureName> ParseCaptureName(const std::string& fileName);
// The group file name (without folder and extension) of a capture file.
std::string GroupBaseName(const std::string& section, const CaptureName& c, pid_t handOverTid);
// The section of a group file name "WEBFIL_<section>_<6 numeric fields>.txt";
// nullopt for any other name. Sections may hold "_": the fields are taken
// from the right.
std::optional<std::string> GroupFileSection(const std::string& fileName);

// One capture file being written: records placed at their offsets, the
// file's size fixed at the close; locked until then.
class CaptureFile {
 public:
  CaptureFile() = default;
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  // Creates (replaces) the file, 0660. errno on failure.
  bool Create(const std::string& path);
  // Writes one record (the packet, cut to a record); false with errno.
  bool Write(const uint8_t* packet, size_t len);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Records() const { return records_; }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  int records_ = 0;
  std::string path_;
};

// Byte copy of a file that keeps its holes; false with errno.
bool CopySparse(const std::string& from, const std::string& to);
bool CopySparseFd(int from, const std::string& to);

// Opens a capture or group file and takes its lock without waiting: -1
// while another holds it (written, or read by another thread) or when it is
// no longer there. The lock goes with the descriptor.
int LockForReading(const std::string& path);

// Live packets of one interface (libpcap). The records start at the IP
// header whatever the interface's link layer.
class PacketSource {
 public:
  ~PacketSource();
  // The interface whose IPv4 address is addr, receive-all, "ip and tcp".
  // nullptr with the reason: 7 no interface has the address, 5 the capture
  // cannot be opened, 9 receive-all or the filter cannot be set.
  static std::unique_ptr<PacketSource> Open(const std::string& addr, int* result, std::string* error);
  // Readable while packets wait.
  int Fd() const { return fd_; }
  // Hands every waiting packet (from its IP header) to fn; never blocks.
  // The count handed, or -1 with the error text.
  template <typename Fn>
  int Dispatch(Fn&& fn, std::string* error) {
    return DispatchRaw(
        [](void* user, const uint8_t* ip, size_t len) { (*static_cast<std::remove_reference_t<Fn>*>(user))(ip, len); }, &fn, error);
  }
  // Packets the kernel dropped for want of room so far (-1 unknown).
  long long Dropped() const;
  const std::string& Device() const { return device_; }

 private:
  PacketSource() = default;
  int DispatchRaw(void (*cb)(void*, const uint8_t*, size_t), void* user, std::string* error);
  void* pcap_ = nullptr;
  int fd_ = -1;
  size_t linkHeader_ = 0;
  int linkType_ = 0;
  std::string device_;
};

// One watched interface of webcapture.
struct CaptureSlot {
  const MainInfo* info = nullptr;
  int index = 0;
  std::string address;
  CaptureSelection selection;
  // The capture thread's id names its notify event; set before the
  // hand-over thread starts.
  pid_t captureTid = 0;
  // Set by the capture thread when it leaves: its hand-over thread ends too.
  mxfer::StopSignal stop;
};

// The thread bodies; their results are the codes of the capture debug log.
int CaptureThread(CaptureSlot& slot);
int HandOverThread(CaptureSlot& slot);
void CopyThread(const CaptureSlot& slot, const std::string& file, pid_t handOverTid);

// webcapture's preparation and start (steps 5 and 8 of the main routine).
void CapturePrepare(MainInfo& info, std::vector<std::unique_ptr<CaptureSlot>>& slots);
int CaptureStart(std::vector<std::unique_ptr<CaptureSlot>>& slots, ThreadSlots& threads);

// Removes the files of an earlier run ("WEBCAP_*" and "WEBFIL_*").
void DeleteLeftOverFiles(const std::string& recvBox, const LogRecord* log);

}  // namespace korv::webmon
