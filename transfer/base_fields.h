// What a message base needs of its fields to hold a stored message whole: a
// character field HEADER at least a stored message's header wide and a memo
// field BODY whose pointer can name every block. The L pass ends in an area
// whose base lacks them, before anything is loaded; the check says so.
#ifndef VADIZOD_TRANSFER_BASE_FIELDS_H_
#define VADIZOD_TRANSFER_BASE_FIELDS_H_

namespace tables {
struct Layout;
}  // namespace tables

// A field as the rule sees it: its type (' ' when the base has no such
// field) and its width.
struct BaseField {
  char type = ' ';
  int width = 0;
};

enum class BaseFieldsFault {
  kNone,
  kType,         // no character HEADER and memo BODY ("Data type error")
  kHeaderWidth,  // HEADER narrower than a stored message's header ("Data width error")
  kBodyWidth,    // BODY too narrow for every block number ("Data width error")
};

BaseFieldsFault BaseFieldsFaultOf(const BaseField& header, const BaseField& body);
// The same of a layout (the fields the check reads).
BaseFieldsFault BaseFieldsFaultOf(const tables::Layout& layout);

#endif  // VADIZOD_TRANSFER_BASE_FIELDS_H_
