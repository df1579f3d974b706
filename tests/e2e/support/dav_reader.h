// DavReader: reads a calendar collection back from a CalDAV server over
// plain HTTP with cpp-httplib, apart from ferrow's own client, so that a test
// checks what the server stores and not only what a run logged. Members() is
// one Depth-1 PROPFIND for getetag (the collection's own response left out);
// Objects() adds one GET per member; Query() reads every object's data
// with one calendar-query REPORT, as calendar clients do. A failed request is a test failure
// (ADD_FAILURE) and gives an empty result. Delete() and Clear() remove
// objects, for tests that reuse one calendar; Put() writes one as another
// calendar program would. Link cpp-httplib.
//
//   DavReader dav(server->port(), "alice", "secret");
//   std::map<std::string, std::string> etags = dav.Members("/alice/work/");
//   std::map<std::string, std::string> texts = dav.Objects("/alice/work/");
#pragma once

#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/support/percent.h"

namespace ferrow::testing {

class DavReader {
 public:
  // digest: the server asks for Digest logins rather than Basic ones.
  DavReader(int port, std::string user, std::string password, bool digest = false)
      : port_(port), user_(std::move(user)), password_(std::move(password)), digest_(digest) {}

  // Member path -> its entity tag as the server writes it.
  std::map<std::string, std::string> Members(const std::string& collection) const {
    httplib::Client client = Client();
    httplib::Request request;
    request.method = "PROPFIND";
    request.path = collection;
    request.set_header("Depth", "1");
    request.set_header("Content-Type", "text/xml; charset=\"utf-8\"");
    request.body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/></d:prop></d:propfind>";
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    if (!client.send(request, response, error) || response.status != 207) {
      ADD_FAILURE() << "PROPFIND " << collection << ": " << httplib::to_string(error) << " "
                    << response.status << " " << response.body;
      return {};
    }
    std::map<std::string, std::string> members;
    for (const std::string& block : Elements(response.body, "response")) {
      std::vector<std::string> href = Elements(block, "href");
      if (href.empty()) continue;
      std::string path = PercentDecode(href[0]);
      if (path == collection) continue;
      std::vector<std::string> etag = Elements(block, "getetag");
      members[path] = etag.empty() ? "" : etag[0];
    }
    return members;
  }

  // The stored text of one object.
  std::string Get(const std::string& path) const {
    httplib::Client client = Client();
    httplib::Result result = client.Get(path);
    if (!result || result->status != 200) {
      ADD_FAILURE() << "GET " << path << ": "
                    << (result ? std::to_string(result->status) : httplib::to_string(result.error()));
      return "";
    }
    return result->body;
  }

  // Member path -> calendar data, as calendar clients read a calendar: one
  // calendar-query REPORT for every object holding a VEVENT, with its full
  // data (SOGo answers a filter on VCALENDAR alone with nothing).
  std::map<std::string, std::string> Query(const std::string& collection) const {
    httplib::Client client = Client();
    client.set_read_timeout(300);
    httplib::Request request;
    request.method = "REPORT";
    request.path = collection;
    request.set_header("Depth", "1");
    request.set_header("Content-Type", "application/xml; charset=\"utf-8\"");
    request.body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<c:calendar-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
        "<d:prop><d:getetag/><c:calendar-data/></d:prop>"
        "<c:filter><c:comp-filter name=\"VCALENDAR\"><c:comp-filter name=\"VEVENT\"/></c:comp-filter>"
        "</c:filter></c:calendar-query>";
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    if (!client.send(request, response, error) || response.status != 207) {
      ADD_FAILURE() << "REPORT " << collection << ": " << httplib::to_string(error) << " " << response.status
                    << " " << response.body.substr(0, 300);
      return {};
    }
    std::map<std::string, std::string> out;
    for (const std::string& block : Elements(response.body, "response")) {
      std::vector<std::string> href = Elements(block, "href");
      std::vector<std::string> data = Elements(block, "calendar-data");
      if (href.empty() || data.empty()) continue;
      out[PercentDecode(href[0])] = XmlText(data[0]);
    }
    return out;
  }

