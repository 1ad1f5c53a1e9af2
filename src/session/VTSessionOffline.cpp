// The offline road of a cached session: a fresh check, then its unsent segments one after another.
#include "src/core/VTHelper.h"
#include "src/net/VTApiManager.h"
#include "src/session/VTSession.h"
#include "src/session/VTSessionEnvironment.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTSession";

}  // namespace

// Checks what can be decided locally, asks the service, then starts the chain of segment sends.
// The completion is stored in the session because the end may be reached from several callbacks,
// and each of them takes it out before calling it.
void VTSession::sendOfflineSessionWithCompletionBlock(std::function<void(bool)> completionBlock) {
  auto self = std::static_pointer_cast<VTSession>(shared_from_this());
  // Holding self strongly keeps the session alive until the check answers. The flag drops before
  // the completion runs, so a completion that starts another send does not find the session still
  // marked as sending.
  auto finish = [self](std::function<void(bool)> completion, bool result) {
    self->setSendingOffline(false);
    if (completion) completion(result);
  };
  // An empty session can never be sent, so its cache goes, yet the result is false.
  if (recordingSegments().empty()) {
    removeSessionCache();
    return finish(completionBlock, false);
  }
  auto settings = sessionSettings();
  auto k = key();
  auto vid = settings ? settings->vid() : std::nullopt;
  auto sid = settings ? settings->sid() : std::nullopt;
  // Key and vid are required, and a session lacking either is discarded. A missing sid is accepted
  // and passed on as absent.
  if (!k || k->empty() || !vid || vid->empty()) {
    removeSessionCache();
    return finish(completionBlock, false);
  }
  // Unlike the two cases above, this one keeps the cache, so a later attempt remains possible.
  if (!canSendSession()) return finish(completionBlock, false);
  setSendingOffline(true);
  setSendOfflineCompletionBlock(completionBlock);
  VTApiManager::sharedInstance()->sessionCheckWithWithKey(
      k, vid, sid, std::nullopt, phone::Value(),
      VTSessionEnvironment::shared()->internalPropertiesDictionary(),
      [self, finish](bool, const phone::Value& response, const phone::Value& error) {
        // The callback's bool is ignored: only a dictionary without an error counts as an answer.
        if (response.isDictionary() && error.isNull()) {
          auto check = VTModelSessionSettings::initWithCheckDictionary(response);
          if (check->shouldRecordVideo()) {
            // The hosts must be in place before the first segment goes out.
            self->adoptWriterHostsOfCheck(*check);
            self->sendNextOfflineRecordingSegment();
          } else {
            self->removeSessionCache();
            auto completion = self->sendOfflineCompletionBlock();
            // Cleared before the call, because a completion may start a new send that stores its
            // own block, which clearing afterwards would wipe.
            self->setSendOfflineCompletionBlock(nullptr);
            finish(completion, false);
          }
          return;
        }
        auto completion = self->sendOfflineCompletionBlock();
        self->setSendOfflineCompletionBlock(nullptr);
        finish(completion, false);
        // A failed check is no refusal, so the session is saved instead of removed.
        self->saveSession();
      });
}

void VTSession::adoptWriterHostsOfCheck(const VTModelSessionSettings& check) {
  // The hosts archived with the session may be gone (the service moved); the fresh check names today's.
  auto recordingHost = check.recordingWriterHost();
  auto analyticsHost = check.analyticsWriterHost();
  auto adopt = [&](const std::shared_ptr<VTModelSessionSettings>& settings) {
    if (!settings) return;
    // A host the check leaves out keeps its archived value. The segments are updated too, as
    // sending goes by their own settings objects as well as the session's.
    if (recordingHost) settings->setRecordingWriterHost(recordingHost);
    if (analyticsHost) settings->setAnalyticsWriterHost(analyticsHost);
  };
  adopt(sessionSettings());
  for (const auto& segment : recordingSegments()) adopt(segment->sessionSettings());
}

// Starts at most one segment per call, and its callback calls again, which rescans from the
// beginning. With three segments and the first already sent, one call sends the second, the next
// sends the third, and the last finds nothing left and finishes the session.
void VTSession::sendNextOfflineRecordingSegment() {
  VTHelper::guardedVoid(kClass, "sendNextOfflineRecordingSegment", [&] {
    auto self = std::static_pointer_cast<VTSession>(shared_from_this());
    bool passedOver = false;
    for (const auto& segment : recordingSegments()) {
      if (segment->videoRecordingSent() && segment->allAnalyticsEventsSent()) continue;
      // Already on its way, so it is not sent twice, but it is noted so that this pass does not
      // declare the session done.
      if (segment->sendingOffline()) {
        passedOver = true;
        continue;
      }
      segment->sendOfflineWithCompletionBlock([self, segment](bool ok) {
        // A send that reports success but leaves the segment unsent would repeat forever: count it failed.
        if (ok && !(segment->videoRecordingSent() && segment->allAnalyticsEventsSent())) ok = false;
        if (!ok) {
          // One failure ends the chain, and saving keeps the unsent segments for a later attempt.
          self->saveSession();
          auto completion = self->sendOfflineCompletionBlock();
          self->setSendOfflineCompletionBlock(nullptr);
          self->setSendingOffline(false);
          if (completion) completion(false);
          return;
        }
        auto sessionSettings = self->sessionSettings();
        auto segmentSettings = segment->sessionSettings();
        if (sessionSettings && segmentSettings) {
          auto segmentSid = segmentSettings->sid();
          // A segment with a sid different from the session's adds it there, and it is broadcast
          // before the next segment starts.
          if (segmentSid && segmentSid != sessionSettings->sid()) {
            sessionSettings->addSid(segmentSid);
            self->broadcastSid();
          }
        }
        self->sendNextOfflineRecordingSegment();
      });
      return;
    }
    if (passedOver || !allUploaded()) return;
    setSendingOffline(false);
    auto completion = sendOfflineCompletionBlock();
    setSendOfflineCompletionBlock(nullptr);
    if (completion) completion(true);
    removeSessionCache();
  });
}

}  // namespace vistrel
