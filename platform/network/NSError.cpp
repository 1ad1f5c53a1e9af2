/*
 * Builds error values from a domain, a code and a dictionary of details, and turns them into text
 * for users and for logs. Errors of the URL domain go through urlError(), which fills the
 * dictionary from the code's fixed sentence and then uses the general factory. The text methods
 * read that dictionary back, so what a factory stores decides what is later shown and compared.
 * Nothing here changes an error once it is constructed.
 */
#include "platform/network/NSError.h"

namespace phone {

NSError::NSError(std::string domain, std::int64_t code, Dictionary userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

std::shared_ptr<NSError> NSError::errorWithDomain(std::string domain, std::int64_t code,
                                                  Dictionary userInfo) {
  return std::make_shared<NSError>(std::move(domain), code, std::move(userInfo));
}

std::shared_ptr<NSError> NSError::urlError(std::int64_t code, const std::string& failingURL,
                                           const std::string& debugDescription) {
  Dictionary info;
  // Set for every code, since the lookup has a default sentence; localizedDescription() therefore
  // finds an entry here and need not build its generic one.
  info.set(NSLocalizedDescriptionKey, NSURLErrorDescription(code));
  // An empty argument leaves its key out altogether, so description() prints no blank entry for
  // it.
  if (!failingURL.empty()) info.set(NSErrorFailingURLStringKey, failingURL);
  if (!debugDescription.empty()) info.set(NSDebugDescriptionErrorKey, debugDescription);
  return errorWithDomain(NSURLErrorDomain, code, std::move(info));
}

std::string NSError::localizedDescription() const {
  if (const std::string* s = userInfo_.get(NSLocalizedDescriptionKey).stringIf()) return *s;
  // Reached when the entry is missing or is not a string: domain "Disk" with code 7 gives "The
  // operation couldn't be completed. (Disk error 7.)".
  return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string NSError::description() const {
  std::string info;
  for (const auto& [k, v] : userInfo_) {
    // Each entry adds at least its "=", so empty text means the first entry and no separator is
    // due.
    if (!info.empty()) info += ", ";
    info += k.description() + "=" + v.description();
  }
  return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() +
         "\" UserInfo={" + info + "}";
}

bool NSError::isEqual(const Object& other) const {
  // The pointer form of the cast yields null for an object of another class, which makes the
  // result false instead of throwing.
  auto* e = dynamic_cast<const NSError*>(&other);
  // The details count too: two timeouts with different failing URLs are not equal.
  return e && e->domain_ == domain_ && e->code_ == code_ && e->userInfo_ == userInfo_;
}

std::string NSURLErrorDescription(std::int64_t code) {
  switch (code) {
    case NSURLErrorCancelled:
      return "cancelled";
    case NSURLErrorBadURL:
      return "The address of the request is not valid.";
    case NSURLErrorTimedOut:
      return "The request timed out.";
    case NSURLErrorUnsupportedURL:
      return "The address uses a scheme that is not supported.";
    case NSURLErrorCannotFindHost:
      return "No server with the given host name could be found.";
    case NSURLErrorCannotConnectToHost:
      return "The connection to the server could not be made.";
    case NSURLErrorNetworkConnectionLost:
      return "The network connection was lost.";
    case NSURLErrorHTTPTooManyRedirects:
      return "The request was redirected too many times.";
    case NSURLErrorResourceUnavailable:
      return "The resource is not available.";
    case NSURLErrorNotConnectedToInternet:
      return "No network connection is available for this request.";
    case NSURLErrorBadServerResponse:
      return "The server sent a response that could not be understood.";
    case NSURLErrorCannotDecodeContentData:
      return "The content of the response could not be decoded.";
    case NSURLErrorCannotParseResponse:
      return "The response could not be parsed.";
    case NSURLErrorFileDoesNotExist:
      return "The file to send does not exist.";
    case NSURLErrorNoPermissionsToReadFile:
      return "The file to send could not be read.";
    case NSURLErrorSecureConnectionFailed:
      return "A secure connection to the server could not be made.";
    case NSURLErrorServerCertificateUntrusted:
      return "The server's certificate is not trusted.";
    case NSURLErrorCannotCreateFile:
      return "The download file could not be created.";
    case NSURLErrorCannotWriteToFile:
      return "The download file could not be written.";
    case NSURLErrorCannotResumeDownload:
      return "The download cannot be resumed.";
    default:
      return "An unknown network error occurred.";
  }
}

}  // namespace phone
