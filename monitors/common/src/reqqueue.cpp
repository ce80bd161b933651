#include "korvmon/reqqueue.h"

#include <unistd.h>

#include <cerrno>

#include "cmdqueue.h"
#include "deskcmdqueue.h"
#include "dialreqlib.h"
#include "kobjlib.h"
#include "korv/path.h"
#include "korv/text.h"

namespace korv::mon {

namespace {

std::vector<const char*> CArgs(const std::vector<std::string>& argv) {
  std::vector<const char*> v;
  v.reserve(argv.size() + 1);
  for (const auto& a : argv) v.push_back(a.c_str());
  v.push_back(nullptr);
  return v;
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

}  // namespace

bool QueueCommand(std::string_view tag, const std::vector<std::string>& argv, int flag) {
  if (argv.empty()) {
    errno = EINVAL;
    return false;
  }
  auto v = CArgs(argv);
  const std::string t(tag);
  return MkCmd_MakeCommandExecuteFile(t.c_str(), v.data(), flag, 0) != 0;
}

bool QueueDesktopCommand(std::string_view tag, const std::vector<std::string>& argv, int flag) {
  if (argv.empty()) {
    errno = EINVAL;
    return false;
  }
  auto v = CArgs(argv);
  const std::string t(tag);
  return DeskCmd_MakeCommandExecuteFile(t.c_str(), v.data(), flag) != 0;
}

std::string DisplayCommand(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) out += ' ';
    const std::string& a = argv[i];
    if (a.empty() || a.find_first_of(" \t\"") != std::string::npos) {
      out += '"';
      for (char c : a) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    } else {
      out += a;
    }
  }
  return out;
}

namespace {
int Dial(const LampRequest& l, const std::string* conv) {
  const std::string on = std::to_string(l.switchPattern), autoOff = l.autoOff ? "1" : "0",
                    interval = std::to_string(l.autoOffInterval), com = std::to_string(l.comNo),
                    remote = l.remote ? "1" : "0", type = std::to_string(l.addressType),
                    channel = std::to_string(l.channelNo), maker = std::to_string(l.relayMaker);
  if (conv)
    return KorvDialReqPLampV2(on.c_str(), autoOff.c_str(), interval.c_str(), l.relayNo.c_str(), com.c_str(),
                              remote.c_str(), type.c_str(), l.address.c_str(), l.password.c_str(), channel.c_str(),
                              maker.c_str(), conv->c_str());
  return KorvDialReqPLamp(on.c_str(), autoOff.c_str(), interval.c_str(), l.relayNo.c_str(), com.c_str(),
                          remote.c_str(), type.c_str(), l.address.c_str(), l.password.c_str(), channel.c_str(),
                          maker.c_str());
}
}  // namespace

int DialToPLamp(const LampRequest& lamp) { return Dial(lamp, nullptr); }

int DialToPLampV2(const LampRequest& lamp, int converterType) {
  const std::string conv = std::to_string(converterType);
  return Dial(lamp, &conv);
}

unsigned LampRequestError() { return static_cast<unsigned>(KorvGetLastError()); }

std::string ResolveProgramPath(std::string program, const std::string& installFolder) {
  program = path::MapWindowsPath(ReplaceAll(std::move(program), "~KorvInstPath~", installFolder));
  if (program.size() > 4 && text::EqualNoCase(std::string_view(program).substr(program.size() - 4), ".exe") &&
      ::access(program.c_str(), F_OK) != 0) {
    const std::string bare = program.substr(0, program.size() - 4);
    if (::access(bare.c_str(), F_OK) == 0) return bare;
  }
  return program;
}

}  // namespace korv::mon
