#include "platform/caldav/xml.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)>;

}  // namespace

struct XmlReader::State {
  ParserPtr parser{nullptr, &XML_ParserFree};
  ChildHandler on_child;
  XmlNode root;
  bool has_root = false;
  std::vector<XmlNode*> open;  // the elements being filled, innermost last
  Error error;                 // the first failure, once there is one
  bool encoding_known = false;  // whether the first byte has been seen
  bool wide = false;            // UTF-16 or UTF-32: control bytes are kept

  // Records the failure and stops the parser; expat then returns an error
  // from the XML_Parse that called the handler.
  void Fail(Error e) {
    if (error.ok()) error = std::move(e);
    XML_StopParser(parser.get(), XML_FALSE);
  }
  void SyntaxError(std::string_view message) {
    Fail(Errorf("XML syntax error on line %d: %s", static_cast<long long>(XML_GetCurrentLineNumber(parser.get())),
                message));
  }

  static void Start(void* data, const XML_Char* qname, const XML_Char** atts) {
    auto* b = static_cast<State*>(data);
    if (!b->error.ok()) return;
    if (b->open.size() >= static_cast<size_t>(kMaxXmlDepth)) {
      b->SyntaxError(Format("elements nested deeper than %d", kMaxXmlDepth));
      return;
    }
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
    auto* b = static_cast<State*>(data);
    if (!b->error.ok() || b->open.empty()) return;
    b->open.pop_back();
    if (b->open.size() == 1 && b->on_child) {
      // A child of the root has ended: pass it on, keep nothing of it.
      XmlNode child = std::move(b->root.children.back());
      b->root.children.pop_back();
      if (Error e = b->on_child(b->root, std::move(child)); !e.ok()) b->Fail(std::move(e));
    }
  }

  static void Chars(void* data, const XML_Char* s, int len) {
    auto* b = static_cast<State*>(data);
    if (!b->error.ok() || b->open.empty()) return;
    if (b->open.size() == 1 && b->on_child) return;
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

  static void Doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<State*>(data)->SyntaxError("document type declaration not allowed");
  }
};

namespace {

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

// Bytes of U+0000 to U+001F but TAB, LF and CR: XML has no place for them,
// but servers that store them in a value send them raw in their answers.
bool IsControlByte(char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Eight bytes at a time, as answers hold megabytes and control bytes are
// rare. The masks are exact per byte: 0x80 where the byte is below 0x20, and
// where it equals TAB, LF or CR.
bool HasControlByte(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
  const auto zero_bytes = [](uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    const uint64_t below_space = ~((w | kHigh) - kOnes * 0x20) & ~w & kHigh;
    if (below_space == 0) continue;
    const uint64_t allowed = zero_bytes(w ^ (kOnes * '\t')) | zero_bytes(w ^ (kOnes * '\n')) |
                             zero_bytes(w ^ (kOnes * '\r'));
    if ((below_space & ~allowed) != 0) return true;
  }
  return std::any_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(), IsControlByte);
}

// Each control byte as U+FFFD. In UTF-8 (and the 8-bit encodings) such a byte
// is a character of its own, never part of another.
std::string WithoutControlBytes(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (char c : s) {
    if (IsControlByte(c)) {
      out += "\xef\xbf\xbd";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

namespace {

// Whether no node under node lies more than levels below it.
bool NoDeeperThan(const XmlNode& node, int levels) {
  if (node.children.empty()) return true;
  if (levels == 0) return false;
  return std::all_of(node.children.begin(), node.children.end(),
                     [&](const XmlNode& c) { return NoDeeperThan(c, levels - 1); });
}

}  // namespace

XmlNode::~XmlNode() {
  // A shallow subtree, as every response of an answer is, goes with its
  // vectors: the destructors below recurse a few levels at most.
  if (NoDeeperThan(*this, 8)) return;
  // Move every descendant onto one flat list before any is destroyed, so no
  // destructor below this one has children left to recurse into.
  std::vector<XmlNode> pending = std::move(children);
  while (!pending.empty()) {
    XmlNode node = std::move(pending.back());
    pending.pop_back();
    for (XmlNode& c : node.children) pending.push_back(std::move(c));
    node.children.clear();
  }
}

XmlReader::XmlReader(ChildHandler on_child) : state_(std::make_unique<State>()) {
  state_->on_child = std::move(on_child);
  state_->parser.reset(XML_ParserCreateNS(nullptr, kSeparator));
  if (!state_->parser) {
    state_->error = Error::Of("XML syntax error: cannot create the parser");
    return;
  }
  XML_Parser parser = state_->parser.get();
  XML_SetUserData(parser, state_.get());
  XML_SetElementHandler(parser, &State::Start, &State::End);
  XML_SetCharacterDataHandler(parser, &State::Chars);
  XML_SetStartDoctypeDeclHandler(parser, &State::Doctype);
}

XmlReader::~XmlReader() = default;

Error XmlReader::Parse(std::string_view piece, bool last) {
  if (!state_->error.ok()) return state_->error;
  XML_Parser parser = state_->parser.get();
  // A document that starts with a byte-order mark of UTF-16 or a zero byte
  // is in UTF-16 (or UTF-32), where those bytes are part of characters.
  if (!state_->encoding_known && !piece.empty()) {
    const auto first = static_cast<unsigned char>(piece[0]);
    state_->wide = first == 0x00 || first == 0xFE || first == 0xFF;
    state_->encoding_known = true;
  }
  // In pieces, so that any size fits expat's int lengths.
  constexpr size_t kChunk = 1 << 20;
  std::string cleaned;
  size_t pos = 0;
  do {
    const size_t n = std::min(kChunk, piece.size() - pos);
    const bool final = last && pos + n == piece.size();
    std::string_view chunk = piece.substr(pos, n);
    if (!state_->wide && HasControlByte(chunk)) {
      cleaned = WithoutControlBytes(chunk);
      chunk = cleaned;
    }
    if (XML_Parse(parser, chunk.data(), static_cast<int>(chunk.size()), final) == XML_STATUS_ERROR) {
      if (state_->error.ok()) {
        state_->error = Errorf("XML syntax error on line %d: %s",
                               static_cast<long long>(XML_GetCurrentLineNumber(parser)),
                               XML_ErrorString(XML_GetErrorCode(parser)));
      }
      return state_->error;
    }
    pos += n;
  } while (pos < piece.size());
  return Error();
}

Error XmlReader::Feed(std::string_view piece) { return Parse(piece, false); }

Result<XmlNode> XmlReader::Finish() {
  if (Error e = Parse({}, true); !e.ok()) return e;
  if (!state_->has_root) return Error::Of("XML syntax error on line 1: no element found");
  return std::move(state_->root);
}

Result<XmlNode> ParseXml(std::string_view document) {
  XmlReader reader;
  if (Error e = reader.Feed(document); !e.ok()) return e;
  return reader.Finish();
}

std::string WriteXml(const XmlNode& element) {
  std::string out;
  // A parent namespace no element has, so the root always declares its own.
  Write(out, element, "\x01");
  return out;
}

}  // namespace ferrow::caldav
