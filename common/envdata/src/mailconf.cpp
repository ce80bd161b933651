// Mail open-confirmation settings and reply mailboxes.
#include "envdata/mailconf.h"

#include "envcommon.h"
#include "envdata/network.h"
#include "envdata/envrecord.h"
#include "korv/profile.h"

using namespace envdata_detail;

namespace {

// Keeps the mail open-confirmation settings and the reply mailboxes in one section of network.dat.
// Each mailbox is a single comma-separated value named MailAddrEntry_ plus a number, with the
// count beside it. TKorvMailConfirmList loads and saves the section as a whole and leaves each
// line's format to TKorvMailConfirmEntry. KorvIsConfirmMailbox reads the same values directly,
// without building a list, so a change to the names or to the first field must be made there too.
constexpr const char* kSection = "Mail_Confirm";
constexpr std::string_view kReadError = "ﾒｰﾙ開封確認情報の読み込みに失敗しました";
constexpr std::string_view kWriteError = "ﾒｰﾙ開封確認情報の書き込みに失敗しました";

const std::string& Item(const std::vector<std::string>& f, size_t i) {
  // Turns a line with too few fields into an exception naming the index, where plain indexing
  // would read past the vector.
  if (i >= f.size()) throw std::out_of_range("List index out of bounds (" + std::to_string(i) + ")");
  return f[i];
}

}  // namespace

// Keeps the low 8 bits only: true gives "1", while 256 would give "0" and -1 "255".
std::string ByteToStr(int value) { return std::to_string(value & 0xFF); }

bool KorvIsConfirmMailbox(const std::string& networkDat, std::string_view address) {
  if (address.empty()) return false;
  const int count = korv::profile::ReadInt(networkDat, kSection, "RecvMailAddrEntryCount", 0);
  for (int i = 0; i < count; ++i) {
    const std::string entry =
        korv::profile::GetString(networkDat, kSection, "MailAddrEntry_" + std::to_string(i), "", 1025).text;
    // The mailbox address is the text before the first comma; an entry without a comma is taken
    // whole.
    const std::string first = entry.substr(0, entry.find(','));
    // A substring test, so an address with a display name around it still matches; case must
    // agree. An empty first field is skipped because an empty string is found in every address.
    if (!first.empty() && address.find(first) != std::string_view::npos) return true;
  }
  return false;
}

// Fields 0 to 10 are required, and a shorter line throws. Fields from 11 on are optional: a line
// of 11 fields leaves Protocol and everything after it at the values the entry already had, which
// Load takes from EntryDefaults.
void TKorvMailConfirmEntry::FromCommaText(std::string_view text) {
  const std::vector<std::string> f = KorvSplitCommaText(text);
  auto num = [&](size_t i) { return KorvStrToInt(Item(f, i)); };
  MailAddress = Item(f, 0);
  Pop3Server = Item(f, 1);
  Pop3Account = Item(f, 2);
  Pop3Password = Item(f, 3);
  Pop3Port = num(4);
  DeleteOtherMail = num(5) != 0;
  Interval = num(6);
  ResendErrorMail = num(7) != 0;
  ResendKind = num(8);
  ResendCount = num(9);
  ResendInterval = num(10);
  if (f.size() > 11) Protocol = num(11);
  if (f.size() > 12) VerifyServerCert = num(12) != 0;
  if (f.size() > 13) AuthType = num(13);
  if (f.size() > 14) TenantId = f[14];
  if (f.size() > 15) ClientId = f[15];
  if (f.size() > 16) ClientSecret = DecipherSecret(f[16]);
}

// The order must match the indexes in FromCommaText, so a new field belongs at the end of both. An
// empty ClientSecret is written as an empty field instead of being enciphered.
std::string TKorvMailConfirmEntry::ToCommaText() const {
  return KorvCommaText({MailAddress, Pop3Server, Pop3Account, Pop3Password, std::to_string(Pop3Port),
                        ByteToStr(DeleteOtherMail), std::to_string(Interval), ByteToStr(ResendErrorMail),
                        std::to_string(ResendKind), std::to_string(ResendCount), std::to_string(ResendInterval),
                        std::to_string(Protocol), ByteToStr(VerifyServerCert), std::to_string(AuthType),
                        TenantId, ClientId, ClientSecret.empty() ? std::string() : EncipherSecret(ClientSecret)});
}

