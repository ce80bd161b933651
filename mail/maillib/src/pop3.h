// POP3 settings and the Message-ID history shared by the receive code.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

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

// A retrieved message (its lines as the POP3 core hands them: without their
// CR LF and transparency dot, before the final ".") as the receive file
// stores it, decoded once: header lines with their encoded words decoded,
// ISO-2022-JP body lines read with CP932's extensions (① ㈱ 髙), other body
// lines as they came. The file is CP932 while CP932 holds every line's text
// (raw body lines as they came: what every earlier build wrote), else every
// line in UTF-8 without a byte-order mark (a raw line that is no UTF-8 read
// as CP932), as a message file is; CR LF line ends. Its readers take it by
// TextFileToUtf8 or MailFileText.
class RetrConverter {
 public:
  void Add(std::string line);
  std::string Stored() const;

 private:
  struct Kept {
    std::string text;  // UTF-8, or the raw line
    bool raw = false;
  };
  bool inTopHeader_ = true, inPartHeader_ = false, inContentType_ = false;
  std::string contentType_, delimiter_;
  std::vector<Kept> lines_;
  bool utf8_ = false;  // some line's text has no CP932 form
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
