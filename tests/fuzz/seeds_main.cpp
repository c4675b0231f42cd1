// Writes the seed inputs of the fuzz targets into a corpus directory:
//   quarn_fuzz_seeds DIR    (DIR/engine is made and filled)
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "seed_inputs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
    return 1;
  }
  const std::filesystem::path root(argv[1]);
  const std::filesystem::path engine = root / "engine";
  const std::filesystem::path scratch = root / "databases";
  std::filesystem::create_directories(engine);
  std::filesystem::create_directories(scratch);
  for (const fuzz::SeedInput& seed : fuzz::BuildSeedInputs(scratch.string())) {
    std::ofstream out(engine / seed.name, std::ios::binary | std::ios::trunc);
    out.write(seed.bytes.data(), static_cast<std::streamsize>(seed.bytes.size()));
  }
  std::filesystem::remove_all(scratch);
  return 0;
}
