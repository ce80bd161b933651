// The test run of a command from the settings dialogs.
#pragma once

#include <string>
#include <vector>

class QWidget;

// Starts argv (no shell), its output discarded, and waits off the GUI thread
// with the window disabled; a command still running after boundMs is killed.
// 0 when it started and ended (its exit code in *exitCode when given), else
// the error number (ENOENT for a missing program, ETIMEDOUT for one killed at
// the bound).
int RunCommandForTest(QWidget* window, const std::vector<std::string>& argv, int boundMs, int* exitCode = nullptr);
