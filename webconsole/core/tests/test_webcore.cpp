// The request reader, the reply writer and the request rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cascdat.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvdat.h"
#include "korvfilewrite.h"
#include "korvmsgfile.h"
#include "logcore.h"
#include "webcore/frame.h"
#include "webcore/logput.h"
#include "webcore/request.h"
#include "webcore/rules.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// Request files and the log lie in the fixture's install folder, and the registry data is reset on
// both sides of a test so that settings do not pass from one to the next.
class WebCore : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // The result refers to the object in req_, which the next call destroys: copy whatever must
  // outlive it. The new request is built while the old one still holds its mutex, and the counter
  // gives it another path and so another mutex name.
  TKorvCGIRequest& LoadText(const std::string& bytes) {
    const fs::path p = Install() / "temp" / ("r" + std::to_string(n_++) + ".txt");
    WriteFileBytes(p, bytes);
    req_ = std::make_unique<TKorvCGIRequest>(p.string());
    req_->Load();
    return *req_;
  }
  std::unique_ptr<TKorvCGIRequest> req_;
  int n_ = 0;
};

TEST_F(WebCore, RequestHeaderLines) {
  struct Row {
    const char* line;
    // A pointer to member lets one loop check a different field in each row.
    std::string TKorvRequestHeader::*field;
    const char* value;
  };
  const Row rows[] = {
      {"Subject: a: b", &TKorvRequestHeader::Subject, "a: b"},
      {"From: host1 ", &TKorvRequestHeader::From, "host1 "},
      {"_%Korvane_WEBCONSOLE_REQUEST: NList", &TKorvRequestHeader::Request, "NList"},
      {"_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_1", &TKorvRequestHeader::Event, "KorvaneWebConsole_1"},
      {"_%Korvane_WEBCONSOLE_RECEIVE: r1.txt", &TKorvRequestHeader::Receive, "r1.txt"},
      // Names count only at the start of a line, as the agent reads them.
      {"X-Note: From: host1", &TKorvRequestHeader::From, ""},
      {"X-Note: _%Korvane_WEBCONSOLE_REQUEST: NDel", &TKorvRequestHeader::Request, ""},
      {"subject: x", &TKorvRequestHeader::Subject, ""},
      {"Subject:x", &TKorvRequestHeader::Subject, ""},
  };
  for (const Row& r : rows) {
    // The empty line and the body make each row a whole request, so only the line under test
    // varies.
    TKorvCGIRequest& q = LoadText(std::string(r.line) + "\r\n\r\nbody=1\r\n");
    EXPECT_EQ(q.*r.field, r.value) << r.line;
  }
  // A later line of a kind replaces the earlier one.
  EXPECT_EQ(LoadText("Subject: one\r\nSubject: two\r\n\r\n").Subject, "two");
}

TEST_F(WebCore, RequestParameters) {
  TKorvCGIRequest& q = LoadText("Subject: s\r\n\r\na=1\r\nA=2\r\nb=x=y\r\nc=\r\n=d\r\ne\r\n n = v \r\n");
  // Five of the seven body lines count: "=d" has nothing before its "=", and "e" has no "=" at
  // all.
  ASSERT_EQ(q.Params.size(), 5u);
  // "A" gets "1" because the value comes from the first line of that name with case ignored. Only
  // the first "=" divides, and blanks on either side of it are kept.
  const std::pair<const char*, const char*> want[] = {{"a", "1"}, {"A", "1"}, {"b", "x=y"}, {"c", ""}, {" n ", " v "}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(q.Params[i].Name, want[i].first);
    EXPECT_EQ(q.Params[i].Value, want[i].second);
  }
  EXPECT_EQ(q.GetParam("A"), "1");
  // The lookup by name is exact, so "B" does not find "b".
  EXPECT_EQ(q.GetParam("B"), "");

  EXPECT_TRUE(LoadText("Subject: s\r\na=1\r\nb=2\r\n").Params.empty());  // no empty line, no body
}

