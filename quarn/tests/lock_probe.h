// Whether a program holds byte-range locks on a file: another process (a
// forked child with its own open of the file) tries to lock all of it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "child_process.h"

// True when another program could lock the whole file at once. Between
// operations a program that holds no record lock holds no range at all.
inline bool NoLockLeft(const std::string& path) {
  ChildProcess child([&](ChildProcess&) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return 1;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_SETLK, &whole) == 0 ? 0 : 2;
  });
  return child.Join() == 0;
}
