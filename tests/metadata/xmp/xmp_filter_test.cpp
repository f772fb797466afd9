/*
 * Passes small XMP packets written as string literals through xmp_with_only, which copies just the
 * properties of listed namespaces, and xmp_with_item_lengths, which puts new numbers into a
 * container directory. Results are mostly read back with read_xmp_properties and compared as
 * properties, so a test holds whatever the spacing or prefixes of the copy; a few compare the
 * written text itself. The packets come from the xmp_test helpers, and directory() and
 * gain_map_and_directory supply the Ultra HDR content and the namespace list that many tests
 * share. Refusals are checked as a format_error whose message starts with "XMP error: ".
 */
#include "formats/common/xmp/xmp_filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/format_error.h"
#include "metadata/xmp/xmp_packet.h"
#include "xmp_test_packets.h"

namespace pixelvane {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testing::ThrowsMessage;
using xmp_test::lines;
using xmp_test::packet;

const std::vector<std::string> gain_map_and_directory = {
    std::string(gain_map_namespace), std::string(container_namespace), std::string(container_item_namespace)};

// An Ultra HDR primary's directory: the primary without a length, the gain
// map with one.
std::string directory(std::string_view gain_map_length = "9554") {
    // Just the second item has an Item:Length, so this directory takes exactly one number in
    // xmp_with_item_lengths, and that number reads back as
    // Container:Directory[2]/Container:Item/Item:Length.
    return R"(<Container:Directory><rdf:Seq>)"
           R"(<rdf:li rdf:parseType="Resource"><Container:Item Item:Mime="image/jpeg" Item:Semantic="Primary"/></rdf:li>)"
           R"(<rdf:li rdf:parseType="Resource"><Container:Item Item:Mime="image/jpeg" Item:Semantic="GainMap" Item:Length=")" +
           std::string(gain_map_length) + R"("/></rdf:li></rdf:Seq></Container:Directory>)";
}

TEST(xmp_with_only, keeps_gain_map_and_directory_and_drops_the_rest) {
    // Kept and dropped properties are mixed in both forms XMP allows, attributes on
    // rdf:Description and child elements, so the filter has to sort out each form.
    const std::string camera_packet =
        packet(R"(xmp:CreatorTool="Camera 1.0" hdrgm:Version="1.0" GCamera:MotionPhoto="1" exif:ExposureTime="1/60")",
               "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>" + directory() +
                   "<GCamera:HdrPlusMakernote>SERS</GCamera:HdrPlusMakernote>"
                   "<hdrgm:GainMapMax><rdf:Seq><rdf:li>1.5</rdf:li><rdf:li>1.6</rdf:li></rdf:Seq></hdrgm:GainMapMax>"
                   R"(<exif:Flash rdf:parseType="Resource"><exif:Fired>False</exif:Fired></exif:Flash>)");

    const std::string kept = xmp_with_only(camera_packet, gain_map_and_directory);

    // The order is that of the source: the attribute first, then the elements as they stood, with
    // the two GainMapMax entries joined into one line.
    EXPECT_THAT(lines(read_xmp_properties(kept)),
                ElementsAre("hdrgm:Version=1.0", "Container:Directory[1]/Container:Item/Item:Mime=image/jpeg",
                            "Container:Directory[1]/Container:Item/Item:Semantic=Primary",
                            "Container:Directory[2]/Container:Item/Item:Mime=image/jpeg",
                            "Container:Directory[2]/Container:Item/Item:Semantic=GainMap",
                            "Container:Directory[2]/Container:Item/Item:Length=9554", "hdrgm:GainMapMax=1.5, 1.6"));
    // Looks at the text because reading back would not show a leftover namespace declaration. The
    // "=" after xmlns:xmp limits the match to that exact prefix, where xmlns:xmpMM would otherwise
    // match too.
    for (const char* dropped : {"xmlns:dc", "xmlns:exif", "xmlns:GCamera", "xmlns:xmp=", "Camera 1.0", "SERS"}) {
        EXPECT_THAT(kept, Not(HasSubstr(dropped))) << dropped;
    }
}

