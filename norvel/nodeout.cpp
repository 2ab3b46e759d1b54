// The forms in which the tools write a system's node record.
#include "norvel/nodeout.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "norvel/logger.h"
#include "norvel/u_ftn.h"
#include "norvel/u_string.h"
#include "norvel/u_time.h"

#define NV_MODULE "norvel/nodeout"

namespace {

using json = nlohmann::ordered_json;

// The keyword's name in the table, or null for a code that is not in it.
const char *keyword_name(int code) {
  for (const nodelist_keyword *row = nodelist_keywords; row->name; ++row) {
    if (row->code == code) return row->name;
  }
  return nullptr;
}

// The keyword as people read it: "-" for an ordinary node, "unknown" for a
// keyword that is not in the table.
const char *keyword_text(int code) {
  if (code == NL_KEYWORD_NODE) return "-";
  const char *name = keyword_name(code);
  return name ? name : "unknown";
}

// Whether the system takes calls at `now`: within its online times, and
// never while its line marks it Down or Hold.
bool is_online(const node_record &node, const std::tm *now) {
  if (node.keyword == NL_KEYWORD_DOWN || node.keyword == NL_KEYWORD_HOLD) return false;
  return now && timevec_isnow(&node.worktime, now) == 1;
}

// The block's "online" text: "yes", "no", or why not: "no (Down)".
const char *online_text(const node_record &node, const std::tm *now) {
  if (node.keyword == NL_KEYWORD_DOWN) return "no (Down)";
  if (node.keyword == NL_KEYWORD_HOLD) return "no (Hold)";
  return is_online(node, now) ? "yes" : "no";
}

// One of the record's texts in the output's character set: converted when
// there is a converter; else as it is, or for JSON made valid UTF-8.
std::string shown(const char *field, nodeout_form form, charset_converter *text) {
  if (text) return text->convert(field);
  if (form == nodeout_form::json) return charset_utf8_or_cp437(field);
  return field;
}

// A text for the line form, where a tab or a line end would split the
// line or the field: each becomes a blank.
std::string one_field(std::string text) {
  for (char &c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// A minute of the day as "hh:mm"; 1440 is "24:00".
std::string clock_text(std::int64_t minute) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(minute / 60),
                static_cast<long long>(minute % 60));
  return text;
}

void write_block(std::FILE *out, const node_record &node, const std::tm *now,
                 charset_converter *text) {
  char address[FTN_ADDRSTR_SIZE];
  char worktime[TIMEVEC_STRING_SIZE];
  const auto field = [&](const char *value) { return shown(value, nodeout_form::block, text); };
  std::fprintf(out,
               "address: %s\n"
               "keyword: %s\n"
               "name: %s\n"
               "location: %s\n"
               "sysop: %s\n"
               "phone: %s\n"
               "speed: %ld\n"
               "flags: %s\n"
               "worktime: %s\n"
               "online: %s\n"
               "\n",
               ftn_addrstr(address, node.address), keyword_text(node.keyword),
               field(node.name).c_str(), field(node.location).c_str(), field(node.sysop).c_str(),
               field(node.phone).c_str(), node.speed, field(node.flags).c_str(),
               timevec_string(worktime, &node.worktime), online_text(node, now));
}

void write_line(std::FILE *out, const node_record &node, charset_converter *text) {
  char address[FTN_ADDRSTR_SIZE];
  const auto field = [&](const char *value) {
    return one_field(shown(value, nodeout_form::line, text));
  };
  std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\t%ld\t%s\n", ftn_addrstr(address, node.address),
               keyword_text(node.keyword), field(node.name).c_str(), field(node.location).c_str(),
               field(node.sysop).c_str(), field(node.phone).c_str(), node.speed,
               field(node.flags).c_str());
}

void write_json(std::FILE *out, const node_record &node, const char *nodelist, const std::tm *now,
                charset_converter *text) {
  char address[FTN_ADDRSTR_SIZE];
  const auto field = [&](const char *value) { return shown(value, nodeout_form::json, text); };
  json worktime = json::array();
  for (std::int32_t i = 0; i < node.worktime.count && i < TIMEVEC_MAX; ++i) {
    const timevec_interval &interval = node.worktime.intervals[static_cast<std::size_t>(i)];
    worktime.push_back({{"first_day", interval.first_day},
                        {"last_day", interval.last_day},
                        {"start", clock_text(interval.start)},
                        {"end", clock_text(interval.end)}});
  }
  const char *keyword = keyword_name(node.keyword);
  const json record = {
      {"address", ftn_addrstr(address, node.address)},
      {"keyword", keyword ? json(keyword) : json(nullptr)},
      {"listed", node.listed},
      {"name", field(node.name)},
      {"location", field(node.location)},
      {"sysop", field(node.sysop)},
      {"phone", field(node.phone)},
      {"speed", node.speed},
      {"flags", field(node.flags)},
      {"worktime", worktime},
      {"online", is_online(node, now)},
      {"nodelist", charset_utf8_or_cp437(nodelist ? nodelist : "")},
  };
  // Every text is valid UTF-8 by now; replacing what is not keeps the
  // writer from throwing all the same.
  const std::string line = record.dump(-1, ' ', false, json::error_handler_t::replace);
  std::fprintf(out, "%s\n", line.c_str());
}

}  // namespace

int nodeout_opencharset(charset_converter *text, nodeout_form form, const char *charset) {
  NV_ASSERT(text != nullptr && charset != nullptr);
  const std::string target =
      form == nodeout_form::json ? std::string("UTF-8") : std::string(charset_locale()) + "//TRANSLIT";
  if (text->open(charset, target.c_str()) != 0) {
    log_write("unknown character set \"%s\"", string_escape_text(charset));
    return -1;
  }
  return 0;
}

void nodeout_header(std::FILE *out) {
  std::fputs("address\tkeyword\tname\tlocation\tsysop\tphone\tspeed\tflags\n", out);
}

void nodeout_write(std::FILE *out, nodeout_form form, const node_record &node,
                   const char *nodelist, const std::tm *now, charset_converter *text) {
  NV_ASSERT(out != nullptr);
  switch (form) {
    case nodeout_form::block:
      write_block(out, node, now, text);
      return;
    case nodeout_form::line:
      write_line(out, node, text);
      return;
    case nodeout_form::json:
      write_json(out, node, nodelist, now, text);
      return;
  }
}
