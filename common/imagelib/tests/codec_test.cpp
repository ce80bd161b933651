// Pictures against independent tools: djpeg decodes what we encode,
// ImageMagick compares what we convert with the reference picture. The
// stored frames were made from the reference by ffmpeg (tests/fixtures/README).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korvimage/avi.h"
#include "korvimage/codec.h"

namespace {

namespace fs = std::filesystem;
using korv::image::Bytes;
using korv::image::Picture;

const fs::path kFixtures = KORV_IMAGE_FIXTURES;

std::string Fixture(const char* name) { return korv::test::ReadFileBytes(kFixtures / name); }

// Runs a tool; its exit code and what it wrote on stdout and stderr.
int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
  const fs::path out = fs::temp_directory_path() / ("korvimg-" + std::to_string(::getpid()) + ".out");
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  o.stderrSpec = korv::StdioSpec::ToFile(out.string() + ".err");
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return -1;
  auto st = p->Wait(60000);
  if (output) *output = korv::test::ReadFileBytes(out) + korv::test::ReadFileBytes(out.string() + ".err");
  fs::remove(out);
  fs::remove(out.string() + ".err");
  return st ? st->code : -1;
}

// ImageMagick's normalised root-mean-square difference (0 same, 1 opposite).
double Rmse(const fs::path& a, const fs::path& b) {
  std::string out;
  RunTool({"compare", "-metric", "RMSE", a.string(), b.string(), "null:"}, &out);
  const auto open = out.find('(');
  return open == std::string::npos ? 1.0 : std::atof(out.c_str() + open + 1);
}

class CodecTest : public korv::test::KorvTest {
 protected:
  fs::path Tmp(const char* name) { return inst_->Base() / name; }
  Picture Ref() {
    Picture p;
    const std::string s = Fixture("ref.ppm");
    EXPECT_TRUE(korv::image::DecodePpm(Bytes(s), p));
    return p;
  }
};

TEST_F(CodecTest, StoredCaptureFramesConvertToTheReference) {
  const Picture ref = Ref();
  ASSERT_EQ(ref.width, 64);
  ASSERT_EQ(ref.height, 48);
  // Each against the picture ffmpeg makes of the same frame.
  struct Case {
    const char* file;
    const char* reference;
    double limit;
  } cases[] = {{"frame.yuyv", "frame.yuyv.ppm", 0.01},
               {"frame.rgb24", "ref.ppm", 0.0001},
               {"frame.mjpeg", "frame.mjpeg.ppm", 0.01}};
  for (const auto& c : cases) {
    const std::string frame = Fixture(c.file);
    Picture pic;
    std::string err;
    const std::string name = c.file;
    bool ok = name.ends_with("yuyv")    ? korv::image::FromYuyv(Bytes(frame), 64, 48, pic, &err)
              : name.ends_with("rgb24") ? korv::image::FromRgb24(Bytes(frame), 64, 48, pic, &err)
                                        : korv::image::DecodeJpeg(Bytes(frame), pic, &err);
    ASSERT_TRUE(ok) << c.file << ": " << err;
    const fs::path out = Tmp("frame.ppm");
    korv::test::WriteFileBytes(out, korv::image::EncodePpm(pic));
    EXPECT_LT(Rmse(kFixtures / c.reference, out), c.limit) << c.file;
    EXPECT_LT(Rmse(kFixtures / "ref.ppm", out), 0.06) << c.file;
  }
}

TEST_F(CodecTest, JpegIsBaselineAndDecodesWithDjpeg) {
  const Picture ref = Ref();
  std::string jpeg;
  ASSERT_TRUE(korv::image::EncodeJpeg(ref, 90, jpeg));
  const fs::path file = Tmp("pic.jpg");
  korv::test::WriteFileBytes(file, jpeg);
  const fs::path decoded = Tmp("pic.ppm");
  ASSERT_EQ(RunTool({"djpeg", "-pnm", "-outfile", decoded.string(), file.string()}), 0);
  // The same picture cjpeg makes at quality 90.
  const fs::path theirs = Tmp("cjpeg.jpg"), theirsDecoded = Tmp("cjpeg.ppm");
  ASSERT_EQ(RunTool({"cjpeg", "-quality", "90", "-outfile", theirs.string(), (kFixtures / "ref.ppm").string()}), 0);
  ASSERT_EQ(RunTool({"djpeg", "-pnm", "-outfile", theirsDecoded.string(), theirs.string()}), 0);
  EXPECT_LT(Rmse(theirsDecoded, decoded), 0.01);
  EXPECT_LT(Rmse(kFixtures / "ref.ppm", decoded), 0.15);  // a small sharp test pattern at 4:2:0
  std::string info;
  RunTool({"identify", "-verbose", file.string()}, &info);
  EXPECT_NE(info.find("Quality: 90"), std::string::npos) << info.substr(0, 400);
  EXPECT_NE(info.find("Interlace: None"), std::string::npos);
  // baseline: start-of-frame 0xFFC0
  EXPECT_NE(jpeg.find("\xFF\xC0"), std::string::npos);
  EXPECT_EQ(jpeg.find("\xFF\xC2"), std::string::npos);
}

