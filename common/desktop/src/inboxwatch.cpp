/*
 * Watches the InBox folder on a thread of its own and turns the request files found there into
 * lamp, beep, sound and speech work. Start opens the named events and launches Run, which waits on
 * three end events and the folder watch, takes at most one .txt file per wake-up, passes it to
 * HandleRequest and then deletes it. On the way out of its loop Run closes the watch and the
 * events, ends the workers and tells the sink which event stopped it. The registry settings must
 * be loaded before Run begins, because the folder is built from the message box path they hold.
 */
#include "desktop/inboxwatch.h"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "desktop/deskdelete.h"
#include "desktop/desklog.h"
#include "desktop/deskswitch.h"
#include "desktop/dtopregdat.h"
#include "korv/folderwatch.h"
#include "korv/profile.h"
#include "korv/sync.h"

namespace korv::desktop {

namespace fs = std::filesystem;

namespace {
constexpr const char* kTag = "KorDeskTop";
bool EndsWithTxt(const char* name) {
  const size_t n = std::strlen(name);
  // The length test keeps name + n - 4 inside the string and refuses a bare ".txt". The match is
  // case-sensitive: a.txt passes, a.TXT does not.
  return n > 4 && std::strcmp(name + n - 4, ".txt") == 0;
}
}  // namespace

std::string GetRecvFile(const std::string& folder) {
  DtpDirMonLog("%s: FindFirst Start", "GetRecvFile");
  DIR* d = ::opendir(folder.c_str());
  DtpDirMonLog("%s: FindFirst End. iRet=%d", "GetRecvFile", d ? 0 : errno);
  // An unreadable folder and a folder without a .txt file both give an empty string; the log alone
  // tells them apart.
  if (!d) return {};
  std::string found;
  // readdir promises no order, so the first match is not necessarily the oldest file. The others
  // wait for a later call.
  while (dirent* e = ::readdir(d)) {
    if (!EndsWithTxt(e->d_name)) continue;
    found = folder + "/" + e->d_name;
    DtpDirMonLog("%s: filename=%s", "GetRecvFile", e->d_name);
    DtpDebugLog("%s: found file", "GetRecvFile");
    break;
  }
  ::closedir(d);
  DtpDirMonLog("%s: FindClose End", "GetRecvFile");
  return found;
}

// recvBufEvent may be null; HandleRequest then posts to the lamp without waiting for the buffer.
TKorvInboxWatch::TKorvInboxWatch(TKorvDeskTopEnv& env, TKorvDeskTopMsgList& list, TKorvDeskTopSink& sink,
                                 TKorvDeskWorkers& workers, NamedEvent* recvBufEvent)
    : env_(env), list_(list), sink_(sink), workers_(workers), recvBufEvent_(recvBufEvent) {}

// Waits for Run to end but does not ask it to, so one of the end events has to be set beforehand.
TKorvInboxWatch::~TKorvInboxWatch() { Join(); }

// Called by Start before the thread exists and again by Run itself. The null checks make the
// second call keep the events already open.
void TKorvInboxWatch::OpenEvents() {
  if (!endEvent_) endEvent_ = NamedEvent::Create(kEndEvent, true, false);
  if (!mainEnd_) mainEnd_ = NamedEvent::Create(kMainThreadEndEvent, true, false);
  if (!fromKorvane_) fromKorvane_ = NamedEvent::Create(kFromKorvaneEvent, true, false);
}

void TKorvInboxWatch::Start() {
  OpenEvents();
  thread_ = std::thread([this] { Run(); });
}

void TKorvInboxWatch::Join() {
  // The test allows a second Join, or one without a Start.
  if (thread_.joinable()) thread_.join();
}

int TKorvInboxWatch::Run() {
  const std::string box = TKorvDtopRegDat::GetMsgBoxDir();
  const std::string monFolder = box + "/InBox";
  // A zero or negative setting falls back to 5 seconds. The wait below takes milliseconds, so 5
  // becomes 5000.
  const int interval = env_.FolderMonInterval > 0 ? env_.FolderMonInterval : 5;

  DelFileInTrash(false);
  ExecuteKorFlDel();
  TKorvRegularDel daily;
  // The cleanup above has just run, so the record of the last check starts at the current time.
  daily.lastCheck = DeskNow();

  DtpDebugLog("%s: We regist event for termination", kTag);
  OpenEvents();
  NamedEvent* endEvent = endEvent_.get();
  DtpDebugLog("%s: MonFolder=%s", kTag, monFolder.c_str());
  DtpDebugLog("%s: MonFolderInterval=%d(s)", kTag, interval);
  int err = 0;
  std::unique_ptr<FolderWatch> fmon = FolderWatch::Create(monFolder, &err);
  if (!fmon || !endEvent) {
    DtpErrorLog("%s: Failure in getting handle for monitoring(%u)", kTag, static_cast<unsigned>(err));
    return 0;
  }
  DtpDebugLog("%s: started monitoring(%s)", kTag, monFolder.c_str());
  DtpDebugLog("%s: (iInboxDelInt,iInboxDelCount)=(%d,%d)", kTag, env_.RequestDeleteInterval,
              env_.RequestDeleteTries);

  bool stop = false, first = true, byEnd = false, byOutside = false;
  std::string current;
  while (!stop) {
    if (first) {
      DtpDirMonLog("%s: First Cycle", kTag);
      StopStartRecvNotice(false);
      first = false;
    }
    // The order carries meaning: index 0 sets byEnd, 1 sets byOutside, 2 ends without either, and
    // 3 is the folder watch. A further end event placed before the watch also needs the index <= 2
    // test below changed.
    std::array<Waitable*, 4> table{endEvent, fromKorvane_.get(), mainEnd_.get(), fmon.get()};
    size_t n = fmon ? 4 : 3;
    size_t index = 0;
    DtpDirMonLog("%s: Start WaitForMultipleObjects", kTag);
    const WaitResult r = WaitAny(std::span<Waitable* const>(table.data(), n), static_cast<uint32_t>(interval) * 1000u,
                                 &index);
    DtpDirMonLog("%s: End WaitForMultipleObjects.dwRtn=%u", kTag,
                 r == WaitResult::Signaled ? static_cast<unsigned>(index) : 258u);
    if (r == WaitResult::Failed) {
      DtpDirMonLog("%s: Error occured", kTag);
      stop = true;
    } else if (r == WaitResult::Signaled && index <= 2) {
      DtpDirMonLog("%s: Termination Start", kTag);
      DtpDebugLog("%s: We received event for termination(%u)", kTag, static_cast<unsigned>(index));
      byEnd = index == 0;
      byOutside = index == 1;
      SetStopDeskconsole(true);
      stop = true;
    } else if (r == WaitResult::Signaled || r == WaitResult::Timeout) {
      DtpDirMonLog("%s: Check RegularDel", kTag);
      std::tm now{};
      if (StartRegularDelFile(daily, now)) {
        DtpDebugLog("%s:Start RegularDelete", kTag);
        DtpDirMonLog("%s: Call DelFileInTrash", kTag);
        DelFileInTrash(true);
        ExecuteKorFlDel();
      }
      if (r == WaitResult::Timeout) {
        // Rebuilt after every quiet interval.
        fmon.reset();
        DtpDirMonLog("%s: Time Out!", kTag);
      } else {
        DtpDirMonLog("%s: Fmonhandle Signaled", kTag);
      }
      // While reception is stopped the request files stay in the folder and are picked up by a
      // later pass.
      if (!IsStopRecvMsg()) {
        const std::string found = GetRecvFile(monFolder);
        if (!found.empty()) {
          current = found;
          HandleRequest(current);
        }
      }
    } else {
      stop = true;
    }

    DtpDirMonLog("%s: bStop=%d", kTag, stop ? 1 : 0);
    if (stop) break;
    if (fmon) {
      DtpDirMonLog("%s: FindNextChangeNotification", kTag);
      if (!fmon->Rearm()) {
        DtpDirMonLog("%s: FindNextChangeNotification error(%u)", kTag, 0u);
        DtpDebugLog("%s: FindNextChangeNotification error(%u)\n", kTag, 0u);
        stop = true;
      } else {
        DtpDirMonLog("%s: FindNextChangeNotification success", kTag);
      }
    } else {
      // A timeout is what leaves no watch here. Without a new one the next wait would cover the
      // end events alone, so a failure ends the loop.
      DtpDirMonLog("%s: FindFirstChangeNotification", kTag);
      fmon = FolderWatch::Create(monFolder, &err);
      if (!fmon) {
        DtpDirMonLog("%s: FindFirstChangeNotification error(%u)", kTag, static_cast<unsigned>(err));
        DtpDebugLog("%s: Failure in getting handle(%u)", kTag, static_cast<unsigned>(err));
        stop = true;
      } else {
        DtpDirMonLog("%s: FindFirstChangeNotification success", kTag);
      }
    }
    std::error_code ec;
    // symlink_status looks at the name itself, so a link whose target is gone still counts as
    // present and is unlinked.
    if (!current.empty() && fs::exists(fs::symlink_status(current, ec))) {
      // current is cleared once the file is gone. If all tries fail it is kept, and the next pass
      // tries again unless a newly found file replaces it. With 5 tries at 200 ms this loop can
      // take a second, during which the end events are not looked at.
      for (int i = 0; i < env_.RequestDeleteTries; ++i) {
        if (::unlink(current.c_str()) == 0 || errno == ENOENT) {
          current.clear();
          break;
        }
        DtpDebugLog("%s: delete error(errcode=%u)(i=%d)(file=%s)", kTag, static_cast<unsigned>(errno), i,
                    current.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(env_.RequestDeleteInterval));
      }
    } else {
      current.clear();
    }
  }

  DtpDirMonLog("%s: Start closing fmon handle", kTag);
  fmon.reset();
  DtpDirMonLog("%s: End closing fmon handle", kTag);
  endEvent_.reset();
  mainEnd_.reset();
  fromKorvane_.reset();
  DtpDebugLog("%s: Thread termination is started", kTag);
  // The workers are ended before the sink hears of the end. A stop by the main thread's event or
  // by a failure leaves both flags false, and the sink is told nothing.
  workers_.EndAll();
  if (byEnd) sink_.OnEndForWatch();
  if (byOutside) {
    DtpDebugLog("%s: deskconsole normal end", kTag);
    sink_.OnEndClient();
  }
  DtpDebugLog("%s: End", kTag);
  return 0;
}

// Handles one request file: checks the data file name, loads the message and posts one job per
// kind of notice it asks for. A request without a usable name is still loaded, but it cannot reach
// the lamp and has no data file to delete.
void TKorvInboxWatch::HandleRequest(const std::string& requestFile) {
  DtpDebugLog("%s: Recv Message", kTag);
  TKorvDtpIni request(requestFile, "", false);
  const std::string name = request.ReadString("Request", "RequestFile", "");
  // The receiver names a plain file of AttFiles; anything else counts as absent.
  std::string dataName = name;
  if (!dataName.empty() && !IsPlainAttachedName(dataName)) {
    DtpErrorLog("%s: RequestFile is no plain file name(%s)", kTag, dataName.c_str());
    dataName.clear();
  }
  auto msg = std::make_unique<TKorvDeskTopMsg>(dataName.empty() ? std::string() : dataName, &list_);
  // Keeps the path empty when there is no data file, whatever the constructor made of the empty
  // name.
  if (dataName.empty()) msg->DataFilePath.clear();
  msg->AnalyzeDataFile();

  // Under all-stop the message is deleted rather than kept for later, and nothing is posted.
  if (env_.GetAllStop(false)) {
    DtpDebugLog("%s: Now bStopNotify = true", kTag);
    if (!dataName.empty()) msg->MsgDelete();
    return;
  }
  msg->Load();
  DtpDebugLog("%s: NotifyBit=(%d,%d,%d,%d,%d,%d,%d)", kTag, msg->UsePatoLamp, msg->Switch, msg->UsePlampMesssage,
              msg->UsePlampBeep, msg->UseBeep, msg->UseSound, msg->UseReadMsg);

  // The lamp needs a data file and something to show. Switch -1 without a lamp message shows
  // nothing and is left out; Switch -1 with a message still goes.
  const bool toLamp = msg->UsePatoLamp && !(msg->Switch == -1 && !msg->UsePlampMesssage) && !dataName.empty();
  if (toLamp) {
    // The sink takes ownership of this copy, while msg is still read below for the beeps, the
    // sound and the speech.
    auto copy = std::make_unique<TKorvDeskTopMsg>(dataName, &list_);
    copy->Assign(*msg);
    if (recvBufEvent_) {
      std::array<Waitable*, 1> w{recvBufEvent_};
      size_t i = 0;
      // This wait has no limit and does not watch the end events, so whoever resets the event must
      // set it again or the thread stays here.
      WaitAny(std::span<Waitable* const>(w.data(), 1), kInfinite, &i);
      DtpDebugLog("%s: g_hRecvBufEvent to signal state", kTag);
    }
    if (IsStopDispMsg()) {
      DtpDebugLog("%s: Now under deleting", kTag);
      // The index is left alone during a deletion. The name is noted in RecvBuf.ini instead, and
      // the copy is dropped.
      if (!profile::WriteString(list_.AttFilesDir() + "/RecvBuf.ini", "RecvBuf", dataName, "1"))
        DtpErrorLog("%s: Error occured(%s)", kTag, std::strerror(errno));
    } else {
      TKorvDtpIni index(list_.IndexPath(), kRecvIniLock, true);
      // Written before the sink gets the message, so the entry already exists when the sink acts
      // on it. The value 0 stands for unconfirmed.
      index.WriteString(msg->Section, dataName, "0");
      DtpRecvMsgLog(msg->Section, dataName, "0", kTag);
      DtpDebugLog("%s: Post to Lamp Thread(%d)", kTag, copy->UsePatoLamp);
      sink_.OnRecvMsg(std::move(copy));
    }
  }
  // Does not depend on toLamp: a message without a data file can still sound the lamp's beep.
  if (msg->UsePatoLamp && msg->UsePlampBeep) {
    DtpDebugLog("%s: Post to Beep Thread(for Lamp)", kTag);
    SetBeepStopped(true);
    workers_.PostBeep(std::make_unique<TKorvBeep>(TKorvBeep{msg->PlampBeepRepeat, msg->PlampBeepPattern}));
  }
  if (msg->UseBeep) {
    DtpDebugLog("%s: Post to Beep Thread", kTag);
    SetBeepStopped(true);
    workers_.PostBeep(std::make_unique<TKorvBeep>(TKorvBeep{msg->BeepRepeat, msg->BeepPattern}));
  }
  if (msg->UseSound) {
    DtpDebugLog("%s: Post to Sound Thread", kTag);
    workers_.PostWav(std::make_unique<TKorvWavPlay>(
        TKorvWavPlay{msg->UseSound, msg->WavFile, msg->WavFileType, msg->SoundRepeat}));
  }
  if (msg->UseReadMsg) {
    DtpDebugLog("%s: Post to ReadMsg Thread", kTag);
    workers_.PostSpeech(std::make_unique<TKorvSpeechcmd>(
        TKorvSpeechcmd{msg->UseReadMsg, msg->ReadMsg, msg->ReadMsgType, msg->ReadRepeat}));
  }
  // A message that skipped the lamp got no index entry, so its data file is removed here.
  // Otherwise the file stays for the message list.
  if (!toLamp && !dataName.empty()) msg->DeleteDataFile();
  DtpDebugLog("%s: go on next message", kTag);
}

}  // namespace korv::desktop
