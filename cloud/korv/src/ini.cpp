/*
 * Reads INI text into a sorted map of sections, looks values up and writes the map back. Load
 * passes each key line to SetStringEx, and Save checks every entry against the reader's rules
 * before writing. SaveToFile renders through Save in memory before it touches the disk. GetString
 * and GetInt depend on the section last chosen by SelectSection or GetStringEx.
 */
#include "korvcloud/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include "korv/filemode.h"

namespace korv::cloud {

namespace {
// Longest line in bytes, without its line ending; Load and the Holds checks share it.
constexpr size_t kMaxLine = 65536;
}

// Merges into what the object already holds: a repeated key takes the last value, and a repeated
// section continues the earlier one. Keys read before a failure stay. A section without key lines
// leaves no entry.
Status Ini::Load(std::istream& in) {
  std::string section;
  bool haveSection = false;
  std::string line;
  for (;;) {
    line.clear();
    // Tells an empty line from the end of input; a last line without '\n' is still handled.
    bool gotAny = false;
    int c;
    while ((c = in.get()) != EOF) {
      gotAny = true;
      if (c == '\n') break;
      line.push_back(static_cast<char>(c));
      // The extra byte leaves room for a '\r': 65536 bytes plus '\r' pass here and fit once it is
      // removed. Stopping inside the loop keeps an endless line from filling memory.
      if (line.size() > kMaxLine + 1) return Error::Wrap("config scan", Error::Plain("token too long"));
    }
    if (!gotAny) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) return Error::Wrap("config scan", Error::Plain("token too long"));
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      // "[]" names no section, so the key lines after it are skipped until the next named head.
      haveSection = !section.empty();
      continue;
    }
    if (!haveSection) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=': "a=b=c" gives key "a" and value "b=c".
    SetStringEx(section, line.substr(0, eq), line.substr(eq + 1));
  }
  if (in.bad()) return Error::Wrap("config scan", Error::Plain("read error"));
  return std::nullopt;
}

Status Ini::LoadFromFile(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::Wrap("file opening", Error::File("open", fileName, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Error::Wrap("file status", Error::File("stat", fileName, err));
  }
  ::close(fd);
  // A directory can be opened read-only, so the open above does not rule it out.
  if (S_ISDIR(st.st_mode)) return Error::Plain("directory specified");
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return Error::Wrap("file opening", Error::File("open", fileName, errno ? errno : EIO));
  return Load(in);
}

namespace {

// Whether a section or a key and its value read back as they are: no line
// break, a section named, a key without '=' whose line is no comment or
// section head, and no line past the reader's limit.
bool Holds(const std::string& section) {
  // The 2 counts the brackets around the name.
  return !section.empty() && section.find('\n') == std::string::npos && section.size() + 2 <= kMaxLine;
}
bool Holds(const std::string& key, const std::string& value) {
  // Tests the joined line because key and value can clash only together: "[a" with "b]" gives
  // "[a=b]", which reads as a section head. The '=' also means the line is never empty.
  const std::string line = key + '=' + value;
  return line.find('\n') == std::string::npos && key.find('=') == std::string::npos && line.size() <= kMaxLine &&
         line[0] != '#' && line[0] != ';' && !(line[0] == '[' && line.back() == ']');
}

}  // namespace

Status Ini::Save(std::ostream& out) const {
  // Checks the whole map first, so a bad entry in the last section is found before the first byte
  // goes out.
  for (const auto& [name, keys] : m_) {
    if (!Holds(name)) return Error::Wrap("section writing", Error::Plain("a section name the file cannot hold"));
    for (const auto& [k, v] : keys)
      if (!Holds(k, v)) return Error::Wrap("key value writing", Error::Plain("a key or value the file cannot hold"));
  }
  for (const auto& [name, keys] : m_) {
    out << '[' << name << "]\r\n";
    if (!out) return Error::Wrap("section writing", Error::Plain("write error"));
    for (const auto& [k, v] : keys) {
      out << k << '=' << v << "\r\n";
      if (!out) return Error::Wrap("key value writing", Error::Plain("write error"));
    }
  }
  return std::nullopt;
}

Status Ini::SaveToFile(const std::string& fileName) const {
  std::ostringstream text;
  if (Status s = Save(text)) return s;
  const std::string data = text.str();
  // Beside the target, hence on the same file system, as rename needs; the pid keeps two processes
  // apart.
  const std::string tmp = fileName + ".tmp" + std::to_string(::getpid());
  struct stat st {};
  const bool replacing = ::stat(fileName.c_str(), &st) == 0;
  if (replacing && S_ISDIR(st.st_mode)) return Error::Wrap("creating newfile", Error::File("open", fileName, EISDIR));
  ::unlink(tmp.c_str());  // a stage left by a crashed run of this pid
  const int fd = korv::files::Create(tmp, korv::files::Kind::File);
  if (fd < 0) return Error::Wrap("creating newfile", Error::File("open", fileName, errno));
  if (replacing) korv::files::AdoptReplacing(fd, korv::files::Kind::File, st);
  size_t done = 0;
  while (done < data.size()) {
    // A write may take only part of the data; the next pass goes on from done.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept because close and unlink may overwrite errno.
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Error::Wrap("key value writing", Error::File("write", fileName, err));
    }
    done += static_cast<size_t>(n);
  }
  // Synced before the rename, so the target name is not given to contents that have yet to reach
  // the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Error::Wrap("key value writing", Error::File("sync", fileName, err));
  }
  if (::rename(tmp.c_str(), fileName.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Error::Wrap("creating newfile", Error::File("rename", fileName, err));
  }
  return std::nullopt;
}

