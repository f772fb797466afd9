#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/format_error.h"

namespace pixelvane {

// The log entry of a file the run could not do: "NAME -> Error: REASON".
inline std::string error_entry_text(const std::string& name, const std::string& reason) {
    return name + " -> Error: " + reason;
}

// Runs step, one step of the work on a file, and answers nothing when it
// ends normally, else the reason the file's entry gives for the failure
// step threw: the text of a format_error (the file's data cannot be
// followed, or its copy does not verify) or of a std::system_error (a file
// cannot be opened, read or written). Either costs only this file; anything
// else goes on to the file's outermost handler.
template <class Step>
std::optional<std::string> failure_of(Step&& step) {
    try {
        std::forward<Step>(step)();
    } catch (const format_error& e) {
        return e.what();
    } catch (const std::system_error& e) {
        return e.what();
    }
    return std::nullopt;
}

}  // namespace pixelvane
