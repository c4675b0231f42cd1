/*
 * Runs the verifier over a file's bytes in memory and reports each problem both as a line of text
 * and as the verifier gave it.
 */
#include "dbcheck.h"

#include <sstream>

#include "api/verify.h"
#include "scratch.h"

std::string DbCheckReport::Summary() const {
  std::ostringstream out;
  for (const auto& p : problems) out << p << "\n";
  return out.str();
}

DbCheckReport CheckDatabaseFile(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  // Taken before the move below, after which bytes can no longer be asked for its size.
  const auto size = static_cast<int64_t>(bytes.size());
  QnVerifyReport found;
  const quarn::detail::verify::Image image(std::move(bytes), size, found);
  quarn::detail::verify::CheckImage(image, {});
  DbCheckReport report;
  for (const QnProblem& problem : found.problems) report.problems.push_back(QnProblemLine(problem));
  report.details = found.problems;
  report.pages = found.pages;
  report.records = found.records;
  report.indexes = found.indexes;
  return report;
}
