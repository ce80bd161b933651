// The contact-input monitor's numbered texts: public messages 101-120 and
// the device-state words 201-203.
#pragma once
#include <cstdarg>
#include <string>

namespace korv::contact {

// The text of id, or nullptr when there is none.
const char* Text(int id);
// A public message: the format of id filled printf-style; the "message not
// found" line for an id without text.
std::string VMessage(int id, va_list args);
// 201 "稼動" for 1, 202 "非稼動" for 2, 203 "不明" otherwise.
std::string StateWord(int state);

}  // namespace korv::contact
