// ferrow mirrors a published iCalendar feed into one named calendar on a
// CalDAV server. A start of the program is one run: one pass from top to
// bottom. main reads as that run, one step after another, each a named
// function or a call into one subsystem. Every end of the run goes through EndRun:
// a failure through the standard logger's Fatal (status 1), a refused command
// line through the option set (status 2), help and a dry run with status 0.
// The world is reached only through RealSystem() and the network seams built
// on it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "application/core/config.h"
#include "application/core/flags.h"
#include "application/core/run_identifier.h"
#include "build_config.h"
#include "compiled_files.h"
#include "destination/access_token.h"
#include "destination/calendar_lock.h"
#include "destination/calendar_lookup.h"
#include "destination/run_record.h"
#include "destination/server_location.h"
#include "platform/dns/resolver.h"
#include "platform/http/auth.h"
#include "platform/http/http.h"
#include "platform/http/in_flight.h"
#include "platform/log/logger.h"
#include "platform/oauth/login.h"
#include "platform/options/flag_set.h"
#include "platform/system/file_lock.h"
#include "platform/system/system.h"
#include "shape/choices.h"
#include "shape/shape.h"
#include "source/source_calendar.h"
#include "sync/feed_zone.h"
#include "sync/mirror.h"
#include "sync/outcome.h"
#include "sync/remove.h"
#include "sync/stored.h"
#include "sync/repair.h"
#include "sync/run_metrics.h"
#include "sync/write.h"
#include "sync/zones.h"

