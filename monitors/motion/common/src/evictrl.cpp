#include "korvmotion/evictrl.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bcblog.h"

namespace {

using Clock = std::chrono::steady_clock;

int ElapsedMs(Clock::time_point since) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

const char kTimeoutText[] = "データ受信待ちでタイムアウトが発生しました";

}  // namespace

// ---------------------------------------------------------------------------
// CKorvCOM

CKorvCOM::CKorvCOM() = default;
CKorvCOM::~CKorvCOM() = default;

bool CKorvCOM::Open(int portNo) {
  return OpenDevice(korv::ComDevicePath("COM" + std::to_string(portNo)));
}

bool CKorvCOM::OpenDevice(const std::string& path) {
  int err = 0;
  auto port = korv::SerialPort::Open(path, true, &err);
  if (!port) {
    lastError_ = err;
    return false;
  }
  if (!port->Configure(9600, 8, korv::Parity::None, 1, false)) {
    lastError_ = port->LastError();
    return false;
  }
  // A pseudo-terminal has no modem lines; that is not a failure.
  if (!port->SetDtr(true) || !port->SetRts(false)) {
    lastError_ = port->LastError();
    return false;
  }
  port_ = std::move(port);
  return true;
}

void CKorvCOM::Purge() {
  if (!port_) return;
  ::tcflush(port_->Fd(), TCIOFLUSH);
}

int CKorvCOM::Write(const uint8_t* data, int count) {
  if (!port_) {
    lastError_ = EBADF;
    return -1;
  }
  std::lock_guard lk(writeLock_);
  const uint32_t timeout = static_cast<uint32_t>(10 * count + 10);
  const ssize_t n = port_->Write(std::span<const uint8_t>(data, static_cast<size_t>(count)), timeout);
  if (n < 0) {
    lastError_ = port_->LastError();
    return -1;
  }
  if (n < count) {
    lastError_ = ETIMEDOUT;
    return -3;
  }
  // The packet has left the line before the next one starts.
  ::tcdrain(port_->Fd());
  return static_cast<int>(n);
}

int CKorvCOM::ReadReply(uint8_t* buf, int size, korv::Waitable* endEvent) {
  std::memset(buf, 0, static_cast<size_t>(size));
  if (!port_) {
    lastError_ = EBADF;
    return -1;
  }
  int count = 0;
  korv::FdWaitable readable(port_->Fd());
  for (;;) {
    const int rt = readTimeout_;
    const uint32_t limit = rt == -1 ? korv::kInfinite : static_cast<uint32_t>(rt) * 1000u;
    korv::Waitable* set[2] = {&readable, endEvent};
    size_t idx = 0;
    const korv::WaitResult w =
        korv::WaitAny(std::span<korv::Waitable* const>(set, endEvent ? 2 : 1), limit, &idx);
    if (w == korv::WaitResult::Failed) {
      lastError_ = errno;
      return -2;
    }
    if (w == korv::WaitResult::Timeout || idx == 1) {
      Purge();
      return count;
    }
    uint8_t b = 0;
    const ssize_t r = port_->Read(std::span<uint8_t>(&b, 1), 0);
    if (r < 0) {
      lastError_ = port_->LastError();
      return -1;
    }
    if (r == 0) continue;
    if (b == 0xFF) {
      if (count > 0) {
        buf[count] = 0xFF;
        return count + 1;
      }
      std::memset(buf, 0, static_cast<size_t>(size));
      continue;
    }
    buf[count++] = b;
    if (count >= size) return count;
  }
}

// ---------------------------------------------------------------------------
// TKorvEVICtrl

TKorvEVICtrl::TKorvEVICtrl(CKorvCOM* port, std::atomic<int>* counter, bool log,
                           korv::Waitable* endEvent, korv::NamedEvent* dataEvent, int pipeRead,
                           int camera)
    : port_(port),
      counter_(counter),
      endEvent_(endEvent),
      dataEvent_(dataEvent),
      pipeRead_(pipeRead),
      camera_(camera) {
  if (log) {
    log_ = std::make_unique<TKorvBCBLog>("EVICmd", "", false);
    Log("------------ EVI Control Start[%08x] ------------",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(port_)));
  }
  if (pipeRead_ >= 0) {
    const int fl = ::fcntl(pipeRead_, F_GETFL);
    if (fl >= 0) ::fcntl(pipeRead_, F_SETFL, fl | O_NONBLOCK);
  }
}

