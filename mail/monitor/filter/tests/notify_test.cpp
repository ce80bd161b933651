// The notify thread body on received files: conversion, filters, the order
// of the actions and the argument vectors they queue, loop guards, kinds of
// day, relay of MTA-box mail and where every file ends.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>

#include "korvstore.h"
#include "korv/test/mtapeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/mailpeers.h"
#include "notify_fixture.h"

namespace korv::mailmon::test {
namespace {

using korv::montest::OptionValue;

// Adds to the installation fixture a private HOME, whose ALSA configuration turns played sound
// into a file, and a calendar that each test sets to the kind of day it needs.
class Notify : public NotifyTest {
 protected:
  // The base set-up comes first because Install() and the contexts built on it are used right
  // below.
  void SetUp() override {
    NotifyTest::SetUp();
    // The sound goes to a file: ALSA's "default" of a private ~/.asoundrc.
    const char* h = std::getenv("HOME");
    home_ = h ? h : "";
    fs::create_directories(Install() / "home");
    ::setenv("HOME", (Install() / "home").c_str(), 1);
    sink_ = Install() / "sound.raw";
    // The file plugin copies the samples to sink_ and passes them on to ALSA's null device, so no
    // sound card is needed and the test can measure what was played.
    korv::test::WriteFileBytes(Install() / "home/.asoundrc",
                               "pcm.!default {\n type file\n slave.pcm \"null\"\n file \"" + sink_.string() +
                                   "\"\n format \"raw\"\n}\n");
    // ALSA caches its global configuration in the process. Dropping the cache makes the next open
    // read the .asoundrc of the new HOME.
    snd_config_update_free_global();
  }
  void TearDown() override {
    ::setenv("HOME", home_.c_str(), 1);
    // Dropped once more after HOME is back, or a later test in this process could still play
    // through the configuration of this installation.
    snd_config_update_free_global();
    NotifyTest::TearDown();
  }
  // A calendar where every weekday is a holiday (or none is).
  void Calendar(bool holiday) {
    // An ASSERT in a helper returns from the helper alone, so a failed calendar marks the test as
    // failed but the caller's next lines still run.
    ASSERT_TRUE(korv::test::OwnCommonCalendar(
        Install(), std::string("[WeekDay]\r\nWeekDay=") + (holiday ? "1,1,1,1,1,1,1" : "0,0,0,0,0,0,0") + "\r\n"));
  }
  // The HOME from before the test, put back in TearDown; "" when none was set.
  std::string home_;
  fs::path sink_;
};

// The account part must agree with the name that SaveAccount writes. Tests that run several mails
// vary the last number, so that each mail has its own file.
std::string Pop3Name() { return "MP_acct_20261218_070000123_00001"; }

TEST_F(Notify, ActionsRunInTheirOrderWithTheMailsValues) {
  Calendar(false);
  const fs::path wav = Install() / "alarm.wav";
  // 0.2 seconds at 8000 samples of 16 bits in one channel are 1600 samples or 3200 bytes, which is
  // where the lower bound of 3000 for the sink file further down comes from.
  ASSERT_EQ(korv::test::RunCapture({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wav.string(), "synth", "0.2",
                                    "sine", "440"})
                .code,
            0);
  // The reply template mixes a number, a single-line value, a list value of several lines and a
  // body field, so that one reply shows how each of them is expanded.
  korv::test::WriteFileBytes(Install() / "msg/reply.txt",
                             "No.~MailMonNumber~ ~MailSubject~\r\n~ReceivedMail~\r\nHost=~MailMonField:Host~\r\n");
  SaveAccount(1, [&](TKorvMlMonFilter& f) {
    f.Conditions = std::make_unique<TKorvMlMonConditionList>();
    auto c = std::make_unique<TKorvMlMonCondition>();
    c->Target = 0;
    c->Condition = 2;
    c->FilterString = "disk";
    f.Conditions->Add(std::move(c));
    // Working days and holidays are both switched on, so the forward does not hang on the kind of
    // day.
    f.MailForward = f.MailFwWeek = f.MailFwHoliday = true;
    // The second target is the watched address in other letter case. It has to be recognised all
    // the same, or the monitor would forward mail to itself.
    f.MailFwAddr = "ops@example.com,WATCH@korvane.test";
    f.UseSound = true;
    f.Sound = wav.string();
    f.ReadMail = true;
    f.MailReturn = f.MailRetWeek = f.MailRetHoliday = true;
    f.MailRetFile = (Install() / "msg/reply.txt").string();
    f.RetFileHoliday = f.MailRetFile;  // a holiday (a Sunday run) replies too
    f.UseNet = true;
    f.NetIDList = {"0001"};  // the installation's own net
    f.UseCommand = true;
    auto cmd = std::make_unique<TKorvNotifyCmd>();
    cmd->Command = Program("notify");
    // The variables stand alone as a word and inside a word (--host=...), and the subject has
    // blanks; the checks on the queued command show that none of this changes the number of
    // arguments.
    cmd->Parameters = "-s ~MailSubject~ -f ~ReceivedMail~ --host=~MailMonField:Host~";
    f.CmdList.Add(std::move(cmd));
  });
  const std::string mail = Received({"From: Ops <ops@example.com>", "To: watch@korvane.test",
                                     "Subject: disk full on srv01", "Reply-To: Ops Desk <desk@example.com>"},
                                    {"Alert", "Host: a", "Host: b"});
  EXPECT_EQ(Run(Pop3Name(), mail, 7), 0);

  // 1802, 1803 and 1808 come before the actions. Then follow forward 1815, sound 1820, read-aloud
  // 1818, reply 1812, net 1810 and command 1822, and 1806 closes the run. The order is part of the
  // expectation.
  EXPECT_EQ(MessageNumbers(), (std::vector<std::string>{"1802", "1803", "1808", "1815", "1820", "1818", "1812",
                                                         "1810", "1822", "1806"}));
  const auto msgs = Messages();
  // The line starts with the sequence number given to Run, the account and the filter's comment,
  // so that lines of different mails can be told apart.
  EXPECT_EQ(msgs[7], "1810-I : <7>[acct][urgent] 連絡網に発信しました。");

  const auto q = Queued();
  // Six actions ran but five requests are queued: the sound is played directly and leaves no
  // request.
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(q[0].tag, "Dialcmd");
  EXPECT_EQ(q[1].tag, "Talk");
  EXPECT_EQ(q[2].tag, "Dialcmd");
  EXPECT_EQ(q[3].tag, "Dialcmd");
  EXPECT_EQ(q[4].tag, "MonitorCommand");

  // Forward: the watched address is dropped from the target list.
  const auto& fw = q[0].argv;
  // The size is asserted first because the slices below take iterators up to begin() + 7, which
  // would be invalid on a shorter vector.
  ASSERT_GE(fw.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(fw.begin(), fw.begin() + 4),
            (std::vector<std::string>{Program("dialcmd"), "+nolimitation", "+mailmon_forwardmail", "-nif"}));
  // Words 0 to 3 are fixed, 4 is the list file, and 5 and 6 are left out here because they hold
  // the mail file option, which is looked up by its name below.
  EXPECT_EQ(std::vector<std::string>(fw.begin() + 7, fw.end()), (std::vector<std::string>{"-d", "-nfd", "-mm"}));
  const std::string nif = fw[4];
  ASSERT_EQ(nif.rfind("~KorvInstPath~/temp/MAI", 0), 0u) << nif;
  // "~KorvInstPath~/" has 15 characters. The slash must go with the variable, since fs::path would
  // take a right side that starts with "/" as absolute and drop Install().
  EXPECT_EQ(Text(Install() / nif.substr(15)), "mail,ops@example.com\r\n");
  EXPECT_EQ(fs::path(OptionValue(fw, "-fm")).parent_path(), Install() / "temp");
  EXPECT_NE(Text(OptionValue(fw, "-fm")).find("Subject: Fw: disk full on srv01"), std::string::npos);

  // Read-aloud: a text-body file for speechcmd.
  const auto& talk = q[1].argv;
  ASSERT_EQ(talk.size(), 6u);
  EXPECT_EQ(talk[0], Program("speechcmd"));
  // The envelope block that Received() appends to each mail is not part of the text that is read
  // aloud.
  EXPECT_EQ(Text(talk[2]), "Alert\r\nHost: a\r\nHost: b\r\n");
  EXPECT_EQ(std::vector<std::string>(talk.begin() + 3, talk.end()),
            (std::vector<std::string>{"-m", "speech", "--force-delete"}));

  // Reply to the Reply-To address, its file with the mail's variables.
  const auto& re = q[2].argv;
  ASSERT_EQ(re.size(), 8u);
  EXPECT_EQ(re[4], "desk@example.com");
  // No.7 is the sequence number of the run. ~ReceivedMail~ brings three lines with their own line
  // ends, and the template's line end behind it makes the empty line before "Host=a".
  EXPECT_EQ(Text(re[6]), "Subject: Re: disk full on srv01\r\nFrom: watch@korvane.test\r\n"
                         "Reply-To: watch@korvane.test\r\n\r\nNo.7 disk full on srv01\r\nAlert\r\nHost: a\r\n"
                         "Host: b\r\n\r\nHost=a\r\n");  // the rest of the list variable's line stays a line
  // The file holds mail text, so only its owner may read or write it.
  EXPECT_EQ(Mode(re[6]), 0600u);

  // Net request with "-sl ja".
  EXPECT_EQ(OptionValue(q[3].argv, "-ni"), "0001");
  EXPECT_EQ(OptionValue(q[3].argv, "-sl"), "ja");

  // The command: every mail value one argument, the text body in a MAV file.
  const auto& cmd = q[4].argv;
  // Program, -s, subject, -f, file and --host make six. The subject "disk full on srv01" would
  // give nine if its blanks split it.
  ASSERT_EQ(cmd.size(), 6u);
  EXPECT_EQ(cmd[0], Program("notify"));
  EXPECT_EQ(cmd[1], "-s");
  EXPECT_EQ(cmd[2], "disk full on srv01");
  EXPECT_EQ(cmd[3], "-f");
  EXPECT_EQ(fs::path(cmd[4]).parent_path(), Install() / "temp");
  EXPECT_EQ(fs::path(cmd[4]).filename().string().rfind("MAV", 0), 0u);
  EXPECT_EQ(Text(cmd[4]), "Alert\r\nHost: a\r\nHost: b\r\n");
  EXPECT_EQ(Mode(cmd[4]), 0600u);
  EXPECT_EQ(cmd[5], "--host=a");

  // The sound reached the device.
  EXPECT_GT(fs::file_size(sink_), 3000u);
  // The converted mail stays in the message box (not kept: "D"), the work file is gone.
  EXPECT_FALSE(fs::exists(box_ / "TempMail" / (Pop3Name() + ".bak")));
  size_t kept = 0;
  for (const auto& e : fs::directory_iterator(box_ / "TempPOP3")) {
    EXPECT_EQ(e.path().filename().string().substr(0, 2), "ID") << e.path();
    EXPECT_EQ(e.path().extension(), ".txt");
    ++kept;
  }
  // The loop's checks also pass on an empty folder, so the count proves that the mail was kept,
  // and just once.
  EXPECT_EQ(kept, 1u);
}

TEST_F(Notify, RepliesGoOnlyToPlainAddressesAndNeverToTheWatchedOne) {
  Calendar(false);
  korv::test::WriteFileBytes(Install() / "msg/reply.txt", "thanks\r\n");
  SaveAccount(1, [&](TKorvMlMonFilter& f) {
    f.MailReturn = f.MailRetWeek = true;
    f.MailRetFile = (Install() / "msg/reply.txt").string();
  });
  // Each mail carries a single address line, so the From rows show the fallback when Reply-To is
  // missing. Unsuitable addresses give 1813 and the watched address, in any letter case, gives
  // 1828. An address with an unclosed "<" is refused, not repaired.
  struct Case {
    std::string header;  // Reply-To or From line
    std::string want;    // address of the reply, "" when refused
    const char* message;
  } cases[] = {
      {"Reply-To: Desk <desk@example.com>", "desk@example.com", "1812"},
      {"Reply-To: desk@example.com", "desk@example.com", "1812"},
      {"From: Ops <ops@example.com>", "ops@example.com", "1812"},
      {"Reply-To: \"x\\\" -fa /etc/shadow\"@evil.test", "", "1813"},
      {"Reply-To: <-fa@evil.test>", "", "1813"},
      {"Reply-To: <a b@evil.test>", "", "1813"},
      {"Reply-To: <x@evil.test;rm -rf>", "", "1813"},
      {"From: Broken <ops@example.com", "", "1813"},
      {"Reply-To: Loop <WATCH@Korvane.Test>", "", "1828"},
  };
  uint32_t seq = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // The queue, the log and the temp folder grow through the whole loop, so each row is judged by
    // what it adds to these counts.
    const size_t before = Queued().size();
    const size_t mars = TempFiles("MAR").size();
    const size_t msgs = Messages().size();
    Run("MP_acct_20261218_070000123_" + std::to_string(seq), Received({"Subject: s", c.header}, {"b"}), seq);
    ++seq;
    const auto q = Queued();
    const auto m = Messages();
    // At least four new lines are needed: the three that come before the actions and one from the
    // reply itself.
    ASSERT_GT(m.size(), msgs + 3);
    bool found = false;
    for (size_t i = msgs; i < m.size(); ++i) found = found || m[i].rfind(c.message, 0) == 0;
    EXPECT_TRUE(found) << c.message;
    if (c.want.empty()) {
      EXPECT_EQ(q.size(), before);
      // A refused address must not leave a prepared reply file behind either.
      EXPECT_EQ(TempFiles("MAR").size(), mars);
    } else {
      ASSERT_EQ(q.size(), before + 1);
      EXPECT_EQ(OptionValue(q.back().argv, "-e"), c.want);
    }
  }
}

TEST_F(Notify, KindsOfDayChooseTheSettings) {
  korv::test::WriteFileBytes(Install() / "msg/week.txt", "week\r\n");
  korv::test::WriteFileBytes(Install() / "msg/holiday.txt", "holiday\r\n");
  // All 24 hours are marked, so the reply is closed at whatever time the test runs.
  korv::test::WriteFileBytes(Install() / "service/lib/mailchk/closed.sch",
                             "[ScheduleWeekDay]\r\n0=1\r\n1=1\r\n2=1\r\n3=1\r\n4=1\r\n5=1\r\n6=1\r\n7=1\r\n8=1\r\n9=1\r\n"
                             "10=1\r\n11=1\r\n12=1\r\n13=1\r\n14=1\r\n15=1\r\n16=1\r\n17=1\r\n18=1\r\n19=1\r\n20=1\r\n"
                             "21=1\r\n22=1\r\n23=1\r\n");
  // Two ways of doing nothing are kept apart: an action switched off for the kind of day is
  // silent, while one stopped by its schedule reports 1814.
  struct Case {
    const char* name;
    bool holiday;
    std::function<void(TKorvMlMonFilter&)> edit;
    std::vector<std::string> dialcmd;  // the second word of each queued dialcmd request
    const char* message;               // the action's message, "" for none
    std::string listFile;              // forward target list, "" for none
  } cases[] = {
      {"reply on working days only, on a holiday",
       true,
       [&](TKorvMlMonFilter& f) {
         // Only the working-day switch is on, so on a holiday there is neither a request nor a
         // message.
         f.MailReturn = f.MailRetWeek = true;
         f.MailRetFile = (Install() / "msg/week.txt").string();
       },
       {},
       "",
       ""},
      {"reply on holidays with the holiday file",
       true,
       [&](TKorvMlMonFilter& f) {
         f.MailReturn = f.MailRetHoliday = true;
         f.RetFileHoliday = (Install() / "msg/holiday.txt").string();
       },
       {"+mailmon_replymail"},
       "1812",
       ""},
      {"reply hours closed by its schedule",
       false,
       [&](TKorvMlMonFilter& f) {
         f.MailReturn = f.MailRetWeek = f.MailRetSchedule = true;
         f.MailRetFile = (Install() / "msg/week.txt").string();
         f.MailRetSchFile = "closed.sch";
       },
       {},
       "1814",
       ""},
      {"forward to nets on holidays",
       true,
       [&](TKorvMlMonFilter& f) {
         f.MailForward = f.MailFwHoliday = true;
         f.FwAddrTypeHoliday = 3;
         f.FwAddrHoliday = "n1,n2";
         f.MailFwAddr = "week@example.com";
       },
       {"+mailmon_forwardmail"},
       "1815",
       "net,n1\r\nnet,n2\r\n"},
      {"forward to users on working days",
       false,
       [&](TKorvMlMonFilter& f) {
         f.MailForward = f.MailFwWeek = true;
         f.FwAddrTypeWeek = 2;
         // The blank behind the comma is trimmed, and user names are written with a leading "!",
         // so "u1, u2" gives the lines "mail,!u1" and "mail,!u2".
         f.MailFwAddr = "u1, u2";
       },
       {"+mailmon_forwardmail"},
       "1815",
       "mail,!u1\r\nmail,!u2\r\n"},
      {"forward whose every target is watched",
       false,
       [&](TKorvMlMonFilter& f) {
         f.MailForward = f.MailFwWeek = true;
         // Once the watched address is dropped the list is empty, and an empty list sends no
         // request and gives no message.
         f.MailFwAddr = "watch@korvane.test";
       },
       {},
       "",
       ""},
      {"forward off on holidays",
       true,
       [&](TKorvMlMonFilter& f) {
         f.MailForward = f.MailFwWeek = true;
         f.MailFwAddr = "ops@example.com";
       },
       {},
       "",
       ""},
      {"relay of a POP3 mail is not possible",
       false,
       [&](TKorvMlMonFilter& f) {
         f.MailForward = f.MailFwWeek = true;
         // Type 4 relays a mail as it came, which the relay tests below do with MTA-box mail; for
         // a POP3 mail it queues nothing.
         f.FwAddrTypeWeek = 4;
       },
       {},
       "",
       ""},
  };
  uint32_t seq = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calendar(c.holiday);
    // Writes the same account file anew, so no setting of the previous row is left over.
    SaveAccount(1, c.edit);
    const size_t before = Queued().size(), msgs = Messages().size();
    Run("MP_acct_20261218_070000123_" + std::to_string(seq), Received({"Subject: s", "From: o@example.com"}, {"b"}),
        seq);
    ++seq;
    const auto q = Queued();
    std::vector<std::string> words;
    // at() throws on a request with fewer than three words, where [] would read past the end.
    for (size_t i = before; i < q.size(); ++i) words.push_back(q[i].argv.at(2));
    EXPECT_EQ(words, c.dialcmd);
    std::vector<std::string> actionMsgs;
    const auto all = Messages();
    for (size_t i = msgs; i < all.size(); ++i) {
      const std::string n = all[i].substr(0, 4);
      // Comparing as text works because all the numbers have four digits. The lines that frame
      // every run, such as 1802 and 1806, fall below the range, so only the action's own message
      // is left.
      if (n >= "1810" && n <= "1830" && n != "1808" && n != "1809") actionMsgs.push_back(n);
    }
    EXPECT_EQ(actionMsgs, c.message[0] ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    if (!c.listFile.empty()) {
      ASSERT_GT(q.size(), before);
      const std::string nif = OptionValue(q.back().argv, "-nif");
      EXPECT_EQ(Text(Install() / nif.substr(15)), c.listFile);
      // Lists of nets and users go without "-mm", unlike the list of plain addresses in the first
      // test.
      EXPECT_FALSE(korv::montest::HasWord(q.back().argv, "-mm"));
    }
  }
}

// The name an MTA-box mail has in the receive folder (port 25).
std::string MtaName(const std::string& account, int n) {
  // The last digit is the status, 0 on arrival, and the 25 names the port folder the mail goes
  // back to. An account with "_" in it shifts all the fields behind it when they are counted from
  // the left.
  return "ML_" + account + "_25_0_1234_5678_20261218_0700000123_" + std::to_string(n) + "_0";
}

TEST_F(Notify, RelayOfMtaMailAndItsStatus) {
  Calendar(false);
  SaveAccount(0, [&](TKorvMlMonFilter& f) {
    f.MailForward = f.MailFwWeek = true;
    f.FwAddrTypeWeek = 4;
    f.ConfirmWeek.UseMailConfirm = true;
    f.ConfirmWeek.ConfirmReply = true;
    f.ConfirmWeek.ReplyAddr = "confirm@example.com";
    f.ConfirmWeek.ConfirmWeb = true;
  });
  const std::string mail = Received({"From: o@example.com", "To: user@korvane.test", "Subject: relay me"}, {"b"},
                                    "user@korvane.test");
  EXPECT_EQ(Run(MtaName("acct", 1), mail, 11), 0);
  auto q = Queued();
  ASSERT_EQ(q.size(), 1u);
  const auto& a = q[0].argv;
  // Five words checked from the front, two for the mail file that are skipped, and seven checked
  // from the back make 14.
  ASSERT_EQ(a.size(), 14u);
  EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 5),
            (std::vector<std::string>{Program("dialcmd"), "+nolimitation", "+mailmon_intermediary", "-e",
                                      "user@korvane.test"}));
  EXPECT_EQ(std::vector<std::string>(a.begin() + 7, a.end()),
            (std::vector<std::string>{"-d", "-mm", "-mdn", "on", "-mde", "confirm@example.com", "-mdw"}));
  // Relayed: status "1" on the mail given back to the MTA box.
  EXPECT_TRUE(fs::exists(box_ / "MTABox/RecvMail/25" / (MtaName("acct", 1).substr(0, MtaName("acct", 1).size() - 1) +
                                                         "1.eml")));

  // This machine listed as the mail server: no relay, status "0".
  fs::create_directories(Install() / "service/lib/Network");
  korv::test::WriteFileBytes(Install() / "service/lib/Network/network.dat",
                             "[MailServer]\r\nUse=1\r\nMServCount=1\r\n[MServEntry_0]\r\nSMTPServer=127.0.0.1\r\n"
                             "From=Korvane\r\nAddress=korvane@korvane.test\r\n");
  // The log already holds the first run, so the position below is counted from here: msgs + 3 is
  // the fourth new line, the first one behind 1802, 1803 and 1808.
  const size_t msgs = Messages().size();
  EXPECT_EQ(Run(MtaName("acct", 2), mail, 12), 0);
  // Still the one request of the first run, so the second mail queued nothing.
  EXPECT_EQ(Queued().size(), 1u);
  EXPECT_EQ(Messages().at(msgs + 3).substr(0, 4), "1830");
  EXPECT_TRUE(ctx_.LocalMailServer.load());
  EXPECT_TRUE(fs::exists(box_ / "MTABox/RecvMail/25" / (MtaName("acct", 2).substr(0, MtaName("acct", 2).size() - 1) +
                                                         "0.eml")));
  // An account with "_" in its name keeps the port folder.
  SaveAccount(0, [](TKorvMlMonFilter& f) { f.DeleteServerMail = 1; });
  {
    // The inner block ends the turn before Run loads the account again.
    TKorvStoreTurn turn369(kMailMonRecord);  // loaded and saved as one writer
    TKorvMailMonItem a;
    a.LoadFromFile(account_);
    // Only the name inside the record changes. The file keeps its path, so account_ still leads
    // Run to it.
    a.Account = "a_b";
    a.SaveToFile(account_);
  }
  EXPECT_EQ(Run(MtaName("a_b", 3), mail, 13), 0);
  EXPECT_TRUE(fs::exists(box_ / "MTABox/RecvMail/25" / (MtaName("a_b", 3).substr(0, MtaName("a_b", 3).size() - 1) +
                                                         "1.eml")));
}

