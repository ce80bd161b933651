// Request blocks and control records byte by byte, and request blocks
// between two processes over a real line-daemon pipe.
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"
#include <sys/time.h>

#include <cstring>
#include <string>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvnotify/mrb.h"
#include "korvrecords/crb.h"
#include "korvrecords/mrb.h"

namespace {

using namespace korv::notify;

int32_t I32(const uint8_t* p) {
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}
std::string Str(const uint8_t* p, size_t max) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), max));
}

// Record texts in their stored form, as the request command writes them.
template <size_t N, size_t L>
void Cp(korv::records::TextField<N, L>& dst, const char* utf8) {
  ASSERT_TRUE(korv::records::SetFieldText(dst, utf8));
}

KorNotifyContents SampleContents() {
  KorNotifyContents c{};
  c.BellMessageType = 1;
  Cp(c.BellMessage, "ディスク容量不足");
  c.VoiceType = 0;
  korv::records::SetFieldText(c.Voice, "/opt/korvane/temp/a.wav+/opt/korvane/temp/b.wav");
  korv::records::SetFieldText(c.NotifyId, "0042");
  Cp(c.NodeName, "サーバー1");
  c.VMailBox = -1;
  korv::records::SetFieldText(c.DesktopFrameFile[7], "frame8.txt");
  Cp(c.ImMessage, "IM本文");
  korv::records::SetFieldText(c.SpeakLang, "ja");
  return c;
}

class Records : public korv::test::KorvTest {};

TEST_F(Records, NetRequestBlockHasEveryFieldAtItsOffset) {
  KorNotifyContents contents = SampleContents();
  MrbRequest r;
  r.type = MrbTypeForMedia(2);
  r.contents = &contents;
  r.direct = 0;
  r.value3 = 3;
  r.value4 = 4;
  r.nstkid = 1234567;
  r.nsseq = 89;
  r.ap = 2;
  r.nstktime = 1700000000;
  r.nstkrealcnt = 6;
  r.groupId = "001";
  r.netId = 12;
  r.entryNo = 3;
  r.mediaIndex = 1;
  KorvMrb m;
  std::memset(&m, 0x5A, sizeof m);  // stale bytes must not survive
  ASSERT_TRUE(MrbBuildRequest(m, r));
  auto b = MrbToBytes(m);
  const uint8_t* p = b.data();
  EXPECT_EQ(I32(p + 0), 0);
  EXPECT_EQ(I32(p + 4), 30);
  EXPECT_EQ(I32(p + 8), 12);
  EXPECT_EQ(I32(p + 12), 0);
  EXPECT_EQ(I32(p + 24), 6);
  EXPECT_EQ(I32(p + 28), 1700000000);
  EXPECT_EQ(I32(p + 36), 0);
  EXPECT_EQ(I32(p + 104), 3);
  EXPECT_EQ(I32(p + 108), 1);
  EXPECT_EQ(I32(p + 124), 1);
  EXPECT_EQ(I32(p + 132), 3);
  EXPECT_EQ(I32(p + 136), 4);
  EXPECT_EQ(I32(p + 140), 1);  // BellMessageType
  // CP932 on the wire: "ディスク" begins 0x83 0x66.
  EXPECT_EQ(p[148], 0x83);
  EXPECT_EQ(p[149], 0x66);
  EXPECT_EQ(Str(p + 140 + 4173, 5), "0042");
  EXPECT_EQ(I32(p + 140 + 4536), -1);
  EXPECT_EQ(Str(p + 140 + 10331 + 7 * 521, 521), "frame8.txt");
  EXPECT_EQ(Str(p + 140 + 20186, 8), "ja");
  EXPECT_EQ(Str(p + 20336, 4), "001");
  EXPECT_EQ(p[20339], 0);
  EXPECT_EQ(Str(p + 20340, 8), "0012");
  EXPECT_EQ(p[20344], 0);
  EXPECT_EQ(I32(p + 20348), 1);
  for (size_t i = 20352; i < 21380; ++i) ASSERT_EQ(p[i], 0) << i;  // no destination for a net entry
  EXPECT_EQ(I32(p + 21380), 1234567);
  EXPECT_EQ(I32(p + 21384), 89);
  EXPECT_EQ(I32(p + 21396), 2);
  for (size_t i = 21400; i < KORV_MRB_SIZE; ++i) ASSERT_EQ(p[i], 0) << i;

  // Back from the wire: the same texts.
  KorvMrb back;
  ASSERT_TRUE(MrbFromBytes(b, back));
  KorNotifyContents c2;
  ContentsFromWire(back.mrb_notifyinfo, c2);
  EXPECT_EQ(korv::records::FieldText(c2.BellMessage), korv::records::FieldText(contents.BellMessage));
  EXPECT_EQ(korv::records::FieldText(c2.NodeName), korv::records::FieldText(contents.NodeName));
  EXPECT_EQ(korv::records::FieldText(c2.ImMessage), korv::records::FieldText(contents.ImMessage));
  EXPECT_EQ(korv::records::FieldText(c2.Voice), korv::records::FieldText(contents.Voice));
  EXPECT_EQ(MrbGroupId(back), "001");
  EXPECT_EQ(MrbNetId(back), "0012");
  EXPECT_FALSE(MrbFromBytes(std::span<const uint8_t>(b.data(), b.size() - 1), back));
}

