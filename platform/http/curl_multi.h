// CurlMulti: the requests in flight of the real client, on libcurl's multi
// interface. Each request is a transfer of its own; libcurl keeps the
// connections of the multi handle alive between them and multiplexes
// transfers over one HTTP/2 connection where the server offers it (a transfer
// to an origin known to answer over HTTP/2 waits for that connection rather
// than opening another; see Multiplexing). Redirects, limits and logins are
// handled as by the one-at-a-time client (see Hops). Internal to
// platform/http.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/curl_call.h"
#include "platform/http/http.h"

namespace ferrow::http::internal {

// Idle easy handles that answered a Digest origin's challenge, by origin,
// shared by the one-at-a-time client and the requests in flight (see
// CurlMulti::Send for the libcurl behaviour this rests on).
class DigestHandles {
 public:
  DigestHandles() = default;
  ~DigestHandles();
  DigestHandles(const DigestHandles&) = delete;
  DigestHandles& operator=(const DigestHandles&) = delete;
  // An idle handle of origin, not reset; null when there is none.
  CURL* Take(const std::string& origin);
  // Keeps easy, idle, for origin.
  void Put(const std::string& origin, CURL* easy);

 private:
  std::map<std::string, std::vector<CURL*>> handles_;
};

class CurlMulti {
 public:
  CurlMulti(const TrustStore& trust, const Limits& limits, AuthSchemes& schemes, DigestHandles& digest_handles,
            Multiplexing& multiplexing);
  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  // As Transport::Start and Transport::Poll.
  void Start(Request request, Completion done);
  size_t Poll(std::chrono::system_clock::time_point until);

 private:
  struct Transfer;
  // Sends the transfer's current hop; false (done called) when it cannot.
  bool Send(Transfer& transfer);
  // A transfer whose hop finished with code: its next hop, or its answer.
  void Finished(std::list<std::unique_ptr<Transfer>>::iterator it, CURLcode code);
  // Hands the transfer's handle back: kept for its Digest origin, or freed.
  void Release(Transfer& transfer);

  const TrustStore& trust_;
  const Limits& limits_;
  AuthSchemes& schemes_;
  DigestHandles& digest_handles_;
  Multiplexing& multiplexing_;
  CURLM* multi_ = nullptr;
  std::list<std::unique_ptr<Transfer>> transfers_;
};

}  // namespace ferrow::http::internal
