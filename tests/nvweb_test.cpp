// nvweb end to end: nvindex compiles the fixtures' indexes, nvweb serves
// them on 127.0.0.1 at a free port, and a real HTTP client asks: every
// route and status, the headers, the escapes, the limits, and a rebuild
// while it serves.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/testutil.h"
#include "tests/web_testing.h"

namespace {

using testutil::read_file;
using testutil::write_file;
using web_testing::get;
using web_testing::request_text;
using web_testing::response;

// A net with the keywords, a system reached over the internet, and one
// whose name, location and sysop hold what must never reach a page raw.
constexpr char kZoneList[] =
    ";S Nodelist for testing\r\n"
    "Zone,2,Europe,Europe,Zone_Coordinator,-Unpublished-,300,CM\r\n"
    "Host,5020,Moscow_Net,Moscow,Host_Sysop,7-495-000-0000,9600,CM,XA\r\n"
    "Hub,100,Hub_Station,Moscow,Hub_Sysop,7-495-000-0100,33600,CM,IBN,INA:hub.example.net\r\n"
    ",101,<script>alert(1)</script>,\"Quoted\"_'Town',Ctl\x01\x1b[31m_Sysop,7-495-000-0101,"
    "33600,V34,TBC\r\n"
    "Pvt,102,Ivan's_Point,Moscow,Ivan_Petrov,-Unpublished-,300,\r\n"
    "Down,105,Gone,Moscow,Down_Sysop,7-495-000-0105,9600,CM\r\n";

class NvwebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.file("z2.ndl"), kZoneList);
    configure("nodelist z2.ndl 2:*/*\n");
    ASSERT_EQ(0, nvindex());
  }

  void configure(const std::string &nodelists) {
    write_file(dir_.file("norvel.conf"), "log_file " + dir_.file("nv-log") + "\n" +
                                             "nodelist_directory " + dir_.path() + "\n" +
                                             nodelists);
  }

  // Runs nvindex (`args`) on the fixtures' configuration; its exit status.
  int nvindex(const std::string &args = "") {
    testutil::program_call call = program("nvindex");
    call.shell = true;
    call.shell_args = args;
    call.out = "/dev/null";
    call.keep_out = false;
    const int status = testutil::run_program(call).status;
    return status >= 128 ? -1 : status;
  }

  // What nvlookup -j gives for `address`: the object the API must give.
  std::string nvlookup_json(const std::string &address) {
    testutil::program_call call = program("nvlookup");
    call.args = {"-j", address};
    call.env.push_back({"TZ", "UTC0"});
    call.env.push_back({"LC_ALL", "C"});
    return testutil::run_together(call).output;
  }

  // A call of `name` on the fixtures' configuration, its standard error
  // into a file of the test.
  testutil::program_call program(const char *name) const {
    testutil::program_call call;
    call.program = name;
    call.env = {{"NVCONFIG", dir_.file("norvel.conf")}};
    call.err = dir_.file("program.err");
    return call;
  }

  testutil::TempDir dir_;
};

