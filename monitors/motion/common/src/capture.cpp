#include "korvmotion/capture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korv/profile.h"
#include "korv/sysroot.h"

namespace fs = std::filesystem;

namespace {

int Ioctl(int fd, unsigned long req, void* arg) {
  int r;
  do {
    r = ::ioctl(fd, req, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
 private:
  int fd_;
};

std::string VersionText(uint32_t v) {
  return std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

class V4l2Source final : public CaptureSource {
 public:
  explicit V4l2Source(std::string device) : device_(std::move(device)) {}
  bool Grab(korv::image::Picture& out, std::string& error) override {
    std::lock_guard lk(m_);
    FdGuard fd(::open(device_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return Fail(error, "open");
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(fd.get(), VIDIOC_G_FMT, &fmt) < 0) return Fail(error, "VIDIOC_G_FMT");
    const uint32_t pf = fmt.fmt.pix.pixelformat;
    if (pf != V4L2_PIX_FMT_YUYV && pf != V4L2_PIX_FMT_MJPEG && pf != V4L2_PIX_FMT_RGB24) {
      fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
      if (Ioctl(fd.get(), VIDIOC_S_FMT, &fmt) < 0) return Fail(error, "VIDIOC_S_FMT");
    }
    v4l2_requestbuffers req{};
    req.count = 1;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(fd.get(), VIDIOC_REQBUFS, &req) < 0 || req.count < 1) return Fail(error, "VIDIOC_REQBUFS");
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = 0;
    if (Ioctl(fd.get(), VIDIOC_QUERYBUF, &buf) < 0) return Fail(error, "VIDIOC_QUERYBUF");
    void* mem = ::mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), buf.m.offset);
    if (mem == MAP_FAILED) return Fail(error, "mmap");
    bool ok = false;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(fd.get(), VIDIOC_QBUF, &buf) == 0 && Ioctl(fd.get(), VIDIOC_STREAMON, &type) == 0) {
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 5000) > 0 && Ioctl(fd.get(), VIDIOC_DQBUF, &buf) == 0) {
        ok = ConvertV4l2Frame(fmt.fmt.pix.pixelformat, static_cast<const uint8_t*>(mem), buf.bytesused,
                              static_cast<int>(fmt.fmt.pix.width), static_cast<int>(fmt.fmt.pix.height), out,
                              error);
      } else {
        Fail(error, "no frame");
      }
      Ioctl(fd.get(), VIDIOC_STREAMOFF, &type);
    } else {
      Fail(error, "VIDIOC_STREAMON");
    }
    ::munmap(mem, buf.length);
    return ok;
  }

 private:
  bool Fail(std::string& error, const char* step) {
    error = device_ + ": " + step + ": " + std::strerror(errno);
    return false;
  }
  std::string device_;
  std::mutex m_;
};

class StandInSource final : public CaptureSource {
 public:
  explicit StandInSource(std::string folder) : folder_(std::move(folder)) {}
  bool Grab(korv::image::Picture& out, std::string& error) override {
    std::lock_guard lk(m_);
    std::vector<fs::path> frames;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec)) {
      std::string ext = e.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      if (e.is_regular_file(ec) && (ext == ".ppm" || ext == ".bmp" || ext == ".jpg" || ext == ".jpeg"))
        frames.push_back(e.path());
    }
    if (frames.empty()) {
      error = folder_ + ": no frame files";
      return false;
    }
    std::sort(frames.begin(), frames.end());
    const fs::path f = frames[next_++ % frames.size()];
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    if (!korv::image::DecodeAny(korv::image::Bytes(bytes), out, &error)) {
      error = f.string() + ": " + error;
      return false;
    }
    return true;
  }

 private:
  std::string folder_;
  size_t next_ = 0;
  std::mutex m_;
};

}  // namespace

bool ConvertV4l2Frame(uint32_t pixelFormat, const uint8_t* data, size_t size, int width, int height,
                      korv::image::Picture& out, std::string& error) {
  const std::span<const uint8_t> frame(data, size);
  switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
      return korv::image::FromYuyv(frame, width, height, out, &error);
    case V4L2_PIX_FMT_RGB24:
      return korv::image::FromRgb24(frame, width, height, out, &error);
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
      return korv::image::DecodeJpeg(frame, out, &error);
    default:
      error = "frame format not supported";
      return false;
  }
}

std::vector<CaptureDriverInfo> EnumerateCaptureDrivers() {
  std::vector<CaptureDriverInfo> out;
  for (int i = 0; i <= 9 && out.size() < 10; ++i) {
    const std::string dev = "/dev/video" + std::to_string(i);
    FdGuard fd(::open(dev.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) continue;
    v4l2_capability cap{};
    if (Ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) < 0) continue;
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
    out.push_back({reinterpret_cast<const char*>(cap.card), VersionText(cap.version), dev, false});
  }
  std::vector<fs::path> inis;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(korv::SysRoot()) / "capture", ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("standin", 0) == 0 && e.path().extension() == ".ini" && e.is_regular_file(ec))
      inis.push_back(e.path());
  }
  std::sort(inis.begin(), inis.end());
  for (const auto& ini : inis) {
    if (out.size() >= 10) break;
    auto get = [&](const char* key) {
      return korv::profile::GetString(ini.string(), "StandIn", key, "", 2048).text;
    };
    const std::string name = get("Name");
    std::string folder = get("Folder");
    if (name.empty() || folder.empty()) continue;
    if (fs::path(folder).is_relative()) folder = (ini.parent_path() / folder).string();
    out.push_back({name, get("Version"), folder, true});
  }
  return out;
}

std::unique_ptr<CaptureSource> OpenCaptureSource(const CaptureDriverInfo& driver, std::string& error) {
  if (driver.standIn) {
    std::error_code ec;
    if (!fs::is_directory(driver.device, ec)) {
      error = driver.device + ": no such folder";
      return nullptr;
    }
    return std::make_unique<StandInSource>(driver.device);
  }
  FdGuard fd(::open(driver.device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    error = driver.device + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<V4l2Source>(driver.device);
}
