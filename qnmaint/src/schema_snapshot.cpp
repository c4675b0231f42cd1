/*
 * Builds the snapshot from the engine's state for the selected database. ReadSchema copies the
 * fields and index names first, then the header, and then selects each index in turn to read its
 * segments. The first engine error ends the work and leaves the schema partly filled, so it is
 * complete only when the result is 0.
 */
#include "schema_snapshot.h"

#include "engine_access.h"

namespace qnm {

namespace {

int16_t ReadHeader(Schema& schema) {
  std::vector<int32_t> header(kHeaderValues);
  std::vector<std::string> texts;
  if (const int16_t rc = QnReadCurrentHeader(header, texts); rc != 0) return rc;
  std::copy(header.begin(), header.end(), schema.header.begin());
  schema.reserved = texts[0];
  schema.id = QnTrimText(texts[1]);
  return 0;
}

}  // namespace

int16_t ReadSchema(int16_t handle, Schema& schema) {
  schema = Schema{};
  if (const int16_t rc = QnSelectDatabase(handle, "", true, true); rc != 0) return rc;
  const QnWorkingState state = QnGetWorkingState();
  for (const QnFieldEntry& field : *state.fields)
    schema.fields.push_back({PadName(field.name), field.type, field.length, field.offset});
  // Selecting an index reloads the engine's tables: keep the names first.
  const std::vector<std::string> names = *state.indexNames;
  if (const int16_t rc = ReadHeader(schema); rc != 0) return rc;
  for (const std::string& name : names) {
    // LoadedIndexDefinition is given no index name, so this selection has to come before it in
    // each round.
    if (const int16_t rc = QnSelectDatabase(handle, name, false, false); rc != 0) return rc;
    SchemaIndex index;
    // A name without a blank makes find return npos, which keeps it whole; the second substr then
    // limits it to 30 characters.
    index.name = name.substr(0, name.find(' ')).substr(0, kStoredNameLength);
    LoadedIndexDefinition(index.unique, index.segments);
    schema.indexes.push_back(index);
  }
  return 0;
}

}  // namespace qnm
