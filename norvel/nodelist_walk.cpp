// Listing many systems at once: the walk of a mask and the search by name.
#include "norvel/nodelist_walk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "norvel/logger.h"
#include "norvel/node_inet.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/nodelist_walk"

namespace {

// Sets `node` to the listed system of `record`, found under `mask`, and
// parses its `line`, read into a buffer of `size` bytes, into it, and
// `whole` to the line's whole name and flags; `nodelist` names the list in
// messages.  Returns nodelist_parsestr()'s result.
int parse_system(node_record *node, ftn_addr mask, const index_record &record, char *line,
                 std::size_t size, node_linefields *whole, const char *nodelist) {
  ftn_addr address = mask;
  address.zone = record.zone;
  address.net = record.net;
  address.node = record.node;
  address.point = record.point;
  nodelist_initnode(node, address);
  node->hub = record.hub;
  return nodelist_parsefound(node, line, size, whole, nodelist);
}

// The visitor without the line's fields, as one with them.
nodelist_systemvisitor without_fields(const nodelist_nodevisitor &visit) {
  return [&visit](const node_record &node, const char *nodelist, bool parsed,
                  const node_linefields &) { return visit(node, nodelist, parsed); };
}

template <typename Matches>
bool name_matches(const node_record &node, const Matches &matches) {
  return matches(node.name) || matches(node.location) || matches(node.sysop);
}

// False when the line cannot give a record that `matches` accepts: it has
// no sysop field, or none of its name, location and sysop, cut and spaced
// as the record holds them, matches.  Most lines of a search fail here,
// before the parse works out their flags and online times.
template <typename Matches>
bool may_match(const char *line, const Matches &matches) {
  constexpr int kName = 2, kSysop = 4;
  std::array<char, NODELIST_LINE_SIZE> copy;  // filled below, up to its terminator
  const std::size_t length = std::min(std::strlen(line), copy.size() - 1);
  std::memcpy(copy.data(), line, length);
  copy[length] = '\0';
  std::array<char *, kSysop + 2> field{};
  if (string_split_char(field.data(), kSysop + 2, copy.data(), ',') <= kSysop) return false;
  for (int i = kName; i <= kSysop; ++i) {
    char shown[NODE_TEXT_SIZE];
    strnxcpy(shown, field[static_cast<std::size_t>(i)], sizeof shown);
    string_replace_char(shown, '_', ' ');
    if (matches(shown)) return true;
  }
  return false;
}

}  // namespace

int nodelist_parsefound(node_record *node, char *line, std::size_t size,
                        node_linefields *whole, const char *nodelist) {
  NV_ASSERT(node != nullptr && line != nullptr && whole != nullptr);
  node->listed = true;
  // A line that fills the buffer may go on past it.
  const bool cut = std::strlen(line) + 1 >= size;
  const int parsed = nodelist_parsestr(node, line, whole, nodelist);
  if (cut) whole->flags = node_inet_wholeflags(whole->flags);
  return parsed;
}

long nodelist_walk(const nodelist_set &set, ftn_addr mask, const nodelist_systemvisitor &visit) {
  std::array<char, NODELIST_LINE_SIZE> line{};
  node_record node{};
  node_linefields whole;
  return nodelist_walkstr(
      set, mask, line.data(), line.size(), [&](const char *nodelist, const index_record &record) {
        const bool parsed =
            parse_system(&node, mask, record, line.data(), line.size(), &whole, nodelist) == 0;
        if (!parsed) nodelist_reportline(&node);
        return visit(node, nodelist, parsed, whole);
      });
}

long nodelist_walk(const nodelist_set &set, ftn_addr mask, const nodelist_nodevisitor &visit) {
  return nodelist_walk(set, mask, without_fields(visit));
}

std::string nodelist_searchtext(const char *pattern) {
  NV_ASSERT(pattern != nullptr);
  std::string text(pattern);
  for (char &c : text) {
    if (c == '_') c = ' ';
  }
  return text;
}

int nodelist_matchname(const node_record *node, const char *pattern) {
  NV_ASSERT(node != nullptr && pattern != nullptr);
  const std::string wanted = nodelist_searchtext(pattern);
  return name_matches(*node, [&](const char *text) { return strcasemask(text, wanted.c_str()) == 0; })
             ? 0
             : 1;
}

namespace {

template <typename Matches>
long search_by(const nodelist_set &set, ftn_addr mask, const Matches &matches,
               const nodelist_systemvisitor &visit) {
  std::array<char, NODELIST_LINE_SIZE> line{};
  node_record node{};
  node_linefields whole;
  long found = 0;
  // The walk visits every system; only those that match count.  A line
  // that does not parse names nobody: the walk goes on after it.
  (void)nodelist_walkstr(
      set, mask, line.data(), line.size(), [&](const char *nodelist, const index_record &record) {
        if (!may_match(line.data(), matches)) return true;
        if (parse_system(&node, mask, record, line.data(), line.size(), &whole, nodelist) != 0) {
          return true;
        }
        if (!name_matches(node, matches)) return true;
        ++found;
        return visit(node, nodelist, true, whole);
      });
  return found;
}

}  // namespace

long nodelist_search(const nodelist_set &set, ftn_addr mask, const char *pattern,
                     const nodelist_systemvisitor &visit) {
  NV_ASSERT(pattern != nullptr);
  const std::string wanted = nodelist_searchtext(pattern);
  return search_by(
      set, mask, [&](const char *text) { return strcasemask(text, wanted.c_str()) == 0; }, visit);
}

long nodelist_search(const nodelist_set &set, ftn_addr mask, const char *pattern,
                     const nodelist_nodevisitor &visit) {
  return nodelist_search(set, mask, pattern, without_fields(visit));
}

long nodelist_searchby(const nodelist_set &set, ftn_addr mask, const nodelist_textmatcher &matches,
                       const nodelist_systemvisitor &visit) {
  return search_by(set, mask, matches, visit);
}

long nodelist_searchby(const nodelist_set &set, ftn_addr mask, const nodelist_textmatcher &matches,
                       const nodelist_nodevisitor &visit) {
  return search_by(set, mask, matches, without_fields(visit));
}
