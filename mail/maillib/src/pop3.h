// POP3 settings and the Message-ID history shared by the receive code.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace korv::maillib {

struct Pop3Settings {
  uint32_t processLock = 0;
  std::string recvFolder;   // the TempPOP3 box
  std::string password;     // deciphered password line; empty: none required
  std::string msgBoxPath;
  uint32_t deleteType = 0, deleteTimes = 0;
  uint32_t refreshType = 0, refreshTimes = 0;
  bool plainLogin = false;  // Mail\Setting POP3PlainLogin = 1
};

// One retrieved line (as the POP3 core hands it: without its CR LF and its
// transparency dot, before the final ".") as the receive file stores it:
// header lines with encoded words decoded, body lines from JIS to
// Shift_JIS; CR LF appended.
class RetrConverter {
 public:
  std::string Line(std::string line);

 private:
  bool inTopHeader_ = true, inPartHeader_ = false, inContentType_ = false;
  std::string contentType_, delimiter_;
};

// Reads every value; false (logged under fn) when one is missing.
bool ReadPop3Settings(Pop3Settings& s, const char* fn);

// The six fields of a date record (local time).
struct DateRec {
  int32_t wday, year, month, day, hour, minute;
};
DateRec NowDate();
DateRec ToDateRec(std::time_t t);
// True when start plus the period (type 1 days, 2 weeks, 3 months, 4 years;
// 0 never) is not later than now (minutes compared).
bool PeriodPassed(const DateRec& start, uint32_t type, uint32_t count, const DateRec& now);

// -1 error, 0 new, 1 received before, 2 received before and its server period passed.
int ExistMessageIdCheck(const std::string& msgId, const std::string& user, bool deleteFlag, const Pop3Settings& s,
                        const DateRec& now);

}  // namespace korv::maillib
