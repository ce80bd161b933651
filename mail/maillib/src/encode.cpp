// Japanese text conversions of the clients, the Message-ID and the Date value.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "internal.h"
#include "korv/codec.h"
#include "korv/sync.h"
#include "korvmail/boxes.h"
#include "korvmail/jis.h"

#define ML_EXPORT extern "C" __attribute__((visibility("default")))

namespace korv::maillib {

std::optional<uint32_t> Dword(std::string_view key, std::string_view value) { return mail::RegDword(key, value); }
std::optional<std::string> String(std::string_view key, std::string_view value) { return mail::RegString(key, value); }

namespace {
thread_local const std::string* tCachedSubstitute = nullptr;
}

std::string ReadSubstituteChar() {
  constexpr std::string_view kMark = "\xE3\x80\x93";  // 〓
  auto v = String("Mail\\Setting", "SubstitutionsChar");
  if (!v) {
    ProtoLog().Printf("%s: Fali in Read Registory. Code[%d] REG[%s::%s]", "iSMTP_ConvSjisToJis2", ENOENT,
                      "Mail\\Setting", "SubstitutionsChar");
    return std::string(kMark);
  }
  // Stored as UTF-8 by the settings: its first character, whatever it is
  // (a line holding one ISO-2022-JP lacks goes as UTF-8).
  const size_t n = v->empty() ? 0 : korv::codec::Utf8SequenceLength(*v, 0);
  if (n == 0 || static_cast<unsigned char>((*v)[0]) < 0x20) return std::string(kMark);
  return v->substr(0, n);
}

SubstituteScope::SubstituteScope() : value_(ReadSubstituteChar()), outer_(tCachedSubstitute) {
  tCachedSubstitute = &value_;
}
SubstituteScope::~SubstituteScope() { tCachedSubstitute = outer_; }

std::string SubstituteChar() { return tCachedSubstitute ? *tCachedSubstitute : ReadSubstituteChar(); }

std::string MailText(std::string_view bytes) {
  return korv::codec::MailFileText(bytes, SubstituteChar(), [](unsigned char h, unsigned char l) {
    ProtoLog().Printf("%s: Invalid Charactor. H[%02x] L[%02x]", "iSMTP_ConvSjisToJis2", h, l);
  });
}

bool EncodeBlock(korv::codec::MailBlock& block) { return korv::codec::EncodeMailBlock(block, SubstituteChar()); }

std::string DecodeHeaderLine(std::string_view line) {
  return mail::DecodeEncodedWords(line, nullptr, [](unsigned char a, unsigned char b) {
    ProtoLog().Printf("%s: Invalid JIS Code. [%x][%x]", "iPOP3_ConvJisToSjisCode", a, b);
  });
}

std::string JisLineToSjis(std::string_view line) {
  return mail::JisToSjis(line, [](unsigned char a, unsigned char b) {
    ProtoLog().Printf("%s: Invalid JIS Code. [%x][%x]", "iPOP3_ConvJisToSjisCode", a, b);
  });
}

std::string MakeDateHeaderValue() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&now, &tm)) {
    ProtoLog().Printf("%s: localtime() failed. (rc:%p)", "MakeDateHeaderValue", static_cast<void*>(nullptr));
    return {};
  }
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60, off % 60);
  return buf;
}

}  // namespace korv::maillib

using namespace korv::maillib;

namespace {

// Threads of one process asking for a Message-ID at once share one turn of
// the counter: one of them takes the machine-wide mutex, reads the counter,
// stores it advanced by as many as ask and hands each its number. Every
// number is stored before it is given out and each is given once, as with
// a store per number, but a burst of mails costs one write of the store,
// not one each, while they queue on the mutex.
struct NumberWant {
  bool done = false;
  bool ok = false;
  uint32_t number = 0;
};

struct NumberTurns {
  std::mutex lock;
  std::condition_variable served;
  std::vector<NumberWant*> waiting;
  bool taking = false;
};

NumberTurns& Turns() {
  static auto* t = new NumberTurns;
  return *t;
}

constexpr uint32_t kLastNumber = 29999;

// Gives each of `wants` the next number of the counter, in turn.
void TakeNumbers(const std::vector<NumberWant*>& wants) {
  auto m = korv::NamedMutex::Create("Korvane MsgId Counter Mutex 0", false);
  if (!m) return;
  korv::WaitResult r = m->Lock(korv::kInfinite);
  if (r != korv::WaitResult::Signaled && r != korv::WaitResult::Abandoned) return;
  uint32_t counter = Dword("mail\\Config", "CreateMessageIDNumber").value_or(0);
  if (counter > kLastNumber) counter = 0;
  uint32_t next = counter;
  for (size_t i = 0; i < wants.size(); ++i) next = next + 1 > kLastNumber ? 0 : next + 1;
  // The next number is stored before these are given out: a number that
  // could not be stored would be given again, within the same second the
  // same Message-ID.
  if (!korv::mail::SetRegDword("mail\\Config", "CreateMessageIDNumber", next)) {
    ProtoLog().Printf("%s: Fail in Write Registory. REG[%s::%s]", "SMTP_CreateMessageID", "mail\\Config",
                      "CreateMessageIDNumber");
    m->Unlock();
    return;
  }
  m->Unlock();
  for (NumberWant* w : wants) {
    w->number = counter;
    w->ok = true;
    counter = counter + 1 > kLastNumber ? 0 : counter + 1;
  }
}

// The next number of the counter, or nullopt when it cannot be taken.
std::optional<uint32_t> NextNumber() {
  NumberTurns& t = Turns();
  NumberWant want;
  std::unique_lock<std::mutex> hold(t.lock);
  t.waiting.push_back(&want);
  while (!want.done) {
    if (t.taking) {
      t.served.wait(hold);
      continue;
    }
    t.taking = true;
    std::vector<NumberWant*> batch;
    batch.swap(t.waiting);
    hold.unlock();
    TakeNumbers(batch);
    hold.lock();
    for (NumberWant* w : batch) w->done = true;
    t.taking = false;
    t.served.notify_all();
  }
  if (!want.ok) return std::nullopt;
  return want.number;
}

}  // namespace

ML_EXPORT int SMTP_CreateMessageID(char* out) {
  if (!out) return 0;
  out[0] = '\0';
  char host[260] = "";
  if (::gethostname(host, sizeof host - 1) != 0) return 0;
  const auto number = NextNumber();
  if (!number) return 0;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::snprintf(out, 300, "<%02d%02d%04d%02d%02d%02d.%lu@%s>", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<unsigned long>(*number), host);
  return 1;
}
