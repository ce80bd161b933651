// The Class 1 fax session: the T.30 calling side over a T.31 modem.
#pragma once
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "faxline.h"
#include "faxobject.h"
#include "faxtrace.h"

namespace korv::fax {

// One capability record (own settings, received DCS, received DIS).
struct FaxCaps {
  uint16_t valid = 0;
  uint16_t twoD = 0;
  uint16_t fine = 0;
  uint16_t width = 0;    // 0 A4, 1 B4, 2 A3
  uint16_t length = 0;   // 0 A4, 1 B4, 2 unlimited
  uint16_t spare = 0;
  uint16_t scanNormal = 0, scanFine = 0;  // minimum scan line times, ms
  uint32_t rate = 0;
  uint32_t ecm = 0;
  uint32_t ecmFrame = 0;
};

// The information octets of a DIS or DCS frame (as received: bit 1 in the
// least significant bit) read into a record. False when the frame lacks
// bit 10 (no G3 operation). A frame shorter than 10 bytes leaves the
// record empty and is accepted.
bool ReadCapabilities(const uint8_t* frame, int length, bool dcs, FaxCaps& caps);
// The line a record is logged with.
std::string CapabilitiesText(const FaxCaps& caps);
// The four DCS octets as sent (bit 1 in the least significant bit).
std::vector<uint8_t> MakeDcs(const FaxCaps& own, uint16_t scanMs);
// The page data of a coded page as written to a Class 1 modem: pieces cut
// at the EOLs, bytes bit-reversed, DLE doubled, lines filled to minBytes.
// Pieces are handed to sink one at a time.
void CutPageLines(const uint8_t* page, size_t size, const std::function<void(const uint8_t*, size_t)>& sink);
uint8_t Reverse(uint8_t b);
// The fewest bytes of a scan line at the rate and minimum scan line time:
// (rate / 8 * ms) / 1000, plus 3 when that is positive.
uint32_t MinLineBytes(uint32_t rate, uint16_t scanMs);
// One piece as written: bytes reversed, DLE doubled; when fill is set, zero
// bytes after it up to minBytes (counted in bytes of the piece).
void EncodeLine(std::vector<uint8_t>& out, const uint8_t* piece, size_t n, uint32_t minBytes, bool fill);

}  // namespace korv::fax

class CFaxModem : public CFaxObject {
 public:
  CFaxModem();
  ~CFaxModem() override;

  void SetComHandle(int handle, int port);
  uint32_t Send(const char* number, const char* textFile, const char* headerFile, char* dialResponse, int size);
  void ResetInitATCmd() { initCmds_.clear(); }
  void SetInitATCmd(const char* cmd) { initCmds_.emplace_back(cmd ? cmd : ""); }
  virtual bool HangUp(bool onlyIfConnected);

 private:
  struct Settings;
  uint32_t Fail(uint32_t code, bool hangUp);
  uint32_t FailWith(const CFaxObject& from, bool hangUp);
  bool ReadSettings(Settings& s);
  bool DialAndConnect(const std::string& number);
  bool Dial(const std::string& number);
  bool ReceiveDis();
  // Receives frames until a final one: its FCF and first information octet.
  bool ReceiveFrames(bool sendFrh, uint8_t repairFcf, uint8_t& fcf, uint8_t& fif1);
  bool PageStep(int code, CFaxBuffer& page, int pageTimeout);
  bool PhaseB(bool fthSent);
  bool SendTsi();
  bool SendDcs();
  bool Training();
  bool PhaseC(CFaxBuffer& page, int pageTimeout);
  bool SendPageData(CFaxBuffer& page);
  bool PhaseD(int code);
  bool SendDcn();
  bool At(const char* cmd, const char* expected, int wait = -1);
  void CopyLineError() { CopyError(line_); }
  void NoteRelease();

  int port_ = 0;
  std::unique_ptr<CFaxTrace> callLog_, resultLog_, trace_;
  std::string dialResponse_, number_, textFile_, headerFile_;
  CFaxLine line_;
  std::vector<std::string> initCmds_;
  int state_ = 0;
  std::string ownId_, rxTsi_, rxCsi_;
  korv::fax::FaxCaps own_, rxDcs_, rxDis_;
  uint32_t rate_ = 14400;
  int prevCode_ = 999;
  bool retrain_ = false, connected_ = false, hdlcPhase_ = false;
  int page_ = 1;
  int pagesDone_ = 0;
  int arcTimer1_ = 0, arcTimer2_ = 0;
  std::chrono::steady_clock::time_point released_{};
};
