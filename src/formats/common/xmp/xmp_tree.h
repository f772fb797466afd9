#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pixelvane {

inline constexpr std::string_view rdf_namespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view xml_namespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view xmp_meta_namespace = "adobe:ns:meta/";

// The deepest nesting of elements a packet may have, the root counting as 1.
inline constexpr std::size_t max_xmp_nesting = 64;

// The name of an element or attribute: its namespace URI (empty for none),
// its local part, and the prefix the packet wrote it with (empty for the
// default namespace or none).
struct XmlName {
    std::string ns{};
    std::string local{};
    std::string prefix{};

    bool is(std::string_view ns_uri, std::string_view local_name) const { return ns == ns_uri && local == local_name; }
    // "prefix:local", or the local part alone when the packet gave no prefix.
    std::string qualified() const { return prefix.empty() ? local : prefix + ":" + local; }
};

// Names are shared between the elements that carry them: a packet names the
// same few properties over and over.
using XmlNameRef = std::shared_ptr<const XmlName>;

struct XmlAttribute {
    XmlNameRef name{};
    std::string value{};
};

// An element of an XMP packet. Comments and processing instructions are not
// kept; neither is the placement of text between child elements: `text` is
// all the character data directly inside the element, concatenated, and the
// writer leaves it out of an element that has children.
struct XmlElement {
    XmlNameRef name{};
    std::vector<XmlAttribute> attributes{};
    std::vector<XmlElement> children{};
    std::string text{};

    // The attribute with this namespace and local name, or null.
    const XmlAttribute* attribute(std::string_view ns_uri, std::string_view local_name) const;
};

// Parses an XMP packet into its element tree and returns the root element
// (x:xmpmeta, or rdf:RDF for a bare packet). The packet may be wrapped in
// <?xpacket ...?> instructions and may carry anything after its root element
// (padding, NUL bytes, the bytes that follow it in a file): reading stops at
// the root's end tag. Refuses, with format_error("XMP error: ..."), XML that
// does not parse, any document type declaration (so no entity is ever
// defined, let alone expanded or fetched), packets over 16 MiB, elements
// nested deeper than 64 levels and more than a million elements and
// attributes in all.
XmlElement parse_xmp_tree(std::string_view packet);

// The node elements of a packet (the children of each rdf:RDF, in practice
// rdf:Description), in document order; the properties are their attributes
// and children.
std::vector<const XmlElement*> rdf_nodes(const XmlElement& root);
std::vector<XmlElement*> rdf_nodes(XmlElement& root);

// Whether an attribute of a node or property element is a property, rather
// than RDF syntax (rdf:about, rdf:parseType, rdf:resource ...), a language
// (xml:lang) or an unqualified attribute (the about='' of old packets).
bool is_property_attribute(const XmlName& name);

// The nesting depth of the tree below and including `element`.
std::size_t nesting_depth(const XmlElement& element);

// Writes `root` as a packet: the <?xpacket?> wrapper around the element tree,
// indented by one space a level. Elements keep the prefixes they were read
// with, except that a prefix bound to two URIs, or to none (a default
// namespace), is replaced by "ns1", "ns2", ... Namespaces are declared where
// XMP writers put them: on each child of rdf:RDF for everything below it,
// elsewhere on the first element that needs them.
std::string write_xmp_packet(const XmlElement& root);

}  // namespace pixelvane
