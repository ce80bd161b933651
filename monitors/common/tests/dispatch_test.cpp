// The dispatch operations of the flat-style group: each request reaches its
// receiver as an argument vector with its files made in the temporary folder.
#include <sys/stat.h>
#include "korvrecords/textfield.h"

#include <cstdarg>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "korv/codec.h"
#include "korv/pipe.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvhelpers/msgformat.h"
#include "korvmon/notifygroup.h"
#include "korvmon/reqqueue.h"
#include "korvrecords/nrb.h"
#include "queue_standin.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::helpers::CKorvMsgVar;
using korv::montest::HasWord;
using korv::montest::OptionValue;
using korv::montest::QueueStandIn;
using Strings = std::vector<std::string>;

namespace {

class TestGroup : public korv::mon::CKorvNotifyGroup {
 public:
  void LoadNotify(const korv::helpers::CKorvProfile&, const std::string&) override {}
  void VLog(const char* format, va_list args) const override {
    std::lock_guard<std::mutex> g(mu);
    lines.push_back(korv::helpers::FormatText(format, args));
  }
  std::string Logged() {
    std::lock_guard<std::mutex> g(mu);
    std::string all;
    for (auto& l : lines) all += l + "\n";
    return all;
  }
  mutable std::mutex mu;
  mutable Strings lines;
};

class DispatchTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    fs::create_directories(Install() / "temp");
    fs::create_directories(Install() / "program");
    g_.m_strInstallPath = Install().string();
    g_.m_bJapanese = true;
    g_.m_vars.Add(std::make_unique<CKorvMsgVar>("~KorvInstPath~", Install().string()));
    g_.m_vars.Add(std::make_unique<CKorvMsgVar>("~FMonFile~", "a;$(id) \"x\".txt"));
  }
  std::string Cp932(const std::string& utf8) {
    std::string out;
    for (char c : korv::codec::TextToCp932(utf8)) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }
  std::string Template(const std::string& name, const std::string& text) {
    const fs::path p = Install() / "data" / name;
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, Cp932(text));
    return p.string();
  }
  std::string Text(const std::string& file) { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(file)); }
  std::string Dialcmd() { return (Install() / "program" / "dialcmd").string(); }
  bool InTemp(const std::string& p) { return fs::path(p).parent_path() == Install() / "temp"; }
  size_t TempCount() {
    return static_cast<size_t>(std::distance(fs::directory_iterator(Install() / "temp"), fs::directory_iterator{}));
  }
  std::string TempNames() {
    std::string names;
    for (const auto& e : fs::directory_iterator(Install() / "temp")) names += " " + e.path().filename().string();
    return names;
  }
  void UseVarFile() {
    const fs::path v = Install() / "vals.tmp";
    korv::test::WriteFileBytes(v, "Total=1234\r\n");
    g_.m_bVarFile = true;
    g_.m_strVarFile = v.string();
  }
  void InstallRecorder(const std::string& name) {
    fs::copy_file(korv::test::BuiltProgram("korvmon_argvrecorder"), Install() / "program" / name,
                  fs::copy_options::overwrite_existing);
  }
  TestGroup g_;
};

