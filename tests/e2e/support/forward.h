// Forward: sends a request the scripted fake server took on to a server on
// 127.0.0.1 and returns its answer as the fake server's reply, the headers
// of the connection itself (Host, lengths, encodings) left to each side. A
// request that gets no answer is a 502. Link cpp-httplib.
#pragma once

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include "tests/e2e/support/fake_caldav.h"

namespace ferrow::testing {

inline std::string LowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Sends r to the server at upstream_port; path, when set, in place of r's,
// and extra headers added to (or replacing) r's.
inline FakeReply Forward(int upstream_port, const FakeRequest& r, const std::string& path = "",
                         const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  httplib::Client client("127.0.0.1", upstream_port);
  client.set_read_timeout(60, 0);
  httplib::Request request;
  request.method = r.method;
  request.path = path.empty() ? r.path : path;
  for (const auto& [name, value] : r.headers) {
    const std::string lower = LowerCase(name);
    if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "expect" ||
        lower == "accept-encoding") {
      continue;
    }
    bool replaced = false;
    for (const auto& e : extra) replaced |= LowerCase(e.first) == lower;
    if (!replaced) request.set_header(name, value);
  }
  for (const auto& [name, value] : extra) request.set_header(name, value);
  request.body = r.body;
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  if (!client.send(request, response, error)) return FakeReply{502, {}, httplib::to_string(error)};
  FakeReply reply{response.status, {}, response.body};
  for (const auto& [name, value] : response.headers) {
    const std::string lower = LowerCase(name);
    if (lower == "content-length" || lower == "transfer-encoding" || lower == "connection" || lower == "keep-alive" ||
        lower == "content-encoding") {
      continue;
    }
    reply.headers.emplace_back(name, value);
  }
  return reply;
}

}  // namespace ferrow::testing
