// The call-me settings and their list file.
#include "callme.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "korv/codec.h"
#include "korvmsgfile.h"
#include "webcore/rules.h"

namespace {

// Applies to a whole line of the list file, not to a single field.
constexpr size_t kTextMax = 1024;

// Load catches this exception and raises one that names the list file instead.
[[noreturn]] void BadFormat() {
  throw TKorvException(std::string(kCallMeReadError) + "ファイルフォーマットが不正です");
}

// Pairs a registry value name with its member, so that Load and WriteToReply handle the same
// switches; a new switch needs one more row in the table.
struct Switch {
  const char* Name;
  bool TKorvCallMeList::*Field;
};
constexpr Switch kSwitches[] = {{"CallmeByMail", &TKorvCallMeList::CallmeByMail},
                                {"CallmeByWAV", &TKorvCallMeList::CallmeByWAV},
                                {"CallmeByCmd", &TKorvCallMeList::CallmeByCmd}};

bool Storable(std::string_view s) { return s.empty() || korv::webcore::IsStorableText(s, kTextMax); }

}  // namespace

// Cuts at the first four commas and leaves the rest to Extra2, so "m,nomail,nowavplay,a,b,c" gives
// Extra1 "a" and Extra2 "b,c". The fields are set after the last check, so a refused line changes
// nothing.
void TKorvCallMe::SetFromText(std::string_view line) {
  // A line of the list file is one line: nothing may start another.
  if (!Storable(line)) BadFormat();
  std::string_view rest = line;
  // With needMore a comma must not be the last character: "m,mail,wavplay," fails at its third
  // comma, while "m,mail,wavplay,," passes.
  auto cut = [&](bool needMore) {
    const size_t c = rest.find(',');
    if (c == std::string_view::npos || (needMore && c + 1 >= rest.size())) BadFormat();
    std::string_view head = rest.substr(0, c);
    rest.remove_prefix(c + 1);
    return std::string(head);
  };
  std::string message = cut(true);
  std::string mail = cut(true);
  if (mail != "mail" && mail != "nomail") BadFormat();
  std::string wav = cut(true);
  if (wav != "wavplay" && wav != "nowavplay") BadFormat();
  std::string extra1 = cut(false);
  Message = std::move(message);
  MailMode = std::move(mail);
  WavMode = std::move(wav);
  // An empty extra leaves the field as it was, which is empty in the new entry that Load makes for
  // each line.
  if (!extra1.empty()) Extra1 = std::move(extra1);
  if (!rest.empty()) Extra2 = std::string(rest);
}

std::string TKorvCallMe::GetText() const {
  return Message + "," + MailMode + "," + WavMode + "," + Extra1 + "," + Extra2;
}

std::string TKorvCallMeList::KeyPath() { return std::string(kKorvRootKey) + "\\Setting\\Other"; }

void TKorvCallMeList::Load() {
  FreeAll();
  {
    TRegistryEx r;
    if (!r.OpenKey(KeyPath(), false))
      throw TKorvException(std::string(kCallMeReadError) + "レジストリキー" + KeyPath() + "が開けません");
    try {
      // Any number other than 0 switches on, so a stored 5 is answered as 1.
      for (const Switch& s : kSwitches) this->*s.Field = r.ReadInteger(s.Name) != 0;
    } catch (const std::exception& e) {
      r.CloseKey();
      throw TKorvException(std::string(kCallMeReadError) + e.what());
    }
    r.CloseKey();
  }
  const std::string path = ListFile();
  // No file means an empty list; the switches read above remain valid.
  if (!std::filesystem::exists(path)) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EKorvError(path + ": " + std::strerror(errno));
  // CP932, or UTF-8 (after its byte-order mark or without one).
  const std::string bytes = korv::codec::TextFileToUtf8(std::string(std::istreambuf_iterator<char>(in), {}));
  std::string cur;
  auto take = [&] {
    const std::string line = cur;
    cur.clear();
    // Empty lines and lines with '#' in the first column get no entry and so no number.
    if (line.empty() || line.front() == '#') return;
    auto e = std::make_unique<TKorvCallMe>();
    try {
      e->SetFromText(line);
    } catch (const TKorvException&) {
      throw TKorvException("ファイル " + path + " のフォーマットが不正です");
    }
    Add(std::move(e));
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      take();
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  // Takes a last line that has no line end.
  if (!cur.empty()) take();
}

void TKorvCallMeList::WriteToReply(TKorvMemMsgFile& reply) const {
  try {
    // The reply shows the values of a section in reverse order of writing, CallmeByCmd first and
    // Count last, so reordering these calls changes its bytes.
    for (const Switch& s : kSwitches) reply.WriteBool("Common", s.Name, this->*s.Field);
    reply.WriteInteger("NotifyMsg", "Count", Count());
    for (int i = 0; i < Count(); ++i) reply.WriteString("NotifyMsg", "Entry" + std::to_string(i), Get(i)->GetText());
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kCallMeWriteError) + e.what());
  }
}
