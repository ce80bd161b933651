// The deliberate non-default settings of test installations, each with its
// reason. A test never writes or removes what `korvinit create` writes by
// hand (the fixture rule, tests/support/fixturerule, fails on one that
// does): it calls one of these, so each departure from the default
// installation is named here once.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korv/registry.h"

// What tests write beyond the default installation. korvinit create makes
// what the programs read; a test writes a file or registry value the
// installation does not hold only where a line here allows it, with its
// reason (the fixture rule fails on any other write, and on a line no test
// needs any more): a comment line "allow <file|registry> <pattern>: <reason>",
// the reason going on over comment lines indented further. In a pattern '*' is
// a run within one part of a path or key, "**" any run of parts, {a,b} either
// of two; a registry pattern not from the hive on is below the product key,
// "<key> <value>" for a value, "<key>" for a key made or removed.
//
// Programs.
// allow file program/*: stand-ins of the built programs, a recording or failing one or the built program copied where
//   the service starts it: the fixture's installation has no program links (tests run the programs from the build)
// allow file program/ovw/*: the node manager plugin a test builds, in the folder the settings name for it
// allow file consolier/{program/*,deskresident}: stand-ins of the desktop agent's programs, for the same reason
// allow file program/korvane.ini: the remote command permissions of the test's own: a new installation allows remote
//   requests to run no command
// allow file program/{regtool,nhlampdrv}.ini: the settings a tool reads beside its program (the registry tool's
//   key list, the network lamp driver's lamps), a new installation having none
//
// The service's own files: what the notification service and its monitors
// make at their start or while they run, which a test of a program that
// reads them puts in place when it runs without the service.
// allow file service/lib/**: the service's copy of the settings, which the service makes from lib at its start
// allow file service/{korvnstk.ini,korvnstk.res,korvusnt.ini,korvsreg.ini,nrb.dat,ringid.dat,netmon_hd.dat}: the
//   service's state: the notices' numbering, the user notification table, its settings file written from the
//   registry at its start, the requests kept over a stop, the callers of the call-in list, the network holds
// allow file service/{notice*,temp}/**: the notification stack's records and the service's work folder
// allow file service/nrbnumbers.dat: the request-number book an earlier build wrote, put in place to test the
//   upgrade that reads it
// allow file service/nrbjournal.dat: the request journal a start wrote, emptied and its earlier content put back,
//   as a restore of an old copy does, to test that no request of it goes out again
// allow file service/lineanswers/*.dat: the line daemons' records of the answers they gave, which a daemon
//   writes as it answers
// allow file service/korvinflight.dat: the entries an orderly stop left with their block out, which that stop writes
// allow file service/rest{drv,file,msgm}.dat: the monitors' hold lists, which an operator's hold makes
// allow file service/powermonrest.dat: the power monitor's hold list, which an operator's hold makes
// allow file service/{ap,callmemail,callmemsger,rule}.txt: message and access point files of the test's own in the
//   service folder, named by its own settings
// allow file service/data/aliaslst.dat: the service's copy of the alias list, stale, for the restore that renews it
// allow file service/{lib,data}: the service's folders replaced by links elsewhere, which a restore does not follow
// allow file service/data/nifty/**: the pager network's mail service scripts of the test's own, for a site that mails
//   through it (a new installation mails itself)
//
// The test's own settings in lib: what an operator's editors make.
// allow file lib/group/**: the test's own groups, nets, users and user groups beside the installed group 001 and
//   demo user, and the settings files their items name
// allow file lib/{calender,schedule}/**: calendars and schedules of the test's own beside the common ones
// allow file lib/{devmon,diskcapmon,drvmon,filemon,inputchk,mailchk,mdetect}/**: a monitor's groups and watched items
//   of the test's own: a new installation watches nothing
// allow file lib/{msgmon,netmon,powermon,procmon,snmpmon,srvcmon,websrvmon}/**: the same for the other monitors
// allow file lib/command/cmddef1.ini: the telephone command numbers of the test's own: a new installation has none
// allow file lib/kvnnthld.ini: the notification holds, which an operator's hold makes
// allow file lib/*: files of the test's own directly in lib: message, variable and code files its settings name
//   (letters, alias lists, the pager companies' code tables), the files of the INI, profile and record classes' own
//   cases, files the backup, the cabinet and the web console's file commands carry or leave, and a file or link in
//   the place of a folder for a case of the error it causes
// allow file lib/{data,list,memo,one,road,sub}/*: files of the test's own in folders of its own, which the web
//   console's file commands list, fetch, put and remove
// allow file lib/probe/gone.dat: a file of the test's own in a folder of its own, which the operator removes after
//   a start: the service's next copy of lib drops it
// allow file lib/network/other.dat: a file of the test's own beside the installed network.dat, which the cabinet leaves
// allow file lib/mtamon/*: the mail transfer's settings of the test's own (its receive ports, relay servers and short
//   bounds, in MailTransfer/Lib/MTAMon, whose folder the source does not show)
//
// Files a test hands to a program.
// allow file temp/**: the installation's work folder: message texts, pictures, sounds and lists handed to a program
//   there as the programs that make them put them
// allow file mail/{inbox,outbox,senderrmail,senderrorbox,tempagent,temppop3,trashbox,一時受信}/**: mails of the
//   test's own in the product's boxes, which a case reads, sends, moves or deletes
// allow file mail/dirlink: a link of the test's own in the box folder, which the agent window's move does not follow
// allow file mail/schedule.dat: the agent's schedule of the mails it sends, which the message view clears up
// allow file mconf/**: mail confirmation records, memos and subjects of the test's own, for the viewers and the
//   confirmation library
// allow file {log,consolier/log}/**: logs of the test's own, for the viewers, the collection and the file removal
// allow file record/**: statistics records of the test's own, for the viewers and the collection
// allow file image/motion/**: recorded pictures of the test's own, for the picture viewers
// allow file data/*: files of the test's own in the data folder: message, picture, sound and report files its
//   settings name, and the lists a case reads (the viewer users, alias, address and pager tables, the DNS roots)
// allow file data/big/*: many files of the test's own in a folder of its own, which the cabinet packs
// allow file data/mine/*: an operator's own message files and attachments in a folder of their own, which the
//   monitors' commands name, so that the request goes out with copies and leaves these in place
// allow file data/applications/*: desktop entries of the test's own, for the open-with choice
// allow file data/script/*/guidance/*: guidance texts of the test's own beside a script's installed ones
// allow file data/template/*: message templates of the test's own beside the installed ones
// allow file v3/etc/*: the cloud commands' settings of the test's own (its peer's address, account and token) and
//   the message texts they send
//
// Registry: keys of the test's own beside the installed ones.
// allow registry Setting\Port\*: the test's own lines (serial, modem, pager, TP and IP ports, and names a port list
//   must refuse): a new installation has none
// allow registry Setting\IPPhone\SipUA\ServerInfo*: the SIP servers of the test's own peers: a new installation
//   names none
// allow registry Setting\IPPhone\SipUA {SipOwnPortFix,SipOwnPort}: a fixed own SIP port, for a start that finds it
//   held: a new installation takes the first free port of its range
// allow registry Setting\IPPhone\CTBox{*,\*}: the CT boxes of the test's own and their list
// allow registry Setting\CTLine{*,\*}: the CT line cards of the test's own (a site with a card): a new installation
//   has none
// allow registry Setting\ViewMonitor\Camera{*,\*,\*\*}: the cameras of the test's own watch servers
// allow registry Setting\Agent\*: agent functions of the test's own beside the installed ones
// allow registry Setting\Record\*: record kinds of the test's own, which the installation does not list, and values of
//   a kind a case leaves unnamed
// allow registry Setting\Log\{Extra,Zeta}*: log kinds of the test's own, which the installation does not list
// allow registry Setting\MsgMon\App1*: a watched application log of the test's own
// allow registry Setting\PokeBell\Docomo6*: a pager company of the test's own beside the installed ones
// allow registry Setting\NIFTY\Road\*: the pager network's road script of the test's own mail service account
// allow registry Setting\CustomFile\{AliasList,FaxCoverSheet,NiftyAp,PokeBellOkMsg,TestOnlyKind}*: custom files of
//   kinds the installation does not list, named by the test
// allow registry Setting\{ImageViewer,Typed}: keys of the test's own, for a reader's or a restore's case of them
// allow registry Setting\{Nested,Added,Before}**: keys of the registry restore's own cases, which it carries, adds or
//   renews
// allow registry ProductsInfo hkey_local_machine\**: the registry restore's lists of keys it leaves out and removes
//   (ExcludeImportItem, DeleteRegItem below ProductsInfo), their values named by key paths
// allow registry Test: a key of the test's own below the product key, for the helpers' own cases
// allow registry Sentrova\PathName ImageDirectory: the camera recorder's picture folder (its own key, which korvinit
//   does not write)
// allow registry Service\*\Inhibit**: the monitors' holds, which an operator's hold makes
//
// Registry: values a new installation leaves to the programs' own defaults,
// which a test sets to reach a case, or to its short waits and its own
// ports.
// allow registry Config {modemtime,ringtime,ring#dletime,spacetime,dial#dletime,modemretry,connecttime,dretrytime}: the
//   line daemon's waits shortened
// allow registry Config {delayedtime,atdvcontime,devmonrestime,ring1,ring2,ring3,tpconnecttime}: the same
// allow registry Config tpconnectresponcetime: the same
// allow registry Config {responsewaittime,reconnectioncount,reconnectioninterval,tp_waitno,tp_waittime}: the same
// allow registry Config {pokebelllinecuttime,pokeresetcmd,pokerestartival,fax_max,flow_start,debug}: the pager line's
//   and the fax's waits and switches
// allow registry Config {pc_ftpsleep,pc_login_limittime}: the message harbor's waits
// allow registry Config {currentgroupid,maininterval,prefix,suffix}: the service's current group and the keyword
//   reader's own cases
// allow registry Config {fmon_tryopencnt,fmon_tryopeninterval,ping_retry,prvcmdrun}: the monitors' retries and their
//   command switch
// allow registry Config {exchangeserver,exchangeurl}: the POP3 client's Exchange server of the test's own peer
// allow registry Mail\Config {connecttimeout,io_timeout,mailretryinterval}: the mail programs' waits shortened
// allow registry Mail\Setting {connecttimeout,mailmon_seqno}: the mail monitor's wait and its sequence number
// allow registry Setting\IPPhone {devtype,waitforcallcomplete}: the telephone device kind and its wait
// allow registry Setting\IPPhone\SipUA {intervalbeforeinvite,intervalbeforeserverswitch,maxiptelnotify,sendinterval}:
//   the SIP user agent's waits and limit
// allow registry Setting\IPPhone\SipUA {networkrecvwaittime,recvwaittime,waittimebeforeplay,usepresence}: the same
// allow registry Setting\IPPhone\SipUA {rtpownport,rtpownportfix,sipownportmax,sipownportmin}: the user agent's own
//   free ports (tests side by side cannot share one)
// allow registry Setting\IPPhone\SipUA {sipownserveraddr,sipownuripassword}: the user agent's own address and password
// allow registry Setting\DevMon {connecttimeout,iotimeout}: the device monitor's waits shortened
// allow registry Setting\DesktopLamp {maxwaittime,mincharsize}: the desktop lamp's wait and text size
// allow registry Setting\DisplayBoard {*#*,convtype,phnsused,vsplit,comport}: the display board's positions, converter,
//   split and line
// allow registry Setting\FileMon {backuperrorretrynum,backuperrretryinterval,forcedcopyandmove,runningffmove}: the file
//   monitor's backup retries and move switches
// allow registry Setting\FileMon {currentdesktoppath,currentmydocumentspath,currentusername,excludedir,excludefile}:
//   the file monitor's user folders and exclusions
// allow registry Setting\FileMon\ExcludeFolder\{System,User} *: the file monitor's excluded folders
// allow registry Setting {agentpassword,networkport,serveraddress,lampdispauto,showsuspendtabonopconsole,eventconfviewused}:
//   the desktop console's and the operation console's password, port, the server a desktop agent of the test's own
//   takes requests from, and switches
// allow registry Setting {fax_fontsiz,fax_mergin,fax_speed,fax_vres}: the fax pages' layout and line
// allow registry Setting {installpath,pop3mongroupmax,script_callin,script_callout,scriptpath_callout}: an installation
//   folder, a limit and the line daemon's scripts of the test's own
// allow registry Setting\GPSReader gps_area: the GPS reader's area
// allow registry Setting\Log {multiid_mailused,multiid_voiceused}: the message ID switches
// allow registry Setting\Log\Smain $LogFontName: the log viewer's font of a kind
// allow registry Setting\MailChk convmailmode: the mail conversion's mode
// allow registry Setting\MsgMon {$dontnotifyid,$dontnotifyid_cmd}: the message monitor's held IDs
// allow registry Setting\NoNotify allstop: the desktop console's stop of all notices
// allow registry Setting\Other {$livelogviewdbgmode,$notallowedsynchronize,filedelcmdcommand,speechmaxpath}: the log
//   viewer's debug mode, the synchronisation refusal, the file removal's command and the speech path limit
// allow registry Setting\Other\{DiskcapMon,MlMon,SrvcMon,SyslogSetting}*: the monitors' and the syslog command's values
// allow registry Setting\StopOperation stopwhenopen: the stop when a window is open
// allow registry Setting\Talk *: the desktop agent's speech switches
// allow registry Setting\SoundPlay StopSndpl: the sound player's stop, as a stop request leaves it
// allow registry LampKeeperISA {rshtimeout,rshretrycount,rshretryinterval,rshcommandname}: the relay lamp's remote
//   shell waits, retries and command, for the test's own peer
// allow registry Setting\UsersWin sortnone: the user window's order
// allow registry Setting\Window marker: a window's place a backup carries
// allow registry Setting\WebSvrPosition{, websvrposition, ownwebposition}: the web console's address of the test's own
//   peer
// allow registry ProductsInfo\ProductOption{, ipv6enable, specifygroupid}: the product options a case switches on
// allow registry ProductsInfo {aliasproductname,installdatehist}: product texts a case gives