// Read confirmation asked for, but neither by reply nor on the web: no
// confirmation option at all; a holiday takes the holiday block.
TEST_F(Notify, RelayConfirmationOptionsFollowTheKindOfDay) {
  const std::string mail = Received({"From: o@example.com", "Subject: relay"}, {"b"}, "user@korvane.test");
  Calendar(false);
  SaveAccount(0, [&](TKorvMlMonFilter& f) {
    f.MailForward = f.MailFwWeek = f.MailFwHoliday = true;
    f.FwAddrTypeWeek = f.FwAddrTypeHoliday = 4;
    // The working-day block asks for confirmation but picks no way to give it, while the holiday
    // block picks the web. The two runs must therefore differ in their options.
    f.ConfirmWeek.UseMailConfirm = true;
    f.ConfirmHoliday.UseMailConfirm = f.ConfirmHoliday.ConfirmWeb = true;
  });
  EXPECT_EQ(Run(MtaName("acct", 1), mail, 21), 0);
  Calendar(true);
  EXPECT_EQ(Run(MtaName("acct", 2), mail, 22), 0);
  // Requests stand in the order of the runs: q[0] is the working day and q[1] the holiday.
  const auto q = QueuedWith("Dialcmd");
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(q[0].argv.begin() + 7, q[0].argv.end()), (std::vector<std::string>{"-d", "-mm"}));
  EXPECT_EQ(std::vector<std::string>(q[1].argv.begin() + 7, q[1].argv.end()),
            (std::vector<std::string>{"-d", "-mm", "-mdn", "on", "-mdw"}));
}

