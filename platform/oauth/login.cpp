#include "platform/oauth/login.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "platform/oauth/token_client.h"
#include "platform/text/ascii.h"
#include "platform/text/base64.h"
#include "platform/text/format.h"
#include "platform/url/url.h"

extern char** environ;

namespace ferrow::oauth {
namespace {

using Clock = std::chrono::steady_clock;

// The longest request head the redirect listener reads.
constexpr size_t kMostRequestHead = 16 << 10;

class StdioTerminal final : public Terminal {
 public:
  bool Present() override { return ::isatty(STDIN_FILENO) == 1; }
  Result<std::string> Ask(std::string_view prompt, bool hidden) override {
    // Echo goes off before the prompt shows, so that nothing typed in answer
    // to it is ever echoed; nothing typed is thrown away.
    termios saved{};
    const bool quiet = hidden && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
      termios silent = saved;
      silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }
    std::fwrite(prompt.data(), 1, prompt.size(), stdout);
    std::fflush(stdout);
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (quiet) {
      ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      std::fputs("\n", stdout);
    }
    if (!got) return Error::Of("no answer on the terminal");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return std::string(Trim(line));
  }
  void Say(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }
};

// The query parameters of a request target, decoded; a parameter given twice
// keeps its first value.
std::map<std::string, std::string> QueryOf(std::string_view target) {
  std::map<std::string, std::string> out;
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return out;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    Result<std::string> name = url::QueryUnescape(pair.substr(0, eq));
    Result<std::string> value =
        url::QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (name.ok() && value.ok()) out.try_emplace(name.value(), value.value());
  }
  return out;
}

// A listening socket on 127.0.0.1 that takes the browser's one redirect.
class Listener {
 public:
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  Error Open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return Errorf("listen on 127.0.0.1: %s", std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t size = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
      return Errorf("listen on 127.0.0.1: %s", std::strerror(errno));
    }
    port_ = ntohs(addr.sin_port);
    return Error();
  }
  int port() const { return port_; }

  // Waits for the redirect that carries state; its code, or the
  // authorization server's refusal.
  Result<std::string> Wait(std::string_view state, Clock::time_point deadline, std::chrono::milliseconds timeout) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return Errorf("no answer from the browser within %s", DurationText(timeout));
      }
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready <= 0) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string target = ReadTarget(conn, deadline);
      std::map<std::string, std::string> query = QueryOf(target);
      const bool ours = target.substr(0, target.find('?')) == "/";
      if (!ours) {
        Answer(conn, 404, "Not Found", "Nothing here.");
        continue;
      }
      auto state_it = query.find("state");
      if (state_it == query.end() || state_it->second != state) {
        Answer(conn, 400, "Bad Request", "This answer is not for the login under way (wrong state).");
        continue;
      }
      if (auto error = query.find("error"); error != query.end()) {
        Answer(conn, 200, "OK", "The login was refused. You may close this window.");
        return Errorf("the authorization server refused the login (%s)", error->second);
      }
      auto code = query.find("code");
      if (code == query.end() || code->second.empty()) {
        Answer(conn, 400, "Bad Request", "The answer holds no code.");
        continue;
      }
      Answer(conn, 200, "OK", "ferrow is logged in. You may close this window.");
      return code->second;
    }
  }

 private:
  // The request target of the first line of the request, "" when none came
  // whole in time.
  static std::string ReadTarget(int conn, Clock::time_point deadline) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos &&
           head.size() < kMostRequestHead) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{conn, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 10000))) <= 0) break;
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    const size_t eol = head.find('\n');
    std::string_view line = Trim(std::string_view(head).substr(0, eol == std::string::npos ? 0 : eol));
    if (line.substr(0, 4) != "GET ") return "";
    line.remove_prefix(4);
    return std::string(line.substr(0, line.find(' ')));
  }

  static void Answer(int conn, int status, std::string_view reason, std::string_view text) {
    const std::string body =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>ferrow</title></head><body><p>" +
        std::string(text) + "</p></body></html>\n";
    const std::string answer = Format("HTTP/1.1 %d %s\r\n", status, reason) +
                               "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                               "Connection: close\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t at = 0; at < answer.size();) {
      const ssize_t n = ::send(conn, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(conn);
  }

  int fd_ = -1;
  int port_ = 0;
};

}  // namespace

Terminal::~Terminal() = default;

