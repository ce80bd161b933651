// The checks of a scanned command line that dialcmd runs before it hands a
// request over, shared with the programs that build or store a line
// (dialcmdline.h).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace dialcmd {

// The options whose value names files.
const std::vector<Opt>& FileOptions();
bool IsFileOption(Opt opt);

// The first option naming an address, a number or a destination name whose
// value holds a line break; empty when none does.
std::string AddressWithLineBreak(const RequestOptions& o);

// The first named file that dialcmd cannot take as a name at all (too long,
// or refused by the path check); empty when there is none.
std::string UnsafeFileName(const RequestOptions& o);
// Why UnsafeFileName refuses the file, for a person.
std::string UnsafeFileReason(const std::string& file);
// The option that names the file (the first of the file options whose
// "+"-list holds it), for a person; "" when none does.
std::string FileOptionOf(const RequestOptions& o, const std::string& file);

// The first file name outside the temp folders, of those the local road
// hands over as they are (netList: a request per net of a list, which hands
// over copies of some files); empty when there is none.
std::string FileOutsideServiceFolders(const RequestOptions& o, bool netList);

// The first option of the table that a word starts with, or -1, as the scan
// matches it.
int MatchOption(std::string_view word);

// The options of the words as the scan takes them (an option matched by the
// start of its word, its value the next word, nothing after -uz): each with
// the place of its word and of its value (npos when it takes none).
struct OptionPlace {
  Opt opt;
  size_t word;
  size_t value;
};
std::vector<OptionPlace> OptionPlaces(const std::vector<std::string>& args);

}  // namespace dialcmd
