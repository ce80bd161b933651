// The motion monitor definition file and the camera settings.
#include <gtest/gtest.h>

#include <regex>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/viscasim.h"
#include "korvmotion/evictrl.h"
#include "korvmotion/evireadcmd.h"
#include "korvmotion/mdmondat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;

class MdMonDatTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    fs::create_directories(Install() / "lib" / "mdetect");
    file_ = (Install() / "lib" / "mdetect" / "MDMonDat_1.dat").string();
  }
  std::string FileText() { return korv::codec::TextFromCp932(ReadFileBytes(file_)); }
  // Keys of one section in file order.
  std::vector<std::string> KeysOf(const std::string& section) {
    std::vector<std::string> keys;
    TKorvIniFile(file_).ReadSection(section, keys);
    return keys;
  }
  std::string file_;
};

TEST(MdMonCommaText, PositionsMailsAndHalfHours) {
  TKorvCaminf p;
  p.Name = "front door";
  p.Pan = -1024;
  p.Tilt = 291;
  p.Zoom = 512;
  EXPECT_EQ(p.ToCommaText(), "\"front door\",-1024,291,512,0,1,1,1,2,15,0,3,0,1,1,1,,0");
  TKorvCaminf q;
  q.FromCommaText(p.ToCommaText());
  EXPECT_EQ(q.Name, "front door");
  EXPECT_EQ(q.Pan, -1024);
  EXPECT_EQ(q.Comment, "");
  q.FromCommaText("gate,1,2,3,1,3,0,0,4,5,6,7,2,8,3,10");  // 16 fields
  EXPECT_EQ(q.Comment, "");
  EXPECT_FALSE(q.ZoomChange);
  EXPECT_EQ(q.CaptureCount, 3);
  EXPECT_EQ(q.CaptureInterval, 10);
  q.FromCommaText("gate,1,2,3,1,3,0,0,4,5,6,7,2,8,3,10,\"a \"\"b\"\"\",1");
  EXPECT_EQ(q.Comment, "a \"b\"");
  EXPECT_TRUE(q.ZoomChange);
  EXPECT_THROW(q.FromCommaText("gate,1,2,3,1,3,0,0,4,5,6,7,2,8,3"), std::exception);
  EXPECT_THROW(q.FromCommaText("gate,x,2,3,1,3,0,0,4,5,6,7,2,8,3,10"), std::exception);

  TKorvMDMonSchTime t("2200");
  t.MonType = 3;
  t.Detect = true;
  EXPECT_EQ(t.ToCommaText(), "3,,1,EOD");
  TKorvMDMonSchTime u("2200");
  u.FromCommaText("3,,1,EOD");
  EXPECT_EQ(u.SectionName, "");
  EXPECT_EQ(u.MonType, 3);
  EXPECT_THROW(u.FromCommaText("3,0001"), std::exception);

  TKorvMDMonMail m;
  m.FromCommaText("a@example.com+b@example.com,mail.txt,1");
  EXPECT_EQ(m.Address, "a@example.com+b@example.com");
  EXPECT_TRUE(m.Attach);
  EXPECT_EQ(m.ToCommaText(), "a@example.com+b@example.com,mail.txt,1");
}

