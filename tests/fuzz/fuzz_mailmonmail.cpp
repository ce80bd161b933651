// fuzz-libs: korvmailmon,mailconvcore
// A received mail through the conversion library into the mail monitor's
// parsed mail: header fields, body readers, the password line, the forward
// file; the raw bytes are also parsed as they stand, and as a file name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "korvmailmon/account.h"
#include "korvmailmon/parsedmail.h"
#include "mailconv/convert.h"

namespace {

void Exercise(const std::string& path, const std::string& target) {
  using korv::mailmon::CKorvMlMnMail;
  for (const char* password : {"", "pw"}) {
    CKorvMlMnMail m(path);
    const int r = m.Load(password);
    KORV_FUZZ_CHECK(r >= 0 && r <= 2);
    std::vector<std::string> lines;
    m.GetMailHeaderArray(&lines);
    m.GetMailRawBodyArray(&lines);
    m.GetMailBodyArray(&lines);
    KORV_FUZZ_CHECK(lines.size() <= m.Lines.size());
    std::string s;
    m.GetMailBody(&s);
    m.GetMailHeader(&s);
    KORV_FUZZ_CHECK(m.Boundary.size() <= korv::mailmon::kMaxContentTypeBytes);
    if (r != 1) {
      const std::vector<std::string> to{"a@example.jp", "b@example.jp"};
      korv::mailmon::ForwardMailOptions o;
      o.targetPath = target;
      o.addresses = &to;
      o.informationBlock = true;
      o.subjectPrefix = "Fw:";
      o.priorityMode = 2;
      o.priorityLevel = 2;
      m.CreateForwardMail(o);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto dir = korv::fuzz::Scratch();
  const auto raw = dir / "mail.raw";
  const auto conv = dir / "mail.txt";
  const auto fw = dir / "fw.txt";
  korv::fuzz::WriteFile(raw, data, size);
  Exercise(raw.string(), fw.string());
  FILE* in = std::fopen(raw.c_str(), "rb");
  FILE* out = std::fopen(conv.c_str(), "wb");
  if (in && out) korv::mailconv::ConvertMail(in, out, korv::mailconv::HeaderMode::Current);
  if (in) std::fclose(in);
  if (out) std::fclose(out);
  Exercise(conv.string(), fw.string());
  const std::string name(reinterpret_cast<const char*>(data), size < 600 ? size : 600);
  korv::mailmon::ParseRecvFileName(name);
  return 0;
}
