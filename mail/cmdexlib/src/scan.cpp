// The protocol header vocabulary, the permission file and the scanner.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "korv/filemode.h"
#include "cmdex.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korvmail/tempfile.h"

namespace korv::cmdex {

namespace {

bool Starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool StartsNoCase(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view UpToLineEnd(std::string_view s) {
  const size_t e = s.find_first_of("\r\n");
  return e == std::string_view::npos ? s : s.substr(0, e);
}

// A ']' of the text (UTF-8, where no character holds the byte) from `from`
// on: the first one, or the last. Every bracket scan of a header line reads
// it this one way.
size_t CloseBracket(std::string_view s, size_t from, bool last) {
  size_t found = std::string_view::npos;
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == ']') {
      found = i;
      if (!last) break;
    }
  }
  return found;
}

size_t LastCloseBracket(std::string_view s) { return CloseBracket(s, 0, true); }

// "[" ... last "]": the text between, or nullopt.
std::optional<std::string> Bracket(std::string_view rest) {
  rest = UpToLineEnd(rest);
  if (rest.empty() || rest.front() != '[') return std::nullopt;
  const size_t close = LastCloseBracket(rest);
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  return std::string(rest.substr(1, close - 1));
}

const char* const kPermSections[] = {"_$ZoradOzerez_Execution", "_$SaveFile_Filename", "_$Subject", "_$Encode_File",
                                     "_$Decode_File", "_$Relay_Switching_OFF", "_$Relay_Switching_ON",
                                     "_$Received_FileDelete", "_$InternetFAX", "_$dialcmd_attachfile", "_$dialcmd",
                                     "_$WBHAdministratorCommand", "_$UserExitCommand"};
const char* const kAlways[] = {"_$AttFileSaveDir_OriginalOW", "_$AttFileSaveDir_Original", "_$AttFileSaveDir_Unique",
                               "_$AttFileNoSave", "_$Reply_DeleteFile", "_$DeleteFile_Directory",
                               "_$AttFileSaveDir_OriginalNewOW", "_$BackupFileSaveDir_Original",
                               "_$BackupFileSaveDir_OriginalOW", "_$BackupFileSaveDir_OriginalNewOW",
                               "_$BackupFileSaveDir_Unique", "_$ImageFileSaveDir_Original",
                               "_$ImageFileSaveDir_OriginalOW", "_$ImageFileSaveDir_OriginalNewOW",
                               "_$ImageFileSaveDir_Unique", "_$SuppressRecvActions", "_$MsgBox"};

bool Permitted(const std::string& section, int watchKind) {
  if (section.empty()) return false;  // a section the file cannot hold
  const std::string file = PermissionFile();
  if (file.empty()) return false;
  const char* source = watchKind == 1 ? "AllowMailProtocolHeader" : "AllowMsgProtocolHeader";
  if (profile::ReadInt(file, section, source, 0) != 0) return true;
  // The permissions window, the web console and the backup store a header's
  // channels the other way round: a section per channel, a key per header.
  return profile::ReadInt(file, source, section, 0) != 0;
}

}  // namespace

bool CheckProtocolPermission(std::string_view line, const std::string& commandString, int watchKind) {
  if (!InstallPath()) {
    Report(10);
    return false;
  }
  line = SkipBlanks(line);
  std::optional<std::string> section;
  if (Starts(line, commandString)) section = commandString;
  for (const char* s : kPermSections)
    if (!section && Starts(line, s)) section = s;
  bool ok;
  if (section) {
    ok = Permitted(*section, watchKind);
  } else {
    ok = false;
    for (const char* s : kAlways)
      if (Starts(line, s)) ok = true;
  }
  if (!ok) {
    std::string_view word = UpToLineEnd(line);
    const size_t b = word.find_first_of(" \t");
    if (b != std::string_view::npos) word = word.substr(0, b);
    Report(15, {"コマンド名： ", std::string(word.substr(0, codec::CutUtf8(word, 49)))});
  }
  return ok;
}

