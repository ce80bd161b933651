// Mailslots: named one-way message boxes. A reader owns the name; writers
// drop whole messages into it without waiting for an answer. Each mailslot
// is a Unix datagram socket under MailslotsDir(); names match without regard
// to ASCII case. Status and error details use the same types as the pipes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "korv/pipe.h"

namespace korv {

class MailslotServer {
 public:
  // Creates the mailslot. A stale socket file is replaced; a live reader
  // gives AlreadyExists. maxMessage bounds the size of one message.
  static std::unique_ptr<MailslotServer> Create(std::string_view name, size_t maxMessage,
                                                PipeError* error = nullptr);
  ~MailslotServer();  // removes the socket file
  MailslotServer(const MailslotServer&) = delete;
  MailslotServer& operator=(const MailslotServer&) = delete;

  // Readable when a message waits.
  int Fd() const;

  // Takes the next message from an allowed sender, waiting up to timeoutMs
  // (0 = only what is there). Messages of refused senders are dropped and
  // logged through the pipe log hook. A message longer than the buffer gives
  // Truncated (*size = bytes delivered; the rest is lost).
  PipeStatus Read(std::span<std::byte> buffer, size_t* size, uint32_t timeoutMs = 0,
                  PeerCred* sender = nullptr);
  PipeStatus Read(void* buffer, size_t capacity, size_t* size, uint32_t timeoutMs = 0,
                  PeerCred* sender = nullptr);

  // Length of the next waiting message (Timeout when none).
  PipeStatus NextMessageSize(size_t* size);

  const std::string& Name() const;
  size_t MaxMessage() const;
  PipeError LastError() const;

  struct Impl;
 private:
  explicit MailslotServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Writes one message to the mailslot of name; does not wait for it to be
// read. NotFound when no reader owns the name; TooLarge when the message
// cannot travel as one datagram (the reader reports Truncated beyond its size);
// Busy when the reader's queue stays full for timeoutMs.
PipeStatus MailslotWrite(std::string_view name, std::span<const std::byte> data,
                         PipeError* error = nullptr, uint32_t timeoutMs = 1000);
PipeStatus MailslotWrite(std::string_view name, std::string_view data,
                         PipeError* error = nullptr, uint32_t timeoutMs = 1000);

}  // namespace korv
