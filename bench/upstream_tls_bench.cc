// What a new upstream TLS connection costs the Linux client, against the
// local fake services: the first call of a new client, bursts of calls at
// once that each need a connection of their own, and, beside them, plain
// libcurl with a fresh connection per call trusting one authority, then
// the system's bundle with it. Prints figures; asserts nothing.
//
//   python3 tests/fakes/fake_services.py start --dir
//   build/linux/tests/fakes/state build/linux/bench/upstream_tls_bench [rounds]
//   (default 10)
//
// The client trusts the fakes' authority as a test's extra root. With
// --system it trusts the system's roots alone, as the launcher does; run
// it so in a mount namespace whose system bundle holds the authority:
//   unshare -m sh -c 'mount --bind STATE/bundle-with-test-ca.pem
//     /etc/ssl/certs/ca-certificates.crt && upstream_tls_bench --system'
//   (one line)
//   python3 tests/fakes/fake_services.py stop --dir
//   build/linux/tests/fakes/state
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/fake_services.h"
#include "upstream/https_client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBurst = 16;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}
// The whole process's CPU time: every thread of the client, none of the
// fake services (another process).
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 +
         static_cast<double>(t.tv_nsec) / 1e6;
}

struct Sample {
  double wall = 0;
  double cpu = 0;
};

void print(const char* what, std::vector<Sample> samples, double per = 1) {
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.wall < b.wall; });
  double wall = 0, cpu = 0;
  for (const Sample& s : samples) {
    wall += s.wall;
    cpu += s.cpu;
  }
  const double n = static_cast<double>(samples.size());
  std::printf("%-52s wall %7.2f ms (median %7.2f)  cpu %7.2f ms\n", what,
              wall / n / per, samples[samples.size() / 2].wall / per,
              cpu / n / per);
}

bool call(upstream::HttpsClient& client, const std::string& url) {
  upstream::HttpsRequest request;
  request.method = "GET";
  request.url = url;
  platform::Result<std::unique_ptr<upstream::HttpsReply>> reply =
      client.send(request);
  if (!reply.ok()) {
    std::fprintf(stderr, "call failed: %s\n", reply.status().message().c_str());
    return false;
  }
  char buffer[4096];
  for (;;) {
    platform::Result<std::size_t> got = (*reply)->read(buffer, sizeof buffer);
    if (!got.ok()) return false;
    if (*got == 0) return true;
  }
}

bool systemRoots = false;

upstream::HttpsClientSettings settings(const fakes::FakeServices& fake) {
  // The pool keeps the client's own limits, as in the launcher.
  upstream::HttpsClientSettings s;
  if (!systemRoots) s.extraRootsFile = fake.authorityFile();
  return s;
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
  return size * n;
}

// A fresh easy handle, so a fresh connection and a fresh CA load.
bool plainCurl(const std::string& url, const std::string& caFile) {
  CURL* e = curl_easy_init();
  if (e == nullptr) return false;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
  const CURLcode result = curl_easy_perform(e);
  curl_easy_cleanup(e);
  if (result != CURLE_OK) {
    std::fprintf(stderr, "curl: %s\n", curl_easy_strerror(result));
  }
  return result == CURLE_OK;
}

template <typename F>
Sample timed(F&& f) {
  const double cpu0 = cpuMs();
  const Clock::time_point t0 = Clock::now();
  f();
  return Sample{ms(Clock::now() - t0), cpuMs() - cpu0};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--system") {
      systemRoots = true;
    } else {
      rounds = std::atoi(argv[i]);
    }
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  platform::Result<fakes::FakeServices> fake =
      fakes::FakeServices::open(R"({"default": {"body": "hello"}})");
  if (!fake.ok()) {
    std::fprintf(stderr, "no fake services: %s\n",
                 fake.status().message().c_str());
    return 1;
  }
  const std::string url = fake->url("/");
  platform::Result<std::string> state = fakes::stateDirectory();
  if (!state.ok()) return 1;
  const std::string bundle = *state + "/bundle-with-test-ca.pem";
  bool ok = true;

  std::vector<Sample> first;
  for (int i = 0; i < rounds; ++i) {
    first.push_back(timed([&] {
      std::shared_ptr<upstream::HttpsClient> client =
          upstream::newHttpsClient(settings(*fake));
      ok &= call(*client, url);
    }));
  }

  // Bursts on one client: the pool keeps two idle connections for the
  // host, so every burst after the first opens all but two anew.
  std::shared_ptr<upstream::HttpsClient> client =
      upstream::newHttpsClient(settings(*fake));
  // One call first, as the game's first call would be: the bursts show
  // what every connection after that costs.
  ok &= call(*client, url);
  platform::Result<fakes::Recording> warm = fake->recording();
  if (!warm.ok()) return 1;
  int connectionsBefore = static_cast<int>(warm->connections.size());
  std::vector<Sample> bursts;
  int opened = 0;
  for (int i = 0; i < rounds; ++i) {
    bursts.push_back(timed([&] {
      std::vector<std::thread> threads;
      for (int k = 0; k < kBurst; ++k) {
        threads.emplace_back([&] { ok &= call(*client, url); });
      }
      for (std::thread& t : threads) t.join();
    }));
    platform::Result<fakes::Recording> rec = fake->recording();
    if (!rec.ok()) return 1;
    const int now = static_cast<int>(rec->connections.size());
    opened += now - connectionsBefore;
    connectionsBefore = now;
  }

  std::vector<Sample> oneAuthority, systemBundle;
  for (int i = 0; i < rounds; ++i) {
    oneAuthority.push_back(
        timed([&] { ok &= plainCurl(url, fake->authorityFile()); }));
    systemBundle.push_back(timed([&] { ok &= plainCurl(url, bundle); }));
  }

  std::printf(
      "upstream_tls_bench: %d rounds, bursts of %d calls at once, %s\n", rounds,
      kBurst,
      systemRoots ? "the system's roots" : "the authority as an extra root");
  print("first call of a new client", first);
  print("burst of 16 calls at once (the whole burst)", bursts);
  const double perBurst = static_cast<double>(opened) / rounds;
  char what[96];
  std::snprintf(what, sizeof what,
                "  the same per new connection (%.1f a burst)", perBurst);
  print(what, bursts, perBurst);
  print("plain libcurl, new connection, one authority", oneAuthority);
  print("plain libcurl, new connection, system bundle", systemBundle);
  curl_global_cleanup();
  return ok ? 0 : 1;
}
