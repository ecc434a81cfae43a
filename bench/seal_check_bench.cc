// The check of a bundle's code signature timed alone, as verify and pack run
// it: every sealed file read and hashed (SHA-256), the executable's pages
// too. Each round runs the whole check once; the file system's cache is warm
// after the untimed first round, so that the figure is the check's own.
//
//   harrowmint_seal_bench BUNDLE [ROUNDS]     default: 5 timed rounds

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pack/seal/bundle_seal.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s BUNDLE [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string bundle = argv[1];
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 5;
  if (rounds < 1) {
    std::fprintf(stderr, "ROUNDS must be at least 1\n");
    return 2;
  }
  harrowmint::pack::BundleSignature warmUp = harrowmint::pack::checkBundleSignature(bundle);
  std::fprintf(stderr, "%s: %zu sealed files hold, %zu problems\n", bundle.c_str(), warmUp.sealedFiles,
               warmUp.problems.size());
  for (size_t i = 0; i < warmUp.problems.size() && i < 5; ++i)
    std::fprintf(stderr, "  %s: %s\n", warmUp.problems[i].path.c_str(), warmUp.problems[i].why.c_str());
  std::vector<double> seconds;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    harrowmint::pack::BundleSignature signature = harrowmint::pack::checkBundleSignature(bundle);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (signature.sealedFiles != warmUp.sealedFiles) {
      std::fprintf(stderr, "round %d: %zu sealed files, not %zu\n", round + 1, signature.sealedFiles,
                   warmUp.sealedFiles);
      return 1;
    }
    std::printf("round %d: %.3f s\n", round + 1, seconds.back());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("median: %.3f s over %d rounds (fastest %.3f s)\n", seconds[seconds.size() / 2], rounds, seconds.front());
  return 0;
}
