// The fixture of the dataimex tests: a fresh installation per test, the
// library started on it, log handles of logcore whose files can be read.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "dataimex/dataimex.h"
#include "dataimex/model.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "logcore.h"

namespace exim_test {

namespace fs = std::filesystem;

inline std::string RootKey(const std::string& sub = "") {
  std::string k(korv::reg::kProductRoot);
  return sub.empty() ? k : k + "\\" + sub;
}

inline std::unique_ptr<korv::reg::Key> Key(const std::string& sub) {
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Create(RootKey(sub), k);
  return k;
}

class EximTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    fs::create_directories(LogDir());
    debug_ = LogOpen("DataImexDebug", (LogDir() / "dataimex_debug.log").c_str());
    public_ = LogOpen("DataImex", (LogDir() / "dataimex.log").c_str());
    Korv_Exim_SetLogHandles(debug_, public_);
  }
  void TearDown() override {
    Korv_Exim_Term();
    Korv_Exim_SetLogHandles(nullptr, nullptr);
    if (debug_) LogClose(debug_);
    if (public_) LogClose(public_);
    KorvTest::TearDown();
  }
  fs::path LogDir() const { return Install() / "log"; }
  fs::path GroupDir() const { return Install() / "lib" / "group"; }
  fs::path CalDir() const { return Install() / "lib" / "calender"; }
  fs::path SchDir() const { return Install() / "lib" / "schedule"; }
  std::string DebugLog() const { return Text(LogDir() / "dataimex_debug.log"); }
  std::string PublicLog() const { return Text(LogDir() / "dataimex.log"); }
  // A file's CP932 bytes as UTF-8.
  static std::string Text(const fs::path& p) {
    return korv::codec::TextFrom(korv::test::ReadFileBytes(p), korv::codec::Codepage::Cp932);
  }
  // Writes UTF-8 text as a CP932 file (line ends as given).
  static void Put(const fs::path& p, const std::string& utf8) {
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextTo(utf8, korv::codec::Codepage::Cp932));
  }

  void* debug_ = nullptr;
  void* public_ = nullptr;
};

// The output of a shell command; its wait status in `status`.
inline std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  if (status) *status = st;
  return out;
}

// Owns a context.
struct Ctx {
  Ctx() : c(Korv_Exim_Create(nullptr)) {}
  ~Ctx() { Korv_Exim_Free(c); }
  EximContext* operator->() const { return c; }
  operator EximContext*() const { return c; }
  EximContext* c;
};

}  // namespace exim_test
