#include "plugin/editor/ProcessStartTime.h"

#include <juce_core/juce_core.h>
#include <unistd.h>

namespace {

// /proc files report a size of 0: read them as streams.
juce::String readProcFile(const juce::String& path) {
  juce::FileInputStream in{juce::File(path)};
  if (!in.openedOk()) return {};
  return in.readEntireStreamAsString();
}

}  // namespace

std::optional<double> corvalenProcessStartTimeSeconds(int processId) {
  if (processId <= 0) return std::nullopt;
  const auto stat = readProcFile("/proc/" + juce::String(processId) + "/stat");
  // The command name in parentheses may hold blanks; the fields after it are plain numbers.
  const int close = stat.lastIndexOfChar(')');
  if (close < 0) return std::nullopt;
  auto fields = juce::StringArray::fromTokens(stat.substring(close + 1), " ", "");
  fields.removeEmptyStrings();
  // Field 22 of the line (start time) is the 20th after the command name.
  if (fields.size() < 20) return std::nullopt;
  const auto startTicks = fields[19].getLargeIntValue();
  juce::String bootTime;
  for (const auto& line : juce::StringArray::fromLines(readProcFile("/proc/stat"))) {
    if (line.startsWith("btime ")) bootTime = line.fromFirstOccurrenceOf(" ", false, false).trim();
  }
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (bootTime.isEmpty() || ticksPerSecond <= 0) return std::nullopt;
  return static_cast<double>(bootTime.getLargeIntValue()) +
         static_cast<double>(startTicks) / static_cast<double>(ticksPerSecond);
}
