// The -STAtus listing: fields, indexes with their key segments, the ID text
// and fourteen header values of the examined database, for an 80-column
// screen.
#pragma once

#include <cstdint>
#include <string>

#include "run.h"

namespace qnm {

// The listing name of a type code ("QnString"), or "Unknown:" and the code.
std::string FieldTypeName(int16_t type);

// Prints the listing of run.schema; reads nothing else.
void ListStatus(MaintRun& run);

}  // namespace qnm