// The answers, headers and statuses of every route.
TEST_F(NvwebTest, RoutesAndStatuses) {
  web_testing::server nvweb(dir_.file("norvel.conf"));
  ASSERT_TRUE(nvweb.ready());
  const int port = nvweb.port();

  struct row {
    std::string request;  // the raw request
    int status;
    const char *type;     // the start of the Content-Type
    const char *holds;    // a text the body holds
  };
  const std::string long_target = "/?q=" + std::string(3000, 'a');
  const row rows[] = {
      {request_text("/"), 200, "text/html; charset=utf-8", "<form action=\"/\""},
      {request_text("/?q=2:5020/*"), 200, "text/html", "href=\"/node/2:5020/100\""},
      {request_text("/?q=*petrov*"), 200, "text/html", "Ivan&#39;s Point"},
      {request_text("/?q=petrov"), 200, "text/html", "try &quot;*petrov*&quot;)"},
      {request_text("/?q=petrov"), 200, "text/html",
       "<a href=\"/?q=*petrov*&amp;page=1\">Search *petrov*</a>"},
      {request_text("/?q=2:9999/*"), 200, "text/html", "not listed"},
      {request_text("/node/2:5020/100"), 200, "text/html", "binkp hub.example.net:24554"},
      {request_text("/node/2:5020/101"), 200, "text/html",
       "<tr><th>Hub</th><td><a href=\"/node/2:5020/100\">2:5020/100</a></td></tr>"},
      {request_text("/node/2%3A5020%2F100"), 200, "text/html", "Hub Station"},
      {request_text("/node/545"), 404, "text/html", "2:5020/545: not listed"},
      {request_text("/node/2:5020/abc"), 400, "text/html", "cannot parse address"},
      {request_text("/node/2:5020/99999"), 400, "text/html", "cannot parse address"},
      {request_text("/node/2:5020/*"), 400, "text/html", "cannot parse address"},
      {request_text("/api/node/2:5020/100"), 200, "application/json", "\"hub.example.net\""},
      {request_text("/api/node/2:5020/7"), 404, "application/json", "not listed"},
      {request_text("/api/node/x"), 400, "application/json", "cannot parse address"},
      {request_text("/api/search?q=*sysop*"), 200, "application/json", "\"2:5020/0\""},
      {request_text("/api/search"), 400, "application/json", "\"error\""},
      {request_text("/api/search?q=x&page=0"), 400, "application/json", "\"error\""},
      {request_text("/api/search?q=%zz"), 400, "application/json", "\"error\""},
      {request_text("/api/search?q=*x*&mask=nowhere"), 400, "application/json",
       "cannot parse address \\\"nowhere\\\""},
      {request_text("/?mask=2:5020/*"), 200, "text/html", "href=\"/node/2:5020/101\""},
      {request_text("/static/nvweb.css"), 200, "text/css", "body"},
      {request_text("/static/../../etc/passwd"), 404, "text/html", "Not Found"},
      {request_text("/static/%2e%2e%2fnvweb.css"), 404, "text/html", "Not Found"},
      {request_text("/etc/passwd"), 404, "text/html", "Not Found"},
      {request_text("/api/nothing"), 404, "application/json", "\"error\""},
      {request_text("/", "POST", "Content-Length: 3\r\n") + "a=b", 405, "text/html", ""},
      {request_text("/api/node/2:5020/100", "DELETE"), 405, "application/json", ""},
      {request_text("/", "OPTIONS"), 405, "text/html", ""},
      {request_text(long_target), 414, "", ""},
      {request_text("/?q=" + std::string(40000, 'a')), 414, "", ""},
      {request_text("/", "GET", "X-Big: " + std::string(40000, 'b') + "\r\n"), 431, "", ""},
      {"GET nowhere HTTP/1.1\r\nHost: x\r\n\r\n", 400, "", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.request.substr(0, 80));
    const response answer = web_testing::ask(port, r.request);
    EXPECT_EQ(r.status, answer.status);
    EXPECT_EQ(0u, answer.header("content-type").rfind(r.type, 0)) << answer.header("content-type");
    EXPECT_NE(std::string::npos, answer.body.find(r.holds)) << answer.body.substr(0, 2000);
    if (r.status == 405) {
      EXPECT_EQ("GET, HEAD", answer.header("allow"));
    }
    if (*r.type) {
      // Every answer of the server's own carries the headers that keep a
      // page from loading anything from elsewhere.
      EXPECT_NE(std::string::npos,
                answer.header("content-security-policy").find("script-src 'self'"));
      EXPECT_EQ("nosniff", answer.header("x-content-type-options"));
    }
  }

  // HEAD: the headers of GET, no body.
  const response got = get(port, "/node/2:5020/100");
  const response head =
      web_testing::ask(port, request_text("/node/2:5020/100", "HEAD"), true);
  EXPECT_EQ(200, head.status);
  EXPECT_EQ(got.header("content-length"), head.header("content-length"));
  EXPECT_EQ(got.header("content-type"), head.header("content-type"));

  // Chart.js, when Debian's package is there, is served from the table.
  const response chart = get(port, "/static/chart.min.js");
  if (testutil::file_exists("/usr/share/javascript/chart.js/chart.min.js")) {
    EXPECT_EQ(200, chart.status);
    EXPECT_EQ(read_file("/usr/share/javascript/chart.js/chart.min.js"), chart.body);
  } else {
    EXPECT_EQ(404, chart.status);
  }
  EXPECT_EQ(0, nvweb.stop());
}

