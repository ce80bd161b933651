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

}  // namespace korv::mailmon::test
