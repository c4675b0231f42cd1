// Verification of a database's structure: the checks of every layer run
// over an image of the file, and QnVerify and QnSalvageRecords on an open
// handle (quarn.h).
#pragma once

#include <functional>

#include "quarn/quarn.h"
#include "record/verify_image.h"

namespace quarn::detail::verify {

// Runs every check over the image, filling the report that the image
// reports to (problems, counts and lock state). progress is told of each
// stage; false when it answered false.
bool CheckImage(const Image& image, const std::function<bool(const QnProgress&)>& progress);

}  // namespace quarn::detail::verify
