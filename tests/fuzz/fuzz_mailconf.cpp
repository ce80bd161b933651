// fuzz-libs: korvenvdata
// Reply mailbox entries (one comma text value of network.dat) on arbitrary
// text: an entry that reads writes a value that reads back to the same
// fields, secrets included.
#include <cstddef>
#include <cstdint>
#include <string>

#include "envdata/mailconf.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korv::fuzz::Scratch();  // the string cipher's key lives below the scratch root
  const std::string text(reinterpret_cast<const char*>(data), size);
  TKorvMailConfirmEntry e;
  try {
    e.FromCommaText(text);
  } catch (const std::exception&) {
    return 0;  // refused with an error: fine
  }
  std::string stored;
  try {
    stored = e.ToCommaText();
  } catch (const std::exception&) {
    return 0;  // a secret the cipher cannot take (not UTF-8 text)
  }
  TKorvMailConfirmEntry back;
  back.FromCommaText(stored);
  KORV_FUZZ_CHECK(back.MailAddress == e.MailAddress && back.Pop3Server == e.Pop3Server &&
                  back.Pop3Account == e.Pop3Account && back.Pop3Password == e.Pop3Password);
  KORV_FUZZ_CHECK(back.Pop3Port == e.Pop3Port && back.Interval == e.Interval && back.Protocol == e.Protocol &&
                  back.VerifyServerCert == e.VerifyServerCert && back.AuthType == e.AuthType);
  KORV_FUZZ_CHECK(back.DeleteOtherMail == e.DeleteOtherMail && back.ResendErrorMail == e.ResendErrorMail);
  KORV_FUZZ_CHECK(back.TenantId == e.TenantId && back.ClientId == e.ClientId && back.ClientSecret == e.ClientSecret);
  KORV_FUZZ_CHECK(back.ToCommaText() == stored);
  return 0;
}