TKorvEVICtrl::~TKorvEVICtrl() = default;

void TKorvEVICtrl::Log(const char* format, ...) {
  if (!log_) return;
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  log_->Put(buf);
}

std::string TKorvEVICtrl::HexText(const uint8_t* data, int length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < length; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0x0F];
  }
  return out;
}

void TKorvEVICtrl::SplitNibbles(int16_t value, uint8_t out[4]) {
  const auto v = static_cast<uint16_t>(value);
  out[0] = static_cast<uint8_t>((v >> 12) & 0x0F);
  out[1] = static_cast<uint8_t>((v >> 8) & 0x0F);
  out[2] = static_cast<uint8_t>((v >> 4) & 0x0F);
  out[3] = static_cast<uint8_t>(v & 0x0F);
}

int16_t TKorvEVICtrl::JoinNibbles(const uint8_t in[4]) {
  const unsigned v = ((in[0] & 0x0Fu) * 16 + (in[1] & 0x0Fu)) * 256 + ((in[2] & 0x0Fu) * 16 + (in[3] & 0x0Fu));
  return static_cast<int16_t>(static_cast<uint16_t>(v));
}

bool TKorvEVICtrl::SendCmd(int address, const uint8_t* payload, int length) {
  uint8_t packet[16] = {};
  if (length < 1 || length > 14) {
    error_ = KorvFormat("コマンド(%s)の送信に失敗(%d)", HexText(payload, length < 0 ? 0 : length).c_str(), EINVAL);
    return false;
  }
  packet[0] = static_cast<uint8_t>(0x80 + address);
  std::memcpy(packet + 1, payload, static_cast<size_t>(length));
  packet[length + 1] = 0xFF;
  const int plen = length + 2;
  const std::string hex = HexText(packet, plen);
  if (port_ == nullptr || port_->Write(packet, plen) < 0) {
    const int code = port_ ? port_->GetLastErrorCode() : EBADF;
    Log("[%s] Send Command Error. Cmd[%s], Code[%d]", "SendCmd", hex.c_str(), code);
    error_ = KorvFormat("コマンド(%s)の送信に失敗(%d)", hex.c_str(), code);
    return false;
  }
  Log("[%s] [%s] Sucsess.", "SendCmd", hex.c_str());
  return true;
}

bool TKorvEVICtrl::SendCmdAck(const uint8_t* payload, int length) {
  static const char tag[] = "SendCmdAck";
  if (!SendCmd(camera_, payload, length)) return false;
  const uint8_t expected = static_cast<uint8_t>((camera_ + 8) * 16);
  const std::string hex = HexText(payload, length);
  for (;;) {
    uint8_t buf[32] = {};
    const int n = RecvCmd(buf, 1000);
    if (n < 0) {
      Log("[%s] Receive ACK Command Error.(%d)", tag, n);
      error_ = KorvFormat("コマンド(%s)のACK受信に失敗しました。詳細：%s", hex.c_str(), error_.c_str());
      return false;
    }
    if (n == 0) {
      Log("[%s] Timeout Receive ACK Command.", tag);
      error_ = "応答コマンド(ACK)受信でタイムアウト発生";
      return false;
    }
    if (buf[0] != expected) {
      Log("[%s] Receive Other Camera Command.[%02x]", tag, buf[0]);
      continue;
    }
    if ((buf[1] & 0xF0) == 0x60) {
      Log("[%s] Command Error. Cmd[%s], Code[%02x]", tag, hex.c_str(), buf[2]);
      error_ = KorvFormat("コマンド(%s)エラー(%02x)", hex.c_str(), buf[2]);
      return false;
    }
    if ((buf[1] & 0xF0) == 0x40) return true;
    // a completion of something earlier: skipped
  }
}

