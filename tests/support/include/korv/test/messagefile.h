// Message files as the operator's tools hand them to dialcmd.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "korv/codec.h"
#include "korv/filemode.h"

namespace korv::test {

// A message file in the installation's temp folder, CP932 with CR LF, the
// installation's file mode (the service reads it under its own account).
inline std::filesystem::path MessageFile(const std::filesystem::path& install, const std::string& name,
                                         const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::filesystem::path p = install / "temp" / name;
  EXPECT_EQ(korv::files::Replace(p, korv::codec::Utf8ToCp932(crlf), korv::files::Kind::File), 0);
  return p;
}

}  // namespace korv::test
