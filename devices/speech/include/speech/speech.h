// Speaking a text on the machine's default audio device: espeak-ng with
// its Japanese voice makes the samples, ALSA plays them on the device
// "default" and waits until they have been played.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace korv::speech {

// The mutex that serialises every request to speak, across processes.
inline constexpr const char* kRequestMutex = "KorvanespeechtalkeRequestMutex";

enum class SpeakResult { Ok, EngineError, AudioError, Stopped };

// The saved reading voice (the TP lines' settings): ranges as stored.
struct Voice {
  bool female = true;  // VoiceType 1
  int tone = 4;        // 0..7
  int volume = 7;      // 0..7
  int speed = 4;       // 0..9
};

// Speaks the UTF-8 text and returns when it has been played.
SpeakResult SpeakText(const std::string& utf8, std::string* detail = nullptr);
// repeat: the text played that many times in one go.
SpeakResult SpeakText(const std::string& utf8, const Voice& voice, std::string* detail = nullptr, int repeat = 1);
// The same, asking stop() between short stretches of sound: true drops what
// is left and gives Stopped.
SpeakResult SpeakText(const std::string& utf8, const Voice& voice, std::string* detail, int repeat,
                      const std::function<bool()>& stop);

enum class ReadResult { Ok, Missing, IoError };
// The whole file, its CP932 text as UTF-8.
ReadResult ReadTextFile(const std::string& path, std::string& utf8);

// The text as read: every word not read taken out, then each word read
// differently replaced by its reading, in list order.
std::string ApplyWords(std::string utf8, const std::vector<std::string>& notRead,
                       const std::vector<std::pair<std::string, std::string>>& changed);

}  // namespace korv::speech
