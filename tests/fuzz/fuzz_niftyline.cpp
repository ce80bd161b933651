// fuzz-libs: korvlinedaemon,commiolib,regreadlib,logcore
// What the pager-mail service and the modem answer the line daemon on a
// connected data call, on a serial line (a pseudo-terminal whose answers
// go out one at a time, whenever the daemon waits), on a "korvinit
// create" installation with the site's service account and dialogue
// script: the service's lines as the dialogue's reader takes them, the
// modem's replies to the script's AT commands, and whole dialogues that
// hand a mail or fax letter over. The first byte picks what is read
// (bits 0-1), the text a line is searched for (bits 2-3), the dialogue
// log (bit 4) and the letter's limit of lines (bit 5); the rest are the
// successive answers, split at "\xffNF".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "daemon_line.h"
#include "fuzz_support.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "linedaemon/letter.h"
#include "linedaemon/modem.h"
#include "linedaemon/nifty.h"
#include "linedaemon/state.h"
#include "logcore.h"

namespace {

namespace fs = std::filesystem;
namespace ld = korv::linedaemon;

constexpr const char* kLogFile = "fuzzniftyline.log";
constexpr const char* kUser = "korvuser";
constexpr const char* kPassword = "s3cret!Pw";
constexpr int kPort = 3;
const char* const kRoad = "ROOT\\Setting\\NIFTY\\ROAD\\standard";

// The site's dialogue with the service: log in, hand the letter over, log
// out; a failure takes the error exit.
constexpr const char* kScript =
    "# pager-mail service: log in, hand the letter over, log out\n"
    "-endline \\CR\\LF\n"
    "-loging 603\n"
    "-error_exit fail\n"
    "-AT ATS0=0 OK LEVEL1\n"
    "-find 20 \"ID:\"\n"
    "-write \\uid\n"
    "-find 10 \"Password:\"\n"
    "-write \\pwd\n"
    "-find1 10 \"LOGIN OK\" in \"LOGIN NG\" fail\n"
    ": in\n"
    "-if nofax mail\n"
    "-write FAX\n"
    "-find 10 \"LETTER>\"\n"
    "-putmail \\file LEVEL1 fax\n"
    "-goto sent\n"
    ": mail\n"
    "-write MAIL\n"
    "-find 10 \"LETTER>\"\n"
    "-putmail \\file\n"
    ":sent\n"
    "-write \".\"\n"
    "-find 30 \"送信完了\"\n"
    "-checkpoint\n"
    "-write BYE\n"
    "-find 10 \"さようなら\"\n"
    "-loging 606\n"
    "-bye\n"
    ":fail\n"
    "-loging 606\n"
    "-bye\n";

struct Setup {
  korv::fuzz::DaemonSettings daemon;
  fs::path letter;
  Setup() {
    const fs::path inst = korv::fuzz::KorvinitInstallation();
    // The site's access point road with its script, read through the
    // settings file the notification service writes at its start.
    if (!korv::test::OwnPagerRoad("standard", "data\\nifty\\main.scr", 4)) std::abort();
    fs::create_directories(inst / "service/data/nifty");
    korv::fuzz::WriteFile(inst / "service/data/nifty/main.scr", CrLf(kScript));
    letter = korv::fuzz::Scratch() / "letter.txt";
    korv::fuzz::WriteFile(letter, CrLf("Subject: 障害通知 ~notifynumber~\n利用者 ~UserName~ 様\n"
                                       "ディスク容量が閾値を超えました。\n対象: srv01 /var\n"));
    daemon.Load(inst);
  }
  static std::string CrLf(const std::string& utf8) {
    std::string out;
    for (char c : utf8) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return korv::codec::TextToCp932(out);
  }
};

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the dialogue's reader hands on: no line end, no control character
// but tab and backspace, and no more than the line buffer's bytes (each
// stored byte three bytes of UTF-8 at most).
bool IsServiceText(const std::string& s, size_t storedMax) {
  for (unsigned char c : s)
    if (c < 28 && c != '\t' && c != '\b') return false;
  return s.size() <= 3 * storedMax;
}

// Whether the service's bytes could make up the password in what the
// daemon logs: the reader drops control bytes and the decoder may drop a
// stray lead byte, so any three of its characters in a row among the
// service's printable bytes count.
bool CouldEchoPassword(const std::string& sent) {
  std::string printable;
  for (unsigned char c : sent)
    if (c >= 0x20 && c < 0x7F) printable += static_cast<char>(c);
  const std::string pw = kPassword;
  for (size_t i = 0; i + 3 <= pw.size(); ++i)
    if (printable.find(pw.substr(i, 3)) != std::string::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1) return 0;
  const int what = data[0] & 3;
  static const char* const kLookFor[] = {"", "Password:", "送信完了", "NO CARRIER"};
  const std::string lookFor = kLookFor[(data[0] >> 2) & 3];
  const bool dialogueLog = data[0] & 0x10;
  const std::vector<std::string> answers = korv::fuzz::Pieces(data + 1, size - 1, "\xff" "NF");
  std::string sent;  // all the service sent
  for (const std::string& a : answers) sent += a;

  std::error_code ec;
  fs::remove(korv::logcore::LogFilePath("Fax", ""), ec);
  ld::LdState& d = korv::fuzz::FreshDaemon(setup.daemon, kPort, kLogFile);
  d.ModemType = ld::kDataModem;
  korv::notify::CONFIG& c = ld::Cfg();
  std::snprintf(c.nifty_uid, sizeof c.nifty_uid, "%s", kUser);
  std::snprintf(c.debug, sizeof c.debug, "%s", dialogueLog ? "100000" : "000000");
  if (data[0] & 0x20) c.FAX_max = 2;
  ld::NiftySettings& n = ld::Nifty();
  n.loaded = true;
  n.road = kRoad;
  n.password = kPassword;
  d.dm_mrb = KorvMrb{};
  d.dm_mrb.mrb_id = 41;
  ld::Letter() = ld::LetterTransContext{};
  ld::Letter().id = 41;
  for (const auto& e : fs::directory_iterator(ld::TempFolder(), ec))
    if (e.path().filename().string().rfind("nmail", 0) == 0 || e.path().filename().string().rfind("sndfax", 0) == 0)
      fs::remove(e.path(), ec);

  korv::fuzz::PtyPeer line(answers);
  const int ch = korv::fuzz::OpenDaemonLine(line);

  if (what == 0) {
    // The service's lines, one after the other, as a -find takes them.
    for (int i = 0; i < 8; ++i) {
      std::string out = "untouched";
      const int r = ld::bel_nifty_getrc(ch, out, 5, lookFor);
      KORV_FUZZ_CHECK(r == 0 || r == -1 || r == -2 || r == -3);
      if (r == -1) break;
      KORV_FUZZ_CHECK(IsServiceText(out, 4093));
      if (r == -3) KORV_FUZZ_CHECK(out == "NO CARRIER");
    }
  } else if (what == 1) {
    // The modem's replies to the script's AT commands.
    for (int i = 0; i < 8; ++i) {
      std::string out = "untouched";
      const int r = ld::bel_nifty_getrc_2(ch, out, 1);
      KORV_FUZZ_CHECK(r == 0 || r == -1);
      if (r != 0) break;
      KORV_FUZZ_CHECK(!out.empty() && out.find_first_of("\r\n") == std::string::npos);
      KORV_FUZZ_CHECK(out.size() <= 3 * 62);
      KORV_FUZZ_CHECK(out.rfind("CONNECT", 0) != 0 || out == "CONNECT");
    }
  } else {
    // A whole dialogue: a mail letter, or a fax letter to a fax number.
    const std::string destination = what == 2 ? "INET:taro@example.com" : "F0311113333";
    bool checkpoint = false;
    const int r = ld::belniftyml(destination, setup.letter.string(), "0312340000", 3, "TOKYO", checkpoint);
    KORV_FUZZ_CHECK(r == 0 || r == -1);
    // The password goes to the service alone: masked in the dialogue log,
    // absent from the daemon's and the service's logs (unless the service
    // itself could have sent it back).
    if (!CouldEchoPassword(sent)) {
      for (const auto& e : fs::directory_iterator(ld::TempFolder(), ec))
        if (e.path().filename().string().rfind("nmail", 0) == 0)
          KORV_FUZZ_CHECK(Read(e.path()).find(kPassword) == std::string::npos);
      KORV_FUZZ_CHECK(Read(korv::logcore::LogFilePath("System", kLogFile)).find(kPassword) == std::string::npos);
      KORV_FUZZ_CHECK(Read(korv::logcore::LogFilePath("Fax", "")).find(kPassword) == std::string::npos);
    }
    // No more letter lines than the limit: with two, the destination and
    // the subject.
    const std::string written = line.Written();
    if (data[0] & 0x20) KORV_FUZZ_CHECK(written.find("srv01") == std::string::npos);
  }

  korv::fuzz::EndDaemonInput();
  return 0;
}
