#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pixelvane {

// The namespaces of a gain map's parameters and of the directory of the
// items a file's XMP says it holds after the primary image.
inline constexpr std::string_view gain_map_namespace = "http://ns.adobe.com/hdr-gain-map/1.0/";
inline constexpr std::string_view container_namespace = "http://ns.google.com/photos/1.0/container/";
inline constexpr std::string_view container_item_namespace = "http://ns.google.com/photos/1.0/container/item/";

// A new packet holding only the top-level properties of `packet` whose
// namespace URI is one of `namespace_uris`, each with everything below it
// (the fields of a structure, the items of a list) whatever their namespace.
// The packet is minimal: the xpacket wrapper, x:xmpmeta, rdf:RDF and one
// rdf:Description holding the properties in document order, with the
// prefixes the packet wrote (but see write_xmp_packet). Where several
// descriptions give the same property as an attribute, the first is kept.
// Returns an empty string when no property is kept. Throws format_error as
// read_xmp_properties does, and when the copy would nest deeper than 64
// levels (a bare rdf:RDF packet gains the x:xmpmeta level).
std::string xmp_with_only(std::string_view packet, const std::vector<std::string>& namespace_uris);

// The packet with the Item:Length values of its Container:Directory replaced
// in order: the k-th Item:Length found (an attribute of Container:Item, or an
// element) becomes lengths[k]. Items without a length are passed over. The
// rest is written back as read (see parse_xmp_tree and write_xmp_packet for
// what that keeps). Throws format_error as read_xmp_properties does, and when
// the directory holds another number of lengths than `lengths` gives.
std::string xmp_with_item_lengths(std::string_view packet, const std::vector<std::int64_t>& lengths);

}  // namespace pixelvane
