// The launchers of the main window: every settings program, viewer and tool
// of the menus, the toolbar and the monitor-kind nodes, through one routine.
#include <QAction>

#include "korv/forms/dialogs.h"
#include "korv/forms/launch.h"
#include "korv/gui/frame.h"
#include "korv/mainwin/dialogs.h"
#include "korv/mainwin/fmmain.h"
#include "korv/process.h"
#include "mainwin_util.h"

using namespace korv::mainwin;

bool TfmMain::StartProgramPath(const std::string& path, const std::vector<std::string>& args, const QString& failText) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnError error;
  if (KorvLaunchDetached(argv, &error)) {
    if (app_) app_->Log("started " + path);
    return true;
  }
  if (app_) app_->Log("cannot start " + path + ": " + error.Message());
  ShowWarningMessage(failText.isEmpty() ? QString::fromUtf8("プログラムの起動に失敗しました") : failText);
  return false;
}

bool TfmMain::StartProgram(const std::string& name, const std::vector<std::string>& args, const QString& failText) {
  std::string dir;
  try {
    dir = TKorvRegDat::GetProgramDir();
  } catch (const std::exception&) {
  }
  return StartProgramPath(KorvJoinPath(dir, name), args, failText);
}

// Tool and option launchers.
void TfmMain::OnUserMan() { StartProgram("userswin"); }
void TfmMain::OnLogViewer() { StartProgram("logbrowse"); }
void TfmMain::OnMsgViewer() { StartProgram("msgpeek"); }
void TfmMain::OnEventConfViewer() { StartProgram("trapevented"); }
void TfmMain::OnLocalOff() { StartProgram("lampmancmd", {"-a", "off", "-s", "all", "-c", "none", "-x", "0"}); }

void TfmMain::OnConvertOff() {
  if (ReadConverterCorp() == 3)
    StartProgram("isalampcmd", {"-a", "off", "-s", "all", "-y", "0"});
  else
    StartProgram("netlampcmd", {"-a", "off", "-s", "all", "-c", "none", "-x", "0", "-y", "0"});
}

void TfmMain::OnNHSeriesOff() {
  StartProgram("nhlampdrv", {"-red", "off", "-yellow", "off", "-green", "off", "-blue", "off", "-white", "off",
                             "-buzzer", "off"});
}

void TfmMain::OnKeikoOffClick() { StartProgram("isarelaycmd", {"-lamp", "11111", "-buzzer", "1", "-sound", "1"}); }
void TfmMain::mnuPasswdClick() { StartProgram("pwcipher"); }
void TfmMain::OnOptionItem() { StartProgram("envwin"); }
void TfmMain::OnPoxyItemClick() { StartProgram("agentwin"); }

void TfmMain::mnuOptionTextVoiceClick() {
  std::string dir;
  try {
    dir = TKorvRegDat::GetProgramDir();
  } catch (const std::exception&) {
  }
  const std::string path = KorvJoinPath(dir, "speechset");
  StartProgramPath(path, {}, Q(path) + QString::fromUtf8("\nの起動に失敗しました"));
}

void TfmMain::mnuOptionExeCmdClick() { StartProgram("remotecmdset"); }
void TfmMain::mnuOptionMessageClick() { StartMsgMonWindow(2); }
void TfmMain::OnOptionNMon() { ShowNetMonProperties(); }
void TfmMain::mnuOptionMlMonClick() { ShowMailMonProperties(); }

void TfmMain::OnAbout() {
  TfmAbout about(this);
  about.exec();
}

// Monitor settings, viewers and tools.
void TfmMain::mnuOptionRlMonClick() { StartProgram("contactlist"); }
void TfmMain::mnuOptionProcMonClick() { StartProgram("procgrplist"); }
void TfmMain::mnuFileMonClick() { StartProgram("filegrplist"); }
void TfmMain::StartMsgMonWindow(int kind) { StartProgram("msgmonwin", {std::to_string(kind)}); }
void TfmMain::mnuMsgMonClick() { StartMsgMonWindow(0); }
void TfmMain::mnuEventMonClick() { StartMsgMonWindow(1); }
void TfmMain::mnuDrvMonClick() { StartProgram("drvgrplist"); }
void TfmMain::mnuSnmpMonClick() { StartProgram("traplist"); }
void TfmMain::mnuSrvMonClick() { StartProgram("svclist"); }
void TfmMain::mnuDiskcapMonClick() { StartProgram("disklist"); }
void TfmMain::mnuPowerMonClick() { StartProgram("powerlist"); }

void TfmMain::mnuMdMonClick() {
  std::string motion;
  try {
    motion = TKorvRegDat::GetKinewatchPath();
  } catch (const std::exception&) {
  }
  if (motion.empty())
    StartProgram("motiongui");
  else
    StartProgramPath(KorvJoinPath(KorvJoinPath(motion, "program"), "QMDMDMon"), {}, QString());
}

void TfmMain::mnuDevMonClick() { StartProgram("devmongui"); }
void TfmMain::mnuMDViewClick() { StartProgram("recimgview"); }
void TfmMain::mnuViewMClick() { StartProgram("cameraview"); }
void TfmMain::mnuDispBoardOffClick() { StartProgram("boardcmd", {"-p", "1", "-y", "0"}); }
void TfmMain::mnuReptViewClick() { StartProgram("reportview"); }
void TfmMain::mnuMailconfviewClick() { StartProgram("mailconfview"); }
void TfmMain::mnuMailconfviewcClick() { StartProgram("mailconfviewc"); }
void TfmMain::mnuStatusviewClick() { StartProgram("statusview"); }
void TfmMain::OnOpconsole() { StartProgram("opconsole"); }
void TfmMain::mnuBackupClick() { StartProgram("backupkit"); }
void TfmMain::mnuRestoreClick() { StartProgram("backupkit", {"-m", "restore"}); }
void TfmMain::mnuRestoreNetClick() { StartProgram("backupkit", {"-m", "restore", "-im", "net"}); }
