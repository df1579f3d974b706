// DnsmasqNamespace: a name server for tests, out of everyone's way. It makes
// a network namespace of its own (ip netns add) with only its loopback up,
// starts dnsmasq inside it on 127.0.0.1:53 serving just the records given
// (no upstream, no hosts file, the domain "test" answered locally so unknown
// names there are NXDOMAIN), and runs code inside that namespace on the
// calling thread (Run). The destructor stops dnsmasq by its PID and deletes
// the namespace. Needs root and the ip and dnsmasq programs; otherwise Start
// says why in *skip.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dns/resolver.h"
#include "tests/support/network_namespace.h"

namespace ferrow::testing {

class DnsmasqNamespace {
 public:
  // records: dnsmasq options such as "--srv-host=_caldavs._tcp.a.test,dav.a.test,443"
  // or "--txt-record=_caldavs._tcp.a.test,path=/dav/".
  static std::unique_ptr<DnsmasqNamespace> Start(const std::vector<std::string>& records,
                                                 std::string* skip, std::string* error) {
    if (geteuid() == 0 && NetworkNamespace::Find("dnsmasq").empty()) {
      *skip = "the dnsmasq program is missing; skipping";
      return nullptr;
    }
    std::unique_ptr<DnsmasqNamespace> ns(new DnsmasqNamespace);
    ns->net_ = NetworkNamespace::Create("ferrow-dns", "", skip, error);
    if (ns->net_ == nullptr) {
      if (!skip->empty()) *skip = "dnsmasq " + *skip;
      return nullptr;
    }
    std::vector<std::string> args = ns->net_->Command();
    const std::vector<std::string> options = {NetworkNamespace::Find("dnsmasq"),
                                              "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                                              "--no-hosts", "--port=53", "--listen-address=127.0.0.1",
                                              "--bind-interfaces", "--pid-file=", "--local=/test/",
                                              "--host-record=ready.test,127.0.0.9"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), records.begin(), records.end());
    ns->pid_ = NetworkNamespace::Spawn(args);
    if (ns->pid_ <= 0) {
      *error = "cannot start dnsmasq";
      return nullptr;
    }
    // Bounded wait until dnsmasq answers for its own record.
    auto resolver = ns->NewResolver();
    for (int i = 0; i < 100; ++i) {
      if (waitpid(ns->pid_, nullptr, WNOHANG) == ns->pid_) {
        ns->pid_ = -1;
        *error = "dnsmasq exited at start-up";
        return nullptr;
      }
      bool up = false;
      ns->Run([&] { up = resolver->LookupTxt("ready.test").failure == dns::Failure::kNotFound; });
      if (up) return ns;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *error = "dnsmasq did not answer within 5 s";
    return nullptr;
  }

  ~DnsmasqNamespace() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      bool gone = false;
      for (int i = 0; i < 50 && !gone; ++i) {
        gone = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!gone) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
  }

  // The system resolver, asking this dnsmasq only. Use it inside Run.
  std::unique_ptr<dns::Resolver> NewResolver(dns::RandomSource random = {}) const {
    return dns::NewSystemResolver(RealSystem(), {.nameserver = "127.0.0.1", .port = 53, .random = std::move(random)});
  }

  // Runs fn on this thread inside the namespace, then returns to the
  // thread's own namespace. False when the switch failed.
  template <class F>
  bool Run(F&& fn) const {
    return net_->Run(std::forward<F>(fn));
  }

  const std::string& name() const { return net_->name(); }

 private:
  DnsmasqNamespace() = default;

  std::unique_ptr<NetworkNamespace> net_;  // deleted after dnsmasq has stopped
  pid_t pid_ = -1;
};

}  // namespace ferrow::testing
