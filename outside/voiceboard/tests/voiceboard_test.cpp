// The voice board libraries as the programs load them, on the devices the
// real board manager found in the CT simulator.
#include <dlfcn.h>

#include <cstring>

#include "bdmgr.h"
#include "korv/sysroot.h"
#include "korv/test/ctroad.h"
#include "korv/unitctl.h"
#include "voiceboard.h"

using korv::test::CtRoad;

namespace {

struct Lib {
  void* h = nullptr;
  explicit Lib(const char* name) { h = ::dlopen((korv::SystemDir() / name).c_str(), RTLD_NOW | RTLD_LOCAL); }
  ~Lib() {
    if (h) ::dlclose(h);
  }
  template <class F>
  F Get(const char* sym) const {
    return reinterpret_cast<F>(::dlsym(h, sym));
  }
};

class VoiceBoard : public CtRoad {};

}  // namespace

TEST_F(VoiceBoard, CardsAndBoxesTheManagerFound) {
  StartRoad("card channels=4\ncard channels=2\nbox id=3 type=211 ip=192.0.2.3\n");
  ASSERT_EQ(korv::unit::Start("BDMGRSvc").state, korv::unit::State::Active);
  ASSERT_TRUE(korv::test::WaitFor([] { return std::filesystem::exists(korv::voiceboard::StatePath()); },
                                  std::chrono::seconds(30)));
  Lib util("voiceboardutil.dll");
  ASSERT_TRUE(util.h);
  auto query = util.Get<int (*)(void*)>("QueryCtCardInfo");
  ASSERT_TRUE(query);
  EXPECT_EQ(query(nullptr), 2);

  Lib drv("voiceboard.dll");
  ASSERT_TRUE(drv.h);
  auto chinfo = drv.Get<int (*)(void*)>("bd_getchinfo");
  uint8_t rec[BD_CHINFO_SIZE] = {};
  ASSERT_EQ(chinfo(rec), 1);
  int16_t n0 = 0, n1 = 0;
  std::memcpy(&n0, rec + 32, 2);
  std::memcpy(&n1, rec + 34, 2);
  EXPECT_EQ(n0, 4);
  EXPECT_EQ(n1, 2);
  uint8_t info[BD_SERVICEINFO_SIZE] = {};
  auto service = drv.Get<int (*)(int, void*)>("bd_getserviceinfo");
  ASSERT_EQ(service(3, info), 1);
  int32_t type = 0, state = 0;
  std::memcpy(&type, info, 4);
  std::memcpy(&state, info + 4, 4);
  EXPECT_EQ(type, 211);
  EXPECT_EQ(state, 4);

  // The same entries by ordinal; the box's 8 lines come first, so channel 9
  // is the first of card 0.
  auto ordinal = drv.Get<void* (*)(int)>("voiceboard_ordinal");
  ASSERT_TRUE(ordinal);
  EXPECT_EQ(ordinal(1), drv.Get<void*>("bd_open"));
  EXPECT_EQ(ordinal(19), drv.Get<void*>("bd_busconnect"));
  EXPECT_EQ(ordinal(20), nullptr);
  auto open = reinterpret_cast<int (*)(const char*, int)>(ordinal(1));
  auto lastError = reinterpret_cast<uint32_t (*)(int)>(ordinal(14));
  const int h = open("APC0009", 2);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(sim_->WaitLog("card0/ch1 OPEN", 30000)) << sim_->Log();
  EXPECT_LT(open("APC0099", 2), 0);
  EXPECT_EQ(lastError(0), static_cast<uint32_t>(BD_ERR_NODEVICE));
}
