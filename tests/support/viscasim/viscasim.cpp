#include "korv/test/viscasim.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace korv::test {

namespace {

std::string Hex(const std::vector<uint8_t>& b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

void Nibbles(std::vector<uint8_t>& out, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  out.push_back((u >> 12) & 15);
  out.push_back((u >> 8) & 15);
  out.push_back((u >> 4) & 15);
  out.push_back(u & 15);
}

int16_t Join(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(((p[0] & 15) << 12) | ((p[1] & 15) << 8) |
                                                    ((p[2] & 15) << 4) | (p[3] & 15)));
}

}  // namespace

ViscaSim::ViscaSim(int cameras) : cameras_(cameras) {
  pty_ = PtyPair::Create(true);
  if (!pty_ || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("viscasim: pty");
  thread_ = std::thread([this] { Run(); });
}

ViscaSim::~ViscaSim() {
  {
    std::lock_guard lk(m_);
    stop_ = true;
  }
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

const std::string& ViscaSim::DevicePath() const { return pty_->SlavePath(); }

ViscaCamera ViscaSim::State(int camera) {
  std::lock_guard lk(m_);
  return cams_.at(static_cast<size_t>(camera));
}

void ViscaSim::Change(int camera, const std::function<void(ViscaCamera&)>& f) {
  std::lock_guard lk(m_);
  f(cams_.at(static_cast<size_t>(camera)));
}

void ViscaSim::AddRule(ViscaRule rule) {
  std::lock_guard lk(m_);
  rules_.push_back(std::move(rule));
}

void ViscaSim::ClearRules() {
  std::lock_guard lk(m_);
  rules_.clear();
}

std::string ViscaSim::Bytes(const std::string& hex) {
  std::string out;
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out += static_cast<char>(hi * 16 + v);
      hi = -1;
    }
  }
  return out;
}

void ViscaSim::Inject(const std::string& bytes, int delayMs) {
  {
    std::lock_guard lk(m_);
    outbox_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), bytes);
  }
  (void)!::write(wake_[1], "x", 1);
}

bool ViscaSim::FireDetection(int camera) {
  {
    std::lock_guard lk(m_);
    auto& c = cams_.at(static_cast<size_t>(camera));
    if (!c.lostInfoPending) return false;
    c.lostInfoPending = false;
    c.detectingPolls = c.detectingPolls > 0 ? c.detectingPolls : 1;
  }
  Send({static_cast<uint8_t>((camera + 8) << 4), 0x51, 0xFF}, 0);
  return true;
}

bool ViscaSim::WaitLostInfoPending(int camera, std::chrono::milliseconds timeout) {
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, timeout, [&] { return cams_.at(static_cast<size_t>(camera)).lostInfoPending; });
}

std::vector<std::string> ViscaSim::Packets() {
  std::lock_guard lk(m_);
  return packets_;
}

void ViscaSim::ClearPackets() {
  std::lock_guard lk(m_);
  packets_.clear();
}

bool ViscaSim::WaitPacket(const std::string& hex, std::chrono::milliseconds timeout, bool prefix) {
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, timeout, [&] {
    for (const auto& p : packets_)
      if (prefix ? p.rfind(hex, 0) == 0 : p == hex) return true;
    return false;
  });
}

int ViscaSim::CountPackets(const std::string& hexPrefix) {
  std::lock_guard lk(m_);
  int n = 0;
  for (const auto& p : packets_)
    if (p.rfind(hexPrefix, 0) == 0) ++n;
  return n;
}

void ViscaSim::Send(const std::vector<uint8_t>& bytes, int delayMs) {
  Inject(std::string(bytes.begin(), bytes.end()), delayMs);
}

void ViscaSim::SendNow(const std::string& bytes) { pty_->MasterWrite(bytes, 2000); }

void ViscaSim::Run() {
  std::vector<uint8_t> packet;
  for (;;) {
    int timeout = -1;
    std::vector<std::string> due;
    {
      std::lock_guard lk(m_);
      if (stop_) return;
      const auto now = std::chrono::steady_clock::now();
      while (!outbox_.empty() && outbox_.begin()->first <= now) {
        due.push_back(outbox_.begin()->second);
        outbox_.erase(outbox_.begin());
      }
      if (!outbox_.empty())
        timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       outbox_.begin()->first - now).count()) + 1;
    }
    for (const auto& d : due) SendNow(d);
    if (!due.empty()) continue;
    pollfd p[2] = {{pty_->MasterFd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, timeout) < 0 && errno != EINTR) return;
    if (p[1].revents & POLLIN) {
      char b[64];
      while (::read(wake_[0], b, sizeof b) > 0) {
      }
    }
    if (p[0].revents & POLLIN) {
      uint8_t buf[256];
      const ssize_t n = ::read(pty_->MasterFd(), buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        packet.push_back(buf[i]);
        if (buf[i] == 0xFF) {
          Handle(packet);
          packet.clear();
        }
      }
    }
  }
}

