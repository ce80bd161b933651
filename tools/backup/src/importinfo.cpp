#include <strings.h>
#include <sys/stat.h>

#include <cerrno>

#include "korvbackup/setformat.h"
#include "korvhelpers/korvhelpers.h"

namespace korv::backup {

bool LoadImportInfo(const std::string& iniPath, CImportInfo* info, CBackupLog* log) {
  *info = {};
  struct stat st{};
  if (::stat(iniPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (log) log->Debug("NewIni=FAILED:" + iniPath + "[GetLastError()=" + std::to_string(errno) + "]");
    return false;
  }
  korv::helpers::CKorvProfile ini(iniPath);
  std::vector<std::string> sections;
  ini.GetSectionNames(sections);
  for (const auto& s : sections) {
    if (strcasecmp(s.c_str(), "Common") == 0) {
      info->ipAddress = ini.GetString(s, "IPAddress", "");
      info->machineName = ini.GetString(s, "MachineName", "");
      info->form = ini.GetString(s, "Form#", "");
      info->date = ini.GetString(s, "Date", "");
      info->systemRoot = ini.GetString(s, "SystemRoot", "");
    } else if (strcasecmp(s.c_str(), "BackupRestore") == 0) {
      info->marker = ini.GetString(s, "data", "");
    } else {
      CImportProduct p;
      p.productId = s;
      p.type = s.find("SWT") != std::string::npos   ? kMotionDetector
               : s.find("BNM") != std::string::npos ? kDesktopAgent
                                                     : kMainProduct;
      p.productName = ini.GetString(s, "ProductName", "");
      p.installPath = ini.GetString(s, "InstallPath", "");
      p.logFolder = ini.GetString(s, "LogFolder", "");
      p.msgboxPath = ini.GetString(s, "MsgBoxPath", "");
      p.versionHist = ini.GetString(s, "VersionHist", "");
      p.fileName = ini.GetString(s, "FileName", "");
      p.agentUsed = ini.GetString(s, kAgentUsedValue, "");
      p.agentUsedBak = ini.GetString(s, kAgentUsedBakValue, "");
      info->products.push_back(std::move(p));
    }
  }
  if (log) {
    log->Debug("▼Import Machine Info");
    log->Debug("Imp_IPAddress:" + info->ipAddress);
    log->Debug("Imp_MachineName:" + info->machineName);
    log->Debug("Imp_Form:" + info->form);
    log->Debug("Imp_ImpDate:" + info->date);
    log->Debug("Imp_SystemRoot:" + info->systemRoot);
  }
  for (const auto& p : info->products) {
    if (log) {
      log->Debug("▼Import Product Info");
      log->Debug("ProductID   : " + p.productId);
      log->Debug("InstallPath : " + p.installPath);
      log->Debug("MsgboxPath  : " + p.msgboxPath);
      log->Debug("LogFolder   : " + p.logFolder);
      log->Debug("ProductName : " + p.productName);
      log->Debug("VersionHist : " + p.versionHist);
      log->Debug("RegFileName : " + p.fileName);
      log->Debug("ProductType : " + std::to_string(p.type));
      log->Debug("BNMUsed     : " + p.agentUsed);
      log->Debug("BNMBack     : " + p.agentUsedBak);
    }
    if (p.type == kMainProduct) info->msgboxPath = p.msgboxPath;
  }
  return true;
}

}  // namespace korv::backup
