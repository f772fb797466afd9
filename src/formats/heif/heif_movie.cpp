#include "formats/heif/heif_movie.h"

#include <algorithm>
#include <iterator>

#include "base/format_error.h"

namespace pixelvane::heif {

namespace {

constexpr std::uint64_t max_u32 = 0xFFFFFFFF;

// The way from moov to the sample tables: each box and the box it holds
// that leads on. Nothing else is entered, so a crafted nesting cannot run
// deep.
struct ContainerStep {
    FourCC parent;
    FourCC child;
};
// clang-format off
constexpr ContainerStep container_steps[] = {
    {.parent = box::moov, .child = box::trak},
    {.parent = box::trak, .child = box::mdia},
    {.parent = box::mdia, .child = box::minf},
    {.parent = box::minf, .child = box::stbl},
};
// clang-format on
static_assert(std::size(container_steps) == 4);

bool leads_to_samples(FourCC parent, FourCC child) {
    return std::any_of(std::begin(container_steps), std::end(container_steps),
                       [&](const ContainerStep& s) { return s.parent == parent && s.child == child; });
}

// One run of stsc: from first_chunk (counting from 1) on, each chunk holds
// samples_per_chunk samples.
struct ChunkRun {
    std::uint32_t first_chunk = 0;
    std::uint32_t samples_per_chunk = 0;
};

// The sizes of the samples: one size for all (count of them), or a table.
struct SampleSizes {
    std::uint32_t uniform = 0;
    std::uint64_t count = 0;
    std::vector<std::uint32_t> table;
};

// stco: entry count (4), offsets (4 each); co64 the same with 8-byte offsets.
std::vector<std::uint64_t> read_chunk_offsets(std::string_view payload, FourCC type) {
    BoxReader r(payload, type);
    r.full_header();
    const std::uint32_t count = r.u32();
    std::vector<std::uint64_t> out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(type == box::co64 ? r.u64() : r.u32());
    return out;
}

// stsc: entry count (4), then first chunk, samples per chunk, sample
// description index (4 each).
std::vector<ChunkRun> read_chunk_runs(std::string_view payload) {
    BoxReader r(payload, box::stsc);
    r.full_header();
    const std::uint32_t count = r.u32();
    std::vector<ChunkRun> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        ChunkRun run{r.u32(), r.u32()};
        r.u32();
        if (run.first_chunk == 0 || (!out.empty() && run.first_chunk <= out.back().first_chunk))
            fail_structure("the sample-to-chunk table is out of order");
        out.push_back(run);
    }
    return out;
}

// stsz: sample size (4; 0 when each has its own), sample count (4), then the
// sizes (4 each). stz2: reserved (3), field size (1: 4, 8 or 16 bits), sample
// count (4), then the sizes packed.
SampleSizes read_sample_sizes(std::string_view payload, FourCC type) {
    BoxReader r(payload, type);
    r.full_header();
    SampleSizes s;
    if (type == box::stsz) {
        s.uniform = r.u32();
        s.count = r.u32();
        if (s.uniform != 0) return s;
        for (std::uint64_t i = 0; i < s.count; ++i) s.table.push_back(r.u32());
        return s;
    }
    const std::uint32_t field_bits = r.u32() & 0xFF;
    s.count = r.u32();
    if (field_bits != 4 && field_bits != 8 && field_bits != 16)
        fail_structure("a compact sample size table with fields of " + std::to_string(field_bits) + " bits");
    for (std::uint64_t i = 0; i < s.count; ++i) {
        if (field_bits == 16) {
            s.table.push_back(r.u16());
        } else if (field_bits == 8) {
            s.table.push_back(r.u8());
        } else {
            const std::uint8_t pair = r.u8();
            s.table.push_back(pair >> 4);
            if (++i < s.count) s.table.push_back(pair & 0x0F);
        }
    }
    return s;
}

// The file ranges of the chunks: each chunk holds the next samples, as
// many as its stsc run says.
std::vector<ByteRange> chunk_ranges(const std::vector<std::uint64_t>& offsets, const std::vector<ChunkRun>& runs,
                                    const SampleSizes& sizes, std::int64_t file_size) {
    std::vector<ByteRange> out;
    std::size_t run = 0;
    std::uint64_t sample = 0;
    for (std::size_t c = 0; c < offsets.size(); ++c) {
        const std::uint64_t chunk_number = c + 1;
        while (run + 1 < runs.size() && runs[run + 1].first_chunk <= chunk_number) ++run;
        const std::uint64_t samples =
            runs.empty() || runs[run].first_chunk > chunk_number ? 0 : runs[run].samples_per_chunk;
        if (samples > sizes.count - sample) fail_structure("a track's chunks hold more samples than it has");
        std::uint64_t size = 0;
        if (sizes.uniform != 0) {
            size = samples * sizes.uniform;
        } else {
            for (std::uint64_t i = 0; i < samples; ++i) size += sizes.table[std::size_t(sample + i)];
        }
        sample += samples;
        if (offsets[c] > std::uint64_t(file_size) || size > std::uint64_t(file_size) - offsets[c])
            fail_structure("a track's samples lie outside the file");
        out.push_back({std::int64_t(offsets[c]), std::int64_t(offsets[c] + size)});
    }
    return out;
}

// tkhd: version and flags, creation and modification times (4 each, or 8
// in version 1), then the track id (4).
std::uint32_t read_track_id(std::string_view payload) {
    BoxReader r(payload, box::tkhd);
    const auto h = r.full_header();
    r.take(h.version == 1 ? 16 : 8);
    return r.u32();
}

class MovieReader {
public:
    MovieReader(Movie& movie, std::int64_t file_size) : m_(movie), file_size_(file_size) {}

