#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "logmsglib.h"

TEST(LogMsgLib, FormatsTakeTheirDocumentedValues) {
  char buf[KOR_LOGMSG_MAX];
  ASSERT_GT(KorGetLogMessage(1152, buf), 0);
  char line[256];
  std::snprintf(line, sizeof line, buf, 42, "10.0.0.1:5000", "ON", "1", "3", "77");
  EXPECT_STREQ(line, "1152-I [42] ○,10.0.0.1:5000,ON,1,3,77");
  ASSERT_GT(KorGetLogMessage(1157, buf), 0);
  std::snprintf(line, sizeof line, buf, 1, "h:p", "On", "-", "-", "-", "-", "Off", "-");
  EXPECT_STREQ(line, "1157-E [1] ×,h:p,On,-,-,-,-,Off,-");
  ASSERT_GT(KorGetLogMessage(1162, buf), 0);
  std::snprintf(line, sizeof line, buf, 5, "COM2", "-", "OFF", "-");
  EXPECT_STREQ(line, "1162-I [5] ○,COM2,-,OFF,-");
}

TEST(LogMsgLib, UnknownNumbersAndShortBuffers) {
  char buf[8] = "xx";
  EXPECT_EQ(KorGetLogMessage(1154, buf), 0);
  EXPECT_STREQ(buf, "");
  // Cut inside the three-byte mark: the cut never leaves half a character.
  char small[14];
  int n = KorGetLogMessageEx(1150, small, sizeof small);
  EXPECT_EQ(std::string(small), "1150-I [%d] ");
  EXPECT_EQ(n, 12);
  EXPECT_EQ(KorGetLogMessageEx(1150, nullptr, 5), 0);
}