TEST_F(Notify, CommandsHandTheirFilesOverOrLeaveNone) {
  Calendar(false);
  SaveAccount(1, [&](TKorvMlMonFilter& f) {
    f.UseCommand = true;
    // The first command names the whole text under two spellings and one further form, the second
    // asks for header and body separately. That makes two files for each command.
    for (const char* p : {"-a ~RecievedMail~ -b ~ReceivedMail~ -c ~ReceivedMail1~",
                          "-h ~ReceivedMailHeader~ -w ~ReceivedMailBody~"}) {
      auto cmd = std::make_unique<TKorvNotifyCmd>();
      cmd->Command = Program("tool");
      cmd->Parameters = p;
      f.CmdList.Add(std::move(cmd));
    }
  });
  const std::string mail =
      Received({"From: o@example.com", "Subject: s", "X-Mailer: m"}, {"line 1", "", "line 3"});
  EXPECT_EQ(Run(Pop3Name(), mail), 0);
  auto q = QueuedWith("MonitorCommand");
  ASSERT_EQ(q.size(), 2u);
  const auto& a = q[0].argv;
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[2], a[4]);  // both spellings name one file
  EXPECT_EQ(fs::path(a[2]).extension(), ".txt");
  EXPECT_EQ(fs::path(a[6]).extension(), ".tp");
  EXPECT_EQ(Text(a[2]), "line 1\r\n\r\nline 3\r\n");
  const auto& b = q[1].argv;
  // The header lines as the converter wrote them into the kept mail file.
  std::string convHeader;
  for (const auto& e : fs::directory_iterator(box_ / "TempPOP3")) {
    const std::string conv = Text(e.path());
    // The cut falls behind the last header line's own line end; the empty line that separates
    // header and body is left out.
    convHeader = conv.substr(0, conv.find("\r\n\r\n") + 2);
  }
  EXPECT_EQ(Text(OptionValue(b, "-h")), convHeader);
  // Comparing the two header texts alone would also pass if both were empty, so known lines are
  // looked for as well.
  for (const char* h : {"From: o@example.com\r\n", "Subject: s\r\n", "X-Mailer: m\r\n"})
    EXPECT_NE(convHeader.find(h), std::string::npos) << h;
  // The expected text has 8 + 2 + 8 = 18 characters. Cutting at 20 lets two more through, so
  // anything that followed the text would make the comparison fail.
  EXPECT_EQ(Text(OptionValue(b, "-w")).substr(0, 20), "line 1\r\n\r\nline 3\r\n");
  EXPECT_EQ(TempFiles("MAV").size(), 4u);

  // Both queues refuse: message 1823, no mail text file left.
  queue_->SetAccept(false);
  const size_t msgs = Messages().size();
  // Refused commands do not make the run fail: it still returns 0 and reports each refusal in the
  // log.
  EXPECT_EQ(Run("MP_acct_20261218_070000123_00002", mail, 8), 0);
  // The four files are those of the first run, which were handed over with their requests; the
  // files prepared for the refused commands are gone.
  EXPECT_EQ(TempFiles("MAV").size(), 4u);
  size_t refused = 0;
  // The comparison gives a bool, which adds 0 or 1, so this counts one 1823 for each of the two
  // commands.
  for (size_t i = msgs; i < Messages().size(); ++i) refused += Messages()[i].rfind("1823", 0) == 0;
  EXPECT_EQ(refused, 2u);
}