namespace {

using namespace ferrow;

// The most writes and deletions in flight at once.
constexpr int kMaxJobs = 16;

// The program's own options, read once and held for the whole run.
struct Options {
  std::string ics;
  std::string netrc;
  std::string oauth;
  std::string login;
  std::string caldav;
  std::string cal;
  std::string remove;
  std::string name;  // the mirror's name, "" for the unnamed mirror (sync/mirror.h)
  bool dry_run = false;
  bool quiet = false;
  std::chrono::milliseconds timeout{};
  bool allow_empty = false;
  shape::Choices shape;  // what of the feed is mirrored, and how
  int jobs = 4;
  std::string metrics;
  bool full = false;
};

// What is worked out from the feed alone while the calendar is read.
struct FeedAhead {
  // The feed's validators and the digest of its bytes, for the run record
  // ("" when it had none).
  std::string etag;
  std::string last_modified;
  std::string digest;
  sync::SeenForms forms;
  sync::GroupedEvents grouped;
  sync::FeedTwins twins;  // views forms
  sync::ZoneNames zones;  // the zones the feed defines
};

// What start-up passes to the rest of the run. Each later step reads what it
// needs from here and adds what it makes.
struct Run {
  Options options;
  sync::RemovePolicy policy;
  log::Logger log;       // standard logger: standard error, never silenced
  log::Logger progress;  // progress logger: standard output, "ferrow: ", discards under -quiet
  std::string id;        // the RunIdentifier, from step 10 on
  std::string shaping;   // ShapingDigest of the options
};

void RegisterOptions(options::FlagSet& set, Options& o) {
  set.StringVar(&o.ics, "ics", "", "Path or URL to iCalendar (.ics) file to import; stdin if empty.");
  set.StringVar(&o.netrc, "netrc", "", "Path to netrc file for CalDAV authentication.");
  set.StringVar(&o.oauth, "oauth", "",
                "Path to OAuth 2.0 token file (made by -login): the server is sent a bearer token, "
                "not the netrc login.");
  set.StringVar(&o.login, "login", "",
                "Log in once with OAuth 2.0 in a browser and keep the refresh token in this file; then exit.");
  set.StringVar(&o.caldav, "caldav", "", "URL to CalDAV server. (required)");
  set.StringVar(&o.cal, "cal", "", "Name of CalDAV calendar to overwrite. (required)");
  set.StringVar(&o.remove, "remove", "error", "(all|unknown|error) events before writing.");
  set.Var(std::make_unique<options::CheckedStringValue>(&o.name, sync::CheckMirrorName), "name",
          "Name of this mirror: it changes only the events it wrote, so that several feeds can share "
          "one calendar (letters, digits, '-', '_', '.').");
  set.BoolVar(&o.dry_run, "dry-run", false, "Read and triage but make no changes.");
  set.BoolVar(&o.quiet, "quiet", false, "Quieten non-critical output.");
  set.DurationVar(&o.timeout, "timeout", std::chrono::minutes(5),
                  "Longest time for each request, and for waiting on another run's lock (90s, 10m, 1h30m).");
  set.BoolVar(&o.allow_empty, "allow-empty", false,
              "Let a feed without events empty a calendar that holds events (-remove=unknown or all).");
  shape::RegisterOptions(set, o.shape);
  set.Var(std::make_unique<options::CountValue>(&o.jobs, 1, kMaxJobs), "jobs",
          "Writes and deletions sent to the server at a time (1 to 16; 1: one after another).");
  set.StringVar(&o.metrics, "metrics", "",
                "Write the run's metrics to this file at its end, in the Prometheus text format.");
  set.BoolVar(&o.full, "full", false,
              "Read and compare the feed and the whole calendar even when the calendar's run record says "
              "nothing changed.");
}

// The options that never change what is written: where the feed, the server
// and the logins are, how the run talks and waits, the standard options.
// Every other option (those of shape/, -remove, -allow-empty, and any added
// later) takes part in the run record's digest, so that a change of it
// makes the next run a full one.
constexpr std::string_view kNotShaping[] = {"netrc",   "oauth", "login",  "caldav", "cal",   "dry-run",
                                            "quiet",   "timeout", "jobs", "full",   "config", "help",
                                            "h",       "version", "v",    "legal",  "name",  "metrics"};

// The digest of what decides what a run writes beside the feed: every
// option but kNotShaping by name and value, the program's version, and,
// when -past or -future makes a window of time, the day (UTC) it is made on.
std::string ShapingDigest(const options::FlagSet& set, const Options& o, System& system) {
  std::string text = "version=" + std::string(kVersion) + "\n";
  set.Visit([&text](const options::Flag& flag) {
    if (std::find(std::begin(kNotShaping), std::end(kNotShaping), flag.name) != std::end(kNotShaping)) return;
    text += flag.name + "=" + flag.value->String() + "\n";
  });
  if (o.shape.past || o.shape.future) {
    const auto days = std::chrono::floor<std::chrono::days>(system.Now()).time_since_epoch().count();
    text += "day=" + std::to_string(days) + "\n";
  }
  return sync::DigestText(sync::TextDigest(text));
}

// The calendar's lock, held from step 12 to the end of the run. It has static
// storage so that EndRun can let it go, however the run ends.
FileLock calendar_lock;

// The run's metrics (-metrics), written by EndRun however the run ends but
// for a refused command line; static for the same reason as the lock. The
// steps of the run add their counts to tally as they go.
struct MetricsAtEnd {
  std::string path;  // empty: none asked for, or a dry run
  sync::RunTally tally;
  http::RequestCount requests;  // of every HTTP client of the run
  System* system = nullptr;
  log::Logger* log = nullptr;
};
MetricsAtEnd metrics_at_end;

// Writes the run's metrics once, when asked for; returns the status to end
// with: a run whose metrics cannot be written ends with status 1 (and the
// line "metrics: CAUSE"), so that its scheduler sees what its monitor cannot.
int WriteMetrics(int status) {
  MetricsAtEnd& m = metrics_at_end;
  if (m.path.empty() || status == 2) return status;
  const std::string path = std::move(m.path);
  m.path.clear();  // once, also when the log line below ends the run
  m.tally.end = m.system->Now();
  // Every end with status 0 after the start is a finished run: the outcome
  // step's, and any step that ends a run early because nothing is left to do.
  if (status == 0) m.tally.finished = true;
  m.tally.requests_sent = m.requests.sent.load();
  m.tally.requests_retried = m.requests.retried.load();
  if (Error e = sync::WriteRunMetrics(*m.system, path, m.tally); !e.ok()) {
    m.log->Printf("metrics: %s", e);
    return status == 0 ? 1 : status;
  }
  return status;
}

// Ends the run with status, by any path. Nothing is torn down: the run's data
// (every event of the feed and of the calendar) goes with the process rather
// than piece by piece, and so does what the libraries would tidy at exit
// (OpenSSL's tables among them). Only the lock is let go first, its file
// removed, and the output flushed. A build with the address sanitizer runs
// the leak check an exit would run.
[[noreturn]] void EndRun(int status) {
  status = WriteMetrics(status);
  calendar_lock = FileLock();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

// The -login mode: the one-time OAuth 2.0 login in a browser, which writes
// the token file that -oauth reads (platform/oauth/login.h). Ends the run:
// status 0 when logged in, else its fatal line.
[[noreturn]] void LogIn(const Options& o, System& system, log::Logger& log) {
  Result<std::string> path = core::ExpandPath(system, o.login);
  if (!path.ok()) log.Fatal(path.error().text());
  http::Limits limits;
  limits.request_timeout = o.timeout;
  std::unique_ptr<http::Transport> transport = http::NewCurlTransport(http::TrustStoreFromEnvironment(system), limits);
  std::unique_ptr<oauth::Terminal> terminal = oauth::NewStdioTerminal();
  oauth::LoginWorld world{system, *transport, *terminal, oauth::StartBrowser, o.timeout};
  Error e = oauth::Login(path.value(), world);
  if (!e.ok()) log.Fatal(e.text());
  EndRun(0);
}

// Steps 1 to 8: options, standard options and configuration file, the
// required options, the removal policy and the loggers.
Run StartUp(int argc, char** argv, System& system) {
  log::Logger log(stderr, system);
  log.SetExitFunction(EndRun);
  options::FlagSet set(argc > 0 ? argv[0] : std::string(kProgramName));
  set.SetExitFunction(EndRun);
  set.SetTakesOperands(false);  // a stray word is refused, never silently the end of the options
  Options o;

  // 1. The program's own options.
  RegisterOptions(set, o);

  // 2. The compiled-in legal notices, as a tree of their own.
  Result<embedded::FileTree> legal = CompiledFiles().Sub("legal-notices");
  if (!legal.ok()) log.Fatal(legal.error().text());

  // 3. The standard options, on the same set after the program's own.
  core::Flags flags;
  flags.version = std::string(kVersion);
  flags.legal_notices = legal.value();
  if (Error e = flags.Set(set); !e.ok()) log.Fatal(e.text());

  // 4. The command line. The set ends the run itself on a refused one.
  static_cast<void>(set.Parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)));

