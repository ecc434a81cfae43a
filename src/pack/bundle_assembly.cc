/*
 * Turns a checked plan into a bundle by filling a hidden sibling folder and then moving it into
 * place. One outcome runs through writing and placement: the first failure skips what follows and
 * leads to the shared removal of the working folder. Signals are only held pending meanwhile, so
 * the code asks for them itself, before placement and again after the removal.
 */
#include "pack/bundle_assembly.h"

#include "launcher/base/path_rules.h"
#include "launcher/base/remove_tree.h"
#include "pack/bundle_writer.h"
#include "pack/console.h"
#include "pack/file_operations.h"
#include "pack/hidden_sibling.h"
#include "pack/interruption.h"
#include "pack/output_placement.h"
#include "pack/pack_plan.h"

namespace harrowmint::pack {

namespace {
void printSummary(const PackPlan& plan) {
  printOut("identifier: " + std::string(plan.identity.identifier));
  printOut("name: " + std::string(plan.identity.name));
  printOut("executable: Contents/MacOS/" + std::string(plan.identity.executable) + " (launcher " + plan.launcher + ")");
  printOut("launcher: " + plan.launcherFormat);
  if (plan.iconName) printOut("icon: Contents/Resources/" + *plan.iconName);
}
}  // namespace

ToolOutcome packBundle(Allocator& allocator, const PackOptions& options, Diagnostics& diagnostics) {
  std::optional<PackPlan> plan = planPack(allocator, options, diagnostics);
  // Warnings belong before the summary, not after "packed".
  for (const std::string& warning : diagnostics.warnings) printWarning(warning);
  // Cleared once printed, so diagnostics returns with only what the later steps add.
  diagnostics.warnings.clear();
  if (!plan) return ToolFailure{ErrorName::InvalidArgument, "nothing was written"};

  printSummary(*plan);
  OutputPlace place{plan->output, plan->outputParent, plan->replacing};
  removeAbandoned(place, diagnostics);
  // Deferred before the folder exists, so that no signal can end the tool
  // between its creation and the removal on the way out.
  deferInterruptions();
  auto folder = makeHiddenSibling(plan->outputParent, lastComponent(plan->output), "partial");
  if (!folder) return failedWith(plan->output + ": cannot make a working folder beside it", folder.error());
  ToolOutcome outcome = writeBundle(*plan, options, *folder);
  // Set only after a successful write; a failed one already skips placement through outcome.
  bool interrupted = outcome && pendingInterruption() != 0;
  if (outcome && !interrupted) outcome = putInPlace(*folder, place, diagnostics);
  // A signal that comes once placement has succeeded changes nothing: the bundle is in place and
  // the pack counts as done.
  if (outcome && !interrupted) {
    printOut("packed " + plan->output);
    return {};
  }
  (void)removeTreeAt(*folder);
  // A signal pending here takes precedence over the error in outcome, even one that came from
  // writing or placement.
  if (int signal = pendingInterruption(); signal != 0) {
    // What failed on the way out was the interruption itself.
    return failedWith(plan->output + ": interrupted by " + std::string(interruptionName(signal)) +
                          "; the working folder was removed and " +
                          (plan->replacing ? "the existing bundle left as it was" : "nothing was written"),
                      ErrorName::OperationAborted);
  }
  return outcome;
}

}  // namespace harrowmint::pack
