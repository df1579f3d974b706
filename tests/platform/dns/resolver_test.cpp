#include "platform/dns/resolver.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/platform/dns/dnsmasq.h"

namespace ferrow::dns {
namespace {

Srv S(const char* target, uint16_t priority, uint16_t weight) {
  return Srv{target, 443, priority, weight};
}

std::vector<std::string> Targets(const std::vector<Srv>& records) {
  std::vector<std::string> out;
  for (const Srv& s : records) out.push_back(s.target);
  return out;
}

// A random source that returns the scripted numbers in turn and records the
// bounds it was asked for.
struct Script {
  explicit Script(std::vector<uint32_t> n = {}) : numbers(std::move(n)) {}
  std::vector<uint32_t> numbers;
  std::vector<uint32_t> bounds;
  size_t next = 0;
  RandomSource Source() {
    return [this](uint32_t max) {
      bounds.push_back(max);
      uint32_t n = next < numbers.size() ? numbers[next++] : 0;
      return n > max ? max : n;
    };
  }
};

TEST(OrderSrv, LowestPriorityFirstWhateverTheWeight) {
  std::vector<Srv> records = {S("c.", 30, 0), S("a.", 10, 0), S("b.", 20, 65535)};
  Script random;
  OrderSrv(records, random.Source());
  EXPECT_EQ(Targets(records), (std::vector<std::string>{"a.", "b.", "c."}));
}

TEST(OrderSrv, WeightedChoiceWithinPriorityWithZeroWeightsFirst) {
  // Running sums over [z(0), a(10), b(30)] are 0, 10, 40. A draw of 25
  // picks b, then over [z(0), a(10)] a draw of 0 picks z, then a is left.
  std::vector<Srv> records = {S("a.", 1, 10), S("z.", 1, 0), S("b.", 1, 30), S("later.", 2, 5)};
  Script random({25, 0, 0, 0});
  OrderSrv(records, random.Source());
  EXPECT_EQ(Targets(records), (std::vector<std::string>{"b.", "z.", "a.", "later."}));
  EXPECT_EQ(random.bounds, (std::vector<uint32_t>{40, 10, 10, 5}));
}

TEST(OrderSrv, DrawAtRunningSumBoundaryTakesThatRecord) {
  std::vector<Srv> records = {S("a.", 0, 10), S("b.", 0, 10)};
  Script random({10});
  OrderSrv(records, random.Source());
  EXPECT_EQ(Targets(records), (std::vector<std::string>{"a.", "b."}));
  records = {S("a.", 0, 10), S("b.", 0, 10)};
  Script high({11});
  OrderSrv(records, high.Source());
  EXPECT_EQ(Targets(records), (std::vector<std::string>{"b.", "a."}));
}

TEST(OrderSrv, HeavierRecordComesFirstMoreOften) {
  // With the real generator, weight 90 against 10 leads about 90 times in 100.
  int heavy_first = 0;
  for (int i = 0; i < 400; ++i) {
    std::vector<Srv> records = {S("light.", 0, 10), S("heavy.", 0, 90)};
    auto resolver_random = [](uint32_t max) { return static_cast<uint32_t>(std::rand()) % (max + 1); };
    OrderSrv(records, resolver_random);
    if (records[0].target == "heavy.") ++heavy_first;
  }
  EXPECT_GT(heavy_first, 300);
  EXPECT_LT(heavy_first, 400);
}

// A DNS answer message with one answer record of the root name.
std::string Message(uint16_t type, const std::string& rdata, uint16_t rdlength) {
  std::string m("\x12\x34\x81\x80\0\0\0\x01\0\0\0\0", 12);
  m += std::string("\0", 1);                                   // name: the root
  m += std::string{0, static_cast<char>(type), 0, 1};           // type, class IN
  m += std::string("\0\0\x0e\x10", 4);                         // TTL
  m += std::string{static_cast<char>(rdlength >> 8), static_cast<char>(rdlength & 0xff)};
  return m + rdata;
}

TEST(ParseAnswer, RecordsAndMalformedMessages) {
  const std::string srv_rdata = std::string("\0\x0a\0\x05\x01\xbb", 6) + "\x03" + "dav" + "\x07" + "example" +
                                "\x03" + "com" + std::string("\0", 1);
  Result<std::vector<Srv>> srv = ParseSrvAnswer(Message(33, srv_rdata, static_cast<uint16_t>(srv_rdata.size())));
  ASSERT_TRUE(srv.ok()) << srv.error().text();
  EXPECT_EQ(srv.value(), (std::vector<Srv>{Srv{"dav.example.com.", 443, 10, 5}}));

  const std::string txt_rdata = "\x05path=\x05/dav/";
  Result<std::vector<std::string>> txt = ParseTxtAnswer(Message(16, txt_rdata, 12));
  ASSERT_TRUE(txt.ok()) << txt.error().text();
  EXPECT_EQ(txt.value(), (std::vector<std::string>{"path=/dav/"}));
  // A record of another type is passed over.
  EXPECT_TRUE(ParseTxtAnswer(Message(33, srv_rdata, static_cast<uint16_t>(srv_rdata.size()))).value().empty());

  const std::string malformed[] = {
      "",
      std::string("\0", 1),
      Message(33, srv_rdata, static_cast<uint16_t>(srv_rdata.size() + 1)),  // record runs past the end
      Message(33, srv_rdata.substr(0, 5), 5),                              // too short for SRV
      Message(33, srv_rdata.substr(0, 10), 10),                            // target cut
      Message(16, "\x09path", 5),                                          // string runs past its record
  };
  for (const std::string& m : malformed) {
    EXPECT_EQ(ParseSrvAnswer(m).error().text() + ParseTxtAnswer(m).error().text() != "", true) << m.size();
  }
  EXPECT_EQ(ParseTxtAnswer(Message(16, "\x09path", 5)).error().text(), "malformed DNS answer");
  EXPECT_EQ(ParseSrvAnswer(Message(33, srv_rdata.substr(0, 5), 5)).error().text(), "malformed DNS answer");
}

TEST(SystemResolver, NoNameServerAnsweringIsATemporaryFailure) {
  // Nothing listens on this loopback port: the query is refused at once.
  setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
  auto resolver = NewSystemResolver(RealSystem(), {.nameserver = "127.0.0.1", .port = 9, .random = {}});
  Lookup<std::vector<Srv>> r = resolver->LookupSrv("_caldavs._tcp.example.test");
  unsetenv("RES_OPTIONS");
  EXPECT_EQ(r.failure, Failure::kTemporary) << r.error.text();
  EXPECT_EQ(r.error.text().rfind("lookup _caldavs._tcp.example.test: ", 0), 0u) << r.error.text();
}

TEST(SystemResolver, BadNameServerAddressIsNoDnsFailure) {
  auto resolver = NewSystemResolver(RealSystem(), {.nameserver = "not-an-address", .port = 53, .random = {}});
  auto r = resolver->LookupTxt("a.test");
  EXPECT_EQ(r.failure, Failure::kSystem);
}

TEST(SystemResolver, AgainstDnsmasq) {
  std::string skip, error;
  auto ns = testing::DnsmasqNamespace::Start(
      {"--srv-host=_caldavs._tcp.a.test,dav.a.test,8443,10,5",
       "--srv-host=_caldavs._tcp.a.test,first.a.test,443,5,0",
       "--srv-host=_caldavs._tcp.root.test,.,443",
       "--txt-record=_caldavs._tcp.a.test,path=/dav/,more",
       "--txt-record=_caldavs._tcp.a.test,second",
       "--host-record=plain.test,127.0.0.2"},
      &skip, &error);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_TRUE(ns) << error;
  auto resolver = ns->NewResolver();
  ASSERT_TRUE(ns->Run([&] {
    auto srv = resolver->LookupSrv("_caldavs._tcp.a.test");
    ASSERT_TRUE(srv.ok()) << srv.error.text();
    EXPECT_EQ(srv.records, (std::vector<Srv>{{"first.a.test.", 443, 5, 0}, {"dav.a.test.", 8443, 10, 5}}));

    auto root = resolver->LookupSrv("_caldavs._tcp.root.test");
    ASSERT_TRUE(root.ok()) << root.error.text();
    ASSERT_EQ(root.records.size(), 1u);
    EXPECT_EQ(root.records[0].target, ".");

    auto txt = resolver->LookupTxt("_caldavs._tcp.a.test");
    ASSERT_TRUE(txt.ok()) << txt.error.text();
    std::sort(txt.records.begin(), txt.records.end());
    EXPECT_EQ(txt.records, (std::vector<std::string>{"path=/dav/more", "second"}));

    auto nxdomain = resolver->LookupSrv("_caldavs._tcp.nosuch.test");
    EXPECT_EQ(nxdomain.failure, Failure::kNotFound);
    EXPECT_EQ(nxdomain.error.text(), "lookup _caldavs._tcp.nosuch.test: no such host");

    auto nodata = resolver->LookupTxt("plain.test");
    EXPECT_EQ(nodata.failure, Failure::kNotFound);
    EXPECT_EQ(nodata.error.text(), "lookup plain.test: no such record");

    // dnsmasq refuses names it has no upstream for; the C library moves on to
    // the next server and, with none left, reports a temporary failure.
    auto refused = resolver->LookupSrv("_caldavs._tcp.elsewhere.example");
    EXPECT_EQ(refused.failure, Failure::kTemporary) << refused.error.text();
  }));
}

}  // namespace
}  // namespace ferrow::dns
