// The probe shell's work: what a studio's CI learns from running the
// launcher of an assembled install with a stand-in for the browser shell.
// The stand-in takes the shell's command line, fetches the start URL and,
// file by file, everything the page refers to, with the same reference
// scan the check uses, and writes down each answer.
//
// Plain HTTP/1.1 GETs on the loopback address, one connection each: no
// browser, so a URL built at run time is never fetched, and nothing runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"
#include "platform/status.h"

namespace pack {

// The start URL the launcher gives its shell ("--url=http://127.0.0.1:P/").
struct StartUrl {
  std::string text;  // the whole URL, as given
  std::uint16_t port = 0;
  std::string target;  // path and query, begins with "/"
};

// The start URL among the shell's arguments; nullopt when there is no
// --url= naming a loopback http address with a port.
std::optional<StartUrl> findStartUrl(const std::vector<std::string>& args);

// One reply, as far as the probe looks at it.
struct HttpAnswer {
  int status = 0;
  std::string contentType;
  std::uint64_t bodyBytes = 0;
  std::string body;  // at most the kept bytes asked for
};

// GET `target` from 127.0.0.1:`port` with `host` as the Host header, on a
// connection of its own. Keeps at most `keepBytes` of the body. Fails on a
// connection error, a malformed or cut-off reply, or the deadline.
platform::Result<HttpAnswer> httpGet(std::uint16_t port, std::string_view host,
                                     std::string_view target,
                                     std::size_t keepBytes,
                                     platform::Deadline deadline);

struct ProbeFetch {
  std::string path;      // as requested
  std::string referrer;  // "file:line" of the first reference; "" for the start
  int status = 0;        // 0 when no answer came
  std::string contentType;
  std::uint64_t bytes = 0;
  std::string error;  // why no answer came
  // Found as a string constant with a file's shape, not where the language
  // loads it: a 404 for it is listed but is no failure.
  bool literal = false;
  bool failed() const;
};

struct ProbeReport {
  StartUrl start;
  std::vector<std::string> args;
  std::vector<ProbeFetch> fetches;  // in the order they were made
  std::vector<std::string> notes;   // limits met, references not followed
  std::size_t failed() const;       // fetches that failed
};

// Fetches the start URL and every same-origin file referred to, one level
// after the other, each path once, up to a bound on files and time.
ProbeReport probeGame(const StartUrl& start,
                      const std::vector<std::string>& args,
                      platform::Deadline deadline);

// The report as text: the start URL, the arguments, one line per fetch
// ("200 /game.js text/javascript; charset=utf-8, 123 bytes, from
// index.html:4"), then "N fetched, M failed".
std::string formatProbeReport(const ProbeReport& report);

// What Chromium did with the game page, from the DevTools protocol.
struct BrowserReport {
  std::vector<std::string> requests;  // "200 /game.js (Script)", in order
  std::vector<std::string> problems;  // failed or refused requests, CSP
                                      // violations, console errors
  std::size_t problemCount = 0;       // beyond the listed ones too
  std::vector<std::string> notes;
};

// Runs `chromium` headless on the start URL, with the profile and cache
// folders of the shell's arguments, until the page has loaded and no
// request has been open for a second, or `timeout` passes (a problem).
// Chromium's temporary files and sockets go to a short folder of its own
// under /tmp, removed afterwards, whatever folder the caller works in; its
// output goes to MF_PROBE_LOG (else into that folder), whose last error
// line a browser that ends early is reported with. Linux only: the Windows
// build says it cannot.
platform::Result<BrowserReport> probeInBrowser(
    const std::string& chromium, const StartUrl& start,
    const std::vector<std::string>& args, std::chrono::seconds timeout);

// The start URL, the arguments, "request ..." lines, "problem: ..." and
// "note: ..." lines, then "N requests, M problems".
std::string formatBrowserReport(const StartUrl& start,
                                const std::vector<std::string>& args,
                                const BrowserReport& report);

}  // namespace pack
