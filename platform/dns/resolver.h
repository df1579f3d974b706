// Resolver: DNS lookups of SRV and TXT records, the one seam through which
// ferrow reaches DNS. The system resolver (NewSystemResolver) asks the name
// servers of /etc/resolv.conf through the C library (res_nquery); tests pass
// in their own Resolver, or point the system one at a name server of theirs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/system.h"
#include "platform/text/error.h"

namespace ferrow::dns {

struct Srv {
  std::string target;  // fully qualified, with its trailing "." ("dav.example.com.")
  uint16_t port = 0;
  uint16_t priority = 0;
  uint16_t weight = 0;

  bool operator==(const Srv&) const = default;
};

// A lookup either succeeds with its records (possibly none) or fails with a
// Failure that tells apart a name or record that does not exist (kNotFound),
// a temporary failure (kTemporary: SERVFAIL, a time-out), any other DNS
// failure (kPermanent: REFUSED, FORMERR, a malformed answer) and an error
// that is no DNS failure at all (kSystem: the resolver could not start).
// The error texts read "lookup NAME: CAUSE".
enum class Failure { kNone, kNotFound, kTemporary, kPermanent, kSystem };

template <class T>
struct Lookup {
  T records{};
  Failure failure = Failure::kNone;
  Error error;  // set exactly when failure is not kNone

  bool ok() const { return failure == Failure::kNone; }
};

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The SRV records of name, in the order RFC 2782 gives them: lowest
  // priority first, within one priority a random order weighted by weight.
  virtual Lookup<std::vector<Srv>> LookupSrv(std::string_view name) = 0;
  // The TXT records of name, one text per record, its strings joined.
  virtual Lookup<std::vector<std::string>> LookupTxt(std::string_view name) = 0;
};

// A uniform random number from 0 to max, both included.
using RandomSource = std::function<uint32_t(uint32_t max)>;

// Orders SRV records as RFC 2782 prescribes: ascending priority; within one
// priority, records of weight 0 first, then repeatedly the first record whose
// running weight sum reaches random(sum of the remaining weights) is taken.
void OrderSrv(std::vector<Srv>& records, const RandomSource& random);

// The records of one DNS answer message (as a name server sends it) of the
// class IN and that type, in the message's order; records of other types are
// passed over. Error: "malformed DNS answer".
Result<std::vector<Srv>> ParseSrvAnswer(std::string_view message);
Result<std::vector<std::string>> ParseTxtAnswer(std::string_view message);

struct SystemResolverOptions {
  // Ask only this IPv4 name server (and port) in place of those of
  // /etc/resolv.conf; "" keeps the system's configuration.
  std::string nameserver;
  uint16_t port = 53;
  // The random source of the SRV ordering; empty: the system's.
  RandomSource random;
};

// The C library's resolver (res_nquery, ns_initparse, ns_parserr). system
// must outlive it.
std::unique_ptr<Resolver> NewSystemResolver(System& system, SystemResolverOptions options = {});

}  // namespace ferrow::dns
