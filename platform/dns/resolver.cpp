#include "platform/dns/resolver.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/text/format.h"

namespace ferrow::dns {

void OrderSrv(std::vector<Srv>& records, const RandomSource& random) {
  std::stable_sort(records.begin(), records.end(),
                   [](const Srv& a, const Srv& b) { return a.priority < b.priority; });
  std::vector<Srv> ordered;
  ordered.reserve(records.size());
  for (size_t begin = 0; begin < records.size();) {
    size_t end = begin;
    while (end < records.size() && records[end].priority == records[begin].priority) ++end;
    std::vector<Srv> group(records.begin() + begin, records.begin() + end);
    std::stable_partition(group.begin(), group.end(), [](const Srv& s) { return s.weight == 0; });
    while (!group.empty()) {
      uint32_t sum = 0;
      for (const Srv& s : group) sum += s.weight;
      uint32_t pick = random(sum);
      uint32_t running = 0;
      size_t chosen = group.size() - 1;
      for (size_t i = 0; i < group.size(); ++i) {
        running += group[i].weight;
        if (running >= pick) {
          chosen = i;
          break;
        }
      }
      ordered.push_back(group[chosen]);
      group.erase(group.begin() + chosen);
    }
    begin = end;
  }
  records = std::move(ordered);
}

namespace {

Error MalformedAnswer() { return Error::Of("malformed DNS answer"); }

// Calls on_record with every IN record of that type in the answer section;
// false from on_record or a record that does not parse fails the whole.
template <class OnRecord>
Error EachRecord(std::string_view message, ns_type type, OnRecord on_record) {
  if (message.size() > 65535) return MalformedAnswer();
  ns_msg msg;
  const auto* base = reinterpret_cast<const unsigned char*>(message.data());
  if (ns_initparse(base, static_cast<int>(message.size()), &msg) < 0) return MalformedAnswer();
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) < 0) return MalformedAnswer();
    if (ns_rr_type(rr) != type || ns_rr_class(rr) != ns_c_in) continue;
    if (!on_record(msg, rr)) return MalformedAnswer();
  }
  return Error();
}

}  // namespace

Result<std::vector<Srv>> ParseSrvAnswer(std::string_view message) {
  std::vector<Srv> records;
  Error e = EachRecord(message, ns_t_srv, [&](const ns_msg& msg, const ns_rr& rr) {
    const unsigned char* rdata = ns_rr_rdata(rr);
    if (ns_rr_rdlen(rr) < 7) return false;
    Srv srv;
    srv.priority = ns_get16(rdata);
    srv.weight = ns_get16(rdata + 2);
    srv.port = ns_get16(rdata + 4);
    char target[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rdata + 6, target, sizeof target) < 0) return false;
    srv.target = target;
    if (srv.target.empty() || srv.target.back() != '.') srv.target += '.';
    records.push_back(std::move(srv));
    return true;
  });
  if (!e.ok()) return e;
  return records;
}

Result<std::vector<std::string>> ParseTxtAnswer(std::string_view message) {
  std::vector<std::string> records;
  Error e = EachRecord(message, ns_t_txt, [&](const ns_msg&, const ns_rr& rr) {
    const unsigned char* p = ns_rr_rdata(rr);
    const unsigned char* end = p + ns_rr_rdlen(rr);
    std::string text;
    while (p < end) {
      size_t len = *p++;
      if (static_cast<size_t>(end - p) < len) return false;
      text.append(reinterpret_cast<const char*>(p), len);
      p += len;
    }
    records.push_back(std::move(text));
    return true;
  });
  if (!e.ok()) return e;
  return records;
}

namespace {

class SystemResolver final : public Resolver {
 public:
  SystemResolver(System& system, SystemResolverOptions options) : options_(std::move(options)) {
    if (!options_.random) options_.random = [&system](uint32_t max) { return system.Random(max); };
  }

