/*
 * Wraps the session methods that create tasks so that the tasks observer sees each new one.
 * installURLSessionTaskHooks pairs every selector with its signature type, and hook looks the
 * method up and puts the replacement around the previous implementation.
 */
#include "src/events/network/VTURLSessionHooks.h"

#include <mutex>
#include <utility>

#include "platform/network/NSURLSession.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Selector.h"
#include "src/core/VTHelper.h"
#include "src/events/VTURLSessionTasksObserver.h"

namespace vistrel {

namespace {

// `Sig` must describe the method named by `selector`, because the previous implementation is
// called through that type; the two are paired only by hand in the list below.
template <class Sig>
void hook(const char* selector) {
  phone::Method* m =
      phone::class_getInstanceMethod(phone::NSURLSession::runtimeClass(), phone::sel_registerName(selector));
  phone::hookMethod<Sig>(m, [](const phone::TypedImp<Sig>& previous, phone::Object* self, auto&&... args) {
    // The task is created first and observed before the caller receives it, so the observer knows
    // it before the caller can start it.
    auto task = previous(self, std::forward<decltype(args)>(args)...);
    // The SDK's own requests to its servers carry the key: they are not the host's traffic.
    if (!VTHelper::isOwnTraffic(self)) VTURLSessionTasksObserver::observe(task);
    return task;
  });
}

}  // namespace

void installURLSessionTaskHooks() {
  // Installing twice would put one replacement around another, and each task would be handed to
  // the observer twice.
  static std::once_flag once;
  std::call_once(once, [] {
    using S = phone::NSURLSession;
    hook<S::DataTaskWithURLSig>("dataTaskWithURL:");
    hook<S::DataTaskWithURLCompletionSig>("dataTaskWithURL:completionHandler:");
    hook<S::DataTaskWithRequestSig>("dataTaskWithRequest:");
    hook<S::DataTaskWithRequestCompletionSig>("dataTaskWithRequest:completionHandler:");
    hook<S::DownloadTaskWithURLSig>("downloadTaskWithURL:");
    hook<S::DownloadTaskWithURLCompletionSig>("downloadTaskWithURL:completionHandler:");
    hook<S::DownloadTaskWithRequestSig>("downloadTaskWithRequest:");
    hook<S::DownloadTaskWithRequestCompletionSig>("downloadTaskWithRequest:completionHandler:");
    hook<S::DownloadTaskWithResumeDataSig>("downloadTaskWithResumeData:");
    hook<S::DownloadTaskWithResumeDataCompletionSig>("downloadTaskWithResumeData:completionHandler:");
    hook<S::UploadTaskFromDataSig>("uploadTaskWithRequest:fromData:");
    hook<S::UploadTaskFromDataCompletionSig>("uploadTaskWithRequest:fromData:completionHandler:");
    hook<S::UploadTaskFromFileSig>("uploadTaskWithRequest:fromFile:");
    hook<S::UploadTaskFromFileCompletionSig>("uploadTaskWithRequest:fromFile:completionHandler:");
    hook<S::UploadTaskWithStreamedRequestSig>("uploadTaskWithStreamedRequest:");
    hook<S::StreamTaskWithHostNameSig>("streamTaskWithHostName:port:");
    hook<S::StreamTaskWithNetServiceSig>("streamTaskWithNetService:");
  });
}

}  // namespace vistrel
