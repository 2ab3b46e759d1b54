// Fuzz target of the reading of web requests: the input is a method, a
// zero byte, and a request target (path, query, percent-escapes).  A
// request is either refused with one of the statuses the reader gives, and
// no route, or routed with its parameters in range; what web_encode()
// writes of any parameter reads back as it was; and the HTML and JSON
// escapes of any text hold nothing that ends an element, an attribute or
// a string.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "norvel/u_json.h"
#include "norvel/web_html.h"
#include "norvel/web_request.h"

namespace {

void check_request(std::string_view method, std::string_view target) {
  const web_request request = web_parse(method, target);
  const int status = request.status;
  FUZZ_CHECK(status == 0 || status == 400 || status == 404 || status == 405 || status == 414);
  FUZZ_CHECK((status == 0) == (request.route != web_route::none));
  FUZZ_CHECK((status == 400) == !request.why.empty());
  if (status == 405) FUZZ_CHECK(method != "GET" && method != "HEAD");
  if (status != 0) return;
  FUZZ_CHECK(target.size() <= WEB_TARGET_MAX);
  FUZZ_CHECK(request.head == (method == "HEAD"));
  FUZZ_CHECK(request.page >= 1 && request.page <= WEB_PAGE_MAX);
  const bool addressed = request.route == web_route::node || request.route == web_route::api_node;
  FUZZ_CHECK(addressed == !request.address.empty());
  FUZZ_CHECK((request.route == web_route::static_file) == !request.file.empty());
  for (const std::string *text : {&request.address, &request.query, &request.mask, &request.file}) {
    FUZZ_CHECK(text->find('\0') == std::string::npos);
  }
  // The query's parts written again read back as they were.
  std::string again = "/api/search?q=" + web_encode(request.query) +
                      "&mask=" + web_encode(request.mask) + "&page=" + std::to_string(request.page);
  if (again.size() <= WEB_TARGET_MAX) {
    const web_request reread = web_parse("GET", again);
    FUZZ_CHECK(reread.status == 0 && reread.route == web_route::api_search);
    FUZZ_CHECK(reread.query == request.query && reread.mask == request.mask &&
               reread.page == request.page);
  }
  if (addressed) {
    const web_request node = web_parse("GET", "/node/" + web_encode(request.address));
    FUZZ_CHECK(node.status == 0 || node.status == 414);
    if (node.status == 0) FUZZ_CHECK(node.address == request.address);
  }
}

void check_escapes(std::string_view text) {
  const std::string html = web_html(text);
  for (const char c : html) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(c != '<' && c != '>' && c != '"' && c != '\'' && byte >= 0x20 && byte != 0x7f);
  }
  std::string decoded;
  FUZZ_CHECK(web_decode(web_encode(text), true, &decoded) || text.find('\0') != text.npos);
  if (text.find('\0') == text.npos) FUZZ_CHECK(decoded == text);
  // The JSON form for a page holds no '<' or '>', and reads back as the
  // text when the text is valid UTF-8 (else a JSON reader refuses it).
  std::string json;
  json_append_string(&json, text, true);
  FUZZ_CHECK(json.find('<') == std::string::npos && json.find('>') == std::string::npos);
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  if (!parsed.is_discarded()) FUZZ_CHECK(parsed.get<std::string>() == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto [method, target] = fuzz::split_at_nul(fuzz::as_text(data, size));
  check_request(method, target);
  check_request("GET", method);
  check_escapes(target);
  return 0;
}
