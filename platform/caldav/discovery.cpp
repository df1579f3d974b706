#include "platform/caldav/discovery.h"

#include "platform/text/format.h"
#include "platform/url/url.h"

namespace ferrow::caldav {
namespace {

// Whether a failed lookup ends discovery (else it counts as no records).
template <class T>
bool Fatal(const dns::Lookup<T>& lookup) {
  return lookup.failure == dns::Failure::kTemporary || lookup.failure == dns::Failure::kSystem;
}

}  // namespace

Result<std::string> DiscoverService(dns::Resolver& resolver, std::string_view domain) {
  const std::string service = "caldav";
  const std::string name = Format("_%ss._tcp.%s", service, domain);

  dns::Lookup<std::vector<dns::Srv>> srv = resolver.LookupSrv(name);
  if (!srv.ok() && Fatal(srv)) return srv.error;
  if (!srv.ok() || srv.records.empty()) return Error::Of("webdav: domain doesn't have an SRV record");
  const dns::Srv& first = srv.records.front();
  std::string target = first.target;
  if (!target.empty() && target.back() == '.') target.pop_back();
  if (target.empty()) return Error::Of("webdav: empty target in SRV record");

  dns::Lookup<std::vector<std::string>> txt = resolver.LookupTxt(name);
  if (!txt.ok() && Fatal(txt)) return txt.error;
  std::string path = "/.well-known/" + service;
  if (txt.ok() && txt.records.size() > 1) {
    return Errorf("webdav: more than one entry found on %s discovery TXT record", name);
  }
  if (txt.ok() && txt.records.size() == 1) {
    std::string_view text = txt.records[0];
    if (text.substr(0, 5) != "path=") {
      return Errorf("webdav: TXT record for %s does not contain the path key", name);
    }
    path = std::string(text.substr(5));
    if (path.empty()) return Errorf("webdav: empty path for %s TXT record", name);
  }

  url::Url u;
  u.scheme = "https";
  u.host = first.port == 443 ? target : Format("%s:%d", target, first.port);
  u.path = path;
  return u.String();
}

}  // namespace ferrow::caldav
