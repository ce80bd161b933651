// The file transfer to the message-receiving host over the data connection:
// wait for its greeting "Connection ID:", send the file line by line with
// the date and time placeholders replaced, send the end mark, wait for its
// "bye".
#pragma once
#include <ctime>
#include <string>

#include "modemsender/modem.h"

namespace korv::modemsender {

// \date1, \date, \time1 and \time replaced from t.
std::string LetterTrans(const std::string& text, const std::tm& t);

// 0 success, 1 the line dropped or the host did not say goodbye, 3 time-out,
// 4 input/output error.
int FileSend(Modem& m, Settings& s, TraceLog& log, const std::string& file, const std::tm& start);

}  // namespace korv::modemsender
