/*
 * Reads the INI settings of a run into namespace-wide variables that the HTTP and log code use
 * directly. LoadConfig parses the stream, then applies the general, authentication, HTTP and URL
 * sections in that order; the URL step needs the API key stored by the authentication step. A
 * failed parse, a bad authentication section or an empty API key ends the load with an error,
 * while other unusable values leave their setting as it was. A load resets nothing first, so
 * values from an earlier one stay unless ResetSettings has run.
 */
#include "korvcmd/config.h"

#include <regex>

#include "korvcmd/message.h"
#include "strcipher.h"

namespace korvcmd {

const char* const kDefaultTokenURLf = "https://auth.worksmobile.com/b/{API_ID}/server/token";
const char* const kDefaultRoomCreateURLf = "https://apis.worksmobile.com/r/{API_ID}/message/v1/bot/{BOTNO}/room";
const char* const kDefaultMessageURLf = "https://apis.worksmobile.com/r/{API_ID}/message/v1/bot/{BOTNO}/message/push";

std::chrono::milliseconds HTTPRequestTimeout{5000};
std::string LogPath;
int64_t LogSizeLimit = 524288;
std::string RoomConfPath;
std::string LineWorksAPIKey, LineWorksConsumerKey, LineWorksServerListID, LineWorksPrivateKeyFile;
std::string getServerTokenURLf = kDefaultTokenURLf;
std::string postRommCreateURLf = kDefaultRoomCreateURLf;
std::string postMessageURLf = kDefaultMessageURLf;
std::string GetServerTokenURL, PostRommCreateURL, PostMessageURL;

void ResetSettings() {
  HTTPRequestTimeout = std::chrono::milliseconds(5000);
  LogPath.clear();
  LogSizeLimit = 524288;
  RoomConfPath.clear();
  LineWorksAPIKey.clear();
  LineWorksConsumerKey.clear();
  LineWorksServerListID.clear();
  LineWorksPrivateKeyFile.clear();
  getServerTokenURLf = kDefaultTokenURLf;
  postRommCreateURLf = kDefaultRoomCreateURLf;
  postMessageURLf = kDefaultMessageURLf;
  GetServerTokenURL.clear();
  PostRommCreateURL.clear();
  PostMessageURL.clear();
}

namespace {
// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so a two-byte letter counts
// as 1 and the path limits of 3 to 260 are in characters, not bytes.
size_t CharCount(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
}  // namespace

bool ValidPathSetting(const std::string& path) {
  const size_t n = CharCount(path);
  return n >= 3 && n <= 260 && !IsPathContainReservedName(path);
}

void loadGeneral(Ini& ini, bool needLoadLogSettings) {
  if (!ini.SelectSection("General")) return;
  if (needLoadLogSettings) {
    if (auto [v, err] = ini.GetString("LogPath"); !err && ValidPathSetting(v)) LogPath = v;
    if (auto [v, err] = ini.GetString("LogSizeLimit"); !err) {
      static const std::regex kPattern("^([1-9][0-9]*)[ ]*([MKmk][Bb])?$");
      std::smatch m;
      // A missing unit means KB: "10 MB" gives 10 * kMB and "512" gives 512 * kKB. A number above
      // 9999 or any other text leaves the limit unchanged.
      if (std::regex_match(v, m, kPattern)) {
        const int64_t unit = (m[2].matched && (m[2].str()[0] == 'M' || m[2].str()[0] == 'm')) ? kMB : kKB;
        long long num = 0;
        if (!korv::cloud::ParseDecimal(m[1].str(), num) && num >= 1 && num <= 9999) LogSizeLimit = num * unit;
      }
    }
  }
  if (auto [v, err] = ini.GetString("RoomConfPath"); !err && ValidPathSetting(v)) RoomConfPath = v;
}

void loadHTTP(Ini& ini) {
  if (!ini.SelectSection("Http")) return;
  auto [v, err] = ini.GetInt("RequestTimeout");
  if (err) return;
  // 0 is accepted and means no limit, because Exchange sets a curl timeout only for a positive
  // value; 1 to 4 and anything above 60 keep the earlier timeout.
  if (v == 0 || (v >= 5 && v <= 60)) HTTPRequestTimeout = std::chrono::seconds(v);
}

Status loadAuth(Ini& ini) {
  if (!ini.SelectSection("Auth")) return Error::Plain("Auth section not found");
  struct Item { const char* key; std::string* dst; };
  const Item items[] = {{"ApiID", &LineWorksAPIKey},
                        {"ServerConsumerKey", &LineWorksConsumerKey},
                        {"ServerListID", &LineWorksServerListID},
                        {"ServerListAuthKey", &LineWorksPrivateKeyFile}};
  // Each value is stored as soon as it is read, so an error at a later key leaves the earlier
  // settings already changed.
  for (const Item& it : items) {
    auto [v, err] = ini.GetString(it.key);
    if (err) return Error::Wrap(it.key, *err);
    if (std::string(it.key) == "ServerConsumerKey") {
      // Kept enciphered in the file; a text that does not decipher is refused
      // without showing it.
      std::string plain;
      if (korv::strcipher::Decode(v, plain) != STRCIPHER_OK) return Error::Plain("ServerConsumerKey: cannot be deciphered");
      v = std::move(plain);
    }
    *it.dst = std::move(v);
  }
  if (!ValidPathSetting(LineWorksPrivateKeyFile)) return Error::Plain("ServerListAuthKey: syntax error");
  return std::nullopt;
}

Status loadURLs(Ini& ini) {
  if (LineWorksAPIKey.empty()) return Error::Plain("LineWorksAPIKey is empty");
  if (ini.SelectSection("URL")) {
    if (auto [v, err] = ini.GetString("GetServerAccessTokenURL"); !err && !v.empty()) getServerTokenURLf = v;
    if (auto [v, err] = ini.GetString("CreateTolkRoomURL"); !err && !v.empty()) postRommCreateURLf = v;
    if (auto [v, err] = ini.GetString("SendMessageURL"); !err && !v.empty()) postMessageURLf = v;
  }
  // Only API_ID has a value here; the {BOTNO} of the default room and message templates is not in
  // this map.
  const std::map<std::string, std::string> vars = {{"API_ID", LineWorksAPIKey}};
  const auto now = std::chrono::system_clock::now();
  auto expand = [&](const std::string& f) { return f.empty() ? std::string() : ConvertVariable(f, vars, now); };
  GetServerTokenURL = expand(getServerTokenURLf);
  PostRommCreateURL = expand(postRommCreateURLf);
  PostMessageURL = expand(postMessageURLf);
  return std::nullopt;
}

Status LoadConfig(std::istream& in, bool needLoadLogSettings) {
  Ini ini;
  if (Status s = ini.Load(in)) return s;
  loadGeneral(ini, needLoadLogSettings);
  if (Status s = loadAuth(ini)) return s;
  loadHTTP(ini);
  return loadURLs(ini);
}

}  // namespace korvcmd
