// The message notification entry against hand-written rule files: which
// programs start with which arguments (recording stand-ins in the program
// folder), the command queue road, file output and the syslog arguments.
#include "msgid_fixture.h"
#include "korv/test/nondefault.h"

// Which lines pass the entry's own tests (product message, log viewer, rule
// file, exclusion); nothing is started for a refused line.
TEST_F(MsgIdTest, EntryAcceptsOnlyNotifiableProductMessages) {
  Rules("[770-I]\nKorvaneCmd=~KorvInstPath~\\program\\korvcmd,a\n"
        "[771-E]\nKorvaneCmd=~KorvInstPath~\\program\\korvcmd,b\n");
  SetMon("$DontNotifyID", "xx,771-e");
  struct Case {
    std::string line;
    int result;
  } cases[] = {
      {"[2003/01/01 12:00:00] 770-I hello\n", 1},
      {"[2003/01/01 12:00:00] 0770-I hello\n", 0},  // a product message, but no rule for 0770-I
      {"[2003/01/01 12:00:00] 77a-E hello\n", 0},
      {"[2003/01/01 12:00:00] ", 0},
      {"short", 0},
      {"[2003/01/01 12:00:00] x770-I hello", 0},
      {"[2003/01/01 12:00:00] 771-E excluded by $DontNotifyID\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(c.line), c.result) << c.line;
  auto calls = Calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls.begin()->second, (Args{"a"}));

  // ShowLogViewer other than 1 refuses even a matching line.
  SetDword("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\" + kItem, "ShowLogViewer", 2);
  EXPECT_EQ(Call("[2003/01/01 12:00:00] 770-I hello\n"), 0);
  // No common rule file: 0.
  SetDword("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\" + kItem, "ShowLogViewer", 1);
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "service/lib/MsgMon/korcalme.dat"));
  EXPECT_EQ(Call("[2003/01/01 12:00:00] 770-I hello\n"), 0);
}

// The main road: one exact entry with every person medium; the documented
// programs start with the documented arguments and message files.
TEST_F(MsgIdTest, ExactEntryStartsEveryMediumWithItsArguments) {
  Rules(
      "[_$KorcalmeCmn]\nNotifyType=1\n"
      "[770-E]\nNotify=1\nSimpleMsg=ディスク障害\nListIndex=0\n"
      "UseMail=1\nMailToAdmin=1\nMailCount=2\nMailEntry0=a@example.com,\nMailEntry1=b@example.com,\n"
      "UseVoice=1\nVoiceCount=1\nVoiceEntry0=x,~KorvInstPath~\\wav\\alarm.wav\n"
      "UsePLamp=1\nPLampInfo=1,1,30,\"2,5\",3,2,0,0,,0,,0,\n"
      "UseMessenger=1\nMessengerTo=pc01\n"
      "UseCommand=1\nExeCommandCount=1\n"
      "ExeCommand0=~KorvInstPath~\\program\\usercmd,\"-m ~KorvaneMessage2~ -f ~MessageFile~ -g ~MessageFile~\"\n");
  const std::string line = "[2003/01/01 12:00:00] 770-E disk \"C\" failed; rm -rf /\n";
  ASSERT_EQ(Call(line), 1);

  auto calls = Calls(5);
  ASSERT_EQ(calls.size(), 5u);
  // Mail: entries without a template merge with the administrator addresses.
  auto mail = calls.find("mailsendcmd")->second;
  ASSERT_EQ(mail.size(), 5u);
  EXPECT_EQ(mail[0], "-f");
  EXPECT_EQ(mail[2], "-t");
  EXPECT_EQ(mail[3], "a@example.com,b@example.com,root@example.com,ops@example.com");
  EXPECT_EQ(mail[4], "-d");
  EXPECT_EQ(fs::path(mail[1]).parent_path(), Install() / "temp");
  EXPECT_EQ((fs::status(mail[1]).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Decoded(mail[1]), "Subject: 770-E\r\n本文 ディスク障害\r\n");

  EXPECT_EQ(calls.find("lampsend")->second,
            (Args{"-f", instDir_ + "/wav/alarm.wav", "-l"}));
  EXPECT_EQ(calls.find("lampmancmd")->second,
            (Args{"-s", "2:5", "-a", "on", "-o", "30", "-l", "COM3", "-c", "1", "-n", "1"}));

  auto msg = calls.find("netmsgcmd")->second;
  ASSERT_EQ(msg.size(), 5u);
  EXPECT_EQ(msg[0], "-f");
  EXPECT_EQ((Args{msg[2], msg[3], msg[4]}), (Args{"-to", "pc01", "-d"}));
  EXPECT_EQ(Decoded(msg[1]), "MSG disk \"C\" failed; rm -rf /\r\n\r\n");

  // The user command: the message text stays one argument, both message
  // file references name the same file.
  auto user = calls.find("usercmd")->second;
  ASSERT_EQ(user.size(), 6u);
  EXPECT_EQ(user[0], "-m");
  EXPECT_EQ(user[1], "disk \"C\" failed; rm -rf /\n");
  EXPECT_EQ(user[2], "-f");
  EXPECT_EQ(user[4], "-g");
  EXPECT_EQ(user[3], user[5]);
  EXPECT_TRUE(fs::exists(user[3]));

  std::string log = Log();
  EXPECT_NE(log.find("***** Message->[2003/01/01 12:00:00] 770-E disk \"C\" failed; rm -rf / .KeyWord=[] *****"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("CKorvMsgId::Notify_Cmd: cmdline="), std::string::npos);
  EXPECT_NE(log.find("korcalme end(expended hours is"), std::string::npos);
  // Queue allowed by default: the refused hand-over falls back without the bUseExeCmd trace.
  EXPECT_EQ(log.find("bUseExeCmd"), std::string::npos);
}

// Which entries are picked: the prefixed exact section, range and general
// sections, level flags, exclusions and NotifyType 0 with ListIndex.
TEST_F(MsgIdTest, RuleSelectionTable) {
  const std::string cmd = "KorvaneCmd=~KorvInstPath~\\program\\korvcmd,";
  struct Case {
    const char* name;
    std::string common, ids, line;
    std::vector<std::string> expectArgs;  // arguments of korvcmd, one per started run
  } cases[] = {
      {"prefixed section used when the plain one does not notify",
       "[_$KorcalmeCmn]\nNotifyType=1\n[770-I]\nNotify=0\n[Krvnex770-I]\nNotify=1\nUseCommand=1\nExeCommandCount=1\n"
       "ExeCommand0=~KorvInstPath~\\program\\korvcmd,pre\n",
       "", "[2003/01/01 12:00:00] 770-I x\n", {"pre"}},
      {"range section 100-200 matches 150-E, not 201",
       "[_$KorcalmeCmn]\nNotifyType=1\n",
       "[100-200-x]\nNotify=1\n" + cmd + "range\n[201-300-x]\nNotify=1\n" + cmd + "other\n",
       "[2003/01/01 12:00:00] 150-E x\n", {"range"}},
      {"product command alone when Notify is off",
       "[_$KorcalmeCmn]\nNotifyType=1\n[770-W]\n" + cmd + "only\n", "", "[2003/01/01 12:00:00] 770-W x\n",
       {"only"}},
      {"general sections notify warnings by default, information not",
       "[_$KorcalmeCmn]\nNotifyType=1\n",
       "[allmessages]\nNotify=1\nUseCommand=1\nExeCommandCount=1\nExeCommand0=~KorvInstPath~\\program\\korvcmd,all\n"
       "[xall]\nNotify=1\nUseCommand=1\nExeCommandCount=1\nExeCommand0=~KorvInstPath~\\program\\korvcmd,xall\n",
       "[2003/01/01 12:00:00] 5-W x\n", {"all"}},
      {"information not notified by a general section",
       "[_$KorcalmeCmn]\nNotifyType=1\n",
       "[all]\nNotify=1\nUseCommand=1\nExeCommandCount=1\nExeCommand0=~KorvInstPath~\\program\\korvcmd,all\n",
       "[2003/01/01 12:00:00] 5-I x\n", {}},
      {"exclusion range stops a range entry",
       "[_$KorcalmeCmn]\nNotifyType=1\n",
       "[1-999-x]\nNotify=1\nExcludeMsgIdSpecify=1\nExcludeMsgIdCount=1\nExcludeMsgIdEntry0=1,100,200\n"
       "UseCommand=1\nExeCommandCount=1\nExeCommand0=~KorvInstPath~\\program\\korvcmd,r\n",
       "[2003/01/01 12:00:00] 150-E x\n", {}},
      {"NotifyType 0: only the first entry with the smallest ListIndex",
       "[_$KorcalmeCmn]\nNotifyType=0\n",
       "[all1]\nNotify=1\nListIndex=5\nUseCommand=1\nExeCommandCount=1\nExeCommand0=~KorvInstPath~\\program\\korvcmd,five\n"
       "[all2]\nNotify=1\nListIndex=2\nUseCommand=1\nExeCommandCount=1\nExeCommand0=~KorvInstPath~\\program\\korvcmd,second\n"
       "[all3]\nNotify=1\nListIndex=2\nUseCommand=1\nExeCommandCount=1\nExeCommand0=~KorvInstPath~\\program\\korvcmd,third\n",
       "[2003/01/01 12:00:00] 5-E x\n", {"second"}},
      {"filter: the line must contain a text",
       "[_$KorcalmeCmn]\nNotifyType=1\n[770-E]\nNotify=1\nMsgIdSpecify=1\nMsgIdFilterCount=2\n"
       "MsgIdFilterEntry0=nomatch,0\nMsgIdFilterEntry1=disk,0\nUseCommand=1\nExeCommandCount=1\n"
       "ExeCommand0=~KorvInstPath~\\program\\korvcmd,filtered\n",
       "", "[2003/01/01 12:00:00] 770-E disk\n", {"filtered"}},
      {"command exclusion by item name",
       "[_$KorcalmeCmn]\nNotifyType=1\n[770-E]\nNotify=1\nUseCommand=1\nExeCommandCount=1\n"
       "ExeCommand0=~KorvInstPath~\\program\\korvcmd,excluded\n",
       "", "[2003/01/01 12:00:00] 770-E x\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(calls_);
    SetMon("$DontNotifyID_Cmd", std::string(c.name).find("exclusion by item") != std::string::npos ? "*APP1" : "");
    Rules(c.common, c.ids);
    Call(c.line);
    auto calls = Calls(c.expectArgs.size());
    std::vector<std::string> got;
    for (auto& [n, a] : calls) got.push_back(a.empty() ? "" : a[0]);
    std::sort(got.begin(), got.end());
    auto want = c.expectArgs;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// With the queue allowed, a running service receives the argument vector
// with the tag "MsgNotify" and nothing is started here; with the queue
// switched off for the item, the command starts directly with its trace.
TEST_F(MsgIdTest, CommandsGoThroughTheQueueWhenAllowed) {
  // The argument item is quoted as the settings write it: blanks and quotes inside.
  Rules("[770-E]\nKorvaneCmd=~KorvInstPath~\\program\\korvcmd,\"\"\"one arg\"\" two\"\n");
  auto server = korv::PipeServer::Create(korv::cmdqueue::kPipeName, korv::cmdqueue::kMaxRecord);
  ASSERT_TRUE(server);
  std::optional<korv::cmdqueue::Command> got;
  std::thread receiver([&] {
    auto conn = server->Accept(10000);
    if (!conn) return;
    std::string buf(korv::cmdqueue::kMaxRecord, '\0');
    size_t n = 0;
    if (conn->Recv(buf.data(), buf.size(), &n, 10000) != korv::PipeStatus::Ok) return;
    got = korv::cmdqueue::DecodeRequest(std::string_view(buf.data(), n));
    auto ans = korv::cmdqueue::EncodeAnswer(true);
    conn->Send(ans.data(), ans.size(), 1000);
  });
  ASSERT_EQ(Call("[2003/01/01 12:00:00] 770-E x\n"), 1);
  receiver.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->tag, "MsgNotify");
  EXPECT_EQ(got->argv, (Args{Prog("korvcmd"), "one arg", "two"}));
  EXPECT_FALSE(fs::exists(calls_));
  server.reset();

  SetDword("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\" + kItem, "$UsedExeCmd", 0);
  ASSERT_EQ(Call("[2003/01/01 12:00:00] 770-E x\n"), 1);
  auto calls = Calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls.begin()->second, (Args{"one arg", "two"}));
  EXPECT_NE(Log().find("CalmeCommandExecute: bUseExeCmd = 0, CmdLine->"), std::string::npos);
}

// File output: once per run, with the aligned item name; the width is
// computed from the shown items and stored.
TEST_F(MsgIdTest, FileOutputWritesOnceWithAlignedPrefix) {
  SetDword("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\other", "ShowLogViewer", 1);
  SetString("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\other", "ShortLogName", "longname");
  SetDword("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\hidden", "ShowLogViewer", 0);
  SetString("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\hidden", "ShortLogName", "muchlongername");
  fs::path out = Base() / "out.log";
  std::string rule = "Notify=1\nUseCommand=0\nUseFileOutput=1\nFileSpecifyType=1\nAddPrefix=1\nFileName=" +
                     out.string() + "\n";
  Rules("[_$KorcalmeCmn]\nNotifyType=1\n[770-I]\n" + rule, "[all]\n" + rule + "Notify_Information=1\n");
  ASSERT_EQ(Call("[2003/01/01 12:00:00] 770-I 警告 x\n"), 1);
  EXPECT_EQ(Iconv(ReadFileBytes(out), "CP932", "UTF-8", Base()),
            "[2003/01/01 12:00:00] app      770-I 警告 x\r\n");
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\" + kMonKey, k), korv::reg::Status::Ok);
  uint32_t width = 0;
  EXPECT_EQ(k->GetDword("$MaxPrefixLength", width), korv::reg::Status::Ok);
  EXPECT_EQ(width, 8u);
}

// The output file several runs append to keeps one form for the whole file:
// a line CP932 holds goes in CP932 beside the CP932 lines; the first line
// CP932 lacks turns the whole file to UTF-8 after the byte-order mark, in
// which the next lines follow; the file reads whole, never marked. Before,
// such a line was marked (〓) to keep the file in CP932.
TEST_F(MsgIdTest, FileOutputKeepsOneFormForTheWholeFile) {
  fs::path out = Base() / "out.log";
  std::string rule = "Notify=1\nUseCommand=0\nUseFileOutput=1\nFileSpecifyType=1\nFileName=" + out.string() + "\n";
  Rules("[_$KorcalmeCmn]\nNotifyType=1\n[770-I]\n" + rule, "[all]\n" + rule + "Notify_Information=1\n");
  ASSERT_EQ(Call("[2003/01/01 12:00:00] 770-I 警告 一\n"), 1);
  ASSERT_EQ(Call("[2003/01/01 12:00:01] 770-I 警告 二\n"), 1);
  const std::string cp932 = ReadFileBytes(out);
  EXPECT_EQ(Iconv(cp932, "CP932", "UTF-8", Base()),
            "[2003/01/01 12:00:00] 770-I 警告 一\r\n[2003/01/01 12:00:01] 770-I 警告 二\r\n");
  ASSERT_EQ(Call("[2003/01/01 12:00:02] 770-I café 😀 髙 ①\n"), 1);
  ASSERT_EQ(Call("[2003/01/01 12:00:03] 770-I 警告 三\n"), 1);
  EXPECT_EQ(ReadFileBytes(out),
            "\xEF\xBB\xBF[2003/01/01 12:00:00] 770-I 警告 一\r\n[2003/01/01 12:00:01] 770-I 警告 二\r\n"
            "[2003/01/01 12:00:02] 770-I café 😀 髙 ①\r\n[2003/01/01 12:00:03] 770-I 警告 三\r\n");
}

// Pieces of the library checked on their own.
TEST(MsgIdParts, PLampArgumentsTable) {
  using korv::msgid::PLampArguments;
  using korv::msgid::PLampRecord;
  struct Case {
    std::string info;
    Args args;
  } cases[] = {
      {"1,1,30,\"2,5\",3,2,0,0,,0,,0,", {"-s", "2:5", "-a", "on", "-o", "30", "-l", "COM3", "-c", "1", "-n", "1"}},
      {"0,0,60,0,0,0,0,0", {"-s", "all", "-a", "off", "-n", "1"}},
      {"2,0,60,\"1,16\",0,0,1", {"-w", "1000000000000001", "-x", "1", "-n", "1"}},
      {"2,0,60,\"3,0\"", {"-s", "all", "-a", "on", "-n", "1"}},
      {"1,0,60,1,0,0,2,1,lamp.example:10000", {"-s", "1", "-a", "on", "-l", "lamp.example", "-p", "10000", "-x", "2", "-n", "1"}},
      {"1,0,60,1,0,0,0,1,lamp.example", {"-s", "1", "-a", "on", "-l", "lamp.example", "-n", "1"}},
      {"", {"-s", "all", "-a", "on", "-n", "1"}},
      {"7", {"-a", "on", "-n", "1"}},
  };
  for (const auto& c : cases) {
    PLampRecord r;
    r.Set(c.info);
    EXPECT_EQ(PLampArguments(r), c.args) << c.info;
  }
}

TEST(MsgIdParts, FilterTypesTable) {
  using korv::msgid::Filter;
  using korv::msgid::FilterMatches;
  struct Case {
    Filter f;
    std::string line;
    bool match;
  } cases[] = {
      {{"disk", 0}, "770-E disk full", true},   {{"disk", 1}, "770-E disk full", false},
      {{"770", 2}, "770-E disk full", true},    {{"disk", 2}, "770-E disk full", false},
      {{"disk", 3}, "770-E disk full", true},   {{"full", 4}, "770-E disk full", true},
      {{"xfull", 4}, "full", false},            {{"ab", 4}, "ab ab", false},
      {{"ab", 5}, "ab ab", true},               {{"", 0}, "anything", true},
      {{"disk", 9}, "770-E disk full", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FilterMatches(c.f, c.line), c.match) << c.f.text << "/" << c.f.type << " in " << c.line;
}

TEST(MsgIdParts, SplitArgumentsKeepsQuotedWords) {
  using korv::msgid::SplitArguments;
  EXPECT_EQ(SplitArguments("  a \"b c\"  d\"e f\"g \"\" \"x\"\"y\" \\\"z "),
            (Args{"a", "b c", "de fg", "", "x\"y", "\"z"}));
  EXPECT_TRUE(SplitArguments("   ").empty());
}

TEST_F(MsgIdTest, TempFileNamesFollowTheirPattern) {
  std::string folder = (Install() / "temp").string();
  std::string a = korv::msgid::CalmeCreateTempFile(folder, "x/a.txt+b.log");
  std::string b = korv::msgid::CalmeCreateTempFile(folder, "", nullptr, "");
  EXPECT_TRUE(fs::exists(a));
  EXPECT_NE(a, b);
  auto name = fs::path(a).filename().string();
  // cal_YYYYMMDDhhmmssmmm_rr.txt, the random part right-aligned in two places
  ASSERT_GE(name.size(), 4u + 17 + 1 + 2 + 4);
  EXPECT_EQ(name.substr(0, 4), "cal_");
  EXPECT_EQ(fs::path(a).extension(), ".txt");
  EXPECT_EQ(fs::path(b).extension(), ".tmp");
  EXPECT_EQ(name[4 + 17], '_');

  // Conversion of two files joined by '+', in order.
  WriteFileBytes(Base() / "a.txt", "A ~v~\r\n");
  WriteFileBytes(Base() / "b.txt", "B\r\n");
  korv::helpers::CKorvMsgVarArray vars;
  vars.Add(std::make_unique<korv::helpers::CKorvMsgVar>("~v~", "1"));
  std::string conv = korv::msgid::CalmeConvertFile(vars, (Base() / "a.txt").string() + "+" +
                                                            (Base() / "b.txt").string(), folder);
  EXPECT_EQ(fs::path(conv).extension(), ".txt");
  EXPECT_EQ(ReadFileBytes(conv), "A 1\r\nB\r\n");
  // A missing source is a file error and leaves no temporary file behind.
  size_t before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
  EXPECT_THROW(korv::msgid::CalmeConvertFile(vars, (Base() / "none.txt").string(), folder),
               korv::helpers::CKorvFileException);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
            static_cast<long>(before));
  EXPECT_NE(Log().find("CalmeConvertFile: CFileException occured(2)"), std::string::npos);
}

// A message holding a backslash before a quote goes through a 0600 file.
TEST_F(MsgIdTest, SyslogMessageWithEscapedQuoteTravelsAsFile) {
  SetDword("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\" + kItem, "$UsedExeCmd", 0);
  fs::remove(prog_ / "syslogcmd");
  fs::create_symlink(korv::test::BuiltProgram("msgid_recstub"), prog_ / "syslogcmd");
  Rules("[770-E]\nNotify=1\nUseCommand=0\nUseSysLog=1\nSpecifySendTo=1\nSendTo=logs.example\n"
        "SendToType=1\nPortNo=\nProcessName=proc\n");
  ASSERT_EQ(Call("[2003/01/01 12:00:00] 770-E path C:\\\"x\n"), 1);
  auto calls = Calls(1);
  ASSERT_EQ(calls.size(), 1u);
  auto a = calls.begin()->second;
  ASSERT_EQ(a.size(), 14u);
  EXPECT_EQ((Args(a.begin(), a.begin() + 8)), (Args{"-ls", "logs.example", "-sv", "3", "-fa", "0", "-pc", "proc"}));
  EXPECT_EQ(a[8], "-mf");
  EXPECT_EQ((Args(a.begin() + 10, a.end())), (Args{"-d", "-rc", "2", "-log"}));
  EXPECT_EQ(ReadFileBytes(a[9]), "[2003/01/01 12:00:00] 770-E path C:\\\"x\r\n");
  EXPECT_EQ((fs::status(a[9]).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
}

// A port that is no port number 1-65535 would reach the sender as port 0:
// the forward is refused and the value logged; a good one goes as it is.
TEST_F(MsgIdTest, SyslogPortThatIsNoPortNumberIsRefusedAndLogged) {
  SetDword("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\" + kItem, "$UsedExeCmd", 0);
  fs::remove(prog_ / "syslogcmd");
  fs::create_symlink(korv::test::BuiltProgram("msgid_recstub"), prog_ / "syslogcmd");
  for (const char* bad : {"x", "0", "99999", "5x"}) {
    SCOPED_TRACE(bad);
    fs::remove_all(calls_);
    fs::create_directories(calls_);
    Rules(std::string("[770-E]\nNotify=1\nUseCommand=0\nUseSysLog=1\nSpecifySendTo=1\nSendTo=127.0.0.1\n"
                      "SendToType=0\nPortNo=") + bad + "\nProcessName=proc\n");
    ASSERT_EQ(Call("[2003/01/01 12:00:00] 770-E disk\n"), 1);
    EXPECT_TRUE(Calls(0).empty());
    EXPECT_NE(Log().find(std::string("Invalid syslog port number [") + bad + "]"), std::string::npos) << Log();
  }
  fs::remove_all(calls_);
  fs::create_directories(calls_);
  Rules("[770-E]\nNotify=1\nUseCommand=0\nUseSysLog=1\nSpecifySendTo=1\nSendTo=127.0.0.1\nSendToType=0\n"
        "PortNo=1514\nProcessName=proc\n");
  ASSERT_EQ(Call("[2003/01/01 12:00:00] 770-E disk\n"), 1);
  auto calls = Calls(1);
  ASSERT_EQ(calls.size(), 1u);
  const auto a = calls.begin()->second;
  ASSERT_GE(a.size(), 4u);
  EXPECT_EQ((Args(a.begin(), a.begin() + 4)), (Args{"-to", "127.0.0.1", "-pt", "1514"}));
}

// The mail switch of network.dat is read through the mail server list, in
// either layout: mail goes out exactly when Use is on.
TEST_F(MsgIdTest, MailServerSwitchInBothLayouts) {
  Rules("[770-E]\nNotify=1\nUseMail=1\nMailCount=1\nMailEntry0=a@example.com,\n");
  struct Case {
    const char* network;
    bool mail;
  } cases[] = {
      {"[MailServer]\nUse=1\nMServCount=1\n[MServEntry_0]\nSMTPServer=mx\nFrom=k\nAddress=k@example.com\n", true},
      {"[MailServer]\nUse=0\nMServCount=1\n[MServEntry_0]\nSMTPServer=mx\nFrom=k\nAddress=k@example.com\n", false},
      {"[MailServer]\nUse=1\nSMTPServer=mx\nFrom=k\nAddress=k@example.com\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.network);
    fs::remove_all(calls_);
    fs::create_directories(calls_);
    Cp932(Install() / "service/lib/Network/network.dat", c.network);
    ASSERT_EQ(Call("[2003/01/01 12:00:00] 770-E disk\n"), 1);
    auto calls = Calls(c.mail ? 1 : 0);
    EXPECT_EQ(calls.count("mailsendcmd"), c.mail ? 1u : 0u);
  }
}

// A fresh installation has no mail or messenger template keys: syslog
// forwarding still goes out.
TEST_F(MsgIdTest, SyslogForwardedWithoutTheTemplateKeys) {
  SetDword("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\" + kItem, "$UsedExeCmd", 0);
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\CustomFile"));
  fs::remove(prog_ / "syslogcmd");
  fs::create_symlink(korv::test::BuiltProgram("msgid_recstub"), prog_ / "syslogcmd");
  Rules("[771-E]\nNotify=1\nUseSysLog=1\nSpecifySendTo=1\nSendTo=127.0.0.1\nPortNo=\nProcessType=1\n");
  ASSERT_EQ(Call("[2003/01/01 12:00:00] 771-E disk\n"), 1);
  auto calls = Calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls.begin()->second,
            (Args{"-to", "127.0.0.1", "-sv", "3", "-fa", "0", "-pc", "771-E", "-ms", "[2003/01/01 12:00:00] 771-E disk", "-log"}));
}
