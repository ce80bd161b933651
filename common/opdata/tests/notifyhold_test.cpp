// The hold store on a fixture installation, checked against the file's bytes
// and against the notification service's own hold reader.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvnotify/nothold.h"
#include "opdata/NotifyHold.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

constexpr const char* kMarkerOnly = "[_$NotifyHoldCommon]\r\nNewFormat=1\r\n";

class NotifyHold : public korv::test::KorvTest {
 protected:
  fs::path File() const { return Install() / "lib" / "kvnnthld.ini"; }
  std::string Bytes() const { return ReadFileBytes(File()); }
  static std::string Crlf(std::string_view utf8) {
    std::string out;
    for (char c : utf8) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return korv::codec::TextToCp932(out);
  }
  void Put(std::string_view utf8) { WriteFileBytes(File(), Crlf(utf8)); }
  void Group(const std::string& id, std::string_view utf8) {
    ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "group." + id, Crlf(utf8)));
  }
  // Lines of the installation's logs that name the text.
  size_t LogMentions(const std::string& text) const {
    size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(Install() / "log", ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string bytes = ReadFileBytes(it->path());
      for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++n;
    }
    return n;
  }
  // Entries as "group/net:flags" (h held, r registered, w group-wide, n no group).
  static std::vector<std::string> Rows(TKorvNotifyHoldNetIdInfo& list) {
    std::vector<std::string> out;
    for (int i = 0; list.Item(i); ++i) {
      const TKorvNotifyHoldNetId* e = list.Item(i);
      std::string f;
      if (e->held) f += 'h';
      if (e->registered) f += 'r';
      if (e->groupWide) f += 'w';
      if (e->noGroup) f += 'n';
      out.push_back(e->GroupId() + "/" + e->netId + ":" + f);
    }
    return out;
  }
};

TEST_F(NotifyHold, OldFormatFilesAreKeptAsBackupAndReplaced) {
  struct Case {
    const char* old;  // nullptr: no file
    bool replaced;
  };
  const Case cases[] = {
      {nullptr, true},
      {"[Media]\nTel=1\n", true},
      {"[_$NotifyHoldCommon]\nNewFormat=0\n[Media]\nTel=1\n", true},
      {"[_$NotifyHoldCommon]\nNewFormat=yes\n[NetId]\n0005=1\n", true},
      {"[_$NotifyHoldCommon]\nNewFormat=1\n[Media]\nTel=1\n", false},
  };
  size_t logged = 0;
  for (const Case& c : cases) {
    fs::remove(File());
    fs::remove(fs::path(File()) += ".bak");
    if (c.old) Put(c.old);
    { TKorvNotifyHold store; }
    if (!c.replaced) {
      EXPECT_EQ(Bytes(), Crlf(c.old));
      EXPECT_FALSE(fs::exists(fs::path(File()) += ".bak"));
      continue;
    }
    EXPECT_EQ(Bytes(), kMarkerOnly) << (c.old ? c.old : "(none)");
    if (c.old) {
      EXPECT_EQ(ReadFileBytes(fs::path(File()) += ".bak"), Crlf(c.old));
      EXPECT_EQ(LogMentions("kvnnthld.ini.bak"), ++logged);
    } else
      EXPECT_FALSE(fs::exists(fs::path(File()) += ".bak"));
  }
}

TEST_F(NotifyHold, AHoldFileThatCannotBeReplacedStaysAsItIs) {
  // A folder in the file's place cannot be read, kept or deleted.
  fs::create_directories(File() / "inner");
  TKorvNotifyHold store;
  EXPECT_TRUE(fs::is_directory(File()));
  EXPECT_TRUE(fs::exists(File() / "inner"));
  EXPECT_FALSE(store.Media().IsHeld(TKorvHoldMedium::Tel));
  EXPECT_THROW(store.Media().Hold(TKorvHoldMedium::Tel), TKorvException);
  try {
    store.NotifyIds().Release("0042");
    ADD_FAILURE();
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()).rfind(std::string(kNotifyHoldReleaseFailed), 0), 0u) << e.what();
  }
}

