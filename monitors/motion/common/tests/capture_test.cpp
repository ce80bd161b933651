// Capture drivers: the stand-ins of the system root after the video
// devices, frames taken in name order round and round; V4L2 frames in their
// three formats converted (devices themselves only where one exists).
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <filesystem>

#include "korv/test/fixture.h"
#include "korvimage/codec.h"
#include "korvmotion/capture.h"

namespace {

namespace fs = std::filesystem;
// The build defines the folder; it holds the same 64 by 48 picture size in several encodings.
const fs::path kFixtures = KORV_IMAGE_FIXTURES;

class CaptureTest : public korv::test::KorvTest {};

TEST_F(CaptureTest, StandInsAreListedAndCycleThroughTheirFrames) {
  const fs::path frames = inst_->Base() / "frames";
  fs::create_directories(frames);
  // Two pixels, three bytes each. PPM and BMP store them without loss, so the grabbed bytes can be
  // compared exactly.
  korv::image::Picture red{2, 1, {255, 0, 0, 255, 0, 0}}, blue{2, 1, {0, 0, 255, 0, 0, 255}};
  korv::test::WriteFileBytes(frames / "a.ppm", korv::image::EncodePpm(red));
  korv::test::WriteFileBytes(frames / "b.bmp", korv::image::EncodeBmp(blue));
  // The third frame is recognised below by its width, 64 instead of 2.
  korv::test::WriteFileBytes(frames / "c.jpg", korv::test::ReadFileBytes(kFixtures / "frame.mjpeg"));
  // Must be passed over: the fourth Grab has to be the red picture again, not an error.
  korv::test::WriteFileBytes(frames / "notes.txt", "not a frame");
  fs::create_directories(SysRoot() / "capture");
  // The relative folder counts from the capture directory, so it leads to frames-rel in the system
  // root, which is linked to the frames below.
  korv::test::WriteFileBytes(SysRoot() / "capture" / "standin1.ini",
                             "[StandIn]\r\nName=Desk camera\r\nVersion=2.1\r\nFolder=../frames-rel\r\n");
  fs::create_directory_symlink(frames, SysRoot() / "frames-rel");
  // Neither this file nor the next may be listed: this one has an empty name, the next a file name
  // that does not begin with standin.
  korv::test::WriteFileBytes(SysRoot() / "capture" / "standin2.ini", "[StandIn]\r\nName=\r\nFolder=/x\r\n");
  korv::test::WriteFileBytes(SysRoot() / "capture" / "other.ini", "[StandIn]\r\nName=Ignored\r\nFolder=/x\r\n");
  const auto drivers = EnumerateCaptureDrivers();
  std::vector<CaptureDriverInfo> standIns;
  for (const auto& d : drivers)
    if (d.standIn) standIns.push_back(d);
  ASSERT_EQ(standIns.size(), 1u);
  EXPECT_EQ(standIns[0].name, "Desk camera");
  EXPECT_EQ(standIns[0].version, "2.1");
  EXPECT_FALSE(drivers.back().device.empty());
  EXPECT_TRUE(drivers.back().standIn);  // listed after the devices
  std::string err;
  auto source = OpenCaptureSource(standIns[0], err);
  ASSERT_TRUE(source) << err;
  korv::image::Picture p;
  ASSERT_TRUE(source->Grab(p, err)) << err;
  EXPECT_EQ(p.rgb, red.rgb);
  ASSERT_TRUE(source->Grab(p, err)) << err;
  EXPECT_EQ(p.rgb, blue.rgb);
  ASSERT_TRUE(source->Grab(p, err)) << err;
  EXPECT_EQ(p.width, 64);
  ASSERT_TRUE(source->Grab(p, err)) << err;
  EXPECT_EQ(p.rgb, red.rgb);  // round again

  // The folder is emptied while the source is open. Grab must fail with a message instead of
  // giving out a frame it served before.
  fs::remove_all(frames);
  fs::create_directories(frames);
  EXPECT_FALSE(source->Grab(p, err));
  EXPECT_NE(err.find("no frame files"), std::string::npos);
  // A folder that does not exist already fails on opening, before any Grab.
  CaptureDriverInfo gone{"x", "", (inst_->Base() / "gone").string(), true};
  EXPECT_FALSE(OpenCaptureSource(gone, err));
}

TEST(V4l2Frames, StoredFramesInTheThreeFormats) {
  korv::image::Picture ref, p;
  std::string err;
  const std::string refBytes = korv::test::ReadFileBytes(kFixtures / "ref.ppm");
  ASSERT_TRUE(korv::image::DecodePpm(korv::image::Bytes(refBytes), ref));
  const std::string rgb = korv::test::ReadFileBytes(kFixtures / "frame.rgb24");
  // RGB24 needs no colour conversion, so its pixels must equal the reference exactly. For YUYV and
  // MJPEG one dimension is checked.
  ASSERT_TRUE(ConvertV4l2Frame(V4L2_PIX_FMT_RGB24, reinterpret_cast<const uint8_t*>(rgb.data()), rgb.size(), 64, 48, p, err));
  EXPECT_EQ(p.rgb, ref.rgb);
  const std::string yuyv = korv::test::ReadFileBytes(kFixtures / "frame.yuyv");
  ASSERT_TRUE(ConvertV4l2Frame(V4L2_PIX_FMT_YUYV, reinterpret_cast<const uint8_t*>(yuyv.data()), yuyv.size(), 64, 48, p, err));
  EXPECT_EQ(p.width, 64);
  const std::string mjpeg = korv::test::ReadFileBytes(kFixtures / "frame.mjpeg");
  ASSERT_TRUE(ConvertV4l2Frame(V4L2_PIX_FMT_MJPEG, reinterpret_cast<const uint8_t*>(mjpeg.data()), mjpeg.size(), 64, 48, p, err));
  EXPECT_EQ(p.height, 48);
  // Cameras leave the standard Huffman tables out of their frames.
  std::string jpeg;
  ASSERT_TRUE(korv::image::EncodeJpeg(ref, 90, jpeg));
  // The first two bytes are the start-of-image marker, which has no length field; the segments
  // follow.
  std::string bare = jpeg.substr(0, 2);
  // Copies the JPEG segment by segment without its Huffman tables. The big-endian length counts
  // its own two bytes but not the marker: length bytes 00 10 mean 16, so the next segment starts
  // 18 bytes on.
  for (size_t i = 2; i + 4 <= jpeg.size();) {
    const uint8_t marker = static_cast<uint8_t>(jpeg[i + 1]);
    // Start of scan: compressed data follows, which is not divided into such segments, so the rest
    // is copied whole.
    if (marker == 0xDA) {
      bare += jpeg.substr(i);
      break;
    }
    const size_t len = (static_cast<uint8_t>(jpeg[i + 2]) << 8) | static_cast<uint8_t>(jpeg[i + 3]);
    // 0xC4 marks a Huffman table segment.
    if (marker != 0xC4) bare += jpeg.substr(i, 2 + len);
    i += 2 + len;
  }
  ASSERT_EQ(bare.find("\xFF\xC4"), std::string::npos);
  korv::image::Picture fromBare, fromFull;
  ASSERT_TRUE(ConvertV4l2Frame(V4L2_PIX_FMT_MJPEG, reinterpret_cast<const uint8_t*>(bare.data()), bare.size(), 64, 48,
                               fromBare, err))
      << err;
  ASSERT_TRUE(korv::image::DecodeJpeg(korv::image::Bytes(jpeg), fromFull));
  // Equal pixels show that the tables put in for the bare frame are the ones the full frame
  // carries.
  EXPECT_EQ(fromBare.rgb, fromFull.rgb);
  // YUYV takes two bytes a pixel, so 64 by 48 needs 6144; 100 must be refused, not read past.
  EXPECT_FALSE(ConvertV4l2Frame(V4L2_PIX_FMT_YUYV, reinterpret_cast<const uint8_t*>(yuyv.data()), 100, 64, 48, p, err));
  // A format outside the three is refused, here with no data at all.
  EXPECT_FALSE(ConvertV4l2Frame(V4L2_PIX_FMT_NV12, nullptr, 0, 64, 48, p, err));
}

// A real video device: where one exists, a frame comes from it (the list
// also reads the stand-ins of a system root: this test's own).
TEST_F(CaptureTest, GrabsAFrameFromAVideoDeviceWhereOneExists) {
  std::vector<CaptureDriverInfo> devices;
  for (const auto& d : EnumerateCaptureDrivers())
    if (!d.standIn) devices.push_back(d);
  // Skipped, not failed, so that the suite also runs on machines without a camera.
  if (devices.empty()) GTEST_SKIP() << "no capturing /dev/video* here (and no module for a virtual one)";
  std::string err;
  auto source = OpenCaptureSource(devices[0], err);
  ASSERT_TRUE(source) << err;
  korv::image::Picture p;
  ASSERT_TRUE(source->Grab(p, err)) << err;
  EXPECT_FALSE(p.Empty());
}

}  // namespace
