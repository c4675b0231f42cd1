// The starting inputs of the engine's fuzz target, built by code: sound
// databases made through the engine (the card file of the card program, a
// small file with duplicate lists and portions, a file whose index nodes
// hold four keys so that a few dozen records make a deep tree, and an
// empty one), each paired with scripts that walk every index and change
// records by the dozen.
#pragma once

#include <string>
#include <vector>

namespace fuzz {

struct SeedInput {
  std::string name;   // file name for a corpus directory
  std::string bytes;  // an engine input (engine_input.h)
};

// The database files are made in dir (which must exist) and left there.
std::vector<SeedInput> BuildSeedInputs(const std::string& dir);

// The starting inputs of the maintenance utility's target (maint_driver.h):
// description and import files of the card file and of a file of every
// value type, with commands that create, import, export, describe, index
// and rebuild, and the card and small databases above with commands that
// export, index, rebuild, clone and reset them.
std::vector<SeedInput> BuildMaintSeedInputs(const std::string& dir);

// The script that the seeds and the damaged-file tests run: walks in every
// order, seeks, reads, runs of deletes and inserts, portions, index
// creation and removal, a reset and a second handle. indexes is the number
// of indexes in the file.
std::string FullScript(int indexes);

// A script that only walks: every index and physical order, both ways.
std::string WalkScript(int indexes);

}  // namespace fuzz
