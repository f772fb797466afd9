#pragma once

namespace pixelvane {

// The fingerprints of a file's contents that a strip's record may hold:
// XXH3 (64 bits), which the record is written with, and FNV-1a, which
// records written by earlier versions hold. Neither defends against someone
// who crafts a file.
enum class ContentHash { fnv1a64, xxh3 };

}  // namespace pixelvane
