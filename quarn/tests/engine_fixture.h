// Shared pieces of the engine's tests: a fixture that leaves the engine
// closed after every test, databases made through QnCreate, and records
// stored and removed through the slot operations (under the header lock,
// as record insert and delete hold it).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/quarn.h"
#include "scratch.h"

class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Creates a database of the given fields; fails the test on an error.
  int16_t Create(const std::string& name, std::vector<QnFieldDef> fields, int32_t pageSize);
  // One text field of the given length.
  int16_t CreateText(const std::string& name, int32_t recordLength, int32_t pageSize);

  // Writes the header page of a database with one text field at any page
  // size (QnCreate keeps at least the size an index node needs), then opens
  // it.
  int16_t MakeRaw(const std::string& name, int32_t pageSize, int32_t recordLength);

  ScratchDir dir;
};

// The nine text fields of the card database (record length 692).
std::vector<QnFieldDef> CardFields();

// A record of the handle's length filled with one byte.
std::vector<uint8_t> Record(int16_t handle, uint8_t fill);

// Stores a record in a free slot of the handle's database; its address.
int32_t AddRecord(int16_t handle, uint8_t fill);
// Frees the record's slot as a delete does.
int16_t RemoveRecord(int16_t handle, int32_t address);

// Stored values of a file, read from its bytes.
int32_t FileLong(const std::string& path, int64_t position);
int16_t FileWord(const std::string& path, int64_t position);
void PutFileLong(const std::string& path, int64_t position, int32_t value);
void PutFileWord(const std::string& path, int64_t position, int16_t value);

// Whether the journal beside a database holds a change (a whole header):
// one that its writer left, or is writing out now.
bool JournalLeftFor(const std::string& databasePath);
