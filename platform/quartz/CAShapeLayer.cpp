/*
 * Stores what a shape layer draws, each access under the tree lock. Getters return copies, so a
 * result stays usable after the lock is released.
 */
#include "platform/quartz/CAShapeLayer.h"

#include <algorithm>

#include "platform/quartz/LayerTreeLock.h"

namespace phone {

CGPathRef CAShapeLayer::path() const {
  LayerTreeLock lock;
  return path_;
}

void CAShapeLayer::setPath(CGPathRef path) {
  LayerTreeLock lock;
  path_ = std::move(path);
}

std::optional<CGColor> CAShapeLayer::fillColor() const {
  LayerTreeLock lock;
  return fillColor_;
}

void CAShapeLayer::setFillColor(std::optional<CGColor> color) {
  LayerTreeLock lock;
  fillColor_ = color;
}

std::optional<CGColor> CAShapeLayer::strokeColor() const {
  LayerTreeLock lock;
  return strokeColor_;
}

void CAShapeLayer::setStrokeColor(std::optional<CGColor> color) {
  LayerTreeLock lock;
  strokeColor_ = color;
}

double CAShapeLayer::lineWidth() const {
  LayerTreeLock lock;
  return lineWidth_;
}

void CAShapeLayer::setLineWidth(double width) {
  LayerTreeLock lock;
  // A negative or NaN width becomes 0, which drawShape treats as no stroke.
  lineWidth_ = std::max(0.0, width);
}

std::string CAShapeLayer::fillRule() const {
  LayerTreeLock lock;
  return fillRule_;
}

void CAShapeLayer::setFillRule(std::string rule) {
  LayerTreeLock lock;
  fillRule_ = std::move(rule);
}

// The cast requires `copy` to be a CAShapeLayer, as makeEmptyCopy creates. A new field has to be
// added here too, or copies show its default.
void CAShapeLayer::copyPropertiesInto(CALayer& copy) const {
  CALayer::copyPropertiesInto(copy);
  auto& c = static_cast<CAShapeLayer&>(copy);
  c.path_ = path_;
  c.fillColor_ = fillColor_;
  c.strokeColor_ = strokeColor_;
  c.lineWidth_ = lineWidth_;
  c.fillRule_ = fillRule_;
}

}  // namespace phone
