// The exports of faxlib, on the library's one session.
#include "faxlib/faxlib.h"

#include <cstring>

#include "faxmodem.h"

namespace {
// Built at the first call of an export, so its construction does not depend on the start-up order
// of static objects; all exports share this session, its line and its last error.
CFaxModem& Session() {
  static CFaxModem modem;
  return modem;
}
}  // namespace

extern "C" {

void KSFaxSetComHandle(int handle, int port) { Session().SetComHandle(handle, port); }

uint32_t KSFaxSend(const char* faxNumber, const char* textFile, const char* headerFile, char* dialResponse,
                   int dialResponseSize) {
  return Session().Send(faxNumber, textFile, headerFile, dialResponse, dialResponseSize);
}

void KSFaxGetMessageText(char* buffer, int size) {
  if (!buffer || size <= 0) return;
  const std::string text = Session().GetMessageText();
  // One byte is kept for the terminator: with size 4 the text "BUSY" would come out as "BUS".
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

uint32_t KSFaxGetErrorCode(void) { return Session().GetLastError(); }
void KSFaxResetInitATCmd(void) { Session().ResetInitATCmd(); }
void KSFaxSetInitATCmd(const char* command) { Session().SetInitATCmd(command); }

}  // extern "C"
