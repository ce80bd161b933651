// Operations the net editor needs of the data classes: duplicate and reach
// tests of the destination tree, the remembered user group, display-board
// texts and command, desktop frame colours.
#include <filesystem>

#include "classlib_test_support.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "korvuser.h"
#include "monhelper.h"
#include "netdat.h"

using namespace classlib_test;
namespace fs = std::filesystem;

namespace {

const std::string kRoot(korv::reg::kProductRoot);

class NetEditOpsTest : public ClassLibTest {
 protected:
  // Returns void because ASSERT_EQ needs it. A failed assertion leaves this helper only, and the
  // calling test still runs on.
  static void SetBoard(const std::string& name, uint32_t v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(kRoot + "\\Setting\\DisplayBoard", k), korv::reg::Status::Ok);
    k->SetDword(name, v);
  }
  std::string GroupDir() const { return TKorvRegDat::GetGroupDir(); }
};

// The code goes in twice: CreateItem uses it to pick the item, and KindCode is then set so that
// the stored code is exactly the one asked for, whatever CreateItem put there.
std::unique_ptr<TKorvNetItem> UserItem(const std::string& name, int code) {
  auto item = TKorvNet::CreateItem(code);
  item->Name = name;
  item->KindCode = code;
  return item;
}

TEST_F(NetEditOpsTest, HasDestinationComparesNameExactlyAndCode) {
  TKorvNet net("001");
  net.Add(UserItem("Taro", 0));
  net.Add(UserItem("Hana", 2));
  net.Add(TKorvNet::CreateItem(kNetKindCommand));
  // Both parts must match: "taro" fails on case alone, and "Taro" with code 2 fails although that
  // name exists under code 0.
  struct Case {
    std::string name;
    int code;
    bool has;
  } cases[] = {{"Taro", 0, true}, {"taro", 0, false}, {"Taro", 2, false}, {"Hana", 2, true}, {"", 0, false}};
  // Each probe is a freshly built item, so a hit proves comparison by value and not by pointer.
  for (const Case& c : cases) EXPECT_EQ(net.HasDestination(*UserItem(c.name, c.code)), c.has) << c.name << c.code;
  // Special kinds may be added any number of times.
  EXPECT_FALSE(net.HasDestination(*TKorvNet::CreateItem(kNetKindCommand)));
}

