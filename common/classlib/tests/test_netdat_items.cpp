// Net item kinds: entry lines, detail files, own calendars and schedules,
// naming, copying and the texts shown for the items.
#include <filesystem>
#include <regex>

#include "classlib_test_support.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "netdat.h"

using namespace classlib_test;
namespace fs = std::filesystem;

namespace {

// A std::string, so key paths can be built with + before they go to Key::Create.
const std::string kRoot(korv::reg::kProductRoot);
// The whole text ErrorOf yields for a malformed entry line, prefix and format message joined. The
// tests compare with it for equality, so a changed prefix or an added detail shows up.
const std::string kFormat = std::string(kNetReadErrorPrefix) + std::string(kNetFormatErrorText);

// Field numbers in these tests are zero-based positions in this result. ",256,t" has the empty
// name in field 0, the kind code in field 1 and the title in field 2.
std::vector<std::string> Split(const std::string& line) { return KorvSplitCommaText(line); }

// Shared paths for the item tests. Items get the net file's path in Read and Write and keep their
// detail files beside it, which is what InGroup looks up; own calendars and schedules live in two
// other folders, reached by InCal and InSch.
class ItemTest : public ClassLibTest {
 protected:
  // Static because the lambda in DisplayBoardDefaultsComeFromTheRegistry calls it without
  // capturing this. It returns void, as ASSERT_EQ requires; a failed assertion leaves this helper
  // but not the test that called it.
  static void SetBoard(const std::string& name, uint32_t v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(kRoot + "\\Setting\\DisplayBoard", k), korv::reg::Status::Ok);
    k->SetDword(name, v);
  }
  std::string GroupDir() const { return TKorvRegDat::GetGroupDir(); }
  // Most item tests need this path just for its folder and the file itself may be absent. Mail
  // confirmations differ: they store their selected users in a section of this very file.
  std::string NetFile() const { return GroupDir() + "/group.001"; }
  std::string InGroup(const std::string& name) const { return GroupDir() + "/" + name; }
  std::string InCal(const std::string& name) const { return TKorvRegDat::GetCalenderDir() + "/" + name; }
  std::string InSch(const std::string& name) const { return TKorvRegDat::GetScheduleDir() + "/" + name; }
};

// ---------------------------------------------------------------------------
// Base item and command item

TEST_F(ItemTest, UserItemsNameTheirMedium) {
  // The kind code is the index. Code 7 has no name, yet the base item reads and writes it without
  // complaint; refusing 7 is left to the net's loader, as EntryLinesChooseTheItemClassOrFail
  // shows.
  const char* names[] = {"電話", "SMS", "メール", "FAX", "コマンド", "エージェント", "新デスクトップ通知", ""};
  for (int code = 0; code <= 7; ++code) {
    TKorvNetItem item;
    item.Read(NetFile(), {"Taro", std::to_string(code)});
    EXPECT_EQ(item.GetKindName(), names[code]) << code;
    EXPECT_EQ(item.GetName(), "Taro");
    EXPECT_EQ(item.GetKind(), code);
    EXPECT_EQ(item.Write(NetFile(), "0001", "001"), "Taro," + std::to_string(code));
  }
  TKorvNetItem spaced;
  // The blank forces quotes around the name in the entry line, so the splitter later returns it as
  // one field. The 0 behind it is the kind code of a newly made item.
  spaced.Name = "山田 太郎";
  EXPECT_EQ(spaced.Write(NetFile(), "0001", "001"), "\"山田 太郎\",0");
  // Two ways to be malformed: the kind code missing, and a kind code that is no number. Both end
  // in the same message.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"Taro"}, {"Taro", "x"}})
    EXPECT_EQ(ErrorOf([&] { TKorvNetItem().Read(NetFile(), bad); }), kFormat);
}

