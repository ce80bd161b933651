// The settings reads of one step of the service (a dispatch pass, the
// requests served, a batch of entries made): inside it each settings file
// is looked at once; what others change shows from the next step on.
#pragma once
#include "groupinfolib.h"
#include "korv/profile.h"

namespace korv::notify {

class SettingsReadScope {
 public:
  SettingsReadScope() { KORGroupReadScopeBegin(); }
  ~SettingsReadScope() { KORGroupReadScopeEnd(); }
  SettingsReadScope(const SettingsReadScope&) = delete;
  SettingsReadScope& operator=(const SettingsReadScope&) = delete;

 private:
  korv::profile::ReadScope own_;
};

}  // namespace korv::notify
