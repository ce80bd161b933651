// speechtalk: reads a text file aloud, one request at a time across
// processes; "-d" as the second argument deletes the file afterwards. There
// is no window: error messages go to standard error (exit code 1).
#include <cstdio>
#include <cstring>
#include <string>

#include "korv/front.h"
#include "korv/sync.h"
#include "speech/speech.h"

namespace {
int Error(const char* text) {
  std::fprintf(stderr, "Error: %s\n", text);
  korv::front::Because(text);
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"speechtalk", "usage: speechtalk <text file> [-d]\n"
    "Reads the text file aloud, one request at a time; -d deletes it afterwards.\n"
    "Exit code 0, 1 on an error (its text on standard error).", 1})) return *end;
  if (argc < 2) return Error("Error specified file not exist");
  const std::string file = argv[1];
  const bool remove = argc > 2 && std::strcmp(argv[2], "-d") == 0;
  auto mutex = korv::NamedMutex::Create(korv::speech::kRequestMutex, false);
  if (!mutex) return Error("Error creating voice-text Object(CoCreateInstance), app will terminate.");
  const korv::WaitResult w = mutex->Lock(korv::kInfinite);
  if (w != korv::WaitResult::Signaled && w != korv::WaitResult::Abandoned)
    return Error("Error creating voice-text Object(CoCreateInstance), app will terminate.");
  std::string text;
  int rc = 0;
  switch (korv::speech::ReadTextFile(file, text)) {
    case korv::speech::ReadResult::Missing:
      rc = Error("Error specified file not exist");
      break;
    case korv::speech::ReadResult::IoError:
      rc = Error("Error file i/o");
      break;
    case korv::speech::ReadResult::Ok: {
      std::string detail;
      const auto r = korv::speech::SpeakText(text, &detail);
      if (r == korv::speech::SpeakResult::EngineError)
        rc = Error("Error creating voice-text Object(CoCreateInstance), app will terminate.");
      else if (r == korv::speech::SpeakResult::AudioError)
        rc = Error(("Error audio output " + detail).c_str());
      if (remove && std::remove(file.c_str()) != 0) rc = Error("Error file i/o");
      break;
    }
  }
  mutex->Unlock();
  return rc;
}
