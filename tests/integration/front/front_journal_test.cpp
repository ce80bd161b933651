// The message log in the systemd journal: each line the notification
// service writes to Message.log reaches a real systemd-journald (private
// to the test: its own mount namespace with a tmpfs over /run) once, in
// UTF-8, with the priority of its class and its number, read back with
// journalctl; the file keeps its CP932 line.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

namespace {

using Entry = std::map<std::string, std::string>;

std::vector<Entry> JournalOf(const fs::path& json, const std::string& identifier) {
  std::vector<Entry> out;
  std::ifstream in(json);
  for (std::string line; std::getline(in, line);) {
    cJSON* o = cJSON_Parse(line.c_str());
    if (!o) continue;
    Entry e;
    for (cJSON* f = o->child; f; f = f->next)
      if (cJSON_IsString(f)) e[f->string] = f->valuestring;
    cJSON_Delete(o);
    if (e["SYSLOG_IDENTIFIER"] == identifier) out.push_back(std::move(e));
  }
  return out;
}

class MessageJournal : public korv::test::KorvTest {};

TEST_F(MessageJournal, EachMessageLineReachesTheJournalOnceWithItsPriorityAndNumber) {
  const fs::path dir = SysRoot().parent_path() / "journal";
  fs::create_directories(dir);
  const fs::path json = dir / "journal.json";
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(dir / "run.log");
  o.stderrSpec = korv::StdioSpec::ToFile(dir / "run.log", true);
  o.env = {{"JOURNAL_WAIT_FOR", "1159-E"}};
  auto p = korv::Process::Spawn({"unshare", "-m", KORV_PRIVATE_JOURNAL, json.string(),
                                 korv::test::BuiltProgram("front_journal_emit").string()},
                                o);
  ASSERT_TRUE(p);
  ASSERT_EQ(korv::test::EndCode(*p, 60000), 0) << korv::test::ReadFileBytes(dir / "run.log");

  const std::vector<Entry> entries = JournalOf(json, "front_journal_emit");
  auto find = [&](const std::string& text) {
    std::vector<Entry> hits;
    for (const Entry& e : entries)
      if (e.at("MESSAGE") == text) hits.push_back(e);
    return hits;
  };
  struct Want {
    std::string text, priority, number;
  };
  const std::vector<Want> wants = {
      {"通知番号[12] [taro]へのメールによる通知が失敗しました。 宛先[taro@example.test]に届きません", "3", "527"},
      {"回線[COM1]を切り離しました。この回線はサービスを再起動するまで使用しません。", "4", "209"},
      {"Korvaneサービスを開始しました。グループ[001] バージョン[1.0]", "6", "300"},
      {"1159-E [3] ×,Signal,127.0.0.1", "3", "1159"},
  };
  for (const Want& w : wants) {
    const auto hits = find(w.text);
    ASSERT_EQ(hits.size(), 1u) << w.text << "\n" << korv::test::ReadFileBytes(json);
    EXPECT_EQ(hits[0].at("PRIORITY"), w.priority) << w.text;
    EXPECT_EQ(hits[0].count("KORVANE_MESSAGE_NUMBER") ? hits[0].at("KORVANE_MESSAGE_NUMBER") : "", w.number) << w.text;
  }
  // The debug log is not the journal's.
  EXPECT_EQ(entries.size(), wants.size());
  // The file keeps its CP932 lines for the viewers.
  const std::string file = korv::test::ReadFileBytes(Install() / "log" / "Message.log");
  EXPECT_NE(file.find(korv::codec::TextToCp932(wants[0].text) + "\r\n"), std::string::npos);
}

}  // namespace
