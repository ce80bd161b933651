// Telephone lines: one registry subkey per line under Setting\Port (the COM
// port number, or IP4_<address> for a TP2 line on the LAN) and the value
// MailPort naming the voice-mail line.
#pragma once

#include <string>

#include "korvdat.h"

class TKorvOptionModemList;

class TKorvOptionModem {
 public:
  explicit TKorvOptionModem(TKorvOptionModemList* owner = nullptr) : Owner(owner) {}
  virtual ~TKorvOptionModem() = default;

  // "音声", "通信", "TP", "SMS", "TP2" for ModemType 0-4, else empty.
  std::string GetTypeText() const;
  // "受信", "発信", "受発信" for PortType 0-2, else empty.
  std::string GetDirectionText() const;
  // Set: this line becomes the list's current (voice-mail) line; cleared:
  // the list's current line is cleared when it is this one.
  void SetCurrent(bool current);
  void LoadFromRegistry(TRegistryEx& reg);
  void SaveToRegistry(TRegistryEx& reg) const;
  // A TP2 line connected over the LAN (its key is IP4_<address>).
  bool IsLanTp2() const { return ModemType == 4 && ConnectType != 0; }

  TKorvOptionModemList* Owner;
  int PortNumber = 1;
  std::string IPAddress;
  std::string PortName;
  int LineType = 0;
  int PortType = 1;
  std::string PbxDigit;
  int DTESpeed = 9600;
  std::string Prefix;
  std::string LineNumber;
  int ModemType = 2;
  int Volume = 1;
  bool SpeakerOff = false;
  int Priorty = 0;
  bool VoiceMonitor = true;
  bool ModemChange = false;
  int RecvType = 0;
  bool NumberDisplay = false;
  int ConnectType = 0;
  int WaitTimeAfterReset = 0;
};

class TKorvOptionModemList : public TKorvList<TKorvOptionModem> {
 public:
  // Raises TKorvException "モデム設定の読み込みに失敗しました\n詳細: ...".
  void Load();
  // All or nothing: every line key is rewritten in one registry transaction.
  // Raises TKorvException "モデム設定の書き込みに失敗しました\n詳細: ...".
  void Save();
  void SetCurrent(TKorvOptionModem* line) { current_ = line; }
  TKorvOptionModem* GetCurrent() const { return current_; }
  // The first line on that COM port number, LAN TP2 lines passed over.
  TKorvOptionModem* FindByLineNumber(int port) const;
  // The LAN TP2 line with exactly that address.
  TKorvOptionModem* FindTp2ByName(const std::string& ipAddress) const;
  bool HasNumberDisplay() const;
  void RenumberPriorities();

 private:
  TKorvOptionModem* current_ = nullptr;
};

// Packs the list (drops empty slots), then moves the item one place to the
// front / end; its new index (unchanged at the end of the list), -1 when it
// is not in the list.
template <class T>
int MoveListItemUp(TKorvList<T>& list, const T* item);
template <class T>
int MoveListItemDown(TKorvList<T>& list, const T* item);

template <class T>
void PackList(TKorvList<T>& list) {
  auto& v = list.Items();
  std::erase_if(v, [](const auto& p) { return !p; });
}

template <class T>
int MoveListItemUp(TKorvList<T>& list, const T* item) {
  PackList(list);
  const int i = list.IndexOf(item);
  if (i <= 0) return i;
  list.Exchange(i, i - 1);
  return i - 1;
}

template <class T>
int MoveListItemDown(TKorvList<T>& list, const T* item) {
  PackList(list);
  const int i = list.IndexOf(item);
  if (i < 0 || i + 1 >= list.Count()) return i;
  list.Exchange(i, i + 1);
  return i + 1;
}
