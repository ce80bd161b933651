// An installation set up for the agent service, and agentsvc as a process.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "strcipher.h"

namespace agenttest {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

inline std::string Enc(const std::string& plain) {
  std::string e;
  korv::strcipher::Encode(plain, e);
  return e;
}

class AgentTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    fs::create_directories(Install() / "service/lib/Network");
    fs::create_directories(Install() / "lib/Network");
    fs::create_directories(Install() / "program");
    dat_ = (Install() / "service/lib/Network/network.dat").string();
    for (const auto& [wait, value] : {std::pair<const char*, uint32_t>{"WaitForTerminationCheck", 100},
                                      {"WaitingForBox", 1},
                                      {"FindCycleNumber", 2},
                                      {"WaitTimeForOutWaitingBox", 1},
                                      {"OutWaitingBoxLookUpTimes", 1},
                                      {"OutWaitingBoxLookUpNumber", 30}})
      ASSERT_TRUE(korv::test::ShortMailWait(wait, value)) << wait;
    ASSERT_TRUE(korv::test::MailCommandsAllowed());
  }
  void TearDown() override {
    StopAgent();
    KorvTest::TearDown();
  }
  void Dword(const std::string& key, const char* name, uint32_t v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
    k->SetDword(name, v);
  }
  void Text(const std::string& key, const char* name, const std::string& v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
    k->SetString(name, v);
  }
  void Ini(const std::string& section, const std::string& key, const std::string& v) {
    korv::profile::WriteString(dat_, section, key, v);
  }
  // A program stand-in that records its arguments, one a line, in <name>.args.
  fs::path StandIn(const std::string& name) {
    const fs::path p = Install() / "program" / name;
    // Written aside and renamed: a test that waits for the file reads it whole.
    WriteFileBytes(p, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + p.string() +
                          ".args.part\" && mv \"" + p.string() + ".args.part\" \"" + p.string() + ".args\"\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }
  fs::path Box(const char* name) { return Install() / "mail" / name; }
  std::string Pub() { return korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("Agent", "agent.log"))); }
  std::string Dbg() { return korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("System", "agentdbg.log"))); }
  void Drop(const char* box, const std::string& name, const std::string& text) {
    const fs::path tmp = Box(box) / (name + ".part");
    WriteFileBytes(tmp, korv::codec::TextToCp932(text));
    fs::rename(tmp, Box(box) / name);
  }

  void StartAgent() {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(Install() / "agent.out");
    o.stderrSpec = korv::StdioSpec::ToFile(Install() / "agent.out", true);
    agent_ = korv::Process::Spawn({korv::test::BuiltProgram("agentsvc").string()}, o);
    ASSERT_TRUE(agent_);
    ASSERT_TRUE(korv::test::WaitFor([&] { return Pub().find("802-I : 送信スケジューリング") != std::string::npos; },
                                    std::chrono::seconds(60)))
        << Pub() << Dbg() << ReadFileBytes(Install() / "agent.out");
  }
  int StopAgent() {
    if (!agent_) return -1;
    if (auto ev = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false)) ev->Set();
    auto st = agent_->Wait(30000);
    agent_.reset();
    if (auto ev = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false)) ev->Reset();
    return st ? st->ShellCode() : -1;
  }

  std::string dat_;
  std::unique_ptr<korv::Process> agent_;
};

}  // namespace agenttest
