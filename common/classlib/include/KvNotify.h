// The notification block that every monitor definition carries: nets and
// their messages, patrol lamp, mail destinations, messenger, commands and the
// desktop notification. The block reads and writes a fixed set of keys inside
// the section of the monitor definition it belongs to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvdat.h"

// Key numbering of every list ("NetIDEntry%d", "NetDtopFrame_%d",
// "MailEntry%d", "ExeCommand%d") is the 0-based list position.

// One frame of the desktop notification window. Stored form: comma text of
// the shown flag ("1"/"0") and the image file.
class TKorvNotifyDesktopFrame {
 public:
  explicit TKorvNotifyDesktopFrame(int number = 0) : Number(number) {}
  virtual ~TKorvNotifyDesktopFrame() = default;

  // A first field that is no integer raises EConvertError (the image file of a
  // second field is taken before that).
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvNotifyDesktopFrame& source);

  int Number = 0;  // 1 to 8
  bool Shown = false;
  std::string ImageFile;  // bitmap or JPEG shown in the frame
};

inline constexpr int kKorvNotifyDesktopFrames = 8;

// The desktop part: a sound, a message read aloud and exactly eight frames.
class TKorvNotifyDesktop {
 public:
  TKorvNotifyDesktop();
  virtual ~TKorvNotifyDesktop() = default;
  TKorvNotifyDesktop(const TKorvNotifyDesktop&) = delete;
  TKorvNotifyDesktop& operator=(const TKorvNotifyDesktop&) = delete;

  // 0-based; std::out_of_range outside the list.
  TKorvNotifyDesktopFrame* GetFrame(int index) const { return Frames.Get(index); }
  int GetFrameCount() const { return kKorvNotifyDesktopFrames; }
  void Assign(const TKorvNotifyDesktop& source);

  std::string WavFile;      // "NetDtopWavFile"
  std::string ReadMessage;  // "NetDtopReadMessage"
  TKorvList<TKorvNotifyDesktopFrame> Frames;
};

// One mail destination: comma text of address and message file.
class TKorvNotifyMail {
 public:
  virtual ~TKorvNotifyMail() = default;
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvNotifyMail& source);

  std::string Address;
  std::string MessageFile;
};

// One command: comma text of command and parameters.
class TKorvNotifyCmd {
 public:
  virtual ~TKorvNotifyCmd() = default;
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvNotifyCmd& source);

  std::string Command;
  std::string Parameters;
};

class TKorvNotifyMailList : public TKorvList<TKorvNotifyMail> {
 public:
  TKorvNotifyMail* GetItem(int index) const { return Get(index); }
};

class TKorvNotifyCmdList : public TKorvList<TKorvNotifyCmd> {
 public:
  TKorvNotifyCmd* GetItem(int index) const { return Get(index); }
};

// Append a copy of every entry of source to target.
void CopyNotifyMailList(TKorvNotifyMailList& target, const TKorvNotifyMailList& source);
void CopyNotifyCmdList(TKorvNotifyCmdList& target, const TKorvNotifyCmdList& source);

inline constexpr std::string_view kNotifyCmdReadErrorPrefix =
    "サービス監視情報の読み取りに失敗しました\n詳細:";
inline constexpr std::string_view kNotifyCmdWriteErrorPrefix =
    "サービス監視情報の書き込みに失敗しました\n詳細:";

// The notification block. Fields carry the names of their keys.
class TKorvNotifyCmn {
 public:
  // "PLampConverterCorp" starts as the installation's converter kind.
  TKorvNotifyCmn();
  virtual ~TKorvNotifyCmn() = default;
  TKorvNotifyCmn(const TKorvNotifyCmn&) = delete;
  TKorvNotifyCmn& operator=(const TKorvNotifyCmn&) = delete;

  // Every key defaults to the field's current value. A frame value whose
  // first field is no integer raises EConvertError unwrapped; a failure in
  // the command entries raises TKorvException behind kNotifyCmdReadErrorPrefix.
  void ReadFromIni(TKorvMemIniFile& ini, std::string_view section);
  // Writes every key, lists renumbered from 0. Keys of higher numbers left by
  // an earlier, longer list stay: the owner of the file clears the section.
  void WriteToIni(TKorvMemIniFile& ini, std::string_view section) const;
  void Assign(const TKorvNotifyCmn& source);

  bool UseNetSetting = false;
  bool UseNet = false;
  std::vector<std::string> NetIDList;  // "NetIDCount", "NetIDEntry%d"
  bool SpecifyNetGroupID = false;
  std::string NetGroupID;
  std::string NetSenderAddr;
  std::string NetSenderPort;
  int NetUserInfoType = 0;  // 1: NetUserInfo names a file; else the text itself
  std::string NetUserInfo;
  std::string NetNotifyID;
  bool NetConfirm = false;
  std::string NetTelMsg;
  std::string NetBellMsg;
  int NetBellMsgType = 2;  // 0 file, 1 SMS code, else the text itself
  std::string NetMessage;
  bool NetMailAttach = false;
  std::string NetMailAttachFile;
  bool NetMailCompressAttachFile = false;
  std::string NetBoardMsg;
  int NetBoardMsgType = 0;  // 1 file, else the text itself
  std::string NetFaxMsg;
  TKorvNotifyDesktop Desktop;
  bool UsePLamp = false;
  int PLampOn = 1;  // 0 off, 1 on, 2 on and off
  bool PLampAutoOff = false;
  int PLampInterval = 60;
  std::string RelayNo = "0";
  int PLampComNo = 0;
  int PLampChannelNo = 0;
  int PLampRelayCorp = 0;
  bool PLampRemote = false;
  std::string PLampAddr;
  std::string PLampPortNo;
  int PLampType = 0;  // 0 network, 1 telephone line, 2 converter
  std::string PLampPass;  // enciphered form (TKorvCrypt); never deciphered here
  int PLampConverterCorp = 1;
  bool UseMail = false;
  TKorvNotifyMailList MailList;  // "MailCount", "MailEntry%d"
  bool UseMessenger = false;
  std::string MessengerTo;
  bool UseCommand = false;
  TKorvNotifyCmdList CmdList;  // "ExeCommandCount", "ExeCommand%d"
  int ExeMethod = 0;           // 0 parallel, 1 one after the other
};
