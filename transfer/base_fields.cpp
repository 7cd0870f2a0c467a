// The fields a message base needs to hold a stored message whole.
#include "transfer/base_fields.h"

#include "tables/dbf_header.h"
#include "transfer/stored_message.h"

// The first fault found is returned: a character HEADER one byte under kHeaderLength gives
// kHeaderWidth even when BODY is too narrow as well.
BaseFieldsFault BaseFieldsFaultOf(const BaseField& header, const BaseField& body) {
  if (header.type != 'C' || body.type != 'M') return BaseFieldsFault::kType;
  if (header.width < static_cast<int>(kHeaderLength)) return BaseFieldsFault::kHeaderWidth;
  if (body.width < tables::kMemoFieldWidth) return BaseFieldsFault::kBodyWidth;
  return BaseFieldsFault::kNone;
}

BaseFieldsFault BaseFieldsFaultOf(const tables::Layout& layout) {
  auto field = [&layout](const char* name) {
    const int index = layout.FieldIndex(name);
    // A missing field gets type ' ' and width 0, so the type test, which comes first, reports
    // kType.
    if (index < 0) return BaseField{};
    const tables::Field& f = layout.fields[static_cast<size_t>(index)];
    return BaseField{f.type, f.length};
  };
  return BaseFieldsFaultOf(field("HEADER"), field("BODY"));
}
