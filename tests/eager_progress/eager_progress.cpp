// The progress_quiet_seconds of the eager-progress variants of gorsel and
// tavin: progress is shown from the first unit of work, so that a test sees
// the line for an image of a few pixels instead of waiting for a large one.
#include "outlets/run_hooks.hpp"

namespace grey {

double progress_quiet_seconds() { return 0; }

}  // namespace grey
