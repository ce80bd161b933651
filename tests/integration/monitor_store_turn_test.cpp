// The monitor groups' files, each written whole by every save of one of its
// groups: two writers of one group at once (a list window's copy onto it,
// another beside it) and a third storing new groups, 20 rounds each, keep
// every change;
// a group open in its editor is refused by name to every other writer, and
// stored once the editor has closed. On an installation korvinit made, the
// writers as processes of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "DrvProcDat.h"
#include "Dskmondat.h"
#include "Kormsgmon.h"
#include "Kvfilemon.h"
#include "Pwrmondat.h"
#include "SnmpMonDat.h"
#include "SrvMonDat.h"
#include "WebSrvMonDat.h"
#include "korv/test/fixture.h"
#include "korvdat.h"
#include "korvstore.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

constexpr int kRounds = 20;

// One kind of monitor group, as a writer sees it.
struct Kind {
  std::string name;
  const TKorvRecordKind* record;
  std::string folder;  // under lib/
  // A new group named id, stored; its section.
  std::function<std::string(const std::string& folder, const std::string& id)> storeNew;
  // The stored group's id.
  std::function<std::string(const std::string& folder, const std::string& section)> idOf;
  // The stored group loaded and saved back with its id changed.
  std::function<void(const std::string& folder, const std::string& section, const std::string& id)> rename;
  // The stored group loaded and saved back with its comment (or id) set
  // to value; what the field held before.
  std::function<std::string(const std::string& folder, const std::string& section, bool comment,
                            const std::string& value)>
      swap;
};

template <class G>
Kind Of(std::string name, const TKorvRecordKind& record, std::string folder) {
  Kind k{std::move(name), &record, std::move(folder), {}, {}, {}, {}};
  k.storeNew = [](const std::string& dir, const std::string& id) {
    G g(dir);
    g.Id = id;
    g.Save();
    return g.Section;
  };
  k.idOf = [](const std::string& dir, const std::string& section) {
    G g(dir);
    g.Load(section);
    return g.Id;
  };
  k.rename = [](const std::string& dir, const std::string& section, const std::string& id) {
    G g(dir);
    g.Load(section);
    g.Id = id;
    g.Save();
  };
  k.swap = [](const std::string& dir, const std::string& section, bool comment, const std::string& value) {
    G g(dir);
    g.Load(section);
    std::string& field = comment ? g.Comment : g.Id;
    std::string before = field;
    field = value;
    g.Save();
    return before;
  };
  return k;
}

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      Of<TKorvDiskcapmonGrp>("disk capacity", kDiskcapMonRecord, "DiskcapMon"),
      Of<TKorvFileMonGrp>("file", kFileMonRecord, "FileMon"),
      Of<TKorvMsgMonGrp>("message", kMsgMonRecord, "MsgMon"),
      Of<TKorvDrvmonGrp>("driver", kDrvMonRecord, "DrvMon"),
      Of<TKorvPrmonGrp>("process", kProcMonRecord, "ProcMon"),
      Of<TKorvPowermonGrp>("power", kPowerMonRecord, "PowerMon"),
      Of<TKorvSrvmonGrp>("service", kSrvMonRecord, "SrvMon"),
      Of<TKorvSnmpMonGrp>("trap", kSnmpMonRecord, "SnmpMon"),
      Of<TKorvWebSrvmonGrp>("web service", kWebSrvMonRecord, "WebSrvMon"),
  };
  return kinds;
}

class MonitorStoreTurn : public korv::test::KorvTest {
 public:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  std::string Folder(const Kind& k) const {
    const fs::path dir = Install() / "lib" / k.folder;
    fs::create_directories(dir);
    return dir.string();
  }
};

