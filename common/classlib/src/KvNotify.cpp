// The notification block of the monitor definitions.
#include "KvNotify.h"

namespace {

std::string Num(std::string_view key, int n) { return std::string(key) + std::to_string(n); }

}  // namespace

// ---------------------------------------------------------------------------
// Entries

void TKorvNotifyDesktopFrame::FromCommaText(std::string_view text) {
  std::vector<std::string> f = KorvSplitCommaText(text);
  if (f.size() >= 2) ImageFile = f[1];
  if (!f.empty()) Shown = KorvStrToInt(f[0]) != 0;
}

std::string TKorvNotifyDesktopFrame::ToCommaText() const {
  return KorvCommaText({Shown ? "1" : "0", ImageFile});
}

void TKorvNotifyDesktopFrame::Assign(const TKorvNotifyDesktopFrame& source) {
  Number = source.Number;
  Shown = source.Shown;
  ImageFile = source.ImageFile;
}

TKorvNotifyDesktop::TKorvNotifyDesktop() {
  for (int i = 1; i <= kKorvNotifyDesktopFrames; ++i)
    Frames.Add(std::make_unique<TKorvNotifyDesktopFrame>(i));
}

void TKorvNotifyDesktop::Assign(const TKorvNotifyDesktop& source) {
  WavFile = source.WavFile;
  ReadMessage = source.ReadMessage;
  for (int i = 0; i < source.Frames.Count(); ++i) {
    const TKorvNotifyDesktopFrame* from = source.Frames.Get(i);
    if (from && i < Frames.Count() && Frames.Get(i)) Frames.Get(i)->Assign(*from);
  }
}

void TKorvNotifyMail::FromCommaText(std::string_view text) {
  std::vector<std::string> f = KorvSplitCommaText(text);
  if (f.size() >= 2) MessageFile = f[1];
  if (!f.empty()) Address = f[0];
}

std::string TKorvNotifyMail::ToCommaText() const { return KorvCommaText({Address, MessageFile}); }

void TKorvNotifyMail::Assign(const TKorvNotifyMail& source) {
  Address = source.Address;
  MessageFile = source.MessageFile;
}

void TKorvNotifyCmd::FromCommaText(std::string_view text) {
  std::vector<std::string> f = KorvSplitCommaText(text);
  if (f.size() >= 2) Parameters = f[1];
  if (!f.empty()) Command = f[0];
}

std::string TKorvNotifyCmd::ToCommaText() const { return KorvCommaText({Command, Parameters}); }

void TKorvNotifyCmd::Assign(const TKorvNotifyCmd& source) {
  Command = source.Command;
  Parameters = source.Parameters;
}

void CopyNotifyMailList(TKorvNotifyMailList& target, const TKorvNotifyMailList& source) {
  target.AppendCopies(source);
}

void CopyNotifyCmdList(TKorvNotifyCmdList& target, const TKorvNotifyCmdList& source) {
  target.AppendCopies(source);
}

// ---------------------------------------------------------------------------
// TKorvNotifyCmn

TKorvNotifyCmn::TKorvNotifyCmn() : PLampConverterCorp(ReadConverterCorp()) {}

