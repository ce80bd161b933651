// The device monitor data: entry texts of the four kinds (optional fields,
// quoting, IP ports, the reading's errors), DevMon.dat against CP932
// fixtures written by Python's codec (tests/fixtures/make_fixtures.py),
// refused saves, a save killed half-way, and what devmonsvc's own readers
// make of the saved file on an installation made by korvinit.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "DevMonDat.h"
#include "korv/test/fixture.h"
#include "korvdevmon/common.h"
#include "korvdevmon/kind.h"
#include "korvdevmon/kinds.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_DEVMONDAT_FIXTURES) / name); }

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(none)";
}

class DevMonData : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    dir_ = (Install() / "lib" / "DevMon").string();
    fs::create_directories(dir_);
  }
  std::string Dat() const { return ReadFileBytes(fs::path(dir_) / "DevMon.dat"); }
  void Put(const std::string& fixture) { WriteFileBytes(fs::path(dir_) / "DevMon.dat", Fixture(fixture)); }
  void Calendar(const std::string& name) { TKorvCalender().SaveToFile(KorvJoinPath(dir_, name)); }
  void Schedule(const std::string& name) { TKorvMonSchedule().SaveToFile(KorvJoinPath(dir_, name)); }
  std::string dir_;
};

TEST(DevMonEntryText, SplitAndJoin) {
  struct Case {
    std::string text;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"a,,c,", {"a", "", "c", ""}},
      {" a , b ", {"a", "b"}},
      {"\"x, \"\"y\"\"\",z", {"x, \"y\"", "z"}},
      {"\"説明 1\",ｶﾅ", {"説明 1", "ｶﾅ"}},
      {"", {}},
      {",", {"", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(DevMonSplitEntry(c.text), c.fields) << c.text;
  EXPECT_EQ(DevMonJoinEntry({"a", "", "b c", "q\"", "x,y", "\t"}), "a,,\"b c\",\"q\"\"\",\"x,y\",\"\t\"");
  EXPECT_EQ(DevMonJoinEntry({"1", ""}), "1,");
}

TEST(DevMonEntryText, ItemsReadOptionalFieldsAndRefuseBadOnes) {
  TKorvDevMonItemService s;
  s.SetEntryText("192.0.2.1,1800,ENC");
  EXPECT_EQ(s.Comment, "");
  EXPECT_FALSE(s.FirstNotify);
  s.Comment = "a, \"b\"";
  s.FirstNotify = true;
  TKorvDevMonItemService back;
  back.SetEntryText(s.GetEntryText());
  EXPECT_EQ(back.Comment, "a, \"b\"");
  EXPECT_TRUE(back.FirstNotify);

  TKorvDevMonItemMServ m;
  m.SMTPProtocol = m.POP3Protocol = 3;
  m.SMTPVerifyCert = m.POP3VerifyCert = false;
  m.SetEntryText("2,0,,25,0,,110,,,pop,110,acc,ENC");
  EXPECT_EQ(m.POP3ServerName, "pop");
  EXPECT_EQ(m.POP3Password, "ENC");
  // Optional fields missing keep what the item held.
  EXPECT_EQ(m.SMTPProtocol, 3);
  EXPECT_FALSE(m.POP3VerifyCert);
  TKorvDevMonItemMServ fresh;
  fresh.SetEntryText("2,0,,25,0,,110,,,pop,110,acc,ENC");
  EXPECT_EQ(fresh.SMTPProtocol, 1);
  EXPECT_EQ(fresh.POP3Protocol, 1);
  EXPECT_TRUE(fresh.SMTPVerifyCert && fresh.POP3VerifyCert);
  EXPECT_EQ(DevMonSplitEntry(fresh.GetEntryText()).size(), 18u);

  TKorvDevMonItemModem ip;
  ip.SetEntryText("1,0,IP4_192.0.2.9,2,1,");
  EXPECT_TRUE(ip.IsIPPort);
  EXPECT_EQ(ip.IPAddress, "192.0.2.9");
  EXPECT_EQ(ip.ComPortNo, 1);
  EXPECT_EQ(ip.LineNumber, "");
  EXPECT_EQ(ip.GetEntryText(), "1,0,IP4_192.0.2.9,2,1,");
  EXPECT_EQ(ip.GetPortText(), "192.0.2.9");
  TKorvDevMonItemModem com;
  com.SetEntryText("0,1,7,4,2,0311112222");
  EXPECT_FALSE(com.IsIPPort);
  EXPECT_EQ(com.GetPortText(), "COM7");
  EXPECT_EQ(com.GetModemTypeText(), "TP2");
  EXPECT_EQ(com.GetPortTypeText(), "受発信");
  com.ModemType = 5, com.PortType = 3;
  EXPECT_EQ(com.GetModemTypeText(), "");
  EXPECT_EQ(com.GetPortTypeText(), "");
  EXPECT_TRUE(ip.SamePort(ip));
  EXPECT_FALSE(ip.SamePort(com));

  struct Bad {
    std::function<void(std::string_view)> set;
    std::string text, error;
  } bad[] = {
      {[](std::string_view t) { TKorvDevMonItemService().SetEntryText(t); }, "a,1", "リストのインデックスが範囲を超えています (2)"},
      {[](std::string_view t) { TKorvDevMonItemService().SetEntryText(t); }, "a,1,,c,", "'' は整数ではありません"},
      {[](std::string_view t) { TKorvDevMonItemPlamp().SetEntryText(t); }, "0,x,0,,,1,1,1", "'x' は整数ではありません"},
      {[](std::string_view t) { TKorvDevMonItemPlamp().SetEntryText(t); }, "0,0,0,,,1,1", "リストのインデックスが範囲を超えています (7)"},
      {[](std::string_view t) { TKorvDevMonItemModem().SetEntryText(t); }, "1,0,COM3,0,1,", "'COM3' は整数ではありません"},
      {[](std::string_view t) { TKorvDevMonItemModem().SetEntryText(t); }, "1,0,3,0,1", "リストのインデックスが範囲を超えています (5)"},
      {[](std::string_view t) { TKorvDevMonItemMServ().SetEntryText(t); }, "1,,h,25,0,,110,,,,110,,", "'' は整数ではありません"},
      {[](std::string_view t) { TKorvDevMonItemMServ().SetEntryText(t); }, "1,0,h,99999999999,0,,110,,,,110,,",
       "'99999999999' は整数ではありません"},
  };
  for (const Bad& b : bad) EXPECT_EQ(ErrorOf([&] { b.set(b.text); }), b.error) << b.text;
}

TEST_F(DevMonData, PlampPasswordTravelsEncipheredAndLocationTexts) {
  TKorvDevMonItemPlamp p;
  p.SetEntryText("0,0,0,,,1,1,1");
  EXPECT_EQ(p.Comment, "");
  EXPECT_EQ(p.UserName, "");
  EXPECT_EQ(p.Password, "");
  EXPECT_EQ(DevMonSplitEntry(p.GetEntryText()).size(), 12u);
  EXPECT_EQ(p.GetLocationText(), "標準のﾎﾟｰﾄ");
  p.ComPort = 3;
  EXPECT_EQ(p.GetLocationText(), "COM3");
  p.PlampType = 1, p.IPAddress = "192.0.2.7";
  EXPECT_EQ(p.GetLocationText(), "192.0.2.7");
  p.PlampType = 2;
  EXPECT_EQ(p.GetLocationText(), " **ERROR** ");

  p.PlampType = 1, p.ConverterType = 3, p.UserName = "admin", p.Password = "秘密 pw,1";
  const std::string text = p.GetEntryText();
  EXPECT_EQ(text.find("秘密"), std::string::npos);
  const std::vector<std::string> f = DevMonSplitEntry(text);
  ASSERT_EQ(f.size(), 12u);
  EXPECT_EQ(TKorvCrypt().Decode(f[11]), "秘密 pw,1");
  TKorvDevMonItemPlamp back;
  back.SetEntryText(text);
  EXPECT_EQ(back.Password, "秘密 pw,1");
  // The service deciphers the same field.
  const korv::devmon::PlampEntry e = korv::devmon::ParsePlampEntry(text);
  EXPECT_EQ(e.password, "秘密 pw,1");
  EXPECT_EQ(e.user, "admin");
}

TEST_F(DevMonData, SavedFileLoadsAndSavesBackByteForByte) {
  Put("devmon_saved.dat");
  Calendar("caldev_serv.tca");
  Schedule("schdev_plamp.tsh");
  Calendar("caldev_modem.tca");
  Schedule("schdev_modem.tsh");
  Calendar("caldev.tca");
  TKorvDevMon d(dir_);
  d.Load();
  ASSERT_TRUE(d.CmnCalendar);
  EXPECT_FALSE(d.CmnSchedule);
  const auto& sv = d.Kinds[kDevKindService];
  EXPECT_EQ(sv.MonitorInterval, 5);
  EXPECT_EQ(sv.MonitorType, 2);
  EXPECT_EQ(sv.MonitorCount, 3);
  EXPECT_TRUE(sv.FirstNotify && sv.UseCalendar && !sv.UseSchedule);
  EXPECT_EQ(sv.AliveNetID, "0001");
  EXPECT_EQ(sv.AliveDtopFrame, 2);
  EXPECT_EQ(sv.AliveTo, "192.0.2.1:1800");
  EXPECT_TRUE(sv.Calendar);
  EXPECT_FALSE(sv.Schedule);
  ASSERT_EQ(sv.Items->Count(), 3);
  auto* s1 = dynamic_cast<TKorvDevMonItemService*>(sv.Items->Get(1));
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1->Comment, "説明, \"引用\" 付き");
  const auto& pl = d.Kinds[kDevKindPlamp];
  EXPECT_EQ(pl.DownNetID, "9998");
  EXPECT_EQ(pl.DownNotifyFile, "下り.txt");
  EXPECT_EQ(pl.DownDtopFrame, 8);
  auto* p2 = dynamic_cast<TKorvDevMonItemPlamp*>(pl.Items->Get(2));
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->ConverterType, 3);
  EXPECT_EQ(p2->UserName, "admin");
  EXPECT_EQ(p2->Comment, "ISA 信号灯");
  auto* m0 = dynamic_cast<TKorvDevMonItemMServ*>(d.Kinds[kDevKindMServ].Items->Get(0));
  ASSERT_TRUE(m0);
  EXPECT_TRUE(m0->NeedCertification);
  EXPECT_EQ(m0->CertAccount, "user1");
  EXPECT_EQ(m0->SMTPProtocol, 2);
  EXPECT_FALSE(m0->SMTPVerifyCert);
  EXPECT_EQ(d.Kinds[kDevKindMServ].MonitorInterval, 100);
  auto* mo1 = dynamic_cast<TKorvDevMonItemModem*>(d.Kinds[kDevKindModem].Items->Get(1));
  ASSERT_TRUE(mo1);
  EXPECT_TRUE(mo1->IsIPPort);
  EXPECT_EQ(d.Kinds[kDevKindModem].CalendarFile, "caldev_modem.tca");
  const std::string before = Dat();
  d.Save();
  EXPECT_EQ(Dat(), before);
  EXPECT_EQ(Dat(), Fixture("devmon_saved.dat"));
}

