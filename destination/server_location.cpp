#include "destination/server_location.h"

#include "platform/caldav/discovery.h"
#include "platform/text/ascii.h"
#include "platform/url/url.h"

namespace ferrow::destination {
namespace {

// Permission bits as chmod writes them: "0644".
std::string OctalMode(unsigned mode) {
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i, mode >>= 3) out[static_cast<size_t>(i)] = static_cast<char>('0' + (mode & 7));
  return out;
}

}  // namespace

Result<std::string> ServerUrl(std::string_view caldav, dns::Resolver& resolver, log::Logger& progress) {
  Result<url::Url> u = url::Parse(caldav);
  if (!u.ok()) return Errorf("invalid CalDAV URL: %s", u.error());
  if (!u.value().scheme.empty() || !u.value().host.empty()) return std::string(caldav);
  if (u.value().path.empty()) return std::string(caldav);
  if (u.value().path.find('/') != std::string::npos) {
    return Errorf("malformed CalDAV URL: %s", url::Redact(caldav));
  }
  const std::string& host = u.value().path;
  progress.Printf("Discovering CalDAV service for host: %q", host);
  Result<std::string> discovered = caldav::DiscoverService(resolver, host);
  if (!discovered.ok()) return Errorf("discovery error: %s", discovered.error());
  if (discovered.value().empty()) return std::string(caldav);
  return discovered.value();
}

Result<ServerLocation> Credentials(std::string server_url, std::string_view netrc, const PathExpander& expand,
                                   System& system, log::Logger& progress, log::Logger& standard) {
  ServerLocation location;
  location.url = std::move(server_url);
  if (netrc.empty()) return location;

  Result<std::string> path = expand(netrc);
  if (!path.ok()) return path.error();
  progress.Printf("Reading netrc: %q", netrc);
  Result<std::string> text = system.ReadFile(path.value(), kMaxNetrcSize);
  if (!text.ok()) return text.error();
  // Passwords in a file others may read are not secret: the file is still
  // used, with a word about it.
  WarnOfOpenMode(system, path.value(), "netrc file", standard);
  Result<netrc::Netrc> entries = netrc::Parse(text.value());
  if (!entries.ok()) return Errorf("netrc file %q: %s", path.value(), entries.error());
  location.netrc = std::move(entries.value());

  Result<url::Url> u = url::Parse(location.url);
  if (!u.ok()) return u.error();
  const std::string& key = u.value().host;
  const netrc::Entry* entry = location.netrc.Find(key);
  if (entry == nullptr) return Errorf("missing netrc credentials for host %q", key);
  location.login = entry->login;
  location.password = entry->password;
  return location;
}

Error GrantLogin(http::LoginTransport& transport, const ServerLocation& server, std::string_view url) {
  if (transport.Granted(url)) return Error();
  Result<url::Url> to = url::Parse(url);
  if (!to.ok()) return to.error();
  Result<url::Url> from = url::Parse(server.url);
  if (!from.ok()) return from.error();
  if (from.value().scheme == "https" && to.value().scheme != "https") {
    return Errorf("refusing to follow %q from https to http", url::Redact(url));
  }
  if (!server.bearer.empty()) {
    if (!EqualFold(to.value().host, from.value().host)) {
      return Errorf("not sending credentials to %q: the access token is for %q alone", to.value().host,
                    from.value().host);
    }
    transport.Grant(url, http::Login{"", "", server.bearer});
    return Error();
  }
  const netrc::Entry given{from.value().host, server.login, server.password};
  netrc::HostLogin login = netrc::LoginFor(server.netrc, to.value().host, from.value().host, &given);
  if (!login.login) return Errorf("not sending credentials to %q: %s", to.value().host, login.why_not);
  transport.Grant(url, http::Login{login.login->login, login.login->password});
  return Error();
}

void WarnOfOpenMode(System& system, const std::string& path, std::string_view what, log::Logger& standard) {
  if (Result<unsigned> mode = system.FileMode(path); mode.ok() && (mode.value() & 077) != 0) {
    standard.Printf("warning: %s %q can be read or written by group or others (mode %s); chmod 600 it", what, path,
                    OctalMode(mode.value()));
  }
}

Result<ServerLocation> LocateServer(std::string_view caldav, std::string_view netrc, const PathExpander& expand,
                                    System& system, dns::Resolver& resolver, log::Logger& progress,
                                    log::Logger& standard) {
  Result<std::string> url = ServerUrl(caldav, resolver, progress);
  if (!url.ok()) return url.error();
  return Credentials(std::move(url.value()), netrc, expand, system, progress, standard);
}

}  // namespace ferrow::destination
