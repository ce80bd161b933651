/*
 * Checks a test's text against a checked-in golden and holds the helpers that make such a text the
 * same from run to run. Matches finds the golden below the data folder, then either writes the
 * given text there when renewing or compares the two byte for byte, running the external diff
 * program over a temporary folder for a mismatch. It normalises nothing itself, so drawn numbers
 * and temporary paths must be replaced before the text is handed to it. The replacing, escaping
 * and hashing functions share no state: each builds its result from its arguments alone.
 */
#include "golden.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace korv::golden {
namespace fs = std::filesystem;

namespace {

fs::path DataFolder() { return fs::path(KORV_GOLDEN_DATA); }

// The value must be exactly "1": "0", "yes" or an empty value compares as usual.
bool Renewing() {
  const char* v = std::getenv("KORV_GOLDEN_RENEW");
  return v && std::string(v) == "1";
}

// The first lines of `diff -u` between the two texts.
std::string Diff(const std::string& name, const std::string& expected, const std::string& actual) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvgolden-XXXXXX";
  // mkdtemp writes the drawn name over the X's, so it needs a writable buffer with its own closing
  // NUL.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return "(no folder for the diff)";
  const fs::path dir(buf.data());
  korv::test::WriteFileBytes(dir / "golden", expected);
  korv::test::WriteFileBytes(dir / "actual", actual);
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(dir / "diff");
  o.stderrSpec = korv::StdioSpec::ToFile(dir / "diff", true);
  std::string out;
  if (auto p = korv::Process::Spawn({"diff", "-u", "--label", "golden " + name, "--label", "actual",
                                     (dir / "golden").string(), (dir / "actual").string()},
                                    o)) {
    // The exit status is not looked at: diff ends with 1 when the texts differ, the usual case
    // here.
    p->Wait(30000);
    out = korv::test::ReadFileBytes(dir / "diff");
  } else {
    out = "(diff could not be started)";
  }
  // With an error code remove_all does not throw, so a folder that stays behind cannot hide the
  // mismatch being reported.
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::istringstream in(out);
  std::string line, cut;
  int n = 0;
  constexpr int kLines = 80;
  while (std::getline(in, line) && n < kLines) cut += line + "\n", ++n;
  if (n == kLines && in.peek() != EOF) cut += "... (diff cut after " + std::to_string(kLines) + " lines)\n";
  return cut;
}

}  // namespace

::testing::AssertionResult Matches(const std::string& name, const std::string& actual) {
  const fs::path file = DataFolder() / name;
  if (Renewing()) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << actual;
    return ::testing::AssertionSuccess() << "renewed " << file.string();
  }
  if (!fs::exists(file))
    return ::testing::AssertionFailure() << "no golden " << file.string()
                                         << " (KORV_GOLDEN_RENEW=1 writes it)";
  const std::string expected = korv::test::ReadFileBytes(file);
  if (expected == actual) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "output differs from the golden " << file.string()
                                       << " (KORV_GOLDEN_RENEW=1 renews it once the change is meant):\n"
                                       << Diff(name, expected, actual);
}

std::string Replace(std::string text, std::vector<std::pair<std::string, std::string>> tokens) {
  // With /tmp/a as <base> and /tmp/a/install as <install>, /tmp/a/install/x becomes <install>/x;
  // the shorter first would give <base>/install/x.
  std::stable_sort(tokens.begin(), tokens.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [from, to] : tokens) {
    // An empty search text is found at every position, and the loop below would not end.
    if (from.empty()) continue;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

std::string ReplaceNumber(std::string text, const std::string& number, const std::string& token) {
  if (number.empty()) return text;
  auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(text[i])) != 0; };
  for (size_t at = text.find(number); at != std::string::npos; at = text.find(number, at)) {
    const size_t end = at + number.size();
    // For 4711 in "14711 4711" the match at 1 has a digit before it and is passed over; the one at
    // 6 is replaced.
    if ((at > 0 && digit(at - 1)) || (end < text.size() && digit(end))) {
      at = end;
      continue;
    }
    text.replace(at, number.size(), token);
    at += token.size();
  }
  return text;
}

std::string Escape(std::string_view bytes) {
  std::string out;
  char hex[8];
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n\n";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  // Bytes without a last LF still end their line, but with no \n written before the break, so "ab"
  // and "ab" with an LF stay apart. Empty input stays empty.
  if (!out.empty() && out.back() != '\n') out += "\n";
  return out;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[16];
  for (size_t i = 0; i < bytes.size(); i += 16) {
    std::snprintf(buf, sizeof buf, "%08zx ", i);
    out += buf;
    for (size_t j = i; j < std::min(bytes.size(), i + 16); ++j) {
      std::snprintf(buf, sizeof buf, " %02x", static_cast<unsigned char>(bytes[j]));
      out += buf;
    }
    out += "\n";
  }
  return out;
}

std::string Sha256(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // For SHA-256 len comes back as 32, which makes 64 hex digits.
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  char buf[4];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    out += buf;
  }
  return out;
}

}  // namespace korv::golden