int TKorvEVICtrl::RecvCmd(uint8_t* buf, int timeoutMs) {
  static const char tag[] = "RecvCmd";
  auto pipeReady = [this] {
    pollfd ready{pipeRead_, POLLIN, 0};
    return pipeRead_ >= 0 && ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);
  };
  const auto start = Clock::now();
  for (;;) {
    // A reply is waiting when the counter says so, and also when its bytes
    // are in the pipe already: the reader writes and sets the event before
    // it counts, so an earlier Reset may have cleared the event of this reply.
    if ((counter_ != nullptr && counter_->load() > 0) || pipeReady()) {
      if (dataEvent_ && !dataEvent_->Reset()) Log("[%s] Reset Event Error.(%d)", tag, errno);
      break;
    }
    korv::Waitable* set[2] = {dataEvent_, endEvent_};
    const size_t n = endEvent_ ? 2 : 1;
    Log("[%s] WaitForMultipleObject : Cnt[%d], TimeOut[%d]", tag, static_cast<int>(n), timeoutMs);
    size_t idx = 0;
    uint32_t limit = korv::kInfinite;
    if (timeoutMs >= 0) limit = static_cast<uint32_t>(std::max(0, timeoutMs - ElapsedMs(start)));
    const korv::WaitResult w =
        dataEvent_ ? korv::WaitAny(std::span<korv::Waitable* const>(set, n), limit, &idx)
                   : korv::WaitResult::Failed;
    if (w == korv::WaitResult::Failed) {
      const int code = dataEvent_ ? errno : EINVAL;
      Log("[%s] WaitForMultipleObjects Error. Code[%d]", tag, code);
      error_ = KorvFormat("データ受信待ちでエラーが発生しました(%d)", code);
      return -2;
    }
    if (w == korv::WaitResult::Timeout) {
      Log("[%s] Timeout Occured!", tag);
      error_ = kTimeoutText;
      if (!dataEvent_->Reset()) Log("[%s] Reset Event Error.(%d)", tag, errno);
      return 0;
    }
    if (idx == 1) {
      Log("[%s] Signal End Event", tag);
      error_ = "終了イベントがシグナル状態";
      return -1;
    }
    if (!dataEvent_->Reset()) Log("[%s] Reset Event Error.(%d)", tag, errno);
    // A signal with nothing in the pipe belongs to a reply an earlier call
    // took before the reader set it: wait on for this one's own reply.
    if (pipeReady()) break;
  }
  uint8_t work[17] = {};
  const int len = ReadQueue(work);
  if (len == 0) error_ = kTimeoutText;
  if (len <= 0) return len;
  const int left = counter_ ? counter_->fetch_sub(1) - 1 : 0;
  if (left < 0) Log("[%s] Invalid Sync Count.[%d]", tag, left);
  std::memcpy(buf, work, static_cast<size_t>(len));
  Log("[%s] Received Data [%s][%d]", tag, HexText(work, len).c_str(), left);
  return len;
}

// One reply from the queue. The reader queues at most 16 bytes a reply, so
// reading stops there: a cut reply never takes the first byte of the next.
int TKorvEVICtrl::ReadQueue(uint8_t* work) {
  int count = 0;
  for (;;) {
    uint8_t b = 0;
    ssize_t r = ::read(pipeRead_, &b, 1);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The reply is written before the event is set; a short grace only.
      pollfd p{pipeRead_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) return count > 0 ? count : 0;
      continue;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      error_ = KorvFormat("データ受信に失敗しました(%d)", errno);
      return -2;
    }
    if (r == 0) return 0;
    if (b == 0xFF) {
      if (count > 0) {
        work[count++] = 0xFF;
        return count;
      }
      continue;
    }
    work[count++] = b;
    if (count >= 16) return count;
  }
}

bool TKorvEVICtrl::Completion(const std::vector<uint8_t>& payload, int waitMs,
                              std::vector<uint8_t>* reply) {
  const std::string hex = HexText(payload.data(), static_cast<int>(payload.size()));
  uint8_t buf[32] = {};
  const int n = RecvCmd(buf, waitMs);
  if (n <= 0) {
    error_ = KorvFormat("コマンド(%s)の応答受信に失敗しました。詳細：%s", hex.c_str(), error_.c_str());
    return false;
  }
  if (n >= 2 && (buf[1] & 0xF0) == 0x50) {
    if (reply) reply->assign(buf, buf + n);
    return true;
  }
  if (n >= 2 && (buf[1] & 0xF0) == 0x60) {
    error_ = KorvFormat("コマンド(%s)が失敗しました(%2x)", hex.c_str(), buf[2]);
    return false;
  }
  error_ = KorvFormat("コマンド(%s)で不当な応答を受信しました(%s)", hex.c_str(), HexText(buf, n).c_str());
  return false;
}

bool TKorvEVICtrl::CmdA(std::vector<uint8_t> payload, int waitMs, std::vector<uint8_t>* reply) {
  if (!SendCmdAck(payload.data(), static_cast<int>(payload.size()))) return false;
  return Completion(payload, waitMs, reply);
}