namespace korv::test {

// Also one of them, declared beside TempInstallation since most road tests
// need it: UseOwnAgentPort (fixture.h), the agent's own free port.

// The SMS service reached by mail ("インターネットメール") made the current
// pager service, with its centre's address, as the settings window saves it
// (through the environment classes: a test that calls it links envdata); a
// new installation pages through none.
bool SmsCentreByMail(const std::string& centreAddress);

// Mail goes to the test's own SMTP sink (`network.dat` [MServEntry_0]
// SMTPServer and SMTPPort): the sink listens on a free port, since tests
// side by side cannot share the example's 2525.
bool UseMailSink(const std::filesystem::path& install, int port, const std::string& host = "127.0.0.1");

// Confirmation by web page possible (`network.dat` [Mail_Confirm]
// Web_DomainName, the host the confirmation link names): a new installation
// names none, so none of its mails asks for a confirmation, and a test of a
// confirmation mail's road needs one.
bool UseWebConfirmation(const std::filesystem::path& install, const std::string& domain);

// A standard message kind given a file of the operator's own text
// (`Setting\CustomFile\<kind>` CustomFileName "data\Template\<file>", the
// file in data/Template and service/data/Template, CP932 with CR LF as the
// installer writes them; the installed file stays): for a test that checks
// each substitution word filled in, or a line the standard text lacks. false
// when the kind is no standard one or the file is the installed one.
bool OwnMessageText(const std::filesystem::path& install, const std::string& kind, const std::string& file,
                    const std::string& utf8);

// A standard message kind pointed at a file of the operator's own naming
// (`Setting\CustomFile\<kind>` CustomFileName, relative to the folder its
// reader starts from): for a test that follows an operator's own choice.
bool UseOwnMessageFile(const std::string& kind, const std::string& relative);

// The IP telephone service's call-out script read from a test's own BOX
// folder (`Setting` ScriptPath_IPTelCallout; the folder is made): for a test
// whose BOXes drive one case, beside the installed script.
bool UseOwnCalloutScript(const std::filesystem::path& folder);

// A SIP server set up (`Setting\IPPhone\SipUA\ServerInfo1` ServerAddr;
// nobody need answer there): a new installation names none, so the service
// does not start the IP telephone service, and a test of that service within
// the whole service tree needs one.
bool UseSipServer(const std::string& address);

// The modem set-up index of the test's own (data/modeminf/msetup.ini and its
// service copy, written whole, CP932 with CR LF) in place of the installed
// one: entries by maker and model and their sections, for a case of the
// lookup, of a section's keywords and commands, or of a modem the index
// does not know.
bool OwnModemSetupIndex(const std::filesystem::path& install, const std::string& utf8);
// A port's own additions (section "setmodem_com<port>" of msetup.ini, the
// keyword lines "CONFIG<n>" and command lines "AT<n>" given in order, the
// rest of the installed file kept): a new installation adds nothing for a
// port, and a case needs a keyword of its own on one line only.
bool OwnModemPortSetup(const std::filesystem::path& install, int port, const std::vector<std::string>& configs,
                       const std::vector<std::string>& commands = {});

// A record kind switched on (`Setting\Record\<kind>` CycleType, 1 for daily
// files, and NumberType), in the folder and under the name the installation
// gives it: a new installation records nothing, and the test reads what a
// program records.
bool RecordsOn(const std::string& kind, uint32_t cycleType = 1, uint32_t numberType = 0);

// A period of the POP3 client set (`Mail\Setting` <period>Type and
// <period>Times, period "ServerDeleteCycle" or "RefreshMsgID"; type 1 is
// days): a new installation never deletes mail from the server nor rebuilds
// the message-ID history, and the test checks the one it sets.
bool UseMailPeriod(const std::string& period, uint32_t type, uint32_t times = 0);

// A value of the default installation removed (key below the product key):
// for a test of the error its absence causes.
bool RemoveDefaultValue(const std::string& subKey, const std::string& name);

// A key of the default installation removed with all below it (below the
// product key): for a test of what a program does without it.
bool RemoveDefaultKey(const std::string& subKey);

// A folder of the default installation removed with all in it (relative to
// the installation folder): for a test that lists only files of its own.
bool RemoveDefaultFolder(const std::filesystem::path& install, const std::filesystem::path& relative);

// A file of the default installation removed (relative to the installation
// folder): for a test of the error its absence causes.
bool RemoveDefaultFile(const std::filesystem::path& install, const std::filesystem::path& relative);

// A camera definition given a network address (`MDMonDat_<n>.dat` [Camera]
// NetworkCameraAddress): the product's own cameras are on a serial line and
// have none, and a hold by address (`suspendcmd -c`) needs one.
bool CameraAtAddress(const std::filesystem::path& definition, const std::string& address);

// A user who logs in to the operation commands with a PIN (`userlib.dat`
// [<user>] password, the PIN in the stored cipher, in the settings' and the
// service's copy): a new installation has no user with one, and a road
// through a command that asks for the login needs one.
bool OperatorWithPin(const std::filesystem::path& install, const std::string& user, const std::string& pin);

// The desktop agent switched on here (`ProductsInfo` `ConsolierUsed` 1): a
// new installation has it off until someone turns it on with deskagentctl.
inline bool DesktopAgentInUse() {
  std::unique_ptr<reg::Key> info;
  if (reg::Key::Create(std::string(reg::kProductRoot) + "\\ProductsInfo", info) != reg::Status::Ok) return false;
  return info->SetDword("ConsolierUsed", 1) == reg::Status::Ok;
}

// The desktop agent's port in place of the installed one: a port of the
// test's own, or one chosen to clash with another setting.
inline bool UseDesktopAgentPort(uint32_t port) {
  std::unique_ptr<reg::Key> setting;
  if (reg::Key::Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Consolier\\Setting", setting) !=
      reg::Status::Ok)
    return false;
  return setting->SetDword("NetworkPort", port) == reg::Status::Ok;
}

// Service, class library, common library and cloud tests.

// A file of the group settings given the test's own text in place of what
// korvinit made (its demo group 001 and user "demo", the base calendar with
// Sundays off, the base schedule with no hour closed): group.<nnn> and
// userlib.dat in lib/group, calgrp.000 in lib/calender, schgrp.000 in
// lib/schedule, or the service's copies of them. For the nets, users, closed
// hours or days off a case walks. Written CP932 with CR LF, as the group
// editors save them; false for a file outside those folders.
bool OwnGroupFile(const std::filesystem::path& file, const std::string& utf8);
// One value of the test's own written into such a file, the rest of it kept
// as korvinit made it (its demo user and net stay beside the test's).
bool OwnGroupValue(const std::filesystem::path& file, const std::string& section, const std::string& key,
                   const std::string& value);

// The product's port list (`services` in the system root) given the test's
// own lines in place of the installed one: the agent on a port of the
// test's own (tests side by side cannot share one), or the entries a case
// of the list's reader needs. Empty lines: the list removed, for a case
// without it.
bool UseOwnServicePorts(const std::filesystem::path& sysroot, const std::string& lines);

// The agent password set (`lib/Network/network.dat` [Common] Password, as
// stored, enciphered): a new installation has no default secret, so every
// request of the agent and the desktop console stays refused until one is
// typed; a test of an accepted request needs one.
bool AgentPasswordSet(const std::filesystem::path& install, const std::string& enciphered);

// The watched-service check's mail text of the test's own (`$alivechk.txt`
// in data/Template and service/data/Template) in place of the installed
// one: a marker line the test's peer looks for.
bool OwnAliveCheckText(const std::filesystem::path& install, const std::string& utf8);

// The installation run as the standby of a main (`lib/Network/network.dat`
// [Common] UseStandby 1, MainKorvAddr, PortNo): a new installation runs
// alone, and the test's main is a peer of its own on a free port.
bool StandbyOfMain(const std::filesystem::path& install, const std::string& mainAddr, const std::string& port);

// The installation's own network address (`lib/Network/network.dat` [Own]
// Addr; installed empty): a relaying installation names itself as the
// sender of its request mails, and refuses to write one without it.
bool OwnNetworkAddress(const std::filesystem::path& install, const std::string& addr);

// The message-ID rules' common part of the test's own
// (`<folder>/MsgMon/korcalme.dat`, the service's copy or the editors' lib,
// the bytes as stored) in place of the installed one: the notification
// kinds and destinations a case of the rules needs.
bool OwnMessageIdCommon(const std::filesystem::path& install, const std::string& bytes,
                        const std::filesystem::path& folder = "service/lib");

// Messages forwarded to the test's own syslog receiver (`Setting\Syslog`
// UseSyslog 1, SendToType 0, SendTo, PortNo): a new installation sends none.
bool UseSyslogReceiver(const std::string& host, const std::string& port);

// syslogcmd's default port (`Setting\Other\SysLogSetting` Port) the test's
// own receiver's: the machine's port 514 is not the test's to take.
bool UseSyslogCommandPort(uint32_t port);

// A speech value stored as the speech settings store it, for a case of a
// store that waits for the next start: the voice's speed (`Zoradozerez`
// Speed beside the product key), the TP reading's repeat count
// (`Setting` TpRepeatCount), and a value of the same name below the product
// key, which is no speech setting.
bool OwnSpeechSpeed(uint32_t speed);
bool OwnTpRepeatCount(uint32_t count);
bool OwnSpeedBelowTheProductKey(uint32_t speed);

// An administrator named (`Setting` `Admin User Name`): a new installation
// names none, and the case needs one (whom the administrator's notices
// reach, whose rights a program checks).
bool UseAdministrator(const std::string& name);

// Another product model (`ProductsInfo` ProductModel; a new installation is
// model 1): for a case of what a program does on that model (a network
// model's data calls, a relay's sender, a desktop model's frames).
bool UseProductModel(uint32_t model);

// A value of the default installation given another value or another type
// (key below the product key, made when missing): for a case of the branch
// a reader takes on a value other than the installed one (another product
// model, a setting switched on, a limit, a wrong type).
bool ChangeDefaultValue(const std::string& subKey, const std::string& name, uint32_t value);
bool ChangeDefaultValue(const std::string& subKey, const std::string& name, const std::string& value);
// Mail sent through the pager network's mail service over a line
// (`Setting\NIFTY` UseSendMail 1): a new installation sends mail itself.
bool MailThroughPagerService();

// The pager network's mail service account (`Setting\NIFTY` UserName,
// Password as stored, enciphered, AreaCode, MaxAp, RoadName): a new
// installation has none, and a case of mail through the service logs in.
bool PagerServiceAccount(const std::string& user, const std::string& enciphered, const std::string& areaCode,
                         uint32_t maxAp, const std::string& roadName);

// The same below the desktop agent's key.
bool ChangeDesktopAgentValue(const std::string& subKey, const std::string& name, uint32_t value);
bool ChangeDesktopAgentValue(const std::string& subKey, const std::string& name, const std::string& value);

// A pager company of the test's own (`Setting\PokeBell\<company>`, beside the
// installed companies): the kind, lengths, medium and centre a case sends
// through.
bool OwnPagerCompanyValue(const std::string& company, const std::string& name, uint32_t value);
bool OwnPagerCompanyValue(const std::string& company, const std::string& name, const std::string& value);

// Window tests.

// A lamp converter or relay of another maker (`Setting` ConverterCorp or
// RelayCorp; the installation's are 1): for a window whose commands, pages
// or offers differ by maker.
bool UseConverterMaker(uint32_t kind);
bool UseRelayMaker(uint32_t kind);

// A display board of another model (`Setting\DisplayBoard` BoardModel; the
// installation's is 2): for a page or a run that differs by model.
bool UseBoardModel(uint32_t model);

bool UseProductName(const std::string& name);

// The operation console's hold page shown (`Setting`
// ShowSuspendTabOnOpconsole 1; a new installation has no value, which hides
// it): for a test of the hold and release views.
bool ShowConsoleHoldPage();

// A start of the given net group scheduled in the tray launcher, saved by the
// launcher's own data class as its dialog saves it (once, on 31 December
// 2099 at 20:00, so no check ever starts it; a new installation schedules
// nothing, and the launcher then opens in define mode): for a look at the
// launcher in monitor mode and at its way back to define mode. The caller
// links korvlauncherdata.
bool ScheduleLauncherGroup(const std::string& group);

// A net of group 001 holding a Web item (title "Web通知") and an IM group
// item (title "IM通知", to the installed demo user by telephone 1), saved
// by the class library as the net editor saves a new net (`lib/group/
// group.001` [<net>], the IM item's addressees in its SIPIMGRP_ file): the
// editor has no button adding these kinds; their dialogs open only on an
// existing item. The caller links korvclasslib, on a registry whose
// installation korvinit made.
bool WebAndImNet(const std::string& net);

// A capacity of the settings other than the installation's (`Setting`
// $UserMax, $NetIDMax, $NetGroupMax or $UserGroupMax): a small one to reach
// the refusal at the limit, or more than the one user group a new
// installation shows, for the lists of several. false for another name.
bool UseCapacity(const std::string& name, uint32_t n);


// The pager services of the test's own in place of the installed ones
// (`Setting\PokeBell\<key>` DispName, Index from 1 in the order given,
// MediaType 1, no suffix, no wait, no length limit): for the lists and
// choices of a known set.
bool OwnPagerServices(const std::vector<std::pair<std::string, std::string>>& keysAndNames);

// A log of the installation's list left out of the log viewer
// (`Setting\Log\<log>` ShowLogViewer 0; the installation shows them all):
// for the catalogue that lists only the shown ones.
bool LogLeftOutOfViewer(const std::string& log);

// The program the windows open a text with (`Setting` ShowProgramName; the
// installation's names a desktop editor): a test's own program that
// records what it was handed.
bool UseTextViewer(const std::filesystem::path& program);

// dialcmd's refusal switched on or off (`Setting` ErrDialcmdNoSrvc or
// ErrDialcmdRunSrvc; the installation's 0 lets it notify): on for the box a
// window shows when dialcmd refuses, off on a site's settings that refuse.
// false for another name.
bool UseDialcmdRefusal(const std::string& name, bool refuses);

// The product's log folder elsewhere (`Setting\Log` LogFolder; the folder is
// made): the test's own, or the installation's on a whole configured site's
// settings, whose export names the site's system folder.
bool UseLogFolder(const std::filesystem::path& folder);

// The lamp programs' log folder elsewhere (`LampKeeper` and
// `LampKeeperNET` "log file path"), for the same reason.
bool UseLampLogFolder(const std::filesystem::path& folder);

// The image folder elsewhere (`Setting\ImageFiles` ImageDirectory), for the
// same reason.
bool UseImageFolder(const std::filesystem::path& folder);

// The image logs' cycles (`Setting\ImageFiles` MotionCycleType,
// CaptureCycleType and CaptureRefreshCycle; the installation's 1, 1 and 5):
// for the page that shows and saves them.
bool UseImageLogCycles(uint32_t motionCycleType, uint32_t captureCycleType, uint32_t captureRefreshCycle);

// The greeting of calls out and in (`Setting` OpeningCallout and
// OpeningCallin; a new installation has none): a file of the test's own,
// which the telephone page checks to exist.
bool UseOpeningGreeting(const std::filesystem::path& file);

// The GPS reader's support (`Setting\GPSreader` GPSsuport; the
// installation's 0): on a site's settings that have it, switched off for
// the page's absence.
bool UseGpsSupport(uint32_t support);

// The syslog forwarding's mode (`Setting\Syslog` $SyslogEnabled; the
// installation's 2): for the page that shows only in some modes.
bool UseSyslogMode(uint32_t mode);

// The message-ID rules of the test's own (service/lib/MsgMon/korcalme.dat,
// utf8 written CP932 with CR LF): a new installation has no rule, and a
// test of a message forwarded needs one.
bool OwnMessageIdRules(const std::filesystem::path& install, const std::string& utf8);

// A net dialcmd takes a request for (`group.<nnn>` [<net>] Count 1 and the
// group's [Setting] Name "g", in lib/group), with no destination: for a test
// of what dialcmd accepts or refuses, not of a call-out.
bool RequestableNet(const std::filesystem::path& install, const std::string& group, const std::string& net);

// A settings file copied into the service's folder (service/<relative>), as
// the service's start does: for a program that reads the service's copy,
// run without the service.
bool ServiceCopyOf(const std::filesystem::path& install, const std::filesystem::path& relative);

// The other way round: the service's copy (service/<relative>) copied over
// the settings' file, for a road whose peers were written into the
// service's copy and run by a service that copies the settings at start.
bool SettingsLikeServiceCopy(const std::filesystem::path& install, const std::filesystem::path& relative);

// The net lamp program's folder elsewhere (`Setting\Other` NetlampcmdPath;
// the installation's program folder): a folder named only, for the paths a
// window reads.
bool UseNetLampFolder(const std::string& folder);
// The serial lamp program's folder elsewhere (`Setting\Other`
// LampmancmdPath; the installation's program folder), for the same reason.
bool UseSerialLampFolder(const std::string& folder);

// Network monitoring of another kind (`Setting\NetMon` NetMonType and
// NetMonAction; the installation pings and notifies): type 0 watches
// through the node manager, action 1 by its actions, for the pages and
// files of a site that has one.
bool UseNetMonitorKind(uint32_t type, uint32_t action);

// The node manager's plugin named (`Setting\NetMon` NetMonOVW_DLLpath; the
// installation names none, having no node manager).
bool UseNetMonitorPlugin(const std::string& path);

// Network monitoring looked at often (`Setting\NetMon` NetMonIvalTime and
// NetMonTimeOut, seconds; the installation's 180 and 3): a road test waits
// for a ping's result in seconds.
// A timeout of 0 keeps the installed one.
bool NetMonitorEvery(uint32_t intervalSeconds, uint32_t timeoutSeconds = 0);

// Mail sent without the senders' shared lock (`Mail\Setting` ProcessLock
// 0; the installation's 1 makes each sender wait for the others' named
// mutex): the test drives one sender straight against its peer.
bool MailSendsUnlocked();

// The mail agent's waits shortened (`Mail\Config` WaitForTerminationCheck
// 100 ms, WaitingForBox 1, FindCycleNumber 2, WaitTimeForOutWaitingBox 1,
// OutWaitingBoxLookUpTimes 1, OutWaitingBoxLookUpNumber 30): with the
// installation's waits of seconds a test of mail passing between agents
// would take minutes.
bool MailAgentQuick();

// A message box of the test's own (`Mail\Path\MsgBoxFile\<key>` FolderName,
// relative to the box folder, and ShowWindow, 2 for hidden): for the box
// tree the viewer builds.
bool OwnMessageBox(const std::string& key, const std::string& folder, uint32_t show);

// The agent's message box folder elsewhere (`Mail\Path` MsgBoxPath): a
// folder that is missing, for the question to make it, or the test's own.
bool UseMessageBoxFolder(const std::filesystem::path& folder);

// The desktop agent never used here (`ProductsInfo` ConsolierUsed 0 and no
// ConsolierUsedBak): a new installation has it switched off but once used,
// and a check that only the never-used state lets pass needs this one.
bool DesktopAgentNeverUsed();

// The desktop agent switched off again after a test switched it on
// (`ProductsInfo` ConsolierUsed 0, as the installation has it).
bool DesktopAgentSwitchedOff();

// The desktop agent's switch in a state of the test's table (`ProductsInfo`
// ConsolierUsed and ConsolierUsedBak, each set or absent, and VersionHist,
// the installation's "01.00.A" or an older history): for the states the
// agent's control reads and writes.
bool DesktopAgentState(std::optional<uint32_t> used, std::optional<uint32_t> bak, const std::string& versionHist);

// The desktop agent's folder named otherwise (`Consolier\PathName`
// InstallPath): a folder outside the test, as a site whose agent is
// installed elsewhere, or blanks, as a site without the agent.
bool DesktopAgentInstalledAt(const std::string& folder);

// The agent's own address set (`network.dat` [Own] Addr; a new
// installation names none until the operator types it): for the standby
// and the agents' mail between them.
bool UseOwnAddress(const std::filesystem::path& install, const std::string& address);

// The lamp keeper's folder key removed (`LampKeeper\0100`, below the maker's
// key): for the start's word on how to name the lamp command.
bool RemoveLampKeeperFolder();

// The web monitor's filter template of the test's own
// (data/Template/webmonfil.dat, the bytes as given) in place of the
// installed one: for the editor's list read from a known file.
bool OwnWebFilterTemplate(const std::filesystem::path& install, const std::string& bytes);

// The agent command template (data/Template/$execagnt.txt) given a text of
// the test's own in place of the installed one (CP932, CR LF, as the
// installer writes it): for a test that checks each variable of the current
// request filled in.
bool OwnAgentCommandTemplate(const std::filesystem::path& install, const std::string& utf8);

// The installation folder stored as a number (`0100\PathName` PATH00 a
// DWORD 1 in place of its path): for the error of a registry that cannot be
// read.
bool InstallPathAsNumber();

// The agents' shared secret (`network.dat` [Common] Password, enciphered, in
// lib/Network): a new installation has none, so requests stay refused until
// one is typed, and a test of the desktop agent's road needs a test secret.
bool UseAgentSecret(const std::filesystem::path& install, const std::string& secret);

// The retry interval's notice ticked away (`network.dat` [Common]
// ShowIntervalConfMsg 0; a new installation shows it at each save of the
// agent's general page): for a test that saves the page without it.
bool IntervalNoticeSeen(const std::filesystem::path& install);

// Mail servers switched off (`network.dat` [MailServer] Use 0; the
// installation uses its one): for the pages and checks that skip the mail
// part without them.
bool MailServersOff(const std::filesystem::path& install);

// The mail server on another machine (`network.dat` [MServEntry_0]
// SMTPServer 192.0.2.1, a documentation address nothing answers on; the
// example installation's is its own sink on 127.0.0.1): the mail monitor
// relays a mail of an MTA box only while no configured server is this
// machine, which would take the relayed mail back in.
bool MailServerElsewhere(const std::filesystem::path& install);

// A file of the default installation put aside (renamed to <name>.away,
// relative to the installation folder) and back: for the error a window
// shows while it is unreadable, then the same window once it is back.
bool DefaultFileAside(const std::filesystem::path& install, const std::filesystem::path& relative);
bool DefaultFileBack(const std::filesystem::path& install, const std::filesystem::path& relative);


// The test's own users, user groups and call-out nets (a file of
// lib/group: group.<nnn>, usergrp.dat, userlib.dat; utf8 written CP932
// with CR LF, as the editors save them) in place of the installation's one
// demo user and net: for the lists, chains and walks of a test's own shape.
bool OwnGroupFile(const std::filesystem::path& install, const std::string& file, const std::string& utf8);

// The same with the file's bytes as given (a fixture already CP932), in
// `<folder>/group` (lib, or the service's copy service/lib): the users of
// userlib.dat in place of the installed demo user, net group 001 in place
// of the one that calls it, so the test's notices go to its own peers.
bool OwnGroupFileBytes(const std::filesystem::path& install, const std::string& file, const std::string& bytes,
                       const std::filesystem::path& folder = "lib");

// A call-out net added to the installation's group (`group.<nnn>` [<net>]
// Count and Entry<i>, in lib/group): for a test whose item notifies a net
// of its own beside net 0001.
bool AddNetEntries(const std::filesystem::path& install, const std::string& group, const std::string& net,
                   const std::vector<std::string>& entries);

// Monitor, mail, telephony, device, tool and web-console tests.

// One of the mail programs' waits for their boxes shortened (`mail\Config`
// WaitForTerminationCheck in ms, WaitingForBox in s, FindCycleNumber,
// WaitTimeForOutWaitingBox, OutWaitingBoxLookUpTimes,
// OutWaitingBoxLookUpNumber): the installed waits take seconds per round
// and a test runs many rounds. false for any other name.
bool ShortMailWait(const std::string& name, uint32_t value);

// Command mails carried out (`Setting\MailChk` AllowCommand 1): a new
// installation refuses every command mail, and the test sends some.
bool MailCommandsAllowed();

// The command mails' password (`Setting\MailChk` CmdPassword, given in the
// stored cipher): a new installation has none, and the test checks the
// password line of a command mail. Inline: the fuzz targets, built without
// this library, set it too.
inline bool MailCommandPassword(const std::string& stored) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\Setting\\MailChk", key) != reg::Status::Ok) return false;
  return key->SetString("CmdPassword", stored) == reg::Status::Ok;
}

