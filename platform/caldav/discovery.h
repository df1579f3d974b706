// DiscoverService: the CalDAV service of a domain after RFC 6764, over TLS
// only. The first SRV record of _caldavs._tcp.DOMAIN (in RFC 2782 order)
// gives host and port, the TXT record of the same name the context path
// ("path=/dav/"); without a TXT record the path is "/.well-known/caldav". The
// result is an https URL, without a port when the port is 443.
//
// A temporary DNS failure, or an error that is no DNS failure, fails
// discovery with its own text; any other DNS failure (a name or record that
// does not exist) counts as no records. Other failures:
//   "webdav: domain doesn't have an SRV record"
//   "webdav: empty target in SRV record"
//   "webdav: TXT record for NAME does not contain the path key"
//   "webdav: empty path for NAME TXT record"
//   "webdav: more than one entry found on NAME discovery TXT record"
#pragma once

#include <string>
#include <string_view>

#include "platform/dns/resolver.h"
#include "platform/text/error.h"

namespace ferrow::caldav {

Result<std::string> DiscoverService(dns::Resolver& resolver, std::string_view domain);

}  // namespace ferrow::caldav
