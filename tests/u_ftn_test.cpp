#include "norvel/u_ftn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "norvel/u_string.h"

namespace {

// zone:net/node.point with '*' for -1, the way the cases below show fields.
std::string fields(const ftn_addr &a) {
  // Only -1 gets a symbol. Other values outside 0..32767 print as plain numbers, so two different
  // records never render alike.
  auto part = [](std::int32_t v) { return v == -1 ? std::string("*") : std::to_string(v); };
  return part(a.zone) + ":" + part(a.net) + "/" + part(a.node) + "." + part(a.point);
}

// Builds a record without the parser or its limits, so a component may be negative or above 32767.
// The domain is copied as it stands, with no escaping, and is cut to the size of the field.
ftn_addr make(std::int32_t zone, std::int32_t net, std::int32_t node, std::int32_t point,
              const char *domain = "", bool inetform = false) {
  ftn_addr a{};
  a.inetform = inetform;
  a.zone = zone;
  a.net = net;
  a.node = node;
  a.point = point;
  std::snprintf(a.domain, sizeof a.domain, "%s", domain);
  return a;
}

// ---- parsing -------------------------------------------------------------

enum Form { kFailed, kFtn, kInet };

// One text and the outcome expected of it. Rows with kFailed leave `fields` null, so it must not
// be read before the form has been looked at.
struct ParseCase {
  std::string text;
  bool wildcards;
  Form form;  // kFailed: the parse returns 1
  const char *fields;
  std::string domain;
};

// Parses into a record that already holds another address. The first parse sets all four
// components to 9, the Internet form and a domain, so a field that the second parse forgets to
// reset shows up as a wrong value.
void check_parse(const ParseCase &c) {
  SCOPED_TRACE("text \"" + c.text + "\"" + (c.wildcards ? " with wildcards" : ""));
  ftn_addr a;
  // Something of an earlier address must not survive.
  ASSERT_EQ(ftn_addrparse(&a, "p9.f9.n9.z9.left.over", false), 0);
  const int result = ftn_addrparse(&a, c.text.c_str(), c.wildcards);
  if (c.form == kFailed) {
    EXPECT_EQ(result, 1);
    // Nothing is checked about the record after a failed parse, and going on would compare a
    // string with the null `fields`.
    return;
  }
  ASSERT_EQ(result, 0);
  EXPECT_EQ(a.inetform, c.form == kInet);
  EXPECT_EQ(fields(a), c.fields);
  EXPECT_EQ(std::string(a.domain), c.domain);
}

TEST(FtnAddrParse, Texts) {
  const ParseCase cases[] = {
      {"2:5020/1.0", false, kFtn, "2:5020/1.0", ""},
      {"21:1/2", false, kFtn, "21:1/2.0", ""},
      {"5020/1", false, kFtn, "2:5020/1.0", ""},
      {"1", false, kFtn, "2:5020/1.0", ""},
      {"1.5", false, kFtn, "2:5020/1.5", ""},
      {".5", false, kFtn, "2:5020/0.5", ""},
      {"/1", false, kFtn, "2:5020/1.0", ""},
      {"2:5020/1.5@fidonet", false, kFtn, "2:5020/1.5", "fidonet"},
      {"1:2/3@x.y", false, kFtn, "1:2/3.0", "x.y"},
      {"1@dom", false, kFtn, "2:5020/1.0", "dom"},
      {"2:5020/1@", false, kFtn, "2:5020/1.0", ""},
      {"2:5020/1@fidonet@x", false, kFtn, "2:5020/1.0", "fidonet@x"},
      {"99999:99999/99999.99999", false, kFtn, "32767:32767/32767.32767", ""},
      {"00002:05020/00001", false, kFtn, "2:5020/1.0", ""},
      {"2:5020//1", false, kFtn, "2:5020/1.0", ""},
      {"1..5", false, kFtn, "2:5020/1.5", ""},
      {"1.2:3/4", false, kFtn, "2:3/1.4", ""},
      {"/5020/1", false, kFtn, "2:5020/5020.0", ""},
      {"*", true, kFtn, "2:5020/*.0", ""},
      {"2:5020/*", true, kFtn, "2:5020/*.0", ""},
      {"2:5020/*.*", true, kFtn, "2:5020/*.*", ""},
      {"*:*/*.*", true, kFtn, "*:*/*.*", ""},
      {"*/*", true, kFtn, "2:*/*.0", ""},
      {".*", true, kFtn, "2:5020/0.*", ""},
      {"2:*/1", true, kFtn, "2:*/1.0", ""},
      {"*2:5020/1", true, kFtn, "*:5020/1.0", ""},
      {"2:5020/1*", true, kFtn, "2:5020/1.0", ""},
      {"2:5020/1@*", false, kFtn, "2:5020/1.0", "*"},
      {"f2", false, kInet, "2:5020/2.0", ""},
      {"p1", false, kInet, "2:5020/0.1", ""},
      {"f2.n3", false, kInet, "2:3/2.0", ""},
      {"F2.N5020.Z2", false, kInet, "2:5020/2.0", ""},
      {"p1.f2.n3.z4.fidonet.org", false, kInet, "4:3/2.1", "fidonet.org"},
      {"f2.p1.n3.z4", false, kInet, "4:3/2.1", ""},
      {"f1.n2.p3", false, kInet, "2:2/1.3", ""},
      {"f2x.n3y.z4w", false, kInet, "4:3/2.0", ""},
      {"f1.n2.z3.", false, kInet, "3:2/1.0", ""},
      {"f1.n2.z3.z4", false, kInet, "3:2/1.0", "z4"},
      {"p1.f2.n3.z4@dom", false, kInet, "4:3/2.1", ""},
      {"", false, kFailed, nullptr, ""},
      {"2:5020", false, kFailed, nullptr, ""},
      {"2:1", false, kFailed, nullptr, ""},
      {"2:/1", false, kFailed, nullptr, ""},
      {":5020/1", false, kFailed, nullptr, ""},
      {"2::5020/1", false, kFailed, nullptr, ""},
      {"2:5020/", false, kFailed, nullptr, ""},
      {"2:5020/1.", false, kFailed, nullptr, ""},
      {"1.2.3", false, kFailed, nullptr, ""},
      {"1:2/3/4", false, kFailed, nullptr, ""},
      {"1:2/3:4", false, kFailed, nullptr, ""},
      {"-1:5020/1", false, kFailed, nullptr, ""},
      {" 2:5020/1", false, kFailed, nullptr, ""},
      {"2:5020/1 ", false, kFailed, nullptr, ""},
      {"2:5020/1;", false, kFailed, nullptr, ""},
      {"@dom", false, kFailed, nullptr, ""},
      {"2:*/1", false, kFailed, nullptr, ""},
      {"f2.", false, kFailed, nullptr, ""},
      {"f2.z2", false, kFailed, nullptr, ""},
      {"n3.f2", false, kFailed, nullptr, ""},
      {"p1.n5020.f2.z2", false, kFailed, nullptr, ""},
      {"z1", false, kFailed, nullptr, ""},
      {"f2.f3", false, kFailed, nullptr, ""},
      {"p1.p2.f3", false, kFailed, nullptr, ""},
      {"f1.n2.n3", false, kFailed, nullptr, ""},
      {"f.n3.z4", false, kFailed, nullptr, ""},
      {"f2..n3", false, kFailed, nullptr, ""},
      {"1.f2", false, kFailed, nullptr, ""},
      {"2:5020/1.p", false, kFailed, nullptr, ""},
      {"f*", false, kFailed, nullptr, ""},
      {"f*", true, kFailed, nullptr, ""},
  };
  for (const ParseCase &c : cases) check_parse(c);
}

TEST(FtnAddrParse, DomainsAndHighBytes) {
  const std::string x40(40, 'x');
  // Worked lengths: 36 letters and a four-character escape make exactly 40, while 38 letters leave
  // room for only the first two characters of the escape. Twelve escapes would take 48, so ten
  // remain. Literals such as "\x01" "b" are split because a hex escape would otherwise take the
  // following hex digit as its own.
  const ParseCase cases[] = {
      // The domain keeps its first 40 characters, counted after escaping;
      // an escape that does not fit is cut too.
      {"1@" + x40, false, kFtn, "2:5020/1.0", x40},
      {"1@" + x40 + "yz", false, kFtn, "2:5020/1.0", x40},
      {"f1.n2.z3." + x40 + "y", false, kInet, "3:2/1.0", x40},
      {"1@a\x01" "b", false, kFtn, "2:5020/1.0", "a\\x01b"},
      {"1@" + std::string(36, 'a') + "\x01", false, kFtn, "2:5020/1.0",
       std::string(36, 'a') + "\\x01"},
      {"1@" + std::string(38, 'a') + "\x01", false, kFtn, "2:5020/1.0",
       std::string(38, 'a') + "\\x"},
      {"1@" + std::string(12, '\x1f'), false, kFtn, "2:5020/1.0",
       "\\x1f\\x1f\\x1f\\x1f\\x1f\\x1f\\x1f\\x1f\\x1f\\x1f"},
      {"f1.n2.z3.a\tb\x7f", false, kInet, "3:2/1.0", "a\\x09b\\x7f"},
      // Bytes of 0x80 and above: never part of an FTN-form address...
      {"\x80", false, kFailed, nullptr, ""},
      {"2:5020/1\xff", false, kFailed, nullptr, ""},
      {"2:5020\xe9/1@dom", false, kFailed, nullptr, ""},
      // ...in the Internet form, fatal only where a letter or digit must be...
      {"f\xb2", false, kFailed, nullptr, ""},
      {"f1.\xee" "2.z3", false, kFailed, nullptr, ""},
      {"f1\xff.n2\x80x.z3\xe9", false, kInet, "3:2/1.0", ""},
      // ...and escaped in a domain of either form.
      {"1@\xe9t\xe9", false, kFtn, "2:5020/1.0", "\\xe9t\\xe9"},
      {"f1.n2.z3.\x80\xff", false, kInet, "3:2/1.0", "\\x80\\xff"},
      // Any digit string gives at most 32767; '*' is never an Internet-form value.
      {"4294967296:1/99999999999999999999", false, kFtn, "32767:1/32767.0", ""},
      {"0:0/0.0", false, kFtn, "0:0/0.0", ""},
      {"p99999.f4294967296.n32768.z32767", false, kInet, "32767:32767/32767.32767", ""},
      {"P00.f007.n0.Z00002", false, kInet, "2:0/7.0", ""},
      {"f1.n*.z2", true, kFailed, nullptr, ""},
      {"p*.f1", true, kFailed, nullptr, ""},
  };
  for (const ParseCase &c : cases) check_parse(c);
}

// The domain is stored in the printable form that string_escape_text()
// gives, cut as strnxcpy() cuts it, for every byte in each locale.
TEST(FtnAddrParse, DomainMatchesEscapedText) {
  // Copied into a string because later setlocale() calls may overwrite the text that the returned
  // pointer refers to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char *locale : {"C", "C.UTF-8"}) {
    // A locale that this system lacks is passed over rather than failing the test.
    if (!std::setlocale(LC_ALL, locale)) continue;
    // Byte 0 is left out, since it would end the C string handed to the parser.
    for (int byte = 1; byte < 256; ++byte) {
      SCOPED_TRACE(std::string(locale) + " byte " + std::to_string(byte));
      // The length puts the tested byte at the limit of 40. A byte kept as it is gives 37 + 1 + 2
      // = 40 characters and fits whole; a four-character escape ends at 41, so its last digit must
      // be cut.
      const std::string domain = std::string(37, 'a') + static_cast<char>(byte) + "zz";
      char expected[FTN_DOMAIN_SIZE];
      strnxcpy(expected, string_escape_text(domain.c_str()), sizeof expected);
      ftn_addr a;
      ASSERT_EQ(ftn_addrparse(&a, ("1@" + domain).c_str(), false), 0);
      EXPECT_EQ(std::string(a.domain), expected);
    }
  }
  // The locale belongs to the whole process, so tests that run later would otherwise inherit the
  // last one set here.
  std::setlocale(LC_ALL, saved.c_str());
}

