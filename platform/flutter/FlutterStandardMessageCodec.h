#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/flutter/FlutterMessageCodec.h"

namespace phone {

// The standard binary format shared with the Dart side: one type byte per value, sizes in one byte below
// 254 (254 + uint16, 255 + uint32 above), little-endian numbers, and float64 / typed-list contents aligned
// to their element size counted from the start of the message.
//
// Values: null, booleans, integers (int32 when they fit, int64 otherwise), doubles, UTF-8 strings, data
// (uint8 list), FlutterStandardTypedData (int32, int64, float32, float64 lists), arrays and dictionaries.
class FlutterStandardMessageCodec : public FlutterMessageCodec {
 public:
  enum Field : std::uint8_t {
    Nil = 0,
    True = 1,
    False = 2,
    Int32 = 3,
    Int64 = 4,
    Float64 = 6,
    String = 7,
    UInt8Data = 8,
    Int32Data = 9,
    Int64Data = 10,
    Float64Data = 11,
    List = 12,
    Map = 13,
    Float32Data = 14,
  };

  // Nesting deeper than this is refused both ways, so hostile input cannot exhaust the stack.
  static constexpr int kMaxDepth = 256;

  static const FlutterStandardMessageCodec& sharedInstance();

  std::optional<Data> encode(const Value& message, std::string* error = nullptr) const override;
  std::optional<Value> decode(const Data& message, std::string* error = nullptr) const override;

  // Building blocks for the method codec: append one value to `out` (alignment counted from out's start),
  // and read one value at `*pos`, advancing it.
  static bool writeValue(Data& out, const Value& value, std::string* error);
  static std::optional<Value> readValue(const Data& in, std::size_t* pos, std::string* error);
};

}  // namespace phone