  Lookup<std::vector<Srv>> LookupSrv(std::string_view name) override {
    Lookup<std::string> answer = Query(name, ns_t_srv);
    if (!answer.ok()) return Failed<std::vector<Srv>>(answer);
    Lookup<std::vector<Srv>> out;
    Result<std::vector<Srv>> records = ParseSrvAnswer(answer.records);
    if (!records.ok()) return Malformed<decltype(out.records)>(name);
    out.records = std::move(records.value());
    OrderSrv(out.records, options_.random);
    return out;
  }

  Lookup<std::vector<std::string>> LookupTxt(std::string_view name) override {
    Lookup<std::string> answer = Query(name, ns_t_txt);
    if (!answer.ok()) return Failed<std::vector<std::string>>(answer);
    Lookup<std::vector<std::string>> out;
    Result<std::vector<std::string>> records = ParseTxtAnswer(answer.records);
    if (!records.ok()) return Malformed<decltype(out.records)>(name);
    out.records = std::move(records.value());
    return out;
  }

 private:
  template <class T>
  static Lookup<T> Failed(Failure failure, Error error) {
    Lookup<T> out;
    out.failure = failure;
    out.error = std::move(error);
    return out;
  }
  template <class T>
  static Lookup<T> Failed(const Lookup<std::string>& answer) {
    return Failed<T>(answer.failure, answer.error);
  }
  template <class T>
  static Lookup<T> Malformed(std::string_view name) {
    return Failed<T>(Failure::kPermanent, Errorf("lookup %s: %s", name, MalformedAnswer()));
  }

  // Sends one query; its records are the answer message.
  Lookup<std::string> Query(std::string_view name, ns_type type) {
    struct __res_state state;
    std::memset(&state, 0, sizeof state);
    if (res_ninit(&state) != 0) {
      res_nclose(&state);
      return Failed<std::string>(Failure::kSystem, Errorf("lookup %s: cannot initialise the resolver", name));
    }
    if (!options_.nameserver.empty()) {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(options_.port);
      if (inet_pton(AF_INET, options_.nameserver.c_str(), &addr.sin_addr) != 1) {
        res_nclose(&state);
        return Failed<std::string>(Failure::kSystem,
                                   Errorf("lookup %s: invalid name server address %q", name, options_.nameserver));
      }
      state.nscount = 1;
      state.nsaddr_list[0] = addr;
    }
    std::string query(name);
    Lookup<std::string> answer;
    answer.records.resize(65536);
    errno = 0;
    int n = res_nquery(&state, query.c_str(), ns_c_in, type,
                       reinterpret_cast<unsigned char*>(answer.records.data()),
                       static_cast<int>(answer.records.size()));
    int h_error = state.res_h_errno;
    int saved_errno = errno;
    res_nclose(&state);
    if (n < 0) {
      switch (h_error) {
        case HOST_NOT_FOUND:
          return Failed<std::string>(Failure::kNotFound, Errorf("lookup %s: no such host", name));
        case NO_DATA:
          return Failed<std::string>(Failure::kNotFound, Errorf("lookup %s: no such record", name));
        case TRY_AGAIN:
          return Failed<std::string>(
              Failure::kTemporary, Errorf("lookup %s: temporary DNS failure (server failure or no answer)", name));
        case NO_RECOVERY:
          return Failed<std::string>(
              Failure::kPermanent,
              Errorf("lookup %s: non-recoverable DNS failure (refused or malformed query)", name));
        default:
          return Failed<std::string>(
              Failure::kSystem,
              Errorf("lookup %s: %s", name, saved_errno != 0 ? std::strerror(saved_errno) : "resolver failure"));
      }
    }
    answer.records.resize(static_cast<size_t>(std::min(n, 65535)));
    return answer;
  }

  SystemResolverOptions options_;
};

}  // namespace

std::unique_ptr<Resolver> NewSystemResolver(System& system, SystemResolverOptions options) {
  return std::make_unique<SystemResolver>(system, std::move(options));
}

}  // namespace ferrow::dns
