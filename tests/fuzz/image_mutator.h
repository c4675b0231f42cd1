// The structure-aware mutator of engine inputs. Random bytes of a database
// file mostly break a CRC or a kind word and stop the engine at its first
// check; the faults worth finding sit behind fields that still look
// plausible. So most mutations change one or two whole fields of a page,
// chosen by the page's kind (links, counts, free-byte counts, offsets,
// directory entries, key and pointer arrays, header and definition
// values), into values that matter: 0, -1, the page's own number, a
// neighbour, another page of the file, the page size, the edges of 16 and
// 32 bits. Others tie two pages' links into a cycle, cut the file short,
// copy a page over another, or leave the file alone and change the script.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// A byte-level mutation of a buffer (libFuzzer's LLVMFuzzerMutate): returns
// the new size, at most maxSize.
using ByteMutator = size_t (*)(uint8_t* data, size_t size, size_t maxSize);

// Mutates the engine input in data (size bytes, room for maxSize) and
// returns its new size. The same seed gives the same mutation.
size_t MutateEngineInput(uint8_t* data, size_t size, size_t maxSize, unsigned int seed,
                         ByteMutator mutateBytes);

}  // namespace fuzz
