// The log browser's lines and filter.
#include "korv/viewdata/logline.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "clibutil/qu.h"
#include "korv/codec.h"
#include "korv/viewdata/logtail.h"

namespace korv::logview {

namespace {
namespace fs = std::filesystem;

// No trail byte of CP932 and no byte of a multi-byte UTF-8 character falls in this range, so
// trimming byte by byte, even from the back, cannot split a character.
bool IsBlankOrControl(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// ASCII A-Z and full-width Ａ-Ｚ (U+FF21..FF3A, EF BC A1..BA) to small
// letters; every other byte as it is. Lengths stay, so positions match.
std::string FoldUtf8(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 32);
    } else if (c == 0xEF && i + 2 < out.size() && static_cast<unsigned char>(out[i + 1]) == 0xBC) {
      const auto t = static_cast<unsigned char>(out[i + 2]);
      if (t >= 0xA1 && t <= 0xBA) {
        // The small letters run on into the next lead pair: Ｚ is EF BC BA, and BA - A1 + 81 = 9A
        // gives EF BD 9A, which is ｚ.
        out[i + 1] = static_cast<char>(0xBD);
        out[i + 2] = static_cast<char>(t - 0xA1 + 0x81);
      }
      i += 2;
    }
  }
  return out;
}

bool HasHighByte(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Both forms of a search word, prepared once per search so that the loop over the lines converts
// no word.
struct Word {
  std::string utf8;   // folded
  std::string cp932;  // empty when the word has no CP932 form
  bool hasCp932 = false;
};
}  // namespace

// ---------------------------------------------------------------------------

int LogLineStore::Open(const std::string& path) {
  try {
    lines_.clear();
    path_ = path;
    // Set before the first read, so a store whose file does not exist yet can be read by a later
    // Update.
    bound_ = true;
    offset_ = 0;
  } catch (const std::bad_alloc&) {
    return kLogNoMemory;
  }
  return Update();
}

int LogLineStore::Update() {
  if (!bound_) return kLogInvalidOperation;
  std::error_code dirEc;
  if (fs::is_directory(path_, dirEc)) return kLogIoError;
  LogLineReader r(path_);
  // errno still has to be that of the failed open here, so no other call may come between the
  // reader and this line.
  if (!r.IsOpen()) return errno == ENOENT || errno == ENOTDIR ? kLogNotFound : kLogIoError;
  try {
    std::string line;
    // A new file under the same name starts with another first line.
    // An emptied file (copytruncate) or one shorter than what was read
    // counts as replaced too.
    std::error_code ec;
    const auto size = fs::file_size(path_, ec);
    // The order of the tests matters: front() needs a line in the store, and NextComplete fills
    // the line it is compared with. With 500 bytes read before and a file of 120 bytes now, the
    // last test starts afresh even if the first line is the same.
    if (lines_.empty() || !r.NextComplete(line) || line != lines_.front() || (!ec && size < offset_)) {
      offset_ = 0;
      lines_.clear();
    }
    // The comparison above has moved the reader past the first line, so it is placed again in
    // either case; from 0 the first line is read once more and stored.
    if (!r.SeekTo(offset_)) return kLogUnexpected;
    while (r.NextComplete(line)) lines_.push_back(line);
    // This is the start of an unfinished last line, if there is one. After "a\nb\nc" the offset is
    // 4, and once the writer completes the line to "cd\n" the next Update reads "cd" whole.
    offset_ = r.Offset();
  } catch (const std::bad_alloc&) {
    return kLogNoMemory;
  }
  return kLogOk;
}

// ---------------------------------------------------------------------------

std::vector<std::string> SplitSearchWords(std::string_view text) {
  std::vector<std::string> words;
  size_t b = 0;
  // Only the ASCII blank separates; a tab or a full-width blank stays inside its word. For "a  b"
  // the second blank gives an empty piece at 2, which is dropped, and b = 5 ends the loop.
  while (b <= text.size()) {
    size_t e = text.find(' ', b);
    if (e == std::string_view::npos) e = text.size();
    if (e > b) words.emplace_back(text.substr(b, e - b));
    b = e + 1;
  }
  return words;
}

// Only the pointer is kept, so the store must outlive the filter. Positions belong to the store as
// it was at the last Apply; run Apply again after the store has been updated.
int LogLineFilter::Attach(const LogLineStore* store) {
  if (!store) return kLogNullArgument;
  store_ = store;
  return kLogOk;
}

