// Helpers for the tests of nvweb: the server started on 127.0.0.1 at a free
// port and stopped again, and a small HTTP/1.1 client whose every read and
// write is bounded in time, so that a server that hangs fails the test.
#ifndef NORVEL_TESTS_WEB_TESTING_H
#define NORVEL_TESTS_WEB_TESTING_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/testutil.h"
#include "tests/weekly_testing.h"

namespace web_testing {

// A weekly list of `date` ("Friday, January 1, 2027") and day number `day`
// whose first line names the CRC of `body`, its other lines, with CRLF.
inline std::string weekly_list(const char *date, int day, const testutil::lines &body) {
  char first[160];
  std::snprintf(first, sizeof first, ";A Test Nodelist for %s -- Day number %03d : %05u", date,
                day, static_cast<unsigned>(testutil::weekly_crc(body)));
  testutil::lines all{first};
  all.insert(all.end(), body.begin(), body.end());
  return testutil::joined(all);
}

// A port on 127.0.0.1 that no one listens on now: bound and let go.
inline int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  close(fd);
  return ntohs(address.sin_port);
}

// A connection to 127.0.0.1:`port` whose reads and writes give up after
// `limit`; -1 when none can be made.
inline int connect_to(int port, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval bound{};
  bound.tv_sec = static_cast<long>(limit.count() / 1000);
  bound.tv_usec = static_cast<long>(limit.count() % 1000 * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One answer: the status (0 when none came), the headers by lower-case
// name, the body.
struct response {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;

  [[nodiscard]] std::string header(const std::string &name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
};

// recv(), again when a signal cut it short.
inline ssize_t receive(int fd, char *buffer, std::size_t size) {
  ssize_t got;
  do {
    got = recv(fd, buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Writes all of `bytes`.  False when the connection would not take them.
inline bool send_all(int fd, const std::string &bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t wrote = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Reads one answer from `fd`; `head` for the answer to a HEAD, which has
// no body whatever its Content-Length says.
inline response read_response(int fd, bool head = false) {
  response answer;
  std::string data;
  char buffer[65536];
  std::size_t end_of_head = std::string::npos;
  while ((end_of_head = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = receive(fd, buffer, sizeof buffer);
    if (got <= 0) return answer;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string head_text = data.substr(0, end_of_head);
  std::string rest = data.substr(end_of_head + 4);
  std::size_t line_end = head_text.find("\r\n");
  const std::string status_line = head_text.substr(0, line_end);
  if (status_line.size() < 12 || status_line.compare(0, 5, "HTTP/") != 0) return answer;
  answer.status = std::atoi(status_line.c_str() + 9);
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head_text.find("\r\n", start);
    const std::string line = head_text.substr(start, line_end == std::string::npos ? std::string::npos
                                                                                   : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t value = colon + 1;
    while (value < line.size() && line[value] == ' ') ++value;
    answer.headers[name] = line.substr(value);
  }
  if (head) return answer;
  const std::string length = answer.header("content-length");
  if (length.empty()) {
    // Read to the end of the connection.
    for (ssize_t got; (got = receive(fd, buffer, sizeof buffer)) > 0;) {
      rest.append(buffer, static_cast<std::size_t>(got));
    }
  } else {
    const std::size_t want = std::stoul(length);
    while (rest.size() < want) {
      const ssize_t got = receive(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      rest.append(buffer, static_cast<std::size_t>(got));
    }
  }
  answer.body = rest;
  return answer;
}

// Sends `request` (the raw bytes of one request) on a new connection and
// reads its answer.
inline response ask(int port, const std::string &request, bool head = false) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  response answer;
  if (send_all(fd, request)) answer = read_response(fd, head);
  close(fd);
  return answer;
}

// The raw bytes of a request of `method` for `target`.
inline std::string request_text(const std::string &target, const std::string &method = "GET",
                                const std::string &extra_headers = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
}

// GET `target` on a new connection.
inline response get(int port, const std::string &target) {
  return ask(port, request_text(target));
}

// nvweb running on 127.0.0.1 at a free port with the configuration
// `config` and the further arguments `args`, until the object ends.
class server {
 public:
  server(const std::string &config, const std::vector<std::string> &args = {},
         const std::string &stderr_path = "/dev/null") {
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) start(config, args, stderr_path);
  }
  ~server() { stop(); }
  server(const server &) = delete;
  server &operator=(const server &) = delete;

  // True once the server answers.
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Stops the server with SIGTERM; its exit status, or nothing when it did
  // not end within the bound (it is then killed).
  std::optional<int> stop() {
    if (pid_ <= 0) return std::nullopt;
    kill(pid_, SIGTERM);
    const std::optional<int> status = testutil::wait_within(pid_, std::chrono::seconds(30));
    pid_ = -1;
    return status;
  }

 private:
  void start(const std::string &config, const std::vector<std::string> &args,
             const std::string &stderr_path) {
    port_ = free_port();
    if (port_ < 0) return;
    const std::string listen = "127.0.0.1:" + std::to_string(port_);
    testutil::program_call call;
    call.program = "nvweb";
    call.args = {"-l", listen};
    call.args.insert(call.args.end(), args.begin(), args.end());
    call.env = {{"NVCONFIG", config}, {"TZ", "UTC0"}, {"LC_ALL", "C"}};
    call.out = "/dev/null";
    call.keep_out = false;
    call.err = stderr_path;
    call.append_err = true;
    pid_ = testutil::start_program(call);
    // Under valgrind the start takes seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;  // it ended: the port was taken meanwhile, or it failed
      }
      const int fd = connect_to(port_, std::chrono::milliseconds(500));
      if (fd >= 0) {
        close(fd);
        ready_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
  }

  pid_t pid_ = -1;
  int port_ = -1;
  bool ready_ = false;
};

}  // namespace web_testing

#endif  // NORVEL_TESTS_WEB_TESTING_H
