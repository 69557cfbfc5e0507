#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// An ICC colour profile: what the pixels of an image are, embedded as it is
// in the outputs (the pixels are never converted). Held by a shared
// pointer, so the tiles and threads of a run share one copy.
struct TIccProfile {
    std::vector<std::uint8_t> Bytes;
};
using TIccProfileRef = std::shared_ptr<const TIccProfile>;

// Real profiles take a few KiB to a few hundred; a larger one is refused
// rather than held in memory and copied into every tile.
constexpr std::size_t MaxIccProfileBytes = 4 * 1024 * 1024;

// Why `bytes` is not an ICC profile of RGB colours (its header's size
// against its length, the "acsp" signature, the version, the colour
// space); "" when it is one.
std::string IccProfileFault(std::span<const std::uint8_t> bytes);

// Reads and checks the profile file `path`. Throws TOperationError naming
// it when it is missing, unreadable, too large or no ICC profile.
TIccProfileRef ReadIccProfileFile(const std::string& path);

// The file of a profile the program knows by name ("srgb", "adobe-rgb",
// "prophoto"), as Debian's colord-data installs it; "" for another name.
std::string NamedIccProfilePath(const std::string& name);

// A profile named as --profile takes it: one of the names above, or a
// file. Throws TOperationError naming the file when it is missing (for a
// name: which package installs it) or refused.
TIccProfileRef ReadNamedOrFileIccProfile(const std::string& nameOrPath);

// Which profile the outputs of a run carry: a given one, or the input's
// own, or (neither) none.
struct TProfileChoice {
    TIccProfileRef Given;     // embedded whatever the input carries
    bool FromInput = true;    // without Given: the input's own profile

    TIccProfileRef For(const TIccProfileRef& inputProfile) const
    {
        if (Given) return Given;
        return FromInput ? inputProfile : nullptr;
    }
    // The choice that embeds exactly what For(inputProfile) gives.
    TProfileChoice Resolved(const TIccProfileRef& inputProfile) const { return {For(inputProfile), false}; }
};
