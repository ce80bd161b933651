// Every window a user opens on a new installation (the first-run list: the
// main window's and the lists' starts and every entry of the launcher
// korvinit writes), and the dialogs their buttons open that change nothing
// until OK, as the real programs show them with the service running, on a
// screen of 1024×768 and one of 1280×1024. The window probe, loaded into each
// program, clicks as a person would and looks at every visible control:
// inside its window, its parent and the screen, over no sibling, at least its
// minimum size hint, and as wide as its text. The status viewer's list,
// which an operator reads to act, is filled by the running power monitor
// (power groups saved by the settings' class, one host a name that does not
// resolve, one outlet of a power controller switched on) and looked at
// with every column whole: its title and its widest cell, a scroll away
// where the screen cannot hold all twelve.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devsim/devsim.h"
#include "first_run_windows.h"
#include "long_mounts.h"
#include "Pwrmondat.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mtapeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/systemdbus.h"
#include "korv/test/windowprobe.h"
#include "korv/test/xdisplay.h"
#include "korvdat.h"
#include "korvrecords/monstatus.h"
#include "logcore.h"
#include "powergroups.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WindowStart;
using namespace std::chrono_literals;

// A dialog or view a path of clicks opens: the program, the clicks (see the
// probe's header) and the title of the window the last click opens (empty:
// it opens none, the window clicked in changes its view).
struct DialogPath {
  const char* program;
  const char* path;
  const char* opens;
};