TEST_F(CodecTest, BitmapRoundTripAndImageMagickReadsIt) {
  const Picture ref = Ref();
  const std::string bmp = korv::image::EncodeBmp(ref);
  const fs::path file = Tmp("pic.bmp");
  korv::test::WriteFileBytes(file, bmp);
  EXPECT_LT(Rmse(kFixtures / "ref.ppm", file), 0.0001);
  Picture back;
  ASSERT_TRUE(korv::image::DecodeAny(Bytes(bmp), back));
  EXPECT_EQ(back.rgb, ref.rgb);
  // A 32-bit top-down bitmap made by ImageMagick.
  const fs::path bmp32 = Tmp("pic32.bmp");
  ASSERT_EQ(RunTool({"/usr/bin/convert", (kFixtures / "ref.ppm").string(), "-alpha", "on", "-define",
                 "bmp:format=bmp4", bmp32.string()}),
            0);
  Picture p32;
  std::string err;
  ASSERT_TRUE(korv::image::DecodeAny(Bytes(korv::test::ReadFileBytes(bmp32)), p32, &err)) << err;
  EXPECT_EQ(p32.rgb, ref.rgb);
}

// ffprobe reads the Motion-JPEG AVI with its frame count and size.
TEST_F(CodecTest, AviFramesAreReadByFfprobe) {
  const Picture ref = Ref();
  std::string jpeg;
  ASSERT_TRUE(korv::image::EncodeJpeg(ref, 90, jpeg));
  const fs::path file = Tmp("CP_x.avi");
  korv::image::AviWriter avi;
  ASSERT_TRUE(avi.Open(file.string(), ref.width, ref.height, 1000));
  EXPECT_FALSE(korv::image::AviWriter().Open(file.string(), 64, 48, 1000));  // never replaced
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(avi.AddFrame(jpeg));
  ASSERT_TRUE(avi.Close());
  std::string out;
  ASSERT_EQ(RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=codec_name,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1",
                     file.string()},
                    &out),
            0)
      << out;
  EXPECT_NE(out.find("codec_name=mjpeg"), std::string::npos) << out;
  EXPECT_NE(out.find("width=64"), std::string::npos);
  EXPECT_NE(out.find("height=48"), std::string::npos);
  EXPECT_NE(out.find("nb_read_frames=5"), std::string::npos) << out;
  // The third frame decodes to the reference.
  const fs::path frame = Tmp("frame3.ppm");
  ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-i", file.string(), "-vf", "select=eq(n\\,2)", "-frames:v", "1",
                     "-pix_fmt", "rgb24", frame.string()}),
            0);
  EXPECT_LT(Rmse(kFixtures / "ref.ppm", frame), 0.15);
}

TEST(CodecRefusals, BadInputsGiveErrors) {
  const std::string ppm = korv::image::EncodePpm(Picture{2, 2, std::vector<uint8_t>(12, 7)});
  const std::string bmp = korv::image::EncodeBmp(Picture{2, 2, std::vector<uint8_t>(12, 7)});
  Picture pic;
  std::string jpeg;
  ASSERT_TRUE(korv::image::EncodeJpeg(Picture{8, 8, std::vector<uint8_t>(192, 100)}, 90, jpeg));
  std::string tallest = bmp;  // top-down with the most negative height
  tallest.replace(22, 4, std::string("\x00\x00\x00\x80", 4));
  const std::string cases[] = {"",
                               tallest,
                               "GIF89a",
                               ppm.substr(0, ppm.size() - 1),
                               "P6\n99999999 2\n255\n",
                               bmp.substr(0, bmp.size() - 2),
                               bmp.substr(0, 30),
                               jpeg.substr(0, jpeg.size() / 2),
                               std::string("\xFF\xD8\xFF\xE0", 4)};
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(korv::image::DecodeAny(Bytes(c), pic, &err)) << c.size();
    EXPECT_FALSE(err.empty());
  }
  std::string err;
  EXPECT_FALSE(korv::image::FromYuyv(Bytes(std::string(10, 'x')), 4, 4, pic, &err));
  EXPECT_FALSE(korv::image::EncodeJpeg(Picture{}, 90, jpeg, &err));
}

}  // namespace