TEST_F(MdMonDatTest, DefinitionSavesInTableOrderAndLoadsBack) {
  TKorvMDMonGroup g(file_);
  g.Comment = "entrance watch";
  g.UseTel = true;
  g.TelNo = "0311112222+0322223333";
  g.TelMessage = "spoken text";
  g.TelMessageType = 1;
  g.UseBell = true;
  g.CmdList = {"/bin/echo ~CameraPosition~", "/bin/true"};
  auto m = std::make_unique<TKorvMDMonMail>();
  m->Address = "ops@example.com";
  g.MailList.Add(std::move(m));
  auto p = std::make_unique<TKorvCaminf>();
  p->Name = "gate";
  g.Add(std::move(p));
  g.Save();
  ASSERT_TRUE(std::regex_match(g.SectionName, std::regex("[0-9]{4}")));
  EXPECT_NE(g.SectionName, "9999");
  const auto keys = KeysOf(g.SectionName);
  ASSERT_GE(keys.size(), 64u);
  EXPECT_EQ(keys.front(), "Comment");
  auto at = [&](const std::string& k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
  EXPECT_EQ(at("ExCmdEntry0"), at("UseCommand") + 1);
  EXPECT_EQ(at("ExCmdEntry1"), at("UseCommand") + 2);
  EXPECT_EQ(at("UsePLamp"), at("UseCommand") + 3);
  EXPECT_EQ(at("MailEntry0"), at("WebImageFile") + 1);
  EXPECT_EQ(keys.back(), "CamPos0");

  // Saved again: the same section, the keys in the same order, nothing doubled.
  const std::string section = g.SectionName;
  g.CmdList.pop_back();
  g.Save();
  EXPECT_EQ(g.SectionName, section);
  auto keys2 = KeysOf(section);
  EXPECT_EQ(keys2.size(), keys.size() - 1);
  EXPECT_EQ(std::count(keys2.begin(), keys2.end(), "ExCmdEntry1"), 0);

  TKorvMDMonGroup r(file_);
  r.Load(section);
  EXPECT_EQ(r.Comment, "entrance watch");
  EXPECT_EQ(r.TelNo, "0311112222+0322223333");
  EXPECT_EQ(r.TelMessageType, 1);
  EXPECT_TRUE(r.UseBell);
  EXPECT_EQ(r.CmdList, std::vector<std::string>{"/bin/echo ~CameraPosition~"});
  ASSERT_EQ(r.MailList.Count(), 1);
  EXPECT_EQ(r.MailList[0]->Address, "ops@example.com");
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r.Get(0)->Name, "gate");

  // Copy and paste: a new section with the same settings and lists.
  TKorvMDMonGroup copy(file_);
  copy.Assign(r);
  copy.Save();
  EXPECT_NE(copy.SectionName, section);
  TKorvMDMonGroup back(file_);
  back.Load(copy.SectionName);
  EXPECT_EQ(back.TelMessage, "spoken text");
  EXPECT_EQ(back.TelMessageType, 1);
  EXPECT_TRUE(back.UseBell);
  EXPECT_EQ(back.CmdList, r.CmdList);
  EXPECT_EQ(back.Count(), 1);
  EXPECT_EQ(back.MailList.Count(), 1);
}

TEST_F(MdMonDatTest, EmptyListsAndEntriesInFileOrder) {
  korv::test::WriteFileBytes(file_,
                             "[0001]\r\nComment=x\r\nMailEntry7=b@example.com,,0\r\n"
                             "MailEntry2=a@example.com,,1\r\nMDMonType=zz\r\n");
  TKorvMDMonGroup g(file_);
  g.Load("0001");
  ASSERT_EQ(g.MailList.Count(), 2);
  EXPECT_EQ(g.MailList[0]->Address, "b@example.com");
  EXPECT_EQ(g.MailList[1]->Address, "a@example.com");
  EXPECT_EQ(g.MDMonType, 1);  // no number: the default
  TKorvMDMonGroup empty(file_);
  empty.Save();
  for (const auto& k : KeysOf(empty.SectionName)) {
    EXPECT_NE(k.rfind("MailEntry", 0), 0u);
    EXPECT_NE(k.rfind("CamPos", 0), 0u);
    EXPECT_NE(k.rfind("ExCmdEntry", 0), 0u);
  }
  korv::test::WriteFileBytes(file_, "[0002]\r\nCamPos0=gate,1,2\r\n");
  TKorvMDMonGroup bad(file_);
  EXPECT_THROW(bad.Load("0002"), std::exception);
}

TEST_F(MdMonDatTest, DaysAndCommonSection) {
  TKorvMDMonSchList list(file_);
  list.SerialPortNo = 2;
  list.CameraType = 9;
  list.CapDriverName = "Stand-in camera";
  list.SaveCommonSettings();
  TKorvMDMonSchDay day;
  day.DayKey = "MON";
  for (const char* k : {"2200", "2230", "2300"}) {
    auto t = std::make_unique<TKorvMDMonSchTime>(k);
    t->SectionName = "0001";
    t->MonType = 3;
    t->Detect = true;
    day.Add(std::move(t));
  }
  day.Save(file_);
  EXPECT_EQ(day.SectionName, "SCH-MON");

  TKorvMDMonSchList r(file_);
  r.Load();
  EXPECT_EQ(r.SerialPortNo, 2);
  EXPECT_EQ(r.CameraType, 9);
  EXPECT_EQ(r.CapDriverName, "Stand-in camera");
  ASSERT_NE(r.FindDay("MON"), nullptr);
  EXPECT_EQ(r.FindDay("TUE"), nullptr);
  EXPECT_EQ(r.FindDay("MON")->Count(), 3);
  ASSERT_NE(r.FindDay("MON")->FindTime("22:30"), nullptr);
  EXPECT_EQ(r.FindDay("MON")->FindTime("22:30")->SectionName, "0001");

  TKorvMDMonSchDay* mon = r.FindDay("MON");
  for (const char* k : {"2200", "2230", "2300"}) mon->DeleteTime(k);
  mon->Save(file_);
  std::vector<std::string> sections;
  TKorvIniFile(file_).ReadSections(sections);
  EXPECT_EQ(std::count(sections.begin(), sections.end(), "SCH-MON"), 0);
}

