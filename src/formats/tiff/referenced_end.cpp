#include "formats/tiff/referenced_end.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "base/format_error.h"
#include "formats/tiff/tiff_directory_writer.h"
#include "formats/tiff/tiff_tags.h"

namespace pixelvane {

namespace {

// The tags whose values are offsets of data, each with the tag of the sizes
// of that data.
struct DataTags {
    std::uint16_t offsets;
    std::uint16_t sizes;
};
constexpr DataTags data_tags[] = {
    {tiff_tag::strip_offsets, tiff_tag::strip_byte_counts},
    {tiff_tag::tile_offsets, tiff_tag::tile_byte_counts},
    {tiff_tag::jpeg_interchange_format, tiff_tag::jpeg_interchange_format_length},
};

constexpr std::uint16_t directory_tags[] = {tiff_tag::sub_ifds, tiff_tag::exif_ifd, tiff_tag::gps_ifd,
                                            tiff_tag::interop_ifd};

// Sub-directories followed at most: a damaged file's walk stays short.
constexpr int max_sub_directories = 1'000;

class ReferenceWalk {
public:
    ReferenceWalk(ByteSource& src, const TiffHeader& header)
        : src_(src), header_(header), file_size_(std::uint64_t(src.size())), end_(std::uint64_t(header.size())) {}

    void page(const TiffDirectory& dir) {
        seen_.insert(std::uint64_t(dir.offset));
        directory(dir);
    }

    // Writers pad each block to a whole value field: such padding after the
    // last one is no data of its own.
    std::int64_t end() const { return std::int64_t(std::min(align_up(header_, end_), file_size_)); }

private:
    void extend(std::uint64_t from, std::uint64_t size) {
        if (size == 0 || from >= file_size_) return;
        end_ = std::max(end_, from + std::min(size, file_size_ - from));
    }

    void directory(const TiffDirectory& dir) {
        extend(std::uint64_t(dir.offset), std::uint64_t(header_.directory_size(dir.entries.size())));
        for (const TiffEntry& e : dir.entries) {
            const std::optional<std::uint64_t> size = value_size(e);
            if (size && *size > header_.field_size())
                extend(read_uint(e.field, 0, header_.field_size(), header_.big_endian), *size);
        }
        for (const DataTags& tags : data_tags) {
            const std::vector<std::uint64_t> from = numbers(dir, tags.offsets);
            const std::vector<std::uint64_t> size = numbers(dir, tags.sizes);
            for (std::size_t i = 0; i < std::min(from.size(), size.size()); ++i) extend(from[i], size[i]);
        }
        for (const std::uint16_t tag : directory_tags)
            for (const std::uint64_t offset : numbers(dir, tag)) follow(offset);
    }

    void follow(std::uint64_t offset) {
        if (offset == 0 || !seen_.insert(offset).second || followed_ >= max_sub_directories) return;
        ++followed_;
        try {
            directory(read_directory(src_, header_, offset));
        } catch (const format_error&) {
            // A sub-directory that cannot be read references nothing.
        }
    }

    // The numbers of the entry's value; none when it cannot be read.
    std::vector<std::uint64_t> numbers(const TiffDirectory& dir, std::uint16_t tag) {
        const TiffEntry* e = dir.find(tag);
        if (!e) return {};
        try {
            return unsigned_values(e->type, read_value(src_, header_, *e, budget_), header_.big_endian)
                .value_or(std::vector<std::uint64_t>{});
        } catch (const format_error&) {
            return {};
        }
    }

    ByteSource& src_;
    const TiffHeader& header_;
    std::uint64_t file_size_;
    std::uint64_t end_;
    ValueBudget budget_{};
    std::set<std::uint64_t> seen_{};
    int followed_ = 0;
};

}  // namespace

std::int64_t referenced_end(ByteSource& src, const TiffHeader& header) {
    ReferenceWalk walk(src, header);
    walk_pages(src, header, [&](const TiffDirectory& dir, int) { walk.page(dir); });
    // Zeros after it are padding too, as image editors and scanners write
    // it (a value field of them, or a block rounded up): they hold nothing.
    // A long run is not read to find out.
    constexpr std::int64_t longest_padding = std::int64_t(1) << 16;
    const std::int64_t end = walk.end();
    if (src.size() - end > std::max<std::int64_t>(longest_padding, header.field_size())) return end;
    const std::string tail = read_bytes(src, end, std::size_t(src.size() - end));
    if (tail.find_first_not_of('\0') == std::string::npos) return src.size();
    return end;
}

}  // namespace pixelvane
