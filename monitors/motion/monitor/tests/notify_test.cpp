// A detection's pictures, statistics line and notifications, on the
// installation korvinit makes, with the stand-in capture driver and a
// recorder in place of the request command.
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "dialreqlib.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/nondefault.h"
#include "korv/test/viscasim.h"
#include "korvmotion/evireadcmd.h"
#include "korvmotionmon/monitor.h"
#include "logcore.h"
#include "motion_support.h"
#include "korvstats/recordwriter.h"
#include "strcipher.h"

namespace {

using namespace motiontest;
using korv::motion::TMDEVIMonThread;

class NotifyTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    MakeStandIn(SysRoot(), inst_->Base() / "frames");
    dump_ = inst_->Base() / "calls";
    fs::create_directories(dump_);
    ::setenv("MOTION_ARGDUMP", dump_.c_str(), 1);
    TMDEVIMonThread::SetRequestProgram(korv::test::BuiltProgram("motion_argdump").string());
    ASSERT_TRUE(korv::test::RecordsOn("Camera"));
    ASSERT_TRUE(korv::test::RecordHeaderLine("Camera", "date,time,camera,position,frame,kind,computer,picture"));
    fs::create_directories(Install() / "lib" / "mdetect");
    settings_.Load(Install().string());
    entry_.list = std::make_unique<TKorvMDMonSchList>((Install() / "lib/mdetect/MDMonDat_1.dat").string());
    entry_.list->CapDriverName = "Korvane Stand-in";
    entry_.list->CapDriverVersion = "1.0";
    entry_.list->EVICameraNo = 3;
    debug_ = std::make_unique<TKorvBCBLog>("System", "mdmondbg.log", false);
    cameraLog_ = std::make_unique<TKorvBCBLog>("camera", "", false);
    entry_.window = windows_.CaptureInit(*entry_.list, *debug_, *cameraLog_);
    ASSERT_NE(entry_.window, nullptr);
    end_ = korv::NamedEvent::Create("", true, false);
  }
  void TearDown() override {
    TMDEVIMonThread::SetRequestProgram("");
    ::unsetenv("MOTION_ARGDUMP");
    KorvTest::TearDown();
  }
  std::unique_ptr<TMDEVIMonThread> Thread(std::unique_ptr<TKorvMDMonGroup> g) {
    auto t = std::make_unique<TMDEVIMonThread>(&settings_, &counter_, end_.get(), nullptr, &entry_,
                                               Install().string());
    t->SetGroup(std::move(g));
    return t;
  }
  std::string Log(const char* name, const char* file = "") {
    return korv::codec::Cp932ToUtf8(korv::test::ReadFileBytes(korv::logcore::LogFilePath(name, file)));
  }
  void Template(const char* name, const std::string& utf8) {
    korv::test::WriteFileBytes(Install() / "data" / name, korv::codec::Utf8ToCp932(utf8));
  }
  std::vector<std::string> TempFiles() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Install() / "temp" / "motionmon", ec)) out.push_back(e.path().string());
    return out;
  }

  TKorvMDMonSetting settings_;
  korv::motion::CaptureWindows windows_;
  korv::motion::CameraDefinitionEntry entry_;
  std::unique_ptr<TKorvBCBLog> debug_, cameraLog_;
  std::unique_ptr<korv::NamedEvent> end_;
  std::atomic<int> counter_{0};
  fs::path dump_;
};

