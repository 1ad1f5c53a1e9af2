/*
 * Turns a Value tree into one binary message and back. encode hands an empty buffer to writeValue,
 * whose Writer appends the root and recurses into arrays and dictionaries; decode runs a Reader
 * from offset 0 through readValue and then demands that nothing is left over. Both walks stop at
 * the first failure, pass false up through the recursion and end as nullopt. Padding is worked out
 * from buffer positions, so both sides must be given the message from its first byte, not a slice
 * of it.
 */
#include "platform/flutter/FlutterStandardMessageCodec.h"

#include <cstring>
#include <limits>

#include "platform/flutter/FlutterStandardTypedData.h"

namespace phone {

namespace {

using F = FlutterStandardMessageCodec;

// The first reason wins: inner failures are recorded before their callers return, so later text
// does not replace them. A string that is already non-empty when passed in therefore stays
// unchanged, and a null pointer means no text is wanted.
void fail(std::string* error, std::string why) {
  if (error && error->empty()) *error = std::move(why);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // The high bits of the lead byte give the length and the low bits start the code point: 0xE2
    // matches the second pattern, so len is 3 and cp begins as 2.
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Must come before the loop below, or a string cut off in mid-character would be read past its
    // end.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC takes cp from 2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by len, which is 2 to 4 here. C0 80
    // yields 0, below 0x80, and is refused as overlong.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Borrows the output buffer, which must outlive it, and only ever appends.
class Writer {
 public:
  explicit Writer(Data& out) : out_(out) {}

  void byte(std::uint8_t b) { out_.push_back(b); }
  // Least significant byte first: 300 in two bytes becomes 2C 01.
  void le(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Counts everything already in the buffer, including bytes put there before this Writer existed.
  // With 2 bytes present, align(8) adds 6 zeros.
  void align(std::size_t n) {
    while (out_.size() % n) out_.push_back(0);
  }
  void bytes(const std::uint8_t* p, std::size_t n) { out_.insert(out_.end(), p, p + n); }
  // 254 and 255 are markers in the first byte, so 253 is the largest one-byte size: 254 becomes FE
  // FE 00, and 70000 becomes FF 70 11 01 00.
  bool size(std::size_t n, std::string* error) {
    if (n < 254) {
      byte(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFFFF) {
      byte(254);
      le(n, 2);
    } else if (n <= 0xFFFFFFFFu) {
      byte(255);
      le(n, 4);
    } else {
      fail(error, "Value too large for the standard codec");
      return false;
    }
    return true;
  }

  // Writes a type byte, then the payload, and calls itself with depth + 1 for contents. The root
  // has depth 0, so a value at depth 256 is still written and one at 257 is refused.
  bool value(const Value& v, int depth, std::string* error) {
    if (depth > F::kMaxDepth) {
      fail(error, "Value nested too deeply");
      return false;
    }
    switch (v.type()) {
      case Value::Type::Null:
        byte(F::Nil);
        return true;
      case Value::Type::Boolean:
        byte(v.boolValue() ? F::True : F::False);
        return true;
      case Value::Type::Integer: {
        std::int64_t i = v.integerValue();
        // The width follows from the number alone: 2147483647 takes 4 bytes after its type,
        // 2147483648 takes 8.
        if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max()) {
          byte(F::Int32);
          le(static_cast<std::uint32_t>(static_cast<std::int32_t>(i)), 4);
        } else {
          byte(F::Int64);
          le(static_cast<std::uint64_t>(i), 8);
        }
        return true;
      }
      case Value::Type::Double: {
        double d = v.doubleValue();
        std::uint64_t bits;
        // Copies the bit pattern; a cast would convert the number to an integer instead.
        std::memcpy(&bits, &d, 8);
        byte(F::Float64);
        // The padding sits between type and number. For a double at the root of a fresh message,
        // the type is at 0, zeros fill 1 to 7 and the number starts at 8.
        align(8);
        le(bits, 8);
        return true;
      }
      case Value::Type::String: {
        const std::string& s = v.string();
        auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
        if (!validUtf8(p, s.size())) {
          fail(error, "String is not valid UTF-8");
          return false;
        }
        byte(F::String);
        if (!size(s.size(), error)) return false;
        bytes(p, s.size());
        return true;
      }
      case Value::Type::Data: {
        const Data& d = v.data();
        byte(F::UInt8Data);
        if (!size(d.size(), error)) return false;
        bytes(d.data(), d.size());
        return true;
      }
      case Value::Type::Array: {
        const Array& a = v.array();
        byte(F::List);
        if (!size(a.size(), error)) return false;
        for (const Value& e : a) {
          if (!value(e, depth + 1, error)) return false;
        }
        return true;
      }
      case Value::Type::Dictionary: {
        const Dictionary& m = v.dictionary();
        byte(F::Map);
        if (!size(m.size(), error)) return false;
        // The size above counts pairs, not single values, and each key is followed directly by its
        // value.
        for (const auto& [k, e] : m) {
          if (!value(k, depth + 1, error) || !value(e, depth + 1, error)) return false;
        }
        return true;
      }
      case Value::Type::Object:
        // Typed lists are the one kind of object the format carries; others are refused with their
        // class name in the error.
        if (auto t = v.objectAs<FlutterStandardTypedData>()) return typed(*t, error);
        fail(error, "Unsupported value for the standard codec: " +
                        (v.object() ? v.object()->className() : std::string("(null object)")));
        return false;
      case Value::Type::Date:
        fail(error, "Unsupported value for the standard codec: date");
        return false;
    }
    return false;
  }

 private:
  // UInt8 lists share the type byte of plain data, so they come back from the Reader as Value data
  // rather than as a typed list.
  bool typed(const FlutterStandardTypedData& t, std::string* error) {
    switch (t.type()) {
      case FlutterStandardDataType::UInt8:
        byte(F::UInt8Data);
        break;
      case FlutterStandardDataType::Int32:
        byte(F::Int32Data);
        break;
      case FlutterStandardDataType::Int64:
        byte(F::Int64Data);
        break;
      case FlutterStandardDataType::Float32:
        byte(F::Float32Data);
        break;
      case FlutterStandardDataType::Float64:
        byte(F::Float64Data);
        break;
    }
    // The count is in elements, not bytes, and precedes the padding. Three Int32 at the start of a
    // message put the type at 0, the count at 1, zeros at 2 and 3, and the elements from 4.
    if (!size(t.elementCount(), error)) return false;
    align(t.elementSize());
    bytes(t.data().data(), t.elementCount() * t.elementSize());
    return true;
  }

  Data& out_;
};

// Keeps pos_ at or below the message size by checking bounds before every advance; remaining()
// relies on this, as its unsigned subtraction would wrap otherwise. The starting position must
// already satisfy it.
class Reader {
 public:
  Reader(const Data& in, std::size_t pos, std::string* error) : in_(in), pos_(pos), error_(error) {}

  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return in_.size() - pos_; }

  // Assigns out only once the whole value has been read, so a failure leaves it as it was.
  bool value(int depth, Value& out) {
    if (depth > F::kMaxDepth) return bad("Message nested too deeply");
    std::uint8_t tag;
    if (!byte(&tag)) return false;
    switch (tag) {
      case F::Nil:
        out = Value();
        return true;
      case F::True:
        out = Value(true);
        return true;
      case F::False:
        out = Value(false);
        return true;
      case F::Int32: {
        std::uint64_t v;
        if (!le(4, &v)) return false;
        // Narrowing to 32 bits and then to signed restores the sign: FF FF FF FF reads as -1, not
        // 4294967295.
        out = Value(static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v))));
        return true;
      }
      case F::Int64: {
        std::uint64_t v;
        if (!le(8, &v)) return false;
        out = Value(static_cast<std::int64_t>(v));
        return true;
      }
      case F::Float64: {
        std::uint64_t v;
        if (!align(8) || !le(8, &v)) return false;
        double d;
        std::memcpy(&d, &v, 8);
        out = Value(d);
        return true;
      }
      case F::String: {
        std::size_t n;
        if (!size(&n) || !need(n)) return false;
        const std::uint8_t* p = in_.data() + pos_;
        if (!validUtf8(p, n)) return bad("String is not valid UTF-8");
        pos_ += n;
        out = Value(std::string(reinterpret_cast<const char*>(p), n));
        return true;
      }
      case F::UInt8Data: {
        std::size_t n;
        if (!size(&n) || !need(n)) return false;
        Data d(in_.begin() + static_cast<std::ptrdiff_t>(pos_),
               in_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        out = Value(std::move(d));
        return true;
      }
      case F::Int32Data:
        return typed(out, FlutterStandardDataType::Int32);
      case F::Int64Data:
        return typed(out, FlutterStandardDataType::Int64);
      case F::Float32Data:
        return typed(out, FlutterStandardDataType::Float32);
      case F::Float64Data:
        return typed(out, FlutterStandardDataType::Float64);
      case F::List: {
        std::size_t n;
        // Every element takes at least one byte: a huge count in a short message is refused up front.
        if (!size(&n) || !need(n)) return false;
        Array a;
        a.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          a.emplace_back();
          if (!value(depth + 1, a.back())) return false;
        }
        out = Value(std::move(a));
        return true;
      }
      case F::Map: {
        std::size_t n;
        // A pair takes at least two bytes, so 10 remaining bytes allow at most 5 pairs. Halving
        // the remainder avoids an overflow that doubling n could cause.
        if (!size(&n) || n > remaining() / 2) return bad("Message truncated");
        Dictionary m;
        for (std::size_t i = 0; i < n; ++i) {
          Value k, e;
          if (!value(depth + 1, k) || !value(depth + 1, e)) return false;
          m.set(std::move(k), std::move(e));
        }
        out = Value(std::move(m));
        return true;
      }
      default:
        return bad("Message corrupted: unknown type " + std::to_string(tag));
    }
  }