// The API's system is nvlookup -j's object, byte for byte; a search is an
// array of them.
TEST_F(NvwebTest, ApiGivesTheLookupsObjects) {
  web_testing::server nvweb(dir_.file("norvel.conf"));
  ASSERT_TRUE(nvweb.ready());
  for (const char *address : {"2:5020/0", "2:5020/100", "2:5020/101", "2:5020/102", "2:5020/105"}) {
    SCOPED_TRACE(address);
    const response answer = get(nvweb.port(), std::string("/api/node/") + address);
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ(nvlookup_json(address), answer.body);
  }
  const response search = get(nvweb.port(), "/api/search?q=2:5020/*");
  ASSERT_EQ(200, search.status);
  const nlohmann::json array = nlohmann::json::parse(search.body);
  ASSERT_TRUE(array.is_array());
  ASSERT_EQ(5u, array.size());
  // Each object as nvlookup -j '2:5020/*' writes it, line for line.
  std::istringstream lines(nvlookup_json("2:5020/*"));
  std::size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    ASSERT_LT(i, array.size());
    EXPECT_EQ(nlohmann::json::parse(line), array[i]) << i;
  }
  EXPECT_EQ(array.size(), i);
  const response named = get(nvweb.port(), "/api/search?q=*petrov*&mask=2:5020/*");
  const nlohmann::json petrov = nlohmann::json::parse(named.body);
  ASSERT_EQ(1u, petrov.size());
  EXPECT_EQ("2:5020/102", petrov[0]["address"]);
  EXPECT_EQ("[]\n", get(nvweb.port(), "/api/search?q=*petrov*&mask=2:5021/*").body);
}

// The objects carry what nvlookup -j adds to a system's record: the
// region of its net, and the domain of its list's mask.
TEST_F(NvwebTest, ApiObjectsHoldTheRegionAndTheDomain) {
  write_file(dir_.file("regions.ndl"),
             "Zone,2,Europe,Europe,ZC,-Unpublished-,300,CM\r\n"
             "Region,50,Russia,Moscow,RC,-Unpublished-,300,CM\r\n"
             "Host,5020,Moscow,Moscow,HS,-Unpublished-,300,CM\r\n"
             ",1,Station,Moscow,Sysop,-Unpublished-,300,CM\r\n"
             "Host,5021,Other,Moscow,HS,-Unpublished-,300,CM\r\n"
             ",1,Second,Moscow,Sysop,-Unpublished-,300,CM\r\n");
  configure("nodelist regions.ndl 2:*/*@fidonet\n");
  ASSERT_EQ(0, nvindex());
  web_testing::server nvweb(dir_.file("norvel.conf"));
  ASSERT_TRUE(nvweb.ready());
  for (const char *address : {"2:5020/1", "2:5021/1", "2:50/0", "2:2/0"}) {
    SCOPED_TRACE(address);
    const std::string expected = nvlookup_json(address);
    EXPECT_EQ(expected, get(nvweb.port(), std::string("/api/node/") + address).body);
  }
  EXPECT_EQ(50, nlohmann::json::parse(get(nvweb.port(), "/api/node/2:5020/1").body)["region"]);
  EXPECT_NE(std::string::npos,
            get(nvweb.port(), "/node/2:5020/1").body.find("<tr><th>Region</th><td>2:50</td></tr>"));
  const nlohmann::json found = nlohmann::json::parse(get(nvweb.port(), "/api/search?q=2:5021/*").body);
  ASSERT_EQ(2u, found.size());
  const std::string net = nvlookup_json("2:5021/*");
  EXPECT_EQ(nlohmann::json::parse(net.substr(net.find('\n') + 1)), found[1]);
  EXPECT_EQ("2:5021/1@fidonet", found[1]["address"]);
  EXPECT_EQ("2:5021/*", found[1]["query"]);
}