int LogLineFilter::Apply(std::string_view text, int operation) {
  if (!store_) return kLogInvalidArgument;
  std::vector<Word> words;
  try {
    for (std::string& w : SplitSearchWords(text)) {
      Word x;
      // A word CP932 cannot express is no error: it just counts as not found in lines that are not
      // UTF-8.
      x.hasCp932 = codec::TryFromUtf8(w, codec::Codepage::Cp932, x.cp932);
      x.utf8 = FoldUtf8(w);
      words.push_back(std::move(x));
    }
    // Cleared only once the words are ready, so running out of memory before this point keeps the
    // earlier result.
    index_.clear();
    const int n = store_->GetCount();
    for (int i = 0; i < n; ++i) {
      const std::string& line = store_->GetLine(i);
      // Each line in the encoding its writer used; a valid UTF-8 word found
      // in valid UTF-8 text always starts at a character.
      const bool utf8 = HasHighByte(line) && codec::IsValidUtf8(line);
      std::string folded;
      if (utf8) folded = FoldUtf8(line);
      // Without words the loop below does not run, so an empty search shows every line under each
      // operation.
      bool match = true;
      for (const Word& w : words) {
        const bool found = utf8 ? folded.find(w.utf8) != std::string::npos
                                : w.hasCp932 && QU_Mb_StrIStrSjis(line.c_str(), w.cp932.c_str()) != nullptr;
        // For the words "err" and "disk" and the line "ERR 5", OR keeps the line at the first
        // word, NOT drops it there, and AND drops it at the second. A value that is neither OR nor
        // NOT is treated as AND.
        if (operation == kSearchOr) {
          if (found) {
            match = true;
            break;
          }
          match = false;
        } else if (operation == kSearchNotOr) {
          if (found) {
            match = false;
            break;
          }
        } else if (!found) {
          match = false;
          break;
        }
      }
      if (match) index_.push_back(static_cast<uint32_t>(i));
    }
  } catch (const std::bad_alloc&) {
    return kLogNoMemory;
  }
  return kLogOk;
}

// ---------------------------------------------------------------------------

bool TryParseLogLine(std::string_view line, std::string& date, std::string& content) {
  // Both results are set for the failing case first, so each return of false below leaves them
  // right.
  date.clear();
  content.assign(line);
  if (line.empty() || line[0] != '[') return false;
  const bool utf8 = HasHighByte(line) && codec::IsValidUtf8(line);
  size_t close = std::string_view::npos;
  // The scan goes character by character because a CP932 trail byte can equal "]": ゾ is 83 5D. In
  // "[ゾ]" the step from 1 to 3 passes over that byte and finds the real bracket.
  for (size_t i = 1; i < line.size();) {
    if (line[i] == ']') {
      close = i;
      break;
    }
    const auto c = static_cast<unsigned char>(line[i]);
    if (utf8)
      i += std::max<size_t>(1, codec::Utf8SequenceLength(line, i));
    else
      i += codec::IsCp932LeadByte(c) && i + 1 < line.size() ? 2 : 1;
  }
  if (close == std::string_view::npos) return false;
  // The date is not checked: "[12:30] start \r" gives "12:30" and "start", and "[]x" gives an
  // empty date, "x" and true.
  date.assign(line.substr(1, close - 1));
  std::string_view rest = line.substr(close + 1);
  while (!rest.empty() && IsBlankOrControl(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  while (!rest.empty() && IsBlankOrControl(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
  content.assign(rest);
  return true;
}

// ---------------------------------------------------------------------------

void AssignLogKind(::TKorvOptionLog& to, const ::TKorvOptionLog& from) {
  // Ident and PreviousGeneration are left alone; CreatePreviousGeneration sets them itself.
  to.DispName = from.DispName;
  to.FileName = from.FileName;
  to.RefreshType = from.RefreshType;
  to.RefreshCycle = from.RefreshCycle;
  to.MailToAdmin = from.MailToAdmin;
  to.ShowLogViewer = from.ShowLogViewer;
  to.Index = from.Index;
}

std::unique_ptr<::TKorvOptionLog> CreatePreviousGeneration(const ::TKorvOptionLog& kind) {
  auto old = std::make_unique<::TKorvOptionLog>(kind.Ident);
  AssignLogKind(*old, kind);
  const char* at = QU_Mb_StrStrSjis(old->FileName.c_str(), ".log");
  // "korv.log" becomes "korv.old"; whatever follows the match is cut off.
  if (at) old->FileName = old->FileName.substr(0, static_cast<size_t>(at - old->FileName.c_str())) + ".old";
  old->PreviousGeneration = true;
  return old;
}

std::string GetLogFilePath(const ::TKorvOptionLogList& list, const std::string& fileName) {
  if (fileName.find('/') != std::string::npos) return fileName;
  return list.LogFolder + "/" + fileName;
}

bool LogFileHasData(const ::TKorvOptionLogList& list, const std::string& fileName) {
  if (fileName.empty()) return false;
  std::error_code ec;
  const fs::path p = GetLogFilePath(list, fileName);
  if (!fs::is_regular_file(p, ec)) return false;
  // A size that cannot be read, for instance because the file has just gone, counts as no data.
  const auto size = fs::file_size(p, ec);
  return !ec && size > 0;
}

// Meant to run once on a freshly read list: a second run would add generations and marks again.
void PrepareForViewer(::TKorvOptionLogList& list, bool onlyWithData) {
  for (int i = list.Count() - 1; i >= 0; --i) list.Add(CreatePreviousGeneration(*list.Get(i)));
  if (onlyWithData) {
    // Going backwards, Delete shifts only entries that were already checked.
    for (int i = list.Count() - 1; i >= 0; --i)
      if (!LogFileHasData(list, list.Get(i)->FileName)) list.Delete(i);
  }
  for (int i = 0; i < list.Count(); ++i) {
    ::TKorvOptionLog* e = list.Get(i);
    e->DispName = (e->PreviousGeneration ? "*" : " ") + e->DispName;
  }
  // A previous generation has the Index of its kind, so sorting brings the two together.
  list.SortByIndex();
}

}  // namespace korv::logview