bool MakeRelayTarget(std::string_view rest, std::string& out) {
  rest = UpToLineEnd(rest);
  auto digits = [](std::string_view d) {
    if (d.empty() || d.size() > 2) return false;
    for (char c : d)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    const int v = std::stoi(std::string(d));
    return v >= 1 && v <= 16;
  };
  const size_t open = rest.find('[');
  std::string target;
  if (open != std::string_view::npos) {
    if (open == 0) target = "all";
    else if (digits(rest.substr(0, open))) target = std::string(rest.substr(0, open));
    else return false;
    const size_t close = CloseBracket(rest, open + 1, false);
    // An opened bracket that never closes is no target.
    if (close == std::string_view::npos) return false;
    if (close > open + 1)
      out = "[" + target + "," + std::string(rest.substr(open + 1, close - open - 1)) + "]";
    else
      out = "[" + target + "]";
    return true;
  }
  if (rest.empty()) return false;
  if (std::isspace(static_cast<unsigned char>(rest.front()))) {
    out = "[all]";
    return true;
  }
  if (!digits(rest)) return false;
  out = "[" + std::string(rest) + "]";
  return true;
}

std::string RestoreIdVariables(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line.substr(i, 5) == "^id1^") {
      out += "~id1~";
      i += 4;
    } else if (line.substr(i, 5) == "^id2^") {
      out += "~id2~";
      i += 4;
    } else {
      out.push_back(line[i]);
    }
  }
  return out;
}

std::optional<std::string> MakeTempFile(std::string_view extension) {
  auto folder = TempFolder();
  if (!folder) {
    Report(10);
    return std::nullopt;
  }
  auto path = mail::CreateTempFileWithExt(*folder, "CEF", extension);
  if (!path) {
    Report(16, {"原因： ", "ファイル名取得エラー(" + std::to_string(errno) + ")"});
    return std::nullopt;
  }
  Report(17, {"ファイル名： ", *path});
  return path;
}