TEST_F(WebCore, RequestLineEnds) {
  const std::string crlf = "Subject: s\r\n_%Korvane_WEBCONSOLE_REQUEST: NList\r\n\r\nNetGrpId=001\r\n";
  const std::string lf = "Subject: s\n_%Korvane_WEBCONSOLE_REQUEST: NList\n\nNetGrpId=001\n";
  TKorvCGIRequest& a = LoadText(crlf);
  // Copies, because the next LoadText destroys the request that a refers to.
  const auto la = a.Lines();
  const auto pa = a.GetParam("NetGrpId");
  TKorvCGIRequest& b = LoadText(lf);
  EXPECT_EQ(b.Lines(), la);
  EXPECT_EQ(b.GetParam("NetGrpId"), pa);
  // LF CR is an empty line: the header ends there.
  TKorvCGIRequest& c = LoadText("Subject: s\n\r\nNetGrpId=002\r\n");
  EXPECT_EQ(c.GetParam("NetGrpId"), "002");
  // A NUL ends the text; a last line without a line end is a line.
  TKorvCGIRequest& d = LoadText(std::string("Subject: s\r\n\r\nx=1\r\ny=2") + std::string("\0z=3", 4));
  // The NUL part above is given its length of 4, as a plain C string would end before its first
  // character.
  EXPECT_EQ(d.GetParam("y"), "2");
  EXPECT_EQ(d.GetParam("z"), "");
  // CP932 text arrives as UTF-8.
  TKorvCGIRequest& e = LoadText(korv::codec::TextToCp932("Subject: 件名\r\n\r\nComment=連絡網\r\n"));
  EXPECT_EQ(e.Subject, "件名");
  EXPECT_EQ(e.GetParam("Comment"), "連絡網");
}

// A request is read as a file handed in, by the frame and by the store
// handlers' INI reader alike: UTF-8 without its mark when it is, else
// CP932; a byte that is no character reads as U+FFFD, its count said once in
// Message.log naming the request. Before, the store handlers read a UTF-8
// request as CP932 (mojibake) and a damaged one as it stood.
TEST_F(WebCore, RequestIsReadAsAFileHandedIn) {
  // The messages checked at the end of this test are looked for in this log, so it is opened
  // first.
  if (KorvLogHandle h = LogOpen("Message", nullptr)) LogClose(h);  // the program's log, as every frame opens it
  TKorvCGIRequest& u = LoadText("Subject: s\r\n\r\nComment=José 髙橋 😀\r\n");
  EXPECT_EQ(u.GetParam("Comment"), "José 髙橋 😀");
  TKorvMemIniFile ini(u.Path(), false, kRequestOrigin);
  // The line stands under no [section], so the INI reader finds no such key and returns the
  // default.
  EXPECT_EQ(ini.ReadString("", "Comment", "-"), "-");
  const fs::path body = Install() / "temp" / "body.txt", bad = Install() / "temp" / "bad.txt";
  WriteFileBytes(body, "[Common]\r\nComment=José 髙橋 😀\r\n");
  TKorvMemIniFile req(body.string(), false, kRequestOrigin);
  EXPECT_EQ(req.ReadString("Common", "Comment", ""), "José 髙橋 😀");
  // The mark at the start makes this UTF-8, so "José" survives although another byte is damaged.
  // The literal is split after \xFF because the hex escape would otherwise take the "b" as a
  // further digit.
  WriteFileBytes(bad, "\xEF\xBB\xBF[Common]\r\nComment=José\r\nBad=a\xFF" "b\r\n");
  TKorvMemIniFile damaged(bad.string(), false, kRequestOrigin);
  EXPECT_EQ(damaged.ReadString("Common", "Comment", ""), "José");
  EXPECT_EQ(damaged.ReadString("Common", "Bad", ""), "a\uFFFD" "b");
  // The log is stored as CP932 and must be converted before searching it for UTF-8 text.
  const std::string log = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "Message.log"));
  EXPECT_NE(log.find(bad.string() + "に文字でないバイトが1個あり、置換文字(U+FFFD)として読みました。"), std::string::npos)
      << log;
  // The undamaged request must not be named in the log at all.
  EXPECT_EQ(log.find(body.string()), std::string::npos) << log;
}

TEST_F(WebCore, MissingRequestIsEmpty) {
  TKorvCGIRequest q((Install() / "temp" / "none.txt").string());
  // Load returns at its lstat without throwing, so the fields keep their empty initial values.
  q.Load();
  EXPECT_TRUE(q.Subject.empty() && q.From.empty() && q.Request.empty() && q.Event.empty() && q.Receive.empty());
  EXPECT_TRUE(q.Params.empty());
}

TEST_F(WebCore, RequestThroughLinkRefused) {
  // The target is an ordinary, readable request, so only the link can be the reason for the
  // refusal.
  const fs::path target = Install() / "secret.txt";
  WriteFileBytes(target, "Subject: s\r\n\r\nx=1\r\n");
  const fs::path link = Install() / "temp" / "link.txt";
  fs::create_symlink(target, link);
  TKorvCGIRequest q(link.string());
  // The link itself exists, so Load gets past lstat and fails at the open with O_NOFOLLOW.
  EXPECT_THROW(q.Load(), std::exception);
}

