// A TP1000 line's installation: the device's waits, the call-in checks,
// users, the net's message text, the caller list, the speech texts and
// word table, and the call-in script (boxes in "tpscript").
#pragma once
#include "korv/sysroot.h"
#include "korv/test/nondefault.h"
#include "ld_fixture.h"
#include "modem_fixture.h"

namespace ldtest {

inline void WriteTpInstallation(const fs::path& install) {
  using T = LineDaemonTest;
  for (auto [k, v] : {std::pair{"TpConnectTime", "5"}, {"TpConnectResponceTime", "5"},
                      {"ResponseWaitTime", "10"}, {"DevMonResTime", "2"}, {"ReConnectionCount", "2"},
                      {"ReConnectionInterval", "1"}})
    T::Keyword(k, v);
  for (auto [k, v] :
       {std::pair{"AnswerTime", "5"}, {"CertifyPassword", "1"}, {"CertifyNumberID", "1"}, {"CertifyNoNumberID", "1"}})
    EXPECT_TRUE(korv::test::ChangeDefaultValue("Setting", k, v)) << k;
  T::Keyword("Script_Callin", "10", false);
  EXPECT_TRUE(korv::test::OwnGroupFile(install / "lib/group/userlib.dat",
                                       "[taro]\nComment=当番\nTelephone1=0311112222\nPassword=" + Cipher("1234") +
                                           "\n[admin]\nPassword=" + Cipher("2580") + "\n"));
  EXPECT_TRUE(korv::test::OwnGroupFile(install / "lib/group/group.001",
                                       "[Settings]\n[0001]\nVoice=tp\\message.txt\nEntry0=taro,0\n"));
  T::WriteCp932(install / "service/RingID.dat", "[Permit]\n03-1111-2222=taro\n");
  T::WriteCp932(install / "tp/message.txt", "~UserName~さん、サーバが停止しました。\n");
  T::WriteCp932(install / "tp/guide.txt", "# guidance\n確認は1を押してください。\n");
  T::WriteCp932(install / "tp/bye.txt", "さようなら。\n");
  T::WriteCp932(install / "tp/pass.txt", "暗証番号をどうぞ。\n");
  // The speech word table lives in the system folder.
  T::WriteCp932(korv::SystemDir() / "speechtalk.wrd", "[DeleteWord]\nえー\n[ChangeWord]\nサーバ サーバー\n");
  const char* boxes[][2] = {
      {"10", "tp_input_password1,90,11,11,tp\\pass.txt\n"},
      {"11", "tp_notifymessage,defaultMessage,19\ntp_input_dial,91,1,12,2,11,tp\\guide.txt\n"},
      {"12", "tp_notifyend\nnext,11\n"},
      {"19", "tp_tp1000text,tp\\bye.txt\nnext,end\n"},
      {"90", "tp_finally\nnext,end\n"},
      {"91", "next,end\n"},
  };
  for (const auto& b : boxes) T::WriteCp932(install / "tpscript" / b[0], b[1]);
}

// A port of the device: serial COM4 (type 2) or over TCP (type 4).
inline void TpPort(const std::string& section, int modemType, int connectType) {
  using T = LineDaemonTest;
  const std::string key = "Setting\\Port\\" + section;
  T::SetDword(key, "ModemType", static_cast<uint32_t>(modemType));
  T::SetDword(key, "PortType", 2);
  T::SetDword(key, "ConnectType", static_cast<uint32_t>(connectType));
  T::SetDword(key, "NumberDisplay", 1);
  T::SetString(key, "LineNumber", "0311110000");
  T::SetString(key, "ScriptPath_Callin", "tpscript");
  T::SetDword(key, "Script_Callin", 10);
}

}  // namespace ldtest
