#pragma once

#include <cstdint>
#include <string>

namespace phone {

inline constexpr const char* AVFoundationErrorDomain = "AVFoundationErrorDomain";

// Error codes of the media writer.
enum AVErrorCode : std::int64_t {
  AVErrorUnknown = -11800,
  AVErrorInvalidOutputURL = -11801,
  AVErrorFileTypeNotSupported = -11802,
  AVErrorInvalidVideoSettings = -11803,
  AVErrorEncoderFailed = -11804,
  AVErrorWriteFailed = -11805,
  AVErrorInvalidState = -11806,
};

// What went wrong in the media writer, with a text for people.
struct AVError {
  std::string domain = AVFoundationErrorDomain;
  std::int64_t code = AVErrorUnknown;
  std::string localizedDescription;

  static AVError make(std::int64_t code, std::string description) {
    return AVError{AVFoundationErrorDomain, code, std::move(description)};
  }
  // "Error Domain=... Code=... \"...\"", as errors print on the platform.
  std::string description() const {
    return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription + "\"";
  }
};

}  // namespace phone
