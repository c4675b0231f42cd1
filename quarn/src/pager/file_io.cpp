#include "pager/file_io.h"

namespace quarn::detail {

Code ReadFileAt(int16_t file, int64_t position, uint8_t* bytes, int32_t length, int32_t& done) {
  done = 0;
  if (const Code rc = QnFileSeek(file, position); !rc.ok()) return rc;
  int32_t count = length;
  const Code rc = QnFileRead(file, bytes, count);
  done = count;
  // The file services call a short transfer -2; here it is the file's end.
  return rc == QnErrTableFull ? Code(QnOk) : rc;
}

Code WriteFileAt(int16_t file, int64_t position, const uint8_t* bytes, int32_t length) {
  if (const Code rc = QnFileSeek(file, position); !rc.ok()) return rc;
  int32_t count = length;
  const Code rc = QnFileWrite(file, bytes, count);
  if (rc == QnErrTableFull || (rc.ok() && count < length)) return QnErrDiskFull;
  return rc;
}

}  // namespace quarn::detail