  // 5. The configuration file, then help, version or legal notices (status 0).
  if (Error e = flags.Handle(set); !e.ok()) log.Fatal(e.text());
  //    -login is a mode of its own, served here like help.
  if (!o.login.empty()) LogIn(o, system, log);

  // 6. The required options.
  if (o.caldav.empty() || o.cal.empty()) {
    set.Usage();
    log.Fatal("missing required flag");
  }

  // 7. The removal policy.
  Result<sync::RemovePolicy> policy = sync::ParseRemovePolicy(o.remove);
  if (!policy.ok()) log.Fatal(policy.error().text());

  // 8. The progress logger.
  log::Logger progress = o.quiet ? log::Logger::Discard() : log::Logger(stdout, system, "ferrow: ");
  progress.SetExitFunction(EndRun);

  return Run{o, policy.value(), log, progress, "", ShapingDigest(set, o, system)};
}

// Metrics are written at the end of every run that changes the calendar
// (not of a dry run), into the file -metrics names (a leading "~/" means
// the home directory).
void WatchRun(Run& run, System& system, std::chrono::system_clock::time_point start) {
  if (run.options.metrics.empty() || run.options.dry_run) return;
  Result<std::string> path = core::ExpandPath(system, run.options.metrics);
  if (!path.ok()) run.log.Fatal(path.error().text());
  MetricsAtEnd& m = metrics_at_end;
  m.system = &system;
  m.log = &run.log;
  m.tally.start = start;
  m.tally.mirror = run.options.name;
  m.tally.calendar = run.options.cal;
  m.path = std::move(path.value());
}

// The server's location and the HTTP clients of a run, each request bounded
// by -timeout: one for the feed and one for the server, as the two are read at
// the same time (steps 11 and 12), and the authenticating client every CalDAV
// request goes through, the server's login granted to the server's origin
// (and to another host its answers lead to, where GrantLogin allows it). The
// feed goes through a client of its own: the server's credentials never reach
// the feed host, which gets its own netrc entry, if any.
struct Connections {
  destination::ServerLocation location;
  std::unique_ptr<http::Transport> feed;
  std::unique_ptr<http::Transport> server;
  std::unique_ptr<http::Transport> in_flight;  // over server
  std::unique_ptr<http::LoginTransport> dav;   // over in_flight
};

