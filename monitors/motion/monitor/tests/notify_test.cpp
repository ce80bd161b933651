// A detection's pictures, statistics line and notifications, on the
// installation korvinit makes, with the stand-in capture driver: the
// requests go through the real dialcmd to the running notification service
// and reach its line daemon (a double that writes what each request block
// carried); the definition's commands go to a recorder.
#include <sys/stat.h>
#include "korvrecords/textfield.h"

#include <fstream>
#include <regex>

#include "devsim/devsim.h"
#include "dialreqlib.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/nondefault.h"
#include "korv/test/viscasim.h"
#include "korvmotion/evireadcmd.h"
#include "korvmotionmon/monitor.h"
#include "korvrecords/mrb.h"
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
    // The service's ports (its agent's among them) are this test's own.
    if (!devsim::EnterPrivateNetns()) GTEST_SKIP() << "no private network namespace here";
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    MakeStandIn(SysRoot(), inst_->Base() / "frames");
    dump_ = inst_->Base() / "calls";
    fs::create_directories(dump_);
    ::setenv("MOTION_ARGDUMP", dump_.c_str(), 1);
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
    service_ = std::make_unique<ServiceTree>(SysRoot(), Install());
    ASSERT_TRUE(service_->Start()) << LogFile("smain.log");
  }
  void TearDown() override {
    // The requests of the test tell their end before the service goes.
    korv::motion::ChildReaper::Instance().Drain(std::chrono::seconds(20));
    service_.reset();
    ::unsetenv("MOTION_ARGDUMP");
    KorvTest::TearDown();
  }
  std::unique_ptr<TMDEVIMonThread> Thread(std::unique_ptr<TKorvMDMonGroup> g) {
    auto t = std::make_unique<TMDEVIMonThread>(&settings_, &counter_, end_.get(), nullptr, &entry_,
                                               Install().string());
    t->SetGroup(std::move(g));
    return t;
  }
  std::string LogFile(const char* name) const {
    std::error_code ec;
    const fs::path p = Install() / "log" / name;
    return fs::exists(p, ec) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  std::string Log(const char* name, const char* file = "") {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath(name, file)));
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Waits until the camera log tells n ends (776 or 777) of requests.
  bool WaitEnds(size_t n) {
    return korv::test::WaitFor(
        [&] {
          const std::string cam = Log("camera");
          return Count(cam, "Krvnex776-I") + Count(cam, "Krvnex777-E") >= n;
        },
        std::chrono::seconds(30));
  }
  void Template(const char* name, const std::string& utf8) {
    korv::test::WriteFileBytes(Install() / "data" / name, korv::codec::TextToCp932(utf8));
  }
  // The request copies' folders left in the temp folder.
  std::vector<std::string> CopyFolders() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(Install() / "temp"))
      if (e.path().filename().string().rfind("DCP", 0) == 0) out.push_back(e.path().string());
    return out;
  }
  static bool InTemp(const std::string& path, const fs::path& temp) {
    return !path.empty() && fs::path(path).lexically_normal().string().rfind(temp.string() + "/", 0) == 0;
  }

  TKorvMDMonSetting settings_;
  korv::motion::CaptureWindows windows_;
  korv::motion::CameraDefinitionEntry entry_;
  std::unique_ptr<TKorvBCBLog> debug_, cameraLog_;
  std::unique_ptr<korv::NamedEvent> end_;
  std::atomic<int> counter_{0};
  fs::path dump_;
  std::unique_ptr<ServiceTree> service_;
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

  // The picture: the name grammar, decodable, the frame it was taken from.
  const std::regex name(Install().string() + "/Image/Motion/MD_[^_]+_03_gate \"A\" & B_[0-9]{8}_[0-9]{6}_[0-9]{4}_0001\\.jpg");
  std::vector<fs::path> pictures;
  for (const auto& e : fs::directory_iterator(Install() / "Image" / "Motion")) pictures.push_back(e.path());
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_TRUE(std::regex_match(pictures[0].string(), name)) << pictures[0];
  const fs::path decoded = inst_->Base() / "decoded.ppm";
  ASSERT_EQ(RunTool({"djpeg", "-pnm", "-outfile", decoded.string(), pictures[0].string()}), 0);
  EXPECT_LT(Rmse(kImageFixtures / "ref.ppm", decoded), 0.15);

  // tel, bell, the first mail, agent by address and by line, net, fax, and
  // the commands: taken; the second mail (its template is missing): not.
  ASSERT_TRUE(WaitEnds(9)) << Log("camera") << Log("System", "mdmondbg.log");
  const std::string cam = Log("camera");
  for (const char* kind : {"電話", "ポケベル", "エージェント", "連絡網", "ＦＡＸ", "コマンド"})
    EXPECT_NE(cam.find(std::string("Krvnex776-I ") + kind + " に発信しました。"), std::string::npos) << kind << cam;
  EXPECT_EQ(Count(cam, "Krvnex776-I メール に発信しました。"), 1u) << cam;
  EXPECT_EQ(Count(cam, "Krvnex777-E メール への発信に失敗しました。"), 1u) << cam;
  EXPECT_EQ(Count(cam, "Krvnex777-E"), 1u) << cam;
  const std::string dbg = Log("System", "mdmondbg.log");
  EXPECT_NE(dbg.find("[NotifyMail] 通知ファイルのコピーに失敗。ファイル[" + (Install() / "data" / "nothere.txt").string()),
            std::string::npos)
      << dbg;

  // At the line daemon: each request with what its files held, every file
  // in the temp folder.
  const fs::path temp = Install() / "temp";
  // The telephone with its spoken file, the pager kind (by telephone
  // number) with its text.
  ASSERT_TRUE(service_->WaitBlocks(KORV_MRB_TEL, 2)) << service_->Dump();
  size_t voices = 0, texts = 0;
  for (const auto& b : service_->Blocks(KORV_MRB_TEL)) {
    if (!ItemPath(b.contents, "voice").empty()) {
      ++voices;
      EXPECT_EQ(ItemText(b.contents, "voice"), "位置 gate \"A\" & B です|") << b.contents;
      EXPECT_TRUE(InTemp(ItemPath(b.contents, "voice"), temp)) << b.contents;
    }
    if (b.contents.find(" bell=[at gate \"A\" & B \"$(id)\"]") != std::string::npos) ++texts;
  }
  EXPECT_EQ(voices, 1u) << service_->Dump();
  EXPECT_EQ(texts, 1u) << service_->Dump();
  // The first mail and the net's mail.
  ASSERT_TRUE(service_->WaitBlocks(KORV_MRB_MAIL, 2));
  const std::string body = "Camera 3 at gate \"A\" & B frame Frame1 or 2 mode Capture & Notify|picture " +
                           pictures[0].string() + " ~3|";
  size_t withPicture = 0;
  for (const auto& b : service_->Blocks(KORV_MRB_MAIL)) {
    EXPECT_EQ(ItemText(b.contents, "mail"), body) << b.contents;
    EXPECT_TRUE(InTemp(ItemPath(b.contents, "mail"), temp)) << b.contents;
    const std::string affix = ItemPath(b.contents, "affix");
    if (affix.empty()) continue;
    ++withPicture;
    // The picture goes as a copy under its own name.
    EXPECT_TRUE(InTemp(affix, temp)) << b.contents;
    EXPECT_EQ(fs::path(affix).filename(), pictures[0].filename());
    EXPECT_NE(b.contents.find("(" + std::to_string(fs::file_size(pictures[0])) + " bytes)"), std::string::npos)
        << b.contents;
  }
  EXPECT_EQ(withPicture, 1u);
  ASSERT_TRUE(service_->WaitBlocks(KORV_MRB_FAX, 1));
  EXPECT_NE(ItemText(service_->Blocks(KORV_MRB_FAX)[0].contents, "fax").find("gate \"A\" & B"), std::string::npos);
  ASSERT_TRUE(service_->WaitBlocks(KORV_MRB_MSGCATCHER, 2));

  const auto calls = ReadCalls(dump_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].After("cmd"), "gate \"A\" & B");
  EXPECT_EQ(calls[0].argv.size(), 4u);
  EXPECT_EQ(calls[0].argv[3], "3");

  // The log: the order of the kinds, the password masked.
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
  // Every request asks for its files to go: the motion monitor's own folder
  // of made files is private, and the picture stays where it was taken.
  struct stat dir {};
  ASSERT_EQ(::stat((temp / "motionmon").c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(pictures[0]));

  // One statistics line, the picture in its last field.
  const std::tm lt = *std::localtime(&before);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", &lt);
  const std::string rec =
      korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "Record" / (std::string("Camera_") + day + ".csv")));
  EXPECT_EQ(rec.rfind("date,time,camera,position,frame,kind,computer,picture\r\n", 0), 0u) << rec;
  EXPECT_NE(rec.find(",3,\"gate \"\"A\"\" & B\",3,MD,"), std::string::npos) << rec;
  EXPECT_NE(rec.find(korv::stats::CsvField(pictures[0].string()) + "\r\n"), std::string::npos) << rec;
}

