/*
 * Builds the starting inputs of both fuzz targets. Each builder function makes a database through
 * DatabaseBuilder and returns the result of Finish, the image that goes into an input. For the
 * engine target every image is joined with two scripts of ops, one that only walks and one that
 * also changes the file. For the maintenance target, command bytes are joined with texts and, in
 * some seeds, an image. Scripts name indexes by number, so the index counts given to them must
 * agree with the builders.
 */
#include "seed_inputs.h"

#include "database_builder.h"
#include "engine_input.h"
#include "maint_driver.h"

namespace fuzz {

namespace {

std::string Padded(const std::string& text, size_t length) { return DatabaseBuilder::Padded(text, length); }

// The card program's file: nine text fields and four indexes, cards whose
// names, cities, states and zip codes repeat, and a few deleted ones.
std::string CardFile(const std::string& path) {
  std::vector<QnFieldDef> fields;
  const char* names[] = {"rName", "add1", "add2", "city", "state", "zip", "commodities", "phone", "info"};
  const int32_t lengths[] = {25, 25, 25, 25, 2, 10, 43, 25, 512};
  for (int i = 0; i < 9; ++i) fields.push_back({names[i], QnString, lengths[i], 0});
  DatabaseBuilder b(path, fields, -1);
  b.Index("rname", {"rname"});
  b.Index("city", {"city", "rname"});
  b.Index("state", {"state", "rname"});
  b.Index("zip", {"zip", "rname"});
  const char* people[] = {"Acme Supply",  "Baker Tools", "Crane Parts", "Delta Freight", "Eagle Paper",
                          "Fox Printing", "Acme Supply", "Gull Office", "Hart Metals",   "Baker Tools"};
  const char* cities[] = {"Springfield", "Riverton", "Lakeside", "Hillview"};
  const char* states[] = {"IL", "OH", "WI"};
  std::vector<int32_t> addresses;
  for (int i = 0; i < 14; ++i) {
    // The moduli make keys repeat at different distances. Cards 0 and 12 share Springfield, IL and
    // zip 60000 but are named Acme Supply and Crane Parts, so only the rname segment tells their
    // keys apart in the three compound indexes.
    addresses.push_back(b.Insert(
        b.Record({Padded(people[i % 10], 25), Padded(std::to_string(i) + " Main St", 25), "",
                  Padded(cities[i % 4], 25), states[i % 3], Padded(std::to_string(60000 + i % 6), 10),
                  "paper clips", "555-0100", "Net 30 terms"})));
  }
  // Card 8 is the only Hart Metals, so that name leaves the file altogether, while Delta Freight
  // (3 and 13) and Baker Tools (1, 9 and 11) keep at least one card.
  for (int i : {3, 8, 9}) b.Delete(addresses[static_cast<size_t>(i)]);
  return b.Finish();
}

// Small records on 512-byte pages: names that repeat a dozen times (long
// duplicate lists), unique numbers and counters, portions of up to three
// pages.
std::string SmallFile(const std::string& path) {
  DatabaseBuilder b(
      path,
      {{"name", QnString, 12, 0}, {"num", QnLong, 4, 0}, {"id", QnAuto, 4, 0}, {"notes", QnVariable, 0, 0}},
      512);
  b.Index("name", {"name"});
  b.Index("num", {"num"}, true);
  b.Index("id", {"id"}, true);
  b.Index("namenum", {"name", "num"});
  std::vector<int32_t> addresses;
  // N0 comes 14 times, N1 and N2 13 times each. The numbers fall from 1000 to 727 in steps of 7,
  // so they never repeat, and each insert puts its key before all earlier ones in the num index.
  for (int i = 0; i < 40; ++i)
    addresses.push_back(b.Insert(b.Record({Padded("N" + std::to_string(i % 3), 12),
                                           DatabaseBuilder::Long(1000 - i * 7), DatabaseBuilder::Long(0)})));
  // Records 0, 9, 18, 27 and 36 get portions of 40, 310, 580, 850 and 1120 bytes.
  for (int i = 0; i < 40; i += 9)
    b.Portion(addresses[static_cast<size_t>(i)], 40 + static_cast<size_t>(i) * 30);
  // Deletes 5, 12, 19, 26 and 33, none of which has a portion, so every portion made above stays
  // in the file.
  for (int i = 5; i < 40; i += 7) b.Delete(addresses[static_cast<size_t>(i)]);
  return b.Finish();
}

// 100-byte keys on 512-byte pages: nodes of four keys, so that two dozen
// records make a tree three levels deep, and deletes soon merge and share.
std::string DeepFile(const std::string& path) {
  DatabaseBuilder b(path, {{"key", QnString, 100, 0}, {"num", QnLong, 4, 0}}, 512);
  b.Index("key", {"key"});
  b.Index("num", {"num"});
  std::vector<int32_t> addresses;
  // 37 and 25 have no common factor, so the first 25 keys all differ and arrive scattered (0, 12,
  // 24, 11, 23 and so on) instead of in order. Records 25 to 27 then repeat keys 0, 12 and 24.
  for (int i = 0; i < 28; ++i)
    addresses.push_back(b.Insert(
        b.Record({Padded("key" + std::to_string((i * 37) % 25), 100), DatabaseBuilder::Long(i % 9)})));
  for (int i = 0; i < 28; i += 6) b.Delete(addresses[static_cast<size_t>(i)]);
  return b.Finish();
}

// The card file's schema without a record.
std::string EmptyFile(const std::string& path) {
  DatabaseBuilder b(path, {{"name", QnString, 20, 0}, {"count", QnLong, 4, 0}, {"notes", QnVariable, 0, 0}},
                    1024);
  b.Index("name", {"name"});
  b.Index("count", {"count", "name"}, true);
  return b.Finish();
}

}  // namespace

std::string WalkScript(int indexes) {
  ScriptWriter s;
  // Number 0 is the physical order and the indexes count from 1, hence the <=. A file with four
  // indexes gets ten walks, five orders each way.
  for (int index = 0; index <= indexes; ++index)
    for (uint8_t backward : {0, 1}) s.Do(Op::kWalk).Byte(0).Byte(static_cast<uint8_t>(index)).Byte(backward);
  return s.text();
}

std::string FullScript(int indexes) {
  ScriptWriter s;
  // Wraps an order number into 0 to indexes, so that one script suits files with fewer indexes:
  // index(3) is 3 for the card file but 0, the physical order, for the deep file with its two.
  const auto index = [&](int i) { return static_cast<uint8_t>(indexes == 0 ? 0 : i % (indexes + 1)); };
  s.Do(Op::kWalk).Byte(0).Byte(0).Byte(0);
  s.Do(Op::kWalk).Byte(0).Byte(index(1)).Byte(1);
  s.Do(Op::kSetIndex).Byte(0).Byte(index(1));
  s.Do(Op::kStep).Byte(0).Byte(5);
  s.Do(Op::kRead).Byte(0).Byte(4);
  s.Do(Op::kSeek).Byte(0).Byte(1).Byte(0).Byte(0x21);
  s.Do(Op::kSeek).Byte(0).Byte(3).Byte(0).Byte(0);
  s.Do(Op::kGetVar).Byte(0).Byte(0).Byte(0);
  s.Do(Op::kUnlock).Byte(0).Byte(1);
  s.Do(Op::kUpdate).Byte(0).Byte(5).Word(2).Byte('Q');
  s.Do(Op::kSecondHandle).Byte(1);
  s.Do(Op::kSetIndex).Byte(1).Byte(index(2));
  s.Do(Op::kStep).Byte(1).Byte(3);
  // The second handle deletes a run in the first one's index, so the
  // first one's next step finds its record again by key.
  s.Do(Op::kSetIndex).Byte(1).Byte(index(1));
  s.Do(Op::kDeleteRun).Byte(1).Byte(6);
  s.Do(Op::kStep).Byte(0).Byte(0x83);
  // Ends the part with two handles; the ops after this one name handle 0 again.
  s.Do(Op::kSecondHandle).Byte(0);
  s.Do(Op::kInsertRun).Byte(0).Byte(12).Byte(3).Byte(0);
  s.Do(Op::kInsertRun).Byte(0).Byte(8).Byte(200).Byte(4);
  s.Do(Op::kUnlock).Byte(0).Byte(1);
  s.Do(Op::kPutVar).Byte(0).Byte(0).Word(700).Byte('v');
  s.Do(Op::kGetVar).Byte(0).Byte(0).Byte(10);
  s.Do(Op::kPutVar).Byte(0).Byte(0).Word(0).Byte(0);
  // The new index is addressed as indexes + 1, which is 5 for the card file. It is walked at once
  // and dropped by the same number only after two runs of deletes, which therefore have to take
  // their keys out of it as well. An index added to the script before this one would shift that
  // number.
  s.Do(Op::kCreateIndex).Byte(2).Byte(0).Byte(1);
  s.Do(Op::kWalk).Byte(0).Byte(static_cast<uint8_t>(indexes + 1)).Byte(0);
  s.Do(Op::kSetIndex).Byte(0).Byte(index(1));
  s.Do(Op::kDeleteRun).Byte(0).Byte(15);
  s.Do(Op::kLast).Byte(0);
  s.Do(Op::kDeleteRun).Byte(0).Byte(15);
  s.Do(Op::kWalk).Byte(0).Byte(index(2)).Byte(1);
  s.Do(Op::kDropIndex).Byte(static_cast<uint8_t>(indexes + 1));
  s.Do(Op::kGoTo).Byte(0).Long(0);
  s.Do(Op::kReadAt).Byte(0).Byte(0).Long(0);
  s.Do(Op::kAutoValue).Byte(2).Byte(0).Long(0);
  s.Do(Op::kAutoValue).Byte(2).Byte(1).Long(500);
  // The steps from here on meet the file as the reset left it, and after it has been opened again.
  // Ops that need the earlier records belong above this line.
  s.Do(Op::kReset).Byte(0);
  s.Do(Op::kReopen).Byte(0);
  s.Do(Op::kQueries).Byte(0);
  s.Do(Op::kSetIndex).Byte(0).Byte(0);
  s.Do(Op::kDeleteRun).Byte(0).Byte(15);
  s.Do(Op::kWalk).Byte(0).Byte(index(3)).Byte(0);
  return s.text();
}

std::vector<SeedInput> BuildSeedInputs(const std::string& dir) {
  struct File {
    const char* name;
    std::string (*build)(const std::string&);
    int indexes;
  };
  // The last figure must equal the number of Index calls in the builder: if it is too low, some
  // indexes are never walked, and indexes + 1 no longer names the one the full script creates.
  const File files[] = {
      {"cards", CardFile, 4}, {"small", SmallFile, 4}, {"deep", DeepFile, 2}, {"empty", EmptyFile, 2}};
  std::vector<SeedInput> seeds;
  for (const File& f : files) {
    // Both seeds of a file share one image, so the builder runs once for each file.
    const std::string image = f.build(dir + "/" + f.name + ".dat");
    seeds.push_back({std::string(f.name) + "-walk", JoinEngineInput(WalkScript(f.indexes), image)});
    seeds.push_back({std::string(f.name) + "-full", JoinEngineInput(FullScript(f.indexes), image)});
  }
  return seeds;
}

namespace {

// Has the same fields and lengths as CardFile, but as text with CRLF line ends. It varies the
// notation for the reader: a comment line, an index line with a single word, and segments parted
// by a comma in one line and by blanks in others.
const char* const kCardDescription =
    "' the card file\r\n#PageSize 1536\r\n#Fields\r\nrName QNSTRING 25\r\nadd1 QNSTRING 25\r\n"
    "add2 QNSTRING 25\r\ncity QNSTRING 25\r\nstate QNSTRING 2\r\nzip QNSTRING 10\r\n"
    "commodities QNSTRING 43\r\nphone QNSTRING 25\r\ninfo QNSTRING 512\r\n#INDEX\r\nrname\r\n"
    "city city, rname\r\nstate state rname\r\nzip zip rname\r\n";

// The second Acme Supply repeats a key, one note holds a comma inside its quotes, and the last
// line stops after the first of nine values.
const char* const kCardLines =
    "rName,add1,add2,city,state,zip,commodities,phone,info\r\n"
    "\"Acme Supply\",\"1 Main St\",\"\",\"Springfield\",\"IL\",\"62701\",\"clips\",\"555-0100\",\"Net "
    "30\"\r\n"
    "\"Baker Tools\",\"2 Oak Ave\",\"Suite 4\",\"Riverton\",\"OH\",\"43001\",\"saws\",\"555-0101\",\"\"\r\n"
    "\"Acme Supply\",\"9 Elm Rd\",\"\",\"Lakeside\",\"WI\",\"53001\",\"tape\",\"555-0102\",\"note, with "
    "comma\"\r\n"
    "\"Crane Parts\"\r\n";

const char* const kMixedDescription =
    "#DatabaseID Mixed values\n#Fields\nNAME QNSTRING 20\nN QNINTEGER\nL QNLONG\nD QNDOUBLE\n"
    "C QNCURRENCY\nMS QNMBFS\nMD QNMBFD\nID QNAUTO 100\nV QNVARIABLE\n#INDEX\n"
    "NAME UNIQUE\nbyl L NAME\n";

// Values sit at the edges of their types: 32767 and -2147483648 are the 16-bit maximum and the
// 32-bit minimum, and 922337203685477.5807 is the largest 64-bit integer divided by 10000. 1D3 has
// a D as its exponent letter, x is no number, and the last line ends after five of nine values.
// The three names differ because the NAME index is UNIQUE.
const char* const kMixedLines =
    "name,n,l,d,c,ms,md,id,v\n"
    "\"ACME\",\"-12\",\"70000\",\"0.1\",\"19.99\",\"3.25\",\"0.3\",\"7\",\"short note\"\n"
    "\"ZED\",\"32767\",\"-2147483648\",\"-1.5e-300\",\"-0.0001\",\"-0.5\",\"1e30\",\"\",\"a longer note\"\n"
    "\"MID\",\"1D3\",\"2E9\",\"x\",\"922337203685477.5807\"\n";

// Gives the command bytes alone, without the count that starts an input. A value above 127 keeps
// its bit pattern in the cast, so the option bit survives.
std::string Commands(std::initializer_list<int> commands) {
  std::string text;
  for (int c : commands) text.push_back(static_cast<char>(c));
  return text;
}

// kRebuild is 7, so with its option it becomes 0x87, or 135.
constexpr int Cmd(MaintCommand c, bool option = false) {
  return static_cast<int>(c) | (option ? kWithOption : 0);
}

// Packed-decimal fields, which description files cannot make: their
// lengths follow from their types.
std::string DecimalFile(const std::string& path) {
  DatabaseBuilder b(
      path, {{"name", QnString, 10, 0}, {"fixed", QnPBBCDFixed, 8, 0}, {"float", QnPBBCDFloat, 10, 0}}, -1);
  b.Index("name", {"name"});
  // The two decimal values are raw bytes of value 1 and 2, not digits, and each string is exactly
  // as long as its field.
  for (const char* name : {"one", "two", "three"})
    b.Insert(b.Record({name, std::string(8, '\1'), std::string(10, '\2')}));
  return b.Finish();
}

}  // namespace

std::vector<SeedInput> BuildMaintSeedInputs(const std::string& dir) {
  using C = MaintCommand;
  // The maint- prefix keeps these files apart from those of BuildSeedInputs, which may be given
  // the same directory, as seeds_main.cpp does.
  const std::string cards = CardFile(dir + "/maint-cards.dat");
  const std::string small = SmallFile(dir + "/maint-small.dat");
  // Every seed has four commands, the most that one input can run. The three that begin with
  // kCreate pass an empty database, so the commands start without a file; the other four bring an
  // image. The words text is shared by all commands of its seed.
  return {
      {"card-create",
       JoinMaintInput(Commands({Cmd(C::kCreate), Cmd(C::kImport), Cmd(C::kExport, true), Cmd(C::kRebuild)}),
                      kCardDescription, kCardLines, "rName\r\ncity\r\n", "byname UNIQUE rname", "")},
      {"mixed-create",
       JoinMaintInput(Commands({Cmd(C::kCreate), Cmd(C::kImport), Cmd(C::kDescribe), Cmd(C::kAutoInc, true)}),
                      kMixedDescription, kMixedLines, "NAME\nV\nL\n", "ID 500", "")},
      {"mixed-rebuild",
       JoinMaintInput(Commands({Cmd(C::kCreate), Cmd(C::kImport), Cmd(C::kRebuild, true), Cmd(C::kExport)}),
                      kMixedDescription, kMixedLines, "", "2048", "")},
      {"cards-db",
       JoinMaintInput(Commands({Cmd(C::kExport), Cmd(C::kIndex), Cmd(C::kRebuild, true), Cmd(C::kVerify)}),
                      "", "", "", "byzip zip rname", cards)},
      {"small-db",
       JoinMaintInput(Commands({Cmd(C::kExport, true), Cmd(C::kImport), Cmd(C::kClone), Cmd(C::kReset)}), "",
                      "\"N9\",\"5\",\"0\",\"portion text\"\n", "name\nnum\nid\nnotes\n", "NAME", small)},
      {"decimal-db",
       JoinMaintInput(Commands({Cmd(C::kRebuild), Cmd(C::kExport), Cmd(C::kDescribe), Cmd(C::kStatus)}), "",
                      "", "", "", DecimalFile(dir + "/maint-decimal.dat"))},
      {"small-drop",
       JoinMaintInput(Commands({Cmd(C::kDrop), Cmd(C::kHeader), Cmd(C::kDescribe), Cmd(C::kRebuild)}), "", "",
                      "", "namenum New ID", small)},
  };
}

}  // namespace fuzz
