// fuzz-libs: korvagent,strcipher
// A received message from arbitrary bytes, as the agent service finds it in
// its receive box: a mail fetched by POP3 or a message of another agent,
// with its relay decision, the rewrite of a relayed message, the web-console
// requests and replies (their headers, the reply file), the command mails
// and the save modes. The first byte picks the box (bit 0: the agents' box),
// a relaying agent (bit 1), the save mode (bits 2-4) and the header rule of
// the saved copy (bit 5); the rest is the message file.
//
// Whatever the message says, a scan that succeeds leaves no message in the
// box to be found again, and nothing outside the installation changes.
//
// Not the default installation, on purpose: its program folder is emptied
// for each scan, so the scan's starts of request programs, pop-ups and
// read-aloud fail as they do where those programs are not installed (each
// has a target of its own); and with bit 1 the agent relays (its own
// address and line number set), so the relay decisions and the rewrite are
// reached.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "agent/agent.h"
#include "fuzz_support.h"
#include "korv/profile.h"
#include "korvmail/boxes.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
  fs::path inst, dat;
  korv::fuzz::Outside outside{"outside-agent"};
  std::string boxes[2], inbox, outbox, trash;
  std::unique_ptr<korv::fuzz::TreeSnapshot> installed;
  Setup() {
    inst = korv::fuzz::KorvinitInstallation();
    dat = inst / "service/lib/Network/network.dat";
    fs::create_directories(dat.parent_path());
    boxes[0] = korv::mail::BoxFolder("TempPOP3").value_or("");
    boxes[1] = korv::mail::BoxFolder("TempAgent").value_or("");
    inbox = korv::mail::BoxFolder("InBox").value_or("");
    outbox = korv::mail::BoxFolder("OutBox").value_or("");
    trash = korv::mail::BoxFolder("TrashBox").value_or("");
    for (const std::string* b : {&boxes[0], &boxes[1], &inbox, &outbox, &trash}) {
      if (b->empty()) std::abort();
      fs::create_directories(*b);
    }
    fs::create_directories(inst / "temp");
    // Names a web-console reply might give its file.
    outside.Plant(inst / "temp");
    installed = std::make_unique<korv::fuzz::TreeSnapshot>(inst, std::vector<fs::path>{"log"});
  }
  // Emptied for each scan, put back after it (other targets of the same
  // process may use the installation's programs).
  void EmptyProgramFolder() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(inst / "program", ec)) fs::remove_all(e.path(), ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  const int origin = data[0] & 1;
  setup.EmptyProgramFolder();
  if (data[0] & 2) {
    korv::profile::WriteString(setup.dat.string(), "Own", "Addr", "192.0.2.10:35000");
    korv::profile::WriteString(setup.dat.string(), "Own", "Number", "0312345678");
    korv::profile::WriteString(setup.dat.string(), "MailServer", "Use", "1");
    korv::profile::WriteString(setup.dat.string(), "MailServer", "Address", "korvane@example.com");
  }
  korv::agent::RecvSettings s;
  s.mode = (data[0] >> 2) & 7;  // 0, 5, 6, 7: outside 1-4
  s.noHeader = (data[0] >> 5) & 1;
  s.saveFolder = setup.inbox;
  const std::string& box = setup.boxes[origin];
  korv::fuzz::WriteFile(fs::path(box) / "RM20250101_00001.txt", data + 1, size - 1);
  const bool ok = korv::agent::RecvMailExistCheckAndExec(origin, box, setup.inbox, setup.outbox, setup.trash, s);
  if (ok) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(box, ec)) {
      std::string ext = e.path().extension().string();
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      KORV_FUZZ_CHECK(ext != ".txt");
    }
  }
  setup.outside.Check();
  setup.installed->Restore();
  return 0;
}