TEST(xmp_with_only, writes_the_layout_readers_of_gain_maps_expect) {
    // Readers of Ultra HDR files match "hdrgm:Version" and the Container and
    // Item prefixes by name, and look for the namespaces on rdf:Description.
    const std::string expected =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\""
        " xmlns:Container=\"http://ns.google.com/photos/1.0/container/\""
        " xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" rdf:about=\"\" hdrgm:Version=\"1.0\">\n"
        "   <Container:Directory>\n"
        "    <rdf:Seq>\n"
        "     <rdf:li rdf:parseType=\"Resource\">\n"
        "      <Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\"/>\n"
        "     </rdf:li>\n"
        "     <rdf:li rdf:parseType=\"Resource\">\n"
        "      <Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"GainMap\" Item:Length=\"9554\"/>\n"
        "     </rdf:li>\n"
        "    </rdf:Seq>\n"
        "   </Container:Directory>\n"
        "  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>";
    // Compares the whole text, so a change in indentation, attribute order or declarations fails
    // here. What was an attribute stays one (hdrgm:Version), elements stay elements, and
    // xmp:Rating leaves neither a value nor a declaration behind.
    EXPECT_EQ(expected,
              xmp_with_only(packet(R"(hdrgm:Version="1.0" xmp:Rating="5")", directory()), gain_map_and_directory));
}

// The list is matched against the top property alone. Container:Directory is listed, so its Item
// fields come along although their own namespace is not.
TEST(xmp_with_only, keeps_what_is_below_a_kept_property_whatever_its_namespace) {
    const std::string kept =
        xmp_with_only(packet("", directory()), {std::string(container_namespace)});  // Item: not listed
    EXPECT_THAT(lines(read_xmp_properties(kept)),
                testing::Contains("Container:Directory[2]/Container:Item/Item:Length=9554"));
}

// The result is an empty string, not a packet with an empty rdf:Description. An empty list keeps
// nothing rather than everything, and a namespace that is declared but has no property counts for
// nothing.
TEST(xmp_with_only, is_empty_when_nothing_is_kept) {
    // clang-format off
    const struct { const char* label; std::string packet; std::vector<std::string> uris; } cases[] = {
        {"no listed namespace", packet(R"(xmp:Rating="5")", "<dc:format>image/jpeg</dc:format>"), gain_map_and_directory},
        {"empty list",          packet(R"(hdrgm:Version="1.0")", directory()),                   {}},
        {"only declared",       packet("", ""),                                                   gain_map_and_directory},
        {"no rdf:RDF",          R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"/>)",                       gain_map_and_directory},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_THAT(xmp_with_only(c.packet, c.uris), IsEmpty());
    }
}

// Each value is decoded from the source, written again by the filter and decoded once more, so an
// escape lost on the way changes the result. Control characters matter most: an XML parser turns a
// literal tab or newline in an attribute into a space, and a literal carriage return into a
// newline, so they survive only as character references.
TEST(xmp_with_only, escapes_what_xml_gives_a_meaning) {
    // Each value as the source packet writes it, in an attribute and in text.
    // clang-format off
    const struct { std::string value; std::string written; } cases[] = {
        {"R&D",                      "R&amp;D"},
        {"<b>bold</b>",              "&lt;b&gt;bold&lt;/b&gt;"},
        {"say \"hi\" 'there'",       "say &quot;hi&quot; &apos;there&apos;"},
        {"tab\there",                "tab&#9;here"},
        {"two\nlines",               "two&#10;lines"},
        {"cr\rlf\r\n",               "cr&#13;lf&#13;&#10;"},
        {"]]>",                      "]]&gt;"},
        {"  spaced  ",               "  spaced  "},
        {"caf\xC3\xA9 \xE2\x98\xBA", "caf&#xE9; &#x263A;"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // The same spelling has to work inside a double-quoted attribute and as element text,
        // which is why the table writes quotes as &quot; as well.
        const std::string source = packet("xe:a=\"" + c.written + "\"", "<xe:b>" + c.written + "</xe:b>");
        const auto properties = read_xmp_properties(xmp_with_only(source, {"http://example.com/xe/"}));
        // The comparison is with the decoded value, not the spelling: "caf&#xE9;" must come back
        // as the UTF-8 bytes C3 A9, but how the copy writes it is left open.
        EXPECT_THAT(properties, ElementsAre(XmpProperty{"xe:a", c.value, "http://example.com/xe/"},
                                            XmpProperty{"xe:b", c.value, "http://example.com/xe/"}));
    }
}

TEST(xmp_with_only, keeps_namespaces_apart_when_prefixes_clash) {
    // Covers four clashes: prefix a stands for two URIs in turn, x for another URI than on
    // x:xmpmeta, v has a default namespace and no prefix, and rdf2 is a second prefix for the RDF
    // namespace. Matching by prefix instead of URI would mix up or lose values here.
    const std::string source =
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
        R"(<rdf:Description xmlns:a="http://one/" a:p="1"/>)"
        R"(<rdf:Description xmlns:a="http://two/" a:p="2"/>)"
        R"(<rdf:Description xmlns:x="http://three/" x:p="3"><v xmlns="http://four/">4</v></rdf:Description>)"
        R"(<rdf:Description xmlns:rdf2="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:a="http://one/">)"
        R"(<a:q><rdf2:Bag><rdf2:li>5</rdf2:li></rdf2:Bag></a:q></rdf:Description>)"
        "</rdf:RDF></x:xmpmeta>";
    const auto kept =
        read_xmp_properties(xmp_with_only(source, {"http://one/", "http://two/", "http://three/", "http://four/"}));

    // Names are left out of the comparison, since a copy that keeps clashing prefixes apart may
    // have to rename them; the URI and the value must stay.
    std::vector<std::string> ns_and_values;
    for (const auto& p : kept) ns_and_values.push_back(p.ns + " " + p.value);
    EXPECT_THAT(ns_and_values,
                ElementsAre("http://one/ 1", "http://two/ 2", "http://three/ 3", "http://four/ 4", "http://one/ 5"));
}

