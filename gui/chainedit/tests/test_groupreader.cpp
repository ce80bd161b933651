// What the editors store, read back by the services' group reader: every
// text of a net and of its items at the longest its writers take (the net
// editor's character limits in two-byte characters, the web console's byte
// limits in half-width katakana, which grow most in UTF-8) arrives whole.
#include <string>

#include "chainedit_test_support.h"
#include "groupinfolib.h"
#include "netdat.h"

using namespace chainedittest;

namespace {

// n two-byte characters (2n stored bytes), and n half-width katakana (n
// stored bytes, 3n bytes in UTF-8).
std::string Kanji(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "漢";
  return s;
}
std::string Kana(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "ｱ";
  return s;
}

template <class T>
T* Put(TKorvNet& net) {
  auto item = std::make_unique<T>();
  T* kept = item.get();
  net.Add(std::move(item));
  return kept;
}

TEST_F(ChainEditTest, EveryTextTheEditorsStoreIsReadWholeByTheGroupReader) {
  TKorvNet net("001");
  net.FileName = GroupFile().string();
  net.NetId = "0009";
  net.VoiceType = 1;
  net.Voice = Kanji(260);            // the net dialog's 260 characters
  net.BellMessage = Kanji(260);
  net.MailFile = Kanji(260);
  net.MailAtach = Kanji(260);
  net.NewDesktopMsgText = Kana(1024);  // the web console's 1,024 bytes
  net.UseMailConfirm = true;
  net.ConfirmReply = true;
  net.ReplyAddr = std::string(499, 'r') + "@korvane.test";  // the import's 512 bytes
  net.ReplyRequestMsg = Kanji(520);  // the net dialog's 520 characters
  net.WebRequestMsg = Kana(1040);    // the web console's 1,040 bytes

  auto* mail = Put<TKorvNetItem>(net);
  mail->KindCode = 2;
  mail->Name = Kanji(20);
  auto* confirm = Put<TKorvNetItemMailConfirm>(net);
  confirm->ConfirmCondition = 2;
  confirm->SelectUsers = {Kanji(20)};  // a user name of 20 characters
  confirm->NotifyOthersNet = true;
  confirm->NotifyNetID = "001/0001,001/0002,001/0003,001/0004,001/0005";  // five entries
  confirm->Message = Kanji(520);
  confirm->UserInfo = Kanji(520);
  auto* lamp = Put<TKorvNetItemPLanp>(net);
  lamp->IsRemote = true;
  lamp->Location = Kanji(256);
  lamp->Password = TKorvCrypt().Encode(Kanji(256));
  lamp->UserName = Kanji(16);
  auto* board = Put<TKorvNetItemBoard>(net);
  board->Options[0]->MessageType = 1;  // file names: 520 characters
  board->Options[0]->Message = Kanji(520);
  board->Options[1]->Message = Kanji(400);  // text: 400 characters
  auto* im = Put<TKorvNetItemSipImGroup>(net);
  im->IMMessageType = 1;
  im->IMMessage = Kanji(4096);  // the IM dialog's 4,096 characters
  auto member = std::make_unique<TKorvSipImGroupNotify>();
  member->UserName = Kanji(20);
  im->Entries.Add(std::move(member));
  net.Save();
  // The service reads item files from its own copy, made at its start.
  for (const auto& e : fs::directory_iterator(Lib("group")))
    ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), fs::path("lib/group") / e.path().filename()));

  auto p = std::make_unique<KorGroupProperty>();
  ASSERT_EQ(KORGetGroupProperty("001", "0009", p.get()), 1);
  EXPECT_EQ(std::string(p->Voice), net.Voice);
  EXPECT_EQ(std::string(p->BellMessage), net.BellMessage);
  EXPECT_EQ(std::string(p->MailFile), net.MailFile);
  EXPECT_EQ(std::string(p->MailAtach), net.MailAtach);
  EXPECT_EQ(std::string(p->NewDesktopMsgText), net.NewDesktopMsgText);
  EXPECT_EQ(std::string(p->ReplyAddr), net.ReplyAddr);
  EXPECT_EQ(std::string(p->ReplyRequestMsg), net.ReplyRequestMsg);
  EXPECT_EQ(std::string(p->WebRequestMsg), net.WebRequestMsg);
  ASSERT_EQ(p->Count, 5);

  auto e = std::make_unique<KorGroupEntry>();
  ASSERT_EQ(KORGetGroupEntryN("001", "0009", 0, e.get()), 1);
  EXPECT_EQ(std::string(e->Dest), Kanji(20));

  ASSERT_EQ(KORGetGroupEntryN("001", "0009", 1, e.get()), 1);
  const KorGrpMailConfirm& m = e->u.MailConfirm;
  EXPECT_EQ(std::string(m.NotifyNetID), confirm->NotifyNetID);
  EXPECT_EQ(std::string(m.Message), confirm->Message);
  EXPECT_EQ(std::string(m.UserInfo), confirm->UserInfo);
  KorConfirmUserList users{};
  ASSERT_EQ(GetConfirmSpecUserList(&users, m.UserSection, m.GroupFile), 1);
  ASSERT_EQ(users.Count, 1);
  EXPECT_EQ(std::string(users.UserId[0]), Kanji(20));
  FreeConfirmSpecUserList(&users);

  ASSERT_EQ(KORGetGroupEntryN("001", "0009", 2, e.get()), 1);
  EXPECT_EQ(std::string(e->u.PLamp.Location), lamp->Location);
  EXPECT_EQ(std::string(e->u.PLamp.Password), Kanji(256));
  EXPECT_EQ(std::string(e->u.PLamp.UserName), lamp->UserName);

  ASSERT_EQ(KORGetGroupEntryN("001", "0009", 3, e.get()), 1);
  EXPECT_EQ(std::string(e->u.Board.Act[0].Message), Kanji(520));
  EXPECT_EQ(std::string(e->u.Board.Act[1].Message), Kanji(400));

  ASSERT_EQ(KORGetGroupEntryN_Full("001", "0009", 4, e.get()), 1);
  EXPECT_EQ(std::string(e->u.SipImGroup.IMMessage), im->IMMessage);
  ASSERT_EQ(e->u.SipImGroup.Count, 1);
  EXPECT_EQ(std::string(e->u.SipImGroup.Members[0].UserId), Kanji(20));
  KORFreeGroupEntryN(e.get());
}

}  // namespace
