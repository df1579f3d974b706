#include "platform/caldav/multistatus.h"

#include <algorithm>

#include "platform/text/ascii.h"
#include "platform/text/format.h"
#include "platform/url/url.h"

namespace ferrow::caldav {
namespace {

constexpr size_t kDetailLimit = 1024;

// The media type of a Content-Type value, lower case, without parameters.
std::string MediaType(std::string_view content_type) {
  return ToLower(Trim(content_type.substr(0, content_type.find(';'))));
}

// The detail of an error answer; "" for none.
std::string Detail(const http::Response& response) {
  std::string_view content_type = http::GetHeader(response.headers, "Content-Type");
  std::string type = content_type.empty() ? "text/plain" : MediaType(content_type);
  if (type == "application/xml" || type == "text/xml") {
    if (Trim(response.body).empty()) return "";
    Result<XmlNode> doc = ParseXml(response.body);
    if (!doc.ok()) return doc.error().text();
    if (doc.value().Is(kDav, "error")) return WriteXml(doc.value());
    return "";
  }
  if (type.rfind("text/", 0) == 0) {
    std::string_view head = std::string_view(response.body).substr(0, kDetailLimit);
    std::string detail(Trim(head));
    if (detail.empty()) return "";
    if (head.size() == kDetailLimit) detail += " […]";
    return detail;
  }
  return "";
}

// Whether an href is a path that parsing would give back as it is: it
// begins with one "/" and holds no percent sign, query, fragment or control
// byte. Nearly every href of a listing is one, and a listing has thousands.
bool IsPlainPath(std::string_view href) {
  if (href.empty() || href[0] != '/' || href.starts_with("//")) return false;
  return std::none_of(href.begin(), href.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return c == '%' || c == '?' || c == '#' || b < 0x20 || b == 0x7f;
  });
}

// "CODE REASON", then ": DESCRIPTION" and " (ERROR)" as far as present.
Error StatusError(int code, const std::string& description, const XmlNode* error) {
  std::string text = StatusText(code);
  std::string err = error ? WriteXml(*error) : "";
  if (!description.empty()) {
    text += ": " + description;
    if (!err.empty()) text += " (" + err + ")";
  } else if (!err.empty()) {
    text += ": " + err;
  }
  return Error::Of(text);
}

// The code of a status line "HTTP/1.1 404 Not Found".
Result<int> ParseStatus(std::string_view line) {
  std::string_view s = Trim(line);
  size_t space = s.find(' ');
  std::string_view rest = space == std::string_view::npos ? "" : s.substr(space + 1);
  if (s.substr(0, 5) != "HTTP/" || rest.size() < 3 ||
      !std::all_of(rest.begin(), rest.begin() + 3, IsDigit) ||
      (rest.size() > 3 && rest[3] != ' ')) {
    return Errorf("webdav: malformed status line %q", line);
  }
  return (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
}

}  // namespace

std::string StatusText(int code) { return Format("%d %s", code, http::ReasonPhrase(code)); }

Error ResponseError(const http::Response& response) {
  std::string text = StatusText(response.status);
  std::string detail = Detail(response);
  if (!detail.empty()) text += ": " + detail;
  return Error::Of(text);
}

Error DavResponse::Err() const {
  if (code == 0 || (code >= 200 && code <= 299)) return Error();
  return StatusError(code, description, error);
}

Result<std::string> DavResponse::Path() const {
  if (Error e = Err(); !e.ok()) return e;
  return HrefPath();
}

Result<std::string> DavResponse::HrefPath() const {
  if (hrefs.size() != 1) {
    return Errorf("webdav: malformed response: expected exactly one href element, got %v", hrefs.size());
  }
  if (IsPlainPath(hrefs[0])) return hrefs[0];
  Result<url::Url> u = url::Parse(hrefs[0]);
  if (!u.ok()) return u.error();
  return u.value().path;
}

Error PropError(std::string_view ns, std::string_view name, const Error& cause) {
  return Errorf("property <%v %v>: %w", ns, name, cause);
}

PropRead ReadProp(const DavResponse& response, std::string_view ns, std::string_view name) {
  PropRead read;
  if (Error e = response.Err(); !e.ok()) {
    read.missing = response.code == 404;
    read.error = PropError(ns, name, e);
    return read;
  }
  for (const PropStat& ps : response.propstats) {
    const XmlNode* value = ps.prop ? ps.prop->Child(ns, name) : nullptr;
    if (value == nullptr) continue;
    if (ps.code != 200) {
      read.missing = ps.code == 404;
      read.error = PropError(ns, name, StatusError(ps.code, ps.description, ps.error));
      return read;
    }
    read.value = value;
    return read;
  }
  read.missing = true;
  read.error = PropError(ns, name, Errorf("%s: missing property", StatusText(404)));
  return read;
}

namespace {

// The root of a multi-status document must be DAV:multistatus.
Error CheckRoot(const XmlNode& root) {
  if (root.Is(kDav, "multistatus")) return Error();
  return Errorf("webdav: expected a multistatus element, got <%v %v>", root.ns, root.name);
}

// One DAV:response element; the result points into it.
Result<DavResponse> ReadResponse(const XmlNode& r) {
  DavResponse out;
  for (const XmlNode* href : r.Children(kDav, "href")) out.hrefs.emplace_back(Trim(href->Text()));
  if (const XmlNode* status = r.Child(kDav, "status")) {
    Result<int> code = ParseStatus(status->Text());
    if (!code.ok()) return code.error();
    out.code = code.value();
  }
  if (const XmlNode* d = r.Child(kDav, "responsedescription")) out.description = d->Text();
  out.error = r.Child(kDav, "error");
  for (const XmlNode* p : r.Children(kDav, "propstat")) {
    PropStat ps;
    ps.prop = p->Child(kDav, "prop");
    if (const XmlNode* status = p->Child(kDav, "status")) {
      Result<int> code = ParseStatus(status->Text());
      if (!code.ok()) return code.error();
      ps.code = code.value();
    }
    if (const XmlNode* d = p->Child(kDav, "responsedescription")) ps.description = d->Text();
    ps.error = p->Child(kDav, "error");
    out.propstats.push_back(std::move(ps));
  }
  return out;
}

}  // namespace

Error MultistatusStatusError(const http::Response& response) {
  if (response.status < 200 || response.status > 299) return ResponseError(response);
  if (response.status == 207) return Error();
  std::string reason = response.reason.empty() ? std::string(http::ReasonPhrase(response.status)) : response.reason;
  return Errorf("HTTP multi-status request failed: %v", Format("%d %s", response.status, reason));
}

Result<Multistatus> ReadMultistatus(const http::Response& response) {
  if (Error e = MultistatusStatusError(response); !e.ok()) return e;
  Result<XmlNode> doc = ParseXml(response.body);
  if (!doc.ok()) return doc.error();
  if (Error e = CheckRoot(doc.value()); !e.ok()) return e;
  Multistatus ms;
  auto root = std::make_shared<XmlNode>(std::move(doc.value()));
  ms.root = root;
  for (const XmlNode* r : root->Children(kDav, "response")) {
    Result<DavResponse> out = ReadResponse(*r);
    if (!out.ok()) return out.error();
    ms.responses.push_back(std::move(out.value()));
  }
  return ms;
}

MultistatusReader::MultistatusReader(ResponseHandler on_response)
    : reader_([on_response = std::move(on_response)](const XmlNode& root, XmlNode child) -> Error {
        if (Error e = CheckRoot(root); !e.ok()) return e;
        if (!child.Is(kDav, "response")) return Error();
        Result<DavResponse> response = ReadResponse(child);
        if (!response.ok()) return response.error();
        return on_response(response.value());
      }) {}

Error MultistatusReader::Finish() {
  Result<XmlNode> root = reader_.Finish();
  if (!root.ok()) return root.error();
  return CheckRoot(root.value());
}

}  // namespace ferrow::caldav
