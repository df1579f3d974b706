#include "source/calendar_source.h"

#include "platform/text/format.h"
#include "platform/url/url.h"

namespace ferrow::source {
namespace {

Result<SourceStream> Stream(std::string bytes) {
  SourceStream stream;
  if (!bytes.empty()) {
    stream.kind = SourceStream::Kind::kBytes;
    stream.bytes = std::make_shared<const std::string>(std::move(bytes));
  }
  return stream;
}

Result<SourceStream> Fetch(http::Transport& transport, const url::Url& feed, const IcsValue& ics,
                           const FeedValidators* ask) {
  // A plain GET: no body, and no header of our own but the validators of a
  // conditional request.
  http::Request request{"GET", feed.String(), {}, {}};
  if (ask && !ask->etag.empty()) request.headers.push_back({"If-None-Match", ask->etag});
  if (ask && !ask->last_modified.empty()) request.headers.push_back({"If-Modified-Since", ask->last_modified});
  request.login = ics.login;
  request.shown_url = ics.shown;
  Result<http::Response> answer = transport.Do(request);
  if (!answer.ok()) return answer.error();
  http::Response& response = answer.value();
  if (response.status == 304 && ask && (!ask->etag.empty() || !ask->last_modified.empty())) {
    return SourceStream{SourceStream::Kind::kNotModified, nullptr, ask->etag, ask->last_modified};
  }
  // A status above 299 wins over a body that failed to read.
  if (response.status == 401 || response.status == 403) {
    return Errorf("source calendar %q: %d %s (%s)", ics.shown, response.status, http::ReasonPhrase(response.status),
                  ics.login_note);
  }
  if (response.status > 299) return Errorf("http/%d %s", response.status, http::ReasonPhrase(response.status));
  if (!response.body_error.ok()) return response.body_error;
  Result<SourceStream> stream = Stream(std::move(response.body));
  stream.value().etag = std::string(http::GetHeader(response.headers, "ETag"));
  stream.value().last_modified = std::string(http::GetHeader(response.headers, "Last-Modified"));
  return stream;
}

}  // namespace

IcsValue ReadIcsValue(std::string_view text, const netrc::Netrc& netrc) {
  IcsValue ics{std::string(text), url::Brief(text), url::Parse(text), std::nullopt, ""};
  if (!ics.url.ok() || ics.url.value().host.empty()) return ics;
  const url::Url& u = ics.url.value();
  if (u.has_user) {
    ics.login_note = "credentials from the URL were sent";
    return ics;
  }
  netrc::HostLogin found = netrc::LoginFor(netrc, u.host, "", nullptr);
  if (!found.login) {
    ics.login_note = found.why_not;
    return ics;
  }
  ics.login = http::Login{found.login->login, found.login->password};
  ics.login_note = Format("credentials for %q from netrc were sent", u.host);
  return ics;
}

Result<SourceStream> CalendarSource(System& system, http::Transport& transport, const IcsValue& ics,
                                    const FeedValidators* ask) {
  if (ics.text.empty()) return SourceStream{SourceStream::Kind::kStdin, nullptr, "", ""};

  if (!ics.url.ok()) return ics.url.error();
  url::Url feed = ics.url.value();

  // webcal and webcals are how publishers link a feed for calendar
  // programs to subscribe to; the feed itself is served over http and https.
  if (feed.scheme == "webcal") feed.scheme = "http";
  if (feed.scheme == "webcals") feed.scheme = "https";
  if (feed.scheme == "http" || feed.scheme == "https") return Fetch(transport, feed, ics, ask);
  if (!feed.scheme.empty()) return Errorf("unsupported URI: %q", ics.shown);

  Result<std::string> content = system.ReadFile(feed.path, kMaxFeedSize);
  if (!content.ok()) return content.error();
  return Stream(std::move(content.value()));
}

Result<SourceStream> ReadWhole(System& system, Result<SourceStream> opened) {
  if (!opened.ok() || opened.value().kind != SourceStream::Kind::kStdin) return opened;
  Result<std::string> input = system.ReadStdin(kMaxFeedSize);
  if (!input.ok()) return input.error();
  return Stream(std::move(input.value()));
}

}  // namespace ferrow::source