    void read_container(const BoxHeader& b, std::uint32_t track_id) {
        std::vector<std::uint64_t> offsets;
        std::vector<ChunkRun> runs;
        SampleSizes sizes;
        std::int64_t offsets_box = -1;
        bool has_sizes = false;
        const std::vector<BoxHeader> children = walk_boxes(m_.bytes, b.payload(), b.end(), fourcc_text(b.type));
        if (b.type == box::trak) {
            for (const BoxHeader& c : children)
                if (c.type == box::tkhd) track_id = read_track_id(box_payload(m_.bytes, c));
        }
        for (const BoxHeader& c : children) {
            const std::string_view payload = box_payload(m_.bytes, c);
            if (leads_to_samples(b.type, c.type)) {
                read_container(c, track_id);
            } else if (c.type == box::dinf) {
                check_data_references(m_.bytes, c);
            } else if (c.type == box::meta && (b.type == box::moov || b.type == box::trak) && is_item_meta(payload)) {
                m_.metas.push_back(parse_meta(std::string(box_bytes(m_.bytes, c)), m_.file_offset + c.start));
                m_.meta_tracks.push_back(track_id);
            } else if (c.type == box::stco || c.type == box::co64) {
                if (offsets_box >= 0) fail_structure("a sample table with two chunk offset tables");
                offsets = read_chunk_offsets(payload, c.type);
                offsets_box = c.start;
            } else if (c.type == box::stsc) {
                runs = read_chunk_runs(payload);
            } else if (c.type == box::stsz || c.type == box::stz2) {
                sizes = read_sample_sizes(payload, c.type);
                has_sizes = true;
            } else if (c.type == box::saio) {
                fail_structure("sample auxiliary information offsets are not supported");
            }
        }
        if (b.type != box::stbl || offsets_box < 0) return;
        if (!has_sizes && !offsets.empty()) fail_structure("a track's sample sizes are missing");
        m_.tracks.push_back({track_id, offsets_box, chunk_ranges(offsets, runs, sizes, file_size_)});
    }

private:
    Movie& m_;
    std::int64_t file_size_;
};

class MovieWriter {
public:
    MovieWriter(const Movie& movie, std::vector<MetaRewrite>& rewrites, const Layout& layout)
        : m_(movie), rewrites_(rewrites), layout_(layout) {}

    // Renders b, held in parent (0 for moov itself).
    std::string render(const BoxHeader& b, FourCC parent) {
        if (b.type == box::moov || leads_to_samples(parent, b.type)) {
            std::string children;
            for (const BoxHeader& c : walk_boxes(m_.bytes, b.payload(), b.end(), fourcc_text(b.type)))
                children += render(c, b.type);
            return make_box(b.type, children);
        }
        if (parent == box::stbl && (b.type == box::stco || b.type == box::co64)) return render_offsets(b);
        if (b.type == box::meta) {
            for (std::size_t i = 0; i < m_.metas.size(); ++i) {
                if (m_.metas[i].file_offset != m_.file_offset + b.start) continue;
                return rewrites_[i].keeps_items() ? rewrites_[i].render(layout_) : std::string();
            }
        }
        return copied_box(m_.bytes, b);
    }

private:
    std::string render_offsets(const BoxHeader& b) {
        const auto table = std::find_if(m_.tracks.begin(), m_.tracks.end(),
                                        [&b](const ChunkTable& t) { return t.box_start == b.start; });
        BoxReader r(box_payload(m_.bytes, b), b.type);
        const auto h = r.full_header();
        std::string p;
        put_u32(p, std::uint32_t(table->chunks.size()));
        for (const ByteRange& c : table->chunks) {
            const std::optional<std::int64_t> at =
                c.size() == 0 ? layout_.position(c.from) : layout_.moved(c.from, c.size());
            if (!at) fail_structure("a track's samples lie where the copy does not keep them as they are");
            if (b.type == box::co64) {
                put_u64(p, std::uint64_t(*at));
            } else {
                if (std::uint64_t(*at) > max_u32) fail_structure("a chunk offset no longer fits its table");
                put_u32(p, std::uint32_t(*at));
            }
        }
        return make_full_box(b.type, h.version, h.flags, p);
    }

    const Movie& m_;
    std::vector<MetaRewrite>& rewrites_;
    const Layout& layout_;
};

BoxHeader movie_box(const Movie& m) {
    const std::vector<BoxHeader> self = walk_boxes(m.bytes, 0, std::int64_t(m.bytes.size()), {});
    if (self.size() != 1 || self[0].type != box::moov) fail_structure("the moov box cannot be read");
    return self[0];
}

}  // namespace

Movie parse_movie(std::string bytes, std::int64_t file_offset, std::int64_t file_size) {
    Movie m;
    m.bytes = std::move(bytes);
    m.file_offset = file_offset;
    MovieReader(m, file_size).read_container(movie_box(m), 0);
    return m;
}

std::string render_movie(const Movie& movie, std::vector<MetaRewrite>& rewrites, const Layout& layout) {
    return MovieWriter(movie, rewrites, layout).render(movie_box(movie), 0);
}

}  // namespace pixelvane::heif
