#include "dbcheck.h"

#include <sstream>

#include "bytes.h"
#include "layout.h"
#include "scratch.h"

std::string DbCheckReport::Summary() const {
  std::ostringstream out;
  for (const auto& p : problems) out << p << "\n";
  return out.str();
}

DbCheckReport CheckDatabaseFile(const std::string& path) {
  DbCheckReport report;
  const std::string file = ReadWholeFile(path);
  if (file.size() < static_cast<size_t>(layout::hdr::kInitialSize)) {
    report.problems.push_back("file shorter than one header sector");
    return report;
  }
  const auto* hdr = reinterpret_cast<const uint8_t*>(file.data());
  if (bytes::GetWord(hdr, layout::hdr::kKind) != 0 || bytes::GetLong(hdr, layout::hdr::kLink) != 0)
    report.problems.push_back("header kind or link not zero");
  return report;
}
