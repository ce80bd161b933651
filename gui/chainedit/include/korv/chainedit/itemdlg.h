// The property dialog of each item kind, chosen by the item's exact class.
#pragma once

#include <string>
#include <vector>

class QWidget;
class TKorvNetItem;
class TKorvUserGroupList;

struct TKorvItemDialogContext {
  std::string NetId;
  std::string GroupId;
  TKorvUserGroupList* UserGroups = nullptr;
  // The captions of the mail items to users above the item, nearest first.
  std::vector<std::string> MailDestinations;
};

// Whether the item's kind has a dialog (user items and the IP telephone
// group have none).
bool HasItemDialog(const TKorvNetItem& item);
// Opens the dialog of the item's kind modally; true when it ended with OK
// (the item then holds the confirmed settings).
bool OpenItemDialog(QWidget* owner, TKorvNetItem* item, const TKorvItemDialogContext& context);