// Parsing escapes domains without the escape buffers, so a caller's
// escaped text survives any number of parses.
TEST(FtnAddrParse, LeavesEscapeResultsAlone) {
  // Kept as a pointer on purpose: a copy would not show whether a parse had written over the
  // escaped text.
  const char *held = string_escape_text("held\x01");
  ftn_addr a;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(ftn_addrparse(&a, "1@d\x02", false), 0);
  EXPECT_STREQ(a.domain, "d\\x02");
  EXPECT_STREQ(held, "held\\x01");
}

// The FTN form's rules as they read, word by word with every value read
// afresh from its position; the parser is checked against them on every
// short text over the characters that matter.
namespace rules {

// Reads the value that starts at `s` without moving the caller's position, and leaves `*value`
// alone when there is none. Only the first character decides between number and wildcard.
bool value_at(const char *s, bool wildcards, std::int32_t *value) {
  if (*s >= '0' && *s <= '9') {
    long n = 0;
    // Capping at each digit, not at the end, keeps the sum at or below 32767 * 10 + 9, so a digit
    // string of any length cannot overflow.
    for (; *s >= '0' && *s <= '9'; ++s) n = std::min(n * 10 + (*s - '0'), 32767L);
    *value = static_cast<std::int32_t>(n);
    return true;
  }
  if (wildcards && *s == '*') {
    *value = -1;
    return true;
  }
  return false;
}

// Walks `p` over the separators while `w` marks the start of the word not yet assigned, or a
// separator that still waits for its value. Each separator decides what the word before it was,
// and whatever remains at the end becomes node or point. On failure `*r` may hold some of the
// values.
int parse(ftn_addr *r, const char *text, bool wildcards) {
  *r = make(2, 5020, 0, 0);
  // Refuses foreign characters before any value is read. An allowed '*' ends this scan early; the
  // main loop refuses bad characters after it.
  for (const char *p = text; *p != '@' && *p != '\0'; ++p) {
    if (*p == '*') {
      if (!wildcards) return 1;
      break;
    }
    if (std::string_view("0123456789./:").find(*p) == std::string_view::npos) return 1;
  }
  const char *p = text;
  const char *w = text;
  bool zone_read = false, net_read = false, node_read = false;
  std::int32_t v;
  for (;; ++p) {
    if ((*p >= '0' && *p <= '9') || (*p == '*' && wildcards)) continue;
    if (*p == ':') {
      // A zone is accepted once and needs a value, but it may come after a node, as in "1.2:3/4".
      if (zone_read || !value_at(w, wildcards, &v)) return 1;
      r->zone = v, zone_read = true, w = p + 1;
    } else if (*p == '/') {
      if (!net_read && value_at(w, wildcards, &v)) {
        r->net = v, net_read = true, w = p + 1;
      } else if (*w != '/') {
        // A slash with no value to assign is tolerated only when `w` already stands on a slash. In
        // "2:5020//1" the second slash is such a one: `w` stays there and the 1 after it becomes
        // the node. In "1:2/3/4" the word is "3", so the text fails.
        return 1;
      }
    } else if (*p == '.') {
      // Steps over a waiting slash, so that "/1.5" gives node 1 and point 5.
      const char *s = *w == '/' ? w + 1 : w;
      if (!node_read && value_at(s, wildcards, &v)) {
        r->node = v, node_read = true, w = p + 1;
      } else if (*s == '.') {
        // No node value before this dot: `w` rests on the dot itself, so the value after it is
        // taken as the point. ".5" thus keeps node 0, and "1..5" gives node 1 and point 5.
        w = s;
      } else {
        return 1;
      }
    } else if (*p == '@' || *p == '\0') {
      break;
    } else {
      return 1;
    }
  }
  // Without this, "2:5020" would pass, with 5020 taken for a node.
  if (zone_read && !net_read) return 1;
  // The last word still has its separator in front, which says what it is: a dot means point, a
  // slash means node. A slash is refused once a node was read, as in "1./2".
  if (*w == '.' || *w == '/') {
    if (!value_at(w + 1, wildcards, &v) || (*w == '/' && node_read)) return 1;
    (*w == '.' ? r->point : r->node) = v;
  } else {
    // A bare last word is the node, or the point if a dot has already given the node.
    if (!value_at(w, wildcards, &v)) return 1;
    (node_read ? r->point : r->node) = v;
  }
  // Copies the domain unescaped. That matches the parser here only because the texts compared are
  // short and printable.
  if (*p == '@' && p[1] != '\0') std::snprintf(r->domain, sizeof r->domain, "%s", p + 1);
  return 0;
}

}  // namespace rules

