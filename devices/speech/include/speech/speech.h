// Speaking a text on the machine's default audio device: espeak-ng with
// its Japanese voice makes the samples, ALSA plays them on the device
// "default" and waits until they have been played.
#pragma once
#include <string>

namespace korv::speech {

// The mutex that serialises every request to speak, across processes.
inline constexpr const char* kRequestMutex = "KorvanespeechtalkeRequestMutex";

enum class SpeakResult { Ok, EngineError, AudioError };

// Speaks the UTF-8 text and returns when it has been played.
SpeakResult SpeakText(const std::string& utf8, std::string* detail = nullptr);

enum class ReadResult { Ok, Missing, IoError };
// The whole file, its CP932 text as UTF-8.
ReadResult ReadTextFile(const std::string& path, std::string& utf8);

}  // namespace korv::speech
