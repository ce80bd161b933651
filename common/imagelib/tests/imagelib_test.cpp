// imagelib and deskimagelib as their callers use them: loaded by path and
// looked up by the underscored names. Pictures are read back by djpeg and
// ImageMagick; the screen is an Xvfb of the test's own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imagelib.h"
#include "korv/test/fixture.h"
#include "korv/test/xdisplay.h"
#include "korvimage/codec.h"

namespace {

namespace fs = std::filesystem;
using korv::image::Picture;

const char* const kAllExports[] = {
    "_ConvertStream_DIBToJpeg", "_ConvertStream_JpegToDIB", "_ConvertStream_JpegToBmp",
    "_ConvertFile_JpegToBmp",   "_ConvertStream_BmpToJpeg", "_ConvertFile_BmpToJpeg",
    "_KorvScaleChange_File",    "_KorvScaleChange_Stream",  "_KorvFreeStream",
    "_KorvFullScreenMode",      "_Decrease_DIB",            "_GetDesktopImage_Stream",
    "_GetDesktopImage_File"};

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The exported function names of a shared object (its dynamic symbols).
std::set<std::string> DefinedFunctions(const char* path) {
  std::set<std::string> names;
  const std::string out = Shell(std::string("nm -D --defined-only ") + path);
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t end = out.find('\n', pos);
    const std::string line = out.substr(pos, end - pos);
    pos = end == std::string::npos ? out.size() : end + 1;
    const size_t sp = line.rfind(' ');
    if (sp == std::string::npos || sp < 2) continue;
    if (line[sp - 1] == 'T') names.insert(line.substr(sp + 1));
  }
  return names;
}

Picture Gradient(int w, int h) {
  Picture p;
  p.width = w;
  p.height = h;
  p.rgb.resize(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p.rgb[(size_t(y) * w + x) * 3];
      px[0] = uint8_t(x * 255 / std::max(1, w - 1));
      px[1] = uint8_t(y * 255 / std::max(1, h - 1));
      px[2] = 128;
    }
  return p;
}

std::string Jpeg(int w, int h) {
  std::string out;
  EXPECT_TRUE(korv::image::EncodeJpeg(Gradient(w, h), 90, out));
  return out;
}

uint32_t Le32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

struct Block {
  void* p = nullptr;
  ~Block() { std::free(p); }
};

