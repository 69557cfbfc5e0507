#pragma once

#include <map>
#include <string>

// The output names one run of a command takes, over all its inputs. Two
// inputs of one name (a/scan.kro and b/scan.kro with --output-dir, or one
// file given twice) would give outputs of one name, the second replacing
// the first: the second is refused and says why.
class TRunOutputNames {
public:
    // Takes `output` (a path, or a pattern of names such as a tile set's)
    // for `input`. True when no earlier input of the run took it; otherwise
    // says on stderr that `input` is left out, and why, and gives false.
    // Paths are compared by their folder's real location and their name.
    bool Take(const std::string& output, const std::string& input);

private:
    std::map<std::string, std::string> FTaken;  // output's key -> the input that took it
};
