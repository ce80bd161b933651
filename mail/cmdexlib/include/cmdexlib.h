/* cmdexlib: acts on one received message file (a mail of the agent's POP3
 * watch or a message of another agent): received-mail actions, desktop
 * pop-ups and the protocol header lines ("_$...") the permission file
 * allows. Every command is started by the notification service from an
 * argument vector (cmdqueue); no line of a message reaches a shell.
 *
 * Logs (logcore): "Protocolhdr" Prctlhdr.log (results of header lines),
 * "System" prtcldbg.log (debug), "AgentRecvNotify" agentrev.log. Passwords
 * never appear in them. */
#ifndef KORV_CMDEXLIB_H
#define KORV_CMDEXLIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* File: the message file (".txt"); Yomiage: 1 when the caller reads
 * messages aloud itself; ComEx: 1 when command execution is allowed;
 * WatchKind: 1 mail (TempPOP3), 0 agent message (TempAgent); ReqWeb: 1 for a
 * web-console command request. Non-zero when the file asked to be deleted
 * (_$Received_FileDelete); 0 otherwise or when a gate refused it.
 * For a mail (WatchKind 1) the command password of Setting\MailChk
 * CmdPassword is required: a line of its header or first text part must
 * begin with it (that line is removed from the file); without a password set
 * such mails run no command. */
int ExFileCommand(const char* File, int Yomiage, int ComEx, int WatchKind, int ReqWeb);

/* The command password check of a mail on its own, for a caller that must
 * check before anything else reads the file (the agent service): 1 when a
 * line of the header or first text part begins with the password (with
 * strip non-zero that line is removed from the file, which is replaced
 * durably), 0 when no line does, -1 when no password is set (or the stored
 * one cannot be deciphered), -2 when the file cannot be read or rewritten.
 * Compared in constant time. */
int CmdexCheckCmdPassword(const char* File, int strip);

/* ExFileCommand for a mail whose password the caller has already checked
 * with CmdexCheckCmdPassword (verdict = its result): the check is not
 * repeated; a verdict other than 1 refuses as a failed check does. */
int ExFileCommandChecked(const char* File, int Yomiage, int ComEx, int WatchKind, int ReqWeb, int verdict);

#ifdef __cplusplus
}
#endif
#endif
