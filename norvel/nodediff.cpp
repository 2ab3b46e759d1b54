// Weekly difference files: the reader and the applier.
#include "norvel/nodediff.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "norvel/logger.h"
#include "norvel/nodelist_file.h"
#include "norvel/nodelist_text.h"
#include "norvel/u_crc.h"
#include "norvel/u_string.h"

namespace {

// A line's bytes in printable form for a message: one per message, valid
// until the next call.
const char *printable(std::string_view line) {
  static std::string copy;
  copy.assign(line);
  return string_escape_text(copy.c_str());
}

// One file's lines, read in order by the nodelist text's line rule
// (nodelist_textlines), numbered, each at most NODEDIFF_MAXLINE bytes.
class line_cursor {
 public:
  explicit line_cursor(const nodediff_input &in) : name_(in.name), lines_(in.text) {}

  // Reads the next line into `*line`, without its end.  Returns 1, 0 at the
  // end of the file, or -1 after a message when the line is too long.  NUL
  // bytes are looked for once in the whole text (refuse_nul()), which is
  // faster than line by line.
  int next(std::string_view *line) {
    if (!lines_.next(line, &crlf_)) return 0;
    ++number_;
    if (line->size() > NODEDIFF_MAXLINE) {
      log_write("%s: line %ld: longer than %zu bytes", name_, number_, NODEDIFF_MAXLINE);
      return -1;
    }
    return 1;
  }

  bool at_end() const { return lines_.at_end(); }
  // True when the line read last ended in CR LF, which follow it in the text.
  bool crlf() const { return crlf_; }
  // The number of the line read last; 0 before the first.
  long number() const { return number_; }
  const char *name() const { return name_; }

 private:
  const char *name_;
  nodelist_textlines lines_;
  long number_ = 0;
  bool crlf_ = false;
};

// Refuses `text`, the first bytes of `in`, when it holds a NUL byte.
// Returns 0, or -1 after a message naming the line.
int refuse_nul(const nodediff_input &in, std::string_view text) {
  const void *nul = std::memchr(text.data(), '\0', text.size());
  if (!nul) return 0;
  const std::string_view before = text.substr(0, static_cast<std::size_t>(static_cast<const char *>(nul) - text.data()));
  const long line = 1 + static_cast<long>(std::count(before.begin(), before.end(), '\n'));
  log_write("%s: line %ld: NUL byte", in.name, line);
  return -1;
}

constexpr std::size_t kChunk = std::size_t{1} << 20;  // of the store of converted lines
constexpr std::size_t kCrcStep = std::size_t{1} << 16;  // bytes the CRC takes at a time

// The new list as the commands produce it: its pieces, its CRC over every
// line after the first, and where its first line came from.
class list_builder {
 public:
  explicit list_builder(nodediff_result *result) : result_(result) {}

  // Adds `line` (without its end), read by `from`, the cursor that read it
  // last; `diff_line` is the line of the difference file that brought it.
  void put(std::string_view line, const line_cursor &from, long diff_line) {
    if (result_->lines++ == 0) {
      // The first line is a piece of its own, outside the CRC.
      result_->first = line;
      first_from_ = diff_line;
      result_->pieces.push_back(converted(line));
      return;
    }
    append(from.crlf() ? std::string_view(line.data(), line.size() + 2) : converted(line));
  }

  // The line of the difference file that gave the first line: the line
  // added, or the command that copied it.
  long first_from() const { return first_from_; }

  // The CRC of every line after the first.
  std::uint16_t crc() {
    settle();
    return crc_;
  }

 private:
  // Adds `bytes` to the pieces, as part of the last one when they follow it.
  void append(std::string_view bytes) {
    std::vector<std::string_view> &pieces = result_->pieces;
    if (pieces.size() > 1 && pieces.back().data() + pieces.back().size() == bytes.data()) {
      pieces.back() = std::string_view(pieces.back().data(), pieces.back().size() + bytes.size());
    } else {
      settle();
      pieces.push_back(bytes);
      counted_ = 0;
    }
    // The CRC follows closely, over bytes the scan has just read.
    if (pieces.back().size() - counted_ >= kCrcStep) settle();
  }

  // Takes the bytes of the last piece not counted yet into the CRC; the
  // first piece, the first line, stays outside it.
  void settle() {
    const std::vector<std::string_view> &pieces = result_->pieces;
    if (pieces.size() < 2) return;
    const std::string_view last = pieces.back();
    crc_ = crc16_update(crc_, last.data() + counted_, last.size() - counted_);
    counted_ = last.size();
  }

  // `line` followed by CR LF, in the result's store, which never moves what
  // it holds.
  std::string_view converted(std::string_view line) {
    std::deque<std::string> &store = result_->converted;
    if (store.empty() || store.back().capacity() - store.back().size() < line.size() + 2) {
      store.emplace_back();
      store.back().reserve(kChunk);
    }
    std::string &chunk = store.back();
    const std::size_t at = chunk.size();
    chunk.append(line).append("\r\n");
    return std::string_view(chunk).substr(at);
  }

