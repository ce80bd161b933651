// Files one program writes and another reads, on their whole road, on an
// installation korvinit made: the statistics records the real service
// writes for users named in Japanese and for josé, read whole by Python's
// csv with a strict decoder; the exports of dataimex and setimex, read by
// their own importers and by Python's csv and json, with the files a
// spreadsheet or an editor saves from them; dataimex deleting a user named
// with ten kanji. Every text holds é € 😀 髙 ① and Japanese at its field's
// full size.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imexdrivers.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/serviceroad.h"
#include "korvdat.h"
#include "korvkeys.h"
#include "korvstore.h"
#include "korvuser.h"
#include "korvuserops.h"
#include "netdat.h"
#include "walkpace.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using Strings = std::vector<std::string>;
using Rows = std::vector<Strings>;

const std::string kTable = "é € 😀 髙 ①";
const std::string kTenKanji = "監視運用管理部門担当";  // 20 bytes as the user file stores it, 30 in UTF-8

// A text of the table and Japanese at exactly `size` stored bytes.
std::string Full(size_t size) {
  std::string t = kTable + " ";
  while (KorvStoredSize(t + "あ") <= size) t += "あ";
  while (KorvStoredSize(t) < size) t += "x";
  return t;
}

// A program's exit code and what it printed.
imexdrivers::Outcome Python(const std::string& script, const Strings& args, const fs::path& scratch) {
  Strings argv = {"python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return imexdrivers::Spawn(argv, scratch);
}

// Python's csv over the file, decoded whole and strictly: after EF BB BF as
// UTF-8, else as CP932 (the form says which). The first line of the answer
// is the form; then one row a line, fields joined by U+001F.
constexpr const char* kReadCsv = R"PY(
import csv, io, sys
b = open(sys.argv[1], 'rb').read()
enc = 'utf-8-sig' if b.startswith(b'\xef\xbb\xbf') else 'cp932'
text = b.decode(enc)
out = [enc]
for row in csv.reader(io.StringIO(text, newline='')):
    out.append('\x1f'.join(f.replace('\r', '\\r').replace('\n', '\\n') for f in row))
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
)PY";

struct Csv {
  std::string form;  // "utf-8-sig" or "cp932"
  Rows rows;
};

std::optional<Csv> PyCsv(const fs::path& file, const fs::path& scratch, std::string* why = nullptr) {
  const auto r = Python(kReadCsv, {file.string()}, scratch);
  if (r.code != 0) {
    if (why) *why = r.out;
    return std::nullopt;
  }
  Csv c;
  size_t at = 0;
  for (size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = r.out.substr(at, end - at);
    if (c.form.empty()) {
      c.form = line;
      continue;
    }
    Strings row;
    size_t b = 0;
    for (size_t e; (e = line.find('\x1f', b)) != std::string::npos; b = e + 1) row.push_back(line.substr(b, e - b));
    row.push_back(line.substr(b));
    c.rows.push_back(std::move(row));
  }
  return c;
}

// Every string of a network group JSON export (its first line, the file's
// kind, taken off), decoded strictly as UTF-8 as RFC 8259 asks (a file
// CP932 holds whole is CP932 and decoded so); one a line, line breaks as \n.
constexpr const char* kReadJson = R"PY(
import json, sys
b = open(sys.argv[1], 'rb').read()
head, _, body = b.partition(b'\r\n')
assert head == b'networks,v1', head
try:
    text = body.decode('utf-8')
    enc = 'utf-8'
except UnicodeDecodeError:
    text = body.decode('cp932')
    enc = 'cp932'
out = [enc]
def walk(v):
    if isinstance(v, dict):
        for x in v.values(): walk(x)
    elif isinstance(v, list):
        for x in v: walk(x)
    elif isinstance(v, str):
        out.append(v.replace('\n', '\\n'))
walk(json.loads(text))
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
)PY";

