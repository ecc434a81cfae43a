#pragma once

// OUTPUT of a pack judged before anything is written: what the bundle will
// be, where, and whether it may replace what is there.

#include "pack/packing/pack_options.h"
#include "pack/packing/pack_plan.h"
#include "pack/report/problem.h"

namespace harrowmint::pack {

// Checks plan.output (SOURCE's plan.source and plan.bundleName known) and
// completes the plan: an existing folder not named *.app ("dist", ".")
// receives the bundle under SOURCE's name, so plan.output becomes
// <folder>/<SOURCE's name>; plan.outputParent, the folder OUTPUT is made in;
// plan.replacing, whether something is at OUTPUT. Refused into diagnostics:
// a name that is no bundle's (".", "..", not *.app), a folder that does not
// exist, an OUTPUT that cannot be examined, an existing one that is no app
// bundle or without options.force, and, compared on canonical paths, OUTPUT
// as SOURCE, inside it or, to be replaced, holding it or the current
// folder. A name other than SOURCE's is a warning.
void checkOutput(const PackOptions& options, PackPlan& plan, Diagnostics& diagnostics);

}  // namespace harrowmint::pack