const DialogPath kDialogs[] = {
    {"msgeditor", "actSchedule", "期日指定設定"},
    {"netmonset", "btnHostEdit", "監視するホストの編集"},
    // Host search offers the candidates: the hosts file's, as a person would import them first.
    {"netmonset", "btnHostEdit>=Hostsからインポート(H)>optSpecify>btnSearch", "監視するホストの検索"},
    // Before the release view: it changes the window's view and stays.
    {"opconsole", "@発信の抑止と解除>btnAddNotifyId", "通知IDの指定"},
    {"opconsole", "@発信の抑止と解除>btnDispRelease", ""},
    {"userswin", "sbtnNew", "ユーザのプロパティ"},
    {"userswin", "sbtnNew>optCalSpecify>btnCalSpecify", "カレンダー"},
    {"userswin", "sbtnNew>optSchSpecify>btnSchSpecify", "スケジュール"},
    {"chainedit", "mnProp", "連絡網の設定"},
    {"chainedit", "#コマンド>btnAdd", "コマンドのプロパティ"},
    {"chainedit", "#パトランプ>btnAdd", "パトランプのプロパティ"},
    {"chainedit", "#表示ボード>btnAdd", "表示ボードのプロパティ"},
    {"chainedit", "#メール一括送信>btnAdd", "ﾒｰﾙ一括送信のﾌﾟﾛﾊﾟﾃｨ"},
    {"chainedit", "#パトランプ>btnAdd>btnSetMethod", "制御方法"},
    {"chainedit", "#パトランプ>btnAdd>btnSetMethod>btnRelayCorp", "リレー種別"},
    {"chainedit", "#表示ボード>btnAdd>btnActSet", "動作設定"},
    {"mainwin", "mnuNewGroup", "グループ(新規)のプロパティ"},
    {"mainwin", "mnuNewGroup>optCalSpecify>btnCalSpecify", "カレンダー"},
    {"mainwin", "mnuNewGroup>optSchSpecify>btnSchSpecify", "スケジュール"},
    {"envwin", "btnProxy", "Proxy設定"},
    {"envwin", "@発信方法>btnRepeat", "繰り返し回数の設定"},
    {"envwin", "@電話・回線>btnModemAdd", "プロパティ"},
    {"envwin", "@電話・回線>btnSetMethod", "発信と受信時の認証方法"},
    {"envwin", "@Eﾒｰﾙ>btnAddMServ", "ﾒｰﾙｻｰﾊﾞ情報の設定"},
    {"envwin", "@Eﾒｰﾙ>btnAddMServ>btnPortNo", "ﾎﾟｰﾄ番号の設定"},
    {"envwin", "@IP電話>btnIPPhoneDetail", "IP電話通知の詳細設定"},
    {"envwin", "@IP電話>btnVgwAdd", "VoIPゲートウェイ情報の設定"},
    {"envwin", "@発信制限>btnRuleAdd", "発信制限ルールのプロパティ - 新規"},
    {"envwin", "@録画場所>btnSecInfo", "認証情報の設定"},
    {"envwin", "@ﾒｰﾙ開封確認>btnRecvMailAddrAdd", "開封通知受信監視の設定"},
    {"msggrped", "btnAdd", "監視するﾌｧｲﾙとﾒｯｾｰｼﾞの編集"},
    {"msggrped", "btnAdd>btnMsgEdit", "監視するﾒｯｾｰｼﾞの編集"},
    {"msggrped", "btnAdd>btnMsgEdit>btnAdd", "監視する文字列の編集"},
    {"msggrped", "optSchSpec>btnSchSet", "スケジュール"},
    {"filegrped", "btnAdd", "監視するファイルの編集"},
    {"filegrped", "btnExtSetting", "拡張設定"},
    {"filegrped", "btnExtSetting>btnAdd", "監視対象文字列の設定"},
    {"filegrped", "btnMethod", "監視方法の設定"},
    {"trapgrped", "btnTrap", "通報対象トラップの編集"},
    {"devmongui", "@ｻｰﾋﾞｽ>btnAddServ", "監視ｻｰﾋﾞｽの設定"},
    {"devmongui", "@ﾊﾟﾄﾗﾝﾌﾟ>btnAddPLamp", "監視ﾊﾟﾄﾗﾝﾌﾟの設定"},
    {"devmongui", "@ﾒｰﾙｻｰﾊﾞ>btnAddMServ", "監視ﾒｰﾙｻｰﾊﾞの設定"},
    {"svcgrped", "btnRebootStop", "再起動と停止の設定"},
    {"svcgrped", "btnEditSrv", "監視するサービスの編集"},
    // Both lists filled: a service of the system's moved to the monitored ones.
    {"svcgrped", "btnEditSrv>#OpenBSD Secure Shell server>btnAddSrv", ""},
    {"procgrped", "btnEditProc", "監視するプロセスの編集"},
    {"disklist", "btnMonProp", "カレンダー・スケジュールの設定"},
    {"filegrplist", "btnCalSch", "カレンダー・スケジュールの設定"},
    {"powerlist", "btnMonProp", "稼動状況監視のﾌﾟﾛﾊﾟﾃｨ"},
    {"traplist", "btnMonProp", "SNMP ﾄﾗｯﾌﾟ監視のﾌﾟﾛﾊﾟﾃｨ"},
    {"svclist", "btnMonProp", "サービス監視のプロパティ"},
    {"weblist", "btnMonProp", "Webｻｰﾋﾞｽ監視のﾌﾟﾛﾊﾟﾃｨ"},
    {"drvgrplist", "btnMonProp", "ドライバ監視のプロパティ"},
    {"procgrplist", "btnMonProp", "プロセス監視のプロパティ"},
    {"msgmonwin", "btnCalSch", "カレンダー・スケジュールの設定"},
    {"contactlist", "btnEnv", "監視方法の設定"},
    {"statusview", "_MI_View_SetOption", "表示設定"},
    {"statusview", "_Button_Filter", "検索条件を設定"},
    // The list once the power monitor's first pass has reached it.
    {"statusview", "?" KORV_UNRESOLVED_TEXT ">?成功", ""},
    {"camlistwin", "btnAdd", "監視ｶﾒﾗﾓﾆﾀ - 新規"},
    {"remotecmdset", "btnAddCmd", "コマンドの登録"},
    {"remotecmdset", "@電話>btnCmdNoAdd", "コマンド番号のプロパティ"},
    {"remotecmdset", "@電話>btnCmdNoAdd>btnCmdAdd", "実行コマンドのプロパティ"},
    {"speechset", "@TPでの読み上げ>btnSetRule", "読み上げない文字列・読み替える文字列の設定"},
    {"speechset", "@TPでの読み上げ>btnSetRule>btnAddNo", "読み上げない文字列の追加"},
    {"speechset", "@TPでの読み上げ>btnSetRule>btnAddChg", "読み替える文字列の追加"},
    {"contactset", "btnConvType", "ｺﾝﾊﾞｰﾀ種別の設定"},
    {"contactset", "btnInputType", "入力ﾕﾆｯﾄ種別の設定"},
    {"traylauncher", "btnInterval", "監視時間間隔の設定"},
    // Pages a check keeps closed until the first page holds what it needs
    // (a drive ticked, whose properties open with the tick; a name; the
    // retry interval's notice seen), or that open behind a box (the driver
    // monitor's list of drivers where the machine has no module tree); the
    // retry interval's notice asks only after the interval was changed.
    {"diskgrped", "+#%0>!btnOK", ""},
    {"powergrped", ":edtGrpName=probe>@連絡網", ""},
    {"drvgrped", "!btnOK>@連絡網", ""},
    {"agentwin", ":edtRetryInterval=2>@ｻｰﾊﾞ>+chkNoMore>!btnOK", ""},
    // Each path goes on from the page the one before left shown.
    {"mailmongui", "+optMlMonSch>btnMlMonSch", "スケジュール"},
    {"mailmongui", ":edtMlMonID=probe>:edtPop3MailAddr=probe@localhost>@ﾌｨﾙﾀﾘﾝｸﾞ>btnFilterAdd", "ﾌｨﾙﾀﾘﾝｸﾞの設定"},
    {"mailmongui", "btnFilterAdd>:edtFilterName=probe>btnAddCondition>:edtFilterString=probe>!btnOK", ""},
    {"mailmongui", "btnDefaultFilter>:edtFilterName=probe>@転送設定", ""},
    // Buttons a tick or a choice makes available.
    {"userswin", "sbtnNew>:edtUserName=probe>@電話・SMS>btnCertify", "認証電話の設定"},
    {"userswin", "sbtnNew>:edtUserName=probe>@電話・SMS>btnAnsServ", "留守番電話の設定"},
    {"contactset", "+chkSet1>btnSet1", "コマンド一覧"},
    {"contactset", "+chkSet1>btnSet1>btnAddOn>btnDialcmd", "dialcmdｺﾏﾝﾄﾞの作成"},
    {"traylauncher", "#%0>+rbWeekly>btnWeekday", "曜日の設定"},
    // Destinations offered where the desktop agent is used and mails ask
    // for a confirmation.
    {"chainedit", "#デスクトップ>btnAdd", "ﾃﾞｽｸﾄｯﾌﾟのﾌﾟﾛﾊﾟﾃｨ"},
    {"chainedit", "#メール開封確認>btnAdd", "ﾒｰﾙ開封確認の設定"},
    // Dialogs of a selected row.
    {"chainedit", "#メール一括送信>btnAdd>#%0>btnTo", "ﾒｰﾙ一括送信通知先のﾌﾟﾛﾊﾟﾃｨ"},
    {"mainwin", "#demo(001)>mnuGroupProp", "グループ(001)のプロパティ"},
    // Entries at their fields' full size, just added: the list shows them
    // whole within its width (a long path, a Japanese comment).
    {"filegrped",
     ":edtName=probe>btnAdd>:edtFileName=/srv/korvane/監視対象のとても長いフォルダ名/アプリケーションサーバーのログ/"
     "application-server-2027-01-03.log>:edtComment=アプリケーションサーバーの日次ログ>btnOK",
     ""},
    {"msggrped",
     "btnAdd>:edtFileName=/srv/korvane/監視対象のとても長いフォルダ名/アプリケーションサーバーのログ/"
     "application-server-2027-01-03.log>:edtComment=アプリケーションサーバーの日次ログ>btnOK>!btnYes",
     ""},
    // A user of a long Japanese name, just added.
    {"userswin", "sbtnNew>:edtUserName=監視センター当直責任者山田太郎>btnOK", ""},
};

