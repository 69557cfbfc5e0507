#pragma once

#include <cstdint>
#include <functional>
#include <string>

// A disk of its own that a test can fill up: a tmpfs mounted in a mount
// namespace of the test's own (a user namespace gives the right to mount,
// to root and to an ordinary user alike), gone with the process.

// Runs `body` in a child process that sees a fresh tmpfs of `diskBytes`;
// `body` gets an empty folder on it. The body's assertions are the test's:
// the child prints their failures and its exit status carries them back.
// Everything on the disk is gone when the body returns, so it checks what
// it left there itself.
void OnSmallDisk(std::uint64_t diskBytes, const std::function<void(const std::string& folder)>& body);

// Fills the disk that holds `folder` (a folder of OnSmallDisk's, or one made
// under WrapperSmallDisk()) until about `bytes` are left free, with a file
// beside `folder`. Called again, it fills anew.
void FillDiskLeaving(const std::string& folder, std::uint64_t bytes);
// Gives back the room FillDiskLeaving took.
void RemoveFiller(const std::string& folder);

// The small disk the window tests' wrapper mounted (TESSARAN_SMALL_DISK;
// see tests/CMakeLists.txt), or "" when the tests run without it.
std::string WrapperSmallDisk();
