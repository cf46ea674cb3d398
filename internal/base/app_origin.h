// The web service the helper and the plug-in talk to by default. PELMO_APP_URL points both at
// another one; a blank value means this one. The plug-in's per-user account files are scoped by
// the origin the helper writes into them, so both programs must read the same constant.
#pragma once

namespace base {

inline constexpr const char* kPelmoBuiltInOrigin = "https://pelmo.app";

}  // namespace base
