// The export on an installation made by korvinit: records stored by the real
// records library, the user's settings written by the real settings code,
// the output read back by Python's csv module.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtTest/QTest>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/mailconfviewo/ExportMain.h"
#include "korv/mailconfvw/env.h"
#include "korv/mailconfvw/listdata.h"
#include "korv/mailconfvw/usersettings.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "mailconflib.h"

namespace fs = std::filesystem;
namespace mcv = korv::mailconfvw;
using formstest::BoxAnswerer;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Python's csv reader on the file (CP932, no newline translation); each
// field comes back as hex of its UTF-8 text.
Rows PythonCsv(const fs::path& file, char delimiter) {
  // The script is written beside the exported file, so that folder must exist already. newline=''
  // hands CR LF inside a quoted field to csv untouched. Printing hex keeps spaces and line breaks
  // in a field from being taken for separators, and the leading x keeps an empty field visible.
  const fs::path script = file.parent_path() / "readback.py";
  WriteFileBytes(script,
                 "import csv, sys\n"
                 "with open(sys.argv[1], encoding='cp932', newline='') as f:\n"
                 "    for row in csv.reader(f, delimiter=sys.argv[2]):\n"
                 "        print(' '.join('x' + c.encode('utf-8').hex() for c in row))\n");
  // The single quotes let the shell pass a tab through as one argument, and csv.reader accepts
  // only a one-character delimiter.
  const std::string cmd = "python3 '" + script.string() + "' '" + file.string() + "' '" +
                          (delimiter == '\t' ? std::string("\t") : std::string(1, delimiter)) + "'";
  Rows rows;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return rows;
  // The hex of one row, with its newline, has to fit in this buffer: fgets would hand over a
  // longer line in pieces, and each piece would become a row of its own.
  char line[65536];
  while (std::fgets(line, sizeof line, p)) {
    std::vector<std::string> row;
    std::string l(line);
    // A blank line in the export prints as a blank line here, so it becomes a row without fields.
    if (!l.empty() && l.back() == '\n') l.pop_back();
    size_t from = 0;
    while (from < l.size()) {
      size_t end = l.find(' ', from);
      if (end == std::string::npos) end = l.size();
      // Skips the x marker: "x6162" leaves "6162", which decodes to "ab", and a lone "x" gives an
      // empty field.
      std::string hex = l.substr(from + 1, end - from - 1), text;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      row.push_back(text);
      // Steps over the space; after the last field this is one past the end, which ends the loop.
      from = end + 1;
    }
    rows.push_back(row);
  }
  // pclose waits for Python and returns its status. It is not 0 when the script raised an error,
  // for example on bytes that are not CP932 or on an output file that does not exist.
  EXPECT_EQ(::pclose(p), 0);
  return rows;
}

