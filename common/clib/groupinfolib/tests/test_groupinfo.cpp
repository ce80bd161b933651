// Reading notification groups: a hand-written CP932 group file with nets and
// every kind of net item, its item files, and the reader's failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "groupinfolib.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;

// Fixture for tests that read notification groups through the C interface. SetUp copies the stored
// group and item files into the service folder of a temporary installation. It puts in passwords
// enciphered there, so that the reader can decipher them again. A test calls the reader on those
// files and compares the records field by field or byte by byte; where it needs other content it
// writes further group files with WriteGroup. Group files can lie in two folders: the service
// folder is the one that wins, and the settings folder below lib is the fallback.
class GroupInfoTest : public korv::test::KorvTest {
 protected:
  // The base class sets up first, and only then is Install() asked for the folders. The fixture
  // files are copied as raw bytes, so their CP932 text and line ends reach the reader unchanged.
  void SetUp() override {
    KorvTest::SetUp();
    fs::create_directories(ServiceGroup());
    fs::create_directories(LibGroup());
    // The listing does not go into sub-folders, and an entry found is read as a file, so the
    // fixture folder should hold plain files only.
    for (const auto& e : fs::directory_iterator(KORV_GROUPINFO_FIXTURES)) {
      std::string bytes = korv::test::ReadFileBytes(e.path());
      // Passwords are enciphered under this installation's key.
      Replace(bytes, "@LAMPPASS@", Encipher("lamp-pw"));
      Replace(bytes, "@AGENTPASS@", Encipher("agent-pw"));
      Replace(bytes, "@CMDPASS@", Encipher("cmd-pw"));
      korv::test::WriteFileBytes(ServiceGroup() / e.path().filename(), bytes);
    }
  }
  fs::path ServiceGroup() const { return Install() / "service" / "lib" / "group"; }
  fs::path LibGroup() const { return Install() / "lib" / "group"; }

  // EXPECT is used because ASSERT needs a function that returns void. If enciphering fails, the
  // test is marked as failed but goes on with whatever the output string holds.
  static std::string Encipher(const std::string& plain) {
    std::string out;
    EXPECT_EQ(korv::strcipher::Encode(plain, out), 0);
    return out;
  }
  // The search goes on behind the inserted text, so a replacement that contains the marker itself
  // is not replaced again. The marker must not be empty: an empty one is found at every position
  // and the loop would not end.
  static void Replace(std::string& s, const std::string& from, const std::string& to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  }
  // Writes a group file in the product's form: CP932, CR LF.
  static void WriteGroup(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    // Line ends are doubled byte by byte before the conversion. That works on UTF-8 because the
    // bytes of a multi-byte character are never equal to a line feed. Texts passed in must use a
    // bare line feed, since a ready-made CR LF would come out as CR CR LF.
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }

  // Reads one item in the full form, by default from net 0001 of group 001. A failed read is
  // reported with its item number, but the test goes on with the record. Entries of kinds 260,
  // 262, 263 and 264 can carry lists, which the KORFree functions release.
  KorGroupEntry Entry(int n, const char* group = "001", const char* net = "0001") {
    KorGroupEntry e;
    EXPECT_EQ(KORGetGroupEntryN_Full(group, net, n, &e), 1) << "entry " << n;
    return e;
  }
};

// The caller first asks for the length with a null buffer, then passes a buffer with its size in
// the same argument, which comes back as the length written. The result is a row of
// zero-terminated names closed by one more zero.
TEST_F(GroupInfoTest, NetsOfAGroupAreTheSectionsAfterSettings) {
  int32_t len = -1;
  ASSERT_EQ(KOREnumGroupId("001", nullptr, &len), 1);
  // The literal is split before 0002 because a zero escape followed by digits would be read as one
  // octal escape and swallow them. The 28 bytes are 5 for 0001, 18 for the MCONF name and 5 for
  // 0002, terminators included.
  const std::string all("0001\0MCONF_001_0001_05\0" "0002\0", 28);
  // The length leaves out the terminator of the last name as well as the closing zero: 27 here,
  // not 28 or 29.
  EXPECT_EQ(len, static_cast<int32_t>(all.size() - 1));

  // Two bytes more than the length hold both closing zeros, 29 in this case. The x filling shows
  // whether the zeros were really written.
  std::vector<char> buf(static_cast<size_t>(len) + 2, 'x');
  int32_t size = static_cast<int32_t>(buf.size());
  ASSERT_EQ(KOREnumGroupId("001", buf.data(), &size), 1);
  EXPECT_EQ(std::string(buf.data(), buf.size()), all + std::string(1, '\0'));
  EXPECT_EQ(size, len);

  // A short buffer takes the whole names that fit and still ends with two zeros.
  std::vector<char> small(8, 'x');
  size = 8;
  // Of the 8 bytes, 0001 and its zero take 5. The next name needs 18, so it is left out whole, and
  // the closing zero follows as the sixth byte. The call still succeeds, and only the returned
  // length of 4 shows what was stored.
  ASSERT_EQ(KOREnumGroupId("001", small.data(), &size), 1);
  EXPECT_EQ(std::string(small.data(), 6), std::string("0001\0\0", 6));
  EXPECT_EQ(size, 4);

  // A file whose first section is a net lists every section; a missing group lists none.
  WriteGroup(ServiceGroup() / "group.003", "[0005]\nCount=0\n[Settings]\nTitle=x\n[0006]\n");
  buf.assign(64, 'x');
  size = 64;
  ASSERT_EQ(KOREnumGroupId("003", buf.data(), &size), 1);
  // Settings counts as a net here because it is not the first section. The 20 bytes are 5 for
  // 0005, 9 for Settings, 5 for 0006 and the closing zero.
  EXPECT_EQ(std::string(buf.data(), 20), std::string("0005\0Settings\0" "0006\0\0", 20));
  // A missing group is no failure: the call returns 1 with length 0. Only without an installation
  // does it return 0, as a later test shows.
  ASSERT_EQ(KOREnumGroupId("404", nullptr, &len), 1);
  EXPECT_EQ(len, 0);
}

