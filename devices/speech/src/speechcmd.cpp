// speechcmd: the text-to-speech command of the "Notify" and "Talk"
// requests: speechcmd -f <file> [-m speech] [--force-delete]. It speaks the
// file (CP932 text) on the default audio device, one request at a time
// with speechtalk, and with --force-delete removes the file afterwards,
// also when it could not be spoken. Exit codes: 0 spoken, 1 the file is
// missing or unreadable, 2 bad command line, 3 the speech failed.
#include <cstdio>
#include <cstring>
#include <string>

#include "korv/sync.h"
#include "speech/speech.h"

int main(int argc, char** argv) {
  std::string file, mode = "speech";
  bool forceDelete = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-f" && i + 1 < argc) file = argv[++i];
    else if (a == "-m" && i + 1 < argc) mode = argv[++i];
    else if (a == "--force-delete") forceDelete = true;
    else {
      std::fprintf(stderr, "speechcmd: unknown argument [%s]\n", a.c_str());
      return 2;
    }
  }
  if (file.empty() || mode != "speech") {
    std::fprintf(stderr, "usage: speechcmd -f <file> [-m speech] [--force-delete]\n");
    return 2;
  }
  int rc = 0;
  {
    auto mutex = korv::NamedMutex::Create(korv::speech::kRequestMutex, false);
    const korv::WaitResult w = mutex ? mutex->Lock(korv::kInfinite) : korv::WaitResult::Failed;
    const bool held = w == korv::WaitResult::Signaled || w == korv::WaitResult::Abandoned;
    std::string text, detail;
    const auto read = korv::speech::ReadTextFile(file, text);
    if (read != korv::speech::ReadResult::Ok) {
      std::fprintf(stderr, "speechcmd: cannot read [%s]\n", file.c_str());
      rc = 1;
    } else if (korv::speech::SpeakText(text, &detail) != korv::speech::SpeakResult::Ok) {
      std::fprintf(stderr, "speechcmd: speech failed (%s)\n", detail.c_str());
      rc = 3;
    }
    if (held) mutex->Unlock();
  }
  if (forceDelete) std::remove(file.c_str());
  return rc;
}