TEST_F(NotifyHold, EveryMediumIsHeldForTheServiceCodesOfItsKey) {
  // Media code table of the notification service: code -> key.
  const std::vector<std::pair<int, TKorvHoldMedium>> codes = {
      {0, TKorvHoldMedium::Tel},      {263, TKorvHoldMedium::Tel},    {1, TKorvHoldMedium::PBel},
      {2, TKorvHoldMedium::Mail},     {262, TKorvHoldMedium::Mail},   {3, TKorvHoldMedium::Fax},
      {5, TKorvHoldMedium::Agent},    {6, TKorvHoldMedium::Desktop},  {260, TKorvHoldMedium::Desktop},
      {256, TKorvHoldMedium::Commd},  {257, TKorvHoldMedium::PLamp},  {258, TKorvHoldMedium::Web},
      {259, TKorvHoldMedium::Board}};
  const int keyless[] = {4, 7, 261, 264};
  TKorvNotifyHold store;
  for (TKorvHoldMedium m : {TKorvHoldMedium::Tel, TKorvHoldMedium::PBel, TKorvHoldMedium::PLamp,
                            TKorvHoldMedium::Commd, TKorvHoldMedium::Fax, TKorvHoldMedium::Mail,
                            TKorvHoldMedium::Agent, TKorvHoldMedium::Web, TKorvHoldMedium::Board,
                            TKorvHoldMedium::Desktop}) {
    const std::string key = NotifyHoldMediumKey(m);
    store.Media().Hold(m);
    EXPECT_EQ(Bytes(), std::string(kMarkerOnly) + "[Media]\r\n" + key + "=1\r\n");
    EXPECT_TRUE(store.Media().IsHeld(m));
    EXPECT_FALSE(store.Media().IsEmpty());
    for (auto [code, medium] : codes) EXPECT_EQ(korv::notify::GetMediaHold(code), medium == m ? 1 : 0) << key << code;
    for (int code : keyless) EXPECT_EQ(korv::notify::GetMediaHold(code), 0) << code;
    store.Media().Release(m);
    EXPECT_FALSE(store.Media().IsHeld(m));
    for (auto [code, medium] : codes) EXPECT_EQ(korv::notify::GetMediaHold(code), 0) << key << code;
  }
  EXPECT_TRUE(store.Media().IsEmpty());

  store.Media().Hold(TKorvHoldMedium::All);
  store.Media().Release(TKorvHoldMedium::All);  // only ReleaseAll ends it
  for (auto [code, medium] : codes) EXPECT_EQ(korv::notify::GetMediaHold(code), 1) << code;
  for (int code : keyless) EXPECT_EQ(korv::notify::GetMediaHold(code), 1) << code;
  store.Media().Hold(TKorvHoldMedium::Fax);
  store.Media().Hold(TKorvHoldMedium::Fax);  // a medium is written each time
  EXPECT_EQ(Bytes(), std::string(kMarkerOnly) + "[Media]\r\nAll=1\r\nFax=1\r\n");
  store.Media().ReleaseAll();
  EXPECT_EQ(Bytes(), kMarkerOnly);
  for (auto [code, medium] : codes) EXPECT_EQ(korv::notify::GetMediaHold(code), 0) << code;
}

TEST_F(NotifyHold, ValueReadingRules) {
  TKorvNotifyHold store;
  Put("[_$NotifyHoldCommon]\nNewFormat=1\n[Media]\nTel=1,x\nMail=2\n[NetId]\n001/0005=1,x\n0007=2\nAll=2\n"
      "[NotifyId]\n0042=1\n0043=0\n0044=x\nAll=1\n0045=3\n");
  EXPECT_FALSE(store.Media().IsHeld(TKorvHoldMedium::Tel)) << "a medium is read as one number";
  EXPECT_TRUE(store.Media().IsHeld(TKorvHoldMedium::Mail));
  EXPECT_TRUE(store.NetIds().IsKeyHeld("001/0005")) << "a net key takes the first comma field";
  EXPECT_FALSE(store.NetIds().IsKeyHeld("0007"));
  EXPECT_TRUE(store.NetIds().IsAllHeld());
  EXPECT_TRUE(store.NotifyIds().IsAllHeld());
  std::vector<std::string> ids;
  store.NotifyIds().GetHeldIds(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"0042", "0045"}));
  // The held IDs are those of the file as first read until a reload.
  store.NotifyIds().Release("0042");
  store.NotifyIds().GetHeldIds(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"0042", "0045"}));
  store.NotifyIds().Reload();
  store.NotifyIds().GetHeldIds(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"0045"}));
}