TEST_F(WebCore, ReplyKeyOrderAndForms) {
  TKorvMemMsgFile m((Install() / "mail" / "OutBox" / "a.tmp").string());
  m.WriteInteger("S", "A", 1);
  m.WriteInteger("S", "B", 2);
  m.WriteString("T", "K", "x");
  m.WriteString("s", "L", "\"x\"");
  m.WriteString("T", "Q1", "\"");
  m.WriteString("T", "Q2", "\"ab");
  m.WriteBool("T", "On", true);
  m.WriteBool("T", "Off", false);
  m.WriteInteger("T", "N", -5);
  // A new key goes to the front of its section, so keys stand in the reverse of the order written,
  // while sections keep the order of their first use. "s" finds the section "S". A value that both
  // begins and ends with a quote gets another pair around it; a lone quote or an unclosed one
  // stays as it is.
  const std::vector<std::string> want = {"[S]", "L=\"\"x\"\"", "B=2", "A=1", "[T]", "N=-5", "Off=0",
                                         "On=1", "Q2=\"ab", "Q1=\"", "K=x"};
  EXPECT_EQ(m.Lines(), want);
}

TEST_F(WebCore, ReplyHeaderAndOwnAddress) {
  const fs::path dat = Install() / "service" / "lib" / "Network" / "network.dat";
  struct Row {
    const char* text;
    const char* sender;
  };
  // The rows walk down the order of choice: the own address, then the number, then the mail
  // address with or without a sender name. An address of blanks counts as none, and with nothing
  // to go by the bare program name is left.
  const Row rows[] = {
      {"", "KORVWEBINF"},  // no file at all
      {"[Own]\r\nAddr=10.0.0.5\r\nNumber=0123\r\n[MailServer]\r\nAddress=a@b\r\n", "KORVWEBINF#10.0.0.5"},
      {"[Own]\r\nAddr=   \r\nNumber=0123\r\n", "KORVWEBINF*0123"},
      {"[MailServer]\r\nAddress=k@example.org\r\n", "<k@example.org>"},
      {"[MailServer]\r\nFrom=Korvane\r\nAddress=k@example.org\r\n", "\"Korvane\"<k@example.org>"},
  };
  for (const Row& r : rows) {
    // Reset and removal come before each row, so that no row answers from the file of the row
    // before.
    TKorvRegDat::Reset();
    fs::remove(dat);
    // Empty text stands for a missing file, so nothing is written for it.
    if (*r.text) {
      fs::create_directories(dat.parent_path());
      WriteFileBytes(dat, r.text);
    }
    EXPECT_EQ(TKorvMemMsgFile::GetOwnAddress(), r.sender) << r.text;
  }

  TKorvRequestHeader h;
  h.Subject = "Re: _%Korvane_WEBCONSOLE_Message";
  h.From = "web@example.org";
  h.Request = "NList";
  const fs::path out = Install() / "mail" / "OutBox" / "b.tmp";
  TKorvMemMsgFile m(out.string());
  m.WriteHeader(h, "");
  m.WriteString("0001", "Comment", "連絡網");
  m.Save();
  // The requester's From becomes the reply's To, and a subject that already begins with "Re: "
  // gets no second one. The event and receive lines are written even when empty.
  EXPECT_EQ(ReadFileBytes(out), korv::codec::TextToCp932(
                                    "Subject: Re: _%Korvane_WEBCONSOLE_Message\r\n"
                                    "From: \"Korvane\"<k@example.org>\r\nTo: web@example.org\r\n"
                                    "_%Korvane_WEBCONSOLE_REQUEST: NList\r\n_%Korvane_WEBCONSOLE_EVENT: \r\n"
                                    "_%Korvane_WEBCONSOLE_RECEIVE: \r\n\r\n[0001]\r\nComment=連絡網\r\n"));
  // A given sender stands as it is.
  m.WriteHeader(h, "me@example.org");
  // The From line comes second, after the subject, also when the header is written again into the
  // same object.
  EXPECT_EQ(m.Lines()[1], "From: me@example.org");
}