  nodediff_result *result_;
  long first_from_ = 0;
  std::uint16_t crc_ = 0;
  std::size_t counted_ = 0;  // bytes of the last piece in `crc_`
};

struct command {
  char op;     // 'A', 'C' or 'D'
  long count;  // its number of lines
};

// Parses the command line `line`, line number `number` of `diff`: a letter
// A, C or D, then a decimal count, then nothing but blanks.  Returns 0, or
// -1 after a message.
int parse_command(const line_cursor &diff, std::string_view line, command *cmd) {
  if (line.empty() || std::strchr("ACD", line.front()) == nullptr) {
    log_write("%s: line %ld: unknown command \"%s\"", diff.name(), diff.number(), printable(line));
    return -1;
  }
  std::string_view count = line.substr(1);
  while (!count.empty() && (count.back() == ' ' || count.back() == '\t')) count.remove_suffix(1);
  const char *end = count.data() + count.size();
  const auto [stop, ec] = std::from_chars(count.data(), end, cmd->count);
  // from_chars takes a leading '-'; a count is digits only.
  if (count.empty() || count.front() == '-' || ec != std::errc{} || stop != end) {
    log_write("%s: line %ld: the count of \"%s\" is not a number", diff.name(), diff.number(),
              printable(line));
    return -1;
  }
  cmd->op = line.front();
  return 0;
}

// Adds the `cmd.count` lines that follow the command.  Returns 0 or -1.
int add_lines(line_cursor *diff, std::string_view line, const command &cmd, list_builder *out) {
  const long at = diff->number();
  std::string_view added;
  for (long i = 0; i < cmd.count; ++i) {
    const int rc = diff->next(&added);
    if (rc < 0) return -1;
    if (rc == 0) {
      log_write("%s: line %ld: cut short: \"%s\" adds %ld lines, the file ends after %ld",
                diff->name(), at, printable(line), cmd.count, i);
      return -1;
    }
    out->put(added, *diff, diff->number());
  }
  return 0;
}

// Copies (to `out`) or deletes (`out` null) the next `cmd.count` lines of
// the old list.  Returns 0 or -1.
int walk_old(line_cursor *old, const line_cursor &diff, std::string_view line, const command &cmd,
             list_builder *out) {
  std::string_view old_line;
  for (long i = 0; i < cmd.count; ++i) {
    const int rc = old->next(&old_line);
    if (rc < 0) return -1;
    if (rc == 0) {
      log_write("%s: line %ld: \"%s\" runs past the end of %s, which has %ld lines", diff.name(),
                diff.number(), printable(line), old->name(), old->number());
      return -1;
    }
    if (out) out->put(old_line, *old, diff.number());
  }
  return 0;
}

// The commands of `diff`, from its second line to its end, run on `old`.
// Returns 0 or -1.
int run_commands(line_cursor *old, line_cursor *diff, nodediff_result *result, list_builder *out) {
  std::string_view line;
  int rc;
  while ((rc = diff->next(&line)) == 1) {
    command cmd{};
    if (parse_command(*diff, line, &cmd) != 0) return -1;
    switch (cmd.op) {
      case 'A':
        if (add_lines(diff, line, cmd, out) != 0) return -1;
        result->added += cmd.count;
        break;
      case 'C':
        if (walk_old(old, *diff, line, cmd, out) != 0) return -1;
        result->copied += cmd.count;
        break;
      default:
        if (walk_old(old, *diff, line, cmd, nullptr) != 0) return -1;
        result->deleted += cmd.count;
        break;
    }
  }
  return rc;
}

// Checks the new list's first line against the CRC of the rest.  Returns
// 0 with the day number and CRC stored, or -1 after a message.
int check_header(const char *diffname, list_builder &out, nodediff_result *result) {
  if (result->lines == 0) {
    log_write("%s: the new list is empty", diffname);
    return -1;
  }
  int day = 0;
  unsigned crc = 0;
  if (crc_parseheader(result->first, &day, &crc) != 0) {
    log_write("%s: line %ld: the new list's first line names no day number and CRC: \"%s\"",
              diffname, out.first_from(), printable(result->first));
    return -1;
  }
  const unsigned computed = out.crc();
  if (crc != computed) {
    log_write("%s: the new list's CRC is %05u, its first line gives %05u", diffname, computed, crc);
    return -1;
  }
  result->day = day;
  result->crc = crc;
  return 0;
}

}  // namespace

int nodediff_firstline(const nodediff_input &in, std::string_view *line) {
  line_cursor cursor(in);
  const int rc = cursor.next(line);
  if (rc == 0) log_write("%s: line 1: empty file", in.name);
  if (rc != 1 || refuse_nul(in, *line) != 0) return -1;
  return 0;
}

int nodediff_apply(const nodediff_input &list, const nodediff_input &diff,
                   nodediff_result *result) {
  *result = nodediff_result{};
  // Step 1: the difference file names the list it applies to.
  std::string_view list_first, diff_first;
  if (nodediff_firstline(list, &list_first) != 0 || nodediff_firstline(diff, &diff_first) != 0)
    return -1;
  if (diff_first != list_first) {
    log_write("%s: line 1: not the first line of %s", diff.name, list.name);
    return -1;
  }
  if (refuse_nul(list, list.text) != 0 || refuse_nul(diff, diff.text) != 0) return -1;

  // Step 2: the commands, from the difference file's second line, walking
  // the old list from its first line to its end.
  line_cursor old(list), changes(diff);
  std::string_view line;
  (void)changes.next(&line);  // the first line, read above
  list_builder out(result);
  if (run_commands(&old, &changes, result, &out) != 0) {
    *result = nodediff_result{};
    return -1;
  }
  if (!old.at_end()) {
    log_write("%s: line %ld: cut short: the commands stop after line %ld of %s, which goes on",
              diff.name, changes.number(), old.number(), list.name);
    *result = nodediff_result{};
    return -1;
  }

  // Step 3: the new list's first line names its day and its CRC.
  if (check_header(diff.name, out, result) != 0) {
    *result = nodediff_result{};
    return -1;
  }
  return 0;
}

std::string nodediff_text(const nodediff_result &result) {
  std::size_t size = 0;
  for (std::string_view piece : result.pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (std::string_view piece : result.pieces) text.append(piece);
  return text;
}

std::string nodediff_newname(std::string_view listpath, int day) {
  return nodelist_dayname(listpath, day);
}