TEST(FtnAddrParse, FtnFormFollowsItsRules) {
  const std::string alphabet = "12:/.*@";
  std::string text;
  std::size_t checked = 0;
  // Every text up to six characters, as an odometer over the alphabet.
  std::vector<std::size_t> digits;
  for (;;) {
    text.clear();
    for (std::size_t d : digits) text += alphabet[d];
    for (bool wildcards : {false, true}) {
      ftn_addr want, got;
      const int want_result = rules::parse(&want, text.c_str(), wildcards);
      const int got_result = ftn_addrparse(&got, text.c_str(), wildcards);
      ++checked;
      // Records are compared only when both parsers accept the text; after a refusal their
      // contents do not matter.
      if (want_result != got_result ||
          (want_result == 0 && (fields(want) != fields(got) ||
                                std::string(want.domain) != got.domain || got.inetform))) {
        ADD_FAILURE() << "text \"" << text << "\" wildcards " << wildcards << ": result "
                      << got_result << " " << fields(got) << "@" << got.domain << ", rules give "
                      << want_result << " " << fields(want) << "@" << want.domain;
        // Stops at the first mismatch, since one broken rule could fail thousands of texts.
        return;
      }
    }
    // Advances the odometer with the first position turning fastest. When every position has
    // wrapped to zero, the text grows by one character, so "@" is followed by "11"; the empty text
    // comes first.
    std::size_t i = 0;
    while (i < digits.size() && ++digits[i] == alphabet.size()) digits[i++] = 0;
    if (i == digits.size()) {
      if (digits.size() == 6) break;
      digits.push_back(0);
    }
  }
  // Guards against an odometer that ends early. Lengths 0 to 6 over seven characters give 137257
  // texts, each tried with and without wildcards: 274514 checks.
  EXPECT_GT(checked, 200000u);
}

