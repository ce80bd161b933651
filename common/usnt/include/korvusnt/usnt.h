// The reception users of the installation: service/Korvusnt.ini, one
// section per reception password with the keys UserName (at most 20
// characters), NetMember (0 or 1) and one key per net ID ("0001=1") of the
// nets whose notifications the user may hear.
//
// The section name is the password enciphered with strcipher, which is
// deterministic: the digits a caller keys in find their section, and the
// file never holds a password in the clear. Every reader and writer of the
// file (the line daemon, the service's stack lists, the cancel library, the
// settings programs) goes through these functions.
#pragma once
#include <string>
#include <string_view>

namespace korv::usnt {

// <install>/service/Korvusnt.ini; empty when the installation folder is unknown.
std::string FilePath();

// The section of a reception password; empty for an empty password, one
// that holds characters a section name cannot (brackets, line breaks,
// control characters), or when the cipher is not available.
std::string SectionOf(std::string_view password);

struct ReceptionUser {
  std::string userName;
  int netMember = 0;
};

// The user of a reception password; false when there is none (no section,
// or an empty UserName).
bool Lookup(std::string_view password, ReceptionUser& user);

// Stores the user under the password (UserName and NetMember); false when
// the password cannot be a section or the file cannot be written.
bool Store(std::string_view password, const ReceptionUser& user);
// Sets the key of a net ("%04d") in the section of the password.
bool StoreNet(std::string_view password, int netId, int value);

// The value of the key of a net in the section of the password, 0 when absent.
int NetFlag(std::string_view password, int netId);

}  // namespace korv::usnt
