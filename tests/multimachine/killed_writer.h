// A writer that dies in the middle of a change on one machine, and the
// programs of another machine that meet the change it left.
//
// On a card file of a few cards, one change of each kind (an insert, an
// update that gives a card new keys and a new name, a delete) is made by a
// writer on the first machine that ends at its k-th write, for k = 1, 2 ...
// until a writer lives through its change; before every other writer the
// journal is cut to nothing and looked at from the second machine, whose
// client then keeps that size for a while. After each writer, a program on
// the second machine opens the file (which takes an unfinished change back)
// and finds the change whole or not at all; then both machines' views are
// checked against the cards that must be there.
#pragma once

#include <cstdint>
#include <string>

#include "card_round.h"

struct KilledWriterOptions {
  std::string writerDirectory;    // the machine where writers die
  std::string otherDirectory;     // the machine that meets what they left
  int cards = 12;                 // cards in the file before the first change
  int every = 1;                  // a writer dies at every n-th write of a change
  int16_t fileSystem = -1;        // the I/O path of this kind (QnFsLocal ...); -1 as found
};

struct KilledWriterReport {
  RoundReport views;              // both views after every writer, counted together
  int writersKilled = 0;          // writers that ended in their change
  int changesTakenBack = 0;       // ... whose change the other machine found not made
  int changesKept = 0;            // ... whose change it found whole (its last write was done)
  int64_t halfChanges = 0;        // a change found neither whole nor absent
  int64_t writersFailed = 0;      // a writer that neither died nor made its change

  bool sound() const { return views.sound() && halfChanges == 0 && writersFailed == 0; }
  std::string Summary() const;
};

KilledWriterReport RunKilledWriterSweep(const KilledWriterOptions& options);