// The tray launcher once a start is scheduled: it opens in monitor mode
// with only its icon, whose menu opens the dialog (read-only); going back to
// define mode asks first while the service runs the launcher's group. Its
// start asks whether to watch on while the service runs older group data
// (the group saved since the service's start). Run after the first-run
// list, on the schedule saved then.
const DialogPath kScheduledLauncher[] = {
    {"traylauncher", "!btnOK>^mnuDefine", "自動ランチャー"},
    {"traylauncher", "^mnuDefine>btnDefine>!btnOK", ""},
};

// The net editor on an existing net, as the main window opens it (group and
// net): the Web and IM items, which no button adds, open their dialogs by a
// double click on their row. Run after the first-run list, on the net the
// fixture saved (kEditedNet).
const char kEditedNet[] = "0002";
const DialogPath kExistingNet[] = {
    {"chainedit", "%Web通知", "Web通知のプロパティ"},
    {"chainedit", "%Web通知>+optDefCal>btnDefCal", "カレンダー"},
    {"chainedit", "%Web通知>+optDefSch>btnDefSch", "Web通知 - スケジュール"},
    {"chainedit", "%IM通知", "IM通知の設定"},
    {"chainedit", "%IM通知>%demo", "IM通知のﾌﾟﾛﾊﾟﾃｨ"},
    {"chainedit", "%IM通知>+optCalSet>btnCalSet", "カレンダー"},
    {"chainedit", "%IM通知>+optSchSet>btnSchSet", "IM通知 - スケジュール"},
};

