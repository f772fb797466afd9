/*
 * Turns recipes into the bytes of small QuickTime/MP4 movies, composing nested boxes as strings
 * from the inside out. build_movie first lays the samples out in one media payload, noting where
 * each chunk starts within it, and then writes the track tables with those positions shifted by
 * the payload's place in the file. The box sizes follow from the payload strings, so nothing is
 * patched afterwards. The remaining functions build metadata boxes, which go into a recipe's extra
 * fields or straight to a parser.
 */
#include "video/movie_builder.h"

#include <algorithm>

namespace pixelvane::video_test {

// Big-endian, as box fields are: be32(600) gives the bytes 00 00 02 58.
std::string be32(std::uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

std::string be64(std::uint64_t v) { return be32(std::uint32_t(v >> 32)) + be32(std::uint32_t(v & 0xFFFFFFFF)); }

// The size field counts its own 8 bytes of header, so an empty payload gives a size of 8. The type
// must be exactly four bytes long, or the size is wrong.
std::string box(const std::string& type, const std::string& payload) {
    return be32(std::uint32_t(payload.size() + 8)) + type + payload;
}

// Version takes the top byte and flags the low 24 bits, so flags above 0xFFFFFF would change the
// version.
std::string full_box(const std::string& type, int version, std::uint32_t flags, const std::string& payload) {
    return box(type, be32(std::uint32_t(version) << 24 | flags) + payload);
}

namespace {

// Shared by interleave, which groups the samples, and the stsc table, which tells a reader of that
// grouping.
constexpr std::size_t samples_per_chunk = 2;

// Version and flags, then the creation and modification times (4 bytes each,
// 8 in version 1), then what follows them in a header of that version.
std::string dated(const std::string& type, int version, std::uint32_t time, const std::string& v0_rest,
                  const std::string& v1_rest) {
    const std::string times = version == 1 ? be64(time) + be64(time) : be32(time) + be32(time);
    return full_box(type, version, 0, times + (version == 1 ? v1_rest : v0_rest));
}

std::string track_box(const TrackRecipe& t, const std::vector<std::uint64_t>& offsets, std::uint32_t time) {
    // Version 1 has four more bytes of filler because its duration is 64 bits wide instead of 32.
    const std::string tkhd =
        dated("tkhd", t.header_version, time, be32(t.id) + std::string(72, '\1'), be32(t.id) + std::string(76, '\1'));
    const std::string mdhd =
        dated("mdhd", t.header_version, time, be32(600) + be32(60) + be32(0), be32(600) + be64(60) + be32(0));
    const std::string hdlr = full_box("hdlr", 0, 0, be32(0) + t.handler + std::string(12, '\0') + "handler");
    const std::string stsd =
        full_box("stsd", 0, 0, be32(1) + box(t.format, std::string(8, '\0') + t.sample_entry_extra));
    // One run that starts at chunk 1, so it holds for the chunks after it as well.
    const std::string stsc = full_box("stsc", 0, 0, be32(1) + be32(1) + be32(samples_per_chunk) + be32(1));
    std::string sizes;
    for (const std::string& s : t.samples) sizes += be32(std::uint32_t(s.size()));
    // The leading 0 means there is no common sample size, so a list with one size per sample has
    // to follow.
    const std::string stsz = full_box("stsz", 0, 0, be32(0) + be32(std::uint32_t(t.samples.size())) + sizes);
    std::string table = be32(std::uint32_t(offsets.size()));
    for (const std::uint64_t o : offsets) table += t.co64 ? be64(o) : be32(std::uint32_t(o));
    const std::string stco = full_box(t.co64 ? "co64" : "stco", 0, 0, table);
    const std::string stbl = box("stbl", stsd + full_box("stts", 0, 0, be32(0)) + stsc + stsz + stco);
    const std::string minf = box("minf", full_box("vmhd", 0, 1, std::string(8, '\0')) + stbl);
    std::string tref;
    // A track without references gets no tref box, not an empty one.
    if (!t.cdsc.empty()) {
        std::string ids;
        for (const std::uint32_t id : t.cdsc) ids += be32(id);
        tref = box("tref", box("cdsc", ids));
    }
    // One edit: 60 units long, from media time 0, at rate 1.0 in 16.16 fixed point.
    const std::string edts = box("edts", full_box("elst", 0, 0, be32(1) + be32(60) + be32(0) + be32(0x10000)));
    return box("trak", tkhd + tref + edts + box("mdia", mdhd + hdlr + minf) + t.trak_extra);
}

struct Media {
    std::string bytes;                               // mdat's payload
    std::vector<std::vector<std::uint64_t>> chunks;  // each track's chunk offsets in the payload
};

// Goes round the tracks taking one chunk from each that still has samples. Tracks of 3 and 1
// samples give a0 a1, b0, a2, with chunk starts for a at 0 and after b0. The round that finds no
// samples ends the loop.
Media interleave(const std::vector<TrackRecipe>& tracks) {
    Media m;
    m.chunks.resize(tracks.size());
    for (std::size_t first = 0;; first += samples_per_chunk) {
        bool any = false;
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            if (first >= tracks[t].samples.size()) continue;
            any = true;
            m.chunks[t].push_back(m.bytes.size());
            for (std::size_t s = first; s < std::min(first + samples_per_chunk, tracks[t].samples.size()); ++s)
                m.bytes += tracks[t].samples[s];
        }
        if (!any) return m;
    }
}

// media_at is the file position of the payload's first byte. It changes the values of the offsets
// but not their width, so the box has the same size for any media_at; build_movie depends on that.
std::string movie_box(const MovieRecipe& r, const Media& media, std::uint64_t media_at) {
    std::string traks;
    for (std::size_t t = 0; t < r.tracks.size(); ++t) {
        std::vector<std::uint64_t> offsets;
        for (const std::uint64_t o : media.chunks[t]) offsets.push_back(o + media_at);
        traks += track_box(r.tracks[t], offsets, r.time);
    }
    const std::string mvhd = dated("mvhd", r.header_version, r.time, be32(600) + be32(60) + std::string(80, '\0'),
                                   be32(600) + be64(60) + std::string(80, '\0'));
    return box("moov", mvhd + traks + r.movie_extra);
}

}  // namespace

std::string build_movie(const MovieRecipe& r) {
    const Media media = interleave(r.tracks);
    const std::string ftyp = r.ftyp.empty() ? std::string() : box("ftyp", r.ftyp + be32(0) + r.ftyp + "isom");
    // A 64-bit size sits after the type, with 1 in the usual size field, which makes the header 16
    // bytes instead of 8.
    const std::size_t media_header = r.large_media_header ? 16 : 8;
    std::string mdat;
    if (r.large_media_header)
        mdat = be32(1) + "mdat" + be64(media.bytes.size() + 16) + media.bytes;
    else if (r.media_to_end)
        mdat = be32(0) + "mdat" + media.bytes;
    else
        mdat = box("mdat", media.bytes);
    if (r.movie_first) {
        // The offsets depend on the size of the movie box that holds them, so it is built once
        // with a position of 0 just to measure it, then again with the real one.
        const std::size_t movie_size = movie_box(r, media, 0).size();
        const std::uint64_t media_at = ftyp.size() + movie_size + r.before_media.size() + media_header;
        return ftyp + movie_box(r, media, media_at) + r.before_media + mdat + r.after_all;
    }
    const std::uint64_t media_at = ftyp.size() + r.before_media.size() + media_header;
    return ftyp + r.before_media + mdat + movie_box(r, media, media_at) + r.after_all;
}

std::string user_data(const std::string& text) {
    return box("udta", box("\xA9xyz", be32(0) + "+51.5000-000.1200/") + box("\xA9mak", be32(0) + text));
}

std::string keys_meta(const std::string& key, const std::string& value) {
    const std::string hdlr = full_box("hdlr", 0, 0, be32(0) + "mdta" + std::string(12, '\0') + "\0");
    const std::string keys = full_box("keys", 0, 0, be32(1) + box("mdta", key));
    // The item's type is not a name but the 1-based index of its key, here 1.
    const std::string ilst = box("ilst", box(std::string(be32(1)), box("data", be32(1) + be32(0) + value)));
    return box("meta", hdlr + keys + ilst);
}

std::string text_item(const std::string& type, const std::string& text) {
    // The length is 16 bits, so a text over 65535 bytes would get a wrong one.
    return box(type, std::string{char(text.size() >> 8), char(text.size() & 0xFF)} + "\x15\xC7" + text);
}

std::string data_box(std::uint32_t type, const std::string& value) { return box("data", be32(type) + be32(0) + value); }

std::string keyed_meta(const std::vector<std::pair<std::string, std::string>>& items, bool full_box_header) {
    std::string keys = be32(0) + be32(std::uint32_t(items.size()));
    std::string ilst;
    for (std::size_t i = 0; i < items.size(); ++i) {
        keys += box("mdta", items[i].first);
        // Indexes start at 1, so items[0] is named by a box type of 00 00 00 01.
        ilst += box(be32(std::uint32_t(i + 1)), items[i].second);
    }
    const std::string hdlr = full_box("hdlr", 0, 0, be32(0) + "mdta" + std::string(13, '\0'));
    return box("meta", (full_box_header ? be32(0) : "") + hdlr + box("keys", keys) + box("ilst", ilst));
}

}  // namespace pixelvane::video_test
