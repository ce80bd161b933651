// The notification block's keys as its one table gives them (KvNotify.h),
// read from a section of a monitor's definition file as the services read
// it: a flag is on only when its value is 1, a missing key keeps the
// member's value, each key behind an optional prefix ("Reach1_").
#pragma once

#include <string>
#include <vector>

#include "KvNotify.h"
#include "korvhelpers/korvhelpers.h"

namespace korv::mon {

class CKorvProfileKeys final : public TKorvKeyReader {
 public:
  // anyNumberOn: a flag is on for any number but 0 (the mail monitor's rule).
  CKorvProfileKeys(const helpers::CKorvProfile& ini, std::string section, std::string prefix = {},
                   bool anyNumberOn = false)
      : ini_(ini), section_(std::move(section)), prefix_(std::move(prefix)), anyNumberOn_(anyNumberOn) {}
  void Str(const TKorvKeyDef&, std::string_view key, std::string& field) override {
    field = ini_.GetString(section_, Key(key), field);
  }
  void Num(const TKorvKeyDef&, std::string_view key, int& field) override {
    field = ini_.GetInt(section_, Key(key), field);
  }
  void Flag(const TKorvKeyDef&, std::string_view key, bool& field) override {
    field = anyNumberOn_ ? ini_.GetInt(section_, Key(key), field ? 1 : 0) != 0
                         : ini_.GetBool(section_, Key(key), field ? 1 : 0);
  }

 private:
  std::string Key(std::string_view key) const { return prefix_ + std::string(key); }
  const helpers::CKorvProfile& ini_;
  std::string section_;
  std::string prefix_;
  bool anyNumberOn_;
};

// A block with the defaults the monitors give a key their file lacks (the
// converter kind 1, not the installation's).
inline std::unique_ptr<TKorvNotifyCmn> KorvMonitorBlock() {
  auto b = std::make_unique<TKorvNotifyCmn>();
  b->PLampConverterCorp = 1;
  return b;
}

}  // namespace korv::mon
