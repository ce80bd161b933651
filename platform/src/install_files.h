// Text files a default installation ships beside its registry values:
// the confirmation pages of the mail confirmation page program, the alive
// check a device monitor and a standby service send, the file list of the
// log collection and the product's own service names.
#pragma once
#include <string_view>

namespace korv::install {

// The confirmation pages, by browser family (data/Template). The program
// fills in the <#NAME> tags and drops a line that becomes empty.
struct ConfirmPage {
  const char* file;
  const char* text;  // UTF-8, '\n' line ends
};
constexpr ConfirmPage kConfirmPages[] = {
    {"$mdnconfirmcgi_MailConfirm.html",
     "<!DOCTYPE html>\n"
     "<html lang=\"ja\">\n"
     "<head>\n"
     "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">\n"
     "<title>Korvane メール開封確認</title>\n"
     "</head>\n"
     "<body>\n"
     "<h1><#MCONF_MESSAGE></h1>\n"
     "<table border=\"1\" cellpadding=\"4\">\n"
     "<tr><th>件名</th><td><#MAIL_SUBJECT></td></tr>\n"
     "<tr><th>宛先</th><td><#MAIL_USER> (<#MAIL_SEND>)</td></tr>\n"
     "<tr><th>送信日時</th><td><#MAIL_SENDTIME></td></tr>\n"
     "<tr><th>確認日時</th><td><#MAIL_CONFIRMTIME></td></tr>\n"
     "<tr><th>受付番号</th><td><#MAIL_ACCEPT_ID></td></tr>\n"
     "</table>\n"
     "</body>\n"
     "</html>\n"},
    {"$mdnconfirmcgi_MailConfirm_DoCoMo.html",
     "<html>\n"
     "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\"><title>開封確認</title></head>\n"
     "<body>\n"
     "<#MCONF_MESSAGE><br>\n"
     "件名:<#MAIL_SUBJECT><br>\n"
     "送信:<#MAIL_SENDTIME><br>\n"
     "確認:<#MAIL_CONFIRMTIME><br>\n"
     "</body>\n"
     "</html>\n"},
    {"$mdnconfirmcgi_MailConfirm_au_HDML.html",
     "<HDML VERSION=3.0 PUBLIC=TRUE>\n"
     "<DISPLAY>\n"
     "<#MCONF_MESSAGE><BR>\n"
     "件名:<#MAIL_SUBJECT><BR>\n"
     "送信:<#MAIL_SENDTIME><BR>\n"
     "確認:<#MAIL_CONFIRMTIME>\n"
     "</DISPLAY>\n"
     "</HDML>\n"},
    {"$mdnconfirmcgi_MailConfirm_au_WAP20.html",
     "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
     "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
     "<head><title>開封確認</title></head>\n"
     "<body>\n"
     "<p><#MCONF_MESSAGE><br />\n"
     "件名:<#MAIL_SUBJECT><br />\n"
     "送信:<#MAIL_SENDTIME><br />\n"
     "確認:<#MAIL_CONFIRMTIME></p>\n"
     "</body>\n"
     "</html>\n"},
    {"$mdnconfirmcgi_MailConfirm_vodafone.html",
     "<html>\n"
     "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\"><title>開封確認</title></head>\n"
     "<body>\n"
     "<#MCONF_MESSAGE><br>\n"
     "件名:<#MAIL_SUBJECT><br>\n"
     "送信:<#MAIL_SENDTIME><br>\n"
     "確認:<#MAIL_CONFIRMTIME><br>\n"
     "</body>\n"
     "</html>\n"},
};

// The alive check: a message to the other installation's agent, which
// takes it when its password line is right (the sender appends it).
constexpr std::string_view kAliveCheck =
    "Subject: Korvane 稼動確認\n"
    "\n"
    "Korvane の稼動確認です。返信は不要です。\n";

// The agent command templates: what an agent on another computer carries
// out, under the command header the senders and the agents' command library
// use (the installation's CommandString); the mail form carries the command
// password on its own line, which the receiving agent checks and removes.
constexpr std::string_view kAgentCommandTemplate = "_$Command_Execution[~KorvRequestCommand~]\n";
constexpr std::string_view kMailCommandTemplate =
    "Subject: Korvane command\n"
    "\n"
    "~KorvRequestCommand_CmdPass~\n"
    "_$Command_Execution[~KorvRequestCommand~]\n";

// The files the log collection packs: the registry dump and the journal
// exports that the collection window writes into a folder of the temp
// folder (made again at each run), the service's log folder and the
// desktop agent's, current and previous generations.
constexpr std::string_view kLogFileList =
    "# ログ収集の対象ファイル（%LogDir%: サービスのログフォルダ、%BNM_LogDir%: デスクトップエージェントのログフォルダ）\n"
    "# レジストリの内容とイベントログ（ジャーナル）の出力先\n"
    "?Registry=%KorvaneRoot%\\temp\\LogCollect\n"
    "?EventLog=%KorvaneRoot%\\temp\\LogCollect\n"
    "\\temp\\LogCollect\\kvregdat.txt\n"
    "\\temp\\LogCollect\\*.evt\n"
    "%LogDir%\\*.log\n"
    "%LogDir%\\*.old\n"
    "%BNM_LogDir%\\*.log\n"
    "%BNM_LogDir%\\*.old\n";

// The product's service names (read after the system's list): the port on
// which the contact input monitor takes the input units' reports.
constexpr std::string_view kServiceNames =
    "# Korvane service names: name port/protocol\n"
    "kor_rmon 35100/tcp\n"
    "# the network patrol lamps' converter port, for a lamp named without one\n"
    "netlampdrv 10000/tcp\n";

}  // namespace korv::install

