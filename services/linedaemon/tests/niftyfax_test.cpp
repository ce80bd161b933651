// Direct faxes: the daemon's line is a real T.31 fax modem (spandsp's
// emulation in korv_faxpeer) with a T.30 receiver behind it; the fax
// library sends the letter on the daemon's own line and the received TIFF
// is decoded by the libtiff tools.
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"

#include "faxpeer/faxpeer.h"
#include "korv/test/nondefault.h"
#include "modem_fixture.h"
#include "tiffcheck.h"

namespace ldtest {
namespace {

class DirectFaxTest : public ModemLineTest {
 protected:
  void SetUp() override {
    ModemLineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(korv::test::UseOwnMessageFile("LetterFax1", "lib\\fax1.txt"));
    std::string text = "SUB:障害通知 ~notifynumber~\n";
    for (int i = 1; i <= 12; ++i) text += "第" + std::to_string(i) + "行 ディスク容量が閾値を超えました。\n";
    WriteCp932(Install() / "lib/fax1.txt", text);
    ASSERT_TRUE(korv::test::PhoneCallValue("DRetry", "2"));
  }
  void TearDown() override {
    if (proc_ && proc_->IsRunning()) {
      proc_->Kill(SIGKILL);
      proc_->Wait(5000);
    }
    peer_.reset();
    ModemLineTest::TearDown();
  }
  void StartOnPeer(const std::vector<std::string>& options = {}) {
    fs::create_directories(Install() / "fax");
    peer_ = korv::test::StartFaxPeer(Install() / "fax", options);
    ASSERT_TRUE(peer_);
    ASSERT_TRUE(korv::test::SerialPortAt(3, peer_->slavePath));
    SetDword("Setting\\Port\\3", "ModemType", 1);
    Start("COM3", 1);
  }
  static KorvMrb Fax(const std::string& number, int nstkid) {
    KorvMrb m = Block(KORV_MRB_FAX);
    m.mrb_direct = 1;
    m.mrb_ns_status = KORV_MRB_DEST_DIRECT;
    m.mrb_dest.direct.Media = KOR_MEDIA_FAX;
    (void)korv::records::SetFieldText(m.mrb_dest.direct.u.Fax.Number, number.c_str());
    m.mrb_nstkid = nstkid;
    m.mrb_nstktime = static_cast<int32_t>(std::time(nullptr));
    return m;
  }
  KorvMrb Ask(const KorvMrb& m) {
    EXPECT_TRUE(Write(m));
    KorvMrb a{};
    EXPECT_TRUE(Read(a, 180000)) << Log();
    EXPECT_TRUE(Echo(a));
    EXPECT_TRUE(Quiet(300)) << "answered once";
    return a;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::unique_ptr<korv::test::FaxPeer> peer_;
};

// Without the service's user ID a fax to "F<number>" goes out directly to
// the number without the F; the pages arrive and decode.
TEST_F(DirectFaxTest, LetterReachesTheFaxMachine) {
  ASSERT_NO_FATAL_FAILURE(StartOnPeer());
  KorvMrb a = Ask(Fax("F0312345678", 51));
  ASSERT_EQ(a.mrb_rcode, 0) << a.mrb_result << Log() << peer_->Log();
  EXPECT_EQ(a.mrb_result, 0);
  EXPECT_NE(Log().find("mdmn_nifty:Fax completed normally."), std::string::npos) << Log();
  ASSERT_TRUE(peer_->WaitLog("PHASE-E", 20000)) << peer_->Log();
  const std::string plog = peer_->Log();
  EXPECT_NE(plog.find("CALL 0312345678"), std::string::npos) << plog;
  EXPECT_NE(plog.find("PAGE 1"), std::string::npos) << plog;
  std::string info;
  ASSERT_EQ(faxtest::RunTool({"tiffinfo", peer_->rxFile.string()}, &info), 0) << info;
  EXPECT_NE(info.find("Image Width: 1728"), std::string::npos) << info;
  std::string why;
  const auto pages = faxtest::DecodeWithTiffcp(peer_->rxFile, &why);
  ASSERT_EQ(pages.size(), 1u) << why;
  EXPECT_GT(pages[0].BlackCount(), 2000u) << "the letter's text is on the page";
  // The letter file is gone; the line is the daemon's again.
  for (auto& e : fs::directory_iterator(Install() / "service/Temp"))
    EXPECT_NE(e.path().filename().string().rfind("FAX", 0), 0u) << e.path();
  EXPECT_NE(plog.find("AT ATS0=", plog.find("PHASE-E")), std::string::npos) << "ring detection re-armed\n" << plog;
}

// A busy number is dialled DRetry more times, then answered busy (7); a
// leading "-" drops the port's PBX prefix.
TEST_F(DirectFaxTest, BusyRetriedAndPbxPrefix) {
  SetString("Setting\\Port\\3", "PbxDigit", "9");
  ASSERT_NO_FATAL_FAILURE(StartOnPeer({"--dial", "busy"}));
  KorvMrb a = Ask(Fax("0312345678", 52));
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 7) << Log();
  EXPECT_EQ(Count(peer_->Log(), "CALL 9,0312345678"), 3u) << peer_->Log();
  EXPECT_EQ(Count(Log(), "mdmn_nifty:Dial retry started. sleep("), 2u) << Log();
  a = Ask(Fax("-F0312345678", 53));
  EXPECT_EQ(a.mrb_result, 7);
  EXPECT_EQ(Count(peer_->Log(), "CALL 0312345678"), 3u) << peer_->Log();
}

// No letter file: 219 without the line-state flag, nothing dialled.
TEST_F(DirectFaxTest, MissingLetterFile) {
  fs::remove(Install() / "lib/fax1.txt");
  ASSERT_NO_FATAL_FAILURE(StartOnPeer());
  KorvMrb a = Ask(Fax("0312345678", 54));
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 219);
  EXPECT_EQ(a.mrb_dialerr, 0);
  EXPECT_EQ(peer_->Log().find("CALL"), std::string::npos);
}

}  // namespace
}  // namespace ldtest
