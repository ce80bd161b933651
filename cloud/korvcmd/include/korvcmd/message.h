// Texts and paths of the cloud commands: message files in Shift-JIS, EUC-JP
// or UTF-8, the {name}, date and %NAME% variables, the default files beside
// the program, reserved device names and the user text of file errors.
#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvcloud/error.h"
#include "korvcmd/cancel.h"

namespace korvcmd {

using korv::cloud::Error;
using korv::cloud::Status;

// EncodingAuto: no -fenc given; the file is read as UTF-8 when it is
// (byte-order mark or valid UTF-8), else as CP932.
enum Encoding { EncodingSJIS = 0, EncodingEUCJP = 1, EncodingUTF8 = 2, EncodingAuto = 3 };
// The encoding a -fenc value names: "SJIS" or "UTF8" in any case; nullopt for any other text.
std::optional<Encoding> FileEncodingNamed(std::string_view name);

using PathElems = std::vector<std::string>;
extern const PathElems ConfFileName, RoomConfFileName, SlackConfFileName, RuvocaConfFileName;
// The folder of the commands' logs: the product's log folder (that of every
// program of the installation), never one beside the program.
std::string ProductLogFolder();

// Folder the running program was started from (links kept); set on first use.
const std::string& AppRootPath();
void SetAppRootPathForTest(std::string path);
// AppRootPath joined with each element, ".." resolved, doubled '/' removed.
std::string PathTo(const PathElems& elems);

bool isReservedName(std::string_view name);
bool IsPathContainReservedName(std::string_view path);
// "not found file: <path>", "permission denied: <path>", "already exists: <path>",
// "<op> <path>: <cause>" for another file error, else the error's text.
std::string PathErrString(const Error& err);

// Bytes in the source encoding to UTF-8 through the codec's reader: Auto as
// a file handed in (after a byte-order mark UTF-8, else UTF-8 when valid,
// else CP932), UTF8 as UTF-8 with or without the mark, SJIS and EUCJP as
// named. A byte that is no character becomes U+FFFD (the mark 〓 in
// EUC-JP); the count of an Auto or UTF8 read is said naming source.
std::pair<std::string, Status> MessageEncoding(std::string_view bytes, int enc, std::string_view source = {});
// The file's bytes as they stand.
std::pair<std::string, Status> ReadMessageBytes(const std::string& fileName);
std::pair<std::string, Status> GetMessageFile(const std::string& fileName, int enc);
// Reads fd to its end unless the run is cancelled first ("context canceled").
std::pair<std::string, Status> GetMessageFromReader(const Cancel& ctx, int fd);

using Time = std::chrono::system_clock::time_point;
std::string ConvertVariableDate(std::string_view text, Time t);
std::string ConvertVariable(std::string_view text, const std::map<std::string, std::string>& vars, Time t);
// %NAME% by the environment variable NAME when it is set. Credentials stay as
// written: the proxy variables and every name IsSecretName matches.
std::string ConvertEnvironment(std::string_view text);
bool IsWithheldVariable(std::string_view name);

}  // namespace korvcmd