TEST_F(NotifyHold, NotifyIdsAndNetKeysReachTheServiceAndAreWrittenOnce) {
  TKorvNotifyHold store;
  store.NotifyIds().Hold("0042");
  store.NetIds().HoldKey("001/0005");
  store.NetIds().HoldKey("002/All");
  EXPECT_EQ(Bytes(), std::string(kMarkerOnly) + "[NotifyId]\r\n0042=1\r\n[NetId]\r\n001/0005=1\r\n002/All=1\r\n");
  EXPECT_EQ(korv::notify::isHoldNetId("0005", "001"), 1);
  EXPECT_EQ(korv::notify::isHoldNetId("0005", "003"), 0);
  EXPECT_EQ(korv::notify::isHoldNetId("0099", "002"), 1);

  // Holding what is held already writes nothing.
  Put("[_$NotifyHoldCommon]\nNewFormat=1\n[NotifyId]\n0042=7\n[NetId]\n001/0005=1,kept\n");
  const std::string before = Bytes();
  store.NotifyIds().Hold("0042");
  store.NetIds().HoldKey("001/0005");
  EXPECT_EQ(Bytes(), before);

  store.NetIds().HoldAll();
  store.NotifyIds().HoldAll();
  EXPECT_EQ(korv::notify::isHoldNetId("0001", "009"), 1);
  store.NetIds().ReleaseAll();
  store.NotifyIds().ReleaseAll();
  EXPECT_EQ(Bytes(), kMarkerOnly);
  EXPECT_EQ(korv::notify::isHoldNetId("0005", "001"), 0);
}

TEST_F(NotifyHold, NetListsJoinHoldsWithTheRegisteredNets) {
  Group("001", "[Settings]\n[0005]\nCount=0\n[0006]\nCount=0\n[MCONF_1]\n");
  Group("002", "[Settings]\n[0007]\nCount=0\n");
  Group("003", "[Settings]\n[0005]\nCount=0\n");
  TKorvNotifyHold store;
  auto& nets = store.NetIds();

  // A wholly held group lists its group-wide entry only; other groups' keys drop out.
  Put("[_$NotifyHoldCommon]\nNewFormat=1\n[NetId]\n001/All=1\n001/0005=1\n002/0007=1\n0009=1\n");
  nets.Reload("001", false, false);
  EXPECT_EQ(Rows(nets), (std::vector<std::string>{"/0009:hn", "001/All:hw"}));

  // Without holds the registered nets of the chosen group, the default group
  // when none is chosen.
  Put("[_$NotifyHoldCommon]\nNewFormat=1\n");
  nets.Reload("001", false, false);
  EXPECT_EQ(Rows(nets), (std::vector<std::string>{"001/0005:r", "001/0006:r"}));
  nets.Reload("", true, false);
  EXPECT_EQ(Rows(nets), (std::vector<std::string>{"003/0005:r", "001/0005:r", "001/0006:r", "002/0007:r"}));
  EXPECT_TRUE(nets.IsRegistered("0005/001"));
  EXPECT_TRUE(nets.IsRegistered("0005/003"));
  EXPECT_FALSE(nets.IsRegistered("0005/004"));
  EXPECT_EQ(nets.Item(0)->GroupId(), "003") << "the net alone takes the higher group";

  // An old net-only key swallows that net of every group.
  Put("[_$NotifyHoldCommon]\nNewFormat=1\n[NetId]\n0005=1\n001/0006=1\n");
  nets.Reload("", true, false);
  EXPECT_EQ(Rows(nets), (std::vector<std::string>{"003/0005:hrn", "001/0006:hr", "002/0007:r"}));
  EXPECT_TRUE(nets.IsRegistered("0005/003"));
  EXPECT_TRUE(nets.IsRegistered("0005"));
  EXPECT_FALSE(nets.IsRegistered("0005/001"));
  EXPECT_EQ(nets.Item(0)->Key(), "0005");
  EXPECT_TRUE(nets.Item(0)->IsHeld());
  EXPECT_TRUE(nets.Item(1)->IsHeld());
  EXPECT_FALSE(nets.Item(2)->IsHeld());
  // An entry keeps the state it read first.
  nets.HoldKey("002/0007");
  EXPECT_FALSE(nets.Item(2)->IsHeld());
  nets.Reload("", true, false);
  EXPECT_TRUE(nets.Item(2)->IsHeld());

  // Held only: the keys, no registered nets.
  nets.Reload("", true, true);
  EXPECT_EQ(Rows(nets), (std::vector<std::string>{"/0005:hn", "001/0006:h", "002/0007:h"}));
}

