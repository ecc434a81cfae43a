#pragma once

// A bundle check's problems as the lines the tool prints them in, one
// "path: why" a line, so that a test compares all of them at once.

#include <string>

#include "pack/seal/bundle_seal.h"

namespace harrowmint::testing {

inline std::string problemsOf(const pack::BundleSignature& signature) {
  std::string text;
  for (const pack::SealProblem& problem : signature.problems) text += problem.path + ": " + problem.why + "\n";
  return text;
}

}  // namespace harrowmint::testing