int AnalyzeCommandLine(std::string_view line, const std::string& cs, Command& rec, int watchKind, bool* isCommand) {
  *isCommand = false;
  line = SkipBlanks(line);
  const bool dollar = Starts(line, "_$");
  if (!dollar && !Starts(line, "SUB:") && !Starts(line, "Subject:")) return 0;
  if (Starts(line, "_$view_NOTIFYID")) return 0;
  if (dollar && !CheckProtocolPermission(line, cs, watchKind)) return 0;
  // Names in the order of the vocabulary; end markers before their blocks.
  enum Kind { Cmd, Accept, Ignore };
  struct Row {
    std::string name;
    Kind kind;
  };
  std::vector<Row> rows;
  if (!cs.empty()) rows.push_back({cs, Cmd});
  rows.insert(rows.end(), {{"_$ZoradOzerez_Execution_AIvoice", Ignore},
                           {"_$ZoradOzerez_Execution_Software", Cmd},
                           {"_$ZoradOzerez_Execution", Cmd},
                           {"_$SaveFile_Filename", Cmd},
                           {"_$Subject", Accept},
                           {"SUB:", Accept},
                           {"Subject:", Accept},
                           {"_$Encode_File", Cmd},
                           {"_$Decode_File", Cmd},
                           {"_$Relay_Switching_OFF", Cmd},
                           {"_$Relay_Switching_ON", Cmd},
                           {"_$Received_FileDelete", Cmd},
                           {"_$InternetFAX_end", Ignore},
                           {"_$InternetFAX", Cmd},
                           {"_$dialcmd_attachfile_EOD", Ignore},
                           {"_$dialcmd_attachfile", Cmd},
                           {"_$dialcmd_EOD", Ignore},
                           {"_$dialcmd", Cmd},
                           {"_$WBHAdministratorCommand", Cmd},
                           {"_$UserExitCommand", Cmd}});
  const Row* row = nullptr;
  for (const auto& r : rows)
    if (Starts(line, r.name)) {
      row = &r;
      break;
    }
  if (!row || row->kind == Ignore) return 0;
  const std::string& name = row->name;
  std::string_view rest = line.substr(name.size());
  rec = Command{};
  rec.name = name;
  if (row->kind == Accept) {
    if (name == "_$Subject" && !Bracket(rest)) return 0;
    return 1;
  }
  if (name == "_$ZoradOzerez_Execution" || name == "_$ZoradOzerez_Execution_Software") {
    auto t = MakeTempFile(".txt");
    if (!t) return 0;
    rec.tempFile = *t;
    *isCommand = true;
    return 1;
  }
  if (name == "_$dialcmd") {
    if (!UpToLineEnd(rest).empty()) return 0;
    rec.param = std::string();
    *isCommand = true;
    return 1;
  }
  if (name == "_$Received_FileDelete") {
    *isCommand = true;
    return 1;
  }
  if (name == "_$Relay_Switching_OFF" || name == "_$Relay_Switching_ON") {
    std::string target;
    if (!MakeRelayTarget(rest, target)) return 0;
    auto p = Bracket(target);
    if (!p) return 0;  // a header whose bracket is not found is no command
    rec.param = *p;
  } else {
    auto p = Bracket(rest);
    if (!p) return 0;
    rec.param = *p;
  }
  if (name == "_$InternetFAX" || name == "_$UserExitCommand" || name == "_$dialcmd_attachfile") {
    std::string ext = ".tmp";
    if (name != "_$dialcmd_attachfile") {
      ext = ".txt";
    } else {
      // Letters and digits only: the extension names a file of temp.
      const size_t dot = rec.param->find_last_of('.');
      if (dot != std::string::npos && rec.param->size() - dot <= 9 && rec.param->size() - dot >= 2) {
        bool plain = true;
        for (size_t i = dot + 1; i < rec.param->size(); ++i)
          plain = plain && std::isalnum(static_cast<unsigned char>((*rec.param)[i]));
        if (plain) ext = rec.param->substr(dot);
      }
    }
    auto t = MakeTempFile(ext);
    if (!t) return 0;
    rec.tempFile = *t;
  }
  *isCommand = true;
  return 1;
}