bool TKorvEVICtrl::CmdS(std::vector<uint8_t> payload, int waitMs, std::vector<uint8_t>& reply) {
  if (!SendCmd(camera_, payload.data(), static_cast<int>(payload.size()))) return false;
  return Completion(payload, waitMs, &reply);
}

namespace {

// An answer too short for the data a command reads out of it.
std::string ShortReplyText(const std::vector<uint8_t>& payload, const std::vector<uint8_t>& reply) {
  return KorvFormat("コマンド(%s)で不当な応答を受信しました(%s)",
                    TKorvEVICtrl::HexText(payload.data(), static_cast<int>(payload.size())).c_str(),
                    TKorvEVICtrl::HexText(reply.data(), static_cast<int>(reply.size())).c_str());
}

}  // namespace

bool TKorvEVICtrl::AddressSet() {
  const uint8_t payload[] = {0x30, 0x01};
  const uint8_t mine = static_cast<uint8_t>((camera_ + 8) * 16);
  for (;;) {
    if (!SendCmd(8, payload, 2)) return false;
    uint8_t buf[32] = {};
    const int n = RecvCmd(buf, 1000);
    if (n <= 0) {
      error_ = KorvFormat("コマンド(%s)の応答受信に失敗しました。詳細：%s", "3001", error_.c_str());
      return false;
    }
    if (n == 3 && buf[0] == mine && buf[1] == 0x38) continue;  // the line changed: again
    if (n == 4) return true;
    error_ = KorvFormat("コマンド(%s)の応答が不正です(%s)", "3001", HexText(buf, 4).c_str());
    return false;
  }
}

bool TKorvEVICtrl::IFClearAll() {
  const uint8_t payload[] = {0x01, 0x00, 0x01};
  if (!SendCmd(8, payload, 3)) return false;
  uint8_t buf[32] = {};
  const int n = RecvCmd(buf, 1000);
  if (n <= 0) {
    error_ = KorvFormat("コマンド(%s)の応答受信に失敗しました。詳細：%s", "010001", error_.c_str());
    return false;
  }
  const uint8_t want[] = {0x88, 0x01, 0x00, 0x01, 0xFF};
  if (n == 5 && std::memcmp(buf, want, 5) == 0) return true;
  error_ = KorvFormat("コマンド(%s)の応答が不正です(%s)", "010001", HexText(buf, 5).c_str());
  return false;
}

bool TKorvEVICtrl::IFClear() {
  std::vector<uint8_t> r;
  return CmdS({0x01, 0x00, 0x01}, 1000, r);
}

int TKorvEVICtrl::GetPower() {
  std::vector<uint8_t> r;
  const std::vector<uint8_t> p{0x09, 0x04, 0x00};
  if (!CmdS(p, 1000, r)) return -1;
  if (r.size() >= 3 && r[2] == 2) return 1;
  if (r.size() >= 3 && r[2] == 3) return 0;
  error_ = ShortReplyText(p, r);
  return -1;
}

bool TKorvEVICtrl::SetPower(int p) {
  return CmdA({0x01, 0x04, 0x00, static_cast<uint8_t>(p)}, kSetPowerWaitMs);
}

bool TKorvEVICtrl::WaitInitialized() {
  const std::vector<uint8_t> p{0x09, 0x06, 0x10};
  bool initialised = false, still = false;
  const auto start = Clock::now();
  while (!(initialised && still)) {
    if (ElapsedMs(start) >= kWaitInitializedMs) {
      error_ = KorvFormat("コマンド(%s)の応答受信に失敗しました。詳細：%s", "090610", kTimeoutText);
      return false;
    }
    if (!SendCmd(camera_, p.data(), 3)) return false;
    uint8_t buf[32] = {};
    const int n = RecvCmd(buf, 1000);
    if (n <= 0) {
      error_ = KorvFormat("コマンド(%s)の応答受信に失敗しました。詳細：%s", "090610", error_.c_str());
      return false;
    }
    const uint8_t b = buf[2];
    if ((b & 0xF0) == 0x20) initialised = true;
    if ((b & 0xF0) == 0x30) {
      error_ = "カメラの初期化に失敗しました";
      return false;
    }
    switch (b & 0x0C) {
      case 0x00:
      case 0x08:
        still = true;
        break;
      case 0x0C:
        if (endEvent_ && korv::WaitOne(*endEvent_, 500) == korv::WaitResult::Signaled) {
          error_ = "終了イベントがシグナル状態";
          return false;
        }
        if (!endEvent_) ::usleep(500000);
        still = true;
        break;
      default:
        break;  // still moving: ask again
    }
  }
  return true;
}

