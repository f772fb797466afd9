#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "formats/heif/heif_layout.h"
#include "formats/heif/heif_meta.h"

namespace pixelvane::heif {

// The copy of one item meta box: without the dropped items (their item info,
// location, references and property associations), with only the kept
// items' bytes in idat, with every kept item's offsets where its bytes sit in
// the copy, and with a new Exif item when one is asked for. Every other box
// of meta, the item properties among them, stays as it is.
class MetaRewrite {
public:
    // Drops the items whose ids are in dropped_items. exif_item, when given,
    // is the payload of a new Exif item (4-byte offset, then a TIFF
    // structure) with a 'cdsc' reference to the primary item; its bytes go
    // in the copy's media data, where render is told. Throws
    // format_error when the items cannot be dropped cleanly: one is the
    // primary item, a reference other than 'cdsc' or an entity group names
    // one, or its idat bytes are shared with a kept item's.
    MetaRewrite(const MetaBox& meta, const std::set<std::uint32_t>& dropped_items, std::optional<std::string> exif_item,
                std::int64_t file_size);

    const MetaBox& meta() const { return *meta_; }
    // The file ranges (construction by file offset) of the dropped items'
    // bytes, and of the kept items' bytes; sorted and merged.
    const std::vector<ByteRange>& dropped_ranges() const { return dropped_ranges_; }
    const std::vector<ByteRange>& kept_ranges() const { return kept_ranges_; }
    // True when items remain in the copy.
    bool keeps_items() const;

    // The new Exif item's payload, when there is one.
    const std::optional<std::string>& exif_item() const { return exif_item_; }

    // The new meta box, with file offsets taken from file_layout and the new
    // Exif item's bytes at exif_at in the copy. An offset or length too large
    // for its iloc field widens the field (and raises the iloc version where
    // needed), so the box may grow from one call to the next. Throws
    // format_error when a kept item's bytes are not copied in one run.
    std::string render(const Layout& file_layout, std::int64_t exif_at = 0);

private:
    std::string render_iinf() const;
    std::string render_iloc(const Layout& file_layout, std::int64_t exif_at);
    std::string render_iref() const;
    std::string render_iprp() const;
    std::string render_idat() const;
    bool dropped(std::uint32_t id) const { return dropped_.contains(id); }

    const MetaBox* meta_;
    std::set<std::uint32_t> dropped_;
    std::optional<std::string> exif_item_;
    std::uint32_t exif_id_ = 0;
    std::int64_t file_size_ = 0;
    IlocFormat iloc_;
    Layout idat_layout_;
    std::vector<ByteRange> dropped_ranges_;
    std::vector<ByteRange> kept_ranges_;
};

}  // namespace pixelvane::heif
