// The exports of imagelib and deskimagelib (KORV_IMAGELIB_DESK). Pictures
// pass through the codec's RGB form; bitmaps leave as 24-bit rows bottom-up.
#include "imagelib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bcblog.h"
#include "korvimage/codec.h"
#include "screen.h"
#ifdef KORV_IMAGELIB_DESK
#include "desklog.h"
#endif

#define KORV_IMG_EXPORT __attribute__((visibility("default")))
#ifdef KORV_IMAGELIB_DESK
// The desktop build hands out no release function: its callers free blocks.
#define KORV_IMG_FREE_VIS __attribute__((visibility("hidden")))
#else
#define KORV_IMG_FREE_VIS KORV_IMG_EXPORT
#endif

extern "C" {
int32_t ConvertStream_DIBToJpeg(const void* pixels, const KORV_BITMAPINFOHEADER* header, void** outJpeg)
    __asm__("_ConvertStream_DIBToJpeg") KORV_IMG_EXPORT;
int32_t ConvertStream_JpegToDIB(const void* jpeg, int32_t size, void** outPixels, void** outHeader)
    __asm__("_ConvertStream_JpegToDIB") KORV_IMG_EXPORT;
int32_t ConvertStream_JpegToBmp(const void* jpeg, int32_t size, void** outBmp)
    __asm__("_ConvertStream_JpegToBmp") KORV_IMG_EXPORT;
int32_t ConvertFile_JpegToBmp(const char* source, const char* target)
    __asm__("_ConvertFile_JpegToBmp") KORV_IMG_EXPORT;
int32_t ConvertStream_BmpToJpeg(const void* bmp, int32_t size, void** outJpeg)
    __asm__("_ConvertStream_BmpToJpeg") KORV_IMG_EXPORT;
int32_t ConvertFile_BmpToJpeg(const char* source, const char* target)
    __asm__("_ConvertFile_BmpToJpeg") KORV_IMG_EXPORT;
void KorvFreeStream(void* block) __asm__("_KorvFreeStream") KORV_IMG_FREE_VIS;
int32_t Decrease_DIB(const void* source, int32_t sourceWidth, int32_t sourceHeight, void* target,
                     int32_t targetWidth, int32_t targetHeight, uint16_t bitCount, int32_t factor,
                     int32_t method) __asm__("_Decrease_DIB") KORV_IMG_EXPORT;
int32_t GetDesktopImage_Stream(void** outPixels, void** outHeader)
    __asm__("_GetDesktopImage_Stream") KORV_IMG_EXPORT;
int32_t GetDesktopImage_File(const char* path) __asm__("_GetDesktopImage_File") KORV_IMG_EXPORT;
int32_t KorvScaleChange_File(const char* source, int32_t percent, int32_t outputMode, int32_t saveKind,
                             uint8_t overwrite, uint8_t replace, char* targetPath, void** outBlock,
                             int32_t* outSize) __asm__("_KorvScaleChange_File") KORV_IMG_EXPORT;
int32_t KorvScaleChange_Stream(const void* bmp, int32_t size, int32_t percent, int32_t outputMode,
                               int32_t saveKind, uint8_t overwrite, uint8_t replace, char* targetPath,
                               void** outBlock, int32_t* outSize)
    __asm__("_KorvScaleChange_Stream") KORV_IMG_EXPORT;
#ifndef KORV_IMAGELIB_DESK
int32_t KorvFullScreenMode(uint8_t keepAspect, uint8_t inputIsBmp, const void* picture, int32_t size,
                           uint8_t outputIsBmp, void** outBlock, int32_t* outSize)
    __asm__("_KorvFullScreenMode") KORV_IMG_EXPORT;
#endif
}