// The password line every received mail must carry (`Setting\MailChk`
// Password, given in the stored cipher): a new installation asks for none,
// and the test checks the line required and removed.
bool MailCheckPassword(const std::string& stored);

// The patrol-lamp command programs' folders (`LampKeeper\0100\PathName` and
// `LampKeeperNET\0100\PathName` PATH00) moved from the installation's
// program folder: the test checks that each command starts from the folder
// its key names.
bool LampCommandsIn(const std::filesystem::path& serial, const std::filesystem::path& network);

// The relay maker of the patrol lamps (`Setting` RelayCorp; installed 1):
// the test drives another maker's protocol (2: the lamps behind a channel
// selector).
bool LampRelayMaker(uint32_t maker);

// A command or sound at the end of a network lamp run (`LampKeeperNET`
// "command path<n>" or "sound path<n>", n 1 to 3; installed empty): the
// test checks it runs with its words, or the error of a missing file.
// false for any other name.
bool NetLampRunEnd(const std::string& name, const std::string& value);

// The default pager service (`Setting\PokeBell` DefaultUse; installed
// FreeWord): the test reads the code table of another service.
bool DefaultPagerService(const std::string& service);


// The repetitions of a mail notice that fails (`Setting` RepeatMail, 2 by
// default): none, for a test that checks what one failed try leaves; many,
// to keep a notice going until the test's own peer takes it.
bool MailRepeats(uint32_t times);