// Step 9. Server location and credentials (destination): the server URL from
// -caldav, by service discovery for a bare host name, and the login and
// password from the -netrc file (its path through core::ExpandPath), or with
// -oauth in its place an access token for the server, traded for the token
// file's refresh token before anything is read or written; then the clients.
Connections Connect(Run& run, System& system) {
  std::unique_ptr<dns::Resolver> resolver = dns::NewSystemResolver(system);
  const destination::PathExpander expand = [&system](std::string_view path) {
    return core::ExpandPath(system, path);
  };
  const bool bearer = !run.options.oauth.empty();
  Result<destination::ServerLocation> server = destination::LocateServer(
      run.options.caldav, bearer ? std::string() : run.options.netrc, expand, system, *resolver, run.progress,
      run.log);
  if (!server.ok()) run.log.Fatal(server.error().text());
  http::Limits limits;
  limits.request_timeout = run.options.timeout;
  limits.count = &metrics_at_end.requests;
  Connections connections;
  connections.location = std::move(server.value());
  connections.feed = http::NewCurlTransport(http::TrustStoreFromEnvironment(system), limits);
  connections.server = http::NewCurlTransport(http::TrustStoreFromEnvironment(system), limits);
  // Writes and deletions run up to -jobs at a time, easing off when the
  // server answers 429 or 503; the lookup and the listing are single requests.
  connections.in_flight = http::WithRequestsInFlight(
      *connections.server, system,
      http::InFlightLimits{.jobs = static_cast<size_t>(run.options.jobs),
                           .timeout = run.options.timeout,
                           .count = &metrics_at_end.requests});
  connections.dav = std::make_unique<http::LoginTransport>(*connections.in_flight);
  if (bearer) {
    Result<std::string> token =
        destination::AccessToken(run.options.oauth, expand, system, *connections.server, run.options.timeout,
                                 run.progress, run.log);
    if (!token.ok()) run.log.Fatal(token.error().text());
    connections.location.bearer = std::move(token.value());
    connections.dav->Grant(connections.location.url, http::Login{"", "", connections.location.bearer});
  } else {
    connections.dav->Grant(connections.location.url,
                           http::Login{connections.location.login, connections.location.password});
  }
  return connections;
}

// The feed of a run and who reads it.
struct Feed {
  source::IcsValue ics;
  source::SourceCalendar calendar;
  // The progress lines of the calendar's lookup, held until the feed has
  // been read, so that the feed's lines come first.
  log::Logger lookup_progress;
  // Once the feed is read, the objects of the calendar still to be read
  // (step 12) find their feed twins here.
  std::atomic<const sync::FeedTwins*> twins{nullptr};
  shape::Counts chosen{};  // the feed's events the options keep and leave out
};

// Step 11, its first half: the progress line and the feed opened (read
// whole, standard input too), with the validators of a conditional request
// when given.
Result<source::SourceStream> OpenFeed(Run& run, System& system, http::Transport& transport, const Feed& feed,
                                      const source::FeedValidators* ask) {
  run.progress.Printf("Reading source calendar (ics): %q", feed.ics.shown);
  return source::ReadWhole(system, source::CalendarSource(system, transport, feed.ics, ask));
}

