// palomet's card file as the programs of a round share it: how it is made,
// the cards the programs write into it, and the check of one machine's view
// of it against the cards that must be there.
#pragma once

#include <map>
#include <random>
#include <string>

#include "card.h"
#include "card_round.h"

// The indexes of the card file, by name.
inline constexpr const char* kCardIndexes[] = {"rname", "city", "state", "zip"};

// Cards by their name (the rname field), as they must read.
using Cards = std::map<std::string, pal::Card>;

// The card file in a directory (cards.dat).
std::string CardFilePath(const std::string& directory);

// Creates palomet's card file, with its nine fields and four indexes, at
// its page size; throws when the engine refuses.
void CreateCardFile(const std::string& path);

std::string NameOf(const pal::Card& card);

// Card serial of a program in version version: named after both, its other
// fields drawn from rng (the keys of every index among them).
pal::Card RoundCard(int program, int serial, int version, std::mt19937& rng);

// Opens the card file through directory and counts into report what differs
// from cards: every card exactly once in every index with its bytes, found
// by its name, nothing else, the record count; then the structural checker.
void CheckView(const std::string& directory, const Cards& cards, RoundReport& report);
