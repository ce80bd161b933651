// The IP telephone service as a real process, with the test in the place of
// the notification service: the test creates the service stop event and the
// server end of the request pipe, writes the settings, starts ipphonesvc,
// sends request blocks and reads every block the service writes. Callees
// are sipp UAS peers on loopback.
#pragma once
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"
#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <deque>
#include <map>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commiolib.h"
#include "ipphonesvc/mrbfields.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/sipp.h"
#include "korvrecords/mrb.h"
#include "regreadlib.h"
#include "siptest.h"
#include "strcipher.h"

namespace ipsvc {

namespace fs = std::filesystem;
using korv::test::WaitFor;
using siptest::Reply;
using siptest::Scenario;
using siptest::Sdp;

inline std::string Root() { return std::string(korv::reg::kProductRoot); }

class IpSvcTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    stop_ = korv::kobj::CreateEvent("KorvaneServiceStopEvent", true, false);
    ASSERT_TRUE(stop_);
    const char* step = nullptr;
    pipe_ = KORCreatePipe(KORV_MRB_IPTEL_PIPE_NAME, KORV_MRB_SIZE, 0, &step);
    ASSERT_GE(pipe_, 0) << (step ? step : "");
    work_ = inst_->Base() / "sipp";
    const uint16_t own = korv::test::FreeUdpPorts(24);
    ASSERT_NE(own, 0);
    SetDword("Setting\\IPPhone\\SipUA", "SipOwnPortMin", own);
    SetDword("Setting\\IPPhone\\SipUA", "SipOwnPortMax", own + 23);
    SetDword("Setting\\IPPhone\\SipUA", "NetworkRecvWaitTime", 5);
    SetDword("Setting\\IPPhone\\SipUA", "RecvWaitTime", 10);
    SetDword("Setting\\IPPhone\\SipUA", "IntervalBeforeServerSwitch", 500);
    ASSERT_TRUE(korv::test::SpeechFromCallOptions());
    SetDword("Setting\\IPPhone", "WaitForCallComplete", 100);
    // The dialogue in seconds: answers within 6 s, three errors, one busy retry after 1 s.
    ASSERT_TRUE(korv::test::PhoneCallValue("AnswerTime", "6"));
    ASSERT_TRUE(korv::test::PhoneCallValue("DRetry", "0"));
    SetString("Config", "dretrytime", "1");
    // Each test's own BOXes, unless a test clears ownScript_ to run the installed script.
    scripts_ = Install() / "data" / "SCRIPT" / "IpTelScript2" / "callout";
    fs::create_directories(Install() / "data" / "wav");
    if (ownScript_) ASSERT_TRUE(korv::test::UseOwnCalloutScript(scripts_));
    // Recordings: prompts, the standard letter and the push-button tones.
    for (const char* name : {"prompt", "lettertp", "lettertp.en", "ippasswd", "confirm", "pwerr"})
      Tone(Install() / "data" / "wav" / (std::string(name) + ".wav"), 0.3);
    for (const char* k : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "star", "sharp"})
      Tone(Install() / "data" / "wav" / (std::string("dtmf_") + k + ".wav"), 0.1);
    EnableRecords("DialInput");
  }

  void TearDown() override {
    StopService();
    if (HasFailure()) std::cout << "---- ippdmn.log ----\n" << SvcLog() << "\n";
    if (pipe_ >= 0) KORClosePipe(pipe_);
    stop_.reset();
    KorvTest::TearDown();
  }

  // ---- settings ------------------------------------------------------------------

  static void SetDword(const std::string& key, const char* name, uint32_t v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(Root() + "\\" + key, k), korv::reg::Status::Ok);
    k->SetDword(name, v);
  }
  static void SetString(const std::string& key, const char* name, const std::string& v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(Root() + "\\" + key, k), korv::reg::Status::Ok);
    k->SetString(name, v);
  }
  static std::string Cipher(const std::string& plain) {
    std::string out;
    EXPECT_EQ(korv::strcipher::Encode(plain, out), 0);
    return out;
  }
  // The SIP server of the calls: a sipp UAS on the port.
  void AddServer(uint16_t port) {
    const std::string k = "Setting\\IPPhone\\SipUA\\ServerInfo1";
    SetString(k, "ServerAddr", "127.0.0.1");
    SetDword(k, "ServerPort", port);
    SetString(k, "UserName", "korv");
    SetString(k, "Password", Cipher("Tpw-sipua-5"));
    SetDword(k, "ExeRegist", 0);
  }
  void EnableRecords(const std::string& kind) {
    ASSERT_TRUE(korv::test::RecordsOn(kind));
  }
  std::vector<std::string> RecordLines(const std::string& kind) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "Record", ec)) {
      if (e.path().filename().string().rfind(kind + "_", 0) != 0) continue;
      const std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(e.path()));
      size_t b = 0;
      for (size_t f; (f = text.find("\r\n", b)) != std::string::npos; b = f + 2)
        if (f > b) out.push_back(text.substr(b, f - b));
    }
    return out;
  }

  // A product text file: CP932 with CR LF.
  // A product text file: CP932 with CR LF.
  static std::string ProductText(const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    return korv::codec::TextToCp932(crlf);
  }
  static void WriteText(const fs::path& p, const std::string& utf8) {
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, ProductText(utf8));
  }
  void WriteBox(int box, const std::string& lines) { WriteText(scripts_ / std::to_string(box), lines); }
  fs::path Guidance(const std::string& name) const {
    return Install() / "data" / "SCRIPT" / "IpTelScript2" / "guidance" / name;
  }
  fs::path Wav(const std::string& name) const { return Install() / "data" / "wav" / name; }
  static void Tone(const fs::path& p, double seconds, int hz = 440) {
    korv::test::RunOutput({"sox", "-n", "-r", "8000", "-c", "1", "-e", "u-law", p.string(), "synth",
                           std::to_string(seconds), "sine", std::to_string(hz)});
  }
  void WriteUsers(const std::string& sections) { ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "userlib.dat", ProductText(sections))); }

  // ---- the service ------------------------------------------------------------------

  void StartNoWait(std::vector<std::pair<std::string, std::string>> env = {}) {
    ASSERT_TRUE(KORWriteServiceIniFile());
    korv::SpawnOptions opt;
    opt.env = std::move(env);
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({korv::test::BuiltProgram("ipphonesvc").string()}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
  }
  // Starts the service and reads up to its ready block; the speech reports
  // before it are kept in reports_.
  void Start(std::vector<std::pair<std::string, std::string>> env = {}) {
    StartNoWait(std::move(env));
    for (;;) {
      std::optional<KorvMrb> m = Next(60000);
      ASSERT_TRUE(m) << "no ready block";
      if (m->mrb_type == KORV_MRB_IPTEL_SETUP_NOTICE) {
        reports_.push_back(*m);
        continue;
      }
      ASSERT_EQ(m->mrb_type, KORV_MRB_SETUP);
      ASSERT_EQ(korv::ipphone::MrbTextOf(*m), "ipphonesvc setup complete.");
      break;
    }
  }
  // Sets the stop event and waits for the service; its exit code.
  int StopService() {
    if (!svc_) return -1;
    KorvSetEvent(stop_.get());
    auto st = svc_->Wait(60000);
    if (!st) svc_->Terminate(2000, SIGKILL);
    const int code = st ? st->ShellCode() : -1;
    svc_.reset();
    return code;
  }

  // The next block the service wrote, waiting up to ms.
  std::optional<KorvMrb> Next(int ms) {
    if (!held_.empty()) {
      KorvMrb m = held_.front();
      held_.pop_front();
      return m;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      KorSimFdSet set;
      KOR_SIM_FD_ZERO(&set);
      KOR_SIM_FD_SET(pipe_, &set);
      timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
      const int r = KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv);
      if (r < 0) return std::nullopt;
      if (r == 0) continue;
      KorvMrb m{};
      const int n = KOR_SIM_READ(pipe_, &m, KORV_MRB_SIZE);
      if (n == KORV_MRB_SIZE) return m;
      if (n < 0) return std::nullopt;
    }
  }
  // The next block of one of the types; blocks of other types met on the
  // way are kept for later reads.
  std::optional<KorvMrb> NextOf(std::initializer_list<int> types, int ms = 60000) {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      for (int t : types)
        if (it->mrb_type == t) {
          KorvMrb m = *it;
          held_.erase(it);
          return m;
        }
    }
    std::deque<KorvMrb> others;
    std::optional<KorvMrb> found;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!found) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      if (left <= 0) break;
      std::optional<KorvMrb> m;
      {
        std::deque<KorvMrb> keep;
        keep.swap(held_);
        m = Next(left);
        held_.swap(keep);
      }
      if (!m) break;
      bool match = false;
      for (int t : types) match = match || m->mrb_type == t;
      if (match)
        found = m;
      else
        others.push_back(*m);
    }
    for (auto& o : others) held_.push_back(o);
    return found;
  }
  // Nothing further arrives within ms.
  bool Quiet(int ms) {
    if (!held_.empty()) return false;
    return !Next(ms).has_value();
  }
  void Send(const KorvMrb& m) { ASSERT_EQ(KOR_SIM_WRITE(pipe_, &m, KORV_MRB_SIZE), KORV_MRB_SIZE); }

  // ---- request blocks ------------------------------------------------------------------

  static KorvMrb Block(int type, int nstkid) {
    KorvMrb m;
    std::memset(&m, 0, sizeof m);
    m.mrb_type = type;
    m.mrb_nstkid = nstkid;
    m.mrb_nsseq = 0;
    m.mrb_ap = 3;
    m.mrb_nstktime = static_cast<int32_t>(time(nullptr));
    m.mrb_id = 1;
    return m;
  }
  // A call to a number given in the block.
  static KorvMrb CallNumber(int nstkid, const std::string& number) {
    KorvMrb m = Block(KORV_MRB_IPTEL, nstkid);
    korv::ipphone::MrbDestGiven(m) = 1;
    korv::ipphone::MrbSetNumberDest(m, number);
    return m;
  }
  // A call to a user's telephone given in the block.
  static KorvMrb CallUser(int nstkid, const std::string& user, int index) {
    KorvMrb m = Block(KORV_MRB_IPTEL, nstkid);
    korv::ipphone::MrbDestGiven(m) = 1;
    korv::ipphone::MrbSetUserDest(m, user, 0, index);
    return m;
  }
  // A request of a net entry (group 001, net 0001).
  static KorvMrb NetItem(int type, int nstkid, int entry, int mediaIndex = 0) {
    KorvMrb m = Block(type, nstkid);
    korv::test::PutField(m.mrb_groupid, "001");
    korv::test::PutField(m.mrb_netid, "0001");
    m.mrb_ns_status = KORV_MRB_DEST_NET;
    m.mrb_entryno = entry;
    m.mrb_mediaindex = mediaIndex;
    return m;
  }
  // A message file for the block (own settings).
  void WithMessage(KorvMrb& m, const std::string& file) {
    korv::ipphone::MrbOwnSettings(m) = 1;
    korv::ipphone::MrbSetVoice(m, file);
  }

  // ---- callees ------------------------------------------------------------------------------

  uint16_t SippPort() {
    const uint16_t p = korv::test::FreeUdpPorts(4);
    EXPECT_NE(p, 0);
    return p;
  }
  // The callee's audio: quiet, then push buttons as telephone events.
  fs::path Pcap(const std::string& name, const std::function<void(korv::test::RtpPcapWriter&)>& fill) {
    korv::test::RtpPcapWriter w;
    fill(w);
    fs::create_directories(work_);
    const fs::path p = work_ / name;
    EXPECT_TRUE(w.Save(p));
    return p;
  }
  // The callee's audio for the usual dialogue of a test's script: the
  // password 1234, the confirming key 1, the record number 42#.
  fs::path ConfirmingPcap(const std::string& name) {
    return Pcap(name, [](korv::test::RtpPcapWriter& w) {
      w.Silence(1500);
      Keys(w, "1234");
      w.Silence(5000);
      Keys(w, "1");
      w.Silence(2500);
      Keys(w, "42#");
      w.Silence(3000);
    });
  }
  static void Keys(korv::test::RtpPcapWriter& w, const std::string& keys) {
    for (char k : keys) {
      const std::string table = "0123456789*#";
      w.Event(static_cast<int>(table.find(k)), 100);
      w.Silence(100);
    }
  }
  static std::string PlayPcap(const fs::path& pcap) {
    return "<nop><action><exec play_pcap_audio=\"" + pcap.string() + "\"/></action></nop>\n";
  }
  // An answered call: 100, 180, 200 with SDP, then the steps after ACK.
  static std::string Answer(const std::string& afterAck) {
    return "<recv request=\"INVITE\"/>\n" + Reply("SIP/2.0 100 Trying") + Reply("SIP/2.0 180 Ringing") +
           Reply("SIP/2.0 200 OK", "", Sdp()) + "<recv request=\"ACK\"/>\n" + afterAck;
  }
  // Answered, the pcap played, our BYE answered.
  std::string AnswerWith(const fs::path& pcap) {
    return Answer(PlayPcap(pcap) + "<recv request=\"BYE\"/>\n" + Reply("SIP/2.0 200 OK"));
  }
  static std::string Busy() {
    return "<recv request=\"INVITE\"/>\n" + Reply("SIP/2.0 100 Trying") + Reply("SIP/2.0 486 Busy Here") +
           "<recv request=\"ACK\"/>\n";
  }

  std::string SvcLog() const {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "ippdmn.log"));
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  korv::kobj::UniqueHandle stop_;
  int pipe_ = -1;
  bool ownScript_ = true;
  fs::path work_, scripts_;
  std::unique_ptr<korv::Process> svc_;
  std::vector<KorvMrb> reports_;
  std::deque<KorvMrb> held_;
};

}  // namespace ipsvc