// Step 11. Source (source): log and open the feed (unless opened is given:
// the feed opened already), decode it into the source events and source
// errors, log their number. Then, repaired before triage so
// that derived UIDs and repaired values are what is matched and compared, the
// compared form of each feed event and the feed's grouping by UID.
// All of it runs on a thread of its own while the calendar is read (step
// 12, which mostly waits on the server); nothing else touches the
// feed until it is done. Where no thread can be started, the work is done
// when its result is asked for.
std::future<std::unique_ptr<FeedAhead>> ReadFeedAhead(Run& run, System& system, http::Transport& transport,
                                                      Feed& feed,
                                                      std::optional<Result<source::SourceStream>> opened) {
  return std::async(std::launch::async | std::launch::deferred, [&, now = system.Now(),
                                                                 opened = std::move(opened)]() mutable {
    if (!opened) opened = OpenFeed(run, system, transport, feed, nullptr);
    std::string etag, last_modified, digest;
    if (opened->ok()) {
      const source::SourceStream& stream = opened->value();
      etag = stream.etag;
      last_modified = stream.last_modified;
      if (stream.bytes) digest = sync::DigestText(sync::TextDigest(*stream.bytes));
    }
    feed.calendar = source::DecodeSource(system, std::move(*opened), run.progress, run.log, feed.ics);
    if (feed.calendar.calendar) sync::PlaceFloatingTimes(*feed.calendar.calendar, feed.calendar.events, run.log);
    sync::FixEvents(feed.calendar.events, now);
    // A further master of a UID that is another event gets a UID of its own
    // before anything is chosen, so that the filters and the time window
    // judge it on its own rather than by the first master.
    const sync::SplitMasters split = sync::SplitFurtherMasters(feed.calendar.events);
    // What of the feed is mirrored, and how: what triage compares is what would be written.
    feed.chosen = shape::ShapeEvents(feed.calendar.events, run.options.shape, now, run.options.dry_run, run.progress);
    feed.lookup_progress.Release();
    // Grouped before the SeenForms are worked out, which hold each event's UID.
    sync::GroupedEvents grouped = sync::GroupEventsQuietly(feed.calendar.events, split);
    auto ahead = std::make_unique<FeedAhead>(FeedAhead{etag, last_modified, digest,
                                                       sync::SeenForms(feed.calendar.events), std::move(grouped),
                                                       sync::FeedTwins(), sync::ZoneNames()});
    ahead->twins = sync::FeedTwins(feed.calendar.events, ahead->forms);
    if (feed.calendar.calendar) ahead->zones = sync::DefinedZones(*feed.calendar.calendar);
    feed.twins.store(&ahead->twins, std::memory_order_release);
    return ahead;
  });
}

// Step 12, its first half. Destination (destination): connect, find the
// calendar named by -cal with its change tokens and run record, take its
// lock (one run per calendar at a time, held to the end of the run).
Result<destination::Destination> FindCalendar(Run& run, System& system, Connections& connections, Feed& feed) {
  return destination::FindCalendar(
      *connections.dav, connections.location.url, run.options.cal, feed.lookup_progress,
      [&](std::string_view calendar_url) {
        return destination::LockCalendar(system, calendar_url, run.options.timeout, feed.lookup_progress,
                                          calendar_lock);
      },
      [&](std::string_view url) { return destination::GrantLogin(*connections.dav, connections.location, url); },
      destination::LookupProperties(run.options.name));
}

// What the run record tells of the calendar since the run that made it:
// whether it is as that run left it, and, where the server reports its
// changes, which objects changed since (known).
struct SinceRecord {
  bool as_left = false;
  bool known = false;
  std::unordered_set<std::string> changed;
};

// The record's change token against the calendar's: the same token, or
// (where the sync-token moved) the server's report of the changes since the
// recorded one, which also tells which objects to compare in full.
SinceRecord CheckRecord(Run& run, destination::Destination& dest, const destination::CalendarState& state) {
  SinceRecord since;
  switch (destination::UseRecord(state, run.options.full)) {
    case destination::RecordUse::kNone:
    case destination::RecordUse::kChanged:
      return since;
    case destination::RecordUse::kSameToken:
      since.as_left = since.known = true;
      return since;
    case destination::RecordUse::kAskChanges:
      break;
  }
  Result<caldav::Changes> changes = dest.client.ChangesSince(dest.calendar.path, state.record->token);
  if (!changes.ok() || changes.value().truncated) return since;
  since.known = true;
  since.as_left = destination::NoMemberChanged(changes.value());
  since.changed.insert(changes.value().paths.begin(), changes.value().paths.end());
  return since;
}

