// The activation socket of a program's hidden window: another process finds
// the window by its class and caption and sends it a message with two
// parameters; the owner answers with a result, or the sender times out.
// Each window is a Unix datagram socket under WindowsDir(), named from the
// class (matched without regard to ASCII case) and the caption (exact).
// Status and error details use the same types as the message pipes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "korv/pipe.h"

namespace korv {

// The user message of the product's single-instance windows.
inline constexpr uint32_t kWmUser = 0x0400;
inline constexpr uint32_t kActivationMessage = kWmUser + 100;  // 1124
inline constexpr uintptr_t kActivateBringToFront = 0;          // wParam
inline constexpr uintptr_t kActivateReload = 1;                // wParam

struct ActivationRequest {
  uint32_t msg = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  PeerCred sender;
  // Where the answer goes (filled by Receive; used by Reply).
  std::string replyTo;
  uint64_t id = 0;
};

class ActivationWindow {
 public:
  // Creates the window's socket. AlreadyExists when a live owner holds the
  // same class and caption; a stale socket file is replaced.
  static std::unique_ptr<ActivationWindow> Create(std::string_view className,
                                                  std::string_view caption,
                                                  PipeError* error = nullptr);
  ~ActivationWindow();  // removes the socket file
  ActivationWindow(const ActivationWindow&) = delete;
  ActivationWindow& operator=(const ActivationWindow&) = delete;

  // Readable when a message waits (for a socket notifier).
  int Fd() const;

  // Takes the next message from an allowed sender, waiting up to timeoutMs
  // (0 = only what is there). Messages of refused senders and malformed
  // datagrams are dropped (refusals logged through the pipe log hook).
  PipeStatus Receive(ActivationRequest* request, uint32_t timeoutMs = 0);

  // Answers a received message; the sender's SendActivationMessage returns it.
  PipeStatus Reply(const ActivationRequest& request, long result);
  // Answers the message last taken by Receive.
  PipeStatus Reply(long result);

  const std::string& ClassName() const;
  const std::string& Caption() const;

  struct Impl;
 private:
  explicit ActivationWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True when a live window with this class and caption exists.
bool FindActivationWindow(std::string_view className, std::string_view caption);

// Sends a message and waits for the answer: Ok (result set), NotFound (no
// such window), Timeout (the owner did not answer within timeoutMs).
PipeStatus SendActivationMessage(std::string_view className, std::string_view caption,
                                 uint32_t msg, uintptr_t wParam, intptr_t lParam,
                                 uint32_t timeoutMs, long* result, PipeError* error = nullptr);

}  // namespace korv
