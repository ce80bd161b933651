#include "wavplaylib.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "korv/process.h"

namespace {

bool HasPlaybackDevice() {
  const char* dir = std::getenv("KORVANE_SND_DIR");  // tests point it at a tree of their own
  DIR* d = ::opendir(dir && *dir ? dir : "/dev/snd");
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.compare(0, 4, "pcmC") == 0 && n.back() == 'p') found = true;
  }
  ::closedir(d);
  return found;
}

}  // namespace

extern "C" int WavPlay_PlayFile(const char* file, int flags) {
  (void)flags;
  if (!file || !*file) return WAVPLAY_E_NOFILE;
  int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return WAVPLAY_E_NOFILE;
  char head[12];
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return WAVPLAY_E_NOTWAV;
  if (!HasPlaybackDevice()) return WAVPLAY_E_NODEVICE;
  const std::string player = korv::FindProgram("aplay");
  if (player.empty()) return WAVPLAY_E_SYSTEM;
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn({player, "-q", file}, o);
  if (!p) return WAVPLAY_E_SYSTEM;
  auto st = p->Wait(10 * 60 * 1000);
  if (!st) {
    p->Terminate(1000, SIGKILL);
    return WAVPLAY_E_PLAY;
  }
  return st->Exited() && st->code == 0 ? WAVPLAY_OK : WAVPLAY_E_PLAY;
}

extern "C" int LampSend_PlayFile(const char* file, int flags) { return WavPlay_PlayFile(file, flags); }