bool TKorvEVICtrl::GetPanTiltPos(int16_t& pan, int16_t& tilt) {
  const std::vector<uint8_t> p{0x09, 0x06, 0x12};
  std::vector<uint8_t> r;
  if (!CmdS(p, 1000, r)) return false;
  if (r.size() < 10) {
    error_ = ShortReplyText(p, r);
    return false;
  }
  pan = JoinNibbles(&r[2]);
  tilt = JoinNibbles(&r[6]);
  return true;
}

bool TKorvEVICtrl::SetPanTiltPos(int16_t pan, int16_t tilt) {
  std::vector<uint8_t> p{0x01, 0x06, 0x02, 0x18, 0x14};
  uint8_t n[4];
  SplitNibbles(pan, n);
  p.insert(p.end(), n, n + 4);
  SplitNibbles(tilt, n);
  p.insert(p.end(), n, n + 4);
  return CmdA(p, 10000);
}

bool TKorvEVICtrl::PanTiltUp(int vv, int ww) {
  return CmdA({0x01, 0x06, 0x01, uint8_t(vv), uint8_t(ww), 0x03, 0x01}, 1000);
}
bool TKorvEVICtrl::PanTiltDown(int vv, int ww) {
  return CmdA({0x01, 0x06, 0x01, uint8_t(vv), uint8_t(ww), 0x03, 0x02}, 1000);
}
bool TKorvEVICtrl::PanTiltLeft(int vv, int ww) {
  return CmdA({0x01, 0x06, 0x01, uint8_t(vv), uint8_t(ww), 0x01, 0x03}, 1000);
}
bool TKorvEVICtrl::PanTiltRight(int vv, int ww) {
  return CmdA({0x01, 0x06, 0x01, uint8_t(vv), uint8_t(ww), 0x02, 0x03}, 1000);
}
bool TKorvEVICtrl::PanTiltStop(int vv, int ww) {
  return CmdA({0x01, 0x06, 0x01, uint8_t(vv), uint8_t(ww), 0x03, 0x03}, 1000);
}
bool TKorvEVICtrl::PanTiltHome() { return CmdA({0x01, 0x06, 0x04}, 1000); }

int TKorvEVICtrl::GetZoomPos() {
  const std::vector<uint8_t> p{0x09, 0x04, 0x47};
  std::vector<uint8_t> r;
  if (!CmdS(p, 1000, r)) return -1;
  if (r.size() < 6) {
    error_ = ShortReplyText(p, r);
    return -1;
  }
  return JoinNibbles(&r[2]);
}

bool TKorvEVICtrl::SetZoomPos(int16_t z) {
  std::vector<uint8_t> p{0x01, 0x04, 0x47};
  uint8_t n[4];
  SplitNibbles(z, n);
  p.insert(p.end(), n, n + 4);
  return CmdA(p, 10000);
}

bool TKorvEVICtrl::ZoomTele() { return CmdA({0x01, 0x04, 0x07, 0x02}, 1000); }
bool TKorvEVICtrl::ZoomWide() { return CmdA({0x01, 0x04, 0x07, 0x03}, 1000); }
bool TKorvEVICtrl::ZoomStop() { return CmdA({0x01, 0x04, 0x07, 0x00}, 1000); }

int TKorvEVICtrl::GetBackLight() {
  const std::vector<uint8_t> p{0x09, 0x04, 0x33};
  std::vector<uint8_t> r;
  if (!CmdS(p, 1000, r)) return 255;
  if (r.size() < 3) {
    error_ = ShortReplyText(p, r);
    return 255;
  }
  return r[2];
}

bool TKorvEVICtrl::SetBackLight(bool on) {
  return CmdA({0x01, 0x04, 0x33, static_cast<uint8_t>(on ? 0x02 : 0x03)}, 5000);
}

bool TKorvEVICtrl::MDModeOn() { return CmdA({0x01, 0x07, 0x08, 0x02}, 1000); }
bool TKorvEVICtrl::MDModeOff() { return CmdA({0x01, 0x07, 0x08, 0x03}, 5000); }