TEST_F(DevMonData, HandFileLoadsWithGapsAndSavesInKindOrder) {
  Put("devmon_hand.dat");
  Calendar("old.tca");
  TKorvDevMon d(dir_);
  d.Load();
  const auto& sv = d.Kinds[kDevKindService];
  EXPECT_EQ(sv.MonitorInterval, 1);  // "abc" is no number
  EXPECT_FALSE(sv.UseCalendar);
  EXPECT_TRUE(sv.Calendar);  // loaded although unused
  ASSERT_EQ(sv.Items->Count(), 2);
  for (int k = 1; k < 4; ++k) {
    ASSERT_TRUE(d.Kinds[k].Items);
    EXPECT_EQ(d.Kinds[k].Items->Count(), 0);
  }
  d.Save();
  EXPECT_EQ(Dat(), Fixture("devmon_hand_saved.dat"));
  EXPECT_TRUE(fs::exists(fs::path(dir_) / "caldev_serv.tca"));
  EXPECT_TRUE(fs::exists(fs::path(dir_) / "old.tca"));
  EXPECT_EQ(d.Kinds[kDevKindService].CalendarFile, "caldev_serv.tca");
}

TEST_F(DevMonData, MissingFileGivesDefaultsAndFailuresCarryTheirPartsPrefix) {
  {
    TKorvDevMon d(dir_);
    d.Load();
    for (const auto& k : d.Kinds) {
      ASSERT_TRUE(k.Items);
      EXPECT_EQ(k.Items->Count(), 0);
      EXPECT_EQ(k.MonitorCount, 5);
      EXPECT_FALSE(k.Calendar);
    }
    EXPECT_FALSE(d.CmnCalendar);
    d.Save();
    std::vector<std::string> sections = korv::profile::SectionNames(KorvJoinPath(dir_, "DevMon.dat"));
    EXPECT_EQ(sections, (std::vector<std::string>{"SERVICE", "PLAMP", "MSERV", "MODEM"}));
  }
  struct Case {
    std::string file, error;
  } cases[] = {
      {"[PLAMP]\r\nCalendar=gone.tca\r\n", "パトランプ監視情報の読み込みに失敗しました。\n詳細：カレンダーファイル："},
      {"[MODEM]\r\nEntryCount=1\r\nEntry_0=1,0,x,0,1,\r\n",
       "モデム機器監視情報の読み込みに失敗しました。\n詳細：'x' は整数ではありません"},
      {"[MSERV]\r\nEntryCount=1\r\nEntry_0=1,0,h\r\n",
       "メールサーバ監視情報の読み込みに失敗しました。\n詳細：リストのインデックスが範囲を超えています (3)"},
      {"[SERVICE]\r\nSchedule=none.tsh\r\n", "サービス監視情報の読み込みに失敗しました。\n詳細：スケジュールファイル："},
  };
  for (const Case& c : cases) {
    WriteFileBytes(fs::path(dir_) / "DevMon.dat", c.file);
    TKorvDevMon d(dir_);
    EXPECT_EQ(ErrorOf([&] { d.Load(); }).rfind(c.error, 0), 0u) << ErrorOf([&] { d.Load(); });
  }
}