TEST_F(NetEditOpsTest, HasMediumByCode) {
  // Telephone and MailAddress are filled in a later slot only, so codes 0 and 3 or 1 hold just
  // when slots past the first are looked at too.
  TKorvNetUser full;
  full.Telephone[3] = "03";
  full.PokebellNumber = "090";
  full.MailAddress[2] = "a@b";
  full.FaxNumber = "04";
  full.MsgHarborLineNum = "1";
  TKorvNetUser blank;
  blank.Telephone[0] = " ";  // tested as stored: a blank counts
  // The address alone is enough for code 5; the other user reaches the same code with only the
  // line number set.
  blank.MsgHarborNAddr = "10.0.0.1";
  struct Case {
    int code;
    // Codes 4, 6 and -1 belong to no medium and give false even for the user with everything
    // filled in.
    bool full, blank;
  } cases[] = {{0, true, true},  {1, true, false}, {2, true, false}, {3, true, false},
               {4, false, false}, {5, true, true},  {6, false, false}, {-1, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(full.HasMedium(c.code), c.full) << c.code;
    EXPECT_EQ(blank.HasMedium(c.code), c.blank) << c.code;
  }
  EXPECT_FALSE(TKorvNetUser().HasMedium(0));
}

TEST_F(NetEditOpsTest, RememberedUserGroupRoundTripsThroughTheFile) {
  const std::string dir = GroupDir();
  WriteText(dir + "/usergrp.dat",
            "[$GroupProperty]\nAdminGrp=A\n[A]\nFileName=u1.dat\n[保守グループ]\nFileName=u2.dat\n");
  WriteText(dir + "/u1.dat", "[Taro]\n");
  WriteText(dir + "/u2.dat", "[Hana]\n");
  TKorvUserGroupList groups;
  groups.Load(0);
  // The file has three sections but two groups: $GroupProperty holds settings and is not counted,
  // so index 1 is the second real group.
  ASSERT_EQ(groups.Count(), 2);
  EXPECT_EQ(groups.FindByProperty("CurrentGroup_chainedit"), nullptr) << "missing key";
  groups.WriteProperty(*groups.Get(1), "CurrentGroup_chainedit");
  // The whole file is compared, so the new key must land inside $GroupProperty after the existing
  // one, with the group sections unchanged and in order.
  EXPECT_EQ(Bytes(dir + "/usergrp.dat"),
            Disk("[$GroupProperty]\nAdminGrp=A\nCurrentGroup_chainedit=保守グループ\n[A]\nFileName=u1.dat\n"
                 "[保守グループ]\nFileName=u2.dat\n"));
  // A second list has only the file to go by, so the match shows that the name was stored. The
  // result is compared with this list's own element, since each list has its own objects.
  TKorvUserGroupList again;
  again.Load(0);
  EXPECT_EQ(again.FindByProperty("CurrentGroup_chainedit"), again.Get(1));
  // A group that no longer exists: none.
  WriteText(dir + "/usergrp.dat", "[$GroupProperty]\nCurrentGroup_chainedit=Gone\n[A]\nFileName=u1.dat\n");
  TKorvUserGroupList third;
  third.Load(0);
  EXPECT_EQ(third.FindByProperty("CurrentGroup_chainedit"), nullptr);
}

// In use is the default: a missing file or a missing section gives true, and of these cases only
// Use=0 under [MailServer] gives false. The file is rewritten between calls, so the answer must
// follow the current content.
TEST_F(NetEditOpsTest, MailServerUseFlag) {
  const std::string file = TKorvRegDat::GetNetworkDir() + "/network.dat";
  EXPECT_TRUE(IsMailServerInUse()) << "no file";
  WriteText(file, "[MailServer]\nUse=0\n");
  EXPECT_FALSE(IsMailServerInUse());
  WriteText(file, "[MailServer]\nUse=1\n");
  EXPECT_TRUE(IsMailServerInUse());
  WriteText(file, "[Other]\nUse=0\n");
  EXPECT_TRUE(IsMailServerInUse());
}

TEST_F(NetEditOpsTest, BoardAttributeTextReadsThePositionOfItsStep) {
  // All four numbers differ, so a swap of X and Y or of the two steps would show in the text.
  SetBoard("X_Position#2", 10);
  SetBoard("Y_Position#2", 20);
  SetBoard("X_Position#1", 3);
  SetBoard("Y_Position#1", 4);
  // The constructor argument selects the registry values: 2 reads X_Position#2 and Y_Position#2,
  // giving 10:20 near the end of the text.
  TKorvNetItemBoardAct two(2);
  two.DisplayMode1 = 1;
  two.DisplayMode2 = 2;
  two.ZoomRate = 1;
  two.BgColor = 2;
  two.FontColor = 3;
  two.Scroll = false;
  EXPECT_EQ(two.GetAttributeText(), "blink:shadow:1:green:orange:10:20:noscroll");
  TKorvNetItemBoardAct one(1);
  one.DisplayMode1 = 0;
  one.DisplayMode2 = 1;
  one.ZoomRate = 0;
  one.BgColor = 7;
  one.FontColor = 1;
  one.Scroll = true;
  EXPECT_EQ(one.GetAttributeText(), "noblink:bold:0:black:red:3:4:scroll");
}

// The limit counts bytes of the file's CP932 text, while the result is UTF-8 and may therefore be
// longer than 400 bytes.
TEST_F(NetEditOpsTest, BoardMessageFileIsOneLineOfAtMost400Bytes) {
  const std::string dir = (Install() / "msg").string();
  fs::create_directories(dir);
  TKorvNetItemBoardAct act(1);
  struct Case {
    std::string bytes;  // file content as on disk
    std::string want;   // UTF-8
  };
  const std::string a200(200, 'a'), b200(200, 'b'), c200(200, 'c');
  const std::string kanji = korv::codec::TextToCp932("漢");
  // Line breaks are dropped before counting: 200 + 200 fills the limit and the third line is lost.
  // The kanji takes two bytes, so after 399 it would end at 401 and is cut, and the "y" behind it
  // does not move up into the free byte; after 398 it ends at exactly 400 and stays.
  Case cases[] = {
      {a200 + "\r\n" + b200 + "\r\n" + c200 + "\r\n", a200 + b200},
      {"\r\n\r\n\n", std::string(kBoardNoMessageText)},
      {"", std::string(kBoardNoMessageText)},
      // A double-byte character that would end past byte 400 is left out whole.
      {std::string(399, 'x') + kanji + "y", std::string(399, 'x')},
      {std::string(398, 'x') + kanji + "y", std::string(398, 'x') + "漢"},
      {korv::codec::TextToCp932("一行目\r\n二行目"), "一行目二行目"},
  };
  int n = 0;
  for (const Case& c : cases) {
    act.Message = dir + "/m" + std::to_string(n++) + ".txt";
    korv::test::WriteFileBytes(act.Message, c.bytes);
    EXPECT_EQ(act.ReadMessageFile(), c.want) << act.Message;
  }
  act.Message = dir + "/none.txt";
  EXPECT_EQ(act.ReadMessageFile(), kBoardFileMissingText);
  act.Message = dir;  // a folder is no file
  EXPECT_EQ(act.ReadMessageFile(), kBoardFileMissingText);
}

TEST_F(NetEditOpsTest, DesktopFrameColourRoundTripsEveryValue) {
  TKorvDesktopItemFrame frame;
  // The lowest byte goes to index 0: 0x123456 is stored as 56, 34, 12.
  frame.SetColor(0x123456);
  EXPECT_EQ(frame.FrameColor[0], 0x56);
  EXPECT_EQ(frame.FrameColor[1], 0x34);
  EXPECT_EQ(frame.FrameColor[2], 0x12);
  // The loop covers about 16.7 million values, so it stops at the first mismatch and reports once.
  // -1 lies outside the tested range and can stand for "none".
  int bad = -1;
  for (int v = 0; v <= 0xFFFFFF; ++v) {
    frame.SetColor(v);
    if (frame.GetColor() != v) {
      bad = v;
      break;
    }
  }
  EXPECT_EQ(bad, -1);
}

TEST_F(NetEditOpsTest, BoardCommandArgumentVectors) {
  const std::string prog = TKorvRegDat::GetProgramDir() + "/boardcmd";
  const std::string dir = (Install() / "msg").string();
  fs::create_directories(dir);
  korv::test::WriteFileBytes(dir + "/m.txt", korv::codec::TextToCp932("ファイルの文\r\n"));
  SetBoard("X_Position#1", 1);
  SetBoard("Y_Position#1", 2);
  SetBoard("X_Position#2", 5);
  SetBoard("Y_Position#2", 6);
  const std::string attr1 = "noblink:normal:0:black:green:1:2:scroll";
  const std::string attr2 = "noblink:normal:0:black:green:5:6:scroll";
  // Sets the model before the item is built, then gives both lines the same plain attributes, so
  // that attr1 and attr2 differ only in position. EXPECT_TRUE is used because ASSERT_TRUE cannot
  // appear in a lambda that returns a value.
  auto board = [](int model) {
    EXPECT_TRUE(korv::test::UseBoardModel(model));
    auto b = std::make_unique<TKorvNetItemBoard>();
    for (auto& o : b->Options) {
      o->DisplayMode1 = 0;
      o->DisplayMode2 = 0;
      o->ZoomRate = 0;
      o->BgColor = 0;
      o->FontColor = 2;
      o->Scroll = true;
    }
    return b;
  };
  using V = std::vector<std::string>;
  {
    auto b = board(1);
    b->Options[0]->Action = 1;
    b->Options[0]->Message = "abc";
    b->Options[1]->Action = 1;  // a one-line board never sends line 2
    b->Options[1]->Message = "zzz";
    EXPECT_EQ(b->BuildBoardCommand(), (V{prog, "-a", "abc", "-c", attr1}));
  }
  {
    auto b = board(2);
    b->IsRemote = true;
    b->Location = "board host";
    b->TcpPort = "30000";
    b->ChannelNo = 3;
    b->Options[0]->Action = 0;
    b->Options[1]->Action = 2;
    // The quote and the blank must stay inside one vector element, unescaped; otherwise "-p 3"
    // would turn into an option of its own.
    b->Options[1]->Message = "ALARM\"-p 3";
    b->Options[1]->Enabled = false;  // not performed, still sent
    EXPECT_EQ(b->BuildBoardCommand(),
              (V{prog, "-i", "board host:30000", "-e", "3", "-b", "ALARM\"-p 3", "-d", attr2, "-p", "1"}));
  }
  {
    auto b = board(2);
    b->SerialPort = 4;
    b->Options[0]->Action = 1;
    // With type 1, Message is a path and the file's text is sent, without its line break.
    b->Options[0]->MessageType = 1;
    b->Options[0]->Message = dir + "/m.txt";
    b->Options[1]->Action = 0;
    EXPECT_EQ(b->BuildBoardCommand(), (V{prog, "-l", "COM4", "-a", "ファイルの文", "-c", attr1, "-p", "2"}));
    // Both lines are now off, so -p is 1 + 2 = 3 and no text or attributes remain.
    b->Options[0]->Action = 0;
    b->Options[0]->MessageType = 0;
    EXPECT_EQ(b->BuildBoardCommand(), (V{prog, "-l", "COM4", "-p", "3"}));
    b->Options[0]->Action = 1;
    // An empty text on an active line is replaced by the test message. With both lines active -p
    // disappears, and both texts come before both attributes.
    b->Options[0]->Message = "";
    b->Options[1]->Action = 1;
    EXPECT_EQ(b->BuildBoardCommand(), (V{prog, "-l", "COM4", "-a", std::string(kBoardTestMessage), "-b",
                                         std::string(kBoardTestMessage), "-c", attr1, "-d", attr2}));
  }
}

TEST_F(NetEditOpsTest, CopySettingsLeavesCalendarAndScheduleAlone) {
  TKorvNetItemBoard src;
  src.Title = "T";
  src.IsRemote = true;
  src.Location = "h";
  src.ChannelNo = 5;
  src.NoWaitOfAction = true;
  src.UseCalender = true;
  src.Options[1]->Message = "second";
  TKorvNetItemBoard copy;
  copy.CopySettings(src);
  EXPECT_EQ(copy.Title, "T");
  EXPECT_TRUE(copy.IsRemote);
  EXPECT_EQ(copy.Location, "h");
  EXPECT_EQ(copy.ChannelNo, 5);
  EXPECT_TRUE(copy.NoWaitOfAction);
  // The source has this set, so false shows that the target kept its own value.
  EXPECT_FALSE(copy.UseCalender);
  EXPECT_EQ(copy.Options[1]->Message, "second");
  EXPECT_EQ(copy.Options[1]->BoardNo, 2) << "the line number is not copied";
}

}  // namespace
