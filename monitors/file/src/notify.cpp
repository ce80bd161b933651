// The file monitor group's notification settings and the notification of
// one hit: message variables, values, attachments, one request per medium,
// then the content check and the backup.
#include <unistd.h>

#include <strings.h>

#include <cstdio>
#include <fstream>

#include "internal.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "KvNotify.h"
#include "korvmon/frame.h"
#include "strcipher.h"

namespace korv::filemon {

using helpers::CKorvMsgVar;
using helpers::CKorvMsgVarArray;
using helpers::CKorvProfile;
using helpers::CKorvRegException;
using helpers::CKorvRegKey;

namespace {

constexpr const char* kHitFile = "~FMonFilePath~";

std::string Decode(const std::string& stored) {
  std::vector<char> plain(stored.size() / 2 + 2, '\0');
  if (DecodeStrEx(stored.c_str(), plain.data(), plain.size()) != 0) return {};
  std::string out = plain.data();
  std::fill(plain.begin(), plain.end(), '\0');
  return out;
}

bool IsHitType(int type) { return type == kCreate || type == kUpdate || type == kCreateOrUpdate; }

// The leftmost (side 0) or rightmost (side 1) n characters of a text.
std::string Chars(const std::string& text, int n, bool fromRight) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) >= starts.size()) return text;
  if (fromRight) return text.substr(starts[starts.size() - static_cast<size_t>(n)]);
  return text.substr(0, starts[static_cast<size_t>(n)]);
}

}  // namespace

// The subject of a mail whose text is the detected file: the Subject line
// of the monitor's standard mail text, filled in for the hit, or the
// monitor's own; none when the file opens with a subject of its own.
std::vector<std::string> CKorvFMonGroup::DetectedFileMailHead(const std::string& hitPath) {
  auto firstLine = [](const std::string& file) {
    std::ifstream in(path::MapWindowsPath(file), std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
  };
  auto isSubject = [](const std::string& line) { return line.size() >= 8 && ::strncasecmp(line.c_str(), "Subject:", 8) == 0; };
  if (isSubject(firstLine(hitPath))) return {};
  std::string subject = "Subject: ファイル監視 ~FMonMethod~ ~FMonFile~";
  std::ifstream in(path::MapWindowsPath(GetCustomFileName("FlmonMAIL")), std::ios::binary);
  for (std::string raw; std::getline(in, raw);) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (raw.empty()) break;  // the header lines end here
    const std::string line = codec::TextFileToUtf8(raw);
    if (isSubject(line)) {
      subject = line;
      break;
    }
  }
  return {helpers::ExpandVariables(m_vars, subject), ""};
}

void CKorvFMonGroup::VLog(const char* format, va_list args) const {
  if (ctx_.debugLog) ctx_.debugLog->VPrintf(format, args);
}

void CKorvFMonGroup::ReportCommandResult(bool success, const std::string& commandLine) {
  ctx_.Message(success ? 409 : 410, {m_strId, commandLine});
}

std::string CKorvFMonGroup::GetCustomFileName(const std::string& kind) {
  try {
    return helpers::GetCustomFile(kind);
  } catch (const CKorvRegException& e) {
    Log("[%s] 通知文ファイル名取得エラー[%s] コード=%d", "GetCustomFileName", kind.c_str(),
        static_cast<int>(e.m_lRegError));
    return {};
  }
}

