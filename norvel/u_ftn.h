// FTN addresses: the address record, its parser for both written forms,
// its text forms and its comparisons.
//
// An address names a system by zone, net, node and point, optionally
// qualified by a domain.  It is written either in the FTN form
//     zone:net/node.point@domain     (leading parts may be left out)
// or in the Internet form
//     pP.fF.nN.zZ.domain             (the address as a dotted name).
// In an address mask a component may be the wildcard '*', stored as -1.
#ifndef NORVEL_U_FTN_H
#define NORVEL_U_FTN_H

#include <cstddef>
#include <cstdint>

// Longest domain in characters, and the size of the record's domain field.
inline constexpr std::size_t FTN_DOMAIN_MAX = 40;
inline constexpr std::size_t FTN_DOMAIN_SIZE = FTN_DOMAIN_MAX + 1;

// Component values the parser stores: 0 to FTN_COMPONENT_MAX, or
// FTN_WILDCARD for '*' where wildcards are allowed.
inline constexpr std::int32_t FTN_COMPONENT_MAX = 32767;
inline constexpr std::int32_t FTN_WILDCARD = -1;

// Components a text leaves out take these values (no domain).
inline constexpr std::int32_t FTN_DEFAULT_ZONE = 2;
inline constexpr std::int32_t FTN_DEFAULT_NET = 5020;
inline constexpr std::int32_t FTN_DEFAULT_NODE = 0;
inline constexpr std::int32_t FTN_DEFAULT_POINT = 0;

// Smallest buffers for ftn_partstr() and ftn_addrstr().
inline constexpr std::size_t FTN_PARTSTR_SIZE = 12;
inline constexpr std::size_t FTN_ADDRSTR_SIZE = 80;

// The address record: a plain value, copied whole and passed by value.
struct ftn_addr {
  bool inetform;                 // read in (and written back in) the Internet form
  std::int32_t zone;
  std::int32_t net;
  std::int32_t node;
  std::int32_t point;            // 0 is the node itself
  char domain[FTN_DOMAIN_SIZE];  // printable form, empty when none
};

// The mask that covers every address: each component the wildcard.
inline constexpr ftn_addr FTN_ANY_ADDRESS = {false, FTN_WILDCARD, FTN_WILDCARD, FTN_WILDCARD,
                                             FTN_WILDCARD, {}};

// ---- parsing -------------------------------------------------------------

// Fills `record` from `text` (both required); `wildcards` allows '*' for a
// component of the FTN form.  Returns 0 when the text is an address and 1
// when it is not; it writes no message, the caller reports a failure.
//
// The record is cleared first.  Numbers are decimal digit strings, clamped
// to 0..FTN_COMPONENT_MAX.  The domain (the text after '@' in the FTN form,
// after the zone word in the Internet form) is stored with every byte that
// is not printable written as "\xNN", the same printable form that
// string_escape_text() gives, and is cut to FTN_DOMAIN_MAX characters.
// After a failure the record holds no meaningful address.
//
// The text is read in one pass from left to right, the digits of a
// component once more as it is taken; nothing is allocated and nothing is
// copied except into the record.
[[nodiscard]] int ftn_addrparse(ftn_addr *record, const char *text, bool wildcards);

// As ftn_addrparse(), but a number above FTN_COMPONENT_MAX, which that
// clamps to another system's address, makes the text no address (1).  For
// what a user writes: a configuration, a command line.
[[nodiscard]] int ftn_addrparse_exact(ftn_addr *record, const char *text, bool wildcards);

// ---- text forms ----------------------------------------------------------

// Writes one component into `buffer` (at least FTN_PARTSTR_SIZE bytes):
// "*" for -1, "MIN" for any other negative value, the decimal number for
// 0..32767, "MAX" above.  Returns `buffer`.
char *ftn_partstr(char *buffer, std::int32_t value);

// Writes `address` into `buffer` (required, at least FTN_ADDRSTR_SIZE
// bytes) in the form it was read in, each component as ftn_partstr()
// writes it.  A point of 0 is left out.  The FTN form is
// "zone:net/node[.point][@domain]", the Internet form
// "[pPoint.]fNode.nNet.zZone[.domain]".  Returns `buffer`.
char *ftn_addrstr(char *buffer, ftn_addr address);

// ---- comparison ----------------------------------------------------------
// The comparisons look at zone, net, node and point only, never at the
// domain or the form, but for ftn_samedomain(), which looks at the domains
// only.

// 0 when the two addresses are equal, 1 when not.
[[nodiscard]] int ftn_addrcomp(ftn_addr a, ftn_addr b);

// Modes of ftn_addrcomp_logic().
inline constexpr int FTN_COMP_DIFFER = 0;  // a and b differ
inline constexpr int FTN_COMP_BEFORE = 1;  // a sorts before b
inline constexpr int FTN_COMP_AFTER = 2;   // a sorts after b

// 1 when the relation of `mode` (0, 1 or 2; required) holds between a and
// b, else 0.  The order is by zone, then net, node and point, as signed
// numbers, so a wildcard sorts before 0.
[[nodiscard]] int ftn_addrcomp_logic(int mode, ftn_addr a, ftn_addr b);

// 0 when `address` matches `mask`: each component of the mask is -1 or
// equal to the address's.  1 when not.  `address` may be a mask itself:
// then 0 tells that `mask` covers every address it covers.
[[nodiscard]] int ftn_addrcomp_mask(ftn_addr address, ftn_addr mask);

// True when some address matches both masks `a` and `b`: in each component
// one of them is -1 or both are equal.  Sets `*both`, when not null, to the
// mask of the addresses that match both, with the form and domain of `a`.
[[nodiscard]] bool ftn_maskoverlap(ftn_addr a, ftn_addr b, ftn_addr *both = nullptr);

// True when the domains of `a` and `b` let them name the same systems:
// either has none, or both are the same, ASCII case ignored.  An address
// or a mask with a domain covers only nodelists whose mask has the same
// domain or none.
[[nodiscard]] bool ftn_samedomain(const ftn_addr &a, const ftn_addr &b);

// The number of leading components (zone, net, node, point) that are
// equal in a and b: 0 to 4.
[[nodiscard]] int ftn_addrcomp_common(ftn_addr a, ftn_addr b);

// True when a number of the address `text`, which ftn_addrparse() read
// into `address`, is above FTN_COMPONENT_MAX: the parser clamps it, and
// the clamped address is another system's.  ftn_addrparse_exact() parses
// and checks at once.
[[nodiscard]] bool ftn_addrclamped(const char *text, const ftn_addr &address);

#endif  // NORVEL_U_FTN_H
