// DiscoverService: finds the CalDAV service of a domain after RFC 6764, over
// TLS only: host and port from the first SRV record of _caldavs._tcp.DOMAIN
// (in RFC 2782 order), the context path from the TXT record of the same name
// ("path=/dav/"), "/.well-known/caldav" without one. Returns an https URL,
// without a port when the port is 443. A temporary DNS failure, or an error
// that is no DNS failure, fails with its own text; a name or record that does
// not exist counts as no records. Other failures: "webdav: domain doesn't
// have an SRV record", "webdav: empty target in SRV record", "webdav: TXT
// record for NAME does not contain the path key", "webdav: empty path for
// NAME TXT record", "webdav: more than one entry found on NAME discovery TXT
// record".
#pragma once

#include <string>
#include <string_view>

#include "platform/dns/resolver.h"
#include "platform/text/error.h"

namespace ferrow::caldav {

Result<std::string> DiscoverService(dns::Resolver& resolver, std::string_view domain);

}  // namespace ferrow::caldav