// Each test gets an installation with the manager "admin" and the viewer user "op". A test stores
// records with Add and Memo, saves the columns with ShowColumns and then exports with Run, in that
// order, because the window reads what is stored when it runs.
class Export : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so a test can rely on every step
    // here having worked.
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    // The manager registers, then adds the viewer user "op".
    mcv::TKorvVwMngInfo env;
    // Read first, so that the write below changes only the name and password and keeps the other
    // values korvinit made.
    ASSERT_TRUE(env.ReadEnvironment());
    env.ManagerName = "admin";
    env.ManagerPassword = "pw";
    ASSERT_TRUE(env.WriteManager());
    mcv::TKorvVwUserList users;
    ASSERT_TRUE(env.ReadUsers(users));
    auto op = std::make_unique<mcv::TKorvVwUserInfo>();
    op->LoginName = "op";
    op->LoginPassword = "oppw";
    op->EditState = 1;
    // The list takes ownership; op is empty after this line.
    users.Add(std::move(op));
    ASSERT_TRUE(env.WriteUsers(users));
    settings_ = (Install() / "data/kvmlvusr.ini").string();
    records_ = (Install() / "MCONF/Mlcffile.dat").string();
  }

  // The user's columns: exactly these titles, in this order.
  void ShowColumns(const std::vector<std::string>& titles, std::function<void(mcv::TKorvMailVwUser&)> more = {}) {
    mcv::TKorvVwMngInfo env;
    ASSERT_TRUE(env.ReadEnvironment());
    mcv::TKorvMailVwUser u;
    u.TakeEnvironment(env);
    ASSERT_TRUE(u.ReadSettings("op"));
    auto& cols = u.DispSetting->Columns;
    // Columns that are not shown are numbered after the shown ones, so no two share a place. With
    // two titles these get 0 and 1, and the others 2, 3 and so on in list order. A title that
    // matches no column is passed over without an error.
    int next = static_cast<int>(titles.size());
    for (auto& c : cols) {
      auto at = std::find(titles.begin(), titles.end(), c->Title);
      c->Checked = at != titles.end();
      c->Order = c->Checked ? static_cast<int>(at - titles.begin()) : next++;
    }
    // Runs after the columns are set and before the write, so the extra settings are saved along
    // with them.
    if (more) more(u);
    ASSERT_TRUE(u.WriteAll());
  }

  // The defaults make a sent mail that is not opened yet. The id returned is the one SetMailStatus
  // left in the record.
  uint32_t Add(uint32_t sendTime, const std::string& subjectUtf8, uint8_t send = 1, uint8_t open = 0,
               const std::string& to = "to@example.jp") {
    MailStatusRec r;
    // The zeroed record also supplies the terminator of Subject, which memcpy below does not
    // write.
    std::memset(&r, 0, sizeof r);
    r.AcceptID = 5;
    r.SendTime = sendTime;
    r.SendStatus = send;
    r.OpenStatus = open;
    r.NotifyID = -1;
    const std::string s = korv::codec::TextToCp932(subjectUtf8);
    // Copies at most one byte less than the field holds, so the last byte stays zero even for a
    // long subject.
    std::memcpy(r.Subject, s.data(), std::min(s.size(), sizeof r.Subject - 1));
    std::snprintf(r.ToAddr, sizeof r.ToAddr, "%s", to.c_str());
    EXPECT_EQ(SetMailStatus(&r), 1);
    return r.ID;
  }

  // A memo has two parts, the mark on the record and a text file named after its id: id 3 has
  // MVM_3.txt. The bytes are stored as given, so the caller converts the text to CP932.
  void Memo(uint32_t id, const std::string& cp932) {
    ASSERT_EQ(SetMemoStatus(id), 1);
    fs::create_directories(Install() / "MCONF/MEMO");
    WriteFileBytes(Install() / "MCONF/MEMO" / ("MVM_" + std::to_string(id) + ".txt"), cp932);
  }

  // Runs the export window to its end; the boxes it showed.
  std::vector<formstest::SeenBox> Run(const QStringList& args, TfmMain& form) {
    // Has to exist before the form starts and until the wait ends, since a message box opened
    // meanwhile would otherwise wait for a person.
    BoxAnswerer boxes;
    form.show();
    form.FormShow(args);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.Finished; }, 15000));
    return boxes.seen;
  }
  // Flags and values alternate, so a test can replace one value by looking up its flag and
  // changing the entry after it.
  QStringList Args(int mode, int sep, const fs::path& out, const std::string& editor = "") {
    return {"-w", QString::number(mode), "-s", QString::number(sep), "-u", "op", "-fr", QString::fromStdString(records_),
            "-fs", QString::fromStdString(settings_), "-fo", QString::fromStdString(out.string()), "-dir",
            QString::fromStdString(Install().string()), "-e", QString::fromStdString(editor)};
  }

  std::string settings_, records_;
};

