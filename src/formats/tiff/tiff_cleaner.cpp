/*
 * Makes a copy of a TIFF file without its dropped tags and the bytes after its image, and checks
 * such a copy against its source. Planning does the deciding: it reads the directories into
 * memory, gives every strip or tile its new place, rewrites the offsets and lays out the
 * directories behind the data. Writing then only follows the plan from front to back, so its order
 * must match the order in which the plan gave out places. Verifying walks the written copy and
 * compares it with the same plan, reading image bytes from both files.
 */
#include "formats/tiff/tiff_cleaner.h"

#include <algorithm>
#include <any>
#include <optional>
#include <set>

#include "base/format_error.h"
#include "formats/common/data_after.h"
#include "formats/tiff/carried_exif.h"
#include "formats/tiff/raw_camera.h"
#include "formats/tiff/referenced_end.h"
#include "formats/tiff/sub_images.h"
#include "formats/tiff/tiff_tags.h"

namespace pixelvane {

namespace {

// The largest offset, and so the largest file, classic TIFF can address.
constexpr std::uint64_t classic_limit = 0xFFFF'FFFF;
constexpr std::uint64_t largest_short = 0xFFFF;

// Keeps the order in which items first appear. An empty item is skipped, so a tag without a note
// can be passed in as it is.
void add_once(std::vector<std::string>& list, std::string_view item) {
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) list.emplace_back(item);
}

bool by_tag(const PlannedEntry& a, const PlannedEntry& b) { return a.tag < b.tag; }

// The entry with the tag, or nothing.
const PlannedEntry* find_entry(const PlannedDirectory& dir, std::uint16_t tag) {
    // The pointer answered leads into the directory's own entries, so it holds only until that
    // vector grows or is sorted.
    for (const PlannedEntry& e : dir.entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

// Nothing when the value does not read as unsigned numbers or holds none, so callers can compare
// the answer directly with a constant.
std::optional<std::uint64_t> first_number(const PlannedEntry& e, bool big_endian) {
    const std::optional<std::vector<std::uint64_t>> numbers = unsigned_values(e.type, e.value, big_endian);
    if (!numbers || numbers->empty()) return std::nullopt;
    return numbers->front();
}

// The offsets of strips or tiles and their byte counts: SHORT, LONG or LONG8.
std::vector<std::uint64_t> location_numbers(const PlannedEntry& e, bool big_endian) {
    if (e.type != tiff_short && e.type != tiff_long && e.type != tiff_long8)
        fail_format("TIFF structure error: tag " + std::to_string(e.tag) + " has the type " + std::to_string(e.type) +
                    ", not SHORT, LONG or LONG8");
    // The type check above leaves only unsigned integers, which the unchecked dereference relies
    // on.
    return *unsigned_values(e.type, e.value, big_endian);
}

// The page's kept entries with their values, sorted by tag; what it drops
// goes to the plan's kinds and notes.
PlannedDirectory keep_entries(ByteSource& src, const TiffHeader& header, const TiffDirectory& dir, ValueBudget& budget,
                              TiffCleanPlan& plan) {
    PlannedDirectory page;
    std::set<std::uint16_t> kept;
    for (const TiffEntry& e : dir.entries) {
        if (e.tag == tiff_tag::sub_ifds) continue;  // add_sub_images' business
        if (!is_kept_tag(e.tag)) {
            add_once(plan.dropped_kinds, dropped_kind(e.tag));
            add_once(plan.notes, dropped_note(e.tag));
            continue;
        }
        // Only kept tags get this far, so a dropped tag may repeat without failing the file.
        if (!kept.insert(e.tag).second)
            fail_format("TIFF structure error: tag " + std::to_string(e.tag) + " appears twice in a directory");
        page.entries.push_back(
            {.tag = e.tag, .type = e.type, .count = e.count, .value = read_value(src, header, e, budget)});
    }
    // TIFF wants entries in ascending tag order, and compare_entries insists on it in the copy.
    // Sorting also has to come before find_page_data takes an index into these entries.
    std::stable_sort(page.entries.begin(), page.entries.end(), by_tag);
    const PlannedEntry* compression = find_entry(page, tiff_tag::compression);
    if (compression && first_number(*compression, header.big_endian) == old_style_jpeg_compression)
        fail_format("old-style JPEG compression (6) is not rewritten: its offset tags cannot be trusted");
    return page;
}

// Where a page's image data is: the index of its offsets entry, and the runs
// its offsets and byte counts give.
struct PageData {
    std::size_t offsets_entry = 0;
    std::vector<DataRun> runs;
};

PageData find_page_data(const PlannedDirectory& page, const TiffHeader& header, std::int64_t file_size,
                        ValueBudget& budget) {
    const PlannedEntry* strips = find_entry(page, tiff_tag::strip_offsets);
    const PlannedEntry* strip_counts = find_entry(page, tiff_tag::strip_byte_counts);
    const PlannedEntry* tiles = find_entry(page, tiff_tag::tile_offsets);
    const PlannedEntry* tile_counts = find_entry(page, tiff_tag::tile_byte_counts);
    // Even a lone count tag of the other kind is refused, so that the choice below between strips
    // and tiles cannot be ambiguous.
    if ((strips || strip_counts) && (tiles || tile_counts))
        fail_format("TIFF structure error: a page holds both strips and tiles");
    const PlannedEntry* offsets = strips ? strips : tiles;
    const PlannedEntry* counts = strips ? strip_counts : tile_counts;
    // This catches a page with none of the four tags. With byte counts alone, offsets is null but
    // a count tag exists, so the next check answers with its own message.
    if (!offsets && !strip_counts && !tile_counts) fail_format("TIFF structure error: a page without strips or tiles");
    if (!offsets || !counts) fail_format("TIFF structure error: a page gives its image data's offsets or sizes alone");
    const std::vector<std::uint64_t> from = location_numbers(*offsets, header.big_endian);
    const std::vector<std::uint64_t> size = location_numbers(*counts, header.big_endian);
    if (from.empty()) fail_format("TIFF structure error: a page without strips or tiles");
    if (from.size() != size.size())
        fail_format("TIFF structure error: a page gives " + std::to_string(from.size()) + " offsets for " +
                    std::to_string(size.size()) + " byte counts");
    // Charged before the list is reserved, so that a page with a huge number of strips runs into
    // the budget before the memory is taken.
    budget.charge(from.size() * sizeof(DataRun));
    PageData data;
    // Kept as an index because the directory is still moved or added to, which would leave a
    // pointer dangling.
    data.offsets_entry = std::size_t(offsets - page.entries.data());
    data.runs.reserve(from.size());
    for (std::size_t i = 0; i < from.size(); ++i) {
        // The size is compared with what is left after the offset, since adding the two could
        // overflow. In a file of 1,000 bytes, a strip of 100 bytes at 950 fails because 100 is
        // more than the 50 left.
        if (size[i] > 0 && (from[i] > std::uint64_t(file_size) || size[i] > std::uint64_t(file_size) - from[i]))
            fail_format("TIFF structure error: a strip or tile at offset " + std::to_string(from[i]) +
                        " runs past the end of the file");
        data.runs.push_back({.from = std::int64_t(from[i]), .size = std::int64_t(size[i])});
    }
    return data;
}

// The kept picture's directory and where its data is.
void add_picture(std::vector<PictureData>& pictures, const PlannedDirectory& dir, std::size_t page,
                 std::optional<std::size_t> sub_image, const TiffHeader& header, std::int64_t file_size,
                 ValueBudget& budget) {
    PageData data = find_page_data(dir, header, file_size, budget);
    pictures.push_back(PictureData{
        .page = page, .sub_image = sub_image, .offsets_entry = data.offsets_entry, .runs = std::move(data.runs)});
}

// The page's sub-images the copy keeps, as children of its directory with
// a SubIFDs entry pointing at them; what it drops goes to the plan.
void add_sub_images(ByteSource& src, const TiffHeader& header, const TiffDirectory& dir, ValueBudget& budget,
                    std::size_t page_index, PlannedDirectory& page, TiffCleanPlan& plan) {
    const SubImages sub_images = sort_sub_images(src, header, dir, budget);
    if (sub_images.dropped) {
        add_once(plan.dropped_kinds, dropped_kind(tiff_tag::sub_ifds));
        add_once(plan.notes, dropped_note(tiff_tag::sub_ifds));
    }
    // Past this line at least one sub-image was found, so the page surely has a SubIFDs entry and
    // the find below cannot answer null.
    if (sub_images.kept.empty()) return;
    const std::uint16_t source_type = dir.find(tiff_tag::sub_ifds)->type;
    // BigTIFF always gets IFD8. In classic TIFF an IFD entry stays IFD, and any other accepted
    // type becomes LONG.
    PlannedEntry pointer{.tag = tiff_tag::sub_ifds,
                         .type = header.big_tiff           ? tiff_ifd8
                                 : source_type == tiff_ifd ? tiff_ifd
                                                           : tiff_long,
                         .count = sub_images.kept.size(),
                         .value = {}};
    for (const TiffDirectory& sub : sub_images.kept) {
        // The child's index is noted before the child is added, so it equals the size the list has
        // now. The picture added below uses the same index to find its directory again.
        pointer.children.push_back(page.children.size());
        page.children.push_back(keep_entries(src, header, sub, budget, plan));
        add_picture(plan.pictures, page.children.back(), page_index, pointer.children.back(), header, plan.source_size,
                    budget);
    }
    // Zeros hold the room for offsets that are known only once the directories are laid out: three
    // sub-images of type LONG take 12 bytes.
    pointer.value.assign(std::size_t(pointer.count) * type_size(pointer.type), '\0');
    page.entries.push_back(std::move(pointer));
    // The page's own picture already holds an index into these entries. It stays right because the
    // offsets tags, 273 for strips and 324 for tiles, sort before SubIFDs (330).
    std::stable_sort(page.entries.begin(), page.entries.end(), by_tag);
}

// Pictures name their directory by index, not by pointer, because the page list grows while
// pictures are collected.
PlannedDirectory& directory_of(TiffCleanPlan& plan, const PictureData& picture) {
    PlannedDirectory& page = plan.pages.at(picture.page);
    return picture.sub_image ? page.children.at(*picture.sub_image) : page;
}

// Strips or tiles that share bytes would be written twice and no longer
// share them; such files are left alone.
void refuse_shared_bytes(const std::vector<PictureData>& pictures) {
    std::vector<std::pair<std::int64_t, std::int64_t>> extents;
    for (const PictureData& picture : pictures)
        for (const DataRun& r : picture.runs)
            if (r.size > 0) extents.emplace_back(r.from, r.from + r.size);
    // Once sorted by start, any overlap shows up between some pair of neighbours, so one pass is
    // enough. Runs at 100 to 200 and 200 to 300 only touch and pass; a second run starting at 150
    // fails. The list spans all pages and sub-images, so sharing between pages is found too.
    std::sort(extents.begin(), extents.end());
    for (std::size_t i = 1; i < extents.size(); ++i)
        if (extents[i].first < extents[i - 1].second)
            fail_format("strips or tiles that share bytes are not rewritten (offset " +
                        std::to_string(extents[i].first) + ")");
}

// The type that holds the new offsets: the source's when they fit, else
// the next wider one.
std::uint16_t offsets_type(std::uint16_t type, std::uint64_t largest) {
    // SHORT offsets whose largest is 70,000 become LONG, while LONG8 stays LONG8 however small the
    // offsets are. The type never gets narrower.
    if (type == tiff_short && largest <= largest_short) return tiff_short;
    if (type != tiff_long8 && largest <= classic_limit) return tiff_long;
    return tiff_long8;
}

// One type serves the whole entry, so the largest offset decides it. The count stays as it was,
// since there is one run for each offset; three SHORT offsets turned LONG grow from 6 bytes to 12.
void rewrite_offsets(PlannedEntry& offsets, const std::vector<DataRun>& runs, bool big_endian) {
    std::uint64_t largest = 0;
    for (const DataRun& r : runs) largest = std::max(largest, r.at);
    offsets.type = offsets_type(offsets.type, largest);
    offsets.value.clear();
    for (const DataRun& r : runs) append_uint(offsets.value, r.at, type_size(offsets.type), big_endian);
}

// Declared ahead because the two comparisons call each other. The recursion follows the plan's
// children, not whatever the copy points at, so a loop in a damaged copy cannot keep it going.
void compare_entries(ByteSource& written, const TiffHeader& header, const TiffDirectory& dir,
                     const PlannedDirectory& expected, ValueBudget& budget);

void compare_sub_directory(ByteSource& written, const TiffHeader& header, std::uint16_t tag, std::uint64_t offset,
                           const PlannedDirectory& expected, ValueBudget& budget) {
    const TiffDirectory dir = read_directory(written, header, offset);
    // A next directory here would never be visited by the page walk or by the plan's children, so
    // its mere presence fails the copy.
    if (dir.next != 0) fail_format("the copy's sub-directory of tag " + std::to_string(tag) + " has a next one");
    compare_entries(written, header, dir, expected, budget);
}

// The directory holds exactly the expected entries, in tag order.
void compare_entries(ByteSource& written, const TiffHeader& header, const TiffDirectory& dir,
                     const PlannedDirectory& expected, ValueBudget& budget) {
    // Strictly ascending order also rules out a tag that appears twice, which the comparison by
    // tag below could not tell apart.
    for (std::size_t i = 1; i < dir.entries.size(); ++i)
        if (dir.entries[i].tag <= dir.entries[i - 1].tag) fail_format("the copy's directory is not in tag order");
    for (const TiffEntry& e : dir.entries) {
        const PlannedEntry* want = find_entry(expected, e.tag);
        if (!want)
            fail_format(is_kept_tag(e.tag) ? "the copy holds tag " + std::to_string(e.tag) + " that its source has not"
                                           : "the copy still holds the dropped tag " + std::to_string(e.tag));
        if (e.type != want->type || e.count != want->count || read_value(written, header, e, budget) != want->value)
            fail_format("tag " + std::to_string(e.tag) + " of the copy differs from its source");
        // Only entries with children hold offsets of directories, and the loop below runs only for
        // those, so the empty optional is never dereferenced. The planned offsets serve for
        // reading the copy, as the values were just found equal.
        const std::optional<std::vector<std::uint64_t>> offsets =
            want->children.empty() ? std::nullopt : unsigned_values(want->type, want->value, header.big_endian);
        for (std::size_t i = 0; i < want->children.size(); ++i)
            compare_sub_directory(written, header, want->tag, offsets->at(i), expected.children.at(want->children[i]),
                                  budget);
    }
    // The loop above shows that the copy has no unexpected tag; this one shows that no expected
    // tag is absent. Both are needed for an exact match.
    for (const PlannedEntry& want : expected.entries)
        if (!dir.find(want.tag)) fail_format("the copy lost tag " + std::to_string(want.tag));
}

// The bytes of a run in the source and in the copy are the same.
void compare_run(ByteSource& source, ByteSource& written, const DataRun& run) {
    if (run.at > std::uint64_t(written.size()) || std::uint64_t(run.size) > std::uint64_t(written.size()) - run.at)
        fail_format("a strip or tile runs past the end of the copy");
    std::int64_t done = 0;
    // Compared in pieces of at most max_piece bytes, so a large strip is never held in memory
    // whole.
    while (done < run.size) {
        const std::size_t want =
            std::size_t(std::min<std::int64_t>(run.size - done, std::int64_t(ByteSource::max_piece)));
        const std::string original(source.bytes_at(run.from + done, want).substr(0, want));
        const std::string_view copied = written.bytes_at(std::int64_t(run.at) + done, want).substr(0, want);
        // The size check catches a source that answers with too few bytes. A short answer from the
        // copy fails the comparison itself, as the lengths differ.
        if (original.size() != want || copied != original)
            fail_format("a strip or tile of the copy differs from its source (offset " + std::to_string(run.at) + ")");
        done += std::int64_t(want);
    }
}

TiffHeader read_header(ByteSource& src) {
    // A BigTIFF header takes 16 bytes and a classic one 8, so this covers both.
    const std::optional<TiffHeader> header = parse_tiff_header(read_bytes(src, 0, 16));
    if (!header) fail_format("TIFF structure error: no TIFF header");
    return *header;
}

}  // namespace

TiffCleanPlan plan_tiff_clean(ByteSource& src, const CleanOptions& options) {
    TiffCleanPlan plan;
    plan.header = read_header(src);
    plan.source_size = src.size();
    const TiffHeader& header = plan.header;
    // One budget for all pages, their sub-images and the carried Exif, so the limit holds for the
    // file as a whole and not for each directory.
    ValueBudget budget;
    walk_pages(src, header, [&](const TiffDirectory& dir, int) {
        const std::size_t index = plan.pages.size();
        plan.pages.push_back(keep_entries(src, header, dir, budget, plan));
        // The page's picture goes in before those of its sub-images, and this order becomes the
        // order of the data in the copy.
        add_picture(plan.pictures, plan.pages.back(), index, std::nullopt, header, plan.source_size, budget);
        add_sub_images(src, header, dir, budget, index, plan.pages.back(), plan);
    });
    refuse_shared_bytes(plan.pictures);
    // The copy holds only what the structure references: the bytes after
    // that go.
    if (referenced_end(src, header) < src.size()) {
        // Naming this as a dropped kind makes changed() true, so a file is rewritten even if
        // trailing bytes are all it has to lose.
        add_once(plan.dropped_kinds, data_after_kind);
        add_once(plan.notes, data_after_note);
    }

    // Image data first, right after the header, page by page.
    std::uint64_t cursor = std::uint64_t(header.size());
    // With a classic header of 8 bytes and runs of 100 and 50 bytes, the runs land at 8 and 108,
    // and the data ends at 158. Gaps between the source's runs are not carried over.
    for (PictureData& picture : plan.pictures)
        for (DataRun& r : picture.runs) {
            r.at = cursor;
            cursor += std::uint64_t(r.size);
        }
    plan.data_end = cursor;
    // Checked before the offsets are rewritten, so no classic file gets to the point where offsets
    // beyond 4 GiB would need LONG8.
    if (!header.big_tiff && plan.data_end > classic_limit)
        fail_format("the copy would pass the 4 GiB that classic TIFF can address");
    for (const PictureData& picture : plan.pictures)
        rewrite_offsets(directory_of(plan, picture).entries.at(picture.offsets_entry), picture.runs, header.big_endian);

    // This has to follow rewrite_offsets: sorting the carried entries in may move others, and the
    // pictures' offsets_entry indexes would then point at the wrong entry.
    if (options.exif) {
        CarriedExif carried = read_carried_exif(*options.exif, header, budget);
        if (!carried.empty()) {
            PlannedDirectory& first = plan.pages.front();
            const std::size_t shift = first.children.size();
            for (PlannedEntry& e : carried.entries) {
                // Carried entries count their children from 0, but the first page may already have
                // some. With two sub-images in place, carried child 0 becomes child 2, which is
                // where the loop below puts it.
                for (std::size_t& child : e.children) child += shift;
                first.entries.push_back(std::move(e));
            }
            for (PlannedDirectory& child : carried.children) first.children.push_back(std::move(child));
            std::stable_sort(first.entries.begin(), first.entries.end(), by_tag);
            plan.carries_exif = true;
        }
    }
    plan.output_size = lay_out_directories(plan.pages, header, plan.data_end);
    // A second check, because directories and their values come after the data and can push a copy
    // over the limit that the data alone kept to.
    if (!header.big_tiff && plan.output_size > classic_limit)
        fail_format("the copy would pass the 4 GiB that classic TIFF can address");
    return plan;
}

void write_tiff_clean(ByteSource& src, const TiffCleanPlan& plan, ByteSink& out) {
    // The runs were checked against the planned size, so a source of another size could make them
    // point past its end. A change that leaves the size the same is not noticed here.
    if (src.size() != plan.source_size) fail_format("the file changed while it was cleaned");
    out.write(header_bytes(plan.header, plan.pages.front().at));
    // The runs carry no position with them: each lands where the one before it ended. This loop
    // must therefore go in the same order as the one that set their places in plan_tiff_clean.
    for (const PictureData& picture : plan.pictures)
        for (const DataRun& r : picture.runs) out.copy_source(r.from, r.from + r.size);
    write_directories(plan.pages, plan.header, plan.data_end, out);
}

// Plans again from the source, so the options must be the ones the copy was made with, or a
// carried Exif would count as a difference.
void verify_tiff_clean(ByteSource& source, ByteSource& written, const CleanOptions& options) {
    verify_tiff_against_plan(source, written, plan_tiff_clean(source, options));
}

void verify_tiff_planned(ByteSource& source, ByteSource& written, const CleanResult& made) {
    // Needs a result that holds a plan. clean_tiff stores one only when it wrote a copy; for an
    // unchanged file the cast throws std::bad_any_cast.
    verify_tiff_against_plan(source, written, std::any_cast<const TiffCleanPlan&>(made.plan));
}

void verify_tiff_against_plan(ByteSource& source, ByteSource& written, const TiffCleanPlan& plan) {
    if (std::uint64_t(written.size()) != plan.output_size) fail_format("the copy does not have the planned size");
    const TiffHeader header = read_header(written);
    if (header.big_endian != plan.header.big_endian || header.big_tiff != plan.header.big_tiff)
        fail_format("the copy's header differs from its source's");
    ValueBudget budget;
    std::size_t pages = 0;
    walk_pages(written, header, [&](const TiffDirectory& dir, int page) {
        // Checked before the page number is used as an index into the plan.
        if (std::size_t(page) >= plan.pages.size()) fail_format("the copy holds more pages than its source");
        compare_entries(written, header, dir, plan.pages[std::size_t(page)], budget);
        // The offsets compared equal to the planned ones: the runs say where
        // the copy holds each strip or tile.
        for (const PictureData& picture : plan.pictures)
            if (picture.page == std::size_t(page))
                for (const DataRun& r : picture.runs) compare_run(source, written, r);
        ++pages;
    });
    // Extra pages already failed inside the walk, so a difference here means the chain ended
    // early.
    if (pages != plan.pages.size()) fail_format("the copy holds fewer pages than its source");
}

CleanResult clean_tiff(ByteSource& src, ByteSink& out, const CleanOptions& options) {
    // Comes before planning, so a raw camera file gets this answer and not some structure error
    // met on the way.
    if (is_raw_camera_file(src)) fail_format(raw_camera_text);
    TiffCleanPlan plan = plan_tiff_clean(src, options);
    CleanResult result;
    // Nothing has been written to out at this point, and the result says unchanged and carries no
    // plan.
    if (!plan.changed()) return result;
    write_tiff_clean(src, plan, out);
    result.changed = true;
    // The notes are copied before the plan is moved from; the other way round they could be empty.
    result.notes = plan.notes;
    result.plan = std::move(plan);
    return result;
}

}  // namespace pixelvane
