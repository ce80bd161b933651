// Start and end of the library across real processes, the product and
// capacity settings, context options and the two log channels.
#include <dlfcn.h>
#include <signal.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "exim_test_support.h"
#include "kobjlib.h"
#include "korv/test/nondefault.h"

using namespace exim_test;

namespace {

// A process that holds (or only keeps open) a named mutex until told to end.
class Holder {
 public:
  // The child makes the mutex, takes it if asked, and only then sends one byte. The constructor
  // waits for that byte, so once Ready() is true the mutex exists and, with own set, is held.
  Holder(const char* name, bool own) {
    int up[2], down[2];
    EXPECT_EQ(::pipe(up), 0);
    EXPECT_EQ(::pipe(down), 0);
    child_ = korv::test::ForkChild([=] {
      ::close(up[0]);
      ::close(down[1]);
      void* h = KorvXPCreateMutex(nullptr, 0, name);
      if (!h) return 2;
      // The zero timeout makes a mutex that is already taken end the child at once instead of
      // blocking the test.
      if (own && KorvWaitForSingleObject(h, 0) != KORV_WAIT_OBJECT_0) return 3;
      char c = 'r';
      if (::write(up[1], &c, 1) != 1) return 4;
      (void)::read(down[0], &c, 1);  // until told, or the parent is gone
      if (own) KorvReleaseMutex(h);
      KorvCloseHandle(h);
      return 0;
    });
    ::close(up[1]);
    ::close(down[0]);
    char c = 0;
    // If the child ends early its pipe end closes, the read returns 0 and ready_ stays false. This
    // works only because the parent has closed its own copy of the write end.
    ready_ = ::read(up[0], &c, 1) == 1;
    ::close(up[0]);
    // Nothing is ever written here; closing this end is the signal, and the child's read then sees
    // end of file.
    release_ = down[1];
  }
  ~Holder() { End(); }
  bool Ready() const { return ready_; }
  // Waits for the child, so the mutex has been released when this returns. The -1 makes a second
  // call, or the destructor after Kill(), do nothing.
  void End() {
    if (release_ >= 0) {
      ::close(release_);
      release_ = -1;
      korv::test::WaitChild(child_);
    }
  }
  // SIGKILL leaves the child no chance to release the mutex, so it is abandoned rather than given
  // back.
  void Kill() {
    ::kill(child_.pid, SIGKILL);
    korv::test::WaitChild(child_);
    ::close(release_);
    release_ = -1;
  }

 private:
  korv::test::Child child_;
  int release_ = -1;
  bool ready_ = false;
};

// Whether another process can take the mutex now (so this one holds nothing).
bool FreeElsewhere(const char* name) {
  auto c = korv::test::ForkChild([=] {
    void* h = KorvXPCreateMutex(nullptr, 0, name);
    // A zero timeout gives an answer at once when the mutex is held.
    uint32_t w = h ? KorvWaitForSingleObject(h, 0) : KORV_WAIT_FAILED;
    // An abandoned mutex counts as free, because that wait result also hands over ownership; it is
    // therefore released below like a normal one.
    const bool taken = w == KORV_WAIT_OBJECT_0 || w == KORV_WAIT_ABANDONED;
    if (taken) KorvReleaseMutex(h);
    return taken ? 0 : 1;
  });
  return korv::test::WaitChild(c) == 0;
}

// These names must match the ones Korv_Exim_Init uses, since the tests hold the mutexes from
// outside the library.
constexpr const char* kInstance = "KorvaneMutex_dataimex_instance";
constexpr const char* kImport = "Korvane_BackupRestore_ImportCmd";
// The users' edit lock, which the user window holds while it is open.
constexpr const char* kUserMan = "KorvaneUserEditMutex";

class FrameTest : public EximTest {};

}  // namespace