// What a list holds reaches a page only escaped: no markup, no quote that
// ends an attribute, no control byte; the JSON holds it exactly.
TEST_F(NvwebTest, EveryFieldIsEscaped) {
  web_testing::server nvweb(dir_.file("norvel.conf"));
  ASSERT_TRUE(nvweb.ready());
  for (const char *target : {"/node/2:5020/101", "/?q=2:5020/*", "/?q=*script*"}) {
    SCOPED_TRACE(target);
    const response page = get(nvweb.port(), target);
    ASSERT_EQ(200, page.status);
    EXPECT_EQ(std::string::npos, page.body.find("<script>alert"));
    EXPECT_NE(std::string::npos, page.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_NE(std::string::npos, page.body.find("&quot;Quoted&quot; &#39;Town&#39;"));
    EXPECT_NE(std::string::npos, page.body.find("Ctl\\x01\\x1b[31m Sysop"));
    for (const char c : page.body) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 || c == '\n') << static_cast<int>(byte);
    }
  }
  // The search box gives back what was typed, escaped.
  const response echoed = get(nvweb.port(), "/?q=%22%3E%3Cscript%3Ex");
  EXPECT_EQ(std::string::npos, echoed.body.find("\"><script>x"));
  EXPECT_NE(std::string::npos, echoed.body.find("value=\"&quot;&gt;&lt;script&gt;x\""));

  const nlohmann::json node = nlohmann::json::parse(get(nvweb.port(), "/api/node/2:5020/101").body);
  EXPECT_EQ("<script>alert(1)</script>", node["name"]);
  EXPECT_EQ("\"Quoted\" 'Town'", node["location"]);
  EXPECT_EQ("Ctl\x01\x1b[31m Sysop", node["sysop"]);
}

// A search lists 500 systems a page and links to the next; the API names
// the next page in a Link header.
TEST_F(NvwebTest, SearchesArePaged) {
  std::string list = "Host,5021,Big_Net,Moscow,Host_Sysop,-Unpublished-,300,\r\n";
  for (int node = 1; node <= 620; ++node) {
    list += "," + std::to_string(node) + ",Station_" + std::to_string(node) +
            ",Moscow,Sysop,-Unpublished-,300,\r\n";
  }
  write_file(dir_.file("big.ndl"), list);
  configure("nodelist big.ndl 2:5021/*\n");
  ASSERT_EQ(0, nvindex());
  web_testing::server nvweb(dir_.file("norvel.conf"));
  ASSERT_TRUE(nvweb.ready());

  const std::regex row("<tr><td><a href=\"/node/");
  const auto rows = [&](const std::string &body) {
    return std::distance(std::sregex_iterator(body.begin(), body.end(), row), std::sregex_iterator());
  };
  const response first = get(nvweb.port(), "/?q=2:5021/*");
  EXPECT_EQ(500, rows(first.body));
  EXPECT_NE(std::string::npos,
            first.body.find("<a rel=\"next\" href=\"/?q=2:5021/*&amp;page=2\">"));
  const response second = get(nvweb.port(), "/?q=2:5021/*&page=2");
  EXPECT_EQ(121, rows(second.body));
  EXPECT_EQ(std::string::npos, second.body.find("rel=\"next\""));
  EXPECT_NE(std::string::npos, second.body.find("href=\"/node/2:5021/620\""));

  const response api = get(nvweb.port(), "/api/search?q=*station*&mask=2:5021/*");
  EXPECT_EQ(500u, nlohmann::json::parse(api.body).size());
  EXPECT_EQ("</api/search?q=*station*&mask=2:5021/*&page=2>; rel=\"next\"", api.header("link"));
  const response rest = get(nvweb.port(), "/api/search?q=*station*&mask=2:5021/*&page=2");
  EXPECT_EQ(120u, nlohmann::json::parse(rest.body).size());
  EXPECT_EQ("", rest.header("link"));
}

// Many connections that send nothing, and one that sends half a request,
// do not keep another client from its answer; keep-alive serves many
// requests on one connection.
TEST_F(NvwebTest, IdleConnectionsDoNotBlockOthers) {
  web_testing::server nvweb(dir_.file("norvel.conf"));
  ASSERT_TRUE(nvweb.ready());
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    const int fd = web_testing::connect_to(nvweb.port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  const int slow = web_testing::connect_to(nvweb.port());
  ASSERT_TRUE(web_testing::send_all(slow, "GET /node/2:5020/100 HTTP/1.1\r\nHo"));

  const auto start = std::chrono::steady_clock::now();
  const int fd = web_testing::connect_to(nvweb.port(), std::chrono::seconds(5));
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(web_testing::send_all(fd, request_text("/api/node/2:5020/100")));
    const response answer = web_testing::read_response(fd);
    ASSERT_EQ(200, answer.status) << i;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5) * testutil::slowdown());
  close(fd);
  for (const int open : idle) close(open);
  close(slow);
}

