// The test run of a command from the settings dialogs.
#pragma once

#include <string>
#include <vector>

class QString;
class QWidget;

// Starts argv (no shell), its output discarded, and waits off the GUI thread
// with the window disabled; a command still running after boundMs is killed.
// 0 when it started and ended (its exit code in *exitCode when given), else
// the error number (ENOENT for a missing program, ETIMEDOUT for one killed at
// the bound).
int RunCommandForTest(QWidget* window, const std::vector<std::string>& argv, int boundMs, int* exitCode = nullptr);

// The words of a dialcmd line checked as dialcmd checks them, its files as
// the contact monitor hands them over (copies of readable files); false
// after showing what dialcmd refuses.
bool CheckRequestWords(const std::vector<std::string>& words);

// A test run of a dialcmd line (argv[0] the program) as the contact monitor
// runs it: with copies of the files it names, removed again when dialcmd did
// not take the request. As RunCommandForTest; a copy that cannot be made is
// EIO with its reason in *copyError.
int RunRequestForTest(QWidget* window, std::vector<std::string> argv, int boundMs, int* exitCode,
                      std::string* copyError);

// The line "<command line>\nの実行をしました。" of a test run that ended,
// with dialcmd's exit code and what it means for a dialcmd line.
QString TestRunText(const std::string& line, bool request, int exitCode);
