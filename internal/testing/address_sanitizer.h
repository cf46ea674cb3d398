// Whether this build runs under AddressSanitizer, for tests whose memory or time bounds differ
// there (its quarantine keeps freed blocks, and it runs several times slower). GCC says so by
// __SANITIZE_ADDRESS__, clang by __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TAMSEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAMSEL_ASAN 1
#endif
#endif
