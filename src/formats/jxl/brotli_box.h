#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/byte_source.h"

namespace pixelvane::jxl {

// True when this build can undo Brotli compression (libbrotlidec).
bool can_inflate_brotli();

// The bytes a Brotli stream (the source's bytes from `from` up to `to`)
// codes, read piece by piece. Nothing when the stream is damaged or cut
// short, when it codes more than limit bytes, or when this build has no
// Brotli decoder.
std::optional<std::string> inflate_brotli(ByteSource& src, std::int64_t from, std::int64_t to, std::size_t limit);

}  // namespace pixelvane::jxl
