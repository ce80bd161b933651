// Reading one received message's data file into the desktop item.
#include <gtest/gtest.h>

#include "desktop/deskenv.h"
#include "desktop/deskitem.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"

using DeskItemT = korv::desktop::TKorvNetItemDesktop;

namespace {
class DeskItem : public korv::test::KorvTest {
 protected:
  // A data file as the receiver leaves it: CP932, CR LF.
  std::string Write(const std::string& utf8) {
    std::string text;
    // Going byte by byte is fine for UTF-8, because no byte of a multi-byte character equals a
    // line feed.
    for (char ch : utf8) {
      if (ch == '\n') text += '\r';
      text += ch;
    }
    const std::string path = (Install() / "msg.dat").string();
    korv::test::WriteFileBytes(path, korv::codec::TextToCp932(text));
    return path;
  }
};
}  // namespace

TEST_F(DeskItem, DefaultsWithoutCommonAndTheFrames) {
  DeskItemT item;
  // Frame_0 sets the type, three numbers, the send flag and the image name. The empty Frame_3 must
  // leave that frame at its defaults.
  item.LoadSettingsFile(Write("[PatoLamp]\nUsePlampMessage=1\nFrame_0=1,1,2,3,1,pic.jpg\nFrame_3=\n"));
  EXPECT_EQ(item.NotifyPortNo, "39000");
  EXPECT_FALSE(item.CancelPermitted);
  EXPECT_EQ(item.AdminUserName, "");
  // The section has no Switch key, so 1 is the default.
  EXPECT_EQ(item.Switch, 1);
  EXPECT_FALSE(item.UsePlampMesssage);  // the two-s spelling is not the key
  EXPECT_EQ(item.Frames[0]->FrameType, 1);
  EXPECT_EQ(item.Frames[0]->SendFrameImage, 1);
  EXPECT_EQ(item.Frames[0]->FrameImage, "pic.jpg");
  // Colours hold red in the low byte, then green, then blue: 255 + 255 * 256 is red plus green,
  // and 16711680 is 255 * 65536.
  EXPECT_EQ(item.Frames[3]->GetColor(), 255 + 255 * 256);  // still yellow
  EXPECT_EQ(item.Frames[2]->GetColor(), 16711680);        // blue
  EXPECT_EQ(item.GetKind(), 9);
  EXPECT_EQ(item.KindCode, 260);
  DeskItemT fresh;
  // An item that has loaded nothing shows the default of frame 0, which is pure red.
  EXPECT_EQ(fresh.Frames[0]->GetColor(), 255);
}