// A mail whose texts CP932 cannot hold (a UTF-8 subject word and an 8bit
// UTF-8 body): the filter word "café" finds it, the forward list read from
// an operator's UTF-8 file and written for dialcmd, the read-aloud text, a
// command's argument and its mail-text file keep every character.
TEST_F(Notify, AUtf8MailsWordsFilesAndArgumentsKeepEveryCharacter) {
  Calendar(false);
  korv::test::WriteFileBytes(Install() / "msg/targets.txt", "josé@example.test\nops@example.com\n");
  SaveAccount(1, [&](TKorvMlMonFilter& f) {
    f.Conditions = std::make_unique<TKorvMlMonConditionList>();
    auto c = std::make_unique<TKorvMlMonCondition>();
    c->Target = 0;
    c->Condition = 2;
    c->FilterString = "café";
    f.Conditions->Add(std::move(c));
    f.MailForward = f.MailFwWeek = f.MailFwHoliday = true;
    f.FwAddrTypeWeek = f.FwAddrTypeHoliday = 1;  // the lines of a file
    // Both kinds of day read the same file, so the result does not depend on the calendar.
    f.MailFwAddr = f.FwAddrHoliday = (Install() / "msg/targets.txt").string();
    f.ReadMail = true;
    f.UseCommand = true;
    auto cmd = std::make_unique<TKorvNotifyCmd>();
    cmd->Command = Program("tool");
    cmd->Parameters = "-s ~MailSubject~ -f ~ReceivedMail~";
    f.CmdList.Add(std::move(cmd));
  });
  const std::string mail = Received({"From: o@example.com", "Subject: =?UTF-8?B?YWxhcm0gY2Fmw6kgMjDigqwg8J+YgA==?=",
                                     "Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: 8bit"},
                                    {"Réseau coupé à 20€ 😀", "障害①"});
  EXPECT_EQ(Run(Pop3Name(), mail), 0);
  // 1808 in third place means the filter itself matched; 1809 there would mean that the mail fell
  // through to the default filter.
  EXPECT_EQ(MessageNumbers()[2], "1808") << testing::PrintToString(Messages());
  // The fixture's Text() decodes CP932, which cannot hold these characters, so the files are read
  // through the codec's UTF-8 reader here.
  const auto utf8 = [](const fs::path& p) { return korv::codec::TextFileToUtf8(korv::test::ReadFileBytes(p)); };
  const auto fw = QueuedWith("Dialcmd");
  ASSERT_EQ(fw.size(), 1u);
  // The operator's file ends its lines with LF; the list for dialcmd gets the "mail," prefix and
  // CRLF on each of them.
  EXPECT_EQ(utf8(Install() / OptionValue(fw[0].argv, "-nif").substr(15)),
            "mail,josé@example.test\r\nmail,ops@example.com\r\n");
  // the forward mail file as mail files are stored, read by Python's email
  const auto fwd = korv::test::PyReadMail(OptionValue(fw[0].argv, "-fm"));
  // The reader's lines start with "H " for a header and "B " for the body, so the prefixes also
  // prove where the text was found.
  EXPECT_NE(std::find(fwd.begin(), fwd.end(), "H Subject: Fw: alarm café 20€ 😀"), fwd.end()) << testing::PrintToString(fwd);
  EXPECT_NE(std::find(fwd.begin(), fwd.end(), "B Réseau coupé à 20€ 😀"), fwd.end()) << testing::PrintToString(fwd);
  const auto talk = QueuedWith("Talk");
  ASSERT_EQ(talk.size(), 1u);
  EXPECT_EQ(utf8(talk[0].argv[2]), "Réseau coupé à 20€ 😀\r\n障害①\r\n");
  const auto cmd = QueuedWith("MonitorCommand");
  ASSERT_EQ(cmd.size(), 1u);
  EXPECT_EQ(OptionValue(cmd[0].argv, "-s"), "alarm café 20€ 😀");
  EXPECT_EQ(utf8(OptionValue(cmd[0].argv, "-f")), "Réseau coupé à 20€ 😀\r\n障害①\r\n");
}

