// A full disk for one program: a forked child whose file-size limit stops
// every write past a given length (the write is cut short, as on a full
// disk) changes a database until its changes fail.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "child_process.h"
#include "quarn/quarn.h"
#include "record_db.h"

namespace diskfull {

namespace bytes = quarn::detail::bytes;

// A database with two indexes and portions of growing length, closed.
inline std::string MakeDatabase(const ScratchDir& dir) {
  testdb::Database db(dir, {0, true, -1});
  db.Index("name", {"name"});
  db.Index("num", {"num"}, true);
  for (int i = 0; i < 40; ++i) {
    db.Insert({"N" + std::to_string(i % 3), i});
    int16_t err = 0;
    QnPutVar(db.handle(), std::string(static_cast<size_t>(100 + i * 50), 'p'), 0, err);
  }
  db.Close();
  return db.path();
}

// In a child whose file may grow by margin bytes at most: inserts records
// with portions until six changes failed. 0 when some did fail.
inline int RunOutOfDisk(const std::string& path, int32_t margin) {
  const int64_t size = static_cast<int64_t>(ReadWholeFile(path).size());
  ChildProcess child([&](ChildProcess&) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(size + margin);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
    int16_t h = 0, err = 0;
    QnOpen(path, h, err);
    if (err != 0) return 2;
    int failures = 0;
    for (int i = 0; i < 400 && failures < 6; ++i) {
      std::vector<uint8_t> record(static_cast<size_t>(testdb::kBaseLength), ' ');
      record[0] = 'M';
      record[1] = static_cast<uint8_t>('0' + i % 5);
      bytes::PutLong(record.data(), testdb::kNumOffset, 1000 + i);
      bytes::PutLong(record.data(), testdb::kIdOffset, 0);
      QnInsert(h, record.data(), 0, err);
      if (err == 0) QnPutVar(h, std::string(static_cast<size_t>(300 + (i * 97) % 3000), 'q'), 0, err);
      if (err != 0) ++failures;
    }
    QnClose(h);
    return failures > 0 ? 0 : 3;
  });
  return child.Join();
}

}  // namespace diskfull
