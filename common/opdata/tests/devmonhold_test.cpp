// The device monitor hold model on a fixture definition and status file:
// entry fields, names, states, inhibit values and the default kind.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "opdata/DevmonHold.h"

namespace fs = std::filesystem;

namespace {

const std::string kInhibit = std::string(korv::reg::kProductRoot) + "\\Service\\DevMon\\Inhibit\\";

class DevmonHold : public korv::test::KorvTest {
 protected:
  void Write(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  fs::path Definition() const { return Install() / "lib/DevMon/DevMon.dat"; }
  fs::path Status() const { return Install() / "service/lib/DevMon/DevMon_Status.dat"; }
  static std::optional<uint32_t> Inhibit(const std::string& kind, const std::string& name) {
    std::unique_ptr<korv::reg::Key> k;
    if (korv::reg::Key::Open(kInhibit + kind, k) != korv::reg::Status::Ok) return std::nullopt;
    uint32_t v = 0;
    if (k->GetDword(name, v) != korv::reg::Status::Ok) return std::nullopt;
    return v;
  }
  static void SetInhibit(const std::string& kind, const std::string& name) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(kInhibit + kind, k), korv::reg::Status::Ok);
    k->SetDword(name, 1);
  }
  static std::string Local(std::time_t t) {
    std::tm lt{};
    localtime_r(&t, &lt);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &lt);
    return buf;
  }
};