// Covers the row order, the quoting, the apostrophe before a formula and the joining of memo
// lines, each with a record of its own kind. Rows go by send time, newest first; c and d share
// 2000, and d, stored later, comes before c.
TEST_F(Export, CsvReadsBackFieldForFieldNewestFirst) {
  ShowColumns({"ﾒｰﾙ識別番号", "件名", "備考", "開封状況", "宛先ﾒｰﾙｱﾄﾞﾚｽ"});
  const uint32_t a = Add(1000, "納品, 第2便");
  const uint32_t b = Add(3000, "say \"hi\"", 1, 1);
  const uint32_t c = Add(2000, "line1\r\nline2");
  // A field that starts with = or - gets an apostrophe in the CSV, which keeps a spreadsheet from
  // taking it for a formula. Here both the subject and the address need it.
  const uint32_t d = Add(2000, "=HYPERLINK(\"x\")", 1, 0, "-rm@example.jp");
  Memo(a, korv::codec::TextToCp932("a,b\r\nc"));
  // Each line break inside a memo becomes a colon and the one at the end is dropped, so the blank
  // line shows up as two colons: "plain::二行目".
  Memo(b, korv::codec::TextToCp932("plain\r\n\r\n二行目\r\n"));
  const fs::path out = Install() / "temp" / "list.csv";
  TfmMain form;
  auto boxes = Run(Args(2, 0, out), form);
  ASSERT_TRUE(form.Ok);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.toStdString(), "ファイルを保存しました");
  EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);

  const std::string raw = ReadFileBytes(out);
  EXPECT_EQ(raw.find(korv::codec::TextToCp932("件名")) != std::string::npos, true);  // CP932 on disk
  // Every line ends with CR LF; a bare LF only inside the quoted subject.
  size_t lines = 0;
  for (size_t i = 0; i < raw.size(); ++i)
    if (raw[i] == '\n' && i > 0 && raw[i - 1] == '\r') ++lines;
  EXPECT_EQ(lines, 6u);  // header, four records, the CR LF inside c's subject

  const Rows rows = PythonCsv(out, ',');
  const Rows want = {
      {"ﾒｰﾙ識別番号", "件名", "備考", "開封状況", "宛先ﾒｰﾙｱﾄﾞﾚｽ"},
      {std::to_string(b), "say \"hi\"", "plain::二行目", "開封済", "to@example.jp"},
      {std::to_string(d), "'=HYPERLINK(\"x\")", "", "未開封", "'-rm@example.jp"},  // later in the file: first
      {std::to_string(c), "line1\r\nline2", "", "未開封", "to@example.jp"},
      {std::to_string(a), "納品, 第2便", "a,b:c", "未開封", "to@example.jp"},
  };
  EXPECT_EQ(rows, want);
  // The csv module removes the quotes, so only the raw bytes can show that the memo was quoted
  // because of its comma.
  EXPECT_NE(raw.find("\"a,b:c\""), std::string::npos);
}

TEST_F(Export, DescriptionsComeFromTheInstallationsUserFile) {
  ShowColumns({"宛先ﾕｰｻﾞ名", "ﾕｰｻﾞ説明", "送信日時", "ﾒｰﾙ識別番号"});
  MailStatusRec r;
  std::memset(&r, 0, sizeof r);
  // 365 days in seconds, 31536000. The expected cell goes through the same FormatTime, so the
  // result does not depend on the time zone of the machine.
  r.SendTime = 86400 * 365;
  r.NotifyID = -1;
  std::snprintf(r.UserName, sizeof r.UserName, "demo");  // korvinit's demo user
  ASSERT_EQ(SetMailStatus(&r), 1);
  // The service's start copies the settings into its own lib folder, where
  // the descriptions are read.
  ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/group/userlib.dat"));
  const fs::path out = Install() / "temp" / "desc.csv";
  TfmMain form;
  Run(Args(2, 0, out), form);
  ASSERT_TRUE(form.Ok);
  EXPECT_EQ(PythonCsv(out, ','), (Rows{{"宛先ﾕｰｻﾞ名", "ﾕｰｻﾞ説明", "送信日時", "ﾒｰﾙ識別番号"},
                                     {"demo", "test notifications", mcv::FormatTime(86400 * 365), std::to_string(r.ID)}}));
}

// Separator 1 is the tab. The comma is then ordinary text, and a field that starts with = is
// written as it is.
TEST_F(Export, TabSeparatedTxtKeepsTheMemoUnquotedAndNoApostrophe) {
  ShowColumns({"件名", "備考"});
  const uint32_t a = Add(1000, "tab\there");
  Add(2000, "=1+1");
  Memo(a, "a,b\r\nc");
  const fs::path out = Install() / "temp" / "list.txt";
  TfmMain form;
  Run(Args(2, 1, out), form);
  ASSERT_TRUE(form.Ok);
  // The newer record comes first, and its missing memo leaves a tab before the line end. The
  // subject that holds a tab is quoted, since it would otherwise split in two, while "a,b:c" stays
  // bare.
  EXPECT_EQ(ReadFileBytes(out), korv::codec::TextToCp932("件名\t備考\r\n=1+1\t\r\n\"tab\there\"\ta,b:c\r\n"));
  EXPECT_EQ(PythonCsv(out, '\t'), (Rows{{"件名", "備考"}, {"=1+1", ""}, {"tab\there", "a,b:c"}}));
}