 private:
  bool bad(std::string why) {
    fail(error_, std::move(why));
    return false;
  }
  // Compares n with what is left instead of adding it to pos_, so a huge n cannot wrap the sum.
  bool need(std::size_t n) { return n <= remaining() || bad("Message truncated"); }
  bool byte(std::uint8_t* b) {
    if (!need(1)) return false;
    *b = in_[pos_++];
    return true;
  }
  bool le(int bytes, std::uint64_t* v) {
    if (!need(static_cast<std::size_t>(bytes))) return false;
    *v = 0;
    for (int i = 0; i < bytes; ++i) *v |= static_cast<std::uint64_t>(in_[pos_ + i]) << (8 * i);
    pos_ += static_cast<std::size_t>(bytes);
    return true;
  }
  // Padding bytes are skipped, not checked, as the Dart reader does.
  bool align(std::size_t n) {
    // The outer remainder turns a full step into none: for n = 4, position 3 needs 1 byte and
    // position 8 needs 0, not 4.
    std::size_t pad = (n - pos_ % n) % n;
    if (!need(pad)) return false;
    pos_ += pad;
    return true;
  }
  // Longer forms are accepted for small sizes too: FE 05 00 reads as 5, although Writer would emit
  // just 05.
  bool size(std::size_t* n) {
    std::uint8_t b;
    if (!byte(&b)) return false;
    std::uint64_t v = b;
    if (b == 254 && !le(2, &v)) return false;
    if (b == 255 && !le(4, &v)) return false;
    *n = static_cast<std::size_t>(v);
    return true;
  }
  bool typed(Value& out, FlutterStandardDataType type) {
    std::size_t n;
    std::size_t el = FlutterStandardTypedData::elementSizeOf(type);
    if (!size(&n) || !align(el)) return false;
    // Dividing first proves that n * el fits in the message before the product is formed, so it
    // cannot wrap.
    if (n > remaining() / el) return bad("Message truncated");
    std::size_t bytes = n * el;
    Data d(in_.begin() + static_cast<std::ptrdiff_t>(pos_),
           in_.begin() + static_cast<std::ptrdiff_t>(pos_ + bytes));
    pos_ += bytes;
    // The byte count is a multiple of el by construction, so create does not return null here.
    out = Value(FlutterStandardTypedData::create(type, std::move(d)));
    return true;
  }