TEST_F(DevMonData, EntryTheServiceWouldCutIsRefusedAndNothingIsWritten) {
  Put("devmon_saved.dat");
  Calendar("caldev_serv.tca");
  Schedule("schdev_plamp.tsh");
  Calendar("caldev_modem.tca");
  Schedule("schdev_modem.tsh");
  TKorvDevMon d(dir_);
  d.Load();
  d.Kinds[kDevKindService].MonitorInterval = 9;
  auto lamp = std::make_unique<TKorvDevMonItemPlamp>();
  lamp->Password = std::string(300, 'p');
  d.Kinds[kDevKindPlamp].Items->Add(std::move(lamp));
  EXPECT_EQ(ErrorOf([&] { d.Save(); }), "パトランプ監視情報の書き込みに失敗しました。\n詳細：エントリが長すぎます (3)");
  EXPECT_EQ(Dat(), Fixture("devmon_saved.dat"));
}

TEST_F(DevMonData, SaveKilledHalfWayLeavesOldOrNew) {
  Put("devmon_hand.dat");
  Calendar("old.tca");
  const std::string hand = Dat();
  auto toggle = [&] {
    TKorvDevMon d(dir_);
    d.Load();
    auto& items = *d.Kinds[kDevKindMServ].Items;
    if (items.Count() == 0) {
      for (int i = 0; i < 40; ++i) {
        auto m = std::make_unique<TKorvDevMonItemMServ>();
        m->SMTPServerName = "smtp" + std::to_string(i) + ".example";
        items.Add(std::move(m));
      }
    } else {
      items.FreeAll();
    }
    d.Save();
  };
  toggle();
  const std::string many = Dat();
  toggle();
  const std::string none = Dat();
  ASSERT_NE(many, none);
  for (int round = 0; round < 10; ++round) {
    auto child = korv::test::ForkChild([&] {
      for (;;) toggle();
      return 0;
    });
    ::usleep(3000 + round * 1900);
    ::kill(child.pid, SIGKILL);
    korv::test::WaitChild(child);
    const std::string now = Dat();
    EXPECT_TRUE(now == many || now == none || now == hand) << round;
  }
}