// XML forbids the same attribute twice on one element, so two rdf:Description elements that both
// give hdrgm:Version can't simply be merged into one. The earlier value, 1.0, stays and 2.0 is
// dropped.
TEST(xmp_with_only, keeps_the_first_of_an_attribute_given_twice) {
    const std::string source =
        R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
        R"(<rdf:Description xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/" hdrgm:Version="1.0"/>)"
        R"(<rdf:Description xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/" hdrgm:Version="2.0"/></rdf:RDF>)";
    EXPECT_THAT(lines(read_xmp_properties(xmp_with_only(source, gain_map_and_directory))),
                ElementsAre("hdrgm:Version=1.0"));
}

TEST(xmp_with_only, gives_back_its_own_output_unchanged) {
    const std::string once =
        xmp_with_only(packet(R"(hdrgm:Version="1.0" xmp:Rating="5")", directory() + "<xmp:Label>Red</xmp:Label>"),
                      gain_map_and_directory);
    // Compared as text, so a second pass may not add whitespace, declarations or another wrapper.
    // The first pass already removed xmp:Rating and xmp:Label.
    EXPECT_EQ(once, xmp_with_only(once, gain_map_and_directory));
}

TEST(xmp_with_only, refuses_a_copy_nested_deeper_than_a_reader_takes) {
    // A bare rdf:RDF packet 64 levels deep: its copy gains the x:xmpmeta level.
    std::string open;
    std::string close;
    // The 61 structures sit between rdf:RDF and rdf:Description above and the leaf below: 1 + 1 +
    // 61 + 1 = 64 levels. The x:xmpmeta around the copy makes it 65.
    for (int i = 0; i < 61; ++i) {
        open += R"(<hdrgm:s rdf:parseType="Resource">)";
        close += "</hdrgm:s>";
    }
    const std::string bare = xmp_test::rdf("", open + "<hdrgm:leaf>v</hdrgm:leaf>" + close);
    // Shows that the source itself still reads, so the exception expected next comes from the
    // added level and not from a broken packet. ASSERT stops the test here if that doesn't hold.
    ASSERT_EQ(1u, read_xmp_properties(bare).size());
    // ThrowsMessage needs something it can call, hence the lambda around the call.
    EXPECT_THAT([&] { xmp_with_only(bare, gain_map_and_directory); },
                ThrowsMessage<format_error>(StartsWith("XMP error: ")));
}

// The properties other than the item lengths, and the lengths alone.
std::vector<std::string> without_lengths(const std::vector<XmpProperty>& properties) {
    std::vector<std::string> out;
    for (const auto& p : properties) {
        // The suffix covers an Item:Length at any depth, and both helpers use the same test, so
        // each property lands in exactly one of the two lists.
        if (!p.name.ends_with("Item:Length")) out.push_back(p.name + "=" + p.value);
    }
    return out;
}

