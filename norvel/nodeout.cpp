// The forms in which the tools write a system's node record.
#include "norvel/nodeout.h"

#include <cerrno>
#include <charconv>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "norvel/logger.h"
#include "norvel/node_inet.h"
#include "norvel/u_ftn.h"
#include "norvel/u_json.h"
#include "norvel/u_string.h"
#include "norvel/u_time.h"

#define NV_MODULE "norvel/nodeout"

namespace {


// Whether the system takes calls at `now`: within its online times, and
// never while its line marks it Down or Hold.
bool is_online(const node_record &node, const std::tm *now) {
  if (node.keyword == NL_KEYWORD_DOWN || node.keyword == NL_KEYWORD_HOLD) return false;
  return now && timevec_isnow(&node.worktime, now) == 1;
}


// One of the record's texts in the output's character set: converted when
// there is a converter; else as it is, or for JSON made valid UTF-8.
std::string shown(std::string_view field, nodeout_form form, charset_converter *text) {
  if (text) return text->convert(field);
  if (nodeout_formrowof(form).utf8) return charset_utf8_or_cp437(field);
  return std::string(field);
}

constexpr char kHex[] = "0123456789abcdef";

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A text for a terminal: every C0 control byte but tab, and DEL, as
// "\xNN"; in the line form, where a tab would split the field, a tab
// becomes a blank.
std::string for_terminal(std::string text, nodeout_form form) {
  std::size_t i = 0;
  while (i < text.size() && !is_control(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size()) return text;
  std::string out(text, 0, i);
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' && form == nodeout_form::block) {
      out += '\t';
    } else if (c == '\t') {
      out += ' ';
    } else if (is_control(c)) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The system's endpoints: from its line's whole fields when the caller has
// them, else from the record.
node_endpoints endpoints_of(const node_record &node, const nodeout_context &context) {
  if (context.line) return node_inet_fields(context.line->name, context.line->flags);
  return node_inet_endpoints(node);
}

// "host:port", an IPv6 host in brackets.
std::string host_port(const node_endpoint &endpoint) {
  std::string text;
  const bool ipv6 = endpoint.host.find(':') != std::string_view::npos;
  if (ipv6) text += '[';
  text += endpoint.host;
  if (ipv6) text += ']';
  return text + ":" + std::to_string(endpoint.port);
}

// The block's "internet" text: "binkp n5020.ru:24554, telnet n5020.ru:23",
// or "none".
std::string internet_text(const node_record &node, const nodeout_context &context) {
  std::string text;
  for (const node_endpoint &endpoint : endpoints_of(node, context)) {
    if (!text.empty()) text += ", ";
    text += endpoint.protocol;
    text += ' ';
    text += host_port(endpoint);
  }
  return text.empty() ? "none" : text;
}

// The writers of the forms, as nodeout_writer: each returns 0, or the
// errno of the write that failed, taken as it failed.

int write_block(std::FILE *out, const node_record &node, const nodeout_args &args) {
  charset_converter *const text = args.text;
  const nodeout_context &context = args.context;
  char address[FTN_ADDRSTR_SIZE];
  char worktime[TIMEVEC_STRING_SIZE];
  const auto field = [&](const char *value) {
    return for_terminal(shown(value, nodeout_form::block, text), nodeout_form::block);
  };
  const auto number_or_none = [](int n) { return n > 0 ? std::to_string(n) : std::string("none"); };
  const int written = std::fprintf(out,
               "address: %s\n"
               "%s"
               "hub: %s\n"
               "region: %s\n"
               "keyword: %s\n"
               "name: %s\n"
               "location: %s\n"
               "sysop: %s\n"
               "phone: %s\n"
               "speed: %ld\n"
               "flags: %s\n"
               "internet: %s\n"
               "worktime: %s\n"
               "online: %s\n"
               "\n",
               ftn_addrstr(address, node.address),
               context.parsed ? "" : "parsed: no\n", number_or_none(node.hub).c_str(),
               number_or_none(context.region).c_str(), nodeout_keywordtext(node.keyword), field(node.name).c_str(), field(node.location).c_str(),
               field(node.sysop).c_str(), field(node.phone).c_str(), node.speed,
               field(node.flags).c_str(), internet_text(node, context).c_str(),
               timevec_string(worktime, &node.worktime), nodeout_onlinetext(node, args.now));
  return written < 0 ? errno : 0;
}

// The fields of the line form, in order: their names, which its header
// line gives, and their texts.
struct line_field {
  const char *name;
  std::string (*value)(const node_record &node, charset_converter *text);
};

// A text of the record as the line form writes it.
std::string line_text(const char *value, charset_converter *text) {
  return for_terminal(shown(value, nodeout_form::line, text), nodeout_form::line);
}

constexpr line_field kLineFields[] = {
    {"address",
     [](const node_record &node, charset_converter *) {
       char address[FTN_ADDRSTR_SIZE];
       return std::string(ftn_addrstr(address, node.address));
     }},
    {"keyword",
     [](const node_record &node, charset_converter *) {
       return std::string(nodeout_keywordtext(node.keyword));
     }},
    {"name", [](const node_record &node, charset_converter *text) { return line_text(node.name, text); }},
    {"location",
     [](const node_record &node, charset_converter *text) { return line_text(node.location, text); }},
    {"sysop", [](const node_record &node, charset_converter *text) { return line_text(node.sysop, text); }},
    {"phone", [](const node_record &node, charset_converter *text) { return line_text(node.phone, text); }},
    {"speed", [](const node_record &node, charset_converter *) { return std::to_string(node.speed); }},
    {"flags", [](const node_record &node, charset_converter *text) { return line_text(node.flags, text); }},
};

// Writes `text` whole.  Returns 0, or the errno of the failed write.
int put_all(std::FILE *out, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size() ? 0 : errno;
}

int write_line(std::FILE *out, const node_record &node, const nodeout_args &args) {
  std::string line;
  for (const line_field &field : kLineFields) {
    if (!line.empty()) line += '\t';
    line += field.value(node, args.text);
  }
  line += '\n';
  return put_all(out, line);
}

int write_internet(std::FILE *out, const node_record &node, const nodeout_args &args) {
  const node_endpoints endpoints = endpoints_of(node, args.context);
  if (endpoints.count == 0) return 0;
  char address[FTN_ADDRSTR_SIZE];
  ftn_addrstr(address, node.address);
  for (const node_endpoint &endpoint : endpoints) {
    if (std::fprintf(out, "%s\t%s\t%.*s\t%d\n", address, endpoint.protocol,
                     static_cast<int>(endpoint.host.size()), endpoint.host.data(), endpoint.port) < 0) {
      return errno;
    }
  }
  return 0;
}

// ---- JSON ----------------------------------------------------------------

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Appends `raw` in UTF-8: converted when there is a converter, and what is
// still not valid UTF-8 read as CP437.
void append_utf8(std::string *out, std::string_view raw, charset_converter *text) {
  if (text) {
    charset_append_utf8_or_cp437(out, text->convert(raw));
  } else {
    charset_append_utf8_or_cp437(out, raw);
  }
}

// Appends one of the record's texts as a JSON string: converted to UTF-8
// when there is a converter, else made valid UTF-8 (which ASCII is).
void put_text(std::string *out, const char *field, charset_converter *text,
              std::string *scratch) {
  const std::string_view raw(field);
  if (!text && is_ascii(raw)) {
    json_append_string(out, raw);
    return;
  }
  scratch->clear();
  append_utf8(scratch, raw, text);
  json_append_string(out, *scratch);
}

// Appends a number in decimal.
void put_number(std::string *out, long value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, result.ptr);
}

// Appends a minute of the day as "hh:mm" in quotes; 1440 is "24:00".
void put_clock(std::string *out, std::int64_t minute) {
  const auto two = [&](std::int64_t n) {
    out->push_back(static_cast<char>('0' + n / 10 % 10));
    out->push_back(static_cast<char>('0' + n % 10));
  };
  out->push_back('"');
  two(minute / 60);
  out->push_back(':');
  two(minute % 60);
  out->push_back('"');
}

// `"name":` for the next member, with the comma before it but for the
// first.
void put_key(std::string *out, const char *name) {
  if (out->back() != '{') out->push_back(',');
  out->push_back('"');
  *out += name;
  *out += "\":";
}

// Appends the JSON object of `node` to `json`, with `scratch` for the
// conversions of its texts.
void append_json(std::string &json, std::string &scratch, const node_record &node,
                 const char *nodelist, const std::tm *now, charset_converter *text,
                 const nodeout_context &context) {
  json.push_back('{');

  ftn_addr canonical = node.address;
  canonical.inetform = false;
  if (context.domain) strnxcpy(canonical.domain, context.domain, sizeof canonical.domain);
  char address[FTN_ADDRSTR_SIZE];
  ftn_addrstr(address, canonical);
  put_key(&json, "address");
  json_append_string(&json, address);
  if (context.query && std::strcmp(context.query, address) != 0) {
    put_key(&json, "query");
    put_text(&json, context.query, nullptr, &scratch);
  }
  put_key(&json, "keyword");
  const char *keyword = nodelist_keywordname(node.keyword);
  if (keyword) {
    json_append_string(&json, keyword);
  } else {
    json += "null";
  }
  put_key(&json, "listed");
  json += node.listed ? "true" : "false";
  put_key(&json, "parsed");
  json += context.parsed ? "true" : "false";
  const auto put_number_or_null = [&](const char *key, int n) {
    put_key(&json, key);
    if (n > 0) {
      put_number(&json, n);
    } else {
      json += "null";
    }
  };
  put_number_or_null("hub", node.hub);
  put_number_or_null("region", context.region);
  put_key(&json, "name");
  put_text(&json, node.name, text, &scratch);
  put_key(&json, "location");
  put_text(&json, node.location, text, &scratch);
  put_key(&json, "sysop");
  put_text(&json, node.sysop, text, &scratch);
  put_key(&json, "phone");
  put_text(&json, node.phone, text, &scratch);
  put_key(&json, "speed");
  put_number(&json, node.speed);
  put_key(&json, "flags");
  put_text(&json, node.flags, text, &scratch);

  put_key(&json, "internet");
  json += '[';
  for (const node_endpoint &endpoint : endpoints_of(node, context)) {
    if (json.back() != '[') json += ',';
    json += "{\"protocol\":";
    json_append_string(&json, endpoint.protocol);
    json += ",\"host\":";
    json_append_string(&json, endpoint.host);
    json += ",\"port\":";
    put_number(&json, endpoint.port);
    json += '}';
  }
  json += ']';

  put_key(&json, "worktime");
  json += '[';
  for (std::int32_t i = 0; i < node.worktime.count && i < TIMEVEC_MAX; ++i) {
    const timevec_interval &interval = node.worktime.intervals[static_cast<std::size_t>(i)];
    if (i > 0) json += ',';
    json += "{\"first_day\":";
    put_number(&json, interval.first_day);
    json += ",\"last_day\":";
    put_number(&json, interval.last_day);
    json += ",\"start\":";
    put_clock(&json, interval.start);
    json += ",\"end\":";
    put_clock(&json, interval.end);
    json += '}';
  }
  json += ']';
  put_key(&json, "online");
  json += is_online(node, now) ? "true" : "false";
  put_key(&json, "nodelist");
  put_text(&json, nodelist ? nodelist : "", nullptr, &scratch);
  json += '}';
}

int write_json(std::FILE *out, const node_record &node, const nodeout_args &args) {
  // Reused from system to system: a whole list is written without an
  // allocation per system.
  static std::string json, scratch;
  json.clear();
  append_json(json, scratch, node, args.nodelist, args.now, args.text, args.context);
  json += '\n';
  return put_all(out, json);
}

// The forms, the default first, then in the order the usage lists them.
constexpr nodeout_formrow kForms[] = {
    {nodeout_form::block, '\0', "", false, false, write_block},
    {nodeout_form::line, '1', "one line per system, the fields separated by tabs", true, false,
     write_line},
    {nodeout_form::internet, 'i',
     "one line per internet endpoint of a system: address,\nprotocol, host and port, separated by tabs",
     false, false, write_internet},
    {nodeout_form::json, 'j', "one JSON object per system and line", false, true, write_json},
};

constexpr bool forms_well_formed() {
  for (std::size_t i = 0; i < std::size(kForms); ++i) {
    // Only the first, the default, has no option; no two share a letter,
    // which is none of the tools' other options.
    if ((i == 0) != (kForms[i].option == '\0') || !kForms[i].write) return false;
    if (std::string_view("HCnsh-:").find(kForms[i].option) != std::string_view::npos) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kForms[j].option == kForms[i].option || kForms[j].form == kForms[i].form) return false;
    }
  }
  return true;
}
static_assert(forms_well_formed());

}  // namespace

