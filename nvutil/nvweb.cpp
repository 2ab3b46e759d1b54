// nvweb: the configured nodelists (or the one that -n names) on a web page,
// for people, with a JSON API for scripts.  A small read-only HTTP server (GNU libmicrohttpd) over
// the lookups and walks of the library: it reads requests with
// web_parse(), answers them with web_site, and adds the headers that make
// its pages safe to show behind a sysop's own web server.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include "norvel/build_info.h"
#include "norvel/conf_get.h"
#include "norvel/conf_read.h"
#include "norvel/logger.h"
#include "norvel/nodelist_conf.h"
#include "norvel/nodelist_one.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"
#include "norvel/web_html.h"
#include "norvel/web_request.h"
#include "norvel/web_site.h"

namespace {

// Exit statuses.
constexpr int kStopped = 0;    // stopped by a signal
constexpr int kCannotRun = 1;  // usage error, configuration, address in use

constexpr char kUsage[] =
    "usage: nvweb [-c file | -n file] [-l address:port] [-C charset]\n"
    "\n"
    "options:\n"
    "  -c file           the configuration file (else NVCONFIG, else the built-in one)\n"
    "  -n file           serve this one nodelist instead of the configured ones\n"
    "  -l address:port   listen there (default 127.0.0.1:8080; [::1]:8080 for IPv6)\n"
    "  -C charset        the character set of the nodelists, e.g. CP866\n"
    "  -h                show this help message\n"
    "\n";

// Bounds of the server.
constexpr unsigned kConnectionsMax = 1024;      // open connections at once
constexpr unsigned kIdleSeconds = 10;           // a connection that sends nothing is closed
constexpr std::size_t kRequestMemory = 16384;   // request line and headers of a connection
constexpr auto kSearchLimit = std::chrono::milliseconds(3000);
constexpr std::size_t kChartjsMax = 8u << 20;

// The Content-Security-Policy of every answer: scripts, styles, images and
// requests from the server itself only, no frames, no forms elsewhere.
constexpr char kPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

struct options {
  const char *config = nullptr;
  const char *nodelist = nullptr;
  const char *listen = "127.0.0.1:8080";
  const char *charset = nullptr;
};

// The server's state: the site, which answers from one thread at a time.
struct server {
  web_site site;
  std::mutex site_lock;
};

// What the server keeps of a request between the calls for it: its target
// as the client sent it.
struct request_state {
  std::string target;
  bool headers_read = false;  // the first call, after the headers, is over
};

// Reads "address:port" (IPv6 in brackets) into `address`.  Returns false
// for a text that is not one.
bool read_listen(const char *text, sockaddr_storage *address) {
  std::string_view rest(text);
  std::string host;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return false;
    }
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 2);
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = rest.substr(0, colon);
    rest = rest.substr(colon + 1);
  }
  int port = 0;
  const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  if (parsed.ec != std::errc() || parsed.ptr != rest.data() + rest.size() || port < 1 ||
      port > 65535) {
    return false;
  }
  *address = {};
  auto *v4 = reinterpret_cast<sockaddr_in *>(address);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    return true;
  }
  return false;
}

// The threads that answer: one per processor the process may run on.
unsigned answer_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 2;
  const int count = CPU_COUNT(&set);
  return count < 1 ? 1 : count > 16 ? 16 : static_cast<unsigned>(count);
}

// Reads Chart.js into the fixed table.  A missing script is said once: the
// statistics page then shows its tables only.
void load_chartjs() {
  std::ifstream in(NV_CHARTJS_FILE, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || text.str().empty() || text.str().size() > kChartjsMax) {
    log_write("cannot read Chart.js \"%s\": the statistics page draws no charts",
              string_escape_text(NV_CHARTJS_FILE));
    return;
  }
  web_site_setchartjs(text.str());
}

// Adds the headers of every answer.
void add_headers(MHD_Response *response) {
  MHD_add_response_header(response, "Content-Security-Policy", kPolicy);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
}

// Queues `answer` on `connection`.  `persistent` bodies (the fixed table's)
// are not copied.
MHD_Result send(MHD_Connection *connection, const web_answer &answer, std::string_view body,
                bool persistent) {
  MHD_Response *response = MHD_create_response_from_buffer(
      body.size(), const_cast<char *>(body.data()),
      persistent ? MHD_RESPMEM_PERSISTENT : MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  add_headers(response);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.type);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL,
                          answer.cached ? "public, max-age=86400" : "no-cache");
  if (!answer.link.empty()) MHD_add_response_header(response, "Link", answer.link.c_str());
  if (answer.status == 405) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return queued;
}

// Whether the route answers in JSON.
bool is_api(std::string_view target) { return target.substr(0, 5) == "/api/"; }

// The answer of a refused request.
web_answer refusal(const web_request &request, std::string_view target) {
  std::string message = request.why;
  if (message.empty()) {
    message = request.status == 404 ? "no such page" : web_status_text(request.status);
  }
  return web_failure(request.status, message, is_api(target));
}

// Called by the library with the target of each request as it was sent,
// before anything else: kept for the answer.
void *keep_target(void * /*cls*/, const char *uri, MHD_Connection * /*connection*/) {
  auto state = std::make_unique<request_state>();
  state->target = uri ? uri : "";
  return state.release();
}

