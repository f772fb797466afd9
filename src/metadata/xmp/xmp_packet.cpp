/*
 * Walks the parsed RDF tree recursively and appends rows to one vector that every level shares.
 * read_fields goes through the attributes and children of a node, read_property decides in which
 * form a property's value is written, and read_list handles the containers; they call one another
 * with the path built so far. A level learns what its callees added by comparing the vector's size
 * before and after, so a property may only touch rows from its own start onwards.
 */
#include "metadata/xmp/xmp_packet.h"

#include <algorithm>
#include <string>
#include <utility>

#include "formats/common/xmp/xmp_tree.h"

namespace pixelvane {

namespace {

constexpr std::string_view list_separator = ", ";

bool is_rdf(const XmlElement& element, std::string_view local_name) {
    return element.name->is(rdf_namespace, local_name);
}

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool has_property_attributes(const XmlElement& element) {
    return std::any_of(element.attributes.begin(), element.attributes.end(),
                       [](const XmlAttribute& a) { return is_property_attribute(*a.name); });
}

// A missing attribute gives an empty string, which matches neither "Resource" nor "Literal"; like
// any other value, it leaves the decision to the property's children.
std::string parse_type(const XmlElement& element) {
    const XmlAttribute* type = element.attribute(rdf_namespace, "parseType");
    return type == nullptr ? std::string() : type->value;
}

// Flattens RDF properties into XmpProperty rows. `path` is the name of the
// structure being read (empty for a top-level rdf:Description), `ns` the
// namespace of its top-level property.
class PropertyReader {
public:
    // The properties of a node element (rdf:Description, or a structure):
    // its property attributes, then its child elements.
    void read_fields(const XmlElement& node, const std::string& path, std::string_view ns) {
        for (const auto& attribute : node.attributes) {
            if (is_property_attribute(*attribute.name)) {
                add(field_path(path, *attribute.name), attribute.value, field_ns(path, ns, *attribute.name));
            }
        }
        for (const auto& child : node.children) {
            // The unchanged path gives the value its property's own name. With an empty path there
            // is no such name yet, so a top-level rdf:value goes to the last branch and becomes a
            // property itself.
            if (!path.empty() && is_rdf(child, "value")) {
                read_property(child, path, ns);  // the value of a property that has qualifiers
            } else if (is_rdf(child, "Description")) {
                read_fields(child, path, ns);  // a structure written as a nested node
            } else {
                read_property(child, field_path(path, *child.name), field_ns(path, ns, *child.name));
            }
        }
    }

    std::vector<XmpProperty> take_properties() { return std::move(properties_); }

private:
    static std::string field_path(const std::string& path, const XmlName& name) {
        return path.empty() ? name.qualified() : path + "/" + name.qualified();
    }

    // The result is a view, not a copy, so the tree must outlive the walk; add makes the copy that
    // the row keeps.
    static std::string_view field_ns(const std::string& path, std::string_view ns, const XmlName& name) {
        return path.empty() ? std::string_view(name.ns) : ns;
    }

    // The order of the tests decides when forms are mixed: rdf:resource wins over parseType, which
    // wins over child elements, and plain text comes last.
    void read_property(const XmlElement& property, const std::string& path, std::string_view ns) {
        const std::size_t first = properties_.size();
        const std::string type = parse_type(property);
        if (const XmlAttribute* resource = property.attribute(rdf_namespace, "resource")) {
            add(path, resource->value, ns);
        } else if (type == "Resource") {
            read_fields(property, path, ns);
        } else if (type == "Literal") {
            add(path, property.text, ns);
        } else if (!property.children.empty()) {
            // The first child alone tells a container from a structure; children after a container
            // are not read.
            const XmlElement& content = property.children.front();
            if (is_rdf(content, "Bag") || is_rdf(content, "Seq") || is_rdf(content, "Alt")) {
                read_list(content, path, ns);
            } else {
                // Passes the property rather than its first child, so that all its children are
                // read and an rdf:value among them gets the property's name.
                read_fields(property, path, ns);
            }
        } else {
            // Plain text, or a structure written as attributes of the
            // property element.
            if (!is_blank(property.text) || !has_property_attributes(property)) add(path, property.text, ns);
            // There are no children here, so this adds only the property attributes, as fields.
            // Blank text beside them was skipped above, while without them it is kept unchanged as
            // the value.
            read_fields(property, path, ns);
        }
        // An empty structure or list still names its property.
        if (properties_.size() == first) add(path, "", ns);
    }

    void read_list(const XmlElement& list, const std::string& path, std::string_view ns) {
        std::vector<const XmlElement*> items;
        for (const auto& child : list.children) {
            if (is_rdf(child, "li")) items.push_back(&child);
        }
        if (is_rdf(list, "Alt")) {
            // Adds no row, so read_property sees an unchanged count and writes an empty one.
            if (items.empty()) return;
            const auto x_default = std::find_if(items.begin(), items.end(), [](const XmlElement* item) {
                const XmlAttribute* lang = item->attribute(xml_namespace, "lang");
                return lang != nullptr && lang->value == "x-default";
            });
            // Read under the property's own path, without an index, so the chosen item looks like
            // a single value.
            read_property(x_default == items.end() ? *items.front() : **x_default, path, ns);
            return;
        }

        const std::size_t first = properties_.size();
        bool all_plain = true;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string item_path = path + "[" + std::to_string(i + 1) + "]";
            const std::size_t item_first = properties_.size();
            read_property(*items[i], item_path, ns);
            // An item is plain when it left exactly one row under its own path. A structure with
            // one field also leaves one row, but named like "p[1]/x:f", so the name is compared
            // too. A nested list of plain items has already been folded into one row "p[1]" and
            // counts as plain.
            all_plain = all_plain && properties_.size() == item_first + 1 && properties_.back().name == item_path;
        }
        // One structured item is enough to keep all the rows, the plain ones included, under their
        // numbered names.
        if (!all_plain) return;
        // A list of plain items is one property: its items joined.
        std::string joined;
        for (std::size_t i = first; i < properties_.size(); ++i) {
            // Rows p[1]="a" and p[2]="b" become p="a, b". An empty item still has its row, so "a",
            // "", "b" gives "a, , b", and a list without items gives an empty value.
            if (i > first) joined += list_separator;
            joined += properties_[i].value;
        }
        properties_.resize(first);
        add(path, std::move(joined), ns);
    }

    void add(std::string name, std::string value, std::string_view ns) {
        properties_.push_back({.name = std::move(name), .value = std::move(value), .ns = std::string(ns)});
    }

    std::vector<XmpProperty> properties_;
};

}  // namespace

// One reader serves all the nodes, so their rows follow one another. Nothing is merged: a property
// found in two nodes gives two rows.
std::vector<XmpProperty> read_xmp_properties(std::string_view packet) {
    const XmlElement root = parse_xmp_tree(packet);
    PropertyReader reader;
    for (const XmlElement* node : rdf_nodes(root)) reader.read_fields(*node, "", "");
    return reader.take_properties();
}

}  // namespace pixelvane