TKorvMailConfirmList::TKorvMailConfirmList() {
  try {
    TKorvRegDat regdat;
    FileName = KorvJoinPath(TKorvRegDat::GetNetworkDir(), "network.dat");
  } catch (const std::exception& e) {
    Raise(kReadError, e.what());
  }
}

TKorvMailConfirmList::TKorvMailConfirmList(std::string networkDat) : FileName(std::move(networkDat)) {}

void TKorvMailConfirmList::Load() {
  Guard(kReadError, [&] {
    TKorvMemIniFile ini(FileName);
    // Each setting passes its current value as the default, so a name missing from the file leaves
    // the member unchanged.
    AutoDeleteMConfRec = ini.ReadBool(kSection, "AutoDeleteMConfRec", AutoDeleteMConfRec);
    AutoDeleteNumber = ini.ReadInteger(kSection, "AutoDeleteMConfRec_Number", AutoDeleteNumber);
    AutoDeleteInterval = ini.ReadInteger(kSection, "AutoDeleteMConfRec_Interval", AutoDeleteInterval);
    AutoDeleteType = ini.ReadInteger(kSection, "AutoDeleteMConfRec_Type", AutoDeleteType);
    ReplyRequestMsgType = ini.ReadInteger(kSection, "ReplyRequestMsgType", ReplyRequestMsgType);
    ReplyRequestMsg = ini.ReadString(kSection, "ReplyRequestMsg", ReplyRequestMsg);
    WebDomainName = ini.ReadString(kSection, "Web_DomainName", WebDomainName);
    WebRequestMsgType = ini.ReadInteger(kSection, "WebRequestMsgType", WebRequestMsgType);
    WebRequestMsg = ini.ReadString(kSection, "WebRequestMsg", WebRequestMsg);
    WebSaveMailDir = ini.ReadString(kSection, "Web_SaveMailDir", WebSaveMailDir);
    const int count = ini.ReadInteger(kSection, "RecvMailAddrEntryCount", 0);
    for (int i = 0; i < count; ++i) {
      const std::string v = ini.ReadString(kSection, "MailAddrEntry_" + std::to_string(i), "");
      // A gap in the numbering or an empty value is passed over, whereas a line with missing
      // fields throws and ends the load.
      if (v.empty()) continue;
      auto e = std::make_unique<TKorvMailConfirmEntry>(EntryDefaults);
      e->FromCommaText(v);
      Add(std::move(e));
    }
  });
}

void TKorvMailConfirmList::Save() {
  TKorvSaveTurn turn(kEnvRecord, "");
  Guard(kWriteError, [&] {
    const size_t slash = FileName.find_last_of('/');
    // Skipped when the name has no directory part or lies directly in the root, where there is
    // nothing to create.
    if (slash != std::string::npos && slash > 0) KorvForceDirectories(FileName.substr(0, slash));
    TKorvMemIniFile ini(FileName);
    ini.BeginUpdate();
    // Clearing the section removes entries beyond the new count: going from five mailboxes to
    // three would otherwise leave MailAddrEntry_3 and _4 behind. It also means that every value of
    // this section has to be written again below.
    ini.EraseSection(kSection);
    ini.WriteBool(kSection, "AutoDeleteMConfRec", AutoDeleteMConfRec);
    ini.WriteInteger(kSection, "AutoDeleteMConfRec_Number", AutoDeleteNumber);
    ini.WriteInteger(kSection, "AutoDeleteMConfRec_Interval", AutoDeleteInterval);
    ini.WriteInteger(kSection, "AutoDeleteMConfRec_Type", AutoDeleteType);
    ini.WriteInteger(kSection, "ReplyRequestMsgType", ReplyRequestMsgType);
    ini.WriteString(kSection, "ReplyRequestMsg", ReplyRequestMsg);
    ini.WriteString(kSection, "Web_DomainName", WebDomainName);
    ini.WriteInteger(kSection, "WebRequestMsgType", WebRequestMsgType);
    ini.WriteString(kSection, "WebRequestMsg", WebRequestMsg);
    ini.WriteString(kSection, "Web_SaveMailDir", WebSaveMailDir);
    int i = 0;
    for (const auto& e : items_)
      if (e) ini.WriteString(kSection, "MailAddrEntry_" + std::to_string(i++), e->ToCommaText());
    ini.WriteInteger(kSection, "RecvMailAddrEntryCount", i);
    ini.UpdateFile();
  });
}
