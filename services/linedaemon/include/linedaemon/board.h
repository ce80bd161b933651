// The display-board worker (type 39).
#pragma once
#include <string>
#include <vector>

#include "groupinfolib.h"
#include "linedaemon/letter.h"

namespace korv::linedaemon {

// The handler of type 39 (main loop).
int mdmn_sysboard();

// The text of a board text file: lines expanded and joined, comment lines
// ("#") and empty lines skipped, at most 1,023 bytes.
std::string mdmn_sysboard_input_text(const std::string& path, const LetterTransContext& ctx);

// The argument vector of boardcmd for an entry and its two line texts.
std::vector<std::string> BoardArguments(const KorGrpBoard& board, const std::string (&text)[2]);

}  // namespace korv::linedaemon