// A connection that sends nothing, or stops halfway through its request,
// is closed after the idle time of 10 seconds.
TEST_F(NvwebTest, IdleConnectionsAreClosed) {
  web_testing::server nvweb(dir_.file("norvel.conf"));
  ASSERT_TRUE(nvweb.ready());
  const int silent = web_testing::connect_to(nvweb.port(), std::chrono::seconds(30));
  const int halfway = web_testing::connect_to(nvweb.port(), std::chrono::seconds(30));
  ASSERT_GE(silent, 0);
  ASSERT_GE(halfway, 0);
  ASSERT_TRUE(web_testing::send_all(halfway, "GET / HTTP/1.1\r\nHost: x\r\n"));
  const auto start = std::chrono::steady_clock::now();
  for (const int fd : {silent, halfway}) {
    char byte = 0;
    EXPECT_EQ(0, web_testing::receive(fd, &byte, 1));  // closed, nothing sent
    close(fd);
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_LT(waited, std::chrono::seconds(25) * testutil::slowdown());
}

// nvindex rebuilds the index again and again while clients ask: every
// answer is right, none fails.
TEST_F(NvwebTest, RebuildsWhileServing) {
  web_testing::server nvweb(dir_.file("norvel.conf"), {}, dir_.file("nvweb.err"));
  ASSERT_TRUE(nvweb.ready());
  const std::string expected = nvlookup_json("2:5020/100");
  std::atomic<bool> done{false};
  std::atomic<int> asked{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      const int fd = web_testing::connect_to(nvweb.port());
      while (!done) {
        if (!web_testing::send_all(fd, request_text("/api/node/2:5020/100"))) {
          ++wrong;
          break;
        }
        const response answer = web_testing::read_response(fd);
        ++asked;
        if (answer.status != 200 || answer.body != expected) {
          if (wrong++ == 0) ADD_FAILURE() << answer.status << " " << answer.body;
        }
        // A pause, so that the clients and the server leave the rebuilds
        // their share of a small machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      close(fd);
    });
  }
  for (int rebuild = 0; rebuild < 10; ++rebuild) EXPECT_EQ(0, nvindex("-f"));
  done = true;
  for (std::thread &client : clients) client.join();
  EXPECT_GT(asked.load(), 0);
  EXPECT_EQ(0, wrong.load());

  // A new list: its systems are served within a second or so.
  std::string renamed = kZoneList;
  renamed.replace(renamed.find("Hub_Station"), 11, "New_Station");
  write_file(dir_.file("z2.new"), renamed);
  ASSERT_EQ(0, std::rename(dir_.file("z2.new").c_str(), dir_.file("z2.ndl").c_str()));
  ASSERT_EQ(0, nvindex());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10) * testutil::slowdown();
  std::string body;
  while (std::chrono::steady_clock::now() < deadline &&
         (body = get(nvweb.port(), "/api/node/2:5020/100").body).find("New Station") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(std::string::npos, body.find("\"name\":\"New Station\"")) << body;
  EXPECT_EQ("", read_file(dir_.file("nvweb.err")));
}

// The command line: usage errors and an address that cannot be listened on
// end the program with status 1 and one message.
TEST_F(NvwebTest, CommandLine) {
  struct row {
    const char *args;
    const char *message;
  };
  const row rows[] = {
      {"-x", "nvweb: invalid option -- 'x'"},
      {"-l", "nvweb: option requires an argument -- 'l'"},
      {"-l nowhere", "nvweb: cannot listen on \"nowhere\": not an address and port"},
      {"-l 127.0.0.1:0", "nvweb: cannot listen on \"127.0.0.1:0\": not an address and port"},
      {"-l 127.0.0.1:65536", "not an address and port"},
      {"-C NO-SUCH-SET -l 127.0.0.1:1", "nvweb: unknown character set \"NO-SUCH-SET\""},
      {"-c x -n y", "nvweb: -c and -n exclude each other"},
      {"extra", "nvweb: unexpected argument \"extra\""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args);
    const testutil::shell_result result = testutil::run_shell(
        "NVCONFIG=" + dir_.file("norvel.conf") + " LC_ALL=C timeout -s KILL 20 " + NV_BIN_DIR +
        "/nvweb " + r.args + " </dev/null");
    EXPECT_EQ(1, result.status);
    EXPECT_NE(std::string::npos, result.output.find(r.message)) << result.output;
  }
  const testutil::shell_result help =
      testutil::run_shell(std::string("timeout -s KILL 20 ") + NV_BIN_DIR + "/nvweb -h");
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.output.find("usage: nvweb")) << help.output;
}