// Two writers of one group at once, each load and save in one turn (the
// list window's copy onto the group, a second such writer), each changing a
// field of its own in every round, while a third stores a new group into
// the same file in every round: each writer finds its last change at its
// next load, and every new group is there under the section it was given.
TEST_F(MonitorStoreTurn, TwoWritersOfOneFileAtOnceKeepEveryChange) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    const std::string dir = Folder(k);
    std::string shared;
    ASSERT_NO_THROW(shared = k.storeNew(dir, "i0")) << k.name;
    {
      TKorvStoreTurn turn(*k.record);
      k.swap(dir, shared, true, "c0");
    }
    const fs::path out = Install().parent_path() / ("sections-" + k.folder);
    // Exit code: the rounds whose load did not hold the writer's change of
    // the round before.
    auto changer = [&](bool comment) {
      return korv::test::ForkChild([&, comment] {
        const std::string prefix = comment ? "c" : "i";
        int lost = 0;
        for (int i = 1; i <= kRounds; ++i) {
          TKorvStoreTurn turn(*k.record);
          if (k.swap(dir, shared, comment, prefix + std::to_string(i)) != prefix + std::to_string(i - 1)) ++lost;
        }
        return lost;
      });
    };
    auto creator = korv::test::ForkChild([&] {
      std::string sections;
      for (int i = 0; i < kRounds; ++i) {
        try {
          sections += k.storeNew(dir, "n" + std::to_string(i)) + "\n";
        } catch (const std::exception& e) {
          sections += std::string("! ") + e.what() + "\n";
        }
      }
      WriteFileBytes(out, sections);
      return 0;
    });
    auto comments = changer(true), ids = changer(false);
    EXPECT_EQ(korv::test::WaitChild(comments, std::chrono::seconds(120)), 0) << "comment changes lost";
    EXPECT_EQ(korv::test::WaitChild(ids, std::chrono::seconds(120)), 0) << "id changes lost";
    EXPECT_EQ(korv::test::WaitChild(creator, std::chrono::seconds(120)), 0);
    {
      TKorvStoreTurn turn(*k.record);
      EXPECT_EQ(k.swap(dir, shared, true, "end"), "c" + std::to_string(kRounds));
    }
    EXPECT_EQ(k.idOf(dir, shared), "i" + std::to_string(kRounds));
    const std::string text = ReadFileBytes(out);
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(text.substr(at, nl - at));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kRounds)) << text;
    std::set<std::string> seen{shared};
    for (int i = 0; i < kRounds; ++i) {
      const std::string& section = lines[i];
      ASSERT_FALSE(section.empty() || section[0] == '!') << i << ": " << section;
      EXPECT_TRUE(seen.insert(section).second) << "section drawn twice: " << section;
      std::string id;
      ASSERT_NO_THROW(id = k.idOf(dir, section)) << section;
      EXPECT_EQ(id, "n" + std::to_string(i)) << section;
    }
  }
}

// The editor's hold of a group (its edit lock, in a process of its own):
// a save of the group by another writer and the list's delete are refused,
// naming the group and the window; once the editor has closed both are
// taken.
TEST_F(MonitorStoreTurn, AGroupOpenInItsEditorIsRefusedByNameAndStoredAfterwards) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    const std::string dir = Folder(k);
    const std::string section = k.storeNew(dir, "held");
    const fs::path holding = Install().parent_path() / ("holding-" + k.folder);
    const fs::path release = Install().parent_path() / ("release-" + k.folder);
    auto editor = korv::test::ForkChild([&] {
      TKorvEditLock lock(*k.record, section);
      if (!lock.Lock()) return 2;
      WriteFileBytes(holding, "x");
      while (!fs::exists(release)) ::usleep(20000);
      return 0;
    });
    ASSERT_TRUE(WaitFor([&] { return fs::exists(holding); }));
    const std::string text = KorvRecordInUseText(*k.record, section);
    EXPECT_NE(text.find(std::string(k.record->Window)), std::string::npos);
    try {
      TKorvStoreTurn turn(*k.record);
      k.rename(dir, section, "changed");
      ADD_FAILURE() << "stored beside the open editor";
    } catch (const EKorvRecordInUse& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
    try {
      TKorvStoreTurn turn(*k.record);
      turn.Claim(section);
      ADD_FAILURE() << "claimed beside the open editor";
    } catch (const EKorvRecordInUse& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
    EXPECT_EQ(k.idOf(dir, section), "held");
    WriteFileBytes(release, "x");
    EXPECT_EQ(korv::test::WaitChild(editor), 0);
    {
      TKorvStoreTurn turn(*k.record);
      EXPECT_NO_THROW(k.rename(dir, section, "changed"));
    }
    EXPECT_EQ(k.idOf(dir, section), "changed");
  }
}

// A group loaded outside the turn of its save may be older than what
// another writer stored meanwhile: refused, naming the group.
TEST_F(MonitorStoreTurn, AGroupLoadedOutsideTheTurnOfItsSaveIsRefused) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    const std::string dir = Folder(k);
    const std::string section = k.storeNew(dir, "first");
    try {
      k.rename(dir, section, "outside");
      ADD_FAILURE() << "a save without its load's turn was taken";
    } catch (const EKorvStoreOutsideTurn& e) {
      EXPECT_NE(std::string(e.what()).find(KorvRecordName(*k.record, section)), std::string::npos) << e.what();
    }
    EXPECT_EQ(k.idOf(dir, section), "first");
  }
}

}  // namespace
