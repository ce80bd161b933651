// POP3 settings and the Message-ID history shared by the receive code.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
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
// ISO-2022-JP body lines read with CP932's extensions (① ㈱ 髙), a text body
// (of the mail or of a part) in base64 or quoted-printable decoded by its
// charset into text lines (its header then says 8bit and the charset the
// file holds), other body lines as they came. The file is CP932 while CP932
// holds every line's text (raw body lines as they came: what every earlier
// build wrote), else every line in UTF-8 after the byte-order mark (a raw
// line that is no UTF-8 read as CP932), as the codec's writer stores a
// text; CR LF line ends. Its readers take it by the codec's reader or
// MailFileText.
class RetrConverter {
 public:
  void Add(std::string line);
  std::string Stored();

 private:
  enum class Kind { Text, Raw, Charset, Drop };
  struct Kept {
    std::string text;  // UTF-8, or the raw line; a Charset line holds the Content-Type value
    Kind kind = Kind::Text;
  };
  // The header of the mail or of a part, as far as it decides the body.
  struct Block {
    std::string type, encoding;
    size_t typeLine = 0, typeLines = 0, encodingLine = 0, encodingLines = 0;
  };
  enum class Field { Other, Type, Encoding };
  void Decoded(std::string text);
  void HeaderLine(std::string line);
  void HeaderEnded(bool top);
  void FlushPending();
  static std::string TypeLine(const std::string& value, std::string_view charset);
  std::string Utf8Text(std::string_view charset) const;

  bool inTopHeader_ = true, inPartHeader_ = false;
  Field field_ = Field::Other;
  Block block_;
  std::string delimiter_;
  bool decoding_ = false;
  std::vector<std::string> pending_;  // the encoded lines of the block being read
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
