// fuzz-libs: cmdexobj
// The protocol header scanner on an arbitrary received file: every header
// of the vocabulary permitted, both source kinds, block files written.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cmdex.h"
#include "fuzz_support.h"
#include "korv/profile.h"

// The same bytes are scanned from memory and laid down as received.txt, whose path goes along with
// the call. The commands that come back are checked, then the temp folder is emptied so that the
// next input starts without this one's files.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    const auto inst = korv::fuzz::Installation();
    std::filesystem::create_directories(inst / "program");
    const std::string ini = (inst / "program" / "korvane.ini").string();
    // Runs once per process, before the first scan: both keys go into each of the 14 sections, 28
    // writes in all.
    for (const char* s : {"_$Command_Execution", "_$ZoradOzerez_Execution", "_$SaveFile_Filename", "_$Subject",
                          "_$Encode_File", "_$Decode_File", "_$Relay_Switching_ON", "_$Relay_Switching_OFF",
                          "_$Received_FileDelete", "_$InternetFAX", "_$dialcmd_attachfile", "_$dialcmd",
                          "_$WBHAdministratorCommand", "_$UserExitCommand"})
      for (const char* k : {"AllowMailProtocolHeader", "AllowMsgProtocolHeader"}) korv::profile::WriteString(ini, s, k, "1");
    return true;
  }();
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto file = korv::fuzz::Scratch() / "received.txt";
  korv::fuzz::WriteFile(file, data, size);
  std::vector<korv::cmdex::Command> out;
  // The first byte picks the source kind and stays part of the text. A text that opens with '_'
  // (0x5F) is thus kind 1, while one with a line feed (0x0A) before its header is kind 0. An empty
  // input is kind 0, and data[0] is not read.
  const int rc = korv::cmdex::RetrvCommand(text, size > 0 ? (data[0] & 1) : 0, file.string(), "_$Command_Execution", out);
  KORV_FUZZ_CHECK(rc == 0 || rc == 1);
  for (const auto& c : out) {
    KORV_FUZZ_CHECK(!c.name.empty());
    KORV_FUZZ_CHECK(c.name.rfind("_$", 0) == 0);
  }
  // Block files and read-aloud copies are the scanner's only traces.
  std::error_code ec;
  // With ec given, a temp folder that is not there makes the loop run zero times instead of
  // throwing.
  for (const auto& e : std::filesystem::directory_iterator(korv::fuzz::Installation() / "temp", ec))
    std::filesystem::remove(e.path(), ec);
  return 0;
}