TEST_F(WebCore, ReplyStoredBytesAndManyLines) {
  // Converted lines, stored lines and a stored text (its own CR LF inside)
  // in their order, stored bytes unchanged even where they are no CP932.
  const fs::path out = Install() / "mail" / "OutBox" / "s.tmp";
  TKorvMemMsgFile m(out.string());
  m.AddLine("連絡網");
  m.AddStoredLine("\x82\xa0\xff");
  m.AddStoredText(std::string("a\r\n\x82\xa0\xfe\r\n\r\n"));
  m.AddStoredText(std::string());
  m.AddLine("end");
  m.Save();
  // Single lines get a CR LF added, the stored text does not as it brings its own, and the empty
  // stored text leaves no trace, not even an empty line.
  EXPECT_EQ(ReadFileBytes(out), korv::codec::TextToCp932("連絡網") + "\r\n\x82\xa0\xff\r\na\r\n\x82\xa0\xfe\r\n\r\nend\r\n");
  // Five calls give four entries: the stored text counts as one however many lines it holds, the
  // empty one as none.
  EXPECT_EQ(m.Lines().size(), 4u);

  // More lines than one write takes pieces.
  TKorvMemMsgFile big(out.string());
  std::string want;
  for (int i = 0; i < 3000; ++i) {
    // Lines of changing length, some empty: 1 gives "行1", 3 gives "xxx", 21 gives "". A slip at
    // the edge of a written piece would shift everything after it.
    const std::string l = i % 3 ? "行" + std::to_string(i) : std::string(i % 7, 'x');
    // Odd lines are converted and even ones stored as they are, so "行2" stays in its UTF-8 bytes.
    // The expected text below follows the same split.
    i % 2 ? big.AddLine(l) : big.AddStoredLine(l);
    want += (i % 2 ? korv::codec::TextToCp932(l) : l) + "\r\n";
  }
  big.Save();
  EXPECT_EQ(ReadFileBytes(out), want);
}

TEST_F(WebCore, ReplyWrittenInPlaceOnlyIntoAFileOfItsOwn) {
  // The frame's reply is written under its reserved name: a longer old
  // text goes; a link or a second name of another file is refused and
  // that file keeps its bytes.
  const fs::path box = Install() / "mail" / "OutBox";
  const fs::path other = Install() / "temp" / "other.txt";
  WriteFileBytes(other, "keep");
  // The line end is a piece of its own: the pieces are joined with nothing between them.
  const std::vector<std::string_view> pieces = {"a", "\r\n"};
  const fs::path own = box / "own.tmp";
  WriteFileBytes(own, "an older and longer text");
  // The old text is longer than the three new bytes, so a missing truncation would show as a
  // leftover tail.
  ASSERT_TRUE(korv::files::WriteFileInPlace(own.string(), pieces));
  EXPECT_EQ(ReadFileBytes(own), "a\r\n");
  // Read and write for owner and group and nothing else, that is 0660.
  EXPECT_EQ(fs::status(own).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
  const fs::path link = box / "link.tmp";
  fs::create_symlink(other, link);
  EXPECT_FALSE(korv::files::WriteFileInPlace(link.string(), pieces));
  const fs::path second = box / "second.tmp";
  // A second name is an ordinary file to open, so O_NOFOLLOW alone would not notice it; that is
  // why it is tested apart from the link.
  fs::create_hard_link(other, second);
  EXPECT_FALSE(korv::files::WriteFileInPlace(second.string(), pieces));
  EXPECT_EQ(ReadFileBytes(other), "keep");
}

TEST_F(WebCore, LogLineForm) {
  // FormatLine puts the calling thread's id in front, and the test calls it on this same thread.
  const std::string tid = std::to_string(static_cast<long>(::gettid()));
  EXPECT_EQ(TKorvLogPut::FormatLine("Start"), "[" + tid + "] Start");
  EXPECT_EQ(TKorvLogPut::FormatLine(""), "[" + tid + "] ");
  // The LF and the CR LF each become one blank, so the text stays on a single log line.
  EXPECT_EQ(TKorvLogPut::FormatLine("a.\n詳細: b\r\nc"), "[" + tid + "] a. 詳細: b c");
  TKorvLogPut log;
  log.Put("Start");
  const std::string text = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "KvInfDbg.log"));
  // The CR LF is not part of what FormatLine returns; it is there once the line is in the file.
  EXPECT_NE(text.find("[" + tid + "] Start\r\n"), std::string::npos) << text;
}

