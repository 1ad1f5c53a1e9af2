/*
 * Decodes a binary property list into a tree of values. The header and the 32-byte trailer are
 * checked first, because they give the entry sizes, the object count and the place of the offset
 * table that later steps rely on. Decoding then starts at the top object and recurses through
 * references, each looked up in the offset table. The first failed check stores its message and an
 * empty result travels up through every level, so a caller gets the whole tree or nothing.
 */
#include "platform/foundation/BinaryPropertyListReader.h"

#include <cstring>
#include <vector>

namespace phone {

namespace {

constexpr double kReferenceDate = 978307200.0;  // 2001-01-01 UTC
constexpr int kMaxDepth = 512;
// Counts visits, not distinct objects: an object referenced from two places is decoded twice and
// costs two.
constexpr std::size_t kMaxNodes = 1 << 22;  // shared references may not blow a small file up

// Encodes one code point as one to four bytes. For example 0xE9 takes the second branch and gives
// 0xC3 0xA9.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class Reader {
 public:
  explicit Reader(const Data& d) : d_(d) {}

  std::optional<Value> run() {
    // The size test comes first, so the comparison has its 8 bytes and the subtraction of 32 below
    // cannot wrap.
    if (d_.size() < 8 + 32 || std::memcmp(d_.data(), "bplist00", 8) != 0)
      return fail("not a binary property list");
    const std::size_t t = d_.size() - 32;
    offsetSize_ = d_[t + 6];
    refSize_ = d_[t + 7];
    std::uint64_t count = be(t + 8, 8);
    std::uint64_t top = be(t + 16, 8);
    std::uint64_t table = be(t + 24, 8);
    // Both sizes must be known to be 1 to 8 before the division below and before any entry is read
    // into 64 bits.
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return fail("bad trailer");
    if (count == 0 || top >= count || table < 8 || table >= t) return fail("bad trailer");
    // Dividing the space instead of multiplying the count avoids overflow. It also limits the size
    // of onStack_ to what the input could really hold.
    if (count > (t - table) / offsetSize_) return fail("offset table out of bounds");
    count_ = count;
    table_ = table;
    onStack_.assign(count, false);
    return object(top, 0);
  }

  std::string error;

 private:
  std::optional<Value> fail(const char* message) {
    if (error.empty()) error = message;
    return std::nullopt;
  }

  std::uint64_t be(std::size_t at, std::size_t n) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | d_[at + i];
    return v;
  }

  // Objects must end before the offset table, so table_ is the limit rather than the end of the
  // data. Testing at first keeps the subtraction from wrapping, and a huge n cannot overflow a
  // sum.
  bool has(std::size_t at, std::uint64_t n) const { return at <= table_ && n <= table_ - at; }

  // Length of a container, string or data: in the marker's low nibble, or an integer object after it.
  bool length(std::size_t& at, std::uint8_t low, std::uint64_t& n) {
    // On success with an external length, at is moved past the integer to the first content byte.
    // For the bytes 0x5F 0x10 0x14 the low nibble is 15, one length byte follows, n becomes 20 and
    // at advances by 2.
    if (low != 0x0F) {
      n = low;
      return true;
    }
    if (!has(at, 1)) return false;
    std::uint8_t m = d_[at];
    if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return false;
    std::size_t bytes = std::size_t{1} << (m & 0x0F);
    if (!has(at + 1, bytes)) return false;
    n = be(at + 1, bytes);
    at += 1 + bytes;
    return true;
  }