TEST_F(DispatchTest, TelephoneFileCopiedAsConfiguredOrRenderedWithValueFile) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  // Upper-case TP is not a template: passed as configured, as a copy in the
  // temp folder (dialcmd takes no other) which the request deletes.
  g_.m_strTelNo = "0311112222";
  g_.m_strTelMsg = Template("voice.TP", "x");
  ASSERT_EQ(g_.NotifyToTel(), 1);
  // Lower-case .tp under ~KorvInstPath~ with a value file: rendered, copied, -d.
  Template("voice.tp", "file ~FMonFile~\n");
  g_.m_strTelMsg = "~KorvInstPath~/data/voice.tp";
  UseVarFile();
  g_.m_bNotifyTime = true;
  g_.m_strNotifyTime = "2024/03/05/14/30";
  ASSERT_EQ(g_.NotifyToTel(), 1);
  // A message type other than the file: no request.
  g_.m_nTelMsgType = 1;
  EXPECT_EQ(g_.NotifyToTel(), 0);
  EXPECT_NE(g_.Logged().find("[NotifyToTel] TelMsgType Error. No Notify Tel."), std::string::npos);

  ASSERT_TRUE(queue.WaitCount(2));
  auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].tag, "Dialcmd");
  EXPECT_EQ(cmds[0].flag, 0);
  ASSERT_EQ(cmds[0].argv.size(), 7u);
  EXPECT_EQ(Strings(cmds[0].argv.begin(), cmds[0].argv.begin() + 5),
            (Strings{Dialcmd(), "+nolimitation", "-p", "0311112222", "-fv"}));
  EXPECT_TRUE(InTemp(cmds[0].argv[5]));
  EXPECT_EQ(fs::path(cmds[0].argv[5]).extension(), ".TP");
  EXPECT_EQ(korv::test::ReadFileBytes(cmds[0].argv[5]), "x");
  EXPECT_EQ(cmds[0].argv[6], "-d");
  EXPECT_TRUE(fs::exists(Install() / "data" / "voice.TP"));
  const Strings& a = cmds[1].argv;
  ASSERT_EQ(a.size(), 11u);
  EXPECT_EQ(a[4], "-fv");
  EXPECT_TRUE(InTemp(a[5]));
  EXPECT_EQ(fs::path(a[5]).extension(), ".tp");
  EXPECT_EQ(Text(a[5]), "file a;$(id) \"x\".txt\r\n");
  EXPECT_EQ(a[6], "-fav");
  EXPECT_TRUE(InTemp(a[7]));
  EXPECT_EQ(korv::test::ReadFileBytes(a[7]), "Total=1234\r\n");
  EXPECT_EQ(Strings(a.begin() + 8, a.end()), (Strings{"-d", "-nt", "2024/03/05/14/30"}));
  struct stat st {};
  ASSERT_EQ(::stat(a[5].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(g_.Logged().find("[NotifyToTel] dialcmd Entry Success. Cmd["), std::string::npos);
}

TEST_F(DispatchTest, PagerTypesAndHostileValuesStayOneElement) {
  QueueStandIn queue;
  g_.m_strBellNo = "0901234";
  g_.m_strBellCorp = "Docomo1";
  g_.m_nBellMsgType = 1;
  g_.m_strBellMsg = "disk full now";
  ASSERT_EQ(g_.NotifyToBell(), 1);
  g_.m_nBellMsgType = 2;
  g_.m_strBellMsg = "new ~FMonFile~";
  ASSERT_EQ(g_.NotifyToBell(), 1);
  g_.m_nBellMsgType = 0;
  g_.m_strBellMsg = Template("pager.txt", "p ~FMonFile~\n");
  ASSERT_EQ(g_.NotifyToBell(), 1);
  ASSERT_TRUE(queue.WaitCount(3));
  auto c = queue.Commands();
  EXPECT_EQ(c[0].argv, (Strings{Dialcmd(), "+nolimitation", "-b", "0901234", "-bc", "Docomo1", "-m", "disk full now",
                                "-w"}));
  EXPECT_EQ(c[1].argv, (Strings{Dialcmd(), "+nolimitation", "-b", "0901234", "-bc", "Docomo1", "-m",
                                "new a;$(id) \"x\".txt"}));
  EXPECT_EQ(OptionValue(c[2].argv, "-fb").empty(), false);
  EXPECT_TRUE(InTemp(OptionValue(c[2].argv, "-fb")));
  EXPECT_TRUE(HasWord(c[2].argv, "-d"));
}

TEST_F(DispatchTest, MailAndAgentMessagesRenderedAgentPasswordOnlyInTheFile) {
  QueueStandIn queue;
  g_.m_strMailAddr = "\" -fa /etc/shadow";
  g_.m_strMailMsg = Template("mail.txt", "Subject: ~FMonFile~\nbody\n");
  const std::string attach = (Install() / "temp" / "att.txt").string();
  korv::test::WriteFileBytes(attach, "a");
  ASSERT_EQ(g_.NotifyToMail(&attach), 1);
  g_.m_strAgentPass = "s3cret-agent";
  g_.m_strAgentMsg = Template("agent.txt", "agent ~FMonFile~\n");
  ASSERT_EQ(g_.NotifyToAgent("NET:192.0.2.9", nullptr), 1);
  ASSERT_TRUE(queue.WaitCount(2));
  auto c = queue.Commands();
  const Strings& m = c[0].argv;
  EXPECT_EQ(OptionValue(m, "-e"), "\" -fa /etc/shadow");
  EXPECT_EQ(OptionValue(m, "-fa"), attach);
  EXPECT_EQ(std::count(m.begin(), m.end(), "-fa"), 1);
  EXPECT_EQ(Text(OptionValue(m, "-fm")), "Subject: a;$(id) \"x\".txt\r\nbody\r\n");
  EXPECT_EQ(m.back(), "-d");
  const Strings& a = c[1].argv;
  EXPECT_EQ(OptionValue(a, "-c"), "NET:192.0.2.9");
  EXPECT_EQ(Text(OptionValue(a, "-fc")), "s3cret-agent\r\nagent a;$(id) \"x\".txt\r\n");
  EXPECT_EQ(g_.Logged().find("s3cret-agent"), std::string::npos);
}

TEST_F(DispatchTest, NetWithOnlyItsIdAndWithFiles) {
  QueueStandIn queue;
  // The installation's own net; a notice ID of the form dialcmd takes.
  g_.m_strNetId = "001/0001";
  ASSERT_EQ(g_.NotifyToNet(nullptr, nullptr), 1);
  g_.m_strNotifyId = "0007";
  g_.m_nNetBellType = 1;
  g_.m_strNetBellMsg = "two words";
  g_.m_strNetMailMsg = Template("nmail.txt", "n ~FMonFile~\n");
  g_.m_nNetBoardType = 0;
  g_.m_strNetBoardMsg = "board ~FMonFile~";
  g_.m_strNetFr[2] = Template("frame3.bin", "raw");
  ASSERT_EQ(g_.NotifyToNet(nullptr, nullptr), 1);
  ASSERT_TRUE(queue.WaitCount(2));
  auto c = queue.Commands();
  EXPECT_EQ(c[0].argv, (Strings{Dialcmd(), "+nolimitation", "-d", "-sl", "ja", "001/0001"}));
  const Strings& a = c[1].argv;
  EXPECT_EQ(OptionValue(a, "-m"), "two words");
  EXPECT_TRUE(HasWord(a, "-w"));
  EXPECT_EQ(OptionValue(a, "-s1"), "board a;$(id) \"x\".txt");
  EXPECT_TRUE(InTemp(OptionValue(a, "-fm")));
  EXPECT_EQ(korv::test::ReadFileBytes(OptionValue(a, "-fr3")), "raw");
  EXPECT_EQ(OptionValue(a, "-id"), "0007");
  EXPECT_EQ(a.back(), "001/0001");
}

// A value over several lines (a log line's text, a command's output)
// expands into one argument each, its line breaks kept: the request
// command and the service carry such texts whole.
TEST_F(DispatchTest, ExpandedTextsWithLineBreaksStayOneWholeArgument) {
  QueueStandIn queue;
  g_.m_vars.Add(std::make_unique<CKorvMsgVar>("~Lines~", "first\r\nsecond\nthird"));
  g_.m_strNetId = "001/0001";
  g_.m_nNetBellType = 2;
  g_.m_strNetBellMsg = "pager ~Lines~";
  g_.m_nNetBoardType = 0;
  g_.m_strNetBoardMsg = "board ~Lines~";
  ASSERT_EQ(g_.NotifyToNet(nullptr, nullptr), 1);
  ASSERT_TRUE(queue.WaitCount(1));
  const auto commands = queue.Commands();
  const Strings& a = commands[0].argv;
  EXPECT_EQ(OptionValue(a, "-m"), "pager first\r\nsecond\nthird");
  EXPECT_EQ(OptionValue(a, "-s1"), "board first\r\nsecond\nthird");
  EXPECT_EQ(a.back(), "001/0001");
}

TEST_F(DispatchTest, ValueFileCopyFailureOrRefusalQueuesNothingAndLeavesNoCopy) {
  QueueStandIn queue;
  g_.m_strNetId = "001/0001";
  g_.m_bVarFile = true;
  g_.m_strVarFile = (Install() / "gone.tmp").string();
  EXPECT_EQ(g_.NotifyToNet(nullptr, nullptr), 0);
  EXPECT_NE(g_.Logged().find("[NotifyToNet] CFileException!! m_cause=2 m_lOsError=2 m_strFileName=["),
            std::string::npos)
      << g_.Logged();
  // A net request whose extra file cannot be copied while a value file exists.
  UseVarFile();
  g_.m_strNetFdw = (Install() / "nofile.wav").string();
  EXPECT_EQ(g_.NotifyToNet(nullptr, nullptr), 0);
  EXPECT_NE(g_.Logged().find("[NotifyToNet] -fdw option is not specified."), std::string::npos);
  // The queue refuses: the value-file copy is removed, the rendered mail stays.
  g_.m_strNetFdw.clear();
  queue.SetAccept(false);
  g_.m_strMailAddr = "a@example.com";
  g_.m_strMailMsg = Template("m.txt", "x\n");
  EXPECT_EQ(g_.NotifyToMail(nullptr), 0);
  EXPECT_NE(g_.Logged().find("[NotifyToMail] dialcmd Entry Error. Code["), std::string::npos);
  EXPECT_EQ(TempCount(), 1u);  // the message file only
  EXPECT_TRUE(queue.Commands().empty());
}

// A message file that cannot be made (here: missing) queues nothing for
// any medium, with or without a value file; the result line names the file.
TEST_F(DispatchTest, AMessageFileThatCannotBeMadeQueuesNothing) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  InstallRecorder("dialcmd");
  const std::string gone = (Install() / "data" / "gone").string();
  // The agent command template gone too (a deliberate removal), for the power-by-agent case.
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "data/Template/$execagnt.txt"));
  struct Case {
    const char* name;
    std::string file;
    std::function<void(TestGroup&, const std::string&)> set;
    std::function<int(TestGroup&)> run;
  };
  const std::vector<Case> cases = {
      {"tel", gone + ".tp", [](TestGroup& g, const std::string& f) { g.m_strTelNo = "03", g.m_strTelMsg = f; },
       [](TestGroup& g) { return g.NotifyToTel(); }},
      {"pager", gone + ".txt",
       [](TestGroup& g, const std::string& f) { g.m_strBellNo = "09", g.m_nBellMsgType = 0, g.m_strBellMsg = f; },
       [](TestGroup& g) { return g.NotifyToBell(); }},
      {"mail", gone + ".txt", [](TestGroup& g, const std::string& f) { g.m_strMailAddr = "a@x", g.m_strMailMsg = f; },
       [](TestGroup& g) { return g.NotifyToMail(nullptr); }},
      {"agent", gone + ".txt", [](TestGroup& g, const std::string& f) { g.m_strAgentMsg = f; },
       [](TestGroup& g) { return g.NotifyToAgent("NET:192.0.2.9", nullptr); }},
      {"fax", gone + ".txt", [](TestGroup& g, const std::string& f) { g.m_strFaxNo = "03", g.m_strFaxMsg = f; },
       [](TestGroup& g) { return g.NotifyToFax(); }},
      {"net mail", gone + ".txt",
       [](TestGroup& g, const std::string& f) { g.m_strNetId = "001/0001", g.m_strNetMailMsg = f; },
       [](TestGroup& g) { return g.NotifyToNet(nullptr, nullptr); }},
      {"net pager", gone + ".txt",
       [](TestGroup& g, const std::string& f) { g.m_strNetId = "001/0001", g.m_nNetBellType = 0, g.m_strNetBellMsg = f; },
       [](TestGroup& g) { return g.NotifyToNet(nullptr, nullptr); }},
      {"network message", gone + ".txt", [](TestGroup& g, const std::string& f) { g.m_strMessengerFile = f; },
       [](TestGroup& g) { return g.NotifyToMessanger(); }},
      {"power by agent", (Install() / "data/Template/$execagnt.txt").string(),
       [](TestGroup& g, const std::string&) { g.m_bPwRemote = true, g.m_nPwType = 0, g.m_strPwAddr = "192.0.2.31"; },
       [](TestGroup& g) { return g.NotifyToPwSource(); }},
  };
  size_t queued = 0;
  for (bool withValues : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (withValues ? " with a value file" : ""));
      TestGroup g;
      g.m_strInstallPath = Install().string();
      if (withValues) {
        korv::test::WriteFileBytes(Install() / "vals.tmp", "Total=1\r\n");
        g.m_bVarFile = true;
        g.m_strVarFile = (Install() / "vals.tmp").string();
      }
      c.set(g, c.file);
      EXPECT_EQ(c.run(g), 0) << g.Logged();
      EXPECT_EQ(g.MediumText("メール"), "メール(通知文ファイル=" + c.file + ")");
      EXPECT_NE(g.Logged().find("Message file [" + c.file + "] not made. Not notified."), std::string::npos)
          << g.Logged();
      EXPECT_EQ(g.Logged().find("Entry Success"), std::string::npos) << g.Logged();
      EXPECT_EQ(TempCount(), 0u) << "no copy is left behind:" << TempNames();
      // The next operation that works names no file.
      g.m_strMailAddr = "a@x";
      g.m_strMailMsg = Template("ok.txt", "x\n");
      EXPECT_EQ(g.NotifyToMail(nullptr), 1) << g.Logged();
      EXPECT_EQ(g.MediumText("メール"), "メール");
      ASSERT_TRUE(queue.WaitCount(++queued)) << queue.Commands().size() << " queued\n" << g.Logged();
      EXPECT_EQ(queue.Commands().size(), queued) << "only the mail that worked";
      for (const auto& e : fs::directory_iterator(Install() / "temp")) fs::remove(e.path());
    }
  }
  EXPECT_FALSE(fs::exists(Install() / "program" / "dialcmd.rec")) << "nothing started";
}

