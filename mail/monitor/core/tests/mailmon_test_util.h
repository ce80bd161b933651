// Test helpers of the mail monitor core: received mails turned into
// converted mail files by the real conversion library.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "mailconv/convert.h"

namespace korv::mailmon::test {

// Writes the raw mail (lines with "\n") and converts it in the header mode
// given, as the notify thread does; the path of the converted file. The
// current mode joins folded header lines; the old one keeps them as lines.
inline std::filesystem::path ConvertRaw(const std::filesystem::path& dir, const std::string& name,
                                        const std::string& rawBytes,
                                        korv::mailconv::HeaderMode mode = korv::mailconv::HeaderMode::Current) {
  const auto raw = dir / (name + ".raw");
  const auto out = dir / (name + ".txt");
  korv::test::WriteFileBytes(raw, rawBytes);
  FILE* in = std::fopen(raw.c_str(), "rb");
  FILE* o = std::fopen(out.c_str(), "wb");
  if (in && o) korv::mailconv::ConvertMail(in, o, mode);
  if (in) std::fclose(in);
  if (o) std::fclose(o);
  return out;
}

// The six preset message files of the mail monitor and their registry
// values (Setting\CustomFile\Mmon*), as an installation provides them.
inline void DefineStdFiles(const std::filesystem::path& install) {
  for (const char* name : {"MmonCatcher", "MmonMsnger", "MmonTEL", "MmonFAX1", "MmonBoard", "MmonSpeech"}) {
    std::unique_ptr<korv::reg::Key> k;
    korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\CustomFile\\" + name, k);
    if (k) k->SetString("CustomFileName", std::string("lib\\mailmon\\") + name + ".txt");
    std::filesystem::create_directories(install / "lib" / "mailmon");
    korv::test::WriteFileBytes(install / "lib" / "mailmon" / (std::string(name) + ".txt"),
                               korv::codec::Utf8ToCp932("メール監視 ~MailSubject~ ~MailSenderAddr~\r\n"));
  }
}

}  // namespace korv::mailmon::test