// The camera settings on the installation that korvinit makes.
TEST_F(MdMonDatTest, CameraSettingsOnTheReferenceInstallation) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  TKorvRegDat::Reset();
  TKorvMDMonSetting s;
  ASSERT_NO_THROW(s.Load(Install().string()));
  EXPECT_EQ(s.CaptureCycle, 5);
  EXPECT_EQ(s.CaptureType, 1);
  EXPECT_EQ(s.MotionFolder, (Install() / "Image" / "Motion").string());
  EXPECT_EQ(s.CaptureFolder, (Install() / "Image" / "Capture").string());
  EXPECT_EQ(s.CustomMail, (Install() / "data/Template/CameraMail.txt").string());
  EXPECT_TRUE(fs::exists(s.CustomMail));
  EXPECT_TRUE(fs::exists(s.CustomTel));
  TKorvMDMonGroup g(file_);
  EXPECT_EQ(g.CaptureWaitCycle, 5);
  EXPECT_EQ(g.CaptureWaitCycleType, 1);

  // Without the motion folder key: an error behind the registry prefix, the
  // later values at their defaults.
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Camera\\Setting\\ImageLog\\Motion"));
  TKorvMDMonSetting t;
  try {
    t.Load(Install().string());
    FAIL() << "no error";
  } catch (const TKorvException& e) {
    EXPECT_EQ(e.Message(), std::string(kKorvRegReadErrorPrefix) + "レジストリキー" + std::string(kKorvRootKey) +
                               "\\Camera\\Setting\\ImageLog\\Motionが開けません");
  }
  EXPECT_EQ(t.CaptureCycle, 1);
  EXPECT_EQ(t.CustomMail, "");
  EXPECT_EQ(t.Calender, nullptr);
  TKorvMDMonGroup h(file_);
  EXPECT_EQ(h.CaptureWaitCycle, 1);
}

// A stored position driven to on the simulated camera and read back.
TEST_F(MdMonDatTest, PositionMovesAndReadsTheCamera) {
  korv::test::ViscaSim sim(1);
  CKorvCOM com;
  ASSERT_TRUE(com.OpenDevice(sim.DevicePath()));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto ev = korv::NamedEvent::Create("", true, false);
  auto stop = korv::NamedEvent::Create("", true, false);
  std::atomic<int> counter{0};
  TKorvEVIReadCmd reader(&com, false, false, stop.get(), {EVIRoute{fds[1], ev.get(), 1, &counter}});
  TKorvEVICtrl cam(&com, &counter, false, nullptr, ev.get(), fds[0], 1);
  TKorvCaminf p;
  p.Pan = 300;
  p.Tilt = -50;
  p.Zoom = 640;
  p.BackLight = true;
  p.YLevel = 4;
  p.RefreshMode = 2;
  EXPECT_TRUE(p.MoveCamera(&cam)) << cam.LastErrorText();
  EXPECT_TRUE(p.ApplyMDSettings(&cam)) << cam.LastErrorText();
  auto st = sim.State(1);
  EXPECT_EQ(st.pan, 300);
  EXPECT_EQ(st.tilt, -50);
  EXPECT_EQ(st.zoom, 640);
  EXPECT_TRUE(st.backlight);
  EXPECT_EQ(st.mdLevels[0x0B], 4);
  EXPECT_EQ(st.mdLevels[0x10], 2);
  sim.Change(1, [](auto& s) { s.pan = 7; s.zoom = 9; s.backlight = false; });
  TKorvCaminf r;
  EXPECT_TRUE(r.ReadFromCamera(&cam));
  EXPECT_EQ(r.Pan, 7);
  EXPECT_EQ(r.Tilt, -50);
  EXPECT_EQ(r.Zoom, 9);
  EXPECT_FALSE(r.BackLight);
  // A camera that never reaches the position: six moves, then the zoom.
  sim.AddRule(korv::test::ViscaRule::For("090612").Inquiry({0, 0, 0, 0, 0, 0, 0, 0}));
  sim.ClearPackets();
  EXPECT_TRUE(p.MoveCamera(&cam));
  EXPECT_EQ(sim.CountPackets("810106021814"), 6);
  EXPECT_FALSE(p.MoveCamera(nullptr));
  reader.Stop();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