  const Data& in_;
  std::size_t pos_;
  std::string* error_;
};

}  // namespace

const FlutterStandardMessageCodec& FlutterStandardMessageCodec::sharedInstance() {
  static const FlutterStandardMessageCodec codec;
  return codec;
}

// After a failure, out still holds the bytes written up to that point, so the caller must discard
// it.
bool FlutterStandardMessageCodec::writeValue(Data& out, const Value& value, std::string* error) {
  return Writer(out).value(value, 0, error);
}

std::optional<Value> FlutterStandardMessageCodec::readValue(const Data& in, std::size_t* pos,
                                                            std::string* error) {
  // A position equal to the size passes this test and then fails on the type byte, with the same
  // error text.
  if (*pos > in.size()) {
    fail(error, "Message truncated");
    return std::nullopt;
  }
  Reader r(in, *pos, error);
  Value v;
  // On failure *pos keeps its old value, as it moves only after a complete read.
  if (!r.value(0, v)) return std::nullopt;
  *pos = r.pos();
  return v;
}

std::optional<Data> FlutterStandardMessageCodec::encode(const Value& message, std::string* error) const {
  Data out;
  if (!writeValue(out, message, error)) return std::nullopt;
  return out;
}

std::optional<Value> FlutterStandardMessageCodec::decode(const Data& message, std::string* error) const {
  std::size_t pos = 0;
  auto v = readValue(message, &pos, error);
  if (!v) return std::nullopt;
  // Exactly one value is allowed: the single byte 00 decodes to null, while 00 00 is refused.
  if (pos != message.size()) {
    fail(error, "Message corrupted: trailing bytes");
    return std::nullopt;
  }
  return v;
}

}  // namespace phone
