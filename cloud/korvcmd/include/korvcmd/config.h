// Process-wide settings of a cloud command run and the loader of the LINE
// WORKS configuration file. The consumer key is stored enciphered (strcipher)
// and deciphered here; a value that does not decipher is an error naming the
// key, never the value.
#pragma once
#include <chrono>
#include <cstdint>
#include <istream>
#include <string>

#include "korvcloud/ini.h"

namespace korvcmd {

using korv::cloud::Error;
using korv::cloud::Ini;
using korv::cloud::Status;

enum ExitCode { ExitOk = 0, ExitError = 1, ExitHTTPError = 2 };

inline constexpr int64_t kKB = 1024;
inline constexpr int64_t kMB = 1048576;

extern std::chrono::milliseconds HTTPRequestTimeout;  // zero: no limit
extern std::string LogPath;
extern int64_t LogSizeLimit;
extern std::string RoomConfPath;
extern std::string LineWorksAPIKey;
extern std::string LineWorksConsumerKey;
extern std::string LineWorksServerListID;
extern std::string LineWorksPrivateKeyFile;
extern std::string getServerTokenURLf, postRommCreateURLf, postMessageURLf;
extern std::string GetServerTokenURL, PostRommCreateURL, PostMessageURL;

// Built-in URL templates (hosts of the LINE WORKS service).
extern const char* const kDefaultTokenURLf;
extern const char* const kDefaultRoomCreateURLf;
extern const char* const kDefaultMessageURLf;

// Back to the values before any load (tests, and a fresh run).
void ResetSettings();

Status LoadConfig(std::istream& in, bool needLoadLogSettings);
void loadGeneral(Ini& ini, bool needLoadLogSettings);
void loadHTTP(Ini& ini);
Status loadAuth(Ini& ini);
Status loadURLs(Ini& ini);

// 3 to 260 characters and no reserved device name in any element.
bool ValidPathSetting(const std::string& path);

}  // namespace korvcmd