class ImageLib : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    lib_ = ::dlopen(KORV_IMAGELIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << ::dlerror();
    dibToJpeg = Sym<KorvFn_ConvertStream_DIBToJpeg>("_ConvertStream_DIBToJpeg");
    jpegToDib = Sym<KorvFn_ConvertStream_JpegToDIB>("_ConvertStream_JpegToDIB");
    jpegToBmp = Sym<KorvFn_ConvertStream_JpegToBmp>("_ConvertStream_JpegToBmp");
    bmpToJpeg = Sym<KorvFn_ConvertStream_BmpToJpeg>("_ConvertStream_BmpToJpeg");
    fileJpegToBmp = Sym<KorvFn_ConvertFile_JpegToBmp>("_ConvertFile_JpegToBmp");
    fileBmpToJpeg = Sym<KorvFn_ConvertFile_BmpToJpeg>("_ConvertFile_BmpToJpeg");
    freeStream = Sym<KorvFn_KorvFreeStream>("_KorvFreeStream");
    decrease = Sym<KorvFn_Decrease_DIB>("_Decrease_DIB");
    desktopStream = Sym<KorvFn_GetDesktopImage_Stream>("_GetDesktopImage_Stream");
    desktopFile = Sym<KorvFn_GetDesktopImage_File>("_GetDesktopImage_File");
    scaleFile = Sym<KorvFn_KorvScaleChange_File>("_KorvScaleChange_File");
    scaleStream = Sym<KorvFn_KorvScaleChange_Stream>("_KorvScaleChange_Stream");
    fullScreen = Sym<KorvFn_KorvFullScreenMode>("_KorvFullScreenMode");
    dir_ = SysRoot().parent_path() / "pictures";
    fs::create_directories(dir_);
    const char* d = std::getenv("DISPLAY");
    oldDisplay_ = d ? d : "";
    hadDisplay_ = d != nullptr;
    ::unsetenv("DISPLAY");
  }
  void TearDown() override {
    if (hadDisplay_) ::setenv("DISPLAY", oldDisplay_.c_str(), 1);
    if (lib_) ::dlclose(lib_);
    KorvTest::TearDown();
  }
  template <typename F>
  F Sym(const char* name) {
    void* p = ::dlsym(lib_, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Bmp(int w, int h, const std::string& name) {
    korv::test::WriteFileBytes(dir_ / name, korv::image::EncodeBmp(Gradient(w, h)));
    return Path(name);
  }
  // The decoded size of a picture file, whatever its format.
  static std::pair<int, int> SizeOf(const std::string& path) {
    Picture p;
    const std::string bytes = korv::test::ReadFileBytes(path);
    if (!korv::image::DecodeAny(korv::image::Bytes(bytes), p)) return {-1, -1};
    return {p.width, p.height};
  }
  static std::string Kind(const std::string& path) {
    const std::string b = korv::test::ReadFileBytes(path);
    if (b.rfind("BM", 0) == 0) return "BMP";
    if (b.size() > 2 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8) return "JPEG";
    return "other";
  }
  std::string LogText() const {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(SysRoot().parent_path()))
      if (e.path().filename() == "ImgDebug.log") all += korv::test::ReadFileBytes(e.path());
    return all;
  }

  void* lib_ = nullptr;
  fs::path dir_;
  std::string oldDisplay_;
  bool hadDisplay_ = false;
  KorvFn_ConvertStream_DIBToJpeg dibToJpeg{};
  KorvFn_ConvertStream_JpegToDIB jpegToDib{};
  KorvFn_ConvertStream_JpegToBmp jpegToBmp{};
  KorvFn_ConvertStream_BmpToJpeg bmpToJpeg{};
  KorvFn_ConvertFile_JpegToBmp fileJpegToBmp{};
  KorvFn_ConvertFile_BmpToJpeg fileBmpToJpeg{};
  KorvFn_KorvFreeStream freeStream{};
  KorvFn_Decrease_DIB decrease{};
  KorvFn_GetDesktopImage_Stream desktopStream{};
  KorvFn_GetDesktopImage_File desktopFile{};
  KorvFn_KorvScaleChange_File scaleFile{};
  KorvFn_KorvScaleChange_Stream scaleStream{};
  KorvFn_KorvFullScreenMode fullScreen{};
};

TEST(ImageLibExports, ThirteenUnderscoredInTheLibraryElevenInTheDesktopBuild) {
  std::set<std::string> all(std::begin(kAllExports), std::end(kAllExports));
  EXPECT_EQ(DefinedFunctions(KORV_IMAGELIB_PATH), all);
  std::set<std::string> desk = all;
  desk.erase("_KorvFreeStream");
  desk.erase("_KorvFullScreenMode");
  EXPECT_EQ(DefinedFunctions(KORV_DESKIMAGELIB_PATH), desk);

  void* lib = ::dlopen(KORV_DESKIMAGELIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  for (const std::string& name : desk) EXPECT_NE(::dlsym(lib, name.c_str()), nullptr) << name;
  EXPECT_EQ(::dlsym(lib, "ConvertFile_JpegToBmp"), nullptr);
  ::dlclose(lib);
}

// Widths whose rows need 0 to 3 bytes of padding, and a screen width.
TEST_F(ImageLib, BitmapHeadersAndPaddedRows) {
  struct Case {
    int w, h;
    uint32_t stride;
  } cases[] = {{1, 3, 4}, {2, 2, 8}, {3, 1, 12}, {4, 2, 12}, {5, 3, 16}, {1366, 2, 4100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    const std::string jpeg = Jpeg(c.w, c.h);
    Block bmp;
    const int32_t n = jpegToBmp(jpeg.data(), int32_t(jpeg.size()), &bmp.p);
    ASSERT_EQ(n, int32_t(54 + c.stride * c.h));
    const auto* b = static_cast<const uint8_t*>(bmp.p);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(Le32(b + 2), uint32_t(n));
    EXPECT_EQ(Le32(b + 10), 54u);
    EXPECT_EQ(Le32(b + 14), 40u);
    EXPECT_EQ(Le32(b + 34), c.stride * c.h);

    Block pixels, header;
    ASSERT_EQ(jpegToDib(jpeg.data(), int32_t(jpeg.size()), &pixels.p, &header.p), 1);
    KORV_BITMAPINFOHEADER h;
    std::memcpy(&h, header.p, sizeof h);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, c.w);
    EXPECT_EQ(h.biHeight, c.h);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biSizeImage, c.stride * c.h);
    // The DIB's rows are the BMP's rows byte for byte.
    EXPECT_EQ(std::memcmp(pixels.p, b + 54, c.stride * c.h), 0);
  }
}