// The same file written again by Python's json with every character outside
// ASCII as a \u escape (a surrogate pair for 😀), its first line kept.
constexpr const char* kEscapeJson = R"PY(
import json, sys
b = open(sys.argv[1], 'rb').read()
head, _, body = b.partition(b'\r\n')
doc = json.loads(body.decode('utf-8'))
open(sys.argv[2], 'wb').write(head + b'\r\n' + json.dumps(doc, ensure_ascii=True, indent=1).encode('ascii'))
)PY";

bool Has(const Strings& lines, const std::string& what) {
  return std::find(lines.begin(), lines.end(), what) != lines.end();
}

class RecordsRoad : public korv::test::ServiceRoadTest {
 protected:
  void SetUp() override {
    ServiceRoadTest::SetUp();
    if (HasFatalFailure()) return;
    TKorvRegDat().Load();
    scratch_ = Install().parent_path() / "scratch";
    fs::create_directories(scratch_);
  }

  // Users added to the installation's first user group as the user window
  // adds them: name, comment, mail address.
  void AddUsers(const std::vector<std::array<std::string, 3>>& users) {
    TKorvStoreTurn turn(kUserRecord);
    TKorvUserGroupList groups;
    groups.Load(0);
    ASSERT_GT(groups.Count(), 0);
    for (const auto& [name, comment, mail] : users) {
      auto u = std::make_unique<TKorvNetUser>();
      u->Name = name;
      u->Comment = comment;
      u->MailAddress[0] = mail;
      AddUser(*groups.GetItem(0), std::move(u));
    }
  }
  // The users of the installation's user groups, by name: their comments.
  std::map<std::string, std::string> Users() {
    TKorvRegDat::Reset();
    TKorvUserGroupList groups;
    groups.Load(1);  // the user window's list: names, comments, first telephones, mails
    std::map<std::string, std::string> out;
    for (int g = 0; g < groups.Count(); ++g)
      for (int i = 0; i < groups.GetItem(g)->Count(); ++i) {
        const auto* u = groups.GetItem(g)->GetUser(i);
        out[u->Name] = u->Comment;
      }
    return out;
  }
  // A net of group 001 as the net editor saves it: mail to each user.
  void SaveNet(const std::string& id, const std::string& comment, const Strings& users) {
    TKorvStoreTurn netTurn(kNetRecord);
    TKorvNet net("001");
    net.FileName = (Install() / "lib/group/group.001").string();
    net.NetId = id;
    net.Comment = comment;
    net.AllNotify = true;
    for (const std::string& user : users) {
      auto mail = TKorvNet::CreateItem(2);
      mail->Name = user;
      mail->KindCode = 2;
      net.Add(std::move(mail));
    }
    net.Save();
  }
  std::string NetComment(const std::string& id) {
    TKorvRegDat::Reset();
    TKorvGroup g("001");
    g.Load((Install() / "lib/group").string());
    for (int i = 0; i < g.Count(); ++i)
      if (g[i]->NetId == id) return g[i]->Comment;
    return "<no net " + id + ">";
  }

  imexdrivers::Outcome Dataimex(const Strings& args) { return imexdrivers::Dataimex(args, scratch_); }
  imexdrivers::Outcome Setimex(const Strings& args) { return imexdrivers::Setimex(args, scratch_); }
  static std::string Result(const imexdrivers::Outcome& r) { return imexdrivers::Field(r.out, "result"); }

  fs::path scratch_;
};

// ---- statistics ---------------------------------------------------------------