void forget_request(void * /*cls*/, MHD_Connection * /*connection*/, void **state,
                    MHD_RequestTerminationCode /*code*/) {
  std::unique_ptr<request_state> owned(static_cast<request_state *>(*state));
  *state = nullptr;
}

MHD_Result answer_request(void *cls, MHD_Connection *connection, const char * /*url*/,
                          const char *method, const char * /*version*/,
                          const char * /*upload_data*/, std::size_t *upload_data_size,
                          void **state) {
  auto *nvweb = static_cast<server *>(cls);
  auto *kept = static_cast<request_state *>(*state);
  const std::string_view target = kept ? std::string_view(kept->target) : std::string_view();
  const web_request request = web_parse(method ? method : "", target);
  // A GET or HEAD is answered once the whole request is in, so that the
  // connection stays open for the next; any other method is refused at
  // once, its body never read, and the connection closed after the answer.
  if (kept && !kept->headers_read && request.status != 405) {
    kept->headers_read = true;
    return MHD_YES;
  }
  *upload_data_size = 0;
  if (request.status != 0) {
    const web_answer answer = refusal(request, target);
    return send(connection, answer, answer.body, false);
  }
  if (request.route == web_route::static_file) {
    if (const web_file *file = web_static_file(request.file)) {
      web_answer answer;
      answer.type = file->type;
      answer.cached = true;
      return send(connection, answer, file->body, true);
    }
  }
  const std::time_t moment = std::time(nullptr);
  std::tm now{};
  const bool have_now = localtime_r(&moment, &now) != nullptr;
  web_answer answer;
  {
    const std::lock_guard<std::mutex> hold(nvweb->site_lock);
    answer = nvweb->site.answer(request, have_now ? &now : nullptr);
  }
  return send(connection, answer, answer.body, false);
}

// The usage text after a usage error, on standard error.
void usage_error() { std::fputs(kUsage, stderr); }

// Reads the options.  Returns false after a message for a usage error;
// `help` is set for -h.
bool parse_options(int argc, char **argv, options *asked, bool *help) {
  opterr = 0;
  for (int option; (option = getopt(argc, argv, ":c:n:l:C:h")) != -1;) {
    switch (option) {
      case 'c': asked->config = optarg; break;
      case 'n': asked->nodelist = optarg; break;
      case 'l': asked->listen = optarg; break;
      case 'C': asked->charset = optarg; break;
      case 'h': *help = true; return true;
      default:
        show_option_error(option, optopt);
        usage_error();
        return false;
    }
  }
  if (optind < argc) {
    log_write("unexpected argument \"%s\"", string_escape_text(argv[optind]));
    usage_error();
    return false;
  }
  if (asked->config && asked->nodelist) {
    log_write("-c and -n exclude each other");
    return false;
  }
  return true;
}

// Reads the configuration into `lists`, or makes the set of the nodelist
// named by -n.  Returns false after a message.
bool read_lists(const options &asked, nodelist_set *lists) {
  return nodelist_toolset(asked.nodelist, asked.config, lists);
}

}  // namespace

// This program selects no value that carries a condition expression.
bool expr_check(const cval_entry * /*entry*/) { return false; }

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  // Messages go to standard error, which a service manager keeps in its
  // journal; the server writes no file.
  log_tostderr("nvweb");

  options asked;
  bool help = false;
  if (!parse_options(argc, argv, &asked, &help)) return kCannotRun;
  if (help) {
    show_usage("nodelist web server", "%s", kUsage);
    return kStopped;
  }
  sockaddr_storage address{};
  if (!read_listen(asked.listen, &address)) {
    log_write("cannot listen on \"%s\": not an address and port", string_escape_text(asked.listen));
    return kCannotRun;
  }
  nodelist_set lists;
  if (!read_lists(asked, &lists)) {
    conf_deinit();
    return kCannotRun;
  }
  server nvweb;
  if (nvweb.site.open(lists, asked.charset, kSearchLimit) != 0) {
    conf_deinit();
    return kCannotRun;
  }
  load_chartjs();

  // The signals that stop the server are taken by this thread alone; the
  // server's threads, started after, inherit the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // The library's own messages are left out: they are about clients (a
  // request too big, a connection cut), which a log of the server's own
  // failures would drown in.
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD;
  if (address.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
  MHD_Daemon *daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &answer_request, &nvweb,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr *>(&address),
      MHD_OPTION_THREAD_POOL_SIZE, answer_threads(),
      MHD_OPTION_CONNECTION_LIMIT, kConnectionsMax,
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestMemory,
      MHD_OPTION_URI_LOG_CALLBACK, &keep_target, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, &forget_request, nullptr,
      MHD_OPTION_END);
  if (!daemon) {
    log_write_errno("cannot listen on %s", string_escape_text(asked.listen));
    conf_deinit();
    return kCannotRun;
  }
  int signal = 0;
  sigwait(&stop, &signal);
  MHD_stop_daemon(daemon);
  conf_deinit();
  return log_failed() ? kCannotRun : kStopped;
}