// -n serves one nodelist without a configuration, through its index or,
// without one, from its text, and writes nothing beside it.
TEST_F(NvwebTest, OneNodelistNamedOnTheCommandLine) {
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed);
    if (!indexed) {
      ASSERT_EQ(0, std::remove(dir_.file("z2.ndl.index").c_str()));
    }
    web_testing::server nvweb(dir_.file("no-such.conf"), {"-n", dir_.file("z2.ndl")});
    ASSERT_TRUE(nvweb.ready());
    const response answer = get(nvweb.port(), "/api/node/2:5020/100");
    EXPECT_EQ(200, answer.status);
    EXPECT_NE(std::string::npos, answer.body.find("\"Hub Station\""));
    EXPECT_EQ(404, get(nvweb.port(), "/api/node/2:5020/7").status);
    const nlohmann::json found = nlohmann::json::parse(get(nvweb.port(), "/api/search?q=*petrov*").body);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("2:5020/102", found[0]["address"]);
    const nlohmann::json stats = nlohmann::json::parse(get(nvweb.port(), "/api/stats").body);
    ASSERT_EQ(1u, stats.size());
    EXPECT_EQ(6, stats[0]["systems"]);
  }
  EXPECT_FALSE(testutil::file_exists(dir_.file("z2.ndl.index")));
}

}  // namespace

namespace {

// Two weeks of a weekly list: a system added, one removed, one changed,
// and names that must be escaped.
const testutil::lines kWeek1 = {
    "Zone,2,Europe,Europe,Zone_Coordinator,-Unpublished-,300,CM",
    "Host,5020,Moscow_Net,Moscow,Host_Sysop,7-495-000-0000,9600,CM,IBN,INA:h.example.net",
    ",1,Old_Station,Moscow,Old_Sysop,7-495-000-0001,9600,CM",
    ",2,<i>Changing</i>,Moscow,Sysop_Two,7-495-000-0002,9600,CM"};
const testutil::lines kWeek2 = {
    "Zone,2,Europe,Europe,Zone_Coordinator,-Unpublished-,300,CM",
    "Host,5020,Moscow_Net,Moscow,Host_Sysop,7-495-000-0000,9600,CM,IBN,INA:h.example.net",
    ",2,<i>Changing</i>,Moscow,Sysop_Two,7-495-000-0002,33600,CM,ITN:t.example.net",
    ",3,New_<b>Station</b>,Moscow,New_Sysop,7-495-000-0003,9600,CM"};

class NvwebWeeksTest : public NvwebTest {
 protected:
  void SetUp() override {
    write_file(dir_.file("nodelist.001"), web_testing::weekly_list("Friday, January 1, 2027", 1, kWeek1));
    write_file(dir_.file("nodelist.008"), web_testing::weekly_list("Friday, January 8, 2027", 8, kWeek2));
    testutil::ScopedZone zone("UTC0");
    const struct timespec older[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, dir_.file("nodelist.001").c_str(), older, 0));
    configure("nodelist nodelist.* 2:*/*\n");
    ASSERT_EQ(0, nvindex());
  }

  // The output of nvreport `args` on the fixtures' configuration.
  std::string nvreport(const std::string &args) {
    const testutil::shell_result r = testutil::run_shell(
        "NVCONFIG=" + dir_.file("norvel.conf") + " TZ=UTC0 LC_ALL=C timeout -s KILL 60 " +
        NV_BIN_DIR + "/nvreport " + args);
    EXPECT_EQ(0, r.status) << r.output;
    return r.output;
  }
};