TEST_F(WebCore, CalendarAndScheduleForms) {
  TKorvCalender c;
  c.WeekDayOff[0] = c.WeekDayOff[6] = true;
  c.Add(std::make_unique<TKorvHoliday>(2026, 5, 5));
  // Set while this is the only entry, so that index 0 is certainly the May day.
  c.Get(0)->IsHoliday = true;
  c.Add(std::make_unique<TKorvHoliday>(2026, 1, 2));
  TKorvMemMsgFile m((Install() / "mail" / "OutBox" / "c.tmp").string());
  c.WriteToReply(m, "001_0001");
  // New keys go to the front of a section, so this order means that WeekDay was written first and
  // the May date last.
  const std::vector<std::string> want = {"[001_0001]", "20260505=1", "20260102=0", "WeekDay=1,0,0,0,0,0,1"};
  EXPECT_EQ(m.Lines(), want);

  TKorvSchedule s;
  // Day-off rows follow the 24 working-day rows, so row 5 is stored under key 5 + 24 = 29, and
  // cell 0 is the first of its 13 values.
  s.Set(5, 0, korv::DayType::DayOff, true);
  s.WriteToReply(m, "S");
  int keys = 0;
  bool inS = false;
  for (const auto& l : m.Lines()) {
    // The reply still holds the calendar section from above, so counting starts after the heading
    // of the new one.
    if (l == "[S]") inS = true;
    else if (inS) {
      ++keys;
      EXPECT_EQ(KorvSplitCommaText(l.substr(l.find('=') + 1)).size(), 13u);
    }
  }
  // 24 rows for each of the two day types, written even where no cell is set.
  EXPECT_EQ(keys, 48);
  EXPECT_NE(std::find(m.Lines().begin(), m.Lines().end(), "29=1,0,0,0,0,0,0,0,0,0,0,0,0"), m.Lines().end());

  // Requests: six weekday items change nothing, eight use seven; short rows
  // set the cells they have; a bad day key fails the whole read.
  const fs::path rp = Install() / "temp" / "cal.txt";
  WriteFileBytes(rp, "[A]\r\nWeekDay=1,1,1,1,1,1\r\n[B]\r\nWeekDay=1,0,0,0,0,0,1,1\r\n20260301=1\r\n20260101=0\r\n"
                     "[C]\r\nWeekDay=0,0,0,0,0,0,0\r\n2026011=1\r\n[S]\r\n0=1,1,1,1,1,1,1,1,1,1\r\n"
                     "24=1,1,1,1,1,1,1,1,1,1,1,1,1,1,1\r\n");
  TKorvMemIniFile r(rp.string());
  TKorvCalender a, b, bad;
  a.ReadFromRequest(r, "A");
  // Six items are too few, so all seven days keep their initial false.
  EXPECT_EQ(a.WeekDayOff, (std::array<bool, 7>{}));
  b.ReadFromRequest(r, "B");
  // The eighth item is dropped; the seventh is the last one used.
  EXPECT_EQ(b.WeekDayOff, (std::array<bool, 7>{true, false, false, false, false, false, true}));
  // A date with the value 0 is an entry as well.
  ASSERT_EQ(b.Count(), 2);
  // The key "2026011" has only seven digits.
  EXPECT_THROW(bad.ReadFromRequest(r, "C"), TKorvException);
  TKorvSchedule rs;
  rs.ReadFromRequest(r, "S");
  // Row 0 lists ten cells, so 9 is the last one set and 10 keeps its initial false.
  EXPECT_TRUE(rs.Get(0, 9, korv::DayType::WorkingDay));
  EXPECT_FALSE(rs.Get(0, 10, korv::DayType::WorkingDay));
  // Key 24 is row 0 of the day-off half. Its list is longer than the 13 cells, and the last cell,
  // 12, is still set.
  EXPECT_TRUE(rs.Get(0, 12, korv::DayType::DayOff));
  // Month 13 is read, but never written.
  WriteFileBytes(rp, "[M]\r\nWeekDay=0,0,0,0,0,0,0\r\n20261301=1\r\n20260101=1\r\n");
  TKorvMemIniFile r2(rp.string());
  TKorvCalender m13;
  m13.ReadFromRequest(r2, "M");
  // The read takes any key of the right form; whether the month exists is decided here and again
  // on writing, so a caller that skips the check still cannot send the date out.
  EXPECT_THROW(m13.CheckDates(), TKorvException);
  EXPECT_THROW(m13.WriteToReply(m, "M"), TKorvException);
}