// The viewers that open another window of the list on a new installation
// (the mail confirmation viewer the manager window, the camera viewer
// without cameras the camera list): each runs alone, after the others, so
// the window it opens is not taken for the one the list starts.
bool OpensAnother(const std::string& program) { return program == "mailconfview" || program == "cameraview"; }

// The lists whose entries the installation or a path fills at their fields'
// full size: looked at again on an X server (Xvfb), whose fonts and frames
// are those a person meets.
const char kListPrograms[] =
    "filegrped,msggrped,diskgrped,disklist,remotecmdset,msgeditor,filegrplist,msgmonwin,userswin,statusview";

// Lists read to act on, whose every cell must show whole (a tip is no
// help to an operator scanning states): the program and the list.
struct WholeList {
  const char* program;
  const char* list;
  const char* view;  // the path at whose end the list is filled
};
const WholeList kWholeLists[] = {{"statusview", "_ListView", "?" KORV_UNRESOLVED_TEXT ">?成功"}};

// The power monitor's groups, saved by the settings' class before the
// service starts: the status viewer's rows, with texts as long as operators
// give them. A computer answering ping, one whose name the test's name
// server does not know, and an outlet of the power controller simulator
// found off and switched on.
const char kRoomGroup[] = "本社サーバ室";
const char kRoomComment[] = "東京第二データセンター 本社サーバ室の稼動監視";
const char kUnresolvedName[] = "アプリケーションサーバー2号機";
const char kUnresolvedHost[] = "application-server-02.tokyo-dc.korvane.test";
const char kOutletName[] = "ラックA 配電ユニット";
const char kBranchGroup[] = "大阪支店";
const char kBranchComment[] = "大阪支店の電源ユニット";


// Programs that are one instance (the recorded image viewer and its older
// form): the second would only bring the first to the front, so they run in
// batches apart.
bool OneInstance(const std::string& a, const std::string& b) {
  const auto group = [](const std::string& p) { return p == "recimgviewold" ? std::string("recimgview") : p; };
  return group(a) == group(b);
}

struct Fault {
  std::string program;
  std::string line;
};

struct ProbeRun {
  WindowStart start;
  fs::path report;
  korv::Process* process = nullptr;
};