TEST_F(GroupInfoTest, NetPropertiesWithValuesAndDefaults) {
  KorGroupProperty p;
  // The record is filled with a pattern first, so a field the reader forgets shows up as a wrong
  // value and not as an accidental zero.
  std::memset(&p, 0x55, sizeof p);
  ASSERT_EQ(KORGetGroupProperty("001", "0001", &p), 1);
  EXPECT_EQ(p.Size, static_cast<int32_t>(sizeof(KorGroupProperty)));
  EXPECT_EQ(p.ReNotify, 3);
  EXPECT_EQ(p.AllNotify, 1);
  EXPECT_EQ(p.UseTP, 1);
  EXPECT_EQ(p.NoConfirm, 0);
  EXPECT_EQ(p.Count, 16);
  EXPECT_STREQ(p.Voice, "C:\\Korvane\\voice\\障害.wav");
  EXPECT_EQ(p.BellMessageType, 1);
  EXPECT_STREQ(p.BellMessage, "表示ソフト停止");
  EXPECT_STREQ(p.MailFile, "mail1.txt+mail2.txt");
  EXPECT_STREQ(p.MailAtach, "log.zip");
  EXPECT_STREQ(p.NewDesktopMsgText, "desk.txt");
  EXPECT_EQ(p.NewDesktopMsgSeverity, 2);
  EXPECT_EQ(p.NewDesktopMsgNoWaitForCompletion, 1);
  EXPECT_EQ(p.CalenderType, 2);
  EXPECT_STREQ(p.CalenderRef, "0002");
  EXPECT_EQ(p.ScheduleType, 1);
  EXPECT_STREQ(p.ScheduleRef, "") << "a reference is read only for type 2";
  EXPECT_EQ(p.UseMailConfirm, 1);
  EXPECT_EQ(p.ConfirmReply, 1);
  EXPECT_STREQ(p.ReplyAddr, "reply@example.com");
  EXPECT_EQ(p.Request_MDN, 1);
  EXPECT_EQ(p.ReplyRequestMsgType, 1);
  EXPECT_STREQ(p.ReplyRequestMsg, "返信してください");
  EXPECT_STREQ(p.WebRequestMsg, "確認");

  // A net without keys: the documented defaults, everything else cleared.
  std::memset(&p, 0x55, sizeof p);
  ASSERT_EQ(KORGetGroupProperty("001", "0002", &p), 1);
  KorGroupProperty d{};
  d.Size = sizeof(KorGroupProperty);
  d.ReNotify = 1;
  d.NoConfirm = 1;
  d.BellMessageType = 2;
  d.NewDesktopMsgSeverity = 4;
  // The comparison covers the whole record, padding included. A new field with a default other
  // than zero must therefore be added to the expected record above, or this fails.
  EXPECT_EQ(std::memcmp(&p, &d, sizeof p), 0);

  // Mail-confirmation keys count only when mail confirmation is used; a voice
  // of type 2 is not read.
  WriteGroup(ServiceGroup() / "group.004",
             "[Settings]\n[0001]\nVoiceType=2\nVoice=v.wav\nUseMailConfirm=0\nConfirmReply=1\nReplyAddr=a@b\n");
  ASSERT_EQ(KORGetGroupProperty("004", "0001", &p), 1);
  EXPECT_STREQ(p.Voice, "");
  EXPECT_EQ(p.ConfirmReply, 0);
  EXPECT_STREQ(p.ReplyAddr, "");
}