TEST_F(DevmonHold, KindsReadTheirEntriesStatesAndInhibits) {
  EXPECT_EQ(GetDevmonDefinitionPath(), (Install() / "lib/DevMon/DevMon.dat").string()) << "service not running";
  EXPECT_EQ(GetDevmonStatusPath(), Status().string());
  Write(Definition(),
        "[SERVICE]\nEntryCount=3\nEntry_0=web.example,8080,,\"表 示\",0\nEntry_1=App.example,80,,app,0\n"
        "Entry_2=app.example,443,,tls,0\n"
        "[PLAMP]\nEntryCount=3\nEntry_0=0,0,2,,,,,,標準\nEntry_1=1,,3,10.0.0.9,,1,,,conv\nEntry_2=0,4,1,,,,,,com4\n"
        "[MSERV]\nEntryCount=2\nEntry_0=2,,,,,,,,,pop.example,,taro,,POP\nEntry_1=1,,smtp.example,,,,,,,,,,,SMTP\n"
        "[MODEM]\nEntryCount=3\nEntry_0=,,3,1,0,045\nEntry_1=,,IP4_10.0.0.5,4,2,046\nEntry_2=,,5,x,9,047\n");
  const std::time_t t = 1700000000;
  const std::string ts = std::to_string(t);
  Write(Status(), "[SERVICE]\nweb.example_8080=1,3," + ts + "\napp.example_443=0,0," + ts +
                      "\n[PLAMP]\nCOM0_CH2=0,0," + ts + "\n[MODEM]\nCOM3=1,6,2," + ts + "\nIP4_10.0.0.5=0,0,0," + ts +
                      "\n");
  SetInhibit("Service", "web.example_8080");
  SetInhibit("Plamp", "10.0.0.9_CH3");
  SetInhibit("MServ", "P_pop.example");
  SetInhibit("Modem", "IP4_10.0.0.5");

  TKorvDevmonHold model;
  EXPECT_EQ(model.DefaultKind, 1);
  model.Load();
  EXPECT_EQ(model.DefaultKind, 1) << "no stored kind";

  auto& s = *model.Services;
  ASSERT_EQ(s.Count(), 3);
  // Address then port, both without case.
  EXPECT_EQ(s[0]->Address + ":" + s[0]->Port, "app.example:443");
  EXPECT_EQ(s[1]->Address + ":" + s[1]->Port, "App.example:80");
  EXPECT_EQ(s[2]->Description, "表 示");
  EXPECT_FALSE(s[1]->HasStatus);
  EXPECT_EQ(s[1]->StateText(), "-----");
  EXPECT_EQ(s[0]->StateText(), "稼動");
  EXPECT_EQ(s[2]->StateText(), "非稼動");
  EXPECT_EQ(s[2]->TimeText(), Local(t));
  EXPECT_TRUE(s[2]->Held);
  EXPECT_FALSE(s[1]->Held);

  auto& p = *model.PLamps;
  ASSERT_EQ(p.Count(), 3);
  EXPECT_EQ(p[0]->Place, "10.0.0.9");  // digits sort before letters
  EXPECT_EQ(p[0]->InhibitName(), "10.0.0.9_CH3");
  EXPECT_TRUE(p[0]->Held);
  EXPECT_EQ(p[1]->Place, "COM4");
  EXPECT_EQ(p[1]->InhibitName(), "COM4_CH1");
  EXPECT_EQ(p[2]->Place, "標準のﾎﾟｰﾄ");
  EXPECT_EQ(p[2]->InhibitName(), "COM0_CH2");
  EXPECT_EQ(p[2]->StateText(), "稼動");

  auto& m = *model.MailServers;
  ASSERT_EQ(m.Count(), 2);
  EXPECT_TRUE(m.NotMonitored) << "no MSERV section in the status file";
  EXPECT_EQ(m[0]->Server, "pop.example");
  EXPECT_EQ(m[0]->InhibitName(), "P_pop.example");
  EXPECT_EQ(m[0]->StatusKey(), "P_pop.example_taro");
  EXPECT_TRUE(m[0]->Held);
  EXPECT_EQ(m[1]->InhibitName(), "S_smtp.example");
  EXPECT_EQ(m[1]->StatusKey(), "S_smtp.example");
  EXPECT_EQ(m[1]->StateText(), "非監視");

  auto& d = *model.Modems;
  ASSERT_EQ(d.Count(), 3);
  EXPECT_EQ(d[0]->PortName, "COM3");
  EXPECT_EQ(d[0]->StateText(), "非稼動閉塞中");
  EXPECT_EQ(d[0]->Detail, 6);
  EXPECT_EQ(d[1]->PortName, "IP4_10.0.0.5");
  EXPECT_EQ(d[1]->ModemKind, 4);
  EXPECT_EQ(d[1]->StateText(), "稼動");
  EXPECT_TRUE(d[1]->Held);
  EXPECT_EQ(d[2]->PortName, "COM5");
  EXPECT_EQ(d[2]->ModemKind, 2) << "a field that is no number stops the entry";
  EXPECT_EQ(d[2]->Direction, 1);
  EXPECT_EQ(d[2]->StateText(), "-----ﾓﾃﾞﾑなし");

  // Hold writes 3 under the kind's key, release deletes it.
  s[0]->Hold();
  EXPECT_TRUE(s[0]->Held);
  EXPECT_EQ(Inhibit("Service", "app.example_443"), 3u);
  m[1]->Hold();
  EXPECT_EQ(Inhibit("MServ", "S_smtp.example"), 3u);
  p[2]->Hold();
  EXPECT_EQ(Inhibit("Plamp", "COM0_CH2"), 3u);
  d[0]->Hold();
  EXPECT_EQ(Inhibit("Modem", "COM3"), 3u);
  s[2]->Release();
  EXPECT_FALSE(s[2]->Held);
  EXPECT_EQ(Inhibit("Service", "web.example_8080"), std::nullopt);
  ReloadDevmonHoldServices(s);
  ASSERT_EQ(s.Count(), 3);
  EXPECT_TRUE(s[0]->Held);
  EXPECT_FALSE(s[1]->Held);
  EXPECT_FALSE(s[2]->Held);

  model.SaveDefaultKind(3);
  TKorvDevmonHold again;
  again.Load();
  EXPECT_EQ(again.DefaultKind, 3);
}

TEST_F(DevmonHold, ABadStateEndsTheKindAndMissingFilesGiveEmptyKinds) {
  TKorvDevmonHold model;
  model.Load();
  EXPECT_EQ(model.Services->Count(), 0);
  EXPECT_EQ(model.Modems->Count(), 0);
  EXPECT_TRUE(model.MailServers->NotMonitored);

  Write(Definition(), "[SERVICE]\nEntryCount=2\nEntry_0=a,1\nEntry_1=b,2\n[MSERV]\nEntryCount=1\nEntry_0=1,,s\n");
  Write(Status(), "[SERVICE]\na_1=0,0,100\nb_2=x,0,100\n[MSERV]\nS_s=1,1,100\n");
  EXPECT_THROW(ReloadDevmonHoldServices(*model.Services), TKorvException);
  ASSERT_EQ(model.Services->Count(), 2);
  EXPECT_EQ(model.Services->Get(0)->State, 0);
  EXPECT_EQ(model.Services->Get(1)->State, -1);
  ReloadDevmonHoldMailServers(*model.MailServers);
  EXPECT_FALSE(model.MailServers->NotMonitored);
  EXPECT_EQ(model.MailServers->Get(0)->StateText(), "非稼動");
  // The whole load goes on past the bad kind.
  model.Load();
  EXPECT_EQ(model.MailServers->Count(), 1);
}

}  // namespace
