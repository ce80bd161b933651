// Syslog forwarding settings.
#include "envdata/syslog.h"

#include "envcommon.h"

using namespace envdata_detail;

void TKorvSyslog::Load() {
  OptionalGroup({[&] {
    TKorvRegistry reg;
    reg.OpenKey(RootKey("Setting\\Syslog"), false);
    TRegistryEx& r = *reg.Registry;
    SyslogEnabled = r.ReadInteger("$SyslogEnabled");
    UseSyslog = r.ReadBool("UseSyslog");
    SendTo = r.ReadString("SendTo");
    SendToType = r.ReadInteger("SendToType");
    PortNo = r.ReadString("PortNo");
  }});
}

void TKorvSyslog::Save() {
  if (!IsSendMode()) return;
  constexpr std::string_view kWriteError = "Syslog設定の書き込みに失敗しました";
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, RootKey("Setting\\Syslog"), true, kWriteError);
  Guard(kWriteError, [&] {
    TRegistryEx& r = *reg.Registry;
    r.WriteBool("UseSyslog", UseSyslog);
    r.WriteStringValue("SendTo", SendTo);
    r.WriteInteger("SendToType", SendToType);
    r.WriteStringValue("PortNo", PortNo);
  });
}
