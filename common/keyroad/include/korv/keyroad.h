// The road of a stored password to and from the transfer key, and of a
// sign-in check, for a program whose account may not read the keys.
//
// The installation key (strcipher.key) and the transfer key (transfer.key)
// are the service account's (0600): root and the service account use them
// in the process; any other account (an operator of the group korvane)
// hands the work to korvkey, the installation's set-user-ID program of the
// service account (<installation>/program/korvkey, made by korvinit), which
// answers on a pipe and never gives a password's plain text back: it moves a
// text from one key to the other, or says whether a typed text is the
// stored one. Where neither road is open, Unreachable says so and Why()
// names the account and the cause.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace korv::keyroad {

enum class Outcome {
  Done,         // text holds the result
  NotOurs,      // not a text under the key it was taken for (an older plain value, another key)
  Unreachable,  // no program that may read the key could be had (Why)
  Failed,       // the keys were reached but the work failed: a key missing or damaged (Why)
};

struct Carried {
  Outcome outcome = Outcome::Unreachable;
  std::string text;
  // ToTransferKey: the plain text is text (no control character, UTF-8).
  bool plainIsText = false;
};

// A text under the installation key, given under the transfer key in the
// marked form of the import and export files ("~$~%~@~&" + cipher).
Carried ToTransferKey(std::string_view stored);
// The marked form of the transfer key, given under the installation key.
Carried FromTransferKey(std::string_view marked);
// Whether the stored text deciphers to typed (compared in constant time);
// nullopt when no program could check it (Why), false for a text that is
// not under this installation's key.
std::optional<bool> Passes(std::string_view stored, std::string_view typed);

// Why the last Unreachable of this thread.
std::string Why();

// <installation>/program/korvkey.
std::string HelperPath();

}  // namespace korv::keyroad