// Which message file a kind takes: the internet fax file only with all four
// service values; a telephone text file as it is (a copy of it); no mail at
// all when the first entry has no file and there is no custom mail file.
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
  } cases[] = {{"F0312", true, "fax two p|"}, {"F0312", false, "fax one p|"}, {"0312", true, "fax one p|"}};
  size_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.faxNo) + (c.password ? " with password" : ""));
    ASSERT_TRUE(korv::test::DialUpMailAccount("Password", c.password ? "Tpw-nifty-6" : ""));
    settings_.Load(Install().string());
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
    ++round;
    ASSERT_TRUE(service_->WaitBlocks(KORV_MRB_FAX, round));
    ASSERT_TRUE(service_->WaitBlocks(KORV_MRB_TEL, round));
    EXPECT_EQ(ItemText(service_->Blocks(KORV_MRB_FAX)[round - 1].contents, "fax"), c.expect);
    const std::string voice = service_->Blocks(KORV_MRB_TEL)[round - 1].contents;
    // Not a spoken template: sent as it is, a copy under its own name.
    EXPECT_EQ(ItemText(voice, "voice"), "spoken ~CameraPosition~|") << voice;
    EXPECT_EQ(fs::path(ItemPath(voice, "voice")).filename(), "tel.txt") << voice;
    EXPECT_TRUE(InTemp(ItemPath(voice, "voice"), Install() / "temp")) << voice;
  }
  ASSERT_TRUE(WaitEnds(2 * round));
  EXPECT_TRUE(service_->Blocks(KORV_MRB_MAIL).empty());
  EXPECT_NE(Log("System", "mdmondbg.log").find("[NotifyMail] 通知文ファイルの指定なし"), std::string::npos);
  EXPECT_TRUE(fs::exists(Install() / "data" / "tel.txt"));
}