const char *nodeout_keywordtext(int code) {
  if (code == NL_KEYWORD_NODE) return "-";
  const char *name = nodelist_keywordname(code);
  return name ? name : "unknown";
}

const char *nodeout_onlinetext(const node_record &node, const std::tm *now) {
  if (node.keyword == NL_KEYWORD_DOWN) return "no (Down)";
  if (node.keyword == NL_KEYWORD_HOLD) return "no (Hold)";
  return is_online(node, now) ? "yes" : "no";
}

std::string nodeout_utf8(const char *field, charset_converter *text) {
  NV_ASSERT(field != nullptr);
  std::string utf8;
  append_utf8(&utf8, field, text);
  return utf8;
}

void nodeout_appendjson(std::string *out, const node_record &node, const char *nodelist,
                        const std::tm *now, charset_converter *text,
                        const nodeout_context &context) {
  NV_ASSERT(out != nullptr);
  std::string scratch;
  append_json(*out, scratch, node, nodelist, now, text, context);
}

const std::span<const nodeout_formrow> nodeout_forms{kForms};

const nodeout_formrow &nodeout_formrowof(nodeout_form form) {
  for (const nodeout_formrow &row : kForms) {
    if (row.form == form) return row;
  }
  NV_ASSERT(!"a form of the table");
  return kForms[0];
}

