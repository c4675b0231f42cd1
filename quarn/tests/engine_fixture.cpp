/*
 * Builds, fills and inspects the databases that the engine tests work on. A database comes either
 * from QnCreate or from a header page laid out in memory, written and then opened. Records go in
 * and out through slot operations that act on the engine's shared working state, so a handle is
 * selected first. The file helpers go round the engine to read or patch stored values on disk,
 * which lets a test check what was written or plant damage.
 */
#include "engine_fixture.h"

#include <fstream>

#include "format/bytes.h"
#include "api/handles.h"
#include "format/layout.h"
#include "pager/header_lock.h"
#include "pager/journal_file.h"
#include "pager/page_io.h"
#include "record/data_page_read.h"
#include "record/data_page_read.h"
#include "record/data_page_read.h"
#include "record/slots.h"

using namespace quarn::detail;

// The hooks belong to the engine, not to the fixture: a cancel test that answers true would
// otherwise cancel lock waits in later tests. The scratch directory outlives this call, so
// databases are closed before it goes.
void EngineTest::TearDown() {
  QnCloseAll();
  QnSetCancelTest({});
  QnSetDiskFreeProbe({});
}

int16_t EngineTest::Create(const std::string& name, std::vector<QnFieldDef> fields,
                           int32_t pageSize) {
  int32_t preAllocation = 0;
  int16_t handle = 0, err = 0;
  QnCreate(dir.File(name), pageSize, preAllocation, fields, 0, handle, err);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
  EXPECT_EQ(err, 0) << "creating " << name;
  return handle;
}

int16_t EngineTest::CreateText(const std::string& name, int32_t recordLength, int32_t pageSize) {
  return Create(name, {{"TEXT", QnString, recordLength, 0}}, pageSize);
}

int16_t EngineTest::MakeRaw(const std::string& name, int32_t pageSize, int32_t recordLength) {
  std::string page(static_cast<size_t>(pageSize), '\0');
  auto* raw = reinterpret_cast<uint8_t*>(page.data());
  bytes::PutLong(raw, layout::hdr::kPageSize, pageSize);
  // Replacing as many bytes as are inserted keeps the page at pageSize and the later offsets in
  // place.
  page.replace(layout::hdr::kDatabaseId, std::string(QnDefaultDatabaseId).size(), QnDefaultDatabaseId);
  bytes::PutLong(raw, layout::hdr::kRecordLength, recordLength);
  bytes::PutWord(raw, layout::hdr::kFieldCount, 1);
  bytes::PutLong(raw, layout::hdr::kHeapDirEntries, pageSize / layout::hdr::kHeapDirDivisor);
  page.replace(layout::hdr::kFieldDefs, 4, "TEXT");
  bytes::PutLong(raw, layout::hdr::kFieldDefs + layout::fielddef::kLength, recordLength);
  bytes::PutWord(raw, layout::hdr::kFieldDefs + layout::fielddef::kType, QnString);
  WriteWholeFile(dir.File(name), page);
  int16_t handle = 0, err = 0;
  QnOpen(dir.File(name), handle, err);
  EXPECT_EQ(err, 0) << "opening " << name;
  return handle;
}

std::vector<QnFieldDef> CardFields() {
  std::vector<QnFieldDef> fields;
  const char* names[] = {"NAME", "ADDR1", "ADDR2", "CITY", "STATE", "ZIP", "PHONE", "COMMOD", "NOTE"};
  const int32_t lengths[] = {25, 25, 25, 25, 2, 10, 43, 25, 512};
  // The lengths add up to 4 * 25 + 2 + 10 + 43 + 25 + 512 = 692, which the header test expects.
  for (int i = 0; i < 9; ++i) fields.push_back({names[i], QnString, lengths[i], 0});
  return fields;
}

std::vector<uint8_t> Record(int16_t handle, uint8_t fill) {
  return std::vector<uint8_t>(static_cast<size_t>(QnGetRecordLength(handle)), fill);
}

int32_t AddRecord(int16_t handle, uint8_t fill) {
  const std::vector<uint8_t> record = Record(handle, fill);
  int32_t address = 0;
  EXPECT_EQ(SelectHandle(handle, "", false, false), 0);
  {
    const Db db = CurrentDb();
    HeaderLock header(db);
    EXPECT_EQ(header.code(), 0);
    // TakeSlot is an argument, so it runs while the lock is held, and Finish passes its code on.
    EXPECT_EQ(header.Finish(TakeSlot(db, record.data(), RecordCrc(db, record.data()), address)), 0);
  }
  SaveHandle();
  return address;
}

int16_t RemoveRecord(int16_t handle, int32_t address) {
  if (const int16_t rc = SelectHandle(handle, "", false, false); rc != 0) return rc;
  const Db db = CurrentDb();
  HeaderLock header(db);
  if (!header.held()) return header.code();
  // The upper 16 bits of an address are the page: 0x00010014 is offset 20 on page 1.
  const RangeLock page = LockPage(db, address >> 16);
  if (!page.held()) return page.code();
  return header.Finish(ReleaseSlot(db, address));
}

namespace {

std::string ReadAt(const std::string& path, int64_t position, size_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(position);
  // Zero-filled first, so a read past the end of the file yields zeros, not an error.
  std::string raw(length, '\0');
  in.read(raw.data(), static_cast<std::streamsize>(length));
  return raw;
}

void WriteAt(const std::string& path, int64_t position, const std::string& raw) {
  // Opening for input as well keeps the existing contents; output alone would truncate the file.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(position);
  out.write(raw.data(), static_cast<std::streamsize>(raw.size()));
}

}  // namespace

int32_t FileLong(const std::string& path, int64_t position) {
  const std::string raw = ReadAt(path, position, 4);
  return bytes::GetLong(reinterpret_cast<const uint8_t*>(raw.data()), 0);
}

int16_t FileWord(const std::string& path, int64_t position) {
  const std::string raw = ReadAt(path, position, 2);
  return bytes::GetWord(reinterpret_cast<const uint8_t*>(raw.data()), 0);
}

void PutFileLong(const std::string& path, int64_t position, int32_t value) {
  std::string raw(4, '\0');
  bytes::PutLong(reinterpret_cast<uint8_t*>(raw.data()), 0, value);
  WriteAt(path, position, raw);
}

void PutFileWord(const std::string& path, int64_t position, int16_t value) {
  std::string raw(2, '\0');
  bytes::PutWord(reinterpret_cast<uint8_t*>(raw.data()), 0, value);
  WriteAt(path, position, raw);
}

bool JournalLeftFor(const std::string& databasePath) {
  const std::string journal = ReadWholeFile(JournalPathFor(databasePath));
  // The size is tested first so that GetLong has its four bytes.
  return journal.size() >= static_cast<size_t>(kJournalHeaderSize) &&
         bytes::GetLong(reinterpret_cast<const uint8_t*>(journal.data()), 0) == kJournalMagic;
}
