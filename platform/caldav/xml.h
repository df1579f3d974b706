// XmlNode: a small element tree read with expat's namespace processing, so
// that an element is known by its namespace and local name whatever prefix
// (or default namespace) the server picked. Text and elements are kept in
// document order, so a subtree can be written back (WriteXml) as the server
// meant it.
#pragma once

#include <functional>
#include <memory>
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
  XmlNode() = default;
  XmlNode(const XmlNode&) = default;
  XmlNode& operator=(const XmlNode&) = default;
  XmlNode(XmlNode&&) noexcept = default;
  XmlNode& operator=(XmlNode&&) noexcept = default;
  // Tears the subtree down with a loop, not by recursion.
  ~XmlNode();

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
};

// The deepest nesting of elements read; the root is at depth 1.
inline constexpr int kMaxXmlDepth = 64;

// Hostile documents: a document type declaration is refused (so no DTD, no
// entity is ever read or expanded), elements nested deeper than 64 are
// refused, and a tree is torn down without recursion. A control byte
// (U+0000 to U+001F but TAB, LF and CR), which XML forbids but servers send
// raw when a stored value holds one, is read as U+FFFD (not in a UTF-16
// document, whose characters hold zero bytes). This holds for ParseXml and
// XmlReader alike.
//
// Parses a whole document; returns its root element. Errors read
// "XML syntax error on line N: MESSAGE", among them "document type
// declaration not allowed" and "elements nested deeper than 64".
Result<XmlNode> ParseXml(std::string_view document);

// Reads one document pushed to it in pieces, so that a long answer is never
// in memory whole. Each child element of the root is passed whole to
// on_child when it ends and then dropped (text directly in the root is
// dropped too); an error on_child returns stops the reading and is the
// reader's error. Without on_child, the root keeps its children and
// Finish returns the whole tree (ParseXml).
class XmlReader {
 public:
  using ChildHandler = std::function<Error(const XmlNode& root, XmlNode child)>;

  explicit XmlReader(ChildHandler on_child = nullptr);
  ~XmlReader();
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  // Reads the next piece; the first error stays and is returned again.
  Error Feed(std::string_view piece);
  // Ends the document; returns its root element (without the children passed on).
  Result<XmlNode> Finish();

 private:
  struct State;
  Error Parse(std::string_view piece, bool last);
  std::unique_ptr<State> state_;
};

// The element written back as XML, declaring its namespace with xmlns.
std::string WriteXml(const XmlNode& element);

}  // namespace ferrow::caldav
