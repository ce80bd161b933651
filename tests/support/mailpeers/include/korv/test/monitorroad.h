// The installed tree's road with the sink's mails read once each, by
// recipient or subject, attachments named. Header only: its users link
// korvmailpeers, korvdevsim and the class library.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/installedtree.h"
#include "korv/test/mailpeers.h"
#include "korvdat.h"

namespace korv::test {

struct RoadMail {
  std::string to, subject, body;
  std::vector<std::string> attachments;  // file names
  std::filesystem::path eml;
};

class MonitorTreeRoad : public InstalledTreeTest {
 protected:
  using InstalledTreeTest::Logs;
  using InstalledTreeTest::Mails;

  // Beside the installation: watched files, folders and markers of the test.
  const std::filesystem::path& Base() const { return inst_->Base(); }
  // Every log of the installation, each under its name.
  std::string Logs() const {
    std::string out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Install() / "log", ec))
      if (e.is_regular_file())
        out += "== " + e.path().filename().string() + "\n" + codec::TextFromCp932(ReadFileBytes(e.path()));
    return out;
  }
  // Every mail the sink holds, each read once, in arrival order.
  const std::vector<RoadMail>& Mails() {
    for (const std::filesystem::path& eml : sink_->Messages(0, 0)) {
      if (read_.count(eml.string())) continue;
      RoadMail m;
      m.eml = eml;
      for (const std::string& line : PyReadMail(eml)) {
        if (line.rfind("H To: ", 0) == 0) m.to = line.substr(6);
        if (line.rfind("H Subject: ", 0) == 0) m.subject = line.substr(11);
        if (line.rfind("B ", 0) == 0) m.body += line.substr(2) + "\n";
        if (line.rfind("A ", 0) == 0) m.attachments.push_back(line.substr(2, line.rfind(' ') - 2));
      }
      read_[eml.string()] = true;
      mails_.push_back(std::move(m));
    }
    return mails_;
  }
  std::vector<RoadMail> MailsTo(const std::string& to) {
    std::vector<RoadMail> out;
    for (const RoadMail& m : Mails())
      if (m.to.find(to) != std::string::npos) out.push_back(m);
    return out;
  }
  // The mails whose subject begins with the text.
  std::vector<RoadMail> MailsAbout(const std::string& subject) {
    std::vector<RoadMail> out;
    for (const RoadMail& m : Mails())
      if (m.subject.rfind(subject, 0) == 0) out.push_back(m);
    return out;
  }
  bool MailedTo(const std::string& to, size_t n = 1) {
    return WaitFor([&] { return MailsTo(to).size() >= n; }, std::chrono::seconds(120));
  }
  bool MailedAbout(const std::string& subject) {
    return WaitFor([&] { return !MailsAbout(subject).empty(); }, std::chrono::seconds(120));
  }
  std::string MailList() {
    std::string out;
    for (const RoadMail& m : Mails()) out += "to=[" + m.to + "] subject=[" + m.subject + "]\n";
    return out;
  }
  // A product text file (a message text the operator chose): CP932, CR LF.
  static void WriteCp932(const std::filesystem::path& p, const std::string& utf8) {
    WriteFileBytes(p, Cp932Lines(utf8));
  }

 private:
  std::map<std::string, bool> read_;
  std::vector<RoadMail> mails_;
};

}  // namespace korv::test
