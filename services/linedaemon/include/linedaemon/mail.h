// Notification mails of the daemon: the mail worker, the composer that
// turns message files into one mail file and hands it to the SMTP sender,
// the mail-status records of confirmed mails and the viewer notices.
#pragma once
#include <string>
#include <vector>

#include "korvrecords/mrb.h"
#include "linedaemon/letter.h"

namespace korv::linedaemon {

// The four address lists of a mail.
struct MailAddressSet {
  std::vector<std::string> to, cc, bcc, replyTo;
};

// What the composer records for a mail whose confirmation is tracked.
struct MailConfirmRequest {
  int ConfirmReply = 0;
  int ConfirmWeb = 0;
  std::string ReplyAddr;
  int ReplyRequestMsgType = 0;  // 1: the message names a text file
  std::string ReplyRequestMsg;
  int WebRequestMsgType = 0;
  std::string WebRequestMsg;
  int Request_MDN = 0;
  int mdnID = 0;                // 0 until the record exists
  int nstkid = 0;
  std::string groupId, netId, userName, notifyIdText;
};

// The header lines a message file already holds.
struct MailHead {
  bool subject = false, to = false, from = false, replyTo = false;
  std::string subjectText, fromText, replyToText;
};

// mrb_type 30: starts the mail worker on dm_mrb.
int mdmn_email();
// mrb_type 41: starts the mail-confirmation worker (always a thread).
int mdmn_sysmailconf();
// The confirmation main thread of the daemon without a line: the notice
// pipe of the mail disposition service and the time-outs. Never returns
// unless the pipe cannot be made.
void mdmn_thd_sysmailconfmain();

// mrb_type 42: starts the mail group worker (daemon without a line; a
// daemon with a line answers -1/218).
int mdmn_sysmailgrp();

// mdmn_email_sub's code for a mail given up before its end because the
// service went away (workers.h StartAbandoning): the block is left
// unanswered.
inline constexpr int kMailGivenUp = -2;

// Composes and sends one notification mail, to every recipient the mail
// server takes (0 when at least one has it). files: "+"-joined message
// files; attachments: paths or null, each its own part; missing: the
// attachments that could not be read (the mail goes without them); note:
// what Message.log says beside the result (the recipients refused, with
// the server's reply, and a mail sent again that the server may hold
// already). A stamped block's transactions are put on record; a block that
// comes again goes on from its record. conf, block, missing and note may
// be null. 0, or 201, 213, 219, 220, 223, 224, kMailGivenUp.
int mdmn_email_sub(const MailAddressSet& addrs, const std::string& files, bool headers,
                   const std::vector<std::string>* attachments, const LetterTransContext& ctx,
                   MailConfirmRequest* conf, KorvMrb* block, std::vector<std::string>* missing = nullptr,
                   std::string* note = nullptr);
// Appends the attachment parts and the closing boundary ("\n" line ends);
// the paths that are no readable file go to missing (when given).
int mdmn_email_affixfile(std::string& out, const std::string& boundary, const std::vector<std::string>& attachments,
                         std::vector<std::string>* missing = nullptr);
// The same for a "+"-joined list.
int mdmn_email_affixfile(std::string& out, const std::string& boundary, const std::string& attachments);
// The attachments of a mail request: the "+"-joined MailAtach list, then
// the affix file, each as its own part.
// mailText: the "+" list of files the mail's text comes from; an agent
// message file (-fc) that is one of them is not attached again.
std::vector<std::string> MailAttachments(const KorNotifyContents& c, const std::string& mailText);
// Whether two files of a request hold one text: the same file, or the same bytes.
bool SameTextFile(const std::string& a, const std::string& b);
// "Name: value" with a field name of visible ASCII characters, or the
// continuation of such a line (a text line such as "Disk C: full" is none).
bool IsHeaderField(const std::string& line);
// The header lines of a message file (up to its first empty line).
int mdmn_chk_mailhead(const std::string& path, MailHead& head, int* err);
// An address that holds the first field of one of the confirmation
// mailboxes (Mail_Confirm MailAddrEntry_<i> of network.dat).
int IsConfirmMailbox(const std::string& address);
// One viewer notice (0 a new record, 1 a changed one); best effort.
void NoticeUpdateMailStatus(int request, int id);

}  // namespace korv::linedaemon
