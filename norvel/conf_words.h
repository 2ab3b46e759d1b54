// The words of the value kinds: the option table, the modem responses, the
// filebox flavours, the tries actions and the override items.  The value
// parsers (conf_proc.h) read these words and the formatters (conf_show.h)
// write them, from these tables alone.  All of them are compared without
// regard to case.
#ifndef NORVEL_CONF_WORDS_H
#define NORVEL_CONF_WORDS_H

#include <cstdint>
#include <iterator>

#include "norvel/conf_get.h"

// A protocol bit set switches the protocol or feature off; a flag bit set
// switches the flag on.
enum class option_sense { protocol, flag };

struct option_row {
  const char *name;
  std::uint64_t bit;
  option_sense sense;
};

// The option words, searched in this order.
inline constexpr option_row kOptionWords[] = {
    {"Zmodem", OPT_NOZMODEM, option_sense::protocol},
    {"ZedZap", OPT_NOZEDZAP, option_sense::protocol},
    {"DirZap", OPT_NODIRZAP, option_sense::protocol},
    {"Janus", OPT_NOJANUS, option_sense::protocol},
    {"Hydra", OPT_NOHYDRA, option_sense::protocol},
    {"BinkP", OPT_NOBINKP, option_sense::protocol},
    {"TCP", OPT_NOTCP, option_sense::protocol},
    {"Chat", OPT_NOCHAT, option_sense::protocol},
    {"FTS1", OPT_NOFTS1, option_sense::protocol},
    {"YooHoo", OPT_NOYOOHOO, option_sense::protocol},
    {"EMSI", OPT_NOEMSI, option_sense::protocol},
    {"EMSI-II", OPT_NOEMSI2, option_sense::protocol},
    {"Freqs", OPT_NOFREQS, option_sense::protocol},
    {"MailOnly", OPT_MAILONLY, option_sense::flag},
    {"HoldXT", OPT_HOLDXT, option_sense::flag},
    {"HoldReq", OPT_HOLDREQ, option_sense::flag},
    {"HoldAll", OPT_HOLDALL, option_sense::flag},
    {"HoldHold", OPT_HOLDHOLD, option_sense::flag},
    {"PickUp", OPT_NOPICKUP, option_sense::protocol},
    {"RH1", OPT_NORH1, option_sense::protocol},
    {"Intro", OPT_NOINTRO, option_sense::protocol},
};

// Every row names one bit of its own.
constexpr bool options_are_distinct_bits() {
  std::uint64_t seen = 0;
  for (const option_row &row : kOptionWords) {
    if (row.bit == 0 || (row.bit & (row.bit - 1)) != 0 || (seen & row.bit) != 0) return false;
    seen |= row.bit;
  }
  return true;
}
static_assert(std::size(kOptionWords) == 21);
static_assert(options_are_distinct_bits());

struct modem_response {
  const char *name;
  int kind;     // MODEMRESP_ bit
  int retcode;  // the return code when the line names none
};

inline constexpr modem_response kModemResponses[] = {
    {"Connect", MODEMRESP_CONNECT, 0},       {"Busy", MODEMRESP_BUSY, 11},
    {"Nocarrier", MODEMRESP_NOCARRIER, 12},  {"Nodialtone", MODEMRESP_NODIALTONE, 13},
    {"Noanswer", MODEMRESP_NOANSWER, 14},    {"Error", MODEMRESP_ERROR, 15},
};

struct named_int {
  const char *name;
  int value;
};

// Filebox flavours; the first is the default.
inline constexpr named_int kFlavours[] = {
    {"hold", FLAVOUR_HOLD},
    {"normal", FLAVOUR_NORMAL},
    {"immediate", FLAVOUR_IMMEDIATE},
    {"crash", FLAVOUR_CRASH},
};

// Tries actions; the first is the default and takes no argument.
inline constexpr named_int kTriesActions[] = {
    {"undialable", TRIES_UNDIALABLE},
    {"hold", TRIES_HOLD},
    {"holdall", TRIES_HOLDALL},
};

enum class override_item { phone, ipaddr, worktime, freqtime, flags, hidden };

struct override_word {
  const char *name;
  override_item item;
};

inline constexpr override_word kOverrideItems[] = {
    {"phone", override_item::phone},       {"ipaddr", override_item::ipaddr},
    {"worktime", override_item::worktime}, {"freqtime", override_item::freqtime},
    {"flags", override_item::flags},       {"hidden", override_item::hidden},
};

// The name of the row of `table` whose field `value` (or `kind`) is
// `wanted`, or null.
template <typename Row, std::size_t N, typename Field>
const char *conf_word_of(const Row (&table)[N], Field Row::*field, Field wanted) {
  for (const Row &row : table) {
    if (row.*field == wanted) return row.name;
  }
  return nullptr;
}

#endif  // NORVEL_CONF_WORDS_H
