#pragma once

namespace pixelvane {

// The answer to `pixelvane-cli --help`: the commands, their options and the
// exit statuses.
extern const char* const usage_text;

}  // namespace pixelvane