bool TKorvEVICtrl::GetMDState(uint8_t out[2]) {
  const std::vector<uint8_t> p{0x09, 0x07, 0x24};
  std::vector<uint8_t> r;
  if (!CmdS(p, 1000, r)) return false;
  if (r.size() < 4) {
    error_ = ShortReplyText(p, r);
    return false;
  }
  out[0] = r[2];
  out[1] = r[3];
  return true;
}

int TKorvEVICtrl::GetMDFrame() {
  uint8_t s[2];
  if (!GetMDState(s)) {
    error_ = "EVIカメラのMD検出枠取得に失敗しました。詳細：" + error_;
    return -1;
  }
  return (s[1] & 0x18) >> 3;
}

bool TKorvEVICtrl::NextMDFrame() { return CmdA({0x01, 0x07, 0x0A, 0x10}, 1000); }

bool TKorvEVICtrl::SelectMDFrame(int n) {
  for (int step = 0;; ++step) {
    const int f = GetMDFrame();
    if (f < 0) return false;
    if (f == n) return true;
    if (step >= kSelectMDFrameSteps) {
      error_ = KorvFormat("コマンド(%s)の応答受信に失敗しました。詳細：%s", "01070a10", kTimeoutText);
      return false;
    }
    if (!NextMDFrame()) {
      error_ = "EVIカメラのMD検出枠選択に失敗しました。詳細：" + error_;
      return false;
    }
    ::usleep(100000);
  }
}

bool TKorvEVICtrl::SetDateDisplay(bool on) {
  return CmdA({0x01, 0x07, 0x2A, static_cast<uint8_t>(on ? 0x02 : 0x03)}, 1000);
}
bool TKorvEVICtrl::SetTimeDisplay(bool on) {
  return CmdA({0x01, 0x07, 0x2B, static_cast<uint8_t>(on ? 0x02 : 0x03)}, 1000);
}

bool TKorvEVICtrl::StartMD() {
  uint8_t s[2];
  if (!GetMDState(s)) return false;
  if ((s[1] & 0x06) == 0) return CmdA({0x01, 0x07, 0x06, 0x10}, 5000);
  return true;
}

bool TKorvEVICtrl::StopMD() {
  uint8_t s[2];
  if (!GetMDState(s)) return false;
  if ((s[1] & 0x06) == 0) return true;
  if (!CmdA({0x01, 0x07, 0x06, 0x10}, 5000)) return false;
  for (int i = 0; i < 5; ++i) {
    if (!GetMDState(s)) return false;
    if ((s[1] & 0x06) == 0) break;
    ::usleep(1000000);
  }
  return true;
}

bool TKorvEVICtrl::MD_LostInfo() {
  const uint8_t p[] = {0x01, 0x06, 0x20, 0x07, 0x21};
  return SendCmd(camera_, p, 5);
}

bool TKorvEVICtrl::SetMDYLevel(int p) { return CmdA({0x01, 0x07, 0x0B, 0x00, uint8_t(p)}, 1000); }
bool TKorvEVICtrl::SetMDHueLevel(int p) { return CmdA({0x01, 0x07, 0x0C, 0x00, uint8_t(p)}, 1000); }
bool TKorvEVICtrl::SetMDSize(int p) { return CmdA({0x01, 0x07, 0x0D, 0x00, uint8_t(p)}, 1000); }
bool TKorvEVICtrl::SetMDDispTime(int p) { return CmdA({0x01, 0x07, 0x0F, 0x00, uint8_t(p)}, 1000); }
bool TKorvEVICtrl::SetMDRefreshMode(int p) { return CmdA({0x01, 0x07, 0x10, uint8_t(p)}, 1000); }
bool TKorvEVICtrl::SetMDRefreshTime(int p) { return CmdA({0x01, 0x07, 0x11, 0x00, uint8_t(p)}, 1000); }

int TKorvEVICtrl::GetCameraMode() {
  const std::vector<uint8_t> p{0x09, 0x07, 0x22};
  if (!SendCmd(camera_, p.data(), 3)) {
    error_ = KorvFormat("コマンド(%s)の送信に失敗しました(%d)", "090722",
                        port_ ? port_->GetLastErrorCode() : EBADF);
    return -1;
  }
  std::vector<uint8_t> r;
  if (!Completion(p, 1000, &r)) return -1;
  if (r.size() < 3) {
    error_ = ShortReplyText(p, r);
    return -1;
  }
  return r[2];
}