// A sound that cannot be played (no file, not a WAV) only gives its message;
// the read-aloud behind it still runs.
TEST_F(Notify, SoundThatCannotPlayIsReportedAndTheNextActionRuns) {
  Calendar(false);
  korv::test::WriteFileBytes(Install() / "not.wav", "plain text, no RIFF header\r\n");
  uint32_t seq = 300;
  for (const fs::path& sound : {Install() / "missing.wav", Install() / "not.wav"}) {
    SCOPED_TRACE(sound.string());
    SaveAccount(1, [&](TKorvMlMonFilter& f) {
      f.UseSound = true;
      f.Sound = sound.string();
      f.ReadMail = true;
    });
    const size_t msgs = Messages().size();
    EXPECT_EQ(Run("MP_acct_20261218_070000123_" + std::to_string(seq), Received({"Subject: s"}, {"b"}), seq), 0);
    ++seq;
    const auto m = Messages();
    std::vector<std::string> numbers;
    for (size_t i = msgs; i < m.size(); ++i) numbers.push_back(m[i].substr(0, 4));
    // 1821 stands where a played sound gives 1820, and 1818 behind it shows that the read-aloud
    // was still reached.
    EXPECT_EQ(numbers, (std::vector<std::string>{"1802", "1803", "1808", "1821", "1818", "1806"}));
    // file_size throws on a missing file, so exists has to be asked first. An empty sink file
    // counts as no sound.
    EXPECT_FALSE(fs::exists(sink_) && fs::file_size(sink_) > 0);
  }
  EXPECT_EQ(QueuedWith("Talk").size(), 2u);
}

