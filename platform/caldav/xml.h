// XmlNode: a small element tree read with expat's namespace processing, so
// that an element is known by its namespace and local name whatever prefix
// (or default namespace) the server picked. Text and elements are kept in
// document order, so a subtree can be written back (WriteXml) as the server
// meant it. No DTD, no external entity is ever loaded.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/error.h"

namespace ferrow::caldav {

inline constexpr std::string_view kDav = "DAV:";
inline constexpr std::string_view kCalDav = "urn:ietf:params:xml:ns:caldav";

struct XmlAttr {
  std::string ns, name, value;
};

struct XmlNode {
  bool is_text = false;
  std::string text;  // character data, for a text node
  std::string ns;    // namespace URI ("" for none), for an element
  std::string name;  // local name, for an element
  std::vector<XmlAttr> attrs;
  std::vector<XmlNode> children;

  bool Is(std::string_view want_ns, std::string_view want_name) const {
    return !is_text && ns == want_ns && name == want_name;
  }
  // The first child element of that name, or null.
  const XmlNode* Child(std::string_view want_ns, std::string_view want_name) const;
  // Every child element of that name, in order.
  std::vector<const XmlNode*> Children(std::string_view want_ns, std::string_view want_name) const;
  // The concatenated character data directly inside this element, untrimmed.
  std::string Text() const;
  // The value of an attribute without namespace; "" when absent.
  std::string_view Attr(std::string_view want_name) const;
};

// Parses a whole document; its root element. Errors read
// "XML syntax error on line N: MESSAGE".
Result<XmlNode> ParseXml(std::string_view document);

// The element written back as XML, declaring its namespace with xmlns.
std::string WriteXml(const XmlNode& element);

}  // namespace ferrow::caldav
