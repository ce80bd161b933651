// fuzz-libs: mailactlib,strcipher,mailcommon
// The mail action module's reader of a received mail: header and body
// parse, the control mails (with the control password set) and the
// account's filter conditions on subject, sender, text and header.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "mailactlib.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
  fs::path mail;
  Setup() {
    const fs::path inst = korv::fuzz::Installation();
    const fs::path chk = inst / "service/lib/mailchk";
    fs::create_directories(chk);
    // Filters that read every part of the mail; no notification is chosen.
    korv::fuzz::WriteFile(chk / "MMN0001.dat",
                          "[Own]\r\nAccount=acct\r\nFileKey=0001\r\nMailAddress=acct@korvane.test\r\n"
                          "[Notify]\r\nUnFilterNotify=0\r\n"
                          "[Filter1]\r\nUseFilter=1\r\nFilterAndOr=1\r\nFlCondition0=0,alarm,1\r\n"
                          "FlCondition1=1,@example.test,1\r\nFlCondition2=2,disk,0\r\nFlCondition3=3,Received:,0\r\n"
                          "FlCondition4=3,X-Prio,1\r\nFilterNotify=0\r\n"
                          "[Filter2]\r\nUseFilter=1\r\nFilterAndOr=0\r\nFlCondition0=2,down,1\r\nFilterNotify=0\r\n");
    std::string enc;
    korv::strcipher::Encode("secret-pw", enc);
    korv::test::MailCommandPassword(enc);
    fs::create_directories(inst / "temp");
    mail = korv::fuzz::Scratch() / "mailact.txt";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  korv::fuzz::WriteFile(setup.mail, data, size);
  MailAction("acct", "0001", setup.mail.c_str());
  return 0;
}