// The entry line carries the short fields, while wait time, return value handling and actions come
// from the [Command] section of a file named in field 6. The first half checks the line alone, the
// table checks how values from the file are accepted or replaced.
TEST_F(ItemTest, CommandEntryAndCommandFile) {
  // Five fields: not a listed command, no file; six: the same with field 5.
  TKorvNetItemCmd five;
  // Field 4 goes to CommandNoMode. The line ends there, so ListedCommand, which the longer line
  // below takes from field 5, stays false.
  five.Read(NetFile(), Split(",256,t,\"cmd line\",1"));
  EXPECT_EQ(five.CommandLine, "cmd line");
  EXPECT_FALSE(five.ListedCommand);
  EXPECT_EQ(five.CommandNoMode, 1);
  TKorvNetItemCmd six;
  six.Read(NetFile(), Split(",256,t,cmd,0,1,"));
  EXPECT_TRUE(six.ListedCommand);
  EXPECT_EQ(six.CommandFile, "");
  // Two values in one check: time 60 with unit 0 gives 60 * 10 + 0 = 600. These are the defaults,
  // since the line names no command file.
  EXPECT_EQ(six.WaitEndTime * 10 + six.WaitEndTimeUnit, 600);
  EXPECT_EQ(six.RtnValueMax, 1);
  EXPECT_EQ(six.Actions.Count(), 0);
  EXPECT_EQ(six.GetKind(), 4);
  EXPECT_EQ(Split(six.Write(NetFile(), "0001", "001"))[1], "256");
  // Four fields are one too few; the five-field line above is the shortest accepted here.
  EXPECT_EQ(ErrorOf([&] { TKorvNetItemCmd().Read(NetFile(), Split(",256,t,cmd")); }), kFormat);
  // A command file name that would leave the group folder is refused.
  EXPECT_EQ(ErrorOf([&] { TKorvNetItemCmd().Read(NetFile(), Split(",256,t,c,0,0,../../etc/passwd")); }), kFormat);

  // One row: the body of the section and what the item must hold after reading it. The length of
  // actions is checked too, so a row also fixes how many actions exist.
  struct Case {
    const char* file;                            // the Command section
    int time, unit, type;                        // after reading
    std::vector<std::pair<bool, int>> actions;  // DoAction, CommandType
  };
  // A value out of range goes back to its default and is not cut to the limit: 301 in unit 0
  // becomes 60, not 300, and 10 in unit 1 becomes 1. An unknown unit resets time and unit
  // together. Without ActionCnt there are two empty actions, with ActionCnt=0 none. Which
  // CommandType values pass depends on RtnValueType: type 0 keeps 2, while type 1 turns 2 and 3
  // into 0 and keeps 4 and 1.
  const Case cases[] = {
      {"WaitEndTime=10\nWaitEntTimeUnit=1\n", 1, 1, 0, {{false, 0}, {false, 0}}},
      {"WaitEndTime=5\nWaitEntTimeUnit=1\n", 5, 1, 0, {{false, 0}, {false, 0}}},
      {"WaitEndTime=300\nWaitEntTimeUnit=0\n", 300, 0, 0, {{false, 0}, {false, 0}}},
      {"WaitEndTime=301\n", 60, 0, 0, {{false, 0}, {false, 0}}},
      {"WaitEndTime=0\n", 60, 0, 0, {{false, 0}, {false, 0}}},
      {"WaitEndTime=3\nWaitEntTimeUnit=2\n", 60, 0, 0, {{false, 0}, {false, 0}}},
      {"RtnValueType=7\n", 60, 0, 0, {{false, 0}, {false, 0}}},
      {"RtnValueType=1\nActionCnt=4\nCommandType_0=2\nCommandType_1=3\nCommandType_2=4\nDoAction_3=1\n"
       "CommandType_3=1\n",
       60, 0, 1, {{false, 0}, {false, 0}, {false, 4}, {true, 1}}},
      {"RtnValueType=0\nActionCnt=3\nCommandType_0=2\nCommandType_1=5\nCommandType_2=-1\n", 60, 0, 0,
       {{false, 2}, {false, 0}, {false, 0}}},
      {"ActionCnt=0\n", 60, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The same file is overwritten for each row, so the item below must be a new one; otherwise
    // values of the row before could hide a key that was not read.
    WriteText(InGroup("CMD_0001_000000001.001"), std::string("[Command]\n") + c.file);
    TKorvNetItemCmd cmd;
    cmd.Read(NetFile(), Split(",256,t,c,0,0,CMD_0001_000000001.001"));
    EXPECT_EQ(cmd.WaitEndTime, c.time);
    EXPECT_EQ(cmd.WaitEndTimeUnit, c.unit);
    EXPECT_EQ(cmd.RtnValueType, c.type);
    // An assertion that stops the test, because the loop indexes Actions by the size of the
    // expected list and a shorter one would be read past its end.
    ASSERT_EQ(cmd.Actions.Count(), static_cast<int>(c.actions.size()));
    for (size_t i = 0; i < c.actions.size(); ++i) {
      EXPECT_EQ(cmd.Actions[static_cast<int>(i)]->DoAction, c.actions[i].first) << i;
      EXPECT_EQ(cmd.Actions[static_cast<int>(i)]->CommandType, c.actions[i].second) << i;
    }
  }
}

// An empty CommandFile tells Write to draw a name and create the file; a name already set is kept.
// So sharing a file between two items is prevented by emptying the name in Assign, not by a check
// at writing.
TEST_F(ItemTest, NewCommandItemsGetFilesOfTheirOwn) {
  // Two new items of one net in the same second: the second finds the
  // first file taken and draws again.
  TKorvNetItemCmd a, b;
  a.Write(NetFile(), "0001", "001");
  b.Write(NetFile(), "0001", "001");
  EXPECT_NE(a.CommandFile, b.CommandFile);
  EXPECT_TRUE(Exists(InGroup(a.CommandFile)));
  EXPECT_TRUE(Exists(InGroup(b.CommandFile)));

  // A copy never shares the source's file; a copy of another kind takes
  // only the base part.
  TKorvNetItemCmd copy;
  // Leaves CommandFile empty, which makes the Write two lines below draw a new name.
  copy.Assign(a);
  EXPECT_EQ(copy.CommandFile, "");
  copy.Write(NetFile(), "0001", "001");
  EXPECT_NE(copy.CommandFile, a.CommandFile);
  TKorvNetItemPLanp lamp;
  lamp.Name = "L";
  copy.CommandLine = "keep";
  // The base part includes KindCode, so the object is still a TKorvNetItemCmd but now reports 257.
  // CommandLine belongs to the command class and stays, while CommandFile is emptied even for a
  // source of another kind.
  copy.Assign(lamp);
  EXPECT_EQ(copy.CommandFile, "");
  EXPECT_EQ(copy.KindCode, 257);
  EXPECT_EQ(copy.Name, "L");
  EXPECT_EQ(copy.CommandLine, "keep");

  // Net and group ids that would lead out of the folder make no file.
  TKorvNetItemCmd bad;
  // The number in the message is 000000000, so the refusal does not depend on which number would
  // have been drawn and the text can be compared exactly.
  EXPECT_EQ(ErrorOf([&] { bad.Write(NetFile(), "../x", "001"); }),
            "コマンドファイル名に使用できない名前です: CMD_../x_000000000.001");
}

// ---------------------------------------------------------------------------
// Patrol lamp

TEST_F(ItemTest, PatrolLampEntryLine) {
  // Five fields are the shortest accepted lamp line. What the line leaves out keeps the value from
  // creation, such as 60 for AutoOffTime and "20000" for NHLamp.
  TKorvNetItemPLanp min;
  min.Read(NetFile(), Split(",257,title,1,0"));
  EXPECT_EQ(min.Title, "title");
  EXPECT_EQ(min.AutoOffTime, 60);
  EXPECT_EQ(min.NHLamp, "20000");
  EXPECT_EQ(min.SoundFileNo, 1);
  EXPECT_EQ(min.Password, "");
  EXPECT_EQ(ErrorOf([&] { TKorvNetItemPLanp().Read(NetFile(), Split(",257,title,1")); }), kFormat);

  // Field 24 is taken only when it holds three numbers.
  const std::string head = ",257,t,1,0,0,0,,0,,0,,0,,0,60,,0,0,0,0,20000,0,,";
  // The three sound values are folded into one number. "2:3:4" gives 2 * 100 + 3 * 10 + 4 = 234; a
  // rejected field leaves the defaults 0, 1 and 0, which give 10. "2:3" shows that a partly usable
  // field is dropped whole.
  for (auto [sound, expected] : {std::pair{"2:3", 10}, std::pair{"2:3:4", 234}, std::pair{"x", 10}}) {
    TKorvNetItemPLanp l;
    l.Read(NetFile(), Split(head + sound));
    EXPECT_EQ(l.SoundAction * 100 + l.SoundFileNo * 10 + l.SoundCount, expected) << sound;
  }
  // A named calendar that is not there refuses the line.
  EXPECT_EQ(ErrorOf([&] { TKorvNetItemPLanp().Read(NetFile(), Split(",257,t,1,0,0,0,,0,,1,nothere")); }),
            kFormat);
  // A name of blanks is no name.
  TKorvNetItemPLanp blanks;
  // The quotes carry the two blanks through the splitter, so it is the item that treats them as no
  // name. Field 10 is 1 here, and still no calendar object is made and no error raised.
  blanks.Read(NetFile(), Split(",257,t,1,0,0,0,,0,,1,\"  \""));
  EXPECT_FALSE(blanks.Calender);
}

// The summary is built from the fields alone and reads no file, so each row sets them directly.
// Types 3 and 4 describe lamps, buzzer and sound; types 0, 1 and 2 describe the relays and ignore
// the lamp string.
TEST_F(ItemTest, PatrolLampSummary) {
  struct Case {
    int type;
    const char* lamp;
    const char* buzzer;
    int soundAction, soundNo, soundCount;
    const char* relay;
    int action;
    const char* summary;
  };
  // NHLamp has one character per lamp in the order red, yellow, green, blue, white: 0 is left out,
  // 1 is off, 2 is on. An unknown character still names its lamp but gives no state, so "50000"
  // yields just "赤を". Positions count characters, not bytes: in "赤2" the three-byte first
  // character stands for red and the 2 lights yellow. Characters after the fifth are ignored. A
  // SoundCount of 0 means looped playback. Relay "0" means all relays, whereas "00" is shown as a
  // relay number.
  const Case cases[] = {
      {3, "21000", "2", 0, 1, 0, "0", 1, "赤を点灯,黄を消灯,ブザーをパターン1で鳴動"},
      {4, "00002", "0", 2, 3, 0, "0", 1, "白を点灯,音声ファイル3番をループ再生"},
      {4, "", "", 2, 7, 2, "0", 1, "音声ファイル7番を2回再生"},
      {4, "0", "1", 1, 1, 0, "0", 1, "ブザーをオフ,音声ファイル再生を停止"},
      {3, "50000", "0", 0, 1, 0, "0", 1, "赤を"},
      {3, "", "0", 0, 1, 0, "0", 1, ""},
      {3, "赤2", "9", 0, 1, 0, "0", 1, "赤を,黄を点灯,ブザーを"},
      {3, "2222222", "5", 0, 1, 0, "0", 1, "赤を点灯,黄を点灯,緑を点灯,青を点灯,白を点灯,ブザーをパターン4で鳴動"},
      {0, "21000", "2", 2, 1, 0, "0", 1, "全て点灯"},
      {1, "", "", 0, 1, 0, "2,4", 2, "リレー2,4点灯と消灯"},
      {2, "", "", 0, 1, 0, "0", 5, "全て"},
      {0, "", "", 0, 1, 0, "00", 0, "リレー00消灯"},
  };
  for (const Case& c : cases) {
    TKorvNetItemPLanp l;
    // All fields the summary uses are set for each row, since a new lamp starts with NHLamp
    // "20000" and would otherwise add a lit red lamp to the text.
    l.PLampType = c.type;
    l.NHLamp = c.lamp;
    l.NHBuzzer = c.buzzer;
    l.SoundAction = c.soundAction;
    l.SoundFileNo = c.soundNo;
    l.SoundCount = c.soundCount;
    l.RelayNo = c.relay;
    l.Action = c.action;
    EXPECT_EQ(l.GetSummary(), c.summary) << c.summary;
  }
}

// Rules for naming own calendar and schedule files: net id, the kind's letters, for the most part
// nine digits, then the group id as extension. Write draws a name only if there is an object and
// its name is empty, and it saves to the item's folder and to the services' folder.
TEST_F(ItemTest, OwnCalendarAndScheduleNames) {
  // Both drawn in one write: one number, the same name in both folders and
  // in the services' copies.
  TKorvNetItemPLanp both;
  // Setting the object is enough; the file name stays empty so that Write has to choose it.
  both.Calender = std::make_unique<TKorvCalender>();
  both.Schedule = std::make_unique<TKorvSchedule>();
  both.Write(NetFile(), "0001", "001");
  EXPECT_TRUE(std::regex_match(both.CalenderFile, std::regex(R"(0001_P\d{9}\.001)"))) << both.CalenderFile;
  EXPECT_EQ(both.ScheduleFile, both.CalenderFile);
  EXPECT_TRUE(Exists(InCal(both.CalenderFile)));
  EXPECT_TRUE(Exists(InSch(both.ScheduleFile)));
  EXPECT_TRUE(Exists(InstallPath("service/lib/calender/" + both.CalenderFile)));
  EXPECT_TRUE(Exists(InstallPath("service/lib/schedule/" + both.ScheduleFile)));
  // Written again, the item keeps its names.
  const std::string first = both.CalenderFile;
  // The name is set now, so this write reuses it and overwrites the item's own file instead of
  // treating it as taken.
  both.Write(NetFile(), "0001", "001");
  EXPECT_EQ(both.CalenderFile, first);

  // Only a schedule: the first candidate has no number; once taken, a
  // number is drawn.
  TKorvNetItemPLanp sch1, sch2;
  sch1.Schedule = std::make_unique<TKorvSchedule>();
  sch2.Schedule = std::make_unique<TKorvSchedule>();
  // The order matters: this write takes "0001_P.001", and only because that file exists does the
  // next one have to use a number.
  sch1.Write(NetFile(), "0001", "001");
  sch2.Write(NetFile(), "0001", "001");
  EXPECT_EQ(sch1.ScheduleFile, "0001_P.001");
  EXPECT_TRUE(std::regex_match(sch2.ScheduleFile, std::regex(R"(0001_P\d{9}\.001)")));

  // Web and board use their own letters; the board's is lower case.
  TKorvNetItemWeb web;
  web.Schedule = std::make_unique<TKorvSchedule>();
  web.Write(NetFile(), "0002", "003");
  // Net id and group id in the name come from the arguments 0002 and 003, not from the net file,
  // which is group.001 here.
  EXPECT_EQ(web.ScheduleFile, "0002_W.003");
  TKorvNetItemBoard board;
  board.Calender = std::make_unique<TKorvCalender>();
  // With a calendar the name has a number from the start; the short form without digits was seen
  // above for items that have just a schedule.
  board.Write(NetFile(), "0002", "003");
  EXPECT_TRUE(std::regex_match(board.CalenderFile, std::regex(R"(0002_b\d{9}\.003)")));

  // Without an object the name is written as it stands.
  TKorvNetItemPLanp named;
  named.CalenderFile = "someone.cal";
  EXPECT_EQ(Split(named.Write(NetFile(), "0001", "001"))[11], "someone.cal");
  EXPECT_FALSE(Exists(InCal("someone.cal")));

  // A desktop item whose FileNo gives a calendar name that is taken draws
  // a new FileNo; the detail file keeps the old number in its name.
  TKorvNetItemDesktop desk;
  // The first write draws FileNo and uses it in the detail file's name. With no calendar yet, the
  // number is not needed for a calendar name.
  desk.Write(NetFile(), "0001", "001");
  const int oldNo = desk.FileNo;
  char taken[64];
  std::snprintf(taken, sizeof taken, "0001_D%.9d.001", oldNo);
  // Occupies the exact name the item would derive from its present FileNo, "0001_D", nine digits
  // and ".001", so the next write meets a collision.
  WriteText(InCal(taken), "[WeekDay]\nWeekDay=0,0,0,0,0,0,0\n");
  desk.Calender = std::make_unique<TKorvCalender>();
  std::string entry = desk.Write(NetFile(), "0001", "001");
  EXPECT_NE(desk.FileNo, oldNo);
  // Field 8 holds FileNo, so the entry line must carry the new number, not the one still seen in
  // the detail file's name.
  EXPECT_EQ(Split(entry)[8], std::to_string(desk.FileNo));
  char expected[64];
  std::snprintf(expected, sizeof expected, "0001_D%.9d.001", desk.FileNo);
  EXPECT_EQ(desk.CalenderFile, expected);
  std::snprintf(expected, sizeof expected, "DESKTOP_0001_%.9d.001", oldNo);
  EXPECT_EQ(desk.DetailFile, expected);

  // The plain helpers: save with the services' copies, delete only ours.
  TKorvNetItem base;
  TKorvCalender cal;
  TKorvSchedule plain;
  // SaveFiles writes both objects under the given names without drawing any, and puts a second
  // copy of each in the services' folders. DeleteFiles below leaves those second copies alone.
  base.SaveFiles(&cal, "own.cal", &plain, "own.sch");
  base.DeleteFiles("own.cal", "own.sch");
  EXPECT_FALSE(Exists(InCal("own.cal")));
  EXPECT_FALSE(Exists(InSch("own.sch")));
  EXPECT_TRUE(Exists(InstallPath("service/lib/calender/own.cal")));
  EXPECT_TRUE(Exists(InstallPath("service/lib/schedule/own.sch")));
  // From the calendar folder this name resolves to lib/group, which is why the group folder is
  // what must still exist afterwards. The empty schedule name is passed over too.
  base.DeleteFiles("../../lib/group", "");  // never outside its folder, never raised
  EXPECT_TRUE(Exists(GroupDir()));

  // The IM group's schedule is the item variant of the schedule file.
  TKorvNetItemSipImGroup im;
  im.Schedule = std::make_unique<TKorvSchedule>();
  im.Schedule->Set(5, 0, korv::DayType::WorkingDay, true);
  im.Write(NetFile(), "0001", "001");
  EXPECT_TRUE(std::regex_match(im.ScheduleFile, std::regex(R"(0001_SIPIM\d{9}\.001)")));
  TKorvSchedule back;
  // LoadItemFile has to match the variant that Write used. The hour set above comes back only if
  // both sides agree on the layout.
  back.LoadItemFile(InSch(im.ScheduleFile));
  EXPECT_TRUE(back.Get(5, 0, korv::DayType::WorkingDay));
}

// ---------------------------------------------------------------------------
// Web and display board

TEST_F(ItemTest, WebItem) {
  // Field 11, the last of these twelve, is AutoRead. The summary of a web item is simply its
  // message field.
  TKorvNetItemWeb twelve;
  twelve.Read(NetFile(), Split(",258,t,m.txt,img,1,1,0,,0,,1"));
  EXPECT_EQ(twelve.WebMessage, "m.txt");
  EXPECT_TRUE(twelve.AutoRead);
  EXPECT_EQ(twelve.GetSummary(), "m.txt");
  EXPECT_EQ(ErrorOf([&] { TKorvNetItemWeb().Read(NetFile(), Split(",258,t,m.txt,img,1,1,0,,0,s")); }), kFormat);
  EXPECT_EQ(TKorvNetItemWeb().GetSummary(), "");

  // Copying an item without a calendar keeps the target's calendar and name.
  TKorvNetItemWeb target, source;
  // Assign replaces calendar and file name together or not at all. This half has a source without
  // a calendar: plain fields such as UseCalender are taken over while the target's own calendar
  // stays attached.
  target.Calender = std::make_unique<TKorvCalender>();
  target.CalenderFile = "mine.cal";
  source.Title = "src";
  source.UseCalender = 1;
  target.Assign(source);
  EXPECT_EQ(target.Title, "src");
  EXPECT_EQ(target.UseCalender, 1);
  EXPECT_TRUE(target.Calender);
  EXPECT_EQ(target.CalenderFile, "mine.cal");
  source.Calender = std::make_unique<TKorvCalender>();
  source.Calender->WeekDayOff[3] = true;
  // Now the source has a calendar. The target gets a separate object with the same content and an
  // empty file name, so its next write makes a file of its own and does not overwrite "mine.cal".
  target.Assign(source);
  EXPECT_EQ(target.CalenderFile, "");
  EXPECT_TRUE(target.Calender->WeekDayOff[3]);
  EXPECT_NE(target.Calender.get(), source.Calender.get());
}

// A new board takes its line settings from registry values that end in "#1" or "#2", and
// BoardModel decides whether the second line is enabled. TKorvNetItemBoardAct copes with missing
// data; the board item itself raises.
TEST_F(ItemTest, DisplayBoardDefaultsComeFromTheRegistry) {
  auto line = [](int n, uint32_t mode1, uint32_t mode2, uint32_t zoom, uint32_t bg, uint32_t font, uint32_t scroll) {
    const std::string s = "#" + std::to_string(n);
    SetBoard("DisplayMode1" + s, mode1);
    SetBoard("DisplayMode2" + s, mode2);
    SetBoard("ZoomRate" + s, zoom);
    SetBoard("BgColor" + s, bg);
    SetBoard("FontColor" + s, font);
    SetBoard("Scroll" + s, scroll);
  };
  line(1, 1, 0, 0, 79, 71, 1);
  line(2, 1, 2, 1, 82, 66, 0);
  TKorvNetItemBoard two;
  EXPECT_EQ(two.BoardModel, 2);
  EXPECT_TRUE(two.Options[1]->Enabled);
  EXPECT_EQ(two.Options[0]->DisplayMode1, 0);  // scrolling does not blink
  // The registry stores colours as codes and the item keeps small indexes: 79 becomes 3 for the
  // background and 71 becomes 2 for the font.
  EXPECT_EQ(two.Options[0]->BgColor, 3);
  EXPECT_EQ(two.Options[0]->FontColor, 2);
  EXPECT_EQ(two.Options[1]->ToCommaText(), "1,0,,1,10,1,1,0,2,1,0");
  // Reading stops at the first value that is missing; the rest keep their
  // values at creation (and a scrolling line does not blink).
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting\\DisplayBoard", "DisplayMode2#2"));
  // The argument 2 selects the "#2" values. DisplayMode1#2 is 1, but reading ends before Scroll#2
  // = 0, so the line still scrolls as at creation and its blink value is reset to 0.
  TKorvNetItemBoardAct partial(2);
  EXPECT_EQ(partial.ToCommaText(), "1,0,,1,10,0,0,1,0,0,2");
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting\\DisplayBoard", "BoardModel", 1u));
  EXPECT_FALSE(TKorvNetItemBoard().Options[1]->Enabled);

  // With the whole key gone the line object still comes up with its creation values, while making
  // a board item fails with the message about the key, passed on without the board prefix.
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\DisplayBoard"));
  TKorvNetItemBoardAct plain(1);
  EXPECT_EQ(plain.FontColor, 2);
  EXPECT_TRUE(plain.Scroll);
  EXPECT_EQ(plain.AutoOffTime, 10);
  EXPECT_EQ(ErrorOf([] { TKorvNetItemBoard b; }),
            KorvKeyOpenErrorText(std::string(kKorvRootKey) + "\\Setting\\DisplayBoard"));
  std::unique_ptr<korv::reg::Key> k;
  // The key exists again but is empty. The failure is now a missing value, not a missing key, and
  // this kind is reported behind the board prefix.
  ASSERT_EQ(korv::reg::Key::Create(kRoot + "\\Setting\\DisplayBoard", k), korv::reg::Status::Ok);
  std::string e = ErrorOf([] { TKorvNetItemBoard b; });
  // rfind with position 0 is a starts-with test; the rest of the message is left open.
  EXPECT_EQ(e.rfind(std::string(kBoardErrorPrefix), 0), 0u) << e;
}

TEST_F(ItemTest, DisplayBoardEntryLine) {
  TKorvNetItemBoard board;
  // Messages with a blank and with quotes are chosen because each line's settings are comma text
  // placed as one field inside the entry line, so they are quoted twice on writing and unquoted
  // twice on reading.
  board.Options[0]->Message = "二行 目";
  board.Options[1]->Message = "say \"hi\"";
  board.Location = "10.0.0.1";
  std::string line = board.Write(NetFile(), "0001", "001");
  std::vector<std::string> f = Split(line);
  // Sixteen board fields and then one for each of the two display lines, in fields 16 and 17.
  ASSERT_EQ(f.size(), 18u);
  EXPECT_EQ(f[16], board.Options[0]->ToCommaText());
  EXPECT_EQ(f[17], board.Options[1]->ToCommaText());
  TKorvNetItemBoard back;
  back.Read(NetFile(), f);
  EXPECT_EQ(back.Options[0]->Message, "二行 目");
  EXPECT_EQ(back.Options[1]->Message, "say \"hi\"");
  EXPECT_EQ(back.Location, "10.0.0.1");

  // A display line needs eleven entries, as ToCommaText writes them. Ten refuse the whole board,
  // and so does an entry line without field 17.
  f[17] = "1,0,m,1,10,0,0,1,0,0";  // ten entries
  EXPECT_EQ(ErrorOf([&] { TKorvNetItemBoard().Read(NetFile(), f); }), kFormat);
  f.pop_back();
  EXPECT_EQ(ErrorOf([&] { TKorvNetItemBoard().Read(NetFile(), f); }), kFormat);
}

// ---------------------------------------------------------------------------
// Desktop

TEST_F(ItemTest, DesktopDefinitionFile) {
  // Field 3 names the definition file and field 8 is FileNo, here the same number 1 as in the file
  // name.
  const std::string entry = ",260,d,DESKTOP_0001_000000001.001,0,,0,,1";
  WriteText(InGroup("DESKTOP_0001_000000001.001"),
            "[Common]\nNotifyCount=3\nNotify_0=1,1\nNotify_1=\nNotify_2=0,0,host2\n");
  TKorvNetItemDesktop d;
  d.Read(NetFile(), Split(entry));
  // NotifyCount is 3, but the empty Notify_1 is skipped, so the host of Notify_2 moves up to index
  // 1.
  ASSERT_EQ(d.Notifies.Count(), 2);
  EXPECT_TRUE(d.Notifies[0]->Local);
  EXPECT_EQ(d.Notifies[0]->Addr, "");
  EXPECT_EQ(d.Notifies[1]->Addr, "host2");
  // Without Frame_ keys the eight default frames stay.
  const char* frames[] = {"0,255,0,0,0,",   "0,0,255,0,0,",   "0,0,0,255,0,",     "0,255,255,0,0,",
                          "0,255,0,255,0,", "0,0,255,255,0,", "0,255,255,255,0,", "0,128,128,128,0,"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d.Frames[i]->ToCommaText(), frames[i]);
  EXPECT_EQ(d.Switch, -1);
  EXPECT_EQ(d.PlampMsgBackColor, (std::array<int, 3>{255, 255, 255}));

  // A colour of two numbers or a destination of one field refuses the item.
  for (const char* bad : {"[PatoLamp]\nPlampMsgStringColor=255,0\n", "[Common]\nNotifyCount=1\nNotify_0=1\n",
                          "[PatoLamp]\nFrame_3=0,1,2\n"}) {
    // Replaces the definition while the entry line stays the same, so the refusal can come only
    // from the file's content.
    WriteText(InGroup("DESKTOP_0001_000000001.001"), bad);
    EXPECT_EQ(ErrorOf([&] { TKorvNetItemDesktop().Read(NetFile(), Split(entry)); }), kFormat) << bad;
  }
  // A missing definition file reads as an empty one.
  fs::remove(InGroup("DESKTOP_0001_000000001.001"));
  TKorvNetItemDesktop missing;
  missing.Read(NetFile(), Split(entry));
  EXPECT_EQ(missing.Notifies.Count(), 0);
  EXPECT_EQ(missing.NotifyPortNo, "39000");
  // A definition name that leads out of the group folder is refused.
  EXPECT_EQ(ErrorOf([&] { TKorvNetItemDesktop().Read(NetFile(), Split(",260,d,../x,0,,0,,1")); }), kFormat);

  // Writing keeps the console's own section and foreign keys.
  WriteText(InGroup("DESKTOP_0001_000000001.001"),
            "[Desktop]\nBmpFile=a.bmp\n[Beep]\nUseBeep=1\nVendorKey=7\n");
  TKorvNetItemDesktop rw;
  rw.Read(NetFile(), Split(entry));
  // Read just before the write, so the later check on UseBeep covers a value that went through the
  // object, while BmpFile and VendorKey are checked as keys the write must leave in place.
  EXPECT_TRUE(rw.UseBeep);
  rw.Write(NetFile(), "0001", "001");
  TKorvIniFile ini(InGroup("DESKTOP_0001_000000001.001"));
  EXPECT_EQ(ini.ReadString("Desktop", "BmpFile", ""), "a.bmp");
  EXPECT_EQ(ini.ReadString("Beep", "VendorKey", ""), "7");
  EXPECT_EQ(ini.ReadString("Beep", "UseBeep", ""), "1");

  // A copy has no file names; its next write makes its own definition.
  TKorvNetItemDesktop copy;
  // DetailFile is emptied but the settings read from the file, such as UseBeep, are copied. The
  // copy can therefore write a full definition without reading the source's file again.
  copy.Assign(rw);
  EXPECT_EQ(copy.DetailFile, "");
  EXPECT_TRUE(copy.UseBeep);
  copy.Write(NetFile(), "0001", "001");
  EXPECT_NE(copy.DetailFile, rw.DetailFile);
  EXPECT_TRUE(Exists(InGroup(copy.DetailFile)));
}

// ---------------------------------------------------------------------------
// Mail confirmation

TEST_F(ItemTest, MailConfirmation) {
  TKorvNetItemMailConfirm fresh;
  EXPECT_EQ(fresh.GetSummary(), "全てが開封するまで1分待つ");
  struct Case {
    int condition;
    std::vector<std::string> users;
    const char* summary;
  };
  // Condition 1 waits for one reader, 2 for the chosen users. A user is named only when exactly
  // one is chosen; none or several give the general wording. The unknown condition 3 leaves the
  // subject empty and raises nothing.
  const Case cases[] = {{1, {}, "いずれかが開封するまで5分待つ"},
                        {2, {"Taro"}, "Taroが開封するまで5分待つ"},
                        {2, {"Taro", "Hana"}, "選択されたユーザが開封するまで5分待つ"},
                        {2, {}, "選択されたユーザが開封するまで5分待つ"},
                        {3, {"Taro"}, "が開封するまで5分待つ"}};
  for (const Case& c : cases) {
    TKorvNetItemMailConfirm m;
    m.WaitConfirmTime = 5;
    m.ConfirmCondition = c.condition;
    m.SelectUsers = c.users;
    EXPECT_EQ(m.GetSummary(), c.summary);
  }

  // The first write draws the section and names it in field 5.
  TKorvNetItemMailConfirm m;
  m.SelectUsers = {"Taro", "Hana"};
  // The users are not in the entry line. Write stores them in a section of the net file, named
  // MCONF, group id, net id and two digits, and the line carries just that name.
  std::vector<std::string> f = Split(m.Write(NetFile(), "0001", "001"));
  ASSERT_EQ(f.size(), 14u);
  EXPECT_TRUE(std::regex_match(m.UserSection, std::regex(R"(MCONF_001_0001_\d\d)"))) << m.UserSection;
  EXPECT_EQ(f[5], m.UserSection);
  TKorvNetItemMailConfirm back;
  // Reading needs both parts: the section name from field 5 and the section itself from the net
  // file written above.
  back.Read(NetFile(), f);
  EXPECT_EQ(back.SelectUsers, m.SelectUsers);

  // Thirteen fields leave index 13 empty. Unlike the other kinds, this one reports the list index
  // and not the general format message.
  f.pop_back();
  EXPECT_EQ(ErrorOf([&] { TKorvNetItemMailConfirm().Read(NetFile(), f); }),
            std::string(kNetReadErrorPrefix) + "List index out of bounds (13)");

  WriteText(NetFile(), "[MCONF_001_0001_42]\nSelectUserCount=3\nSelectUser_0=a\nSelectUser_1=\nSelectUser_2=c\n");
  TKorvNetItemMailConfirm gaps;
  // SelectUserCount counts keys, not users. The empty SelectUser_1 is skipped, so a count of 3
  // gives two users.
  gaps.ReadSelectUsers(NetFile(), "MCONF_001_0001_42");
  EXPECT_EQ(gaps.SelectUsers, (std::vector<std::string>{"a", "c"}));

  // When every two-digit name is taken the draw gives up with a message.
  std::string all;
  // Takes 00 to 99, the whole range two digits allow. The sections belong to net 0002, so the
  // write below has to ask for that net.
  for (int i = 0; i < 100; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "[MCONF_001_0002_%.2d]\nSelectUserCount=0\n", i);
    all += name;
  }
  WriteText(NetFile(), all);
  TKorvNetItemMailConfirm full;
  std::string e = ErrorOf([&] { full.Write(NetFile(), "0002", "001"); });
  EXPECT_NE(e.find("空いている名前が見つかりません"), std::string::npos) << e;
  // The name stays empty after the failure, so the item does not point to a section that belongs
  // to another one.
  EXPECT_EQ(full.UserSection, "");
}