TEST_F(Records, RequestWithoutContentsHasAnAllZeroContentsRecord) {
  KorNotifyDirect d{};
  d.Media = KOR_MEDIA_TEL;
  korv::records::SetFieldText(d.u.Tel.Number, "03-1234-5678");
  MrbRequest r;
  r.type = KORV_MRB_TEL;
  r.nsStatus = KORV_MRB_DEST_DIRECT;
  r.directDest = &d;
  KorvMrb m;
  ASSERT_TRUE(MrbBuildRequest(m, r));
  auto b = MrbToBytes(m);
  EXPECT_EQ(I32(b.data() + 124), 0);
  for (size_t i = 140; i < 20336; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(I32(b.data() + 20348), 7);
  EXPECT_EQ(I32(b.data() + 20352), 0);
  EXPECT_EQ(Str(b.data() + 20356, 1024), "03-1234-5678");
  EXPECT_EQ(Str(b.data() + 20336, 4), "");  // net fields stay 0
  EXPECT_EQ(I32(b.data() + 8), 0);

  KorNotifyIndirect ind{};
  Cp(ind.UserId, "山田");
  ind.Media = 2;
  ind.MediaIndex = 1;
  r.nsStatus = KORV_MRB_DEST_INDIRECT;
  r.directDest = nullptr;
  r.indirectDest = &ind;
  ASSERT_TRUE(MrbBuildRequest(m, r));
  b = MrbToBytes(m);
  EXPECT_EQ(I32(b.data() + 20348), 8);
  EXPECT_EQ(b[20352], 0x8E);  // 山 in CP932: 8E 52
  EXPECT_EQ(b[20353], 0x52);
  EXPECT_EQ(I32(b.data() + 20352 + 24), 2);
  EXPECT_EQ(I32(b.data() + 20352 + 28), 1);
  KorNotifyIndirect back;
  IndirectFromWire(m.mrb_dest.indirect, back);
  EXPECT_EQ(korv::records::FieldText(back.UserId), korv::records::FieldText(ind.UserId));
}

TEST_F(Records, MalformedRequestsAreRefused) {
  KorvMrb m;
  MrbRequest r;
  r.type = KORV_MRB_TEL;
  const std::pair<const char*, int> badNets[] = {
      {"01", 1}, {"0001", 1}, {"0a1", 1}, {"001", 0}, {"001", 9999}, {"001", -3}};
  for (auto [g, n] : badNets) {
    r.groupId = g;
    r.netId = n;
    EXPECT_FALSE(MrbBuildRequest(m, r)) << g << " " << n;
  }
  r.groupId = "998";
  r.netId = 9998;
  EXPECT_TRUE(MrbBuildRequest(m, r));
  r.nsStatus = KORV_MRB_DEST_DIRECT;  // without its destination
  EXPECT_FALSE(MrbBuildRequest(m, r));
  r.nsStatus = 5;
  EXPECT_FALSE(MrbBuildRequest(m, r));
}

TEST_F(Records, TypesFollowTheMediaTable) {
  const std::pair<int, int> table[] = {
      {0, 1},     {1, 2},     {2, 30},    {3, 31},    {5, 28},    {6, 49},   {7, 36},
      {256, 32},  {257, 29},  {258, 37},  {259, 39},  {260, 40},  {261, 41}, {262, 42},
      {263, 44},  {264, 46},  {4, -1},    {8, -1},    {255, -1},  {265, -1}, {-1, -1}};
  for (auto [media, type] : table) {
    EXPECT_EQ(MrbTypeForMedia(media), type) << media;
    if (type > 0) {
      EXPECT_TRUE(MrbTypeKnown(type));
      EXPECT_TRUE(MrbIsRequestType(type)) << type;
    }
  }
  for (int t : {3, 4, 10, 11, 12, 13, 15, 21, 22, 24, 25, 26, 27, 35, 38, 98, 99}) {
    EXPECT_TRUE(MrbTypeKnown(t));
    EXPECT_FALSE(MrbIsRequestType(t)) << t;
  }
  for (int t : {0, 5, 9, 14, 33, 53, 97, 100}) EXPECT_FALSE(MrbTypeKnown(t)) << t;
}

TEST_F(Records, ControlBlocksCarryOnlyTheirFields) {
  KorvCrb crb{};
  crb.crb_reqid = 77;
  crb.crb_mode = KORV_CRB_MODE_AT;
  std::strcpy(crb.crb_attext, "ATZ");
  KorvMrb m;
  std::memset(&m, 0x33, sizeof m);
  MrbBuildAtCommand(m, crb);
  EXPECT_EQ(m.mrb_type, 99);
  EXPECT_EQ(m.mrb_arg, 77);
  EXPECT_EQ(MrbText(m), "ATZ");
  EXPECT_EQ(m.mrb_nstkid, 0);

  MrbBuildStackNotice(m, true);
  EXPECT_EQ(m.mrb_type, 12);
  EXPECT_EQ(m.mrb_nstkrealcnt, 1);
  MrbBuildStackNotice(m, false);
  EXPECT_EQ(m.mrb_type, 13);
  EXPECT_EQ(m.mrb_nstkrealcnt, 0);
  MrbBuildVoiceStart(m);
  EXPECT_EQ(m.mrb_type, 26);

  // A stack request is answered in its own block: rcode = entries written.
  m.mrb_type = KORV_MRB_STACKREQ;
  m.mrb_flushmode = KORV_MRB_FLUSH_USER;
  m.mrb_dialerr = 1;
  MrbSetText(m, "user01");
  MrbAnswerStackRequest(m, 0, 4);
  EXPECT_EQ(m.mrb_rcode, 0);
  EXPECT_EQ(m.mrb_nstkrealcnt, 4);
  EXPECT_EQ(m.mrb_dialerr, 0);
  EXPECT_EQ(MrbText(m), "user01");

  // Type 38: caller's number at the start, the reason at byte 21.
  std::memset(&m, 0, sizeof m);
  std::memcpy(reinterpret_cast<char*>(&m) + 21412, "0312345678", 10);
  std::memcpy(reinterpret_cast<char*>(&m) + 21433, "HP", 2);
  EXPECT_EQ(MrbCallerNumber(m), "0312345678");
  EXPECT_EQ(MrbCallinReason(m), "HP");

  // A long text is cut at a character boundary and stays terminated.
  MrbSetText(m, std::string(300, 'x') + std::string(200, 'y') + "あいう");
  std::string t = MrbText(m);
  EXPECT_EQ(t.substr(0, 500), std::string(300, 'x') + std::string(200, 'y'));
  EXPECT_LE(t.size(), 500u + 3 * 17);
  EXPECT_LT(korv::records::StoredFieldBytes(m.mrb_text.text).size(), size_t{KORV_MRB_TEXT_SIZE});
}

TEST_F(Records, ControlRecordBytes) {
  KorvCrb c{};
  c.crb_reqid = 5;
  c.crb_mode = KORV_CRB_MODE_CANCEL;
  c.crb_kind = KORV_CRB_CANCEL_NET;
  c.crb_key.num.number = 12;
  std::strcpy(c.crb_key.num.crb_group, "003");
  std::strcpy(c.crb_operator, "operator");
  c.crb_time = 1700000001;
  c.crb_lastid = 9999999;
  const auto* p = reinterpret_cast<const uint8_t*>(&c);
  EXPECT_EQ(sizeof c, 548u);
  EXPECT_EQ(I32(p + 0), 5);
  EXPECT_EQ(I32(p + 4), 8);
  EXPECT_EQ(I32(p + 156), 2);
  EXPECT_EQ(I32(p + 160), 12);
  EXPECT_EQ(Str(p + 164, 256), "003");
  EXPECT_EQ(Str(p + 420, 24), "operator");
  EXPECT_EQ(I32(p + 444), 1700000001);
  EXPECT_EQ(I32(p + 448), 9999999);
  // The text form of the key shares its first bytes.
  std::strcpy(c.crb_key.text, "host-a");
  EXPECT_EQ(Str(p + 160, 260), "host-a");
}

// A line daemon stand-in in another process reports its start, then
// answers one request block on the daemon's pipe; the service side reads
// every block whole.
TEST_F(Records, BlocksTravelWholeBetweenProcesses) {
  char name[64];
  std::snprintf(name, sizeof name, KORV_MRB_PIPE_FORMAT, 7);
  int server = KORCreatePipe(name, KORV_MRB_SIZE, 0, nullptr);
  ASSERT_GE(server, 0) << errno;

  auto daemon = korv::test::ForkChild([&] {
    int ch = KOROpenPipe(name, KORV_MRB_SIZE, 0, nullptr);
    if (ch < 0) return 10;
    KorvMrb ready{};
    ready.mrb_type = KORV_MRB_SETUP;
    MrbSetText(ready, "linedaemon1 setup completed.");
    if (MrbWrite(ch, ready) != 0) return 11;
    KorvMrb req;
    if (MrbRead(ch, req) != 0) return 12;
    if (req.mrb_type != KORV_MRB_MAIL || MrbNetId(req) != "0012") return 13;
    req.mrb_rcode = KORV_MRB_RC_FAIL;
    req.mrb_result = 217;
    req.mrb_mdnid = 31;
    if (MrbWrite(ch, req) != 0) return 14;
    // A cut block is never taken for a whole one.
    if (KOR_SIM_WRITE(ch, &req, 100) != 100) return 15;
    ::usleep(200000);
    KORClosePipe(ch);
    return 0;
  });

  auto waitReady = [&] {
    KorSimFdSet set{};
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(server, &set);
    struct timeval tv {10, 0};
    return KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv) == 1 && KOR_SIM_FD_ISSET(server, &set);
  };
  ASSERT_TRUE(waitReady());
  KorvMrb first;
  ASSERT_EQ(MrbRead(server, first), 0);
  EXPECT_EQ(first.mrb_type, KORV_MRB_SETUP);
  EXPECT_EQ(first.mrb_rcode, 0);
  EXPECT_EQ(MrbText(first), "linedaemon1 setup completed.");

  KorNotifyContents contents = SampleContents();
  MrbRequest r;
  r.type = KORV_MRB_MAIL;
  r.contents = &contents;
  r.groupId = "001";
  r.netId = 12;
  r.nstkid = 55;
  KorvMrb m;
  ASSERT_TRUE(MrbBuildRequest(m, r));
  ASSERT_EQ(MrbWrite(server, m), 0);

  ASSERT_TRUE(waitReady());
  KorvMrb answer;
  ASSERT_EQ(MrbRead(server, answer), 0);
  EXPECT_EQ(answer.mrb_type, KORV_MRB_MAIL);
  EXPECT_EQ(answer.mrb_rcode, -1);
  EXPECT_EQ(answer.mrb_result, 217);
  EXPECT_EQ(answer.mrb_mdnid, 31);
  EXPECT_EQ(answer.mrb_nstkid, 55);
  EXPECT_EQ(std::memcmp(&answer.mrb_notifyinfo, &m.mrb_notifyinfo, sizeof m.mrb_notifyinfo), 0);
  ASSERT_TRUE(waitReady());
  KorvMrb cut;
  EXPECT_EQ(MrbRead(server, cut), -1);
  EXPECT_EQ(korv::test::WaitChild(daemon, std::chrono::seconds(20)), 0);
  KORClosePipe(server);
}

}  // namespace