TEST_F(ImageLib, JpegIsBaselineColourAtQuality90AsIndependentToolsReadIt) {
  const std::string bmp = Bmp(64, 48, "g.bmp");
  ASSERT_EQ(fileBmpToJpeg(bmp.c_str(), Path("g.jpg").c_str()), 1);
  EXPECT_EQ(Shell("identify -format '%m %w %h %Q %[interlace] %[type]' " + Path("g.jpg")),
            "JPEG 64 48 90 None TrueColor");
  EXPECT_EQ(Shell("djpeg -pnm " + Path("g.jpg") + " | head -c 2"), "P6");
  // Whatever route the bitmap takes, the JPEG is the same.
  const std::string file = korv::test::ReadFileBytes(Path("g.jpg"));
  const std::string bytes = korv::test::ReadFileBytes(bmp);
  Block fromBmp;
  ASSERT_EQ(bmpToJpeg(bytes.data(), int32_t(bytes.size()), &fromBmp.p), int32_t(file.size()));
  EXPECT_EQ(std::string(static_cast<char*>(fromBmp.p), file.size()), file);
  KORV_BITMAPINFOHEADER h;
  std::memcpy(&h, bytes.data() + 14, sizeof h);
  Block fromDib;
  ASSERT_EQ(dibToJpeg(bytes.data() + 54, &h, &fromDib.p), int32_t(file.size()));
  EXPECT_EQ(std::string(static_cast<char*>(fromDib.p), file.size()), file);
  // And back: a BMP ImageMagick reads.
  ASSERT_EQ(fileJpegToBmp(Path("g.jpg").c_str(), Path("back.bmp").c_str()), 1);
  EXPECT_EQ(Shell("identify -format '%m %w %h' " + Path("back.bmp")), "BMP3 64 48");
  EXPECT_EQ(fileJpegToBmp(Path("missing.jpg").c_str(), Path("x.bmp").c_str()), 0);
  EXPECT_EQ(fileBmpToJpeg(Path("g.jpg").c_str(), Path("x.jpg").c_str()), 0);
}

TEST_F(ImageLib, DibHeaderSizeIsCheckedAgainstThePicture) {
  const std::string bytes = korv::test::ReadFileBytes(Bmp(5, 3, "s.bmp"));
  KORV_BITMAPINFOHEADER h;
  std::memcpy(&h, bytes.data() + 14, sizeof h);
  Block out;
  h.biSizeImage = 16 * 3 - 1;  // one byte short of the rows
  EXPECT_EQ(dibToJpeg(bytes.data() + 54, &h, &out.p), -1);
  EXPECT_EQ(out.p, nullptr);
  h.biSizeImage = 0;  // computed from the picture
  EXPECT_GT(dibToJpeg(bytes.data() + 54, &h, &out.p), 0);
  EXPECT_NE(LogText().find("ConvertStream_DIBToJpeg: Write BMP-Data to Stream Error. [image size smaller"),
            std::string::npos);
}