class WindowGeometry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "no private network namespace here";
    ASSERT_TRUE(devsim::AddLanInterface());
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    // Not the machine's: two drives of long, alike names, mounted in a
    // mount namespace of the test's own (the programs started from here on
    // see them, the machine does not).
    ASSERT_TRUE(korv::test::MountLongVolumes(inst_->Base(), mounts_));
    ASSERT_EQ(mounts_.size(), std::size(korv::test::kLongMounts)) << "no loop volumes here";
    // The names of the test's own network (in its own mounts): the power
    // monitor's host name is not among them.
    names_ = std::make_unique<korv::test::PrivateNames>(inst_->Base() / "names", "");
    ASSERT_TRUE(names_->Running()) << names_->Log();
    // The programs' per-user settings (the viewers' window sizes) in the
    // test's scratch, never the machine's home.
    fs::create_directories(inst_->Base() / "config");
    ::setenv("XDG_CONFIG_HOME", (inst_->Base() / "config").c_str(), 1);
    SavePowerGroups();
    // KORV_WINDOW_GEOMETRY_BIN: the bin folder of another build, whose
    // programs the installation's links name instead (to see what the test
    // finds in the windows of an older tree).
    if (const char* other = std::getenv("KORV_WINDOW_GEOMETRY_BIN"); other && *other)
      for (const auto& e : fs::directory_iterator(inst_->Install() / "program")) {
        std::error_code ec;
        const fs::path there = fs::path(other) / e.path().filename();
        if (!e.is_symlink(ec) || !fs::exists(there, ec)) continue;
        fs::remove(e.path(), ec);
        fs::create_symlink(there, e.path(), ec);
      }
    // Not the default: the console's hold page is shown only where a site
    // asks for it, and its release view is one of the windows looked at.
    ASSERT_TRUE(korv::test::ShowConsoleHoldPage());
    // Not the default either: the net editor offers a desktop destination
    // only where the desktop agent is used, and a mail confirmation only
    // where mails can ask for one; both dialogs are looked at.
    ASSERT_TRUE(korv::test::DesktopAgentInUse());
    ASSERT_TRUE(korv::test::UseWebConfirmation(inst_->Install(), "confirm.example"));
    // Not the default: a net holding a Web and an IM item. The editor has no
    // button adding these kinds; their dialogs open only on an existing item.
    ASSERT_TRUE(korv::test::WebAndImNet(kEditedNet));
    // The motion monitor's window needs a capture driver, which this
    // machine lacks.
    const fs::path frames = inst_->Base() / "frames";
    fs::create_directories(frames);
    ASSERT_TRUE(korv::test::StandInCaptureDriver(inst_->SysRoot(), frames));
    // The system manager's stand-in on a private bus, with a few services
    // (this machine runs none): the service editor lists them. The programs
    // started from here on inherit its address.
    systemd_ = korv::test::StartSystemdBus(inst_->Base() / "systemd");
    ASSERT_TRUE(systemd_) << "no system manager stand-in";
    for (const auto& [name, description] :
         {std::pair<const char*, const char*>{"cron.service", "Regular background program processing daemon"},
          {"ssh.service", "OpenBSD Secure Shell server"},
          {"rsyslog.service", "System Logging Service"}})
      systemd_->AddUnit(name, "[Unit]\nDescription=" + std::string(description) +
                                  "\n[Service]\nType=simple\nExecStart=/bin/sleep 300\n");
    // The service runs, as the user has it when opening the windows.
    std::string error;
    svc_ = korv::test::StartKorvanesvc(*inst_, &error);
    ASSERT_TRUE(svc_) << error;
    ASSERT_TRUE(korv::test::WaitFor([&] { return Log("smain.log").find("main loop start.") != std::string::npos; }, 180s))
        << Log("smain.log");
    // The power monitor's first pass: every state known, the outlet switched on.
    const std::string unresolved =
        "2103-I [" + std::string(kRoomGroup) + "] " + kUnresolvedName + "の状態(" KORV_UNRESOLVED_TEXT ")を検出しました。";
    const std::string switched = "2107-I [" + std::string(kRoomGroup) + "] " + kOutletName + "を起動しました。";
    ASSERT_TRUE(korv::test::WaitFor([&] {
      const std::string log = PowerLog();
      return log.find(unresolved) != std::string::npos && log.find(switched) != std::string::npos;
    }, 120s)) << PowerLog() << korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "pwcmondbg.log")));
  }
  void SavePowerGroups() {
    {
      TKorvPowermonGrpList list(PowerMonServiceDir());
      list.LoadCommonSettings();
      // Not the defaults (3 s, 3 tries): the first pass ends soon.
      list.PingTimeout = 1;
      list.PingRetry = 1;
      list.SaveCommonSettings();
    }
    fs::create_directories(inst_->Base() / "rcsim");
    rcsim_ = std::make_unique<devsim::Sim>("powerrcsim", svtest::kController, std::vector<std::string>{"--tcp", "0"},
                                           inst_->Base() / "rcsim");
    ASSERT_TRUE(rcsim_->Ok());
    // Not the defaults (an hour; no notice at the start): a pass a minute,
    // the first acting on what it finds, as the outlet found off is
    // switched on.
    constexpr int kCycleMinutes = 1;
    constexpr bool kNotifyStart = true;
    ASSERT_FALSE(svtest::SaveGroup(kRoomGroup, kRoomComment,
                                   {{"127.0.0.1", "Webサーバー1号機", 0, 0, 0, "", 1, -1},
                                    {kUnresolvedHost, kUnresolvedName, 0, 0, 0, "", 1, -1},
                                    {"127.0.0.1", kOutletName, 1, 2, rcsim_->Port(), "Rc7secret", 1, 2}},
                                   kCycleMinutes, kNotifyStart)
                     .empty());
    ASSERT_FALSE(svtest::SaveGroup(kBranchGroup, kBranchComment,
                                   {{"127.0.0.1", "無停電電源装置", 1, 3, rcsim_->Port(), "Rc7secret", 0, -1}},
                                   kCycleMinutes, kNotifyStart)
                     .empty());
  }
  static std::string PowerLog() {
    const fs::path p = korv::logcore::LogFilePath("PowerMon");
    std::error_code ec;
    return fs::exists(p, ec) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  void TearDown() override {
    for (auto& p : started_)
      if (p && p->IsRunning()) p->Terminate(5000, SIGKILL);
    started_.clear();
    x_.reset();
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    svc_.reset();
    rcsim_.reset();
    names_.reset();
    systemd_.reset();
    TKorvRegDat::Reset();
    korv::test::UnmountAll(mounts_);
    ::unsetenv("XDG_CONFIG_HOME");
    inst_.reset();
  }
  std::string Log(const std::string& name) const {
    return korv::test::ReadFileBytes(inst_->Install() / "log" / name);
  }

  // KORV_WINDOW_GEOMETRY_ONLY: those programs alone, comma-separated (to
  // see one window's faults quickly); the run's own choice narrows it.
  bool Chosen(const std::string& program) const {
    auto in = [&](const std::string& list) {
      return ("," + list + ",").find("," + program + ",") != std::string::npos;
    };
    const char* only = std::getenv("KORV_WINDOW_GEOMETRY_ONLY");
    if (only && *only && !in(only)) return false;
    return only_.empty() || in(only_);
  }

  // What the programs printed on the screen of that width.
  std::string Programs(int width) const {
    return korv::test::ReadFileBytes(inst_->Base() / ("probe-" + std::to_string(width)) / "windows.out");
  }

  // The first-run list, each start once; the viewers that open another
  // program's window last.
  std::vector<WindowStart> Starts() const {
    std::vector<WindowStart> all = korv::test::MainWindowStarts(inst_->Install());
    for (WindowStart& w : korv::test::LauncherStarts(inst_->Install()))
      if (std::none_of(all.begin(), all.end(), [&](const WindowStart& m) { return m.argv == w.argv; }))
        all.push_back(std::move(w));
    std::stable_partition(all.begin(), all.end(), [](const WindowStart& w) { return !OpensAnother(w.program); });
    std::erase_if(all, [&](const WindowStart& w) { return !Chosen(w.program); });
    return all;
  }

  // Runs every window of the list under the probe on a screen of the given
  // size, a few at a time; every fault found, and the report of each start.
  std::vector<Fault> LookAtEveryWindow(int width, int height, std::map<std::string, std::string>& reports) {
    const fs::path dir = inst_->Base() / ("probe-" + std::to_string(width));
    fs::create_directories(dir);
    const fs::path screen = dir / "screen.json";
    korv::test::WriteFileBytes(screen, "{\"screens\": [{\"name\": \"probe\", \"x\": 0, \"y\": 0, \"width\": " +
                                           std::to_string(width) + ", \"height\": " + std::to_string(height) +
                                           ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}");
    const std::vector<WindowStart> todo = Starts();
    std::vector<Fault> faults;
    const size_t kBatch = 8;
    for (size_t at = 0; at < todo.size();) {
      std::vector<ProbeRun> batch;
      do {
        batch.push_back(Spawn(todo[at], dir / (std::to_string(at) + "-" + todo[at].program + ".txt"), kDialogs, screen));
        ++at;
      } while (at < todo.size() && batch.size() < kBatch && !OpensAnother(batch.front().start.program) &&
               !OpensAnother(todo[at].program) && std::none_of(batch.begin(), batch.end(), [&](const ProbeRun& r) {
                 return OneInstance(r.start.program, todo[at].program);
               }));
      for (ProbeRun& r : batch) Collect(r, reports, faults);
    }
    // The launcher again, with a start scheduled.
    const auto launcher =
        std::find_if(todo.begin(), todo.end(), [](const WindowStart& w) { return w.program == "traylauncher"; });
    if (launcher != todo.end()) {
      // Not the default: a new installation schedules nothing.
      EXPECT_TRUE(korv::test::ScheduleLauncherGroup("001"));
      // Not the default either: the group edited since the service started
      // (a net added, as the net editor saves one), so the launcher's start
      // asks whether to watch on while the service runs its older copy.
      EXPECT_TRUE(korv::test::WebAndImNet("0003"));
      ProbeRun r = Spawn(*launcher, dir / "scheduled-traylauncher.txt", kScheduledLauncher, screen);
      Collect(r, reports, faults);
    }
    // The net editor again, on the saved net.
    const auto editor =
        std::find_if(todo.begin(), todo.end(), [](const WindowStart& w) { return w.program == "chainedit"; });
    if (editor != todo.end()) {
      WindowStart net = *editor;
      net.argv.push_back(kEditedNet);
      ProbeRun r = Spawn(net, dir / "net-chainedit.txt", kExistingNet, screen);
      Collect(r, reports, faults);
    }
    return faults;
  }

  // One program of the list started under the probe, with its paths of the
  // table.
  template <size_t N>
  ProbeRun Spawn(const WindowStart& start, const fs::path& report, const DialogPath (&table)[N],
                 const fs::path& screen) {
    ProbeRun r{start, report};
    std::string steps;
    for (const DialogPath& d : table)
      if (r.start.program == d.program) steps += std::string(steps.empty() ? "" : ";") + d.path;
    korv::SpawnOptions o;
    o.env = {{"QT_PLUGIN_PATH", korv::test::WindowProbePluginPath().string()},
             {"QT_QPA_GENERIC_PLUGINS", korv::test::kWindowProbePlugin},
             {korv::test::kWindowProbeReportEnv, r.report.string()},
             {korv::test::kWindowProbeStepsEnv, steps}};
    for (const WholeList& l : kWholeLists)
      if (r.start.program == l.program) o.env.emplace_back(korv::test::kWindowProbeWholeEnv, l.list);
    if (x_) {
      o.env.emplace_back("QT_QPA_PLATFORM", "xcb");
      o.env.emplace_back("DISPLAY", x_->Display());
    } else {
      o.env.emplace_back("QT_QPA_PLATFORM", "offscreen:configfile=" + screen.string());
    }
    o.stdoutSpec = korv::StdioSpec::ToFile(screen.parent_path() / "windows.out", true);
    o.stderrSpec = korv::StdioSpec::ToFile(screen.parent_path() / "windows.out", true);
    if (!r.start.workDir.empty()) o.workingDir = r.start.workDir;
    korv::SpawnError err;
    started_.push_back(korv::Process::Spawn(r.start.argv, o, &err));
    r.process = started_.back().get();
    EXPECT_TRUE(r.process) << r.start.program << ": " << err.Message();
    return r;
  }

  // Waits for the probe's end in one program; its report and faults.
  void Collect(ProbeRun& r, std::map<std::string, std::string>& reports, std::vector<Fault>& faults) {
    if (!r.process) return;
    // Done when the probe says so, or when the program ended by itself
    // (a box was its window).
    const bool done = korv::test::WaitFor(
        [&] { return korv::test::ReadFileBytes(r.report).ends_with("\nend\n") || !r.process->IsRunning(); }, 150s);
    const std::string report = korv::test::ReadFileBytes(r.report);
    reports[r.start.program] += report;
    EXPECT_TRUE(done) << r.start.program << ": the probe did not end\n" << report;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("fault\t", 0) == 0 || line.rfind("missing\t", 0) == 0) faults.push_back({r.start.program, line});
    if (r.process->IsRunning()) r.process->Terminate(5000, SIGTERM);
  }

  void ExpectEveryWindowFits(int width, int height) {
    std::map<std::string, std::string> reports;
    const std::vector<Fault> faults = LookAtEveryWindow(width, height, reports);
    std::string text;
    for (const Fault& f : faults) text += f.program + "\t" + f.line + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults at " << width << "x" << height << ":\n" << text;
    // Each path opened what it opens (the tables follow the windows).
    std::vector<DialogPath> paths(std::begin(kDialogs), std::end(kDialogs));
    paths.insert(paths.end(), std::begin(kScheduledLauncher), std::end(kScheduledLauncher));
    paths.insert(paths.end(), std::begin(kExistingNet), std::end(kExistingNet));
    for (const DialogPath& d : paths) {
      if (!Chosen(d.program)) continue;
      const std::string& report = reports[d.program];
      const std::string opened = "opened\t" + std::string(d.path) + "\t";
      const auto at = report.find(opened);
      ASSERT_NE(at, std::string::npos) << d.program << " " << d.path << ": not walked\n" << report;
      const std::string titles = report.substr(at + opened.size(), report.find('\n', at) - at - opened.size());
      if (*d.opens == '\0')
        EXPECT_EQ(titles, "") << d.program << " " << d.path;
      else
        EXPECT_NE(titles.find(d.opens), std::string::npos) << d.program << " " << d.path << " opened " << titles;
    }
    // The lists read to act on, filled: every column reported, whole (a
    // cut one is a fault above), with the rows the service made.
    for (const WholeList& l : kWholeLists) {
      if (!Chosen(l.program)) continue;
      std::map<std::string, std::vector<std::string>> columns;  // title: its fields
      std::istringstream in(reports[l.program]);
      for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        if (f.size() >= 10 && f[0] == "column" && f[1] == l.view && f[3].find(l.list) != std::string::npos)
          columns[f[4]] = f;
      }
      ASSERT_EQ(columns.size(), 12u) << l.program << ": the filled list not looked at\n" << reports[l.program];
      auto widest = [&](const char* title) { return columns.count(title) ? columns[title][8] : std::string("(none)"); };
      EXPECT_EQ(columns["名称"][9], "4") << "the rows of both groups";
      EXPECT_EQ(widest("監視グループの説明"), kRoomComment);
      EXPECT_EQ(widest("名称"), kUnresolvedName);
      EXPECT_EQ(widest("場所"), kUnresolvedHost);
      EXPECT_EQ(widest("状態"), KORV_UNRESOLVED_TEXT);
      EXPECT_EQ(widest("電源制御結果"), "成功");
      EXPECT_EQ(widest("電源制御方法"), "起動");
      for (const char* time : {"状態確認時刻", "電源制御時刻"})
        EXPECT_EQ(widest(time).size(), std::string("2027/01/04 13:40:00").size()) << time << ": " << widest(time);
    }
    // Every window of the list was looked at.
    for (const WindowStart& w : Starts())
      EXPECT_NE(reports[w.program].find("window\tstart\t"), std::string::npos)
          << w.program << " showed no window\n" << Log(w.program + "dbg.log") << Programs(width);
  }

  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::vector<fs::path> mounts_;
  std::string only_;                          // the programs this run looks at, all when empty
  std::unique_ptr<korv::test::XServer> x_;    // the X server the programs show on, none: offscreen
  std::unique_ptr<korv::test::SystemdBus> systemd_;
  std::unique_ptr<korv::test::PrivateNames> names_;
  std::unique_ptr<devsim::Sim> rcsim_;
  std::unique_ptr<korv::Process> svc_;
  std::vector<std::unique_ptr<korv::Process>> started_;
};

TEST_F(WindowGeometry, EveryWindowAndDialogFitsA1024x768Screen) { ExpectEveryWindowFits(1024, 768); }

TEST_F(WindowGeometry, EveryWindowAndDialogFitsA1280x1024Screen) { ExpectEveryWindowFits(1280, 1024); }

// The lists with their entries at full size, on a real X server of
// 1280×1024: the toolkit's fonts and window frames as on a desktop.
TEST_F(WindowGeometry, TheListsShowTheirEntriesWholeOnAnXScreen) {
  fs::create_directories(inst_->Base() / "x");
  x_ = std::make_unique<korv::test::XServer>(inst_->Base() / "x", "1280x1024x24");
  ASSERT_FALSE(x_->Display().empty()) << "Xvfb did not start";
  only_ = kListPrograms;
  ExpectEveryWindowFits(1280, 1024);
}

}  // namespace
