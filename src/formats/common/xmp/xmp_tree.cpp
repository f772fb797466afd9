/*
 * Turns an XMP packet's XML into an element tree with expat, and writes such a tree back as a
 * packet. parse_xmp_tree hands the whole packet to expat in one call; the C callbacks pass each
 * event to a TreeBuilder, which grows the tree until the root closes or a limit is hit.
 * write_xmp_packet runs a PacketWriter over a tree twice, first to settle one prefix for each
 * namespace URI and then to write the text, because a name can only be written once its prefix is
 * known.
 */
#include "formats/common/xmp/xmp_tree.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/format_error.h"

namespace pixelvane {

namespace {

// Checked before anything is parsed, so the size also fits the int length that XML_Parse takes.
constexpr std::size_t max_packet_bytes = std::size_t{16} << 20;
constexpr std::size_t max_nodes = std::size_t{1} << 20;  // elements and attributes
// Expat hands names over as "URI<sep>local<sep>prefix". A control character
// cannot occur in well-formed XML, so it cannot occur in a URI either.
constexpr char name_separator = '\x01';

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

// Builds the element tree from expat's events. Once it has stopped the
// parser (the root closed, or a limit was hit) it ignores the events expat
// still delivers.
class TreeBuilder {
public:
    explicit TreeBuilder(XML_Parser parser) : parser_(parser) {}

    void start_element(const XML_Char* name, const XML_Char** attributes) {
        if (stopped_) return;
        // The new element is not in open_ yet, so with 64 elements open the 65th level is refused.
        // This also bounds the recursive functions below on a parsed tree.
        if (open_.size() >= max_xmp_nesting) {
            return refuse("elements nested deeper than " + std::to_string(max_xmp_nesting) + " levels");
        }
        std::size_t attribute_count = 0;
        while (attributes[2 * attribute_count] != nullptr) ++attribute_count;
        nodes_ += 1 + attribute_count;
        if (nodes_ > max_nodes) return refuse("more than " + std::to_string(max_nodes) + " elements and attributes");

        // Growing children may move the siblings already in it, but those are closed and open_ no
        // longer points at them. A vector gets no new entry while one of its elements is open, so
        // the pointers in open_ stay valid.
        XmlElement* element = &root_;
        if (!open_.empty()) element = &open_.back()->children.emplace_back();
        element->name = intern(name);
        element->attributes.reserve(attribute_count);
        for (std::size_t i = 0; i < attribute_count; ++i) {
            element->attributes.push_back({intern(attributes[2 * i]), attributes[2 * i + 1]});
        }
        open_.push_back(element);
    }

    void end_element() {
        if (stopped_) return;
        open_.pop_back();
        if (open_.empty()) {
            // What follows the root (the xpacket trailer, padding, whatever
            // the packet was cut from) is not read.
            root_closed_ = true;
            stop();
        }
    }

    void add_text(const XML_Char* text, int length) {
        if (stopped_ || open_.empty()) return;
        open_.back()->text.append(text, static_cast<std::size_t>(length));
    }

    // Keeps the first reason only. parse_xmp_tree raises it once XML_Parse has returned, so it is
    // not thrown through expat's C code. An empty reason would read as no refusal.
    void refuse(std::string reason) {
        if (stopped_) return;
        refusal_ = std::move(reason);
        stop();
    }

    bool root_closed() const { return root_closed_; }
    const std::string& refusal() const { return refusal_; }
    XmlElement take_root() { return std::move(root_); }

private:
    // XML_FALSE ends the parse for good, and XML_Parse then returns an error status even when the
    // stop was for a root that closed normally.
    void stop() {
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }

    // The key is the full string expat gives, prefix included, so a name written with two prefixes
    // gets two entries and each element keeps its own.
    XmlNameRef intern(const XML_Char* expat_name) {
        auto [it, inserted] = names_.try_emplace(expat_name);
        if (inserted) it->second = std::make_shared<const XmlName>(split_name(expat_name));
        return it->second;
    }

    // With | for the separator, "u|Item|c" has them at 1 and 6, so the local part is the 4
    // characters from 2 and the prefix starts at 7. Without a second separator the count given to
    // substr exceeds what is left, and the local part runs to the end.
    static XmlName split_name(std::string_view expat_name) {
        const auto first = expat_name.find(name_separator);
        if (first == std::string_view::npos) return {.ns = {}, .local = std::string(expat_name), .prefix = {}};
        const auto second = expat_name.find(name_separator, first + 1);
        XmlName name;
        name.ns = std::string(expat_name.substr(0, first));
        name.local = std::string(expat_name.substr(first + 1, second - first - 1));
        if (second != std::string_view::npos) name.prefix = std::string(expat_name.substr(second + 1));
        return name;
    }