// No limit on the notices the service sends at once (`Setting`
// NotifyMaxCount 0; the installation sends one at a time): the test's
// notices go out side by side.
bool NoNotifyLimit();


// The default notification group (`Setting` DefaultGroup, installed the
// text "001") as the test gives it: other groups, texts a reader must
// refuse, or a number in place of the text.
bool DefaultNotifyGroup(const std::string& text);
bool DefaultNotifyGroup(uint32_t wrongKind);

// One of the installation's entry limits (`Setting` $UserTotalMax, $UserMax,
// $UserGroupMax, $NetGroupMax, $NetIDMax; installed 300, 300, 1, 998, 9998)
// lowered or raised: the test reaches a limit with a few entries. The text
// form stores it as text in place of a number, for the reader's refusal.
// false for any other name.
bool EntryLimit(const std::string& name, uint32_t value);
bool EntryLimitAsText(const std::string& name, const std::string& text);


// A log kind renewed by a rule of the test's own (`Setting\Log\<kind>`
// RefreshType, RefreshCycle; the installed kinds keep theirs): a kind only
// the test writes, or a cycle short enough for a case to reach, for a test
// of the renewal the rule makes.
bool LogRenewedBy(const std::string& kind, uint32_t refreshType, uint32_t refreshCycle);

// A log kind kept out of its public log (`Setting\Log\<kind>`
// ShowLogViewer 0; installed 1): the test checks the program then writes
// only its debug log.
bool QuietPublicLog(const std::string& kind);

