// The settings of one received desktop message: what it asks the desktop to
// do (lamp and frames, lamp message, pictures, sound, read-aloud, beep) and
// whether this PC may cancel the sending net's call-out.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "netdat.h"

namespace korv::desktop {

// A notification address of a received message: flag, then the address.
class TKorvDesktopItemNotify {
 public:
  virtual ~TKorvDesktopItemNotify() = default;
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvDesktopItemNotify& other);

  bool Flag = false;
  std::string Addr;
};

class TKorvNetItemDesktop : public ::TKorvNetItem, public ::TKorvDesktopOutput {
 public:
  TKorvNetItemDesktop();

  int GetKind() const override { return 9; }
  std::string GetName() const override { return Title; }
  // Copies every setting of another desktop item; another kind: the base only.
  void Assign(const ::TKorvNetItem& other) override;
  // Reads one message data file (INI). Raises TKorvException.
  void LoadSettingsFile(const std::string& path);

  std::string Title = "デスクトップ";
  std::string DetailFileName;
  bool UseCalender = false;
  std::string CalenderFileName;
  std::unique_ptr<TKorvCalender> Calender;
  bool UseSchedule = false;
  std::string ScheduleFileName;
  std::unique_ptr<TKorvSchedule> Schedule;
  TKorvList<TKorvDesktopItemNotify> Notifies;
  std::string NotifyPortNo = "39000";
  bool NoWaitNotify = false;
  bool CancelPermitted = false;
  std::string AdminUserName;
  std::string AdminPassword;
  std::string NotifySequenceNo;
  std::string Sender;
  bool Sender_Unix = false;
  bool UsePatoLamp = true;
  int Switch = 1;
  bool AutoOff = false;
  int AutoOffInterval = 60;
  std::string Frame = "0";
  TKorvList<TKorvDesktopItemFrame> Frames;  // always eight
  std::string BmpFile;
  std::string CaptureImage;
  int DetailFileNumber = 0;
};

}  // namespace korv::desktop

namespace korv::desktop {
// A name a received message may give for a file of AttFiles: one plain file
// name (no folder, no "..", no drive form, no absolute path).
bool IsPlainAttachedName(std::string_view name);
}  // namespace korv::desktop