// Unlike KORGetGroupProperty, which writes the whole record, these three readers fill in one part
// of a record the caller already has. Clearing the record in one of them would wipe the parts read
// before it.
TEST_F(GroupInfoTest, PartialPropertyReadersFillOnlyTheirFields) {
  struct Case {
    const char* name;
    int (*read)(const char*, const char*, KorGroupProperty*);
    bool contents, calendar, schedule;
  };
  const Case cases[] = {
      {"contents", KORGetGroupContentsProperty, true, false, false},
      {"calendar", KORGetGroupCalProperty, false, true, false},
      {"schedule", KORGetGroupSchProperty, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KorGroupProperty p{};
    // 77 and 88 are marks that the file does not contain. ReNotify belongs to none of the three
    // parts and must keep 77; ScheduleType may change from 88 to the file's 1 only in the schedule
    // case. For the other fields the zero from the initialisation serves as the mark.
    p.ReNotify = 77;
    p.ScheduleType = 88;
    ASSERT_EQ(c.read("001", "0001", &p), 1);
    EXPECT_EQ(p.ReNotify, 77) << "outside the part: untouched";
    EXPECT_EQ(p.BellMessageType, c.contents ? 1 : 0);
    EXPECT_EQ(std::string(p.MailAtach), c.contents ? "log.zip" : "");
    EXPECT_EQ(p.CalenderType, c.calendar ? 2 : 0);
    EXPECT_EQ(p.ScheduleType, c.schedule ? 1 : 88);
  }
}

// For kinds 0 to 6 the first field of the item line is the destination. The item numbers equal the
// kinds in this fixture, so one number picks both.
TEST_F(GroupInfoTest, UserMediaEntriesGiveTheirDestination) {
  const struct {
    int n, kind;
    const char* dest;
  } cases[] = {{0, 0, "山田太郎"}, {1, 1, "ソニー佐藤"}, {2, 2, "Suzuki Ichiro"}, {3, 3, "田中"},
               {4, 4, "op"}, {5, 5, "伊藤"}, {6, 6, "高橋"}};
  for (const auto& c : cases) {
    KorGroupEntry e = Entry(c.n);
    EXPECT_EQ(e.Kind, c.kind);
    EXPECT_STREQ(e.Dest, c.dest);
    EXPECT_STREQ(e.GroupId, "001");
    EXPECT_STREQ(e.NetId, "0001");
    EXPECT_EQ(e.EntryNo, c.n);
  }
  // The sum is 5 when each of the five tests returns exactly 1 for its own kind, and the next line
  // expects 0 for kinds that belong to another medium. A test that returned some other non-zero
  // value for true would be caught as well.
  EXPECT_EQ(isKORVTel(0) + isKORVBell(1) + isKORVMail(2) + isKORVFax(3) + isKORVCatch(5), 5);
  EXPECT_EQ(isKORVTel(1) + isKORVBell(0) + isKORVMail(7) + isKORVFax(4) + isKORVCatch(6), 0);
}

// A command item is spread over two places: the command line stands in the group file, while
// waiting time, return value check and follow-up actions come from the command file it names.
TEST_F(GroupInfoTest, CommandEntryWithItsCommandFile) {
  KorGroupEntry e = Entry(7);
  ASSERT_EQ(e.Kind, 256);
  const KorGrpCommand& c = e.u.Command;
  EXPECT_STREQ(c.CommandLine, "/usr/bin/logger -t korv \"障害\"");
  EXPECT_EQ(c.CommandNoMode, 0);
  EXPECT_EQ(c.Valid, 1);
  EXPECT_STREQ(c.CommandFile, "CMD_0001_000012345.001");
  EXPECT_EQ(c.WaitEndTime, 5);
  EXPECT_EQ(c.WaitEndTimeUnit, 1);
  EXPECT_EQ(c.RtnValueType, 1);
  EXPECT_EQ(c.RtnValueMax, 3);
  EXPECT_EQ(c.ActionCnt, 3);
  EXPECT_EQ(c.Action[0].DoAction, 1);
  EXPECT_STREQ(c.Action[0].CommandLine, "echo 成功");
  // The third action went into the second slot after the second one.
  EXPECT_EQ(c.Action[1].DoAction, 0);
  EXPECT_EQ(c.Action[1].CommandType, 4);
  EXPECT_STREQ(c.Action[1].CommandLine, "echo third");

  // Without a command file: the defaults; without field 4: no entry.
  WriteGroup(ServiceGroup() / "group.005",
             "[Settings]\n[0001]\nEntry0=,256,cmd,ls,0,0\nEntry1=,256,cmd,ls\nEntry2=,256,cmd,,0,0,MISSING.001\n");
  // Fields count from 0, with the destination as field 0 and the kind as field 1. Entry0 has
  // fields 0 to 5 and is read although it names no command file. Entry1 ends with ls as field 3,
  // so field 4 is missing and the item is refused.
  KorGroupEntry d = Entry(0, "005");
  EXPECT_EQ(d.u.Command.WaitEndTime, 60);
  EXPECT_EQ(d.u.Command.RtnValueMax, 1);
  EXPECT_EQ(d.u.Command.ActionCnt, 2);
  KorGroupEntry x;
  EXPECT_EQ(KORGetGroupEntryN_Full("005", "0001", 1, &x), 0);
  // The command line of this item is empty, so its validity can only come from the file name in
  // field 6. That the file does not exist changes neither the validity nor the success of the
  // read.
  KorGroupEntry m = Entry(2, "005");
  EXPECT_EQ(m.u.Command.Valid, 1) << "a named command file makes the entry valid";
  EXPECT_EQ(m.u.Command.WaitEndTime, 60) << "a missing command file gives the defaults";
}

// These three kinds keep their settings in the item line itself, and which fields are read depends
// on switches in the same line: remote or not, calendar or schedule used, automatic off.
TEST_F(GroupInfoTest, PatrolLampWebAndBoardEntries) {
  KorGroupEntry e = Entry(8);
  ASSERT_EQ(e.Kind, 257);
  const KorGrpPLamp& p = e.u.PLamp;
  EXPECT_EQ(p.Action, 2);
  EXPECT_STREQ(p.RelayNo, "1,3");
  EXPECT_EQ(p.SerialPort, 4);
  EXPECT_EQ(p.IsRemote, 1);
  EXPECT_STREQ(p.Location, "lamp.example.com");
  // The file holds the enciphered form put in by SetUp; the record carries the plain password. The
  // two board passwords further down go the same way.
  EXPECT_STREQ(p.Password, "lamp-pw");
  EXPECT_STREQ(p.CalenderFile, "0001_P000000001.001");
  EXPECT_STREQ(p.ScheduleFile, "0001_P000000001.001");
  EXPECT_EQ(p.EnableAutoOff, 1);
  EXPECT_EQ(p.AutoOffTime, 30);
  EXPECT_EQ(p.ChannelNo, 2);
  EXPECT_EQ(p.PLampType, 3);
  EXPECT_EQ(p.NoWaitOfAction, 1);
  EXPECT_STREQ(p.NHLamp, "21300");
  EXPECT_STREQ(p.NHBuzzer, "2");
  EXPECT_STREQ(p.UserName, "admin");
  EXPECT_EQ(p.SoundAction, 2);
  EXPECT_EQ(p.SoundFileNo, 5);
  EXPECT_EQ(p.SoundCount, 3);

  KorGroupEntry w = Entry(9);
  ASSERT_EQ(w.Kind, 258);
  EXPECT_STREQ(w.u.Web.Message, "web.txt");
  EXPECT_STREQ(w.u.Web.Image, "image.jpg");
  EXPECT_EQ(w.u.Web.ImageType, 1);
  EXPECT_STREQ(w.u.Web.CalenderFile, "cal.001");
  EXPECT_STREQ(w.u.Web.ScheduleFile, "") << "schedule not used";
  EXPECT_EQ(w.u.Web.AutoRead, 1);

  KorGroupEntry b = Entry(10);
  ASSERT_EQ(b.Kind, 259);
  const KorGrpBoard& g = b.u.Board;
  EXPECT_EQ(g.IsRemote, 1);
  EXPECT_EQ(g.RemoteType, 2);
  EXPECT_EQ(g.SerialPort, 3);
  EXPECT_STREQ(g.Location, "board.example.com");
  EXPECT_EQ(g.TcpPort, 5000);
  EXPECT_STREQ(g.AgentPassword, "agent-pw");
  EXPECT_STREQ(g.CmdPassword, "cmd-pw");
  EXPECT_EQ(g.ChannelNo, 2);
  EXPECT_STREQ(g.CalenderFile, "0001_b1.001");
  EXPECT_EQ(g.NoWaitOfAction, 1);
  EXPECT_EQ(g.Act[0].Enabled, 1);
  EXPECT_STREQ(g.Act[0].Message, "障害発生");
  EXPECT_EQ(g.Act[0].Action, 2);
  EXPECT_EQ(g.Act[0].AutoOffTime, 30);
  EXPECT_EQ(g.Act[0].DisplayMode1, 1);
  EXPECT_EQ(g.Act[0].FontColor, 3);
  EXPECT_EQ(g.Act[1].Enabled, 0);
  EXPECT_STREQ(g.Act[1].Message, "") << "a disabled action keeps nothing";

  // A short patrol-lamp line: the defaults; a bad sound field: 0, 1, 0.
  WriteGroup(ServiceGroup() / "group.006",
             "[Settings]\n[0001]\nEntry0=,257,p,1,0\nEntry1=,257,p,1,0,0,0,x,0,pw,,,,,0,99,,,,,,,,,2:3\n"
             "Entry2=,257,p,1,0,0,1,h,0,not-enciphered\n");
  KorGroupEntry s = Entry(0, "006");
  EXPECT_STREQ(s.u.PLamp.NHLamp, "20000");
  EXPECT_STREQ(s.u.PLamp.NHBuzzer, "0");
  EXPECT_EQ(s.u.PLamp.SoundFileNo, 1);
  // In Entry1 field 6 is the remote switch and is 0, so the address x in field 7 is dropped. The
  // off time of 99 is dropped because the automatic off before it is 0.
  KorGroupEntry t = Entry(1, "006");
  EXPECT_STREQ(t.u.PLamp.Location, "") << "address only for a remote lamp";
  EXPECT_EQ(t.u.PLamp.AutoOffTime, 0) << "off time only with automatic off";
  // The sound field is 2:3, two parts where action, file number and count are wanted. Nothing of
  // it is taken over: the action becomes 0 and not 2, and the file number is 1 and not 3.
  EXPECT_EQ(t.u.PLamp.SoundAction, 0);
  EXPECT_EQ(t.u.PLamp.SoundFileNo, 1);
  // The item is still read. Only the password comes back empty, so a caller can't tell this case
  // from an item stored without a password.
  KorGroupEntry u = Entry(2, "006");
  EXPECT_STREQ(u.u.PLamp.Password, "") << "a password that cannot be deciphered";
}

// The group line holds the item file's name, the calendar and schedule use and the like;
// destinations, lamp, sound and read-aloud settings come from the item file.
TEST_F(GroupInfoTest, DesktopEntryWithItsItemFile) {
  KorGroupEntry e = Entry(11);
  ASSERT_EQ(e.Kind, 260);
  const KorGrpDesktop& d = e.u.Desktop;
  EXPECT_STREQ(d.DetailFile, "DESKTOP_0001_000000007.001");
  EXPECT_EQ(d.UseCalender, 1);
  EXPECT_STREQ(d.CalenderFile, "0001_D000000007.001");
  EXPECT_EQ(d.NoWaitNotify, 1);
  EXPECT_STREQ(d.NotifyPortNo, "39001");
  // The count is asserted and not just expected, because the lines below index the list, and with
  // fewer destinations they would read past its end.
  ASSERT_EQ(d.NotifyCount, 2);
  EXPECT_EQ(d.Notify[0].Local, 1);
  EXPECT_STREQ(d.Notify[0].Host, "127.0.0.1");
  EXPECT_EQ(d.Notify[1].AllowCancel, 1);
  EXPECT_STREQ(d.Notify[1].Host, "pc2.example.com");
  EXPECT_EQ(d.UsePatoLamp, 1);
  EXPECT_EQ(d.Switch, 3);
  EXPECT_EQ(d.AutoOffInterval, 120);
  EXPECT_STREQ(d.Frame, "0,2");
  EXPECT_EQ(d.PlampBeepRepeat, 5);
  EXPECT_STREQ(d.PlampBeepPattern, "3000,30,0,100,2000,30");
  EXPECT_EQ(d.UsePlampMesssage, 1);
  EXPECT_STREQ(d.PlampMessage, "緊急");
  EXPECT_STREQ(d.PlampMsgStringColor, "255,0,0");
  EXPECT_EQ(d.Frames[0].Red, 255);
  EXPECT_EQ(d.Frames[1].FrameType, 1);
  EXPECT_STREQ(d.Frames[1].FrameImage, "frame1.bmp");
  EXPECT_EQ(d.Frames[7].FrameType, 0);
  EXPECT_EQ(d.UseSound, 1);
  EXPECT_STREQ(d.WavFile, "alarm.wav");
  EXPECT_EQ(d.SoundRepeat, 2);
  EXPECT_STREQ(d.ReadMsg, "読み上げ");
  EXPECT_EQ(d.ReadRepeat, 3);
  EXPECT_EQ(d.BeepRepeat, 4);
  EXPECT_STREQ(d.BeepPattern, "1000,10");
  // The release also resets the pointer and the count, so the record never refers to freed memory
  // afterwards.
  KORFreeGroupEntryN(&e);
  EXPECT_EQ(e.u.Desktop.Notify, nullptr);
  EXPECT_EQ(e.u.Desktop.NotifyCount, 0);

  // A missing item file gives the reader's defaults; an empty destination line empties the list.
  WriteGroup(ServiceGroup() / "DESKTOP_X.001", "[Common]\nNotifyCount=3\nNotify_0=0,0,a\nNotify_2=0,0,c\n");
  WriteGroup(ServiceGroup() / "group.007",
             "[Settings]\n[0001]\nEntry0=,260,d,NOFILE.001,0,,0,,1\nEntry1=,260,d,DESKTOP_X.001,0,,0,,2\n");
  // A plain file name that does not exist still gives an entry. This differs from a name with a
  // folder in it, which makes the whole read fail in the test of unreadable entries.
  KorGroupEntry m = Entry(0, "007");
  EXPECT_EQ(m.u.Desktop.Switch, 1);
  EXPECT_EQ(m.u.Desktop.PlampBeepRepeat, 60);
  EXPECT_STREQ(m.u.Desktop.PlampMsgBackColor, "255,255,255");
  EXPECT_STREQ(m.u.Desktop.NotifyPortNo, "39000");
  // NotifyCount is 3 but Notify_1 is missing. The list is not shortened to the two lines present:
  // it is dropped whole, with count 0 and a null pointer.
  KorGroupEntry x = Entry(1, "007");
  EXPECT_EQ(x.u.Desktop.NotifyCount, 0);
  EXPECT_EQ(x.u.Desktop.Notify, nullptr);
}

// A desktop item's lamp message and read-aloud text come whole up to 4,096
// stored bytes (2,048 double-byte characters, three UTF-8 bytes each); a
// longer stored text is marked as cut, for the sender not to send it.
TEST_F(GroupInfoTest, DesktopTextsComeWholeOrMarkedAsCut) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // The limit counts stored CP932 bytes, while the record holds UTF-8. 2,048 double-byte
  // characters are 4,096 stored bytes and 6,144 in UTF-8. Half-width katakana take one stored byte
  // but three in UTF-8, so 4,096 of them need 12,288 bytes and a terminator. That second case, and
  // not the double-byte one, sets how large the record's text fields must be.
  struct Case {
    const char* name;
    std::string lamp, read;
    bool cut;
  } cases[] = {
      {"400 characters", "監視" + repeat("あ", 400) + "END", "読み" + repeat("い", 400) + "END", false},
      {"4096 bytes each", repeat("あ", 2048), repeat("ｱ", 4096), false},
      {"a lamp message of 4097 bytes", repeat("あ", 2048) + "x", "short", true},
      {"a read-aloud text of 4097 bytes", "short", repeat("ｱ", 4097), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new item file name for each case keeps an answer for the previous case's item file from
    // being taken for this one. The group file is rewritten under the same name to point to it.
    const std::string file = "DESKTOP_LONG" + std::to_string(++n) + ".001";
    WriteGroup(ServiceGroup() / file, "[PatoLamp]\nUsePatoLamp=1\nUsePlampMesssage=1\nPlampMessage=" + c.lamp +
                                          "\n[ReadMessage]\nUseReadMsg=1\nReadMsg=" + c.read + "\n");
    WriteGroup(ServiceGroup() / "group.008", "[Settings]\n[0001]\nEntry0=,260,d," + file + ",0,,0,,1\n");
    KorGroupEntry e = Entry(0, "008");
    // One flag stands for both texts: it is set whether the lamp message or the read-aloud text
    // was too long, even if the other one is short.
    EXPECT_EQ(e.u.Desktop.TextCut, c.cut ? 1 : 0);
    if (!c.cut) {
      EXPECT_EQ(std::string(e.u.Desktop.PlampMessage), c.lamp);
      EXPECT_EQ(std::string(e.u.Desktop.ReadMsg), c.read);
    } else {
      EXPECT_LE(korv::codec::Cp932Size(e.u.Desktop.PlampMessage), 4096u);
      EXPECT_LE(korv::codec::Cp932Size(e.u.Desktop.ReadMsg), 4096u);
    }
    KORFreeGroupEntryN(&e);
  }
}

// The item names a section of selected users instead of holding them. The caller passes that
// section and the group file's path from the entry on to GetConfirmSpecUserList to get the users
// themselves.
TEST_F(GroupInfoTest, MailConfirmationEntryAndItsSelectedUsers) {
  KorGroupEntry e = Entry(12);
  ASSERT_EQ(e.Kind, 261);
  const KorGrpMailConfirm& m = e.u.MailConfirm;
  EXPECT_EQ(m.WaitConfirmTime, 15);
  EXPECT_EQ(m.ConfirmCondition, 2);
  EXPECT_STREQ(m.UserSection, "MCONF_001_0001_05");
  EXPECT_EQ(fs::path(m.GroupFile), ServiceGroup() / "group.001");
  EXPECT_EQ(m.UserScope, 1);
  EXPECT_EQ(m.ConfirmAction, 1);
  EXPECT_EQ(m.NotifyOthersNet, 1);
  EXPECT_STREQ(m.NotifyNetID, "0002");
  EXPECT_STREQ(m.Message, "未確認です");
  EXPECT_STREQ(m.UserInfo, "user.txt");
  EXPECT_EQ(m.UserInfoType, 1);

  // The list must start out cleared, because the reader adds to what it finds there. With leftover
  // values it would take them for an existing list.
  KorConfirmUserList users{};
  ASSERT_EQ(GetConfirmSpecUserList(&users, m.UserSection, m.GroupFile), 1);
  ASSERT_EQ(users.Count, 2) << "the empty user is skipped";
  EXPECT_STREQ(users.UserId[0], "山田太郎");
  EXPECT_STREQ(users.UserId[1], "suzuki");
  ASSERT_EQ(GetConfirmSpecUserList(&users, m.UserSection, m.GroupFile), 1);
  EXPECT_EQ(users.Count, 4) << "users are appended";
  // After the release the list is empty again and can be filled anew, as it is further down.
  FreeConfirmSpecUserList(&users);
  EXPECT_EQ(users.Count, 0);
  EXPECT_EQ(users.UserId, nullptr);

  // A huge count with few keys neither hangs nor invents users; no other net: the rest unread.
  WriteGroup(ServiceGroup() / "group.008",
             "[Settings]\n[0001]\nEntry0=,261,c,5,0,,,0,0,1,,msg,info,1\n[S]\nSelectUserCount=2000000000\n"
             "SelectUser_7=x\n");
  // The count of two thousand million is only a claim of the file. One key exists, SelectUser_7,
  // so one user comes back, and the gap before it neither ends the search nor adds empty users.
  ASSERT_EQ(GetConfirmSpecUserList(&users, "S", (ServiceGroup() / "group.008").c_str()), 1);
  EXPECT_EQ(users.Count, 1);
  FreeConfirmSpecUserList(&users);
  // The item line does contain msg and info, but they belong to notifying another net. With that
  // switch at 0 they are left unread, so the message stays empty.
  KorGroupEntry o = Entry(0, "008");
  EXPECT_EQ(o.u.MailConfirm.NotifyOthersNet, 0);
  EXPECT_STREQ(o.u.MailConfirm.Message, "");
  EXPECT_STREQ(o.u.MailConfirm.UserSection, "") << "users only for condition 2";
}

// These kinds carry lists of members from an item file. Each list has its own release function,
// which acts only on an entry of its kind.
TEST_F(GroupInfoTest, MailGroupIpTelephoneGroupAndSipImGroupEntries) {
  KorGroupEntry mg = Entry(13);
  ASSERT_EQ(mg.Kind, 262);
  const KorGrpMailGroup& m = mg.u.MailGroup;
  ASSERT_EQ(m.To.Count, 2);
  EXPECT_EQ(m.To.Items[0].Kind, 0);
  EXPECT_EQ(m.To.Items[0].Number, 1);
  EXPECT_STREQ(m.To.Items[0].Text, "山田太郎");
  EXPECT_EQ(m.To.Items[0].Index, 1);
  EXPECT_STREQ(m.To.Items[1].Text, "ops@example.com");
  ASSERT_EQ(m.Cc.Count, 1);
  EXPECT_EQ(m.Cc.Items[0].Index, 0) << "a missing fourth field";
  EXPECT_EQ(m.Bcc.Count, 0);
  EXPECT_EQ(m.ReplyTo.Count, 0) << "a short line empties its list";
  EXPECT_EQ(m.ReplyTo.Items, nullptr);
  // The release looks at the entry's kind before touching the union. Without that check it would
  // treat the mail group's bytes as a desktop destination list.
  KORFreeDesktopNotifyList(&mg);  // another kind's release leaves the lists alone
  EXPECT_EQ(mg.u.MailGroup.To.Count, 2);
  KORFreeMailGroupNotifyList(&mg);
  EXPECT_EQ(mg.u.MailGroup.To.Count, 0);
  EXPECT_EQ(mg.u.MailGroup.Cc.Items, nullptr);

  KorGroupEntry ip = Entry(14);
  ASSERT_EQ(ip.Kind, 263);
  EXPECT_STREQ(ip.u.IpTelGroup.ScheduleFile, "0001_I.001");
  ASSERT_EQ(ip.u.IpTelGroup.To.Count, 2);
  // For a user (kind 0) the telephone number counts from 1 in the file and from 0 in the record.
  // For a directly entered number (kind 1) the field has no such meaning and is passed on as
  // stored.
  EXPECT_EQ(ip.u.IpTelGroup.To.Items[0].Number, 1) << "user telephone 2 is index 1";
  EXPECT_STREQ(ip.u.IpTelGroup.To.Items[0].Text, "佐藤");
  EXPECT_EQ(ip.u.IpTelGroup.To.Items[1].Kind, 1);
  EXPECT_EQ(ip.u.IpTelGroup.To.Items[1].Number, 0) << "a number entry keeps its value";
  EXPECT_STREQ(ip.u.IpTelGroup.To.Items[1].Text, "0312345678");
  KORFreeIpTelGroupNotifyList(&ip);
  EXPECT_EQ(ip.u.IpTelGroup.To.Count, 0);

  KorGroupEntry im = Entry(15);
  ASSERT_EQ(im.Kind, 264);
  const KorGrpSipImGroup& s = im.u.SipImGroup;
  EXPECT_EQ(s.IMMessageType, 0);
  EXPECT_STREQ(s.IMMessage, "im.txt");
  ASSERT_EQ(s.Count, 2);
  EXPECT_STREQ(s.Members[0].UserId, "山田太郎");
  EXPECT_EQ(s.Members[0].UseTel[0], 1);
  EXPECT_EQ(s.Members[0].UseTel[2], 1);
  EXPECT_EQ(s.Members[0].UseUserSchedule, 0);
  EXPECT_EQ(s.Members[1].UseUserSchedule, 1);
  KORFreeIMsgGroupNotifyList(&im);
  EXPECT_EQ(im.u.SipImGroup.Members, nullptr);

  // The short form frees every list at once.
  KorGroupEntry shortForm;
  ASSERT_EQ(KORGetGroupEntryN("001", "0001", 13, &shortForm), 1);
  // Kind and item file name survive the short form; only the lists are gone. Such an entry needs
  // no release, and whoever wants the members must use the full form.
  EXPECT_EQ(shortForm.Kind, 262);
  EXPECT_STREQ(shortForm.u.MailGroup.DetailFile, "MAILGRP_0001_000000008.001");
  EXPECT_EQ(shortForm.u.MailGroup.To.Count, 0);
  EXPECT_EQ(shortForm.u.MailGroup.To.Items, nullptr);
}

// In these cases the read returns 0, in contrast to a missing item or command file, which only
// leads to defaults. Item 6 is a gap between items 5 and 7, so a reader can't take the first
// missing item for a broken net.
TEST_F(GroupInfoTest, EntriesThatCannotBeRead) {
  WriteGroup(ServiceGroup() / "group.009",
             "[Settings]\n[0001]\nEntry0=taro\nEntry1=,7\nEntry2=,300,x\nEntry3=,abc\n"
             "Entry4=,260,d,../../../etc/passwd,0,,0,,1\nEntry5=,262,m,sub/dir.001,0,,0,,1\nEntry7=,-1\n");
  const struct {
    int n;
    const char* why;
  } cases[] = {{0, "one field"}, {1, "kind 7"}, {2, "kind 300"}, {3, "kind not a number"},
               {4, "item file outside its folder"}, {5, "item file in a sub-folder"}, {6, "no entry"},
               {7, "negative kind"}, {99, "beyond the net"}};
  for (const auto& c : cases) {
    KorGroupEntry e;
    EXPECT_EQ(KORGetGroupEntryN_Full("009", "0001", c.n, &e), 0) << c.why;
  }
  KorGroupEntry e;
  // IDs become part of a file name, so one that contains a folder separator is refused before it
  // can lead out of the group folders.
  EXPECT_EQ(KORGetGroupEntryN_Full("../001", "0001", 0, &e), 0) << "group ID with a folder";
  EXPECT_EQ(KORGetGroupEntryN_Full("001", "0009", 0, &e), 0) << "net without entries";
  KorGroupProperty p;
  EXPECT_EQ(KORGetGroupProperty("0/1", "0001", &p), 0);

  // From here to the end of the test the calls find no installation, so checks that need the
  // fixture files must stand above this line.
  korv::test::TempInstallation none(false);  // no installation folder
  EXPECT_EQ(KORGetGroupEntryN_Full("001", "0001", 0, &e), 0);
  // errno tells this failure apart from a missing item. It has to be looked at before another
  // library call can change it.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(KORGetGroupProperty("001", "0001", &p), 0);
  int32_t len = 0;
  // With an installation in place a missing group gives 1 and an empty list; without one the same
  // question fails.
  EXPECT_EQ(KOREnumGroupId("001", nullptr, &len), 0);
  char buf[1024];
  EXPECT_EQ(KORGetGroupCommand("001", "0001", "CmdInit", buf), 0);
}

// Callers do not clear the record they pass: whether read from the file,
// answered from the read scope's memo or failing, every byte is written.
TEST_F(GroupInfoTest, ARecordPassedIsWrittenWholeWhereverItsAnswerComesFrom) {
  auto reference = std::make_unique<KorGroupProperty>();
  ASSERT_EQ(KORGetGroupProperty("001", "0002", reference.get()), 1);
  // The record is allocated without initialisation and then filled with a pattern, so bytes the
  // reader leaves out differ from the reference in the comparison.
  auto dirty = [] {
    auto p = std::make_unique_for_overwrite<KorGroupProperty>();
    std::memset(p.get(), 0x5a, sizeof *p);
    return p;
  };
  KORGroupReadScopeBegin();
  for (const char* why : {"read from the file", "from the scope's memo"}) {
    auto p = dirty();
    ASSERT_EQ(KORGetGroupProperty("001", "0002", p.get()), 1) << why;
    EXPECT_EQ(std::memcmp(p.get(), reference.get(), sizeof *p), 0) << why;
  }
  KORGroupReadScopeEnd();
  // On failure the expected record is all zeros, not the pattern and not the defaults of a net
  // without keys. The null net ID must be answered in the same way and not be followed.
  const auto zeros = std::make_unique<KorGroupProperty>();
  struct Case {
    const char* group;
    const char* net;
    const char* why;
  } const cases[] = {{"0/1", "0001", "group ID with a folder"}, {"001", nullptr, "no net"}};
  for (const Case& c : cases) {
    auto p = dirty();
    EXPECT_EQ(KORGetGroupProperty(c.group, c.net, p.get()), 0) << c.why;
    EXPECT_EQ(std::memcmp(p.get(), zeros.get(), sizeof *p), 0) << c.why;
  }
  auto e = std::make_unique_for_overwrite<KorGroupEntry>();
  std::memset(e.get(), 0x5a, sizeof *e);
  const auto noEntry = std::make_unique<KorGroupEntry>();
  EXPECT_EQ(KORGetGroupEntryN("001", "0009", 0, e.get()), 0);
  EXPECT_EQ(std::memcmp(e.get(), noEntry.get(), sizeof *e), 0);

  // Items likewise, a user's and a mail group's (its lists left out), the
  // second time of a scope from its memo; another item of the same net is
  // its own.
  for (const int item : {0, 13, 7}) {
    SCOPED_TRACE(item);
    auto want = std::make_unique<KorGroupEntry>();
    // The short form is needed for comparing bytes. In the full form the records would hold
    // pointers to lists allocated for each read, and two equal entries would differ in those
    // addresses.
    ASSERT_EQ(KORGetGroupEntryN("001", "0001", item, want.get()), 1);
    KORGroupReadScopeBegin();
    for (const char* why : {"read from the file", "from the scope's memo"}) {
      auto got = std::make_unique_for_overwrite<KorGroupEntry>();
      std::memset(got.get(), 0x5a, sizeof *got);
      ASSERT_EQ(KORGetGroupEntryN("001", "0001", item, got.get()), 1) << why;
      EXPECT_EQ(std::memcmp(got.get(), want.get(), sizeof *got), 0) << why;
      EXPECT_EQ(got->EntryNo, item) << why;
    }
    KORGroupReadScopeEnd();
  }
}

TEST_F(GroupInfoTest, GroupFileFallsBackToTheSettingsFolder) {
  WriteGroup(LibGroup() / "group.010", "[Settings]\n[0003]\nReNotify=9\nCmdEnd=echo end\n");
  KorGroupProperty p;
  ASSERT_EQ(KORGetGroupProperty("010", "0003", &p), 1);
  EXPECT_EQ(p.ReNotify, 9);
  char buf[1024];
  ASSERT_EQ(KORGetGroupCommand("010", "0003", "CmdEnd", buf), 1);
  EXPECT_STREQ(buf, "echo end");
  // The service's copy wins once it exists.
  WriteGroup(ServiceGroup() / "group.010", "[Settings]\n[0003]\nReNotify=4\n");
  // The service's file replaces the other one as a whole. Keys are not merged: CmdEnd stands only
  // in the settings' copy, so it now reads as an empty string, with the call still returning 1.
  ASSERT_EQ(KORGetGroupProperty("010", "0003", &p), 1);
  EXPECT_EQ(p.ReNotify, 4);
  ASSERT_EQ(KORGetGroupCommand("010", "0003", "CmdEnd", buf), 1);
  EXPECT_STREQ(buf, "");
  ASSERT_EQ(KORGetGroupCommand("001", "0001", "CmdInit", buf), 1);
  EXPECT_STREQ(buf, "/usr/bin/logger start");
}

// Inside a read scope a walk looks at the group files once: a change made
// meanwhile by someone else shows after the outermost end, at once on other
// threads, and the folder a group file lies in is decided once too.
TEST_F(GroupInfoTest, ReadScopeLooksAtTheFilesOnceUntilItsEnd) {
  const fs::path file = LibGroup() / "group.011";
  // The two versions have the same size, as the value is a single digit. Only the file time, 30 or
  // 20 seconds back, tells them apart.
  auto write = [&](const fs::path& p, int renotify, int secondsAgo) {
    WriteGroup(p, "[Settings]\n[0001]\nReNotify=" + std::to_string(renotify) + "\n");
    // Settled for a while, as settings are: a file changed in the last
    // seconds is read anew every time, scope or not.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
  };
  // A failed read gives -1, a value that no file in this test contains.
  auto renotify = [](const char* group) {
    KorGroupProperty p;
    return KORGetGroupProperty(group, "0001", &p) == 1 ? p.ReNotify : -1;
  };
  write(file, 9, 30);
  // Its change time cannot be set back: wait until that is settled too.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  KORGroupReadScopeBegin();
  EXPECT_EQ(renotify("011"), 9);
  write(file, 7, 20);  // same size, another time
  // Two changes are made inside the scope: other content in the known file, and a new copy in the
  // folder that takes precedence. Either of them showing up before the end would change the 9.
  write(ServiceGroup() / "group.011", 5, 20);
  EXPECT_EQ(renotify("011"), 9);
  int elsewhere = 0;
  // Scopes belong to the thread that opened them. The new thread has none, so it looks at the
  // files and finds the service's 5. The join makes it all right to read the variable without a
  // lock.
  std::thread([&] { elsewhere = renotify("011"); }).join();
  EXPECT_EQ(elsewhere, 5);
  // Scopes nest. Neither the inner begin nor the inner end may refresh what the outer one
  // remembers.
  KORGroupReadScopeBegin();
  KORGroupReadScopeEnd();
  EXPECT_EQ(renotify("011"), 9) << "an inner end does not end the scope";
  KORGroupReadScopeEnd();
  EXPECT_EQ(renotify("011"), 5);
  fs::remove(ServiceGroup() / "group.011");
  EXPECT_EQ(renotify("011"), 7);
  KORGroupReadScopeEnd();  // an unmatched end changes nothing
  EXPECT_EQ(renotify("011"), 7);


  // The list of a group's nets likewise: a net added meanwhile shows after
  // the scope's end.
  auto nets = [](const char* group) {
    char buf[256] = {};
    int32_t len = sizeof buf;
    if (1 != KOREnumGroupId(group, buf, &len)) return std::string("-");
    std::string out;
    // Steps from name to name by its length and terminator; the closing zero reads as an empty
    // name and ends the loop. A failed call gives a dash, which can't be confused with an empty
    // list.
    for (const char* p = buf; *p; p += std::strlen(p) + 1) out += std::string(p) + ";";
    return out;
  };
  KORGroupReadScopeBegin();
  EXPECT_EQ(nets("011"), "0001;");
  WriteGroup(file, "[Settings]\n[0001]\nReNotify=7\n[0002]\nReNotify=1\n");
  EXPECT_EQ(nets("011"), "0001;");
  KORGroupReadScopeEnd();
  EXPECT_EQ(nets("011"), "0001;0002;");

  // An item read in a scope is answered from it until its end, then the
  // file's again.
  auto dest = [](int n) {
    KorGroupEntry e;
    return KORGetGroupEntryN("011", "0001", n, &e) == 1 ? std::string(e.Dest) : std::string("-");
  };
  auto writeItems = [&](const char* user, int secondsAgo) {
    // taro and jiro are equally long, so again only the file time differs between the two
    // versions.
    WriteGroup(file, std::string("[Settings]\n[0001]\nReNotify=7\nEntry0=") + user + ",0\n");
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
  };
  writeItems("taro", 30);
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  KORGroupReadScopeBegin();
  EXPECT_EQ(dest(0), "taro");
  writeItems("jiro", 20);
  EXPECT_EQ(dest(0), "taro");
  // Item 1 does not exist. The remembered answer for item 0 must not be given for another item of
  // the same net.
  EXPECT_EQ(dest(1), "-");
  KORGroupReadScopeEnd();
  EXPECT_EQ(dest(0), "jiro");
}

// A group's copy in the service folder found in one scope is not looked
// for again in the next ones while nothing took it away; another program
// that puts its own file in its place or removes it is seen by the scopes
// after (the watch's flag comes shortly after the change), and a copy made
// again is looked for in every scope while it is missing.
TEST_F(GroupInfoTest, AServiceCopyTakenAwayByAnotherProgramIsSeenByTheNextScopes) {
  WriteGroup(LibGroup() / "group.012", "[Settings]\n[0001]\nReNotify=3\n");
  const fs::path copy = ServiceGroup() / "group.012";
  WriteGroup(copy, "[Settings]\n[0001]\nReNotify=8\n");
  // Opens and closes a scope of its own on each call, so what one call knows about the copy has to
  // outlive the scope to reach the next.
  auto scoped = [] {
    KORGroupReadScopeBegin();
    KorGroupProperty p;
    const int r = KORGetGroupProperty("012", "0001", &p) == 1 ? p.ReNotify : -1;
    KORGroupReadScopeEnd();
    return r;
  };
  // Another program's change is reported with a delay, so this asks again every 5 ms for up to 5
  // seconds. It returns the last value seen, which then appears in the failure message.
  auto until = [&](int want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int got = scoped();
    while (got != want && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      got = scoped();
    }
    return got;
  };
  EXPECT_EQ(scoped(), 8);
  EXPECT_EQ(scoped(), 8);
  // The file is prepared in the same folder, so that mv is a plain rename that puts it in the
  // copy's place in one step. Running it as a command makes the change come from another process.
  const fs::path other = ServiceGroup() / "other.tmp";
  WriteGroup(other, "[Settings]\n[0001]\nReNotify=6\n");
  ASSERT_EQ(std::system(("mv '" + other.string() + "' '" + copy.string() + "'").c_str()), 0);
  EXPECT_EQ(until(6), 6) << "renamed over the copy";
  ASSERT_EQ(std::system(("rm '" + copy.string() + "'").c_str()), 0);
  EXPECT_EQ(until(3), 3) << "removed: the settings' copy answers";
  EXPECT_EQ(scoped(), 3);
  WriteGroup(copy, "[Settings]\n[0001]\nReNotify=2\n");
  // No polling here: while the copy is missing, a scope looks for it itself and does not depend on
  // the watch, so the very next one must find it.
  EXPECT_EQ(scoped(), 2) << "made again";
}

// The limit counts bytes without the terminator, so the destination needs one byte more than the
// limit. The result is 1 when something was cut off and 0 when the text fitted. With limit 4, the
// first of two three-byte characters fits and the single byte left stays unused, because half a
// character would not be valid UTF-8.
TEST_F(GroupInfoTest, CopyStringLimitedCutsAtACharacterBoundary) {
  const struct {
    const char* src;
    size_t n;
    const char* out;
    int result;
  } cases[] = {{"abc", 3, "abc", 0}, {"abcd", 3, "abc", 1}, {"", 0, "", 0},
               {"あい", 4, "あ", 1}, {"あい", 6, "あい", 0}, {"aあ", 2, "a", 1}};
  for (const auto& c : cases) {
    char dst[16];
    // With the buffer full of x, a missing terminator would show up as extra characters, also in
    // the case with limit 0, where the terminator is the only byte written.
    std::memset(dst, 'x', sizeof dst);
    EXPECT_EQ(CopyStringLimited(dst, c.n, c.src), c.result) << c.src << " " << c.n;
    EXPECT_STREQ(dst, c.out);
  }
}

}  // namespace
