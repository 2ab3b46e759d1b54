// The nodelists of the configuration.
#include "norvel/nodelist_conf.h"

#include "norvel/conf_get.h"
#include "norvel/conf_read.h"
#include "norvel/nodelist_name.h"
#include "norvel/nodelist_one.h"

nodelist_set nodelist_configured() {
  nodelist_set set;
  set.directory = conf_get_string(CF_NODELIST_DIRECTORY);
  for (const cval_entry *entry = conf_first(CF_NODELIST); entry; entry = conf_next(entry)) {
    set.lists.push_back({entry->value.nodelist.filename, entry->value.nodelist.mask});
  }
  for (const cval_entry *entry = conf_table[CF_NODELIST].values; entry; entry = entry->next) {
    set.guarded.push_back(entry->value.nodelist.filename);
  }
  return set;
}

bool nodelist_toolset(const char *named, const char *config, nodelist_set *set) {
  if (named) {
    *set = nodelist_oneset(named);
    return true;
  }
  if (conf_readconf(config ? config : conf_getconfigpath(), 0) != 0) return false;
  *set = nodelist_configured();
  return true;
}

nodelist_table nodelist_configuredtable() { return nodelist_table(nodelist_configured()); }

bool nodelist_isconfigured(const char *index_path) {
  return nodelist_isconfigured(nodelist_configured(), index_path);
}

int nodelist_removeindex(const char *directory, const char *name, bool passed_over) {
  nodelist_set set = nodelist_configured();
  set.directory = directory;
  return nodelist_removeindex(set, name, passed_over);
}

long nodelist_walkstr(ftn_addr mask, char *buffer, std::size_t size,
                      const nodelist_linevisitor &visit) {
  return nodelist_walkstr(nodelist_configured(), mask, buffer, size, visit);
}

int nodelist_lookupstr(char *buffer, std::size_t size, ftn_addr address) {
  return nodelist_lookupstr(nodelist_configured(), buffer, size, address);
}

int nodelist_lookup(node_record *node, ftn_addr address) {
  return nodelist_lookup(nodelist_configured(), node, address);
}

long nodelist_walk(ftn_addr mask, const nodelist_nodevisitor &visit) {
  return nodelist_walk(nodelist_configured(), mask, visit);
}

long nodelist_walk(ftn_addr mask, const nodelist_systemvisitor &visit) {
  return nodelist_walk(nodelist_configured(), mask, visit);
}

long nodelist_search(ftn_addr mask, const char *pattern, const nodelist_nodevisitor &visit) {
  return nodelist_search(nodelist_configured(), mask, pattern, visit);
}

long nodelist_search(ftn_addr mask, const char *pattern, const nodelist_systemvisitor &visit) {
  return nodelist_search(nodelist_configured(), mask, pattern, visit);
}

long nodelist_searchby(ftn_addr mask, const nodelist_textmatcher &matches,
                       const nodelist_nodevisitor &visit) {
  return nodelist_searchby(nodelist_configured(), mask, matches, visit);
}

long nodelist_searchby(ftn_addr mask, const nodelist_textmatcher &matches,
                       const nodelist_systemvisitor &visit) {
  return nodelist_searchby(nodelist_configured(), mask, matches, visit);
}