TEST_F(FrameTest, InitAgainstOtherProcesses) {
  {
    // Another process holds the instance: refused, and nothing is held after it.
    Holder other(kInstance, true);
    ASSERT_TRUE(other.Ready());
    EXPECT_EQ(Korv_Exim_Init(1), 8982);
    EXPECT_TRUE(FreeElsewhere(kImport));
    // The code in the text is the wait result: 0x102 is a timeout, and 0x80 further down is an
    // abandoned mutex.
    EXPECT_NE(DebugLog().find("dataimex module instance already exists. (code:0x102)"), std::string::npos);
  }
  {
    // A backup/restore command runs: refused for an import only.
    Holder backup(kImport, true);
    ASSERT_TRUE(backup.Ready());
    EXPECT_EQ(Korv_Exim_Init(1), 8985);
    // The refused start must also give back the instance mutex, or later starts elsewhere would
    // fail with 8982.
    EXPECT_TRUE(FreeElsewhere(kInstance));
    EXPECT_EQ(Korv_Exim_Init(0), 0);
    Korv_Exim_Term();
    EXPECT_TRUE(FreeElsewhere(kInstance));
  }
  {
    // The user management window is open (its mutex exists, held or not).
    Holder window(kUserMan, false);
    ASSERT_TRUE(window.Ready());
    EXPECT_EQ(Korv_Exim_Init(2), 8984);
    EXPECT_EQ(Korv_Exim_Init(1), 0);  // flag 1 does not look at it
    EXPECT_FALSE(FreeElsewhere(kImport));  // held until Term
    Korv_Exim_Term();
    EXPECT_TRUE(FreeElsewhere(kImport));
  }
  {
    // The holder died holding it while the mutex lived on (another handle
    // kept it, as the administration program's own would): the next start is
    // refused once, then succeeds.
    void* kept = KorvXPCreateMutex(nullptr, 0, kInstance);
    Holder dying(kInstance, true);
    ASSERT_TRUE(dying.Ready());
    dying.Kill();
    EXPECT_EQ(Korv_Exim_Init(0), 8982);
    EXPECT_NE(DebugLog().find("already exists. (code:0x80)"), std::string::npos);
    // The abandoned wait made the refused start the owner, so it has to release the mutex before
    // another process can take it.
    EXPECT_TRUE(FreeElsewhere(kInstance));
    EXPECT_EQ(Korv_Exim_Init(0), 0);
    KorvCloseHandle(kept);
  }
}

TEST_F(FrameTest, NoAdministratorRights) {
  // An ordinary account outside the korvane group, in a child process.
  fs::permissions(SysRoot().parent_path(), fs::perms::all);
  // The child runs under another account, so the directories are opened to everyone beforehand.
  fs::permissions(SysRoot(), fs::perms::all);
  fs::create_directories(SysRoot() / "objects");
  fs::permissions(SysRoot() / "objects", fs::perms::all);
  auto c = korv::test::ForkChild([] {
    // The user id goes last, because after it the process may no longer change its groups. This
    // needs root; 90 tells a failed change of account from a wrong result, which is 1.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 90;
    return Korv_Exim_Init(0) == 8986 ? 0 : 1;
  });
  EXPECT_EQ(korv::test::WaitChild(c), 0);
}