  // Decodes the object numbered ref, calling itself for the members of arrays and dictionaries.
  // The checks on ref come before it is used as an index into onStack_ and the offset table.
  std::optional<Value> object(std::uint64_t ref, int depth) {
    if (ref >= count_) return fail("reference out of bounds");
    if (depth > kMaxDepth) return fail("nesting too deep");
    if (++nodes_ > kMaxNodes) return fail("property list expands too far");
    if (onStack_[ref]) return fail("property list refers to itself");
    std::uint64_t off = be(static_cast<std::size_t>(table_ + ref * offsetSize_), offsetSize_);
    // An offset inside the header or at or past the table is refused, which also makes the marker
    // read below valid.
    if (off < 8 || off >= table_) return fail("object offset out of bounds");
    std::size_t at = static_cast<std::size_t>(off);
    std::uint8_t marker = d_[at++];
    std::uint8_t low = marker & 0x0F;
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08) return Value(false);
        if (marker == 0x09) return Value(true);
        return fail("unsupported property-list element");
      case 0x1: {
        if (low > 3) return fail("integer too large");
        std::size_t n = std::size_t{1} << low;
        if (!has(at, n)) return fail("integer out of bounds");
        // Eight bytes of 0xFF become -1 through the cast, while a single 0xFF stays 255.
        std::uint64_t u = be(at, n);
        // 8-byte integers are signed; shorter ones unsigned.
        return Value(static_cast<long long>(u));
      }
      case 0x2: {
        if (low == 2 && has(at, 4)) {
          std::uint32_t u = static_cast<std::uint32_t>(be(at, 4));
          float f;
          std::memcpy(&f, &u, 4);
          return Value(static_cast<double>(f));
        }
        if (low == 3 && has(at, 8)) return Value(real(at));
        return fail("bad real");
      }
      case 0x3:
        if (marker != 0x33 || !has(at, 8)) return fail("bad date");
        // Stored dates count from 2001, so a stored 0.0 becomes 978307200 seconds since 1970.
        return Value(Date{kReferenceDate + real(at)});
      case 0x4: {
        std::uint64_t n;
        if (!length(at, low, n) || !has(at, n)) return fail("data out of bounds");
        return Value(Data(d_.begin() + static_cast<std::ptrdiff_t>(at),
                          d_.begin() + static_cast<std::ptrdiff_t>(at + n)));
      }
      case 0x5: {
        std::uint64_t n;
        if (!length(at, low, n) || !has(at, n)) return fail("string out of bounds");
        std::string s;
        // Each byte is taken as a code point, so a byte of 0x80 or more becomes two bytes of UTF-8
        // instead of an invalid sequence.
        for (std::uint64_t i = 0; i < n; ++i) appendUtf8(s, d_[at + i]);
        return Value(std::move(s));
      }
      case 0x6: {
        std::uint64_t n;
        // Here n counts 16-bit units, hence the halved space.
        if (!length(at, low, n) || n > (table_ - at) / 2) return fail("string out of bounds");
        std::string s;
        for (std::uint64_t i = 0; i < n; ++i) {
          std::uint32_t u = static_cast<std::uint32_t>(be(at + 2 * i, 2));
          // A high surrogate followed by a low one forms a single code point: 0xD83D 0xDE00 gives
          // 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment skips the second unit.
          if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
            std::uint32_t v = static_cast<std::uint32_t>(be(at + 2 * (i + 1), 2));
            if (v >= 0xDC00 && v < 0xE000) {
              appendUtf8(s, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
              ++i;
              continue;
            }
          }
          // A surrogate without its partner becomes the replacement character, since UTF-8 cannot
          // carry it.
          appendUtf8(s, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
        }
        return Value(std::move(s));
      }
      case 0xA: {
        std::uint64_t n;
        if (!length(at, low, n) || n > (table_ - at) / refSize_) return fail("array out of bounds");
        // Marked only while its members are being decoded, so a sibling may refer to the same
        // array again but a member may not. An early return leaves the mark set, which does no
        // harm because the whole read ends there.
        onStack_[ref] = true;
        Array out;
        out.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i) {
          std::optional<Value> e = object(be(at + i * refSize_, refSize_), depth + 1);
          if (!e) return std::nullopt;
          out.push_back(std::move(*e));
        }
        onStack_[ref] = false;
        return Value(std::move(out));
      }
      case 0xD: {
        std::uint64_t n;
        // Every entry needs two references, so the space is divided by both refSize_ and 2.
        if (!length(at, low, n) || n > (table_ - at) / refSize_ / 2) return fail("dictionary out of bounds");
        onStack_[ref] = true;
        Dictionary out;
        for (std::uint64_t i = 0; i < n; ++i) {
          std::optional<Value> k = object(be(at + i * refSize_, refSize_), depth + 1);
          if (!k) return std::nullopt;
          if (!k->isString()) return fail("dictionary key is not a string");
          // All key references come first, then all value references. With n = 2 and one-byte
          // references, keys are at offsets 0 and 1 and their values at 2 and 3.
          std::optional<Value> v = object(be(at + (n + i) * refSize_, refSize_), depth + 1);
          if (!v) return std::nullopt;
          out.set(std::move(*k), std::move(*v));
        }
        onStack_[ref] = false;
        return Value(std::move(out));
      }
      default:
        return fail("unsupported property-list element");
    }
  }

  double real(std::size_t at) const {
    std::uint64_t u = be(at, 8);
    double d;
    // Copying the bits reinterprets the assembled integer as a double without breaking aliasing
    // rules.
    std::memcpy(&d, &u, 8);
    return d;
  }

  // Refers to the caller's bytes, which must outlive the reader.
  const Data& d_;
  std::size_t offsetSize_ = 0, refSize_ = 0;
  std::uint64_t count_ = 0, table_ = 0;
  std::vector<bool> onStack_;
  std::size_t nodes_ = 0;
};

}  // namespace

bool BinaryPropertyListReader::looksBinary(const Data& bytes) {
  // Looser than the reader: the two version characters are not compared, so a true result can
  // still fail to read.
  return bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist", 6) == 0;
}

std::optional<Value> BinaryPropertyListReader::read(const Data& bytes, std::string* error) {
  Reader r(bytes);
  std::optional<Value> v = r.run();
  // The caller's string is written only on failure and keeps its old content on success.
  if (!v && error) *error = r.error;
  return v;
}

}  // namespace phone
