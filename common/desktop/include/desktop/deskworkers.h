// The beep, WAV and read-aloud workers: the beep worker plays its pattern
// on the audio device; the other two stop what plays, empty their queue and
// queue a command for the agent's wavplayer or speechcmd.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/inboxwatch.h"

namespace korv::desktop {

// One pattern: pairs of frequency (Hz; 36 or less is a pause) and
// milliseconds; repeat 0 or less plays until the Beep stop switch is set.
// An odd or unreadable pair is skipped. tone plays one step.
void ExecutePlayBeep(const std::string& pattern, int repeat,
                     const std::function<void(int freq, int ms)>& tone = {});

// The command queues of the agent (ExeCmd/<FolderName> of a tag).
std::string QueueFolder(const std::string& tag);
// Hands the vector to the desktop's command queue under the tag.
bool ExecutebyExecmd(const std::vector<std::string>& argv, const std::string& tag);
void DeleteWavPlayList();
void DeleteSpeechcmdList();
// Asks the running WAV player to stop (product Setting\SoundPlay StopSndpl).
void WavplayerStop();
// Starts talkstop, which ends a running reading.
void SpeechcmdStop();
// Starts the speech settings program of the agent's Program folder.
void ExecuteSpeechset();

class TKorvDeskWorkerThreads : public TKorvDeskWorkers {
 public:
  explicit TKorvDeskWorkerThreads(TKorvDeskTopEnv& env);
  ~TKorvDeskWorkerThreads() override;
  void PostBeep(std::unique_ptr<TKorvBeep> r) override;
  void PostWav(std::unique_ptr<TKorvWavPlay> r) override;
  void PostSpeech(std::unique_ptr<TKorvSpeechcmd> r) override;
  void EndAll() override;

  void HandleWav(const TKorvWavPlay& r);
  void HandleSpeech(const TKorvSpeechcmd& r);

 private:
  struct Queue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> items;
    bool end = false;
    std::thread thread;
  };
  void Loop(Queue& q, const char* tag);
  void Post(Queue& q, std::function<void()> f);
  void End(Queue& q);
  TKorvDeskTopEnv& env_;
  Queue beep_, wav_, talk_;
};

}  // namespace korv::desktop
