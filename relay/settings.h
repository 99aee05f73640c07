// The remote services the relay talks to and the origin it speaks for. Set
// when the build is configured (MF_SCORES_BASE, MF_COOP_BASE and
// MF_SITE_ORIGIN in relay/CMakeLists.txt, checked there to be "https://" and
// a host with nothing after it) and constant for the life of the program.
#pragma once

#include <string_view>

#if !defined(MF_SCORES_BASE) || !defined(MF_COOP_BASE) || \
    !defined(MF_SITE_ORIGIN)
#error "link the relay target: it defines the relay's base URLs"
#endif

namespace relay {

// Answers every online call under "/api/".
inline constexpr std::string_view scoresBase = MF_SCORES_BASE;
// Answers "/coop".
inline constexpr std::string_view coopBase = MF_COOP_BASE;
// Sent as "Origin" on every upstream call: the services see the game's
// public site, never the local loopback origin.
inline constexpr std::string_view siteOrigin = MF_SITE_ORIGIN;

}  // namespace relay