const nodeout_formrow *nodeout_formbyoption(int option) {
  if (option == '\0') return nullptr;
  for (const nodeout_formrow &row : kForms) {
    if (row.option == option) return &row;
  }
  return nullptr;
}

std::string nodeout_synopsis() {
  std::string text;
  for (const nodeout_formrow &row : kForms) {
    if (row.option == '\0') continue;
    text += text.empty() ? "[" : " | ";
    text += '-';
    text += row.option;
    if (row.header) text += " [-H]";
  }
  return text + "]";
}

std::string nodeout_optionhelp() {
  constexpr std::string_view kIndent = "                    ";  // to the help's column
  std::string text;
  const auto option = [&](std::string name, std::string_view help) {
    text += "  " + name;
    text.append(kIndent.size() - 2 - name.size(), ' ');
    for (std::size_t start = 0;;) {
      const std::size_t end = help.find('\n', start);
      text.append(help.substr(start, end - start));
      text += '\n';
      if (end == std::string_view::npos) break;
      text += kIndent;
      start = end + 1;
    }
  };
  for (const nodeout_formrow &row : kForms) {
    if (row.option == '\0') continue;
    option(std::string("-") + row.option, row.help);
    if (row.header) {
      option("-H", std::string("with -") + row.option + ", a first line that names the fields");
    }
  }
  return text;
}

