// Shared set-up of the stack tests: a fresh installation, a service state
// with its two logs, and helpers that write the product's files in CP932.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korvnotify/belconf.h"
#include "korvnotify/nstk.h"
#include "korvnotify/state.h"
#include "logcore.h"
#include "notifystacklib.h"
#include "korvnotify/teststate.h"

namespace stacktest {

namespace fs = std::filesystem;
using namespace korv::notify;

class StackFixture : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    st = korv::notify::test::MakeServiceState();
    // Start numbering away from 1: a wrapped sequence pauses for a second.
    fs::create_directories(Install() / "service");
    korv::profile::WriteString((Install() / "service/korvnstk.ini").string(), "ROOTINDEX",
                               "Sequence", "100");
    korv::profile::WriteString((Install() / "service/korvnstk.ini").string(), "ROOTINDEX",
                               "FormatType", "2");
    fs::create_directories(Temp());
    fs::create_directories(GroupDir());
  }
  void TearDown() override {
    for (KorvChain* c : {&st->dm_stack, &st->dm_restack, &st->dm_nonotify, &st->dm_linewait,
                         &st->dm_timespec})
      ClearChain(c);
    if (st->dm_log) LogClose(st->dm_log);
    if (st->dm_msglog) LogClose(st->dm_msglog);
    st.reset();
    KorvTest::TearDown();
  }

  fs::path Temp() const { return Install() / "temp"; }
  fs::path GroupDir() const { return Install() / "service/lib/group"; }

  // Writes a text file as the product stores it: CP932 with CR LF.
  static void WriteCp932(const fs::path& p, std::string_view utf8Lines) {
    std::string crlf;
    for (char c : utf8Lines) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  static void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, "x");
  }

  std::string LogText(const char* kind, const char* file) const {
    fs::path p = korv::logcore::LogFilePath(kind, file);
    if (!fs::exists(p)) return {};
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(p));
  }
  std::string DebugLog() const { return LogText("System", "smain.log"); }
  std::string MessageLog() const { return LogText("Message", "message.log"); }

  // The operation-log line of message n with its values.
  static std::string Msg(int n, ...) {
    std::string fmt = MessageText(n);
    char buf[4096];
    va_list ap;
    va_start(ap, n);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(buf, sizeof buf, fmt.c_str(), ap);
#pragma GCC diagnostic pop
    va_end(ap);
    return buf;
  }
  // Whether the operation log holds exactly that line.
  bool HasMessageLine(const std::string& text) const {
    std::string log = MessageLog();
    return log.find("] " + text + "\r\n") != std::string::npos ||
           (text.empty() && log.find("] \r\n") != std::string::npos);
  }

  // Stored core records, in entry-ID order.
  static std::vector<NstkRecord> StoredRecords() {
    std::vector<NstkRecord> out;
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r)) out.push_back(r);
    return out;
  }

  static std::vector<int> ChainIds(KorvChain* chain) {
    std::vector<int> ids;
    for (auto* e = static_cast<NSTK*>(ChainFirst(chain)); e; e = static_cast<NSTK*>(ChainNext(chain)))
      ids.push_back(e->NSTKID);
    return ids;
  }

  std::unique_ptr<DmState> st;
};

}  // namespace stacktest