void CKorvFMonGroup::LoadNotify(const CKorvProfile& ini, const std::string& s) {
  const bool hit = IsHitType(m_nFileMonType);
  auto text = [&](const char* key, const char* def = "") { return ini.GetString(s, key, def); };
  auto integer = [&](const char* key, int def) { return ini.GetInt(s, key, def); };
  auto flag = [&](const char* key, int def = 0) { return ini.GetBool(s, key, def); };
  auto orCustom = [&](std::string value, const char* kind) { return value.empty() ? GetCustomFileName(kind) : value; };
  // The keys this section shares with the notification block, through its table.
  const TKorvNotifyCmn& b = ReadSharedKeys(ini, s, 2);

  if ((m_bUseTel = flag("UseTel"))) {
    m_strTelNo = text("TelNo");
    m_nTelMsgType = integer("TelMessageType", 0);
    if (hit && m_nTelMsgType == 3) {
      m_strTelMsg = kHitFile;
      m_nTelMsgType = 0;
    } else {
      m_strTelMsg = orCustom(text("TelMessage"), "FlmonTEL");
    }
  }
  if ((m_bUseBell = flag("UseBell"))) {
    m_strBellNo = text("BellNo");
    m_strBellCorp = text("BellCorp", "Docomo1");
    m_nBellMsgType = integer("BellMsgType", 2);
    if (hit && m_nBellMsgType == 3) {
      m_strBellMsg = kHitFile;
      m_nBellMsgType = 0;
    } else {
      m_strBellMsg = text("BellMessage");
    }
  }
  if ((m_bUseMail = b.UseMail)) {
    m_strMailAddr = text("MailAddr");
    m_nMailAttach = integer("MailFileAttach", 0);
    if (hit && integer("MailType", 0) == 1)
      m_strMailMsg = kHitFile;
    else
      m_strMailMsg = orCustom(text("MailFile"), "FlmonMAIL");
  }
  if ((m_bUseAgent = flag("UseCatcher"))) {
    m_strAgentAddr = text("CatcherAddress");
    m_strAgentNo = text("CatcherNo");
    m_strAgentPass = Decode(text("CatcherPassword"));
    m_nAgentAttach = integer("AgentFileAttach", 0);
    if (hit && integer("CatcherType", 0) == 1)
      m_strAgentMsg = kHitFile;
    else
      m_strAgentMsg = orCustom(text("CatcherFile"), "FlmonAGENT");
  }
  if ((m_bUseNet = b.UseNet)) {
    m_strNetId = text("NetID");
    m_strNotifyId = b.NetNotifyID;
    m_nNetTelType = integer("NetTelMsgType", 0);
    if (hit && m_nNetTelType == 3) {
      m_strNetTelMsg = kHitFile;
      m_nNetTelType = 0;
    } else {
      m_strNetTelMsg = orCustom(b.NetTelMsg, "FlmonTEL");
    }
    m_nNetBellType = b.NetBellMsgType;
    if (hit && m_nNetBellType == 3) {
      m_strNetBellMsg = kHitFile;
      m_nNetBellType = 0;
    } else {
      m_strNetBellMsg = b.NetBellMsg;
    }
    if (hit && integer("NetMailType", 0) == 1)
      m_strNetMailMsg = kHitFile;
    else
      m_strNetMailMsg = orCustom(text("NetMailFile"), "FlmonMAIL");
    SetNetAgentFiles(hit && integer("NetCatchType", 0) == 1 ? std::string(kHitFile) : text("NetCatchFile"),
                     GetCustomFileName("FlmonAGENT"));
    m_nNetBoardType = b.NetBoardMsgType;
    if (hit && m_nNetBoardType == 2) {
      m_strNetBoardMsg = kHitFile;
      m_nNetBoardType = 1;
    } else {
      m_strNetBoardMsg = b.NetBoardMsg;
    }
    m_nNetAttach = integer("NetFileAttach", 0);
    if (hit && integer("NetWwwMsgType", 0) == 1)
      m_strNetWebMsg = kHitFile;
    else
      m_strNetWebMsg = text("NetWwwFile");
  }
  if ((m_bUseFax = flag("UseFax"))) {
    m_strFaxNo = text("FaxNo");
    const char* kind = "FlmonFAX1";
    if (!m_strFaxNo.empty() && m_strFaxNo.front() == 'F') {
      std::string user, pass, area, road;
      try {
        CKorvRegKey key;
        key.Open("SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\NIFTY");
        user = key.GetString("UserName", "");
        pass = key.GetString("Password", "");
        area = key.GetString("AreaCode", "");
        road = key.GetString("RoadName", "");
      } catch (const CKorvRegException&) {
        user.clear();
      }
      if (!user.empty() && !pass.empty() && !area.empty() && !road.empty()) kind = "FlmonFAX2";
      std::fill(pass.begin(), pass.end(), '\0');
    }
    m_strFaxMsg = GetCustomFileName(kind);
    if (m_strFaxMsg.empty()) Log("[%s] 通知文ファイルの指定なし", "LoadNotify");
  }
  if ((m_bUsePLamp = b.UsePLamp)) TakeLamp(b);
  if ((m_bUseCommand = b.UseCommand)) {
    m_nExeMethod = b.ExeMethod;
    TakeCommands(ini, s);
  }
  if ((m_bUsePwSource = flag("UsePwSource"))) {
    m_nPwDevice = integer("PwSourceDevice", 1);
    m_nPwAction = integer("PwSourceAction", 0);
    m_nPwInterval = integer("PwSourceInterval", 10);
    m_nPwComNo = integer("PwSourceComNo", 0);
    m_nPwChannel = integer("PwSourceChannelNo", 0);
    m_bPwRemote = flag("PwSourceRemote");
    m_nPwType = integer("PwSourceType", 0);
    m_strPwAddr = text("PwSourceAddr");
    const std::string stored = text("PwSourcePass");
    m_strPwPass = stored.empty() ? std::string() : Decode(stored);
  }
  if ((m_bUseMessenger = b.UseMessenger)) {
    m_strMessengerTo = b.MessengerTo;
    m_strMessengerFile = GetCustomFileName("FlmonMsnger");
  }
  m_bUseBackup = flag("UseBackUp");
  if (m_bUseBackup && m_nFileMonType == kCreate && !flag("SaveMadeFile", 1)) {
    // Saved on, but off by the monitoring method: said once at the start.
    m_bUseBackup = false;
    ctx_.Message(423, {m_strId});
  }
  if (m_bUseBackup) {
    m_bFileTreatment = flag("FileTreatment", 1);
    const int count = integer("BackupCount", 0);
    if (count == 0) {
      m_bUseBackup = false;
      ctx_.Message(424, {m_strId});
    }
    for (int i = 0; i < count; ++i) {
      CKorvFMonBackupLocation loc;
      loc.Parse(ini.GetString(s, "BackupEntry" + std::to_string(i), ""));
      m_backups.push_back(std::move(loc));
    }
    m_nBackupRetryNum = 2;
    m_nBackupRetryInterval = 2;
    try {
      CKorvRegKey key;
      key.Open("SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\FileMon");
      m_nBackupRetryNum = static_cast<int>(key.QueryDword("BackupErrorRetryNum", true, 2));
      m_nBackupRetryInterval = static_cast<int>(key.QueryDword("BackupErrRetryInterval", true, 2));
    } catch (const CKorvRegException&) {
      m_nBackupRetryNum = 2;
      m_nBackupRetryInterval = 2;
    }
  }
}