// The settings written into lib/DevMon reach the service through its copy
// under service/lib: devmonsvc's own readers take every kind's values.
TEST(DevMonInstallation, SavedSettingsAreWhatDevmonsvcReads) {
  korv::test::TempInstallation inst(false);
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  TKorvRegDat::Reset();
  TKorvDevMon d;  // the installation's folder
  d.Load();
  EXPECT_EQ(d.Folder, (inst.Install() / "lib" / "DevMon").string());
  auto& sv = d.Kinds[kDevKindService];
  sv.MonitorInterval = 7, sv.MonitorType = 2, sv.MonitorCount = 4, sv.FirstNotify = true;
  sv.DownNetID = "0002", sv.DownNotifyFile = "/opt/ダウン.txt", sv.DownTo = "192.0.2.3:1800";
  auto s = std::make_unique<TKorvDevMonItemService>();
  s->Address = "192.0.2.50", s->PortNo = "1800", s->Password = TKorvCrypt().Encode("pw 1");
  s->Comment = "本社, 2階 \"A\"", s->FirstNotify = true;
  sv.Items->Add(std::move(s));
  auto& mo = d.Kinds[kDevKindModem];
  auto m = std::make_unique<TKorvDevMonItemModem>();
  m->Monitored = true, m->IsIPPort = true, m->IPAddress = "192.0.2.60", m->ModemType = 0;
  mo.Items->Add(std::move(m));
  auto off = std::make_unique<TKorvDevMonItemModem>();
  off->ComPortNo = 2;
  mo.Items->Add(std::move(off));
  d.Save();

  const fs::path service = inst.Install() / "service" / "lib" / "DevMon";
  fs::create_directories(service);
  fs::copy_file(fs::path(d.Folder) / "DevMon.dat", service / "DevMon.dat");
  korv::devmon::DevMonKindParm p;
  ASSERT_EQ(korv::devmon::LoadKindParm((service / "DevMon.dat").string(), "SERVICE", p), 0);
  EXPECT_EQ(p.intervalMs, 7 * 60000);
  EXPECT_EQ(p.monitorType, 2);
  EXPECT_EQ(p.monitorCount, 4);
  EXPECT_EQ(p.firstNotify, 1);
  EXPECT_EQ(p.down.netId, "0002");
  EXPECT_EQ(p.down.notifyFile, "/opt/ダウン.txt");
  EXPECT_EQ(p.down.to, "192.0.2.3:1800");
  ASSERT_EQ(p.entryLines.size(), 1u);
  const korv::devmon::ServEntry e = korv::devmon::ParseServEntry(p.entryLines[0]);
  EXPECT_EQ(e.host, "192.0.2.50");
  EXPECT_EQ(e.password, "pw 1");
  EXPECT_EQ(e.comment, "本社, 2階 \"A\"");
  EXPECT_EQ(e.firstNotify, 1);
  ASSERT_EQ(korv::devmon::LoadKindParm((service / "DevMon.dat").string(), "MODEM", p), 0);
  ASSERT_EQ(p.entryLines.size(), 2u);
  auto watched = korv::devmon::ParseModemEntry(p.entryLines[0]);
  ASSERT_TRUE(watched);
  EXPECT_EQ(watched->portName, "IP4_192.0.2.60");
  EXPECT_FALSE(korv::devmon::ParseModemEntry(p.entryLines[1]));
}

