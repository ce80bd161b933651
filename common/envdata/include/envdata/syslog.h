// Syslog forwarding destination (Setting\Syslog).
#pragma once

#include <string>

class TKorvSyslog {
 public:
  // Never raises: reading stops silently at the first value it cannot read.
  void Load();
  // Writes the four values when forwarding is available (2 or 3); never
  // writes $SyslogEnabled. Raises TKorvException
  // "Syslog設定の書き込みに失敗しました\n詳細: ..." when the write fails.
  void Save();
  bool IsSendMode() const { return SyslogEnabled == 2 || SyslogEnabled == 3; }

  int SyslogEnabled = 0;
  bool UseSyslog = false;
  std::string SendTo;
  int SendToType = 0;  // 1: SendTo names a file
  std::string PortNo = "514";
};
