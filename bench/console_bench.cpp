// CPU the Console client spends while a customer waits for a technician: status polls
// over HTTPS to the development Console (a child process, so that its own work is not
// counted), at a short interval for a minute, scaled to an hour of polls every 5 s.
// Side by side in the same run: the floor (the same request on one libcurl handle kept
// for the whole run, the least a client that keeps its connection can do), the Client,
// and the same exchange made on a new connection each time.
//   console_bench [seconds]     (default 60)
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "api/client.h"
#include "devconsole.h"

namespace {

using namespace tervan;
using namespace std::chrono_literals;

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Polls every `every` for `seconds`; returns CPU seconds per poll (negative: a poll failed).
double measure(const char* what, double seconds, std::chrono::milliseconds every,
               const std::function<Error()>& poll) {
  if (Error e = poll()) {  // the first one opens the connection; not counted
    std::printf("  %s: %s\n", what, e.text().c_str());
    return -1;
  }
  int polls = 0;
  double cpu0 = cpuSeconds();
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (Error e = poll()) {
      std::printf("  %s: %s\n", what, e.text().c_str());
      return -1;
    }
    polls++;
    std::this_thread::sleep_for(every);
  }
  return (cpuSeconds() - cpu0) / polls;
}

// The floor: one easy handle, reused, trusting only the Console's certificate.
struct BareCurl {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  std::string url, pem, body;

  static size_t onBody(char* d, size_t n, size_t m, void* self) {
    static_cast<BareCurl*>(self)->body.append(d, n * m);
    return n * m;
  }
  static CURLcode onContext(CURL*, void* ctx, void* self) {
    const std::string& pem = static_cast<BareCurl*>(self)->pem;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ctx)), cert);
    X509_free(cert);
    BIO_free(bio);
    return CURLE_OK;
  }
  BareCurl(std::string u, std::string p, const std::string& token) : url(std::move(u)), pem(std::move(p)) {
    headers = curl_slist_append(headers, "Accept: application/json");
    headers = curl_slist_append(headers, ("X-Tervan-Token: " + token).c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BareCurl::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &BareCurl::onContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
  }
  ~BareCurl() {
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
  Error Get() {
    body.clear();
    CURLcode c = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (c != CURLE_OK) return Error::New(curl_easy_strerror(c));
    return status == 200 ? Error() : Error::New("status " + std::to_string(status));
  }
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  const auto every = std::chrono::milliseconds(std::getenv("BENCH_EVERY_MS") ? std::atoi(std::getenv("BENCH_EVERY_MS")) : 250);
  const int perHour = 3600 / 5;

  // The Console runs in a child, started before this process has any thread.
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) return 1;
  pid_t child = fork();
  if (child == 0) {
    close(up[0]);
    close(down[1]);
    devconsole::Settings s;
    s.keepAliveSeconds = 300;
    devconsole::Console c(s);
    std::string out = c.Start();
    out = out.empty() ? c.HTTPSURL() + "\n" + c.CertPEM() : "!" + out;
    (void)!write(up[1], out.data(), out.size());
    close(up[1]);
    char b;
    (void)!read(down[0], &b, 1);  // until the parent is done
    _exit(0);
  }
  close(up[1]);
  close(down[0]);
  std::string in;
  char buf[4096];
  for (ssize_t n; (n = read(up[0], buf, sizeof buf)) > 0;) in.append(buf, size_t(n));
  if (in.empty() || in[0] == '!') {
    std::printf("the development Console did not start: %s\n", in.c_str());
    return 1;
  }
  std::string url = in.substr(0, in.find('\n')), pem = in.substr(in.find('\n') + 1);

  api::Settings settings;
  settings.env = [](const std::string&) { return std::string(); };
  settings.testTrustPEM = pem;
  auto client = api::Client::New(url, "bench", settings);
  auto created = client->Create(Context::Background(), api::Request{"Mario Rossi", "Rossi Srl", "0461 123456", "bench", {"pc-1", "Linux", "amd64", "bench"}});
  if (!created) {
    std::printf("cannot open a request: %s\n", created.error().text().c_str());
    return 1;
  }
  const std::string id = created->SessionID, token = created->Token;

  std::printf("status polls over HTTPS to the development Console, every %lld ms for %.0f s each\n",
              static_cast<long long>(every.count()), seconds);
  BareCurl bare(url + "/api/tervan/v1/sessions/" + id, pem, token);
  double floor = measure("floor", seconds, every, [&] { return bare.Get(); });
  double kept = measure("kept connection", seconds, every, [&] {
    auto r = client->Get(Context::Background(), id, token);
    return r ? Error() : r.error();
  });
  // The same call, but each on a client of its own: a new connection and TLS handshake.
  double fresh = measure("new connection per poll", seconds / 2, every, [&] {
    auto c = api::Client::New(url, "bench", settings);
    auto r = c->Get(Context::Background(), id, token);
    return r ? Error() : r.error();
  });
  close(down[1]);
  waitpid(child, nullptr, 0);
  if (floor <= 0 || kept < 0 || fresh < 0) return 1;
  std::printf("  %-44s %8.3f ms CPU per poll, %6.3f s CPU per hour at 5 s\n", "floor (one libcurl handle kept)",
              floor * 1e3, floor * perHour);
  std::printf("  %-44s %8.3f ms CPU per poll, %6.3f s CPU per hour at 5 s\n", "kept connection (the Client)",
              kept * 1e3, kept * perHour);
  std::printf("  %-44s %8.3f ms CPU per poll, %6.3f s CPU per hour at 5 s\n", "a new connection per poll",
              fresh * 1e3, fresh * perHour);
  std::printf(
      "FIGURE cpu_per_hour_waiting %.3f s, %.2fx the floor's %.3f s (goal <= 0.1 s; a new connection per poll: "
      "%.3f s)\n",
      kept * perHour, kept / floor, floor * perHour, fresh * perHour);
  return 0;
}
