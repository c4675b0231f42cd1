// The page scan of a rebuild: every record that a data page still holds
// intact, found by its CRC-32 alone, whatever the chains, counts and
// free-slot lists of the file say.
#pragma once

#include <functional>

#include "record/verify_image.h"

namespace quarn::detail::verify {

// Calls found for each intact record of the image in page and slot order,
// with its variable-length portion as far as the pieces check out; false
// when found answered false.
bool ScanRecords(const Image& image, const std::function<bool(const QnSalvagedRecord&)>& found);

}  // namespace quarn::detail::verify