void TKorvNotifyCmn::ReadFromIni(TKorvMemIniFile& ini, std::string_view s) {
  auto str = [&](std::string_view key, std::string& field) { field = ini.ReadString(s, key, field); };
  auto num = [&](std::string_view key, int& field) { field = ini.ReadInteger(s, key, field); };
  auto flag = [&](std::string_view key, bool& field) { field = ini.ReadBool(s, key, field); };

  flag("UseNetSetting", UseNetSetting);
  flag("UseNet", UseNet);

  NetIDList.clear();
  int count = ini.ReadInteger(s, "NetIDCount", 0);
  for (int i = 0; i < count; ++i) NetIDList.push_back(ini.ReadString(s, Num("NetIDEntry", i), ""));

  flag("SpecifyNetGroupID", SpecifyNetGroupID);
  str("NetGroupID", NetGroupID);
  str("NetSenderAddr", NetSenderAddr);
  str("NetSenderPort", NetSenderPort);
  num("NetUserInfoType", NetUserInfoType);
  str("NetUserInfo", NetUserInfo);
  str("NetNotifyID", NetNotifyID);
  flag("NetConfirm", NetConfirm);
  str("NetTelMsg", NetTelMsg);
  str("NetBellMsg", NetBellMsg);
  num("NetBellMsgType", NetBellMsgType);
  str("NetMessage", NetMessage);
  flag("NetMailAttach", NetMailAttach);
  str("NetMailAttachFile", NetMailAttachFile);
  flag("NetMailCompressAttachFile", NetMailCompressAttachFile);
  str("NetBoardMsg", NetBoardMsg);
  num("NetBoardMsgType", NetBoardMsgType);
  str("NetFaxMsg", NetFaxMsg);

  str("NetDtopWavFile", Desktop.WavFile);
  str("NetDtopReadMessage", Desktop.ReadMessage);
  for (int i = 0; i < Desktop.GetFrameCount(); ++i)
    Desktop.GetFrame(i)->FromCommaText(ini.ReadString(s, Num("NetDtopFrame_", i), ""));

  flag("UsePLamp", UsePLamp);
  num("PLampOn", PLampOn);
  flag("PLampAutoOff", PLampAutoOff);
  num("PLampInterval", PLampInterval);
  str("RelayNo", RelayNo);
  num("PLampComNo", PLampComNo);
  num("PLampChannelNo", PLampChannelNo);
  num("PLampRelayCorp", PLampRelayCorp);
  flag("PLampRemote", PLampRemote);
  str("PLampAddr", PLampAddr);
  str("PLampPortNo", PLampPortNo);
  num("PLampType", PLampType);
  str("PLampPass", PLampPass);
  num("PLampConverterCorp", PLampConverterCorp);

  flag("UseMail", UseMail);
  MailList.FreeAll();
  count = ini.ReadInteger(s, "MailCount", 0);
  for (int i = 0; i < count; ++i) {
    auto m = std::make_unique<TKorvNotifyMail>();
    m->FromCommaText(ini.ReadString(s, Num("MailEntry", i), ""));
    MailList.Add(std::move(m));
  }

  flag("UseMessenger", UseMessenger);
  str("MessengerTo", MessengerTo);
  flag("UseCommand", UseCommand);
  num("ExeMethod", ExeMethod);

  KorvWrapFailure(kNotifyCmdReadErrorPrefix, [&] {
    CmdList.FreeAll();
    int n = ini.ReadInteger(s, "ExeCommandCount", 0);
    for (int i = 0; i < n; ++i) {
      std::string text = ini.ReadString(s, Num("ExeCommand", i), "");
      if (text.empty()) continue;
      auto c = std::make_unique<TKorvNotifyCmd>();
      c->FromCommaText(text);
      CmdList.Add(std::move(c));
    }
  });
}

