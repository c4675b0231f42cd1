// Opening and closing databases (QnOpen, QnClose, QnCloseAll in the public
// header) and the checks a header must pass before the engine trusts it.
#pragma once

#include <cstdint>

// 0 when the first 512 bytes of a file are a database header this engine
// can work with, else -11: the kind and link are 0, the page size is a
// multiple of 512 in 512..65024, a record slot fits in a page, and the
// field, index and heap directory counts fit their pages.
int16_t QnCheckHeader(const uint8_t* header);
