// One round of several programs sharing palomet's card file, each through
// its own path to the same file (one directory per machine: on a network
// file system, one mount per machine; locally, the same directory).
//
// Every program works on its own cards only: it inserts them, changes their
// keys, deletes some and steps through everybody's cards in every index
// order. It knows at every moment what each of its cards must hold. When
// all have ended, each path's view of the file is checked: every surviving
// card exactly once in every index with the bytes its program wrote last,
// nothing else, the record count, and the structural checker.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct RoundOptions {
  std::vector<std::string> directories;  // one per machine; the file is cards.dat in each
  std::string reportDirectory;           // local: the programs' reports
  int programsPerDirectory = 2;
  int operationsPerProgram = 100;
  int cardsPerProgram = 0;               // above this many, a program deletes instead of inserting (0: no cap)
  int startingCards = 0;                 // cards in the file before the round (written on a local disk, copied in)
  int secondsAllowed = 240;              // a wait for a lock ends (-27) after this
  bool watchers = false;                 // one more program per directory looks the file up by name all the time
  int16_t fileSystem = -1;               // the programs take the I/O path of this kind (QnFsLocal ...); -1 as found
};

// What went wrong, as counts; a sound round has every count 0.
struct RoundReport {
  int64_t cardsKept = 0;          // the programs' surviving cards together
  int64_t operations = 0;         // engine operations the programs made
  int64_t systemCalls = 0;        // system calls they made on the file
  double seconds = 0;             // from the common start to the last end
  std::map<std::string, int64_t> programErrors;  // "update -37" -> how often
  int64_t programsFailed = 0;     // could not open or did not report
  // Per directory's view of the file after the round:
  int64_t missing = 0;            // a kept card absent from an index or a seek
  int64_t changed = 0;            // a kept card found with other bytes
  int64_t duplicated = 0;         // a card more than once in one index
  int64_t strangers = 0;          // records no program kept
  int64_t countsWrong = 0;        // record count differs from the cards kept
  int64_t viewErrors = 0;         // engine errors while checking
  std::vector<std::string> structure;  // the structural checker's problems

  bool sound() const;
  std::string Summary() const;    // counts and figures, one line each
};

// Creates the card file through the first directory and runs the round.
RoundReport RunCardRound(const RoundOptions& options);
