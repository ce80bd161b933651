// Helpers shared by the notification-block, mail-monitor and network-monitor
// tests: their hand-written data files and field dumps that make two objects
// comparable.
#pragma once

#include <filesystem>
#include <string>

#include "KvNotify.h"
#include "classlib_test_support.h"

namespace kvnotify_test {

// tests/data/<kind>/<name>
inline std::string DataPath(const std::string& kind, const std::string& name) {
  // The data folder lies beside the fixtures folder: parent_path drops the last part of
  // KORV_CLASSLIB_FIXTURES. The macro needs to come without a trailing slash, or only the slash is
  // dropped.
  return (std::filesystem::path(KORV_CLASSLIB_FIXTURES).parent_path() / "data" / kind / name).string();
}
inline std::string Data(const std::string& kind, const std::string& name) {
  return korv::test::ReadFileBytes(DataPath(kind, name));
}

// A flag is one character, so several can stand side by side in a dump without a separator.
inline std::string B(bool v) { return v ? "1" : "0"; }
inline std::string I(int v) { return std::to_string(v); }

// Every stored field of a block, one "name=value" line each.
inline std::string Dump(const TKorvNotifyCmn& n) {
  // Dumps are compared, not parsed, so values go in unescaped. A field added to the block needs a
  // line here too, or a reader or copy that loses it goes unnoticed by the tests.
  std::string s;
  auto add = [&](const char* name, const std::string& v) { s += std::string(name) + "=" + v + "\n"; };
  add("UseNetSetting", B(n.UseNetSetting));
  add("UseNet", B(n.UseNet));
  // Each entry gets its own line, so an empty entry still shows as NetID= and differs from a
  // missing one.
  for (const auto& id : n.NetIDList) add("NetID", id);
  add("SpecifyNetGroupID", B(n.SpecifyNetGroupID));
  add("NetGroupID", n.NetGroupID);
  add("NetSenderAddr", n.NetSenderAddr);
  add("NetSenderPort", n.NetSenderPort);
  add("NetUserInfoType", I(n.NetUserInfoType));
  add("NetUserInfo", n.NetUserInfo);
  add("NetNotifyID", n.NetNotifyID);
  add("NetConfirm", B(n.NetConfirm));
  add("NetTelMsg", n.NetTelMsg);
  add("NetBellMsg", n.NetBellMsg);
  add("NetBellMsgType", I(n.NetBellMsgType));
  add("NetMessage", n.NetMessage);
  add("NetMailAttach", B(n.NetMailAttach));
  add("NetMailAttachFile", n.NetMailAttachFile);
  add("NetMailCompressAttachFile", B(n.NetMailCompressAttachFile));
  add("NetBoardMsg", n.NetBoardMsg);
  add("NetBoardMsgType", I(n.NetBoardMsgType));
  add("NetFaxMsg", n.NetFaxMsg);
  add("NetDtopWavFile", n.Desktop.WavFile);
  add("NetDtopReadMessage", n.Desktop.ReadMessage);
  // The loop follows the real frame count, so blocks with different counts differ. Frame 0 of the
  // full fixture block gives Frame=1|1|C:\Korvane\image\frame1.bmp, which is number, shown flag
  // and file.
  for (int i = 0; i < n.Desktop.Frames.Count(); ++i) {
    const TKorvNotifyDesktopFrame* f = n.Desktop.GetFrame(i);
    add("Frame", I(f->Number) + "|" + B(f->Shown) + "|" + f->ImageFile);
  }
  add("UsePLamp", B(n.UsePLamp));
  add("PLampOn", I(n.PLampOn));
  add("PLampAutoOff", B(n.PLampAutoOff));
  add("PLampInterval", I(n.PLampInterval));
  add("RelayNo", n.RelayNo);
  add("PLampComNo", I(n.PLampComNo));
  add("PLampChannelNo", I(n.PLampChannelNo));
  add("PLampRelayCorp", I(n.PLampRelayCorp));
  add("PLampRemote", B(n.PLampRemote));
  add("PLampAddr", n.PLampAddr);
  add("PLampPortNo", n.PLampPortNo);
  add("PLampType", I(n.PLampType));
  add("PLampPass", n.PLampPass);
  add("PLampConverterCorp", I(n.PLampConverterCorp));
  add("UseMail", B(n.UseMail));
  for (const auto& m : n.MailList) add("Mail", m->Address + "|" + m->MessageFile);
  add("UseMessenger", B(n.UseMessenger));
  add("MessengerTo", n.MessengerTo);
  add("UseCommand", B(n.UseCommand));
  for (const auto& c : n.CmdList) add("Cmd", c->Command + "|" + c->Parameters);
  add("ExeMethod", I(n.ExeMethod));
  return s;
}

}  // namespace kvnotify_test
