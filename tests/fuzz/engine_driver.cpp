/*
 * Turns one fuzz input into a run of engine calls and checks the rules listed in the header along
 * the way. DriveEngine writes the image to disk, has the file checked, lets a Driver play the
 * script and checks the file again if it was sound at the start. In the Driver, Run picks an
 * operation from a script byte, and the operation draws its arguments from the bytes that follow.
 * Engine codes go through Note, and broken rules go to the process-wide findingHook. The
 * operations share two handles, the record buffers and the known field and index names.
 */
#include "engine_driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "dbcheck.h"
#include "engine_codes.h"
#include "engine_input.h"
#include "api/engine_state.h"
#include "api/handles.h"
#include "format/layout.h"
#include "image_view.h"
#include "quarn/quarn.h"

namespace fuzz {

namespace {

namespace layout = quarn::detail::layout;

// Bounds that keep one input short: a few hundred operations, none of
// which runs more than a few dozen engine calls.
constexpr int kMaxOperations = 256;
constexpr int kMaxRun = 64;  // deletes, inserts or steps of one operation
// A file that claims longer records is still driven, but without the operations that need a record
// buffer.
constexpr int32_t kMaxRecordLength = 1 << 20;
// Portion lengths are taken modulo this, so they run from 0 to 4095.
constexpr int kMaxPortion = 4096;
// A key buffer longer than any key a node page can hold: the engine must
// never read more of a caller's key than that, whatever the file says.
constexpr size_t kKeyBytes = 1 << 17;

// The default hook. It flushes first because abort need not write out buffered streams.
void AbortOnFinding(const std::string& message) {
  std::fprintf(stderr, "fuzz finding: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Shared by all runs in the process. A hook that returns lets the run go on after the finding.
FindingHook findingHook = AbortOnFinding;

// A file that cannot be examined counts as empty, so it passes the size check and gives a walk
// bound of 0.
int64_t FileBytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// Plays one script against one file. It keeps a reference to the report and views into the input,
// so both must outlive it.
class Driver {
 public:
  // Field and index names come from the image itself, not from the engine, so they are known
  // before the open and whether or not it succeeds.
  Driver(std::string path, std::string_view script, std::string_view image, DriveReport& report)
      : path_(std::move(path)), script_(script), report_(report), key_(kKeyBytes, ' ') {
    const ImageView view(image);
    fields_ = view.Fields();
    for (const ImageIndex& index : view.Indexes()) indexes_.push_back(index.name);
  }

  // Order matters here: the ID replacement and the cancel test are set before the file is opened,
  // and all handles are closed before the engine shuts down, so that the caller's second check
  // sees the finished file. The cancel test is cleared last.
  void Run() {
    QnStartupDefault();
    // Like the maintenance utility, open whatever ID the file carries.
    QnReplaceDatabaseId(" ");
    QnSetCancelTest([] { return true; });
    int16_t err = QnOk;
    QnOpen(path_, handles_[0], err);
    report_.openCode = err;
    // A zero in slot 0 means no database is open. It skips the loop below, and also ends it when a
    // reopen fails with no second handle to take over.
    if (err != QnOk) handles_[0] = 0;
    Note(err, "open");
    if (handles_[0] != 0) SizeRecordBuffers(handles_[0]);
    for (int n = 0; n < kMaxOperations && !script_.AtEnd() && handles_[0] != 0; ++n) {
      // The modulo makes any byte a valid choice, so a mutated script never has to be rejected.
      RunOperation(static_cast<Op>(script_.Byte() % kOpCount));
      ++report_.operations;
      // Checked after each operation, so a finding comes right after the operation that made the
      // file too large.
      ExpectFileWithinTheFormat();
    }
    QnCloseAll();
    if (quarn::detail::Engine().status == quarn::detail::kRunning) quarn::detail::Shutdown();
    QnSetCancelTest(nullptr);
  }

 private:
  // Counts the code and reports one the engine does not document. An ordinary error code is an
  // acceptable answer, since the file may be damaged.
  void Note(int16_t code, const char* operation) {
    report_.codes[code]++;
    if (verbose_) std::fprintf(stderr, "%d %s: %d\n", report_.operations, operation, code);
    if (!DocumentedEngineCode(code))
      findingHook(std::string(operation) + " answered the undocumented code " + std::to_string(code));
  }

  // An odd choice takes the second handle if it is open; otherwise the first one serves, so
  // operations need no check of their own.
  int16_t Handle(uint8_t choice) const {
    return (choice & 1) != 0 && handles_[1] != 0 ? handles_[1] : handles_[0];
  }

  // With three known indexes, choice 5 gives (5 - 1) % 3 = 1, the second name. Choice 0 gives the
  // empty name.
  std::string IndexName(uint8_t choice) const {
    if (choice == 0 || indexes_.empty()) return "";
    return indexes_[(choice - 1u) % indexes_.size()];
  }

  // Without fields a placeholder name is used, so that the engine is still called and has to
  // answer.
  std::string FieldName(uint8_t choice) const {
    return fields_.empty() ? "NONE" : fields_[choice % fields_.size()].name;
  }

  // Must run again after each open that may change slot 0. Length 0 stands for an unusable length
  // and makes ReadCurrent, ReadAt and InsertRun skip their engine calls.
  void SizeRecordBuffers(int16_t handle) {
    const int32_t length = QnGetRecordLength(handle);
    recordLength_ = length > 0 && length <= kMaxRecordLength ? length : 0;
    record_.assign(static_cast<size_t>(recordLength_), ' ');
    // The last record survives a reopen if the length is unchanged. Its size must match the record
    // length because InsertRun passes copies of it to the engine.
    if (lastRecord_.size() != record_.size()) lastRecord_ = record_;
  }

  // No file of the format passes 65536 pages of the largest size: a file
  // larger than that was written far outside its pages (a damaged link
  // followed by a write).
  void ExpectFileWithinTheFormat() {
    const int64_t size = FileBytes(path_);
    // Computed in 64 bits, since 65536 pages of 65024 bytes come to 4261412864, too much for 32
    // bits.
    const int64_t largest = (int64_t{layout::kMaxPageNumber} + 1) * layout::kMaxPageSize;
    if (size > largest) findingHook("the file grew to " + std::to_string(size) + " bytes");
  }

  // Slots of the file as the engine sees it: no walk in a sound file meets
  // more records than that.
  int64_t FileSlots(int16_t handle) const {
    const int32_t pageSize = QnGetPageSize(handle) > 0 ? QnGetPageSize(handle) : 512;
    const int64_t pages = FileBytes(path_) / pageSize;
    const int32_t length = QnGetRecordLength(handle);
    // An estimate from sizes alone: pages of 512 bytes with records of 34 give 492 / 50 = 9 slots
    // each, so 20 pages allow 180. At least one slot is counted for each page, even when a record
    // seems not to fit.
    const int64_t perPage = length >= 0 && pageSize > 20 ? (pageSize - 20) / (int64_t{length} + 16) : 0;
    return pages * std::max<int64_t>(1, perPage);
  }

  void RunOperation(Op op) {
    switch (op) {
      case Op::kSetIndex: return SetIndex();
      case Op::kFirst: return FirstOrLast(false);
      case Op::kLast: return FirstOrLast(true);
      case Op::kStep: return Steps();
      case Op::kSeek: return Seek();
      case Op::kRead: return Read();
      case Op::kReadAt: return ReadAt();
      case Op::kUpdate: return Update();
      case Op::kDeleteRun: return DeleteRun();
      case Op::kInsertRun: return InsertRun();
      case Op::kGetVar: return GetVar();
      case Op::kPutVar: return PutVar();
      case Op::kCreateIndex: return CreateIndex();
      case Op::kDropIndex: return DropIndex();
      case Op::kReset: return Reset();
      case Op::kGoTo: return GoTo();
      case Op::kUnlock: return Unlock();
      case Op::kAutoValue: return AutoValue();
      case Op::kWalk: return Walk();
      case Op::kReopen: return Reopen();
      case Op::kSecondHandle: return SecondHandle();
      case Op::kQueries: return Queries();
      case Op::kCount: return;
    }
  }

  void SetIndex() {
    const int16_t h = Handle(script_.Byte());
    int16_t err = QnOk;
    QnSetIndex(h, IndexName(script_.Byte()), err);
    Note(err, "set index");
  }

  void FirstOrLast(bool last) {
    int16_t err = QnOk;
    const int16_t h = Handle(script_.Byte());
    last ? QnLast(h, err) : QnFirst(h, err);
    Note(err, last ? "last" : "first");
  }

  // The top bit gives the direction and the rest the count, from 1 to 64: 0x85 makes up to six
  // steps backward. An error or the loss of the current record ends the run early.
  void Steps() {
    const int16_t h = Handle(script_.Byte());
    const uint8_t arg = script_.Byte();
    const bool backward = (arg & 0x80) != 0;
    for (int i = 0; i <= (arg & 0x7F) % kMaxRun; ++i) {
      int16_t err = QnOk;
      backward ? QnPrev(h, err) : QnNext(h, err);
      Note(err, backward ? "previous" : "next");
      if (err != QnOk || QnGetCurrentAddress(h) == 0) break;
    }
  }

  // The key of a seek: bytes of the record read last, from a chosen
  // offset, with one byte changed.
  void Seek() {
    const int16_t h = Handle(script_.Byte());
    const uint8_t mode = script_.Byte() % 5;
    const uint8_t from = script_.Byte();
    const uint8_t change = script_.Byte();
    std::fill(key_.begin(), key_.end(), ' ');
    if (!lastRecord_.empty()) {
      const size_t start = from % lastRecord_.size();
      std::copy(lastRecord_.begin() + static_cast<std::ptrdiff_t>(start), lastRecord_.end(), key_.begin());
    }
    // The low four bits of change pick one of the first 16 bytes and the high four what is added
    // to it: 0x23 adds 2 to byte 3. A change below 16 leaves the key as it was.
    key_[change % 16] = static_cast<char>(key_[change % 16] + (change >> 4));
    int16_t err = QnOk;
    switch (mode) {
      case 0: QnSeekEqual(h, key_.data(), err); break;
      case 1: QnSeekGreaterOrEqual(h, key_.data(), err); break;
      case 2: QnSeekGreater(h, key_.data(), err); break;
      case 3: QnSeekLessOrEqual(h, key_.data(), err); break;
      default: QnSeekLess(h, key_.data(), err); break;
    }
    Note(err, "seek");
  }

  // Reads the current record into record_ and, on success, keeps a copy in lastRecord_, from which
  // later seeks and inserts are made. False means that record_ holds nothing to build on.
  bool ReadCurrent(int16_t h, int16_t lockMode, const char* what) {
    if (recordLength_ == 0) return false;
    int16_t err = QnOk;
    QnGetRecord(h, record_.data(), lockMode, err);
    Note(err, what);
    if (err == QnOk) lastRecord_ = record_;
    return err == QnOk;
  }

  void Read() {
    const int16_t h = Handle(script_.Byte());
    ReadCurrent(h, static_cast<int16_t>(script_.Byte() % 6), "read");
  }

  void ReadAt() {
    const int16_t h = Handle(script_.Byte());
    const auto lockMode = static_cast<int16_t>(script_.Byte() % 6);
    // Added as unsigned numbers, so that a large script value wraps around instead of overflowing
    // a signed one. Small values stay near the current record, others land anywhere.
    const int32_t address = static_cast<int32_t>(static_cast<uint32_t>(QnGetCurrentAddress(h)) +
                                                 static_cast<uint32_t>(script_.Long()));
    // The script bytes are drawn before this test, so the operations that follow decode the same
    // way whatever the record length is.
    if (recordLength_ == 0) return;
    int16_t err = QnOk;
    QnGetRecordAt(h, address, record_.data(), lockMode, err);
    Note(err, "read at");
  }

  void Update() {
    const int16_t h = Handle(script_.Byte());
    const auto lockMode = static_cast<int16_t>(script_.Byte() % 6);
    const uint16_t position = script_.Word();
    const uint8_t value = script_.Byte();
    if (!ReadCurrent(h, 0, "read for update")) return;
    // The successful read above guarantees a record size other than zero, so the modulo is
    // defined. The change stays out of lastRecord_, which keeps the record as it was read.
    record_[position % record_.size()] = static_cast<char>(value);
    int16_t err = QnOk;
    QnUpdate(h, record_.data(), lockMode, err);
    Note(err, "update");
  }

  // Deletes one record after the other, the one that follows a deleted
  // record being current next: runs of these empty leaves and shrink the
  // trees.
  void DeleteRun() {
    const int16_t h = Handle(script_.Byte());
    const int count = script_.Byte() % kMaxRun + 1;
    for (int i = 0; i < count; ++i) {
      int16_t err = QnOk;
      // Address 0 means that no record is current. The run then starts again from the first one,
      // and ends if there is none.
      if (QnGetCurrentAddress(h) == 0) {
        QnFirst(h, err);
        Note(err, "first before delete");
        if (err != QnOk || QnGetCurrentAddress(h) == 0) return;
      }
      QnDelete(h, err);
      Note(err, "delete");
      // A failed delete does not end the run: locks are released and the next round tries again.
      if (err != QnOk) QnUnlockAll(h);
    }
  }

  // Puts a value made from serial into each field the driver can fill.
  void FillFields(std::vector<char>& record, int32_t serial) const {
    int64_t offset = 0;
    for (const ImageField& field : fields_) {
      const int64_t end = offset + field.length;
      // Field lengths come from the image and may be nonsense. Filling stops at the first field
      // that does not fit, because the later offsets depend on it; the 64-bit offset keeps the sum
      // from overflowing.
      if (field.length <= 0 || end > static_cast<int64_t>(record.size())) break;
      char* at = record.data() + offset;
      if (field.type == QnString || field.type == QnStringCS) {
        // Text is cut to the field, so in a field of 3 bytes serials 25 and 250 both give K25 and
        // make duplicates.
        const std::string text = "K" + std::to_string(serial);
        std::fill(at, at + field.length, ' ');
        std::copy_n(text.begin(), std::min<size_t>(text.size(), static_cast<size_t>(field.length)), at);
      } else if (field.type == QnAuto) {
        std::fill(at, at + std::min<int32_t>(field.length, 4), 0);
      } else if (field.type == QnLong || field.type == QnInteger || field.type == QnSigned ||
                 field.type == QnUnSigned) {
        for (int32_t b = 0; b < field.length && b < 4; ++b)
          at[b] = static_cast<char>(static_cast<uint32_t>(serial) >> (8 * b));
      }
      offset = end;
    }
  }

  // Inserts records whose keys repeat after spread values, so that small
  // spreads build duplicate lists and large ones split nodes.
  void InsertRun() {
    const int16_t h = Handle(script_.Byte());
    const int count = script_.Byte() % kMaxRun + 1;
    const int spread = script_.Byte() + 1;
    const auto lockMode = static_cast<int16_t>(script_.Byte() % 6);
    if (recordLength_ == 0) return;
    for (int i = 0; i < count; ++i) {
      std::vector<char> record = lastRecord_;
      // 7919 is a prime larger than any spread, so each value below spread turns up once before
      // one repeats, but not in ascending order: spread 3 gives 0, 2, 1, 0. serial_ runs on across
      // operations, so a later run continues the sequence.
      FillFields(record, (serial_++ * 7919) % spread);
      int16_t err = QnOk;
      QnInsert(h, record.data(), lockMode, err);
      Note(err, "insert");
    }
  }

  void GetVar() {
    const int16_t h = Handle(script_.Byte());
    const auto lockMode = static_cast<int16_t>(script_.Byte() % 6);
    // Asks for 0 to 2040 bytes in steps of 8, whatever size the stored portion has.
    std::string text(static_cast<size_t>(script_.Byte()) * 8, ' ');
    int16_t err = QnOk;
    QnGetVar(h, text, lockMode, err);
    Note(err, "get portion");
  }

  void PutVar() {
    const int16_t h = Handle(script_.Byte());
    const auto lockMode = static_cast<int16_t>(script_.Byte() % 6);
    const int length = script_.Word() % kMaxPortion;
    const uint8_t fill = script_.Byte();
    std::string text(static_cast<size_t>(length), static_cast<char>(fill));
    // Every seventh byte becomes a letter that depends on its position (a, h, o, v, c), so the
    // text is not one repeated byte.
    for (int i = 0; i < length; i += 7) text[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
    int16_t err = QnOk;
    QnPutVar(h, text, lockMode, err);
    Note(err, "put portion");
  }

  void CreateIndex() {
    const uint8_t flags = script_.Byte();
    std::vector<std::string> segments = {FieldName(script_.Byte())};
    // Drawn even when the index gets one segment, so that the flags do not shift the rest of the
    // script.
    const uint8_t second = script_.Byte();
    if ((flags & 2) != 0) segments.push_back(FieldName(second));
    // The two low bits set both name and shape: flags 3 makes FZ3, unique with two segments. With
    // just four names, scripts soon create one that exists already.
    const std::string name = "FZ" + std::to_string(flags % 4);
    int16_t err = QnOk;
    QnCreateIndex(handles_[0], name, (flags & 1) != 0 ? -1 : 0, segments, err);
    Note(err, "create index");
    if (err == QnOk && std::find(indexes_.begin(), indexes_.end(), name) == indexes_.end())
      indexes_.push_back(name);
  }

  // The name stays in indexes_, so later operations can also ask for an index that is gone.
  void DropIndex() {
    int16_t err = QnOk;
    QnDropIndex(handles_[0], IndexName(script_.Byte()), err);
    Note(err, "drop index");
  }

  void Reset() {
    // The reset works on the database an operation selected last.
    QnRecordCount(Handle(script_.Byte()));
    Note(QnReset(), "reset");
  }

  void GoTo() {
    const int16_t h = Handle(script_.Byte());
    const int32_t address = static_cast<int32_t>(static_cast<uint32_t>(QnGetCurrentAddress(h)) +
                                                 static_cast<uint32_t>(script_.Long()));
    int16_t err = QnOk;
    QnGoToRecord(h, address, err);
    Note(err, "go to record");
  }

  void Unlock() {
    const int16_t h = Handle(script_.Byte());
    (script_.Byte() & 1) != 0 ? QnUnlockAll(h) : QnUnlockRecord(h);
  }

  void AutoValue() {
    const std::string name = FieldName(script_.Byte());
    const bool set = (script_.Byte() & 1) != 0;
    const int32_t value = script_.Long();
    // The counters belong to the database an operation selected last.
    QnRecordCount(handles_[0]);
    int32_t next = 0;
    Note(set ? QnSetAutoValue(name, value) : QnNextAutoValue(name, next), "auto value");
  }

  // Every record of an index (or of physical order) from one end to the
  // other, each one read. The walk must end before it has met more
  // records than the file has slots.
  void Walk() {
    // A backward walk moves to the last record first; a forward one starts where setting the index
    // leaves the handle.
    const int16_t h = Handle(script_.Byte());
    const std::string name = IndexName(script_.Byte());
    const bool backward = (script_.Byte() & 1) != 0;
    int16_t err = QnOk;
    QnSetIndex(h, name, err);
    Note(err, "set index for walk");
    if (err == QnOk && backward) {
      QnLast(h, err);
      Note(err, "last");
    }
    int64_t steps = 0;
    int64_t bound = FileSlots(h);
    while (err == QnOk && QnGetCurrentAddress(h) != 0) {
      if (verbose_) std::fprintf(stderr, "  at record %08x\n", static_cast<uint32_t>(QnGetCurrentAddress(h)));
      // The result is not used: a record that cannot be read does not end the walk, since the
      // bound is on the steps.
      ReadCurrent(h, 0, "read in walk");
      backward ? QnPrev(h, err) : QnNext(h, err);
      Note(err, backward ? "previous in walk" : "next in walk");
      if (err != QnOk || QnGetCurrentAddress(h) == 0) break;
      // The bound is worked out again from the current file before a finding is raised, so a file
      // that has grown meanwhile is not blamed on the walk.
      if (++steps > bound && steps > (bound = FileSlots(h)))
        findingHook("a walk in index '" + name + "' met more records than the file has slots (" +
                    std::to_string(bound) + ")");
    }
    report_.longestWalk = std::max(report_.longestWalk, steps);
  }

  void Reopen() {
    const uint8_t choice = script_.Byte();
    const int slot = (choice & 1) != 0 && handles_[1] != 0 ? 1 : 0;
    QnClose(handles_[slot]);
    int16_t err = QnOk;
    QnOpen(path_, handles_[slot], err);
    Note(err, "reopen");
    if (err != QnOk) handles_[slot] = 0;
    // Keeps the main handle in slot 0: if its reopen fails, the second handle moves there and the
    // script goes on. Slot 0 is then empty only when nothing is open.
    if (slot == 0 && handles_[0] == 0) std::swap(handles_[0], handles_[1]);
    if (handles_[0] != 0) SizeRecordBuffers(handles_[0]);
  }

  // An odd byte opens the second handle and an even one closes it; if it is already in that state,
  // nothing happens. A failed open leaves the slot at 0, so Handle falls back to the first.
  void SecondHandle() {
    const bool open = (script_.Byte() & 1) != 0;
    if (open && handles_[1] == 0) {
      int16_t err = QnOk;
      QnOpen(path_, handles_[1], err);
      Note(err, "open second");
      if (err != QnOk) handles_[1] = 0;
    } else if (!open && handles_[1] != 0) {
      QnClose(handles_[1]);
      handles_[1] = 0;
    }
  }

  void Queries() {
    const int16_t h = Handle(script_.Byte());
    // The count is the stored one, which a damaged header may make anything.
    QnRecordCount(h);
    for (const int16_t flag : {QnEof(h), QnBof(h)})
      if (flag != 0 && flag != -1) findingHook("an end flag of " + std::to_string(flag));
    std::vector<int32_t> header(25);
    std::vector<std::string> texts;
    // Reads the header by path while the script's handles on the same file are still open.
    Note(QnGetHeader(path_, header, texts), "header");
  }

  std::string path_;
  ScriptReader script_;
  DriveReport& report_;
  std::vector<ImageField> fields_;
  std::vector<std::string> indexes_;
  // 0 marks a closed slot. Slot 0 is the main handle; slot 1 may be open beside it on the same
  // file.
  int16_t handles_[2] = {0, 0};
  int32_t recordLength_ = 0;
  std::vector<char> record_;
  std::vector<char> lastRecord_;
  std::vector<char> key_;
  int32_t serial_ = 0;
  // Replaying an input with QUARN_FUZZ_VERBOSE set shows each engine call's code.
  const bool verbose_ = std::getenv("QUARN_FUZZ_VERBOSE") != nullptr;
};

}  // namespace

// Null brings back the default, so findingHook can be called without a test.
void SetFindingHook(FindingHook hook) { findingHook = hook != nullptr ? hook : AbortOnFinding; }

DriveReport DriveEngine(const std::string& path, const uint8_t* data, size_t size) {
  DriveReport report;
  const EngineInput input = SplitEngineInput(data, size);
  {
    // The inner block closes the stream, so the image is complete on disk before the checker and
    // the engine read it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(input.image.data(), static_cast<std::streamsize>(input.image.size()));
  }
  report.soundBefore = !input.image.empty() && CheckDatabaseFile(path).sound();
  Driver(path, input.script, input.image, report).Run();
  // A file that was damaged or empty at the start is not judged here, as nothing can be said about
  // the state it should end in.
  if (report.soundBefore) {
    const DbCheckReport after = CheckDatabaseFile(path);
    if (!after.sound()) findingHook("a sound file was left damaged:\n" + after.Summary());
  }
  return report;
}

}  // namespace fuzz
