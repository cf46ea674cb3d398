// Reading the helper's JSON replies into a CorvalenHelperResult: the rules every route's reader
// shares. A reply that is not a JSON object is a failure with a fixed sentence, a non-empty
// "error" text becomes the message, a status outside 200 to 299 is never a success, and a missing
// key reads as empty text, 0 or false. Free functions without state; safe on any thread.
#pragma once

#include "plugin/helper/HelperResult.h"

#include <cstdint>

// A reply after the shared rule: `object` is the reply's object when the reply is a success and
// null otherwise; `result` is fresh either way (a failure carries no partial data), holding the
// status, and for a failure its sentence. `object` lives as long as the caller's parsed reply.
struct CorvalenHelperReply {
  CorvalenHelperResult result;
  juce::DynamicObject* object = nullptr;
};

// 1. not a JSON object: "Pelmo is unavailable"; 2. a non-empty "error": that text worded by
// `projectFolderErrorMessage`, whatever the status; 3. a status outside 200 to 299: "Helper
// request failed"; 4. otherwise ok.
CorvalenHelperReply readHelperReply(const juce::var& reply, int httpStatus);

// The helper's error text for the producer: trimmed; a refusal of the folder by the system
// ("operation not permitted", any case) asks the producer to choose the folder again.
juce::String projectFolderErrorMessage(const juce::String& text);

// Text of a value: a JSON string its characters, a number its decimal text, true and false "1"
// and "0"; a missing key, null, an object or an array give empty text.
juce::String textOf(const juce::var& value);
juce::String textProperty(const juce::DynamicObject* object, const char* key);

// A JSON integer its value, a floating number truncated toward zero (saturated at the type's
// limits), anything else (missing, null, a number written as text, a flag, an object) 0.
int64_t int64Property(const juce::DynamicObject* object, const char* key);

// A value as a 32-bit integer the way JUCE converts one (a floating number truncated, a text read
// as a decimal number, true 1), saturated at the 32-bit limits instead of wrapping.
int32_t int32Property(const juce::DynamicObject* object, const char* key);

// Copies "shortId" (and, when not empty, the message "Saved snapshot <shortId>"), "projectRoot",
// "name", "source" and "sourceDaw", then "daw" into an empty `sourceDaw`. Only keys the object
// has are read (null counts as present); a null object changes nothing.
void fillFromObject(CorvalenHelperResult& result, const juce::DynamicObject* object);

// The text of every element of the array under `key`, in order, empty texts included; a missing
// key or a value that is not an array gives an empty list.
juce::StringArray textListProperty(const juce::DynamicObject* object, const char* key);

// Every element of "fileChanges" that is a JSON object, in order; other elements are skipped.
juce::Array<CorvalenFileChange> parseFileChanges(const juce::DynamicObject* object);

// The "semanticChangeDetails" objects with a non-blank "text": text and track name trimmed, the
// track number only from a non-negative 32-bit JSON integer (else 0), the automation only when it
// is an object (else void).
juce::Array<CorvalenSemanticChange> parseSemanticDetails(const juce::DynamicObject& object);