TEST_F(NotifyTest, DetectionGivesPicturesRecordAndRequestsInOrder) {
  Template("tel.tp", "位置 ~CameraPosition~ です\r\n");
  Template("mail.txt", "Camera ~CameraID~ at ~CameraPosition~ frame ~DetectFrameID~ mode ~DetectionMode~\r\n"
                       "picture ~ImageFileName~ ~~CameraID~\r\n");
  Template("agent.txt", "agent body\r\n");
  auto g = std::make_unique<TKorvMDMonGroup>(entry_.list->FileName);
  g->MDMonType = 3;
  g->UseMDMonitor = true;
  g->UseTel = true;
  g->TelNo = "0311112222; rm -rf /";
  g->TelMessage = (Install() / "data" / "tel.tp").string();
  g->UseBell = true;
  g->BellNo = "090";
  g->BellMsgType = 2;
  g->BellMessage = "at ~CameraPosition~ \"$(id)\"";
  g->BellCorp = "docomo";
  g->UseMail = true;
  auto m1 = std::make_unique<TKorvMDMonMail>();
  m1->Address = "ops@example.com";
  m1->File = (Install() / "data" / "mail.txt").string();
  m1->Attach = true;
  g->MailList.Add(std::move(m1));
  auto m2 = std::make_unique<TKorvMDMonMail>();
  m2->Address = "missing@example.com";
  m2->File = (Install() / "data" / "nothere.txt").string();
  g->MailList.Add(std::move(m2));
  g->UseCatcher = true;
  g->CatcherAddress = "192.0.2.10";
  g->CatcherNo = "2";
  g->CatcherFile = (Install() / "data" / "agent.txt").string();
  g->CatcherPassword = TKorvCrypt().Encode("s3cret-pass");
  g->UseNet = true;
  g->NetID = "0001";
  g->NetMailFile = (Install() / "data" / "mail.txt").string();
  g->UseFax = true;
  g->FaxNo = "0312345678";
  g->UseCommand = true;
  g->CmdList = {korv::test::BuiltProgram("motion_argdump").string() + " cmd \"~CameraPosition~\" ~CameraID~"};
  auto pos = std::make_unique<TKorvCaminf>();
  pos->Name = "gate \"A\" & B";
  pos->DetectFrame = 3;
  TKorvCaminf position = *pos;
  g->Add(std::move(pos));
  auto t = Thread(std::move(g));
  const auto before = std::time(nullptr);
  t->MDLostNotify(position);

  // tel, bell, mail (the second entry's template is missing: passed as it is),
  // agent by address and by line, net, fax, the command
  ASSERT_TRUE(korv::test::WaitFor([&] { return ReadCalls(dump_).size() == 9; }, std::chrono::seconds(10)))
      << ReadCalls(dump_).size();
  const auto calls = ReadCalls(dump_);
  auto find = [&](const std::string& option, const std::string& value) -> const Call* {
    for (const auto& c : calls)
      if (c.After(option) == value) return &c;
    return nullptr;
  };

  // The picture: the name grammar, decodable, the frame it was taken from.
  const std::regex name(Install().string() + "/Image/Motion/MD_[^_]+_03_gate \"A\" & B_[0-9]{8}_[0-9]{6}_[0-9]{4}_0001\\.jpg");
  std::vector<fs::path> pictures;
  for (const auto& e : fs::directory_iterator(Install() / "Image" / "Motion")) pictures.push_back(e.path());
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_TRUE(std::regex_match(pictures[0].string(), name)) << pictures[0];
  const fs::path decoded = inst_->Base() / "decoded.ppm";
  ASSERT_EQ(RunTool({"djpeg", "-pnm", "-outfile", decoded.string(), pictures[0].string()}), 0);
  EXPECT_LT(Rmse(kImageFixtures / "ref.ppm", decoded), 0.15);

  const Call* tel = find("-p", "0311112222; rm -rf /");
  ASSERT_NE(tel, nullptr);
  EXPECT_TRUE(tel->Has("-d"));
  const std::string telFile = tel->After("-fv");
  ASSERT_TRUE(tel->files.count(telFile));
  EXPECT_EQ(tel->files.at(telFile).first, 0600u);
  EXPECT_EQ(korv::codec::Cp932ToUtf8(tel->files.at(telFile).second), "位置 gate \"A\" & B です\r\n");
  EXPECT_EQ(fs::path(telFile).parent_path(), Install() / "temp" / "motionmon");

  const Call* bell = find("-p", "090");
  ASSERT_NE(bell, nullptr);
  EXPECT_EQ(bell->After("-m"), "at gate \"A\" & B \"$(id)\"");
  EXPECT_EQ(bell->After("-bc"), "docomo");
  EXPECT_FALSE(bell->Has("-d"));

  const Call* mail = find("-e", "ops@example.com");
  ASSERT_NE(mail, nullptr);
  EXPECT_TRUE(mail->Has("-d"));
  const std::string body = mail->files.at(mail->After("-fm")).second;
  EXPECT_EQ(body, "Camera 3 at gate \"A\" & B frame Frame1 or 2 mode Capture & Notify\r\npicture " +
                      pictures[0].string() + " ~3\r\n");
  const std::string copy = mail->After("-fa");
  EXPECT_NE(copy, pictures[0].string());  // a copy for a temporary request
  EXPECT_EQ(mail->files.at(copy).first, 0600u);
  EXPECT_EQ(mail->files.at(copy).second, korv::test::ReadFileBytes(pictures[0]));
  const Call* missing = find("-e", "missing@example.com");
  ASSERT_NE(missing, nullptr);
  EXPECT_FALSE(missing->Has("-d"));
  EXPECT_EQ(missing->After("-fm"), (Install() / "data" / "nothere.txt").string());

  const Call* agentNet = find("-c", "NET:192.0.2.10");
  const Call* agentLine = find("-c", "2");
  ASSERT_NE(agentNet, nullptr);
  ASSERT_NE(agentLine, nullptr);
  EXPECT_EQ(agentNet->files.at(agentNet->After("-fc")).second, "s3cret-passagent body\r\n");
  EXPECT_TRUE(agentNet->Has("-d"));

  const Call* net = nullptr;
  for (const auto& c : calls)
    if (!c.argv.empty() && c.argv.back() == "0001") net = &c;
  ASSERT_NE(net, nullptr);
  EXPECT_FALSE(net->Has("-d"));  // only its mail part is temporary
  EXPECT_EQ(net->argv[1], "-fm");

  const Call* fax = find("-f", "0312345678");
  ASSERT_NE(fax, nullptr);
  EXPECT_TRUE(fax->Has("-d"));
  EXPECT_NE(korv::codec::Cp932ToUtf8(fax->files.at(fax->After("-ff")).second).find("gate \"A\" & B"),
            std::string::npos);

  const Call* cmd = find("cmd", "gate \"A\" & B");
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->argv.size(), 4u);
  EXPECT_EQ(cmd->argv[3], "3");

  // Every file made is private; the template that could not be read made none.
  const auto temps = TempFiles();
  for (const auto& f : temps) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  struct stat dir {};
  ASSERT_EQ(::stat((Install() / "temp" / "motionmon").c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  EXPECT_EQ(temps.size(), 7u);  // tel, mail and its picture copy, two agent files, the net's mail, fax

  // The log: the order of the kinds, the password masked.
  const std::string dbg = Log("System", "mdmondbg.log");
  EXPECT_EQ(dbg.find("s3cret-pass"), std::string::npos);
  EXPECT_NE(dbg.find("Pass[********]"), std::string::npos);
  const char* order[] = {"[NotifyTel] 電話通知終了", "[NotifyBell] ポケベル通知終了", "[NotifyMail] メール通知終了",
                         "[NotifyAgent] エージェント通知終了", "[NotifyNet] 連絡網通知終了",
                         "[NotifyFax] ＦＡＸ通知終了", "[NotifyCmd] コマンド実行終了"};
  size_t at = 0;
  for (const char* o : order) {
    const size_t p = dbg.find(o, at);
    ASSERT_NE(p, std::string::npos) << o;
    at = p;
  }
  const std::string cam = Log("camera");
  EXPECT_NE(cam.find("Krvnex776-I 電話 に発信しました。"), std::string::npos);
  EXPECT_NE(cam.find("Krvnex776-I コマンド に発信しました。"), std::string::npos);

  // One statistics line, the picture in its last field.
  const std::tm lt = *std::localtime(&before);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", &lt);
  const std::string rec =
      korv::codec::Cp932ToUtf8(korv::test::ReadFileBytes(Install() / "Record" / (std::string("Camera_") + day + ".csv")));
  EXPECT_EQ(rec.rfind("date,time,camera,position,frame,kind,computer,picture\r\n", 0), 0u) << rec;
  EXPECT_NE(rec.find(",3,\"gate \"\"A\"\" & B\",3,MD,"), std::string::npos) << rec;
  EXPECT_NE(rec.find(korv::stats::CsvField(pictures[0].string()) + "\r\n"), std::string::npos) << rec;
}

// Which message file a kind takes: the internet fax file only with all four
// service values; a telephone text file as it is; no mail at all when the
// first entry has no file and there is no custom mail file.
TEST_F(NotifyTest, MessageFileChoices) {
  Template("fax1.txt", "fax one ~CameraPosition~\r\n");
  Template("fax2.txt", "fax two ~CameraPosition~\r\n");
  Template("tel.txt", "spoken ~CameraPosition~\r\n");
  // The operator's own fax files, and the mail file cleared.
  ASSERT_TRUE(korv::test::UseOwnMessageFile("CameraFAX1", "data\\fax1.txt"));
  ASSERT_TRUE(korv::test::UseOwnMessageFile("CameraFAX2", "data\\fax2.txt"));
  ASSERT_TRUE(korv::test::UseOwnMessageFile("CameraMail", ""));
  for (const char* v : {"UserName", "AreaCode", "RoadName"}) ASSERT_TRUE(korv::test::DialUpMailAccount(v, "x"));
  struct Case {
    const char* faxNo;
    bool password;
    const char* expect;
  } cases[] = {{"F0312", true, "fax two p\r\n"}, {"F0312", false, "fax one p\r\n"}, {"0312", true, "fax one p\r\n"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(korv::test::DialUpMailAccount("Password", c.password ? "Tpw-nifty-6" : ""));
    settings_.Load(Install().string());
    fs::remove_all(dump_);
    fs::create_directories(dump_);
    auto g = std::make_unique<TKorvMDMonGroup>(entry_.list->FileName);
    g->MDMonType = 2;
    g->UseFax = true;
    g->FaxNo = c.faxNo;
    g->UseTel = true;
    g->TelNo = "1";
    g->TelMessage = (Install() / "data" / "tel.txt").string();
    g->UseMail = true;
    g->MailList.Add(std::make_unique<TKorvMDMonMail>());  // no file
    auto second = std::make_unique<TKorvMDMonMail>();
    second->Address = "second@example.com";
    second->File = (Install() / "data" / "tel.txt").string();
    g->MailList.Add(std::move(second));
    auto t = Thread(std::move(g));
    TKorvCaminf pos;
    pos.Name = "p";
    t->MDLostNotify(pos);
    ASSERT_TRUE(korv::test::WaitFor([&] { return ReadCalls(dump_).size() == 2; }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto calls = ReadCalls(dump_);
    ASSERT_EQ(calls.size(), 2u) << c.faxNo;  // no mail request
    for (const auto& call : calls) {
      if (call.Has("-f")) {
        EXPECT_EQ(call.files.at(call.After("-ff")).second, c.expect) << c.faxNo << c.password;
      } else {
        EXPECT_EQ(call.After("-fv"), (Install() / "data" / "tel.txt").string());
        EXPECT_FALSE(call.Has("-d"));
      }
    }
  }
  EXPECT_NE(Log("System", "mdmondbg.log").find("[NotifyMail] 通知文ファイルの指定なし"), std::string::npos);
}

// A camera held by the real notification operation command: the detection
// keeps its picture and record, calls nobody and says so; released, it
// calls again. The camera's address is the one its definition file names.
TEST_F(NotifyTest, HeldCameraKeepsItsPictureAndCallsNobody) {
  const std::string dat = (Install() / "lib/mdetect/MDMonDat_1.dat").string();
  ASSERT_TRUE(korv::profile::WriteString(dat, "Camera", "NetworkCameraAddress", "192.0.2.44"));
  entry_.list->Load();
  ASSERT_EQ(entry_.list->NetworkCameraAddress, "192.0.2.44");
  ASSERT_TRUE(korv::test::UseProductModel(3));  // the model that needs no operator login
  // Each detection's own picture (two in one second share a name).
  auto pictures = [&] {
    return std::distance(fs::directory_iterator(Install() / "Image" / "Motion"), fs::directory_iterator());
  };
  auto detect = [&] {
    for (const auto& e : fs::directory_iterator(Install() / "Image" / "Motion")) fs::remove(e.path());
    auto g = std::make_unique<TKorvMDMonGroup>(entry_.list->FileName);
    g->MDMonType = 3;
    g->UseTel = true;
    g->TelNo = "0311112222";
    g->TelMessageType = 1;
    g->TelMessage = "moved";
    TKorvCaminf pos;
    pos.Name = "gate";
    Thread(std::move(g))->MDLostNotify(pos);
  };
  const std::string suspend = korv::test::BuiltProgram("suspendcmd").string();
  const std::string held = "[MDLostNotify] カメラ[192.0.2.44]は呼出し抑止中のため通知しません。";

  ASSERT_EQ(RunTool({suspend, "-c", "192.0.2.44"}), 0);
  EXPECT_TRUE(korv::motion::CameraCallsHeld("192.0.2.44"));
  detect();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(ReadCalls(dump_).empty());
  EXPECT_EQ(pictures(), 1);
  EXPECT_NE(Log("System", "mdmondbg.log").find(held), std::string::npos);

  ASSERT_EQ(RunTool({suspend, "-t", "release", "-c", "192.0.2.44"}), 0);
  detect();
  ASSERT_TRUE(korv::test::WaitFor([&] { return ReadCalls(dump_).size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(ReadCalls(dump_)[0].After("-p"), "0311112222");
  EXPECT_EQ(pictures(), 1);

  // "all" takes the cameras of the motion detector's definition files. Not
  // the default either: the motion detector registered in the product's
  // own folder, where its monitor keeps them.
  {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Kinewatch\\PathName", k),
              korv::reg::Status::Ok);
    ASSERT_EQ(k->SetString("InstallPath", Install().string()), korv::reg::Status::Ok);
  }
  ASSERT_EQ(RunTool({suspend, "-c", "all"}), 0);
  EXPECT_TRUE(korv::motion::CameraCallsHeld("192.0.2.44"));
  detect();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ReadCalls(dump_).size(), 1u);
  EXPECT_EQ(pictures(), 1);
  // Another camera, and one without an address, are not held by it.
  EXPECT_FALSE(korv::motion::CameraCallsHeld("192.0.2.45"));
  EXPECT_FALSE(korv::motion::CameraCallsHeld(""));
}

TEST_F(NotifyTest, CaptureOnlyGivesNoRequest) {
  auto g = std::make_unique<TKorvMDMonGroup>(entry_.list->FileName);
  g->MDMonType = 1;
  g->UseTel = true;
  g->TelNo = "1";
  TKorvCaminf pos;
  pos.Name = "p";
  auto t = Thread(std::move(g));
  t->MDLostNotify(pos);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(ReadCalls(dump_).empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(Install() / "Image" / "Motion"), fs::directory_iterator()), 1);
}

TEST_F(NotifyTest, VariablesAndLoneTilde) {
  auto g = std::make_unique<TKorvMDMonGroup>(entry_.list->FileName);
  g->MDMonType = 2;
  auto t = Thread(std::move(g));
  TKorvCaminf pos;
  pos.Name = "north";
  pos.DetectFrame = 2;
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"~CameraPosition~", "north"},
               {"a~~CameraID~b", "a~3b"},
               {"~DetectFrameID~/~DetectionMode~", "Frame2/Notify"},
               {"~ImageFileName~", "/pic.jpg"},
               {"~Unknown~ ~", "~Unknown~ ~"},
               {"~cameraposition~", "~cameraposition~"}};
  for (const auto& c : cases) EXPECT_EQ(t->MakeNotifyMsg(c.in, pos, "/pic.jpg"), c.out) << c.in;
  const std::string big(10000, 'x');
  EXPECT_EQ(t->MakeNotifyMsg(big + "~CameraID~", pos, ""), big + "3");
}

// The browser request reaches the request library as medium 258 with the web fields.
TEST(DialToWeb, RecordCarriesTheWebFields) {
  KorvNrb nrb{};
  const KorvRequestPair pairs[] = {{"WebFile", 0, "/tmp/w.txt"},
                                   {"WebAutoRead", 1, nullptr},
                                   {"WebImageLocate", 0, nullptr},
                                   {"WebImageType", 1, nullptr},
                                   {"WebImageInfo", 0, "/tmp/p.jpg"}};
  ASSERT_EQ(KorvDialReqBuild(&nrb, 19, nullptr, nullptr, 0, 0, 5, pairs), 0u);
  EXPECT_EQ(nrb.nrb_direct, 1);
  EXPECT_EQ(nrb.nrb_dest.direct.Media, 258);
  EXPECT_STREQ(nrb.nrb_contents.WebFile, "/tmp/w.txt");
  EXPECT_EQ(nrb.nrb_contents.WebAutoRead, 1);
  EXPECT_EQ(nrb.nrb_contents.WebImageType, 1);
  EXPECT_STREQ(nrb.nrb_contents.WebImageInfo, "/tmp/p.jpg");
}

}  // namespace
