// One early member of a large JSON record, read without parsing the rest of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace base::json {

// The integer value of the member named key (exactly) of the top-level object in the file,
// reading only as far as that member; nullopt when the text is not an object, the member is
// missing, is not an integer, or the text breaks off or is malformed before it. Memory stays
// small whatever comes before the member (values are skipped, never kept).
std::optional<int64_t> peekTopLevelInteger(std::FILE* file, std::string_view key);

}  // namespace base::json