int RetrvCommand(std::string_view text, int watchKind, const std::string& file, const std::string& cs,
                 std::vector<Command>& out) {
  Debug("RetrvCommand: Start. File[%s] WatchKind[%d]", file.c_str(), watchKind);
  out.clear();
  // Lines without their CR LF: the bytes for the block files, the text for
  // everything read.
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t e = text.find("\r\n", pos);
    if (e == std::string_view::npos) {
      std::string_view l = text.substr(pos);
      while (!l.empty() && l.back() == '\0') l.remove_suffix(1);
      if (!l.empty()) lines.push_back(l);
      break;
    }
    lines.push_back(text.substr(pos, e - pos));
    pos = e + 2;
  }
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (auto l : lines) texts.push_back(LineText(l));
  // Header pass: the content type.
  std::string ctype;
  bool inType = false;
  for (std::string_view l : texts) {
    if (l.empty()) break;
    if (StartsNoCase(l, "Content-Type: ")) {
      ctype = std::string(l.substr(14));
      inType = true;
    } else if (inType && (l.front() == ' ' || l.front() == '\t')) {
      const char c = l.front();
      while (!l.empty() && l.front() == c) l.remove_prefix(1);
      ctype += l;
    } else {
      inType = false;
    }
  }
  if (ctype.size() > 511) ctype.resize(511);
  bool multipart = false;
  std::string boundary;
  for (size_t pos = 0; pos <= ctype.size();) {
    size_t semi = ctype.find(';', pos);
    std::string_view piece = SkipBlanks(std::string_view(ctype).substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
    if (StartsNoCase(piece, "MultiPart")) multipart = true;
    if (StartsNoCase(piece, "Boundary=")) {
      piece.remove_prefix(9);
      if (!piece.empty() && piece.front() == '"') {
        piece.remove_prefix(1);
        const size_t q = piece.rfind('"');
        boundary = std::string(q == std::string_view::npos ? piece : piece.substr(0, q));
      } else {
        boundary = std::string(piece);
      }
    }
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
  if (!multipart || boundary.size() > 251) boundary.clear();
  bool inPart = true;
  if (!boundary.empty()) {
    Debug("RetrvCommand: Found Message Boundary.[%s]", boundary.c_str());
    inPart = watchKind == 0;
  }
  const std::string delim = "--" + boundary;
  int result = 0;
  enum Block { None, Fax, Attach, Request, UserExit } block = None;
  FILE* blockFile = nullptr;
  size_t requestIndex = 0;
  auto closeBlock = [&] {
    if (blockFile) std::fclose(blockFile);
    blockFile = nullptr;
    block = None;
  };
  auto writeLine = [&](std::string_view l) {
    if (!blockFile) return false;
    const std::string s = std::string(l) + "\r\n";
    if (std::fwrite(s.data(), 1, s.size(), blockFile) != s.size()) {
      Report(18);
      closeBlock();
      return false;
    }
    return true;
  };
  bool stopped = false;
  for (size_t li = 0; li < lines.size(); ++li) {
    const std::string_view raw = lines[li];
    const std::string_view l = texts[li];
    if (!boundary.empty() && l == delim) {
      if (watchKind == 0 || inPart) break;
      inPart = true;
      continue;
    }
    if (!inPart) continue;
    if (block == Fax || block == Attach) {
      if (Starts(l, block == Fax ? "_$InternetFAX_end" : "_$dialcmd_attachfile_EOD")) {
        closeBlock();
        continue;
      }
      if (!writeLine(block == Attach ? std::string_view(RestoreIdVariables(raw)) : raw)) {
        stopped = true;
        break;
      }
      continue;
    }
    if (block == Request) {
      if (Starts(l, "_$dialcmd_EOD")) {
        block = None;
        continue;
      }
      if (!l.empty() && out[requestIndex].param->size() < 1023) *out[requestIndex].param += " " + std::string(l);
      continue;
    }
    if (block == UserExit) {
      if (!writeLine(raw)) {
        stopped = true;
        break;
      }
      continue;
    }
    Command rec;
    bool isCommand = false;
    if (!AnalyzeCommandLine(l, cs, rec, watchKind, &isCommand)) continue;
    result = 1;
    if (!isCommand) continue;
    Debug("RetrvCommand: Found Protocol Command. [%s]", rec.name.c_str());
    out.push_back(rec);
    const std::string& n = out.back().name;
    if (n == "_$InternetFAX" || n == "_$dialcmd_attachfile" || n == "_$UserExitCommand") {
      blockFile = korv::files::OpenStream(out.back().tempFile.c_str(), korv::files::Kind::File, "wb");
      block = n == "_$InternetFAX" ? Fax : n == "_$dialcmd_attachfile" ? Attach : UserExit;
      if (!blockFile) {
        Report(18);
        block = None;
        stopped = true;
        break;
      }
    } else if (n == "_$dialcmd") {
      block = Request;
      requestIndex = out.size() - 1;
    } else if (n == "_$ZoradOzerez_Execution" || n == "_$ZoradOzerez_Execution_Software") {
      std::error_code ec;
      std::filesystem::copy_file(file, out.back().tempFile, std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) {
        Debug("ファイルコピーエラー：CODE[%d],IN[%s],OUT[%s]", ec.value(), file.c_str(), out.back().tempFile.c_str());
        result = 0;
        stopped = true;
        break;
      }
    }
  }
  (void)stopped;
  closeBlock();
  Debug("RetrvCommand: End(%d). File[%s] WatchKind[%d]", result, file.c_str(), watchKind);
  return result;
}

}  // namespace korv::cmdex
