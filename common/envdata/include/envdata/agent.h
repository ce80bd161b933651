// The message agent settings: network.dat sections Common, Own, Inter,
// AttachmentFile and one section per agent function, and the registry keys
// Setting\Agent (the functions, read only), Mail\Path and Mail\Setting of
// the product, and PathName of the desktop agent.
//
// Load and Save hold network.dat's mutex throughout. Save replaces
// network.dat once (every section it does not own stays as it was) and
// writes the registry values in one transaction. The password is held in
// its stored (enciphered) form.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <optional>

#include "envdata/envrecord.h"
#include "korvdat.h"

// One server place of an agent function: kind 0 network, 1 telephone line, 2 mail.
class TKorvAgentHost {
 public:
  virtual ~TKorvAgentHost() = default;
  // "place,kind"; fewer than two fields or a kind that is no number raises EConvertError.
  virtual void FromCommaText(std::string_view text);
  virtual std::string GetCommaText() const;
  virtual void Assign(const TKorvAgentHost& other);
  virtual std::unique_ptr<TKorvAgentHost> Clone() const;

  std::string Place;
  int Kind = 0;
};

// One condition on a received subject: kind 1 begins with, 2 contains.
class TKorvAgentFilter {
 public:
  void FromCommaText(std::string_view text);
  std::string GetCommaText() const;
  void Assign(const TKorvAgentFilter& other) {
    Text = other.Text;
    Kind = other.Kind;
  }

  std::string Text;
  int Kind = 1;
};

class TKorvAgentItem : public TKorvList<TKorvAgentHost> {
 public:
  TKorvAgentItem() = default;
  explicit TKorvAgentItem(std::string name) : Name(std::move(name)) {}

  virtual void Load(TKorvMemIniFile& ini);
  virtual void Save(TKorvMemIniFile& ini);
  virtual void Assign(const TKorvAgentItem& other);
  virtual std::unique_ptr<TKorvAgentItem> Clone() const;

  std::string Name;  // registry subkey below Setting\Agent and section of network.dat
  std::string DispName;
  bool UseAgent = false;
  int Index = 0;
};

int CompareAgentItemIndex(const TKorvAgentItem& a, const TKorvAgentItem& b);

inline constexpr std::string_view kAgentWriteErrorPrefix = "エージェント設定の書き込みに失敗しました\n詳細: ";

class TKorvAgent : public TKorvList<TKorvAgentItem> {
 public:
  TKorvAgent() = default;
  virtual void Load();
  // In the record's store turn: refused while the agent window of another
  // program is open, or when loaded outside the turn.
  virtual void Save();
  TKorvLoadStamp Stamp;  // the turn of the last Load
  // The keys of network.dat shared with the environment, as loaded.
  std::optional<TKorvSharedNetworkKeys> LoadedNetwork;

  std::string PortNo = "35000";
  bool PortService = false;
  std::string Password;  // stored form
  int SendErrorRetryNum = 0;
  int SendErrRetryInterval = 60;  // seconds
  int ConnectTimeOut = 0;         // milliseconds; 0: no registry value
  bool ShowIntervalConfMsg = true;
  std::string OwnAddr;
  std::string OwnNumber;
  std::string InterAddr;
  int InterType = 0;
  bool DataRead = false;
  bool AllowDataCommand = false;
  bool UseSound = false;
  std::string DataSound;
  bool UseCommand = false;
  std::string DataCommand;
  bool UseRecvNotify = false;
  std::string AddrRecvNotify;
  int CopySendOutBox = 1;
  int CopyInBox = 1;
  int CopyInterval = 0;
  bool NoSaveHeader = false;
  std::string MsgFileExtention = "log";
  std::string MsgFilePath;
  std::string MsgBoxPath;
  bool UseStandby = false;
  std::string MainKorvAddr;
  bool UseParallel = false;
  std::vector<std::unique_ptr<TKorvAgentFilter>> RecvFilters;
  int RecvMsg_FilterType = 1;
  std::string ATTF_SaveDir;
  int ATTF_SaveFileName_Type = 1;
  bool ATTF_SaveOverWrite = false;
  bool ATTF_Delete_AttFile = false;
  std::string ATTF_RecvMsg_Command;
  std::string ATTF_SaveAttFile_Command;
  std::vector<std::unique_ptr<TKorvAgentFilter>> AttFilters;
  int ATTF_FilterType = 1;
};
