#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

enum class FlutterStandardDataType { UInt8, Int32, Int64, Float32, Float64 };

// A typed list of the standard codec (Int32List, Float64List, ... on the Dart side). The bytes are the
// elements in little-endian order. Plain byte lists decode to Value data instead.
class FlutterStandardTypedData : public Object {
  VT_RUNTIME_CLASS(FlutterStandardTypedData, Object)
 public:
  // Null when the byte count is not a multiple of the element size.
  static std::shared_ptr<FlutterStandardTypedData> typedDataWithBytes(Data bytes);
  static std::shared_ptr<FlutterStandardTypedData> typedDataWithInt32(Data bytes);
  static std::shared_ptr<FlutterStandardTypedData> typedDataWithInt64(Data bytes);
  static std::shared_ptr<FlutterStandardTypedData> typedDataWithFloat32(Data bytes);
  static std::shared_ptr<FlutterStandardTypedData> typedDataWithFloat64(Data bytes);
  static std::shared_ptr<FlutterStandardTypedData> create(FlutterStandardDataType type, Data bytes);

  // Convenience for callers holding numbers rather than bytes.
  static std::shared_ptr<FlutterStandardTypedData> fromInt32s(const std::vector<std::int32_t>& v);
  static std::shared_ptr<FlutterStandardTypedData> fromInt64s(const std::vector<std::int64_t>& v);
  static std::shared_ptr<FlutterStandardTypedData> fromFloat32s(const std::vector<float>& v);
  static std::shared_ptr<FlutterStandardTypedData> fromFloat64s(const std::vector<double>& v);

  FlutterStandardTypedData(FlutterStandardDataType type, Data bytes);

  FlutterStandardDataType type() const { return type_; }
  const Data& data() const { return bytes_; }
  std::size_t elementSize() const { return elementSizeOf(type_); }
  std::size_t elementCount() const { return bytes_.size() / elementSize(); }

  static std::size_t elementSizeOf(FlutterStandardDataType type);

  bool isEqual(const Object& other) const override;

 private:
  FlutterStandardDataType type_;
  Data bytes_;
};

}  // namespace phone
