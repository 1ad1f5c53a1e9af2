#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistrel {

// An immutable string that copies share: the class and selector names a hook puts into every event are
// made once (or borrowed from the run time, which keeps them for the process) instead of once per event.
class VTSharedName {
 public:
  VTSharedName() = default;
  VTSharedName(std::string text)  // NOLINT(google-explicit-constructor): stands in for a std::string field
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  VTSharedName(const char* text)  // NOLINT(google-explicit-constructor)
      : VTSharedName(std::string(text ? text : "")) {}
  // A string that outlives every event (a run-time class's or selector's name): shared without a count.
  static VTSharedName borrowing(const std::string& immortal) {
    VTSharedName name;
    if (!immortal.empty())
      name.text_ = std::shared_ptr<const std::string>(std::shared_ptr<void>(), &immortal);
    return name;
  }

  const std::string& str() const { return text_ ? *text_ : emptyText(); }
  operator const std::string&() const { return str(); }  // NOLINT(google-explicit-constructor)
  bool empty() const { return str().empty(); }
  std::size_t size() const { return str().size(); }
  void clear() { text_.reset(); }

  friend bool operator==(const VTSharedName& a, const VTSharedName& b) { return a.str() == b.str(); }
  friend bool operator==(const VTSharedName& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const VTSharedName& a, const char* b) {
    return a.str() == std::string_view(b ? b : "");
  }
  friend std::ostream& operator<<(std::ostream& out, const VTSharedName& name) { return out << name.str(); }

 private:
  static const std::string& emptyText() {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> text_;
};

// An immutable list of names that copies share (a controller hierarchy, the same for every event of a
// screen).
class VTSharedNames {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  VTSharedNames() = default;
  VTSharedNames(std::vector<std::string> names)  // NOLINT(google-explicit-constructor)
      : names_(names.empty() ? nullptr : std::make_shared<const std::vector<std::string>>(std::move(names))) {
  }
  VTSharedNames(std::initializer_list<std::string> names)  // NOLINT(google-explicit-constructor)
      : VTSharedNames(std::vector<std::string>(names)) {}

  const std::vector<std::string>& vector() const { return names_ ? *names_ : emptyNames(); }
  operator const std::vector<std::string>&() const {
    return vector();
  }  // NOLINT(google-explicit-constructor)
  const_iterator begin() const { return vector().begin(); }
  const_iterator end() const { return vector().end(); }
  bool empty() const { return vector().empty(); }
  std::size_t size() const { return vector().size(); }
  const std::string& operator[](std::size_t i) const { return vector()[i]; }
  void clear() { names_.reset(); }

  friend bool operator==(const VTSharedNames& a, const VTSharedNames& b) { return a.vector() == b.vector(); }
  friend bool operator==(const VTSharedNames& a, const std::vector<std::string>& b) {
    return a.vector() == b;
  }

 private:
  static const std::vector<std::string>& emptyNames() {
    static const std::vector<std::string> empty;
    return empty;
  }
  std::shared_ptr<const std::vector<std::string>> names_;
};

}  // namespace vistrel
