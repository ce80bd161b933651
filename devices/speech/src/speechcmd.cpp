// speechcmd: the text-to-speech command.
//   speechcmd -f <file> [-m speech] [--force-delete]
//   speechcmd -t <text> [-n <count>] [-x]
//   speechcmd -desk -f <file> [-n <count>] [--force-delete] [-x]
// The first form speaks a file (CP932 text) of the "Notify" and "Talk"
// requests, one request at a time with speechtalk, and with --force-delete
// removes the file afterwards, also when it could not be spoken. The second
// speaks the text count times (1 to 30, default 1), a test reading of the
// settings window; with -x it waits its turn behind the requests of the
// desktop message console (the same request lock), else it speaks at once.
// The third is the desktop agent's reading: the file count times (1 to 30;
// less reads it once, more 30 times), behind the request lock (-x is that
// wait, as always here), ended at once by talkstop; --force-delete removes
// only a file of the agent's folders.
// Both read with the saved TP voice and word lists. Exit codes: 0 spoken,
// 1 the file is missing or unreadable, 2 bad command line, 3 the speech failed,
// 4 ended by talkstop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korv/front.h"
#include "deskshell.h"
#include "korv/sync.h"
#include "logcore.h"
#include "speech/speech.h"
#include "speechdata/talk.h"
#include "talkstop.h"

namespace {

constexpr char kUsage[] =
    "usage: speechcmd -f <file> [-m speech] [--force-delete]\n"
    "       speechcmd -t <text> [-n <count>] [-x]\n"
    "       speechcmd -desk -f <file> [-n <count>] [--force-delete] [-x]\n";

int Usage() {
  std::fputs(kUsage, stderr);
  korv::front::Told();
  return 2;
}

// The saved voice and word lists; what cannot be read keeps the defaults.
struct Reading {
  korv::speech::Voice voice;
  std::vector<std::string> notRead;
  std::vector<std::pair<std::string, std::string>> changed;
};

Reading LoadReading(korv::logcore::Log& log) {
  Reading r;
  TKorvTalk talk("");
  try {
    talk.Load();
    r.voice.female = talk.VoiceType != 0;
    r.voice.tone = talk.Tone;
    r.voice.volume = talk.Volume;
    r.voice.speed = talk.Speed;
  } catch (const std::exception& e) {
    LogPrintf(log.Handle(), "reading settings not loaded: %s", e.what());
    try {
      talk.FreeAll();
      talk.NotRead.clear();
      ReadWordFile(talk.WordFile(), talk.NotRead, talk);
    } catch (const std::exception& e2) {
      LogPrintf(log.Handle(), "word file not loaded: %s", e2.what());
    }
  }
  r.notRead = talk.NotRead;
  for (int i = 0; i < talk.Count(); ++i) r.changed.emplace_back(talk.Get(i)->Word, talk.Get(i)->Reading);
  return r;
}

// Holds the request lock while alive (when asked to).
class Turn {
 public:
  explicit Turn(bool wait) {
    if (!wait) return;
    mutex_ = korv::NamedMutex::Create(korv::speech::kRequestMutex, false);
    const korv::WaitResult w = mutex_ ? mutex_->Lock(korv::kInfinite) : korv::WaitResult::Failed;
    held_ = w == korv::WaitResult::Signaled || w == korv::WaitResult::Abandoned;
  }
  ~Turn() {
    if (held_) mutex_->Unlock();
  }

 private:
  std::unique_ptr<korv::NamedMutex> mutex_;
  bool held_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"speechcmd", std::string(kUsage) +
    "Speaks a file or a text. Exit code 0 spoken, 1 the file is missing or\n"
    "unreadable, 2 bad command line, 3 the speech failed, 4 ended by talkstop.\n", 3})) return *end;
  std::string file, mode = "speech", text;
  bool forceDelete = false, haveText = false, behindConsole = false, haveCount = false, desk = false;
  int count = 1;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-desk") == 0) desk = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-f" && i + 1 < argc) {
      file = argv[++i];
    } else if (a == "-m" && i + 1 < argc) {
      mode = argv[++i];
    } else if (a == "--force-delete") {
      forceDelete = true;
    } else if (a == "-t" && i + 1 < argc) {
      text = argv[++i];
      haveText = true;
    } else if (a == "-n" && i + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++i], &end, 10);
      // The console passes the message's repeat count as it stands.
      if (desk && *argv[i] && !*end) n = n < 1 ? 1 : n > 30 ? 30 : n;
      if (!*argv[i] || *end || n < 1 || n > 30) {
        std::fprintf(stderr, "speechcmd: bad count [%s]\n", argv[i]);
        korv::front::Told();
        return 2;
      }
      count = static_cast<int>(n);
      haveCount = true;
    } else if (a == "-x") {
      behindConsole = true;
    } else if (a == "-desk") {
    } else {
      std::fprintf(stderr, "speechcmd: unknown argument [%s]\n", a.c_str());
      korv::front::Told();
      return 2;
    }
  }
  const bool fileForm = !file.empty();
  if (fileForm == haveText || (fileForm && (mode != "speech" || (!desk && (haveCount || behindConsole)))) ||
      (haveText && (forceDelete || desk)))
    return Usage();
  korv::logcore::Log log("System", "speechcmd.log");
  if (haveText) {
    const std::string& utf8 = text;  // arguments are UTF-8 here
    LogPrintf(log.Handle(), "speak text [%s] count %d%s", utf8.c_str(), count, behindConsole ? " after the console" : "");
    const Reading r = LoadReading(log);
    const std::string spoken = korv::speech::ApplyWords(utf8, r.notRead, r.changed);
    Turn turn(behindConsole);
    std::string detail;
    if (korv::speech::SpeakText(spoken, r.voice, &detail, count) != korv::speech::SpeakResult::Ok) {
      std::fprintf(stderr, "speechcmd: speech failed (%s)\n", detail.c_str());
      korv::front::Told();
      LogPrintf(log.Handle(), "speech failed (%s)", detail.c_str());
      return 3;
    }
    return 0;
  }
  int rc = 0;
  {
    std::unique_ptr<korv::talkstop::Reading> reading;
    if (desk) reading = std::make_unique<korv::talkstop::Reading>();
    Turn turn(true);
    std::string content, detail;
    const auto read = korv::speech::ReadTextFile(file, content);
    if (read != korv::speech::ReadResult::Ok) {
      std::fprintf(stderr, "speechcmd: cannot read [%s]\n", file.c_str());
      korv::front::Told();
      rc = 1;
    } else {
      const Reading r = LoadReading(log);
      const auto said = korv::speech::SpeakText(korv::speech::ApplyWords(content, r.notRead, r.changed), r.voice,
                                                &detail, count, reading ? reading->StopTest() : std::function<bool()>());
      if (said == korv::speech::SpeakResult::Stopped) {
        LogPrintf(log.Handle(), "reading of [%s] ended by talkstop", file.c_str());
        rc = 4;
      } else if (said != korv::speech::SpeakResult::Ok) {
        std::fprintf(stderr, "speechcmd: speech failed (%s)\n", detail.c_str());
        korv::front::Told();
        rc = 3;
      }
    }
  }
  // A desktop reading removes only a file of the agent's folders.
  if (forceDelete && desk && !KorDtpIsAgentFile(file.c_str()))
    LogPrintf(log.Handle(), "[%s] is not a file of the desktop agent, kept", file.c_str());
  else if (forceDelete)
    std::remove(file.c_str());
  return rc;
}