// Step 12, its second half: query the events the calendar holds. Of each
// object only what the decision reads is kept in stored, as the answer
// streams in (sync::StoreObject): its path, entity tag, UID, instances and
// the digests of its events' compared forms, not the events; in a dry run
// also what the listing shows of it. An event written alike its feed twin
// takes the twin's digest, once the feed has been read. Where the record
// tells which objects changed since it was made, each object is marked so.
Error ListCalendar(Run& run, destination::Destination& dest, Feed& feed, const SinceRecord& since,
                   std::vector<sync::StoredObject>& stored) {
  Error e = destination::ListCalendar(dest, feed.lookup_progress, [&](caldav::CalendarObject object) {
    stored.push_back(sync::StoreObject(object, run.options.dry_run, feed.twins.load(std::memory_order_acquire)));
    return Error();
  });
  if (since.known) {
    for (sync::StoredObject& object : stored) {
      object.since = since.changed.contains(object.path) ? sync::SinceRecord::kChanged : sync::SinceRecord::kUnchanged;
    }
  }
  return e;
}

// A feed that suddenly holds no events would have -remove=unknown or all
// empty the mirror's part of the calendar: unless -allow-empty, it is taken
// as a source error and nothing is removed. Only the mirror's own events
// count: it removes nothing else. (-remove=error keeps what the feed lacks
// anyway.)
void GuardAgainstAnEmptyFeed(Run& run, System& system, Feed& feed, const std::vector<sync::StoredObject>& stored,
                             FeedAhead& ahead) {
  const auto events = static_cast<size_t>(std::count_if(stored.begin(), stored.end(), [&](const auto& o) {
    return !sync::IsErrorEvent(o) && sync::OwnerOf(o.mark, o.path, run.options.name) == sync::Owner::kThis;
  }));
  if (!run.options.allow_empty && run.policy != sync::RemovePolicy::kError &&
      source::KeepEventsFromAnEmptyFeed(feed.calendar, events, system, run.progress, feed.ics)) {
    ahead.grouped = sync::GroupEventsQuietly(feed.calendar.events);  // the source-error event is new
  }
}

// Step 13. Decision (sync): triage of the grouped source events under the
// removal policy, the dry-run listing and stop (on every path: a dry run
// changes nothing).
sync::Removal Decide(Run& run, const Feed& feed, const destination::Destination& dest,
                     const std::vector<sync::StoredObject>& stored, FeedAhead& ahead) {
  if (run.options.dry_run) sync::ReportSourceErrors(feed.calendar.errors, run.log);
  sync::Removal removal =
      sync::DecideRemoval(dest.calendar.path, stored, std::move(ahead.grouped), !feed.calendar.errors.empty(),
                          run.policy, run.options.dry_run, run.progress, run.log, ahead.forms, ahead.zones,
                          run.options.name);
  if (removal.dry_run_stop) EndRun(0);
  return removal;
}

// Step 14. Writing, then removal (sync): each group as one calendar object,
// new or in place of the object it replaces, with the feed's time-zone
// definitions its times name; only then the deletions, so that every event
// stays in the calendar, old or new, however the run ends. Both run up to
// -jobs requests at a time.
void WriteThenRemove(Run& run, System& system, const Feed& feed,
                     destination::Destination& dest, sync::Removal& removal) {
  std::vector<std::shared_ptr<ical::Component>> zones;
  if (feed.calendar.calendar) zones = sync::FeedTimezones(*feed.calendar.calendar);
  sync::WriteCounts written;
  sync::WriteEvents(sync::WriteTarget{dest.client, dest.calendar.path, run.id,
                                      static_cast<size_t>(run.options.jobs), run.options.name, &written},
                    removal.to_write, zones, system, removal.destination_errors, removal.to_remove,
                    run.progress, run.log);
  const size_t failed_before = removal.destination_errors.size();
  sync::RemoveEvents(dest.client, dest.calendar.path, removal.to_remove, removal.destination_errors,
                     run.progress, run.log);
  // Each failed deletion is one destination error.
  const size_t failed = removal.destination_errors.size() - failed_before;
  sync::RunTally& tally = metrics_at_end.tally;
  tally.added = written.added;
  tally.replaced = written.replaced;
  tally.removed = removal.to_remove.size() - failed;
  tally.unchanged = removal.unchanged;
  tally.left_alone = removal.left_alone;
  tally.error_events = written.error_events + (feed.calendar.errors.empty() ? 0 : 1);
}

// The feed's events for the run's metrics: none read when it could not be.
void TallyFeed(const Feed& feed) {
  if (!feed.calendar.errors.empty()) return;
  sync::RunTally& tally = metrics_at_end.tally;
  tally.events_kept = feed.chosen.kept;
  tally.events_left_out = feed.chosen.left_out;
  tally.events_read = feed.chosen.kept + feed.chosen.left_out;
}