TEST_F(FrameTest, ProductInformationAndLimits) {
  // The text is major.minor.letter, with A as 1, C as 3 and Z as 26. A small letter still succeeds
  // but gives revision 0, while 256 or a missing letter is refused with 1007.
  struct Case {
    const char* version;
    int32_t result;
    int major, minor, revision;
  } cases[] = {
      {"01.00.A", 0, 1, 0, 1}, {"7.2.C", 0, 7, 2, 3},    {"7.2.c", 0, 7, 2, 0},
      {"7.256.A", 1007, 0, 0, 0}, {"7.2", 1007, 0, 0, 0}, {"255.255.Z", 0, 255, 255, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ASSERT_TRUE(korv::test::OwnProductText("VersionHist", c.version));
    EXPECT_EQ(Korv_Exim_Init(0), c.result);
    if (c.result == 0) {
      const KorvEximProductInfo* p = Korv_Exim_GetProductInfo();
      EXPECT_STREQ(p->productName, "Korvane");
      EXPECT_EQ(p->major, c.major);
      EXPECT_EQ(p->minor, c.minor);
      EXPECT_EQ(p->revision, c.revision);
    }
    // Runs after refused starts as well, so Term has to cope with a library that did not start.
    Korv_Exim_Term();
  }
  ASSERT_TRUE(korv::test::OwnProductText("VersionHist", "01.00.A"));
  // The three starts below tell apart a missing limit (1007), one stored as text (1000, although
  // it reads "20") and one stored as a number (0).
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting", "$NetIDMax"));
  EXPECT_EQ(Korv_Exim_Init(0), 1007);
  EXPECT_NE(DebugLog().find("failed to read maximum total number of networks in each group. (code:2)"),
            std::string::npos);
  ASSERT_TRUE(korv::test::EntryLimitAsText("$NetIDMax", "20"));
  EXPECT_EQ(Korv_Exim_Init(0), 1000);
  ASSERT_TRUE(korv::test::EntryLimit("$NetIDMax", 20));
  EXPECT_EQ(Korv_Exim_Init(0), 0);
}

TEST_F(FrameTest, ContextOptionsAndReasonText) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  ASSERT_TRUE(korv::test::UseAdministrator("demo"));
  ASSERT_EQ(Korv_Exim_Init(0), 0);
  // Starts at -1 so that the 0 checked below must have been written by Create.
  int32_t rc = -1;
  EximContext* c = Korv_Exim_Create(&rc);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(Korv_Exim_GetReasonPhrase(c), "");
  EXPECT_EQ(Korv_Exim_GetReasonPhrase(nullptr), nullptr);
  EXPECT_EQ(Korv_Exim_SetAuthInfo(nullptr, "1234"), 9001);
  EXPECT_EQ(Korv_Exim_SetAuthInfo(c, "1234"), 0);
  EXPECT_EQ(Korv_Exim_SetAuthInfo(c, "123"), 9002);
  // The refused three-character code leaves the earlier one in place.
  EXPECT_EQ(c->authCode, "1234");
  Korv_Exim_SetPurgeRemains(c, 1);
  Korv_Exim_SetPurgeRemains(c, 0);
  // Switching the purge off clears purgeRemains alone; overwriteMode is still 1 afterwards.
  EXPECT_EQ(c->overwriteMode, 1);
  EXPECT_EQ(c->purgeRemains, 0);
  // Null is accepted, unlike a code of the wrong length.
  EXPECT_EQ(Korv_Exim_SetAuthInfo(c, nullptr), 0);
  EXPECT_EQ(Korv_Exim_LoadUsersFromSystem(c), 0);
  ASSERT_NE(c->adminUser, nullptr);
  EXPECT_EQ(c->adminUser->szName, "demo");
  // Once the users are loaded, both a new code and a second load return 9003, so the code has to
  // be set before loading.
  EXPECT_EQ(Korv_Exim_SetAuthInfo(c, "1234"), 9003);
  EXPECT_EQ(Korv_Exim_LoadUsersFromSystem(c), 9003);
  Korv_Exim_Free(c);
  Korv_Exim_Free(nullptr);
}

TEST_F(FrameTest, DebugAndPublicLines) {
  // A leading # keeps the line out of the debug log.
  Korv_Exim_LogDebug("#hidden %d", 1);
  Korv_Exim_LogDebug("shown %d", 2);
  Korv_Exim_LogPublic(3036, "x");
  Korv_Exim_LogPublic(3031, "taro");
  const std::string debug = DebugLog(), pub = PublicLog();
  EXPECT_EQ(debug.find("hidden"), std::string::npos);
  EXPECT_NE(debug.find("shown 2"), std::string::npos);
  char head[32];
  // The process id is cut to its last four digits and padded with zeros: 123456 gives 3456, and 42
  // gives 0042.
  std::snprintf(head, sizeof head, "3031-I [%04d] ", static_cast<int>(::getpid() % 10000));
  const std::string line = std::string(head) + "ユーザ taro の情報を削除しました。";
  EXPECT_NE(pub.find(line), std::string::npos) << pub;
  // A public line is written to the debug log too, with the same head.
  EXPECT_NE(debug.find(line), std::string::npos);
  EXPECT_FALSE(korv::test::HoldsNumber(pub, "3036"));
}