// The three records differ in send and open status (1/0, 1/1 and 2/0), so each filter leaves a
// different set of rows.
TEST_F(Export, QuickAndSearchFiltersLeaveRecordsOut) {
  Add(1000, "unopened", 1, 0);
  Add(2000, "opened", 1, 1);
  Add(3000, "send error", 2, 0);
  struct Case {
    const char* what;
    std::function<void(mcv::TKorvMailVwUser&)> set;
    Rows want;
  } cases[] = {
      {"none", [](mcv::TKorvMailVwUser&) {}, {{"件名"}, {"send error"}, {"opened"}, {"unopened"}}},
      {"quick unopened",
       [](mcv::TKorvMailVwUser& u) {
         u.WinDoLightFilter = true;
         // Index 1 goes by the open status alone: the record with the send error is unopened too
         // and stays in.
         u.WinLightFilIndex = 1;
       },
       {{"件名"}, {"send error"}, {"unopened"}}},
      {"quick send error",
       [](mcv::TKorvMailVwUser& u) {
         u.WinDoLightFilter = true;
         u.WinLightFilIndex = 5;
       },
       {{"件名"}, {"send error"}}},
      {"search in recolour mode still leaves out",
       [](mcv::TKorvMailVwUser& u) {
         // The quick filter alone would drop "opened", yet that row is expected: with the search
         // on, only the search decides. "open" occurs in "opened" and "unopened" but not in "send
         // error".
         u.WinDoLightFilter = true;
         u.WinLightFilIndex = 1;
         auto& f = *u.FilterSetting;
         f.DoFilter = true;
         f.ShowFilter = true;
         f.FilterMode = 0;
         auto* c = f.Conditions.Get(0);
         c->Checked = true;
         c->Field = 5;  // subject
         c->Way = 1;    // contains
         c->String = "open";
       },
       {{"件名"}, {"opened"}, {"unopened"}}},
  };
  for (auto& c : cases) {
    // ShowColumns reads the saved settings and writes them back, so what one case sets is still
    // there for the next. The case without a filter therefore has to come first.
    ShowColumns({"件名"}, c.set);
    const fs::path out = Install() / "temp" / "f.csv";
    TfmMain form;
    Run(Args(2, 0, out), form);
    ASSERT_TRUE(form.Ok) << c.what;
    EXPECT_EQ(PythonCsv(out, ','), c.want) << c.what;
  }
}

TEST_F(Export, RefusedArgumentsShowTheModesBox) {
  Add(1000, "x");
  ShowColumns({"件名"});
  const fs::path out = Install() / "temp" / "no.csv";
  struct Case {
    QStringList args;
    const char* box;
  } cases[] = {
      {Args(2, 2, out), "ファイルを保存できませんでした\n区切り文字の指定(-s 0 または 1)がありません"},
      {Args(0, 2, out), "ファイルを開けませんでした\n区切り文字の指定(-s 0 または 1)がありません"},
      {Args(1, 7, out), "ファイルを開けませんでした\n区切り文字の指定(-s 0 または 1)がありません"},
      {Args(5, 0, out), "ファイルを開けませんでした\n動作の指定(-w 0 - 4)がありません"},
      // Started by hand without the mode: the box says what is missing.
      {QStringList{}, "ファイルを開けませんでした\n動作の指定(-w 0 - 4)がありません"},
  };
  for (auto& c : cases) {
    TfmMain form;
    auto boxes = Run(c.args, form);
    EXPECT_FALSE(form.Ok);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(), c.box);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    // The cases share one output path, so a file left by any of them would show up here.
    EXPECT_FALSE(fs::exists(out));
  }
  // A user settings file that is missing fails as well.
  QStringList args = Args(2, 0, out);
  // The other arguments stay valid, so the box can only be about the settings file.
  args[args.indexOf("-fs") + 1] = QString::fromStdString((Install() / "nothing.ini").string());
  TfmMain form;
  auto boxes = Run(args, form);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.toStdString(),
            "ファイルを保存できませんでした\nファイル: " + (Install() / "nothing.ini").string() + " (見つかりません)");
}

