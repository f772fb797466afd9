#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pixelvane {

// One property of an XMP packet, flattened to a name and a text value.
struct XmpProperty {
    // "prefix:Name" with the prefix the packet wrote. The fields of a
    // structure follow their property's name after a slash, and the items of
    // a list of structures carry their 1-based place in brackets:
    // "xmpMM:DerivedFrom/stRef:documentID", "xmpMM:History[1]/stEvt:action",
    // "Container:Directory[2]/Container:Item/Item:Length".
    std::string name;
    // The text. A list (rdf:Bag, rdf:Seq) of plain items gives its items
    // joined with ", "; an rdf:Alt gives its x-default item (else its first)
    // under the property's own name; rdf:resource gives its URI. A property
    // written with rdf:value gives that value under its own name, its
    // qualifiers as fields ("dc:source/xe:qualifier").
    std::string value;
    // The namespace URI of the first prefix of `name`: that of the top-level
    // property, also for the fields below it.
    std::string ns;

    bool operator==(const XmpProperty&) const = default;
};

// Reads the properties of an XMP packet, in document order. The packet may
// come with or without its <?xpacket ...?> wrapper and x:xmpmeta element,
// and with anything after its root element (padding, NUL bytes); it may hold
// several rdf:Description elements, whose properties are read in turn.
// Properties may be attributes of rdf:Description or elements; structures
// (rdf:parseType="Resource", a nested rdf:Description, or attributes on the
// property element) are flattened into paths as XmpProperty::name says.
// Throws format_error("XMP error: ...") for XML that does not parse and for
// what parse_xmp_tree refuses: a document type (so entities are never
// expanded), more than 16 MiB, nesting deeper than 64 levels.
std::vector<XmpProperty> read_xmp_properties(std::string_view packet);

}  // namespace pixelvane
