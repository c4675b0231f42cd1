// Keeping every index in step with record changes. All three work on the
// current database, whose handle the caller selected with its index
// directory loaded, and process the indexes in directory order; they leave
// the engine's index descriptor loaded with the last index processed.
#pragma once

#include <cstdint>

// Adds the record's key to every index. Either every index holds it
// afterwards, or none does: when an index refuses (-33 from a unique
// index, a lock or page error), the keys already added are taken out again
// and that first error is returned.
int16_t QnIndexAddRecord(const uint8_t* record, int32_t address);

// Removes the record's key from every index; returns the first error
// (-254 when an index does not hold the key with that record) after trying
// every index.
int16_t QnIndexRemoveRecord(const uint8_t* record, int32_t address);

// Re-keys every index whose key differs between the old and the new record.
// -35 before anything changes when a segment that may not change differs.
// When an index refuses the new key, the indexes already re-keyed get the
// old key back, so after any failure every index matches the old record.
int16_t QnIndexUpdateRecord(const uint8_t* oldRecord, const uint8_t* newRecord, int32_t address);
