// End-of-run actions: up to two configured commands and one sound, chosen
// by the action and the exit code. Commands are split into words and
// started as argument vectors; a WAV file is played by aplay, a MIDI file by
// the audio/midi handler of the mailcap database. Nothing here changes the
// exit code.
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "internal.h"
#include "korv/cmdline.h"
#include "korv/path.h"
#include "korv/process.h"

namespace lampdrv {

namespace {

bool Start(Run& run, const std::vector<std::string>& argv, const std::string& shown) {
  if (argv.empty()) return false;
  korv::SpawnOptions so;
  so.stdinSpec = korv::StdioSpec::Null();
  so.stdoutSpec = korv::StdioSpec::Null();
  so.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto p = korv::Process::Spawn(argv, so, &err);
  if (!p) {
    run.Dbg("%s: CreateProcess() Error. Code = %d, Command = %s", "Create_Process", err.code, shown.c_str());
    run.ConMsg(800, shown.c_str());
    return false;
  }
  p->Detach();
  run.Dbg("%s: Execute Command. [%s]", "Create_Process", shown.c_str());
  return true;
}

void StartCommand(Run& run, const std::string& line) {
  auto words = korv::SplitCommandWords(line);
  if (words.empty()) return;
  words[0] = korv::path::MapWindowsPath(words[0]);
  Start(run, words, line);
}

// The first mailcap entry for audio/midi (RFC 1524 search path: MAILCAPS,
// else ~/.mailcap and /etc/mailcap): its command with %s replaced per word.
std::vector<std::string> MidiHandler(const std::string& file) {
  std::vector<std::string> paths;
  if (const char* env = std::getenv("MAILCAPS")) {
    std::stringstream ss(env);
    std::string p;
    while (std::getline(ss, p, ':'))
      if (!p.empty()) paths.push_back(p);
  } else {
    if (const char* home = std::getenv("HOME")) paths.push_back(std::string(home) + "/.mailcap");
    paths.push_back("/etc/mailcap");
  }
  for (auto& p : paths) {
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      size_t semi = line.find(';');
      if (semi == std::string::npos) continue;
      std::string type = line.substr(0, semi);
      while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
      for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (type != "audio/midi" && type != "audio/*") continue;
      std::string rest = line.substr(semi + 1);
      size_t next = rest.find(';');
      std::string cmd = next == std::string::npos ? rest : rest.substr(0, next);
      auto words = korv::SplitCommandWords(cmd);
      if (words.empty()) continue;
      bool used = false;
      for (auto& w : words) {
        size_t pos = w.find("%s");
        if (pos != std::string::npos) {
          w.replace(pos, 2, file);
          used = true;
        }
      }
      if (!used) words.push_back(file);
      return words;
    }
  }
  return {};
}

void PlaySound(Run& run, const std::string& pathText) {
  std::string path = korv::path::MapWindowsPath(pathText);
  std::string ext;
  if (size_t dot = path.find_last_of('.'); dot != std::string::npos) ext = path.substr(dot);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".mid") {
    auto argv = MidiHandler(path);
    if (argv.empty()) {
      run.Dbg("%s: There is no association for the specified file type. MIDI = %s", "Play_MIDI_Sound", path.c_str());
      run.ConMsg(701);
      return;
    }
    std::string shown;
    for (auto& w : argv) shown += (shown.empty() ? "" : " ") + w;
    Start(run, argv, shown);
    return;
  }
  std::ifstream probe(path);
  if (!probe) {
    run.Dbg("%s: PlaySound( %s ) Error. Code = %d", "Play_Sound", path.c_str(), 2);
    run.ConMsg(700, path.c_str());
    return;
  }
  std::string aplay = korv::FindProgram("aplay");
  korv::SpawnOptions so;
  so.stdinSpec = korv::StdioSpec::Null();
  so.stdoutSpec = korv::StdioSpec::Null();
  so.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto p = aplay.empty() ? nullptr : korv::Process::Spawn({aplay, "-q", path}, so, &err);
  if (!p) {
    run.Dbg("%s: PlaySound( %s ) Error. Code = %d", "Play_Sound", path.c_str(), aplay.empty() ? 2 : err.code);
    run.ConMsg(700, path.c_str());
    return;
  }
  p->Detach();
}

}  // namespace

void RunEndActions(Run& run, int exitCode) {
  int visible = -1, hidden = -1, sound = -1;
  int action = run.cmd.action;
  if (exitCode != 0) {
    visible = kCommand3, hidden = kHiddenError, sound = kSound3;
  } else if (action == kOn || action == kBlink) {
    visible = kCommand1, hidden = kHiddenOn, sound = kSound1;
  } else if (action == kOff) {
    visible = kCommand2, hidden = kHiddenOff, sound = kSound2;
  } else {
    return;
  }
  if (!run.endTexts[visible].empty()) StartCommand(run, run.endTexts[visible]);
  if (!run.endTexts[hidden].empty()) StartCommand(run, run.endTexts[hidden]);
  if (!run.endTexts[sound].empty()) PlaySound(run, run.endTexts[sound]);
}

}  // namespace lampdrv