std::vector<std::string> lengths_of(const std::vector<XmpProperty>& properties) {
    std::vector<std::string> out;
    for (const auto& p : properties) {
        if (p.name.ends_with("Item:Length")) out.push_back(p.name + "=" + p.value);
    }
    return out;
}

// Numbers go to the Item:Length fields in document order, and items without one take none, so a
// lone 1234 lands in Directory[2]. The length 5,000,000,000 is beyond 32 bits (at most
// 4,294,967,295) and must not be cut. An Item:Length given as an element is rewritten like an
// attribute, and one outside Container:Directory keeps its 5 while the directory gets 6.
TEST(xmp_with_item_lengths, rewrites_the_lengths_in_order) {
    // clang-format off
    const struct { const char* label; std::string packet; std::vector<std::int64_t> lengths; std::vector<std::string> expected; } cases[] = {
        {"gain map after a primary without length", packet(R"(hdrgm:Version="1.0")", directory()), {1234},
            {"Container:Directory[2]/Container:Item/Item:Length=1234"}},
        {"motion photo, both items with lengths",
            packet(R"(GCamera:MotionPhoto="1")",
                   R"(<Container:Directory><rdf:Seq>)"
                   R"(<rdf:li rdf:parseType="Resource"><Container:Item Item:Mime="image/jpeg" Item:Semantic="Primary" Item:Length="0" Item:Padding="0"/></rdf:li>)"
                   R"(<rdf:li rdf:parseType="Resource"><Container:Item Item:Mime="video/mp4" Item:Semantic="MotionPhoto" Item:Length="242752" Item:Padding="0"/></rdf:li>)"
                   "</rdf:Seq></Container:Directory>"),
            {0, 5'000'000'000},
            {"Container:Directory[1]/Container:Item/Item:Length=0", "Container:Directory[2]/Container:Item/Item:Length=5000000000"}},
        {"lengths written as elements",
            packet("", R"(<Container:Directory><rdf:Seq><rdf:li rdf:parseType="Resource"><Container:Item rdf:parseType="Resource">)"
                       "<Item:Mime>image/jpeg</Item:Mime><Item:Length>10</Item:Length></Container:Item></rdf:li></rdf:Seq></Container:Directory>"),
            {77},
            {"Container:Directory[1]/Container:Item/Item:Length=77"}},
        {"an Item:Length outside the directory stays", packet(R"(Item:Length="5")", directory()), {6},
            {"Item:Length=5", "Container:Directory[2]/Container:Item/Item:Length=6"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto before = read_xmp_properties(c.packet);
        const auto after = read_xmp_properties(xmp_with_item_lengths(c.packet, c.lengths));
        EXPECT_EQ(c.expected, lengths_of(after));
        // Everything but the lengths must be the same and in the same order, including properties
        // such as GCamera:MotionPhoto: this function rewrites and does not filter.
        EXPECT_EQ(without_lengths(before), without_lengths(after));
    }
}

// The count must match the lengths present, not the items: directory() has two items but one
// Item:Length, so {1, 2} is refused just as {} is. A packet without a directory holds none, so a
// single number is refused there.
TEST(xmp_with_item_lengths, refuses_another_number_of_lengths) {
    // clang-format off
    const struct { const char* label; std::string packet; std::vector<std::int64_t> lengths; } cases[] = {
        {"none given for one",  packet("", directory()),              {}},
        {"two given for one",   packet("", directory()),              {1, 2}},
        {"one given, no directory", packet(R"(hdrgm:Version="1.0")", ""), {1}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The match ends before the counts, so the rest of the message can change without breaking
        // the test.
        EXPECT_THAT([&] { xmp_with_item_lengths(c.packet, c.lengths); },
                    ThrowsMessage<format_error>(StartsWith("XMP error: the container directory holds ")));
    }
}

// No directory and no numbers agree at zero, so this is not an error. Properties are compared
// rather than text, which leaves the layout of the result open.
TEST(xmp_with_item_lengths, keeps_a_packet_without_directory_as_it_reads) {
    const std::string source =
        packet(R"(xmp:Rating="5")", "<dc:subject><rdf:Bag><rdf:li>a</rdf:li></rdf:Bag></dc:subject>");
    EXPECT_EQ(read_xmp_properties(source), read_xmp_properties(xmp_with_item_lengths(source, {})));
}

}  // namespace
}  // namespace pixelvane