int nodeout_opencharset(charset_converter *text, nodeout_form form, const char *charset) {
  NV_ASSERT(text != nullptr && charset != nullptr);
  const std::string target = nodeout_formrowof(form).utf8 ? std::string("UTF-8")
                                                         : std::string(charset_locale()) + "//TRANSLIT";
  if (text->open(charset, target.c_str()) != 0) {
    log_write("unknown character set \"%s\"", string_escape_text(charset));
    return -1;
  }
  return 0;
}

int nodeout_header(std::FILE *out) {
  NV_ASSERT(out != nullptr);
  std::string line;
  for (const line_field &field : kLineFields) {
    if (!line.empty()) line += '\t';
    line += field.name;
  }
  line += '\n';
  return put_all(out, line);
}

int nodeout_write(std::FILE *out, nodeout_form form, const node_record &node,
                  const char *nodelist, const std::tm *now, charset_converter *text,
                  const nodeout_context &context) {
  NV_ASSERT(out != nullptr);
  return nodeout_formrowof(form).write(out, node, nodeout_args{nodelist, now, text, context});
}

std::string nodeout_text(std::string_view field, nodeout_form form, charset_converter *text) {
  std::string shown_text = shown(field, form, text);
  if (nodeout_formrowof(form).utf8) return shown_text;
  return for_terminal(std::move(shown_text), form);
}
