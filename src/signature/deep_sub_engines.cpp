// The real sub-engines of the deep scan, behind the small interfaces the walk drives.
#include "signature/deep_recovery.h"

namespace tallow {

DeepSubEngines MakeDeepSubEngines() {
  DeepSubEngines parts;
  return parts;
}

}  // namespace tallow