// ---------------------------------------------------------------------------
// Mail group, IP telephone group, IM group

TEST_F(ItemTest, MailGroupAddresses) {
  TKorvMailGroupNotify three;
  // The fourth field is optional and leaves UseUserSchedule false. The third holds the address and
  // is required, as the next check shows with the missing index 2.
  three.FromCommaText("1,0,ops@example.com");
  EXPECT_FALSE(three.UseUserSchedule);
  EXPECT_EQ(three.Addr, "ops@example.com");
  EXPECT_EQ(ErrorOf([] { TKorvMailGroupNotify().FromCommaText("1,0"); }),
            std::string(kNetReadErrorPrefix) + "List index out of bounds (2)");

  WriteText(InGroup("MAILGRP_0001_000000005.001"),
            "[To]\nEntryCount=2\nEntry0=0,1,Taro,1\nEntry1=\nEntry2=1,0,x@y,0\n[Cc]\nEntryCount=1\nEntry0=1,0\n");
  const auto line = Split(",262,m,MAILGRP_0001_000000005.001,0,,0,,5");
  // One short address in [Cc] refuses the whole item, although the [To] list before it can be
  // read.
  std::string e = ErrorOf([&] { TKorvNetItemMailGroup().Read(NetFile(), line); });
  EXPECT_EQ(e, std::string(kNetReadErrorPrefix) + "List index out of bounds (2)");
  WriteText(InGroup("MAILGRP_0001_000000005.001"),
            "[To]\nEntryCount=2\nEntry0=0,1,Taro,1\nEntry1=\nEntry2=1,0,x@y,0\n");
  TKorvNetItemMailGroup g;
  g.Read(NetFile(), line);
  ASSERT_EQ(g.ToList.Count(), 1);  // the empty entry skipped, the third beyond the count
  EXPECT_TRUE(g.ToList[0]->UseUserSchedule);
  EXPECT_EQ(ErrorOf([&] { TKorvNetItemMailGroup().Read(NetFile(), Split(",262,m,../../x,0,,0,,5")); }),
            "ファイル名に使用できない名前です: ../../x");

  // A copy writes a file of its own; the source's stays as it was.
  const std::string source = Bytes(InGroup(g.DetailFile));
  // Bytes of the source's file are kept from before the copy, so the check below would notice the
  // copy writing into the wrong file.
  TKorvNetItemMailGroup copy;
  copy.Assign(g);
  copy.Write(NetFile(), "0001", "001");
  EXPECT_NE(copy.DetailFile, g.DetailFile);
  EXPECT_EQ(Bytes(InGroup(g.DetailFile)), source);
  TKorvNetItemMailGroup back;
  back.Read(NetFile(), Split(copy.Write(NetFile(), "0001", "001")));
  ASSERT_EQ(back.ToList.Count(), 1);
  EXPECT_EQ(back.ToList[0]->Addr, "Taro");
}

