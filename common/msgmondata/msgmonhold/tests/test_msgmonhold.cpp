// msgmonhold on an installation made by korvinit create: the watched files
// come from a MsgMon.dat written by the real group writer; holds and releases
// land in restmsgm.dat as the service reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Kormsgmon.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "msgmonhold.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;

class MsgMonHold : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    lib_ = Install() / "lib" / "MsgMon";
    svc_ = Install() / "service" / "lib" / "MsgMon";
    fs::create_directories(lib_);
    fs::create_directories(svc_);
  }
  // Groups saved by the real writer, then copied as the service's start does.
  void SaveGroups(const std::vector<std::vector<std::string>>& groups) {
    for (const auto& files : groups) {
      TKorvMsgMonGrp g(lib_.string());
      g.Id = "g" + std::to_string(n_++);
      for (const std::string& f : files) {
        auto e = std::make_unique<TKorvMsgMonFile>();
        e->FileName = f;
        g.Files.Add(std::move(e));
      }
      g.Save();
    }
    TKorvMsgMonGrp ev(lib_.string());
    ev.Id = "events";
    ev.MonType = 1;
    ev.Save();
    fs::copy_file(lib_ / "MsgMon.dat", svc_ / "MsgMon.dat", fs::copy_options::overwrite_existing);
  }
  std::string HoldText() const { return korv::codec::TextFromCp932(ReadFileBytes(Install() / "service" / "restmsgm.dat")); }
  std::vector<std::pair<std::string, bool>> Files() const {
    std::vector<std::pair<std::string, bool>> out;
    KorMsgMonFile* list = KorGetAllMsgMonFile();
    for (KorMsgMonFile* f = list; f; f = f->Next) out.emplace_back(f->FileName, isKORMsgmonFileHold(f) != 0);
    FreeAllMsgMonFile(list);
    return out;
  }
  static KorHoldEventInfo* Rec(const char* log, const char* src, int type, KorHoldEventInfo* next = nullptr) {
    auto* r = static_cast<KorHoldEventInfo*>(std::calloc(1, sizeof(KorHoldEventInfo)));
    if (log) {
      r->LogGiven = 1;
      std::strcpy(r->LogName, log);
    }
    if (src) {
      r->SourceGiven = 1;
      std::strcpy(r->SourceName, src);
    }
    if (type) {
      r->TypeGiven = 1;
      r->EventType = static_cast<uint16_t>(type);
    }
    r->Next = next;
    return r;
  }
  std::vector<std::string> HeldKeys() const {
    std::vector<std::string> out;
    KorHoldEventInfo* list = LoadAllMonHoldEventInfo();
    for (KorHoldEventInfo* e = list; e; e = e->Next)
      out.push_back((e->LogGiven ? std::string(e->LogName) : "*") + "|" + (e->SourceGiven ? e->SourceName : "*") +
                    "|" + (e->TypeGiven ? std::to_string(e->EventType) : "*"));
    FreeAllMonHoldEventInfo(list);
    return out;
  }
  fs::path lib_, svc_;
  int n_ = 0;
};

TEST_F(MsgMonHold, FilesOfTheServiceCopyHeldAndReleasedByNameAndAll) {
  EXPECT_EQ(KorGetAllMsgMonFile(), nullptr);
  FreeAllMsgMonFile(nullptr);
  SaveGroups({{"/var/log/app.log", "/srv/ログ フォルダ/a b.log"}, {"/var/log/app.log", "/var/log/z.log"}});
  using R = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(Files(), (R{{"/var/log/app.log", false}, {"/srv/ログ フォルダ/a b.log", false}, {"/var/log/z.log", false}}));

  // The names text as the dialog builds it: a path with blanks in quotes.
  ASSERT_EQ(KORMsgmonFileHold(KorvCommaText({"/srv/ログ フォルダ/a b.log", "/var/log/z.log"}).c_str(), 0), 1);
  EXPECT_EQ(Files(), (R{{"/var/log/app.log", false}, {"/srv/ログ フォルダ/a b.log", true}, {"/var/log/z.log", true}}));
  EXPECT_NE(HoldText().find("[Restrict_File]\r\n/srv/ログ フォルダ/a b.log=1\r\n/var/log/z.log=1\r\n"), std::string::npos)
      << HoldText();
  ASSERT_EQ(KORMsgmonFileRelease("/var/log/z.log", 0), 1);
  EXPECT_EQ(Files()[2].second, false);
  // All: every watched file, also ones no row showed.
  ASSERT_EQ(KORMsgmonFileHold(nullptr, 1), 1);
  for (const auto& f : Files()) EXPECT_TRUE(f.second) << f.first;
  ASSERT_EQ(KORMsgmonFileRelease(nullptr, 1), 1);
  for (const auto& f : Files()) EXPECT_FALSE(f.second) << f.first;

  // Names that cannot be keys are refused and nothing is written.
  const std::string before = HoldText();
  for (const char* bad : {"\"/a\nb\"", "a=b", "[x", ";c", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(KORMsgmonFileHold(bad, 0), 0);
  }
  EXPECT_EQ(HoldText(), before);
}

TEST_F(MsgMonHold, EventCombinationsAsKeysAndBack) {
  EXPECT_EQ(LoadAllMonHoldEventInfo(), nullptr);
  // Application, all sources, information then error; a source with "-".
  KorHoldEventInfo* req = Rec("Application", nullptr, 4, Rec("Application", nullptr, 1, Rec("System", "kernel-dm", 2)));
  ASSERT_EQ(KorEventMonHold(req, 0), 1);
  FreeAllMonHoldEventInfo(req);
  EXPECT_NE(HoldText().find("[Restrict_Event]\r\nApplication-*-4=1\r\nApplication-*-1=1\r\nSystem-kernel-dm-2=1\r\n"),
            std::string::npos)
      << HoldText();
  EXPECT_EQ(HeldKeys(), (std::vector<std::string>{"Application|*|4", "Application|*|1", "System|kernel-dm|2"}));
  // Everything, and a key the operator's file spells otherwise.
  KorHoldEventInfo* all = Rec(nullptr, nullptr, 0);
  ASSERT_EQ(KorEventMonHold(all, 0), 1);
  EXPECT_EQ(HeldKeys().back(), "*|*|*");
  ASSERT_EQ(KorEventMonRelease(all, 0), 1);
  FreeAllMonHoldEventInfo(all);
  KorHoldEventInfo* sys = Rec("system", "KERNEL-dm", 2);
  ASSERT_EQ(KorEventMonRelease(sys, 0), 1);
  FreeAllMonHoldEventInfo(sys);
  EXPECT_EQ(HeldKeys(), (std::vector<std::string>{"Application|*|4", "Application|*|1"}));

  // An unterminated source, an empty list: nothing is held.
  KorHoldEventInfo* longSrc = Rec("System", nullptr, 1);
  longSrc->SourceGiven = 1;
  std::memset(longSrc->SourceName, 'x', sizeof longSrc->SourceName);
  EXPECT_EQ(KorEventMonHold(longSrc, 0), 0);
  FreeHoldEventInfo(longSrc);
  EXPECT_EQ(KorEventMonHold(nullptr, 0), 0);
  EXPECT_EQ(HeldKeys().size(), 2u);
  ASSERT_EQ(KorEventMonRelease(nullptr, 1), 1);
  EXPECT_EQ(LoadAllMonHoldEventInfo(), nullptr);
}

}  // namespace
