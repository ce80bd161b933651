// envresolve: sets environment variables of its own process from -var and
// rewrites -file with its %NAME% references replaced by their values, the
// whole file in the stored form (CP932 while CP932 holds its text, else
// UTF-8 after a byte-order mark). It only rewrites text and runs nothing. The new text goes to a temporary file
// in the same folder, is synced and renamed over the target with the
// target's mode, so a failure never leaves a partial file.
//
// Exit code: 0 rewritten, 1 command-line error, 2 setting a variable failed,
// 3 reading or writing the file failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/front.h"
#include "korvcmd/flags.h"
#include "korvcmd/message.h"

namespace {

using korv::cloud::Error;
using korv::cloud::Status;

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

Status WriteAll(int fd, const std::string& data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::File("write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
  return std::nullopt;
}

Status envresolve(const std::string& fileName) {
  auto [bytes, err] = korvcmd::ReadMessageBytes(fileName);
  if (err) return err;
  // The file is read whole by the codec's reader (CP932, or UTF-8), the
  // values from Linux go into its text, and the whole text is written in the
  // stored form: CP932 while CP932 holds it, else UTF-8 after the mark; a
  // file in UTF-8 stays UTF-8. A CP932 file never gets UTF-8 bytes spliced in.
  const std::string text = korv::codec::ReadText(bytes, korv::codec::Origin::HandedIn, fileName);
  const std::string result = korv::codec::StoredText(korvcmd::ConvertEnvironment(text), korv::codec::KeepsUtf8(bytes));

  // Write beside the real file (a link stays a link).
  std::error_code ec;
  std::filesystem::path target = std::filesystem::canonical(fileName, ec);
  if (ec) return Error::File("open", fileName, ec.value());
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return Error::File("open", fileName, errno);
  const std::string tmp = target.parent_path() / ("." + target.filename().string() + ".envresolve" + std::to_string(::getpid()));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (fd < 0) return Error::File("open", tmp, errno);
  Status w = WriteAll(fd, result, fileName);
  if (!w) {
    ::fchmod(fd, st.st_mode & 07777);
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) { /* kept as the writer's when not permitted */ }
    if (::fsync(fd) != 0) w = Error::File("sync", fileName, errno);
  }
  if (::close(fd) != 0 && !w) w = Error::File("close", fileName, errno);
  if (!w && ::rename(tmp.c_str(), target.c_str()) != 0) w = Error::File("rename", fileName, errno);
  if (w) {
    ::unlink(tmp.c_str());
    return w;
  }
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"envresolve", "usage: envresolve -file <file> [-var <name>=<value>[,...]]\n"
    "Rewrites the variables of a file. Exit code 0 rewritten, 1 command-line\n"
    "error, 2 setting a variable failed.", 1, -1, false})) return *end;
  // Every refusal and failure is said on the error output by the command itself.
  korv::front::Told();
  std::string file, vars;
  korvcmd::FlagSet flags;
  flags.String("file", &file);
  flags.String("var", &vars);
  if (auto err = flags.Parse(std::vector<std::string>(argv + 1, argv + argc))) {
    fprintf(stderr, "%s\n", err->text.c_str());
    return 1;
  }
  if (file.empty()) {
    fprintf(stderr, "-file must be specify\n");
    return 1;
  }
  if (vars.empty()) {
    fprintf(stderr, "-var must be specify\n");
    return 1;
  }
  for (const std::string& item : Split(vars, ',')) {
    const std::vector<std::string> parts = Split(item, '=');
    if (parts.size() < 2) continue;
    if (::setenv(parts[0].c_str(), parts[1].c_str(), 1) != 0) {
      fprintf(stderr, "failed to setenv: setenv: %s\n", std::strerror(errno));
      return 2;
    }
  }
  if (auto err = envresolve(file)) {
    fprintf(stderr, "failed to resolver: %s\n", err->text.c_str());
    return 3;
  }
  return 0;
}
