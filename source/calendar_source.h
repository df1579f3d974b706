// Opening the feed: IcsValue takes the -ics value apart once where the run
// starts, and CalendarSource opens the feed it names.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.h"
#include "platform/netrc/netrc.h"
#include "platform/system/system.h"
#include "platform/text/error.h"
#include "platform/url/url.h"

namespace ferrow::source {

// The largest feed read from a file or standard input; the HTTP client's
// body limit bounds a fetched one the same way.
inline constexpr size_t kMaxFeedSize = size_t{256} << 20;

struct SourceStream {
  enum class Kind {
    kNone,         // nothing to decode: the file or the body had zero bytes
    kStdin,        // standard input, not yet read (System::ReadStdin reads it)
    kBytes,        // the whole file or body
    kNotModified,  // a 304 to a conditional request: the feed is as the validators say
  };
  Kind kind = Kind::kNone;
  std::shared_ptr<const std::string> bytes;  // set for kBytes
  // The answer's validators (ETag and Last-Modified headers as they came),
  // for a fetched feed.
  std::string etag;
  std::string last_modified;
};

// The validators of an earlier answer, sent as If-None-Match and
// If-Modified-Since (each only when not empty); a 304 is then no error but
// kNotModified.
struct FeedValidators {
  std::string etag;
  std::string last_modified;
};

// The -ics value as given, as shown in messages and events (url::Brief: a
// URL as scheme, host and file name, without its user information, the rest
// of its path or its query, where a private feed keeps its secret; a file's
// path as given), and read as a URL reference, or why it is none; and the
// login a fetched feed is sent with, and whence it comes.
struct IcsValue {
  std::string text;
  std::string shown;
  Result<url::Url> url;
  std::optional<http::Login> login = std::nullopt;  // from netrc (user information in the URL wins)
  std::string login_note = "";       // "no credentials for "HOST" in netrc", ...
  // The name of the mirror the feed is read for (-name; "" for the unnamed
  // one), which its source-error event carries (see MakeSourceErrorEvent).
  std::string mirror = "";
};

// netrc: the entries of the -netrc file (none without one).
IcsValue ReadIcsValue(std::string_view text, const netrc::Netrc& netrc = {});

// Opens the feed named by the -ics value. Empty means standard input,
// passed over unread; an http or https URL (any letter case;
// webcal and webcals mean http and https) means one GET through the
// given Transport, its body read whole; anything
// without a scheme is a local file, read whole by its decoded path without
// query or fragment (no "~/" expansion). The result is a stream, or nothing
// (a zero-byte file or body), or an error, never both a stream and an error:
//   parse "TEXT": CAUSE          the text is no URL reference
//   unsupported URI: "TEXT"      another scheme (file, a of "a:b.ics", ...)
//   Get "URL": CAUSE             the request failed
//   http/404 Not Found           a status above 299, after the body was read
//   source calendar "URL": 401 Unauthorized (no credentials for "HOST" in netrc)
//                                a 401 or 403 answer, saying whether
//                                credentials were sent and whence
//   open PATH: CAUSE             the file cannot be read
//   read PATH: larger than 256 MiB   the file (or standard input) is too big
// Every URL shown in these texts is the feed's address as shown (see
// IcsValue::shown), the request's own failures included; the request itself
// carries the real address and credentials. A feed whose URL holds no
// user information is fetched with the login of the netrc machine entry of
// its host (host:port as written), when there is one.
// ask: the validators of a conditional request (a plain GET without them).
Result<SourceStream> CalendarSource(System& system, http::Transport& transport, const IcsValue& ics,
                                    const FeedValidators* ask = nullptr);

// Standard input read whole (kStdin becomes kBytes, or kNone for zero
// bytes), so that its bytes can be looked at before they are decoded; any
// other result as it is.
Result<SourceStream> ReadWhole(System& system, Result<SourceStream> opened);

}  // namespace ferrow::source
