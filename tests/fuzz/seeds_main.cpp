// Writes the seed inputs of the fuzz targets into a corpus directory:
//   quarn_fuzz_seeds DIR    (DIR/engine and DIR/maint are made and filled)
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "seed_inputs.h"

namespace {

void WriteSeeds(const std::filesystem::path& dir, const std::vector<fuzz::SeedInput>& seeds) {
  std::filesystem::create_directories(dir);
  for (const fuzz::SeedInput& seed : seeds) {
    std::ofstream out(dir / seed.name, std::ios::binary | std::ios::trunc);
    out.write(seed.bytes.data(), static_cast<std::streamsize>(seed.bytes.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
    return 1;
  }
  const std::filesystem::path root(argv[1]);
  const std::filesystem::path scratch = root / "databases";
  std::filesystem::create_directories(scratch);
  WriteSeeds(root / "engine", fuzz::BuildSeedInputs(scratch.string()));
  WriteSeeds(root / "maint", fuzz::BuildMaintSeedInputs(scratch.string()));
  std::filesystem::remove_all(scratch);
  return 0;
}