TEST_F(WebCore, NameAndValueRules) {
  using namespace korv::webcore;
  struct Row {
    const char* id;
    // The expected answers for no reserved number allowed, for 0000 allowed and for 9999 allowed.
    bool plain, with0000, with9999;
  };
  for (const Row& r : {Row{"0001", true, true, true}, Row{"9998", true, true, true}, Row{"0000", false, true, false},
                       Row{"9999", false, false, true}, Row{"001", false, false, false}, Row{"00a1", false, false, false},
                       Row{"../1", false, false, false}}) {
    // Called without flags, which must refuse both reserved numbers.
    EXPECT_EQ(IsValidNetId(r.id), r.plain) << r.id;
    EXPECT_EQ(IsValidNetId(r.id, true, false), r.with0000) << r.id;
    EXPECT_EQ(IsValidNetId(r.id, false, true), r.with9999) << r.id;
  }
  EXPECT_TRUE(IsValidGroupId("001"));
  EXPECT_FALSE(IsValidGroupId("000"));
  EXPECT_FALSE(IsValidGroupId("999"));
  // "/" is the character just before "0", so this tests the lower edge of the digit range.
  EXPECT_FALSE(IsValidGroupId("/01"));

  // One name with nine digits and one with two, the two lengths allowed; the second also shows
  // that the prefix may hold an underscore.
  EXPECT_TRUE(IsDetailName("DESKTOP_0001_000012345.001", "DESKTOP_", "0001", "001"));
  EXPECT_TRUE(IsDetailName("MCONF_X_0001_12.001", "MCONF_X_", "0001", "001"));
  // Each of these four names spoils one part: the net id, the group, the length of the number, and
  // the text after the group.
  EXPECT_FALSE(IsDetailName("DESKTOP_0002_000012345.001", "DESKTOP_", "0001", "001"));
  EXPECT_FALSE(IsDetailName("DESKTOP_0001_000012345.002", "DESKTOP_", "0001", "001"));
  EXPECT_FALSE(IsDetailName("DESKTOP_0001_1234.001", "DESKTOP_", "0001", "001"));
  EXPECT_FALSE(IsDetailName("DESKTOP_0001_000012345.001/../x", "DESKTOP_", "0001", "001"));
  EXPECT_TRUE(IsOwnFileName("0001_P000000042.001", "_P", "0001", "001"));
  EXPECT_TRUE(IsOwnFileName("0001_P42.001", "_P", "0001", "001"));
  // The name is well formed but carries other letters than those asked for.
  EXPECT_FALSE(IsOwnFileName("0001_P000000042.001", "_W", "0001", "001"));

  // Six bytes for the three characters, one for the tab and one for "x" make 8, within the limit
  // of 10.
  EXPECT_TRUE(IsStorableText("連絡網\tx", 10));
  // Far below the limit, but a line end inside a value could start a new "b=1" line in a stored
  // file.
  EXPECT_FALSE(IsStorableText("a\r\nb=1", 100));
  // Built with its length, so that the NUL is really part of the text.
  EXPECT_FALSE(IsStorableText(std::string("a\0b", 3), 100));
  EXPECT_FALSE(IsStorableText("連絡網", 5));  // six CP932 bytes
  // One rule with the key tables: a character CP932 lacks is kept and counts two.
  EXPECT_TRUE(IsStorableText("café €5", 9));
  // "caf" 3, "é" 2, blank 1, "€" 2 and "5" 1 make 9: a limit of 9 takes the text, a limit of 8
  // does not.
  EXPECT_EQ(TextFault("café €5", 8), "長すぎます(8バイトまで、9バイトあります)");
  // Control characters are looked for before the size is, so this answer comes whatever the limit.
  EXPECT_EQ(TextFault("a\x01", 7), "制御文字があります");
  const TKorvKeyDef name{"UserName", TKorvKeyKind::Name, 20};
  // Sixteen characters of two bytes each are 32.
  EXPECT_EQ(ValueFault(name, "障害対応担当者第一班長代理補佐役"), "長すぎます(20バイトまで、32バイトあります)");
  // Both functions must word a fault alike, so that a user sees one message for one mistake.
  EXPECT_EQ(TextFault("障害対応担当者第一班長代理補佐役", 20), ValueFault(name, "障害対応担当者第一班長代理補佐役"));
  EXPECT_TRUE(IsCommandText(""));
  EXPECT_TRUE(IsCommandText("\"/usr/bin/logger\" -t x"));
  // Blanks give no words, unlike empty text, which stands for no command.
  EXPECT_FALSE(IsCommandText("   "));
  // The quotes make a second word that is empty, and one empty word is enough to refuse the text.
  EXPECT_FALSE(IsCommandText("run \"\""));

  // Case-ignored lookups take one plain file; links are neither found nor deleted through.
  const std::string dir = (Install() / "lib" / "calender").string();
  WriteFileBytes(fs::path(dir) / "calgrp.001", "[WeekDay]\r\nWeekDay=0,0,0,0,0,0,0\r\n");
  // The result has the spelling found in the folder, not the one asked for.
  EXPECT_EQ(FindFileNoCase(dir, "Calgrp.001").value_or(""), "calgrp.001");
  fs::create_symlink(Install() / "lib" / "group" / "group.001", fs::path(dir) / "calgrp.002");
  // The link matches by name, but its target does not count: only a plain file is found.
  EXPECT_FALSE(FindFileNoCase(dir, "Calgrp.002"));
  EXPECT_FALSE(IsUsableName(dir, "calgrp.002"));
  // Nothing has this name yet, so it may be used for a new file, while the link's name above may
  // not.
  EXPECT_TRUE(IsUsableName(dir, "calgrp.003"));
  EXPECT_FALSE(IsUsableName(dir, "../group/group.001"));
  // The path would lead back to a file that exists, so the refusal is for the form of the name and
  // not for a missing file.
  EXPECT_EQ(DeleteIn(dir, "../calender/calgrp.001"), EINVAL);
  EXPECT_EQ(DeleteIn(dir, "calgrp.002"), 0);  // the link itself
  // Removing the link must not touch the folder it pointed into.
  EXPECT_TRUE(fs::exists(Install() / "lib" / "group") );
}

