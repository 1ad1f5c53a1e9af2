/*
 * Holds a session's transfer settings along with a process-wide default for the extra certificate
 * file, whose path is looked up anew at each request for the effective value.
 */
#include "platform/network/NSURLSessionConfiguration.h"

#include <cstdlib>
#include <mutex>

namespace phone {

namespace {

std::mutex gDefaultMutex;
std::string gDefaultCaFile;
bool gDefaultSet = false;

}  // namespace

std::shared_ptr<NSURLSessionConfiguration> NSURLSessionConfiguration::defaultSessionConfiguration() {
  return std::make_shared<NSURLSessionConfiguration>();
}

std::shared_ptr<NSURLSessionConfiguration> NSURLSessionConfiguration::ephemeralSessionConfiguration() {
  auto c = std::make_shared<NSURLSessionConfiguration>();
  c->ephemeral_ = true;
  return c;
}

void NSURLSessionConfiguration::setTimeoutIntervalForRequest(double seconds) {
  // Zero, negative and NaN values are ignored and the earlier limit stays: setting 0 on a new
  // configuration leaves 60 seconds.
  if (seconds > 0) timeoutForRequest_ = seconds;
}

void NSURLSessionConfiguration::setTimeoutIntervalForResource(double seconds) {
  if (seconds > 0) timeoutForResource_ = seconds;
}

std::string NSURLSessionConfiguration::effectiveTLSTrustedCertificatesFile() const {
  return caFile_.empty() ? defaultTLSTrustedCertificatesFile() : caFile_;
}

void NSURLSessionConfiguration::setDefaultTLSTrustedCertificatesFile(std::string path) {
  std::lock_guard lock(gDefaultMutex);
  // Must come before the move below, after which path no longer reliably holds its text.
  gDefaultSet = !path.empty();  // empty: back to the environment
  gDefaultCaFile = std::move(path);
}

std::string NSURLSessionConfiguration::defaultTLSTrustedCertificatesFile() {
  {
    // The flag and the path are read under one lock, so they always belong to the same setter
    // call.
    std::lock_guard lock(gDefaultMutex);
    if (gDefaultSet) return gDefaultCaFile;
  }
  const char* env = std::getenv("VT_CA_BUNDLE");
  return env ? env : "";
}

std::shared_ptr<NSURLSessionConfiguration> NSURLSessionConfiguration::copy() const {
  // Copies field by field: a new setting must be added here too, or copies silently fall back to
  // its default.
  auto c = std::make_shared<NSURLSessionConfiguration>();
  c->allowsCellularAccess_ = allowsCellularAccess_;
  c->timeoutForRequest_ = timeoutForRequest_;
  c->timeoutForResource_ = timeoutForResource_;
  c->redirectPolicy_ = redirectPolicy_;
  c->maxResponseBytes_ = maxResponseBytes_;
  c->additionalHeaders_ = additionalHeaders_;
  c->caFile_ = caFile_;
  c->ephemeral_ = ephemeral_;
  return c;
}

}  // namespace phone
