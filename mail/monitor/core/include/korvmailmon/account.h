// Mail monitor accounts: one definition file "MAL*.dat" per watched address
// in <installation>/service/lib/mailchk, read once at start. The service
// keeps one account per file; every notify thread gets its own deep copy.
//
// The filters of an account are objects of the filter library
// (korvmailmonfilter). The account owns them through MailMonFilterBase and
// reads them through a loader that the service passes in, so this library
// does not depend on the filter library:
//   - the default filter from the section "_Filter_Default";
//   - one filter per section whose name begins with "Filter" (exactly, case
//     matters), in the order of the file.
// A loader that throws for a filter section ends the reading of filters
// (logged); a throw for the default filter is logged and the reading goes on.
//
// Received-file names ("ML_" MTA-box mail, "MP_" POP3 mail) are parsed into
// fields by the layouts their writers use, and the account name is compared
// whole: account "a" never takes "MP_a_b_..." files of account "a_b".
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korv::mailmon {

class CKorvMlMonGroup;

// A filter of the filter library, owned by its account.
class MailMonFilterBase {
 public:
  virtual ~MailMonFilterBase() = default;
  // A deep copy for the account copy `owner` (built from the owner's
  // Account, Comment and MonitorType and filled from this filter).
  virtual std::unique_ptr<MailMonFilterBase> Clone(const CKorvMlMonGroup& owner) const = 0;
};

// Builds and reads the filter of one section of the account's file. Throws
// (any std::exception) when the section cannot be read.
using MailMonFilterLoader =
    std::function<std::unique_ptr<MailMonFilterBase>(const CKorvMlMonGroup& account, const std::string& section)>;

inline constexpr std::string_view kDefaultFilterSection = "_Filter_Default";

enum class RecvFileKind { Invalid, Mta, Pop3 };

// A received-mail file name split into fields.
//   MTA:  ML_<account>_<port>_<n>_<pid>_<tid>_<date>_<time>_<k>_<relay>  (eight digit fields)
//   POP3: MP_<account>_<date>_<time>_<n>                                 (three digit fields)
// A name that does not fit its layout takes the field behind the prefix as
// the account (the account then has no "_").
struct RecvFileName {
  RecvFileKind kind = RecvFileKind::Invalid;
  bool hasAccount = false;  // the prefix is followed by an account and "_"
  std::string account;
  // The fields behind the account, in order (extension removed).
  std::vector<std::string> fields;
  bool layout = false;  // the name fits its writer's layout
};
// fileName: with or without folder and extension.
RecvFileName ParseRecvFileName(std::string_view fileName);

class CKorvMlMonGroup {
 public:
  explicit CKorvMlMonGroup(std::string definitionPath);
  ~CKorvMlMonGroup();
  CKorvMlMonGroup(const CKorvMlMonGroup&) = delete;
  CKorvMlMonGroup& operator=(const CKorvMlMonGroup&) = delete;

  // Reads the section "Own", then the filters through the loader (none:
  // filters are not read). False when the file cannot be read.
  bool Load(const MailMonFilterLoader& loader);

  // A deep copy for one notify thread (filters cloned in order).
  std::unique_ptr<CKorvMlMonGroup> Copy() const;

  // Whether the received-mail file belongs to this account: the prefix of
  // the account's kind ("MP_" for MonitorType 1, "ML_" otherwise) and the
  // whole account name.
  bool MatchesFileName(std::string_view fileName) const;

  // Whether notifying is allowed at `now`: always without MMonSch or a
  // schedule file; otherwise the schedule file (mailchk folder) for the kind
  // of day given by the account's calendar (MMonCal) or the common calendar
  // <installation>/service/lib/calender/calgrp.000.
  bool IsNotifyTime(const std::tm& now, const std::string& installPath) const;

  // "POP3" for MonitorType 1, "MTA" otherwise.
  static std::string MonitorKindText(int monitorType);
  std::string MonitorKindText() const { return MonitorKindText(MonitorType); }
  bool IsMtaAccount() const { return MonitorType != 1; }

  // The folder of the definition file (the mailchk folder).
  std::string DefinitionFolder() const;

  std::string DefinitionPath;
  std::string FileKey;
  std::string Account;
  std::string Comment;
  bool MMonCal = false;
  std::string MMonCalFile;
  bool MMonSch = false;
  std::string MMonSchFile;
  int MonitorType = 0;  // 0 MTA box (ML_ files), 1 POP3 (MP_ files); other values count as 0
  int MailReceiveInterval = 3;
  int MailReceiveIntervalType = 0;
  std::string POP3AccountName;
  std::string Password;  // enciphered as stored; the service never deciphers it
  std::string POP3address;
  std::string POP3PortNumber = "110";
  std::string MailAddress;
  bool DeleteServerMail = false;
  bool SaveReceivedMail = false;
  bool Login_APOP = false;

  std::unique_ptr<MailMonFilterBase> DefaultFilter;           // none when not read
  std::vector<std::unique_ptr<MailMonFilterBase>> Filters;    // file order
  std::vector<std::string> FilterSections;                    // the sections of Filters, same order
};

using MailMonAccountList = std::vector<std::unique_ptr<CKorvMlMonGroup>>;

// Every "MAL*.dat" of the folder, in listing order; each account is kept
// whether or not its reading succeeded. A missing folder gives none.
MailMonAccountList LoadAllAccounts(const std::string& mailchkFolder, const MailMonFilterLoader& loader);

// The account of a received-mail file: the first of the list that takes it.
const CKorvMlMonGroup* FindAccountForFile(const MailMonAccountList& accounts, std::string_view fileName);

}  // namespace korv::mailmon
