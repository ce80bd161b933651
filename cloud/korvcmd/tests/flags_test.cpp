/*
 * Runs argument lists through FlagSet in one table, checking the parsed values, the count of words
 * left over, or the exact error text.
 */
#include "korvcmd/flags.h"

#include <gtest/gtest.h>

using korvcmd::FlagSet;

TEST(CloudFlags, GrammarTable) {
  // rest counts the words after parsing stops. A plain word or a lone "-" stops it and is kept,
  // giving 3, while "--" is swallowed, giving 2.
  struct Case { std::vector<std::string> args; const char* error; const char* name; int64_t bot; bool h; size_t rest; };
  // "--name=a=b" splits at the first '='. A repeated flag keeps its last value. The twenty-digit
  // number exceeds the int64_t maximum of 9223372036854775807.
  const Case cases[] = {
      {{"-name", "R", "-bot=5"}, nullptr, "R", 5, false, 0},
      {{"--name=a=b", "-h"}, nullptr, "a=b", 0, true, 0},
      {{"-name", "-bot"}, nullptr, "-bot", 0, false, 0},  // the next word whatever it is
      {{"-name", "x", "-name", "y"}, nullptr, "y", 0, false, 0},
      {{"word", "-name", "x"}, nullptr, "", 0, false, 3},
      {{"-name", "x", "--", "-bot", "1"}, nullptr, "x", 0, false, 2},
      {{"-", "-name", "x"}, nullptr, "", 0, false, 3},
      {{"-h=false"}, nullptr, "", 0, false, 0},
      {{"-nope"}, "flag provided but not defined: -nope", "", 0, false, 0},
      {{"-help"}, "flag: help requested", "", 0, false, 0},
      {{"---x"}, "bad flag syntax: ---x", "", 0, false, 1},
      {{"-name"}, "flag needs an argument: -name", "", 0, false, 0},
      {{"-bot", "1x"}, "invalid value \"1x\" for flag -bot: parse error", "", 0, false, 0},
      {{"-bot", "99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -bot: value out of range", "", 0, false, 0},
      {{"-h=maybe"}, "invalid boolean value \"maybe\" for -h: parse error", "", 0, false, 0},
  };
  for (const Case& c : cases) {
    // The set and its targets are new for each row, so flags not given show their starting values.
    FlagSet f;
    std::string name;
    int64_t bot = 0;
    bool h = false;
    f.String("name", &name);
    f.Int64("bot", &bot);
    f.Bool("h", &h);
    auto err = f.Parse(c.args);
    const std::string label = c.args.empty() ? "" : c.args[0];
    // Rows with an error compare the text alone; their other columns are not looked at.
    if (c.error) {
      ASSERT_TRUE(err) << label;
      EXPECT_EQ(err->text, c.error);
      continue;
    }
    ASSERT_FALSE(err) << label << ": " << err->text;
    EXPECT_EQ(name, c.name) << label;
    EXPECT_EQ(bot, c.bot) << label;
    EXPECT_EQ(h, c.h) << label;
    EXPECT_EQ(f.Args().size(), c.rest) << label;
  }
}
