// Server location and credentials: turns the -caldav value into the server
// URL every CalDAV request is resolved against (taken as it is when it has a
// scheme or a host, else found by DNS service discovery for a bare host
// name), and finds the login and password for that server's host in the
// netrc file named by -netrc.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/dns/resolver.h"
#include "platform/http/auth.h"
#include "platform/log/logger.h"
#include "platform/netrc/netrc.h"
#include "platform/system/system.h"
#include "platform/text/error.h"

namespace ferrow::destination {

// The largest netrc file read ("read PATH: larger than 1 MiB" past it).
inline constexpr size_t kMaxNetrcSize = size_t{1} << 20;

struct ServerLocation {
  std::string url;  // the server URL
  std::string login;
  std::string password;
  // The netrc file's entries (none without -netrc): the logins of the feed's
  // host and of other hosts the server sends the run to.
  netrc::Netrc netrc;
  // With -oauth, the access token (see access_token.h) in place of login and
  // password: sent to the server's own host alone.
  std::string bearer;
};

// Expands a leading "~/" of a path (the frame's ExpandPath), passed in by main.
using PathExpander = std::function<Result<std::string>(std::string_view path)>;

// The server URL from the -caldav value. Prints "Discovering CalDAV service
// for host: %q" on progress before a discovery.
Result<std::string> ServerUrl(std::string_view caldav, dns::Resolver& resolver, log::Logger& progress);

// The credentials for the server URL from the netrc file named by netrc (both
// empty when netrc is empty, and no file is read). Prints "Reading netrc: %q"
// with the value as given. The key is the URL's host with its port as
// written; the first machine entry of that exact name counts, else the
// default entry. A file that group or others may read or write is still
// used, after the line "warning: netrc file %q can be read or written by
// group or others (mode 0644); chmod 600 it" on standard (the expanded path).
// A syntax error reads "netrc file %q: line N: MESSAGE", quoting no word of
// the file.
Result<ServerLocation> Credentials(std::string server_url, std::string_view netrc, const PathExpander& expand,
                                   System& system, log::Logger& progress, log::Logger& standard);

// Grants transport the login for the origin of url, a host the server's
// answers lead to (see netrc::LoginFor: its own netrc entry, else the
// server's login when both share a registrable domain). Where neither holds,
// nothing is granted and the error reads "not sending credentials to %q:
// WHY", naming the host. An https server never sends the run on to http:
// "refusing to follow %q from https to http". An access token (bearer) goes
// to the server's host alone: "not sending credentials to %q: the access
// token is for %q alone".
Error GrantLogin(http::LoginTransport& transport, const ServerLocation& server, std::string_view url);

// Says on standard, when group or others may read or write the file at
// path: "warning: WHAT %q can be read or written by group or others (mode
// 0644); chmod 600 it" (what: "netrc file", "token file").
void WarnOfOpenMode(System& system, const std::string& path, std::string_view what, log::Logger& standard);

// Both steps, in order. Each failure comes back as the exact text of the
// run's fatal line, in the order the steps run:
//   "invalid CalDAV URL: %s"      -caldav does not parse
//   "malformed CalDAV URL: %s"    no scheme, no host, and a "/" in the path
//   "discovery error: %s"         service discovery failed
//   the path expansion's, the netrc reader's or the URL parser's own text
//   "missing netrc credentials for host %q"
Result<ServerLocation> LocateServer(std::string_view caldav, std::string_view netrc, const PathExpander& expand,
                                    System& system, dns::Resolver& resolver, log::Logger& progress,
                                    log::Logger& standard);

}  // namespace ferrow::destination
