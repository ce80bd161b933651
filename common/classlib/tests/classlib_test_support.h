// Shared helpers of the class library tests: a fresh installation per test
// with the process-wide installation data forgotten, and CP932 file helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace classlib_test {

// The hand-written CP932 data files of the tests.
inline std::string FixturePath(const std::string& name) {
  return std::string(KORV_CLASSLIB_FIXTURES) + "/" + name;
}
inline std::string Fixture(const std::string& name) { return korv::test::ReadFileBytes(FixturePath(name)); }

// UTF-8 text with '\n' line ends as it lies on disk: CP932 with CR LF.
inline std::string Disk(std::string_view utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return korv::codec::TextToCp932(crlf);
}

class ClassLibTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  std::string InstallPath(const std::string& rel) const { return (Install() / rel).string(); }
  // Writes UTF-8 text (\n line ends) as a CP932 CR LF file.
  void WriteText(const std::string& path, std::string_view utf8) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    korv::test::WriteFileBytes(path, Disk(utf8));
  }
  void CopyFixture(const std::string& name, const std::string& to) const {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    korv::test::WriteFileBytes(to, Fixture(name));
  }
  static std::string Bytes(const std::string& path) { return korv::test::ReadFileBytes(path); }
};

// Starts the helper program with these arguments (a real second process).
inline korv::test::Child Probe(const std::vector<std::string>& args) {
  std::string prog = korv::test::BuiltProgram("classlib_probe").string();
  return korv::test::ForkChild([prog, args] {
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    return 127;
  });
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The message of the exception body throws; "" when it throws none.
template <class F>
std::string ErrorOf(F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace classlib_test