// The statistics and the changes are nvreport's, as JSON and as pages.
TEST_F(NvwebWeeksTest, StatisticsAndChanges) {
  web_testing::server nvweb(dir_.file("norvel.conf"));
  ASSERT_TRUE(nvweb.ready());

  const response api_stats = get(nvweb.port(), "/api/stats");
  ASSERT_EQ(200, api_stats.status);
  EXPECT_EQ("application/json", api_stats.header("content-type"));
  const nlohmann::json stats = nlohmann::json::parse(api_stats.body);
  ASSERT_EQ(1u, stats.size());
  EXPECT_EQ(nlohmann::json::parse(nvreport("-j")), stats[0]);
  EXPECT_EQ("nodelist.008", stats[0]["nodelist"]);

  const response api_changes = get(nvweb.port(), "/api/changes");
  ASSERT_EQ(200, api_changes.status);
  EXPECT_EQ(nlohmann::json::parse(nvreport("-j -c " + dir_.file("nodelist.001") + " " +
                                           dir_.file("nodelist.008"))),
            nlohmann::json::parse(api_changes.body));

  const response page = get(nvweb.port(), "/stats");
  ASSERT_EQ(200, page.status);
  EXPECT_NE(std::string::npos, page.body.find("nodelist.008 &middot; Friday, January 8, 2027"));
  EXPECT_NE(std::string::npos, page.body.find("<tr><td>day 001</td>"));
  EXPECT_NE(std::string::npos, page.body.find("<tr><td>day 008</td>"));
  EXPECT_NE(std::string::npos, page.body.find("<canvas id=\"list0-zones\""));
  // Scripts only from the server's own files, and the charts' figures as
  // data that no script runs.
  const std::regex script("<script([^>]*)>");
  for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), script);
       it != std::sregex_iterator(); ++it) {
    const std::string attributes = (*it)[1];
    EXPECT_TRUE(attributes.rfind(" src=\"/static/", 0) == 0 ||
                attributes == " type=\"application/json\" id=\"nvweb-charts\"")
        << attributes;
  }
  const std::size_t data = page.body.find("id=\"nvweb-charts\">");
  ASSERT_NE(std::string::npos, data);
  const std::size_t end = page.body.find("</script>", data);
  const nlohmann::json charts = nlohmann::json::parse(page.body.substr(data + 18, end - data - 18));
  ASSERT_EQ(4u, charts.size());
  EXPECT_EQ("list0-zones", charts[0]["id"]);
  EXPECT_EQ(nlohmann::json::array({"Zone 2"}), charts[0]["labels"]);
  EXPECT_EQ(nlohmann::json::array({4}), charts[0]["datasets"][0]["values"]);

  const response changes = get(nvweb.port(), "/changes");
  ASSERT_EQ(200, changes.status);
  EXPECT_NE(std::string::npos, changes.body.find("1 added, 1 removed, 1 changed"));
  EXPECT_NE(std::string::npos,
            changes.body.find("<a href=\"/node/2:5020/3\">2:5020/3</a></td><td>New &lt;b&gt;Station&lt;/b&gt;"));
  EXPECT_NE(std::string::npos, changes.body.find("<td>2:5020/1</td><td>Old Station</td>"));
  EXPECT_NE(std::string::npos, changes.body.find("speed: 9600 \u2192 33600"));
  EXPECT_EQ(std::string::npos, changes.body.find("<i>"));
  EXPECT_EQ(std::string::npos, changes.body.find("<b>"));

  // A new week replaces the statistics and the changes at the next request.
  testutil::lines week3 = kWeek2;
  week3.push_back(",4,Fourth,Moscow,Sysop_Four,-Unpublished-,300,");
  write_file(dir_.file("nodelist.015"),
             web_testing::weekly_list("Friday, January 15, 2027", 15, week3));
  ASSERT_EQ(0, nvindex());
  const nlohmann::json later = nlohmann::json::parse(get(nvweb.port(), "/api/stats").body);
  EXPECT_EQ("nodelist.015", later[0]["nodelist"]);
  EXPECT_EQ(stats[0]["systems"].get<long>() + 1, later[0]["systems"].get<long>());
  const nlohmann::json added = nlohmann::json::parse(get(nvweb.port(), "/api/changes").body);
  ASSERT_EQ(1u, added.size());
  EXPECT_EQ("2:5020/4", added[0]["address"]);
}

// A configured segment without a Zone line: its systems are counted in
// the zone of its mask, as nvreport counts them, on both statistics pages.
TEST_F(NvwebWeeksTest, SegmentStatisticsStartFromTheMask) {
  write_file(dir_.file("net5020.ndl"),
             ";A segment\r\n"
             "Host,5020,Moscow_Net,Moscow,Sysop,7-495-000-0000,300,CM\r\n"
             ",1,First,Moscow,Sysop,-Unpublished-,300,\r\n");
  configure("nodelist net5020.ndl 2:5020/*\n");
  ASSERT_EQ(0, nvindex());
  web_testing::server nvweb(dir_.file("norvel.conf"));
  ASSERT_TRUE(nvweb.ready());
  const nlohmann::json stats = nlohmann::json::parse(get(nvweb.port(), "/api/stats").body);
  ASSERT_EQ(1u, stats.size());
  EXPECT_EQ(nlohmann::json::parse(nvreport("-j")), stats[0]);
  EXPECT_EQ(nlohmann::json::parse(R"([{"zone":2,"systems":2}])"), stats[0]["zones"]);
  const std::string page = get(nvweb.port(), "/stats").body;
  EXPECT_NE(std::string::npos, page.find("Zone 2")) << page;
  EXPECT_EQ(std::string::npos, page.find("Zone 0")) << page;
}