TEST_F(DeskItem, EveryKeyAndTheNotifyList) {
  DeskItemT item;
  item.LoadSettingsFile(Write(
      "[Common]\nNotifyPortNo=39100\nNoWaitNotify=1\nAdminUserName=管理者\nAdminPassword=pw\n"
      "NotifySequenceNo=00012\nSender=srv1\nSender_Unix=1\nNotifyCount=3\nNotify_0=1,10.0.0.1\nNotify_1=\n"
      "Notify_2=0,host\\b\nNotify_3=1,never\n"
      "[PatoLamp]\nUsePatoLamp=0\nSwitch=-1\nAutoOff=1\nAutoOffInterval=30\nFrame=135\nUsePlampBeep=1\n"
      "PlampBeepRepeat=2\nPlampBeepPattern=440,100\nUsePlampMesssage=1\nPlampMessageType=1\nPlampMessage=表示.txt\n"
      "PlampMsgStringColor=1,2,3\nPlampMsgBackColor=4,5,6\n"
      "[Desktop]\nBmpFile=a.bmp\nCaptureImage=c.jpg\n"
      "[Sound]\nUseSound=1\nWavFileType=1\nWavFile=ftp.wav\nSoundRepeat=3\n"
      "[ReadMessage]\nUseReadMsg=1\nReadMsgType=1\nReadMsg=r.txt\nReadRepeat=2\n"
      "[Beep]\nUseBeep=1\nBeepRepeat=x\nBeepPattern=1000,50\n"));
  EXPECT_EQ(item.NotifyPortNo, "39100");
  EXPECT_TRUE(item.NoWaitNotify);
  // The name went into the file as CP932 and has to come back as the same UTF-8 text.
  EXPECT_EQ(item.AdminUserName, "管理者");
  EXPECT_EQ(item.NotifySequenceNo, "00012");
  EXPECT_TRUE(item.Sender_Unix);
  // NotifyCount=3 covers Notify_0 to Notify_2. The empty Notify_1 is skipped and Notify_3 lies
  // past the count, so two remain and Notify_2 becomes entry 1.
  ASSERT_EQ(item.Notifies.Count(), 2);
  EXPECT_TRUE(item.Notifies[0]->Flag);
  EXPECT_EQ(item.Notifies[0]->Addr, "10.0.0.1");
  // The file holds host\b with a single backslash, which the reader must not take as an escape.
  EXPECT_EQ(item.Notifies[1]->Addr, "host\\b");
  EXPECT_FALSE(item.UsePatoLamp);
  EXPECT_EQ(item.Switch, -1);
  EXPECT_EQ(item.AutoOffInterval, 30);
  EXPECT_EQ(item.Frame, "135");
  EXPECT_EQ(item.PlampMessage, "表示.txt");
  EXPECT_EQ(item.PlampMsgStringColor, (std::array<int, 3>{1, 2, 3}));
  EXPECT_EQ(item.PlampMsgBackColor, (std::array<int, 3>{4, 5, 6}));
  EXPECT_EQ(item.CaptureImage, "c.jpg");
  EXPECT_EQ(item.WavFileType, 1);
  EXPECT_EQ(item.SoundRepeat, 3);
  EXPECT_EQ(item.ReadMsg, "r.txt");
  EXPECT_EQ(item.BeepRepeat, 5);  // no number: the default stays
  EXPECT_EQ(item.BeepPattern, "1000,50");

  DeskItemT copy;
  copy.Assign(item);
  EXPECT_EQ(copy.Notifies.Count(), 2);
  // Assign has to carry over the notify list as well as the plain fields.
  EXPECT_EQ(copy.Notifies[1]->Addr, "host\\b");
  EXPECT_EQ(copy.PlampMessage, "表示.txt");
  EXPECT_EQ(copy.Sender, "srv1");
  EXPECT_EQ(copy.Switch, -1);

  // Another kind copies the base part only.
  TKorvNetItemCmd cmd;
  cmd.Name = "cmd";
  copy.Assign(cmd);
  EXPECT_EQ(copy.Name, "cmd");
  EXPECT_EQ(copy.Sender, "srv1");
}

TEST_F(DeskItem, CancelPermissionByHostNameOrAddress) {
  std::string host;
  ASSERT_TRUE(korv::desktop::GetLocalHostName(host));
  // One matching key set to 1 is enough: in the second row the host name says 0 but the loopback
  // address says 1. In the third row the 1 belongs to another machine, so it does not count.
  struct Row {
    std::string common;
    bool want;
  } rows[] = {
      {host + "=1\n", true},
      {host + "=0\n127.0.0.1=1\n", true},
      {"127.0.0.1=0\nsomeone-else=1\n", false},
      {"", false},
  };
  for (const auto& r : rows) {
    DeskItemT item;
    item.LoadSettingsFile(Write("[Common]\n" + r.common));
    EXPECT_EQ(item.CancelPermitted, r.want) << r.common;
  }
}

TEST_F(DeskItem, ShortColourFailsTheRead) {
  DeskItemT item;
  try {
    // The colour has two of its three parts, which makes the whole read throw instead of falling
    // back to a default.
    item.LoadSettingsFile(Write("[Common]\nSender=s\n[PatoLamp]\nPlampMsgStringColor=1,2\n"));
    FAIL();
  } catch (const TKorvException& e) {
    // rfind with position 0 tests only the start of the message, so the detail after the prefix
    // may vary.
    EXPECT_EQ(e.Message().rfind("連絡網の読み込みに失敗しました.\n詳細: ", 0), 0u) << e.Message();
  }
  EXPECT_EQ(item.Sender, "s");  // read before the failure
}
