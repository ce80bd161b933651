// CT-card channels: the channels the voice board reports, one registry
// subkey of settings per channel under Setting\CTLine ("001", "002", ...),
// with the list-wide defaults and the names of the two board libraries.
// The board libraries are loaded from the system folder by bare file name
// only; a name with a folder part, or a file that does not load, leaves
// the library "not loaded".
#pragma once

#include <memory>
#include <string>

#include "KvNotify.h"
#include "korvdat.h"

class TKorvCTCardChannelList;

class TKorvCTCardChannel {
 public:
  TKorvCTCardChannel(TKorvCTCardChannelList* owner, std::string id);
  virtual ~TKorvCTCardChannel() = default;

  // Raises TKorvException "CTカード情報の読み込みに失敗しました\n詳細: ...".
  void LoadFromRegistry();
  // Raises TKorvException "CTカード情報の書き込みに失敗しました\n詳細: ...".
  void SaveToRegistry() const;
  // Every setting of the other channel but ID and owner.
  void Assign(const TKorvCTCardChannel& other);

  TKorvCTCardChannelList* Owner;
  std::string ID;
  std::string LineNumber;
  std::string DeviceType;
  bool UseReverse = false;
  bool CertifyNumberID = false;
  std::string MessageEndSign;
  int TimeOut_Start = 30;
  int TimeOut_Final = 1;
  bool ExecuteCommand = false;
  TKorvNotifyCmdList Commands;
  bool Enable = false;
  bool PasswordUsed = false;
  bool PLayStartGuidance = false;
  std::string StartGuidance;
  bool PLayEndtGuidance = false;
  std::string EndGuidance;
  bool SendPBSignal = false;
  std::string PBSignalKind;
  bool Stored = false;
};

class TKorvCTCardChannelList : public TKorvList<TKorvCTCardChannel> {
 public:
  // Reads the defaults and library names, binds the libraries, asks the board.
  TKorvCTCardChannelList();
  ~TKorvCTCardChannelList() override;

  void BindBoardLibraries();
  void QueryBoard();
  int QueryChannelInfo(int index) const;
  int GetBoardCount() const { return boardCount_; }
  int GetChannelCount() const { return channelCount_; }
  bool LibrariesLoaded() const { return board_ && util_; }
  // Why a board library was not loaded (a refusal for the caller's log).
  std::string LibraryError;
  // Channels 001 up to the channel count with the defaults (none without a board).
  void ResetChannels();
  TKorvCTCardChannel* FindById(const std::string& id) const;

  // The board's channels with their stored settings; stored channels the
  // board no longer has are deleted.
  void Load();
  // The renew button: the channel list follows the board's new count.
  void SyncWithBoard();
  // All or nothing: removed channels' subkeys deleted, every channel written.
  void Save();
  void LoadStored();
  void WriteBoardInfo();
  // Deletes the channel's subkey and the channel; any error keeps both.
  void DeleteChannel(TKorvCTCardChannel* channel);

  std::string CTcardDLLname = "voiceboard.dll";
  std::string QueryCtCardInfoDLL = "voiceboardutil.dll";
  int Default_TimeOut_Start = 30;
  int Default_TimeOut_Final = 1;
  bool Default_UseReverse = false;
  std::string Default_DeviceType = "APC0";
  std::string Default_MessageEndSign = "##";

 private:
  TKorvCTCardChannelList(bool bind);

  void* board_ = nullptr;
  void* util_ = nullptr;
  int (*getChInfo_)(void*) = nullptr;
  int (*queryCardInfo_)(void*) = nullptr;
  int boardCount_ = 0;
  int channelCount_ = 0;
};
