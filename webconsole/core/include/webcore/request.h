// The web-console request mail file as the command programs read it.
//
// The agent service stores a received request under the installation's
// temp folder (in the stored form the POP3 client writes: CP932, or UTF-8
// after a byte-order mark; CR LF, LF or CR line ends; a NUL ends the text) and
// starts the command program with its path. The header runs to the first
// empty line; its Subject, From and three web-console lines are taken where
// their name begins a line, as the agent service reads them (the value is
// the text after the name). Body lines "name=value" are the parameters.
//
// Every value is outside input: the programs check names and values
// (webcore/rules.h) before they form a path or store anything.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvmsgfile.h"

#include "korv/codec.h"

class TKorvMutex;

// Who wrote a request file: the requester, through the mail server and the
// POP3 client. Read as handed in: after the byte-order mark UTF-8, else
// UTF-8 when it is valid UTF-8, else CP932 (korv/codec.h); the store
// handlers open it as TKorvMemIniFile(ctx.RequestPath, false, kRequestOrigin).
inline constexpr korv::codec::Origin kRequestOrigin = korv::codec::Origin::HandedIn;

class TKorvCGIParm {
 public:
  std::string Name;
  std::string Value;
};

class TKorvCGIRequest : public TKorvRequestHeader {
 public:
  // Takes the lock "KorvaneMemoryMsgClassMutex<path>" (the reply file's
  // kind), waiting without limit, and holds it while the object lives.
  explicit TKorvCGIRequest(std::string path);
  ~TKorvCGIRequest();
  TKorvCGIRequest(const TKorvCGIRequest&) = delete;
  TKorvCGIRequest& operator=(const TKorvCGIRequest&) = delete;

  // Reads the file. A missing file leaves everything empty; a file that
  // cannot be opened raises EFOpenError; a read failure raises
  // TKorvException "メッセージファイル(<path>)の読み込みに失敗しました。詳細：<cause>".
  void Load();
  // The value of the first parameter of that name (exact); empty when none.
  std::string GetParam(std::string_view name) const;

  const std::string& Path() const { return path_; }
  const std::vector<std::string>& Lines() const { return lines_; }
  std::vector<TKorvCGIParm> Params;

  // The lines of a request text (CR LF, LF, CR; LF CR gives an empty line;
  // a NUL ends the text; a last line without an end is a line).
  static std::vector<std::string> SplitLines(std::string_view text);

 private:
  std::string path_;
  std::vector<std::string> lines_;
  std::unique_ptr<TKorvMutex> lock_;
};