// A request dialcmd refuses (a notification ID it does not take): 777 for
// the kind and the reason in the debug log, and nothing of the request left
// in the temp folder.
TEST_F(NotifyTest, ARequestDialcmdRefusesIs777AndLeavesNothing) {
  auto g = std::make_unique<TKorvMDMonGroup>(entry_.list->FileName);
  g->MDMonType = 3;
  g->UseNet = true;
  g->NetID = "0001";
  g->NetNotifyID = "12";
  g->NetMailFile = settings_.CustomMail;
  g->NetUseAffixCapture = true;
  TKorvCaminf pos;
  pos.Name = "gate";
  Thread(std::move(g))->MDLostNotify(pos);
  ASSERT_TRUE(WaitEnds(1)) << Log("camera");
  const std::string cam = Log("camera");
  EXPECT_NE(cam.find("Krvnex777-E 連絡網 への発信に失敗しました。"), std::string::npos) << cam;
  EXPECT_EQ(cam.find("Krvnex776-I"), std::string::npos) << cam;
  const std::string dbg = Log("System", "mdmondbg.log");
  EXPECT_NE(dbg.find("[NotifyNet] 通知要求が受け付けられませんでした。Code[1]"), std::string::npos) << dbg;
  EXPECT_TRUE(CopyFolders().empty()) << ::testing::PrintToString(CopyFolders());
  EXPECT_TRUE(fs::is_empty(Install() / "temp" / "motionmon"));
  EXPECT_EQ(std::distance(fs::directory_iterator(Install() / "Image" / "Motion"), fs::directory_iterator()), 1);
}