// The service records each notification of a net for its users: users
// named in Japanese (CP932 holds them) and josé, whose record turns the day's
// file into the UTF-8 form. Python's csv reads every file whole with a
// strict decoder, and each user's record is there with its name whole.
TEST_F(RecordsRoad, StatisticsOfJoseBesideJapaneseUsersReadWhole) {
  auto sink = korv::test::SmtpSink::Start(Install().parent_path() / "sink");
  ASSERT_TRUE(sink);
  ASSERT_TRUE(korv::test::UseMailSink(Install(), sink->Port()));
  ldtest::WalkWithoutPauses();
  // Not the installation's: the notification records on, to read them.
  for (const char* kind : {"notify_Total", "notify_Mail"}) ASSERT_TRUE(korv::test::RecordsOn(kind));
  const Strings names = {"髙橋①", kTenKanji, "josé", "山田"};
  AddUsers({{names[0], "", "takahashi@example.test"},
            {names[1], "", "kanji@example.test"},
            {names[2], "", "jose@example.test"},
            {names[3], "", "yamada@example.test"}});
  SaveNet("0007", "records", names);
  StartService();
  const fs::path letter = Install() / "temp" / "letter.txt";
  korv::test::WriteFileBytes(letter, "Subject: records\r\n\r\nbody\r\n");
  korv::SpawnError err;
  auto dial = korv::Process::Spawn({(Install() / "program" / "dialcmd").string(), "-ni", "001/0007", "-fm",
                                    letter.string()},
                                   {}, &err);
  ASSERT_TRUE(dial) << err.Message();
  ASSERT_EQ(korv::test::EndCode(*dial, 60000), 0);
  ASSERT_EQ(sink->Messages(names.size(), 120000).size(), names.size()) << Smain();

  // Every user in the records of both kinds, each file read whole.
  auto read = [&] {
    std::map<std::string, std::vector<std::string>> seen;  // kind prefix: user names
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(Install() / "Record", ec)) {
      if (!e.is_regular_file()) continue;
      std::string why;
      const auto csv = PyCsv(e.path(), scratch_, &why);
      EXPECT_TRUE(csv) << e.path() << "\n" << why << "\n" << ReadFileBytes(e.path());
      if (!csv) return seen;
      for (const Strings& row : csv->rows)
        if (row.size() >= 12) seen[e.path().filename().string()].push_back(row[11]);
    }
    return seen;
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto seen = read();
        if (seen.size() < 2) return false;
        for (const auto& [file, users] : seen)
          for (const std::string& n : names)
            if (std::find(users.begin(), users.end(), n) == users.end()) return false;
        return true;
      },
      std::chrono::seconds(60)))
      << testing::PrintToString(read()) << Smain();
  // The files that hold josé are in the UTF-8 form from their start.
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(Install() / "Record", ec)) {
    if (!e.is_regular_file()) continue;
    const auto csv = PyCsv(e.path(), scratch_);
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->form, "utf-8-sig") << e.path();
    const std::string raw = ReadFileBytes(e.path());
    EXPECT_EQ(raw.find("\xEF\xBB\xBF", 3), std::string::npos) << e.path();
  }
}

// ---- exports and imports --------------------------------------------------------