void TKorvNotifyCmn::WriteToIni(TKorvMemIniFile& ini, std::string_view s) const {
  auto str = [&](std::string_view key, const std::string& v) { ini.WriteString(s, key, v); };
  auto num = [&](std::string_view key, int v) { ini.WriteInteger(s, key, v); };
  auto flag = [&](std::string_view key, bool v) { ini.WriteBool(s, key, v); };

  flag("UseNetSetting", UseNetSetting);
  flag("UseNet", UseNet);
  num("NetIDCount", static_cast<int>(NetIDList.size()));
  for (size_t i = 0; i < NetIDList.size(); ++i) str(Num("NetIDEntry", static_cast<int>(i)), NetIDList[i]);
  flag("SpecifyNetGroupID", SpecifyNetGroupID);
  str("NetGroupID", NetGroupID);
  str("NetSenderAddr", NetSenderAddr);
  str("NetSenderPort", NetSenderPort);
  num("NetUserInfoType", NetUserInfoType);
  str("NetUserInfo", NetUserInfo);
  str("NetNotifyID", NetNotifyID);
  flag("NetConfirm", NetConfirm);
  str("NetTelMsg", NetTelMsg);
  str("NetBellMsg", NetBellMsg);
  num("NetBellMsgType", NetBellMsgType);
  str("NetMessage", NetMessage);
  flag("NetMailAttach", NetMailAttach);
  str("NetMailAttachFile", NetMailAttachFile);
  flag("NetMailCompressAttachFile", NetMailCompressAttachFile);
  str("NetBoardMsg", NetBoardMsg);
  num("NetBoardMsgType", NetBoardMsgType);
  str("NetFaxMsg", NetFaxMsg);

  str("NetDtopWavFile", Desktop.WavFile);
  str("NetDtopReadMessage", Desktop.ReadMessage);
  for (int i = 0; i < Desktop.GetFrameCount(); ++i)
    str(Num("NetDtopFrame_", i), Desktop.GetFrame(i)->ToCommaText());

  flag("UsePLamp", UsePLamp);
  num("PLampOn", PLampOn);
  flag("PLampAutoOff", PLampAutoOff);
  num("PLampInterval", PLampInterval);
  str("RelayNo", RelayNo);
  num("PLampComNo", PLampComNo);
  num("PLampChannelNo", PLampChannelNo);
  num("PLampRelayCorp", PLampRelayCorp);
  flag("PLampRemote", PLampRemote);
  str("PLampAddr", PLampAddr);
  str("PLampPortNo", PLampPortNo);
  num("PLampType", PLampType);
  str("PLampPass", PLampPass);
  num("PLampConverterCorp", PLampConverterCorp);

  flag("UseMail", UseMail);
  num("MailCount", MailList.Count());
  for (int i = 0; i < MailList.Count(); ++i) str(Num("MailEntry", i), MailList.Get(i)->ToCommaText());

  flag("UseMessenger", UseMessenger);
  str("MessengerTo", MessengerTo);
  flag("UseCommand", UseCommand);
  num("ExeMethod", ExeMethod);

  KorvWrapFailure(kNotifyCmdWriteErrorPrefix, [&] {
    num("ExeCommandCount", CmdList.Count());
    for (int i = 0; i < CmdList.Count(); ++i) str(Num("ExeCommand", i), CmdList.Get(i)->ToCommaText());
  });
}

void TKorvNotifyCmn::Assign(const TKorvNotifyCmn& source) {
  if (&source == this) return;
  UseNetSetting = source.UseNetSetting;
  UseNet = source.UseNet;
  NetIDList = source.NetIDList;
  SpecifyNetGroupID = source.SpecifyNetGroupID;
  NetGroupID = source.NetGroupID;
  NetSenderAddr = source.NetSenderAddr;
  NetSenderPort = source.NetSenderPort;
  NetUserInfoType = source.NetUserInfoType;
  NetUserInfo = source.NetUserInfo;
  NetNotifyID = source.NetNotifyID;
  NetConfirm = source.NetConfirm;
  NetTelMsg = source.NetTelMsg;
  NetBellMsg = source.NetBellMsg;
  NetBellMsgType = source.NetBellMsgType;
  NetMessage = source.NetMessage;
  NetMailAttach = source.NetMailAttach;
  NetMailAttachFile = source.NetMailAttachFile;
  NetMailCompressAttachFile = source.NetMailCompressAttachFile;
  NetBoardMsg = source.NetBoardMsg;
  NetBoardMsgType = source.NetBoardMsgType;
  NetFaxMsg = source.NetFaxMsg;
  Desktop.Assign(source.Desktop);
  UsePLamp = source.UsePLamp;
  PLampOn = source.PLampOn;
  PLampAutoOff = source.PLampAutoOff;
  PLampInterval = source.PLampInterval;
  RelayNo = source.RelayNo;
  PLampComNo = source.PLampComNo;
  PLampChannelNo = source.PLampChannelNo;
  PLampRelayCorp = source.PLampRelayCorp;
  PLampRemote = source.PLampRemote;
  PLampAddr = source.PLampAddr;
  PLampPortNo = source.PLampPortNo;
  PLampType = source.PLampType;
  PLampPass = source.PLampPass;
  PLampConverterCorp = source.PLampConverterCorp;
  UseMail = source.UseMail;
  MailList.FreeAll();
  CopyNotifyMailList(MailList, source.MailList);
  UseMessenger = source.UseMessenger;
  MessengerTo = source.MessengerTo;
  UseCommand = source.UseCommand;
  CmdList.FreeAll();
  CopyNotifyCmdList(CmdList, source.CmdList);
  ExeMethod = source.ExeMethod;
}
