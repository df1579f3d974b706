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

extern char** environ;

namespace ferrow::testing {

class DnsmasqNamespace {
 public:
  // records: dnsmasq options such as "--srv-host=_caldavs._tcp.a.test,dav.a.test,443"
  // or "--txt-record=_caldavs._tcp.a.test,path=/dav/".
  static std::unique_ptr<DnsmasqNamespace> Start(const std::vector<std::string>& records,
                                                 std::string* skip, std::string* error) {
    if (geteuid() != 0) {
      *skip = "needs root to make a network namespace for dnsmasq; skipping";
      return nullptr;
    }
    std::string ip = Find("ip"), dnsmasq = Find("dnsmasq");
    if (ip.empty() || dnsmasq.empty()) {
      *skip = "the ip or dnsmasq program is missing; skipping";
      return nullptr;
    }
    static int counter = 0;
    std::unique_ptr<DnsmasqNamespace> ns(new DnsmasqNamespace);
    ns->ip_ = ip;
    ns->name_ = "ferrow-dns-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    if (Exec({ip, "netns", "add", ns->name_}) != 0) {
      *error = "ip netns add " + ns->name_ + " failed";
      return nullptr;
    }
    ns->created_ = true;
    if (Exec({ip, "-n", ns->name_, "link", "set", "lo", "up"}) != 0) {
      *error = "cannot bring up the loopback of " + ns->name_;
      return nullptr;
    }
    std::vector<std::string> args = {ip, "netns", "exec", ns->name_, dnsmasq,
                                     "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                                     "--no-hosts", "--port=53", "--listen-address=127.0.0.1",
                                     "--bind-interfaces", "--pid-file=", "--local=/test/",
                                     "--host-record=ready.test,127.0.0.9"};
    args.insert(args.end(), records.begin(), records.end());
    ns->pid_ = Spawn(args);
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
      ns->Run([&] { up = resolver->LookupTXT("ready.test").failure == dns::Failure::kNotFound; });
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
    if (created_) Exec({ip_, "netns", "delete", name_});
  }

  // The system resolver, asking this dnsmasq only. Use it inside Run.
  std::unique_ptr<dns::Resolver> NewResolver(dns::RandomSource random = {}) const {
    return dns::NewSystemResolver({.nameserver = "127.0.0.1", .port = 53, .random = std::move(random)});
  }

  // Runs fn on this thread inside the namespace, then returns to the
  // thread's own namespace. False when the switch failed.
  template <class F>
  bool Run(F&& fn) const {
    int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = own >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (ok) {
      fn();
      setns(own, CLONE_NEWNET);
    }
    if (own >= 0) close(own);
    if (target >= 0) close(target);
    return ok;
  }

  const std::string& name() const { return name_; }

 private:
  DnsmasqNamespace() = default;

  static std::string Find(const std::string& program) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/", "/usr/local/sbin/"}) {
      std::string path = dir + program;
      if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
  }

  static pid_t Spawn(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, copy[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  static int Exec(const std::vector<std::string>& args) {
    pid_t pid = Spawn(args);
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string ip_, name_;
  bool created_ = false;
  pid_t pid_ = -1;
};

}  // namespace ferrow::testing
