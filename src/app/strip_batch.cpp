#include "app/strip_batch.h"

namespace pixelvane {

StripOutcome strip_batch(std::vector<FileRec>&, StripLog&, StripProgress&, const std::function<void()>&, RunFlags&,
                         FileOps&) {
    return {};
}

}  // namespace pixelvane