TEST_F(DispatchTest, NetworkMessageQueuedUnderNotify) {
  QueueStandIn queue;
  g_.m_strMessengerTo = "host1";
  g_.m_strMessengerFile = Template("msnger.txt", "m ~FMonFile~\n");
  ASSERT_EQ(g_.NotifyToMessanger(), 1);
  ASSERT_TRUE(queue.WaitCount(1));
  auto c = queue.Commands()[0];
  EXPECT_EQ(c.tag, "Notify");
  ASSERT_EQ(c.argv.size(), 6u);
  EXPECT_EQ(Strings(c.argv.begin(), c.argv.begin() + 4),
            (Strings{(Install() / "program" / "netmsgcmd").string(), "-to", "host1", "-f"}));
  EXPECT_TRUE(InTemp(c.argv[4]));
  EXPECT_EQ(c.argv[5], "-d");
}

TEST_F(DispatchTest, PowerSourceStartsOutletcmdOrAsksTheRemoteAgent) {
  InstallRecorder("outletcmd");
  InstallRecorder("dialcmd");
  const std::string rec = (Install() / "program" / "outletcmd.rec").string();
  korv::montest::Recorded r;

  g_.m_nPwAction = 5;
  g_.m_nPwComNo = 3;
  g_.m_nPwChannel = 2;
  ASSERT_EQ(g_.NotifyToPwSource(), 1);
  ASSERT_TRUE(korv::montest::ReadRecorded(rec, r));
  EXPECT_EQ(r.argv, (Strings{(Install() / "program" / "outletcmd").string(), "-x", "1", "-m", "", "-l", "COM3", "-c",
                             "2"}));
  EXPECT_EQ(r.input, "");
  fs::remove(rec);

  // A unit on the network: its address, the password on standard input only.
  g_.m_nPwAction = 3;
  g_.m_nPwInterval = 15;
  g_.m_bPwRemote = true;
  g_.m_nPwType = 2;
  g_.m_strPwAddr = "192.0.2.30";
  g_.m_strPwPass = "unit-pass";
  ASSERT_EQ(g_.NotifyToPwSource(), 1);
  ASSERT_TRUE(korv::montest::ReadRecorded(rec, r));
  EXPECT_EQ(r.argv, (Strings{(Install() / "program" / "outletcmd").string(), "-x", "1", "-m", "offon", "-t", "15",
                             "-c", "2", "-i", "192.0.2.30"}));
  EXPECT_EQ(r.input, "unit-pass\n");

  // A unit behind another computer's agent: dialcmd with the agent message.
  g_.m_nPwType = 0;
  g_.m_strPwAddr = "192.0.2.31";
  g_.m_strPwPass = "agent-pass";
  ASSERT_EQ(g_.NotifyToPwSource(), 1);
  const std::string drec = (Install() / "program" / "dialcmd.rec").string();
  ASSERT_TRUE(korv::montest::ReadRecorded(drec, r));
  ASSERT_EQ(r.argv.size(), 6u);
  EXPECT_EQ(r.argv[1], "-c");
  EXPECT_EQ(r.argv[2], "NET:192.0.2.31");
  EXPECT_EQ(r.argv[3], "-fc");
  EXPECT_EQ(r.argv[5], "-d");
  EXPECT_EQ(Text(r.argv[4]),
            "agent-pass\r\n_$Command_Execution[~KorvInstPath~/program/outletcmd -x 1 -m offon -t 15 -l COM3 -c 2]\r\n");
  const std::string log = g_.Logged();
  EXPECT_EQ(log.find("agent-pass"), std::string::npos);
  EXPECT_EQ(log.find("unit-pass"), std::string::npos);
  EXPECT_NE(log.find("[NotifyToPwSource] outletcmd Success. Cmd["), std::string::npos);
  EXPECT_NE(log.find("[NotifyToPwSource] dialcmd Success. Cmd["), std::string::npos);
}

