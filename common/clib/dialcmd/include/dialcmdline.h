// A dialcmd command line as dialcmd itself takes it, for the programs that
// build or store one: the check dialcmd runs on its words before it hands a
// request over (the same code), and the per-request copies of the files a
// line names, which every starter of dialcmd hands it (dialcmd takes files
// from the temp folders only, and -d deletes what a request names).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korv::dialcmdline {

// True when the word is an option of dialcmd whose value names files (a
// "+"-joined list), as dialcmd's scan matches the word.
bool NamesFiles(std::string_view word);

// True when the program of a command line is dialcmd (by its file name,
// ".exe" accepted).
bool IsRequestProgram(std::string_view program);

// True when the product model takes a request to be carried by another
// installation (dialcmd's -to, the editors' 発信依頼先): model 1 does not.
inline bool TargetOffered(int productModel) { return productModel != 1; }
inline constexpr const char* kTargetRefused = "この製品では発信依頼先を指定できません";

enum class Files {
  AsGiven,      // the files must lie in the temp folders, as dialcmd requires
  CopiedAtRun,  // the starter copies them there: each must be a readable plain file
};

struct Verdict {
  int result = 0;       // 0 when dialcmd takes the line; else its result code (6, 7, 16)
  std::string reason;   // what dialcmd refuses, for a person
  std::string subject;  // the word or file it names (empty when none)
  explicit operator bool() const { return result == 0; }
};

// The words after the program name, checked the way dialcmd checks them
// before it hands a request over: its scan (the options it knows and their
// values), its net value, its consistency rules, the line breaks it refuses
// in addresses, and the file names (plain names dialcmd accepts; where they
// lie as files says). productModel < 0: read from the registry as dialcmd
// reads it.
Verdict Check(const std::vector<std::string>& words, Files files, int64_t productModel = -1);

// The copies of one request. MakeCopies replaces, in argv (argv[0] the
// program), every file that a file option names by a copy in a folder of its
// own below tempFolder, under the file's own name (a voice file's language
// variants go with it), and puts "-d" after the program unless the line has
// it, so that the request's clean-up deletes copies only. Files in own (made
// for this request already, in the temp folder) stay as they are. On failure
// nothing is left, argv is unchanged and error names the file and the
// reason.
struct Copies {
  std::vector<std::string> folders;  // made, each below the temp folder
  std::vector<std::string> files;    // the copies
};
bool MakeCopies(std::vector<std::string>& argv, const std::string& tempFolder, Copies& made, std::string& error,
                const std::vector<std::string>& own = {});
// One file's copy for a request, in a folder of its own below tempFolder,
// under the file's own name: its path, or "" with errno set (nothing left).
std::string CopyForRequest(const std::string& source, const std::string& tempFolder);

// Removes what is left of the copies (a request dialcmd did not hand over:
// its clean-up deletes the files, the folders stay).
void RemoveCopies(const Copies& made);

// The temp folder of the installation (empty when the installation folder is
// unknown).
std::string InstallTempFolder();

// What an exit code of dialcmd means, for a person.
std::string ExitText(int code);

}  // namespace korv::dialcmdline
