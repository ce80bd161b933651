// A mail monitor installation for the notify-thread tests: mail boxes, an
// account written by the settings program's data classes, received files
// in the format the receivers write, the command queue's pipe served by a
// stand-in that keeps every queued argument vector.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MailMonDat.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvmailmon/actions.h"
#include "korvmailmon/notifyone.h"
#include "korvpop3/session.h"
#include "logcore.h"
#include "queue_standin.h"

namespace korv::mailmon::test {

namespace fs = std::filesystem;

const std::string kSetting = std::string(korv::reg::kProductRoot) + "\\Setting";
constexpr const char* kWatched = "watch@korvane.test";

class NotifyTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    box_ = Install() / "mailbox";
    for (const char* d : {"TempPOP3", "TempMail", "Trash"}) fs::create_directories(box_ / d);
    for (const char* d : {"program", "temp", "service/lib/mailchk", "msg"}) fs::create_directories(Install() / d);
    ctx_.InstallPath = Install().string();
    ctx_.MsgBoxPath = box_.string();
    ctx_.TempPOP3Folder = "TempPOP3";
    ctx_.TempMailFolder = "TempMail";
    ctx_.TrashBoxFolder = "Trash";
    ctx_.RecvFolder = (box_ / "TempMail").string();
    ctx_.MmonCatcher = (Install() / "msg/catcher.txt").string();
    korv::test::WriteFileBytes(ctx_.MmonCatcher, "件名 ~MailSubject~\r\n");
    queue_ = std::make_unique<korv::montest::QueueStandIn>();
  }
  void TearDown() override {
    queue_.reset();
    KorvTest::TearDown();
  }

  // The account file: monitorType 1 POP3, 0 MTA box; edit fills Filter0.
  void SaveAccount(int monitorType, const std::function<void(TKorvMlMonFilter&)>& edit,
                   const std::function<void(TKorvMlMonFilter&)>& editDefault = {}) {
    TKorvMailMonItem a;
    a.Account = "acct";
    a.Comment = "受付 窓口";
    a.MailAddress = kWatched;
    a.MonitorType = monitorType;
    if (editDefault) editDefault(*a.DefaultFilter);
    auto f = std::make_unique<TKorvMlMonFilter>();
    f->FilterComment = "urgent";
    edit(*f);
    a.Add(std::move(f));
    account_ = (Install() / "service/lib/mailchk/MAL0001.dat").string();
    a.SaveToFile(account_);
  }
  std::unique_ptr<CKorvMlMonGroup> LoadAccount() {
    auto g = std::make_unique<CKorvMlMonGroup>(account_);
    EXPECT_TRUE(g->Load([this](const CKorvMlMonGroup& a, const std::string& s) { return MailMonLoadFilter(a, s, ctx_); }));
    return g;
  }
  // A raw mail (header lines, body lines; "\r\n" line ends) with the
  // receivers' envelope block naming the watched address.
  static std::string Received(const std::vector<std::string>& header, const std::vector<std::string>& body,
                              const std::string& mailAddr = kWatched) {
    std::string s;
    for (const auto& h : header) s += h + "\r\n";
    s += "\r\n";
    for (const auto& b : body) s += b + "\r\n";
    s += std::string(korv::pop3::kEnvelopeStart) + "\r\nMAIL_ADDR=" + mailAddr + "\r\n" + korv::pop3::kEnvelopeEnd +
         "\r\n";
    return s;
  }
  // Puts the received file as the scan leaves it (<name>.bak) and runs the
  // notify thread body on it.
  int Run(const std::string& fileName, const std::string& content, uint32_t seq = 7) {
    const fs::path bak = box_ / "TempMail" / (fileName + ".bak");
    korv::test::WriteFileBytes(bak, content);
    MailMonNotifyParm p;
    p.SeqNo = seq;
    p.Account = LoadAccount();
    p.FileName = bak.filename().string();
    return MailMonNotifyOne(p, ctx_);
  }
  std::vector<korv::cmdqueue::Command> Queued() { return queue_->Commands(); }
  std::vector<korv::cmdqueue::Command> QueuedWith(const std::string& tag) {
    std::vector<korv::cmdqueue::Command> out;
    for (auto& c : Queued())
      if (c.tag == tag) out.push_back(c);
    return out;
  }
  // The message-log lines of this test (the message numbers in order).
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    const std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("MailAction")));
    size_t pos = 0;
    while (pos < text.size()) {
      size_t e = text.find('\n', pos);
      if (e == std::string::npos) e = text.size();
      std::string line = text.substr(pos, e - pos);
      pos = e + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > 22) out.push_back(line.substr(22));  // behind "[yyyy/mm/dd hh:mm:ss] "
    }
    return out;
  }
  std::vector<std::string> MessageNumbers() {
    std::vector<std::string> out;
    for (const auto& m : Messages()) out.push_back(m.substr(0, m.find('-')));
    return out;
  }
  std::vector<fs::path> TempFiles(const std::string& prefix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(Install() / "temp"))
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
  }
  static std::string Text(const fs::path& p) { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)); }
  static unsigned Mode(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  std::string Program(const std::string& name) { return (Install() / "program" / name).string(); }

  fs::path box_;
  std::string account_;
  MailMonContext ctx_;
  std::unique_ptr<korv::montest::QueueStandIn> queue_;
};

}  // namespace korv::mailmon::test