TEST_F(DevMonData, ModemReadsItsLineSettingsFromTheRegistry) {
  TRegistryEx reg;
  const std::string key = std::string(kKorvRootKey) + "\\Setting\\Port\\3";
  ASSERT_TRUE(reg.OpenKey(key, true));
  reg.WriteInteger("ModemType", 4);
  reg.WriteInteger("PortType", 0);
  reg.WriteString("LineNumber", "0311112222");
  TKorvDevMonItemModem m;
  m.LoadFromRegistry(reg);
  EXPECT_EQ(m.ModemType, 4);
  EXPECT_EQ(m.PortType, 0);
  EXPECT_EQ(m.LineNumber, "0311112222");
  reg.DeleteValue("LineNumber");
  EXPECT_EQ(ErrorOf([&] { m.LoadFromRegistry(reg); }),
            "モデム設定の読み込みに失敗しました\n詳細: 'LineNumber' の取得に失敗しました");
  reg.WriteString("PortType", "x");
  reg.WriteString("LineNumber", "1");
  EXPECT_EQ(ErrorOf([&] { m.LoadFromRegistry(reg); }),
            "モデム設定の読み込みに失敗しました\n詳細: 'PortType' のデータ型が不正です");
  EXPECT_EQ(m.ModemType, 4);
}

}  // namespace
