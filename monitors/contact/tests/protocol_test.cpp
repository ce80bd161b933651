// The wire rules of the input units without I/O: frame headers, report
// lines, poll replies, binary heads and the comma texts.
#include <gtest/gtest.h>

#include "korvcontact/protocol.h"

namespace {

using namespace korv::contact;

FrameHeader Head(std::initializer_list<int> b) {
  uint8_t h[6] = {};
  int i = 0;
  for (int v : b) h[i++] = static_cast<uint8_t>(v);
  return ParseFrameHeader(std::span<const uint8_t, 6>(h, 6));
}

TEST(Frame, HeadersAreReadByTheirLengthAndControlBytes) {
  struct Case {
    std::initializer_list<int> bytes;
    FrameHeader::Kind kind;
    size_t length;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 5}, FrameHeader::kData, 5},
      {{9, 9, 9, 9, 0x05, 0xD6}, FrameHeader::kData, 1494},  // bytes 0-3 of a data header are not checked
      {{0, 0, 0, 0, 0x05, 0xD7}, FrameHeader::kTooLong, 1495},
      {{0, 0, 0, 0, 0, 0}, FrameHeader::kEmpty, 0},
      {{0, 0, 8, 1, 0, 0}, FrameHeader::kClose, 0},
      {{0, 0, 8, 2, 0, 0}, FrameHeader::kBad, 0},
      {{1, 0, 0, 0, 0, 0}, FrameHeader::kBad, 0},
      {{0, 0, 0, 1, 0, 0}, FrameHeader::kBad, 0},
  };
  for (const Case& c : cases) {
    const FrameHeader h = Head(c.bytes);
    EXPECT_EQ(h.kind, c.kind);
    if (c.kind == FrameHeader::kData || c.kind == FrameHeader::kTooLong) {
      EXPECT_EQ(h.length, c.length);
    }
  }
  EXPECT_EQ(*MakeFrame("R"), std::string("\0\0\0\0\0\1R", 7));
  EXPECT_EQ(MakeFrame(std::string(1494, 'x'))->size(), 1500u);
  EXPECT_FALSE(MakeFrame(std::string(1495, 'x')));
}

TEST(ReportLines, ChannelDigitAndValueAreTakenAcrossReads) {
  ReportScanner s;
  auto r = s.Feed("3Z00");
  EXPECT_TRUE(r.reports.empty());
  r = s.Feed("A5\r\nZF\n");
  ASSERT_EQ(r.reports.size(), 2u);
  EXPECT_EQ(r.reports[0].channel, 4);
  EXPECT_EQ(r.reports[0].record, "Z00A5");
  EXPECT_EQ(*RecordValue(r.reports[0].record), 0x00A5);  // inputs 1, 3, 6 and 8
  EXPECT_EQ(r.reports[1].channel, 0);
  EXPECT_EQ(*RecordValue(r.reports[1].record), 0xF);
  EXPECT_TRUE(r.invalid.empty());
  // Lower-case digits, and empty lines between reports.
  r = s.Feed("\r\n\r\nZab12\r\n");
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(*RecordValue(r.reports[0].record), 0xab12);
}

TEST(ReportLines, WhatDoesNotFitIsDroppedWithTheRestOfTheRead) {
  struct Case {
    const char* data;
    const char* invalid;
  };
  const Case cases[] = {
      {"Z1234567\r\nZ1\r\n", "Z12345" "67\r\nZ1\r\n"},  // a sixth character
      {"Z123\r\nZ1\r\n", "Z123\nZ1\r\n"},               // 4 characters is no length
      {"aZ1\r\n", "aZ1\r\n"},                            // a letter before Z
      {"Zx\r\n", "Zx\r\n"},                              // not a digit
      {"9Z1\r\n", "9Z1\r\n"},                            // channel 10 does not exist
      {"1\r\n2Q", "Q"},                                  // a digit line alone is empty
  };
  for (const Case& c : cases) {
    ReportScanner s;
    const auto r = s.Feed(c.data);
    EXPECT_TRUE(r.reports.empty()) << c.data;
    ASSERT_EQ(r.invalid.size(), 1u) << c.data;
    EXPECT_EQ(r.invalid[0], c.invalid) << c.data;
    // The scanner starts afresh with the next read.
    const auto next = s.Feed("Z3\r\n");
    ASSERT_EQ(next.reports.size(), 1u);
    EXPECT_EQ(next.reports[0].channel, 0);
  }
}

TEST(PollReplies, RecordsOfTheAgreedLengthAcrossReads) {
  EXPECT_EQ(RecordLengthForStatus("G3"), 2u);
  EXPECT_EQ(RecordLengthForStatus("G4\r\n"), 2u);
  EXPECT_EQ(RecordLengthForStatus("G0"), 5u);
  EXPECT_EQ(RecordLengthForStatus(""), 5u);

  PollReplyScanner five(5);
  auto r = five.Feed("\r\nZ00");
  EXPECT_TRUE(r.records.empty());
  EXPECT_FALSE(r.answered);
  r = five.Feed("01\r\nI00A5\r\n");
  EXPECT_EQ(r.records, (std::vector<std::string>{"Z0001", "I00A5"}));
  EXPECT_TRUE(r.answered);

  PollReplyScanner two(2);
  r = two.Feed("IF\r\n");
  EXPECT_EQ(r.records, (std::vector<std::string>{"IF"}));
  EXPECT_TRUE(r.answered);

  PollReplyScanner bad(5);
  r = bad.Feed("I00A5X123");
  EXPECT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.invalid, (std::vector<std::string>{"X123"}));
  r = bad.Feed("I0G00\r\n");
  EXPECT_TRUE(r.records.empty());
  EXPECT_FALSE(r.answered);
  EXPECT_EQ(r.invalid.size(), 1u);
}

TEST(Binary, HeadsAndRecords) {
  EXPECT_EQ(CheckBinaryHead(0x60, 1), kBinOk);
  EXPECT_EQ(CheckBinaryHead(0x90, 1), kBinOk);
  EXPECT_EQ(CheckBinaryHead(0x60, 2), kBinTooLong);
  EXPECT_EQ(CheckBinaryHead(0x60, 0), kBinBadReply);
  EXPECT_EQ(CheckBinaryHead(0x61, 1), kBinBadReply);
  EXPECT_EQ(BinaryRecord(0x05), "I0005");
  EXPECT_EQ(BinaryRecord(0xA0), "I00A0");
  EXPECT_EQ(*RecordValue(BinaryRecord(0xFF)), 0x00FF);  // inputs 9 to 16 read OFF
}

TEST(CommaText, QuotesWhatNeedsItAndReadsItBack) {
  EXPECT_EQ(JoinCommaText({"0", JoinCommaText({"1", "0", "0", "0"}), "2026/04/01", "09:30:05", "Door"}),
            "0,\"1,0,0,0\",2026/04/01,09:30:05,Door");
  EXPECT_EQ(JoinCommaText({"a b", "say \"hi\"", ""}), "\"a b\",\"say \"\"hi\"\"\",");
  EXPECT_EQ(SplitCommaText("3,5"), (std::vector<std::string>{"3", "5"}));
  EXPECT_EQ(SplitCommaText("  1, 2 ,\"3,4\",\"x\"\"y\""), (std::vector<std::string>{"1", "2", "3,4", "x\"y"}));
  EXPECT_TRUE(SplitCommaText("").empty());
  const std::vector<std::string> items = {"0", "1,0", "Door \"A\""};
  EXPECT_EQ(SplitCommaText(JoinCommaText(items)), items);
}

}  // namespace