TEST_F(DispatchTest, PatrolLampReachesTheRequestPipeWithItsConverterType) {
  auto server = korv::PipeServer::Create(KORV_NRB_PIPE_NAME, KORV_NRB_SIZE);
  ASSERT_TRUE(server);
  std::vector<KorvNrb> got;
  std::thread reader([&] {
    for (int i = 0; i < 2; ++i) {
      auto c = server->Accept(10000);
      if (!c) return;
      KorvNrb n{};
      size_t size = 0;
      if (c->Recv(&n, sizeof n, &size, 5000) == korv::PipeStatus::Ok && size == sizeof n) got.push_back(n);
    }
  });
  char stored[64] = {};
  ASSERT_EQ(EncodeStrEx("lamp-pw", stored, sizeof stored), 0);
  g_.m_nPLampOn = 3;
  g_.m_bPLampAutoOff = true;
  g_.m_nPLampInterval = 30;
  g_.m_strRelayNo = "1,2";
  g_.m_bPLampRemote = true;
  g_.m_nPLampType = 1;
  g_.m_strPLampAddr = "192.0.2.40";
  g_.m_strPLampPass = stored;
  g_.m_nPLampCorp = 2;
  EXPECT_EQ(g_.NotifyToPLamp(), 1);
  korv::mon::LampRequest lamp;
  lamp.address = "192.0.2.41";
  lamp.remote = true;
  EXPECT_NE(korv::mon::DialToPLampV2(lamp, 1), 0);
  reader.join();
  ASSERT_EQ(got.size(), 2u);
  const auto& r = got[0].nrb_dest.direct.u.Relay;
  EXPECT_EQ(got[0].nrb_dest.direct.Media, KOR_MEDIA_RELAY);
  EXPECT_EQ(r.Action, 3);
  EXPECT_EQ(r.AutoOff, 1);
  EXPECT_EQ(r.AutoOffInterval, 30);
  EXPECT_EQ(korv::records::FieldText(r.RelayNo), "1,2");
  EXPECT_EQ(korv::records::FieldText(r.Addr), "192.0.2.40");
  EXPECT_EQ(korv::records::FieldText(r.Pass), "lamp-pw");
  EXPECT_EQ(r.Corp, 2);
  EXPECT_EQ(r.ConvType, 0);
  EXPECT_EQ(got[1].nrb_dest.direct.u.Relay.ConvType, 1);
  EXPECT_NE(g_.Logged().find("Pass[********]"), std::string::npos);
  EXPECT_EQ(g_.Logged().find(stored), std::string::npos);
}

}  // namespace
