// libFuzzer target for the XML answers of a CalDAV server: any bytes, as the
// body of a 207 to each lookup and to the calendar query (read as it arrives,
// in pieces whose size the first byte picks), and as the XML body of an error
// answer, must be read or fail with an error, never crash, leak or trip a
// sanitizer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/caldav/client.h"
#include "platform/caldav/multistatus.h"
#include "platform/http/fake_transport.h"

namespace ferrow::caldav {
namespace {

void Walk(const Multistatus& ms) {
  for (const DavResponse& r : ms.responses) {
    (void)r.Path();
    for (const char* name : {"getetag", "displayname", "resourcetype", "current-user-principal"}) {
      PropRead p = ReadProp(r, kDav, name);
      if (p.value != nullptr) (void)WriteXml(*p.value);
    }
  }
}

}  // namespace
}  // namespace ferrow::caldav

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrow;
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const http::Headers xml = {{"Content-Type", "application/xml"}};

  Result<caldav::Multistatus> ms = caldav::ReadMultistatus(http::Answer(207, body, xml));
  if (ms.ok()) caldav::Walk(ms.value());
  (void)caldav::ResponseError(http::Answer(403, body, xml));

  http::FakeTransport t;
  t.sink_piece = piece;
  t.On("PROPFIND", "https://h/", http::Answer(207, body, xml));
  t.On("PROPFIND", "https://h/p/", http::Answer(207, body, xml));
  t.On("PROPFIND", "https://h/home/", http::Answer(207, body, xml));
  t.On("REPORT", "https://h/cal/", http::Answer(207, body, xml));
  Result<caldav::Client> client = caldav::Client::Create(t, "https://h/");
  if (!client.ok()) return 0;
  (void)client.value().FindCurrentUserPrincipal();
  (void)client.value().FindCalendarHomeSet("/p/");
  (void)client.value().FindCalendars("/home/");
  (void)client.value().QueryCalendar("/cal/");
  return 0;
}
