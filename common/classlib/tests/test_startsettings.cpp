// The values a monitor service cannot start without, on the installation
// as it is made and with one of them removed or unusable.
#include <gtest/gtest.h>

#include <string>

#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvstartsettings.h"

namespace {

using korv::test::KorvTest;

std::string Key(const std::string& sub) { return std::string(korv::reg::kProductRoot) + "\\" + sub; }

class StartSettings : public KorvTest {};

TEST_F(StartSettings, TheInstallationHoldsWhatEveryKindNeeds) {
  for (KorvStartKind kind :
       {KorvStartKind::Process, KorvStartKind::Driver, KorvStartKind::Service, KorvStartKind::ContactInput})
    EXPECT_EQ(KorvMissingStartSetting(kind), "") << static_cast<int>(kind);
}

// Each removal (deliberate, to show the refusal) is named by its key.
TEST_F(StartSettings, AMissingValueIsNamed) {
  struct Case {
    KorvStartKind kind;
    const char* removedKey;
    const char* removedValue;  // nullptr: the whole key
    const char* named;
  } cases[] = {
      {KorvStartKind::Process, "Setting\\CustomFile\\PrmonFAX2", nullptr, "Setting\\CustomFile\\PrmonFAX2"},
      {KorvStartKind::Process, "Setting\\CustomFile\\PrmonMAIL", "CustomFileName", "Setting\\CustomFile\\PrmonMAIL"},
      {KorvStartKind::Driver, "Setting\\CustomFile\\DrvmonMsnger", nullptr, "Setting\\CustomFile\\DrvmonMsnger"},
      {KorvStartKind::Service, "Setting\\CustomFile\\SrvcMonSpeech", nullptr, "Setting\\CustomFile\\SrvcMonSpeech"},
      {KorvStartKind::ContactInput, "Setting\\RLMon", nullptr, "Setting\\RLMon"},
      {KorvStartKind::ContactInput, "Setting\\Log", "LogFolder", "Setting\\Log\\LogFolder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    inst_.reset();
    inst_ = std::make_unique<korv::test::TempInstallation>();
    if (c.removedValue) {
      std::unique_ptr<korv::reg::Key> k;
      ASSERT_EQ(korv::reg::Key::Open(Key(c.removedKey), k), korv::reg::Status::Ok);
      ASSERT_EQ(k->DeleteValue(c.removedValue), korv::reg::Status::Ok);
    } else {
      ASSERT_EQ(korv::reg::Key::DeleteTree(Key(c.removedKey)), korv::reg::Status::Ok);
    }
    EXPECT_EQ(KorvMissingStartSetting(c.kind), c.named);
  }
  EXPECT_EQ(KorvMissingStartSettingText("Setting\\RLMon"), "Setting\\RLMon がありません");
}

// The contact input monitor's port: in the listening modes it must name a
// port (a number or a service the lists know); polling takes each unit's.
TEST_F(StartSettings, TheContactInputPortMustResolveWhileListening) {
  struct Case {
    const char* port;  // nullptr: value removed (the monitor's own "kor_rmon")
    uint32_t mode;
    bool usable;
  } cases[] = {{"kor_rmon", 2, true}, {nullptr, 2, true},        {"30001", 3, true},     {"no_such_port", 2, false},
               {"", 2, false},        {"70000", 2, false},       {"no_such_port", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port ? c.port : "(none)") + " mode " + std::to_string(c.mode));
    if (c.port) {
      ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting\\RLMon", "Port", c.port));
    } else {
      (void)korv::test::RemoveDefaultValue("Setting\\RLMon", "Port");
    }
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting\\RLMon", "ConnectMode", static_cast<uint32_t>(c.mode)));
    EXPECT_EQ(KorvMissingStartSetting(KorvStartKind::ContactInput), c.usable ? "" : "Setting\\RLMon\\Port");
  }
}

}  // namespace
