// lampsend (installed also as wavplayer): plays a WAV file.
//   -f <file>   the file ("-F" too); "-l" and other options of its callers
//               are accepted
//   -n <n>      plays it n times (1 to 100, a count outside taken as the
//               nearer bound; default 1)
//   -x          yields to the stop switch: StopSndpl (product Setting\SoundPlay)
//               is cleared at the start and the sound ends as soon as it is set
//   -d          afterwards deletes the file, only a file of the desktop
//               agent's folders (deskshell's rule)
// The exit code is the library's result code (44 when stopped).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "korv/front.h"
#include "deskshell.h"
#include "korv/registry.h"
#include "wavplaylib.h"

namespace {
const std::string kSoundPlay = std::string(korv::reg::kProductRoot) + "\\Setting\\SoundPlay";

void ClearStop() {
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Open(kSoundPlay, key) == korv::reg::Status::Ok && key) key->SetDword("StopSndpl", 0);
}

int StopSet(void*) {
  std::unique_ptr<korv::reg::Key> key;
  uint32_t v = 0;
  return korv::reg::Key::Open(kSoundPlay, key) == korv::reg::Status::Ok && key &&
         key->GetDword("StopSndpl", v) == korv::reg::Status::Ok && v != 0;
}
}  // namespace

constexpr char kUsage[] = "usage: lampsend -f <wav file> [-l] [-n <count>] [-x] [-d]\n";

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"lampsend", std::string(kUsage) +
                                                 "Plays a WAV file. The exit code is the player's result code\n"
                                                 "(44 when stopped).\n",
                                                 1}))
    return *end;
  std::string file;
  bool yield = false, remove = false;
  long count = 1;
  for (int i = 1; i < argc; ++i) {
    if ((std::strcmp(argv[i], "-f") == 0 || std::strcmp(argv[i], "-F") == 0) && i + 1 < argc) {
      file = argv[++i];
    } else if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      char* end = nullptr;
      count = std::strtol(argv[++i], &end, 10);
      // The desktop passes a message's repeat count as it stands.
      if (*argv[i] && !*end) count = count < 1 ? 1 : count > 100 ? 100 : count;
      if (!*argv[i] || *end) {
        std::fprintf(stderr, "lampsend: bad count [%s]\n", argv[i]);
        return 1;
      }
    } else if (std::strcmp(argv[i], "-x") == 0) {
      yield = true;
    } else if (std::strcmp(argv[i], "-d") == 0) {
      remove = true;
    }
  }
  if (file.empty()) {
    std::fputs(kUsage, stderr);
    korv::front::Told();
    return 1;
  }
  if (yield) ClearStop();
  const int rc = WavPlay_PlayFileStop(file.c_str(), 0, static_cast<int>(count), yield ? StopSet : nullptr, nullptr);
  if (rc != WAVPLAY_OK && rc != WAVPLAY_STOPPED)
    std::fprintf(stderr, "lampsend: %s: not played (code %d)\n", file.c_str(), rc);
  if (remove) {
    if (KorDtpIsAgentFile(file.c_str()))
      ::unlink(file.c_str());
    else
      std::fprintf(stderr, "lampsend: %s: not a file of the desktop agent, kept\n", file.c_str());
  }
  return rc;
}