TEST_F(ItemTest, ImGroupAddressees) {
  TKorvSipImGroupNotify taro;
  // The name comes first, then the four telephone flags, then UseUserSchedule. Ten fields go in
  // and the same ten come out; with five the reader stops at the missing index 5.
  taro.ParseEntry("Taro,1,0,1,0,0,1,1,1,1");
  EXPECT_EQ(taro.UserName, "Taro");
  EXPECT_TRUE(taro.UseTel1 && taro.UseTel3);
  EXPECT_FALSE(taro.UseTel2 || taro.UseTel4 || taro.UseUserSchedule);
  EXPECT_EQ(taro.ToCommaText(), "Taro,1,0,1,0,0,1,1,1,1");
  EXPECT_EQ(ErrorOf([] { TKorvSipImGroupNotify().ParseEntry("Taro,1,0,1,0"); }),
            std::string(kNetReadErrorPrefix) + "List index out of bounds (5)");

  // No definition file: no addressees, then the first write creates one.
  TKorvNetItemSipImGroup im;
  im.Read(NetFile(), Split(",264,t,,0,,0,,0"));
  EXPECT_EQ(im.Entries.Count(), 0);
  EXPECT_EQ(im.IMMessage, "");
  for (const char* name : {"a", "b", "c"}) {
    auto n = std::make_unique<TKorvSipImGroupNotify>();
    n->UserName = name;
    im.Entries.Add(std::move(n));
  }
  im.Write(NetFile(), "0001", "001");
  EXPECT_TRUE(std::regex_match(im.DetailFile, std::regex(R"(SIPIMGRP_0001_\d{9}\.001)")));
  // Shrinking leaves the old third entry behind the count, unread.
  im.Entries.Delete(2);
  im.Write(NetFile(), "0001", "001");
  TKorvIniFile ini(InGroup(im.DetailFile));
  EXPECT_EQ(ini.ReadString("SipIMGroup", "EntryCount", ""), "2");
  EXPECT_EQ(ini.ReadString("SipIMGroup", "Entry2", ""), "c,0,0,0,0,0,1,1,1,1");
  TKorvNetItemSipImGroup back;
  back.Read(NetFile(), Split(im.Write(NetFile(), "0001", "001")));
  EXPECT_EQ(back.Entries.Count(), 2);
}

