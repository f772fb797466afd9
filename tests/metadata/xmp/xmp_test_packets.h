#pragma once

// Builders of XMP packets for the tests: the usual wrapper around the
// attributes and elements of one rdf:Description.
#include <string>
#include <string_view>
#include <vector>

#include "metadata/xmp/xmp_packet.h"

namespace pixelvane::xmp_test {

inline constexpr std::string_view namespaces = R"( xmlns:dc="http://purl.org/dc/elements/1.1/")"
                                               R"( xmlns:xmp="http://ns.adobe.com/xap/1.0/")"
                                               R"( xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/")"
                                               R"( xmlns:stEvt="http://ns.adobe.com/xap/1.0/sType/ResourceEvent#")"
                                               R"( xmlns:stRef="http://ns.adobe.com/xap/1.0/sType/ResourceRef#")"
                                               R"( xmlns:exif="http://ns.adobe.com/exif/1.0/")"
                                               R"( xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/")"
                                               R"( xmlns:xmpRights="http://ns.adobe.com/xap/1.0/rights/")"
                                               R"( xmlns:GCamera="http://ns.google.com/photos/1.0/camera/")"
                                               R"( xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/")"
                                               R"( xmlns:Container="http://ns.google.com/photos/1.0/container/")"
                                               R"( xmlns:Item="http://ns.google.com/photos/1.0/container/item/")"
                                               R"( xmlns:xe="http://example.com/xe/")";

inline constexpr std::string_view xpacket_begin = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
inline constexpr std::string_view xpacket_end = "<?xpacket end=\"w\"?>";

// The rdf:RDF element around one rdf:Description with these attributes
// (written after rdf:about and the namespaces) and this content.
inline std::string rdf(std::string_view attributes, std::string_view content) {
    return std::string(R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)") +
           R"(<rdf:Description rdf:about="")" + std::string(namespaces) + " " + std::string(attributes) + ">" +
           std::string(content) + "</rdf:Description></rdf:RDF>";
}

// A whole packet: xpacket wrapper, x:xmpmeta, then rdf() of the arguments.
inline std::string packet(std::string_view attributes, std::string_view content) {
    return std::string(xpacket_begin) + R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="test">)" +
           rdf(attributes, content) + "</x:xmpmeta>" + std::string(xpacket_end);
}

// The properties as "name=value" lines.
inline std::vector<std::string> lines(const std::vector<XmpProperty>& properties) {
    std::vector<std::string> out;
    for (const auto& p : properties) out.push_back(p.name + "=" + p.value);
    return out;
}

}  // namespace pixelvane::xmp_test