void CKorvFMonGroup::Notify(CKorvFileStatus& status, const CKorvFMonEntry& entry) {
  static const char* label = "FMonGroup_Notify";
  const std::string path = status.path;
  const std::string name = detail::FileName(path);
  std::string ext = detail::Extension(path);
  if (!ext.empty()) ext.erase(0, 1);
  const bool text = detail::IsTextFile(path);
  const bool hitType = IsHitType(m_nFileMonType);

  if (text && (m_nFileMonType == kCreate || m_nFileMonType == kUpdate) && !m_values.empty()) {
    status.AttachMonValues(m_values);
    status.ExtractMonValue(*this);
  }

  m_vars.RemoveAllObjects();
  auto add = [&](const char* n, std::string v, bool file = false) {
    m_vars.Add(std::make_unique<CKorvMsgVar>(n, std::move(v), file));
  };
  add("~KorvInstPath~", m_strInstallPath);
  add("~FMonMethod~", GetMonTypeName(*this));
  add("~FMonFilePath~", path);
  add("~FMonFile~", name);
  add("~FMonFileExt~", ext);
  add("~FMonFileName~", Chars(path, entry.pathLength, entry.pathSide == 1));
  if (text && hitType)
    add("~FMonFileContent~", path, true);
  else
    add("~FMonFileContent~", "");

  m_bVarFile = false;
  m_strVarFile.clear();
  CKorvMsgVarArray local;
  const bool anyValue = status.AddValueVariables(local);
  if (anyValue) {
    status.AddValueVariables(m_vars);
    const std::string file = status.MakeArbitraryVarFile(ctx_.TempFolder(), *this);
    if (!file.empty()) {
      m_strVarFile = file;
      m_bVarFile = true;
    }
  }
  m_bNotifyTime = false;
  m_strNotifyTime.clear();
  std::string timeText;
  if (m_nExtNotifyType != 0 && GetMatchValMon(status.values, timeText)) {
    m_strNotifyTime = timeText;
    m_bNotifyTime = true;
  }
  m_bJapanese = true;

  auto expand = [&](const std::string& t) { return anyValue ? helpers::ExpandVariables(local, t) : t; };
  auto report = [&](int result, int medium) {
    ctx_.Message(result ? 407 : 408, {m_strId, MediumText(mon::LoadResString(FileMonTexts(), medium))});
  };
  // An attachment of the hit file for one request, or none.
  auto attach = [&](int kind) -> std::string {
    if (!hitType) return {};
    std::string out;
    if (kind == 1 && !CreateAttach(path, out)) Log("[%s] CreateAttach() error.", label);
    if (kind == 2 && !CreateCompressAttach(path, out)) Log("[%s] CreateCompressAttach() error.", label);
    return out;
  };

  if (m_bUseTel) {
    const auto no = m_strTelNo, msg = m_strTelMsg;
    m_strTelNo = expand(m_strTelNo);
    if (!text && m_strTelMsg == kHitFile) m_strTelMsg = GetCustomFileName("FlmonTEL");
    report(NotifyToTel(), 4008);
    m_strTelNo = no, m_strTelMsg = msg;
  }
  if (m_bUseBell) {
    const auto no = m_strBellNo, msg = m_strBellMsg;
    const int type = m_nBellMsgType;
    m_strBellNo = expand(m_strBellNo);
    if (m_nBellMsgType == 1) m_strBellMsg = expand(m_strBellMsg);
    if (!text && m_nBellMsgType == 0 && m_strBellMsg == kHitFile) m_nBellMsgType = 2;
    report(NotifyToBell(), 4001);
    m_strBellNo = no, m_strBellMsg = msg, m_nBellMsgType = type;
  }
  if (m_bUseMail) {
    const auto addr = m_strMailAddr, msg = m_strMailMsg;
    m_strMailAddr = expand(m_strMailAddr);
    const std::string a = attach(m_nMailAttach);
    if (!text && m_strMailMsg == kHitFile) m_strMailMsg = GetCustomFileName("FlmonMAIL");
    if (m_strMailMsg == kHitFile) m_mailHead = DetectedFileMailHead(path);
    report(NotifyToMail(a.empty() ? nullptr : &a), 4002);
    m_strMailAddr = addr, m_strMailMsg = msg;
    m_mailHead.clear();
  }
  if (m_bUseAgent) {
    const auto addr = m_strAgentAddr, no = m_strAgentNo, pass = m_strAgentPass, msg = m_strAgentMsg;
    m_strAgentAddr = expand(m_strAgentAddr);
    m_strAgentNo = expand(m_strAgentNo);
    m_strAgentPass = expand(m_strAgentPass);
    if (!text && m_strAgentMsg == kHitFile) m_strAgentMsg = GetCustomFileName("FlmonAGENT");
    // Each request owns the files it names (it may delete them): the
    // second one gets its own attachment.
    if (!m_strAgentAddr.empty()) {
      const std::string a = attach(m_nAgentAttach);
      report(NotifyToAgent("NET:" + m_strAgentAddr, a.empty() ? nullptr : &a), 4004);
    }
    if (!m_strAgentNo.empty()) {
      const std::string a = attach(m_nAgentAttach);
      report(NotifyToAgent(m_strAgentNo, a.empty() ? nullptr : &a), 4004);
    }
    m_strAgentAddr = addr, m_strAgentNo = no, m_strAgentPass = pass, m_strAgentMsg = msg;
  }
  if (m_bUseNet) {
    const auto id = m_strNetId, bellMsg = m_strNetBellMsg, notifyId = m_strNotifyId, telMsg = m_strNetTelMsg,
               mailMsg = m_strNetMailMsg, agentMsg = m_strNetAgentMsg, webMsg = m_strNetWebMsg,
               boardMsg = m_strNetBoardMsg;
    const int bellType = m_nNetBellType, boardType = m_nNetBoardType;
    m_strNetId = expand(m_strNetId);
    if (m_nNetBellType == 1 && !m_strNetBellMsg.empty()) m_strNetBellMsg = expand(m_strNetBellMsg);
    if (!m_strNotifyId.empty()) m_strNotifyId = expand(m_strNotifyId);
    const std::string a = attach(m_nNetAttach);
    if (!text) {
      for (std::string* m : {&m_strNetTelMsg, &m_strNetMailMsg, &m_strNetAgentMsg, &m_strNetWebMsg})
        if (*m == kHitFile) m->clear();
      if (m_nNetBellType == 0 && m_strNetBellMsg == kHitFile) m_nNetBellType = 2;
      if (m_nNetBoardType == 1 && m_strNetBoardMsg == kHitFile) m_nNetBoardType = 0;
    }
    if (m_strNetMailMsg == kHitFile) m_mailHead = DetectedFileMailHead(path);
    report(NotifyToNet(a.empty() ? nullptr : &a, nullptr), 4007);
    m_mailHead.clear();
    m_strNetId = id, m_strNetBellMsg = bellMsg, m_strNotifyId = notifyId, m_strNetTelMsg = telMsg;
    m_strNetMailMsg = mailMsg, m_strNetAgentMsg = agentMsg, m_strNetWebMsg = webMsg, m_strNetBoardMsg = boardMsg;
    m_nNetBellType = bellType, m_nNetBoardType = boardType;
  }
  if (m_bUseFax) {
    const auto no = m_strFaxNo;
    m_strFaxNo = expand(m_strFaxNo);
    report(NotifyToFax(), 4003);
    m_strFaxNo = no;
  }
  if (m_bUsePLamp) report(NotifyToPLamp(), 4006);
  if (m_bUseCommand) NotifyToCmd();
  if (m_bUsePwSource) report(NotifyToPwSource(), 4011);
  if (m_bUseMessenger) report(NotifyToMessanger(), 4012);

  if (hitType) {
    ContentCheck(path);
    const bool readOnly = (status.attributes & kAttrReadOnly) != 0;
    if (m_bUseBackup && ((!entry.deleteAfterDetect && m_bFileTreatment) ||
                         (!readOnly && !list_.IsExcludedExtension(path)))) {
      for (auto& loc : m_backups) loc.Exec(path, *this, entry);
    }
  }
  if (!m_strVarFile.empty()) ::unlink(m_strVarFile.c_str());
  m_strVarFile.clear();
  m_bVarFile = false;
}

}  // namespace korv::filemon