// A list without a second week has no changes; a list that cannot be read
// leaves the statistics page without it.
TEST_F(NvwebTest, StatisticsOfOneFixedList) {
  web_testing::server nvweb(dir_.file("norvel.conf"));
  ASSERT_TRUE(nvweb.ready());
  const nlohmann::json stats = nlohmann::json::parse(get(nvweb.port(), "/api/stats").body);
  ASSERT_EQ(1u, stats.size());
  EXPECT_EQ("z2.ndl", stats[0]["nodelist"]);
  EXPECT_EQ("[]\n", get(nvweb.port(), "/api/changes").body);
  EXPECT_NE(std::string::npos,
            get(nvweb.port(), "/changes").body.find("No configured nodelist has two weeks"));

  // The list replaced under its name: the statistics follow.
  write_file(dir_.file("z2.new"), std::string(kZoneList) + ",106,Sixth,Moscow,Sysop,-Unpublished-,300,\r\n");
  ASSERT_EQ(0, std::rename(dir_.file("z2.new").c_str(), dir_.file("z2.ndl").c_str()));
  ASSERT_EQ(0, nvindex());
  const nlohmann::json later = nlohmann::json::parse(get(nvweb.port(), "/api/stats").body);
  EXPECT_EQ(stats[0]["systems"].get<long>() + 1, later[0]["systems"].get<long>());
}

}  // namespace

namespace {

// The package's unit: systemd reads it without a complaint (where
// systemd-analyze is there), and it runs nvweb as a dynamic user in a file
// system that is read-only but for the spool; the package installs it
// without enabling it.
TEST(NvwebUnit, DynamicUserReadOnlyButTheSpool) {
  const std::string unit = read_file(NV_SOURCE_DIR "/debian/norvel.nvweb.service");
  ASSERT_FALSE(unit.empty());
  for (const char *line : {"\nExecStart=/usr/sbin/nvweb\n", "\nDynamicUser=yes\n",
                           "\nProtectSystem=strict\n", "\nReadWritePaths=-/var/spool/fido\n",
                           "\nNoNewPrivileges=yes\n", "\nWantedBy=multi-user.target\n"}) {
    EXPECT_NE(std::string::npos, unit.find(line)) << line;
  }
  EXPECT_NE(std::string::npos, read_file(NV_SOURCE_DIR "/debian/rules")
                                   .find("dh_installsystemd --name=nvweb --no-enable --no-start"));
  if (!testutil::file_exists("/usr/bin/systemd-analyze")) {
    GTEST_SKIP() << "systemd-analyze is not installed: the unit was not verified";
  }
  testutil::TempDir dir;
  std::string local = unit;
  local.replace(local.find("/usr/sbin/nvweb"), 15, NV_BIN_DIR "/nvweb");
  write_file(dir.file("nvweb.service"), local);
  const testutil::shell_result verified =
      testutil::run_shell("LC_ALL=C timeout -s KILL 60 systemd-analyze verify " +
                          testutil::shell_quoted(dir.file("nvweb.service")));
  // Only the note that the manual page is not installed here may remain.
  std::istringstream lines(verified.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(std::string::npos, line.find("man nvweb(8)")) << line;
  }
}

// An address another socket holds is told with the system's text of the
// failed bind, and ends the program with status 1.
TEST_F(NvwebTest, AddressInUseIsToldWithTheSystemsText) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr *>(&address), size));
  ASSERT_EQ(0, listen(holder, 1));
  ASSERT_EQ(0, getsockname(holder, reinterpret_cast<sockaddr *>(&address), &size));
  const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const testutil::shell_result result = testutil::run_shell(
      "NVCONFIG=" + dir_.file("norvel.conf") + " LC_ALL=C timeout -s KILL 20 " + NV_BIN_DIR + "/nvweb -l " +
      where + " </dev/null");
  close(holder);
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("nvweb: cannot listen on " + where + ": " + std::strerror(EADDRINUSE) + "\n", result.output);
}

}  // namespace
