/*
 * Rewrites XMP packets by parsing them to a tree, changing it and serialising it again. One entry
 * point gathers the properties of chosen namespaces from all RDF nodes into a single new
 * Description; the other replaces the Item:Length values of container directories. The second
 * walks the tree twice with the same traversal, first to count and then to write, so the n-th
 * length given lands on the n-th value found.
 */
#include "formats/common/xmp/xmp_filter.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/format_error.h"
#include "formats/common/xmp/xmp_tree.h"

namespace pixelvane {

namespace {

XmlNameRef make_name(std::string_view ns, std::string_view local, std::string_view prefix) {
    return std::make_shared<const XmlName>(
        XmlName{.ns = std::string(ns), .local = std::string(local), .prefix = std::string(prefix)});
}

bool is_listed(const XmlName& name, const std::vector<std::string>& namespace_uris) {
    return std::find(namespace_uris.begin(), namespace_uris.end(), name.ns) != namespace_uris.end();
}

// Compares namespace and local name only, so the same attribute under another prefix counts as
// present.
bool has_attribute(const XmlElement& element, const XmlName& name) {
    return element.attribute(name.ns, name.local) != nullptr;
}

// Calls `visit` with each Item:Length value of the container directories, in
// document order.
template <typename Visit>
void for_each_item_length(XmlElement& element, Visit& visit) {
    for (auto& attribute : element.attributes) {
        if (attribute.name->is(container_item_namespace, "Length")) visit(attribute.value);
    }
    // A Length may also be written as an element; one with children is not a plain value and is
    // passed over, though its children are still searched.
    if (element.name->is(container_item_namespace, "Length") && element.children.empty()) visit(element.text);
    for (auto& child : element.children) for_each_item_length(child, visit);
}

template <typename Visit>
void for_each_directory_length(XmlElement& root, Visit&& visit) {
    // Only a Directory that is a direct child of an RDF node is looked for.
    for (XmlElement* node : rdf_nodes(root)) {
        for (auto& property : node->children) {
            if (property.name->is(container_namespace, "Directory")) for_each_item_length(property, visit);
        }
    }
}

}  // namespace

std::string xmp_with_only(std::string_view packet, const std::vector<std::string>& namespace_uris) {
    XmlElement root = parse_xmp_tree(packet);

    XmlElement description{.name = make_name(rdf_namespace, "Description", "rdf"),
                           .attributes = {{make_name(rdf_namespace, "about", "rdf"), ""}}};
    bool kept_any = false;
    for (XmlElement* node : rdf_nodes(root)) {
        for (auto& attribute : node->attributes) {
            if (!is_property_attribute(*attribute.name) || !is_listed(*attribute.name, namespace_uris)) continue;
            // An element cannot carry the same attribute twice.
            if (has_attribute(description, *attribute.name)) continue;
            // Moving guts the parsed tree, which is not read again for this property.
            description.attributes.push_back(std::move(attribute));
            kept_any = true;
        }
        // Unlike attributes, child elements may repeat, so a property found in two nodes is kept
        // twice.
        for (auto& property : node->children) {
            if (!is_listed(*property.name, namespace_uris)) continue;
            description.children.push_back(std::move(property));
            kept_any = true;
        }
    }
    // With nothing kept the result is an empty string, not a packet around a bare Description.
    if (!kept_any) return {};

    XmlElement rdf{.name = make_name(rdf_namespace, "RDF", "rdf")};
    rdf.children.push_back(std::move(description));
    XmlElement meta{.name = make_name(xmp_meta_namespace, "xmpmeta", "x")};
    meta.children.push_back(std::move(rdf));
    // Measured on the finished tree, since the three new wrappers count towards the depth too.
    if (nesting_depth(meta) > max_xmp_nesting) {
        fail_format("XMP error: the kept properties would nest deeper than " + std::to_string(max_xmp_nesting) +
                    " levels");
    }
    return write_xmp_packet(meta);
}

std::string xmp_with_item_lengths(std::string_view packet, const std::vector<std::int64_t>& lengths) {
    XmlElement root = parse_xmp_tree(packet);

    std::size_t found = 0;
    for_each_directory_length(root, [&](std::string&) { ++found; });
    // Checked before any value changes, which also keeps the index below within lengths: for {0,
    // 5000} exactly two values must exist, and they become "0" and "5000" in document order.
    if (found != lengths.size()) {
        fail_format("XMP error: the container directory holds " + std::to_string(found) + " item lengths, not " +
                    std::to_string(lengths.size()));
    }
    std::size_t next = 0;
    for_each_directory_length(root, [&](std::string& value) { value = std::to_string(lengths[next++]); });
    return write_xmp_packet(root);
}

}  // namespace pixelvane
