#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phone {

// A compiled regular expression (PCRE2, UTF-8). Positions and lengths are in bytes. A compiled
// expression is immutable and may be used from several threads at once. Subjects with invalid UTF-8
// are matched as far as they are valid, never rejected.
class Regex {
 public:
  enum Option : unsigned { None = 0, CaseInsensitive = 1 };

  struct Range {
    std::size_t location = 0;
    std::size_t length = 0;
  };
  struct Match {
    Range range;
    // One per capture group (1...n); nullopt for a group that took no part.
    std::vector<std::optional<Range>> groups;
  };

  // nullptr (with a message) when the pattern does not compile.
  static std::shared_ptr<Regex> compile(std::string_view pattern, unsigned options = None,
                                        std::string* error = nullptr);

  const std::string& pattern() const { return pattern_; }
  std::size_t groupCount() const { return groups_; }

  std::optional<Match> firstMatch(std::string_view text, std::size_t from = 0) const;
  bool matches(std::string_view text) const { return firstMatch(text).has_value(); }
  std::vector<Match> allMatches(std::string_view text) const;

  // Replaces every match with `tmpl`, where $0..$n stand for the match and its groups (as many digits
  // as name an existing group) and a backslash takes the next character literally.
  std::string replaceAll(std::string_view text, std::string_view tmpl, std::size_t* replaced = nullptr) const;

  // Replaces every occurrence of the plain text `target`, compared without regard to case (full
  // Unicode case folding), with `replacement` taken literally. An empty target replaces nothing.
  static std::string replaceOccurrencesCaseInsensitive(std::string_view text, std::string_view target,
                                                       std::string_view replacement,
                                                       std::size_t* replaced = nullptr);

  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

 private:
  Regex() = default;
  std::string expand(std::string_view text, const Match& m, std::string_view tmpl) const;

  std::string pattern_;
  void* code_ = nullptr;  // pcre2_code_8
  std::size_t groups_ = 0;
};

}  // namespace phone
