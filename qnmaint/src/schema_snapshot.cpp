#include "schema_snapshot.h"

#include "engine_access.h"

namespace qnm {

namespace {

// The 25 header values in their order: offset in the header page and
// whether the value is a word (16 bits, widened with its sign) or a long.
struct HeaderValue {
  int32_t offset;
  bool word;
};

constexpr HeaderValue kHeaderLayout[kHeaderValues] = {
    {layout::hdr::kKind, true},           {layout::hdr::kLink, false},
    {layout::hdr::kPageSize, false},      {layout::hdr::kBusyFlag, true},
    {layout::hdr::kOpenCount, true},      {layout::hdr::kReserved80, true},
    {layout::hdr::kReserved82, true},     {layout::hdr::kRecordLength, false},
    {layout::hdr::kFieldCount, true},     {layout::hdr::kVarFlag, true},
    {layout::hdr::kFirstDefPage, false},  {layout::hdr::kDefPageCount, false},
    {layout::hdr::kIndexDefPage, false},  {layout::hdr::kIndexCount, true},
    {layout::hdr::kFirstFreePage, false}, {layout::hdr::kFreePageCount, false},
    {layout::hdr::kFirstDataPage, false}, {layout::hdr::kLastDataPage, false},
    {layout::hdr::kDataPageCount, false}, {layout::hdr::kFirstSlotPage, false},
    {layout::hdr::kSlotPageCount, false}, {layout::hdr::kFirstHeapPage, false},
    {layout::hdr::kHeapPageCount, false}, {layout::hdr::kActiveRecords, false},
    {layout::hdr::kHeapDirEntries, false},
};

std::string TrimIdText(const uint8_t* bytes, size_t length) {
  std::string text(reinterpret_cast<const char*>(bytes), length);
  const size_t end = text.find_last_not_of(std::string(" \0", 2));
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

int16_t ReadHeader(Schema& schema) {
  if (const int16_t rc = QnPageIo(0, QnPageRead, pagelock::kNone); rc != 0) return rc;
  int16_t rc = 0;
  const uint8_t* page = QnPageBuffer(rc);
  if (page == nullptr) return rc;
  for (int i = 0; i < kHeaderValues; ++i) {
    const HeaderValue& v = kHeaderLayout[i];
    schema.header[i] = v.word ? bytes::GetWord(page, v.offset) : bytes::GetLong(page, v.offset);
  }
  schema.reserved.assign(reinterpret_cast<const char*>(page) + layout::hdr::kReserved14,
                         layout::hdr::kReserved14Len);
  schema.id = TrimIdText(page + layout::hdr::kDatabaseId, layout::hdr::kDatabaseIdLen);
  return 0;
}

}  // namespace

int16_t ReadSchema(int16_t handle, Schema& schema) {
  schema = Schema{};
  if (const int16_t rc = QnSelectHandle(handle, "", true, true); rc != 0) return rc;
  const QnWorkingState state = QnGetWorkingState();
  for (const QnFieldEntry& field : *state.fields)
    schema.fields.push_back({PadName(field.name), field.type, field.length, field.offset});
  // Selecting an index reloads the engine's tables: keep the names first.
  const std::vector<std::string> names = *state.indexNames;
  if (const int16_t rc = ReadHeader(schema); rc != 0) return rc;
  for (const std::string& name : names) {
    if (const int16_t rc = QnSelectHandle(handle, name, false, false); rc != 0) return rc;
    SchemaIndex index;
    index.name = name.substr(0, name.find(' ')).substr(0, kStoredNameLength);
    LoadedIndexDefinition(index.unique, index.segments);
    schema.indexes.push_back(index);
  }
  return 0;
}

}  // namespace qnm
