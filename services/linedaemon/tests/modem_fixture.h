// A voice modem line: the modem simulator on a pty as COM3 (a voice modem
// of the standard kind, which names no maker), an installation with users,
// a net and (unless a fixture says otherwise) the site's voice recordings
// beside the installed modem set-up files and voice script, and the daemon
// on that port with short waits.
#pragma once
#include <ctime>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"
#include <regex>
#include <string>

#include "korv/test/modemsim.h"
#include "korv/test/nondefault.h"
#include "korvusnt/usnt.h"
#include "ld_fixture.h"
#include "notifystacklib.h"
#include "strcipher.h"

namespace ldtest {

// Whether a log holds the digits as a number of their own (a secret typed on
// the keypad), not as part of a longer number such as a process id.
inline bool HoldsNumber(const std::string& log, const std::string& digits) {
  return std::regex_search(log, std::regex("(^|[^0-9])" + digits + "([^0-9]|$)"));
}

inline std::string Cipher(const std::string& plain) {
  std::string out;
  korv::strcipher::Encode(plain, out);
  return out;
}

class ModemLineTest : public LineDaemonTest {
 protected:
  void SetUp() override {
    LineDaemonTest::SetUp();
    if (HasFatalFailure()) return;
    SetDword("Setting\\Port\\3", "ModemType", 0);
    SetDword("Setting\\Port\\3", "PortType", 2);
    SetString("Setting\\Port\\3", "LineNumber", "03-1111-0000");
    ASSERT_TRUE(korv::test::SerialPortAt(3, (inst_->Base() / "modem" / "tty").string()));
    // Short waits: the suite stays quick.
    for (auto [k, v] : {std::pair{"modemtime", "3"}, {"ringtime", "5"}, {"ring#dletime", "1"},
                        {"spacetime", "0"}, {"dial#dletime", "1"}, {"modemretry", "2"},
                        {"connecttime", "2"}, {"dretrytime", "1"}, {"delayedtime", "1"},
                        {"atdvcontime", "10"}, {"DevMonResTime", "2"}, {"ring1", "2"}, {"ring2", "2"}})
      Keyword(k, v);
    for (auto [k, v] : {std::pair{"DialTime", "20"}, {"AnswerTime", "5"}, {"DRetry", "3"}, {"VMRecordTime", "10"}})
      EXPECT_TRUE(korv::test::ChangeDefaultValue("Setting", k, v)) << k;
    // The site's opening recording, which a new installation has not.
    if (siteRecordings_) EXPECT_TRUE(korv::test::ChangeDefaultValue("Setting", "Opening", "voice\\opening.voi"));
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/userlib.dat",
                                         "[taro]\nComment=当番\nTelephone1=0311112222\nPassword=" + Cipher("1234") +
                                             "\nFaxNumber=0311113333\nMailAddress1=taro@example.com\n"
                                             "[admin]\nPassword=" +
                                             Cipher("2580") + "\n"));
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/group.001",
                                         "[Settings]\n[0001]\nVoice=voice\\message\\msg.voi\nEntry0=taro,0\n"));
    if (!siteRecordings_) return;
    for (char c = '0'; c <= '9'; ++c) WriteVoice(std::string("voice/#_") + c + ".voi", 40);
    for (const char* f : {"voice/opening.voi", "voice/message/msg.voi", "voice/thanks.voi", "voice/ng.voi",
                          "voice/mailbox.voi", "voice/nonotify.voi", "voice/x_1.voi", "voice/x_2.voi",
                          "voice/message/start.voi"})
      WriteVoice(f, 300);
  }
  void TearDown() override {
    sim_.Stop();
    LineDaemonTest::TearDown();
  }

  void WriteVoice(const std::string& rel, size_t n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(0x20 + i % 64);
    fs::create_directories((Install() / rel).parent_path());
    korv::test::WriteFileBytes(Install() / rel, bytes);
  }

  // The simulator with its transcript; by default a modem of the standard
  // voice kind, which answers the maker's query with ERROR.
  void StartModem(const std::string& transcript = "", const std::string& head = "") {
    ASSERT_TRUE(sim_.Start(inst_->Base() / "modem", head + transcript));
  }
  void StartLine(const std::string& transcript = "") {
    StartModem(transcript);
    Start("COM3", 1);
  }

  // A telephone request of net 0001 entry 0 (the user taro).
 public:
  static KorvMrb NetCall(int nstkid) {
    KorvMrb m = Block(KORV_MRB_TEL);
    m.mrb_ns_status = KORV_MRB_DEST_NET;
    m.mrb_id = 1;
    korv::test::PutField(m.mrb_groupid, "001");
    korv::test::PutField(m.mrb_netid, "0001");
    m.mrb_entryno = 0;
    m.mrb_mediaindex = 0;
    m.mrb_nstkid = nstkid;
    m.mrb_nstktime = static_cast<int32_t>(std::time(nullptr));
    m.mrb_nstkrealcnt = 1;
    return m;
  }

 protected:
  // Reads blocks until one of the type comes (others are kept in order).
  bool ReadType(int type, KorvMrb& out, long ms = 60000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      KorvMrb m{};
      if (!Read(m, 1000)) continue;
      seen_.push_back(m.mrb_type);
      if (m.mrb_type == type) {
        out = m;
        return true;
      }
    }
    return false;
  }

  // A pending notification of net 0001 in the stack store; its number.
  static int Pending(int* entryId) {
    const int n = KORAllocNotifyNumber();
    KorNotifyDateTime t{2026, 12, 0, 17, 9, 30, 0};
    KorNetGroup net{};
    std::snprintf(net.NetId, sizeof net.NetId, "0001");
    std::snprintf(net.GroupId, sizeof net.GroupId, "001");
    *entryId = 0;
    EXPECT_NE(KORSaveNotifyCoreInfo(n, entryId, &t, 0, 0, 0, 0, 0, 1, 0, 0, 0, &net, 0, 3), 0);
    return n;
  }
  // Answers a list request as the service does: the list file and the count.
  void AnswerList(KorvMrb m, int n, int entryId) {
    fs::create_directories(Install() / "service/Temp");
    if (n > 0)
      korv::profile::WriteString((Install() / "service/Temp/Report1.ini").string(), std::to_string(n),
                                 "NstkEntryID", std::to_string(entryId));
    m.mrb_rcode = n > 0 ? 1 : 0;
    m.mrb_nstkrealcnt = n > 0 ? 1 : 0;
    ASSERT_TRUE(Write(m));
  }

  std::string ModemStatus(const std::string& key) const {
    return korv::profile::ReadString((Install() / "service/DevMon_ModemInfo.dat").string(), "COM3", key, "");
  }

  korv::test::ModemSim sim_;
  std::vector<int> seen_;
  // The site's voice recordings and opening (false: as a new installation
  // has them, none).
  bool siteRecordings_ = true;
};

}  // namespace ldtest