// The web console programs' error details in their answers
// (`Config\DebugSettings` WebInfoError 1; installed 0), or back off (the
// key made again when a test removed it): the test checks the detail a
// failed request answers with.
bool WebConsoleErrorDetail(bool on);

// Net 0001 of group 001 calling one mail user of the test's own
// (`lib/group/userlib.dat` [<user>] MailAddress1, `lib/group/group.001`
// [0001] Entry0=<user>,2) in place of the installed demo user at
// demo@localhost: the test's notice goes to a mailbox of its own peers.
bool OneMailUserNet(const std::filesystem::path& install, const std::string& user, const std::string& address);

// A value of a notification user (`lib/group/userlib.dat` [<user>] <key>):
// the test gives a user, the installed demo one or its own, a medium or
// value it checks.
bool UserValue(const std::filesystem::path& install, const std::string& user, const std::string& key,
               const std::string& value);

// A value of a net of group 001 (`lib/group/group.001` [<net>] <key>): the
// test adds a net of its own beside the installed 0001, or changes one.
bool NetValue(const std::filesystem::path& install, const std::string& net, const std::string& key,
              const std::string& value);

// The common calendar of the test's own (`<folder>/calender/calgrp.000`,
// the bytes as given; the installed one has Sundays off): the test needs a
// day open or closed whatever day it runs on.
bool OwnCommonCalendar(const std::filesystem::path& install, const std::string& bytes,
                       const std::filesystem::path& folder = "service/lib");

