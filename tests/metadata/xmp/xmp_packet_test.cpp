/*
 * Feeds XMP packets held in strings to read_xmp_properties and checks either the properties it
 * returns or the format_error it throws. The builders packet() and rdf() wrap attributes and
 * elements in a single rdf:Description, so a case built with them spells out only the part it is
 * about, and lines() turns the result into text for comparison. Tables of labelled cases cover
 * accepted and refused input, and separate tests cover namespaces, UTF-16 and the limits. Input
 * made to pass one limit stays under the others, so a refusal has a single cause.
 */
#include "metadata/xmp/xmp_packet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format_error.h"
#include "xmp_test_packets.h"

namespace pixelvane {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testing::ThrowsMessage;
using xmp_test::lines;
using xmp_test::packet;

struct ReadCase {
    const char* label;
    // A std::string and not a C string, because one case ends in 16 NUL bytes that have to reach
    // the reader.
    std::string packet;
    // Lines in the order the reader gives them, which in these cases is the order of the document,
    // with attributes ahead of child elements.
    std::vector<std::string> expected;
};

// The expected names are paths. A field of a structure is added after a slash, and an item of a
// list gets an index counted from 1. A list of plain items becomes one value joined by a comma and
// a space, but one structured item is enough to split the list: "plain" beside an item with
// xe:f="v" gives xe:mixed[1]=plain and xe:mixed[2]/xe:f=v. An rdf:Alt gives one value only. An
// rdf:value takes the name of the property itself, while its qualifier becomes a further step, as
// in dc:source/xe:by.
TEST(read_xmp_properties, flattens_each_way_of_writing_a_property) {
    // clang-format off
    const ReadCase cases[] = {
        {"attributes", packet(R"(xmp:CreatorTool="Tool 1.0" xmp:Rating="3")", ""),
            {"xmp:CreatorTool=Tool 1.0", "xmp:Rating=3"}},
        {"elements", packet("", "<xmp:CreatorTool>Tool 1.0</xmp:CreatorTool><xmp:Rating>3</xmp:Rating>"),
            {"xmp:CreatorTool=Tool 1.0", "xmp:Rating=3"}},
        {"attributes before elements", packet(R"(xmp:Rating="3")", "<xmp:Label>Red</xmp:Label>"),
            {"xmp:Rating=3", "xmp:Label=Red"}},
        {"white space kept", packet("", "<photoshop:City> </photoshop:City>"),
            {"photoshop:City= "}},
        {"empty element", packet("", "<xmp:Label/>"),
            {"xmp:Label="}},
        {"bag", packet("", "<dc:subject><rdf:Bag><rdf:li>sky</rdf:li><rdf:li>sea</rdf:li></rdf:Bag></dc:subject>"),
            {"dc:subject=sky, sea"}},
        {"seq", packet("", "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bob</rdf:li></rdf:Seq></dc:creator>"),
            {"dc:creator=Ann, Bob"}},
        {"empty list", packet("", "<dc:subject><rdf:Bag/></dc:subject>"),
            {"dc:subject="}},
        {"alt gives x-default", packet("", R"(<dc:title><rdf:Alt><rdf:li xml:lang="fr">Mer</rdf:li>)"
                                           R"(<rdf:li xml:lang="x-default">Sea</rdf:li></rdf:Alt></dc:title>)"),
            {"dc:title=Sea"}},
        {"alt without x-default gives the first", packet("", R"(<dc:title><rdf:Alt><rdf:li xml:lang="fr">Mer</rdf:li>)"
                                                             R"(<rdf:li xml:lang="de">Meer</rdf:li></rdf:Alt></dc:title>)"),
            {"dc:title=Mer"}},
        {"resource", packet("", R"(<xmpRights:WebStatement rdf:resource="http://example.com/terms?a=1&amp;b=2"/>)"),
            {"xmpRights:WebStatement=http://example.com/terms?a=1&b=2"}},
        {"struct by parseType", packet("", R"(<exif:Flash rdf:parseType="Resource"><exif:Fired>False</exif:Fired>)"
                                           "<exif:Mode>2</exif:Mode></exif:Flash>"),
            {"exif:Flash/exif:Fired=False", "exif:Flash/exif:Mode=2"}},
        {"struct by nested description", packet("", R"(<xmpMM:DerivedFrom><rdf:Description stRef:documentID="d1">)"
                                                    "<stRef:instanceID>i1</stRef:instanceID></rdf:Description></xmpMM:DerivedFrom>"),
            {"xmpMM:DerivedFrom/stRef:documentID=d1", "xmpMM:DerivedFrom/stRef:instanceID=i1"}},
        {"struct by attributes of the property", packet("", R"(<xmpMM:DerivedFrom stRef:documentID="d1" stRef:instanceID="i1"/>)"),
            {"xmpMM:DerivedFrom/stRef:documentID=d1", "xmpMM:DerivedFrom/stRef:instanceID=i1"}},
        {"seq of structs", packet("", R"(<xmpMM:History><rdf:Seq>)"
                                      R"(<rdf:li stEvt:action="created" stEvt:when="2020-01-01"/>)"
                                      R"(<rdf:li rdf:parseType="Resource"><stEvt:action>saved</stEvt:action></rdf:li>)"
                                      "</rdf:Seq></xmpMM:History>"),
            {"xmpMM:History[1]/stEvt:action=created", "xmpMM:History[1]/stEvt:when=2020-01-01",
             "xmpMM:History[2]/stEvt:action=saved"}},
        {"list of plain and struct items", packet("", R"(<xe:mixed><rdf:Bag><rdf:li>plain</rdf:li>)"
                                                      R"(<rdf:li xe:f="v"/></rdf:Bag></xe:mixed>)"),
            {"xe:mixed[1]=plain", "xe:mixed[2]/xe:f=v"}},
        {"container directory", packet(R"(hdrgm:Version="1.0")",
                                       R"(<Container:Directory><rdf:Seq>)"
                                       R"(<rdf:li rdf:parseType="Resource"><Container:Item Item:Mime="image/jpeg" Item:Semantic="Primary"/></rdf:li>)"
                                       R"(<rdf:li rdf:parseType="Resource"><Container:Item Item:Mime="image/jpeg" Item:Semantic="GainMap" Item:Length="9554"/></rdf:li>)"
                                       "</rdf:Seq></Container:Directory>"),
            {"hdrgm:Version=1.0",
             "Container:Directory[1]/Container:Item/Item:Mime=image/jpeg", "Container:Directory[1]/Container:Item/Item:Semantic=Primary",
             "Container:Directory[2]/Container:Item/Item:Mime=image/jpeg", "Container:Directory[2]/Container:Item/Item:Semantic=GainMap",
             "Container:Directory[2]/Container:Item/Item:Length=9554"}},
        {"list in a struct", packet("", R"(<xe:s rdf:parseType="Resource"><xe:tags><rdf:Bag><rdf:li>a</rdf:li>)"
                                        "<rdf:li>b</rdf:li></rdf:Bag></xe:tags></xe:s>"),
            {"xe:s/xe:tags=a, b"}},
        {"value with qualifier", packet("", R"(<dc:source rdf:parseType="Resource"><rdf:value>scan</rdf:value>)"
                                            "<xe:by>Ann</xe:by></dc:source>"),
            {"dc:source=scan", "dc:source/xe:by=Ann"}},
        {"entities and references", packet(R"(xe:a="&lt;&amp;&gt;&quot;&apos;")", "<xe:b>&#233;&#x263A; R&amp;D</xe:b>"),
            {"xe:a=<&>\"'", "xe:b=\xC3\xA9\xE2\x98\xBA R&D"}},
        {"utf-8 text", packet("xe:a=\"caf\xC3\xA9\"", "<xe:b>\xE6\x97\xA5\xE6\x9C\xAC</xe:b>"),
            {"xe:a=caf\xC3\xA9", "xe:b=\xE6\x97\xA5\xE6\x9C\xAC"}},
        {"cdata and comments", packet("", "<xe:a><![CDATA[<raw> & text]]></xe:a><!-- note --><xe:b>x</xe:b>"),
            {"xe:a=<raw> & text", "xe:b=x"}},
        {"no wrapper", xmp_test::rdf(R"(xmp:Rating="3")", ""),
            {"xmp:Rating=3"}},
        {"xml declaration and leading space", "\n  <?xml version=\"1.0\" encoding=\"UTF-8\"?>" + packet(R"(xmp:Rating="3")", ""),
            {"xmp:Rating=3"}},
        {"byte order mark", "\xEF\xBB\xBF" + xmp_test::rdf(R"(xmp:Rating="3")", ""),
            {"xmp:Rating=3"}},
        {"padding and NUL bytes after the packet", packet(R"(xmp:Rating="3")", "") + std::string(2048, ' ') + std::string(16, '\0'),
            {"xmp:Rating=3"}},
        {"bytes of the file after the root", xmp_test::rdf(R"(xmp:Rating="3")", "") + "\xFF\xD9 <not xml",
            {"xmp:Rating=3"}},
        {"the packet's own prefix", R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
                                    R"(<rdf:Description xmlns:foo="http://purl.org/dc/elements/1.1/" foo:format="image/jpeg"/></rdf:RDF>)",
            {"foo:format=image/jpeg"}},
        {"several descriptions", R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
                                 R"(<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="3"/>)"
                                 R"(<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:format>image/png</dc:format></rdf:Description>)"
                                 "</rdf:RDF>",
            {"xmp:Rating=3", "dc:format=image/png"}},
        {"old packet with unqualified about", R"(<x:xapmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>)"
                                              R"(<rdf:Description about='uuid:1' xmlns:xapMM='http://ns.adobe.com/xap/1.0/mm/'>)"
                                              "<xapMM:DocumentID>adobe:docid:1</xapMM:DocumentID></rdf:Description></rdf:RDF></x:xapmeta>",
            {"xapMM:DocumentID=adobe:docid:1"}},
        {"no rdf:RDF", R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"/>)",
            {}},
    };
    // clang-format on
    for (const ReadCase& c : cases) {
        // Adds the label to a failure message, as the assertion's line is the same for the whole
        // table.
        SCOPED_TRACE(c.label);
        // Compares whole vectors, so a missing, extra or reordered property fails. lines() leaves
        // out the namespace, which the next test checks.
        EXPECT_EQ(c.expected, lines(read_xmp_properties(c.packet)));
    }
}

// The namespace belongs to the first step of the path, not to the last. The second property ends
// in stEvt:action, yet the namespace expected for it is the one bound to xmpMM.
TEST(read_xmp_properties, gives_the_namespace_of_the_top_level_property) {
    const auto properties = read_xmp_properties(
        packet(R"(hdrgm:Version="1.0")", R"(<xmpMM:History><rdf:Seq><rdf:li stEvt:action="saved"/></rdf:Seq>)"
                                         "</xmpMM:History>"));
    EXPECT_THAT(properties,
                ElementsAre(XmpProperty{"hdrgm:Version", "1.0", "http://ns.adobe.com/hdr-gain-map/1.0/"},
                            XmpProperty{"xmpMM:History[1]/stEvt:action", "saved", "http://ns.adobe.com/xap/1.0/mm/"}));
}

// Turns a UTF-8 packet into UTF-16 by hand and expects the value back in UTF-8.
TEST(read_xmp_properties, reads_utf16_with_a_byte_order_mark) {
    // Uses rdf() because packet() starts with a processing instruction that holds the three bytes
    // EF BB BF, which the loop below would turn into three wrong characters.
    const std::string utf8 = xmp_test::rdf("xe:a=\"caf\xC3\xA9\"", "");
    std::string utf16 = "\xFF\xFE";  // little-endian byte order mark
    // Works only for text below U+0100, where the low byte is the code point itself and the high
    // byte is zero. "a" (0x61) becomes 61 00.
    for (const char c : utf8) {
        // In UTF-8 the letter is the two bytes C3 A9. The first is dropped and the second is
        // replaced by E9, so the pair becomes the single unit E9 00.
        if (c == '\xC3') continue;  // the one non-ASCII character, é (U+00E9)
        utf16 += c == '\xA9' ? '\xE9' : c;
        utf16 += '\0';
    }
    EXPECT_THAT(lines(read_xmp_properties(utf16)), ElementsAre("xe:a=caf\xC3\xA9"));
}

// Each packet breaks one thing. "unclosed root" keeps the first 200 bytes, which end inside the
// start tag of rdf:Description. "NUL inside the packet" passes the length 16 because the string
// constructor would otherwise stop at the NUL and test a cut-off element. Input with no root
// element, such as nothing at all or only spaces, is an error and not an empty list, unlike a root
// without rdf:RDF in the table above.
TEST(read_xmp_properties, refuses_what_does_not_parse) {
    // clang-format off
    const struct { const char* label; std::string packet; } cases[] = {
        {"empty",                 ""},
        {"padding only",          std::string(64, ' ')},
        {"wrapper only",          std::string(xmp_test::xpacket_begin) + std::string(xmp_test::xpacket_end)},
        {"mismatched end tag",    packet("", "<xe:a>v</xe:b>")},
        {"unclosed root",         packet("", "").substr(0, 200)},
        {"undefined entity",      packet("", "<xe:a>&nbsp;</xe:a>")},
        {"unquoted attribute",    packet("xe:a=v", "")},
        {"unbound prefix",        packet("", "<nope:a>v</nope:a>")},
        {"duplicate attribute",   packet(R"(xe:a="1" xe:a="2")", "")},
        {"bare ampersand",        packet("", "<xe:a>R&D</xe:a>")},
        {"invalid utf-8",         packet("", "<xe:a>\xC3\x28</xe:a>")},
        {"NUL inside the packet", packet("", std::string("<xe:a>x\0y</xe:a>", 16))},
        {"character reference to NUL", packet("", "<xe:a>&#0;</xe:a>")},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The call sits in a lambda because ThrowsMessage runs the code itself. Only the prefix is
        // checked, as the rest of the message may differ from case to case.
        EXPECT_THAT([&] { read_xmp_properties(c.packet); }, ThrowsMessage<format_error>(StartsWith("XMP error: ")));
    }
}

// The declaration itself is refused, whether or not it declares or uses an entity. "empty doctype"
// declares none and still has to fail with the same message.
TEST(read_xmp_properties, refuses_document_types_so_no_entity_is_expanded) {
    std::string bomb = "<!DOCTYPE x:xmpmeta [<!ENTITY a0 \"hahahahahahahahahahaha\">";
    // Each entity holds ten references to the one before, so a1 stands for 10 copies of a0, a2 for
    // 100 and a29 for 10^29. The input stays small, but expanding it would exhaust memory.
    for (int i = 1; i < 30; ++i) {
        bomb += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) bomb += "&a" + std::to_string(i - 1) + ";";
        bomb += "\">";
    }
    // The declaration goes ahead of the packet because XML allows it only before the root element.
    bomb += "]>" + packet("", "<xe:a>&a29;</xe:a>");
    // clang-format off
    const struct { const char* label; std::string packet; } cases[] = {
        {"entity bomb",       bomb},
        {"external entity",   "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + packet("", "<xe:a>&e;</xe:a>")},
        {"parameter entity",  "<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://example.com/x.dtd\"> %p;]>" + packet("", "")},
        {"external subset",   "<!DOCTYPE r SYSTEM \"file:///etc/passwd\">" + packet("", "")},
        {"empty doctype",     "<!DOCTYPE r>" + packet("", "")},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Matches the complete message, so a packet refused for another reason, such as an
        // undefined entity, does not pass.
        EXPECT_THAT([&] { read_xmp_properties(c.packet); },
                    ThrowsMessage<format_error>("XMP error: document type declarations are not allowed"));
    }
}

// x:xmpmeta, rdf:RDF and rdf:Description are three levels; each
// parseType="Resource" structure adds one.
std::string nested_structs(int levels_below_description) {
    std::string open;
    std::string close;
    // Runs one time fewer than the levels asked for because xe:leaf is the last level. For 61 it
    // opens 60 structures, and for 1 it opens none.
    for (int i = 0; i < levels_below_description - 1; ++i) {
        open += R"(<xe:s rdf:parseType="Resource">)";
        close += "</xe:s>";
    }
    return packet("", open + "<xe:leaf>v</xe:leaf>" + close);
}

// 61 levels below the description plus the three above them make exactly 64, and 62 make 65.
TEST(read_xmp_properties, reads_64_levels_and_refuses_65) {
    const auto properties = read_xmp_properties(nested_structs(61));
    // An ASSERT, because the checks below index the first property and must not run on an empty
    // result.
    ASSERT_EQ(1u, properties.size());
    EXPECT_THAT(properties[0].name, StartsWith("xe:s/xe:s/"));
    EXPECT_EQ("v", properties[0].value);

    EXPECT_THAT([&] { read_xmp_properties(nested_structs(62)); },
                ThrowsMessage<format_error>("XMP error: elements nested deeper than 64 levels"));
}

// The limit is 16 x 1024 x 1024 = 16,777,216 bytes and is itself still accepted.
TEST(read_xmp_properties, reads_16_mib_and_refuses_one_byte_more) {
    constexpr std::size_t limit = std::size_t{16} << 20;
    std::string big = packet(R"(xmp:Rating="3")", "");
    // Grows the packet with spaces after its end, which the reader ignores, so the size changes
    // while the content stays the same.
    big.resize(limit, ' ');
    EXPECT_THAT(lines(read_xmp_properties(big)), ElementsAre("xmp:Rating=3"));

    // One more space makes 16,777,217 bytes.
    big += ' ';
    EXPECT_THAT([&] { read_xmp_properties(big); },
                ThrowsMessage<format_error>(AllOf(StartsWith("XMP error: "), HasSubstr("16 MiB"))));
}

TEST(read_xmp_properties, refuses_more_than_a_million_elements) {
    std::string items;
    // 550,000 rounds of two items give 1,100,000 elements. At 9 bytes each they take 9.9 million
    // bytes, which is below the 16 MiB limit, and they are siblings, so the depth does not grow
    // either. Raising the count much further would run into the size limit first.
    for (int i = 0; i < 1'100'000 / 2; ++i) items += "<rdf:li/><rdf:li/>";
    EXPECT_THAT([&] { read_xmp_properties(packet("", "<dc:subject><rdf:Bag>" + items + "</rdf:Bag></dc:subject>")); },
                ThrowsMessage<format_error>(HasSubstr("elements and attributes")));
}

}  // namespace
}  // namespace pixelvane