    XML_Parser parser_;
    XmlElement root_;
    std::vector<XmlElement*> open_;  // the root and the open elements below it
    std::unordered_map<std::string, XmlNameRef> names_;
    std::size_t nodes_ = 0;
    bool stopped_ = false;
    bool root_closed_ = false;
    std::string refusal_;
};

TreeBuilder& builder_of(void* user_data) { return *static_cast<TreeBuilder*>(user_data); }

void on_start_element(void* user_data, const XML_Char* name, const XML_Char** attributes) {
    builder_of(user_data).start_element(name, attributes);
}

void on_end_element(void* user_data, const XML_Char*) { builder_of(user_data).end_element(); }

void on_text(void* user_data, const XML_Char* text, int length) { builder_of(user_data).add_text(text, length); }

// XMP has no use for a document type. Refusing it at its start means no
// entity is ever declared, so none is expanded (no entity bomb) or fetched
// (no external entity).
void on_doctype(void* user_data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    builder_of(user_data).refuse("document type declarations are not allowed");
}

// A packet cut from a file sometimes starts with white space, which XML
// allows before anything but the XML declaration.
std::string_view without_space_before_declaration(std::string_view packet) {
    const auto start = packet.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos && packet.substr(start).starts_with("<?xml")) return packet.substr(start);
    return packet;
}

// Serves both the const and the mutable rdf_nodes. The pointers collected hold only while the
// children vectors they point into are unchanged.
template <typename Element>
void collect_rdf_nodes(Element& element, std::vector<Element*>& nodes) {
    if (element.name->is(rdf_namespace, "RDF")) {
        for (auto& node : element.children) nodes.push_back(&node);
        return;
    }
    for (auto& child : element.children) collect_rdf_nodes(child, nodes);
}

// Text in a quoted attribute value or in element content. Tabs, line ends
// and carriage returns in attributes are written as references, since a
// reader turns them into spaces otherwise; so is a carriage return in text,
// which a reader would turn into a line feed.
void append_escaped(std::string& out, std::string_view text, bool in_attribute) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\r':
                out += "&#xD;";
                break;
            case '"':
                out += in_attribute ? "&quot;" : "\"";
                break;
            case '\n':
                out += in_attribute ? "&#xA;" : "\n";
                break;
            case '\t':
                out += in_attribute ? "&#x9;" : "\t";
                break;
            default:
                out += c;
        }
    }
}

constexpr std::string_view packet_header = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
constexpr std::string_view packet_trailer = "<?xpacket end=\"w\"?>";

class PacketWriter {
public:
    explicit PacketWriter(const XmlElement& root) {
        // XML itself binds the xml prefix, and xmlns may not be used as one. Taking both from the
        // start keeps them from being given to other URIs.
        prefix_of_.emplace(xml_namespace, "xml");
        taken_.insert("xml");
        taken_.insert("xmlns");
        assign_prefixes(root);
        out_ += packet_header;
        write_element(root, 0, false);
        out_ += packet_trailer;
    }

    std::string take_text() { return std::move(out_); }

private:
    // Prefixes in document order: the first URI to claim a prefix keeps it.
    void assign_prefixes(const XmlElement& element) {
        assign_prefix(*element.name);
        for (const auto& attribute : element.attributes) assign_prefix(*attribute.name);
        for (const auto& child : element.children) assign_prefixes(child);
    }

    void assign_prefix(const XmlName& name) {
        if (name.ns.empty() || prefix_of_.contains(name.ns)) return;
        // A URI has one prefix for the whole packet, even if it was written with several. If two
        // URIs both came with the prefix a, the second becomes ns1, or ns2 when ns1 is already
        // taken.
        std::string prefix = name.prefix;
        while (prefix.empty() || taken_.contains(prefix)) prefix = "ns" + std::to_string(++generated_);
        taken_.insert(prefix);
        prefix_of_.emplace(name.ns, std::move(prefix));
    }

    std::string qualified(const XmlName& name) const {
        if (name.ns.empty()) return name.local;
        return prefix_of_.at(name.ns) + ":" + name.local;
    }

    void collect_namespaces(const XmlElement& element, bool whole_tree, std::vector<std::string_view>& found,
                            std::unordered_set<std::string_view>& seen) const {
        const auto note = [&](const XmlName& name) {
            if (name.ns.empty() || name.ns == xml_namespace || in_scope_.contains(name.ns)) return;
            if (seen.insert(name.ns).second) found.push_back(name.ns);
        };
        note(*element.name);
        for (const auto& attribute : element.attributes) note(*attribute.name);
        if (!whole_tree) return;
        for (const auto& child : element.children) collect_namespaces(child, true, found, seen);
    }

