/*
 * Collects text in memory and writes it to the file in blocks of at least 64 KB, with the
 * remainder going out in Close(). The first error is kept in error_, and from then on Emit drops
 * its bytes and WriteBuffer writes nothing.
 */
#include "text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qnm {

namespace {

constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

TextFileWriter::TextFileWriter(std::string fileName) : fileName_(std::move(fileName)) {
  fd_ = open(fileName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  created_ = fd_ >= 0;
  if (!created_) Fail(errno);
}

TextFileWriter::~TextFileWriter() { Close(); }

void TextFileWriter::Fail(int error) {
  // An error number of 0 becomes EIO, since a stored 0 would make Ok() report success.
  if (error_ == 0) error_ = error != 0 ? error : EIO;
}

void TextFileWriter::WriteBuffer() {
  size_t done = 0;
  // A write may take only part of the buffer, so the loop goes on from done; an interrupted write
  // is tried again.
  while (Ok() && done < buffer_.size()) {
    const ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so it is recorded as a full disk.
      Fail(n < 0 ? errno : ENOSPC);
      break;
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
}

void TextFileWriter::Emit(std::string_view bytes) {
  if (!Ok()) return;  // the file is incomplete already: nothing more is written
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferSize) WriteBuffer();
}

bool TextFileWriter::Close() {
  // A closed or never opened file has fd_ at -1, so the destructor's call after an explicit
  // Close() does nothing.
  if (fd_ < 0) return Ok();
  WriteBuffer();
  // Some file systems (network ones) report a failed write only here.
  if (close(fd_) != 0) Fail(errno);
  fd_ = -1;
  return Ok();
}

std::string TextFileWriter::Failure() const {
  const std::string reason = std::strerror(error_);
  if (!created_) return "Cannot create file " + fileName_ + ": " + reason + ".";
  return "Error writing file " + fileName_ + ": " + reason + ". The file was not written in full.";
}

}  // namespace qnm
