#include "desktop/deskworkers.h"

#include <chrono>
#include <filesystem>

#include "deskcmdqueue.h"
#include "desktop/deskhelpers.h"
#include "desktop/desklog.h"
#include "desktop/deskswitch.h"
#include "desktop/desktrashlist.h"
#include "desktop/dtopregdat.h"
#include "korv/process.h"
#include "korvdat.h"
#include "wavplaylib.h"

namespace korv::desktop {

namespace fs = std::filesystem;

namespace {
const std::string kAgent(kAgentKey);

void SetAgentFlag(const std::string& key, const char* name) {
  TRegistryEx reg;
  if (!reg.OpenKey(kAgent + "\\" + key, true)) return;
  try {
    reg.WriteBool(name, true);
  } catch (const std::exception&) {
  }
}

bool ToInt(const std::string& s, int& out) {
  try {
    size_t used = 0;
    out = std::stoi(s, &used);
    return used == s.size();
  } catch (const std::exception&) {
    return false;
  }
}

void DeleteQueue(const char* routine, const std::string& tag) {
  DtpDebugLog("%s: Start", routine);
  TRegistryEx reg;
  std::string folder;
  if (!reg.OpenKeyReadOnly(kAgent + "\\Setting\\ExeCmd\\" + tag)) {
    DtpErrorLog("%s: exception error occured", routine);
    return;
  }
  try {
    folder = reg.ReadString("FolderName");
  } catch (const std::exception&) {
    DtpErrorLog("%s: exception error occured", routine);
    return;
  }
  const std::string dir = QueueFolder(tag);
  DtpDebugLog("%s: DelStart", routine);
  if (!dir.empty()) DeleteFilesInFolder(dir, routine);
  DtpDebugLog("%s: End", routine);
}
}  // namespace

void ExecutePlayBeep(const std::string& pattern, int repeat, const std::function<void(int, int)>& tone) {
  DtpDebugLog("%s: Start(pattern=%s)(RepeatCount=%d)", "ExecutePlayBeep", pattern.c_str(), repeat);
  SetBeepStopped(false);
  const std::vector<std::string> list = KorvSplitCommaText(pattern);
  int openRc = WAVPLAY_OK;
  WavPlayTone device = tone ? nullptr : WavPlay_ToneOpen(&openRc);
  bool stopped = false;
  for (int pass = 1; !stopped; ++pass) {
    bool played = false;
    for (size_t j = 0; j + 1 < list.size(); j += 2) {
      int freq = 0, ms = 0;
      if (!ToInt(list[j], freq) || !ToInt(list[j + 1], ms) || ms < 0) continue;
      played = true;
      if (tone) {
        tone(freq, ms);
      } else {
        const int rc = device ? WavPlay_ToneStep(device, freq, ms) : openRc;
        if (rc != WAVPLAY_OK) {
          DtpDebugLog("%s: WARNING: Beep() failed. (LE:0x%08X)", "ExecutePlayBeep", static_cast<unsigned>(rc));
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
      }
      if (IsBeepStopped()) {
        stopped = true;
        break;
      }
    }
    // A pattern with nothing to play would spin forever when endless.
    if (!played) break;
    if (repeat > 0 && pass >= repeat) break;
  }
  if (device) WavPlay_ToneClose(device);
  SetBeepStopped(false);
}

std::string QueueFolder(const std::string& tag) {
  TRegistryEx reg;
  if (!reg.OpenKeyReadOnly(kAgent + "\\Setting\\ExeCmd\\" + tag)) return {};
  std::string folder;
  try {
    folder = reg.ReadString("FolderName");
  } catch (const std::exception&) {
    return {};
  }
  if (!IsPlainAttachedName(folder) || TKorvDtopRegDat::GetInstallDir().empty()) return {};
  return TKorvDtopRegDat::GetInstallDir() + "/ExeCmd/" + folder;
}

bool ExecutebyExecmd(const std::vector<std::string>& argv, const std::string& tag) {
  std::vector<const char*> v;
  for (const auto& a : argv) v.push_back(a.c_str());
  v.push_back(nullptr);
  std::string shown;
  for (const auto& a : argv) shown += (shown.empty() ? "\"" : " \"") + a + "\"";
  if (DeskCmd_MakeCommandExecuteFile(tag.c_str(), v.data(), 0)) {
    DtpDebugLog("%s: Success(%s)(%s)", "ExecutebyExecmd", tag.c_str(), shown.c_str());
    return true;
  }
  const int le = errno;
  DtpErrorLog("%s: Failure(%s)(%s)(LE:%u)", "ExecutebyExecmd", tag.c_str(), shown.c_str(), static_cast<unsigned>(le));
  errno = le;
  return false;
}

void DeleteWavPlayList() { DeleteQueue("DeleteWavPlayList", "Sound"); }
void DeleteSpeechcmdList() { DeleteQueue("DeleteSpeechcmdList", "Talk"); }

void WavplayerStop() {
  TRegistryEx reg;
  if (!reg.OpenKey(std::string(kKorvRootKey) + "\\Setting\\SoundPlay", true)) {
    DtpErrorLog("%s: error(%s)", "WavplayerStop", "the key cannot be opened");
    return;
  }
  try {
    reg.WriteBool("StopSndpl", true);
  } catch (const std::exception& e) {
    DtpErrorLog("%s: error(%s)", "WavplayerStop", e.what());
  }
}

void SpeechcmdStop() {
  const std::string prog = TKorvDtopRegDat::GetProgramDir() + "/talkstop";
  if (!DtpCreateProcess({prog}))
    DtpErrorLog("%s: Failed to execute process.(LE:%d, file:%s)", "SpeechcmdStop", errno, prog.c_str());
}

void ExecuteSpeechset() {
  if (!DtpCreateProcess({TKorvDtopRegDat::GetProgramDir() + "/speechset"}))
    DtpErrorLog("%s: Speechset.exe execute error", "ExecuteSpeechset");
}

// ---------------------------------------------------------------------------

TKorvDeskWorkerThreads::TKorvDeskWorkerThreads(TKorvDeskTopEnv& env) : env_(env) {
  beep_.thread = std::thread([this] { Loop(beep_, "PlayBeep"); });
  wav_.thread = std::thread([this] { Loop(wav_, "PlayWavFile"); });
  talk_.thread = std::thread([this] { Loop(talk_, "ReadTextMessage"); });
}

TKorvDeskWorkerThreads::~TKorvDeskWorkerThreads() { EndAll(); }

void TKorvDeskWorkerThreads::Loop(Queue& q, const char* tag) {
  DtpDebugLog("%s: Start", tag);
  for (;;) {
    std::function<void()> f;
    {
      std::unique_lock l(q.m);
      q.cv.wait(l, [&] { return q.end || !q.items.empty(); });
      if (q.items.empty()) break;
      f = std::move(q.items.front());
      q.items.pop_front();
    }
    f();
    DtpDebugLog("%s: go on next msg", tag);
  }
  DtpDebugLog("%s: we received WM_DTOPEND", tag);
  DtpDebugLog("%s: End", tag);
}

void TKorvDeskWorkerThreads::Post(Queue& q, std::function<void()> f) {
  std::lock_guard l(q.m);
  if (q.end) return;
  q.items.push_back(std::move(f));
  q.cv.notify_one();
}

void TKorvDeskWorkerThreads::End(Queue& q) {
  {
    std::lock_guard l(q.m);
    q.end = true;
    q.cv.notify_one();
  }
  if (q.thread.joinable()) q.thread.join();
}

void TKorvDeskWorkerThreads::EndAll() {
  End(talk_);
  End(wav_);
  End(beep_);
}

void TKorvDeskWorkerThreads::PostBeep(std::unique_ptr<TKorvBeep> r) {
  std::shared_ptr<TKorvBeep> rec(std::move(r));
  Post(beep_, [this, rec] {
    if (env_.GetNoBeep(false)) {
      DtpDebugLog("%s: Now beep is holded", "PlayBeep");
      return;
    }
    ExecutePlayBeep(rec->Pattern, rec->Repeat);
  });
}

void TKorvDeskWorkerThreads::PostWav(std::unique_ptr<TKorvWavPlay> r) {
  std::shared_ptr<TKorvWavPlay> rec(std::move(r));
  Post(wav_, [this, rec] { HandleWav(*rec); });
}

void TKorvDeskWorkerThreads::PostSpeech(std::unique_ptr<TKorvSpeechcmd> r) {
  std::shared_ptr<TKorvSpeechcmd> rec(std::move(r));
  Post(talk_, [this, rec] { HandleSpeech(*rec); });
}

void TKorvDeskWorkerThreads::HandleWav(const TKorvWavPlay& r) {
  const char* tag = "PlayWavFile";
  if (!r.Use) return;
  if (r.FileType == 1) {
    DtpDebugLog("%s: [WARNING] Sending sound file via FTP is no longer supported.", tag);
    return;
  }
  std::error_code ec;
  if (r.File.empty() || r.File.size() > 255 || !fs::is_regular_file(fs::symlink_status(r.File, ec))) {
    DtpDebugLog("%s: file(%s) does not exist.", tag, r.File.c_str());
    return;
  }
  if (env_.GetNoWav(false)) {
    DtpDebugLog("%s: Now Wav is holded.so we delele file", tag);
    DeleteOrTrashFile(r.File, tag);
    return;
  }
  DtpDebugLog("%s: bAlwaysWavplayer=%d.Ext=%s", tag, env_.AlwaysWavplayer ? 1 : 0,
              fs::path(r.File).extension().string().c_str());
  WavplayerStop();
  DtpDebugLog("%s: Delete AllWav File", tag);
  DeleteWavPlayList();
  DtpDebugLog("%s: Start regist to trash.dat", tag);
  if (!KorDtpTrashFile(r.File.c_str(), 3)) DtpErrorLog("%s: failure in registing trash.dat", tag);
  DtpDebugLog("%s: End regist to trash.dat", tag);
  DtpDebugLog("%s: Play By wavplayer", tag);
  const std::vector<std::string> argv = {TKorvDtopRegDat::GetProgramDir() + "/wavplayer", "-f", r.File, "-x", "-n",
                                         std::to_string(r.Repeat > 1 ? r.Repeat : 1), "-d"};
  DtpDebugLog("%s: CmdLine=%s -f %s -x -n %s -d", tag, argv[0].c_str(), r.File.c_str(), argv[5].c_str());
  SetAgentFlag("Setting\\PlayWav", "WavplayerExecuted");
  if (!ExecutebyExecmd(argv, "Sound")) DtpErrorLog("%s: Failure in replaying(%u)", tag, static_cast<unsigned>(errno));
}

void TKorvDeskWorkerThreads::HandleSpeech(const TKorvSpeechcmd& r) {
  const char* tag = "ReadTextMessage";
  if (!r.Use) return;
  std::error_code ec;
  if (r.FileType == 1 && (r.File.empty() || !fs::is_regular_file(fs::symlink_status(r.File, ec)))) {
    DtpDebugLog("%s: file(%s) does not exist.", tag, r.File.c_str());
    return;
  }
  if (env_.GetNoRead(false)) {
    DtpDebugLog("%s: Now ReadText is holded.So we delete file", tag);
    DeleteOrTrashFile(r.File, tag);
    return;
  }
  const std::vector<std::string> argv = {TKorvDtopRegDat::GetProgramDir() + "/speechcmd", "-desk", "-f", r.File,
                                         "-n", std::to_string(r.Repeat), "--force-delete", "-x"};
  DtpDebugLog("%s: cmdline->%s -desk -f %s -n %d --force-delete -x", tag, argv[0].c_str(), r.File.c_str(), r.Repeat);
  SetAgentFlag("Setting\\Talk", "SpeechcmdExecuted");
  if (env_.ReadToTheLast) {
    DtpDebugLog("%s: ReadToTheLast is on.", tag);
  } else {
    DtpDebugLog("%s: Execute talkstop and delete under Talk", tag);
    SpeechcmdStop();
    DeleteSpeechcmdList();
  }
  if (!KorDtpTrashFile(r.File.c_str(), 3)) DtpErrorLog("%s: failure in registing trash.dat", tag);
  if (env_.ExeViaDirForSound) {
    DtpDebugLog("%s: use dir for sound.", tag);
    ExecutebyExecmd(argv, "Sound");
  } else {
    DtpDebugLog("%s: use dir for talk.", tag);
    ExecutebyExecmd(argv, "Talk");
  }
}

}  // namespace korv::desktop
