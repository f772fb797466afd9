/*
 * Throws FuzzCheckFailed when a target's condition is false, ending that check.
 */
#include "fuzz_entry_points.h"

namespace pixelvane {

void fuzz_check(bool condition, const char* what) {
    if (!condition) throw FuzzCheckFailed(what);
}

}  // namespace pixelvane
