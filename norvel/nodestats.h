// The statistics of a nodelist, taken in one pass over its text: how many
// systems each zone, region and net has, how many of each keyword, flag
// and user flag, how many are reached over the internet and by which
// protocol, which lines do not parse and why, and the list's date and day
// number from its first line.  Written as a report for people, as a trend
// of several weeks side by side, and as JSON for programs.
//
// The systems are the lines that name one, as the index records them
// (nodelist_scan.h): a list's number of systems is the count that nvindex
// gives it.  Each system counts once in its zone, in its net (zone and net
// of its address: a "Host" line and the lines after it; a "Zone" or
// "Region" line begins the net of its own number) and, when it has one, in
// its region (a "Region" line and the lines after it up to the next
// "Region" or "Zone" line); a point also counts for its boss.  A flag
// counts by its name without a value ("IBN:24555" counts as IBN), once a
// system however often the system writes it; the flags after a "U" flag are
// user flags, and so is a flag of "U" and letters ("UISDNC" is the user
// flag ISDNC), which counts as U too.  A system's fields after its number
// count only when they parse: its flags, user flags and endpoints.
//
// The texts of a nodelist are bytes in its makers' character set: the
// report writes them as they are, or converted when given a converter
// (nodeout_opencharset()), every control byte as "\xNN"; JSON is UTF-8 as
// nodeout writes it.
#ifndef NORVEL_NODESTATS_H
#define NORVEL_NODESTATS_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvel/nodelist_keyword.h"
#include "norvel/nodelist_scan.h"
#include "norvel/u_charset.h"
#include "norvel/u_ftn.h"

// The number of keyword codes, from NL_KEYWORD_NODE to NL_KEYWORD_POINT.
inline constexpr std::size_t NODESTATS_KEYWORDS = NL_KEYWORD_POINT + 1;

// A zone and a net or region number: a key of the maps below.
using nodestats_pair = std::pair<std::int32_t, std::int32_t>;
// A boss's zone, net and node.
using nodestats_boss = std::array<std::int32_t, 3>;

// The statistics of one nodelist.
struct nodestats {
  std::string name;        // the list's file name, without its directory
  std::string first_line;  // its first line, without its end
  std::string date;        // the date its first line names ("Friday, January 3, 1997"), or ""
  int day = -1;            // the day number its first line names, or -1
  long crc = -1;           // the CRC its first line names, or -1
  long lines = 0;          // lines read (nodelist_text.h)
  long comments = 0;       // empty and comment lines
  long systems = 0;        // lines that name a system
  long points = 0;         // of those, points
  // Systems per keyword code (nodelist_keyword.h): NL_KEYWORD_NODE counts
  // the ordinary nodes; NL_KEYWORD_BOSS the "Boss" lines, which name no
  // system of their own.
  std::array<long, NODESTATS_KEYWORDS> keywords{};
  std::map<std::int32_t, long> zones;  // systems per zone
  std::map<nodestats_pair, long> regions;  // per zone and region; those in none left out
  std::map<nodestats_pair, long> nets;     // per zone and net
  std::map<nodestats_boss, long> bosses;   // points per boss
  std::map<std::string, long> flags;       // systems per flag name
  std::map<std::string, long> user_flags;  // systems per user flag name
  long internet = 0;                       // systems with at least one endpoint
  std::map<std::string, long> protocols;   // systems per protocol (node_inet.h)
  // Lines per reason of nodelist_refusal: the first four are lines that
  // name no system, the last two systems whose fields do not parse.
  std::array<long, NODELIST_REFUSALS> refused{};
};

// Takes the statistics of the nodelist text read from `stream` (named
// `path` in messages; `stats->name` is its last part) from its current
// position `offset`, in one pass.  The addresses start from the zone,
// net, node and point of `start` when it is not null, as the index of a
// configured list starts from its mask (a segment without a "Zone" line
// lies in the mask's zone), else from 0:0/0.  Returns 0, or -1 after the
// reader's message when the text cannot be read.
[[nodiscard]] int nodestats_read(std::FILE *stream, const char *path, long offset, nodestats *stats,
                                 const ftn_addr *start = nullptr);

// Sets what a weekly list's first line `first` (without its end) tells:
// `stats->first_line`, and the date, day number and CRC when it names them
// (";A FidoNet Nodelist for Friday, January 3, 1997 -- Day number 003 :
// 02616": the date is the text between "for " and " -- Day number").
void nodestats_header(std::string_view first, nodestats *stats);

// Opens the nodelist at `path` (nodelist_opentext()) and takes its
// statistics.  Returns 0, or -1 after one message.
[[nodiscard]] int nodestats_readfile(const char *path, nodestats *stats, const ftn_addr *start = nullptr);

// The keyword of code `code` as the reports name it: "node" for an
// ordinary node, else its name in nodelist_keywords.
[[nodiscard]] const char *nodestats_keywordname(int code);

// "day 003" for the day number `day`.
[[nodiscard]] std::string nodestats_daytext(int day);

// Writes the report of `stats` to `out`: a first line with the list's name,
// date and day number, then sections of "name count" lines, each name
// padded to a column: the totals, the keywords, zones, regions, nets,
// points per boss, the internet and its protocols, the flags, the user
// flags and the lines that do not parse.  An empty section is left out.
// `text` converts the list's texts, or null.  Returns 0, or the errno of
// the first write that failed, taken as it failed (the stream's error flag
// is left set).
[[nodiscard]] int nodestats_write(std::FILE *out, const nodestats &stats, charset_converter *text);

// The statistics as one JSON object:
//   {"nodelist": name, "first_line": text, "date": text or null,
//    "day": n or null, "crc": n or null, "lines": n, "comments": n,
//    "systems": n, "points": n,
//    "keywords": {"Zone": n, ..., "node": n},        every keyword, in code order
//    "zones": [{"zone": z, "systems": n}, ...],
//    "regions": [{"zone": z, "region": r, "systems": n}, ...],
//    "nets": [{"zone": z, "net": n, "systems": n}, ...],
//    "bosses": [{"boss": "z:n/f", "points": n}, ...],
//    "flags": {name: n, ...}, "user_flags": {name: n, ...},
//    "internet": {"systems": n, "protocols": {name: n, ...}},
//    "refused": {reason: n, ...}}                      reasons with lines only
// in ascending order of the numbers or names.  `text` converts the list's
// texts to UTF-8, or null (nodeout.h).
[[nodiscard]] std::string nodestats_json(const nodestats &stats, charset_converter *text);

// Writes the trend of `weeks` (in the order given) side by side, one
// column a week headed by its day number (or its file name when it has
// none): the systems, per zone, Down, Hold, the systems reached over the
// internet and their share in percent.  Returns as nodestats_write().
[[nodiscard]] int nodestats_writetrend(std::FILE *out, const std::vector<nodestats> &weeks);

// The trend as a JSON array of the weeks' objects (nodestats_json()).
[[nodiscard]] std::string nodestats_trendjson(const std::vector<nodestats> &weeks,
                                              charset_converter *text);

// Sorts `weeks` into date order: by the date their first lines name (the
// year, month and day read from it), those without one after the others,
// each group in the order given.
void nodestats_sortweeks(std::vector<nodestats> *weeks);

#endif  // NORVEL_NODESTATS_H
