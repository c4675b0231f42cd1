// Byte ranges of a database file: reading and writing a few bytes at a
// position, and the swap and copy primitives that page chains are built on.
//
// A short read is reported as -16 and a short write as -29, the codes of a
// short page transfer, so that callers can pass them on unchanged.
#pragma once

#include <cstdint>

int16_t QnReadBytes(int16_t fileHandle, int64_t position, void* buffer, int32_t length);
int16_t QnWriteBytes(int16_t fileHandle, int64_t position, const void* buffer, int32_t length);

// Stored words and longs at a file position (little-endian).
int16_t QnReadFileWord(int16_t fileHandle, int64_t position, int16_t& value);
int16_t QnWriteFileWord(int16_t fileHandle, int64_t position, int16_t value);
int16_t QnReadFileLong(int16_t fileHandle, int64_t position, int32_t& value);
int16_t QnWriteFileLong(int16_t fileHandle, int64_t position, int32_t value);

// Exchanges the length bytes at a with those at b.
int16_t QnSwapFields(int16_t fileHandle, int64_t a, int64_t b, int32_t length);
// Copies the length bytes at b over those at a.
int16_t QnCopyField(int16_t fileHandle, int64_t a, int64_t b, int32_t length);
// QnSwapFields(a, b), then QnSwapFields(c + length, b + length).
int16_t QnSwapFieldPair(int16_t fileHandle, int64_t a, int64_t b, int64_t c, int32_t length);
// QnCopyField(a, b), then QnCopyField(c + length, b + length).
int16_t QnCopyFieldPair(int16_t fileHandle, int64_t a, int64_t b, int64_t c, int32_t length);