namespace {

using korv::image::Picture;
namespace fs = std::filesystem;

constexpr int kJpegQuality = 90;
constexpr int kMaxSide = 16384;  // the codec's bound on either side
constexpr char kTempPrefix[] = "korvimg_";

// One log object per logging call, as the calls of several threads must
// not share one.
class CallLog {
 public:
  explicit CallLog(const char* function) : function_(function) {
#ifdef KORV_IMAGELIB_DESK
    handle_ = DTP_LogOpen("System", "ImgDebug.log");
#else
    log_ = std::make_unique<TKorvBCBLog>("System", "ImgDebug.log", true);
    Ok("%s: ********** Start **********");
#endif
  }
  ~CallLog() {
#ifdef KORV_IMAGELIB_DESK
    if (handle_) DTP_LogClose(handle_);
#else
    Ok("%s: *********** END ***********");
#endif
  }
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  void Ok(const char* format) {
#ifndef KORV_IMAGELIB_DESK
    Put(KorvFormat(format, function_));
#else
    (void)format;
#endif
  }
  // withText carries "[%s]", bare the literal "[...]".
  void Failed(const char* withText, const char* bare, const std::string& text) {
    Put(text.empty() ? KorvFormat(bare, function_) : KorvFormat(withText, function_, text.c_str()));
  }
  void Failed(const char* withText, const std::string& text) { Failed(withText, withText, text); }
  void FailedErrno(const char* format) { Put(KorvFormat(format, function_, errno)); }

 private:
  void Put(const std::string& text) {
#ifdef KORV_IMAGELIB_DESK
    if (!handle_) return;
    const std::string line = "[" + std::to_string(static_cast<long>(::syscall(SYS_gettid))) + "] " + text;
    DTP_LogPut(handle_, line.c_str());
#else
    log_->Put(text);
#endif
  }

  const char* function_;
#ifdef KORV_IMAGELIB_DESK
  DtpLogHandle handle_ = nullptr;
#else
  std::unique_ptr<TKorvBCBLog> log_;
#endif
};

void* Alloc(size_t n) { return std::calloc(n == 0 ? 1 : n, 1); }

std::span<const uint8_t> Span(const void* p, size_t n) { return {static_cast<const uint8_t*>(p), n}; }

uint32_t Stride(int width, int bits) { return (uint32_t(width) * uint32_t(bits / 8) + 3) & ~3u; }

bool ReadWhole(const char* path, std::string& out) {
  if (path == nullptr) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

// A new file only (no link followed, nothing replaced) unless replace.
bool WriteNew(const std::string& path, const std::string& bytes, bool replace) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  const bool ok = done == bytes.size();
  return ::close(fd) == 0 && ok;
}

// The header block and the pixel block of a 24-bit device-independent bitmap.
bool ToDib(const Picture& pic, void** outPixels, void** outHeader, CallLog* log) {
  const uint32_t stride = Stride(pic.width, 24);
  const size_t pixelSize = std::max<size_t>(size_t(stride) * pic.height, size_t(pic.width) * pic.height * 3);
  void* pixels = Alloc(pixelSize);
  if (!pixels) {
    if (log) log->FailedErrno("%s: GlobalAlloc(pImageData) Error. (%d)");
    return false;
  }
  *outPixels = pixels;
  void* header = Alloc(44);
  if (!header) {
    if (log) log->FailedErrno("%s: GlobalAlloc(pBmpInfo) Error. (%d)");
    return false;
  }
  *outHeader = header;
  KORV_BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = pic.width;
  h.biHeight = pic.height;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biSizeImage = stride * uint32_t(pic.height);
  std::memcpy(header, &h, sizeof h);
  auto* base = static_cast<uint8_t*>(pixels);
  for (int y = 0; y < pic.height; ++y) {
    const uint8_t* src = pic.rgb.data() + size_t(pic.height - 1 - y) * pic.width * 3;
    uint8_t* dst = base + size_t(y) * stride;
    for (int x = 0; x < pic.width; ++x) {
      dst[x * 3] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3];
    }
  }
  return true;
}

