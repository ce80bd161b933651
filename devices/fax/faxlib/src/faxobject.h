// The fax library's error object (its own codes with texts of its string
// table) and its data buffer.
#pragma once
#include <cstdint>
#include <string>

#include "faxcore/vbuffer.h"

namespace korv::fax {

// The fax error codes.
enum : uint32_t {
  kFaxTransmitError = 0x20008201,   // CRP, PPR, or no answer to a post-message command
  kFaxNotG3 = 0x20008202,
  kFaxPageRejected = 0x20008203,    // RTN, PIN, PIP
  kFaxRemoteError = 0x20008204,     // PRI-Q, RNR
  kFaxTrainingFailed = 0x20008205,
  kFaxDisconnected = 0x20008206,    // DCN outside the post-message phase
  kFaxNoComHandle = 0x20008207,
  kFaxNoNumber = 0x20008208,
  kFaxNoFile = 0x20008209,
  kFaxReadError = 0x2000820A,
  kFaxFileMissing = 0x2000820B,
  kFaxHeaderMissing = 0x2000820C,
  kFaxBadNumber = 0x2000820D,
  kFaxCommitFailed = 0x20009A01,
  kFaxReserveLocked = 0x20009A02,
  kFaxTimeout = 0x20009A03,
  kFaxNoData = 0x20009A04,
  kFaxTooLong = 0x20009A05,
  kFaxPowerOff = 0x20009A06,
  kFaxBreak = 0x20009A07,
  kFaxFraming = 0x20009A08,
  kFaxMode = 0x20009A09,
  kFaxRxOverflow = 0x20009A0A,
  kFaxOverrun = 0x20009A0B,
  kFaxParity = 0x20009A0C,
  kFaxTxFull = 0x20009A0D,
  kFaxIoError = 0x20009A0E,
  kFaxHandSet = 0x20009A0F,
  kFaxNoCarrier = 0x20009A10,
  kFaxError = 0x20009A11,
  kFaxDelayed = 0x20009A12,
  kFaxNoDialtone = 0x20009A13,
  kFaxBusy = 0x20009A14,
  kFaxNoAnswer = 0x20009A15,
  kFaxBadResponse = 0x20009A16,
  kFaxFcError = 0x20009A17,
};

// The text of a fax code (entry code AND 0x7FFF of the string table);
// empty for a code that has none.
std::string FaxCodeText(uint32_t code);

}  // namespace korv::fax

class CFaxObject {
 public:
  explicit CFaxObject(uint32_t code = 0, const char* detail = nullptr);
  virtual ~CFaxObject();

  // errno of the calling thread, detail empty.
  uint32_t SetLastError();
  uint32_t SetLastError(uint32_t code, const char* detail);
  uint32_t SetLastError(uint32_t code, const std::string& detail) { return SetLastError(code, detail.c_str()); }
  uint32_t GetLastError() const { return code_; }
  const std::string& GetDetail() const { return detail_; }
  // Takes over another object's error (code and detail as stored).
  void CopyError(const CFaxObject& other);
  bool Changed() const { return changed_; }

  // code 0xFFFFFFFF: the current error. A fax code gives its text of the
  // string table, others "%04d:" and the system text; then the detail.
  std::string GetMessageText(uint32_t code = 0xFFFFFFFF, const char* detail = nullptr);
  int DisplayMessage(const char* text, const char* caption, void* window, unsigned style);

 private:
  uint32_t code_ = 0;
  bool changed_ = false;
  std::string detail_;
  std::string message_;
};

class CFaxBuffer
    : public korv::fax::BasicFaxData<CFaxObject, korv::fax::kFaxCommitFailed, korv::fax::kFaxReserveLocked> {
 public:
  using BasicFaxData::BasicFaxData;
};
