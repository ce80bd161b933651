// Renders the viewer's list on records written by the records library:
//   mailconfview_screenshot <file.png>
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/mailconfview/MainForm.h"
#include "korv/test/fixture.h"
#include "mailconflib.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mailconfview_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "", .title = "ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ", .instanceName = "", .needsAdmin = false});
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  struct R {
    const char *user, *to, *subject;
    uint8_t send, open;
  } rs[] = {{"山田", "yamada@example.jp", "ディスク容量警告 srv01", MLCF_SEND_SENT, 1},
            {"佐藤", "sato@example.jp", "サービス停止 web02", MLCF_SEND_SENT, 0},
            {"鈴木", "suzuki@example.jp", "応答なし db03", MLCF_SEND_ERROR, 0},
            {"田中", "tanaka@example.jp", "電源異常 ups1", MLCF_SEND_DELIVERY_ERROR, 0},
            {"高橋", "takahashi@example.jp", "温度上昇 rack4", MLCF_SEND_SENDING, 0},
            {"監視担当者（東京第二データセンター）",
             "notification-center-primary.operations-team@monitoring-division.example.org",
             "ディスク容量警告: アプリケーションサーバー一次系 /srv/korvane の空きが 5% を下回りました", MLCF_SEND_SENT, 0}};
  int i = 0;
  for (const R& r : rs) {
    MailStatusRec rec;
    std::memset(&rec, 0, sizeof rec);
    rec.AcceptID = 300 + i;
    // Ten minutes apart; the last within the hour of the one before.
    rec.SendTime = i < 5 ? now - 600 * (6 - i) : now - 600 + 45;
    ++i;
    rec.GroupID = 1;
    rec.NetID = 1;
    rec.NotifyID = -1;
    std::snprintf(rec.UserName, sizeof rec.UserName, "%s", korv::codec::TextToCp932(r.user).c_str());
    std::snprintf(rec.ToAddr, sizeof rec.ToAddr, "%s", r.to);
    std::snprintf(rec.Subject, sizeof rec.Subject, "%s", korv::codec::TextToCp932(r.subject).c_str());
    SetMailStatus(&rec);
    UpdMailStatus(rec.ID, rec.AcceptID, r.send, r.open ? r.open : MLCF_KEEP, r.open ? MLCF_OPEN_BY_REPLY : MLCF_KEEP,
                  nullptr);
  }
  korv::mailconfview::TfmMain fm;
  fm.m_MngInfo.ReadEnvironment();
  fm.m_User.TakeEnvironment(fm.m_MngInfo);
  for (auto& c : fm.m_User.DispSetting->Colors) c->Checked = true;
  fm.m_User.DispSetting->IconPrint = false;
  fm.m_Starting = false;
  fm.resize(900, 360);
  fm.show();
  fm.ApplyDispSetting();
  fm.DoUpdAllRecord(false);
  QApplication::processEvents();
  return fm.grab().save(argv[1]) ? 0 : 1;
}