TEST(WebFrame, FinalName) {
  EXPECT_EQ(FinalReplyName("/k/mail/OutBox/OA1.tmp"), "/k/mail/OutBox/OA1.txt");
  // The dot in the folder name is no extension, so ".txt" is added at the end and "mail.x" stays
  // whole.
  EXPECT_EQ(FinalReplyName("/k/mail.x/OutBox/OA1"), "/k/mail.x/OutBox/OA1.txt");
}

}  // namespace

namespace {

// The frame's hooks, on a program of its own run in this process.
class WebFrameHooks : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // Writes a one-parameter request with the given code and runs the program on it, returning its
  // exit code. The strings are locals because argv needs writable characters that live through the
  // run; argv ends with a null as it does for main.
  int RunCode(const TKorvWebProgram& p, const std::string& code) {
    const fs::path req = Install() / "temp" / "hook.txt";
    WriteFileBytes(req, "Subject: s\r\n_%Korvane_WEBCONSOLE_REQUEST: " + code + "\r\n\r\nx=1\r\n");
    std::string arg0 = "prog", arg1 = req.string();
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    return RunWebProgram(p, 2, argv);
  }
  // Throws if the OutBox is missing, so it cannot be called once a test has removed the folder.
  std::vector<fs::path> OutBox() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(Install() / "mail" / "OutBox")) out.push_back(e.path());
    return out;
  }
  // The log grows over all runs of one test, so a search for a later run needs a text that no
  // earlier run wrote.
  std::string Log() { return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "KvInfDbg.log")); }
};

TEST_F(WebFrameHooks, SecondHandlerReplyLessAndUnknownCodes) {
  std::vector<std::string> calls;
  auto reply = [&](const char* name, bool ok) {
    // The name and the result are copied because the handler outlives this call; calls is shared
    // by reference to record the order across handlers.
    return [&calls, name, ok](TKorvWebContext& c) {
      calls.push_back(name);
      // Fails before writing anything, so whatever is in the OutBox then comes from another
      // handler.
      if (!ok) return false;
      TKorvMemMsgFile m(c.ReplyPath);
      m.WriteHeader(*c.Request, "me");
      m.WriteString("S", "Who", name);
      m.Save();
      c.CompletionText = std::string(name) + " done";
      return true;
    };
  };
  TKorvWebProgram p;
  p.StartText = "start";
  p.FailureText = "failed";
  // Each entry gives the code, a first handler, an optional second one and whether the command
  // sends no reply.
  p.Commands = {{"Set", reply("set", true), reply("get", true), false},
                {"SetFails", reply("set", true), reply("get", false), false},
                {"Quiet",
                 [&](TKorvWebContext& c) {
                   calls.push_back("quiet");
                   c.CompletionText = "quiet done";
                   return true;
                 },
                 nullptr, true}};
  EXPECT_EQ(RunCode(p, "Set"), 0);
  // The second handler runs after the first has succeeded, and both were given the same reply
  // path, so the one reply left is that of "get".
  EXPECT_EQ(calls, (std::vector<std::string>{"set", "get"}));
  auto box = OutBox();
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box[0].extension(), ".txt");
  EXPECT_NE(ReadFileBytes(box[0]).find("Who=get"), std::string::npos);
  // The first handler's completion text is logged before the second runs.
  const std::string log = Log();
  EXPECT_LT(log.find("] set done"), log.find("] get done"));
  // Cleared by hand so that the checks for an empty OutBox below speak only of the later runs.
  fs::remove(box[0]);

  calls.clear();
  // The first handler has already saved a reply when the second one fails.
  EXPECT_EQ(RunCode(p, "SetFails"), 255);
  EXPECT_TRUE(OutBox().empty());  // nothing left behind, not even the temporary name

  EXPECT_EQ(RunCode(p, "Quiet"), 0);
  EXPECT_TRUE(OutBox().empty());
  EXPECT_NE(Log().find("] quiet done"), std::string::npos);

  EXPECT_EQ(RunCode(p, "Other"), 255);
  EXPECT_NE(Log().find("パラメタが誤っています。パラメタ[Other]"), std::string::npos);
  // With this set, an unknown code succeeds without a log line. The new code "Other2" keeps the
  // line logged for "Other" from matching.
  p.UnknownSucceeds = true;
  EXPECT_EQ(RunCode(p, "Other2"), 0);
  EXPECT_EQ(Log().find("パラメタ[Other2]"), std::string::npos);
  EXPECT_TRUE(OutBox().empty());
  // The run removes the request file, whether it succeeds or not.
  EXPECT_FALSE(fs::exists(Install() / "temp" / "hook.txt"));

  // The OutBox missing: the reply cannot be named, the run fails.
  fs::remove_all(Install() / "mail" / "OutBox");
  EXPECT_EQ(RunCode(p, "Set"), 255);
  EXPECT_NE(Log().find("メールファイル名の作成に失敗しました"), std::string::npos);
}