// Steps 2 to 6 of the BMP-to-JPEG conversions, on BMP bytes in memory.
int32_t BmpBytesToJpeg(const std::string& bmp, void** outJpeg, CallLog& log, const char* readBufferOk) {
  Picture pic;
  std::string error;
  if (!korv::image::DecodeBmp(korv::image::Bytes(bmp), pic, &error)) {
    log.Failed("%s: TBitmap::LoadFromStream() Error. [%s]", "%s: TBitmap::LoadFromStream() Error. [...]", error);
    return -1;
  }
  log.Ok("%s: TBitmap::LoadFromStream() Complete.");
  log.Ok("%s: TJPEGImage::Assign() Complete.");
  std::string jpeg;
  if (!korv::image::EncodeJpeg(pic, kJpegQuality, jpeg, &error)) {
    log.Failed("%s: TJPEGImage::SaveToStream() Error. [%s]", "%s: TJPEGImage::SaveToStream() Error. [...]", error);
    return -1;
  }
  log.Ok("%s: TJPEGImage::SaveToStream() Complete.");
  if (outJpeg == nullptr) {
    log.Failed("%s: TMemoryStream::ReadBuffer() Error. [%s]", "no block to receive the picture");
    return -1;
  }
  void* block = Alloc(jpeg.size());
  if (!block) {
    log.FailedErrno("%s: GlobalAlloc() Error. (%d)");
    return -1;
  }
  *outJpeg = block;
  std::memcpy(block, jpeg.data(), jpeg.size());
  log.Ok(readBufferOk);
  return static_cast<int32_t>(jpeg.size());
}

bool DecodeJpegBytes(const void* jpeg, int32_t size, Picture& pic, std::string* error) {
  if (jpeg == nullptr || size <= 0) {
    if (error) error->clear();
    return false;
  }
  return korv::image::DecodeJpeg(Span(jpeg, size_t(size)), pic, error);
}

// The extension rule of the scaling calls: exactly ".bmp" or ".dib".
bool IsBmpName(const std::string& path) {
  if (path.size() < 4) return false;
  const std::string ext = path.substr(path.size() - 4);
  return ext == ".bmp" || ext == ".dib";
}

// The factor of a percentage as the callers' pictures have always been
// sized: the single-precision factor applied in double precision.
int Scaled(int side, float factor) { return static_cast<int>(static_cast<double>(side) * static_cast<double>(factor)); }

// Colour-on-colour stretching: each target pixel takes its nearest source pixel.
Picture Stretch(const Picture& src, int width, int height) {
  Picture out;
  out.width = width;
  out.height = height;
  out.rgb.assign(size_t(width) * height * 3, 0);
  if (src.Empty() || width <= 0 || height <= 0) return out;
  std::vector<int> cols(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) cols[size_t(x)] = int(int64_t(x) * src.width / width);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = src.rgb.data() + size_t(int64_t(y) * src.height / height) * src.width * 3;
    uint8_t* dst = out.rgb.data() + size_t(y) * width * 3;
    for (int x = 0; x < width; ++x) std::memcpy(dst + x * 3, row + cols[size_t(x)] * 3, 3);
  }
  return out;
}

bool CopyPath(char* buffer, const std::string& path) {
  if (buffer == nullptr) return true;
  if (path.size() >= KORV_IMAGELIB_PATH_MAX) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

// A private folder of this user in the system's temporary folder: the
// scaled copies must not be open to others' links or readers.
bool PrivateTempDir(std::string& out) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return false;
  const fs::path dir = base / ("korvimage-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return false;
  out = dir.string() + "/";
  return true;
}

std::string TempName(const std::string& dir) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return dir + kTempPrefix + std::to_string(::getpid()) + "_" +
         std::to_string(static_cast<long>(::syscall(SYS_gettid))) + "_" + stamp + ".bmp";
}

// The checks both scaling calls share; 0 when the arguments may proceed.
int32_t CheckScaleArgs(int32_t percent, int32_t mode, int32_t kind, const char* target) {
  if (percent < 0) return 3;
  if (mode != KORV_SCALE_OUT_FILE && mode != KORV_SCALE_OUT_MEMORY && mode != KORV_SCALE_OUT_BOTH) return 4;
  if (kind < 0 || kind > 3) return 5;
  if ((mode == KORV_SCALE_OUT_FILE && kind == 0) || (mode == KORV_SCALE_OUT_MEMORY && kind != 0) ||
      (mode == KORV_SCALE_OUT_BOTH && kind == 0))
    return 6;
  if (mode != KORV_SCALE_OUT_MEMORY && kind == KORV_SCALE_SAVE_TARGET && target == nullptr) return 7;
  return 0;
}

