/*
 * Builds the overlay as a tree of dynamic properties, passing the caller's texts and automation
 * value through untouched, with a single button marked for both the return and the escape key.
 */
#include "plugin/web/RowDetailsDialog.h"

namespace pelmo {

juce::var rowDetailsOverlay(const juce::String& title, const juce::String& message, const juce::String& context,
                            const juce::var& automation) {
  auto object = std::make_unique<juce::DynamicObject>();
  object->setProperty("kind", "dialog");
  object->setProperty("presentation", "details");
  object->setProperty("context", context);
  object->setProperty("automation", automation);
  object->setProperty("title", title);
  object->setProperty("message", message);
  object->setProperty("icon", "none");
  auto done = std::make_unique<juce::DynamicObject>();
  done->setProperty("text", "Done");
  done->setProperty("result", 1);
  done->setProperty("returnKey", true);
  done->setProperty("escapeKey", true);
  // release() hands the object to the reference-counted var, which frees it from then on.
  object->setProperty("buttons", juce::Array<juce::var>{juce::var(done.release())});
  return juce::var(object.release());
}

}  // namespace pelmo