// The browser kind: the page and the picture go to the service as copies in
// the temp folder, which the request deletes.
TEST_F(NotifyTest, BrowserRequestCarriesCopiesOfThePageAndThePicture) {
  // Not the default: a web server to show the page (without one the
  // service drops browser requests).
  SetRegString("Setting\\WebSvrPosition", "WebSvrPosition",
               "http://127.0.0.1/korvane/");
  auto g = std::make_unique<TKorvMDMonGroup>(entry_.list->FileName);
  g->MDMonType = 3;
  g->UseWeb = true;
  g->WebAffixCapture = true;
  TKorvCaminf pos;
  pos.Name = "yard";
  Thread(std::move(g))->MDLostNotify(pos);
  ASSERT_TRUE(WaitEnds(1)) << Log("camera");
  EXPECT_NE(Log("camera").find("Krvnex776-I ブラウザ に発信しました。"), std::string::npos) << Log("camera");
  ASSERT_TRUE(service_->WaitBlocks(KORV_MRB_WEB, 1))
      << service_->Dump() << LogFile("smain.log") << LogFile("Message.log") << Log("System", "mdmondbg.log");
  const std::string contents = service_->Blocks(KORV_MRB_WEB)[0].contents;
  std::vector<fs::path> pictures;
  for (const auto& e : fs::directory_iterator(Install() / "Image" / "Motion")) pictures.push_back(e.path());
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_TRUE(InTemp(ItemPath(contents, "web"), Install() / "temp")) << contents;
  const size_t image = contents.find(" image=");
  ASSERT_NE(image, std::string::npos) << contents;
  const fs::path shown = contents.substr(image + 7, contents.find(' ', image + 7) - image - 7);
  EXPECT_EQ(shown.filename(), pictures[0].filename()) << contents;
  EXPECT_TRUE(InTemp(shown.string(), Install() / "temp")) << contents;
}

// A camera held by the real notification operation command: the detection
// keeps its picture and record, calls nobody and says so; released, it
// calls again. The camera's address is the one its definition file names.
TEST_F(NotifyTest, HeldCameraKeepsItsPictureAndCallsNobody) {
  const std::string dat = (Install() / "lib/mdetect/MDMonDat_1.dat").string();
  ASSERT_TRUE(korv::profile::WriteString(dat, "Camera", "NetworkCameraAddress", "192.0.2.44"));
  entry_.list->Load();
  ASSERT_EQ(entry_.list->NetworkCameraAddress, "192.0.2.44");
  // Not the default: the motion detector registered in the product's own
  // folder, where its monitor keeps its cameras; there the command needs no
  // operator login, and "all" takes those cameras.
  {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Kinewatch\\PathName", k),
              korv::reg::Status::Ok);
    ASSERT_EQ(k->SetString("InstallPath", Install().string()), korv::reg::Status::Ok);
  }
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
  auto calls = [&] { return service_->Blocks(KORV_MRB_TEL).size(); };
  const std::string suspend = korv::test::BuiltProgram("suspendcmd").string();
  const std::string held = "[MDLostNotify] カメラ[192.0.2.44]は呼出し抑止中のため通知しません。";

  ASSERT_EQ(RunTool({suspend, "-c", "192.0.2.44"}), 0);
  EXPECT_TRUE(korv::motion::CameraCallsHeld("192.0.2.44"));
  detect();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(calls(), 0u);
  EXPECT_EQ(Count(Log("camera"), "Krvnex776-I"), 0u);
  EXPECT_EQ(pictures(), 1);
  EXPECT_NE(Log("System", "mdmondbg.log").find(held), std::string::npos);

  ASSERT_EQ(RunTool({suspend, "-t", "release", "-c", "192.0.2.44"}), 0);
  detect();
  ASSERT_TRUE(service_->WaitBlocks(KORV_MRB_TEL, 1)) << service_->Dump();
  EXPECT_EQ(pictures(), 1);

  // "all" takes the cameras of the motion detector's definition files.
  ASSERT_EQ(RunTool({suspend, "-c", "all"}), 0);
  EXPECT_TRUE(korv::motion::CameraCallsHeld("192.0.2.44"));
  detect();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(calls(), 1u);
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
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(service_->Blocks(KORV_MRB_TEL).empty());
  EXPECT_EQ(Log("camera").find("Krvnex776-I"), std::string::npos);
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
  EXPECT_EQ(korv::records::FieldText(nrb.nrb_contents.WebFile), "/tmp/w.txt");
  EXPECT_EQ(nrb.nrb_contents.WebAutoRead, 1);
  EXPECT_EQ(nrb.nrb_contents.WebImageType, 1);
  EXPECT_EQ(korv::records::FieldText(nrb.nrb_contents.WebImageInfo), "/tmp/p.jpg");
}

}  // namespace
