#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/byte_source.h"
#include "formats/common/kept_exif.h"
#include "formats/format.h"

namespace pixelvane {

// "date,camera,copyright,location" (any subset, in any order) as groups;
// nothing when a name is unknown or the list is empty.
std::optional<KeepGroups> parse_keep_groups(std::string_view list);

// The names of the groups, in the order of KeepGroup, joined with ",".
std::string keep_group_names(KeepGroups groups);

// The texts a copyright group keeps when the Exif has none: the IPTC
// copyright notice (2:116) and by-line (2:80), else the XMP dc:rights and
// dc:creator, from the file's blocks.
FallbackTexts copyright_fallback(const std::vector<MetadataBlock>& blocks);

// The options of a clean that keeps the groups: the groups themselves, and
// the Exif structure the copy carries, built from the file's own Exif (its
// first Exif block) and the fallback texts. With no groups, or nothing of
// them in the file's Exif, the options leave the Exif to the cleaner's own
// rule (the orientation alone). With an Exif, the options also say whether
// the file holds nothing else to drop (source_holds_only_exif), from the
// same survey. Throws like the format's survey.
CleanOptions keep_options(const FormatRow& format, ByteSource& src, KeepGroups groups);

}  // namespace pixelvane