// dataimex's user CSV of a user whose comment holds the table at the key's
// full size, beside a user CP932 holds: UTF-8 after a mark, Python's csv
// reads it strictly; the importer takes it back, and so the same file saved
// by a spreadsheet without the mark. Users CP932 holds alone still go out in
// CP932, byte for byte as before.
TEST_F(RecordsRoad, DataimexUserCsvReadByItsImporterAndByPython) {
  const std::string comment = Full(kUserKeyTable.SizeOf("Comment"));
  AddUsers({{"josé", comment, "jose@example.test"}, {"山田", "山田 太郎", "yamada@example.test"}});
  const fs::path users = scratch_ / "users.csv";
  auto r = Dataimex({"export-users-csv", users.string(), "josé;山田"});
  ASSERT_EQ(Result(r), "0") << r.out;
  std::string why;
  const auto csv = PyCsv(users, scratch_, &why);
  ASSERT_TRUE(csv) << why;
  EXPECT_EQ(csv->form, "utf-8-sig");
  std::map<std::string, std::string> exported;
  for (const Strings& row : csv->rows)
    if (row.size() > 2) exported[row[0]] = row[2];
  EXPECT_EQ(exported["josé"], comment);
  EXPECT_EQ(exported["山田"], "山田 太郎");

  // A CP932 user alone: the file is CP932.
  const fs::path plain = scratch_ / "plain.csv";
  r = Dataimex({"export-users-csv", plain.string(), "山田"});
  ASSERT_EQ(Result(r), "0") << r.out;
  const auto cp = PyCsv(plain, scratch_);
  ASSERT_TRUE(cp);
  EXPECT_EQ(cp->form, "cp932");

  // Back in through the importer: the file as written, and as a
  // spreadsheet saves it without the mark.
  const std::string bytes = ReadFileBytes(users);
  ASSERT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), 0u);
  const fs::path unmarked = scratch_ / "unmarked.csv";
  korv::test::WriteFileBytes(unmarked, bytes.substr(3));
  for (const fs::path& file : {users, unmarked}) {
    SCOPED_TRACE(file.filename().string());
    r = Dataimex({"delete-users", "josé"});
    ASSERT_EQ(Result(r), "0") << r.out;
    ASSERT_EQ(Users().count("josé"), 0u);
    r = Dataimex({"import-users-csv", file.string(), "1", "-"});
    ASSERT_EQ(Result(r), "0") << r.out;
    EXPECT_EQ(Users()["josé"], comment);
    EXPECT_EQ(Users()["山田"], "山田 太郎");
  }
}

// dataimex's network group JSON of a net whose comment holds the table at
// the key's full size: plain UTF-8 (RFC 8259), Python's json reads it; the
// importer takes it back, and so the same document with \u escapes.
TEST_F(RecordsRoad, DataimexNetJsonReadByItsImporterAndByPython) {
  const std::string comment = Full(kNetKeyTable.SizeOf("Comment"));
  SaveNet("0008", comment, {});
  const fs::path json = scratch_ / "nets.json";
  auto r = Dataimex({"export-json", json.string(), "*"});
  ASSERT_EQ(Result(r), "0") << r.out;
  auto strings = Python(kReadJson, {json.string()}, scratch_);
  ASSERT_EQ(strings.code, 0) << strings.out;
  Strings lines;
  for (size_t b = 0, e; (e = strings.out.find('\n', b)) != std::string::npos; b = e + 1)
    lines.push_back(strings.out.substr(b, e - b));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "utf-8");
  EXPECT_TRUE(Has(lines, comment)) << strings.out;
  EXPECT_NE(ReadFileBytes(json).rfind("networks,v1\r\n{", 0), std::string::npos) << "no mark: JSON is plain UTF-8";

  const fs::path escaped = scratch_ / "escaped.json";
  const auto e = Python(kEscapeJson, {json.string(), escaped.string()}, scratch_);
  ASSERT_EQ(e.code, 0) << e.out;
  ASSERT_NE(ReadFileBytes(escaped).find("\\ud83d\\ude00"), std::string::npos);
  for (const fs::path& file : {json, escaped}) {
    SCOPED_TRACE(file.filename().string());
    SaveNet("0008", "changed", {});
    ASSERT_EQ(NetComment("0008"), "changed");
    r = Dataimex({"import-json", file.string(), "1", "*"});
    ASSERT_EQ(Result(r), "0") << r.out;
    EXPECT_EQ(NetComment("0008"), comment);
  }
}

