// fuzz-libs: dialcmdcore
// Notify-information files (-nif) as the dial restriction reads their net
// lines and as the command prints them into its copy, with and without -nik
// keys.
#include <cstddef>
#include <cstdint>
#include <string>

#include <unistd.h>

#include "fuzz_support.h"
#include "options.h"
#include "request_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  korv::fuzz::Installation();
  const std::string file = (korv::fuzz::Scratch() / "info.nif").string();
  korv::fuzz::WriteFile(file, data + 1, size - 1);
  dialcmd::RequestOptions o;
  if (data[0] & 1) {
    o.given[dialcmd::O_nik] = 1;
    o.Val(dialcmd::O_nik) = "key1+key2";
  }
  dialcmd::RequestCommand cmd;
  std::string list;
  cmd.CollectNotifyInfoNets(file, o, list);
  o.given[dialcmd::O_nif] = 1;
  o.Val(dialcmd::O_nif) = file;
  std::string copy;
  if (cmd.PrintNotifyInfoFile(o, copy)) {
    KORV_FUZZ_CHECK(!copy.empty());
    ::unlink(copy.c_str());
  }
  return 0;
}