TEST_F(FrameTest, SharedLibraryExportsTheEntriesOnly) {
  // RTLD_NOW resolves function references here, so a missing one fails the load with a text from
  // dlerror instead of at a later call.
  void* lib = ::dlopen(DATAIMEX_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  // The lookup uses plain names, so the entries must have C linkage as well as being exported.
  for (const char* name :
       {"Korv_Exim_SetLogHandles", "Korv_Exim_Init", "Korv_Exim_Term", "Korv_Exim_Create", "Korv_Exim_Free",
        "Korv_Exim_SetOverwriteMode", "Korv_Exim_SetImportsNetGroupOnly", "Korv_Exim_SetPurgeRemains",
        "Korv_Exim_SetAuthInfo", "Korv_Exim_GetProductInfo", "Korv_Exim_GetReasonPhrase", "Korv_Exim_LogDebug",
        "Korv_Exim_LogPublic", "Korv_Exim_LoadUsersFromSystem", "Korv_Exim_LoadNetFromSystem",
        "Korv_Exim_ValidateUsers", "Korv_Exim_ValidateNets", "Korv_Exim_isNetsOverwrite",
        "Korv_Exim_DeleteUsersFromSystem", "Korv_Exim_DeleteUserGroupsFromSystem", "Korv_Exim_DeleteUserFromSystem",
        "Korv_Exim_SaveAllUsersToSystem", "Korv_Exim_SaveOneUserToSystem", "Korv_Exim_SaveAllNetworkGroupToSystem",
        "Korv_Exim_SaveNetworkGroupToSystem", "Korv_Exim_SaveSystemCalendar", "Korv_Exim_SaveSystemSchedule",
        "Korv_Exim_LoadNetworkGrpFromJson", "Korv_Exim_SaveNetworkGroupsToJson", "Korv_Exim_LoadFromUserGroupCsv",
        "Korv_Exim_LoadFromUserCsv", "Korv_Exim_SaveUsersToCsv", "Korv_Exim_SaveUserGroupsToCsv",
        "Korv_Exim_LoadFromCalendarCsv", "Korv_Exim_LoadFromScheduleCsv", "Korv_Exim_SaveUserCalendarToCsv",
        "Korv_Exim_SaveUserScheduleToCsv", "Korv_Exim_SaveNetworkGroupsCalendarToCsv",
        "Korv_Exim_SaveNetworkGroupsScheduleToCsv", "Korv_Exim_LoadFromOldUserCsv", "Korv_Exim_SaveUsersToOldCsv",
        "Korv_Exim_LoadFromOldNetCsv"})
    EXPECT_NE(::dlsym(lib, name), nullptr) << name;
  // This is the mangled form of korv::exim::Lib(), an internal C++ function. Lookup through the
  // handle also covers the libraries it depends on, so none of them may offer these two names.
  EXPECT_EQ(::dlsym(lib, "_ZN4korv4exim3LibEv"), nullptr);
  EXPECT_EQ(::dlsym(lib, "QU_Ini_Create"), nullptr);
  // The loaded library runs on its own: a start and an end.
  auto init = reinterpret_cast<int32_t (*)(int32_t)>(::dlsym(lib, "Korv_Exim_Init"));
  auto term = reinterpret_cast<void (*)()>(::dlsym(lib, "Korv_Exim_Term"));
  ASSERT_TRUE(init && term);
  EXPECT_EQ(init(0), 0);
  // Must come before dlclose, after which both function pointers are no longer valid.
  term();
  ::dlclose(lib);
}
