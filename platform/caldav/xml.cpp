#include "platform/caldav/xml.h"

#include <expat.h>

#include <memory>

#include "platform/text/format.h"

namespace ferrow::caldav {

const XmlNode* XmlNode::Child(std::string_view want_ns, std::string_view want_name) const {
  for (const XmlNode& c : children) {
    if (c.Is(want_ns, want_name)) return &c;
  }
  return nullptr;
}

std::vector<const XmlNode*> XmlNode::Children(std::string_view want_ns, std::string_view want_name) const {
  std::vector<const XmlNode*> out;
  for (const XmlNode& c : children) {
    if (c.Is(want_ns, want_name)) out.push_back(&c);
  }
  return out;
}

std::string XmlNode::Text() const {
  std::string out;
  for (const XmlNode& c : children) {
    if (c.is_text) out += c.text;
  }
  return out;
}

std::string_view XmlNode::Attr(std::string_view want_name) const {
  for (const XmlAttr& a : attrs) {
    if (a.ns.empty() && a.name == want_name) return a.value;
  }
  return {};
}

namespace {

constexpr char kSeparator = ' ';

void SplitName(const XML_Char* qualified, std::string& ns, std::string& name) {
  std::string_view q(qualified);
  size_t sep = q.rfind(kSeparator);
  if (sep == std::string_view::npos) {
    ns.clear();
    name = std::string(q);
  } else {
    ns = std::string(q.substr(0, sep));
    name = std::string(q.substr(sep + 1));
  }
}

struct Builder {
  XmlNode root;
  bool has_root = false;
  std::vector<XmlNode*> open;  // the elements being filled, innermost last

  static void Start(void* data, const XML_Char* qname, const XML_Char** atts) {
    auto* b = static_cast<Builder*>(data);
    XmlNode node;
    SplitName(qname, node.ns, node.name);
    for (int i = 0; atts[i] != nullptr; i += 2) {
      XmlAttr a;
      SplitName(atts[i], a.ns, a.name);
      a.value = atts[i + 1];
      node.attrs.push_back(std::move(a));
    }
    if (b->open.empty()) {
      b->root = std::move(node);
      b->has_root = true;
      b->open.push_back(&b->root);
    } else {
      XmlNode* parent = b->open.back();
      parent->children.push_back(std::move(node));
      b->open.push_back(&parent->children.back());
    }
  }

  static void End(void* data, const XML_Char*) {
    auto* b = static_cast<Builder*>(data);
    if (!b->open.empty()) b->open.pop_back();
  }

  static void Chars(void* data, const XML_Char* s, int len) {
    auto* b = static_cast<Builder*>(data);
    if (b->open.empty()) return;
    XmlNode* parent = b->open.back();
    if (!parent->children.empty() && parent->children.back().is_text) {
      parent->children.back().text.append(s, static_cast<size_t>(len));
      return;
    }
    XmlNode text;
    text.is_text = true;
    text.text.assign(s, static_cast<size_t>(len));
    parent->children.push_back(std::move(text));
  }
};

void Escape(std::string& out, std::string_view s, bool attribute) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default:
        if (attribute && (c == '\n' || c == '\r' || c == '\t')) {
          out += Format("&#%d;", static_cast<int>(c));
        } else if (c == '\r') {
          out += "&#13;";
        } else {
          out += c;
        }
    }
  }
}

void Write(std::string& out, const XmlNode& node, std::string_view parent_ns) {
  if (node.is_text) {
    Escape(out, node.text, false);
    return;
  }
  out += '<';
  out += node.name;
  if (node.ns != parent_ns) {
    out += " xmlns=\"";
    Escape(out, node.ns, true);
    out += '"';
  }
  int prefix = 0;
  for (const XmlAttr& a : node.attrs) {
    out += ' ';
    if (!a.ns.empty()) {
      std::string p = "a" + std::to_string(prefix++);
      out += "xmlns:" + p + "=\"";
      Escape(out, a.ns, true);
      out += "\" " + p + ":";
    }
    out += a.name + "=\"";
    Escape(out, a.value, true);
    out += '"';
  }
  if (node.children.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const XmlNode& c : node.children) Write(out, c, node.ns);
  out += "</";
  out += node.name;
  out += '>';
}

}  // namespace

Result<XmlNode> ParseXml(std::string_view document) {
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS(nullptr, kSeparator), &XML_ParserFree);
  if (!parser) return Error::Of("XML syntax error: cannot create the parser");
  Builder builder;
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), &Builder::Start, &Builder::End);
  XML_SetCharacterDataHandler(parser.get(), &Builder::Chars);
  // Feed in pieces so that any size fits expat's int lengths.
  constexpr size_t kChunk = 1 << 20;
  size_t pos = 0;
  do {
    size_t n = std::min(kChunk, document.size() - pos);
    bool last = pos + n == document.size();
    if (XML_Parse(parser.get(), document.data() + pos, static_cast<int>(n), last) == XML_STATUS_ERROR) {
      return Errorf("XML syntax error on line %d: %s",
                    static_cast<long long>(XML_GetCurrentLineNumber(parser.get())),
                    XML_ErrorString(XML_GetErrorCode(parser.get())));
    }
    pos += n;
  } while (pos < document.size());
  if (!builder.has_root) return Error::Of("XML syntax error on line 1: no element found");
  return std::move(builder.root);
}

std::string WriteXml(const XmlNode& element) {
  std::string out;
  // A parent namespace no element has, so the root always declares its own.
  Write(out, element, "\x01");
  return out;
}

}  // namespace ferrow::caldav