// Step 15, its first half: after a clean run (no source and no destination
// error) the run record is written, with the calendar's change token as the
// run left it; after a failed one, a record found at the start is removed,
// so that the next run is a full one. A server that keeps no record is
// named once, on progress.
void KeepRecord(Run& run, destination::Destination& dest, const destination::CalendarState& state,
                const Feed& feed, const FeedAhead& ahead, const sync::Removal& removal) {
  if (!feed.calendar.errors.empty() || !removal.destination_errors.empty()) {
    if (!state.has_record) return;
    if (Error e = destination::ClearRecord(dest.client, dest.calendar.path, run.options.name); !e.ok()) {
      run.log.Printf("clearing the run record: %s", e);
    }
    return;
  }
  destination::RunRecord record{ahead.etag, ahead.last_modified, ahead.digest, "", "", run.shaping};
  if (Error e = destination::KeepRecord(dest.client, dest.calendar.path, run.options.name, state, record); !e.ok()) {
    run.progress.Printf("…run record not kept, the next run reads everything again: %s", e);
  }
}

}  // namespace

int main(int argc, char** argv) {
  System& system = RealSystem();
  const std::chrono::system_clock::time_point start = system.Now();
  Run run = StartUp(argc, argv, system);                 // steps 1 to 8
  WatchRun(run, system, start);
  Connections connections = Connect(run, system);        // step 9
  run.id = core::RunIdentifier(system);                  // step 10
  Feed feed{source::ReadIcsValue(run.options.ics, connections.location.netrc), {}, run.progress.Held()};
  feed.ics.mirror = run.options.name;
  Result<destination::Destination> dest = FindCalendar(run, system, connections, feed);  // step 12
  if (!dest.ok()) {
    ReadFeedAhead(run, system, *connections.feed, feed, std::nullopt).get();  // its lines come first
    run.log.Fatal(dest.error().text());
  }
  const destination::CalendarState state = destination::ReadCalendarState(dest.value().calendar);
  const SinceRecord since = CheckRecord(run, dest.value(), state);
  std::optional<Result<source::SourceStream>> opened;
  if (since.as_left && state.record->options == run.shaping) {
    // The calendar is as the recorded run left it, under the same options:
    // when the feed is too, there is nothing to do.
    const destination::RunRecord& record = *state.record;
    const source::FeedValidators ask{record.feed_etag, record.feed_modified};
    opened = OpenFeed(run, system, *connections.feed, feed, &ask);  // step 11
    const bool not_modified =
        opened->ok() && opened->value().kind == source::SourceStream::Kind::kNotModified;
    const std::string digest = opened->ok() && opened->value().bytes
                                   ? sync::DigestText(sync::TextDigest(*opened->value().bytes))
                                   : std::string();
    if (opened->ok() && destination::EndsEarly(record, run.shaping, not_modified, digest)) {
      feed.lookup_progress.Release();
      run.progress.Print("…nothing changed since the last run");
      EndRun(0);
    }
  }
  std::future<std::unique_ptr<FeedAhead>> feed_ahead =
      ReadFeedAhead(run, system, *connections.feed, feed, std::move(opened));  // step 11
  std::vector<sync::StoredObject> stored;
  Error listed = ListCalendar(run, dest.value(), feed, since, stored);  // step 12
  std::unique_ptr<FeedAhead> ahead = feed_ahead.get();
  if (!listed.ok()) run.log.Fatal(listed.text());
  GuardAgainstAnEmptyFeed(run, system, feed, stored, *ahead);
  TallyFeed(feed);
  sync::Removal removal = Decide(run, feed, dest.value(), stored, *ahead);  // step 13
  WriteThenRemove(run, system, feed, dest.value(), removal);                // step 14
  // 15. Outcome (sync): the run record, "Finished", the source errors, the destination errors.
  metrics_at_end.tally.finished = true;
  metrics_at_end.tally.source_error = !feed.calendar.errors.empty();
  metrics_at_end.tally.destination_error = !removal.destination_errors.empty();
  KeepRecord(run, dest.value(), state, feed, *ahead, removal);
  sync::ReportOutcome(feed.calendar.errors, removal.destination_errors, run.progress, run.log);
  EndRun(0);
}
