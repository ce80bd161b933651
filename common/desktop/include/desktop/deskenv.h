// The desktop console's settings: the message window's look and display
// conditions, the console settings with their run-time switches, the log
// kinds and the PC's own names and addresses.
#pragma once

#include <string>
#include <vector>

#include "envdata/envutil.h"
#include "envdata/loglist.h"
#include "korvdat.h"

namespace korv::desktop {

// The product root's ProductsInfo ProductModel is 11 or cannot be read.
bool IsProductModel11();

class TKorvDeskTopLampWindow {
 public:
  TKorvDeskTopLampWindow();
  virtual ~TKorvDeskTopLampWindow() = default;

  void Load();
  void Save();
  void SaveConfirmFilter();
  void SetLampWindowMode(int mode);
  void SaveWindowPlacement();
  void Assign(const TKorvDeskTopLampWindow& other);

  // red + green * 256 + blue * 65536
  int GetCharColor() const { return CharR + CharG * 256 + CharB * 65536; }
  int GetBackColor() const { return BackR + BackG * 256 + BackB * 65536; }
  int GetWindowBackColor() const { return WinR + WinG * 256 + WinB * 65536; }
  void SetCharColor(int c) { Split(c, CharR, CharG, CharB); }
  void SetBackColor(int c) { Split(c, BackR, BackG, BackB); }
  void SetWindowBackColor(int c) { Split(c, WinR, WinG, WinB); }

  int CharR = 0, CharG = 0, CharB = 0;
  int BackR = 255, BackG = 255, BackB = 255;
  int WinR = 192, WinG = 192, WinB = 192;
  bool DispConfMsg = true;
  bool DispNoConfMsg = true;
  bool SpecifyRange = false;
  int DayCntRangeType = 1;
  int Span = 1;
  int SpanUnit = 0;
  std::string SpanFrom, SpanTo;
  int Latest = 100;
  int From = 0;
  int To = 100;
  bool SelectMachine = false;
  std::vector<std::string> MachineList;
  int LampWindowMode = 0;
  bool AutoChangeMode = true;
  int WaitTime = 1;
  int CharSize = 9;
  int CharStyle = 0;
  bool SpecifyColor = true;
  bool DispFrame = false;
  bool PlacementValid = true;
  int WindowTop = 170, WindowHeight = 452, WindowLeft = 199, WindowWidth = 710;
  int MsgListWidth = 258;
  int LampPanelHeight = 226;
  int HideWindowCount = 50;

 private:
  static void Split(int c, int& r, int& g, int& b) {
    r = c & 0xff;
    g = (c >> 8) & 0xff;
    b = (c >> 16) & 0xff;
  }
};

// The console's log kinds: one TKorvOptionLog per subkey of the agent's
// Setting\Log, and the agent's log folder.
class TKorvDeskOptionLogList : public TKorvList<TKorvOptionLog> {
 public:
  // Raise TKorvException "ログ設定の読み込みに失敗しました\n詳細: ..." and
  // "ログ設定の書き込みに失敗しました\n詳細: ...".
  void LoadFromRegistry();
  void SaveToRegistry();
  std::string LogFolder;
};

class TKorvDeskTopEnv {
 public:
  TKorvDeskTopEnv() = default;
  virtual ~TKorvDeskTopEnv() = default;

  // Raises TKorvException when Setting or NetworkPort cannot be read.
  void Load();
  // Raises TKorvException when Setting, NetworkPort, AgentPassword,
  // ServerAddress or (model 11) PlayWavByMci cannot be written.
  void Save();

  // Switches of Setting\NoNotify: reload reads the registry first.
  bool GetNoBeep(bool reload);
  bool GetNoWav(bool reload);
  bool GetNoRead(bool reload);
  bool GetAllStop(bool reload);
  void SetNoBeep(bool value);
  void SetNoWav(bool value);
  void SetNoRead(bool value);
  void SetAllStop(bool value);
  bool GetStopWhenOpen(bool reload);
  void SetStopWhenOpen(bool value);
  bool IsAllOutputHeld() const { return noBeep_ && noWav_ && noRead_; }
  // Read at every call: true when not 0, also when absent or unreadable.
  bool GetLampDispFront();
  void SetLampDispFront(bool value);
  bool GetLampDispAuto();
  void SetLampDispAuto(bool value);

  std::string HostName;
  std::string IPAddress;
  int NetworkPort = 39000;
  // The receiver's secret, enciphered as strcipher stores it (the sending
  // installation's agent password); empty: none, every request refused.
  std::string AgentPassword;
  // The senders the receiver takes requests from (comma text of addresses
  // or host names); empty: this PC only.
  std::string ServerAddress;
  TKorvDeskOptionLogList LogKinds;
  TKorvDeskTopLampWindow Display;
  bool AlwaysWavplayer = false;
  bool ExeViaDirForSound = false;
  bool ReadToTheLast = false;
  bool PlayWavByMci = false;
  int StartWaitCount = 60;
  int StartWaitInterval = 1;
  int IconAddTries = 6;
  int IconRetryInterval = 10;
  int RequestDeleteTries = 8;
  int RequestDeleteInterval = 500;
  int FolderMonInterval = 5;

 private:
  bool GetSwitch(const char* name, bool reload, bool& held);
  void SetSwitch(const char* name, bool value, bool& held);
  // Plain bytes: written by the main thread, read by the others.
  bool noBeep_ = false, noWav_ = false, noRead_ = false, allStop_ = false;
  bool stopWhenOpen_ = false;
};

// The agent password's longest text, as the sending side's settings take it.
inline constexpr int kMaxAgentPassword = 50;
// A server address text the receiver can read: empty, or comma-separated
// addresses or host names (letters, digits, '.', '-', '_', ':'), blanks
// around each allowed.
bool IsServerAddressText(const std::string& text);
// The numeric addresses a server address text names: each item resolved
// to all its addresses; an empty text gives the loopback ones. Items that
// resolve to nothing are added to unresolved (when given): no request from
// them is taken.
std::vector<std::string> ServerAddresses(const std::string& commaText, std::vector<std::string>* unresolved = nullptr);

// The PC's names and addresses (its interface addresses).
using ::GetLocalHostName;
// The first IPv4 address that is not a loopback one, else the first; empty when none.
void GetHostIPAddress(std::string& address);
// Every numeric address, IPv4 and IPv6; true when the list is not empty.
bool GetLocalIPAddresses(std::vector<std::string>& list);
// The first of those that is neither "::1" nor "127.0.0.1", else the first, else empty.
void GetLocalIPAddress(std::string& address);
// Every occurrence, left to right, the inserted text not searched again.
std::string ReplaceAll(std::string text, const std::string& search, const std::string& replacement);

}  // namespace korv::desktop
