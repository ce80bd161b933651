/* cmdqueue: hands a command to the notification service, which runs it.
 *
 * Commands travel as argument vectors, never as joined command lines: the
 * program path is argv[0], every argument is one element, so no value can
 * add an argument or reach a shell.
 *
 * Transport: one record on the platform message pipe "korvane_cmdqueue"
 * (below the system root's pipes folder), answered by one record from the
 * service. Both records are little-endian:
 *
 *   request  "KCQ1" u32 flag  i32 number  u32 tagLen  tag bytes
 *            u32 argc  then argc times (u32 len, bytes)      strings UTF-8
 *   cancel   "KCQC"    (drop every command stored and not yet started)
 *   answer   "KCQA" u32 result   (1 = queued or cancelled, 0 = refused)
 *            a refusal may go on with  u32 len  reason bytes (UTF-8, words
 *            for the log of the one who asked)
 *
 * When no service listens, or it does not answer within the bound, the
 * command is not queued (result 0, errno set: ENOENT no service, ETIMEDOUT,
 * ECONNREFUSED refused, EINVAL bad arguments, EPROTO bad answer).
 */
#ifndef KORV_CMDQUEUE_H
#define KORV_CMDQUEUE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entry 3: tag (the kind of command), the argument vector (null-terminated,
 * argv[0] the program path), a flag and a number passed on to the service.
 * Nonzero when the service queued the command. Never waits for the command. */
int MkCmd_MakeCommandExecuteFile(const char* tag, const char* const* argv, int flag, int number);
/* Asks the service to drop every queued command it has not started yet
 * (commands already running go on). Nonzero when it did. */
int MkCmd_CancelQueuedCommands(void);

#ifdef __cplusplus
}  /* extern "C" */

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korv::cmdqueue {

inline constexpr std::string_view kPipeName = "korvane_cmdqueue";
inline constexpr size_t kMaxRecord = 256 * 1024;
inline constexpr size_t kMaxArgs = 4096;
// Bounds of one hand-over: reaching a busy service, then its answer.
inline constexpr uint32_t kConnectTimeoutMs = 2000;
inline constexpr uint32_t kAnswerTimeoutMs = 5000;

struct Command {
  std::string tag;
  std::vector<std::string> argv;
  int32_t flag = 0;
  int32_t number = 0;
};

// The request record; empty when the command cannot travel (no argv, an
// empty program, a NUL inside a string, too large).
std::string EncodeRequest(const Command& cmd);
// The request read back; nullopt for anything malformed (short, long, bad
// magic, lengths past the end, trailing bytes, too many arguments).
std::optional<Command> DecodeRequest(std::string_view record);

std::string EncodeCancel();
bool IsCancelRequest(std::string_view record);

std::string EncodeAnswer(bool queued);
// nullopt for a malformed answer (also for a refusal with its reason).
std::optional<bool> DecodeAnswer(std::string_view record);
// A refusal with its reason (cut at a character boundary to kMaxReason bytes).
inline constexpr size_t kMaxReason = 1024;
std::string EncodeRefusal(std::string_view reason);
struct Answer {
  bool queued = false;
  std::string reason;  // a refusal's, empty when none was given
};
// Either form of the answer; nullopt for anything malformed.
std::optional<Answer> DecodeAnswerWithReason(std::string_view record);

// The C++ form of entry 3. refusal (may be null): the receiver's reason
// when it refused, else cleared.
bool Put(const Command& cmd, std::string* refusal = nullptr);
// The C++ form of the cancel.
bool Cancel();

}  // namespace korv::cmdqueue
#endif

#endif /* KORV_CMDQUEUE_H */