TEST_F(ItemTest, IpTelephoneGroupIsKept) {
  // Whatever fields the line has are read; missing ones keep the defaults.
  TKorvNetItemIpTelGroup shortLine;
  // Kind code and title suffice for this kind. It has no strict field count, which sets it apart
  // from the items above.
  shortLine.Read(NetFile(), Split(",263,電話網"));
  EXPECT_EQ(shortLine.Title, "電話網");
  EXPECT_EQ(shortLine.DetailFile, "");
  EXPECT_EQ(shortLine.GetKindName(), "IP電話グループ");
  EXPECT_EQ(shortLine.GetName(), "電話網");

  WriteText(InGroup("IPTELGRP_0001_000000002.001"), "[To]\nEntryCount=1\nEntry0=1,0,0312345678,0\nExtra=1\n");
  TKorvNetItemIpTelGroup g;
  // Field 8 is FileNo; "a" and "b" after it have no field of their own and are carried along as
  // they are.
  g.Read(NetFile(), Split(",263,t,IPTELGRP_0001_000000002.001,1,,0,,2,a,b"));
  EXPECT_TRUE(g.UseCalender);
  EXPECT_EQ(g.Entries, (std::vector<std::string>{"1,0,0312345678,0"}));
  // The line comes back unchanged, extra fields included, and the key Extra in the detail file
  // survives because Write updates the file and does not replace it.
  EXPECT_EQ(g.Write(NetFile(), "0001", "001"), ",263,t,IPTELGRP_0001_000000002.001,1,,0,,2,a,b");
  EXPECT_EQ(TKorvIniFile(InGroup(g.DetailFile)).ReadString("To", "Extra", ""), "1");

  TKorvNetItemIpTelGroup copy;
  // Copies entries and extra fields but not the file name, so the write below draws a new name
  // with the same extra fields at the end of the line.
  copy.Assign(g);
  std::vector<std::string> f = Split(copy.Write(NetFile(), "0001", "001"));
  EXPECT_TRUE(std::regex_match(f[3], std::regex(R"(IPTELGRP_0001_\d{9}\.001)")));
  EXPECT_EQ(f.back(), "b");
  TKorvNetItemIpTelGroup back;
  back.Read(NetFile(), f);
  EXPECT_EQ(back.Entries, g.Entries);
  EXPECT_EQ(ErrorOf([&] { TKorvNetItemIpTelGroup().Read(NetFile(), Split(",263,t,x/y")); }),
            "ファイル名に使用できない名前です: x/y");
}

}  // namespace