std::vector<std::string> Ini::EnumSection() const {
  std::vector<std::string> out;
  for (const auto& kv : m_) out.push_back(kv.first);
  return out;
}

std::vector<std::string> Ini::EnumKey(const std::string& section) const {
  std::vector<std::string> out;
  auto it = m_.find(section);
  if (it != m_.end())
    for (const auto& kv : it->second) out.push_back(kv.first);
  return out;
}

bool Ini::SelectSection(const std::string& section) {
  if (m_.count(section)) {
    currentSection_ = section;
    return true;
  }
  // A failed selection drops the former one, so a later GetString fails instead of reading from
  // the wrong section.
  currentSection_.clear();
  return false;
}

std::pair<std::string, Status> Ini::GetString(const std::string& key) const {
  // The empty string means nothing is selected, so keys of an unnamed section cannot be read here.
  if (currentSection_.empty()) return {"", Error::Plain("invalid operation")};
  auto it = m_.find(currentSection_);
  if (it == m_.end()) return {"", Error::Plain("invalid operation")};
  auto k = it->second.find(key);
  if (k == it->second.end()) return {"", Error::Plain("not found key")};
  return {k->second, std::nullopt};
}

Status ParseDecimal(const std::string& text, long long& out) {
  out = 0;
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  // Catches "" as well as a lone "+" or "-".
  if (i == text.size()) return Error::Plain("strconv.Atoi: parsing \"" + text + "\": invalid syntax");
  unsigned long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9')
      return Error::Plain("strconv.Atoi: parsing \"" + text + "\": invalid syntax");
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
    if (v > static_cast<unsigned long long>(LLONG_MAX) + (neg ? 1 : 0))
      return Error::Plain("strconv.Atoi: parsing \"" + text + "\": value out of range");
  }
  // Negates while unsigned: for "-9223372036854775808" the digits exceed LLONG_MAX, so negating
  // them as a long long would not work.
  out = neg ? static_cast<long long>(0 - v) : static_cast<long long>(v);
  return std::nullopt;
}

std::pair<long long, Status> Ini::GetInt(const std::string& key) const {
  auto [text, err] = GetString(key);
  if (err) return {0, err};
  long long v = 0;
  if (Status s = ParseDecimal(text, v)) return {0, s};
  return {v, std::nullopt};
}

// Not const: the section stays selected for later GetString and GetInt calls.
std::pair<std::string, Status> Ini::GetStringEx(const std::string& section, const std::string& key) {
  if (!SelectSection(section)) return {"", Error::Plain("not found section")};
  return GetString(key);
}

// Creates the section when missing and overwrites an existing key. Names are not checked until
// Save, and the selection stays as it was.
void Ini::SetStringEx(const std::string& section, const std::string& key, const std::string& value) {
  m_[section][key] = value;
}

}  // namespace korv::cloud
