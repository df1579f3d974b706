// Service discovery: a scripted resolver for the rules, and the system
// resolver against dnsmasq in a network namespace for the records as a real
// name server serves them.
#include "platform/caldav/discovery.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/platform/dns/dnsmasq.h"

namespace ferrow::caldav {
namespace {

class ScriptedResolver final : public dns::Resolver {
 public:
  std::map<std::string, dns::Lookup<std::vector<dns::Srv>>> srv;
  std::map<std::string, dns::Lookup<std::vector<std::string>>> txt;
  std::vector<std::string> asked;

  dns::Lookup<std::vector<dns::Srv>> LookupSrv(std::string_view name) override {
    asked.push_back("SRV " + std::string(name));
    auto it = srv.find(std::string(name));
    return it != srv.end() ? it->second : NotFound<std::vector<dns::Srv>>(name);
  }
  dns::Lookup<std::vector<std::string>> LookupTxt(std::string_view name) override {
    asked.push_back("TXT " + std::string(name));
    auto it = txt.find(std::string(name));
    return it != txt.end() ? it->second : NotFound<std::vector<std::string>>(name);
  }

  template <class T>
  static dns::Lookup<T> NotFound(std::string_view name) {
    dns::Lookup<T> l;
    l.failure = dns::Failure::kNotFound;
    l.error = Error::Of("lookup " + std::string(name) + ": no such host");
    return l;
  }
  template <class T>
  static dns::Lookup<T> Failed(dns::Failure f, std::string text) {
    dns::Lookup<T> l;
    l.failure = f;
    l.error = Error::Of(std::move(text));
    return l;
  }
};

const std::string kName = "_caldavs._tcp.example.com";

dns::Lookup<std::vector<dns::Srv>> Srv(std::vector<dns::Srv> records) {
  dns::Lookup<std::vector<dns::Srv>> l;
  l.records = std::move(records);
  return l;
}
dns::Lookup<std::vector<std::string>> Txt(std::vector<std::string> records) {
  dns::Lookup<std::vector<std::string>> l;
  l.records = std::move(records);
  return l;
}

TEST(Discovery, AsksSrvThenTxtOfTheTlsServiceOnly) {
  ScriptedResolver r;
  r.srv[kName] = Srv({{"dav.example.com.", 443, 0, 0}});
  Result<std::string> url = DiscoverService(r, "example.com");
  ASSERT_TRUE(url.ok()) << url.error().text();
  EXPECT_EQ(url.value(), "https://dav.example.com/.well-known/caldav");
  EXPECT_EQ(r.asked, (std::vector<std::string>{"SRV " + kName, "TXT " + kName}));
}

TEST(Discovery, Outcomes) {
  using F = dns::Failure;
  struct Case {
    const char* name;
    dns::Lookup<std::vector<dns::Srv>> srv;
    dns::Lookup<std::vector<std::string>> txt;
    std::string want;  // URL, or the error text
  } cases[] = {
      {"other_port", Srv({{"dav.example.com.", 8443, 0, 0}}), Txt({}),
       "https://dav.example.com:8443/.well-known/caldav"},
      {"first_record_taken", Srv({{"a.example.com.", 443, 0, 0}, {"b.example.com.", 80, 0, 0}}), Txt({}),
       "https://a.example.com/.well-known/caldav"},
      {"target_without_dot", Srv({{"dav.example.com", 443, 0, 0}}), Txt({}),
       "https://dav.example.com/.well-known/caldav"},
      {"path_key", Srv({{"dav.example.com.", 443, 0, 0}}), Txt({"path=/dav/"}), "https://dav.example.com/dav/"},
      {"txt_not_found", Srv({{"dav.example.com.", 443, 0, 0}}),
       ScriptedResolver::Failed<std::vector<std::string>>(F::kNotFound, "nx"),
       "https://dav.example.com/.well-known/caldav"},
      {"txt_permanent_failure_is_none", Srv({{"dav.example.com.", 443, 0, 0}}),
       ScriptedResolver::Failed<std::vector<std::string>>(F::kPermanent, "refused"),
       "https://dav.example.com/.well-known/caldav"},
      {"no_records", Srv({}), Txt({}), "webdav: domain doesn't have an SRV record"},
      {"srv_not_found", ScriptedResolver::Failed<std::vector<dns::Srv>>(F::kNotFound, "nx"), Txt({}),
       "webdav: domain doesn't have an SRV record"},
      {"srv_temporary", ScriptedResolver::Failed<std::vector<dns::Srv>>(F::kTemporary, "lookup x: try again"),
       Txt({}), "lookup x: try again"},
      {"srv_system", ScriptedResolver::Failed<std::vector<dns::Srv>>(F::kSystem, "lookup x: no resolver"),
       Txt({}), "lookup x: no resolver"},
      {"txt_temporary", Srv({{"dav.example.com.", 443, 0, 0}}),
       ScriptedResolver::Failed<std::vector<std::string>>(F::kTemporary, "lookup y: try again"),
       "lookup y: try again"},
      {"root_target", Srv({{".", 443, 0, 0}}), Txt({}), "webdav: empty target in SRV record"},
      {"no_path_key", Srv({{"dav.example.com.", 443, 0, 0}}), Txt({"v=1"}),
       "webdav: TXT record for _caldavs._tcp.example.com does not contain the path key"},
      {"path_key_case_counts", Srv({{"dav.example.com.", 443, 0, 0}}), Txt({"PATH=/dav/"}),
       "webdav: TXT record for _caldavs._tcp.example.com does not contain the path key"},
      {"empty_path", Srv({{"dav.example.com.", 443, 0, 0}}), Txt({"path="}),
       "webdav: empty path for _caldavs._tcp.example.com TXT record"},
      {"two_txt", Srv({{"dav.example.com.", 443, 0, 0}}), Txt({"path=/a/", "path=/b/"}),
       "webdav: more than one entry found on _caldavs._tcp.example.com discovery TXT record"},
  };
  for (const Case& c : cases) {
    ScriptedResolver r;
    r.srv[kName] = c.srv;
    r.txt[kName] = c.txt;
    Result<std::string> url = DiscoverService(r, "example.com");
    EXPECT_EQ(url.ok() ? url.value() : url.error().text(), c.want) << c.name;
  }
}

// The same rules through a real name server and the C library's resolver.
TEST(Discovery, AgainstDnsmasq) {
  std::string skip, error;
  auto ns = testing::DnsmasqNamespace::Start(
      {"--srv-host=_caldavs._tcp.std.test,dav.std.test,443",
       "--srv-host=_caldavs._tcp.port.test,dav.port.test,8443",
       "--txt-record=_caldavs._tcp.port.test,path=/dav/",
       "--srv-host=_caldavs._tcp.empty.test,dav.empty.test,443",
       "--txt-record=_caldavs._tcp.empty.test,path=",
       "--srv-host=_caldavs._tcp.nokey.test,dav.nokey.test,443",
       "--txt-record=_caldavs._tcp.nokey.test,dav=/x/",
       "--srv-host=_caldavs._tcp.two.test,dav.two.test,443",
       "--txt-record=_caldavs._tcp.two.test,path=/a/",
       "--txt-record=_caldavs._tcp.two.test,path=/b/",
       "--srv-host=_caldavs._tcp.split.test,dav.split.test,443",
       "--txt-record=_caldavs._tcp.split.test,path=/sp,lit/",
       "--srv-host=_caldavs._tcp.root.test,.,443",
       "--host-record=nosrv.test,127.0.0.3"},
      &skip, &error);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_TRUE(ns) << error;
  auto resolver = ns->NewResolver();
  struct Case {
    const char* domain;
    std::string want;
  } cases[] = {
      // dnsmasq serves targets fully qualified; the dot does not reach the URL.
      {"std.test", "https://dav.std.test/.well-known/caldav"},
      {"port.test", "https://dav.port.test:8443/dav/"},
      {"empty.test", "webdav: empty path for _caldavs._tcp.empty.test TXT record"},
      {"nokey.test", "webdav: TXT record for _caldavs._tcp.nokey.test does not contain the path key"},
      {"two.test", "webdav: more than one entry found on _caldavs._tcp.two.test discovery TXT record"},
      // One record of two strings reads as their join.
      {"split.test", "https://dav.split.test/split/"},
      {"root.test", "webdav: empty target in SRV record"},
      {"nosrv.test", "webdav: domain doesn't have an SRV record"},
      {"nosuch.test", "webdav: domain doesn't have an SRV record"},
  };
  ASSERT_TRUE(ns->Run([&] {
    for (const Case& c : cases) {
      Result<std::string> url = DiscoverService(*resolver, c.domain);
      EXPECT_EQ(url.ok() ? url.value() : url.error().text(), c.want) << c.domain;
    }
  }));
}

}  // namespace
}  // namespace ferrow::caldav
