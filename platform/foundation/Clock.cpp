/*
 * Serves dates and media time either from the system clocks or from a virtual time that moves only
 * when advanced. Changes to virtual time are made under the mutex and then published to atomics
 * for readers. Each switch or step forward finally tells the delayed work, which drops or fires
 * its items.
 */
#include "platform/foundation/Clock.h"

#include <ctime>

#include "platform/foundation/DelayedWork.h"

namespace phone {

namespace {

double monotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wallSeconds() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

Clock& Clock::shared() {
  static Clock* clock = new Clock();  // never destroyed: worker threads may read it at exit
  return *clock;
}

Date Clock::now() const {
  if (!isVirtual()) return Date{wallSeconds()};
  return Date{publishedDate_.load()};
}

double Clock::mediaTime() const {
  if (!isVirtual()) return monotonicSeconds();
  return publishedMedia_.load();
}

void Clock::publishLocked() {
  // The date moves in step with media time: with a media start of 1000 and a current 1002, it is
  // the start date plus 2 seconds.
  publishedDate_.store(dateStart_.addingTimeInterval(virtualMedia_ - mediaStart_).secondsSince1970);
  publishedMedia_.store(virtualMedia_);
}

void Clock::useVirtual(Date start, double mediaStart) {
  Clock& c = shared();
  {
    std::lock_guard<std::mutex> lock(c.m_);
    c.dateStart_ = start;
    c.mediaStart_ = mediaStart;
    c.virtualMedia_ = mediaStart;
    c.publishLocked();
  }
  // Set after the readings are published, so a thread that sees the virtual flag also sees valid
  // times.
  c.virtual_.store(true, std::memory_order_release);
  DelayedWork::shared().clockChanged();
}

void Clock::useReal() {
  shared().virtual_.store(false, std::memory_order_release);
  DelayedWork::shared().clockChanged();
}

void Clock::advance(double seconds) {
  // Written as a negated comparison so that NaN is refused as well.
  if (!isVirtual() || !(seconds > 0)) return;
  double target;
  {
    std::lock_guard<std::mutex> lock(m_);
    target = virtualMedia_ + seconds;
  }
  // Called with the mutex released, because advanceTo locks it again.
  advanceTo(target);
}

void Clock::advanceTo(double media) {
  if (!isVirtual()) return;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (!(media > virtualMedia_)) return;
    virtualMedia_ = media;
    publishLocked();
  }
  // Runs after the new time is published, since what is due is judged by mediaTime, and outside
  // the mutex.
  DelayedWork::shared().fireDue();
}

}  // namespace phone
