// The flags field of a system's nodelist line: flags separated by commas,
// each a name and, after a colon, a value ("CM", "IBN:n5020.ru:24555",
// "T#9").  Every reader of flags walks them with nodelist_flags, so that a
// field splits one way everywhere.
//
//   for (std::string_view flag : nodelist_flags(node.flags)) ...
#ifndef NORVEL_NODELIST_FLAGS_H
#define NORVEL_NODELIST_FLAGS_H

#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

// The flags of a field, in order, each without its commas.  An empty flag
// (two commas in a row, a comma at either end, or the empty field) is no
// flag and is passed over.  Views into the field: valid while it lives.
class nodelist_flags {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view *;
    using reference = std::string_view;

    iterator() = default;
    std::string_view operator*() const { return flag_; }
    iterator &operator++() {
      find(rest_);
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator &other) const {
      return flag_.data() == other.flag_.data() && flag_.size() == other.flag_.size();
    }

   private:
    friend class nodelist_flags;
    explicit iterator(std::string_view field) { find(field); }
    // Takes the first non-empty flag of `text` into flag_ and what follows
    // it into rest_; at the end both are empty.
    void find(std::string_view text) {
      for (;;) {
        const std::size_t comma = text.find(',');
        flag_ = text.substr(0, comma);
        rest_ = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (!flag_.empty() || comma == std::string_view::npos) break;
        text = rest_;
      }
      if (flag_.empty()) flag_ = rest_ = std::string_view();
    }

    std::string_view flag_;
    std::string_view rest_;
  };

  // The field `field`; a text of a node record's array is read up to its
  // terminator.
  explicit nodelist_flags(std::string_view field) : field_(field) {}
  explicit nodelist_flags(const char *field) : field_(field) {}

  [[nodiscard]] iterator begin() const { return iterator(field_); }
  [[nodiscard]] iterator end() const { return iterator(); }

 private:
  std::string_view field_;
};

// The name of `flag`: up to its first colon, or all of it.
[[nodiscard]] std::string_view nodelist_flagname(std::string_view flag);

// The value of `flag`: what follows its first colon (possibly empty), or
// nothing when it has no colon.
[[nodiscard]] std::optional<std::string_view> nodelist_flagvalue(std::string_view flag);

// True when `flag` is one of the flags of `flags`, whole (anywhere in the
// field, not only where its text first appears: "XCM,CM" has "CM").
[[nodiscard]] bool nodelist_hasflag(std::string_view flags, std::string_view flag);

// 0 when `flag` is one of the flags of the comma-separated `flags`
// (nodelist_hasflag()), 1 otherwise.
[[nodiscard]] int nodelist_checkflag(const char *flags, const char *flag);

// The first flag of `flags` of the form Txy: a 'T' and two characters, the
// two a range of online hours (nodelist_txyflag(), nodelist_node.h);
// nothing when there is none.
[[nodiscard]] std::optional<std::string_view> nodelist_txyflagof(std::string_view flags);

#endif  // NORVEL_NODELIST_FLAGS_H
