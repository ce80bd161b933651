// The group list of a monitor kind: the rows of its group file, the
// kind-wide settings of the common section, and what is done to one group
// by its name. One implementation under one set of names; each kind gives
// its file, sections, keys and listing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvdat.h"
#include "mongrpops.h"

// What a list window shows of a group.
class TKorvMonGroupRow {
 public:
  virtual ~TKorvMonGroupRow() = default;
  std::string Id, Section, Comment;
};

// A kind's group list as the list window and the copy dialog use it,
// whatever its row and group types.
class TKorvMonGroupFile {
 public:
  TKorvMonGroupFile(std::string folder, std::string_view fileName)
      : DataDir(std::move(folder)), FileName(KorvJoinPath(DataDir, fileName)) {
    if (!KorvDirExists(DataDir)) KorvForceDirectories(DataDir);
  }
  virtual ~TKorvMonGroupFile() = default;
  TKorvMonGroupFile(const TKorvMonGroupFile&) = delete;
  TKorvMonGroupFile& operator=(const TKorvMonGroupFile&) = delete;

  // The common section, then the rows.
  virtual void LoadCommonSettings() = 0;
  // Rebuilds the rows; raises the kind's read error prefix + cause.
  virtual void LoadGroups() = 0;
  // The common keys, in one replacement of the file.
  virtual void SaveCommonSettings() = 0;
  virtual int RowCount() const = 0;
  virtual const TKorvMonGroupRow* RowAt(int index) const = 0;
  virtual const TKorvMonGroupRow* RowById(const std::string& id) const = 0;
  virtual const TKorvMonGroupRow* RowBySection(const std::string& section) const = 0;
  // Erases the section and removes the calendar and schedule files it
  // names, without loading them (a group whose calendar is gone stays
  // deletable); a file that cannot be removed is reported through
  // onFileError and the deletion goes on.
  virtual void DeleteGroup(const std::string& section,
                           const std::function<void(const std::string& message)>& onFileError = {}) = 0;
  // Saves a copy of the group named sourceId as newId; an existing newId
  // keeps its section. Raises "コピー元が見つかりません".
  virtual void CopyGroup(const std::string& sourceId, const std::string& newId) = 0;

  std::string DataDir;
  std::string FileName;
  int32_t CalendarType = 0;
  int32_t ScheduleType = 0;
};

// Self names its file's common section (kCommonSection), its read error
// prefix (kReadErrorPrefix), its common keys (CommonKeys(), in file order),
// its groups' record kind (kRecord) and its common settings' (kCommonRecord,
// the same turn); it may give FillRow (more of a row than Id and Comment) and
// ListingText (the text WriteListing writes), and hide MakeGroup (an empty
// group of the list's folder).
template <class Self, class Item, class Group>
class TKorvMonGroupList : public TKorvMonGroupFile, public TKorvList<Item> {
 public:
  using TKorvMonGroupFile::TKorvMonGroupFile;

  void LoadCommonSettings() override {
    KorvWithKorvException([&] {
      TKorvMemIniFile ini(FileName);
      KorvReadGroupKeys(ini, std::string(Self::kCommonSection), self(), Self::CommonKeys());
    });
    LoadGroups();
  }

  void LoadGroups() override {
    this->FreeAll();
    KorvWithErrorPrefix(Self::kReadErrorPrefix, [&] {
      TKorvMemIniFile ini(FileName);
      KorvReadGroupRows<Item>(*this, ini, Self::kCommonSection,
                              [](TKorvMemIniFile& in, const std::string& s, Item& item) {
                                if constexpr (requires { Self::FillRow(in, s, item); }) Self::FillRow(in, s, item);
                              });
    });
  }

  void SaveCommonSettings() override {
    TKorvStoreTurn turn(Self::kCommonRecord);
    KorvWithKorvException([&] {
      TKorvMemIniFile ini(FileName);
      ini.BeginUpdate();
      KorvWriteGroupKeys(ini, std::string(Self::kCommonSection), self(), Self::CommonKeys());
      ini.UpdateFile();
    });
  }

  Item* FindById(const std::string& id) const { return KorvFindGroupById(this->Items(), id); }
  Item* FindBySection(const std::string& section) const { return KorvFindGroupBySection(this->Items(), section); }

  int RowCount() const override { return this->Count(); }
  const TKorvMonGroupRow* RowAt(int index) const override { return this->Get(index); }
  const TKorvMonGroupRow* RowById(const std::string& id) const override { return FindById(id); }
  const TKorvMonGroupRow* RowBySection(const std::string& section) const override {
    return FindBySection(section);
  }

  void DeleteGroup(const std::string& section,
                   const std::function<void(const std::string& message)>& onFileError = {}) override {
    KorvDeleteGroup(Self::kRecord, *this, FileName, DataDir, Self::kCommonSection, section, onFileError);
  }

  void CopyGroup(const std::string& sourceId, const std::string& newId) override {
    KorvCopyGroup(
        Self::kRecord, *this, sourceId, newId, [&] { return self().MakeGroup(); }, [&] { LoadGroups(); });
  }

  // The listing of every group in list order, written whole (CP932, CR LF).
  // Raises TKorvException when a group cannot be read or the file written.
  void WriteListing(const std::string& path) const {
    std::vector<std::unique_ptr<Group>> groups;
    KorvWriteGroupListing(path, Self::ListingText(KorvLoadListedGroups(this->Items(), DataDir, groups)));
  }

  Group MakeGroup() const { return Group(DataDir); }

 private:
  Self& self() { return static_cast<Self&>(*this); }
  const Self& self() const { return static_cast<const Self&>(*this); }
};
