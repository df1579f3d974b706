// The XML reader against hostile documents, and reading as a document arrives.
#include "platform/caldav/xml.h"

#include <gtest/gtest.h>

namespace ferrow::caldav {
namespace {

std::string Nested(int depth) {
  std::string doc;
  for (int i = 0; i < depth; ++i) doc += "<a>";
  for (int i = 0; i < depth; ++i) doc += "</a>";
  return doc;
}

TEST(ParseXmlTest, HostileDocuments) {
  struct Case {
    const char* name;
    std::string document;
    std::string error;  // "" when the document is read
  } cases[] = {
      {"64 levels", Nested(64), ""},
      {"65 levels", Nested(65), "XML syntax error on line 1: elements nested deeper than 64"},
      // 2.6 MB of opening tags: refused at level 65, nothing deep ever built.
      {"375,000 levels", Nested(375000), "XML syntax error on line 1: elements nested deeper than 64"},
      {"internal subset", "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>",
       "XML syntax error on line 1: document type declaration not allowed"},
      {"external DTD", "<?xml version=\"1.0\"?>\n<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>",
       "XML syntax error on line 2: document type declaration not allowed"},
      {"billion laughs",
       "<!DOCTYPE l [<!ENTITY a \"lol\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><l>&c;</l>",
       "XML syntax error on line 1: document type declaration not allowed"},
      {"undeclared entity", "<a>&x;</a>", "XML syntax error on line 1: undefined entity"},
      {"empty", "", "XML syntax error on line 1: no element found"},
  };
  for (const Case& c : cases) {
    Result<XmlNode> r = ParseXml(c.document);
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

// Long text is searched for control bytes eight bytes at a time: each is
// found wherever it sits, and the bytes beside the range (TAB, LF, CR and
// space) are never taken for one.
TEST(ParseXmlTest, ControlBytesAreFoundAtEveryPlaceInLongText) {
  const std::string fffd = "\xef\xbf\xbd";
  const std::pair<char, std::string> cases[] = {
      {'\x01', fffd}, {'\x1f', fffd}, {'\x0b', fffd}, {'\0', fffd},
      {'\t', "\t"},   {'\n', "\n"},   {'\r', "\n"},   {' ', " "},
  };
  for (const auto& [byte, read_as] : cases) {
    for (size_t at = 0; at <= 17; ++at) {
      const std::string before(at, 'a');
      const std::string after(17 - at, 'b');
      Result<XmlNode> doc = ParseXml("<r>" + before + std::string(1, byte) + after + "</r>");
      ASSERT_TRUE(doc.ok()) << doc.error().text();
      EXPECT_EQ(doc.value().Text(), before + read_as + after) << static_cast<int>(byte) << " at " << at;
    }
  }
}

TEST(ParseXmlTest, ControlBytesAreReadAsReplacementCharacters) {
  using namespace std::string_literals;
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    const char* name;
    std::string document;
    std::string text;   // the root's text when read
    std::string error;  // "" when the document is read
  } cases[] = {
      {"NUL in text", "<a>x\0y</a>"s, "x" + fffd + "y", ""},
      {"every control byte", "<a>\x01\x08\x0b\x0c\x1f</a>", fffd + fffd + fffd + fffd + fffd, ""},
      {"TAB, LF and CR stay", "<a>\t\n\r</a>", "\t\n\n", ""},
      {"DEL stays", "<a>\x7f</a>", "\x7f", ""},
      {"beside UTF-8", "<a>\xc3\xa9\x01\xc3\xa9</a>", "\xc3\xa9" + fffd + "\xc3\xa9", ""},
      {"in a declared 8-bit encoding", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\x02</a>", fffd, ""},
      // No server sends a character reference to a control character: the
      // XML writers that servers use write the byte raw, or drop it.
      {"character reference", "<a>&#1;</a>", "", "XML syntax error on line 1: reference to invalid character number"},
      // UTF-16: the zero bytes are halves of characters and stay.
      {"UTF-16 with a byte-order mark", "\xff\xfe<\0a\0>\0x\0<\0/\0a\0>\0"s, "x", ""},
  };
  for (const Case& c : cases) {
    // Whole, and byte by byte as an answer may arrive.
    for (bool by_byte : {false, true}) {
      XmlReader reader;
      Error e;
      if (by_byte) {
        for (char b : c.document) {
          if (e = reader.Feed(std::string_view(&b, 1)); !e.ok()) break;
        }
      } else {
        e = reader.Feed(c.document);
      }
      Result<XmlNode> r = !e.ok() ? Result<XmlNode>(e) : reader.Finish();
      EXPECT_EQ(r.error().text(), c.error) << c.name << (by_byte ? " byte by byte" : "");
      if (r.ok()) {
        EXPECT_EQ(r.value().Text(), c.text) << c.name << (by_byte ? " byte by byte" : "");
      }
    }
  }
}

TEST(XmlNodeTest, ADeepTreeIsTornDownWithoutRecursion) {
  XmlNode root;
  XmlNode* at = &root;
  for (int i = 0; i < 375000; ++i) {
    at->children.emplace_back();
    at = &at->children.back();
    at->name = "a";
  }
  root = XmlNode();  // would overflow the stack if destruction recursed
  EXPECT_TRUE(root.children.empty());
}

TEST(XmlReaderTest, HandsOnEachChildOfTheRootAsItEnds) {
  std::vector<std::string> seen;
  XmlReader reader([&](const XmlNode& root, XmlNode child) -> Error {
    EXPECT_EQ(root.name, "list");
    EXPECT_TRUE(root.children.empty());
    if (child.name == "stop") return Error::Of("stopped here");
    seen.push_back(child.name + "=" + child.Text());
    return Error();
  });
  const std::string doc = "<list xmlns=\"urn:x\">\n <one>1</one>\n <two>2<sub/></two>\n <stop/><three/></list>";
  Error e;
  for (char c : doc) {
    if (e = reader.Feed(std::string_view(&c, 1)); !e.ok()) break;
    if (seen.size() == 1) {
      EXPECT_EQ(seen[0], "one=1");  // before the rest arrived
    }
  }
  EXPECT_EQ(e.text(), "stopped here");
  EXPECT_EQ(seen, (std::vector<std::string>{"one=1", "two=2"}));
  // The first error stays.
  EXPECT_EQ(reader.Feed("<x/>").text(), "stopped here");
  EXPECT_EQ(reader.Finish().error().text(), "stopped here");
}

}  // namespace
}  // namespace ferrow::caldav
