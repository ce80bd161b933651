// The standard message files of the monitors and services that a default
// installation registers under Setting\CustomFile: what a notice without a
// file of its own sends. Each text names the monitor and the condition with
// the variables its sender fills in. A mail text opens with its Subject
// line and an empty line (the mail senders take the header from the file);
// telephone texts end in ".tp", the only ones filled in before they are
// spoken.
#pragma once
#include <cstdint>

namespace korv::install {

struct PresetFile {
  const char* key;
  const char* file;  // below data/Template
  const char* dispName;
  const char* explanation;
  const char* text;  // UTF-8, '\n' line ends
};

// The driver monitor: ~DrvMethod~ is the change ("開始", "停止（追加）", "削除" ...),
// ~DriverID~ the service name, ~DriverName~ the display name.
constexpr PresetFile kDriverPresets[] = {
    {"DrvmonMAIL", "DrvmonMAIL.txt", "ドライバ監視 メール通知文", "ドライバ監視のメール通知で通知文の指定がないときの通知文",
     "Subject: ドライバ監視 ~DriverName~ ~DrvMethod~\n"
     "\n"
     "ドライバ監視からの通知です。\n"
     "ドライバ ~DriverName~ (~DriverID~) の変化を検出しました。\n"
     "変化: ~DrvMethod~\n"
     "コンピュータ: ~ComputerName~\n"},
    {"DrvmonTEL", "DrvmonTEL.tp", "ドライバ監視 電話通知文", "ドライバ監視の電話通知で通知文の指定がないときの読み上げ文",
     "ドライバ監視からの通知です。ドライバ ~DriverName~ が ~DrvMethod~ となりました。\n"},
    {"DrvmonAGENT", "DrvmonAGENT.txt", "ドライバ監視 エージェント通知文",
     "ドライバ監視のエージェント通知で通知文の指定がないときの通知文",
     "ドライバ監視からの通知です。\n"
     "ドライバ ~DriverName~ (~DriverID~) の変化を検出しました。\n"
     "変化: ~DrvMethod~\n"},
    {"DrvmonFAX1", "DrvmonFAX1.txt", "ドライバ監視 FAX通知文", "ドライバ監視のFAX通知の通知文",
     "ドライバ監視からの通知です。\n"
     "ドライバ ~DriverName~ (~DriverID~) の変化を検出しました。\n"
     "変化: ~DrvMethod~\n"},
    {"DrvmonFAX2", "DrvmonFAX2.txt", "ドライバ監視 インターネットFAX通知文", "ドライバ監視のインターネットFAX通知の通知文",
     "ドライバ監視からの通知です。\n"
     "ドライバ ~DriverName~ (~DriverID~) の変化を検出しました。\n"
     "変化: ~DrvMethod~\n"},
    {"DrvmonMsnger", "DrvmonMsnger.txt", "ドライバ監視 メッセンジャー通知文", "ドライバ監視のメッセンジャー通知の通知文",
     "ドライバ監視からの通知です。ドライバ ~DriverName~ (~DriverID~): ~DrvMethod~\n"},
};

// The process monitor: ~ProcessName~ becomes "name(process id,生成|消滅)".
// The agent text stays without a header: the monitor writes the agent
// password in front of its first line.
constexpr PresetFile kProcessPresets[] = {
    {"PrmonMAIL", "PrmonMAIL.txt", "プロセス監視 メール通知文", "プロセス監視のメール通知で通知文の指定がないときの通知文",
     "Subject: プロセス監視 ~ProcessName~\n"
     "\n"
     "プロセス監視からの通知です。\n"
     "監視しているプロセスの変化を検出しました。\n"
     "プロセス(プロセスID,変化): ~ProcessName~\n"
     "コンピュータ: ~ComputerName~\n"},
    {"PrmonTEL", "PrmonTEL.tp", "プロセス監視 電話通知文", "プロセス監視の電話通知で通知文の指定がないときの読み上げ文",
     "プロセス監視からの通知です。監視しているプロセスの変化を検出しました。~ProcessName~\n"},
    {"PrmonAGENT", "PrmonAGENT.txt", "プロセス監視 エージェント通知文",
     "プロセス監視のエージェント通知で通知文の指定がないときの通知文",
     "プロセス監視からの通知です。\n"
     "監視しているプロセスの変化を検出しました。\n"
     "プロセス(プロセスID,変化): ~ProcessName~\n"},
    {"PrmonFAX1", "PrmonFAX1.txt", "プロセス監視 FAX通知文", "プロセス監視のFAX通知の通知文",
     "プロセス監視からの通知です。\n"
     "監視しているプロセスの変化を検出しました。\n"
     "プロセス(プロセスID,変化): ~ProcessName~\n"},
    {"PrmonFAX2", "PrmonFAX2.txt", "プロセス監視 インターネットFAX通知文", "プロセス監視のインターネットFAX通知の通知文",
     "プロセス監視からの通知です。\n"
     "監視しているプロセスの変化を検出しました。\n"
     "プロセス(プロセスID,変化): ~ProcessName~\n"},
};

// The message monitor: a text log line (~MsgMonFileName~, ~MsgMonFindString~,
// ~MsgMonFindLine~) and an event of the system journal (~EventLog...~).
constexpr PresetFile kMessagePresets[] = {
    {"MsgmonMAIL", "MsgmonMAIL.txt", "メッセージ監視 メール通知文", "メッセージ監視のメール通知で通知文の指定がないときの通知文",
     "Subject: メッセージ監視 ~MsgMonFindString~\n"
     "\n"
     "メッセージ監視からの通知です。\n"
     "監視しているファイルに検索文字列を含む行が書き込まれました。\n"
     "ファイル: ~MsgMonFileName~\n"
     "検索文字列: ~MsgMonFindString~\n"
     "行: ~MsgMonFindLine~\n"
     "コンピュータ: ~ComputerName~\n"},
    {"MsgmonTEL", "MsgmonTEL.tp", "メッセージ監視 電話通知文", "メッセージ監視の電話通知で通知文の指定がないときの読み上げ文",
     "メッセージ監視からの通知です。監視しているファイルに ~MsgMonFindString~ を含む行が書き込まれました。\n"},
    {"MsgmonAGENT", "MsgmonAGENT.txt", "メッセージ監視 エージェント通知文",
     "メッセージ監視のエージェント通知で通知文の指定がないときの通知文",
     "メッセージ監視からの通知です。\n"
     "ファイル: ~MsgMonFileName~\n"
     "検索文字列: ~MsgMonFindString~\n"
     "行: ~MsgMonFindLine~\n"},
    {"MsgmonFAX1", "MsgmonFAX1.txt", "メッセージ監視 FAX通知文", "メッセージ監視のFAX通知の通知文",
     "メッセージ監視からの通知です。\n"
     "ファイル: ~MsgMonFileName~\n"
     "検索文字列: ~MsgMonFindString~\n"
     "行: ~MsgMonFindLine~\n"},
    {"MsgmonFAX2", "MsgmonFAX2.txt", "メッセージ監視 インターネットFAX通知文", "メッセージ監視のインターネットFAX通知の通知文",
     "メッセージ監視からの通知です。\n"
     "ファイル: ~MsgMonFileName~\n"
     "検索文字列: ~MsgMonFindString~\n"
     "行: ~MsgMonFindLine~\n"},
    {"MsgmonMsnger", "MsgmonMsnger.txt", "メッセージ監視 メッセンジャー通知文", "メッセージ監視のメッセンジャー通知の通知文",
     "メッセージ監視からの通知です。~MsgMonFileName~: ~MsgMonFindLine~\n"},
    {"EvlmonMAIL", "EvlmonMAIL.txt", "イベントログ監視 メール通知文", "イベントログ監視のメール通知で通知文の指定がないときの通知文",
     "Subject: イベントログ監視 ~EventLogSource~ ~EventLogID~\n"
     "\n"
     "イベントログ監視からの通知です。\n"
     "監視条件に一致するイベントが記録されました。\n"
     "ログ: ~EventLogKind~\n"
     "日時: ~EventLogDate~ ~EventLogTime~\n"
     "ソース: ~EventLogSource~\n"
     "種類: ~EventLogType~\n"
     "イベントID: ~EventLogID~\n"
     "コンピュータ: ~EventLogComputer~\n"
     "説明: ~EventLogMessage~\n"},
    {"EvlmonTEL", "EvlmonTEL.tp", "イベントログ監視 電話通知文", "イベントログ監視の電話通知で通知文の指定がないときの読み上げ文",
     "イベントログ監視からの通知です。~EventLogSource~ のイベント ~EventLogID~ が記録されました。\n"},
    {"EvlmonAGENT", "EvlmonAGENT.txt", "イベントログ監視 エージェント通知文",
     "イベントログ監視のエージェント通知で通知文の指定がないときの通知文",
     "イベントログ監視からの通知です。\n"
     "~EventLogDate~ ~EventLogTime~ ~EventLogSource~ ~EventLogType~ ~EventLogID~\n"
     "~EventLogMessageStr~\n"},
    {"EvlmonFAX1", "EvlmonFAX1.txt", "イベントログ監視 FAX通知文", "イベントログ監視のFAX通知の通知文",
     "イベントログ監視からの通知です。\n"
     "~EventLogDate~ ~EventLogTime~ ~EventLogSource~ ~EventLogType~ ~EventLogID~\n"
     "~EventLogMessage~\n"},
    {"EvlmonFAX2", "EvlmonFAX2.txt", "イベントログ監視 インターネットFAX通知文", "イベントログ監視のインターネットFAX通知の通知文",
     "イベントログ監視からの通知です。\n"
     "~EventLogDate~ ~EventLogTime~ ~EventLogSource~ ~EventLogType~ ~EventLogID~\n"
     "~EventLogMessage~\n"},
    {"EvlmonMsnger", "EvlmonMsnger.txt", "イベントログ監視 メッセンジャー通知文", "イベントログ監視のメッセンジャー通知の通知文",
     "イベントログ監視からの通知です。~EventLogSource~ ~EventLogID~: ~EventLogMessageStr~\n"},
};

// The file monitor: ~FMonMethod~ is the kind of the group (作成, 更新 ...),
// ~FMonFilePath~ the file found. FlmonZsave is the request a file-server
// backup sends to the agent of the receiving computer: the agent password
// line, the folder to save in, the reply commands and the packed file.
constexpr PresetFile kFilePresets[] = {
    {"FlmonMAIL", "FlmonMAIL.txt", "ファイル監視 メール通知文", "ファイル監視のメール通知で通知文の指定がないときの通知文",
     "Subject: ファイル監視 ~FMonMethod~ ~FMonFile~\n"
     "\n"
     "ファイル監視からの通知です。\n"
     "監視しているファイルの~FMonMethod~を検出しました。\n"
     "ファイル: ~FMonFilePath~\n"
     "コンピュータ: ~ComputerName~\n"},
    {"FlmonTEL", "FlmonTEL.tp", "ファイル監視 電話通知文", "ファイル監視の電話通知で通知文の指定がないときの読み上げ文",
     "ファイル監視からの通知です。ファイル ~FMonFile~ の~FMonMethod~を検出しました。\n"},
    {"FlmonAGENT", "FlmonAGENT.txt", "ファイル監視 エージェント通知文",
     "ファイル監視のエージェント通知で通知文の指定がないときの通知文",
     "ファイル監視からの通知です。\n"
     "監視しているファイルの~FMonMethod~を検出しました。\n"
     "ファイル: ~FMonFilePath~\n"},
    {"FlmonFAX1", "FlmonFAX1.txt", "ファイル監視 FAX通知文", "ファイル監視のFAX通知の通知文",
     "ファイル監視からの通知です。\n"
     "監視しているファイルの~FMonMethod~を検出しました。\n"
     "ファイル: ~FMonFilePath~\n"},
    {"FlmonFAX2", "FlmonFAX2.txt", "ファイル監視 インターネットFAX通知文", "ファイル監視のインターネットFAX通知の通知文",
     "ファイル監視からの通知です。\n"
     "監視しているファイルの~FMonMethod~を検出しました。\n"
     "ファイル: ~FMonFilePath~\n"},
    {"FlmonMsnger", "FlmonMsnger.txt", "ファイル監視 メッセンジャー通知文", "ファイル監視のメッセンジャー通知の通知文",
     "ファイル監視からの通知です。~FMonMethod~: ~FMonFilePath~\n"},
    {"FlmonZsave", "FlmonZsave.txt", "ファイル監視 バックアップ要求", "ファイル監視がファイルサーバへバックアップを送る要求の雛形",
     "~KorvaneAgentPassword~From: ~ComputerName~#~IPaddress~\n"
     "Subject: ファイル監視 バックアップ ~FMonFile~\n"
     "MIME-Version: 1.0\n"
     "Content-Type: multipart/mixed; boundary=\"KorvaneBackup~DateTime~\"\n"
     "\n"
     "--KorvaneBackup~DateTime~\n"
     "Content-Type: text/plain\n"
     "\n"
     "~$AttFileSaveDirRequestCommand~\n"
     "~$ReplyDelFileCommand~\n"
     "~$ReplySharedPathNameCommand~\n"
     "--KorvaneBackup~DateTime~\n"
     "Content-Type: application/octet-stream; name=\"~$CabFileName~\"\n"
     "Content-Transfer-Encoding: base64\n"
     "Content-Disposition: attachment; filename=\"~$CabFileName~\"\n"
     "\n"
     "~$CabBase64FileContent~\n"
     "--KorvaneBackup~DateTime~--\n"},
};

// The disk capacity monitor: the level reached or left, the drive and its
// figures of the check.
constexpr PresetFile kDiskPresets[] = {
    {"DiskcapMonMsg", "DiskcapMonMsg.txt", "ディスク容量監視 メール通知文",
     "ディスク容量監視のメール通知で通知文の指定がないときの通知文",
     "Subject: ディスク容量監視 ~DiskcapDiskDriveName~ ~DiskcapLevel~ ~DiskcapDetectReason~\n"
     "\n"
     "ディスク容量監視からの通知です。\n"
     "グループ: ~DiskcapMonGroupName~ ~DiskcapExplanation~\n"
     "ドライブ: ~DiskcapDiskDriveName~ ~DiskcapDiskDriveLabel~ (~DiskcapDiskDriveFsys~)\n"
     "監視: ~DiskcapMethod~ ~DiskcapMonBy~\n"
     "~DiskcapLevel~ ~DiskcapLevelValue~~DiskcapValueUnit~: ~DiskcapDetectReason~\n"
     "検出値: ~DiskcapDetectValue~~DiskcapValueUnit~\n"
     "使用: ~DiskcapVolCrtUsedMB~ (~DiskcapRateCrtUsed~) 空き: ~DiskcapVolCrtFreeMB~ (~DiskcapRateCrtFree~) "
     "全体: ~DiskcapVolTotal~\n"},
    {"DiskcapMonTel", "DiskcapMonTel.tp", "ディスク容量監視 電話通知文",
     "ディスク容量監視の電話通知で通知文の指定がないときの読み上げ文",
     "ディスク容量監視からの通知です。ドライブ ~DiskcapDiskDriveName~ の~DiskcapLevel~が~DiskcapDetectReason~。\n"},
    {"DiskcapMonSpeech", "DiskcapMonSpeech.txt", "ディスク容量監視 デスクトップ読み上げ通知文",
     "ディスク容量監視のデスクトップ読み上げ通知で通知文の指定がないときの読み上げ文",
     "ディスク容量監視からの通知です。ドライブ ~DiskcapDiskDriveName~ の~DiskcapLevel~が~DiskcapDetectReason~。\n"},
    {"DiskcapMonBoard", "DiskcapMonBoard.txt", "ディスク容量監視 表示ボード通知文",
     "ディスク容量監視の表示ボード通知で通知文の指定がないときの表示文",
     "ディスク容量 ~DiskcapDiskDriveName~ ~DiskcapLevel~ ~DiskcapDetectValue~~DiskcapValueUnit~\n"},
    {"DiskcapMonFAX", "DiskcapMonFAX.txt", "ディスク容量監視 FAX通知文", "ディスク容量監視のFAX通知で通知文の指定がないときの通知文",
     "ディスク容量監視からの通知です。\n"
     "ドライブ: ~DiskcapDiskDriveName~\n"
     "~DiskcapLevel~ ~DiskcapLevelValue~~DiskcapValueUnit~: ~DiskcapDetectReason~\n"
     "検出値: ~DiskcapDetectValue~~DiskcapValueUnit~\n"},
    {"DiskcapMonMsnger", "DiskcapMonMsnger.txt", "ディスク容量監視 メッセンジャー通知文",
     "ディスク容量監視のメッセンジャー通知の通知文",
     "ディスク容量監視からの通知です。~DiskcapDiskDriveName~ ~DiskcapLevel~ ~DiskcapDetectValue~~DiskcapValueUnit~ "
     "~DiskcapDetectReason~\n"},
};

// The SNMP trap monitor: the group, the sender and the trap; the variable
// bindings are a list (one line each). snmpMonSrvStop goes to the
// administrator when traps cannot be received. The community is not in the
// mail: for v1 and v2c agents it is their password.
constexpr PresetFile kTrapPresets[] = {
    {"snmpMonMsg", "snmpMonMsg.txt", "SNMPトラップ監視 メール通知文", "SNMPトラップ監視のメール通知で通知文の指定がないときの通知文",
     "Subject: SNMPトラップ監視 ~snmptrap_GroupName~ ~snmptrap_sourceAddress~ ~snmptrap_genericTrap~\n"
     "\n"
     "SNMPトラップ監視からの通知です。\n"
     "監視条件に一致するトラップを受信しました。\n"
     "グループ: ~snmptrap_GroupName~\n"
     "送信元: ~snmptrap_sourceAddress~ (エージェント ~snmptrap_agentAddress~)\n"
     "エンタープライズ: ~snmptrap_enterprise~\n"
     "トラップ: ~snmptrap_genericTrap~ ~snmptrap_specificTrap~\n"
     "変数:\n"
     "~variableBindings~\n"},
    {"snmpMonTel", "snmpMonTel.tp", "SNMPトラップ監視 電話通知文", "SNMPトラップ監視の電話通知で通知文の指定がないときの読み上げ文",
     "SNMPトラップ監視からの通知です。グループ ~snmptrap_GroupName~ のトラップを受信しました。\n"},
    {"snmpMonSpeech", "snmpMonSpeech.txt", "SNMPトラップ監視 デスクトップ読み上げ通知文",
     "SNMPトラップ監視のデスクトップ読み上げ通知で通知文の指定がないときの読み上げ文",
     "SNMPトラップ監視からの通知です。グループ ~snmptrap_GroupName~ のトラップを受信しました。\n"},
    {"snmpMonBoard", "snmpMonBoard.txt", "SNMPトラップ監視 表示ボード通知文",
     "SNMPトラップ監視の表示ボード通知で通知文の指定がないときの表示文",
     "SNMPトラップ ~snmptrap_GroupName~ ~snmptrap_sourceAddress~\n"},
    {"snmpMonFAX", "snmpMonFAX.txt", "SNMPトラップ監視 FAX通知文", "SNMPトラップ監視のFAX通知で通知文の指定がないときの通知文",
     "SNMPトラップ監視からの通知です。\n"
     "グループ: ~snmptrap_GroupName~\n"
     "送信元: ~snmptrap_sourceAddress~\n"
     "トラップ: ~snmptrap_genericTrap~ ~snmptrap_specificTrap~\n"},
    {"snmpMonMsnger", "snmpMonMsnger.txt", "SNMPトラップ監視 メッセンジャー通知文", "SNMPトラップ監視のメッセンジャー通知の通知文",
     "SNMPトラップ監視からの通知です。~snmptrap_GroupName~ ~snmptrap_sourceAddress~ ~snmptrap_genericTrap~\n"},
    {"snmpMonSrvStop", "snmpMonSrvStop.txt", "SNMPトラップ監視 停止通知文",
     "SNMPトラップの受信が止まりSNMPトラップ監視ができないときに管理者へ送る通知文",
     "Subject: SNMPトラップ監視 トラップ受信停止 ~ComputerName~\n"
     "\n"
     "SNMPトラップ監視からの通知です。\n"
     "SNMPトラップを受信するサービスが動作していないため、SNMPトラップ監視を行えません。\n"
     "コンピュータ: ~ComputerName~\n"
     "日時: ~date~ ~time~\n"},
};

// The mail monitor's mail about a received mail: the filters' own mail
// text and the net's. It uses only the variables the agent's mail actions
// fill in too.
constexpr const char* kMailMonMailText =
    "Subject: メール監視 ~MailSubject~\n"
    "\n"
    "メール監視からの通知です。\n"
    "次のメールを受信しました。\n"
    "\n"
    "差出人: ~MailSenderName~\n"
    "アドレス: ~MailSenderAddr~\n"
    "件名: ~MailSubject~\n"
    "\n"
    "~ReceivedMail~\n";

// The mail monitor's net mail: the default file of a net whose mail takes
// the monitor's text (MmonMAIL) or the received mail itself (MmonMailML).
constexpr PresetFile kMailNetPresets[] = {
    {"MmonMAIL", "MmonMAIL.txt", "メール監視 連絡網メール通知文", "メール監視の連絡網のメール通知で通知文の指定がないときの通知文",
     kMailMonMailText},
    {"MmonMailML", "MmonMailML.txt", "メール監視 連絡網メール転送文", "メール監視の連絡網のメール通知で受信メールを送るときの通知文",
     "Subject: ~MailSubject~\n"
     "\n"
     "~ReceivedMail~\n"},
};

// The confirmer's reply of the mail disposition service and the message-ID
// rules' mail and network message.
constexpr PresetFile kReplyPresets[] = {
    {"MConfReplyMail", "MConfReplyMail.txt", "メール開封確認 返信メール", "通知メールの開封を確認した人へ送る返信メール",
     "Subject: 開封確認を受け付けました ~MConf-Subject~\n"
     "\n"
     "~MConf-UserName~ 様\n"
     "\n"
     "次の通知メールの開封確認を受け付けました。\n"
     "件名: ~MConf-Subject~\n"
     "送信日時: ~MConf-SendTime~\n"
     "確認日時: ~MConf-ConfirmTime~\n"
     "確認したアドレス: ~MConf-ConfirmAddr~\n"
     "受付番号: ~MConf-AcceptID~\n"},
    {"CallmeMail", "CallmeMail.txt", "メッセージID通知 メール通知文", "メッセージIDによる通知のメールの通知文",
     "Subject: Korvane メッセージ通知 ~KorvaneMessageID~\n"
     "\n"
     "Korvaneからの通知です。\n"
     "コンピュータ: ~ComputerName~\n"
     "日時: ~date~ ~time~\n"
     "~KorvaneMessage3~\n"},
    {"CallmeMsger", "CallmeMsger.txt", "メッセージID通知 メッセンジャー通知文", "メッセージIDによる通知のメッセンジャーの通知文",
     "Korvaneからの通知です。~ComputerName~ ~KorvaneMessage3~\n"},
};

// The line daemon's letters: the text of a mail, fax or agent message whose
// request names none (a net mail item without its own file, a net host
// notice). They take the line daemon's variables; the node and the user
// information are left out, as they stay unfilled in a request without them.
constexpr PresetFile kLetterPresets[] = {
    {"LetterMail", "LetterMail.txt", "通知メール 標準の通知文", "メール通知で通知文の指定がないときの通知文",
     "Subject: Korvaneからの通知 (通知番号 ~notifynumber~)\n"
     "\n"
     "Korvaneからの通知です。\n"
     "通知番号: ~notifynumber~\n"
     "日時: ~date~ ~time~\n"
     "コンピュータ: ~ComputerName~\n"},
    {"LetterFax", "LetterFax.txt", "インターネットFAX 標準の通知文", "インターネットFAX通知で通知文の指定がないときの通知文",
     "Korvaneからの通知です。\n"
     "通知番号: ~notifynumber~\n"
     "日時: ~date~ ~time~\n"
     "コンピュータ: ~ComputerName~\n"},
    {"LetterFax1", "LetterFax1.txt", "FAX 標準の通知文", "FAX通知で通知文の指定がないときの通知文",
     "Korvaneからの通知です。\n"
     "通知番号: ~notifynumber~\n"
     "日時: ~date~ ~time~\n"
     "コンピュータ: ~ComputerName~\n"},
    {"LetterHarbor", "LetterHarbor.txt", "エージェント 標準の通知文", "エージェント通知で通知文の指定がないときの通知文",
     "Korvaneからの通知です。\n"
     "通知番号: ~notifynumber~\n"
     "日時: ~date~ ~time~\n"
     "コンピュータ: ~ComputerName~\n"},    // The service's periodic notice to the administrator.
    {"LetterKeepAlive", "LetterKeepAlive.txt", "定期通知 管理者へのメール", "管理者への定期的な通知のメールの通知文",
     "Subject: Korvane 定期通知\n"
     "\n"
     "Korvaneの通知サービスは動作しています。\n"
     "日時: ~date~ ~time~\n"
     "コンピュータ: ~ComputerName~\n"},
    {"BrowserMsg", "BrowserMsg.txt", "Web通知 標準の通知文", "Web通知で通知文の指定がないときの通知文",
     "Subject: Korvaneからの通知 (通知番号 ~notifynumber~)\n"
     "\n"
     "Korvaneからの通知です。\n"
     "通知番号: ~notifynumber~\n"
     "日時: ~date~ ~time~\n"
     "コンピュータ: ~ComputerName~\n"},
};

// Listed in the settings window after the entries of the earlier tables.
constexpr uint32_t kDriverPresetIndex = 400;
constexpr uint32_t kProcessPresetIndex = 420;
constexpr uint32_t kMessagePresetIndex = 440;
constexpr uint32_t kFilePresetIndex = 470;
constexpr uint32_t kDiskPresetIndex = 500;
constexpr uint32_t kTrapPresetIndex = 520;
constexpr uint32_t kMailNetPresetIndex = 106;  // after the mail monitor's six
constexpr uint32_t kReplyPresetIndex = 540;
constexpr uint32_t kLetterPresetIndex = 10;  // before the monitors' own

}  // namespace korv::install
