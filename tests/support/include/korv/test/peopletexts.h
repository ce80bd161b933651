// The texts every sender is tried with: CP932's own NEC and IBM extension
// characters, letters and signs CP932 lacks, an emoji and a Japanese text
// longer than most fields. Each with the form a medium that holds only
// CP932 shows: the mark 〓 for each character CP932 lacks, never '?'.
#pragma once
#include <string>
#include <vector>

namespace korv::test {

struct PeopleText {
  std::string text;    // as written
  std::string marked;  // as a CP932-only medium shows it
};

inline std::string Repeated(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

inline const std::vector<PeopleText>& PeopleTexts() {
  static const std::vector<PeopleText> texts = {
      {"髙橋 山﨑 ㈱ ① Ⅲ", "髙橋 山﨑 ㈱ ① Ⅲ"},
      {"café 5 €", "caf〓 5 〓"},
      {"disk 😀 hot", "disk 〓 hot"},
      {Repeated("あ", 260), Repeated("あ", 260)},
  };
  return texts;
}

// Every text of the table in one line, " | " between them.
inline std::string AllPeopleTexts(bool marked = false) {
  std::string out;
  for (const auto& t : PeopleTexts()) out += (out.empty() ? "" : " | ") + (marked ? t.marked : t.text);
  return out;
}

}  // namespace korv::test
