// The page library's error object and data buffer.
//
// KSFaxErr keeps the last error of an object: a code (0 none; system error
// codes, errno values of the failed calls or 13, 14, 87) and a detail text.
// KSFaxData is the growable buffer of pages, bitmaps and codes (see
// faxcore/vbuffer.h): every operation sets its error, 0 on success.
#pragma once
#include <cstdint>
#include <string>

#include "faxcore/vbuffer.h"

#define FAXPAGE_API __attribute__((visibility("default")))

class FAXPAGE_API KSFaxErr {
 public:
  explicit KSFaxErr(uint32_t code = 0, const char* detail = nullptr);
  virtual ~KSFaxErr();

  // The calling thread's last system error (errno), detail empty.
  uint32_t SetLastError();
  // The detail is stored as faxcore's DetailText gives it.
  uint32_t SetLastError(uint32_t code, const char* detail);
  uint32_t GetLastError() const { return code_; }
  const std::string& GetDetail() const { return detail_; }

  // code 0xFFFFFFFF: the current error; otherwise the error is set first.
  // The system text of the code ("%04d:..."), then the detail.
  std::string GetMessageText(uint32_t code = 0xFFFFFFFF, const char* detail = nullptr);
  const std::string& GetLastMessageText() const { return message_; }
  // There is no window here: the text goes to standard error with its
  // caption; the answer is that of the OK button (1).
  int DisplayMessage(const char* text, const char* caption, void* window, unsigned style);

 private:
  uint32_t code_ = 0;
  std::string detail_;
  std::string message_;
};

class FAXPAGE_API KSFaxData : public korv::fax::BasicFaxData<KSFaxErr, 0, korv::fax::kErrOutOfRange> {
 public:
  using BasicFaxData::BasicFaxData;
  using BasicFaxData::operator=;
};
