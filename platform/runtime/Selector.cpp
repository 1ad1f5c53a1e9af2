/*
 * Interns selector names in one process-wide table, so equal names yield the same pointer. Search
 * and insertion share one lock, which keeps two threads from creating the same name twice. Entries
 * are not removed, so a SEL stays valid.
 */
#include "platform/runtime/Selector.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace phone {

namespace {

struct SelectorTable {
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<Selector>> byName;
};

SelectorTable& table() {
  // Never destroyed: selectors are used by static objects until the very end of the process.
  static SelectorTable* t = new SelectorTable;
  return *t;
}

}  // namespace

SEL sel_registerName(std::string_view name) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.byName.find(std::string(name));
  if (it != t.byName.end()) return it->second.get();
  auto sel = std::make_unique<Selector>();
  sel->name = std::string(name);
  // "tableView:didSelectRowAtIndexPath:" gives 2, and "viewDidLoad" gives 0.
  sel->argumentCount = static_cast<int>(std::count(name.begin(), name.end(), ':'));
  SEL result = sel.get();
  t.byName.emplace(sel->name, std::move(sel));
  return result;
}

const char* sel_getName(SEL sel) {
  return sel ? sel->name.c_str() : "<null selector>";
}

std::string NSStringFromSelector(SEL sel) {
  return sel ? sel->name : std::string();
}

}  // namespace phone