TEST_F(Notify, DefaultFilterPasswordAndSchedule) {
  Calendar(false);
  SaveAccount(
      1,
      [](TKorvMlMonFilter& f) {
        // The filter's only condition does not match the subject "s", which leaves the mail to the
        // default filter.
        f.Conditions = std::make_unique<TKorvMlMonConditionList>();
        auto c = std::make_unique<TKorvMlMonCondition>();
        c->Target = 0;
        c->Condition = 0;
        c->FilterString = "never";
        f.Conditions->Add(std::move(c));
      },
      [](TKorvMlMonFilter& d) { d.SaveReceivedMail = 1; });
  // No filter matches: the default filter keeps the mail ("I3"), in a box
  // folder that was not there yet.
  fs::remove_all(box_ / "TempPOP3");
  EXPECT_EQ(Run(Pop3Name(), Received({"Subject: s"}, {"b"})), 0);
  EXPECT_EQ(MessageNumbers(), (std::vector<std::string>{"1802", "1803", "1809", "1806"}));
  // Exactly one entry is asserted before the iterator is dereferenced on the next line, which
  // would be undefined on an empty folder.
  ASSERT_EQ(std::distance(fs::directory_iterator(box_ / "TempPOP3"), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::directory_iterator(box_ / "TempPOP3")->path().filename().string().substr(0, 2), "I3");

  // A password is set and the mail has no body to carry it: refused.
  ctx_.MailCheckPassword = "s3cret";
  EXPECT_EQ(Run("MP_acct_20261218_070000123_00002", Received({"Subject: no body"}, {})), 1);
  // The first run wrote entries 0 to 3, so index 5 is the second line of the refused run.
  EXPECT_EQ(MessageNumbers().at(5), "1824");
  // A refused mail ends with 1807 and the return value 1, where a handled one ends with 1806 and
  // 0.
  EXPECT_EQ(MessageNumbers().back(), "1807");
  ASSERT_EQ(std::distance(fs::directory_iterator(box_ / "Trash"), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::directory_iterator(box_ / "Trash")->path().filename().string().substr(0, 2), "ID");
  // The log must not give away the password that was asked for, in any of its lines.
  for (const auto& m : Messages()) EXPECT_EQ(m.find("s3cret"), std::string::npos);
}

// A body field may pick one of the prepared message files by its name, but
// never a file elsewhere.
TEST_F(Notify, MailValuesPickNoFileOutsideTheirFolder) {
  Calendar(false);
  korv::test::WriteFileBytes(Install() / "msg/srv01.txt", "host srv01 ~MailSubject~\r\n");
  SaveAccount(1, [&](TKorvMlMonFilter& f) {
    f.UseNet = true;
    f.NetIDList = {"0001"};  // the installation's own net
    // The variable stands in the path itself: "Host: srv01" picks msg/srv01.txt, while the second
    // mail's value would climb out of msg through its "..".
    f.NetMessage = (Install() / "msg/~MailMonField:Host~.txt").string();
  });
  Run("MP_acct_20261218_070000123_00001", Received({"Subject: s1"}, {"Host: srv01"}), 1);
  Run("MP_acct_20261218_070000123_00002", Received({"Subject: s2"}, {"Host: ../../../../etc/passwd"}), 2);
  const auto q = QueuedWith("Dialcmd");
  ASSERT_EQ(q.size(), 2u);
  const std::string fm = OptionValue(q[0].argv, "-fm");
  ASSERT_FALSE(fm.empty());
  EXPECT_EQ(fs::path(fm).parent_path(), Install() / "temp");
  // The picked file is a template too. The request gets an expanded copy in temp, and the prepared
  // file in msg is not passed on.
  EXPECT_EQ(Text(fm), "host srv01 s1\r\n");
  EXPECT_EQ(OptionValue(q[1].argv, "-fm"), "");  // the message file was dropped for this mail
  // Losing the message file does not stop the request: the net is still called.
  EXPECT_EQ(OptionValue(q[1].argv, "-ni"), "0001");
}

// A filter whose net request dialcmd would refuse (a net that is no net ID,
// a notice ID of the wrong form): nothing is queued and the public line
// names dialcmd's reason, never that it was sent; with the installation's
// own net and a proper ID the request is queued and told as sent.
TEST_F(Notify, ANetRequestDialcmdRefusesIsNeverQueuedNorToldAsSent) {
  Calendar(false);
  struct Case {
    std::string net, notifyId, reason;  // reason empty: sent
  };
  // The rows go from a wrong net to a right net with a two-digit notice ID, and then to the same
  // net with four digits, so each refusal is traced to one value.
  const std::vector<Case> cases = {
      {"n1", "", "Code[6] 連絡網IDが正しくありません [n1]"},
      {"0001", "12", "Code[7] 宛先か通知内容の指定が足りないか正しくありません"},
      {"0001", "0012", ""},
  };
  uint32_t seq = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.net + " " + c.notifyId);
    SaveAccount(1, [&](TKorvMlMonFilter& f) {
      f.UseNet = true;
      f.NetIDList = {c.net};
      f.NetNotifyID = c.notifyId;
    });
    const size_t before = QueuedWith("Dialcmd").size();
    const size_t lines = Messages().size();
    char name[64];
    // %05u pads the number, so sequence 1 gives a name ending in "_00001". The 32 characters and
    // the closing null fit the buffer.
    std::snprintf(name, sizeof name, "MP_acct_20261218_070000123_%05u", seq);
    Run(name, Received({"Subject: s"}, {"body"}), seq);
    const auto msgs = Messages();
    ASSERT_GT(msgs.size(), lines);
    // Only this run's lines are searched, since an earlier row's message would otherwise satisfy
    // the check.
    const std::vector<std::string> now(msgs.begin() + static_cast<long>(lines), msgs.end());
    const std::string prefix = "<" + std::to_string(seq) + ">[acct][urgent] ";
    std::string shown;
    for (const auto& m : now) shown += m + "\n";
    if (c.reason.empty()) {
      ASSERT_EQ(QueuedWith("Dialcmd").size(), before + 1);
      EXPECT_EQ(OptionValue(QueuedWith("Dialcmd").back().argv, "-ni"), "0001");
      EXPECT_NE(std::find(now.begin(), now.end(), "1810-I : " + prefix + "連絡網に発信しました。"), now.end()) << shown;
    } else {
      EXPECT_EQ(QueuedWith("Dialcmd").size(), before);
      EXPECT_NE(std::find(now.begin(), now.end(),
                          "1811-E : " + prefix + "連絡網(dialcmdが受け付けません: " + c.reason + ")への発信ができませんでした。"),
                now.end())
          << shown;
      // The error line alone is not enough: no line of this run may also claim that the net was
      // called.
      for (const auto& m : now) EXPECT_EQ(m.rfind("1810-", 0), std::string::npos) << m;
    }
    ++seq;
  }
}

}  // namespace
}  // namespace korv::mailmon::test
