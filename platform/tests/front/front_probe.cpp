// A command program for the front line's tests:
//   front_probe [--help|--version|<words>...]
// KORV_PROBE_LINES: "file|text|public" entries separated by ';' noted as log
// lines; KORV_PROBE_BECAUSE: a reason given; KORV_PROBE_EXIT: the code it
// ends with (by exit); KORV_PROBE_STRAY: take no arguments; KORV_PROBE_OK:
// the code of a run that went well.
#include <cstdlib>
#include <string>

#include "korv/front.h"

int main(int argc, char** argv) {
  const char* stray = std::getenv("KORV_PROBE_STRAY");
  const char* ok = std::getenv("KORV_PROBE_OK");
  korv::front::Program p{.name = "front_probe",
                         .usage = "usage: front_probe [<word>...]\nA probe.\n",
                         .noInstallation = 7,
                         .strayArgument = stray ? 2 : -1,
                         .okCodes = ok ? 1u << std::atoi(ok) : 1u,
                         .options = stray ? std::string_view(stray) : std::string_view()};
  if (auto end = korv::front::Begin(argc, argv, p)) return *end;
  std::string lines = std::getenv("KORV_PROBE_LINES") ? std::getenv("KORV_PROBE_LINES") : "";
  while (!lines.empty()) {
    const size_t cut = lines.find(';');
    const std::string entry = lines.substr(0, cut);
    lines = cut == std::string::npos ? std::string() : lines.substr(cut + 1);
    const size_t a = entry.find('|'), b = entry.rfind('|');
    korv::front::NoteLogLine(entry.substr(0, a), entry.substr(a + 1, b - a - 1), entry.substr(b + 1) == "1");
  }
  if (const char* because = std::getenv("KORV_PROBE_BECAUSE")) korv::front::Because(because);
  std::exit(std::getenv("KORV_PROBE_EXIT") ? std::atoi(std::getenv("KORV_PROBE_EXIT")) : 0);
}