// Writes the picture to a target chosen by its extension: a bitmap for
// ".bmp"/".dib", JPEG (through the logging conversion) for anything else.
bool SaveByExtension(const Picture& pic, const std::string& target) {
  const std::string bmp = korv::image::EncodeBmp(pic);
  if (IsBmpName(target)) return WriteWhole(target, bmp);
  void* jpeg = nullptr;
  const int32_t n = ConvertStream_BmpToJpeg(bmp.data(), static_cast<int32_t>(bmp.size()), &jpeg);
  std::unique_ptr<void, decltype(&std::free)> hold(jpeg, &std::free);
  if (n <= 0 || jpeg == nullptr) return false;
  return WriteWhole(target, std::string(static_cast<const char*>(jpeg), size_t(n)));
}

bool SaveToTemp(const Picture& pic, bool overwrite, char* target) {
  std::string dir;
  if (!PrivateTempDir(dir)) return false;
  const std::string name = TempName(dir);
  if (!WriteNew(name, korv::image::EncodeBmp(pic), overwrite)) return false;
  return CopyPath(target, name);
}

// 0, or -1 / -2 for the out size when the picture cannot be handed back.
int32_t ReturnInMemory(const Picture& pic, void** outBlock, int32_t* outSize) {
  const std::string bmp = korv::image::EncodeBmp(pic);
  if (outBlock == nullptr) return -1;
  void* block = Alloc(bmp.size());
  if (!block) return -1;
  *outBlock = block;
  std::memcpy(block, bmp.data(), bmp.size());
  if (outSize) *outSize = static_cast<int32_t>(bmp.size());
  return 0;
}

}  // namespace