TEST_F(NotifyHold, ReleaseOfAGroupAndOfANetInEveryGroup) {
  TKorvNotifyHold store;
  Put("[_$NotifyHoldCommon]\nNewFormat=1\n[NetId]\n001/All=1\n001/0005=1\n0001=1\n002/0001=1\n002/0005=1\n"
      "0005=1\n");
  store.NetIds().ReleaseGroup("001");
  EXPECT_EQ(Bytes(), Crlf("[_$NotifyHoldCommon]\nNewFormat=1\n[NetId]\n0001=1\n002/0001=1\n002/0005=1\n0005=1\n"));
  store.NetIds().ReleaseNetInAllGroups("0005");
  EXPECT_EQ(Bytes(), Crlf("[_$NotifyHoldCommon]\nNewFormat=1\n[NetId]\n0001=1\n002/0001=1\n"));
  store.NetIds().ReleaseKey("002/0001");
  EXPECT_EQ(korv::notify::isHoldNetId("0001", "002"), 1) << "0001 alone still holds it everywhere";
  store.NetIds().ReleaseKey("0001");
  EXPECT_EQ(korv::notify::isHoldNetId("0001", "002"), 0);
}

TEST_F(NotifyHold, GroupIdsOfPlainGroupFiles) {
  const fs::path dir = inst_->Base() / "groups";
  fs::create_directories(dir / "group.x");
  WriteFileBytes(dir / "group.001", "");
  WriteFileBytes(dir / "group.002", "");
  WriteFileBytes(dir / "other.003", "");
  std::vector<std::string> ids{"stale"};
  ListGroupIds(ids, dir.string());
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"001", "002"}));
  ASSERT_EQ(ids.size(), 2u);
  Group("007", "[Settings]\n");
  ListGroupIds(ids, "");
  // The installation's example group and this one.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"001", "007"}));
  ListGroupIds(ids, (dir / "missing").string());
  EXPECT_TRUE(ids.empty());
}

TEST_F(NotifyHold, AnOpenStoreKeepsNoOtherProgramWaiting) {
  Group("001", "[Settings]\n[0005]\nCount=0\n");
  TKorvNotifyHold store;
  store.NetIds().Reload("001", false, false);
  ASSERT_TRUE(store.NetIds().Item(0));
  store.NetIds().Item(0)->IsHeld();
  const std::string path = store.Path();
  korv::test::Child child = korv::test::ForkChild([&] {
    TKorvMemIniFile ini(path);
    ini.WriteBool("NetId", "001/0005", true);
    return 0;
  });
  EXPECT_EQ(korv::test::WaitChild(child, std::chrono::seconds(10)), 0);
  EXPECT_TRUE(store.NetIds().IsKeyHeld("001/0005"));
}

}  // namespace