void ViscaSim::Handle(const std::vector<uint8_t>& packet) {
  {
    std::lock_guard lk(m_);
    packets_.push_back(Hex(packet));
  }
  cv_.notify_all();
  if (packet.size() < 3) return;
  const uint8_t h = packet[0];
  std::vector<uint8_t> payload(packet.begin() + 1, packet.end() - 1);
  if (h == 0x88) {
    ViscaRule rule;
    if (TakeRule(0, Hex(payload), rule)) {
      if (!rule.raw.empty()) Inject(rule.raw, rule.ackDelayMs);
      return;
    }
    if (payload == std::vector<uint8_t>{0x30, 0x01})
      Send({0x88, 0x30, static_cast<uint8_t>(cameras_ + 1), 0xFF}, 0);
    else if (payload == std::vector<uint8_t>{0x01, 0x00, 0x01})
      Send({0x88, 0x01, 0x00, 0x01, 0xFF}, 0);
    return;
  }
  const int cam = h - 0x80;
  if (cam < 1 || cam > cameras_) return;
  Answer(cam, payload);
}

bool ViscaSim::TakeRule(int cam, const std::string& hex, ViscaRule& out) {
  std::lock_guard lk(m_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if ((it->camera == 0 || it->camera == cam) && hex.rfind(it->prefix, 0) == 0 && it->times != 0) {
      out = *it;
      if (it->times > 0 && --it->times == 0) rules_.erase(it);
      return true;
    }
  }
  return false;
}

