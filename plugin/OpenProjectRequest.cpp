#include "plugin/HelperClient.h"
#include "plugin/HelperIdeas.h"
#include "plugin/HelperReplies.h"
#include "plugin/HelperTransport.h"

namespace {

// A JSON string. JUCE's own escaping writes "\a" for U+0007, which no JSON reader accepts, and a
// folder name may hold any character but "/".
juce::String quoted(const juce::String& text) {
  juce::String out = "\"";
  for (auto character : text) {
    if (character == '"' || character == '\\') {
      out << '\\' << juce::String::charToString(character);
    } else if (character < 0x20) {
      out << "\\u" << juce::String::toHexString(int(character)).paddedLeft('0', 4);
    } else {
      out << juce::String::charToString(character);
    }
  }
  return out + "\"";
}

// Compact, keys in this order.
juce::String openProjectBody(const juce::String& currentProjectRoot, const juce::String& targetProjectRoot,
                             const juce::String& idea) {
  return "{\"currentProjectRoot\":" + quoted(currentProjectRoot) + ",\"targetProjectRoot\":" +
         quoted(targetProjectRoot) + ",\"idea\":" + quoted(idea) + "}";
}

}  // namespace

CorvalenHelperResult CorvalenHelperClient::openAbletonProject(const juce::String& currentProjectRoot,
                                                              const juce::String& targetProjectRoot,
                                                              const juce::String& idea) {
  const auto url = juce::URL(corvalenHelperBaseURL() + "/ableton/open-project")
                       .withPOSTData(openProjectBody(currentProjectRoot, targetProjectRoot, idea));
  int status = 0;
  const auto reply = fetchJSON(url, "POST", "Content-Type: application/json\r\n", 5000, status, false);
  // A helper that answers 404 without JSON predates the route.
  if (!reply.isObject()) return makeIdeasEndpointError(status);
  auto read = readHelperReply(reply, status);
  if (read.object == nullptr) return read.result;
  read.result.projectRoot = textProperty(read.object, "targetProjectRoot");
  read.result.message = textProperty(read.object, "message");
  if (read.result.message.isEmpty()) read.result.message = "Opening project";
  return read.result;
}