// A refused value fails the run and is answered with why, also by a command
// that answers nothing when it succeeds and whose handler swallowed the
// refusal.
TEST_F(WebFrameHooks, ARefusedValueIsAnsweredWhateverTheHandlerMakesOfIt) {
  TKorvWebProgram p;
  p.StartText = "start";
  p.FailureText = "failed";
  TKorvWebCommand quiet;
  quiet.Code = "Set";
  // Set so that the reply expected below can only come from the refusal.
  quiet.NoReply = true;
  quiet.Handler = [](TKorvWebContext&) {
    try {
      korv::webcore::RefuseValue("値が不正です。キー[Comment]: 長すぎます(4バイトまで、8バイトあります)");
    } catch (const std::exception&) {
    }
    // The exception is gone and the handler reports success, so the run can fail only if
    // RefuseValue noted the refusal somewhere besides throwing.
    return true;
  };
  p.Commands.push_back(quiet);
  EXPECT_EQ(RunCode(p, "Set"), 255);
  auto box = OutBox();
  ASSERT_EQ(box.size(), 1u);
  const std::string text = korv::codec::TextFromCp932(ReadFileBytes(box[0]));
  // The reason follows the header's empty line and the fixed error line, word for word as it was
  // given.
  EXPECT_NE(text.find("\r\n\r\nKorvWBH-Error_107 Value Refused.\r\n値が不正です。キー[Comment]: 長すぎます(4バイトまで、8バイトあります)\r\n"),
            std::string::npos)
      << text;
  // The run also logs its own failure text, just as if the handler had returned false.
  EXPECT_NE(Log().find("] failed"), std::string::npos);
}

// A refusal the requester must see goes out although the run fails, in
// place of whatever the handler had begun to answer.
TEST_F(WebFrameHooks, ARefusalWithAReplyAnswersTheRequesterAndStillFails) {
  const std::string why = "リストアが途中で中断されたままのため、設定を保存できません（/x）。もう一度";
  TKorvWebProgram p;
  p.StartText = "start";
  p.FailureText = "failed";
  TKorvWebCommand refuse;
  refuse.Code = "Store";
  refuse.Handler = [&](TKorvWebContext& c) {
    TKorvMemMsgFile m(c.ReplyPath);
    m.WriteHeader(*c.Request, "");
    m.WriteString("S", "Half", "written");
    // Saved before the refusal, so a half-made reply really exists on disk to be replaced.
    m.Save();
    RefuseWithReply(c, "KorvWBH-Error_104 Restore Pending.", why);
    return false;
  };
  p.Commands.push_back(refuse);
  // The answer does not turn the failure into a success: false still gives exit code 255.
  EXPECT_EQ(RunCode(p, "Store"), 255);
  auto box = OutBox();
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box[0].extension(), ".txt");
  const std::string text = korv::codec::TextFromCp932(ReadFileBytes(box[0]));
  // The request's subject "s" comes back with "Re: " in front.
  EXPECT_NE(text.find("Subject: Re: s\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\r\nKorvWBH-Error_104 Restore Pending.\r\n" + why + "\r\n"), std::string::npos) << text;
  // Nothing of the handler's first reply may be left, neither beside the refusal nor after it.
  EXPECT_EQ(text.find("Half"), std::string::npos) << text;
  const std::string log = Log();
  // The reason goes to the log as well as to the requester.
  EXPECT_NE(log.find("] " + why), std::string::npos);
  EXPECT_NE(log.find("] failed"), std::string::npos);
}

}  // namespace