// The common schedule of the test's own (`<folder>/schedule/schgrp.000`, the
// bytes as given) in place of the installed one: the test checks hours it
// sets or a schedule carried to another program.
bool OwnCommonSchedule(const std::filesystem::path& install, const std::string& bytes,
                       const std::filesystem::path& folder = "lib");

// The system root's service names of the test's own (`<root>/services`, the
// text as given; the installed list names only kor_rmon): for a program
// that looks its port up by a name the product does not ship, or the
// installed name on a port of the test's own.
bool OwnServiceNames(const std::filesystem::path& sysroot, const std::string& text);

// The transfer key file of the system root (`<root>/transfer.key`, made by
// korvinit create) with the test's own bytes: the test checks a collection
// of files never packs it.
bool OwnTransferKey(const std::filesystem::path& sysroot, const std::string& bytes);

// The installation key of the system root (`<root>/strcipher.key`, made by
// korvinit create, 0600) with the test's own bytes: the fixture's stored
// passwords were enciphered under that key, so they decipher, or another
// root shares the test's key, or a collection of files never packs it.
bool OwnCipherKey(const std::filesystem::path& sysroot, const std::string& bytes);

// The registry's kept reads (`<root>/registry.kept`, which the runs write)
// as the test's own bytes, or a link to a file of them beside it: a file
// cut short, changed, of an older state or a link, which no run may answer
// from.
bool OwnKeptReads(const std::filesystem::path& sysroot, const std::string& bytes, bool asLink = false);

