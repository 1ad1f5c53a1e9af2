/*
 * Keeps a list of fixed-size numbers as raw bytes plus an element type. The factories all lead to
 * create, which refuses byte counts that leave a partial element; those taking numbers convert
 * them to bytes first. The constructor does not check this, so calling it directly can produce an
 * object whose elementCount() ignores leftover bytes.
 */
#include "platform/flutter/FlutterStandardTypedData.h"

#include <cstring>

namespace phone {

namespace {

// Copies the numbers as they lie in memory: the int32 values 1 and 2 become 01 00 00 00 02 00 00
// 00.
template <class T>
Data bytesOf(const std::vector<T>& v) {
  Data d(v.size() * sizeof(T));
  if (!d.empty()) std::memcpy(d.data(), v.data(), d.size());  // the phone and this host are little-endian
  return d;
}

}  // namespace

FlutterStandardTypedData::FlutterStandardTypedData(FlutterStandardDataType type, Data bytes)
    : type_(type), bytes_(std::move(bytes)) {}

std::size_t FlutterStandardTypedData::elementSizeOf(FlutterStandardDataType type) {
  switch (type) {
    case FlutterStandardDataType::UInt8:
      return 1;
    case FlutterStandardDataType::Int32:
    case FlutterStandardDataType::Float32:
      return 4;
    case FlutterStandardDataType::Int64:
    case FlutterStandardDataType::Float64:
      return 8;
  }
  // Reached only for a value outside the enum; 1 keeps the divisions by this size defined.
  return 1;
}

std::shared_ptr<FlutterStandardTypedData> FlutterStandardTypedData::create(FlutterStandardDataType type,
                                                                           Data bytes) {
  // Ten bytes as Int32 leave a remainder of 2 and give null, while an empty buffer is accepted as
  // a list of no elements.
  if (bytes.size() % elementSizeOf(type) != 0) return nullptr;
  return std::make_shared<FlutterStandardTypedData>(type, std::move(bytes));
}

std::shared_ptr<FlutterStandardTypedData> FlutterStandardTypedData::typedDataWithBytes(Data bytes) {
  return create(FlutterStandardDataType::UInt8, std::move(bytes));
}
std::shared_ptr<FlutterStandardTypedData> FlutterStandardTypedData::typedDataWithInt32(Data bytes) {
  return create(FlutterStandardDataType::Int32, std::move(bytes));
}
std::shared_ptr<FlutterStandardTypedData> FlutterStandardTypedData::typedDataWithInt64(Data bytes) {
  return create(FlutterStandardDataType::Int64, std::move(bytes));
}
std::shared_ptr<FlutterStandardTypedData> FlutterStandardTypedData::typedDataWithFloat32(Data bytes) {
  return create(FlutterStandardDataType::Float32, std::move(bytes));
}
std::shared_ptr<FlutterStandardTypedData> FlutterStandardTypedData::typedDataWithFloat64(Data bytes) {
  return create(FlutterStandardDataType::Float64, std::move(bytes));
}

std::shared_ptr<FlutterStandardTypedData> FlutterStandardTypedData::fromInt32s(
    const std::vector<std::int32_t>& v) {
  return typedDataWithInt32(bytesOf(v));
}
std::shared_ptr<FlutterStandardTypedData> FlutterStandardTypedData::fromInt64s(
    const std::vector<std::int64_t>& v) {
  return typedDataWithInt64(bytesOf(v));
}
std::shared_ptr<FlutterStandardTypedData> FlutterStandardTypedData::fromFloat32s(
    const std::vector<float>& v) {
  return typedDataWithFloat32(bytesOf(v));
}
std::shared_ptr<FlutterStandardTypedData> FlutterStandardTypedData::fromFloat64s(
    const std::vector<double>& v) {
  return typedDataWithFloat64(bytesOf(v));
}

bool FlutterStandardTypedData::isEqual(const Object& other) const {
  // Another class makes the cast null and the result false. Contents are compared as bytes, so 0.0
  // and -0.0 differ, and so do equal bytes under different element types.
  auto* t = dynamic_cast<const FlutterStandardTypedData*>(&other);
  return t && t->type_ == type_ && t->bytes_ == bytes_;
}

}  // namespace phone
