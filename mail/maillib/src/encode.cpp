// Japanese text conversions of the clients, the Message-ID and the Date value.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "internal.h"
#include "korv/codec.h"
#include "korv/jis.h"
#include "korv/sync.h"
#include "korvmail/boxes.h"
#include "korvmail/jis.h"
#include "korvmail/msgfile.h"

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

namespace {

bool IsAddressField(std::string_view name) { return korv::codec::IsAddressField(name); }

// One RFC 2047 word to UTF-8, nullopt when it is none this client reads.
std::optional<std::string> DecodeWord(std::string_view word) {
  if (word.size() < 8 || word.substr(0, 2) != "=?" || word.substr(word.size() - 2) != "?=") return std::nullopt;
  const std::string_view inner = word.substr(2, word.size() - 4);
  const size_t q1 = inner.find('?');
  if (q1 == std::string_view::npos || q1 + 2 >= inner.size() || inner[q1 + 2] != '?') return std::nullopt;
  std::string cs(inner.substr(0, q1));
  for (char& ch : cs) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const char enc = static_cast<char>(std::toupper(static_cast<unsigned char>(inner[q1 + 1])));
  const std::string_view text = inner.substr(q1 + 3);
  std::string bytes;
  if (enc == 'B') {
    auto b = korv::codec::Base64Decode(text);
    if (!b) return std::nullopt;
    bytes = std::move(*b);
  } else if (enc == 'Q') {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '_') bytes += ' ';
      else if (text[i] == '=' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else bytes += text[i];
    }
  } else {
    return std::nullopt;
  }
  using korv::codec::Codepage;
  std::string out;
  if (cs == "utf-8" || cs == "us-ascii") return korv::codec::IsValidUtf8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
  if (cs == "iso-2022-jp" && korv::codec::TryToUtf8(bytes, Codepage::Iso2022Jp, out)) return out;
  if ((cs == "shift_jis" || cs == "cp932") && korv::codec::TryToUtf8(bytes, Codepage::Cp932, out)) return out;
  return std::nullopt;
}

// A field's value with its encoded words decoded (blanks between two words dropped, RFC 2047 6.2).
std::string DecodeWords(std::string_view v) {
  std::string out;
  size_t at = 0;
  bool lastWord = false;
  std::string gap;
  while (at < v.size()) {
    const size_t s = v.find("=?", at);
    if (s == std::string_view::npos) break;
    const size_t e = v.find("?=", v.find('?', v.find('?', s + 2) + 1) + 1);
    if (e == std::string_view::npos) break;
    const std::string_view between = v.substr(at, s - at);
    auto word = DecodeWord(v.substr(s, e + 2 - s));
    if (!word) {
      out += between;
      out += v.substr(s, e + 2 - s);
      lastWord = false;
    } else {
      const bool blank = between.find_first_not_of(" \t") == std::string_view::npos;
      if (!(lastWord && blank)) out += between;
      out += *word;
      lastWord = true;
    }
    at = e + 2;
  }
  out += v.substr(at);
  return out;
}

// The value with each phrase beyond ASCII as encoded words, every address
// as written.
std::string EncodeAddressValue(const std::string& v) { return korv::codec::EncodeAddressValue(v, SubstituteChar()); }

}  // namespace

std::string DecodeAddressWords(std::string_view value) { return DecodeWords(value); }

std::vector<std::string> AddressFieldsExact(const std::vector<std::string>& before,
                                            const std::vector<std::string>& encoded) {
  auto fieldAt = [](const std::vector<std::string>& lines, size_t i) {
    const std::string& l = lines[i];
    const size_t colon = l.find(':');
    return !l.empty() && l[0] != ' ' && l[0] != '\t' && colon != std::string::npos &&
           IsAddressField(std::string_view(l).substr(0, colon));
  };
  auto continues = [](const std::vector<std::string>& lines, size_t i) {
    return i < lines.size() && !lines[i].empty() && (lines[i][0] == ' ' || lines[i][0] == '\t');
  };
  // Each address field of the header before encoding, made anew.
  std::vector<std::vector<std::string>> made;
  for (size_t i = 0; i < before.size(); ++i) {
    if (!fieldAt(before, i)) continue;
    const std::string& l = before[i];
    const size_t colon = l.find(':');
    std::string value = l.substr(colon + 1);
    while (continues(before, i + 1)) value += before[++i];
    // folded after a comma where the line would pass 998 octets
    std::vector<std::string> lines;
    std::string line = l.substr(0, colon + 1) + EncodeAddressValue(DecodeWords(value));
    while (line.size() > 998) {
      size_t cut = line.rfind(", ", 996);
      if (cut == std::string::npos || cut <= colon + 1) cut = line.find(", ", 996);
      if (cut == std::string::npos) break;
      lines.push_back(line.substr(0, cut + 1));
      line = line.substr(cut + 1);
    }
    lines.push_back(line);
    made.push_back(std::move(lines));
  }
  // The encoded header with those in the places of its address fields (the
  // encoder keeps their order; it only adds or changes the MIME fields).
  std::vector<std::string> out;
  size_t next = 0;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (!fieldAt(encoded, i) || next >= made.size()) {
      out.push_back(encoded[i]);
      continue;
    }
    while (continues(encoded, i + 1)) ++i;
    for (auto& l : made[next]) out.push_back(l);
    ++next;
  }
  return out;
}

std::string MakeDateHeaderValue() {
  std::string v = korv::mail::DateHeaderValue(std::time(nullptr));
  if (v.empty())
    ProtoLog().Printf("%s: localtime() failed. (rc:%p)", "MakeDateHeaderValue", static_cast<void*>(nullptr));
  return v;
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