// The network settings of the test's own, whole (`lib/Network/network.dat`,
// the bytes as given) in place of the installed example: the test's mail
// servers, accounts and agent are its own peers on its own ports.
bool OwnNetworkSettings(const std::filesystem::path& install, const std::string& bytes);

// The product's own mail address (`network.dat` [MailServer] Address; none
// installed): a mail that names where its answers go (the message-ID
// rules' mails) takes it.
bool OwnMailAddress(const std::filesystem::path& install, const std::string& address);

// The first mail server reached over TLS (`network.dat` [MServEntry_0]
// SMTPProtocol 2; installed 1, plain), its certificate checked or not
// (SMTPVerifyServerCert): the test's relay speaks TLS with a self-signed
// certificate.
bool MailServerOverTls(const std::filesystem::path& install, bool verifyCertificate);
// The same over STARTTLS (SMTPProtocol 3) on the server's own port.
bool MailServerOverStarttls(const std::filesystem::path& install);
// The first mail server asks for SMTP-AUTH PLAIN over plain SMTP
// (`network.dat` [MServEntry_0] NeedSMTPAuth 1, SMTPAuthType 2, SMTPAccount,
// SMTPPassword enciphered, SMTPAuthMechPLAIN 1; installed without
// authentication): settings saved before the dialogs refused the pair,
// which the sender names and never sends.
bool MailServerPlainPasswordUnencrypted(const std::filesystem::path& install, const std::string& account,
                                        const std::string& enciphered);


// How the file monitor leaves what it removes (`Setting\FileMon`
// KeepTrashBox 1, kept in the trash box; installed 0) or how long it waits
// to make a shortcut (MakeShortcutWaitTime, s; installed 15): the test
// checks the protocol command follows them. false for any other name.
bool FileMonTreatment(const std::string& name, uint32_t value);

// The registry's installation folder (`0100\PathName` PATH00) moved to
// another installation made by korvinit create beside the first (and back):
// for a test that carries settings from one installation to another on one
// registry.
bool InstallationFolderAt(const std::filesystem::path& folder);

// A page of the mail confirmation link of the test's own
// (`data/Template/$mdnconfirmcgi_MailConfirm*.html`, the bytes as given) in
// place of the installed one: the test checks each tag of the page filled
// in. false for a file of another name.
bool OwnConfirmPage(const std::filesystem::path& install, const std::string& file, const std::string& bytes);

// A record kind's header line (`Setting\Record\<kind>` HeaderLine; a new
// installation writes none): the test checks a new record file starts with
// it.
bool RecordHeaderLine(const std::string& kind, const std::string& line);

// A record kind's folder (`Setting\Record\<kind>` FolderPath; installed
// <installation>/Record) as the test gives it, e.g. in the
// ~KorvInstPath~ form an older site stored: the test checks a program
// resolves it.
bool RecordFolderAs(const std::string& kind, const std::string& folder);

// A record kind's file prefix (`Setting\Record\<kind>` PrefixName;
// installed "<kind>_"): the test checks which files of a folder a program
// takes by their prefix, or names files whose drive part brings its own
// separator.
bool RecordPrefix(const std::string& kind, const std::string& prefix);

// A mail box's folder of the test's own naming (`Mail\Path\MsgBoxFile\<box>`
// FolderName, below the box root): the test checks a program takes the
// name set in place of the installed one.
bool MailBoxFolderName(const std::string& box, const std::string& name);

// The product's mail box root (`Mail\Path` MsgBoxPath, installed
// <installation>/mail) moved, or put back where an agent already running
// keeps its boxes after a mail transfer installation moved it.
bool MailBoxesAt(const std::filesystem::path& root);

// A key of the default installation below the maker's key (beside the
// product key: the mail transfer's, the lamp libraries') removed with all
// below it: for a test of what a program does without it.
bool RemoveDefaultMakerKey(const std::string& subKey);

