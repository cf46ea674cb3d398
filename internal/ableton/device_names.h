// How a device is named in sentences: the user's own name when it means something, else the
// name the reader derived, else the class in words.
#pragma once

#include <string>
#include <string_view>

#include "internal/ableton/model.h"

namespace ableton {

// The display name of a device class ("Eq8" gives "EQ Eight", "StereoGain" gives "Utility");
// classes without their own name are split into words.
std::string deviceDisplayName(std::string_view className);

// True when the name, trimmed and lower-cased, ends in an audio file extension (".wav", ...).
bool looksLikeAudioDeviceUserName(std::string_view name);

// The user's name for the device when it is shown: the trimmed UserName, except on the DAW's
// own devices when the DAW set it to a sample's file name (Simpler, or any name ending in an
// audio extension). Empty otherwise.
std::string deviceUserNameLabel(const Device& device);

// The device's display name: the user name label, else Name, else the class display name.
// Kept as the reader stored it: device keys and matching depend on it.
std::string deviceName(const Device& device);

// The device's name as the DAW shows it, for sentences: the user name label, else, for the DAW's
// own devices still named after their class, the DAW's name for that class ("Compressor2" shows as
// "Compressor", "MultiSampler" as "Sampler"), else deviceName. Stored models of any reader
// version give the same.
std::string deviceShownName(const Device& device);

}  // namespace ableton