// setimex's settings text of such a user: UTF-8 after a mark, which
// Python's csv reads strictly; the importer takes it back, and so the same
// text saved by a UTF-8 editor without the mark.
TEST_F(RecordsRoad, SetimexUsersReadByItsImporterAndByPython) {
  const std::string comment = Full(kUserKeyTable.SizeOf("Comment"));
  AddUsers({{"josé", comment, "jose@example.test"}});
  const fs::path file = scratch_ / "users.txt";
  auto r = Setimex({"export-users", "josé", file.string(), "0", "0"});
  ASSERT_EQ(imexdrivers::Field(r.out, "result"), "1") << r.out;
  std::string why;
  const auto csv = PyCsv(file, scratch_, &why);
  ASSERT_TRUE(csv) << why;
  EXPECT_EQ(csv->form, "utf-8-sig");
  bool found = false;
  for (const Strings& row : csv->rows)
    found = found || (row.size() > 2 && row[1] == "josé" && std::find(row.begin(), row.end(), comment) != row.end());
  EXPECT_TRUE(found) << testing::PrintToString(csv->rows);

  const std::string bytes = ReadFileBytes(file);
  ASSERT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), 0u);
  const fs::path edited = scratch_ / "edited.txt";
  korv::test::WriteFileBytes(edited, bytes.substr(3));
  for (const fs::path& f : {file, edited}) {
    SCOPED_TRACE(f.filename().string());
    {
      // The comment changed as the user window's property dialog saves it.
      TKorvStoreTurn turn(kUserRecord);
      TKorvUserGroupList groups;
      groups.Load(0);
      TKorvNetUserList* g = groups.Find("josé");
      ASSERT_TRUE(g);
      TKorvNetUser* u = g->FindNetUser("josé");
      ReadUserFromFile(*u, g->FilePath);
      u->Comment = "changed";
      UpdateUser(*g, *u);
    }
    ASSERT_EQ(Users()["josé"], "changed");
    r = Setimex({"import-users", f.string(), "1", "josé"});
    ASSERT_EQ(imexdrivers::Field(r.out, "result"), "1") << r.out;
    EXPECT_EQ(Users()["josé"], comment);
  }
}

// setimex's settings text of a net whose comment holds the table at the
// key's full size: the same form, read by Python's csv and taken back by
// the importer.
TEST_F(RecordsRoad, SetimexNetsReadByItsImporterAndByPython) {
  const std::string comment = Full(kNetKeyTable.SizeOf("Comment"));
  SaveNet("0008", comment, {});
  const fs::path file = scratch_ / "nets.txt";
  auto r = Setimex({"export-nets", "001", "0008", file.string(), "0", "0"});
  ASSERT_EQ(imexdrivers::Field(r.out, "result"), "1") << r.out;
  std::string why;
  const auto csv = PyCsv(file, scratch_, &why);
  ASSERT_TRUE(csv) << why;
  EXPECT_EQ(csv->form, "utf-8-sig");
  bool found = false;
  for (const Strings& row : csv->rows)
    found = found || (row.size() > 3 && row[0] == "netdef" && row[3] == comment);
  EXPECT_TRUE(found) << testing::PrintToString(csv->rows);
  SaveNet("0008", "changed", {});
  r = Setimex({"import-nets", file.string(), "1", "001", "0008"});
  ASSERT_EQ(imexdrivers::Field(r.out, "result"), "1") << r.out;
  EXPECT_EQ(NetComment("0008"), comment);
}

// dataimex deletes a user named with ten kanji: 20 bytes as the user file
// stores the name, the field's size, though 30 in UTF-8.
TEST_F(RecordsRoad, DataimexDeletesAUserNamedWithTenKanji) {
  AddUsers({{kTenKanji, "", "kanji@example.test"}, {"山田", "", "yamada@example.test"}});
  ASSERT_EQ(Users().count(kTenKanji), 1u);
  auto r = Dataimex({"delete-users", kTenKanji});
  ASSERT_EQ(Result(r), "0") << r.out;
  EXPECT_EQ(Users().count(kTenKanji), 0u);
  EXPECT_EQ(Users().count("山田"), 1u);
  // One kanji more is past the field: refused by name, nothing deleted.
  r = Dataimex({"delete-users", kTenKanji + "部;山田"});
  EXPECT_EQ(Result(r), "1002") << r.out;
  EXPECT_NE(imexdrivers::Field(r.out, "reason").find("ユーザ名 " + kTenKanji + "... は長すぎます。"), std::string::npos)
      << r.out;
  EXPECT_EQ(Users().count("山田"), 1u);
}

}  // namespace