TEST(FtnAddrParseDeathTest, NullArguments) {
  ftn_addr a;
  EXPECT_DEATH((void)ftn_addrparse(&a, nullptr, false),
               "assertion failed: file: norvel/u_ftn, line: [0-9]+, function: ftn_addrparse");
  EXPECT_DEATH((void)ftn_addrparse(nullptr, "2:5020/1", false),
               "assertion failed: file: norvel/u_ftn, line: [0-9]+, function: ftn_addrparse");
}

// ---- text forms ----------------------------------------------------------

TEST(FtnPartstr, Components) {
  // -1 is the wildcard, so "MIN" begins at -2; "MAX" begins just above 32767. The rows stand on
  // both sides of each border.
  const struct {
    std::int32_t value;
    const char *text;
  } cases[] = {
      {-1, "*"},     {-2, "MIN"},         {INT32_MIN, "MIN"}, {0, "0"},
      {7, "7"},      {32767, "32767"},    {32768, "MAX"},     {INT32_MAX, "MAX"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    char buffer[FTN_PARTSTR_SIZE];
    EXPECT_EQ(ftn_partstr(buffer, c.value), buffer);
    EXPECT_STREQ(buffer, c.text);
  }
}

TEST(FtnAddrstr, BothForms) {
  const std::string d40(40, 'd');
  // The Internet form lists the parts from point to zone and joins the domain with a dot instead
  // of '@'. Both forms leave out a point of 0, but a wildcard point is written.
  const struct {
    ftn_addr address;
    std::string text;
  } cases[] = {
      {make(2, 5020, 1, 0), "2:5020/1"},
      {make(2, 5020, 1, 5), "2:5020/1.5"},
      {make(2, 5020, 1, -1, "fidonet"), "2:5020/1.*@fidonet"},
      {make(-1, -1, -1, -1), "*:*/*.*"},
      {make(-5, 40000, 32767, 32768), "MIN:MAX/32767.MAX"},
      {make(2, 5020, 1, 0, "", true), "f1.n5020.z2"},
      {make(2, 5020, 1, 5, "", true), "p5.f1.n5020.z2"},
      {make(4, 3, 2, 1, "fidonet.org", true), "p1.f2.n3.z4.fidonet.org"},
      {make(2, 5020, -1, 0, "", true), "f*.n5020.z2"},
      {make(INT32_MIN, -1, INT32_MAX, 40000, "x", true), "pMAX.fMAX.n*.zMIN.x"},
      // The longest texts fit the buffer whole.
      {make(-9, -9, -9, -9, d40.c_str(), true), "pMIN.fMIN.nMIN.zMIN." + d40},
      {make(32767, 32767, 32767, 32767, d40.c_str()), "32767:32767/32767.32767@" + d40},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    char buffer[FTN_ADDRSTR_SIZE];
    EXPECT_EQ(ftn_addrstr(buffer, c.address), buffer);
    EXPECT_EQ(std::string(buffer), c.text);
  }
}

// Written and read back, an address gives the same record: components
// 0..32767 (and -1 in the FTN form) with printable domains.
TEST(FtnAddrstr, RoundTrip) {
  // The fixed seed repeats the same addresses on each run of one build. Another compiler may
  // produce others, because the order in which the component() arguments below are evaluated is
  // not fixed.
  std::mt19937 rng(20240605);
  const std::int32_t edges[] = {0, 1, 9, 10, 99, 32766, 32767, -1};
  auto component = [&](bool inetform) {
    // Eight of twenty picks, 40 percent, take an edge value, and the rest are uniform. The edge -1
    // becomes 0 for the Internet form, which cannot read '*' back.
    const std::int32_t pick = std::uniform_int_distribution<std::int32_t>(0, 19)(rng);
    if (pick < 8) return inetform && edges[pick] == -1 ? 0 : edges[pick];
    return std::uniform_int_distribution<std::int32_t>(0, 32767)(rng);
  };
  for (int i = 0; i < 20000; ++i) {
    const bool inetform = i % 2 == 1;
    std::string domain(std::uniform_int_distribution<int>(0, 40)(rng), ' ');
    // Only printable characters, and at most 40 of them: the parser would escape others or cut the
    // text, and the domain would not come back unchanged.
    for (char &ch : domain) ch = static_cast<char>(std::uniform_int_distribution<int>(0x20, 0x7e)(rng));
    const ftn_addr address = make(component(inetform), component(inetform), component(inetform),
                                  component(inetform), domain.c_str(), inetform);
    // An Internet-form text can reach 68 characters here: four parts like "p32767." make 28, and
    // the domain adds 40.
    char text[FTN_ADDRSTR_SIZE];
    ftn_addrstr(text, address);
    SCOPED_TRACE(text);
    // Wildcards are allowed only when a component needs them, so other addresses must also pass
    // the strict parse. A '*' in the domain does not count, as fields() leaves the domain out.
    const bool wildcards = fields(address).find('*') != std::string::npos;
    ftn_addr back;
    ASSERT_EQ(ftn_addrparse(&back, text, wildcards), 0);
    ASSERT_EQ(back.inetform, inetform);
    ASSERT_EQ(fields(back), fields(address));
    ASSERT_EQ(std::string(back.domain), domain);
  }
}

TEST(FtnAddrstrDeathTest, NullBuffer) {
  EXPECT_DEATH(ftn_addrstr(nullptr, make(2, 5020, 1, 0)),
               "assertion failed: file: norvel/u_ftn, line: [0-9]+, function: ftn_addrstr");
}

// ---- comparison ----------------------------------------------------------

TEST(FtnAddrcomp, Relations) {
  // `comp` tells only equal (0) from different (1), while `before` and `after` give the order.
  // `common` counts the equal components from the zone on, up to the first difference: 2:5020/2.0
  // and 2:5020/1.9 share two, and the node decides the order although the point 9 is larger.
  const struct {
    ftn_addr a, b;
    int comp;
    int differ, before, after;
    int common;
  } cases[] = {
      {make(1, 9, 9, 9), make(2, 0, 0, 0), 1, 1, 1, 0, 0},
      {make(2, 5020, 2, 0), make(2, 5020, 1, 9), 1, 1, 0, 1, 2},
      {make(2, 5020, 1, 0), make(2, 5020, 1, 0), 0, 0, 0, 0, 4},
      {make(2, 5020, 1, 0), make(3, 5020, 1, 0), 1, 1, 1, 0, 0},
      {make(2, 5020, 1, 0), make(2, 5021, 1, 0), 1, 1, 1, 0, 1},
      {make(2, 5020, 1, 0), make(2, 5020, 2, 0), 1, 1, 1, 0, 2},
      {make(2, 5020, 1, 0), make(2, 5020, 1, 1), 1, 1, 1, 0, 3},
      {make(2, 5020, 1, 1), make(2, 5020, 1, 0), 1, 1, 0, 1, 3},
      // A wildcard sorts before 0.
      {make(2, 5020, -1, 0), make(2, 5020, 0, 0), 1, 1, 1, 0, 2},
      {make(-1, 0, 0, 0), make(0, 0, 0, 0), 1, 1, 1, 0, 0},
      // Domain and form do not count.
      {make(2, 5020, 1, 0, "fidonet", true), make(2, 5020, 1, 0), 0, 0, 0, 0, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(fields(c.a) + " against " + fields(c.b));
    EXPECT_EQ(ftn_addrcomp(c.a, c.b), c.comp);
    // Equality must not depend on the argument order, whereas in the swapped calls below before
    // and after trade places.
    EXPECT_EQ(ftn_addrcomp(c.b, c.a), c.comp);
    EXPECT_EQ(ftn_addrcomp_logic(FTN_COMP_DIFFER, c.a, c.b), c.differ);
    EXPECT_EQ(ftn_addrcomp_logic(FTN_COMP_BEFORE, c.a, c.b), c.before);
    EXPECT_EQ(ftn_addrcomp_logic(FTN_COMP_AFTER, c.a, c.b), c.after);
    EXPECT_EQ(ftn_addrcomp_logic(FTN_COMP_BEFORE, c.b, c.a), c.after);
    EXPECT_EQ(ftn_addrcomp_logic(FTN_COMP_AFTER, c.b, c.a), c.before);
    EXPECT_EQ(ftn_addrcomp_common(c.a, c.b), c.common);
  }
}

TEST(FtnAddrcomp, Mask) {
  const struct {
    const char *address;
    const char *mask;
    int result;
  } cases[] = {
      {"2:5020/1", "2:5020/*", 0},
      {"2:5020/1.5", "2:5020/*", 1},
      {"2:5020/1", "2:5020/*.*", 0},
      {"2:5020/1.5", "2:5020/*.*", 0},
      {"2:5021/1", "2:5020/*", 1},
      {"1:5020/1", "2:5020/*", 1},
      {"1:2/3.4", "*:*/*.*", 0},
      {"2:5020/1.5", "*.5", 0},  // the mask's zone and net are the defaults
      {"2:5021/1.5", "*.5", 1},
      {"1:5020/7.5", "*:5020/*.5", 0},
      {"2:5020/1", "2:5020/1", 0},
      {"2:5020/1@one", "2:5020/*@two", 0},
      // An address's own -1 is matched only by -1.
      {"2:5020/*", "2:5020/1", 1},
      {"2:5020/*", "2:5020/*", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.address) + " against mask " + c.mask);
    ftn_addr address, mask;
    // Wildcards are allowed for the address as well, because some rows give it a component of -1.
    ASSERT_EQ(ftn_addrparse(&address, c.address, true), 0);
    ASSERT_EQ(ftn_addrparse(&mask, c.mask, true), 0);
    EXPECT_EQ(ftn_addrcomp_mask(address, mask), c.result);
  }
}

TEST(FtnMaskoverlap, SomeAddressMatchesBoth) {
  const struct {
    const char *a;
    const char *b;
    const char *both;  // null: no address matches both
  } cases[] = {
      {"2:5020/*", "2:5020/1", "2:5020/1.0"},
      {"2:5020/1", "2:5020/*", "2:5020/1.0"},
      {"2:*/*.*", "*:5020/*", "2:5020/*.0"},
      {"*:*/*.*", "*:*/*.*", "*:*/*.*"},
      {"2:5020/*.*", "*:*/7.3", "2:5020/7.3"},
      {"2:5020/*", "2:5021/*", nullptr},
      {"1:*/*", "2:*/*", nullptr},
      {"2:5020/1", "2:5020/1.5", nullptr},  // the node is not its point
      {"2:5020/1", "2:5020/1", "2:5020/1.0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " with " + c.b);
    ftn_addr a, b;
    ASSERT_EQ(ftn_addrparse(&a, c.a, true), 0);
    ASSERT_EQ(ftn_addrparse(&b, c.b, true), 0);
    EXPECT_EQ(ftn_maskoverlap(a, b), c.both != nullptr);
    EXPECT_EQ(ftn_maskoverlap(b, a), c.both != nullptr);
    ftn_addr both = make(9, 9, 9, 9);
    EXPECT_EQ(ftn_maskoverlap(a, b, &both), c.both != nullptr);
    if (c.both) {
      EXPECT_EQ(fields(both), c.both);
    } else {
      EXPECT_EQ(fields(both), "9:9/9.9");  // left as it was
    }
  }
  // The form and domain are the first mask's.
  ftn_addr a = make(2, 5020, FTN_WILDCARD, 0, "fidonet", true);
  ftn_addr both{};
  ASSERT_TRUE(ftn_maskoverlap(a, make(2, 5020, 1, 0, "other"), &both));
  EXPECT_STREQ(both.domain, "fidonet");
  EXPECT_TRUE(both.inetform);
}

// The exact parse takes what ftn_addrparse() takes, but for a number above
// the largest component, which it would clamp.
TEST(FtnAddrparseExact, NumbersAboveTheLargestAreNoAddress) {
  const struct {
    const char *text;
    int result;
  } cases[] = {
      {"2:5020/32767", 0},        {"2:5020/0000032767", 0},   {"32767:32767/32767.32767", 0},
      {"2:5020/32768", 1},        {"2:5020/99999", 1},        {"99999:1/1", 1},
      {"2:99999/*", 1},           {"2:5020/1.40000", 1},      {"2:5020/1@99999", 0},
      {"p1.f40000.n1.z2", 1},     {"f1.n1.z99999x", 1},       {"f1.n1.z2.99999", 0},
      {"2:*/*", 0},               {"2:5020/x", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    ftn_addr exact, clamped;
    EXPECT_EQ(c.result, ftn_addrparse_exact(&exact, c.text, true));
    if (c.result == 0) {
      ASSERT_EQ(0, ftn_addrparse(&clamped, c.text, true));
      EXPECT_EQ(fields(clamped), fields(exact));
    }
  }
}

TEST(FtnSamedomain, ADomainCoversItsOwnAndNone) {
  const struct {
    const char *a;
    const char *b;
    bool same;
  } cases[] = {
      {"", "", true},
      {"fidonet", "", true},
      {"fidonet", "fidonet", true},
      {"FidoNet", "fIDOnET", true},
      {"fidonet", "tqwnet", false},
      {"fidonet", "fidonet.org", false},
      {"fido", "fidonet", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " with " + c.b);
    EXPECT_EQ(c.same, ftn_samedomain(make(2, 5020, 1, 0, c.a), make(1, 1, 1, 1, c.b)));
    EXPECT_EQ(c.same, ftn_samedomain(make(1, 1, 1, 1, c.b), make(2, 5020, 1, 0, c.a)));
  }
  // A domain of the longest length, either way round.
  const std::string longest(FTN_DOMAIN_MAX, 'd');
  EXPECT_TRUE(ftn_samedomain(make(2, 1, 1, 0, longest.c_str()), make(2, 1, 1, 0, longest.c_str())));
  EXPECT_FALSE(ftn_samedomain(make(2, 1, 1, 0, longest.c_str()),
                              make(2, 1, 1, 0, longest.substr(1).c_str())));
}

TEST(FtnAddrcompDeathTest, LogicModeOutOfRange) {
  const ftn_addr a = make(2, 5020, 1, 0);
  // An unknown mode has to abort: a returned 0 would read as a relation that does not hold.
  for (int mode : {3, -1}) {
    SCOPED_TRACE(mode);
    EXPECT_DEATH((void)ftn_addrcomp_logic(mode, a, a),
                 "assertion failed: file: norvel/u_ftn, line: [0-9]+, function: "
                 "ftn_addrcomp_logic");
  }
}

}  // namespace