  // Deletes one object; false (and a test failure) unless the server says
  // it is gone.
  bool Delete(const std::string& path) const {
    httplib::Client client = Client();
    httplib::Result result = client.Delete(path);
    if (!result || result->status / 100 != 2) {
      ADD_FAILURE() << "DELETE " << path << ": "
                    << (result ? std::to_string(result->status) : httplib::to_string(result.error()));
      return false;
    }
    return true;
  }

  // Puts text at path as another calendar program would (no precondition);
  // false (and a test failure) unless the server took it.
  bool Put(const std::string& path, const std::string& text) const {
    httplib::Client client = Client();
    httplib::Result result = client.Put(path, text, "text/calendar; charset=utf-8");
    if (!result || result->status / 100 != 2) {
      ADD_FAILURE() << "PUT " << path << ": "
                    << (result ? std::to_string(result->status) : httplib::to_string(result.error()));
      return false;
    }
    return true;
  }

  // Deletes every member of a collection.
  void Clear(const std::string& collection) const {
    for (const auto& [path, etag] : Members(collection)) Delete(path);
  }

  // Member path -> its stored text.
  std::map<std::string, std::string> Objects(const std::string& collection) const {
    std::map<std::string, std::string> objects;
    for (const auto& [path, etag] : Members(collection)) objects[path] = Get(path);
    return objects;
  }

 private:
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    if (digest_) {
      client.set_digest_auth(user_, password_);
    } else {
      client.set_basic_auth(user_, password_);
    }
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    return client;
  }

  // The contents of every element of that local name (any prefix, not
  // nested in one of its own name), in document order.
  static std::vector<std::string> Elements(std::string_view xml, std::string_view local) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = xml.find('<', at)) != std::string_view::npos) {
      size_t name_end = xml.find_first_of(" \t\r\n/>", at + 1);
      if (name_end == std::string_view::npos) break;
      std::string_view name = xml.substr(at + 1, name_end - at - 1);
      size_t colon = name.find(':');
      std::string_view bare = colon == std::string_view::npos ? name : name.substr(colon + 1);
      size_t close = xml.find('>', name_end);
      if (close == std::string_view::npos) break;
      if (bare != local || xml[close - 1] == '/') {
        at = close;
        continue;
      }
      std::string end_tag = "</" + std::string(name) + ">";
      size_t end = xml.find(end_tag, close + 1);
      if (end == std::string_view::npos) break;
      out.emplace_back(xml.substr(close + 1, end - close - 1));
      at = end + end_tag.size();
    }
    return out;
  }

  // Character data with its entities and CDATA sections resolved.
  static std::string XmlText(std::string_view xml) {
    std::string out;
    for (size_t i = 0; i < xml.size(); ++i) {
      if (xml.substr(i, 9) == "<![CDATA[") {
        size_t end = xml.find("]]>", i + 9);
        out += xml.substr(i + 9, end - i - 9);
        i = end == std::string_view::npos ? xml.size() : end + 2;
      } else if (xml[i] == '&') {
        size_t semi = xml.find(';', i);
        std::string_view name = xml.substr(i + 1, semi - i - 1);
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (!name.empty() && name[0] == '#') {
          unsigned long code = name.size() > 1 && (name[1] == 'x' || name[1] == 'X')
                                   ? std::stoul(std::string(name.substr(2)), nullptr, 16)
                                   : std::stoul(std::string(name.substr(1)));
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
        }
        i = semi == std::string_view::npos ? xml.size() : semi;
      } else {
        out += xml[i];
      }
    }
    return out;
  }

  int port_;
  std::string user_, password_;
  bool digest_ = false;
};

}  // namespace ferrow::testing
