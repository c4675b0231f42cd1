// The index section of the status listing of the card database (four
// indexes: RNAME, and CITY, STATE and ZIP each followed by the name), as the
// listing tests expect it.
#pragma once

#include <string>

inline std::string CardIndexListing() {
  const std::string rule76(76, '=');
  return "                              Index Definitions\n" + rule76 + "\n" +
         "   Index Name          Seg # | Segment_Type | Unique | Dir | Offset | Length\n" +
         rule76 + "\n" +
         "   RNAME                 1     QnString         No     Asnd      0       25\n"
         "   CITY                  1     QnString         No     Asnd     75       25\n"
         "                         2     QnString         No     Asnd      0       25\n"
         "   STATE                 1     QnString         No     Asnd    100        2\n"
         "                         2     QnString         No     Asnd      0       25\n"
         "   ZIP                   1     QnString         No     Asnd    102       10\n"
         "                         2     QnString         No     Asnd      0       25\n";
}