extern "C" {

int32_t ConvertStream_DIBToJpeg(const void* pixels, const KORV_BITMAPINFOHEADER* header, void** outJpeg) {
  CallLog log("ConvertStream_DIBToJpeg");
  // The caller's bitmap: rows of 24 or 32 bits, as many bytes as its size needs.
  std::string bmp;
  {
    const char* why = nullptr;
    uint32_t imageSize = 0;
    if (pixels == nullptr || header == nullptr) {
      why = "no bitmap";
    } else if (header->biWidth <= 0 || header->biHeight == 0 || header->biWidth > kMaxSide ||
               std::abs(header->biHeight) > kMaxSide ||
               (header->biBitCount != 24 && header->biBitCount != 32)) {
      why = "bitmap form not supported";
    } else {
      const uint32_t needed = Stride(header->biWidth, header->biBitCount) * uint32_t(std::abs(header->biHeight));
      imageSize = header->biSizeImage == 0 ? needed : header->biSizeImage;
      if (imageSize < needed) why = "image size smaller than the bitmap";
      imageSize = needed;
    }
    if (why != nullptr) {
      log.Failed("%s: Write BMP-Data to Stream Error. [%s]", why);
      return -1;
    }
    bmp.reserve(54 + imageSize);
    bmp.append("BM", 2);
    const uint32_t fileSize = imageSize + 54;
    const uint32_t zero = 0, offBits = 54;
    bmp.append(reinterpret_cast<const char*>(&fileSize), 4);
    bmp.append(reinterpret_cast<const char*>(&zero), 4);
    bmp.append(reinterpret_cast<const char*>(&offBits), 4);
    bmp.append(reinterpret_cast<const char*>(header), 40);
    bmp.append(static_cast<const char*>(pixels), imageSize);
    log.Ok("%s: Write BMP-Data to Stream");
  }
  return BmpBytesToJpeg(bmp, outJpeg, log, "%s: TJPEGImage::ReadBuffer() Complete.");
}

int32_t ConvertStream_BmpToJpeg(const void* bmp, int32_t size, void** outJpeg) {
  CallLog log("ConvertStream_BmpToJpeg");
  if (bmp == nullptr || size <= 0) {
    log.Failed("%s: Write BMP-Data to Stream Error. [%s]", "no bitmap");
    return -1;
  }
  const std::string copy(static_cast<const char*>(bmp), size_t(size));
  log.Ok("%s: Write BMP-Data to Stream");
  return BmpBytesToJpeg(copy, outJpeg, log, "%s: TMemoryStream::ReadBuffer() Complete.");
}

int32_t ConvertStream_JpegToDIB(const void* jpeg, int32_t size, void** outPixels, void** outHeader) {
  CallLog log("ConvertStream_JpegToDIB");
  if (jpeg == nullptr || size <= 0) {
    log.Failed("%s: Write JPG-Data to Stream Error. [%s]", "no picture");
    return 0;
  }
  log.Ok("%s: Write JPG-Data to Stream");
  Picture pic;
  std::string error;
  if (!DecodeJpegBytes(jpeg, size, pic, &error)) {
    log.Failed("%s: TJPEGImage::LoadFromStream() Error. [%s]", "%s: TJPEGImage::LoadFromStream() Error. [...]", error);
    return 0;
  }
  log.Ok("%s: TJPEGImage::LoadFromStream() Complete.");
  log.Ok("%s: TBitmap::Assign() Complete.");
  if (outPixels == nullptr || outHeader == nullptr) {
    errno = EINVAL;
    log.FailedErrno("%s: GetDIB() Error. (%d)");
    return 0;
  }
  if (!ToDib(pic, outPixels, outHeader, &log)) return 0;
  log.Ok("%s: GetDIB() Complete.");
  return 1;
}

int32_t ConvertStream_JpegToBmp(const void* jpeg, int32_t size, void** outBmp) {
  Picture pic;
  if (!DecodeJpegBytes(jpeg, size, pic, nullptr) || outBmp == nullptr) return -1;
  const std::string bmp = korv::image::EncodeBmp(pic);
  void* block = Alloc(bmp.size());
  if (!block) return -1;
  *outBmp = block;
  std::memcpy(block, bmp.data(), bmp.size());
  return static_cast<int32_t>(bmp.size());
}

int32_t ConvertFile_JpegToBmp(const char* source, const char* target) {
  std::string bytes;
  Picture pic;
  if (target == nullptr || !ReadWhole(source, bytes) ||
      !korv::image::DecodeJpeg(korv::image::Bytes(bytes), pic, nullptr))
    return 0;
  return WriteWhole(target, korv::image::EncodeBmp(pic)) ? 1 : 0;
}

int32_t ConvertFile_BmpToJpeg(const char* source, const char* target) {
  std::string bytes, jpeg;
  Picture pic;
  if (target == nullptr || !ReadWhole(source, bytes) ||
      !korv::image::DecodeBmp(korv::image::Bytes(bytes), pic, nullptr) ||
      !korv::image::EncodeJpeg(pic, kJpegQuality, jpeg, nullptr))
    return 0;
  return WriteWhole(target, jpeg) ? 1 : 0;
}

void KorvFreeStream(void* block) { std::free(block); }

int32_t Decrease_DIB(const void* source, int32_t sourceWidth, int32_t sourceHeight, void* target,
                     int32_t targetWidth, int32_t targetHeight, uint16_t bitCount, int32_t factor,
                     int32_t method) {
  if (bitCount != 8 && bitCount != 24) return 0;
  // A factor below 1 or a size of nothing would read outside the blocks.
  if (factor < 1 || sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return 0;
  if (int64_t(targetWidth) * factor > sourceWidth || int64_t(targetHeight) * factor > sourceHeight) return 0;
  if (source == nullptr || target == nullptr) return 0;
  if (method != 0 && method != 1) return 1;
  const int bpp = bitCount / 8;
  const size_t srcStride = Stride(sourceWidth, bitCount);
  const size_t dstStride = Stride(targetWidth, bitCount);
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(target);
  const int64_t cells = int64_t(factor) * factor;
  for (int i = 0; i < targetHeight; ++i) {
    for (int j = 0; j < targetWidth; ++j) {
      uint8_t* out = dst + size_t(i) * dstStride + size_t(j) * bpp;
      if (method == 0) {
        std::memcpy(out, src + size_t(i) * factor * srcStride + size_t(j) * factor * bpp, size_t(bpp));
        continue;
      }
      for (int c = 0; c < bpp; ++c) {
        int64_t sum = 0;
        for (int r = 0; r < factor; ++r) {
          const uint8_t* row = src + (size_t(i) * factor + r) * srcStride + size_t(j) * factor * bpp + c;
          for (int k = 0; k < factor; ++k) sum += row[size_t(k) * bpp];
        }
        out[c] = static_cast<uint8_t>(sum / cells);
      }
    }
  }
  return 1;
}

int32_t GetDesktopImage_Stream(void** outPixels, void** outHeader) {
  Picture pic;
  if (outPixels == nullptr || outHeader == nullptr || !korv::image::CaptureScreen(pic)) return 0;
  return ToDib(pic, outPixels, outHeader, nullptr) ? 1 : 0;
}

int32_t GetDesktopImage_File(const char* path) {
  Picture pic;
  if (path == nullptr || !korv::image::CaptureScreen(pic)) return 0;
  return WriteWhole(path, korv::image::EncodeBmp(pic)) ? 1 : 0;
}

int32_t KorvScaleChange_File(const char* source, int32_t percent, int32_t outputMode, int32_t saveKind,
                             uint8_t overwrite, uint8_t replace, char* targetPath, void** outBlock,
                             int32_t* outSize) {
  if (source == nullptr) return 1;
  if (const int32_t code = CheckScaleArgs(percent, outputMode, saveKind, targetPath)) return code;
  std::error_code ec;
  if (!fs::exists(source, ec)) return 8;
  const std::string sourcePath = source;
  const bool sourceIsBmp = IsBmpName(sourcePath);

  Picture pic;
  std::string bytes;
  if (sourceIsBmp) {
    if (!ReadWhole(source, bytes) || !korv::image::DecodeBmp(korv::image::Bytes(bytes), pic, nullptr)) return 14;
  } else {
    if (!ReadWhole(source, bytes)) return 13;
    std::unique_ptr<void, decltype(&std::free)> block(Alloc(bytes.size()), &std::free);
    if (!block) return 12;
    std::memcpy(block.get(), bytes.data(), bytes.size());
    void* bmp = nullptr;
    const int32_t n = ConvertStream_JpegToBmp(block.get(), static_cast<int32_t>(bytes.size()), &bmp);
    std::unique_ptr<void, decltype(&std::free)> hold(bmp, &std::free);
    if (n <= 0 || bmp == nullptr || !korv::image::DecodeBmp(Span(bmp, size_t(n)), pic, nullptr)) return 14;
  }

  const float factor = static_cast<float>(percent * 0.01);
  const int height = Scaled(pic.height, factor);
  const int width = Scaled(pic.width, factor);
  if (width > kMaxSide || height > kMaxSide) return 17;
  const Picture scaled = Stretch(pic, width, height);

  if (outputMode == KORV_SCALE_OUT_FILE || outputMode == KORV_SCALE_OUT_BOTH) {
    bool saved = false;
    switch (saveKind) {
      case KORV_SCALE_SAVE_OVERWRITE:
        // Bitmap bytes under a JPEG name would make the source unreadable.
        saved = overwrite != 0 && sourceIsBmp && CopyPath(targetPath, sourcePath) &&
                WriteWhole(sourcePath, korv::image::EncodeBmp(scaled));
        break;
      case KORV_SCALE_SAVE_TARGET: {
        if (targetPath == nullptr) break;
        const std::string target = targetPath;
        if (target == sourcePath && replace == 0) break;
        saved = SaveByExtension(scaled, target);
        if (saved && IsBmpName(target) && replace == 1 && target != sourcePath)
          saved = fs::remove(sourcePath, ec) && !ec;
        break;
      }
      case KORV_SCALE_SAVE_TEMP:
        saved = SaveToTemp(scaled, overwrite != 0, targetPath);
        break;
      default:
        break;
    }
    if (!saved) return 10;
  }
  if (outputMode == KORV_SCALE_OUT_MEMORY || outputMode == KORV_SCALE_OUT_BOTH) {
    const int32_t r = ReturnInMemory(scaled, outBlock, outSize);
    if (r != 0) {
      if (outSize) *outSize = -1;
      return 11;
    }
  }
  return 0;
}

int32_t KorvScaleChange_Stream(const void* bmp, int32_t size, int32_t percent, int32_t outputMode,
                               int32_t saveKind, uint8_t overwrite, uint8_t replace, char* targetPath,
                               void** outBlock, int32_t* outSize) {
  (void)replace;  // there is no source file to compare with or delete
  if (bmp == nullptr) return 1;
  if (size <= 0) return 2;
  if (const int32_t code = CheckScaleArgs(percent, outputMode, saveKind, targetPath)) return code;
  if (saveKind == KORV_SCALE_SAVE_OVERWRITE) return 9;
  Picture pic;
  if (!korv::image::DecodeBmp(Span(bmp, size_t(size)), pic, nullptr)) return 10;
  const float factor = static_cast<float>(percent * 0.01);
  const int height = Scaled(pic.height, factor);
  const int width = Scaled(pic.width, factor);
  if (width > kMaxSide || height > kMaxSide) return 16;
  const Picture scaled = Stretch(pic, width, height);
  if (outputMode == KORV_SCALE_OUT_FILE || outputMode == KORV_SCALE_OUT_BOTH) {
    bool saved = false;
    if (saveKind == KORV_SCALE_SAVE_TARGET && targetPath != nullptr)
      saved = SaveByExtension(scaled, targetPath);
    else if (saveKind == KORV_SCALE_SAVE_TEMP)
      saved = SaveToTemp(scaled, overwrite != 0, targetPath);
    if (!saved) return 14;
  }
  if (outputMode == KORV_SCALE_OUT_MEMORY || outputMode == KORV_SCALE_OUT_BOTH) {
    if (ReturnInMemory(scaled, outBlock, outSize) != 0) {
      if (outSize) *outSize = -1;
      return 15;
    }
  }
  return 0;
}

#ifndef KORV_IMAGELIB_DESK
int32_t KorvFullScreenMode(uint8_t keepAspect, uint8_t inputIsBmp, const void* picture, int32_t size,
                           uint8_t outputIsBmp, void** outBlock, int32_t* outSize) {
  auto result = [&](int32_t code) {
    if (code != 0 && outSize) *outSize = -1;
    return code;
  };
  if (picture == nullptr || size <= 0) return result(1);
  Picture pic;
  if (inputIsBmp) {
    if (!korv::image::DecodeBmp(Span(picture, size_t(size)), pic, nullptr)) return result(2);
  } else {
    void* bmp = nullptr;
    const int32_t n = ConvertStream_JpegToBmp(picture, size, &bmp);
    std::unique_ptr<void, decltype(&std::free)> hold(bmp, &std::free);
    if (bmp == nullptr || n <= 0 || !korv::image::DecodeBmp(Span(bmp, size_t(n)), pic, nullptr))
      return result(2);
  }
  int sw = 0, sh = 0;
  if (!korv::image::ScreenSize(sw, sh)) return result(4);
  const double qw = double(sw) / pic.width;
  const double qh = double(sh) / pic.height;
  int width, height;
  if (keepAspect) {
    const float f = static_cast<float>(qw <= qh ? qw : qh);
    width = Scaled(pic.width, f);
    height = Scaled(pic.height, f);
  } else {
    width = Scaled(pic.width, static_cast<float>(qw));
    height = Scaled(pic.height, static_cast<float>(qh));
  }
  if (width > kMaxSide || height > kMaxSide) return result(5);
  const Picture fitted = Stretch(pic, width, height);
  const std::string bmp = korv::image::EncodeBmp(fitted);
  if (outBlock == nullptr) return result(6);
  if (outputIsBmp) {
    void* block = Alloc(bmp.size());
    if (!block) return result(6);
    *outBlock = block;
    std::memcpy(block, bmp.data(), bmp.size());
    if (outSize) *outSize = static_cast<int32_t>(bmp.size());
    return 0;
  }
  std::unique_ptr<void, decltype(&std::free)> middle(Alloc(bmp.size()), &std::free);
  if (!middle) return result(6);
  std::memcpy(middle.get(), bmp.data(), bmp.size());
  const int32_t n = ConvertStream_BmpToJpeg(middle.get(), static_cast<int32_t>(bmp.size()), outBlock);
  if (n <= 0) return result(3);
  if (outSize) *outSize = n;
  return 0;
}
#endif

}  // extern "C"
