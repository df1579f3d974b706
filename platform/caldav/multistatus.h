// Reading WebDAV answers: the error of an answer outside 2xx with its detail,
// the 207 multi-status document, its responses and their property-status
// groups, and the reading of one property of a response.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/caldav/xml.h"
#include "platform/http/http.h"
#include "platform/text/error.h"

namespace ferrow::caldav {

// "404 Not Found": the code, a space and its standard reason phrase ("599 "
// for a code without one).
std::string StatusText(int code);

// Returns the error of an answer whose status is outside 2xx: "CODE REASON"
// with the standard reason phrase of the code ("" for a code that has none,
// so "599 : DETAIL"), then ": DETAIL" when the answer has one (the DAV:error
// element written back for an XML body, the first 1024 bytes of a text body
// trimmed, " […]" when cut).
Error ResponseError(const http::Response& response);

struct PropStat {
  int code = 0;
  const XmlNode* prop = nullptr;
  std::string description;
  const XmlNode* error = nullptr;
};

struct DavResponse {
  std::vector<std::string> hrefs;  // as written, white space trimmed
  int code = 0;                    // 0 when the response has no status
  std::string description;
  const XmlNode* error = nullptr;
  std::vector<PropStat> propstats;

  // The error of a status outside 2xx (none when there is no status).
  Error Err() const;
  // The path of the one href, percent-decoded; fails on an error status or
  // on another number of hrefs than one ("webdav: malformed response:
  // expected exactly one href element, got N").
  Result<std::string> Path() const;
  // The same whatever the status (a sync-collection answer names a removed
  // member with a 404).
  Result<std::string> HrefPath() const;
};

// One property as read from a response: the element (value), or missing
// (status 404, so the caller may treat it as absent; its error reads
// "property <NS NAME>: 404 Not Found: missing property"), or another error.
struct PropRead {
  const XmlNode* value = nullptr;
  bool missing = false;
  Error error;  // "property <NS NAME>: CAUSE"; set also when missing
};
PropRead ReadProp(const DavResponse& response, std::string_view ns, std::string_view name);
// The error of a failed read of that property: "property <NS NAME>: CAUSE".
Error PropError(std::string_view ns, std::string_view name, const Error& cause);

struct Multistatus {
  std::shared_ptr<const XmlNode> root;  // the responses point into it
  std::vector<DavResponse> responses;
};

// The multi-status document of an answer that must be a 207.
Result<Multistatus> ReadMultistatus(const http::Response& response);

// The error of an answer that should be a 207 and is not: ResponseError
// outside 2xx, "HTTP multi-status request failed: ..." for another 2xx.
Error MultistatusStatusError(const http::Response& response);

// Reads a multi-status body as it arrives (Feed, then Finish) and passes each
// response to on_response as soon as it ends; the response and the XML it
// points into are dropped after the call. An error of on_response stops the
// reading and is the reader's error. Errors as ReadMultistatus's.
class MultistatusReader {
 public:
  using ResponseHandler = std::function<Error(const DavResponse& response)>;

  explicit MultistatusReader(ResponseHandler on_response);

  Error Feed(std::string_view piece) { return reader_.Feed(piece); }
  Error Finish();

 private:
  XmlReader reader_;
};

}  // namespace ferrow::caldav