void ViscaSim::Answer(int cam, const std::vector<uint8_t>& pl) {
  const uint8_t z = static_cast<uint8_t>((cam + 8) << 4);
  const std::string hex = Hex(pl);
  ViscaRule rule;
  const bool ruled = TakeRule(cam, hex, rule);
  if (ruled && rule.silent) return;
  if (ruled && !rule.raw.empty()) {
    Inject(rule.raw, rule.ackDelayMs);
    return;
  }
  const bool command = pl[0] == 0x01;
  if (ruled && rule.ackError >= 0) {
    Send({z, 0x60, static_cast<uint8_t>(rule.ackError), 0xFF}, rule.ackDelayMs);
    return;
  }
  std::vector<uint8_t> data;  // inquiry data
  bool known = true;
  bool lostInfo = false;
  bool ifClear = false;
  {
    std::lock_guard lk(m_);
    ViscaCamera& c = cams_[static_cast<size_t>(cam)];
    auto is = [&](std::initializer_list<uint8_t> p) {
      return pl.size() >= p.size() && std::equal(p.begin(), p.end(), pl.begin());
    };
    if (is({0x01, 0x00, 0x01})) {
      ifClear = true;
    } else if (is({0x01, 0x04, 0x00}) && pl.size() == 4) {
      c.power = pl[3] == 0x02;
      if (c.power) c.initMovingPolls = c.initMovingPolls;
      if (!c.power) {
        c.mdMode = false;
        c.mdRunning = false;
      }
    } else if (is({0x09, 0x04, 0x00})) {
      data = {static_cast<uint8_t>(c.power ? 0x02 : 0x03)};
    } else if (is({0x09, 0x06, 0x10})) {
      uint8_t b = 0x20;
      if (c.initMovingPolls > 0) {
        --c.initMovingPolls;
        b |= 0x04;
      }
      data = {b};
    } else if (is({0x09, 0x06, 0x12})) {
      Nibbles(data, c.pan);
      Nibbles(data, c.tilt);
    } else if (is({0x01, 0x06, 0x02}) && pl.size() == 13) {
      c.pan = Join(&pl[5]);
      c.tilt = Join(&pl[9]);
    } else if (is({0x01, 0x06, 0x01}) && pl.size() == 7) {
      if (pl[5] == 0x01) c.pan = static_cast<int16_t>(c.pan - pl[3]);
      if (pl[5] == 0x02) c.pan = static_cast<int16_t>(c.pan + pl[3]);
      if (pl[6] == 0x01) c.tilt = static_cast<int16_t>(c.tilt + pl[4]);
      if (pl[6] == 0x02) c.tilt = static_cast<int16_t>(c.tilt - pl[4]);
    } else if (is({0x01, 0x06, 0x04})) {
      c.pan = c.tilt = 0;
    } else if (is({0x09, 0x04, 0x47})) {
      Nibbles(data, c.zoom);
    } else if (is({0x01, 0x04, 0x47}) && pl.size() == 7) {
      c.zoom = Join(&pl[3]);
    } else if (is({0x01, 0x04, 0x07}) && pl.size() == 4) {
      if (pl[3] == 0x02) c.zoom = static_cast<int16_t>(std::min(1023, c.zoom + 100));
      if (pl[3] == 0x03) c.zoom = static_cast<int16_t>(std::max(0, c.zoom - 100));
    } else if (is({0x09, 0x04, 0x33})) {
      data = {static_cast<uint8_t>(c.backlight ? 0x02 : 0x03)};
    } else if (is({0x01, 0x04, 0x33}) && pl.size() == 4) {
      c.backlight = pl[3] == 0x02;
    } else if (is({0x01, 0x07, 0x08}) && pl.size() == 4) {
      c.mdMode = pl[3] == 0x02;
      if (!c.mdMode) c.mdRunning = false;
    } else if (is({0x09, 0x07, 0x24})) {
      uint8_t run = 0;
      if (c.mdRunning) {
        run = 0x02;
        if (c.detectingPolls > 0) {
          --c.detectingPolls;
          run = 0x04;
        }
      }
      data = {0x00, static_cast<uint8_t>((c.mdFrame << 3) | run)};
    } else if (is({0x01, 0x07, 0x0A, 0x10})) {
      c.mdFrame = (c.mdFrame + 1) % 4;
    } else if (is({0x01, 0x07, 0x2A}) && pl.size() == 4) {
      c.dateDisplay = pl[3] == 0x02;
    } else if (is({0x01, 0x07, 0x2B}) && pl.size() == 4) {
      c.timeDisplay = pl[3] == 0x02;
    } else if (is({0x01, 0x07, 0x06, 0x10})) {
      c.mdRunning = !c.mdRunning;
    } else if (is({0x01, 0x06, 0x20, 0x07, 0x21})) {
      lostInfo = true;
    } else if ((is({0x01, 0x07, 0x0B, 0x00}) || is({0x01, 0x07, 0x0C, 0x00}) ||
                is({0x01, 0x07, 0x0D, 0x00}) || is({0x01, 0x07, 0x0F, 0x00}) ||
                is({0x01, 0x07, 0x11, 0x00})) && pl.size() == 5) {
      c.mdLevels[pl[2]] = pl[4];
    } else if (is({0x01, 0x07, 0x10}) && pl.size() == 4) {
      c.mdLevels[0x10] = pl[3];
    } else if (is({0x09, 0x07, 0x22})) {
      data = {static_cast<uint8_t>(c.cameraMode >= 0 ? c.cameraMode : (c.mdMode ? 2 : 0))};
    } else {
      known = false;
    }
  }
  if (ifClear) {
    // interface clear: completion without acknowledge
    Send({z, 0x50, 0xFF}, rule.completionDelayMs);
    return;
  }
  if (!known) {
    Send({z, 0x60, 0x02, 0xFF}, 0);  // syntax error
    return;
  }
  if (!command) {
    std::vector<uint8_t> r{z, 0x50};
    const auto& d = ruled && !rule.inquiry.empty() ? rule.inquiry : data;
    for (uint8_t b : d) r.push_back(b);
    r.push_back(0xFF);
    Send(r, rule.completionDelayMs);
    return;
  }
  Send({z, 0x41, 0xFF}, rule.ackDelayMs);
  if (lostInfo) {
    {
      std::lock_guard lk(m_);
      cams_[static_cast<size_t>(cam)].lostInfoPending = true;
    }
    cv_.notify_all();
    return;
  }
  if (ruled && rule.ackOnly) return;
  if (ruled && rule.completionError >= 0) {
    Send({z, 0x61, static_cast<uint8_t>(rule.completionError), 0xFF},
         rule.ackDelayMs + rule.completionDelayMs);
    return;
  }
  Send({z, 0x51, 0xFF}, rule.ackDelayMs + rule.completionDelayMs);
}

}  // namespace korv::test
