/*
 * Compiles, searches and replaces with PCRE2 on 8-bit text; ranges are byte offsets, not character
 * counts. firstMatch does a single search, allMatches repeats it along the text, and replaceAll
 * joins the text between those matches with what expand makes of the template. The object owns its
 * compiled pattern, while match data is created for each search, so searching leaves no state
 * behind in it.
 */
#include "platform/foundation/Regex.h"

// Has to precede pcre2.h, which uses it to map names such as pcre2_compile to their 8-bit
// versions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace phone {

namespace {

pcre2_code* asCode(void* p) {
  return static_cast<pcre2_code*>(p);
}

// Tells a character's length from its first byte: 0xE2 gives 3. Continuation and malformed bytes
// count as 1, so a scan still advances.
std::size_t utf8Length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

Regex::~Regex() {
  pcre2_code_free(asCode(code_));
}

// Returns null if the pattern does not compile. With PCRE2_MATCH_INVALID_UTF, malformed bytes in
// the searched text simply do not match instead of failing the search.
std::shared_ptr<Regex> Regex::compile(std::string_view pattern, unsigned options, std::string* error) {
  // Unicode classes for \w, \d and \b, as the platform's expressions have.
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options & CaseInsensitive) flags |= PCRE2_CASELESS;
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &code,
                                 &offset, nullptr);
  if (!re) {
    if (error) {
      PCRE2_UCHAR buf[256];
      pcre2_get_error_message(code, buf, sizeof buf);
      *error = std::string(reinterpret_cast<char*>(buf)) + " at offset " + std::to_string(offset);
    }
    return nullptr;
  }
  std::uint32_t captures = 0;
  pcre2_pattern_info(re, PCRE2_INFO_CAPTURECOUNT, &captures);
  std::shared_ptr<Regex> r(new Regex());
  r->pattern_ = std::string(pattern);
  r->code_ = re;
  r->groups_ = captures;
  return r;
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text, std::size_t from) const {
  // A start equal to the size is allowed, as an empty match can lie at the very end.
  if (from > text.size()) return std::nullopt;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(asCode(code_), nullptr);
  if (!md) return std::nullopt;
  // Passes the whole text with a start offset rather than a substring, so that ^, \b and
  // lookbehinds see what comes before `from`.
  int rc = pcre2_match(asCode(code_), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, md,
                       nullptr);
  std::optional<Match> out;
  // A positive result is one more than the highest group that matched. No match and matching
  // errors are negative and both come out as no match.
  if (rc > 0) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    Match m;
    m.range = Range{ov[0], ov[1] - ov[0]};
    for (std::size_t g = 1; g <= groups_; ++g) {
      // (a)|(b)|(c) on "b" returns 3: group 1 is unset, group 2 holds the match and group 3 lies
      // beyond the result. An entry is added for each group either way, because expand() indexes
      // by group number.
      if (static_cast<int>(g) < rc && ov[2 * g] != PCRE2_UNSET) {
        m.groups.push_back(Range{ov[2 * g], ov[2 * g + 1] - ov[2 * g]});
      } else {
        m.groups.push_back(std::nullopt);
      }
    }
    out = std::move(m);
  }
  pcre2_match_data_free(md);
  return out;
}

// With x* on "axb" the matches are empty at 0, "x" at 1, empty at 2 and empty at 3; the position
// then becomes 4, past the size, and the loop ends. Stepping by a whole character keeps the next
// search from starting inside a multibyte one.
std::vector<Regex::Match> Regex::allMatches(std::string_view text) const {
  std::vector<Match> all;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::optional<Match> m = firstMatch(text, pos);
    if (!m) break;
    std::size_t end = m->range.location + m->range.length;
    // An empty match moves on by one character so the search ends.
    pos = m->range.length > 0
              ? end
              : end + (end < text.size() ? utf8Length(static_cast<unsigned char>(text[end])) : 1);
    all.push_back(std::move(*m));
  }
  return all;
}

std::string Regex::expand(std::string_view text, const Match& m, std::string_view tmpl) const {
  std::string out;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    // A backslash makes the next character literal, so \$ gives a dollar sign; a backslash at the
    // very end is copied as it is.
    if (c == '\\' && i + 1 < tmpl.size()) {
      out += tmpl[++i];
      continue;
    }
    if (c != '$' || i + 1 >= tmpl.size() || tmpl[i + 1] < '0' || tmpl[i + 1] > '9') {
      out += c;
      continue;
    }
    // Take as many digits as still name an existing group ($12 is group 1 then "2" with one group).
    std::size_t group = static_cast<std::size_t>(tmpl[++i] - '0');
    // With 12 groups, $123 reads 1, then 12, and stops because 123 is too large, so the 3 stays as
    // text.
    while (i + 1 < tmpl.size() && tmpl[i + 1] >= '0' && tmpl[i + 1] <= '9') {
      std::size_t next = group * 10 + static_cast<std::size_t>(tmpl[i + 1] - '0');
      if (next > groups_) break;
      group = next;
      ++i;
    }
    if (group == 0) {
      out += text.substr(m.range.location, m.range.length);
    } else if (group <= groups_ && m.groups[group - 1]) {
      out += text.substr(m.groups[group - 1]->location, m.groups[group - 1]->length);
    }
  }
  return out;
}

std::string Regex::replaceAll(std::string_view text, std::string_view tmpl, std::size_t* replaced) const {
  // All matches are found in the original text first, so inserted text is never searched again.
  std::vector<Match> matches = allMatches(text);
  if (replaced) *replaced = matches.size();
  std::string out;
  std::size_t pos = 0;
  for (const Match& m : matches) {
    out += text.substr(pos, m.range.location - pos);
    out += expand(text, m, tmpl);
    pos = m.range.location + m.range.length;
  }
  out += text.substr(pos);
  return out;
}

// Inserts `replacement` as it stands: unlike in replaceAll, $ and backslash have no special
// meaning. An empty target returns the text unchanged with a count of 0.
std::string Regex::replaceOccurrencesCaseInsensitive(std::string_view text, std::string_view target,
                                                     std::string_view replacement, std::size_t* replaced) {
  if (replaced) *replaced = 0;
  if (target.empty()) return std::string(text);
  std::uint32_t flags = PCRE2_LITERAL | PCRE2_CASELESS | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(target.data()), target.size(), flags, &code,
                                 &offset, nullptr);
  if (!re) {
    // Not valid UTF-8: compare bytes, folding ASCII only.
    std::string out;
    std::size_t count = 0;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < text.size();) {
      // The length test comes first so that the comparison never reads past the end. A hit skips
      // the whole target, so "aa" in "aaa" is replaced once and the last "a" is kept.
      bool hit = i + target.size() <= text.size();
      for (std::size_t k = 0; hit && k < target.size(); ++k) hit = lower(text[i + k]) == lower(target[k]);
      if (hit) {
        out += replacement;
        i += target.size();
        ++count;
      } else {
        out += text[i++];
      }
    }
    if (replaced) *replaced = count;
    return out;
  }
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
  std::string out;
  std::size_t pos = 0, count = 0;
  // If no match data could be allocated, the loop is skipped and the text is returned unchanged.
  while (md && pos <= text.size()) {
    int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos, 0, md, nullptr);
    if (rc <= 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    out += text.substr(pos, ov[0] - pos);
    out += replacement;
    ++count;
    pos = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
  }
  // The test also keeps substr from throwing, should the position have stepped past the end.
  if (pos < text.size()) out += text.substr(pos);
  pcre2_match_data_free(md);
  pcre2_code_free(re);
  if (replaced) *replaced = count;
  return out;
}

}  // namespace phone