TEST_F(ImageLib, LoggingConversionsWriteTheirStepsAndRefuseNonJpeg) {
  const std::string jpeg = Jpeg(8, 8);
  Block pixels, header;
  ASSERT_EQ(jpegToDib(jpeg.data(), int32_t(jpeg.size()), &pixels.p, &header.p), 1);
  void* untouched = reinterpret_cast<void*>(0x1);
  void* p2 = untouched;
  void* h2 = untouched;
  const char junk[] = "not a picture at all";
  EXPECT_EQ(jpegToDib(junk, sizeof junk, &p2, &h2), 0);
  EXPECT_EQ(p2, untouched);
  EXPECT_EQ(h2, untouched);
  const std::string log = LogText();
  for (const char* line : {"] ConvertStream_JpegToDIB: ********** Start **********",
                           "] ConvertStream_JpegToDIB: Write JPG-Data to Stream",
                           "] ConvertStream_JpegToDIB: TJPEGImage::LoadFromStream() Complete.",
                           "] ConvertStream_JpegToDIB: TBitmap::Assign() Complete.",
                           "] ConvertStream_JpegToDIB: GetDIB() Complete.",
                           "] ConvertStream_JpegToDIB: TJPEGImage::LoadFromStream() Error. [",
                           "] ConvertStream_JpegToDIB: *********** END ***********"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  Block bmp;
  EXPECT_EQ(jpegToBmp(junk, sizeof junk, &bmp.p), -1);
  EXPECT_EQ(bmp.p, nullptr);
}

TEST_F(ImageLib, DesktopBuildLogsOnlyFailures) {
  void* lib = ::dlopen(KORV_DESKIMAGELIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr);
  auto toDib = reinterpret_cast<KorvFn_ConvertStream_JpegToDIB>(::dlsym(lib, "_ConvertStream_JpegToDIB"));
  const std::string jpeg = Jpeg(4, 4);
  Block pixels, header;
  ASSERT_EQ(toDib(jpeg.data(), int32_t(jpeg.size()), &pixels.p, &header.p), 1);
  void* p = nullptr;
  void* h = nullptr;
  EXPECT_EQ(toDib("xx", 2, &p, &h), 0);
  ::dlclose(lib);
  const std::string log = LogText();
  EXPECT_NE(log.find("ConvertStream_JpegToDIB: TJPEGImage::LoadFromStream() Error. ["), std::string::npos);
  EXPECT_EQ(log.find("Start"), std::string::npos);
  EXPECT_EQ(log.find("Complete."), std::string::npos);
}

TEST_F(ImageLib, ScalePercentagesOfWidths) {
  struct Case {
    int w, percent, expect;
  } cases[] = {{100, 11, 10}, {101, 50, 50}, {100, 100, 100}, {100, 300, 300}, {40, 25, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    const std::string src = Bmp(c.w, 10, "w.bmp");
    Block out;
    int32_t size = 0;
    ASSERT_EQ(scaleFile(src.c_str(), c.percent, 16, 0, 0, 0, nullptr, &out.p, &size), 0);
    Picture p;
    ASSERT_TRUE(korv::image::DecodeBmp({static_cast<uint8_t*>(out.p), size_t(size)}, p));
    EXPECT_EQ(p.width, c.expect);
  }
}

TEST_F(ImageLib, ScaleArgumentChecksAndResultCodes) {
  const std::string bmp = Bmp(20, 10, "a.bmp");
  const std::string jpg = Path("a.jpg");
  korv::test::WriteFileBytes(jpg, Jpeg(20, 10));
  const std::string upper = Bmp(4, 4, "u.BMP");
  char target[KORV_IMAGELIB_PATH_MAX] = {};
  struct Case {
    const char* name;
    const char* source;
    int percent, mode, kind;
    uint8_t overwrite, replace;
    bool withTarget;
    int32_t expect;
  } cases[] = {
      {"null source", nullptr, 100, 16, 0, 0, 0, false, 1},
      {"negative", bmp.c_str(), -1, 16, 0, 0, 0, false, 3},
      {"zero passes", bmp.c_str(), 0, 16, 0, 0, 0, false, 0},
      {"mode 2", bmp.c_str(), 100, 2, 0, 0, 0, false, 4},
      {"kind 4", bmp.c_str(), 100, 1, 4, 0, 0, false, 5},
      {"file without kind", bmp.c_str(), 100, 1, 0, 0, 0, false, 6},
      {"memory with kind 2", bmp.c_str(), 100, 16, 2, 0, 0, true, 6},
      {"both without kind", bmp.c_str(), 100, 256, 0, 0, 0, false, 6},
      {"kind 2 without target", bmp.c_str(), 100, 1, 2, 0, 0, false, 7},
      {"missing source", "/nonexistent/x.bmp", 100, 16, 0, 0, 0, false, 8},
      {"kind 1 without overwrite", bmp.c_str(), 100, 1, 1, 0, 0, false, 10},
      {"kind 1 on a JPEG source", jpg.c_str(), 50, 1, 1, 1, 0, false, 10},
      {"upper-case .BMP is read as JPEG", upper.c_str(), 100, 16, 0, 0, 0, false, 14},
  };
  const std::string jpgBefore = korv::test::ReadFileBytes(jpg);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block out;
    int32_t size = 0;
    EXPECT_EQ(scaleFile(c.source, c.percent, c.mode, c.kind, c.overwrite, c.replace,
                        c.withTarget ? target : nullptr, &out.p, &size),
              c.expect);
  }
  EXPECT_EQ(korv::test::ReadFileBytes(jpg), jpgBefore);

  // Kind 1 on a bitmap rewrites it in place and names it in the buffer.
  EXPECT_EQ(scaleFile(bmp.c_str(), 50, 1, 1, 1, 0, target, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(target), bmp);
  EXPECT_EQ(SizeOf(bmp), std::make_pair(10, 5));

  // The stream's own codes.
  const std::string bytes = korv::test::ReadFileBytes(Bmp(8, 8, "s.bmp"));
  Block out;
  int32_t size = 0;
  EXPECT_EQ(scaleStream(nullptr, 10, 100, 16, 0, 0, 0, nullptr, &out.p, &size), 1);
  EXPECT_EQ(scaleStream(bytes.data(), 0, 100, 16, 0, 0, 0, nullptr, &out.p, &size), 2);
  EXPECT_EQ(scaleStream(bytes.data(), int32_t(bytes.size()), 100, 1, 1, 1, 0, target, &out.p, &size), 9);
  EXPECT_EQ(scaleStream("BMxx", 4, 100, 16, 0, 0, 0, nullptr, &out.p, &size), 10);
  EXPECT_EQ(scaleStream(bytes.data(), int32_t(bytes.size()), 50, 16, 0, 0, 0, nullptr, &out.p, &size), 0);
  EXPECT_EQ(Le32(static_cast<uint8_t*>(out.p) + 18), 4u);
}

TEST_F(ImageLib, SaveKindTwoChoosesTheFormatByTheTargetsExtension) {
  struct Case {
    const char* target;
    const char* kind;
  } cases[] = {{"t.jpg", "JPEG"}, {"t.dib", "BMP"}, {"t.JPG", "JPEG"}, {"t.BMP", "JPEG"}, {"t.bmp", "BMP"}};
  const std::string src = Bmp(30, 20, "src.bmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string target = Path(c.target);
    ASSERT_EQ(scaleFile(src.c_str(), 50, 1, 2, 0, 0, target.data(), nullptr, nullptr), 0);
    EXPECT_EQ(Kind(target), c.kind);
    EXPECT_EQ(SizeOf(target), std::make_pair(15, 10));
  }
  EXPECT_EQ(Shell("identify -format '%m %w' " + Path("t.jpg")), "JPEG 15");
  // The stream follows the same rule.
  const std::string bytes = korv::test::ReadFileBytes(src);
  std::string target = Path("s.jpg");
  EXPECT_EQ(scaleStream(bytes.data(), int32_t(bytes.size()), 100, 1, 2, 0, 0, target.data(), nullptr, nullptr), 0);
  EXPECT_EQ(Kind(target), "JPEG");
}

TEST_F(ImageLib, SaveKindTwoReplaceRules) {
  struct Case {
    const char* target;  // null: the source itself
    uint8_t replace;
    int32_t expect;
    bool sourceStays;
  } cases[] = {{nullptr, 0, 10, true}, {nullptr, 1, 0, true}, {"o.bmp", 1, 0, false},
               {"o.jpg", 1, 0, true},  {"o.bmp", 2, 0, true}, {"o.jpg", 2, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target ? c.target : "source") + " replace " + std::to_string(c.replace));
    const std::string src = Bmp(20, 20, "r.bmp");
    const std::string before = korv::test::ReadFileBytes(src);
    std::string target = c.target ? Path(c.target) : src;
    EXPECT_EQ(scaleFile(src.c_str(), 50, 1, 2, 0, c.replace, target.data(), nullptr, nullptr), c.expect);
    EXPECT_EQ(fs::exists(src), c.sourceStays);
    if (!c.target && c.expect == 10) {
      EXPECT_EQ(korv::test::ReadFileBytes(src), before);
    }
    if (!c.target && c.expect == 0) {
      EXPECT_EQ(SizeOf(src), std::make_pair(10, 10));
    }
  }
}

TEST_F(ImageLib, SaveKindThreeWritesAPrivateTemporaryBitmap) {
  const std::string src = Bmp(10, 10, "k3.bmp");
  char target[KORV_IMAGELIB_PATH_MAX] = {};
  Block out;
  int32_t size = 0;
  ASSERT_EQ(scaleFile(src.c_str(), 200, 256, 3, 0, 0, target, &out.p, &size), 0);
  const fs::path written = target;
  EXPECT_EQ(written.extension(), ".bmp");
  EXPECT_EQ(written.filename().string().rfind("korvimg_" + std::to_string(::getpid()) + "_", 0), 0u);
  EXPECT_EQ(SizeOf(written), std::make_pair(20, 20));
  EXPECT_EQ(korv::test::ReadFileBytes(written), std::string(static_cast<char*>(out.p), size_t(size)));
  EXPECT_EQ(fs::status(written.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::remove(written);
  // Two saves within one millisecond share a name: the second may not replace the first.
  bool clashed = false;
  for (int i = 0; i < 2000 && !clashed; ++i) {
    char a[KORV_IMAGELIB_PATH_MAX] = {}, b[KORV_IMAGELIB_PATH_MAX] = {};
    const int32_t r1 = scaleFile(src.c_str(), 10, 1, 3, 0, 0, a, nullptr, nullptr);
    const int32_t r2 = scaleFile(src.c_str(), 10, 1, 3, 0, 0, b, nullptr, nullptr);
    ASSERT_EQ(r1, 0);
    if (r2 == 10) clashed = true;
    fs::remove(a);
    if (r2 == 0) fs::remove(b);
  }
  EXPECT_TRUE(clashed);
}

TEST_F(ImageLib, DecreaseDibTable) {
  const uint8_t grey[8] = {1, 2, 0, 0, 3, 4, 0, 0};  // 2 x 2, rows of 4
  struct Case {
    const char* name;
    int32_t sw, sh, tw, th;
    uint16_t bits;
    int32_t factor, method, expect;
    int firstByte;  // -1: the target stays as it was
  } cases[] = {
      {"average", 2, 2, 1, 1, 8, 2, 1, 1, 2},
      {"sample", 2, 2, 1, 1, 8, 2, 0, 1, 1},
      {"16 bits", 2, 2, 1, 1, 16, 2, 1, 0, -1},
      {"32 bits", 2, 2, 1, 1, 32, 2, 1, 0, -1},
      {"too wide", 2, 2, 2, 1, 8, 2, 1, 0, -1},
      {"method 2", 2, 2, 1, 1, 8, 2, 2, 1, -1},
      {"factor 0", 2, 2, 1, 1, 8, 0, 1, 0, -1},
      {"negative size", 2, 2, -1, 1, 8, 2, 1, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t target[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(decrease(grey, c.sw, c.sh, target, c.tw, c.th, c.bits, c.factor, c.method), c.expect);
    EXPECT_EQ(int(target[0]), c.firstByte < 0 ? 0xEE : c.firstByte);
  }
  // 24 bits: each channel averaged on its own over a 3 x 3 block of a 4 x 3 source.
  std::vector<uint8_t> src(12 * 3, 0);
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 3; ++x) {
      src[r * 12 + x * 3] = uint8_t(10 * (r + 1));
      src[r * 12 + x * 3 + 1] = uint8_t(x == 0 ? 9 : 0);
      src[r * 12 + x * 3 + 2] = 200;
    }
  uint8_t out[4] = {};
  ASSERT_EQ(decrease(src.data(), 4, 3, out, 1, 1, 24, 3, 1), 1);
  EXPECT_EQ(out[0], 20);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[2], 200);
}

TEST_F(ImageLib, WithoutADisplayTheScreenCallsFail) {
  Block pixels, header, out;
  int32_t size = 0;
  EXPECT_EQ(desktopStream(&pixels.p, &header.p), 0);
  EXPECT_EQ(desktopFile(Path("d.bmp").c_str()), 0);
  const std::string jpeg = Jpeg(10, 10);
  EXPECT_EQ(fullScreen(1, 0, jpeg.data(), int32_t(jpeg.size()), 1, &out.p, &size), 4);
  EXPECT_EQ(size, -1);
}

TEST_F(ImageLib, FullScreenSizes) {
  struct Case {
    const char* screen;
    int w, h;
    uint8_t keep;
    int ew, eh;
  } cases[] = {{"1024x768x24", 640, 480, 1, 1024, 768}, {"1024x768x24", 2000, 3000, 1, 512, 768},
               {"1024x768x24", 100, 100, 0, 1023, 767}, {"1280x1024x24", 600, 500, 1, 1228, 1024}};
  std::string current;
  std::unique_ptr<korv::test::XServer> x;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.screen) + " " + std::to_string(c.w));
    if (current != c.screen) {
      x.reset();
      x = std::make_unique<korv::test::XServer>(SysRoot().parent_path(), c.screen);
      ASSERT_FALSE(x->Display().empty());
      ::setenv("DISPLAY", x->Display().c_str(), 1);
      current = c.screen;
    }
    const std::string jpeg = Jpeg(c.w, c.h);
    Block bmp;
    int32_t size = 0;
    ASSERT_EQ(fullScreen(c.keep, 0, jpeg.data(), int32_t(jpeg.size()), 1, &bmp.p, &size), 0);
    Picture p;
    ASSERT_TRUE(korv::image::DecodeBmp({static_cast<uint8_t*>(bmp.p), size_t(size)}, p));
    EXPECT_EQ(std::make_pair(p.width, p.height), std::make_pair(c.ew, c.eh));
    // BMP in, JPEG out.
    const std::string bmpIn = korv::image::EncodeBmp(Gradient(c.w, c.h));
    Block jpg;
    ASSERT_EQ(fullScreen(c.keep, 1, bmpIn.data(), int32_t(bmpIn.size()), 0, &jpg.p, &size), 0);
    ASSERT_TRUE(korv::image::DecodeJpeg({static_cast<uint8_t*>(jpg.p), size_t(size)}, p));
    EXPECT_EQ(std::make_pair(p.width, p.height), std::make_pair(c.ew, c.eh));
  }
  void* keep = reinterpret_cast<void*>(0x2);
  int32_t size = 5;
  EXPECT_EQ(fullScreen(1, 0, nullptr, 10, 1, &keep, &size), 1);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(keep, reinterpret_cast<void*>(0x2));
  EXPECT_EQ(fullScreen(1, 0, "junk", 4, 1, &keep, &size), 2);
}

TEST_F(ImageLib, DesktopCaptureUnderXvfb) {
  korv::test::XServer x(SysRoot().parent_path(), "1366x768x24");
  ASSERT_FALSE(x.Display().empty());
  ::setenv("DISPLAY", x.Display().c_str(), 1);
  ASSERT_EQ(std::system("xsetroot -solid '#204080'"), 0);
  Block pixels, header;
  ASSERT_EQ(desktopStream(&pixels.p, &header.p), 1);
  KORV_BITMAPINFOHEADER h;
  std::memcpy(&h, header.p, sizeof h);
  EXPECT_EQ(h.biWidth, 1366);
  EXPECT_EQ(h.biHeight, 768);
  EXPECT_EQ(h.biBitCount, 24);
  EXPECT_EQ(h.biSizeImage, 4100u * 768u);
  const auto* px = static_cast<const uint8_t*>(pixels.p);
  for (size_t at : {size_t(0), size_t(4100 * 767 + 1365 * 3), size_t(4100 * 300 + 600 * 3)}) {
    EXPECT_EQ(px[at], 0x80);  // blue, green, red
    EXPECT_EQ(px[at + 1], 0x40);
    EXPECT_EQ(px[at + 2], 0x20);
  }
  ASSERT_EQ(desktopFile(Path("desk.bmp").c_str()), 1);
  EXPECT_EQ(Shell("identify -format '%m %w %h %[pixel:p{5,5}]' " + Path("desk.bmp")),
            "BMP3 1366 768 srgb(32,64,128)");
}

}  // namespace
