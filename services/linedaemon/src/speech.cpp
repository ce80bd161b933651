// The speech word table and the speech parameter header of a TP1000 port.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/sysroot.h"
#include "linedaemon/daemon.h"
#include "linedaemon/letter.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "korv/registry.h"

namespace korv::linedaemon {

namespace {

// The words of a line: split at blanks, tabs, CR and LF, double-byte
// characters kept whole (the text is UTF-8 here).
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

void Fail(const char* func, int code, int rc, int exitcode) {
  DmErr& e = Dm().dm_err;
  std::snprintf(e.func, sizeof e.func, "%s", func);
  e.code = code;
  e.rc = rc;
  e.exitcode = exitcode;
  e.errnum = errno;
}

}  // namespace

int mdmn_speechset_init() {
  static const char* fn = "mdmn_speechset_init";
  LdState& d = Dm();
  const std::string path = (korv::SystemDir() / "speechtalk.wrd").string();
  // UTF-8 or CP932, as an operator may have written it.
  std::vector<std::string> lines;
  if (!ReadTextLines(path, lines, 1023)) {
    Log("%s:fopen(%s) error.errno=%d", fn, path.c_str(), errno);
    Fail("fopen", 30, errno, 11);
    return -1;
  }
  int section = -1;  // 0 delete, 1 change
  for (const std::string& raw : lines) {
    const std::vector<std::string> w = Words(raw);
    if (w.empty()) continue;
    if (w[0] == "[DeleteWord]") {
      section = 0;
      continue;
    }
    if (w[0] == "[ChangeWord]") {
      section = 1;
      continue;
    }
    if (section < 0) continue;
    auto* e = new (std::nothrow) TalkWord{};
    if (!e) {
      Log("%s:GlobalAlloc(%d) error.:%d", fn, static_cast<int>(sizeof(TalkWord)), ENOMEM);
      Fail("malloc", 10, ENOMEM, 10);
      return -1;
    }
    // Words longer than 256 characters are cut.
    std::string word = korv::codec::TruncateUtf8ForCp932(w[0], 256);
    word.resize(korv::codec::CutUtf8(word, sizeof e->tw_word - 1));
    std::memcpy(e->tw_word, word.data(), word.size());
    e->tw_wordlen = static_cast<int32_t>(word.size());
    e->tw_kind = section;
    if (section == 1 && w.size() > 1) {
      std::string repl = korv::codec::TruncateUtf8ForCp932(w[1], 256);
      repl.resize(korv::codec::CutUtf8(repl, sizeof e->tw_repl - 1));
      std::memcpy(e->tw_repl, repl.data(), repl.size());
      e->tw_repllen = static_cast<int32_t>(repl.size());
    }
    ChainAppend(e, &d.dm_talk_words);
  }
  // The voice settings live one level above the product root.
  std::string root(korv::reg::kProductRoot);
  const std::string key = root.substr(0, root.rfind('\\')) + "\\Zoradozerez";
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Open(key, k);
  auto v = [&k](const char* name, int def) {
    uint32_t value = 0;
    if (!k || k->GetDword(name, value) != korv::reg::Status::Ok) return def;
    return static_cast<int>(value);
  };
  const int V = v("VoiceType", 1), H = v("Tone", 4), P = v("Volume", 7), T = v("Speed", 4), A = v("Accent", 1),
            D = v("RuleForNumeral", 0);
  std::string head = d.ModemType == kTpSerial
                         ? Fmt("{V%d}{H%d}{P%d}{T%d}{A%d}[D%d]{U%d}", V, H, P, T, A, D, v("UnvoicedVowel", 0))
                         : Fmt("{V%d}{H%d}{P%d}{T%d}{A%d}[D%d]", V, H, P, T, A, D);
  // A header that would be longer than 31 characters is cut.
  if (head.size() > 31) head.resize(31);
  d.dm_tp_speechhead = head;
  return 0;
}

}  // namespace korv::linedaemon