namespace korv::install {

// The launcher's tree: folders of the settings programs and viewers. A
// folder lists only the programs this build made; the first line marks the
// file as korvinit's, which renews it while the line is there.
constexpr std::string_view kLauncherMark =
    "# korvinit が作成したランチャー定義です。手を加えるときはこの行を消してください（消さないと korvinit link で書き直されます）。";
struct LauncherEntry {
  const char* caption;
  const char* program;  // empty: a folder (level 0), else an entry (level 1)
  const char* parameters = "";  // what the main window starts it with
};
constexpr LauncherEntry kLauncherEntries[] = {
    {"Korvane", ""},
    {"メイン画面", "mainwin"},
    {"環境設定", "envwin"},
    {"ユーザ", "userswin"},
    {"連絡網", "chainedit", "001"},
    {"メッセージエージェント", "agentwin"},
    {"初期設定", "initsetup"},
    {"テキスト音声変換の設定", "speechset"},
    {"サービスの開始", "startsvc"},
    {"サービスの停止", "stopsvc"},
    {"監視の設定", ""},
    {"メール監視", "mailmongui"},
    {"メッセージ監視", "msgmonwin", "0"},
    {"ディスク容量監視", "disklist"},
    {"ファイル監視", "filegrplist"},
    {"電源監視", "powerlist"},
    {"SNMPトラップ監視", "traplist"},
    {"SNMPトラップイベント", "trapevented"},
    {"サービス監視", "svclist"},
    {"Webサービス監視", "weblist"},
    {"ネットワーク監視", "netmonset", "/p"},
    {"機器監視", "devmongui"},
    {"ドライバ監視", "drvgrplist"},
    {"プロセス監視", "procgrplist"},
    {"接点入力監視", "contactlist"},
    {"カメラ映像監視", "motiongui"},
    {"表示と操作", ""},
    {"運用操作", "opconsole"},
    {"稼動状況", "statusview"},
    {"リアルタイムログ", "livelogview"},
    {"ログビューア", "logbrowse"},
    {"統計レポート", "reportview"},
    {"ログ収集", "logcollectgui"},
    {"リモートコマンドの許可", "remotecmdset"},
    {"メール開封状況一覧", "mailconfview"},
    {"IP電話プレゼンス", "presenceview"},
    {"メッセージビュー", "msgpeek"},
    {"メッセージエディタ", "msgeditor"},
    {"カメラ一覧", "camlistwin"},
    {"カメラビューア", "cameraview"},
    {"記録画像ビューア", "recimgview"},
    {"画像ビューア", "imagebrowse"},
    {"ツール", ""},
    {"ラインテスター", "linetester"},
    {"パトランプテスト", "lamptest"},
    {"パスワード暗号文字列生成ツール", "pwcipher"},
};

// The IP telephone service's call-out script: BOX files named by number in
// CALLOUT_IPTELDEFAULT and the guidance texts it names (spoken at start-up,
// an .en variant for English-speaking users) in guidance, below
// data/SCRIPT/IpTelScript2; a text's "$" line is its title in the settings
// window, which the service skips. Password, message, confirm by key 1 (2 repeats),
// three wrong answers end the call.
struct ScriptFile {
  const char* file;
  const char* text;  // UTF-8, '\n' line ends
};
constexpr int kIpCalloutFirstBox = 1;
constexpr ScriptFile kIpCalloutBoxes[] = {
    {"1", "tp_input_password,8,2,-,password.txt\n"},
    {"2", "tp_notifymessage\ntp_input_dial,7,1,3,2,2,confirm.txt\n"},
    {"3", "tp_notifyend\ntp_tp1000text,confirmed.txt\nnext,end\n"},
    {"7", "errorcountup,9\nnext,2\n"},
    {"8", "tp_tp1000text,pwerror.txt\nerrorcountup,9\nnext,1\n"},
    {"9", "tp_tp1000text,goodbye.txt\nnext,end\n"},
};
constexpr ScriptFile kIpCalloutGuidance[] = {
    {"password.txt", "$パスワード入力\nこちらはコルヴァーン監視システムです。パスワードを入力してください。\n"},
    {"password.en.txt", "$Password\nThis is the Korvane monitoring system. Please enter your password.\n"},
    {"confirm.txt", "$通知の確認\n確認する場合は1を、もう一度聞く場合は2を押してください。\n"},
    {"confirm.en.txt", "$Confirmation\nPress 1 to confirm, or 2 to hear the message again.\n"},
    {"confirmed.txt", "$確認済み\n通知を確認しました。\n"},
    {"confirmed.en.txt", "$Confirmed\nThe notification is confirmed.\n"},
    {"pwerror.txt", "$パスワード誤り\nパスワードが違います。\n"},
    {"pwerror.en.txt", "$Wrong password\nThe password is wrong.\n"},
    {"goodbye.txt", "$終了\n通話を終了します。\n"},
    {"goodbye.en.txt", "$Goodbye\nGoodbye.\n"},
};

// The modem set-up files below data/modeminf: the commands every
// modem gets after its reset (modem.ini), and the index of modem kinds with
// their set-up sections (msetup.ini). The standard kind is a voice modem of
// the AT#CLS=8 command set that does not report its maker and model: it
// answers AT#MFR? with ERROR (entry 48) or not at all (entry 122). A modem
// whose maker and model no entry names is run without voice.
constexpr std::string_view kModemSetupCommon =
    "[modem setup common]\n"
    "ATCount=1\n"
    "AT0=ATE0V1\n";
constexpr std::string_view kModemSetupIndex =
    "[modem setup index]\n"
    "EntryCount=2\n"
    "Entry0=,,48,setmodem_voice\n"
    "Entry1=,,122,setmodem_voice\n"
    "[setmodem_voice]\n"
    "CONFIGCount=0\n"
    "ATCount=1\n"
    "AT0=@AT#CLS=?\n"
    "[setmodem_novoice]\n"
    "CONFIGCount=0\n"
    "ATCount=0\n";

// The voice modem's call-out and call-in script (script "1", the default:
// data/script/script1/BOX<n>, which the service copies into service/data)
// with the start boxes the keywords name: 0 a call-out (greeting, the
// called user's password, the message, 1 confirms, 9 repeats), 100 a
// call-out without password, 7 and 9 a call-in without and with pending
// notifications (the reception password, then the pending notifications one
// by one, 1 confirms). The opening (Setting\Opening) and the voice files it
// names (voice\...) are the site's recordings in the modem's voice format:
// a call-out whose boxes would play one that is missing fails before it
// dials, naming the file.
constexpr ScriptFile kModemScriptBoxes[] = {
    {"BOX0", "# call-out: greeting, then the called user's password\nopening\ninput_password 90,1\n"},
    {"BOX1", "# the message; 1 confirms, 9 repeats it\n@\ninput_dial 91,1,2,9,1\n"},
    {"BOX2", "# confirmed\nnotifyend\nvoice voice\\thanks.voi\nnext end\n"},
    {"BOX7", "# call-in without pending notifications: the reception password\nopening\ninput_password 90,20,30\n"},
    {"BOX9", "# call-in with pending notifications: the reception password\nopening\ninput_password 90,20,30\n"},
    {"BOX20", "# the pending notifications one by one; 1 confirms, 2 goes on\n\\\nvoicemake_notify 29\n@\n"
              "input_dial 91,1,21,2,20\n"},
    {"BOX21", "notifyend\nnext 20\n"},
    {"BOX29", "# no more pending notifications\nvoice voice\\thanks.voi\nnext end\n"},
    {"BOX30", "# the voice mailbox of the mail password\nvoice voice\\mailbox.voi\nnext end\n"},
    {"BOX90", "# a wrong password\nvoice voice\\ng.voi\nnext end\n"},
    {"BOX91", "# no key pressed\nnext end\n"},
    {"BOX100", "# call-out without password: greeting, then the message\nopening\nnext 1\n"},
};

}  // namespace korv::install