// The mail transfer's own box root (`MailTransfer\PathName` MsgBoxPath)
// moved from the product's mail folder: the test checks which root a
// transfer program follows.
bool TransferBoxesAt(const std::filesystem::path& root);

// One of the contact input monitor's common values changed (`Setting\RLMon`
// MaxRelayNo, ConnectMode, ConvType, InputType, IntervalTime, ResTimeout,
// SendRRetry, ExeParallel; the installed ones are the settings window's
// defaults): the test reaches the way of working the value selects, or
// polls in seconds where the installation polls in minutes. false for any
// other name.
bool ContactMonitorValue(const std::string& name, uint32_t value);

// The contact input monitor's port (`Setting\RLMon` Port, installed as the
// service name kor_rmon) as a number or name of the test's own: a free port
// of its own, or a name the system root does not list.
bool ContactMonitorPort(const std::string& port);

// One value of the dial-up mail account (`Setting\NIFTY` UserName,
// Password, AreaCode, RoadName; installed empty, the account unused): the
// test checks what a program chooses once the account is set. false for
// any other name.
bool DialUpMailAccount(const std::string& name, const std::string& value);


// A product text of the test's own (`ProductsInfo` ProductName,
// VersionNumber, VersionHist, Copyright; installed the product's): the test
// checks a reply carries the text as stored, quotes and all. false for any
// other name.
bool OwnProductText(const std::string& name, const std::string& text);

// The motion monitor's pictures of a kind kept whatever their age
// (`Camera\Setting\ImageLog\<kind>` CycleType 0, kind "Motion" or
// "Capture"; installed: cleaned up by days): the test moves the clock, and
// file times do not move with it.
bool KeepPictures(const std::string& kind);

// The motion monitor's captures recorded as video (`Camera\Setting`
// CaptureType 2; installed 1, still pictures): the test checks the recorded
// band.
bool PicturesAsVideo();

// A value of the CT line cards (`Setting\CTLine` CTcardNumber,
// ChannelNumber; installed 0, no card found) as a site with a card saved
// it: the test checks what a restore keeps of it. false for any other name.
bool CtLineValue(const std::string& name, uint32_t value);

// The desktop agent's use flags (`ProductsInfo` ConsolierUsed,
// ConsolierUsedBak; installed 0 and 1) as a restore may find them: each set
// to the value given or removed where none is given. The test checks the
// restore's rules for them.
bool DesktopAgentFlagsAsFound(std::optional<uint32_t> used, std::optional<uint32_t> usedBak);

// The desktop agent's mail box root and log folder (`Consolier\PathName`
// MsgBoxPath, LogPath; installed the product's) apart from the product's:
// the test checks a restore brings them back beside the product's.
bool DesktopAgentFoldersAt(const std::filesystem::path& msgBox, const std::filesystem::path& log);

// One of the network monitor's common values changed (`Setting\NetMon`
// NetMonType, NetMonAction, NetMonIvalTime, NetMonTimeOut; installed: ping,
// polling, every 180 s, 3 s time-out): kind 0 for the node manager's
// groups, action 1 for status checks without polling, seconds where the
// installation waits minutes. false for any other name.
bool NetMonValue(const std::string& name, uint32_t value);

// The node manager's plugin folder (`Setting\NetMon` NetMonOVW_DLLpath;
// installed empty, this product has none): a plugin built for the test
// stands in.
bool NodeManagerPlugin(const std::filesystem::path& folder);

// One of the call values of `Setting` changed, as text as a site's
// settings file gives them (AnswerTime, the seconds a callee has to answer;
// DRetry, the retries of a busy line; ReDialMax, the calls before the chain
// moves on; installed 10, 3 and 5): the test's calls answer, retry and give
// up within seconds. false for any other name.
bool PhoneCallValue(const std::string& name, const std::string& value);

// The speech of each call read with the call's own pitch, speed and volume
// (`Setting\IPPhone\MakeVoice` VS_UseOption 0; installed 1, the engine's
// own options): the test checks what a call asks for reaches the voice.
bool SpeechFromCallOptions();

// Device tests.

// Serial port COM<port> at `device` (`SerialDevice` COM<port>, the
// machine's map of port numbers to devices; none is installed, and a port
// without an entry is /dev/ttyS<port-1>): the test machine has no such
// line, and the device's simulator answers on a pseudo-terminal.
inline bool SerialPortAt(int port, const std::string& device) {
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Create(std::string(reg::kProductRoot) + "\\SerialDevice", k) != reg::Status::Ok) return false;
  return k->SetString("COM" + std::to_string(port), device) == reg::Status::Ok;
}

// The pager network's road of the test's own mail service account
// (`Setting\NIFTY\ROAD\<road>` NIFTYscript, ID): a new installation names
// no road script; the script file is the test's, relative to service/.
inline bool OwnPagerRoad(const std::string& road, const std::string& script, uint32_t id) {
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Create(std::string(reg::kProductRoot) + "\\Setting\\NIFTY\\ROAD\\" + road, k) != reg::Status::Ok)
    return false;
  return k->SetString("NIFTYscript", script) == reg::Status::Ok && k->SetDword("ID", id) == reg::Status::Ok;
}

// Window, tool and web-console tests' own lists.

// The log collection's file list of the test's own (`data/logflist.txt`,
// the bytes as given; the installed one names the service's and the
// agent's log folders): the case collects commands, work folders or paths
// of its own.
bool OwnLogFileList(const std::filesystem::path& install, const std::string& bytes);

// The launcher's definition of the test's own (`program/kvnlauncher.csv`,
// the bytes as given; the installed one lists the built settings programs):
// an operator's file, which the launcher shows as it stands.
bool OwnLauncherDefinition(const std::filesystem::path& install, const std::string& bytes);

// The call-me list of the test's own (`data/korcalme.txt`, the bytes as
// given; the installed one is empty): the rows a case lists or edits.
bool OwnCallMeList(const std::filesystem::path& install, const std::string& bytes);

// The product's mail sent as address (`network.dat` [MailServer] Address and
// the first server's [MServEntry_0] Address; installed none and
// korvane@localhost): the case checks the From: line its mail carries.
bool MailSentAs(const std::filesystem::path& install, const std::string& address);

// Road tests of the default installation.


// A stand-in capture driver named `name` over the frame files of `frames`
// (`<system root>/capture/standin1.ini`): the test machine has no video
// device, and the motion monitor will not start without a capture driver.
inline bool StandInCaptureDriver(const std::filesystem::path& sysroot, const std::filesystem::path& frames,
                                 const std::string& name = "Korvane Stand-in", const std::string& version = "1.0") {
  std::error_code ec;
  std::filesystem::create_directories(sysroot / "capture", ec);
  std::ofstream out(sysroot / "capture" / "standin1.ini", std::ios::binary | std::ios::trunc);
  out << "[StandIn]\r\nName=" << name << "\r\nVersion=" << version << "\r\nFolder=" << frames.string() << "\r\n";
  return static_cast<bool>(out.flush());
}

}  // namespace korv::test