TEST_F(Export, EditorModeStartsTheEditorOnTheFileOrFallsBackToOpenWith) {
  Add(1000, "x");
  ShowColumns({"件名"});
  const fs::path out = Install() / "temp" / "ed.csv";
  const fs::path editor = Install() / "editor.sh";
  const fs::path seen = Install() / "editor.args";
  // The script stores its arguments one to a line in a .part file and renames that afterwards, so
  // the waiting test never reads a half-written list.
  WriteFileBytes(editor, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + seen.string() + ".part' && mv '" + seen.string() +
                             ".part' '" + seen.string() + "'\n");
  ::chmod(editor.c_str(), 0755);
  TfmMain form;
  auto boxes = Run(Args(1, 0, out, editor.string()), form);
  ASSERT_TRUE(form.Ok);
  EXPECT_TRUE(boxes.empty());
  // The editor is a process of its own and may still be running its first lines when the form has
  // finished, hence the separate wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(seen) && fs::file_size(seen) > 0; }, 30000));
  EXPECT_EQ(ReadFileBytes(seen), out.string() + "\n");

  TfmMain form2;
  // An editor that does not exist turns mode 1 into mode 0, and the output file itself is what
  // gets started.
  Run(Args(1, 0, out, (Install() / "no-editor").string()), form2);
  EXPECT_EQ(form2.Param.Mode, 0);
  EXPECT_EQ(form2.Started, std::vector<std::string>{out.string()});
}

TEST_F(Export, NoColumnGivesEmptyLinesAndStartModeStaysOpen) {
  Add(1000, "x");
  ShowColumns({});
  const fs::path out = Install() / "temp" / "empty.csv";
  TfmMain form;
  Run(Args(2, 0, out), form);
  // The heading and the one record each still give a line, with nothing in it.
  EXPECT_EQ(ReadFileBytes(out), "\r\n\r\n");

  TfmMain starting;
  starting.show();
  starting.FormShow({"-w", "3"});
  // Gives a window that would close by itself the time to do so before the checks.
  QTest::qWait(1500);
  EXPECT_FALSE(starting.Finished);
  EXPECT_TRUE(starting.isVisible());
  EXPECT_EQ(starting.lbMsg->text().toStdString(), "メール開封状況一覧ビューア　を開始しています...");
  EXPECT_EQ(starting.width(), 400);
  EXPECT_FALSE(starting.pbProgress->isVisible());
}

}  // namespace

namespace {

// The real program on the installation: a save ends by itself once its box
// is answered, which no one does here, so the start modes show it alive and
// the file written; the starting message stays until it is closed.
TEST_F(Export, TheProgramStartsFromTheInstallationsProgramFolder) {
  Add(1000, "x");
  ShowColumns({"件名"});
  korv::SpawnOptions opt;
  opt.stdinSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn({(Install() / "program/mailconfviewo").string(), "-w", "3"}, opt);
  ASSERT_TRUE(p);
  // Wait gives false when the process is still running after the 2500 ms.
  EXPECT_FALSE(p->Wait(2500));  // still showing "starting"
  p->Terminate(5000, SIGTERM);
  const fs::path out = Install() / "temp" / "proc.csv";
  auto save = korv::Process::Spawn({(Install() / "program/mailconfviewo").string(), "-w", "2", "-s", "0", "-u", "op",
                                    "-fr", records_, "-fs", settings_, "-fo", out.string(), "-dir", Install().string(),
                                    "-e", ""},
                                   opt);
  ASSERT_TRUE(save);
  // The heading and the row may reach the file in writes of their own.
  const std::string csv = "\x8c\x8f\x96\xbc\r\nx\r\n";  // 件名 in CP932
  // Waits for the full content and not just for the file, which may hold only the heading at
  // first. The comparison after it prints both texts when the wait has run out.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ReadFileBytes(out) == csv; }, 30000));
  EXPECT_EQ(ReadFileBytes(out), csv);
  save->Terminate(5000, SIGTERM);  // its "saved" box waits for a person
}

}  // namespace