std::unique_ptr<Terminal> NewStdioTerminal() { return std::make_unique<StdioTerminal>(); }

bool StartBrowser(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0;
}

std::string Challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64Url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Pkce MakePkce(System& system) {
  Pkce pkce;
  pkce.verifier = Base64Url(system.RandomBytes(32));
  pkce.challenge = Challenge(pkce.verifier);
  return pkce;
}

std::string AuthorizationUrl(const TokenFile& file, std::string_view redirect_uri, std::string_view state,
                             std::string_view challenge) {
  std::string out = file.authorization_endpoint;
  out += out.find('?') == std::string::npos ? '?' : '&';
  auto add = [&out](std::string_view name, std::string_view value, bool first = false) {
    if (!first) out += '&';
    out += name;
    out += '=';
    out += url::QueryEscape(value);
  };
  add("response_type", "code", true);
  add("client_id", file.client_id);
  add("redirect_uri", redirect_uri);
  if (!file.scope.empty()) add("scope", file.scope);
  add("state", state);
  add("code_challenge", challenge);
  add("code_challenge_method", "S256");
  add("access_type", "offline");
  add("prompt", "consent");
  return out;
}

Error Login(const std::string& path, LoginWorld& world) {
  if (!world.terminal.Present()) return Error::Of("-login needs a terminal (standard input is none)");
  std::string text;
  if (Result<std::string> read = world.system.ReadFile(path, kMaxTokenFileSize); read.ok()) {
    text = std::move(read.value());
  } else if (world.system.FileMode(path).ok()) {
    return read.error();  // there, but not to be read
  }
  Result<TokenFile> parsed = ParseTokenFile(text);
  if (!parsed.ok()) return Errorf("token file %q: %s", path, parsed.error());
  TokenFile file = std::move(parsed.value());

  // What the file lacks is asked for, and kept.
  struct Missing {
    std::string* value;
    const char* key;
    const char* prompt;
    bool hidden, required;
  };
  for (const Missing& m : {Missing{&file.client_id, "client_id", "Client ID: ", false, true},
                           Missing{&file.client_secret, "client_secret",
                                   "Client secret (not shown; empty for none): ", true, false},
                           Missing{&file.authorization_endpoint, "authorization_endpoint",
                                   "Authorization endpoint URL: ", false, true},
                           Missing{&file.token_endpoint, "token_endpoint", "Token endpoint URL: ", false, true}}) {
    if (!m.value->empty()) continue;
    Result<std::string> answer = world.terminal.Ask(m.prompt, m.hidden);
    if (!answer.ok()) return answer.error();
    if (answer.value().empty() && m.required) return Errorf("no %s given", m.key);
    *m.value = answer.value();
    if (!m.value->empty()) text = SetTokenFileValue(text, m.key, *m.value);
  }

  Listener listener;
  if (Error e = listener.Open(); !e.ok()) return e;
  const std::string redirect_uri = Format("http://127.0.0.1:%d/", listener.port());
  const std::string state = Base64Url(world.system.RandomBytes(16));
  const Pkce pkce = MakePkce(world.system);
  const std::string authorization = AuthorizationUrl(file, redirect_uri, state, pkce.challenge);

  world.terminal.Say("Open this URL in a browser and log in:");
  world.terminal.Say("");
  world.terminal.Say("  " + authorization);
  world.terminal.Say("");
  if (world.open_browser && world.open_browser(authorization)) world.terminal.Say("(xdg-open was asked to show it.)");
  world.terminal.Say(Format("Waiting for the browser to come back to %s ...", redirect_uri));

  Result<std::string> code = listener.Wait(state, Clock::now() + world.timeout, world.timeout);
  if (!code.ok()) return code.error();
  Result<Tokens> tokens = ExchangeCode(world.transport, file, code.value(), pkce.verifier, redirect_uri);
  if (!tokens.ok()) return tokens.error();
  if (tokens.value().refresh_token.empty()) {
    return Error::Of("the token endpoint gave no refresh_token: the login cannot be kept for later runs");
  }
  text = SetTokenFileValue(text, "refresh_token", tokens.value().refresh_token);
  if (Error e = world.system.ReplaceFile(path, text, 0600); !e.ok()) return e;
  world.terminal.Say(Format("Logged in: the refresh token is kept in %q (mode 0600).", path));
  return Error();
}

}  // namespace ferrow::oauth
