// Deleting message files and keeping the agent's schedule.dat in line with
// the send-wait box.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korv::msgpeek {

inline constexpr const char* kSendWaitMutex = "KorAgent SendWait ManagementDataFile Mutex";
// True unless the product service is stopped; error set when its state
// cannot be had.
bool IsProductServiceRunning(uint32_t& error);
// Boxes that may be emptied while the service runs.
bool DeletableWhileRunning(const std::string& keyName);

// Deletes name inside folder only (never a path outside it); false on failure.
bool DeleteMessageFile(const std::string& folder, const std::string& name);

// Under the agent's mutex: keeps only the records of schedule.dat whose
// names are *.txt files of the send-wait box; false on failure (logged).
bool CleanUpSendWaitData();
// Deletes names inside folder, then cleans up as above, all under the
// agent's mutex; false when the clean-up failed.
bool DeleteMessagesAndCleanUp(const std::string& folder, const std::vector<std::string>& names);
bool RewriteSendWaitData();

// The new schedule.dat content: the header unchanged, then for each name
// the first record naming it (no case), in file order. Records without a
// zero byte in their name field go to dropped (their indexes).
std::string KeepWaitingRecords(std::string_view data, const std::vector<std::string>& names,
                               std::vector<size_t>* dropped = nullptr);

bool WriteViewerLog(const std::string& line);

}  // namespace korv::msgpeek