    // is_rdf_node is set for the direct children of rdf:RDF. Such a child declares the namespaces
    // of its whole subtree, and as they are then in scope, nothing below it declares them again.
    void write_element(const XmlElement& element, std::size_t depth, bool is_rdf_node) {
        std::vector<std::string_view> declared;
        std::unordered_set<std::string_view> seen;
        collect_namespaces(element, is_rdf_node, declared, seen);
        for (const auto uri : declared) in_scope_.insert(uri);

        const std::string name = qualified(*element.name);
        out_.append(depth, ' ');
        out_ += '<';
        out_ += name;
        for (const auto uri : declared) {
            out_ += " xmlns:" + prefix_of_.at(std::string(uri)) + "=\"";
            append_escaped(out_, uri, true);
            out_ += '"';
        }
        for (const auto& attribute : element.attributes) {
            out_ += ' ' + qualified(*attribute.name) + "=\"";
            append_escaped(out_, attribute.value, true);
            out_ += '"';
        }
        if (!element.children.empty()) {
            out_ += ">\n";
            const bool children_are_nodes = element.name->is(rdf_namespace, "RDF");
            for (const auto& child : element.children) write_element(child, depth + 1, children_are_nodes);
            out_.append(depth, ' ');
            out_ += "</" + name + ">\n";
        } else if (!element.text.empty()) {
            // No line break or indent goes around the text, since a reader would take it as part
            // of the value.
            out_ += '>';
            append_escaped(out_, element.text, false);
            out_ += "</" + name + ">\n";
        } else {
            out_ += "/>\n";
        }

        // declared holds only URIs that were not in scope before this element, so erasing them
        // leaves the ancestors' declarations alone and lets a later sibling declare them itself.
        for (const auto uri : declared) in_scope_.erase(uri);
    }

    std::unordered_map<std::string, std::string> prefix_of_;  // namespace URI to prefix
    std::unordered_set<std::string> taken_;
    // The views point into the names of the tree, which must not change while it is written.
    std::unordered_set<std::string_view> in_scope_;  // URIs declared on the open elements
    int generated_ = 0;
    std::string out_;
};

}  // namespace

// The pointer goes into attributes and is valid only until that vector changes. Expat refuses a
// repeated attribute, so a parsed element has at most one match.
const XmlAttribute* XmlElement::attribute(std::string_view ns_uri, std::string_view local_name) const {
    const auto it = std::find_if(attributes.begin(), attributes.end(),
                                 [&](const XmlAttribute& a) { return a.name->is(ns_uri, local_name); });
    return it == attributes.end() ? nullptr : &*it;
}

XmlElement parse_xmp_tree(std::string_view packet) {
    if (packet.size() > max_packet_bytes) {
        fail_format("XMP error: packet of " + std::to_string(packet.size()) + " bytes is larger than 16 MiB");
    }
    packet = without_space_before_declaration(packet);

    ParserHandle parser(XML_ParserCreateNS(nullptr, name_separator));
    if (!parser) throw std::bad_alloc();
    TreeBuilder builder(parser.get());
    // Makes expat add the prefix as the third part of a name. Without it split_name would find no
    // prefix, and the writer would have to generate them.
    XML_SetReturnNSTriplet(parser.get(), XML_TRUE);
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), on_start_element, on_end_element);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);

    // The last argument says that nothing follows, so a packet that ends before its root closes is
    // an error.
    const auto status = XML_Parse(parser.get(), packet.data(), static_cast<int>(packet.size()), XML_TRUE);
    // The refusal is looked at first, because expat's own message would only say that parsing was
    // aborted. A closed root stops the parser as well, so an error status counts only while the
    // root is still open.
    if (!builder.refusal().empty()) fail_format("XMP error: " + builder.refusal());
    if (status != XML_STATUS_OK && !builder.root_closed()) {
        const XML_Error code = XML_GetErrorCode(parser.get());
        fail_format(std::string("XMP error: ") + XML_ErrorString(code) + " at line " +
                    std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
                    std::to_string(XML_GetCurrentColumnNumber(parser.get())));
    }
    return builder.take_root();
}

std::vector<const XmlElement*> rdf_nodes(const XmlElement& root) {
    std::vector<const XmlElement*> nodes;
    collect_rdf_nodes(root, nodes);
    return nodes;
}

std::vector<XmlElement*> rdf_nodes(XmlElement& root) {
    std::vector<XmlElement*> nodes;
    collect_rdf_nodes(root, nodes);
    return nodes;
}

bool is_property_attribute(const XmlName& name) {
    return !name.ns.empty() && name.ns != rdf_namespace && name.ns != xml_namespace;
}

// An element without children counts 1, so an rdf:RDF holding one description with one plain
// property gives 3.
std::size_t nesting_depth(const XmlElement& element) {
    std::size_t deepest_child = 0;
    for (const auto& child : element.children) deepest_child = std::max(deepest_child, nesting_depth(child));
    return 1 + deepest_child;
}

std::string write_xmp_packet(const XmlElement& root) { return PacketWriter(root).take_text(); }

}  // namespace pixelvane
