// The settings import/export library called the way the administration
// program calls it: each entry by the driver program in a process of its own.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "logcore.h"
#include "site_builder.h"

namespace setimex_test {

namespace fs = std::filesystem;

inline std::unique_ptr<korv::reg::Key> Key(const std::string& sub) {
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k);
  return k;
}

struct Call {
  // -1 remains when the driver could not be started or printed no result=, which keeps that case
  // apart from the 0 and 1 the tests compare with.
  int result = -1;
  std::string message;
};

class SetimexTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    exim_test::BuildSite(Install());
  }
  Call Run(const std::vector<std::string>& args) {
    // Each argument goes to the shell in single quotes, so blanks, commas and * reach the driver
    // unchanged; an argument must not contain a single quote itself.
    std::string cmd = std::string("'") + SETIMEXDRV + "' '" + SETIMEX_SO + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    Call c;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return c;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    if (auto r = out.find("result="); r != std::string::npos) c.result = std::atoi(out.c_str() + r + 7);
    if (auto m = out.find("message="); m != std::string::npos) {
      // The message runs to the end of the output and may hold line breaks; one closing line break
      // is dropped.
      c.message = out.substr(m + 8);
      if (!c.message.empty() && c.message.back() == '\n') c.message.pop_back();
    }
    return c;
  }
  // Beside the installation folder, so files made here do not show in a comparison of its lib
  // tree.
  fs::path File(const char* name) const { return Install().parent_path() / name; }
  // Reads the whole log anew at each call, so a match does not tell which of the test's calls
  // wrote the line.
  std::string ImExLog() const {
    return korv::codec::TextFrom(korv::test::ReadFileBytes(korv::logcore::LogFilePath("ImExLog")),
                               korv::codec::Codepage::Cp932);
  }
  static std::string Utf8(const fs::path& p) {
    return korv::codec::TextFrom(korv::test::ReadFileBytes(p), korv::codec::Codepage::Cp932);
  }
  static void Put(const fs::path& p, const std::string& utf8) {
    std::string out;
    for (char c : utf8) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    korv::test::WriteFileBytes(p, korv::codec::TextTo(out, korv::codec::Codepage::Cp932));
  }
};

}  // namespace setimex_test
